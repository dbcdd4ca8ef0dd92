// Every platform call that a normal run of play_ts_pids makes is made to
// fail once, in a run of its own; and 166, which ends the program, comes
// from the ready mask and from each re-arm of an output. Each run must end
// with its exit code, follow the text's set-up, feeding and teardown as far
// as it got, give back everything it holds, and print the whole list or
// nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "soc_trace.h"
#include "test_support.h"
#include "ts_pids_tables.h"
#include "ts_writer.h"

namespace {

using soctrace::Call;
using soctrace::Trace;

constexpr int shards = 4;

class TsPidsSweep : public ::testing::TestWithParam<int> {
public:
    struct Outcome {
        int status;
        std::string out;
        Trace trace;
    };

protected:
    static void SetUpTestSuite()
    {
        dir_ = new boxtest::TempDir;
        // A PAT, a block of nothing, the PMT: two blocks.
        tsw::Writer w;
        w.sections(0, {tsw::pat_section({{0, 0x10}, {1, 0x100}})}, 183);
        for (int i = 0; i < 200; ++i)
            w.packet(0x1FFF, false, std::string(184, '\xFF'));
        w.sections(0x100, {tsw::pmt_section(1, 0x100, {{0x02, 0x200, ""}, {0x81, 0x201, ""}})}, 183);
        stream_ = *dir_ / "list.ts";
        boxtest::write_file(stream_, w.data());
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    Outcome run(const std::string &fault, const std::string &tag)
    {
        const std::string trace = *dir_ / ("trace." + tag);
        boxtest::Process::Options options;
        options.env = {{"SOC_TRACE", trace}, {"SOC_CLOCK", "virtual"}, {"SOC_FAULT", fault}};
        const auto r = boxtest::run({boxtest::program_path("play_ts_pids"), stream_}, options, "");
        Outcome o{r.status, r.out, soctrace::read(trace)};
        std::remove(trace.c_str());
        return o;
    }

    static inline boxtest::TempDir *dir_ = nullptr;
    static inline std::string stream_;
};

const std::string listing = "MPEG-2 Video stream\tPID: 512 \nAC-3 Audio stream\tPID: 513 \n";

// The checks every faulted run must pass; f: the faulted call.
void expect_clean_end(const TsPidsSweep::Outcome &o, const Call &planned, uint32_t status)
{
    EXPECT_EQ(o.status, planned.name == "RMOpenFile" ? 255 : 0);
    ASSERT_GE(o.trace.calls.size(), planned.seq);
    const Call &f = o.trace.calls[planned.seq - 1];
    // A call that gives a handle or an address gives 0 when it fails.
    const std::string failed = planned.name == "RMOpenFile"  ? "0"
                               : planned.name == "RUAMalloc" ? "0x0"
                                                             : std::to_string(status);
    EXPECT_TRUE(f.fault && f.name == planned.name && f.result == failed) << "the fault hit " << f.line;
    EXPECT_TRUE(o.out.empty() || o.out == listing) << "a part of the list: " << o.out;
    if (planned.name == "RMOpenFile")
        return;
    const auto exit = o.trace.summary("exit-summary");
    ASSERT_TRUE(exit.has_value()) << "the program did not end normally";
    EXPECT_EQ(exit->at("instances"), planned.name == "RUADestroyInstance" ? "1" : "0");
    EXPECT_EQ(exit->at("pools"), "0");
    EXPECT_EQ(exit->at("files"), planned.name == "RMCloseFile" ? "1" : "0");
    EXPECT_EQ(o.trace.calls.back().name, "RMCloseFile");
    EXPECT_EQ(pidstables::check_run(o.trace.calls, planned.seq - 1), "");
    if (const auto s = o.trace.summary("instance-summary")) {
        EXPECT_EQ(s->at("dram_blocks"), std::to_string(pidstables::expected_leftover(f)));
    }
}

TEST_P(TsPidsSweep, EveryCallFailingOnceEndsCleanly)
{
    const Outcome normal = run("", "normal");
    ASSERT_EQ(normal.status, 0);
    ASSERT_EQ(normal.out, listing);
    ASSERT_EQ(pidstables::check_run(normal.trace.calls, normal.trace.calls.size()), "");

    std::vector<Call> points;
    for (const Call &c : normal.trace.calls)
        if (c.name != "RMGetTimeInMicroSeconds" && c.name != "RMstatusToString")
            points.push_back(c);
    ASSERT_GT(points.size(), 80u);

    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < points.size(); i += shards) {
        const Call &p = points[i];
        SCOPED_TRACE("call " + std::to_string(p.seq) + " " + p.name + " " + p.arg("module") + "/" +
                     p.arg("property") + " " + p.arg("data"));
        const Outcome o = run("#" + std::to_string(p.seq) + "=9", std::to_string(GetParam()));
        expect_clean_end(o, p, 9);
    }
}

// Once, not per shard.
class TsPids166 : public TsPidsSweep {};

TEST_P(TsPids166, FromTheReadyMaskOrAReArmEndsTheProgram)
{
    const Outcome normal = run("", "normal166");
    uint64_t teardown_start = 0;
    for (const Call &c : normal.trace.calls)
        if (teardown_start == 0 && c.is("RUASetProperty", 44, 4444) && c.arg("data") == soctrace::words({2}))
            teardown_start = c.seq;
    ASSERT_NE(teardown_start, 0u);
    unsigned tried = 0;
    for (const Call &p : normal.trace.calls) {
        const bool ready_mask = p.is("RUAGetProperty", 44, 4449);
        const bool rearm = (p.is("RUASetProperty", 45, 4548) || p.is("RUASetProperty", 301, 4548));
        if (!ready_mask && !rearm)
            continue;
        SCOPED_TRACE(p.line);
        const Outcome o = run("#" + std::to_string(p.seq) + "=166", "166");
        expect_clean_end(o, p, 166);
        // The teardown follows at once (after the section's buffer went
        // back); a re-arm in the teardown is only followed by more of it.
        if (p.seq < teardown_start && o.trace.calls.size() > p.seq) {
            const Call &next = o.trace.calls[p.seq];
            const bool teardown_starts = (next.is("RUAResetEvent", 44) && next.arg("mask") == "0x1") ||
                                         next.is("RUAReleaseBuffer", 44) || next.is("RUAReleaseBuffer", 45) ||
                                         next.is("RUAReleaseBuffer", 301);
            EXPECT_TRUE(teardown_starts) << "after 166: " << next.line;
        }
        ++tried;
    }
    EXPECT_GE(tried, 3u) << "the ready mask and both outputs' re-arms";
}

INSTANTIATE_TEST_SUITE_P(Shards, TsPidsSweep, ::testing::Range(0, shards));
INSTANTIATE_TEST_SUITE_P(Once, TsPids166, ::testing::Values(0));

} // namespace
