// Every platform call that a normal run of play_ts_psi makes (the
// program's own and those the decoder-control library makes for it) is made
// to fail once, in a run of its own. Each run must end with its exit code,
// follow the text call by call as far as it got (the set-up up to the
// fault, each pass of the feeding loop, what each callback did after a
// failure inside it, the end of the stream and a teardown of only what was
// made), end with the file closed, and give back the instance, the pools,
// the memory and every decoder-control handle it opened, unless the failing
// call is one of the teardown's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "call_table.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_psi_tables.h"
#include "ts_writer.h"

namespace {

using soctrace::Call;
using soctrace::Trace;

constexpr int shards = 4;

// The PMT of the sweep's stream.
const std::vector<psitables::Stream> stream_pmt = {{0x02, 0x100}, {0x03, 0x101}};

class TsPsiSweep : public ::testing::TestWithParam<int> {
public:
    struct Outcome {
        int status;
        Trace trace;
    };

protected:
    static void SetUpTestSuite()
    {
        dir_ = new boxtest::TempDir;
        tsw::Writer w;
        w.sections(0, {tsw::pat_section({{1, 0x50}})});
        w.sections(0x50, {tsw::pmt_section(1, 0x100, {{stream_pmt[0].type, stream_pmt[0].pid, ""},
                                                      {stream_pmt[1].type, stream_pmt[1].pid, ""}})});
        tsw::stream_plan plan;
        plan.gop = "IP";
        plan.gops = 1;
        plan.picture_body = 50;
        stream_ = *dir_ / "psi.ts";
        boxtest::write_file(stream_, w.data() + tsw::make_stream(plan));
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
        const auto r = boxtest::run({boxtest::program_path("play_ts_psi"), stream_}, options, "");
        Outcome o{r.status, soctrace::read(trace)};
        std::remove(trace.c_str());
        return o;
    }

    static inline boxtest::TempDir *dir_ = nullptr;
    static inline std::string stream_;
};

// The decoder-control handles a run opened and did not close.
std::set<std::string> left_open(const Trace &t)
{
    static const std::map<std::string, std::string> opens = {
        {"DCCOpen", "handle"},          {"DCCOpenAudioEngines", "engines"},
        {"DCCSTCOpen", "clock"},        {"DCCOpenDemuxTask", "task"},
        {"DCCOpenPidEntry", "entry"},   {"DCCOpenSectionEntry", "entry"},
        {"DCCOpenDemuxOutput", "output"}, {"DCCXOpenVideoDecoderSource", "source"},
        {"DCCXOpenAudioDecoderSource", "source"}};
    static const std::map<std::string, std::string> closes = {
        {"DCCClose", "handle"},          {"DCCCloseAudioEngines", "engines"},
        {"DCCSTCClose", "clock"},        {"DCCCloseDemuxTask", "task"},
        {"DCCClosePidEntry", "entry"},   {"DCCCloseSectionEntry", "entry"},
        {"DCCCloseDemuxOutput", "output"}, {"DCCCloseVideoSource", "source"},
        {"DCCXCloseAudioSource", "source"}};
    std::set<std::string> open;
    for (const Call &c : t.calls) {
        if (!c.ok())
            continue;
        if (const auto o = opens.find(c.name); o != opens.end())
            open.insert(c.out(o->second));
        if (const auto x = closes.find(c.name); x != closes.end())
            open.erase(c.arg(x->second));
    }
    return open;
}

// teardown: the sequence number at which the normal run's teardown begins;
// a call failing from there on may leave what it would have given back.
void expect_clean_end(const TsPsiSweep::Outcome &o, const Call &planned, uint64_t teardown)
{
    EXPECT_EQ(o.status, planned.name == "RMOpenFile" ? 255 : 0);
    ASSERT_GE(o.trace.calls.size(), planned.seq);
    const Call &f = o.trace.calls[planned.seq - 1];
    const std::string failed = planned.name == "RMOpenFile"  ? "0"
                               : planned.name == "RUAMalloc" ? "0x0"
                                                             : "9";
    EXPECT_TRUE(f.fault && f.name == planned.name && f.result == failed) << "the fault hit " << f.line;
    if (planned.name == "RMOpenFile")
        return;
    const std::vector<Call> own = psitables::program_calls(o.trace);
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back().name, "RMCloseFile");
    const psitables::Run run = psitables::check_run(o.trace, stream_pmt, planned.seq);
    EXPECT_EQ(run.diff, "");
    EXPECT_TRUE(run.torn_down);
    const auto exit = o.trace.summary("exit-summary");
    ASSERT_TRUE(exit.has_value()) << "the program did not end normally";
    EXPECT_EQ(exit->at("instances"), planned.name == "RUADestroyInstance" ? "1" : "0");
    EXPECT_EQ(exit->at("files"), planned.name == "RMCloseFile" ? "1" : "0");
    if (planned.name != "RUADestroyInstance") {
        EXPECT_EQ(exit->at("pools"), "0");
    }
    if (planned.seq < teardown) {
        if (const auto s = o.trace.summary("instance-summary")) {
            EXPECT_EQ(s->at("dram_blocks"), "0");
        }
        const std::set<std::string> open = left_open(o.trace);
        EXPECT_TRUE(open.empty()) << open.size() << " decoder-control handles left open, the first "
                                  << (open.empty() ? "" : *open.begin());
    }
}

TEST_P(TsPsiSweep, EveryCallFailingOnceEndsCleanly)
{
    const Outcome normal = run("", "normal" + std::to_string(GetParam()));
    ASSERT_EQ(normal.status, 0);
    ASSERT_TRUE(left_open(normal.trace).empty());
    ASSERT_EQ(normal.trace.summary("instance-summary")->at("video_shown"), "2");
    const psitables::Run whole = psitables::check_run(normal.trace, stream_pmt);
    ASSERT_EQ(whole.diff, "");
    // The normal run goes through every branch the faults cut short: both
    // callbacks act, the decoders start, the video decoder's end comes.
    ASSERT_TRUE(whole.torn_down && whole.started && whole.video_end);
    ASSERT_EQ(whole.pat_acted, 1u);
    ASSERT_EQ(whole.pmt_acted, 1u);

    uint64_t teardown = 0;
    for (const Call &c : psitables::program_calls(normal.trace))
        if (teardown == 0 && c.name == "DCCStopAudioSource")
            teardown = c.seq;
    ASSERT_NE(teardown, 0u);

    std::vector<Call> points;
    for (const Call &c : normal.trace.calls)
        if (c.name != "RMGetTimeInMicroSeconds" && c.name != "RMstatusToString")
            points.push_back(c);
    ASSERT_GT(points.size(), 200u);

    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < points.size(); i += shards) {
        const Call &p = points[i];
        SCOPED_TRACE("call " + p.line);
        const Outcome o = run("#" + std::to_string(p.seq) + "=9", std::to_string(GetParam()));
        expect_clean_end(o, p, teardown);
    }
}

INSTANTIATE_TEST_SUITE_P(Shard, TsPsiSweep, ::testing::Range(0, shards));

} // namespace
