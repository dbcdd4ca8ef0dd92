#include "url_tables.h"

namespace urltables {

using namespace calltable;

namespace {

constexpr uint32_t scaler_mask = 0x400;
constexpr uint32_t mixer_mask = 0x40;
constexpr uint32_t routing_mask = 0x20;
constexpr uint32_t analog_mask = 0x2;

Data window()
{
    return words({0, 0, 4096, 4096, 1, 1, 2, 2, 2, 2});
}

// A handle the set-up may not have reached: 0 then.
Num or_zero(const std::string &name)
{
    return Num::of("$" + name, [name](const Vars &v) {
        const auto it = v.find(name);
        return it == v.end() ? uint64_t{0} : it->second;
    });
}

} // namespace

Table setup(const std::string &url)
{
    Row open_url = call("RMFPOpenURL", {{"player", dec(var("player"))}, {"url", text("\"" + url + "\"")}});
    // The URL handle is the result: 0 is the failure.
    open_url.result = {"(?url not 0)", [](const std::string &actual, Vars &vars, std::string &why) {
                           if (actual == "0" || actual.empty()) {
                               why = "no URL handle";
                               return false;
                           }
                           vars["url"] = std::stoull(actual);
                           return true;
                       }};
    Row main = call("RMFPMain", {{"player", dec(var("player"))},
                                 {"url_handle", dec(var("url"))},
                                 {"display_mode", dec(6)},
                                 {"start_paused", dec(0)}});
    main.status_ignored();
    const Num input = Num::of("($input<<16|12)", [](const Vars &v) { return (v.at("input") << 16) | 12; });
    return {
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
        // 9: the main mixer
        display_set(12, 6066, words({17, 7, 4, 10, 6, 8, 9}), mixer_mask),
        exchange(12, 6067, words({6}), 4).out("out", bytes(words({cap("input")}))),
        display_set(input, 6068, window(), mixer_mask),
        display_set(input, 6069, words({2}), mixer_mask),
        display_set(input, 6018, none(), mixer_mask),
        display_set(input, 6016, Data().b(1), mixer_mask),
        // 10: display routing
        display_set(15, 4051, words({12, 19, 1}), routing_mask),
        display_set(15, 6018, none(), routing_mask),
        display_set(15, 6016, Data().b(1), routing_mask),
        // 11: main analog output, form A
        display_set(19, 6101, words({19}), analog_mask),
        display_set(19, 6090, words({123}), analog_mask),
        display_set(19, 6018, none(), analog_mask),
        display_set(19, 6016, Data().b(1), analog_mask),
        // playback (7: the option words, as RMFPMain reads them)
        main,
    };
}

Table teardown()
{
    Row detach = display_set(6, 6019, words({0}), scaler_mask);
    detach.status_ignored();
    return {
        detach,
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
