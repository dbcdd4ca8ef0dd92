// play_ts_psi on the SoC and decoder-control stand-ins: real streams made
// by ffmpeg play to their end with the PIDs their PMT lists, and the run is
// compared call by call with the set-up, the callbacks, the start, the end
// of the stream and the teardown; streams made here cover the edge cases
// of the tables (PMT PID 0, no MPEG stream, no PMT, repeated PATs, several
// streams of one kind).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "call_table.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_psi_tables.h"
#include "ts_writer.h"

namespace {

using calltable::OnFailure;
using calltable::Vars;
using psitables::Stream;
using soctrace::Call;
using soctrace::Trace;

struct PsiRun {
    int status;
    std::string out;
    Trace trace;
    std::vector<Call> calls;   // the program's own
};

class PlayTsPsi : public ::testing::Test {
protected:
    PsiRun play(const std::vector<std::string> &args, const std::string &fault = "")
    {
        const std::string trace = dir_ / ("trace" + std::to_string(++runs_));
        boxtest::Process::Options options;
        options.env = {{"SOC_TRACE", trace}, {"SOC_CLOCK", "virtual"}};
        if (!fault.empty())
            options.env["SOC_FAULT"] = fault;
        std::vector<std::string> argv = {boxtest::program_path("play_ts_psi")};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = boxtest::run(argv, options, "");
        PsiRun run{r.status, r.out, soctrace::read(trace), {}};
        run.calls = psitables::program_calls(run.trace);
        return run;
    }
    std::string file(const std::string &bytes)
    {
        const std::string path = dir_ / ("s" + std::to_string(++files_) + ".ts");
        boxtest::write_file(path, bytes);
        return path;
    }

