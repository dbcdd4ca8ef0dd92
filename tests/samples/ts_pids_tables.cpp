#include "ts_pids_tables.h"

#include "feed_tables.h"

namespace pidstables {

using namespace calltable;
using soctrace::Call;

namespace {

// Also bounds the index into Feeding::sections, which has two entries, so a larger count here
// needs a larger array there.
constexpr uint32_t outputs = 2;

uint32_t output_module(uint32_t s)
{
    // Output 0 gives 45 and output 1 gives 256 + 45 = 301.
    return (s << 8) | 45;
}

std::string n(const std::string &name, uint32_t s)
{
    // n("blk1_", 1) gives "blk1_1". Set-up, feeding and teardown share these keys through Vars, so
    // a prefix has to be spelled the same in each.
    return name + std::to_string(s);
}

// Captured when the set-up got there, else 0 (the context starts zeroed).
Num or_zero(const std::string &name)
{
    // The lookup runs when a row is matched, not when the table is built, so the lambda keeps its
    // own copy of the name. Using find instead of at lets a teardown after a partial set-up be
    // compared without an exception.
    return Num::of("$" + name, [name](const Vars &v) {
        const auto it = v.find(name);
        return it == v.end() ? uint64_t{0} : it->second;
    });
}

// 44/4457: slot, bytes 0xFF at 4 and 5, then value, mask and mode, 12
// bytes each, only their first bytes set; two bytes not filled.
Data section_filter(Num slot, uint8_t mode)
{
    // The layout adds up to 4 + 2 + 3 * 12 + 2 = 44 bytes. The mode is the first byte of the third
    // group, at offset 30.
    Data d;
    d.w(std::move(slot)).b(0xFF).b(0xFF);
    for (uint8_t first : {uint8_t{0xFF}, uint8_t{0xFF}, mode}) {
        d.b(first);
        for (int i = 0; i < 11; ++i)
            d.b(0);
    }
    return d.skip(2);
}

// Any status, remembered as name.
Expect any_status(const std::string &name)
{
    return tstables::status_as(name, "any", [](uint64_t) { return true; });
}

Row with_status(Row r, const std::string &name)
{
    // Replaces the expected success, so a failed call still matches and check_feeding can branch
    // on the stored status.
    r.result = any_status(name);
    return r;
}

} // namespace

Table setup()
{
    // A row that captures a value has to stand before the rows that use it: 4440 yields
    // demux_size, which sizes the allocation and is passed on in 4441.
    Table t = {
        // 1
        call("RUACreateInstance", {{"chip", dec(0)}}).out("instance", dec(cap("instance"))),
        // 2
        call("RUAOpenPool", {{"module", dec(44)}, {"count", dec(16)}, {"log2size", dec(15)}, {"kind", dec(54)}})
            .marks("pool"),
        // 3
        exchange(44, 4440, words({0, 0x80000, 16, 128, 0, 0}), 8).out("out", bytes(words({0, cap("demux_size")}))),
        malloc_row("demux", var("demux_size")),
        set(44, 4441, words({0, 0x80000, 16, 0, 0, 3, 128, 0, 0, var("demux"), var("demux_size"), 0, 0, 0})),
        // 4
        set(44, 4447, words({0, 4})),
        set(44, 4494, words({900000, 90000})).status_ignored(),
        set(44, 4493, words({1})),
        // 5
        get(44, 4455, 4).out("data", bytes(words({cap("slotA")}))),
        set(44, 4457, section_filter(var("slotA"), 0)),
        get(44, 4455, 4).out("data", bytes(words({cap("slotB")}))),
        set(44, 4457, section_filter(var("slotB"), 2)),
        // 6
        set(44, 4470, words({0, 6})),
        set(44, 4474, words({1})),
        set(44, 4472, words({var("slotB")})),
    };
    // 7
    for (uint32_t s = 0; s < outputs; ++s) {
        // Both outputs are tied to slotB, but 4549 gets 1 for output 0 and 2 for output 1. These
        // are the bits that check_feeding tests in the ready mask.
        const uint32_t m = output_module(s);
        const std::string a = n("a", s);
        const std::string b = n("b", s);
        // Either block may have size 0. Its allocation row is then skipped, its name is never
        // captured, and 4540 is expected to carry address 0 with size 0.
        add(t, {
            exchange(m, 4539, Data().w(any).w(16384).w(4).w(0).w(64), 8)
                .out("out", bytes(words({cap(a), cap(b)}))),
            malloc_row(n("blk1_", s), var(a)).only_if("$" + a + " != 0", [a](const Vars &v) { return v.at(a) != 0; }),
            malloc_row(n("blk2_", s), var(b)).only_if("$" + b + " != 0", [b](const Vars &v) { return v.at(b) != 0; }),
            set(m, 4540,
                Data().w(any).w(16384).w(4).w(0).w(64).w(44).w(42).w(or_zero(n("blk1_", s))).w(var(a))
                    .w(or_zero(n("blk2_", s))).w(var(b))),
            call("RUAOpenPool", {{"module", dec(m)}, {"count", dec(5)}, {"log2size", dec(14)}, {"kind", dec(55)}})
                .marks(n("rpool", s)),
            set(m, 4549, words({1u << s})),
            set(m, 4550, Data().b(1).skip(3).w(0)),
            set(m, 4546, words({var("slotB")})),
            set(m, 4551, words({1})),
        });
    }
    // 8
    add(t, command(44, 4444, 0));
    return t;
}

// Fits a run that stopped at any point of the set-up: a row guarded by a captured name is expected
// only if that resource was obtained. Rows with if_ok depend on the outcome of the step before
// them.
Table teardown()
{
    // 1
    Table t = {call("RUAReleaseBuffer", {{"module", dec(44)}, {"buffer", dec(any)}}).only_if_set("held")};
    add(t, command(44, 4444, 2));
    // 2
    for (uint32_t s = 0; s < outputs; ++s) {
        // Within an output the order is fixed: 4548 and 4543 come before the frees, the second
        // block goes before the first, and the pool is closed last.
        const uint32_t m = output_module(s);
        add(t, {
            set(m, 4548, words({or_zero("slotB")})),
            set(m, 4543, words({or_zero("slotB")})),
            free_row(n("blk2_", s)).only_if_set(n("blk2_", s)),
            free_row(n("blk1_", s)).only_if_set(n("blk1_", s)),
            call("RUAClosePool", {{"module", dec(m)}}).only_if_set(n("rpool", s)),
        });
    }
    // 3, 4: each step only when the one before succeeded; the PMT's PID
    // filter only when a PAT gave one.
    auto pmt = [](const Vars &v) { return v.count("pmt_slot") != 0; };
    // The test is for presence, not value. check_feeding stores pmt_slot as 0 when the request for
    // a slot failed, and the PMT rows are still expected then, with argument 0.
    add(t, {
        set(44, 4456, words({0})),
        set(44, 4456, words({1})).if_ok().marks("sections_freed"),
        set(44, 4465, words({or_zero("pmt_slot")})).if_ok().only_if("$pmt_slot set", pmt),
        set(44, 4461, words({or_zero("pmt_slot")})).if_ok().marks("pmt_filter_freed"),
        set(44, 4473, words({any})).only_if("both section filters freed, and the PMT filter too when there was one",
                                            [pmt](const Vars &v) {
                                                // Without a pmt_slot, sections_freed is enough. With
                                                // one, pmt_filter_freed is needed too, so a failure
                                                // at 4465 or 4461 also rules out 4473.
                                                return v.count("sections_freed") != 0 &&
                                                       (!pmt(v) || v.count("pmt_filter_freed") != 0);
                                            }),
    });
    // The demux memory is freed only after 4442 succeeded. A failure earlier in this chain
    // therefore leaves that one block allocated, which is what expected_leftover counts.
    add(t, {
        set(44, 4442, words({0})).if_ok(),
        free_row("demux").if_ok().only_if_set("demux"),
        // 5
        call("RUAClosePool", {{"module", dec(44)}}).only_if_set("pool"),
        call("RUADestroyInstance", {{"instance", dec(var("instance"))}}),
    });
    // Nothing is called on an instance that was never created.
    for (Row &r : t)
        r.only_if_set("instance");
    // Added after the loop above so that it escapes the instance guard: the file is closed even
    // when creating the instance failed.
    t.push_back(call("RMCloseFile", {{"file", dec(any)}}));
    return t;
}

Feeding check_feeding(const std::vector<Call> &calls, std::size_t from, Vars &vars)
{
    Feeding f;
    std::size_t pos = from;
    // Matches rows at pos; false (with f.diff) when the calls do not follow.
    auto step = [&](const Table &t, const std::string &what) {
        const Outcome o = match(t, calls, pos, vars, OnFailure::stop, what);
        if (!o.ok) {
            f.diff = o.diff;
            return false;
        }
        pos = o.next;
        return true;
    };
    auto ended = [&] {
        f.end = pos;
        return f;
    };
    auto last = [&] { return calls[pos - 1]; };

    // Room for a refused block, or a buffer of the pool, is waited for
    // 10 ms at a time, for five minutes at most.
    constexpr uint64_t no_room_waits = 300'000'000 / 10'000;
    uint64_t room_timeouts = 0;
    for (;;) {
        ++f.passes;
        const std::string pass = "pass " + std::to_string(f.passes);
        if (!f.held) {
            // 1: a buffer, asked for again while the pool answers 7; a
            // failure of the pool or of the read ends the loop.
            Row get_buffer = with_status(call("RUAGetBuffer", {{"module", dec(44)}, {"timeout", dec(10000)}}), "got");
            uint64_t pool_timeouts = 0;
            if (!step({repeat({get_buffer}, "$got == 7 (for five minutes)",
                              [&pool_timeouts](const Vars &v) {
                                  return v.at("got") == 7 && ++pool_timeouts < no_room_waits;
                              })},
                      pass + ": buffer"))
                return f;
            if (vars.at("got") != 6)
                return ended();
            f.held = true;
            if (!step({with_status(call("RMReadFile", {{"file", dec(any)}, {"size", dec(32768)}}), "read_status")},
                      pass + ": read"))
                return f;
            if (vars.at("read_status") != 6)
                return ended();
            vars["read"] = std::stoull(last().out("count"));
            ++f.blocks;
        }
        // 2: the block sent; taken, it goes back to the pool; refused, it
        // is held for the next pass and room to send is waited for too.
        if (!step({with_status(call("RUASendData", {{"module", dec(44)}, {"size", dec(var("read"))},
                                                    {"buffer", dec(cap("buf"))}}),
                               "sent")},
                  pass + ": send"))
            return f;
        const uint64_t sent = vars.at("sent");
        uint32_t count = 1;
        if (sent == 6) {
            if (!step({call("RUAReleaseBuffer", {{"module", dec(44)}, {"buffer", dec(var("buf"))}}).status_ignored()},
                      pass + ": release"))
                return f;
            f.held = false;
            room_timeouts = 0;   // the next block's waits count anew
        } else if (sent == 7) {
            count = 2;
            ++f.refused;
        } else {
            return ended();
        }
        // 3: the wait: without time-out for sections alone; with a block
        // refused it sleeps up to 10 ms for room or sections, and five
        // minutes of such waits timing out in a row end the feeding.
        const std::string events = count == 1 ? "44:0x100000" : "44:0x100000,44:0x20000";
        if (!step({with_status(call("RUAWaitForMultipleEvents", {{"count", dec(count)},
                                                                 {"events", text(events)},
                                                                 {"timeout", dec(count == 1 ? 0 : 10000)}}),
                               "waited")},
                  pass + ": wait"))
            return f;
        const uint64_t waited = vars.at("waited");
        if (waited == 7) {
            if (count == 2 && ++room_timeouts == no_room_waits)
                return ended();
            continue;
        }
        if (waited != 6)
            return ended();
        room_timeouts = 0;
        // 4: room to send.
        if (last().out("index") == "1") {
            ++f.room_events;
            if (!step({reset_event(44, 0x20000).status_ignored()}, pass + ": room"))
                return f;
            continue;
        }
        if (last().out("index") != "0") {
            f.diff = pass + ": the wait gave index " + last().out("index");
            return f;
        }
        // Section data: the ready mask, then a section from each output
        // whose bit is set.
        if (!step({with_status(get(44, 4449, 4), "mask_status")}, pass + ": ready mask"))
            return f;
        const uint64_t mask_status = vars.at("mask_status");
        if (mask_status == 166)
            return ended();
        const uint32_t mask = mask_status == 6 ? soctrace::to_words(last().out("data")).at(0) : 0;
        for (uint32_t s = 0; s < outputs; ++s) {
            if (((mask >> s) & 1) == 0 || vars.count(n("rpool", s)) == 0)
                continue;
            const uint32_t m = output_module(s);
            if (!step({with_status(call("RUAReceiveData", {{"module", dec(m)}}), "received")},
                      pass + ": receive " + std::to_string(m)))
                return f;
            const uint64_t received = vars.at("received");
            const std::string buffer = last().out("buffer");
            const uint64_t size = received == 6 ? std::stoull(last().out("size")) : 0;
            if (received == 6 && size > 0) {
                ++f.sections[s];
                if (s == 0 && pos < calls.size() && calls[pos].is("RUAGetProperty", 44, 4459)) {
                    // A PAT named the PMT: its PID filter, once; the
                    // results are not looked at.
                    if (vars.count("pmt_slot") != 0) {
                        f.diff = pass + ": a second PID filter for a PMT";
                        return f;
                    }
                    Row slot = get(44, 4459, 4).status_ignored();
                    if (calls[pos].ok())
                        slot.out("data", bytes(words({cap("pmt_slot")})));
                    else
                        vars["pmt_slot"] = 0;  // the word was 0 before the call
                    if (!step({slot,
                               set(44, 4462, Data().w(var("pmt_slot")).h(cap("pmt_pid")).skip(2).w(0).w(6))
                                   .status_ignored(),
                               set(44, 4466, words({var("pmt_slot"), 2})).status_ignored(),
                               set(44, 4464, words({var("pmt_slot")})).status_ignored()},
                              pass + ": PMT filter"))
                        return f;
                    ++f.pat_filters;
                }
                if (s == 1 && !(pos < calls.size() && calls[pos].is("RUASetProperty", m, 4548))) {
                    // The PMT was printed: straight to the teardown.
                    f.pmt_ended = true;
                    return ended();
                }
            }
            if (!step({with_status(set(m, 4548, words({var("slotB")})), "rearmed")}, pass + ": re-arm"))
                return f;
            if (received == 6 &&
                !step({call("RUAReleaseBuffer", {{"module", dec(m)}, {"buffer", text(buffer)}}).status_ignored()},
                      pass + ": give back"))
                return f;
            const uint64_t rearmed = vars.at("rearmed");
            if (rearmed == 166)
                return ended();
            if (received != 6 || rearmed != 6)
                break;
        }
        if (!step({reset_event(44, 0x100000).status_ignored()}, pass + ": section event"))
            return f;
    }
}

std::string check_run(const std::vector<Call> &calls, std::size_t fault, Feeding *feeding, Vars *captured)
{
    // Calls made before the instance is created are not compared.
    std::size_t create = 0;
    while (create < calls.size() && calls[create].name != "RUACreateInstance")
        ++create;
    Vars vars;
    const Outcome set_up = match(setup(), calls, create, vars, OnFailure::stop, "set-up");
    if (!set_up.ok)
        return set_up.diff;
    // 44/4494 is the one call of the set-up whose result is not looked at.
    const bool fault_counts = fault < calls.size() && !calls[fault].is("RUASetProperty", 44, 4494);
    // The set-up has to stop exactly when a counted fault lies in [create, next). A fault equal to
    // the trace's size means none, so the set-up must then run through.
    if (set_up.stopped != (fault_counts && fault >= create && fault < set_up.next))
        return "the set-up " + std::string(set_up.stopped ? "stopped without a fault" : "went on after a fault") +
               "\n" + set_up.diff;
    // next is one past the last matched call: a fault at index 12 has to give 13.
    if (set_up.stopped && set_up.next != fault + 1)
        return "the set-up stopped elsewhere than at the faulted call: " + set_up.diff;
    std::size_t from = set_up.next;
    if (!set_up.stopped) {
        const Feeding fed = check_feeding(calls, set_up.next, vars);
        if (feeding != nullptr)
            *feeding = fed;
        if (!fed.diff.empty())
            return fed.diff;
        from = fed.end;
        if (fed.held)
            vars["held"] = 1;
    }
    // Unlike the set-up, the teardown goes on after a failed call. After a stopped set-up it
    // starts right behind the faulted call, without any feeding.
    const Outcome down = match(teardown(), calls, from, vars, OnFailure::go_on, "teardown");
    if (!down.ok)
        return down.diff;
    if (down.next != calls.size())
        return "calls after the teardown: " + calls[down.next].line;
    // Filled only when the whole run matched, whereas feeding is filled even when the loop did
    // not.
    if (captured != nullptr)
        *captured = vars;
    return {};
}

// Judges by the failed call alone. 4543 counts 2 because each output has two blocks; the demux
// properties count 1 because the demux block's free depends on them.
unsigned expected_leftover(const Call &f)
{
    if (f.name == "RUAFree")
        return 1;
    // An output that keeps its blocks: neither can be freed.
    if (f.is("RUASetProperty", 45, 4543) || f.is("RUASetProperty", 301, 4543))
        return 2;
    // The demux task not closed: its memory stays.
    for (uint32_t p : {4456u, 4465u, 4461u, 4473u, 4442u})
        if (f.is("RUASetProperty", 44, p))
            return 1;
    // The PMT filter slot is taken as 0 when asking for one failed (its
    // status is not looked at): the teardown's switching off of a slot
    // never reserved fails, and the demux task stays open.
    if (f.is("RUAGetProperty", 44, 4459))
        return 1;
    return 0;
}

} // namespace pidstables
