// Every platform call that a normal run of a transport stream player
// (play_mpeg_scan, or the one SWEEP_PROGRAM names) makes is made to fail
// once, in a run of its own. Each such run must end with the exit code
// the program gives for it, undo its set-up as far as it got, give back
// everything it holds, and never crash or hang (the sanitizer build checks
// the program's own memory too). The stream is a few packets, so that the
// couple of hundred runs stay fast under the target emulator too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_table.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_player_tables.h"
#include "ts_writer.h"

namespace {

using soctrace::Call;
using soctrace::Trace;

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
        const char *name = std::getenv("SWEEP_PROGRAM");
        if (name != nullptr && std::string(name) == "play_h264") {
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
        return Player{"play_mpeg_scan", tstables::setup(256, 257), {}, tsw::make_stream(plan)};
    }();
    return p;
}

// Whether the program holds a pool buffer at call `at`: it took one after
// the set-up and has not released it since.
bool holds_buffer(const Trace &t, std::size_t from, std::size_t at)
{
    bool held = false;
    for (std::size_t i = from; i < at; ++i) {
        const Call &c = t.calls[i];
        if (c.name == "RUAGetBuffer" && c.ok())
            held = true;
        else if (c.name == "RUAReleaseBuffer")
            held = false;
    }
    return held;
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
        if (holds_buffer(t, setup.next, start))
            v["held"] = 1;
        const auto down = calltable::match(tstables::teardown(), t.calls, start, v, OnFailure::go_on, "teardown");
        if (down.ok && down.next == t.calls.size())
            return {};
        if (down.reached >= best.reached)
            best = down;
    }
    return best.diff.empty() ? "calls after the teardown" : best.diff;
}

// A memory block stays allocated only when the fault hit the step that
// gives it back (or the step that clears its owner first).
unsigned expected_leftover(const Call &f)
{
    const std::string zero = soctrace::words({0});
    const std::string zeros8 = soctrace::words({0, 0});
    if (f.name == "RUAFree")
        return 1;
    if (f.name != "RUASetProperty")
        return 0;
    if ((f.is("RUASetProperty", 28, 4197) && f.arg("data") == zero) || f.is("RUASetProperty", 28, 4191) ||
        f.is("RUASetProperty", 26, 4106) || f.is("RUASetProperty", 44, 4442) ||
        ((f.is("RUASetProperty", 27, 4176) || f.is("RUASetProperty", 25, 4102)) && f.arg("data") == zeros8))
        return 1;
    return 0;
}

class FaultSweep : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new boxtest::TempDir;
        stream_ = *dir_ / "tiny.ts";
        boxtest::write_file(stream_, player().stream);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    struct Outcome {
        int status;
        Trace trace;
    };

    Outcome run(const std::string &fault, const std::string &tag)
    {
        const std::string trace = *dir_ / ("trace." + tag);
        boxtest::Process::Options options;
        options.env = {{"SOC_TRACE", trace}, {"SOC_CLOCK", "virtual"}, {"SOC_FAULT", fault}};
        options.stdin_pipe = false;
        const auto r = boxtest::run({boxtest::program_path(player().program), "256", "257", stream_}, options, {},
                                    std::chrono::seconds(60));
        Outcome o{r.status, soctrace::read(trace)};
        std::remove(trace.c_str());
        return o;
    }

    static boxtest::TempDir *dir_;
    static std::string stream_;
};

boxtest::TempDir *FaultSweep::dir_ = nullptr;
std::string FaultSweep::stream_;

TEST_P(FaultSweep, EveryCallFailingOnceEndsCleanly)
{
    const Outcome normal = run("", "normal");
    ASSERT_EQ(normal.status, 0);
    ASSERT_EQ(check_sequences(normal.trace, normal.trace.calls.size()), "");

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
        const Outcome o = run("#" + std::to_string(p.seq) + "=" + std::to_string(fault_status),
                              std::to_string(GetParam()));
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
            EXPECT_EQ(s->at("dram_blocks"), std::to_string(expected_leftover(f)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, FaultSweep, ::testing::Range(0, shards));

} // namespace
