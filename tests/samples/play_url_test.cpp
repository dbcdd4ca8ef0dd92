// play_url on the SoC and file-player stand-ins: the ffmpeg-made stream
// played from a path, a file:// URL and an http:// URL served on 127.0.0.1;
// the ffmpeg-made ASF file from a path and over HTTP;
// URLs that cannot be opened or probed; a server that drops the connection
// mid-stream; failing display sets. The program's own calls are compared
// call by call with its set-up and teardown tables.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "call_table.h"
#include "player_run.h"
#include "soc_trace.h"
#include "test_support.h"
#include "url_server.h"
#include "url_tables.h"

namespace {

using calltable::OnFailure;
using calltable::Vars;
using soctrace::Call;
using soctrace::Trace;

// ffprobe's count of the video frames of mpeg2_mp2.ts (data/README.md).
constexpr int ffprobe_pictures = 75;
// ffprobe's counts of wmav2.asf: 65 audio packets of 24115 bytes in all.
constexpr int ffprobe_wma_packets = 65;
constexpr int ffprobe_wma_bytes = 24115;
constexpr int exit_cannot_open = 255;

std::string data_file(const std::string &name)
{
    const char *dir = std::getenv("BOX_SAMPLE_DATA");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

class PlayUrl : public ::testing::Test {
protected:
    playerrun::PlayerRun play(const std::string &url, const std::map<std::string, std::string> &env = {})
    {
        return playerrun::run("play_url", {url}, dir_ / "trace", env);
    }
    boxtest::TempDir dir_;
};

// The set-up as far as it went (stopped: at a failing call) and the
// teardown from there to the program's last call. Empty when they follow
// the tables; else why not.
std::string check_setup_and_teardown(const Trace &t, const std::string &url, bool &setup_stopped)
{
    const std::vector<Call> own = urltables::program_calls(t);
    Vars vars;
    const auto setup = calltable::match(urltables::setup(url), own, 0, vars, OnFailure::stop, "set-up");
    if (!setup.ok)
        return setup.diff;
    setup_stopped = setup.stopped;
    const auto down = calltable::match(urltables::teardown(), own, setup.next, vars, OnFailure::go_on, "teardown");
    if (!down.ok)
        return down.diff;
    if (down.next != own.size())
        return "calls after the teardown: " + own[down.next].line;
    return {};
}

// The stand-in's count of a summary key.
long summary_count(const Trace &t, const std::string &key)
{
    const auto s = playerrun::instance_summary(t);
    const auto it = s.find(key);
    return it == s.end() ? -1 : std::stol(it->second);
}

// The callback's command: once, 65, sent from inside RMFPMain.
void expect_one_stop_command(const Trace &t)
{
    const auto mains = t.named("RMFPMain");
    const auto commands = t.named("RMFPSendCommand");
    ASSERT_EQ(mains.size(), 1u);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].arg("command"), "65");
    EXPECT_EQ(commands[0].arg("player"), mains[0].arg("player"));
    EXPECT_EQ(commands[0].out("caller"), std::to_string(mains[0].seq));
    EXPECT_TRUE(commands[0].ok());
    EXPECT_TRUE(mains[0].ok()) << mains[0].line;
}

void expect_nothing_left(const Trace &t)
{
    const auto exit = t.summary("exit-summary");
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->at("instances"), "0");
    EXPECT_EQ(exit->at("pools"), "0");
    EXPECT_EQ(exit->at("dram_blocks"), "0");
}

// A run that played to the end: exit 0, nothing printed, the whole set-up
// and the teardown, the stop command once from the callback.
void expect_played_and_torn_down(const playerrun::PlayerRun &r, const std::string &url)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    bool stopped = true;
    EXPECT_EQ(check_setup_and_teardown(r.trace, url, stopped), "");
    EXPECT_FALSE(stopped);
    expect_one_stop_command(r.trace);
}

bool has_note(const Trace &t, const std::string &part)
{
    for (const std::string &n : t.notes)
        if (n.find(part) != std::string::npos)
            return true;
    return false;
}

