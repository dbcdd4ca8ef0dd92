// play_mpeg_scan as its user runs it, on the SoC stand-in with a virtual
// clock: the set-up sequence, playback to the end of the stream, the scan
// toggle, the PID filters, flow control and the exit codes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "call_table.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_player_tables.h"
#include "ts_writer.h"

namespace {

using soctrace::Call;
using soctrace::Trace;

constexpr uint16_t vpid = 0x100;
constexpr uint16_t apid = 0x101;

struct PlayerRun {
    int status = -1;
    std::string out;
    std::string err;
    Trace trace;
};

class PlayMpegScan : public ::testing::Test {
protected:
    std::string stream(const tsw::stream_plan &plan)
    {
        const std::string path = dir_ / ("s" + std::to_string(++files_) + ".ts");
        boxtest::write_file(path, tsw::make_stream(plan));
        return path;
    }

    PlayerRun play(const std::vector<std::string> &args, const std::string &keys = {},
                   std::map<std::string, std::string> env = {})
    {
        const std::string trace = dir_ / ("trace" + std::to_string(++runs_));
        env["SOC_TRACE"] = trace;
        env.emplace("SOC_CLOCK", "virtual");
        std::vector<std::string> argv = {boxtest::program_path("play_mpeg_scan")};
        argv.insert(argv.end(), args.begin(), args.end());
        boxtest::Process::Options options;
        options.env = env;
        const auto r = boxtest::run(argv, options, keys);
        return {r.status, r.out, r.err, soctrace::read(trace)};
    }

    PlayerRun play_file(const std::string &path, const std::string &keys = {}, uint16_t v = vpid,
                        uint16_t a = apid, std::map<std::string, std::string> env = {})
    {
        return play({std::to_string(v), std::to_string(a), path}, keys, std::move(env));
    }

