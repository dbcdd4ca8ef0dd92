// The three ASF players as their user runs them, on the SoC stand-in with
// a virtual clock, on files the ASF writer makes: the set-up, the packet
// loop, the end of the stream and the teardown call by call against tables
// written from the players' description; what reaches the decoders; the
// packet checks that stop playback; exit codes; and a WMA file made by
// ffmpeg played by play_asf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "asf_player_tables.h"
#include "asf_writer.h"
#include "call_table.h"
#include "player_run.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_player_tables.h"

namespace {

using asfw::Bytes;
using asftables::player;
using calltable::OnFailure;
using calltable::Vars;
using playerrun::instance_summary;
using playerrun::PlayerRun;
using soctrace::Call;
using soctrace::Trace;

constexpr uint16_t wma_pro = 0x0162;
constexpr uint16_t wma = 0x0161;

uint16_t tag_of(player p)
{
    return p == player::asf ? wma : wma_pro;
}

// The header fields simple_plan writes, as the decoders must get them.
asftables::stream_info info_of(player p, bool video)
{
    asftables::stream_info s;
    s.tag = tag_of(p);
    s.rate = 44100;
    s.channels = 2;
    s.bytes_per_second = 16000;
    s.block_align = 2973;
    s.bits = 16;
    if (p == player::asf) {
        s.options = 0x0F;
    } else {
        s.options = 0xE0;
        s.word1 = 0x10;
        s.word2 = 0x1234CF;
    }
    if (video) {
        s.sequence = 0x4EF90A01;
        s.width = 320;
        s.height = 240;
    }
    return s;
}

// What the packet loop must do with a plan's packets, worked out from the
// plan (not from the file): buffers of whole packets, each payload to its
// decoder with its time and flags. Stops after `counted` packets.
std::vector<asftables::buffer> expected_buffers(player p, const asfw::file_plan &plan, uint64_t preroll,
                                                uint32_t audio, uint32_t video, std::size_t counted,
                                                uint32_t *video_bytes = nullptr)
{
    const uint32_t per_buffer = 65536 / plan.packet_size;
    const uint32_t read_size = per_buffer * plan.packet_size;
    uint64_t left = uint64_t{plan.packet_size} * plan.packets.size() + plan.tail.size();
    std::vector<asftables::buffer> buffers;
    bool key = false;
    std::size_t done = 0;
    for (std::size_t first = 0; first < plan.packets.size() || left > 0; first += per_buffer) {
        asftables::buffer b;
        b.read_size = read_size;
        b.count = static_cast<uint32_t>(std::min<uint64_t>(left, read_size));
        left -= b.count;
        const std::size_t whole = b.count / plan.packet_size;
        for (std::size_t i = first; i < first + whole; ++i) {
            if (done == counted) {
                b.released = false;
                break;
            }
            ++done;
            for (const asfw::payload &pl : plan.packets[i].payloads) {
                if (p == player::wmapro) {
                    b.sends.push_back({28, static_cast<uint32_t>(pl.data.size()), false, 0, 0});
                    continue;
                }
                key = key || pl.key;
                // Stream numbers run from 1: 0 names no stream, whatever
                // the header left undeclared.
                const uint32_t module = pl.stream == 0 ? 0 : pl.stream == audio ? 28 : pl.stream == video ? 26 : 0;
                if (module == 0)
                    continue;
                if (module == 26 && video_bytes != nullptr)
                    *video_bytes += static_cast<uint32_t>(pl.data.size());
                b.sends.push_back({module, static_cast<uint32_t>(pl.data.size()), true, pl.time - preroll,
                                   pl.offset == 0 && key ? 24u : 0u});
            }
        }
        buffers.push_back(b);
        if (!b.released)
            break;
    }
    return buffers;
}

class AsfPlayers : public ::testing::TestWithParam<player> {
protected:
    std::string write(const Bytes &b)
    {
        const std::string path = dir_ / ("f" + std::to_string(++files_) + ".asf");
        boxtest::write_file(path, std::string(b.begin(), b.end()));
        return path;
    }
    PlayerRun play(player p, const std::string &path, std::map<std::string, std::string> env = {})
    {
        return playerrun::run(asftables::program(p), {path}, dir_ / ("trace" + std::to_string(++runs_)),
                              std::move(env));
    }
    boxtest::TempDir dir_;
    int files_ = 0;
    int runs_ = 0;
};

std::size_t first(const Trace &t, const std::string &name, uint32_t module = 0, uint32_t property = 0)
{
    for (std::size_t i = 0; i < t.calls.size(); ++i)
        if (t.calls[i].is(name, module, property))
            return i;
    return t.calls.size();
}

// How the packet loop ends in a run.
enum class loop_end {
    normally,          // the end of the stream, then its end-of-stream step
    at_a_packet,       // a packet that fails a check: the teardown follows
    at_a_refusal,      // a refused call of the loop's table: the teardown follows it at once
};

// The run call by call from the instance on: set-up, the packet loop,
// the end of the stream (when the loop got there) and the teardown to the
// last call.
std::string expect_run(const Trace &t, player p, const asftables::stream_info &s,
                       const std::vector<asftables::buffer> &buffers, bool end_of_file, loop_end how,
                       uint32_t v_minus_p = 0)
{
    Vars vars;
    std::size_t at = first(t, "RUACreateInstance");
    const auto setup = calltable::match(asftables::setup(p, s), t.calls, at, vars, OnFailure::stop, "set-up");
    if (!setup.ok || setup.stopped)
        return setup.diff.empty() ? "set-up stopped" : setup.diff;
    const auto loop = calltable::match(asftables::feed(p, buffers, end_of_file), t.calls, setup.next, vars,
                                       OnFailure::stop, "packet loop");
    if (!loop.ok)
        return loop.diff;
    if (loop.stopped != (how == loop_end::at_a_refusal))
        return loop.stopped ? "packet loop stopped at " + t.calls[loop.next - 1].line
                            : "the packet loop went on after where it should have stopped";
    at = loop.next;
    if (tstables::holds_buffer(t.calls, setup.next, at))
        vars["held"] = 1;
    if (how == loop_end::normally) {
        const auto e = calltable::match(asftables::end_of_stream(p, v_minus_p), t.calls, at, vars, OnFailure::stop,
                                        "end of stream");
        if (!e.ok || e.stopped)
            return e.diff.empty() ? "end of stream stopped" : e.diff;
        at = e.next;
    }
    const auto down = calltable::match(asftables::teardown(p), t.calls, at, vars, OnFailure::go_on, "teardown");
    if (!down.ok)
        return down.diff;
    if (down.next != t.calls.size())
        return "calls after the teardown: " + t.calls[down.next].line;
    return {};
}

TEST_P(AsfPlayers, PlaysAFileToItsEndCallByCall)
{
    const player p = GetParam();
    const bool video = p != player::wmapro;
    const asfw::file_plan plan = asfw::simple_plan(tag_of(p), video, 12);
    const PlayerRun r = play(p, write(asfw::make_file(plan)));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    uint32_t video_bytes = 0;
    const auto buffers = expected_buffers(p, plan, 3000, 1, 2, 12, &video_bytes);
    EXPECT_EQ(expect_run(r.trace, p, info_of(p, video), buffers, true, loop_end::normally,
                         video_bytes - plan.packet_size),
              "");
    // The file is read from its header on, then positioned at the first packet.
    const auto seeks = r.trace.named("RMSeekFile");
    const uint64_t header_size = asfw::make_file(plan).size() - 50 - 12 * 1000;
    if (p == player::asf) {
        ASSERT_EQ(seeks.size(), 2u);
        EXPECT_EQ(seeks[0].arg("position"), "0");
    } else {
        ASSERT_EQ(seeks.size(), 1u);
    }
    EXPECT_EQ(seeks.back().arg("position"), std::to_string(header_size + 50));
    const auto s = instance_summary(r.trace);
    EXPECT_EQ(s.at("audio_payloads"), video ? "6" : "12");
    EXPECT_EQ(s.at("audio_objects"), video ? "6" : "12");
    EXPECT_EQ(s.at("audio_shown"), video ? "6" : "12");
    EXPECT_EQ(s.at("audio_eos"), "1");
    EXPECT_EQ(s.at("video_payloads"), video ? "6" : "0");
    EXPECT_EQ(s.at("video_shown"), video ? "6" : "0");
    EXPECT_EQ(s.at("dram_blocks"), "0");
    const auto exit = r.trace.summary("exit-summary");
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->at("files"), "0");
    EXPECT_EQ(exit->at("pools"), "0");
}