// ---- The stream played to its end, from each kind of source

struct Source {
    const char *name;
    // The URL of the clip for the run (the server, when one is needed).
    std::function<std::string(const std::string &clip, const urltest::ContentServer *server)> url;
    bool http;
};

void PrintTo(const Source &c, std::ostream *os)
{
    *os << c.name;
}

const Source sources[] = {
    {"path", [](const std::string &clip, const urltest::ContentServer *) { return clip; }, false},
    {"file_url", [](const std::string &clip, const urltest::ContentServer *) { return "file://" + clip; }, false},
    {"http_url", [](const std::string &, const urltest::ContentServer *s) { return s->url("/clip.ts"); }, true},
};

class PlayUrlSources : public PlayUrl, public ::testing::WithParamInterface<Source> {};

TEST_P(PlayUrlSources, PlaysTheStreamToItsEndAndTearsDown)
{
    const Source &source = GetParam();
    const std::string clip = dir_ / "clip.ts";
    boxtest::write_file(clip, boxtest::read_file(data_file("mpeg2_mp2.ts")));
    std::unique_ptr<urltest::ContentServer> server;
    if (source.http) {
        server = std::make_unique<urltest::ContentServer>(dir_.path());
        ASSERT_TRUE(server->up());
    }
    const std::string url = source.url(clip, server.get());
    const auto r = play(url);
    expect_played_and_torn_down(r, url);
    EXPECT_EQ(summary_count(r.trace, "video_decoded"), ffprobe_pictures);
    EXPECT_EQ(summary_count(r.trace, "video_shown"), ffprobe_pictures);
    EXPECT_EQ(summary_count(r.trace, "video_eos"), 1);
    EXPECT_GT(summary_count(r.trace, "audio_shown"), 0);
    // The whole file went to the demux task.
    ASSERT_EQ(r.trace.named("RMFPMain").size(), 1u);
    EXPECT_EQ(r.trace.named("RMFPMain")[0].out("sent"),
              std::to_string(boxtest::read_file(clip).size()));
    expect_nothing_left(r.trace);
}

INSTANTIATE_TEST_SUITE_P(Sources, PlayUrlSources, ::testing::ValuesIn(sources),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The ASF file played to its end, from a path and over HTTP

struct AsfSource {
    const char *name;
    bool http;
};

void PrintTo(const AsfSource &c, std::ostream *os)
{
    *os << c.name;
}

const AsfSource asf_sources[] = {{"path", false}, {"http_url", true}};

class PlayUrlAsf : public PlayUrl, public ::testing::WithParamInterface<AsfSource> {};

TEST_P(PlayUrlAsf, PlaysTheWmaFileToItsEndAndTearsDown)
{
    const std::string clip = dir_ / "clip.asf";
    boxtest::write_file(clip, boxtest::read_file(data_file("wmav2.asf")));
    std::unique_ptr<urltest::ContentServer> server;
    if (GetParam().http) {
        server = std::make_unique<urltest::ContentServer>(dir_.path());
        ASSERT_TRUE(server->up());
    }
    const std::string url = GetParam().http ? server->url("/clip.asf") : clip;
    const auto r = play(url);
    expect_played_and_torn_down(r, url);
    // What the probe found: ASF, WMA on stream 1, no video.
    const auto infos = r.trace.named("RMFPGetStreamInfo");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].out("container"), "2");
    EXPECT_EQ(infos[0].out("audio_pid"), "1");
    EXPECT_EQ(infos[0].out("video_pid"), "8191");
    // Every audio packet ffprobe counts went to the decoder and was played.
    EXPECT_EQ(summary_count(r.trace, "audio_payloads"), ffprobe_wma_packets);
    EXPECT_EQ(summary_count(r.trace, "audio_bytes"), ffprobe_wma_bytes);
    EXPECT_EQ(summary_count(r.trace, "audio_decoded"), ffprobe_wma_packets);
    EXPECT_EQ(summary_count(r.trace, "audio_shown"), ffprobe_wma_packets);
    EXPECT_EQ(summary_count(r.trace, "audio_eos"), 1);
    EXPECT_EQ(summary_count(r.trace, "video_payloads"), 0);
    // The display path is the program's: inside RMFPMain the player only
    // attaches the video decoder's surface to the scaler and detaches it.
    ASSERT_EQ(r.trace.named("RMFPMain").size(), 1u);
    const std::string main_seq = std::to_string(r.trace.named("RMFPMain")[0].seq);
    std::vector<std::string> display_sets;
    for (const Call &c : r.trace.calls)
        if (c.is("RUASetProperty") && c.out("caller") == main_seq) {
            const long module = std::stol(c.arg("module")) & 0xFFFF;
            if (module == 6 || module == 12 || module == 15 || module == 19)
                display_sets.push_back(c.arg("module") + "/" + c.arg("property"));
        }
    EXPECT_EQ(display_sets, (std::vector<std::string>{"6/6019", "6/6019"}));
    expect_nothing_left(r.trace);
}

