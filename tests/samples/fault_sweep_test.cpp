// Every platform call that a normal run of a transport stream player makes
// is made to fail once, in a run of its own. Each such run must end with
// the exit code the program gives for it, undo its set-up as far as it got,
// give back everything it holds, and never crash or hang (the sanitizer
// build checks the program's own memory too). The stream is a few packets,
// so that the couple of hundred runs stay fast under the target emulator
// too.
//
// The build names the player (SWEEP_PROGRAM, play_mpeg_scan by default) and
// the keys typed on its standard input (SWEEP_KEYS, none by default), so
// that a normal run goes through the player's key handling too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_table.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_player_tables.h"
#include "sweep_fixture.h"
#include "ts_writer.h"

namespace {

using soctrace::Call;
using soctrace::Trace;

#ifndef SWEEP_PROGRAM
#define SWEEP_PROGRAM "play_mpeg_scan"
#endif
#ifndef SWEEP_KEYS
#define SWEEP_KEYS ""
#endif

constexpr int shards = 4;
constexpr uint32_t fault_status = 9;

using calltable::OnFailure;
using calltable::Vars;

// The player swept, its set-up, what it does at the end of the stream
// before the teardown (when that is a fixed sequence), and a tiny stream.
struct Player {
    std::string program;
    calltable::Table setup;
    calltable::Table end;       // empty: not checked here
    std::string stream;
};

const Player &player()
{
    static const Player p = [] {
        if (std::string(SWEEP_PROGRAM) == "play_h264") {
            tsw::h264_plan plan;
            plan.vpid = 256;
            plan.apid = 257;
            plan.pictures = "IPB";
            plan.slice_body = 20;
            plan.audio_frames = 6;
            return Player{"play_h264", tstables::setup(256, 257, tstables::h264()),
                          tstables::end_markers_and_video_wait(), tsw::make_h264_stream(plan)};
        }
        tsw::stream_plan plan;
        plan.gop = "IPB";
        plan.gops = 2;
        plan.picture_body = 50;
        return Player{SWEEP_PROGRAM, tstables::setup(256, 257), {}, tsw::make_stream(plan)};
    }();
    return p;
}

// The set-up call by call as far as it went (a fault there must end it at
// the faulted call), then the teardown, call by call, from where it began
// to the last call of the trace. `fault`: index of the faulted call, or the
// size of the trace for none.
std::string check_sequences(const Trace &t, std::size_t fault)
{
    std::size_t create = 0;
    while (create < t.calls.size() && t.calls[create].name != "RUACreateInstance")
        ++create;
    Vars vars;
    const auto setup = calltable::match(player().setup, t.calls, create, vars, OnFailure::stop, "set-up");
    if (!setup.ok)
        return setup.diff;
    if (setup.stopped != (fault >= create && fault < setup.next))
        return "the set-up " + std::string(setup.stopped ? "stopped without a fault" : "went on after a fault") +
               "\n" + setup.diff;
    if (setup.stopped && setup.next != fault + 1)
        return "the set-up stopped elsewhere than at the faulted call: " + setup.diff;
    // The teardown begins where the set-up stopped; after a whole set-up,
    // wherever feeding ended (it must then run to the end of the trace),
    // or right after the end-of-stream sequence when the stream got there.
    std::size_t from = setup.next;
    std::size_t last = setup.stopped ? setup.next : t.calls.size();
    std::size_t end = setup.next;
    while (end < t.calls.size() && !(t.calls[end].is("RUAResetEvent", 26) && t.calls[end].arg("mask") == "0x8"))
        ++end;
    if (!setup.stopped && !player().end.empty() && end < t.calls.size()) {
        const auto e = calltable::match(player().end, t.calls, end, vars, OnFailure::stop, "end of stream");
        if (!e.ok)
            return e.diff;
        if (e.stopped && e.next != fault + 1)
            return "the end of stream stopped elsewhere than at the faulted call: " + e.diff;
        from = last = e.next;
    }
    calltable::Outcome best;
    for (std::size_t start = from; start <= last; ++start) {
        Vars v = vars;
        if (tstables::holds_buffer(t.calls, setup.next, start))
            v["held"] = 1;
        const auto down = calltable::match(tstables::teardown(), t.calls, start, v, OnFailure::go_on, "teardown");
        if (down.ok && down.next == t.calls.size())
            return {};
        if (down.reached >= best.reached)
            best = down;
    }
    return best.diff.empty() ? "calls after the teardown" : best.diff;
}

using FaultSweep = SampleSweep;

TEST_P(FaultSweep, EveryCallFailingOnceEndsCleanly)
{
    // The player's own tiny stream in place of the fixture's.
    boxtest::write_file(stream_, player().stream);
    const Outcome normal = run(SWEEP_PROGRAM, {}, "", "normal", SWEEP_KEYS);
    ASSERT_EQ(normal.status, 0);
    ASSERT_EQ(check_sequences(normal.trace, normal.trace.calls.size()), "");
    if (!std::string(SWEEP_KEYS).empty()) {
        bool clock_stopped = false;
        for (const Call &c : normal.trace.calls)
            clock_stopped = clock_stopped || c.is("RUASetProperty", 42, 4398);
        ASSERT_TRUE(clock_stopped) << "the keys were taken";
    }

    // Every call that returns a status, a handle or an address.
    std::vector<Call> points;
    for (const Call &c : normal.trace.calls)
        if (c.name != "RMGetTimeInMicroSeconds" && c.name != "RMstatusToString")
            points.push_back(c);
    ASSERT_GT(points.size(), 150u);

    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < points.size(); i += shards) {
        const Call &p = points[i];
        SCOPED_TRACE("call " + std::to_string(p.seq) + " " + p.name + " " + p.arg("module") + "/" +
                     p.arg("property") + " " + p.arg("data"));
        const Outcome o = run(SWEEP_PROGRAM, {}, "#" + std::to_string(p.seq) + "=" + std::to_string(fault_status),
                              std::to_string(GetParam()), SWEEP_KEYS);
        EXPECT_EQ(o.status, p.name == "RMOpenFile" ? 255 : 0);
        ASSERT_GE(o.trace.calls.size(), p.seq);
        const Call &f = o.trace.calls[p.seq - 1];
        EXPECT_TRUE(f.fault && f.name == p.name) << "the fault hit " << f.name;
        if (p.name == "RMOpenFile")
            continue;
        const auto exit = o.trace.summary("exit-summary");
        ASSERT_TRUE(exit.has_value()) << "the program did not end normally";
        // A failing destroy or close leaves its object: the program tried once.
        EXPECT_EQ(exit->at("instances"), p.name == "RUADestroyInstance" ? "1" : "0");
        EXPECT_EQ(exit->at("pools"), "0");
        EXPECT_EQ(exit->at("files"), p.name == "RMCloseFile" ? "1" : "0");
        EXPECT_EQ(o.trace.calls.back().name, "RMCloseFile");

        bool platform_used = false;
        for (const Call &c : o.trace.calls)
            platform_used = platform_used || c.name.rfind("RUA", 0) == 0;
        if (!platform_used)
            continue;  // the index pass failed: only the file was closed
        EXPECT_EQ(check_sequences(o.trace, p.seq - 1), "");
        if (const auto s = o.trace.summary("instance-summary")) {
            EXPECT_EQ(s->at("dram_blocks"), std::to_string(tstables::expected_leftover(f)));
        }
    }
}

// The prefix tells the players' sweeps apart (SWEEP_PREFIX).
#ifndef SWEEP_PREFIX
#define SWEEP_PREFIX Shards
#endif
#define SWEEP_SHARDS(prefix) INSTANTIATE_TEST_SUITE_P(prefix, FaultSweep, ::testing::Range(0, shards))
SWEEP_SHARDS(SWEEP_PREFIX);

} // namespace
