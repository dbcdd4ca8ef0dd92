/*
 * Builds tables of the platform calls that a playing run is expected to make, one row per call in
 * the order they must come, for a matcher to hold against a recorded trace. The tables are joined
 * by captured names: set-up stores sizes, addresses and slots, and the later rows of set-up, of
 * toggle and of teardown read them back, so all must be matched with the same variables. The form
 * arguments choose which optional rows appear. Two helpers read recorded calls instead: one finds
 * whether a send buffer is still held at some point, the other predicts how many memory blocks a
 * failed call leaves behind.
 */
#include "ts_player_tables.h"

#include <algorithm>

namespace tstables {

using namespace calltable;

namespace {

// Masks on the display event source (module 3).
constexpr uint32_t scaler_mask = 0x400;
constexpr uint32_t mixer_mask = 0x40;
constexpr uint32_t routing_mask = 0x20;
constexpr uint32_t analog_mask = 0x2;

// Adds the four rows that set up one PID filter. The first captures the slot the platform answers
// with, under the name given, and the other three must use that same slot. Each filter needs a
// name of its own, because toggle and teardown look the slots up again as "vslot" and "aslot".
void pid_filter(Table &t, const std::string &slot, uint16_t pid, uint32_t outputs)
{
    t.push_back(get(44, 4459, 4).out("data", bytes(words({cap(slot)}))));
    // The PID takes two bytes, and the two after it are skipped, so their content is not compared.
    t.push_back(set(44, 4462, Data().w(var(slot)).h(pid).skip(2).w(0).w(6)));
    t.push_back(set(44, 4466, words({var(slot), outputs})));
    t.push_back(set(44, 4464, words({var(slot)})));
}

} // namespace

// One definition serves both the scaler and its mixer input, so a change here alters what is
// expected of both.
Data window()
{
    return words({0, 0, 4096, 4096, 1, 1, 2, 2, 2, 2});
}

// Gives the captured value, or 0 when the name was never captured. Teardown needs this because it
// also follows a set-up that stopped before the PID filters, where there is no slot to look up.
// The lookup runs when the row is matched, not when the table is built, so the lambda keeps its
// own copy of the name.
Num or_zero(const std::string &name)
{
    return Num::of("$" + name, [name](const Vars &v) {
        const auto it = v.find(name);
        return it == v.end() ? uint64_t{0} : it->second;
    });
}

// The input that the rows after the exchange address is not known until the platform answers, so
// their module number is computed from the captured "input" during matching.
Table main_mixer(bool background)
{
    Table t = {display_set(12, 6066, words({17, 7, 4, 10, 6, 8, 9}), mixer_mask)};
    if (background)
        add(t, {display_set(12, 6072, words({128, 16, 128}), mixer_mask),
                display_set(12, 6073, Data().b(1), mixer_mask)});
    t.push_back(exchange(12, 6067, words({6}), 4).out("out", bytes(words({cap("input")}))));
    // The input goes in the upper 16 bits and the mixer's 12 in the lower: an answer of 2 gives
    // 0x2000C, or 131084.
    const Num input = Num::of("($input<<16|12)", [](const Vars &v) { return (v.at("input") << 16) | 12; });
    add(t, {
        display_set(input, 6068, window(), mixer_mask),
        display_set(input, 6069, words({2}), mixer_mask),
        display_set(input, 6018, none(), mixer_mask),
        display_set(input, 6016, Data().b(1), mixer_mask),
    });
    return t;
}

// The rows of module 15 come first and use the routing mask; those of module 19 follow with the
// analog mask. Each group sets its values before its 6018 and 6016 rows.
Table routing_and_analog_out()
{
    return {
        display_set(15, 4051, words({12, 19, 1}), routing_mask),
        display_set(15, 6018, none(), routing_mask),
        display_set(15, 6016, Data().b(1), routing_mask),
        display_set(19, 6101, words({19}), analog_mask),
        display_set(19, 6090, words({123}), analog_mask),
        display_set(19, 6018, none(), analog_mask),
        display_set(19, 6016, Data().b(1), analog_mask),
    };
}

video_codec h264()
{
    video_codec v;
    const uint32_t profile[6] = {7, 0, 10, 0, 1920, 1080};
    std::copy(profile, profile + 6, v.profile);
    v.codec = 7;
    // With this flag set, set-up expects one more row, 26/4113 with the words 1 and 90000, between
    // the codec and the decoder's command 1.
    v.time_base = true;
    v.time_base_words[0] = 1;
    v.time_base_words[1] = 90000;
    return v;
}

Table setup(uint16_t video_pid, uint16_t audio_pid, const video_codec &video)
{
    setup_form form;
    form.video = video;
    return setup(video_pid, audio_pid, form);
}

// Memory follows one pattern here: a query captures the size, the allocation must ask for that
// size, and a later call must hand over the address with the size. The demux command comes last,
// after both decoders have had theirs.
Table setup(uint16_t video_pid, uint16_t audio_pid, const setup_form &form)
{
    const video_codec &video = form.video;
    Table t;
    // Without this row nothing here captures "instance". The caller must then supply it, or the
    // teardown rows that depend on it are skipped.
    if (form.create_instance)
        // 1
        t.push_back(call("RUACreateInstance", {{"chip", dec(0)}}).out("instance", dec(cap("instance"))));
    add(t, {
        // 2
        call("RUAOpenPool", {{"module", dec(44)}, {"count", dec(16)}, {"log2size", dec(15)}, {"kind", dec(54)}})
            .marks("pool"),
        // 3
        get(25, 4102, 8).out("data", bytes(words({0, cap("m25_size")}))),
        malloc_row("m25", var("m25_size")),
        set(25, 4102, words({var("m25"), var("m25_size")})),
        // 4
        exchange(27, 4175, words({any, any}), 4).out("out", bytes(words({cap("m27_size")}))),
        get(27, 4176, 8).out("data", bytes(words({0, any}))),
        malloc_row("m27", var("m27_size")),
        set(27, 4176, words({var("m27"), var("m27_size")})),
    });
    if (form.audio_engine_flag)
        t.push_back(set(27, 4159, Data().b(1)));
    add(t, {
        // 5
        set(42, 4386, words({0, 0, 90000, 1, 90000, 0, 2, 90000, 0})),
        // 6
        exchange(44, 4440, words({0, 0x80000, 4, 512, 0, 0}), 8)
            .out("out", bytes(words({0, cap("demux_size")}))),
        malloc_row("demux", var("demux_size")),
        set(44, 4441,
            words({0, 0x80000, 4, 0, 0, 3, 512, 0, 0, var("demux"), var("demux_size"), 0, 0, 0})),
        set(44, 4447, words({0, 4})),
        set(44, 4493, words({1})),
    });
    // 7, 8
    pid_filter(t, "vslot", video_pid, 1);
    pid_filter(t, "aslot", audio_pid, 2);
    // The video decoder's values are chained: the first exchange gives x1 and x2, the second must
    // pass x1 on to learn the memory size, and 26/4135 must repeat both along with the block's
    // address and size.
    add(t, {
        // 9
        exchange(26, 4133,
                 words({video.profile[0], video.profile[1], video.profile[2], video.profile[3], video.profile[4],
                        video.profile[5]}),
                 12)
            .out("out", bytes(words({cap("x1"), cap("x2"), 0}))),
        exchange(26, 4134, words({0, 1835008, 4096, var("x1"), 0, 128, 64, 0}), 12)
            .out("out", bytes(words({0, 0, cap("vmem_size")}))),
        malloc_row("vmem", var("vmem_size")),
        set(26, 4135, words({0, 1835008, 4096, var("x1"), var("x2"), 0, 0, 128, 64, 0, 0, 0, 0, 0, 0, 0,
                             var("vmem"), var("vmem_size")})),
        // 10
        exchange(28, 4187, words({10, 0x800, 0x40000, 0}), 8).out("out", bytes(words({0, cap("amem_size")}))),
        malloc_row("amem", var("amem_size")),
        set(28, 4188, words({10, 0x800, 0x40000, 0, 0, 0, var("amem"), var("amem_size"), 0, 0})),
        // 11
        set(45, 4544, words({44, 26})),
        set(45, 4551, words({7})),
        set(45, 4546, words({any})),
        set(301, 4544, words({44, 28})),
        set(301, 4551, words({8})),
        set(301, 4546, words({any})),
        // 12: the main video scaler
        get(26, 6019, 4).out("data", bytes(words({cap("surface")}))),
        display_set(6, 6019, words({var("surface")}), scaler_mask),
        display_set(6, 6021, Data().b(0), scaler_mask),
        display_set(6, 6038, window(), scaler_mask),
        display_set(6, 6023, words({255}), scaler_mask),
        display_set(6, 6018, none(), scaler_mask),
        display_set(6, 6016, Data().b(1), scaler_mask),
    });
    // 13: the main mixer and its input for the scaler
    add(t, main_mixer(form.mixer_background));
    // 14: display routing, main analog output (form A)
    if (form.route_outputs)
        add(t, routing_and_analog_out());
    // 15: video decoder start
    add(t, command(26, 4108, 0));
    t.push_back(set(26, 4136, words({video.codec})));
    if (video.time_base)
        t.push_back(set(26, 4113, words({video.time_base_words[0], video.time_base_words[1]})));
    add(t, command(26, 4108, 1));
    add(t, command(26, 4108, 3));
    // 16: audio decoder start
    add(t, command(28, 4193, 7));
    t.push_back(set(28, 4196, words({2})));
    t.push_back(set(28, 4212, Data().w(0).b(0).skip(3).w(2).b(0).skip(3).w(0).w(3).w(0)));
    t.push_back(set(28, 4197, words({0x200})));
    add(t, command(28, 4193, 6));
    add(t, command(28, 4193, 1));
    // 17
    add(t, command(44, 4444, 0));
    return t;
}

// Both directions begin by halting audio, video and demux with the same three commands as
// teardown, and end by starting the demux again. The slot "aslot" must have been captured by
// set-up.
Table toggle(bool into_scan, uint32_t speed_numerator)
{
    Table t = {set(42, 4398, none())};
    add(t, command(28, 4193, 3));
    add(t, command(26, 4108, 2));
    add(t, command(44, 4444, 2));
    add(t, {
        get(26, 6019, 4).out("data", bytes(words({cap("X")}))),
        set(3, 6013, words({var("X"), 3})),
        set(45, 4548, words({any})),
        set(301, 4548, words({any})),
        exchange(3, 6015, words({var("X")}), 8).out("out", bytes(words({cap("shown"), any}))).status_ignored(),
    });
    // Going into scan, the audio filter's slot gets 4465 and the audio decoder no further command,
    // so it stays as command 3 left it. Coming back, the file is repositioned before the slot gets
    // 4464 and both decoders are started.
    if (into_scan) {
        t.push_back(set(44, 4465, words({var("aslot")})));
        add(t, command(26, 4108, 5));
    } else {
        // The position is captured as "resume" and not compared here, so a caller that cares about
        // the value must check it afterwards.
        t.push_back(call("RMSeekFile", {{"file", dec(any)}, {"position", dec(cap("resume"))}, {"whence", dec(0)}}));
        t.push_back(set(44, 4464, words({var("aslot")})));
        add(t, command(28, 4193, 1));
        add(t, command(26, 4108, 3));
    }
    // The speed is a fraction over 1000000: a numerator of 2000000 stands for 2.
    t.push_back(set(42, 4399, Data().w(speed_numerator).w(1000000).skip(16)));
    add(t, command(44, 4444, 0));
    t.push_back(call("RUAPreparePoolForReceiveData", {{"module", dec(44)}}));
    return t;
}

// Each pass reads D and then S, and repeats while S is less than D. With D at 9000 and S at 8000,
// the clock read, reset and wait follow; if the next pass reads S as 9000, those three are skipped
// and the table ends after the two reads.
Table end_of_stream()
{
    // While the display is behind, the platform clock is read too (a
    // display that stands still for too long ends the wait), and the
    // program sleeps until the main video scaler's next vertical sync, one
    // field at most, before it reads again.
    auto behind = [](const Vars &v) { return v.at("S") < v.at("D"); };
    Row now = call("RMGetTimeInMicroSeconds", {}).only_if("$S < $D", behind);
    now.result = dec(cap("now"));
    Row reset = reset_event(3, 0x400).status_ignored();
    reset.only_if("$S < $D", behind);
    Row field = wait_event(3, 0x400, 20000, false).status_ignored();
    field.only_if("$S < $D", behind);
    return {repeat({get(26, 4128, 8).out("data", bytes(Data().q(cap("D")))),
                    get(6, 6060, 8).out("data", bytes(Data().q(cap("S")))), now, reset, field},
                   "$S < $D", behind)};
}

Table end_markers_and_video_wait()
{
    // The result is captured rather than fixed, so a time-out or a failure also matches. Results
    // 7, 7, 6 mean three waits and then one read of 26/4114; any result other than 6 or 7 ends the
    // waiting without that read.
    Row wait = call("RUAWaitForMultipleEvents", {{"count", dec(1)}, {"events", text("26:0x8")}, {"timeout", dec(100000)}});
    wait.result = dec(cap("W"));
    return {
        // Reset before the markers go out, so that an event raised at once
        // is not lost.
        reset_event(26, 8).status_ignored(),
        reset_event(28, 8).status_ignored(),
        // Word 2 names the demux output; the rest of the 64 bytes is not filled.
        set(44, 4115, Data().w(0x20010).w(0).w(45).w(0).skip(48)),
        set(44, 4115, Data().w(0x20016).w(0).w(301).w(0).skip(48)),
        // Only the video decoder's event is waited for; 7 waits again.
        repeat({wait}, "$W == 7", [](const Vars &v) { return v.at("W") == 7; }),
        // The event came: its count is read and dropped.
        get(26, 4114, 8).only_if("$W == 6", [](const Vars &v) { return v.at("W") == 6; }).status_ignored(),
    };
}

// Declared ahead because the shorter overloads call it before its definition.
Table teardown(const Table &after_pool, const teardown_form &form);

Table teardown()
{
    return teardown(Table{}, teardown_form{});
}

// Looks at the calls from `from` up to but not including `at`, which must not exceed the size of
// the list. A failed get changes nothing, while a release counts whatever its result. So get,
// release, failed get gives false.
bool holds_buffer(const std::vector<soctrace::Call> &calls, std::size_t from, std::size_t at)
{
    bool held = false;
    for (std::size_t i = from; i < at; ++i) {
        const soctrace::Call &c = calls[i];
        if (c.name == "RUAGetBuffer" && c.ok())
            held = true;
        else if (c.name == "RUAReleaseBuffer")
            held = false;
    }
    return held;
}

// Mirrors the if_ok conditions of teardown: when the call that detaches a block fails, the free
// after it is skipped and one block stays allocated. The two must be changed together.
unsigned expected_leftover(const soctrace::Call &f)
{
    const std::string zero = soctrace::words({0});
    const std::string zeros8 = soctrace::words({0, 0});
    if (f.name == "RUAFree")
        return 1;
    if (f.name != "RUASetProperty")
        return 0;
    // The data is compared because set-up uses the same properties with other values. 28/4197 with
    // 0x200 belongs to set-up and leaves nothing, while with 0 it is the teardown step whose
    // failure also skips 28/4191 and the free of "amem".
    if ((f.is("RUASetProperty", 28, 4197) && f.arg("data") == zero) || f.is("RUASetProperty", 28, 4191) ||
        f.is("RUASetProperty", 26, 4106) || f.is("RUASetProperty", 44, 4442) ||
        ((f.is("RUASetProperty", 27, 4176) || f.is("RUASetProperty", 25, 4102)) && f.arg("data") == zeros8))
        return 1;
    return 0;
}

Table teardown(const Table &after_pool)
{
    return teardown(after_pool, teardown_form{});
}

Table teardown(const teardown_form &form)
{
    return teardown(Table{}, form);
}

Table teardown(const Table &after_pool, const teardown_form &form)
{
    Table t = {
        // 1
        call("RUAReleaseBuffer", {{"module", dec(44)}, {"buffer", dec(any)}}).only_if_set("held"),
    };
    // 2
    add(t, command(28, 4193, 3));
    add(t, command(26, 4108, 2));
    add(t, command(44, 4444, 2));
    // Each block is freed only after its detaching call succeeded. The first 44/4465 and 44/4442
    // carry no such condition, so a failure among the filter slots cuts that chain short but still
    // lets the demux memory go back.
    add(t, {
        // 3
        display_set(6, 6019, words({0}), scaler_mask),
        // 4
        set(45, 4545, words({44, 26})),
        set(301, 4545, words({44, 28})).if_ok(),
        // 5
        set(28, 4197, words({0})),
        set(28, 4191, words({0})).if_ok(),
        free_row("amem").if_ok().only_if_set("amem"),
        // 6
        set(26, 4106, words({0})),
        free_row("vmem").if_ok().only_if_set("vmem"),
        // 7
        set(44, 4465, words({or_zero("vslot")})),
        set(44, 4461, words({or_zero("vslot")})).if_ok(),
        set(44, 4465, words({or_zero("aslot")})).if_ok(),
        set(44, 4461, words({or_zero("aslot")})).if_ok(),
        set(44, 4442, words({0})),
        free_row("demux").if_ok().only_if_set("demux"),
    });
    // 8
    if (form.clock_generator)
        add(t, {set(54, 4590, words({0})), set(42, 4389, words({0}))});
    else
        t.push_back(set(42, 4389, words({any})));
    add(t, {
        // 9
        set(27, 4176, words({0, 0})).only_if_set("m27"),
        free_row("m27").if_ok(),
        // 10
        set(25, 4102, words({0, 0})).only_if_set("m25"),
        free_row("m25").if_ok(),
        // 11
        call("RUAClosePool", {{"module", dec(44)}}).only_if_set("pool"),
    });
    // Nothing is called on an instance that was never created.
    for (Row &r : t)
        r.only_if_set("instance");
    // Added after the loop above, so these rows do not get its condition: they are expected even
    // without an instance unless they carry a condition of their own. They fall between closing
    // the pool and destroying the instance.
    add(t, after_pool);
    add(t, {
        call("RUADestroyInstance", {{"instance", dec(var("instance"))}}).only_if_set("instance"),
    });
    // Unconditional, so the input is expected to be closed even when the instance was never
    // created.
    t.push_back(form.socket ? call("RMSocketClose", {{"socket", dec(any)}}) : call("RMCloseFile", {{"file", dec(any)}}));
    return t;
}

} // namespace tstables
