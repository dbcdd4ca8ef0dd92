/*
 * Builds the expected platform calls of the three players, in order and with their arguments, for
 * a recorded trace to be matched against. One table each covers set-up, packet feeding, end of
 * stream and teardown. A row can capture a returned value under a name (cap) that later rows
 * demand again (var), so a size handed out by one call must turn up in the allocation and the
 * property that follow. The tables of one run therefore share one set of variables and are matched
 * in the order of the run: the teardown relies on names the set-up captured. Where players make
 * the same calls in a different order, the branches keep that order, because it is checked too.
 */
#include "asf_player_tables.h"

namespace asftables {

using namespace calltable;

namespace {

// Each mask belongs to one group of display modules: 0x400 to module 6, 0x40 to 12 and its input,
// 0x20 to 15 and 0x2 to 19.
constexpr uint32_t scaler_mask = 0x400;
constexpr uint32_t mixer_mask = 0x40;
constexpr uint32_t routing_mask = 0x20;
constexpr uint32_t analog_mask = 0x2;

// Shared by the 6038 row of module 6 and the 6068 row of the mixer input, which must get the same
// ten words.
Data window()
{
    return words({0, 0, 4096, 4096, 1, 1, 2, 2, 2, 2});
}

// Opening, taking from, releasing to and closing the pool must all name the same module, so every
// table asks here. The player without video uses 28.
uint32_t pool_module(player p)
{
    return p == player::wmapro ? 28 : 0;
}

// The 332-byte audio format record: every field the players set, the
// others any value.
Data audio_format(player p, const stream_info &s)
{
    // Both WMA Pro players must fill the fields from word1 and word2 and the late extra word;
    // play_asf must leave the first two at 0, and its late word is not compared.
    const bool pro = p != player::asf;
    Data d;
    // Rate and block size are held in bits: 16000 bytes per second are expected as 128000.
    d.h(s.tag).skip(2).w(s.rate).b(s.channels).b(0).skip(2).w(s.bytes_per_second * 8).w(s.block_align * 8u);
    // Only the low bits fit the fields: a word2 of 0x1234CF is expected as 0x34CF, and word1 keeps
    // its low byte.
    d.h(s.options).b(s.bits).b(pro ? (s.word1 & 0xFF) : 0).h(pro ? (s.word2 & 0xFFFF) : 0).b(0).skip(1);
    d.w(0).w(3).w(2).w(0).b(0).skip(259);
    if (pro)
        d.w(0);
    else
        d.skip(4);
    // Closes the record at its full length: 20 + 8 + 276 + 4 + 24 = 332 bytes. A changed field
    // width has to be made up for in a skip, or all later fields shift.
    d.skip(20).w(0);
    return d;
}

} // namespace

const char *program(player p)
{
    switch (p) {
    case player::wmv_wmapro: return "play_wmv_wmapro";
    case player::asf: return "play_asf";
    case player::wmapro: return "play_wmapro";
    }
    // Reached only by a value outside the three players.
    return "";
}

Table setup(player p, const stream_info &s)
{
    const bool video = p != player::wmapro;
    Table t = {
        call("RUACreateInstance", {{"chip", dec(0)}}).out("instance", dec(cap("instance"))),
        call("RUAOpenPool",
             {{"module", dec(pool_module(p))}, {"count", dec(64)}, {"log2size", dec(16)}, {"kind", dec(54)}})
            .marks("pool"),
    };
    // The pattern for the memory regions: read the size while the address is still 0, allocate
    // that much, then set address and size. The block's name is what the teardown later frees it
    // by.
    if (video)
        add(t, {
            get(25, 4102, 8).out("data", bytes(words({0, cap("m25_size")}))),
            malloc_row("m25", var("m25_size")),
            set(25, 4102, words({var("m25"), var("m25_size")})),
        });
    // Both rows are the same for all players, but play_asf asks for the size before reading the
    // region and the others do it the other way round.
    const Row size_of_27 = exchange(27, 4175, words({any, any}), 4).out("out", bytes(words({cap("m27_size")})));
    const Row region_of_27 = get(27, 4176, 8).out("data", bytes(words({0, any})));
    if (p == player::asf)
        add(t, {size_of_27, region_of_27});
    else
        add(t, {region_of_27, size_of_27});
    add(t, {
        malloc_row("m27", var("m27_size")),
        set(27, 4176, words({var("m27"), var("m27_size")})),
    });
    // As signed words, 0xFFFFFF9C is -100 and 0xFFFFFFFF is -1; play_asf passes 0 where
    // play_wmv_wmapro passes -100.
    switch (p) {
    case player::wmv_wmapro:
        t.push_back(set(27, 4159, words({1})));
        t.push_back(set(42, 4386, words({0, 0, 1000, 1, 1000, 0xFFFFFF9C, 2, 1000, 0xFFFFFF9C})));
        break;
    case player::asf:
        t.push_back(set(27, 4158, words({s.rate})));
        t.push_back(set(42, 4386, words({0, 0, 1000, 1, 1000, 0, 2, 1000, 0})));
        break;
    case player::wmapro:
        // One byte here, while play_wmv_wmapro sets the same property with a four-byte word; the
        // data length is part of the comparison.
        t.push_back(set(27, 4159, Data().b(1)));
        t.push_back(set(42, 4386, words({0, 0, 1000, 0xFFFFFFFF, 0, 0, 1, 1000, 0xFFFFFF9C})));
        break;
    }
    if (video) {
        // Selects the larger limits, 1920 by 1088 against 1440 by 816. Of the three numbers 4133
        // returns, x3 sizes the m4101 block, x1 goes into both 4134 and 4135, and x2 into 4135
        // alone. 4134 then returns the size of vmem, and 4135 passes that block on.
        const bool full = p == player::wmv_wmapro;
        add(t, {
            exchange(26, 4133, words({6, 0, 0, 0, full ? 1920u : 1440u, full ? 1088u : 816u}), 12)
                .out("out", bytes(words({cap("x1"), cap("x2"), cap("x3")}))),
            get(25, 4101, 8).out("data", bytes(words({0, any}))),
            malloc_row("m4101", var("x3")),
            set(25, 4101, words({var("m4101"), var("x3")})),
            exchange(26, 4134, words({0, 5242880, 4096, var("x1"), 2048, full ? 1800u : 180u, full ? 4u : 16u, 0}),
                     12)
                .out("out", bytes(words({0, 0, cap("vmem_size")}))),
            malloc_row("vmem", var("vmem_size")),
            set(26, 4135,
                words({0, 5242880, 4096, var("x1"), var("x2"), 0, 2048, full ? 1800u : 180u, full ? 4u : 16u, 0, 0,
                       0, 0, 0, 0, 0, var("vmem"), var("vmem_size")})),
        });
    }
    // play_asf opens the audio decoder through 4187 and 4188, the others through 4222 and 4223.
    // Both ways capture the block as amem, so one teardown row frees it for every player.
    if (p == player::asf) {
        add(t, {
            exchange(28, 4187, words({12, 3840, 1048576, 128}), 8).out("out", bytes(words({0, cap("amem_size")}))),
            malloc_row("amem", var("amem_size")),
            set(28, 4188, words({12, 3840, 1048576, 128, 0, 0, var("amem"), var("amem_size"), 0, 0})),
        });
    } else {
        // Both values appear in the size query and again in the opening call. They must agree,
        // since the block was sized for the values of the query.
        const uint32_t buffer = p == player::wmapro ? 4194304 : 1048576;
        const uint32_t third = p == player::wmapro ? 0 : 1800;
        add(t, {
            exchange(28, 4222, words({0, buffer, 128, third, 4, 12, 3840, 0}), 12)
                .out("out", bytes(words({0, 0, cap("amem_size")}))),
            malloc_row("amem", var("amem_size")),
            set(28, 4223, words({0, buffer, 128, third, 4, 12, 3840, 0, 0, 0, 0, 0, 0, 0, var("amem"),
                                 var("amem_size")})),
        });
    }
    if (video) {
        // Worked out during matching, because the input number is known only once the 6067
        // exchange has returned it: input 2 gives (2 << 16) | 12 = 131084.
        const Num input = Num::of("($input<<16|12)", [](const Vars &v) { return (v.at("input") << 16) | 12; });
        // The surface read from module 26 is handed to module 6, and the teardown sets it back to
        // 0. For modules 6, 15, 19 and the mixer input, 6018 comes after the settings and 6016
        // last.
        add(t, {
            get(26, 6019, 4).out("data", bytes(words({cap("surface")}))),
            display_set(6, 6019, words({var("surface")}), scaler_mask),
            display_set(6, 6021, Data().b(0), scaler_mask),
            display_set(6, 6038, window(), scaler_mask),
            display_set(6, 6023, words({255}), scaler_mask),
            display_set(6, 6018, none(), scaler_mask),
            display_set(6, 6016, Data().b(1), scaler_mask),
            display_set(12, 6066, words({17, 7, 4, 10, 6, 8, p == player::wmv_wmapro ? 50u : 9u}), mixer_mask),
            exchange(12, 6067, words({6}), 4).out("out", bytes(words({cap("input")}))),
            display_set(input, 6068, window(), mixer_mask),
            display_set(input, 6069, words({2}), mixer_mask),
            display_set(input, 6018, none(), mixer_mask),
            display_set(input, 6016, Data().b(1), mixer_mask),
            display_set(15, 4051, words({12, 19, 1}), routing_mask),
            display_set(15, 6018, none(), routing_mask),
            display_set(15, 6016, Data().b(1), routing_mask),
            display_set(19, 6101, words({19}), analog_mask),
        });
        // play_wmv_wmapro looks up the 80-byte format for 123 and passes it on, with only the
        // first word compared and the other 76 bytes left open. play_asf passes 123 itself.
        if (p == player::wmv_wmapro)
            add(t, {
                display_set(19, 6132, words({13, 0}), analog_mask),
                exchange(3, 6262, words({123}), 80).out("out", bytes(Data().w(cap("format")).skip(76))),
                display_set(19, 6263, Data().w(var("format")).skip(76), analog_mask),
            });
        else
            t.push_back(display_set(19, 6090, words({123}), analog_mask));
        add(t, {
            display_set(19, 6018, none(), analog_mask),
            display_set(19, 6016, Data().b(1), analog_mask),
        });
        add(t, command(26, 4108, 0));
        // These settings belong between commands 0 and 1 of module 26. The last two halfwords are
        // the picture size in blocks of 16, rounded up: 320 by 240 gives 20 by 15, and a height of
        // 1080 would give 68.
        add(t, {
            set(26, 4136, words({6})),
            set(26, 4117, Data().w(s.sequence).h(s.width).h(s.height).h((s.width + 15) >> 4).h((s.height + 15) >> 4)),
        });
        add(t, command(26, 4108, 1));
    }
    // Command 7 comes before the audio format is set and command 6 after it; playback starts only
    // later, with command 1.
    add(t, command(28, 4193, 7));
    add(t, {
        set(28, 4196, words({p == player::asf ? 7u : 8u})),
        set(28, 4213, audio_format(p, s)),
        set(28, 4228, Data().b(1)),
    });
    // A refusal here must not end the set-up, so the row accepts any status; the fault sweep makes
    // the same exception.
    if (p == player::asf)
        t.push_back(set(28, 4197, words({0x400})).status_ignored());
    // One row for all, but its place differs: after both decoders have started in play_wmv_wmapro,
    // before both in play_asf, and after the audio decoder in play_wmapro.
    const Row run_clock = set(42, 4397, none());
    add(t, command(28, 4193, 6));
    switch (p) {
    case player::wmv_wmapro:
        add(t, command(26, 4108, 3));
        add(t, command(28, 4193, 1));
        t.push_back(run_clock);
        break;
    case player::asf:
        t.push_back(run_clock);
        add(t, command(26, 4108, 3));
        add(t, command(28, 4193, 1));
        break;
    case player::wmapro:
        add(t, command(28, 4193, 1));
        t.push_back(run_clock);
        break;
    }
    return t;
}

Table feed(player p, const std::vector<buffer> &buffers, bool end_of_file)
{
    const uint32_t pool = pool_module(p);
    Table t;
    // Every read needs a buffer first, and its handle is captured anew as buf, so the sends and
    // the release below always mean the latest buffer.
    auto get_and_read = [&](uint32_t size, const Expect &count, uint32_t status) {
        t.push_back(call("RUAGetBuffer", {{"module", dec(pool)}, {"timeout", dec(10000)}}).out("buffer", dec(cap("buf"))));
        Row read = call("RMReadFile", {{"file", dec(any)}, {"size", dec(size)}}).out("count", count);
        read.result = dec(status);
        t.push_back(read);
    };
    // Kept after the loop because the read that meets the end of the file asks for as much as the
    // last one before it. Without buffers it stays 0.
    uint32_t read_size = 0;
    for (const buffer &b : buffers) {
        read_size = b.read_size;
        get_and_read(b.read_size, dec(b.count), 6);
        for (const send &s : b.sends) {
            std::vector<std::pair<std::string, Expect>> args = {
                {"module", dec(s.module)}, {"size", dec(s.size)}, {"buffer", dec(var("buf"))}};
            // An untimed send has no info argument at all. In a timed one the four bytes between
            // the first word and the 64-bit time are not compared.
            if (s.timed)
                args.emplace_back("info", bytes(Data().w(1).skip(4).q(s.time)));
            // Zero flags are left out of the row instead of being expected as 0.
            if (s.flags != 0)
                args.emplace_back("flags", dec(s.flags));
            t.push_back(call("RUASendData", args));
            t.push_back(reset_event(s.module, 0x20000).status_ignored());
        }
        // Set only for buffers given back within the loop; one still held when playback stops is
        // released by the first teardown row.
        if (b.released)
            t.push_back(call("RUAReleaseBuffer", {{"module", dec(pool)}, {"buffer", dec(var("buf"))}}));
    }
    // The last read returns status 49 and no bytes. Its buffer is never sent, so it has to be
    // released straight away.
    if (end_of_file) {
        get_and_read(read_size, dec(0), 49);
        t.push_back(call("RUAReleaseBuffer", {{"module", dec(pool)}, {"buffer", dec(var("buf"))}}));
    }
    return t;
}

namespace {

// How long the end-of-stream wait goes on without an event: five minutes of
// time-outs in a row, then the teardown follows.
constexpr uint64_t end_wait_limit_us = 300'000'000;

// The result of an end-of-stream wait, captured as W; timeouts counts the
// time-outs (7) in a row.
Expect wait_result()
{
    return {"?W", [](const std::string &actual, Vars &vars, std::string &why) {
                if (actual.empty()) {
                    why = "no result";
                    return false;
                }
                // Any number is accepted, since the condition of the repeat decides what follows;
                // text that is not a number would throw.
                vars["W"] = std::stoull(actual);
                // The count starts at 0 on first use, and any other result clears it: 7, 7, 6, 7
                // leaves 1.
                vars["timeouts"] = vars["W"] == 7 ? vars["timeouts"] + 1 : 0;
                return true;
            }};
}

// Another wait follows a time-out while the time-outs in a row stay below
// the limit.
bool waits_again_after(const Vars &v, uint32_t timeout_us)
{
    // With waits of 100000 the limit is 3000: after the 2999th time-out another wait follows,
    // after the 3000th none. W and timeouts must already be set, because at() throws for a missing
    // name.
    return v.at("W") == 7 && v.at("timeouts") < end_wait_limit_us / timeout_us;
}

} // namespace

Table end_of_stream(player p, uint32_t v_minus_p)
{
    // The number of events is captured at each wait, because play_wmv_wmapro waits for fewer as
    // they arrive: result 6 with n at 3 or 2 waits again, with n at 1 it ends the loop.
    Row wait = call("RUAWaitForMultipleEvents", {{"count", dec(cap("n"))}, {"events", anything()}, {"timeout", dec(100000)}});
    wait.result = wait_result();
    switch (p) {
    case player::wmv_wmapro:
        return {
            reset_event(3, 0x20000).status_ignored(),
            reset_event(26, 8).status_ignored(),
            reset_event(28, 8).status_ignored(),
            set(26, 4115, Data().w(0x20010).w(v_minus_p).skip(4).w(2).skip(48)),
            set(26, 4115, Data().w(0x20016).w(v_minus_p).skip(4).w(2).skip(48)),
            set(28, 4115, Data().w(0x24016).w(0).skip(4).w(0).skip(48)),
            // Until the last of the three events has come (7: wait again,
            // five minutes of time-outs in a row at most).
            repeat({wait}, "($W == 7 && $timeouts < 3000) || ($W == 6 && $n > 1)",
                   [](const Vars &v) { return waits_again_after(v, 100000) || (v.at("W") == 6 && v.at("n") > 1); }),
        };
    // Unlike in the other players, the status of both resets counts here, so a refused one ends
    // the table. The final 4114 read is expected only after a real event (6), not when the
    // time-outs ran out.
    case player::asf: {
        Row audio_wait = call("RUAWaitForMultipleEvents", {{"count", dec(1)}, {"events", text("28:0x8")}, {"timeout", dec(100000)}});
        audio_wait.result = wait_result();
        return {
            reset_event(28, 8),
            reset_event(26, 8),
            set(28, 4114, words({0x24016, 0})),
            set(26, 4114, words({0x24010, 0})),
            repeat({audio_wait}, "$W == 7 && $timeouts < 3000",
                   [](const Vars &v) { return waits_again_after(v, 100000); }),
            get(28, 4114, 8).only_if("$W == 6", [](const Vars &v) { return v.at("W") == 6; }).status_ignored(),
        };
    }
    case player::wmapro: {
        // The row's own result is replaced so that time-outs match as well. Each wait lasts ten
        // times as long as in the other players, hence 300 in a row instead of 3000.
        Row audio_wait = wait_event(28, 8, 1000000, false);
        audio_wait.result = wait_result();
        return {
            reset_event(28, 8).status_ignored(),
            set(28, 4115, Data().w(0x20016).w(0).skip(4).w(0).skip(48)),
            repeat({audio_wait}, "$W == 7 && $timeouts < 300",
                   [](const Vars &v) { return waits_again_after(v, 1000000); }),
        };
    }
    }
    return {};
}

// A refused step does not end the teardown, so the conditions are in the rows: if_ok ties a row to
// the success of the one before, only_if_set to something the run got hold of earlier.
Table teardown(player p)
{
    const bool video = p != player::wmapro;
    Table t = {call("RUAReleaseBuffer", {{"module", dec(pool_module(p))}, {"buffer", dec(any)}}).only_if_set("held")};
    add(t, command(28, 4193, 3));
    if (video) {
        add(t, command(26, 4108, 2));
        t.push_back(display_set(6, 6019, words({0}), scaler_mask));
    }
    // play_asf closes the audio decoder only if the 4197 row before it succeeded; the others close
    // it without that step.
    if (p == player::asf)
        add(t, {set(28, 4197, words({0})), set(28, 4191, words({0})).if_ok()});
    else
        t.push_back(set(28, 4191, words({0})));
    // The block may go only once the decoder has let go of it. After a refused close it stays
    // allocated, which the fault sweep counts as one block left over.
    t.push_back(free_row("amem").if_ok().only_if_set("amem"));
    if (video)
        add(t, {set(26, 4106, words({0})), free_row("vmem").if_ok().only_if_set("vmem")});
    add(t, {
        set(42, 4389, words({any})),
        set(27, 4176, words({0, 0})),
        free_row("m27").if_ok().only_if_set("m27"),
    });
    // A refused 4102 leaves its mark unset, and the 4101 region is then not touched either: two
    // blocks stay allocated. A refused 4101 read or set leaves only m4101.
    if (video)
        add(t, {
            set(25, 4102, words({0, 0})).marks("down4102"),
            free_row("m25").if_ok().only_if_set("m25"),
            get(25, 4101, 8).only_if_set("down4102"),
            set(25, 4101, words({0, 0})).if_ok(),
            free_row("m4101").if_ok().only_if_set("m4101"),
        });
    // The order matters: the pool goes before the instance it was opened on, and the file is
    // closed last whatever happened before.
    add(t, {
        call("RUAClosePool", {{"module", dec(pool_module(p))}}).only_if_set("pool"),
        call("RUADestroyInstance", {{"instance", dec(var("instance"))}}),
        call("RMCloseFile", {{"file", dec(any)}}),
    });
    return t;
}

Table teardown_without_instance()
{
    // With no instance there are no modules, pool or memory to undo, but the file was opened
    // earlier and still has to be closed.
    return {call("RMCloseFile", {{"file", dec(any)}})};
}

} // namespace asftables
