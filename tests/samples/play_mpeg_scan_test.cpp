// play_mpeg_scan as its user runs it, on the SoC stand-in with a virtual
// clock: the set-up sequence, playback to the end of the stream, the scan
// toggle, the PID filters, flow control and the exit codes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "soc_trace.h"
#include "test_support.h"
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

// ------------------------------------------------------------ set-up table

constexpr uint32_t any = 0xA5A5A5A5;  // a word whose value is not compared

struct Step {
    std::string call;
    uint32_t module = 0;       // 0: not compared
    uint32_t property = 0;
    std::vector<uint32_t> words = {};  // data of a set, input of an exchange
    std::string hex = {};              // exact data, for byte values and "no payload"
    std::string key = {};              // one more argument to compare
    std::string value = {};
};

std::vector<Step> command(uint32_t module, uint32_t property, uint32_t value)
{
    const std::string m = std::to_string(module);
    return {{"RUAResetEvent", module, 0, {}, {}, "mask", "0x1"},
            {"RUASetProperty", module, property, {value}},
            {"RUAWaitForMultipleEvents", 0, 0, {}, {}, "events", m + ":0x1"}};
}

std::vector<Step> setup_table()
{
    const std::vector<uint32_t> window = {0, 0, 4096, 4096, 1, 1, 2, 2, 2, 2};
    std::vector<Step> t = {
        {"RUACreateInstance", 0, 0, {}, {}, "chip", "0"},
        {"RUAOpenPool", 44, 0, {}, {}, "count", "16"},
        {"RUAGetProperty", 25, 4102},
        {"RUAMalloc", 0, 0, {}, {}, "kind", "57"},
        {"RUASetProperty", 25, 4102, {any, any}},
        {"RUAExchangeProperty", 27, 4175, {0, 0}},
        {"RUAGetProperty", 27, 4176},
        {"RUAMalloc", 0, 0, {}, {}, "kind", "57"},
        {"RUASetProperty", 27, 4176, {any, any}},
        {"RUASetProperty", 27, 4159, {}, "01"},
        {"RUASetProperty", 42, 4386, {0, 0, 90000, 1, 90000, 0, 2, 90000, 0}},
        {"RUAExchangeProperty", 44, 4440, {0, 0x80000, 4, 512, 0, 0}},
        {"RUAMalloc", 0, 0, {}, {}, "kind", "57"},
        {"RUASetProperty", 44, 4441, {0, 0x80000, 4, 0, 0, 3, 512, 0, 0, any, any, 0, 0, 0}},
        {"RUASetProperty", 44, 4447, {0, 4}},
        {"RUASetProperty", 44, 4493, {1}},
        {"RUAGetProperty", 44, 4459},
        {"RUASetProperty", 44, 4462, {any, vpid, 0, 6}},
        {"RUASetProperty", 44, 4466, {any, 1}},
        {"RUASetProperty", 44, 4464, {any}},
        {"RUAGetProperty", 44, 4459},
        {"RUASetProperty", 44, 4462, {any, apid, 0, 6}},
        {"RUASetProperty", 44, 4466, {any, 2}},
        {"RUASetProperty", 44, 4464, {any}},
        {"RUAExchangeProperty", 26, 4133, {1, 0, 0, 0, 1920, 1080}},
        {"RUAExchangeProperty", 26, 4134, {0, 1835008, 4096, any, 0, 128, 64, 0}},
        {"RUAMalloc", 0, 0, {}, {}, "kind", "57"},
        {"RUASetProperty", 26, 4135, {0, 1835008, 4096, any, any, 0, 0, 128, 64, 0, 0, 0, 0, 0, 0, 0, any, any}},
        {"RUAExchangeProperty", 28, 4187, {10, 0x800, 0x40000, 0}},
        {"RUAMalloc", 0, 0, {}, {}, "kind", "57"},
        {"RUASetProperty", 28, 4188, {10, 0x800, 0x40000, 0, 0, 0, any, any, 0, 0}},
        {"RUASetProperty", 45, 4544, {44, 26}},
        {"RUASetProperty", 45, 4551, {7}},
        {"RUASetProperty", 45, 4546, {any}},
        {"RUASetProperty", 301, 4544, {44, 28}},
        {"RUASetProperty", 301, 4551, {8}},
        {"RUASetProperty", 301, 4546, {any}},
        {"RUAGetProperty", 26, 6019},
        {"RUASetProperty", 6, 6019, {any}},
        {"RUASetProperty", 6, 6021, {}, "00"},
        {"RUASetProperty", 6, 6038, window},
        {"RUASetProperty", 6, 6023, {255}},
        {"RUASetProperty", 6, 6018, {}, "-"},
        {"RUASetProperty", 6, 6016, {}, "01"},
        {"RUASetProperty", 12, 6066, {17, 7, 4, 10, 6, 8, 9}},
        {"RUAExchangeProperty", 12, 6067, {6}},
        {"RUASetProperty", 0, 6068, window},
        {"RUASetProperty", 0, 6069, {2}},
        {"RUASetProperty", 0, 6018, {}, "-"},
        {"RUASetProperty", 0, 6016, {}, "01"},
        {"RUASetProperty", 15, 4051, {12, 19, 1}},
        {"RUASetProperty", 15, 6018, {}, "-"},
        {"RUASetProperty", 15, 6016, {}, "01"},
        {"RUASetProperty", 19, 6101, {19}},
        {"RUASetProperty", 19, 6090, {123}},
        {"RUASetProperty", 19, 6018, {}, "-"},
        {"RUASetProperty", 19, 6016, {}, "01"},
    };
    auto add = [&](const std::vector<Step> &steps) { t.insert(t.end(), steps.begin(), steps.end()); };
    add(command(26, 4108, 0));
    t.push_back({"RUASetProperty", 26, 4136, {1}});
    add(command(26, 4108, 1));
    add(command(26, 4108, 3));
    add(command(28, 4193, 7));
    t.push_back({"RUASetProperty", 28, 4196, {2}});
    t.push_back({"RUASetProperty", 28, 4212, {0, 0, 2, 0, 0, 3, 0}});
    t.push_back({"RUASetProperty", 28, 4197, {0x200}});
    add(command(28, 4193, 6));
    add(command(28, 4193, 1));
    add(command(44, 4444, 0));
    return t;
}