INSTANTIATE_TEST_SUITE_P(Sources, PlayUrlAsf, ::testing::ValuesIn(asf_sources),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- An ASF file without video whose packets carry payloads of stream 0

// Stream numbers run from 1: a payload numbered 0 names no stream and goes
// to no decoder, even in a file whose video stream number was never set.
TEST_F(PlayUrl, PayloadsOfStreamZeroGoToNoDecoder)
{
    asfw::file_plan plan = asfw::simple_plan(0x0161, false, 6);
    plan.packets[1].payloads[0].stream = 0;
    plan.packets[4].payloads[0].stream = 0;
    const asfw::Bytes b = asfw::make_file(plan);
    const std::string clip = dir_ / "zero.asf";
    boxtest::write_file(clip, std::string(b.begin(), b.end()));
    const auto r = play(clip);
    expect_played_and_torn_down(r, clip);
    EXPECT_EQ(summary_count(r.trace, "audio_payloads"), 4);
    EXPECT_EQ(summary_count(r.trace, "audio_shown"), 4);
    EXPECT_EQ(summary_count(r.trace, "audio_eos"), 1);
    EXPECT_EQ(summary_count(r.trace, "video_payloads"), 0);
    for (const Call &c : r.trace.named("RUASendData"))
        EXPECT_EQ(c.arg("module"), "28") << c.line;
    expect_nothing_left(r.trace);
}

// ---- A lasting refusal inside RMFPMain: playback ends, the teardown follows

struct Refusal {
    const char *name;
    const char *input;     // "ts" or "asf"
    const char *rule;
    const char *refused;   // the call refused, made once
};

void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.name;
}

const Refusal refusals[] = {
    {"ts_send", "ts", "RUASendData@*=9", "RUASendData"},
    {"ts_buffer", "ts", "RUAGetBuffer@*=9", "RUAGetBuffer"},
    {"asf_send", "asf", "RUASendData@*=9", "RUASendData"},
    {"asf_buffer", "asf", "RUAGetBuffer@*=9", "RUAGetBuffer"},
};

class PlayUrlRefusals : public PlayUrl, public ::testing::WithParamInterface<Refusal> {};

// The player inside RMFPMain asks again only on 7: a send or a take of a
// buffer refused for good ends playback at once with the player's own
// teardown (no end-of-stream callback), and the program tears down and
// exits with 0 with nothing left open.
TEST_P(PlayUrlRefusals, EndPlaybackAndTheProgramTearsDown)
{
    const Refusal &c = GetParam();
    const std::string clip = dir_ / (std::string("clip.") + c.input);
    boxtest::write_file(clip, boxtest::read_file(data_file(std::string(c.input) == "ts" ? "mpeg2_mp2.ts"
                                                                                       : "wmav2.asf")));
    // Asked a second time, the player would never stop asking.
    const auto r = playerrun::run_with_tripwire("play_url", {clip}, dir_ / "trace", {{"SOC_FAULT", c.rule}},
                                                std::string(c.refused) + "@2");
    EXPECT_EQ(r.status, 0);
    bool stopped = true;
    EXPECT_EQ(check_setup_and_teardown(r.trace, clip, stopped), "");
    EXPECT_FALSE(stopped);
    EXPECT_EQ(r.trace.named(c.refused).size(), 1u) << "a refusal other than 7 is not asked again";
    const auto mains = r.trace.named("RMFPMain");
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(mains[0].result, "9");
    EXPECT_TRUE(r.trace.named("RMFPSendCommand").empty());
    for (const std::string &note : r.trace.notes)
        EXPECT_EQ(note.find("left open"), std::string::npos) << note;
    expect_nothing_left(r.trace);
}

