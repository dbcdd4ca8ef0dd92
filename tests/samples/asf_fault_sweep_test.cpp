// Every platform call that a normal run of an ASF player makes is made to
// fail once, in a run of its own (of the header's one-byte reads, the first
// and last few and every 25th: they all end the same way). Each such run
// must end with the exit code the program gives for it, undo its set-up as
// far as it got, give back everything it holds, and never crash or hang. A
// refusal is never asked again (only 7 is): a take, read or send of the
// packet loop that fails is followed by the teardown at once.
// The build names the player (SWEEP_PROGRAM).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf_player_tables.h"
#include "asf_writer.h"
#include "call_table.h"
#include "soc_trace.h"
#include "sweep_fixture.h"
#include "test_support.h"
#include "ts_player_tables.h"

namespace {

using asftables::player;
using calltable::OnFailure;
using calltable::Vars;
using soctrace::Call;
using soctrace::Trace;

constexpr int shards = 4;
constexpr uint32_t fault_status = 9;

player swept()
{
    const std::string name = SWEEP_PROGRAM;
    return name == "play_asf" ? player::asf : name == "play_wmapro" ? player::wmapro : player::wmv_wmapro;
}

asftables::stream_info info()
{
    asftables::stream_info s;
    const player p = swept();
    s.tag = p == player::asf ? 0x0161 : 0x0162;
    if (p == player::asf) {
        s.options = 0x0F;
    } else {
        s.options = 0xE0;
        s.word1 = 0x10;
        s.word2 = 0x1234CF;
    }
    if (p != player::wmapro) {
        s.sequence = 0x4EF90A01;
        s.width = 320;
        s.height = 240;
    }
    return s;
}

std::size_t first(const Trace &t, const std::string &name)
{
    std::size_t i = 0;
    while (i < t.calls.size() && t.calls[i].name != name)
        ++i;
    return i;
}

// SoC memory blocks a fault at call f leaves allocated: a teardown step
// that gives a block back, or clears its owner first, was refused (late:
// the fault is in the teardown).
unsigned expected_leftover(const Call &f, bool late)
{
    const std::string zero = soctrace::words({0});
    const std::string zeros8 = soctrace::words({0, 0});
    if (f.name == "RUAFree")
        return 1;
    if (f.is("RUASetProperty", 25, 4102) && f.arg("data") == zeros8)
        return 2;   // and the 4101 region after it is left alone
    if ((f.is("RUASetProperty", 28, 4197) && f.arg("data") == zero) || f.is("RUASetProperty", 28, 4191) ||
        f.is("RUASetProperty", 26, 4106) || (late && f.is("RUAGetProperty", 25, 4101)) ||
        ((f.is("RUASetProperty", 27, 4176) || f.is("RUASetProperty", 25, 4101)) && f.arg("data") == zeros8))
        return 1;
    return 0;
}

// The set-up call by call as far as it went, then the end of the stream
// (when it got there) and the teardown to the last call of the trace.
std::string check_sequences(const Trace &t, std::size_t fault)
{
    const player p = swept();
    const std::size_t create = first(t, "RUACreateInstance");
    Vars vars;
    if (create == t.calls.size()) {
        const auto m = calltable::match(asftables::teardown_without_instance(), t.calls, t.calls.size() - 1, vars,
                                        OnFailure::go_on, "teardown");
        return m.ok ? std::string() : m.diff;
    }
    const auto setup = calltable::match(asftables::setup(p, info()), t.calls, create, vars, OnFailure::stop, "set-up");
    if (!setup.ok)
        return setup.diff;
    // play_asf's 28/4197 of the set-up is the one call whose failure does not matter.
    const bool tolerated = fault < t.calls.size() && t.calls[fault].is("RUASetProperty", 28, 4197) &&
                           t.calls[fault].arg("data") == soctrace::words({0x400});
    if (setup.stopped != (fault >= create && fault < setup.next && !tolerated))
        return "the set-up " + std::string(setup.stopped ? "stopped without a fault" : "went on after a fault") +
               "\n" + setup.diff;
    if (setup.stopped && setup.next != fault + 1)
        return "the set-up stopped elsewhere than at the faulted call: " + setup.diff;
    std::size_t from = setup.next;
    std::size_t last = setup.stopped ? setup.next : t.calls.size();
    // Where the end of the stream begins, when the loop got there.
    const Call *marker = nullptr;
    std::size_t end = setup.next;
    for (; end < t.calls.size(); ++end) {
        const Call &c = t.calls[end];
        const bool begins = p == player::wmv_wmapro ? c.is("RUAResetEvent", 3) && c.arg("mask") == "0x20000"
                                                    : c.is("RUAResetEvent", 28) && c.arg("mask") == "0x8";
        if (begins) {
            marker = &c;
            break;
        }
    }
    if (!setup.stopped && marker != nullptr) {
        Vars v = vars;
        const auto e = calltable::match(asftables::end_of_stream(p, 0), t.calls, end, v, OnFailure::stop,
                                        "end of stream");
        // The marker's byte count is checked in the players' own tests.
        if (!e.ok && e.diff.find("4115") == std::string::npos)
            return e.diff;
        if (e.ok) {
            if (e.stopped && e.next != fault + 1)
                return "the end of stream stopped elsewhere than at the faulted call: " + e.diff;
            from = last = e.next;
        }
    }
    // A refused take, read or send of the packet loop is not asked again
    // (only 7 is): the teardown follows it at once.
    if (!setup.stopped && fault < t.calls.size() && fault >= setup.next && marker == nullptr) {
        const Call &f = t.calls[fault];
        if (f.name == "RUAGetBuffer" || f.name == "RUASendData" || f.name == "RMReadFile")
            from = last = fault + 1;
    }
    calltable::Outcome best;
    for (std::size_t start = from; start <= last; ++start) {
        Vars v = vars;
        if (v.count("instance") == 0) {
            // No instance: only the file is closed.
            const auto m = calltable::match(asftables::teardown_without_instance(), t.calls, start, v,
                                            OnFailure::go_on, "teardown");
            if (m.ok && m.next == t.calls.size())
                return {};
            best = m;
            continue;
        }
        if (tstables::holds_buffer(t.calls, setup.next, start))
            v["held"] = 1;
        const auto down = calltable::match(asftables::teardown(p), t.calls, start, v, OnFailure::go_on, "teardown");
        if (down.ok && down.next == t.calls.size())
            return {};
        if (down.reached >= best.reached)
            best = down;
    }
    return best.diff.empty() ? "calls after the teardown" : best.diff;
}

using AsfFaultSweep = SampleSweep;

TEST_P(AsfFaultSweep, EveryCallFailingOnceEndsCleanly)
{
    const player p = swept();
    const std::string file = *dir_ / "tiny.asf";
    const asfw::Bytes bytes = asfw::make_file(asfw::simple_plan(p == player::asf ? 0x0161 : 0x0162,
                                                                p != player::wmapro, 4));
    boxtest::write_file(file, std::string(bytes.begin(), bytes.end()));
    const Outcome normal = run_args(SWEEP_PROGRAM, {file}, "", "normal");
    ASSERT_EQ(normal.status, 0);
    ASSERT_EQ(check_sequences(normal.trace, normal.trace.calls.size()), "");

    const std::size_t seek = first(normal.trace, "RMSeekFile");
    std::vector<Call> points;
    for (std::size_t i = 0; i < normal.trace.calls.size(); ++i) {
        const Call &c = normal.trace.calls[i];
        if (c.name == "RMGetTimeInMicroSeconds" || c.name == "RMstatusToString")
            continue;
        const bool header_read = i < seek && c.name == "RMReadFile";
        if (header_read && i > 3 && i + 3 < seek && i % 25 != 0)
            continue;
        points.push_back(c);
    }
    ASSERT_GT(points.size(), 50u);
    // The teardown begins with the audio decoder's stop.
    uint64_t teardown_seq = 0;
    for (const Call &c : normal.trace.calls)
        if (c.is("RUASetProperty", 28, 4193) && c.arg("data") == soctrace::words({3}))
            teardown_seq = c.seq;
    ASSERT_NE(teardown_seq, 0u);

    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < points.size(); i += shards) {
        const Call &f0 = points[i];
        SCOPED_TRACE("call " + std::to_string(f0.seq) + " " + f0.name + " " + f0.arg("module") + "/" +
                     f0.arg("property") + " " + f0.arg("data"));
        const Outcome o = run_args(SWEEP_PROGRAM, {file}, "#" + std::to_string(f0.seq) + "=" +
                                                              std::to_string(fault_status),
                                   std::to_string(GetParam()));
        const bool refused = f0.name == "RMOpenFile" || (f0.name == "RMReadFile" && f0.seq - 1 < seek);
        EXPECT_EQ(o.status, refused ? 255 : 0);
        ASSERT_GE(o.trace.calls.size(), f0.seq);
        const Call &f = o.trace.calls[f0.seq - 1];
        EXPECT_TRUE(f.fault && f.name == f0.name) << "the fault hit " << f.name;
        if (f0.name == "RMOpenFile")
            continue;
        const auto exit = o.trace.summary("exit-summary");
        ASSERT_TRUE(exit.has_value()) << "the program did not end normally";
        EXPECT_EQ(exit->at("instances"), f0.name == "RUADestroyInstance" ? "1" : "0");
        EXPECT_EQ(exit->at("pools"), "0");
        EXPECT_EQ(exit->at("files"), f0.name == "RMCloseFile" ? "1" : "0");
        EXPECT_EQ(o.trace.calls.back().name, "RMCloseFile");
        EXPECT_EQ(check_sequences(o.trace, f0.seq - 1), "");
        if (const auto s = o.trace.summary("instance-summary")) {
            EXPECT_EQ(s->at("dram_blocks"), std::to_string(expected_leftover(f, f0.seq > teardown_seq)));
        }
    }
}

#define ASF_SWEEP_SHARDS(prefix) INSTANTIATE_TEST_SUITE_P(prefix, AsfFaultSweep, ::testing::Range(0, shards))
ASF_SWEEP_SHARDS(SWEEP_PREFIX);

} // namespace