    boxtest::TempDir dir_;
    int files_ = 0;
    int runs_ = 0;
};

std::map<std::string, std::string> instance_summary(const Trace &t)
{
    auto s = t.summary("instance-summary");
    return s ? *s : std::map<std::string, std::string>{};
}

// Video only, in groups of twelve pictures of 2500 bytes: an I-picture every
// 43200 (0.48 s).
tsw::stream_plan twelve_picture_groups(unsigned gops)
{
    tsw::stream_plan plan;
    plan.gop = "IPBBPBBPBBPB";
    plan.gops = gops;
    plan.picture_body = 2500;
    plan.audio = false;
    return plan;
}

// ------------------------------------------------------- the sequences

using calltable::OnFailure;
using calltable::Vars;

std::size_t first(const Trace &t, const std::string &name, uint32_t module = 0, uint32_t property = 0,
                  std::size_t from = 0)
{
    for (std::size_t i = from; i < t.calls.size(); ++i)
        if (t.calls[i].is(name, module, property))
            return i;
    return t.calls.size();
}

// The set-up from the instance on, call by call; its captures.
Vars expect_setup(const Trace &t)
{
    Vars vars;
    const auto o = calltable::match(tstables::setup(vpid, apid), t.calls, first(t, "RUACreateInstance"), vars,
                                    OnFailure::stop, "set-up");
    EXPECT_TRUE(o.ok) << o.diff;
    EXPECT_FALSE(o.stopped) << o.diff;
    return vars;
}

// The end-of-stream wait from its first read, then the teardown to the
// last call of the trace.
void expect_end_and_teardown(const Trace &t, Vars vars)
{
    const auto end = calltable::match(tstables::end_of_stream(), t.calls, first(t, "RUAGetProperty", 26, 4128), vars,
                                      OnFailure::stop, "end of stream");
    ASSERT_TRUE(end.ok) << end.diff;
    ASSERT_FALSE(end.stopped) << end.diff;
    EXPECT_GE(vars.at("S"), vars.at("D")) << "the wait ended when the display had caught up";
    const auto down =
        calltable::match(tstables::teardown(), t.calls, end.next, vars, OnFailure::go_on, "teardown");
    ASSERT_TRUE(down.ok) << down.diff;
    EXPECT_EQ(down.next, t.calls.size()) << "calls after the teardown";
}

TEST_F(PlayMpegScan, SetUpFollowsTheSequenceCallByCall)
{
    tsw::stream_plan plan;
    const PlayerRun r = play_file(stream(plan));
    ASSERT_EQ(r.status, 0);
    const Vars vars = expect_setup(r.trace);
    // What the table captured is what the stand-in handed out.
    EXPECT_EQ(vars.count("vslot") + vars.count("aslot") + vars.count("amem"), 3u);
    EXPECT_NE(vars.at("vslot"), vars.at("aslot"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(PlayMpegScan, PlaysToTheEndOfTheStreamAndTearsDown)
{
    tsw::stream_plan plan;
    plan.gop = "IBBPBBPBBPBB";
    plan.gops = 4;
    const PlayerRun r = play_file(stream(plan));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    const auto s = instance_summary(r.trace);
    EXPECT_EQ(s.at("video_decoded"), "48");
    EXPECT_EQ(s.at("video_shown"), "48");
    EXPECT_EQ(s.at("audio_decoded"), "48");
    EXPECT_EQ(s.at("audio_shown"), "48");
    EXPECT_EQ(s.at("video_last_pts"), std::to_string(90000 + 47 * 3600));
    EXPECT_EQ(s.at("dram_blocks"), "0");
    EXPECT_EQ(s.at("pools"), "0");
    EXPECT_EQ(*r.trace.summary("exit-summary"),
              (std::map<std::string, std::string>{{"instances", "0"}, {"pools", "0"}, {"files", "0"},
                                                  {"dram_blocks", "0"}}));

    expect_end_and_teardown(r.trace, expect_setup(r.trace));

    // The end-of-stream wait read decoder and display time until they met.
    const auto gets = r.trace.named("RUAGetProperty");
    ASSERT_GE(gets.size(), 2u);
    const Call &decoded = gets[gets.size() - 2];
    const Call &shown = gets.back();
    ASSERT_TRUE(decoded.is("RUAGetProperty", 26, 4128));
    ASSERT_TRUE(shown.is("RUAGetProperty", 6, 6060));
    EXPECT_EQ(decoded.out("data"), shown.out("data"));
    EXPECT_EQ(soctrace::to_words(shown.out("data"))[0], (90000u + 47 * 3600) / 2);
    // The whole file went to the demux task.
    uint64_t sent = 0;
    for (const Call &c : r.trace.named("RUASendData"))
        if (c.ok())
            sent += c.arg_u("size");
    EXPECT_EQ(sent, boxtest::read_file(dir_ / "s1.ts").size());
    EXPECT_EQ(r.trace.calls.back().name, "RMCloseFile");
}

TEST_F(PlayMpegScan, ThePidFiltersDecideWhatReachesTheDecoders)
{
    tsw::stream_plan plan;
    const std::string path = stream(plan);
    const PlayerRun wrong_video = play_file(path, {}, 0x555, apid);
    ASSERT_EQ(wrong_video.status, 0);
    auto s = instance_summary(wrong_video.trace);
    EXPECT_EQ(s.at("video_decoded"), "0");
    EXPECT_EQ(s.at("audio_decoded"), "8");

    const PlayerRun swapped = play_file(path, {}, apid, vpid);
    s = instance_summary(swapped.trace);
    EXPECT_EQ(s.at("video_decoded"), "0") << "audio data holds no pictures";
    EXPECT_EQ(s.at("audio_decoded"), "0") << "video data holds no audio frames";
}

TEST_F(PlayMpegScan, FlowControlWaitsForRoomAndLosesNothing)
{
    tsw::stream_plan plan;
    plan.gop = "IBBPBBPBB";
    plan.gops = 12;
    plan.picture_body = 3000;
    const PlayerRun r = play_file(stream(plan), {}, vpid, apid, {{"SOC_BITSTREAM_LIMIT", "20000"}});
    ASSERT_EQ(r.status, 0);
    // Each refusal: a wait for room, the room event reset (it stays up
    // until then), the block sent again.
    unsigned refused = 0;
    const std::vector<Call> &calls = r.trace.calls;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name != "RUASendData" || calls[i].result != "7")
            continue;
        ++refused;
        ASSERT_LT(i + 3, calls.size());
        const Call &w = calls[i + 1];
        EXPECT_TRUE(w.name == "RUAWaitForMultipleEvents" && w.arg("events") == "44:0x20000" &&
                    w.arg("timeout") == "10000" && w.arg("index") == "null")
            << w.line;
        EXPECT_TRUE(calls[i + 2].is("RUAResetEvent") && calls[i + 2].arg("module") == "44" &&
                    calls[i + 2].arg("mask") == "0x20000")
            << calls[i + 2].line;
        EXPECT_EQ(calls[i + 3].name, "RUASendData") << calls[i + 3].line;
    }
    EXPECT_GT(refused, 0u);
    const auto s = instance_summary(r.trace);
    EXPECT_EQ(s.at("video_decoded"), "108");
    EXPECT_EQ(s.at("video_shown"), "108");
}

struct Resume {
    uint32_t shown;      // the picture on display, in PTS units
    int64_t position;    // where normal play went on in the file
};

// Every toggle, call by call, alternating into scan and back; the captures
// of the last. Where each toggle back resumed goes to *resumes.
Vars expect_toggles(const Trace &t, Vars vars, uint32_t scan_numerator, std::size_t expected,
                    std::vector<Resume> *resumes = nullptr)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < t.calls.size(); ++i) {
        if (!t.calls[i].is("RUASetProperty", 42, 4398))
            continue;
        const bool into_scan = count++ % 2 == 0;
        const auto o = calltable::match(tstables::toggle(into_scan, into_scan ? scan_numerator : 1000000), t.calls, i, vars,
                                        OnFailure::stop, "toggle " + std::to_string(count));
        EXPECT_TRUE(o.ok) << o.diff;
        EXPECT_FALSE(o.stopped) << o.diff;
        if (o.ok && !into_scan && resumes != nullptr)
            resumes->push_back({static_cast<uint32_t>(vars.at("shown") * 2), static_cast<int64_t>(vars.at("resume"))});
    }
    EXPECT_EQ(count, expected);
    return vars;
}