INSTANTIATE_TEST_SUITE_P(Refusals, PlayUrlRefusals, ::testing::ValuesIn(refusals),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- URLs that cannot be opened or probed: 255, no display set, and
// every handle that was opened closed again (none left to the system)

// A TCP port on 127.0.0.1 that refuses connections while the socket lives:
// bound, never listening.
class RefusingPort {
public:
    RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() { close(fd_); }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

struct Unplayable {
    const char *name;
    const char *fails_at;   // the call that fails: RMFPOpenURL or RMFPGetStreamInfo
    std::function<std::string(const boxtest::TempDir &dir, const urltest::ContentServer &server, int refusing)> url;
};

void PrintTo(const Unplayable &c, std::ostream *os)
{
    *os << c.name;
}

// An ASF file's header object GUID, then anything.
const std::string asf_start("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);

const Unplayable unplayables[] = {
    {"missing_file", "RMFPOpenURL",
     [](const boxtest::TempDir &d, const urltest::ContentServer &, int) { return d / "nothing.ts"; }},
    {"missing_file_url", "RMFPOpenURL",
     [](const boxtest::TempDir &d, const urltest::ContentServer &, int) { return "file://" + (d / "nothing.ts"); }},
    {"directory", "RMFPOpenURL", [](const boxtest::TempDir &d, const urltest::ContentServer &, int) { return d.path(); }},
    {"refused_port", "RMFPOpenURL",
     [](const boxtest::TempDir &, const urltest::ContentServer &, int port) {
         return "http://127.0.0.1:" + std::to_string(port) + "/clip.ts";
     }},
    {"http_404", "RMFPOpenURL",
     [](const boxtest::TempDir &, const urltest::ContentServer &s, int) { return s.url("/gone.ts"); }},
    {"http_missing", "RMFPOpenURL",
     [](const boxtest::TempDir &, const urltest::ContentServer &s, int) { return s.url("/nothing.ts"); }},
    {"other_scheme", "RMFPOpenURL",
     [](const boxtest::TempDir &, const urltest::ContentServer &, int) { return std::string("ftp://127.0.0.1/clip.ts"); }},
    {"text_file", "RMFPGetStreamInfo",
     [](const boxtest::TempDir &d, const urltest::ContentServer &, int) { return d / "notes.txt"; }},
    {"asf_over_http", "RMFPGetStreamInfo",
     [](const boxtest::TempDir &, const urltest::ContentServer &s, int) { return s.url("/movie.asf"); }},
    {"asf_with_wma_pro", "RMFPGetStreamInfo",
     [](const boxtest::TempDir &d, const urltest::ContentServer &, int) { return d / "wma_pro.asf"; }},
    {"stream_cut_before_its_pmt", "RMFPGetStreamInfo",
     [](const boxtest::TempDir &d, const urltest::ContentServer &, int) { return d / "pat_only.ts"; }},
};

class PlayUrlUnplayable : public PlayUrl, public ::testing::WithParamInterface<Unplayable> {};

TEST_P(PlayUrlUnplayable, ExitsWith255WithoutADisplaySetAndClosesWhatItOpened)
{
    const Unplayable &u = GetParam();
    const std::string clip = boxtest::read_file(data_file("mpeg2_mp2.ts"));
    boxtest::write_file(dir_ / "gone.ts", clip);
    boxtest::write_file(dir_ / "notes.txt", std::string(4096, 'x'));
    boxtest::write_file(dir_ / "movie.asf", asf_start + std::string(4096, '\0'));
    const asfw::Bytes pro = asfw::make_file(asfw::simple_plan(0x0162, false, 4));
    boxtest::write_file(dir_ / "wma_pro.asf", std::string(pro.begin(), pro.end()));
    // ffmpeg puts its PAT and PMT in the first two packets: the first only.
    boxtest::write_file(dir_ / "pat_only.ts", clip.substr(0, 188));
    urltest::ContentServer server(dir_.path(), {"/gone.ts=404"});
    ASSERT_TRUE(server.up());
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);

    const std::string url = u.url(dir_, server, refusing.port());
    const auto r = play(url);
    EXPECT_EQ(r.status, exit_cannot_open);
    EXPECT_EQ(r.out, "");
    const std::vector<Call> own = urltables::program_calls(r.trace);
    Vars vars;
    const auto setup = calltable::match(urltables::setup(url), own, 0, vars, OnFailure::stop, "set-up");
    ASSERT_TRUE(setup.ok) << setup.diff;
    ASSERT_TRUE(setup.stopped);
    EXPECT_EQ(own[setup.next - 1].name, u.fails_at);
    // Then only the closes of what was opened: the URL handle when the
    // probe failed, the player, the decoder-control handle, the instance.
    const auto closes = calltable::match(urltables::closes(), own, setup.next, vars, OnFailure::go_on, "closes");
    ASSERT_TRUE(closes.ok) << closes.diff;
    EXPECT_EQ(closes.next, own.size()) << "calls after the closes: " << own[closes.next].line;
    const std::vector<std::string> closed = {"RMFPCloseHandle", "DCCClose", "RUADestroyInstance"};
    ASSERT_GE(own.size(), closed.size());
    for (std::size_t i = 0; i < closed.size(); ++i)
        EXPECT_EQ(own[own.size() - closed.size() + i].name, closed[i]);
    EXPECT_EQ(r.trace.named("RMFPCloseURL").size(), std::string(u.fails_at) == "RMFPOpenURL" ? 0u : 1u);
    for (const Call &c : r.trace.calls)
        EXPECT_FALSE(c.is("RUASetProperty")) << c.line;
    expect_nothing_left(r.trace);
}

INSTANTIATE_TEST_SUITE_P(Urls, PlayUrlUnplayable, ::testing::ValuesIn(unplayables),
                         [](const auto &info) { return std::string(info.param.name); });

// The same when the library refuses a step of the probe: the stream
// information is released when it was handed out, the URL closed when it
// was opened, then the rest.
TEST_F(PlayUrl, AProbeTheLibraryRefusesClosesWhatWasOpened)
{
    const std::string clip = dir_ / "clip.ts";
    boxtest::write_file(clip, boxtest::read_file(data_file("mpeg2_mp2.ts")));
    const struct {
        const char *rule;
        std::vector<std::string> closes;
    } cases[] = {
        {"RMFPOpenURL=9", {"RMFPCloseHandle", "DCCClose", "RUADestroyInstance"}},
        {"RMFPGetStreamInfo=9", {"RMFPCloseURL", "RMFPCloseHandle", "DCCClose", "RUADestroyInstance"}},
        {"RMFPApplyStreamInfoToOptions=9",
         {"RMFPReleaseStreamInfo", "RMFPCloseURL", "RMFPCloseHandle", "DCCClose", "RUADestroyInstance"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        const auto r = play(clip, {{"SOC_FAULT", c.rule}});
        EXPECT_EQ(r.status, exit_cannot_open);
        const std::vector<Call> own = urltables::program_calls(r.trace);
        Vars vars;
        const auto setup = calltable::match(urltables::setup(clip), own, 0, vars, OnFailure::stop, "set-up");
        ASSERT_TRUE(setup.ok && setup.stopped) << setup.diff;
        const auto closes = calltable::match(urltables::closes(), own, setup.next, vars, OnFailure::go_on, "closes");
        EXPECT_TRUE(closes.ok) << closes.diff;
        std::vector<std::string> after;
        for (std::size_t i = setup.next; i < own.size(); ++i) {
            after.push_back(own[i].name);
            EXPECT_TRUE(own[i].ok()) << own[i].line;
        }
        EXPECT_EQ(after, c.closes);
        expect_nothing_left(r.trace);
    }
}

// ---- A server that drops the connection mid-stream

TEST_F(PlayUrl, ADroppedConnectionEndsPlaybackWithWhatArrived)
{
    const std::string clip = boxtest::read_file(data_file("mpeg2_mp2.ts"));
    boxtest::write_file(dir_ / "clip.ts", clip);
    // The server sends half of the body, then closes the connection.
    urltest::ContentServer server(dir_.path(), {"/clip.ts=drop"});
    ASSERT_TRUE(server.up());
    const std::string url = server.url("/clip.ts");
    const auto r = play(url);
    EXPECT_EQ(r.status, 0);
    bool stopped = true;
    EXPECT_EQ(check_setup_and_teardown(r.trace, url, stopped), "");
    EXPECT_FALSE(stopped);
    expect_one_stop_command(r.trace);
    ASSERT_EQ(r.trace.named("RMFPMain").size(), 1u);
    EXPECT_EQ(r.trace.named("RMFPMain")[0].out("sent"), std::to_string(clip.size() / 2));
    EXPECT_TRUE(has_note(r.trace, "broke off"));
    const long shown = summary_count(r.trace, "video_shown");
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, ffprobe_pictures);
    EXPECT_EQ(summary_count(r.trace, "video_eos"), 1);
    expect_nothing_left(r.trace);
}

// ---- A failing display set: the teardown still detaches and closes

struct DisplayFault {
    const char *name;
    const char *rule;
};

void PrintTo(const DisplayFault &c, std::ostream *os)
{
    *os << c.name;
}

const DisplayFault display_faults[] = {
    {"scaler_window", "RUASetProperty:6/6038=9"},
    {"scaler_6023", "RUASetProperty:6/6023=166"},
    {"mixer_sources", "RUASetProperty:12/6066=9"},
    {"mixer_input", "RUAExchangeProperty:12/6067=9"},
    {"routing", "RUASetProperty:15/4051=9"},
    {"analog_standard", "RUASetProperty:19/6090=9"},
    // A wait that fails inside the retrying set ends it too.
    {"scaler_wait", "RUAWaitForMultipleEvents:3@1=9"},
    {"audio_engine_record", "RUASetProperty:27/4186=9"},
};

class PlayUrlDisplayFaults : public PlayUrl, public ::testing::WithParamInterface<DisplayFault> {};

TEST_P(PlayUrlDisplayFaults, TeardownDetachesTheSurfaceAndClosesTheHandles)
{
    const std::string clip = dir_ / "clip.ts";
    boxtest::write_file(clip, boxtest::read_file(data_file("mpeg2_mp2.ts")));
    const auto r = play(clip, {{"SOC_FAULT", GetParam().rule}});
    EXPECT_EQ(r.status, 0);
    bool stopped = false;
    EXPECT_EQ(check_setup_and_teardown(r.trace, clip, stopped), "");
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(r.trace.named("RMFPMain").empty());
    // The last program calls: surface detached, then everything closed.
    const auto own = urltables::program_calls(r.trace);
    ASSERT_GE(own.size(), 6u);
    EXPECT_TRUE(own[own.size() - 6].is("RUASetProperty", 6, 6019)) << own[own.size() - 6].line;
    EXPECT_EQ(own[own.size() - 6].arg("data"), "00000000");
    expect_nothing_left(r.trace);
}

INSTANTIATE_TEST_SUITE_P(Faults, PlayUrlDisplayFaults, ::testing::ValuesIn(display_faults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
