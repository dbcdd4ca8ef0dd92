// play_ts_pids as its user runs it, on the SoC stand-in: the stream list of
// the first programme from streams the tests write (programmes, stream
// types, sections split or in pieces, a PMT in two sections, no PAT, PATs
// by the thousand) and from ffmpeg's streams, each run's calls checked
// against the set-up, feeding loop and teardown of the text.
#include <gtest/gtest.h>

#include <cstdlib>

#include <map>
#include <string>
#include <vector>

#include "call_table.h"
#include "player_run.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_pids_tables.h"
#include "ts_writer.h"

namespace {

using soctrace::Call;
using soctrace::Trace;

constexpr uint16_t null_pid = 0x1FFF;
// More than a 32 KB block: what follows reaches the demux task in a later
// block, after the program has set the PMT's filter from the PAT.
constexpr std::size_t block_of_filler = 200;

void filler(tsw::Writer &w, std::size_t packets = block_of_filler)
{
    for (std::size_t i = 0; i < packets; ++i)
        w.packet(null_pid, false, std::string(184, '\xFF'));
}

std::string line(const char *name, unsigned pid)
{
    return std::string(name) + " stream\tPID: " + std::to_string(pid) + " \n";
}

class PlayTsPids : public ::testing::Test {
protected:
    struct Run {
        playerrun::PlayerRun r;
        pidstables::Feeding feeding;
        calltable::Vars vars;
    };

    std::string file(const std::string &ts)
    {
        const std::string path = dir_ / ("s" + std::to_string(++files_) + ".ts");
        boxtest::write_file(path, ts);
        return path;
    }

    // Runs the program on the file; every call must follow the text.
    Run list(const std::string &path, std::map<std::string, std::string> env = {})
    {
        Run run;
        run.r = playerrun::run("play_ts_pids", {path}, dir_ / ("trace" + std::to_string(++runs_)), std::move(env));
        EXPECT_EQ(run.r.status, 0);
        EXPECT_EQ(run.r.err, "");
        const auto &calls = run.r.trace.calls;
        EXPECT_EQ(pidstables::check_run(calls, calls.size(), &run.feeding, &run.vars), "");
        const auto exit = run.r.trace.summary("exit-summary");
        EXPECT_TRUE(exit.has_value());
        if (exit) {
            EXPECT_EQ(exit->at("instances"), "0");
            EXPECT_EQ(exit->at("pools"), "0");
            EXPECT_EQ(exit->at("files"), "0");
        }
        EXPECT_EQ(playerrun::instance_summary(run.r.trace)["dram_blocks"], "0") << "everything given back";
        return run;
    }

    static bool read_to_the_end(const Trace &t)
    {
        for (const Call &c : t.calls)
            if (c.name == "RMReadFile" && c.result == "49")
                return true;
        return false;
    }

    boxtest::TempDir dir_;
    int files_ = 0;
    int runs_ = 0;
};

struct ListCase {
    const char *what;
    std::vector<tsw::pat_entry> programmes;
    std::vector<tsw::pmt_stream> streams;      // of the PMT on pmt_pid
    uint16_t pmt_pid;
    std::size_t per_packet;                    // section bytes per packet
    std::string expected;
};

TEST_F(PlayTsPids, ListsTheStreamsOfTheFirstProgramme)
{
    const std::vector<ListCase> cases = {
        {"one programme", {{1, 0x100}}, {{0x02, 0x200, ""}, {0x03, 0x201, ""}}, 0x100, 183,
         line("MPEG-2 Video", 0x200) + line("MPEG-1 Audio", 0x201)},
        {"network entries before the first programme", {{0, 0x10}, {0, 0x11}, {3, 0x1FF0}, {4, 0x600}},
         {{0x1B, 0x31, "\x0A\x03" "eng"}, {0x11, 0x1FFE, ""}}, 0x1FF0, 183,
         line("H.264 Video", 0x31) + line("MPEG-4 AAC Audio", 0x1FFE)},
        {"a type not in the table, and the two that print DTS", {{1, 0x100}},
         {{0x06, 0x40, ""}, {0x24, 0x41, ""}, {0x82, 0x42, ""}}, 0x100, 183,
         line("DTS Audio", 0x40) + line("", 0x41) + line("DTS Audio", 0x42)},
        {"sections in pieces of seven bytes", {{0, 0x10}, {9, 0x0ABC}},
         {{0x01, 0x100, ""}, {0x04, 0x101, std::string(40, 'd')}, {0xEA, 0x102, ""}, {0x84, 0x103, ""}}, 0x0ABC, 7,
         line("MPEG-1 Video", 0x100) + line("MPEG-2 Audio", 0x101) + line("VC-1 Video", 0x102) +
             line("Dolby Digital Plus Audio", 0x103)},
        {"a PMT that runs over two packets", {{1, 0x100}},
         {{0x0F, 0x300, std::string(150, 'a')}, {0x80, 0x301, std::string(60, 'b')}, {0xE6, 0x302, ""}}, 0x100,
         183, line("MPEG-2 AAC ADTS Audio", 0x300) + line("HDMV LPCM Audio", 0x301) + line("WMATS", 0x302)},
        {"a PMT without streams", {{1, 0x100}}, {}, 0x100, 183, ""},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.what);
        tsw::Writer w;
        w.sections(0, {tsw::pat_section(c.programmes)}, c.per_packet);
        filler(w);
        // The PMT of another programme, on a PID nobody asked for.
        w.sections(0x600, {tsw::pmt_section(4, 0x100, {{0x10, 0x700, ""}})}, 183);
        w.sections(c.pmt_pid, {tsw::pmt_section(1, 0x100, c.streams)}, c.per_packet);
        filler(w);
        const Run run = list(file(w.data()));
        EXPECT_EQ(run.r.out, c.expected);
        EXPECT_TRUE(run.feeding.pmt_ended) << "the PMT ended the program";
        EXPECT_FALSE(read_to_the_end(run.r.trace));
        EXPECT_EQ(run.feeding.pat_filters, 1u);
        EXPECT_EQ(run.vars.at("pmt_pid"), c.pmt_pid);
    }
}

