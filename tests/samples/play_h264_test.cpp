// play_h264 as its user runs it, on the SoC stand-in with a virtual clock:
// the set-up for H.264, playback to the end of the stream, the end-of-stream
// markers and the wait on the video decoder alone, the teardown, the exit
// codes, and a stream made by ffmpeg.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "call_table.h"
#include "player_run.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_player_tables.h"
#include "ts_writer.h"

namespace {

using calltable::OnFailure;
using calltable::Vars;
using soctrace::Call;
using soctrace::Trace;

// 256 in decimal, as play_file passes it. expect_whole_run matches the set-up with these two
// constants, so a run with other PIDs would fail there.
constexpr uint16_t vpid = 0x100;
constexpr uint16_t apid = 0x101;

using playerrun::instance_summary;
using playerrun::PlayerRun;

// Gives each test a directory of its own and numbers the streams and traces in it, so a test that
// plays several times keeps every file apart.
class PlayH264 : public ::testing::Test {
protected:
    std::string stream(const tsw::h264_plan &plan)
    {
        // The counter goes up before use, so the first stream is s1.ts; play names its traces the
        // same way.
        const std::string path = dir_ / ("s" + std::to_string(++files_) + ".ts");
        boxtest::write_file(path, tsw::make_h264_stream(plan));
        return path;
    }

    PlayerRun play(const std::vector<std::string> &args, std::map<std::string, std::string> env = {})
    {
        return playerrun::run("play_h264", args, dir_ / ("trace" + std::to_string(++runs_)), std::move(env));
    }

    PlayerRun play_file(const std::string &path, std::map<std::string, std::string> env = {}, uint16_t v = vpid,
                        uint16_t a = apid)
    {
        // The player takes the video PID, the audio PID and the path in this order, the PIDs in
        // decimal.
        return play({std::to_string(v), std::to_string(a), path}, std::move(env));
    }

