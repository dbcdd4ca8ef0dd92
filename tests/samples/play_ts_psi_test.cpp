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
    PsiRun play(const std::vector<std::string> &args)
    {
        const std::string trace = dir_ / ("trace" + std::to_string(++runs_));
        boxtest::Process::Options options;
        options.env = {{"SOC_TRACE", trace}, {"SOC_CLOCK", "virtual"}};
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

// Set-up, end of stream and teardown call by call; the captures.
Vars expect_frame(const PsiRun &r, bool started)
{
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    Vars vars;
    const auto up = calltable::match(psitables::setup(), r.calls, 0, vars, OnFailure::stop, "set-up");
    EXPECT_TRUE(up.ok && !up.stopped) << up.diff;
    std::size_t end = 0;
    for (std::size_t i = up.next; i < r.calls.size(); ++i)
        if (r.calls[i].name == "RMReadFile" && r.calls[i].result == "49") {
            end = i;
            break;
        }
    EXPECT_NE(end, 0u) << "no end of file";
    const auto eos = calltable::match(psitables::end_of_stream(started), r.calls, end, vars, OnFailure::stop, "end of stream");
    EXPECT_TRUE(eos.ok && !eos.stopped) << eos.diff;
    const auto down = calltable::match(psitables::teardown(), r.calls, eos.next, vars, OnFailure::go_on, "teardown");
    EXPECT_TRUE(down.ok) << down.diff;
    EXPECT_EQ(down.next, r.calls.size()) << "calls after the teardown";
    const auto exit = summary(r.trace, "exit-summary");
    EXPECT_EQ(exit, (std::map<std::string, std::string>{
                        {"instances", "0"}, {"pools", "0"}, {"files", "0"}, {"dram_blocks", "0"}}));
    // The feeding loop waits without a time-out, the section event first.
    for (std::size_t i = up.next; i < end; ++i) {
        const Call &c = r.calls[i];
        if (c.name == "RUAWaitForMultipleEvents") {
            EXPECT_EQ(c.arg("timeout"), "0") << c.line;
            EXPECT_EQ(c.arg("events").rfind("44:0x100000", 0), 0u) << c.line;
        }
    }
    return vars;
}

// A whole run that found its PMT: the PAT and PMT callbacks acted once
// each, in this order, the file was rewound after each, and the decoders
// started after the second rewind.
void expect_found(const PsiRun &r, uint16_t pmt_pid, const std::vector<Stream> &streams)
{
    Vars vars = expect_frame(r, true);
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
        expect_frame(r, false);
        EXPECT_EQ(count_named(r.calls, "RMSeekFile"), c.rewinds);
        EXPECT_EQ(count_named(r.calls, "DCCPlayVideoSource"), 0u);
        for (const Call &x : r.trace.calls)
            EXPECT_FALSE(x.name == "DCCSetPidEntryPid" && x.arg("pid") != "80") << x.line;
        EXPECT_EQ(summary(r.trace, "instance-summary").at("video_shown"), "0");
    }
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