TEST_F(PlayTsPids, APmtInTwoSectionsIsNeverPrintedAndTheFileIsReadToItsEnd)
{
    tsw::section_options first;
    first.last_section_number = 1;
    tsw::section_options second = first;
    second.section_number = 1;
    tsw::Writer w;
    w.sections(0, {tsw::pat_section({{1, 0x100}})}, 183);
    filler(w);
    w.sections(0x100, {tsw::pmt_section(1, 0x100, {{0x02, 0x200, ""}}, {}, first),
                       tsw::pmt_section(1, 0x100, {{0x03, 0x201, ""}}, {}, second)},
               183);
    filler(w, 400);
    w.sections(0x100, {tsw::pmt_section(1, 0x100, {{0x02, 0x200, ""}}, {}, first)}, 183);
    const Run run = list(file(w.data()));
    EXPECT_EQ(run.r.out, "");
    EXPECT_TRUE(read_to_the_end(run.r.trace));
    EXPECT_EQ(run.feeding.sections[1], 3u) << "every PMT section was received and dropped";
    EXPECT_FALSE(run.feeding.pmt_ended);
}

TEST_F(PlayTsPids, AFileWithoutAPatEndsAtItsEndWithNothingPrinted)
{
    tsw::Writer w;
    filler(w);
    w.sections(0x100, {tsw::pmt_section(1, 0x100, {{0x02, 0x200, ""}})}, 183);
    filler(w);
    const Run run = list(file(w.data()));
    EXPECT_EQ(run.r.out, "");
    EXPECT_TRUE(read_to_the_end(run.r.trace));
    EXPECT_EQ(run.vars.count("pmt_slot"), 0u);
    // Without a PMT filter the demux task is closed all the same.
    bool closed = false;
    for (const Call &c : run.r.trace.calls)
        closed = closed || (c.is("RUASetProperty", 44, 4442) && c.ok());
    EXPECT_TRUE(closed);

    const Run empty = list(file(""));
    EXPECT_EQ(empty.r.out, "");
    EXPECT_EQ(empty.feeding.blocks, 0u);
}

TEST_F(PlayTsPids, APmtWithABadCrcIsDroppedByTheDemuxTask)
{
    tsw::section_options no_crc;
    no_crc.with_crc = false;
    tsw::Writer w;
    w.sections(0, {tsw::pat_section({{1, 0x100}})}, 183);
    filler(w);
    w.sections(0x100, {tsw::pmt_section(1, 0x100, {{0x02, 0x200, ""}}, {}, no_crc)}, 183);
    filler(w);
    w.sections(0x100, {tsw::pmt_section(1, 0x100, {{0x03, 0x201, ""}})}, 183);
    const Run run = list(file(w.data()));
    EXPECT_EQ(run.r.out, line("MPEG-1 Audio", 0x201));
    EXPECT_EQ(run.feeding.sections[1], 1u);
}

