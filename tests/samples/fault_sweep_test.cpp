// Every platform call that a normal run of a transport stream player makes
// is made to fail once, in a run of its own. Each such run must end with
// the exit code the program gives for it, undo its set-up as far as it got,
// give back everything it holds, and never crash or hang (the sanitizer
// build checks the program's own memory too). The stream is a few packets,
// so that the couple of hundred runs stay fast under the target emulator
// too.
//
// The build names the player (SWEEP_PROGRAM, play_mpeg_scan by default),
// the keys typed on its standard input (SWEEP_KEYS, none by default), so
// that a normal run goes through the player's key handling too.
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
    const auto setup = calltable::match(tstables::setup(256, 257), t.calls, create, vars, OnFailure::stop, "set-up");
    if (!setup.ok)
        return setup.diff;
    if (setup.stopped != (fault >= create && fault < setup.next))
        return "the set-up " + std::string(setup.stopped ? "stopped without a fault" : "went on after a fault") +
               "\n" + setup.diff;
    if (setup.stopped && setup.next != fault + 1)
        return "the set-up stopped elsewhere than at the faulted call: " + setup.diff;
    // The teardown begins where the set-up stopped; after a whole set-up,
    // wherever feeding ended (it must then run to the end of the trace).
    const std::size_t last = setup.stopped ? setup.next : t.calls.size();
    calltable::Outcome best;
    for (std::size_t start = setup.next; start <= last; ++start) {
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
        tsw::stream_plan plan;
        plan.gop = "IPB";
        plan.gops = 2;
        plan.picture_body = 50;
        stream_ = *dir_ / "tiny.ts";
        boxtest::write_file(stream_, tsw::make_stream(plan));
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
        const std::string keys = SWEEP_KEYS;
        options.stdin_pipe = !keys.empty();
        // The keys are typed while the first block is read (the stand-in
        // holds the program there until they are), so that every run sees
        // them at the same point; a run that fails before never gets there.
        const std::string hold = *dir_ / ("hold." + tag);
        if (!keys.empty()) {
            boxtest::make_dirs(hold);
            options.env["SOC_HOLD"] = "RMReadFile@1";
            options.env["SOC_HOLD_DIR"] = hold;
        }
        boxtest::Process p({boxtest::program_path(SWEEP_PROGRAM), "256", "257", stream_}, options);
        if (!keys.empty()) {
            boxtest::wait_until([&] { return boxtest::file_exists(hold + "/held.1") || !p.running(); },
                                std::chrono::seconds(60));
            p.write_stdin(keys);
            boxtest::write_file(hold + "/go.1", "");
            p.close_stdin();
        }
        const auto status = p.wait(std::chrono::seconds(60));
        Outcome o{status ? *status : p.terminate(), soctrace::read(trace)};
        std::remove(trace.c_str());
        std::remove((hold + "/held.1").c_str());
        std::remove((hold + "/go.1").c_str());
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

// The prefix tells the players' sweeps apart (SWEEP_PREFIX).
#ifndef SWEEP_PREFIX
#define SWEEP_PREFIX Shards
#endif
#define SWEEP_SHARDS(prefix) INSTANTIATE_TEST_SUITE_P(prefix, FaultSweep, ::testing::Range(0, shards))
SWEEP_SHARDS(SWEEP_PREFIX);

} // namespace
