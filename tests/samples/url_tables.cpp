#include "url_tables.h"

#include "ts_player_tables.h"

namespace urltables {

using namespace calltable;
using tstables::or_zero;
using tstables::window;

namespace {

// Shared by the scaler rows of the set-up and the detach row of the teardown, so that both name
// the same mask.
constexpr uint32_t scaler_mask = 0x400;

} // namespace

Table setup(const std::string &url)
{
    // Kept out of the table literal because its result needs a check of its own; the quotes are
    // part of the expected text.
    Row open_url = call("RMFPOpenURL", {{"player", dec(var("player"))}, {"url", text("\"" + url + "\"")}});
    // The URL handle is the result: 0 is the failure.
    open_url.result = {"(?url not 0)", [](const std::string &actual, Vars &vars, std::string &why) {
                           // The handle's value cannot be known beforehand, so whatever is neither
                           // 0 nor missing passes.
                           if (actual == "0" || actual.empty()) {
                               why = "no URL handle";
                               return false;
                           }
                           // Stored by hand under the name that the later var("url") arguments
                           // look up. stoull reads decimal digits here and throws on text that
                           // does not start with a number.
                           vars["url"] = std::stoull(actual);
                           return true;
                       }};
    // Built here but appended last, since playback starts only after the mixer and output rows.
    Row main = call("RMFPMain", {{"player", dec(var("player"))},
                                 {"url_handle", dec(var("url"))},
                                 {"display_mode", dec(6)},
                                 {"start_paused", dec(0)}});
    main.status_ignored();
    Table t = {
        // 1
        call("RMFPInitProfile", {{"version", dec(0x66703130)}}),
        call("RMFPInitOptions", {}),
        call("RMFPInitStreamType", {}),
        // 2
        call("RUACreateInstance", {{"chip", dec(0)}}).out("instance", dec(cap("instance"))),
        call("DCCOpen", {{"instance", dec(var("instance"))}}).out("handle", dec(cap("dcc"))),
        // 3: the profile carries the instance, the address of the variable
        // holding it, the decoder-control handle and the callback.
        call("RMFPOpenHandle", {{"instance", dec(var("instance"))},
                                {"instance_address", dec(1)},
                                {"dcc", dec(1)},
                                {"eos_callback", dec(1)}})
            .out("player", dec(cap("player"))),
        // 4
        open_url.marks("url_open"),
        // 5
        call("RMFPGetStreamInfo", {{"player", dec(var("player"))},
                                   {"url_handle", dec(var("url"))},
                                   {"url", text("\"" + url + "\"")},
                                   {"probe_size", dec(0x80000)},
                                   {"flags", dec(0)}})
            .marks("info"),
        call("RMFPApplyStreamInfoToOptions",
             {{"player", dec(var("player"))}, {"url_handle", dec(var("url"))}, {"info", dec(1)}}),
        // 6
        set(27, 4186, words({3, 0, 0, 0, 0, 2})),
        // 8: the main video scaler, without a surface of the program's
        display_set(6, 6019, words({0}), scaler_mask),
        display_set(6, 6038, window(), scaler_mask),
        display_set(6, 6023, words({128}), scaler_mask),
        display_set(6, 6018, none(), scaler_mask),
        display_set(6, 6016, Data().b(1), scaler_mask),
    };
    // 9: the main mixer; 10: display routing; 11: main analog output, form A
    add(t, tstables::main_mixer());
    add(t, tstables::routing_and_analog_out());
    // playback (7: the option words, as RMFPMain reads them)
    t.push_back(main);
    return t;
}

Table teardown()
{
    // Skipped when no instance was captured, as there is then nothing to detach from.
    Row detach = display_set(6, 6019, words({0}), scaler_mask);
    detach.status_ignored().only_if_set("instance");
    Table t = {detach};
    add(t, closes());
    return t;
}

Table closes()
{
    // The stream information and the URL handle only when they exist; the
    // player, the decoder-control handle and the instance whether or not
    // they were opened (0 then).
    return {
        call("RMFPReleaseStreamInfo", {{"player", dec(var("player"))}, {"info", dec(1)}}).only_if_set("info"),
        call("RMFPCloseURL", {{"player", dec(var("player"))}, {"url_handle", dec(var("url"))}})
            .only_if_set("url_open"),
        call("RMFPCloseHandle", {{"player", dec(or_zero("player"))}}),
        call("DCCClose", {{"handle", dec(or_zero("dcc"))}}),
        call("RUADestroyInstance", {{"instance", dec(or_zero("instance"))}}),
    };
}

std::vector<soctrace::Call> program_calls(const soctrace::Trace &t)
{
    std::vector<soctrace::Call> own;
    for (const soctrace::Call &c : t.calls)
        if (c.out("caller").empty())
            own.push_back(c);
    return own;
}

} // namespace urltables