// The PTS of the video PES that starts in the packet at byte `at` of the
// stream, or -1 when none does.
int64_t pes_pts_at(const std::string &ts, int64_t at)
{
    if (at < 0 || static_cast<std::size_t>(at) + 188 > ts.size() ||
        ts.substr(static_cast<std::size_t>(at) + 4, 4) != std::string("\0\0\1\xE0", 4))
        return -1;
    const auto *h = reinterpret_cast<const uint8_t *>(ts.data() + at + 4 + 9);
    return ((h[0] & 0x0E) << 29) | (h[1] << 22) | ((h[2] & 0xFE) << 14) | (h[3] << 7) | (h[4] >> 1);
}

// In the streams of twelve-picture groups, where an I-picture comes every
// 43200: playing went on at the first one not before the picture on display.
void expect_first_i_picture_from(const std::string &ts, const Resume &at)
{
    SCOPED_TRACE("shown " + std::to_string(at.shown) + ", went on at byte " + std::to_string(at.position));
    const int64_t pts = pes_pts_at(ts, at.position);
    EXPECT_EQ((pts - 90000) % 43200, 0);
    EXPECT_GE(pts, at.shown);
    EXPECT_LT(pts, int64_t{at.shown} + 43200);
}

// The calls between one toggle's clock stop and the next (or the end).
TEST_F(PlayMpegScan, AKeyTogglesScanAndAnotherOneBack)
{
    const tsw::stream_plan plan = twelve_picture_groups(10);
    const std::string path = stream(plan);
    const PlayerRun r = play_file(path, "xy");
    ASSERT_EQ(r.status, 0);

    std::vector<std::size_t> stops;
    for (std::size_t i = 0; i < r.trace.calls.size(); ++i)
        if (r.trace.calls[i].is("RUASetProperty", 42, 4398))
            stops.push_back(i);
    ASSERT_EQ(stops.size(), 2u);
    // Each toggle, call by call; ten I-pictures 43200 apart give the scan
    // factor (9 x 43200) / 10 / 90000 x 10 = 4.32.
    Vars vars = expect_setup(r.trace);
    const auto to_scan = calltable::match(tstables::toggle(true, 4320000), r.trace.calls, stops[0], vars,
                                          OnFailure::stop, "toggle into scan");
    ASSERT_TRUE(to_scan.ok) << to_scan.diff;
    ASSERT_FALSE(to_scan.stopped) << to_scan.diff;
    // In scan mode the file is visited at the indexed I-pictures only.
    std::vector<int64_t> seeks;
    for (std::size_t i = to_scan.next; i < stops[1]; ++i)
        if (r.trace.calls[i].name == "RMSeekFile")
            seeks.push_back(std::stoll(r.trace.calls[i].arg("position")));
    ASSERT_FALSE(seeks.empty());
    for (int64_t s : seeks)
        EXPECT_EQ(s % 188, 0);

    const auto to_normal = calltable::match(tstables::toggle(false), r.trace.calls, stops[1], vars,
                                            OnFailure::stop, "toggle back");
    ASSERT_TRUE(to_normal.ok) << to_normal.diff;
    ASSERT_FALSE(to_normal.stopped) << to_normal.diff;
    expect_end_and_teardown(r.trace, vars);

    // Normal play resumes at the first I-picture not before the one shown.
    const uint32_t shown = static_cast<uint32_t>(vars.at("shown")) * 2;
    const int64_t resume = static_cast<int64_t>(vars.at("resume"));
    ASSERT_GT(shown, 0u);
    EXPECT_EQ((shown - 90000) % 43200, 0u) << "an I-picture was on display";
    // Which packet starts that I-picture's PES: find it in the file.
    EXPECT_EQ(pes_pts_at(boxtest::read_file(path), resume), shown);
    EXPECT_EQ(resume % 188, 0);

    const auto s = instance_summary(r.trace);
    EXPECT_EQ(std::stoi(s.at("video_decoded")), std::stoi(s.at("video_shown")) + std::stoi(s.at("video_flushed")))
        << "every picture decoded was shown, or dropped by a decoder stop";
    EXPECT_EQ(s.at("video_last_pts"), std::to_string(90000 + 119 * 3600)) << "played to the end";
}

