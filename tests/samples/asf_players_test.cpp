// The three ASF players as their user runs them, on the SoC stand-in with
// a virtual clock, on files the ASF writer makes: the set-up, the packet
// loop, the end of the stream and the teardown call by call against tables
// written from the players' description; what reaches the decoders; the
// packet checks that stop playback; exit codes; and a WMA file made by
// ffmpeg played by play_asf.
#include <gtest/gtest.h>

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
                const uint32_t module = pl.stream == audio ? 28 : pl.stream == video ? 26 : 0;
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

// The run call by call from the instance on: set-up, the packet loop,
// the end of the stream (when the loop got there) and the teardown to the
// last call.
std::string expect_run(const Trace &t, player p, const asftables::stream_info &s,
                       const std::vector<asftables::buffer> &buffers, bool end_of_file, bool ends_normally,
                       uint32_t v_minus_p = 0)
{
    Vars vars;
    std::size_t at = first(t, "RUACreateInstance");
    for (const auto &[what, table] :
         std::vector<std::pair<std::string, calltable::Table>>{{"set-up", asftables::setup(p, s)},
                                                              {"packet loop", asftables::feed(p, buffers, end_of_file)}}) {
        const auto m = calltable::match(table, t.calls, at, vars, OnFailure::stop, what);
        if (!m.ok || m.stopped)
            return m.diff.empty() ? what + " stopped" : m.diff;
        at = m.next;
    }
    if (!buffers.empty() && !buffers.back().released)
        vars["held"] = 1;
    if (ends_normally) {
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
    EXPECT_EQ(expect_run(r.trace, p, info_of(p, video), buffers, true, true, video_bytes - plan.packet_size), "");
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

INSTANTIATE_TEST_SUITE_P(Each, AsfPlayers,
                         ::testing::Values(player::wmv_wmapro, player::asf, player::wmapro),
                         [](const auto &info) { return std::string(asftables::program(info.param)).substr(5); });

} // namespace