std::string matches(const Step &s, const Call &c)
{
    if (c.name != s.call)
        return "call " + c.name;
    if (s.module != 0 && c.arg("module") != std::to_string(s.module))
        return "module " + c.arg("module");
    if (s.property != 0 && c.arg("property") != std::to_string(s.property))
        return "property " + c.arg("property");
    const std::string data = c.name == "RUAExchangeProperty" ? c.arg("in") : c.arg("data");
    if (!s.words.empty()) {
        const auto w = soctrace::to_words(data);
        if (w.size() != s.words.size() || data.size() != 8 * w.size())
            return "data " + data;
        for (std::size_t i = 0; i < w.size(); ++i)
            if (s.words[i] != any && s.words[i] != w[i])
                return "word " + std::to_string(i) + " of " + data;
    }
    if (!s.hex.empty() && data != s.hex)
        return "data " + data;
    if (!s.key.empty() && c.arg(s.key) != s.value)
        return s.key + " " + c.arg(s.key);
    if (!c.ok() && c.name != "RUAMalloc")
        return "result " + c.result;
    return {};
}

TEST_F(PlayMpegScan, SetUpFollowsTheSequenceStepByStep)
{
    tsw::stream_plan plan;
    const PlayerRun r = play_file(stream(plan));
    ASSERT_EQ(r.status, 0);

    // The retrying display set shows as event resets and waits on module 3
    // and sets answered with 7; what counts is the set that was taken.
    std::vector<Call> steps;
    bool started = false;
    for (const Call &c : r.trace.calls) {
        started = started || c.name == "RUACreateInstance";
        if (!started)
            continue;
        if ((c.name == "RUAResetEvent" && c.arg("module") == "3") ||
            (c.name == "RUAWaitForMultipleEvents" && c.arg("events").rfind("3:", 0) == 0) ||
            (c.name == "RUASetProperty" && c.result == "7"))
            continue;
        steps.push_back(c);
    }
    const std::vector<Step> table = setup_table();
    ASSERT_GE(steps.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(matches(table[i], steps[i]), "") << "step " << i << ": " << table[i].call << " "
                                                   << table[i].module << "/" << table[i].property;

    // Allocated memory goes where it was asked for.
    std::vector<uint32_t> allocated;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (steps[i].name == "RUAMalloc")
            allocated.push_back(static_cast<uint32_t>(std::stoul(steps[i].result, nullptr, 16)));
    ASSERT_EQ(allocated.size(), 5u);
    EXPECT_EQ(soctrace::to_words(steps[4].arg("data"))[0], allocated[0]);
    EXPECT_EQ(soctrace::to_words(steps[13].arg("data"))[9], allocated[2]);
    EXPECT_EQ(soctrace::to_words(steps[27].arg("data"))[16], allocated[3]);
    EXPECT_EQ(soctrace::to_words(steps[30].arg("data"))[6], allocated[4]);
    // The mixer input is the one the mixer named for the scaler.
    const uint32_t input = soctrace::to_words(steps[45].out("out"))[0];
    EXPECT_EQ(steps[46].arg("module"), std::to_string((input << 16) | 12));
    // The filters are the slots the demux task handed out.
    EXPECT_EQ(soctrace::to_words(steps[17].arg("data"))[0], soctrace::to_words(steps[16].out("data"))[0]);
    EXPECT_EQ(soctrace::to_words(steps[21].arg("data"))[0], soctrace::to_words(steps[20].out("data"))[0]);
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
    unsigned refused = 0;
    unsigned waits = 0;
    for (const Call &c : r.trace.calls) {
        refused += c.name == "RUASendData" && c.result == "7";
        waits += c.name == "RUAWaitForMultipleEvents" && c.arg("events") == "44:0x20000" &&
                 c.arg("timeout") == "10000" && c.arg("index") == "null";
    }
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(waits, refused);
    const auto s = instance_summary(r.trace);
    EXPECT_EQ(s.at("video_decoded"), "108");
    EXPECT_EQ(s.at("video_shown"), "108");
}

// The calls between one toggle's clock stop and the next (or the end).
TEST_F(PlayMpegScan, AKeyTogglesScanAndAnotherOneBack)
{
    tsw::stream_plan plan;
    plan.gop = "IPBBPBBPBBPB";  // an I-picture every 12 pictures: 0.48 s
    plan.gops = 10;
    plan.picture_body = 2500;
    plan.audio = false;
    const std::string path = stream(plan);
    const PlayerRun r = play_file(path, "xy");
    ASSERT_EQ(r.status, 0);

    std::vector<std::size_t> stops;
    for (std::size_t i = 0; i < r.trace.calls.size(); ++i)
        if (r.trace.calls[i].is("RUASetProperty", 42, 4398))
            stops.push_back(i);
    ASSERT_EQ(stops.size(), 2u);
    auto between = [&](std::size_t from, std::size_t to) {
        return std::vector<Call>(r.trace.calls.begin() + static_cast<std::ptrdiff_t>(from),
                                 r.trace.calls.begin() + static_cast<std::ptrdiff_t>(to));
    };
    auto speed_of = [](const std::vector<Call> &calls) -> int64_t {
        for (const Call &c : calls)
            if (c.is("RUASetProperty", 42, 4399))
                return soctrace::to_words(c.arg("data"))[0];
        return -1;
    };
    auto has = [](const std::vector<Call> &calls, uint32_t module, uint32_t property, uint32_t value) {
        for (const Call &c : calls)
            if (c.is("RUASetProperty", module, property) && soctrace::to_words(c.arg("data"))[0] == value)
                return true;
        return false;
    };
    // Ten I-pictures 43200 apart: (9 x 43200) / 10 / 90000 x 10 = 4.32.
    const auto to_scan = between(stops[0], stops[1]);
    EXPECT_EQ(speed_of(to_scan), 4320000);
    EXPECT_TRUE(has(to_scan, 44, 4465, 1)) << "audio filter off";
    EXPECT_TRUE(has(to_scan, 26, 4108, 5));
    EXPECT_TRUE(has(to_scan, 45, 4548, 0));
    EXPECT_TRUE(has(to_scan, 301, 4548, 0));
    // In scan mode the file is visited at the indexed I-pictures only.
    std::vector<int64_t> seeks;
    for (const Call &c : to_scan)
        if (c.name == "RMSeekFile")
            seeks.push_back(std::stoll(c.arg("position")));
    ASSERT_FALSE(seeks.empty());
    for (int64_t s : seeks)
        EXPECT_EQ(s % 188, 0);

    const auto to_normal = between(stops[1], r.trace.calls.size());
    EXPECT_EQ(speed_of(to_normal), 1000000);
    EXPECT_TRUE(has(to_normal, 44, 4464, 1)) << "audio filter on";
    EXPECT_TRUE(has(to_normal, 28, 4193, 1));
    EXPECT_TRUE(has(to_normal, 26, 4108, 3));
    // Normal play resumes at the first I-picture not before the one shown.
    uint32_t shown = 0;
    int64_t resume = -1;
    for (const Call &c : to_normal) {
        if (c.is("RUAExchangeProperty", 3, 6015))
            shown = soctrace::to_words(c.out("out"))[0] * 2;
        if (c.name == "RMSeekFile" && resume < 0)
            resume = std::stoll(c.arg("position"));
    }
    ASSERT_GT(shown, 0u);
    ASSERT_GE(resume, 0);
    EXPECT_EQ((shown - 90000) % 43200, 0u) << "an I-picture was on display";
    // Which packet starts that I-picture's PES: find it in the file.
    const std::string ts = boxtest::read_file(path);
    ASSERT_LT(static_cast<std::size_t>(resume) + 188, ts.size());
    EXPECT_EQ(ts.substr(static_cast<std::size_t>(resume) + 4, 4), std::string("\0\0\1\xE0", 4));
    const auto *h = reinterpret_cast<const uint8_t *>(ts.data() + resume + 4 + 9);
    const uint32_t pts = ((h[0] & 0x0E) << 29) | (h[1] << 22) | ((h[2] & 0xFE) << 14) | (h[3] << 7) | (h[4] >> 1);
    EXPECT_EQ(pts, shown);
    EXPECT_EQ(resume % 188, 0);

    const auto s = instance_summary(r.trace);
    EXPECT_EQ(std::stoi(s.at("video_decoded")), std::stoi(s.at("video_shown")) + std::stoi(s.at("video_flushed")))
        << "every picture decoded was shown, or dropped by a decoder stop";
    EXPECT_EQ(s.at("video_last_pts"), std::to_string(90000 + 119 * 3600)) << "played to the end";
}

TEST_F(PlayMpegScan, ScanToTheEndOfTheIndexEndsPlayback)
{
    tsw::stream_plan plan;
    plan.gop = "IPBBPBBPBBPB";
    plan.gops = 10;
    plan.picture_body = 2500;
    plan.audio = false;
    const PlayerRun r = play_file(stream(plan), "x");
    ASSERT_EQ(r.status, 0);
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
    EXPECT_EQ(s.at("audio_shown"), "125");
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
    int64_t speed = -1;
    for (const Call &c : scan.trace.calls)
        if (c.is("RUASetProperty", 42, 4399))
            speed = soctrace::to_words(c.arg("data"))[0];
    // (6 x 43200) / 7 = 37028 (integer division), / 90000 x 10 = 4.114222...
    EXPECT_EQ(speed, 4114222);
    EXPECT_GT(std::stoi(instance_summary(scan.trace).at("video_decoded")), 0);
}

} // namespace