TEST_F(PlayMpegScan, TogglesWhileTheDemuxTaskIsFullGetEveryPoolBufferBack)
{
    // Small decoder buffers keep the demux task waiting, so a stop finds
    // buffers queued and drops them; the pool gets them back when it is
    // prepared. Sixteen toggles into scan and back.
    const tsw::stream_plan plan = twelve_picture_groups(10);
    const std::string path = stream(plan);
    const PlayerRun r = play_file(path, std::string(32, 'k'), vpid, apid, {{"SOC_BITSTREAM_LIMIT", "8000"}});
    ASSERT_EQ(r.status, 0);
    std::vector<Resume> resumes;
    const Vars vars = expect_toggles(r.trace, expect_setup(r.trace), 4320000, 32, &resumes);
    const std::string ts = boxtest::read_file(path);
    for (const Resume &at : resumes)
        expect_first_i_picture_from(ts, at);
    expect_end_and_teardown(r.trace, vars);
    unsigned reclaimed = 0;
    for (const Call &c : r.trace.named("RUAPreparePoolForReceiveData"))
        reclaimed += static_cast<unsigned>(std::stoul(c.out("reclaimed")));
    EXPECT_GE(reclaimed, 16u) << "as many buffers as the pool holds went through a stop: without them "
                                 "back the pool would have run dry";
    for (const Call &c : r.trace.named("RUAGetBuffer"))
        EXPECT_TRUE(c.result == "6" || c.result == "7") << c.line;
    EXPECT_EQ(instance_summary(r.trace).at("video_last_pts"), std::to_string(90000 + 119 * 3600))
        << "played to the end";
}