// Files with one property each, played call by call: the loop's sends are
// worked out from the plan.
struct Variant {
    const char *what;
    asfw::file_plan plan;
    uint32_t audio = 1;            // stream numbers the header declares (0: none)
    uint32_t video = 2;
    std::size_t counted = 1000;    // packets the loop plays before it stops on the count
};

std::vector<Variant> variants(player p)
{
    const bool video = p != player::wmapro;
    const uint16_t tag = tag_of(p);
    std::vector<Variant> v;
    auto base = [&](uint32_t n, uint32_t packet_size = 1000) { return asfw::simple_plan(tag, video, n, packet_size); };
    {
        Variant x{"a packet size that does not divide 65536", base(30, 3000)};
        v.push_back(x);
    }
    {
        Variant x{"several payloads with each length type, and a packet of none", base(0)};
        uint32_t time = 3000;
        for (uint8_t type : {1, 2, 3, 2}) {
            asfw::packet pk;
            pk.payload_length_type = type;
            pk.offset_type = type;
            pk.replicated_type = type;
            for (uint8_t i = 0; i < 3; ++i) {
                asfw::payload pl;
                pl.stream = static_cast<uint8_t>(video && i == 1 ? 2 : 1);
                pl.key = i == 2 && type == 2;
                pl.time = time;
                time += 20;
                pl.data.assign(50u + i * 10u, i);
                pk.payloads.push_back(pl);
            }
            x.plan.packets.push_back(pk);
        }
        asfw::packet empty;
        empty.multiple = true;
        x.plan.packets.insert(x.plan.packets.begin() + 2, empty);
        x.plan.header_objects[0] = asfw::file_properties(5, 3000, 1000, 1000);
        v.push_back(x);
    }
    {
        Variant x{"no error correction, padding of one byte's length, a continuation payload", base(6)};
        for (auto &pk : x.plan.packets) {
            pk.error_correction = 0;
            pk.padding_type = 1;
            pk.payloads[0].data.resize(800);   // a padding of less than 256 bytes
        }
        x.plan.packets[3].payloads[0].offset = 300;
        x.plan.packets[3].payloads[0].key = false;
        v.push_back(x);
    }
    {
        Variant x{"a key frame only in the middle", base(8)};
        for (auto &pk : x.plan.packets)
            pk.payloads[0].key = false;
        x.plan.packets[5].payloads[0].key = true;
        v.push_back(x);
    }
    {
        Variant x{"fewer packets than the count", base(7)};
        x.plan.header_objects[0] = asfw::file_properties(20, 3000, 1000, 1000);
        x.plan.tail = Bytes(400, 0x82);   // a piece of a packet at the end is not a packet
        v.push_back(x);
    }
    {
        Variant x{"more packets than the count", base(12)};
        x.plan.header_objects[0] = asfw::file_properties(5, 3000, 1000, 1000);
        x.counted = 5;
        v.push_back(x);
    }
    {
        Variant x{"payloads of a stream that no decoder plays", base(6)};
        x.plan.packets[1].payloads[0].stream = 7;
        x.plan.packets[4].payloads[0].stream = 7;
        x.plan.packets[4].payloads[0].key = true;   // its key frame still counts
        v.push_back(x);
    }
    {
        // A payload numbered 0 names no stream: with video it reaches
        // neither decoder, and without a video stream it must not reach
        // the video decoder either (which takes no payload then and would
        // refuse it for ever). play_wmapro sends every payload to audio.
        Variant x{"payloads of stream 0", base(6)};
        x.plan.packets[1].payloads[0].stream = 0;
        x.plan.packets[4].payloads[0].stream = 0;
        v.push_back(x);
        Variant y{"payloads of stream 0 in a file without video", asfw::simple_plan(tag, false, 6)};
        y.plan.packets[0].payloads[0].stream = 0;
        y.plan.packets[3].payloads[0].stream = 0;
        y.video = 0;
        v.push_back(y);
    }
    {
        Variant x{"a second audio stream: the last one declared plays", base(6)};
        asfw::audio_stream second;
        second.number = 3;
        second.tag = tag;
        second.codec = tag == wma ? asfw::wma_codec(0x0F) : asfw::wma_pro_codec(0x10, 0x1234CF, 0xE0);
        x.plan.header_objects.push_back(asfw::audio_properties(second));
        x.plan.packets[2].payloads[0].stream = 3;
        x.plan.packets[4].payloads[0].stream = 3;
        x.audio = 3;
        v.push_back(x);
    }
    return v;
}