TEST_F(PlayTsPids, ThePmtPidIsTakenFromTheFirstPatOnlyAndPatsBeyondThePoolAreLost)
{
    // Far more PAT sections than the receive pool holds, one per packet:
    // the demux task does not wait for the program, so those that find the
    // pool full are lost (noted and counted). Once the program has emptied
    // the pool, a later PAT (two programmes, so it can be told apart) names
    // another PMT PID: it arrives, and is ignored.
    tsw::Writer w;
    for (int i = 0; i < 1500; ++i)
        w.sections(0, {tsw::pat_section({{1, 0x100}})}, 183);
    filler(w, 6 * block_of_filler);
    const std::string later = tsw::pat_section({{1, 0x200}, {2, 0x300}});
    w.sections(0, {later}, 183);
    w.sections(0x200, {tsw::pmt_section(1, 0x100, {{0x02, 0x210, ""}})}, 183);
    w.sections(0x100, {tsw::pmt_section(1, 0x100, {{0x1B, 0x110, ""}})}, 183);
    filler(w, 2000);
    const Run run = list(file(w.data()));
    EXPECT_EQ(run.r.out, line("H.264 Video", 0x110));
    EXPECT_EQ(run.feeding.pat_filters, 1u);
    bool later_received = false;
    for (const Call &c : run.r.trace.calls)
        later_received = later_received || (c.is("RUAReceiveData", 45) && c.ok() &&
                                             c.out("size") == std::to_string(later.size()));
    EXPECT_TRUE(later_received) << "the later PAT reached the program";
    const auto summary = playerrun::instance_summary(run.r.trace);
    const unsigned lost = static_cast<unsigned>(std::stoul(summary.at("sections_lost")));
    EXPECT_GT(lost, 1000u);
    unsigned notes = 0;
    for (const std::string &n : run.r.trace.notes)
        notes += n.rfind("demux output 45: receive pool full, section lost table=0x00", 0) == 0 ? 1 : 0;
    EXPECT_EQ(notes, lost);
    EXPECT_EQ(run.feeding.sections[0] + lost, 1501u) << "each PAT either received or lost";
}

// A block the demux task cannot take yet (7) is kept and sent again, room
// to send waited for beside the sections; anything else ends the feeding.
TEST_F(PlayTsPids, ABlockRefusedWithNotYetIsSentAgain)
{
    tsw::Writer w;
    w.sections(0, {tsw::pat_section({{1, 0x100}})}, 183);
    filler(w, 2 * block_of_filler);
    w.sections(0x100, {tsw::pmt_section(1, 0x100, {{0x1B, 0x110, ""}})}, 183);
    filler(w);
    const Run run = list(file(w.data()), {{"SOC_FAULT", "RUASendData@2=7"}});
    EXPECT_EQ(run.r.out, line("H.264 Video", 0x110));
    EXPECT_EQ(run.feeding.refused, 1u);
}

struct RealStream {
    const char *file;
    std::string expected;   // from ffprobe's stream list of the first programme (data/README.md)
};

TEST_F(PlayTsPids, ListsFfmpegStreamsAsFfprobeDoes)
{
    const std::vector<RealStream> streams = {
        {"five_codecs.ts",
         line("MPEG-2 Video", 0x321) + line("H.264 Video", 0x456) + line("MPEG-1 Audio", 0x789) +
             line("AC-3 Audio", 0xABC) + line("MPEG-2 AAC ADTS Audio", 0x1ABC)},
        // Programme 5 of two; AC-3 as System B writes it (type 0x06).
        {"two_programs.ts", line("MPEG-2 Video", 0x222) + line("DTS Audio", 0x333)},
    };
    for (const RealStream &s : streams) {
        SCOPED_TRACE(s.file);
        const Run run = list(std::string(std::getenv("BOX_SAMPLE_DATA")) + "/" + s.file);
        EXPECT_EQ(run.r.out, s.expected);
    }
}

TEST_F(PlayTsPids, AFileThatCannotBeOpenedEndsAtOnceWith255)
{
    const std::string trace = dir_ / "trace.none";
    const auto r = playerrun::run("play_ts_pids", {dir_ / "missing.ts"}, trace);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.trace.calls.size(), 1u);
    EXPECT_EQ(r.trace.calls[0].name, "RMOpenFile");

    const auto usage = playerrun::run("play_ts_pids", {}, dir_ / "trace.usage");
    EXPECT_EQ(usage.status, 255);
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err.find("usage"), std::string::npos);
}

} // namespace