TEST_F(PlayMpegScan, KeysLaterInPlayScanAndResumeFromThePictureOnDisplay)
{
    // Keys pressed once the display has moved on: the first during the
    // sixtieth block of normal play, the second during the fifth I-picture
    // of scan. The stand-in holds the program at those calls until the key
    // is there, so the run does not depend on how fast the machine is.
    const tsw::stream_plan plan = twelve_picture_groups(60);
    const std::string path = stream(plan);
    const std::string trace_path = dir_ / "trace.keys";
    const std::string hold = dir_ / "hold";
    ASSERT_EQ(mkdir(hold.c_str(), 0700), 0);
    boxtest::Process::Options options;
    // RMSeekFile 1 goes back to the start after the index pass.
    options.env = {{"SOC_TRACE", trace_path}, {"SOC_CLOCK", "virtual"}, {"SOC_BITSTREAM_LIMIT", "20000"},
                   {"SOC_HOLD", "RUASendData@60,RMSeekFile@6"}, {"SOC_HOLD_DIR", hold}};
    boxtest::Process p({boxtest::program_path("play_mpeg_scan"), std::to_string(vpid), std::to_string(apid), path},
                       options);
    for (const char *key : {"x", "y"}) {
        const std::string n = key == std::string("x") ? "1" : "2";
        ASSERT_TRUE(boxtest::wait_until([&] { return access((hold + "/held." + n).c_str(), F_OK) == 0 || !p.running(); },
                                        boxtest::patience) &&
                    p.running())
            << "the program ended before hold " << n;
        p.write_stdin(key);
        boxtest::write_file(hold + "/go." + n, "");
    }
    p.close_stdin();
    ASSERT_EQ(p.wait(boxtest::patience), std::optional<int>(0));

    const Trace t = soctrace::read(trace_path);
    std::vector<Resume> resumes;
    // 60 I-pictures 43200 apart: (59 x 43200) / 60 / 90000 x 10 = 4.72.
    const Vars vars = expect_toggles(t, expect_setup(t), 4720000, 2, &resumes);
    expect_end_and_teardown(t, vars);
    const std::string ts = boxtest::read_file(path);
    // Into scan: the index is visited from the first I-picture not before
    // the picture on display.
    const std::size_t stop = first(t, "RUASetProperty", 42, 4398);
    const std::size_t seek = first(t, "RMSeekFile", 0, 0, stop);
    ASSERT_LT(seek, t.calls.size());
    Vars first_toggle = expect_setup(t);
    ASSERT_TRUE(calltable::match(tstables::toggle(true, 4720000), t.calls, stop, first_toggle, OnFailure::stop,
                                 "toggle 1")
                    .ok);
    const uint32_t shown_then = static_cast<uint32_t>(first_toggle.at("shown") * 2);
    EXPECT_GT(shown_then, 90000u + 43200u) << "the display had moved past the first group";
    expect_first_i_picture_from(ts, {shown_then, std::stoll(t.calls[seek].arg("position"))});
    // Back: normal play from the first I-picture not before the one shown.
    ASSERT_EQ(resumes.size(), 1u);
    EXPECT_GT(resumes[0].shown, shown_then) << "scan had moved on";
    expect_first_i_picture_from(ts, resumes[0]);
}

TEST_F(PlayMpegScan, ScanToTheEndOfTheIndexEndsPlayback)
{
    const tsw::stream_plan plan = twelve_picture_groups(10);
    const PlayerRun r = play_file(stream(plan), "x");
    ASSERT_EQ(r.status, 0);
    expect_end_and_teardown(r.trace, expect_toggles(r.trace, expect_setup(r.trace), 4320000, 1));
    const auto s = instance_summary(r.trace);
    EXPECT_GT(std::stoi(s.at("video_skipped")), 0) << "scan decodes I-pictures only";
    // The last entry is the last I-picture but one: the last one is still
    // open when the file ends.
    EXPECT_EQ(s.at("video_last_pts"), std::to_string(90000 + 9 * 12 * 3600));
    EXPECT_EQ(s.at("dram_blocks"), "0");
}

TEST_F(PlayMpegScan, AScanSpeedBeyondTheClocksWordIsHeldAtItsLargestValue)
{
    // Two indexed I-pictures fifteen minutes apart: the scan factor is
    // 81000000 / 2 / 90000 x 10 = 4500, and 4500 x 1000000 does not fit in
    // the 32-bit numerator of the clock speed.
    tsw::Writer w;
    w.pes(vpid, 0xE0, 90000, tsw::sequence_header() + tsw::picture(tsw::I, 2000));
    w.pes(vpid, 0xE0, 93600, tsw::picture(tsw::P, 2000));
    w.pes(vpid, 0xE0, 81090000, tsw::picture(tsw::I, 2000));
    w.pes(vpid, 0xE0, 81093600, tsw::picture(tsw::P, 2000));
    const std::string path = dir_ / "sparse.ts";
    boxtest::write_file(path, w.data());
    const PlayerRun r = play_file(path, "x");
    ASSERT_EQ(r.status, 0);
    expect_end_and_teardown(r.trace, expect_toggles(r.trace, expect_setup(r.trace), 0xFFFFFFFFu, 1));
    std::vector<uint32_t> speeds;
    for (const Call &c : r.trace.calls)
        if (c.is("RUASetProperty", 42, 4399))
            speeds.push_back(soctrace::to_words(c.arg("data"))[0]);
    EXPECT_EQ(speeds, std::vector<uint32_t>{0xFFFFFFFFu});
    EXPECT_EQ(r.out + r.err, "");
}

