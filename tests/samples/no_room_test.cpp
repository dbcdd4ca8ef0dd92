// Room that never comes. A decoder that hangs in the middle of a stream
// (the stand-in's SOC_HANG) takes nothing more: its bitstream buffer stays
// full, the demux task (or the decoder itself, fed straight) refuses every
// block with 7 and never signals room again. Every program that waits for
// room must sleep in its waits (10 ms each, the room event reset before
// each send it answers), so that after five minutes of them timing out in
// a row it gives up and tears down. A program that spins on a room event
// left raised never gets a time-out: the stand-in holds it at a call far
// beyond where it must have ended (a tripwire), and the test fails there,
// at the same point on any machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "player_run.h"
#include "soc_trace.h"
#include "stream_files.h"
#include "test_support.h"

namespace {

using soctrace::Call;
using soctrace::Trace;

// 10 ms waits for five minutes.
constexpr uint64_t room_wait_us = 10000;
constexpr uint64_t room_waits = 300'000'000 / room_wait_us;
// Well beyond what a correct run makes before it ends.
const std::string tripwire = "RUAWaitForMultipleEvents@" + std::to_string(room_waits + 20000);

// A wait for room: the room event (0x20000) among its events, a 10 ms
// time-out.
bool room_wait(const Call &c)
{
    return c.is("RUAWaitForMultipleEvents") && c.arg("events").find(":0x20000") != std::string::npos &&
           c.arg("timeout") == std::to_string(room_wait_us);
}

struct GaveUp {
    std::string why;          // empty: it gave up as it must
    uint64_t timeouts = 0;    // the room waits that timed out in a row at the end
    uint64_t span_us = 0;     // platform time from the first of them to the last
};

// After the decoder hung: the last room waits of the run all timed out,
// exactly five minutes of them, and no block was sent after them.
GaveUp gave_up(const Trace &t)
{
    GaveUp g;
    bool hung = false;
    for (const std::string &n : t.notes)
        hung = hung || n.find("hangs after") != std::string::npos;
    if (!hung) {
        g.why = "the decoder never hung: the stream is too short or the setting was not taken";
        return g;
    }
    std::size_t last = t.calls.size();
    for (std::size_t i = t.calls.size(); i-- > 0;)
        if (room_wait(t.calls[i])) {
            last = i;
            break;
        }
    if (last == t.calls.size()) {
        g.why = "no wait for room";
        return g;
    }
    // The waits of the last block: back to the last wait that answered or
    // the last block taken. On the real clock room can come between a
    // wait's time-out and the send after it, which then goes through: the
    // next block's waits count anew.
    std::size_t first = last;
    for (std::size_t i = last + 1; i-- > 0;) {
        const Call &c = t.calls[i];
        if (c.is("RUASendData") && c.ok())
            break;
        if (!room_wait(c))
            continue;
        if (c.result != "7")
            break;
        ++g.timeouts;
        first = i;
    }
    g.span_us = t.calls[last].time - t.calls[first].time;
    for (std::size_t i = last + 1; i < t.calls.size(); ++i)
        if (t.calls[i].is("RUASendData") && t.calls[i].ok()) {
            g.why = "a block was sent after the program gave up: " + t.calls[i].line;
            return g;
        }
    return g;
}

struct Hang {
    const char *name;
    const char *program;
    // Writes the input into dir; returns the program's arguments.
    std::vector<std::string> (*input)(boxtest::TempDir &dir);
    std::map<std::string, std::string> env;
    const char *input_close = "RMCloseFile";
};

void PrintTo(const Hang &h, std::ostream *os)
{
    *os << h.name;
}

std::string write(boxtest::TempDir &dir, const std::string &name, const std::string &bytes)
{
    const std::string path = dir / name;
    boxtest::write_file(path, bytes);
    return path;
}

// A minute of 25 pictures a second.
std::vector<std::string> mpeg_stream(boxtest::TempDir &dir)
{
    return {"256", "257", write(dir, "long.ts", streamfiles::mpeg(125, 2000))};
}

std::vector<std::string> mpeg_file_only(boxtest::TempDir &dir)
{
    return {mpeg_stream(dir).back()};
}

std::vector<std::string> psi_stream(boxtest::TempDir &dir)
{
    return {write(dir, "psi.ts", streamfiles::mpeg(125, 2000, true))};
}

std::vector<std::string> h264_stream(boxtest::TempDir &dir)
{
    return {"256", "257", write(dir, "long.h264.ts", streamfiles::h264(125, 2000, 1500))};
}

std::vector<std::string> asf_file(boxtest::TempDir &dir, uint16_t tag, bool video, uint32_t packets = 1500)
{
    return {write(dir, "a.asf", streamfiles::asf(tag, video, packets))};
}

std::vector<std::string> live(boxtest::TempDir &)
{
    return {"256", "257", "239.255.10.1", std::to_string(playerrun::free_udp_port())};
}

std::vector<Hang> hangs()
{
    const std::map<std::string, std::string> small = {{"SOC_BITSTREAM_LIMIT", "65536"}, {"SOC_HANG", "video@25"}};
    const std::map<std::string, std::string> straight = {{"SOC_BITSTREAM_LIMIT", "2000"}, {"SOC_HANG", "video@5"}};
    std::map<std::string, std::string> vcxo = small;
    vcxo["SOC_LIVE"] = playerrun::sample_file("mpeg2_mp2.ts") + ",loop,rounds=100";
    return {
        {"play_mpeg_scan", "play_mpeg_scan", mpeg_stream, small},
        {"play_mpeg_pause", "play_mpeg_pause", mpeg_stream, small},
        {"play_h264", "play_h264", h264_stream, small},
        {"play_output_lib", "play_output_lib", mpeg_stream, small},
        {"play_mpeg_vcxo", "play_mpeg_vcxo", live, vcxo, "RMSocketClose"},
        {"play_ts_psi", "play_ts_psi", psi_stream, small},
        {"play_url", "play_url", psi_stream, small, "RUADestroyInstance"},
        {"play_asf", "play_asf", [](boxtest::TempDir &d) { return asf_file(d, 0x0161, true); }, straight},
        {"play_wmv_wmapro", "play_wmv_wmapro", [](boxtest::TempDir &d) { return asf_file(d, 0x0162, true); },
         straight},
        {"play_wmapro", "play_wmapro", [](boxtest::TempDir &d) { return asf_file(d, 0x0162, false); },
         {{"SOC_BITSTREAM_LIMIT", "2000"}, {"SOC_HANG", "audio@5"}}},
    };
}

void expect_gave_up(const playerrun::PlayerRun &r, const char *input_close)
{
    EXPECT_EQ(r.status, 0);
    const GaveUp g = gave_up(r.trace);
    EXPECT_EQ(g.why, "");
    EXPECT_EQ(g.timeouts, room_waits) << "waits for room timed out in a row at the end";
    EXPECT_GE(g.span_us, (room_waits - 1) * room_wait_us) << "five minutes of the platform clock";
    ASSERT_FALSE(r.trace.calls.empty());
    EXPECT_EQ(r.trace.calls.back().name, input_close);
    const auto exit = r.trace.summary("exit-summary");
    ASSERT_TRUE(exit.has_value()) << "the program did not end normally";
    EXPECT_EQ(exit->at("instances"), "0");
    EXPECT_EQ(exit->at("pools"), "0");
    EXPECT_EQ(exit->at("dram_blocks"), "0");
}

class HungDecoder : public ::testing::TestWithParam<Hang> {};

TEST_P(HungDecoder, TheProgramSleepsAndGivesUpAfterFiveMinutes)
{
    const Hang &h = GetParam();
    boxtest::TempDir dir;
    const playerrun::PlayerRun r =
        playerrun::run_with_tripwire(h.program, h.input(dir), dir / "trace", h.env, tripwire);
    expect_gave_up(r, h.input_close);
}

INSTANTIATE_TEST_SUITE_P(Programs, HungDecoder, ::testing::ValuesIn(hangs()),
                         [](const auto &info) { return std::string(info.param.name); });

// The same on the real clock, sped up a hundred times: the program really
// sleeps in its waits while the hardware runs on, and five minutes pass in
// about three seconds (longer on a slow machine: the verdict does not
// depend on it).
TEST(HungDecoderOnTheRealClock, TheProgramSleepsAndGivesUpAfterFiveMinutes)
{
    for (const char *program : {"play_mpeg_scan", "play_asf"}) {
        SCOPED_TRACE(program);
        Hang h = hangs()[0];
        for (const Hang &c : hangs())
            if (std::string(c.program) == program)
                h = c;
        boxtest::TempDir dir;
        std::map<std::string, std::string> env = h.env;
        env["SOC_CLOCK"] = "real:x100";
        const playerrun::PlayerRun r =
            playerrun::run_with_tripwire(h.program, h.input(dir), dir / "trace", env, tripwire);
        expect_gave_up(r, h.input_close);
    }
}

// The room events a wait reported: "MODULE:0x20000" of the entry its index
// names (the only entry of a wait without an index).
std::string reported_room(const Call &wait)
{
    if (!wait.ok())
        return {};
    std::vector<std::string> events;
    std::stringstream list(wait.arg("events"));
    for (std::string e; std::getline(list, e, ',');)
        events.push_back(e);
    const std::string index = wait.out("index");
    const std::size_t n = index.empty() ? 0 : std::stoul(index);
    if (n >= events.size())
        return {};
    return events[n].find(":0x20000") != std::string::npos ? events[n] : std::string();
}

// A wait that reports a room event nobody reset since the last wait that
// reported it: the event was left up, and the wait answered at once without
// any room having been made.
std::string stale_room_wait(const Trace &t)
{
    std::map<std::string, bool> reported;   // event -> reported since its last reset
    for (const Call &c : t.calls) {
        if (c.is("RUAResetEvent")) {
            reported[c.arg("module") + ":" + c.arg("mask")] = false;
            continue;
        }
        if (!c.is("RUAWaitForMultipleEvents"))
            continue;
        const std::string event = reported_room(c);
        if (event.empty())
            continue;
        if (reported[event])
            return c.line;
        reported[event] = true;
    }
    return {};
}

// Playing with small decoder buffers, so that blocks are refused all along
// and room comes as pictures and frames are shown: each wait for room
// answers only room made since the event was last reset. (A program that
// leaves the event up spins through its waits until the block is taken,
// a core burnt for as long as the decoder is full.)
struct Playing {
    const char *name;
    const char *program;
    std::vector<std::string> (*input)(boxtest::TempDir &dir);
    const char *limit;
};

void PrintTo(const Playing &p, std::ostream *os)
{
    *os << p.name;
}

class RoomWaits : public ::testing::TestWithParam<Playing> {};

TEST_P(RoomWaits, AnswerOnlyRoomMadeSinceTheEventWasReset)
{
    const Playing &p = GetParam();
    boxtest::TempDir dir;
    const playerrun::PlayerRun r =
        playerrun::run(p.program, p.input(dir), dir / "trace", {{"SOC_BITSTREAM_LIMIT", p.limit}});
    ASSERT_EQ(r.status, 0);
    unsigned refused = 0;
    unsigned reported = 0;
    for (const Call &c : r.trace.calls) {
        refused += c.is("RUASendData") && c.result == "7";
        reported += c.is("RUAWaitForMultipleEvents") && !reported_room(c).empty();
    }
    EXPECT_GT(refused, 10u) << "the decoders' buffers did not fill";
    EXPECT_GT(reported, 10u) << "room was never waited for";
    EXPECT_EQ(stale_room_wait(r.trace), "");
}

std::vector<std::string> short_mpeg(boxtest::TempDir &dir)
{
    return {"256", "257", write(dir, "short.ts", streamfiles::mpeg(40, 3000))};
}

std::vector<std::string> short_asf(boxtest::TempDir &dir, uint16_t tag, bool video)
{
    return asf_file(dir, tag, video, 300);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RoomWaits,
    ::testing::Values(
        Playing{"play_mpeg_scan", "play_mpeg_scan", short_mpeg, "20000"},
        Playing{"play_mpeg_pause", "play_mpeg_pause", short_mpeg, "20000"},
        Playing{"play_output_lib", "play_output_lib", short_mpeg, "20000"},
        Playing{"play_ts_psi", "play_ts_psi", psi_stream, "20000"},
        Playing{"play_url", "play_url", psi_stream, "20000"},
        Playing{"play_asf", "play_asf", [](boxtest::TempDir &d) { return short_asf(d, 0x0161, true); }, "1000"},
        Playing{"play_wmv_wmapro", "play_wmv_wmapro",
                [](boxtest::TempDir &d) { return short_asf(d, 0x0162, true); }, "1000"},
        Playing{"play_wmapro", "play_wmapro", [](boxtest::TempDir &d) { return short_asf(d, 0x0162, false); },
                "1000"}),
    [](const auto &info) { return std::string(info.param.name); });

// A module that never takes the block and a pool that never gives a
// buffer: "not yet" for ever, which the programs ask again for five
// minutes of waits, then give up and tear down.
struct Refusal {
    const char *name;
    const char *program;
    std::vector<std::string> (*input)(boxtest::TempDir &dir);
    const char *call;   // answered 7 every time
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

class NoRoom : public ::testing::TestWithParam<Refusal> {};

TEST_P(NoRoom, NotYetForEverIsGivenUpAfterFiveMinutes)
{
    const Refusal &c = GetParam();
    boxtest::TempDir dir;
    const std::string call = c.call;
    const std::string wire = call + "@" + std::to_string(room_waits + 1);
    const playerrun::PlayerRun r =
        playerrun::run_with_tripwire(c.program, c.input(dir), dir / "trace", {{"SOC_FAULT", call + "@*=7"}}, wire);
    ASSERT_EQ(r.status, 0);
    const std::vector<Call> refused = r.trace.named(call);
    ASSERT_EQ(refused.size(), room_waits);
    for (const Call &x : refused)
        ASSERT_TRUE(x.fault && x.result == "7") << x.line;
    if (call == "RUASendData") {
        // Each refusal waited for room, and the waits timed out.
        std::size_t waits = 0;
        for (const Call &x : r.trace.calls)
            waits += room_wait(x) && x.result == "7";
        EXPECT_EQ(waits, room_waits);
        EXPECT_GE(refused.back().time - refused.front().time, (room_waits - 1) * room_wait_us)
            << "five minutes of waits";
    }
    EXPECT_EQ(r.trace.calls.back().name, "RMCloseFile");
    const auto exit = r.trace.summary("exit-summary");
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->at("instances"), "0");
    EXPECT_EQ(exit->at("pools"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, NoRoom,
    ::testing::Values(Refusal{"play_h264_send", "play_h264", h264_stream, "RUASendData"},
                      Refusal{"play_ts_psi_send", "play_ts_psi", psi_stream, "RUASendData"},
                      Refusal{"play_ts_psi_buffer", "play_ts_psi", psi_stream, "RUAGetBuffer"},
                      Refusal{"play_ts_pids_send", "play_ts_pids", mpeg_file_only, "RUASendData"},
                      Refusal{"play_ts_pids_buffer", "play_ts_pids", mpeg_file_only, "RUAGetBuffer"},
                      Refusal{"play_mpeg_scan_buffer", "play_mpeg_scan", mpeg_stream, "RUAGetBuffer"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