    boxtest::TempDir dir_;
    int files_ = 0;
    int runs_ = 0;
};

// Gives the position of the first matching call, or calls.size() if there is none, so callers
// compare with the size before they index. Module and property stay 0 when the name alone is
// enough.
std::size_t first(const Trace &t, const std::string &name, uint32_t module = 0, uint32_t property = 0)
{
    for (std::size_t i = 0; i < t.calls.size(); ++i)
        if (t.calls[i].is(name, module, property))
            return i;
    return t.calls.size();
}

// Where the end of the stream begins: the reset of the video decoder's
// end-of-stream event.
std::size_t end_of_stream(const Trace &t)
{
    // The event number and the mask are both needed, since a reset of another event can carry the
    // same mask. If none is found, calls.size() makes the feeding loop of expect_whole_run run
    // over the rest of the trace and report every call that is not feeding.
    for (std::size_t i = 0; i < t.calls.size(); ++i)
        if (t.calls[i].is("RUAResetEvent", 26) && t.calls[i].arg("mask") == "0x8")
            return i;
    return t.calls.size();
}

// The whole run, call by call: the set-up, the feeding (the file in 32 KB
// blocks to the demux task, nothing else), the end markers and the wait,
// the teardown to the last call. The captures.
Vars expect_whole_run(const Trace &t, uint64_t file_size)
{
    Vars vars;
    // Matching starts at RUACreateInstance because the table has no row for opening the file; that
    // call is covered by the position check below.
    const auto setup = calltable::match(tstables::setup(vpid, apid, tstables::h264()), t.calls,
                                        first(t, "RUACreateInstance"), vars, OnFailure::stop, "set-up");
    EXPECT_TRUE(setup.ok) << setup.diff;
    EXPECT_FALSE(setup.stopped) << setup.diff;
    // A function that returns a value cannot use the ASSERT macros, so it reports with EXPECT and
    // leaves early; the steps below would otherwise start from a meaningless position.
    if (!setup.ok || setup.stopped)
        return vars;
    EXPECT_EQ(first(t, "RUACreateInstance"), 1u) << "only the file is opened before";

    // Feeding: buffer, read, send (retried after a wait), release, until
    // the read that reports the end; its buffer is given back.
    const std::size_t end = end_of_stream(t);
    // Counts only sends that succeeded. A refused send is repeated with the same block after a
    // wait, and counting both would exceed the file size. A file of 70000 bytes must add up as
    // 32768 + 32768 + 4464.
    uint64_t sent = 0;
    std::size_t i = setup.next;
    for (; i < end; ++i) {
        const Call &c = t.calls[i];
        if (c.name == "RUASendData" && c.ok())
            sent += c.arg_u("size");
        if (c.name == "RMReadFile") {
            EXPECT_EQ(c.arg("size"), "32768") << c.line;
        }
        // Only the kind of each call is checked here, not the order, because the number of retries
        // varies with the stream. The one wait allowed is for 44:0x20000.
        const bool feeding = c.name == "RUAGetBuffer" || c.name == "RMReadFile" || c.name == "RUASendData" ||
                             c.name == "RUAReleaseBuffer" ||
                             (c.name == "RUAWaitForMultipleEvents" && c.arg("events") == "44:0x20000");
        EXPECT_TRUE(feeding) << "while feeding: " << c.line;
    }
    EXPECT_EQ(sent, file_size) << "the whole file went to the demux task";
    // Even an empty file needs three calls: get a buffer, read, release.
    EXPECT_GE(end, setup.next + 3);
    // Looks back from the reset, so it needs a reset that was found and two calls before it. The
    // read must have returned 49 at the end of the file, and its buffer must be released without a
    // send in between.
    if (end < t.calls.size() && end >= 2) {
        EXPECT_EQ(t.calls[end - 2].name, "RMReadFile");
        EXPECT_EQ(t.calls[end - 2].result, "49");
        EXPECT_EQ(t.calls[end - 1].name, "RUAReleaseBuffer");
    }

    const auto wait = calltable::match(tstables::end_markers_and_video_wait(), t.calls, end, vars, OnFailure::stop,
                                       "end of stream");
    EXPECT_TRUE(wait.ok) << wait.diff;
    EXPECT_FALSE(wait.stopped) << wait.diff;
    if (!wait.ok)
        return vars;
    // W is captured by the table just matched, and 6 is the status of a successful call.
    EXPECT_EQ(vars.at("W"), 6u) << "the video decoder's end-of-stream event came";
    // Counted back from the end of the matched table, so a row appended to
    // end_markers_and_video_wait would shift this position.
    EXPECT_EQ(t.calls[wait.next - 2].out("index"), "0");
    // go_on instead of stop: a failing call does not end the teardown, so the match has to carry
    // on past it. It reuses the captures made since the set-up.
    const auto down = calltable::match(tstables::teardown(), t.calls, wait.next, vars, OnFailure::go_on, "teardown");
    EXPECT_TRUE(down.ok) << down.diff;
    EXPECT_EQ(down.next, t.calls.size()) << "calls after the teardown";
    return vars;
}

void expect_nothing_left(const PlayerRun &r)
{
    const auto s = instance_summary(r.trace);
    EXPECT_EQ(s.at("dram_blocks"), "0");
    EXPECT_EQ(s.at("pools"), "0");
    // Compares the whole map, so a field that is missing or added fails as well as a count other
    // than 0.
    EXPECT_EQ(*r.trace.summary("exit-summary"),
              (std::map<std::string, std::string>{{"instances", "0"}, {"pools", "0"}, {"files", "0"},
                                                  {"dram_blocks", "0"}}));
}

// Played to the end, silently, call by call, with these counts; nothing left.
void expect_played(const PlayerRun &r, const std::string &path, unsigned pictures, unsigned audio_frames)
{
    // An ASSERT leaves only this helper; the calling test goes on, with the failure recorded.
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    expect_whole_run(r.trace, boxtest::read_file(path).size());
    const auto s = instance_summary(r.trace);
    EXPECT_EQ(s.at("video_decoded"), std::to_string(pictures));
    EXPECT_EQ(s.at("video_shown"), std::to_string(pictures));
    EXPECT_EQ(s.at("video_eos"), "1");
    EXPECT_EQ(s.at("audio_decoded"), std::to_string(audio_frames));
    expect_nothing_left(r);
}

TEST_F(PlayH264, PlaysToTheEndCallByCall)
{
    tsw::h264_plan plan;
    plan.gops = 3;
    plan.audio_frames = 36;
    const std::string path = stream(plan);
    const PlayerRun r = play_file(path);
    expect_played(r, path, 36, 36);
    // The stream has 3 groups of 12 pictures. The first is stamped 90000 and the others follow
    // 3600 ticks apart, 25 a second on the 90 kHz clock, so the 36th is at 90000 + 35 * 3600 =
    // 216000.
    EXPECT_EQ(instance_summary(r.trace).at("video_last_pts"), std::to_string(90000 + 35 * 3600));
}

TEST_F(PlayH264, PicturesAreFoundWhateverMarksThem)
{
    struct Case {
        const char *name;
        tsw::h264_plan plan;
        unsigned pictures;
        uint64_t last_pts;
    };
    // Starts each case from the same 3 groups of IPBB, 12 pictures, and applies the change last so
    // that it can override any of these settings.
    auto plan = [](auto change) {
        tsw::h264_plan p;
        p.pictures = "IPBB";
        p.gops = 3;
        change(p);
        return p;
    };
    const Case cases[] = {
        {"delimiters", plan([](tsw::h264_plan &) {}), 12, 90000 + 11 * 3600},
        {"no delimiters, three slices a picture",
         plan([](tsw::h264_plan &p) {
             // Without delimiters, a new picture has to be told from a further slice of the same
             // one: 36 slices must still count as 12 pictures.
             p.delimiters = false;
             p.slices = 3;
         }),
         12, 90000 + 11 * 3600},
        {"each picture split between two PES packets inside a start code",
         plan([](tsw::h264_plan &p) {
             // The start code is complete in neither packet, so it is found only if the search
             // carries over from one packet to the next.
             p.split_in_start_code = true;
             p.slices = 2;
         }),
         12, 90000 + 11 * 3600},
        {"one time stamp, 30 pictures a second from the timing information",
         plan([](tsw::h264_plan &p) {
             // With a single time stamp the later times follow from the picture rate. An H.264
             // frame lasts two ticks, so ticks of 1/60 s give 30 pictures a second, 3000 clock
             // ticks each, and the last picture is at 90000 + 33000 = 123000.
             p.pts_every_picture = false;
             p.timing = {1, 60};
         }),
         12, 90000 + 11 * 3000},
        {"one time stamp, no timing information: 25 a second",
         plan([](tsw::h264_plan &p) {
             p.pts_every_picture = false;
             p.vui = tsw::h264_vui::without_timing;
         }),
         12, 90000 + 11 * 3600},
    };
    for (const Case &c : cases) {
        // Names the case in every failure below, those reported inside expect_whole_run included.
        // A failed ASSERT ends the whole test, so the cases after it do not run.
        SCOPED_TRACE(c.name);
        const std::string path = stream(c.plan);
        const PlayerRun r = play_file(path, {{"SOC_BITSTREAM_LIMIT", "4000"}});
        ASSERT_EQ(r.status, 0);
        const auto s = instance_summary(r.trace);
        EXPECT_EQ(s.at("video_decoded"), std::to_string(c.pictures));
        EXPECT_EQ(s.at("video_shown"), std::to_string(c.pictures));
        EXPECT_EQ(s.at("video_last_pts"), std::to_string(c.last_pts));
        expect_whole_run(r.trace, boxtest::read_file(path).size());
    }
}

TEST_F(PlayH264, AudioThatOutlastsTheVideoIsCut)
{
    // Twelve pictures (0.48 s) and 60 audio frames (1.44 s): the program
    // waits for the video decoder only, so the teardown stops the audio
    // long before its end.
    tsw::h264_plan plan;
    plan.gops = 1;
    plan.audio_frames = 60;
    const PlayerRun r = play_file(stream(plan));
    ASSERT_EQ(r.status, 0);
    const auto s = instance_summary(r.trace);
    EXPECT_EQ(s.at("video_shown"), "12");
    EXPECT_EQ(s.at("audio_decoded"), "60");
    // An audio frame lasts 1.44 s / 60 = 24 ms, so about 20 of them fit into the 0.48 s of video.
    // The limit of 30 leaves room for some delay at the end, and still more than half of the
    // decoded frames must be flushed unheard.
    EXPECT_LT(std::stoi(s.at("audio_shown")), 30);
    EXPECT_GT(std::stoi(s.at("audio_flushed")), 30);
    EXPECT_EQ(s.at("audio_eos"), "0");
    // Every wait of the end was for the video decoder's event alone.
    unsigned end_waits = 0;
    // Goes over all waits of the run, including any made while feeding, which also name a single
    // event. Adding the comparison counts the end waits as 0 or 1 each, and the check after the
    // loop keeps the test from passing when there was none.
    for (const Call &c : r.trace.named("RUAWaitForMultipleEvents")) {
        EXPECT_EQ(c.arg("count"), "1") << c.line;
        EXPECT_NE(c.arg("events"), "28:0x8") << c.line;
        end_waits += c.arg("events") == "26:0x8";
    }
    EXPECT_GE(end_waits, 1u);
    expect_nothing_left(r);
}

TEST_F(PlayH264, AnEmptyFileStillMarksTheEndAndWaits)
{
    const std::string path = dir_ / "empty.ts";
    boxtest::write_file(path, "");
    const PlayerRun r = play_file(path);
    ASSERT_EQ(r.status, 0);
    expect_whole_run(r.trace, 0);
    // The first read already reports the end, so there is nothing to send, yet the markers, the
    // wait and the teardown must all follow.
    EXPECT_EQ(r.trace.named("RMReadFile").size(), 1u);
    EXPECT_TRUE(r.trace.named("RUASendData").empty());
    EXPECT_EQ(instance_summary(r.trace).at("video_eos"), "1");
    expect_nothing_left(r);
}

TEST_F(PlayH264, ExitCodes)
{
    const PlayerRun missing = play_file(dir_ / "absent.ts");
    EXPECT_EQ(missing.status, 255);
    // The failed open is the only call: no instance exists yet, so there is nothing to tear down.
    ASSERT_EQ(missing.trace.calls.size(), 1u);
    EXPECT_EQ(missing.trace.calls[0].name, "RMOpenFile");
    EXPECT_EQ(missing.out + missing.err, "");

    // The path is left out; the program must give up before it makes any call, even the open.
    const PlayerRun too_few = play({"256", "257"});
    EXPECT_EQ(too_few.status, 255);
    EXPECT_TRUE(too_few.trace.calls.empty());

    tsw::h264_plan plan;
    const std::string path = stream(plan);
    // The second marker refused: no wait, straight to the teardown.
    const PlayerRun refused = play_file(path, {{"SOC_FAULT", "RUASetProperty:44/4115@2=9"}});
    // Once the set-up is done, a failure leads through the teardown to exit code 0, unlike the 255
    // of a missing file.
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.out + refused.err, "");
    const Trace &t = refused.trace;
    Vars vars;
    // expect_whole_run cannot be used here, as it insists on the end wait. The set-up is matched
    // for its captures, which the teardown below needs.
    const auto setup = calltable::match(tstables::setup(vpid, apid, tstables::h264()), t.calls,
                                        first(t, "RUACreateInstance"), vars, OnFailure::stop, "set-up");
    ASSERT_TRUE(setup.ok && !setup.stopped) << setup.diff;
    const std::size_t marker = first(t, "RUASetProperty", 44, 4115);
    // Covers both positions read next, also when first found no marker and returned the size.
    ASSERT_LT(marker + 1, t.calls.size());
    EXPECT_TRUE(t.calls[marker].ok());
    EXPECT_TRUE(t.calls[marker + 1].fault);
    // The reset comes two calls ahead of the first marker.
    EXPECT_EQ(end_of_stream(t), marker - 2);
    // Waits made while feeding are still allowed; only the one for the video decoder's end must be
    // absent.
    for (const Call &c : t.named("RUAWaitForMultipleEvents"))
        EXPECT_NE(c.arg("events"), "26:0x8") << "no wait after a refused marker";
    // Starting right after the refused marker shows that no other call came between it and the
    // teardown.
    const auto down = calltable::match(tstables::teardown(), t.calls, marker + 2, vars, OnFailure::go_on, "teardown");
    EXPECT_TRUE(down.ok) << down.diff;
    EXPECT_EQ(down.next, t.calls.size());
    expect_nothing_left(refused);
}

TEST_F(PlayH264, ARealStreamPlaysToItsEnd)
{
    // H.264 (libx264) 320x240 at 25 Hz, 3 s, with B-pictures, and MP2 audio;
    // ffprobe counts 75 video frames and 125 audio frames (data/README.md).
    const std::string path = std::string(std::getenv("BOX_SAMPLE_DATA")) + "/h264_mp2.ts";
    // The PIDs are those of the file and equal vpid and apid, which expect_played relies on when
    // it matches the set-up.
    expect_played(play_file(path, {}, 256, 257), path, 75, 125);
}

} // namespace