TEST_F(PlayMpegScan, ExitCodes)
{
    const PlayerRun missing = play_file(dir_ / "absent.ts");
    EXPECT_EQ(missing.status, 255);
    ASSERT_EQ(missing.trace.calls.size(), 1u);
    EXPECT_EQ(missing.trace.calls[0].name, "RMOpenFile");
    EXPECT_EQ(missing.out + missing.err, "");

    const PlayerRun no_args = play({});
    EXPECT_EQ(no_args.status, 255);
    EXPECT_TRUE(no_args.trace.calls.empty());

    tsw::stream_plan plan;
    const std::string path = stream(plan);
    const PlayerRun read_error = play_file(path, {}, vpid, apid, {{"SOC_FAULT", "RMReadFile@2=9"}});
    EXPECT_EQ(read_error.status, 0);
    std::vector<std::string> names;
    for (const Call &c : read_error.trace.calls)
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"RMOpenFile", "RMReadFile", "RMReadFile", "RMCloseFile"}));

    const PlayerRun setup_error = play_file(path, {}, vpid, apid, {{"SOC_FAULT", "RUAOpenPool=9"}});
    EXPECT_EQ(setup_error.status, 0);
    EXPECT_EQ(setup_error.out + setup_error.err, "");
}

TEST_F(PlayMpegScan, ARealStreamIsIndexedAndPlayedToTheEnd)
{
    // MPEG-2 video 320x240 at 25 Hz, 3 s, GOP of 12 with B-pictures, and MP2
    // audio at 48 kHz (see data/README.md).
    const std::string path = std::string(std::getenv("BOX_SAMPLE_DATA")) + "/mpeg2_mp2.ts";
    const PlayerRun r = play_file(path, {}, 256, 257);
    ASSERT_EQ(r.status, 0);
    const auto s = instance_summary(r.trace);
    EXPECT_EQ(s.at("video_decoded"), "75");
    EXPECT_EQ(s.at("video_shown"), "75");
    EXPECT_EQ(s.at("audio_decoded"), "125");
    // The last audio frame is due 6 ms after the last picture: the wait
    // ends as that picture comes up, and the teardown cuts the frame.
    EXPECT_EQ(s.at("audio_shown"), "124");
    // The tables (PAT, PMT, SDT) have no filter.
    const std::string ts = boxtest::read_file(path);
    unsigned tables = 0;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const unsigned pid = ((static_cast<uint8_t>(ts[at + 1]) & 0x1F) << 8) | static_cast<uint8_t>(ts[at + 2]);
        tables += pid != 256 && pid != 257;
    }
    EXPECT_GT(tables, 0u);
    EXPECT_EQ(s.at("unrouted"), std::to_string(tables));
    EXPECT_EQ(s.at("packets"), std::to_string(ts.size() / 188));

    // Scan through it: seven I-pictures, one every 0.48 s.
    const PlayerRun scan = play_file(path, "s", 256, 257);
    ASSERT_EQ(scan.status, 0);
    // (6 x 43200) / 7 = 37028 (integer division), / 90000 x 10 = 4.114222...
    expect_end_and_teardown(scan.trace, expect_toggles(scan.trace, expect_setup(scan.trace), 4114222, 1));
    int64_t speed = -1;
    for (const Call &c : scan.trace.calls)
        if (c.is("RUASetProperty", 42, 4399))
            speed = soctrace::to_words(c.arg("data"))[0];
    // (6 x 43200) / 7 = 37028 (integer division), / 90000 x 10 = 4.114222...
    EXPECT_EQ(speed, 4114222);
    EXPECT_GT(std::stoi(instance_summary(scan.trace).at("video_decoded")), 0);
}

} // namespace