TEST_P(AsfPlayers, PlaysFilesOfEachKindCallByCall)
{
    const player p = GetParam();
    const bool video = p != player::wmapro;
    for (const Variant &x : variants(p)) {
        SCOPED_TRACE(x.what);
        const PlayerRun r = play(p, write(asfw::make_file(x.plan)));
        ASSERT_EQ(r.status, 0);
        uint32_t video_bytes = 0;
        const std::size_t counted = std::min(x.counted, x.plan.packets.size());
        const auto buffers = expected_buffers(p, x.plan, 3000, x.audio, x.video, counted, &video_bytes);
        const bool stopped_on_count = x.counted < x.plan.packets.size();
        EXPECT_EQ(expect_run(r.trace, p, info_of(p, video && x.video != 0), buffers, !stopped_on_count,
                             loop_end::normally, video_bytes - x.plan.packet_size),
                  "");
        std::size_t sends = 0;
        for (const auto &b : buffers)
            sends += b.sends.size();
        const auto s = instance_summary(r.trace);
        EXPECT_EQ(std::stoul(s.at("audio_payloads")) + std::stoul(s.at("video_payloads")), sends);
        EXPECT_EQ(s.at("audio_eos"), "1");
        EXPECT_EQ(s.at("dram_blocks"), "0");
    }
}

