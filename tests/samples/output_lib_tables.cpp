/*
 * Builds the call sequences a run must follow as tables of rows, and splits a trace into the calls
 * the program made and those nested inside one of them. The tables talk to each other through
 * captured names: opening stores both handles, the file and the instance, feeding stores the
 * buffer and its count, and later rows compare against these. They therefore have to be matched in
 * the order of the run, with one Vars passed along. Rows for the generic player come from
 * tstables, and the output library's own rows are added around them or handed in.
 */
#include "output_lib_tables.h"

#include "ts_player_tables.h"

namespace outtables {

using namespace calltable;

namespace {

// Goes with the rows that start with 15, as analog_mask goes with those that start with 19;
// apply_inside and close_inside must keep the same pairing.
constexpr uint32_t routing_mask = 0x20;
constexpr uint32_t analog_mask = 0x2;

// The trace's form of a text argument.
std::string quoted(const std::string &s)
{
    // The quotes are part of the compared text, so -aspect is expected with a quote on both sides.
    return "\"" + s + "\"";
}

// A handle that a call returns: not 0, remembered as name.
Expect handle_into(const std::string &name)
{
    // The lambda copies name because it runs during matching, long after this function has
    // returned. A value of 0 fails the row and leaves vars untouched, so only_if_set rows later
    // see no such handle.
    return {"(not 0, as $" + name + ")", [name](const std::string &actual, Vars &vars, std::string &why) {
                const uint64_t v = std::stoull(actual);
                if (v == 0) {
                    why = "is 0";
                    return false;
                }
                vars[name] = v;
                return true;
            }};
}

// What rmoutput_init_display_context leaves in the words the program sets.
constexpr uint32_t unset = 0xFFFFFFFF;

// 48000 is expected in both states, so only the other four words tell opened from set.
std::vector<std::pair<std::string, Expect>> context_words(Words words)
{
    const bool set = words == Words::set;
    return {
        {"w1284", dec(set ? 12 : unset)},
        {"w2064", dec(set ? 12 : unset)},
        {"w2876", dec(set ? 0 : unset)},
        {"w2880", dec(set ? 0 : unset)},
        {"w2884", dec(48000)},
    };
}

// A call on both handles and both records.
Row handles(const std::string &name, Words words)
{
    // Both handles must already be captured, which the first row of opening does.
    std::vector<std::pair<std::string, Expect>> args = {{"handle_a", dec(var("a"))}, {"handle_b", dec(var("b"))}};
    for (auto &w : context_words(words))
        args.push_back(std::move(w));
    return call(name, std::move(args));
}

} // namespace

std::vector<soctrace::Call> program_calls(const soctrace::Trace &t)
{
    std::vector<soctrace::Call> calls;
    for (const soctrace::Call &c : t.calls)
        if (c.out("caller").empty())
            calls.push_back(c);
    return calls;
}

std::vector<soctrace::Call> calls_inside(const soctrace::Trace &t, uint64_t seq)
{
    // A nested call names the call around it by sequence number, written in decimal in its caller
    // field. The argument is thus a Call::seq and not a position in the trace; a number that no
    // call names gives an empty list.
    std::vector<soctrace::Call> calls;
    for (const soctrace::Call &c : t.calls)
        if (c.out("caller") == std::to_string(seq))
            calls.push_back(c);
    return calls;
}

Table opening(const std::vector<Option> &options)
{
    // Built apart from the table because its result is replaced: the returned handle is captured
    // as file, which the read and close rows compare with.
    Row open = call("RMOpenFile", {{"name", anything()}, {"mode", dec(0)}});
    open.result = handle_into("file");
    Table t = {
        call("rmoutput_init_display_context",
             {{"context", text("given")},
              {"settings", text("given")},
              {"handle_a", text("given")},
              {"handle_b", text("given")}})
            .out("handle_a", dec(cap("a")))
            .out("handle_b", dec(cap("b"))),
        open,
        call("RUACreateInstance", {{"chip", dec(0)}}).out("instance", dec(cap("instance"))),
        call("rmoutput_rua_fill_callbacks", {{"instance", dec(var("instance"))}, {"handle", dec(var("a"))}}),
    };
    // Arguments from the fourth on: argv[4] is the first option.
    const uint32_t argc = 4 + 2 * static_cast<uint32_t>(options.size());
    // Each option takes two arguments and the parser must move the index past both. With two
    // options argc is 8, the rows expect index 4 and then 6, and the last one hands back 8, equal
    // to argc.
    uint32_t index = 4;
    for (const Option &o : options) {
        std::vector<std::pair<std::string, Expect>> args = {{"handle", dec(var("a"))},
                                                            {"argc", dec(argc)},
                                                            {"index", dec(index)},
                                                            {"option", text(quoted(o.name))},
                                                            {"value", text(quoted(o.value))}};
        // Expecting the opened words here pins the order: a program that set its own words before
        // the last parse would fail this row.
        for (auto &w : context_words(Words::opened))
            args.push_back(std::move(w));
        t.push_back(call("rmoutput_parse_display_options", std::move(args)).out("index", dec(index + 2)));
        index += 2;
    }
    t.push_back(handles("rmoutput_apply_display_options", Words::set));
    return t;
}

Table setup(uint16_t video_pid, uint16_t audio_pid)
{
    tstables::setup_form form;
    // The instance row is already in opening, and the routing happens inside
    // rmoutput_apply_display_options (see apply_inside), so neither may be expected a second time.
    form.create_instance = false;
    form.audio_engine_flag = false;
    form.mixer_background = true;
    form.route_outputs = false;
    return tstables::setup(video_pid, audio_pid, form);
}

Table feeding()
{
    // The condition is true for any captures, so the table has no end of its own and the failing
    // read ends it. Each round captures buffer and count anew; the send must carry the count just
    // read, which can be below 32768 for the last block.
    return {repeat(
        {
            call("RUAGetBuffer", {{"module", dec(44)}, {"timeout", dec(10000)}}).out("buffer", dec(cap("buffer"))),
            call("RMReadFile", {{"file", dec(var("file"))}, {"size", dec(32768)}}).out("count", dec(cap("count"))),
            call("RUASendData", {{"module", dec(44)}, {"size", dec(var("count"))}, {"buffer", dec(var("buffer"))}}),
            call("RUAReleaseBuffer", {{"module", dec(44)}, {"buffer", dec(var("buffer"))}}),
            handles("rmoutput_display_update", Words::set).status_ignored(),
        },
        "to the end of the file", [](const Vars &) { return true; })};
}

Table end_of_stream()
{
    // The read that ended the feeding came after its RUAGetBuffer, so that buffer is still out and
    // has to go back before the markers.
    Table t = {call("RUAReleaseBuffer", {{"module", dec(44)}, {"buffer", dec(var("buffer"))}})};
    add(t, tstables::end_markers_and_video_wait());
    return t;
}

Table teardown(Words words)
{
    return tstables::teardown({handles("rmoutput_display_close", words).status_ignored()});
}

Table refused(Words words)
{
    // How many rows apply depends on how far the opening got. A refused RMOpenFile leaves neither
    // file nor instance captured, so the display close stands alone; a refused
    // rmoutput_rua_fill_callbacks comes after both, so all three rows are due.
    return {
        handles("rmoutput_display_close", words).status_ignored(),
        call("RUADestroyInstance", {{"instance", dec(var("instance"))}}).only_if_set("instance").status_ignored(),
        call("RMCloseFile", {{"file", dec(var("file"))}}).only_if_set("file"),
    };
}

Table apply_inside(uint32_t signal, uint32_t standard, uint32_t aspect_w, uint32_t aspect_h)
{
    // Within each module the settings come first, then 6018, then 6016 with 1; module 15 is
    // finished before 19 begins.
    return {
        display_set(15, 4051, words({12, 19, 1}), routing_mask),
        display_set(15, 6018, none(), routing_mask),
        display_set(15, 6016, Data().b(1), routing_mask),
        display_set(19, 6132, words({signal, 0}), analog_mask),
        display_set(19, 6090, words({standard}), analog_mask),
        display_set(19, 6109, words({aspect_w, aspect_h}), analog_mask),
        display_set(19, 6018, none(), analog_mask),
        display_set(19, 6016, Data().b(1), analog_mask),
    };
}

Table close_inside()
{
    // Runs against the order of apply_inside: 19 before 15, and in each the 0 to 6016 goes ahead
    // of 6018.
    return {
        display_set(19, 6016, Data().b(0), analog_mask),
        display_set(19, 6018, none(), analog_mask),
        display_set(15, 6016, Data().b(0), routing_mask),
        display_set(15, 6018, none(), routing_mask),
    };
}

} // namespace outtables