    boxtest::TempDir dir_;
    int runs_ = 0;
    int files_ = 0;
};

std::string data_file(const std::string &name)
{
    const char *dir = std::getenv("BOX_SAMPLE_DATA");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

std::map<std::string, std::string> summary(const Trace &t, const std::string &which)
{
    auto s = t.summary(which);
    return s ? *s : std::map<std::string, std::string>{};
}

// The receive calls of the loop, with the callbacks' calls inside each.
struct Receive {
    std::size_t at;              // index in the program's calls
    std::vector<Call> inside;
};

std::vector<Receive> receives(const PsiRun &r)
{
    std::vector<Receive> out;
    for (std::size_t i = 0; i < r.calls.size(); ++i) {
        if (r.calls[i].name != "DCCReceiveDataFromDemuxOutput")
            continue;
        Receive rec{i, {}};
        const std::string seq = std::to_string(r.calls[i].seq);
        for (const Call &c : r.trace.calls)
            if (c.out("caller") == seq)
                rec.inside.push_back(c);
        out.push_back(rec);
    }
    return out;
}

// The calls inside a receive without the library's own resource-access
// calls: what the callbacks did.
std::vector<Call> callback_calls(const std::vector<Call> &inside)
{
    std::vector<Call> out;
    for (const Call &c : inside)
        if (c.name.rfind("DCC", 0) == 0)
            out.push_back(c);
    return out;
}

// Where a table matches in the callbacks' calls of some receive: the
// receive's index, or -1.
int find_in_receives(const std::vector<Receive> &rs, const calltable::Table &table, Vars &vars)
{
    for (std::size_t i = 0; i < rs.size(); ++i) {
        const std::vector<Call> calls = callback_calls(rs[i].inside);
        for (std::size_t from = 0; from < calls.size(); ++from) {
            Vars v = vars;
            const auto o = calltable::match(table, calls, from, v, OnFailure::stop, "callback");
            if (o.ok && !o.stopped) {
                vars = v;
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

std::size_t count_named(const std::vector<Call> &calls, const std::string &name)
{
    std::size_t n = 0;
    for (const Call &c : calls)
        n += c.name == name ? 1 : 0;
    return n;
}

// The whole run call by call (set-up, feeding loop with the callbacks,
// end of stream, teardown), with pmt the streams of its PMT; the captures.
Vars expect_frame(const PsiRun &r, const std::vector<Stream> &pmt, bool started)
{
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    Vars vars;
    const psitables::Run run = psitables::check_run(r.trace, pmt, 0, &vars);
    EXPECT_EQ(run.diff, "");
    EXPECT_TRUE(run.torn_down);
    EXPECT_TRUE(run.end_of_stream) << "no end of file";
    EXPECT_EQ(run.started, started);
    EXPECT_TRUE(run.video_end) << "the video decoder's end never came";
    const auto exit = summary(r.trace, "exit-summary");
    EXPECT_EQ(exit, (std::map<std::string, std::string>{
                        {"instances", "0"}, {"pools", "0"}, {"files", "0"}, {"dram_blocks", "0"}}));
    return vars;
}

// A whole run that found its PMT: the PAT and PMT callbacks acted once
// each, in this order, the file was rewound after each, and the decoders
// started after the second rewind.
void expect_found(const PsiRun &r, uint16_t pmt_pid, const std::vector<Stream> &streams)
{
    Vars vars = expect_frame(r, streams, true);
    const std::vector<Receive> rs = receives(r);
    const int pat = find_in_receives(rs, psitables::pat_acted(pmt_pid), vars);
    const int pmt = find_in_receives(rs, psitables::pmt_acted(streams), vars);
    ASSERT_GE(pat, 0) << "the PAT callback never acted on PMT PID " << pmt_pid;
    ASSERT_GT(pmt, pat) << "the PMT callback never acted after the PAT's";
    // Right after each of the two receives: the rewind; after the second
    // also the three starts.
    const auto seek = r.calls[rs[pat].at + 1];
    EXPECT_TRUE(seek.name == "RMSeekFile" && seek.arg("position") == "0") << seek.line;
    const auto started = calltable::match(psitables::start(), r.calls, rs[pmt].at + 1, vars, OnFailure::stop, "start");
    EXPECT_TRUE(started.ok && !started.stopped) << started.diff;
    EXPECT_EQ(count_named(r.calls, "RMSeekFile"), 2u);
    EXPECT_EQ(count_named(r.calls, "DCCPlayVideoSource"), 1u);
    // After it acted, a callback parses no more.
    for (std::size_t i = static_cast<std::size_t>(pat) + 1; i < rs.size(); ++i)
        EXPECT_EQ(count_named(rs[i].inside, "DCCParsePAT"), 0u) << r.calls[rs[i].at].line;
    for (std::size_t i = static_cast<std::size_t>(pmt) + 1; i < rs.size(); ++i)
        EXPECT_EQ(count_named(rs[i].inside, "DCCParsePMT"), 0u) << r.calls[rs[i].at].line;
}

// ------------------------------------------------------- real streams

TEST_F(PlayTsPsi, FfmpegStreamsPlayToTheirEndWithThePidsOfTheirPmt)
{
    struct Case {
        std::string file;
        uint16_t pmt_pid;
        std::vector<Stream> streams;
        uint16_t video_pid;
        uint16_t audio_pid;
        unsigned pictures;   // ffprobe's count (tests/samples/data/README.md)
    };
    const std::vector<Case> cases = {
        {"psi_mpeg2_mp2.ts", 0x777, {{0x02, 0x1E1}, {0x03, 0x2E2}}, 0x1E1, 0x2E2, 50},
        {"mpeg2_mp2.ts", 0x1000, {{0x02, 256}, {0x03, 257}}, 256, 257, 75},
        {"five_codecs.ts",
         0x1234,
         {{0x02, 0x321}, {0x1B, 0x456}, {0x03, 0x789}, {0x81, 0xABC}, {0x0F, 0x1ABC}},
         0x321,
         0x789,
         30},
        // AC-3 of System B (type 6) is no MPEG audio: the audio entry stays at 0.
        {"two_programs.ts", 0xABC, {{0x02, 0x222}, {0x06, 0x333}}, 0x222, 0, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const PsiRun r = play({data_file(c.file)});
        expect_found(r, c.pmt_pid, c.streams);
        const auto s = summary(r.trace, "instance-summary");
        EXPECT_EQ(s.at("video_shown"), std::to_string(c.pictures));
        EXPECT_EQ(s.at("video_eos"), "1");
        EXPECT_EQ(s.at("audio_bytes") != "0", c.audio_pid != 0);
    }
}

// ------------------------------------------------------- edge cases

std::string body(uint16_t vpid, uint16_t apid)
{
    tsw::stream_plan plan;
    plan.vpid = vpid;
    plan.apid = apid;
    plan.gops = 2;
    return tsw::make_stream(plan);
}

TEST_F(PlayTsPsi, SeveralStreamsOfOneKindTheLastWins)
{
    tsw::Writer w;
    w.sections(0, {tsw::pat_section({{3, 0x40}})});
    w.sections(0x40, {tsw::pmt_section(3, 0x110, {{0x02, 0x100, ""}, {0x03, 0x101, ""}, {0x01, 0x110, ""},
                                                  {0x04, 0x111, ""}})});
    const PsiRun r = play({file(w.data() + body(0x110, 0x111))});
    expect_found(r, 0x40, {{0x02, 0x100}, {0x03, 0x101}, {0x01, 0x110}, {0x04, 0x111}});
    const auto s = summary(r.trace, "instance-summary");
    EXPECT_EQ(s.at("video_shown"), "8");
    EXPECT_NE(s.at("audio_bytes"), "0");
}

TEST_F(PlayTsPsi, APmtWithoutMpegStreamsStillStartsTheDecoders)
{
    tsw::Writer w;
    w.sections(0, {tsw::pat_section({{1, 0x50}})});
    w.sections(0x50, {tsw::pmt_section(1, 0x60, {{0x1B, 0x60, ""}, {0x81, 0x61, ""}})});
    const PsiRun r = play({file(w.data() + body(0x100, 0x101))});
    expect_found(r, 0x50, {{0x1B, 0x60}, {0x81, 0x61}});
    // Both entries left at PID 0: no set of theirs, nothing decoded.
    for (const Call &c : r.trace.calls)
        EXPECT_FALSE(c.name == "DCCSetPidEntryPid" && c.arg("pid") != "80") << c.line;
    EXPECT_EQ(summary(r.trace, "instance-summary").at("video_shown"), "0");
}

TEST_F(PlayTsPsi, SeveralPatSectionsOnlyTheFirstActsTheOthersFlush)
{
    tsw::Writer w;
    const std::string pat = tsw::pat_section({{1, 0x50}});
    w.sections(0, {pat, pat});
    w.sections(0x50, {tsw::pmt_section(1, 0x100, {{0x02, 0x100, ""}, {0x03, 0x101, ""}})});
    w.sections(0, {pat});
    const PsiRun r = play({file(w.data() + body(0x100, 0x101))});
    expect_found(r, 0x50, {{0x02, 0x100}, {0x03, 0x101}});
    // Every PAT the callback sees after it acted is only flushed: one parse.
    std::size_t parses = 0;
    for (const Call &c : r.trace.calls)
        parses += c.name == "DCCParsePAT" ? 1 : 0;
    EXPECT_EQ(parses, 1u);
    EXPECT_EQ(summary(r.trace, "instance-summary").at("video_shown"), "8");
}

// Streams in which no PMT is acted on: the PMT PID of the first programme
// is 0, or the file ends before its PMT. The program feeds to the end and
// never starts the decoders.
TEST_F(PlayTsPsi, WithoutAPmtTheFileIsFedToItsEndAndNothingStarts)
{
    struct Case {
        const char *what;
        std::vector<tsw::pat_entry> programs;
        unsigned rewinds;
    };
    const std::vector<Case> cases = {
        {"first programme with PMT PID 0", {{1, 0}, {2, 0x50}}, 0},
        {"the PMT never comes", {{1, 0x50}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tsw::Writer w;
        w.sections(0, {tsw::pat_section(c.programs)});
        const PsiRun r = play({file(w.data() + body(0x100, 0x101))});
        expect_frame(r, {}, false);
        EXPECT_EQ(count_named(r.calls, "RMSeekFile"), c.rewinds);
        EXPECT_EQ(count_named(r.calls, "DCCPlayVideoSource"), 0u);
        for (const Call &x : r.trace.calls)
            EXPECT_FALSE(x.name == "DCCSetPidEntryPid" && x.arg("pid") != "80") << x.line;
        EXPECT_EQ(summary(r.trace, "instance-summary").at("video_shown"), "0");
    }
}

// A failure inside a callback goes back to the platform; the callback
// returns it at once, except for the PMT callback's stop of the demux task,
// whose result the program does not look at.
TEST_F(PlayTsPsi, AFailureInsideACallbackEndsItExceptTheStopOfThePmtCallback)
{
    tsw::Writer w;
    const std::string pat = tsw::pat_section({{1, 0x50}});
    w.sections(0, {pat});
    w.sections(0, {pat});
    w.sections(0x50, {tsw::pmt_section(1, 0x100, {{0x02, 0x100, ""}, {0x03, 0x101, ""}})});
    const std::string stream = file(w.data() + body(0x100, 0x101));
    const std::vector<Stream> pmt = {{0x02, 0x100}, {0x03, 0x101}};
    struct Case {
        const char *what;
        std::string fault;
        unsigned pat_parses;     // the first PAT acted on only when its callback got through
        std::string answered;    // the note of the callback's answer
    };
    const std::vector<Case> cases = {
        // The first DCCSetSectionEntry is the PAT callback's: it returns
        // the failure without asking for a rewind; the second PAT acts.
        {"the PAT's section entry", "DCCSetSectionEntry@1=9", 2, "dcc: the callback of output 45 answered 9"},
        // The second DCCStopDemuxTask is the PMT callback's: it goes on.
        {"the PMT callback's stop of the demux task", "DCCStopDemuxTask@2=9", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PsiRun r = play({stream}, c.fault);
        EXPECT_EQ(r.status, 0);
        const psitables::Run run = psitables::check_run(r.trace, pmt);
        EXPECT_EQ(run.diff, "");
        EXPECT_TRUE(run.torn_down && run.started && run.video_end);
        EXPECT_EQ(run.pat_acted, 1u);
        EXPECT_EQ(run.pmt_acted, 1u);
        EXPECT_EQ(run.rewinds, 2u);
        EXPECT_EQ(count_named(r.trace.calls, "DCCParsePAT"), c.pat_parses);
        bool noted = false;
        for (const std::string &n : r.trace.notes)
            noted = noted || n == c.answered;
        EXPECT_EQ(noted, !c.answered.empty()) << c.answered;
        EXPECT_EQ(summary(r.trace, "instance-summary").at("video_shown"), "8");
    }
}

// In the feeding loop only "not yet" (7) is tried again: a pool without a
// buffer yet, a block the demux task cannot take yet (kept, and room to
// send waited for beside the sections), a wait that found nothing. Any
// other answer ends the feeding: the teardown follows at once.
TEST_F(PlayTsPsi, OnlyNotYetIsTriedAgainInTheFeedingLoop)
{
    const std::string stream = data_file("psi_mpeg2_mp2.ts");
    const std::vector<Stream> pmt = {{0x02, 0x1E1}, {0x03, 0x2E2}};
    const PsiRun normal = play({stream});
    const psitables::Run plain = psitables::check_run(normal.trace, pmt);
    ASSERT_EQ(plain.diff, "");
    ASSERT_GT(plain.blocks, 2u);
    // The program's n-th call of this name (waits: those of the loop).
    auto nth = [&](const std::string &name, unsigned n) {
        for (const Call &c : normal.calls)
            if (c.name == name && (name != "RUAWaitForMultipleEvents" || c.arg("timeout") == "0") && --n == 0)
                return c.seq;
        ADD_FAILURE() << "no such call " << name;
        return uint64_t{0};
    };
    struct Case {
        const char *what;
        uint64_t seq;
        int status;
        bool plays;        // to the end, as without the fault
    };
    const std::vector<Case> cases = {
        {"a buffer not yet", nth("RUAGetBuffer", 2), 7, true},
        {"a block not yet", nth("RUASendData", 2), 7, true},
        {"a wait that found nothing", nth("RUAWaitForMultipleEvents", 2), 7, true},
        {"no buffer", nth("RUAGetBuffer", 2), 9, false},
        {"a block refused", nth("RUASendData", 2), 9, false},
        {"a wait that failed", nth("RUAWaitForMultipleEvents", 2), 9, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what + std::string(" ") + std::to_string(c.status));
        const PsiRun r = play({stream}, "#" + std::to_string(c.seq) + "=" + std::to_string(c.status));
        EXPECT_EQ(r.status, 0);
        const psitables::Run run = psitables::check_run(r.trace, pmt, c.seq);
        EXPECT_EQ(run.diff, "");
        EXPECT_TRUE(run.torn_down);
        EXPECT_EQ(run.end_of_stream, c.plays);
        const auto shown = summary(r.trace, "instance-summary").at("video_shown");
        if (c.plays) {
            EXPECT_TRUE(run.video_end);
            EXPECT_EQ(shown, summary(normal.trace, "instance-summary").at("video_shown"));
            EXPECT_EQ(run.refused, plain.refused + (std::string(c.what) == "a block not yet" ? 1 : 0));
            continue;
        }
        // The teardown at once: the held buffer back, then the stops.
        std::size_t at = 0;
        while (at < r.calls.size() && r.calls[at].seq != c.seq)
            ++at;
        ASSERT_LT(at + 1, r.calls.size());
        const Call &next = r.calls[at + 1];
        EXPECT_TRUE(next.name == "DCCStopAudioSource" || next.is("RUAReleaseBuffer", 44)) << next.line;
        EXPECT_EQ(shown, "0");
    }
}

// The end-of-stream wait has a bound: a video decoder whose last picture
// is due far beyond it (its time stamp jumps 400 s ahead) is given up on
// after samples::end_wait_limit_us of time-outs in a row, and the teardown
// follows.
TEST_F(PlayTsPsi, TheEndOfStreamWaitGivesUpAfterItsBound)
{
    tsw::Writer w;
    w.sections(0, {tsw::pat_section({{1, 0x50}})});
    w.sections(0x50, {tsw::pmt_section(1, 0x100, {{0x02, 0x100, ""}, {0x03, 0x101, ""}})});
    tsw::stream_plan late;
    late.gops = 1;
    late.first_pts = 90000 + 400 * 90000;
    const PsiRun r = play({file(w.data() + body(0x100, 0x101) + tsw::make_stream(late))});
    EXPECT_EQ(r.status, 0);
    const psitables::Run run = psitables::check_run(r.trace, {{0x02, 0x100}, {0x03, 0x101}});
    EXPECT_EQ(run.diff, "");
    EXPECT_TRUE(run.torn_down && run.started);
    EXPECT_FALSE(run.video_end);
    EXPECT_EQ(run.end_timeouts, 3000u) << "five minutes of 100 ms time-outs";
}

TEST_F(PlayTsPsi, AFileThatCannotBeOpenedEndsWith255AndNothingElse)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{dir_ / "missing.ts"},
                                                 std::vector<std::string>{}}) {
        const PsiRun r = play(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(count_named(r.calls, "RUACreateInstance"), 0u);
    }
}

} // namespace