TEST_P(AsfPlayers, RefusedFilesEndWith255BeforeAnyDecoderIsOpened)
{
    const player p = GetParam();
    const bool video = p != player::wmapro;
    auto with_packet_size = [&](uint32_t size) {
        asfw::file_plan plan = asfw::simple_plan(tag_of(p), video, 3);
        plan.header_objects[0] = asfw::file_properties(3, 3000, size, size);
        if (size != 0 && size <= 65536)
            plan.packet_size = size;
        return plan;
    };
    asfw::file_plan command = asfw::simple_plan(tag_of(p), video, 3);
    command.header_objects.push_back(asfw::other_properties(asfw::command_media_guid, 4));
    asfw::file_plan other_codec = asfw::simple_plan(p == player::asf ? wma_pro : wma, video, 3);
    asfw::file_plan no_properties = asfw::simple_plan(tag_of(p), video, 3);
    no_properties.header_objects.erase(no_properties.header_objects.begin());
    const std::vector<std::pair<const char *, asfw::file_plan>> cases = {
        {"maximum packet size 0", with_packet_size(0)},
        {"maximum packet size above 65536", with_packet_size(65537)},
        {"no file properties (no packet size)", no_properties},
        {"a script-command stream", command},
        {"the other audio codec", other_codec},
    };
    for (const auto &[what, plan] : cases) {
        SCOPED_TRACE(what);
        const PlayerRun r = play(p, write(asfw::make_file(plan)));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(first(r.trace, "RUACreateInstance"), r.trace.calls.size());
        EXPECT_EQ(first(r.trace, "RMSeekFile"), r.trace.calls.size());
        ASSERT_FALSE(r.trace.calls.empty());
        EXPECT_EQ(r.trace.calls.back().name, "RMCloseFile");
        const auto exit = r.trace.summary("exit-summary");
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->at("files"), "0");
    }
    // The largest packet that fits a buffer plays.
    const asfw::file_plan largest = with_packet_size(65536);
    const PlayerRun r = play(p, write(asfw::make_file(largest)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(instance_summary(r.trace).at("audio_eos"), "1");
    EXPECT_EQ(r.trace.named("RMReadFile").back().arg("size"), "65536");

    const PlayerRun missing = playerrun::run(asftables::program(p), {dir_ / "none.asf"}, dir_ / "trace.none");
    EXPECT_EQ(missing.status, 255);
    const PlayerRun no_args = playerrun::run(asftables::program(p), {}, dir_ / "trace.noargs");
    EXPECT_EQ(no_args.status, 255);
    EXPECT_NE(no_args.err.find("usage"), std::string::npos);
}

// A packet that fails a check ends playback where it stands: nothing of it
// is sent, the teardown follows (the buffer it lies in is given back
// there), and the exit code is 0.
TEST_P(AsfPlayers, APacketThatFailsACheckStopsPlayback)
{
    const player p = GetParam();
    const bool video = p != player::wmapro;
    auto broken = [&](auto change) {
        asfw::file_plan plan = asfw::simple_plan(tag_of(p), video, 6);
        change(plan.packets[3]);
        return plan;
    };
    const std::vector<std::pair<const char *, asfw::file_plan>> cases = {
        {"reserved bits", broken([](asfw::packet &k) { k.first_byte = 0x40; })},
        {"no replicated data", broken([](asfw::packet &k) { k.replicated_type = 0; })},
        {"compressed payload", broken([](asfw::packet &k) { k.payloads[0].replicated = 1; })},
        {"replicated data of 7 bytes", broken([](asfw::packet &k) { k.payloads[0].replicated = 7; })},
        {"padding beyond the packet", broken([](asfw::packet &k) { k.padding = 2000; })},
        {"a payload length beyond the packet", broken([](asfw::packet &k) {
             k.multiple = true;
             k.payloads[0].data.resize(900);
             k.payloads.push_back(k.payloads[0]);
         })},
    };
    for (const auto &[what, plan] : cases) {
        SCOPED_TRACE(what);
        const PlayerRun r = play(p, write(asfw::make_file(plan)));
        EXPECT_EQ(r.status, 0);
        auto buffers = expected_buffers(p, plan, 3000, 1, 2, 3);
        ASSERT_EQ(buffers.size(), 1u);
        buffers[0].released = false;
        EXPECT_EQ(expect_run(r.trace, p, info_of(p, video), buffers, false, loop_end::at_a_packet), "");
        EXPECT_EQ(instance_summary(r.trace).at("dram_blocks"), "0");
    }
}

TEST_P(AsfPlayers, AFailedSeekClosesTheFileOnly)
{
    const player p = GetParam();
    const std::string path = write(asfw::make_file(asfw::simple_plan(tag_of(p), p != player::wmapro, 3)));
    for (const char *rule : {"RMSeekFile@1=9", "RMSeekFile@2=9"}) {
        if (p != player::asf && std::string(rule) == "RMSeekFile@2=9")
            continue;
        const PlayerRun r = play(p, path, {{"SOC_FAULT", rule}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(first(r.trace, "RUACreateInstance"), r.trace.calls.size());
        Vars vars;
        const std::size_t seek = first(r.trace, "RMSeekFile") + (std::string(rule).back() == '9' && rule[11] == '2');
        const auto m = calltable::match(asftables::teardown_without_instance(), r.trace.calls, seek + 1, vars,
                                        OnFailure::go_on, "teardown");
        EXPECT_TRUE(m.ok && m.next == r.trace.calls.size()) << m.diff;
    }
}

// A pool or decoder that keeps refusing (9, not the 7 of "not yet") is
// asked once: the loop goes straight to the teardown, which gives back the
// buffer still held, and the program ends with 0 and nothing left open.
TEST_P(AsfPlayers, ALastingRefusalInThePacketLoopGoesToTheTeardown)
{
    const player p = GetParam();
    const bool video = p != player::wmapro;
    const asfw::file_plan plan = asfw::simple_plan(tag_of(p), video, 6);
    const std::string path = write(asfw::make_file(plan));
    auto buffers = expected_buffers(p, plan, 3000, 1, 2, 6);
    ASSERT_FALSE(buffers.empty());
    // The first send is refused: the loop's table up to it.
    auto refused_send = std::vector<asftables::buffer>{buffers[0]};
    refused_send[0].sends.resize(1);
    refused_send[0].released = false;
    const struct {
        const char *rule;
        std::vector<asftables::buffer> loop;   // as far as the refused call
        const char *refused;
    } cases[] = {
        {"RUASendData@*=9", refused_send, "RUASendData"},
        // No buffer: the loop's table begins with the take, refused.
        {"RUAGetBuffer@*=9", {}, "RUAGetBuffer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        // Asked a second time, the program would never stop asking.
        const PlayerRun r = playerrun::run_with_tripwire(asftables::program(p), {path},
                                                         dir_ / ("trace" + std::to_string(++runs_)),
                                                         {{"SOC_FAULT", c.rule}}, std::string(c.refused) + "@2");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.trace.named(c.refused).size(), 1u) << "a refusal other than 7 is not asked again";
        const bool no_buffer = std::string(c.refused) == "RUAGetBuffer";
        EXPECT_EQ(expect_run(r.trace, p, info_of(p, video), c.loop, no_buffer, loop_end::at_a_refusal), "");
        const auto exit = r.trace.summary("exit-summary");
        ASSERT_TRUE(exit) << "the program did not end normally";
        EXPECT_EQ(exit->at("instances"), "0");
        EXPECT_EQ(exit->at("pools"), "0");
        EXPECT_EQ(exit->at("files"), "0");
        EXPECT_EQ(exit->at("dram_blocks"), "0");
    }
}

// A decoder that never reports the end of its stream (its marker is
// answered 6 but never reaches it) keeps the end-of-stream wait timing out:
// the wait gives up after samples::end_wait_limit_us (five minutes) of
// time-outs in a row and the teardown follows.
TEST_P(AsfPlayers, AnEndOfStreamThatNeverComesEndsTheWait)
{
    const player p = GetParam();
    const bool video = p != player::wmapro;
    const asfw::file_plan plan = asfw::simple_plan(tag_of(p), video, 4);
    const char *lost_marker = p == player::asf ? "RUASetProperty:28/4114=6" : "RUASetProperty:28/4115=6";
    const PlayerRun r = play(p, write(asfw::make_file(plan)), {{"SOC_FAULT", lost_marker}});
    EXPECT_EQ(r.status, 0);
    uint32_t video_bytes = 0;
    const auto buffers = expected_buffers(p, plan, 3000, 1, 2, 4, &video_bytes);
    EXPECT_EQ(expect_run(r.trace, p, info_of(p, video), buffers, true, loop_end::normally,
                         video_bytes - plan.packet_size),
              "");
    // The last waits: every one timed out, on the audio decoder's event
    // alone, as many as fit in the limit.
    const uint32_t timeout = p == player::wmapro ? 1000000 : 100000;
    std::vector<Call> waits;
    for (const Call &c : r.trace.named("RUAWaitForMultipleEvents"))
        if (c.arg("events") == "28:0x8")
            waits.push_back(c);
    std::size_t timed_out = 0;
    for (auto w = waits.rbegin(); w != waits.rend() && w->result == "7"; ++w, ++timed_out)
        EXPECT_EQ(w->arg("timeout"), std::to_string(timeout));
    EXPECT_EQ(timed_out, 300'000'000u / timeout);
    ASSERT_FALSE(waits.empty());
    // Nothing but the teardown after the last of them.
    EXPECT_TRUE(r.trace.calls[waits.back().seq].is("RUAResetEvent", 28)) << r.trace.calls[waits.back().seq].line;
    EXPECT_EQ(instance_summary(r.trace).at("audio_eos"), "0");
    const auto exit = r.trace.summary("exit-summary");
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->at("instances"), "0");
}

// Without a video stream the video decoder gets nothing but its markers:
// its end of stream, and the display's, must still come, or the player
// would wait for ever.
TEST(AsfWithoutVideo, PlayWmvWmaproEndsAnAudioOnlyFile)
{
    boxtest::TempDir dir;
    const asfw::file_plan plan = asfw::simple_plan(wma_pro, false, 5);
    const Bytes b = asfw::make_file(plan);
    boxtest::write_file(dir / "a.asf", std::string(b.begin(), b.end()));
    const PlayerRun r = playerrun::run("play_wmv_wmapro", {dir / "a.asf"}, dir / "trace");
    ASSERT_EQ(r.status, 0);
    const auto s = instance_summary(r.trace);
    EXPECT_EQ(s.at("audio_payloads"), "5");
    EXPECT_EQ(s.at("audio_eos"), "1");
    EXPECT_EQ(s.at("video_eos"), "1");
    // The all-zero sequence record of a file without video.
    const auto seq = std::find_if(r.trace.calls.begin(), r.trace.calls.end(),
                                  [](const Call &c) { return c.is("RUASetProperty", 26, 4117); });
    ASSERT_NE(seq, r.trace.calls.end());
    EXPECT_EQ(seq->arg("data"), "000000000000000000000000");
    // Every one of the three events came: the last wait has one left.
    const auto waits = r.trace.named("RUAWaitForMultipleEvents");
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.back().arg("count"), "1");
    EXPECT_TRUE(waits.back().ok());
}

// A file no one here wrote: WMA from ffmpeg, audio only, played by
// play_asf to its end. ffprobe's figures are in data/README.md.
TEST(AsfFromFfmpeg, PlayAsfPlaysEveryPayloadOfAWmaFile)
{
    boxtest::TempDir dir;
    const std::string path = std::string(std::getenv("BOX_SAMPLE_DATA")) + "/wmav2.asf";
    const PlayerRun r = playerrun::run("play_asf", {path}, dir / "trace");
    ASSERT_EQ(r.status, 0);
    const auto s = instance_summary(r.trace);
    EXPECT_EQ(s.at("audio_payloads"), "65");
    EXPECT_EQ(s.at("audio_objects"), "65");
    EXPECT_EQ(s.at("audio_bytes"), "24115");
    EXPECT_EQ(s.at("audio_shown"), "65");
    EXPECT_EQ(s.at("audio_eos"), "1");
    EXPECT_EQ(s.at("video_payloads"), "0");
    EXPECT_EQ(s.at("dram_blocks"), "0");
    // The decoder got the file's format: WMA, 44.1 kHz, one channel.
    const auto format = std::find_if(r.trace.calls.begin(), r.trace.calls.end(),
                                     [](const Call &c) { return c.is("RUASetProperty", 28, 4213); });
    ASSERT_NE(format, r.trace.calls.end());
    const auto w = soctrace::to_words(format->arg("data"));
    EXPECT_EQ(w[0] & 0xFFFF, 0x0161u);
    EXPECT_EQ(w[1], 44100u);
    EXPECT_EQ(w[2] & 0xFF, 1u);
    // Packets of 3200 bytes: 20 to a buffer.
    EXPECT_EQ(r.trace.named("RMReadFile").back().arg("size"), "64000");
}

INSTANTIATE_TEST_SUITE_P(Each, AsfPlayers,
                         ::testing::Values(player::wmv_wmapro, player::asf, player::wmapro),
                         [](const auto &info) { return std::string(asftables::program(info.param)).substr(5); });

} // namespace
