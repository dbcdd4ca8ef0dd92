// The file-player stand-in's probe on streams written here: what it takes
// (PIDs, types, codecs), what it refuses, and the same stream whole and
// with its sections split over many packets; ASF files through their
// header: the streams and codecs it reports, and what it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "probe.h"
#include "ts_writer.h"

namespace {

using tsw::pmt_stream;

// The tables of a one-programme transport stream, as psi() writes them. The rows below fill it by
// position: {{{0x02, 0x700, ""}}, 7, 0x1FF0} is one stream, 7 section bytes per packet and the PMT
// on PID 0x1FF0.
struct Stream {
    std::vector<pmt_stream> streams;
    // A 188-byte packet less its 4-byte header and the pointer field in front of a section leaves
    // 183, so by default a short section fits in one packet.
    std::size_t per_packet = 183;   // section bytes per packet
    uint16_t pmt_pid = 0x1000;
};

// Programme 0 in the PAT names the network PID, not a PMT, so the probe must pass over it to reach
// programme 1. With the default split and few streams each table takes one packet, the PMT's
// starting at byte 188; the refusals below count on that when they cut or patch the string.
std::string psi(const Stream &s)
{
    tsw::Writer w;
    w.sections(0, {tsw::pat_section({{0, 0x10}, {1, s.pmt_pid}})}, s.per_packet);
    w.sections(s.pmt_pid, {tsw::pmt_section(1, 0x100, s.streams)}, s.per_packet);
    return w.data();
}

// The probe gets a pointer into the caller's bytes, so the string must live until it returns; a
// temporary argument does. An empty result means refused, with the reason in why.
std::optional<rmfp::probe_result> probe(const std::string &bytes, std::string &why)
{
    return rmfp::probe({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}, why);
}

struct Taken {
    const char *name;
    Stream stream;
    uint16_t video_pid;
    uint32_t video_codec;
    uint16_t audio_pid;   // 0x1FFF: none
};

// GoogleTest finds this by the argument's type and prints the row's name instead of the struct's
// bytes; it must stay in the type's own namespace.
void PrintTo(const Taken &c, std::ostream *os)
{
    *os << c.name;
}

// In audio_first_ac3_skipped, type 0x81 is passed over, 0x03 on 0x401 becomes the audio and 0x02
// on 0x403 the video; 0x04 and the H.264 on 0x404 come too late, so codec 1 is expected, not 7.
const Taken taken[] = {
    {"mpeg2_and_mp2", {{{0x02, 0x100, ""}, {0x03, 0x101, ""}}}, 0x100, 1, 0x101},
    {"mpeg1_video", {{{0x01, 0x200, ""}, {0x04, 0x201, ""}}}, 0x200, 1, 0x201},
    {"h264", {{{0x1B, 0x300, ""}, {0x03, 0x301, ""}}}, 0x300, 7, 0x301},
    // The first video and the first audio the decoders play, whatever order.
    {"audio_first_ac3_skipped",
     {{{0x81, 0x400, ""}, {0x03, 0x401, ""}, {0x04, 0x402, ""}, {0x02, 0x403, ""}, {0x1B, 0x404, ""}}},
     0x403, 1, 0x401},
    {"video_only", {{{0x02, 0x500, ""}}}, 0x500, 1, 0x1FFF},
    {"split_byte_by_byte", {{{0x02, 0x600, ""}, {0x03, 0x601, ""}}, 1}, 0x600, 1, 0x601},
    {"descriptors", {{{0x02, 0x700, std::string("\x52\x01\x01", 3)}, {0x03, 0x701, ""}}, 7, 0x1FF0}, 0x700, 1,
     0x701},
    // The null packets' PID carries no stream: an entry naming it is passed
    // over, else the probe would report audio on no PID.
    {"null_pid_entries_skipped",
     {{{0x03, 0x1FFF, ""}, {0x02, 0x1FFF, ""}, {0x02, 0x800, ""}}}, 0x800, 1, 0x1FFF},
};

class ProbeTakes : public ::testing::TestWithParam<Taken> {};

TEST_P(ProbeTakes, ThePidsAndCodecsOfTheFirstProgramme)
{
    const Taken &t = GetParam();
    tsw::stream_plan plan;
    plan.gops = 1;
    const std::string bytes = psi(t.stream) + tsw::make_stream(plan);
    std::string why;
    const auto r = probe(bytes, why);
    ASSERT_TRUE(r) << why;
    EXPECT_EQ(r->pmt_pid, t.stream.pmt_pid);
    EXPECT_EQ(r->video_pid, t.video_pid);
    EXPECT_EQ(r->video_codec, t.video_codec);
    EXPECT_EQ(r->audio_pid, t.audio_pid);
    // The rows with audio carry types 0x03 and 0x04, for which format 2 is expected; without audio
    // it stays 0.
    EXPECT_EQ(r->audio_format, t.audio_pid == 0x1FFF ? 0u : 2u);
}

// The row's name becomes part of the test's name, so names must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, ProbeTakes, ::testing::ValuesIn(taken),
                         [](const auto &info) { return std::string(info.param.name); });

struct Refused {
    const char *name;
    std::function<std::string()> bytes;
    const char *why;   // a part of the reason
};

void PrintTo(const Refused &c, std::ostream *os)
{
    *os << c.name;
}

std::string good()
{
    return psi({{{0x02, 0x100, ""}, {0x03, 0x101, ""}}});
}

// The ASF row gives its length, 16, because the signature holds zero bytes that would end a plain
// literal. In pmt_missing the PAT's packet stays, so the reason can name the PID it promised:
// 0x1000 is 4096.
const Refused refused[] = {
    {"empty", [] { return std::string(); }, "shorter than one transport packet"},
    {"asf", [] { return std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) + good(); },
     "ASF"},
    {"no_sync", [] { return std::string(188 * 4, 'x'); }, "not a transport stream"},
    {"sync_lost_in_second_packet", [] { std::string s = good(); s[188] = 0; return s; }, "not a transport stream"},
    {"no_pat", [] { tsw::Writer w; w.packet(0x100, true, "x"); return w.data(); }, "no PAT"},
    {"pat_without_programme",
     [] { tsw::Writer w; w.sections(0, {tsw::pat_section({{0, 0x10}})}); return w.data(); }, "no PAT"},
    {"pmt_missing", [] { return good().substr(0, 188); }, "no PMT on PID 4096"},
    {"audio_only", [] { return psi({{{0x03, 0x101, ""}, {0x81, 0x102, ""}}}); }, "no MPEG-1/2 or H.264 video"},
    {"pat_length_beyond_limit",
     [] {
         tsw::section_options o;
         // The 12-bit length field at its largest, 4095, while a PAT section may claim at most
         // 1021.
         o.length = 0xFFF;
         tsw::Writer w;
         w.sections(0, {tsw::pat_section({{1, 0x1000}}, 1, o)});
         return w.data();
     },
     "no PAT"},
    {"adaptation_field_too_long",
     [] {
         std::string s = good();
         s[3] = static_cast<char>(0x30);   // adaptation field and payload
         // With both flags set, byte 4 is read as the adaptation field's length, no longer as the
         // pointer field. Just 183 bytes follow it, so a length of 200 would put the payload
         // outside the packet.
         s[4] = static_cast<char>(200);    // longer than the packet
         return s;
     },
     "no PAT"},
};

class ProbeRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ProbeRefuses, WithTheReason)
{
    std::string why;
    EXPECT_FALSE(probe(GetParam().bytes(), why));
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Streams, ProbeRefuses, ::testing::ValuesIn(refused),
                         [](const auto &info) { return std::string(info.param.name); });

// Every cut of a good stream short of its PMT's end is refused, never read
// beyond.
TEST(Probe, EveryShorterCutIsRefusedAndTheWholeIsTaken)
{
    const std::string s = psi({{{0x02, 0x100, ""}, {0x03, 0x101, ""}}, 5});
    // At five section bytes per packet the 20-byte PAT alone takes four packets, so cuts one
    // packet apart fall inside both tables. n = 0 gives the empty input, and the loop stops before
    // the whole stream.
    for (std::size_t n = 0; n < s.size(); n += 188) {
        std::string why;
        EXPECT_FALSE(probe(s.substr(0, n), why)) << n;
    }
    std::string why;
    EXPECT_TRUE(probe(s, why)) << why;
}

// ASF: the header's figures as the probe hands them on.
struct AsfTaken {
    const char *name;
    uint16_t tag;
    bool video;
    uint32_t packet_size;
};

void PrintTo(const AsfTaken &c, std::ostream *os)
{
    *os << c.name;
}

const AsfTaken asf_taken[] = {
    {"wma", rmfp::asf_format_wma, false, 3200},
    {"wma_wmv3", rmfp::asf_format_wma, true, 1000},
    {"wma_pro", rmfp::asf_format_wma_pro, false, 2048},
    {"wma_pro_wmv3", rmfp::asf_format_wma_pro, true, 4000},
};

std::string asf_file(const asfw::file_plan &plan)
{
    const asfw::Bytes b = asfw::make_file(plan);
    return {b.begin(), b.end()};
}

class ProbeTakesAsf : public ::testing::TestWithParam<AsfTaken> {};

TEST_P(ProbeTakesAsf, WithItsStreamsAndCodecs)
{
    const AsfTaken &c = GetParam();
    const std::string file = asf_file(asfw::simple_plan(c.tag, c.video, 3, c.packet_size));
    std::string why;
    const auto r = probe(file, why);
    ASSERT_TRUE(r) << why;
    EXPECT_EQ(r->kind, rmfp::container::asf);
    EXPECT_EQ(r->asf.audio_format_tag, c.tag);
    EXPECT_EQ(r->asf.audio_stream, 1U);
    EXPECT_EQ(r->asf.video_stream, c.video ? 2U : 0U);
    EXPECT_EQ(r->asf.max_packet_size, c.packet_size);
    EXPECT_EQ(r->asf.packet_count, 3U);
    EXPECT_EQ(r->asf.audio_sample_rate, 44100U);
    if (c.video) {
        EXPECT_EQ(r->asf.video_width, 320U);
        EXPECT_EQ(r->asf.video_height, 240U);
    }
    // Nothing of a transport stream.
    EXPECT_EQ(r->video_pid, rmfp::no_pid);
    EXPECT_EQ(r->audio_pid, rmfp::no_pid);
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeTakesAsf, ::testing::ValuesIn(asf_taken),
                         [](const auto &info) { return std::string(info.param.name); });

// What the header reader refuses: another audio codec, another video
// codec, and every cut short of the data object's header.
TEST(Probe, AsfItCannotReadIsRefusedAsAsf)
{
    asfw::audio_stream mp3;
    mp3.tag = 0x0055;
    // Codec data as for WMA, so that the format tag is what sets this stream apart.
    mp3.codec = asfw::wma_codec(0);
    asfw::video_stream mpeg4;
    mpeg4.fourcc = 0x3253344D;   // "M4S2"
    asfw::file_plan wmv3 = asfw::simple_plan(rmfp::asf_format_wma, true, 1);
    asfw::file_plan other_video = wmv3;
    // The audio here is one the probe takes, which leaves the video codec as the cause of the
    // refusal.
    other_video.header_objects = {asfw::audio_properties([] {
                                      asfw::audio_stream a;
                                      a.tag = rmfp::asf_format_wma;
                                      a.codec = asfw::wma_codec(0);
                                      return a;
                                  }()),
                                  asfw::video_properties(mpeg4), asfw::file_properties(1, 3000, 1000)};
    asfw::file_plan other_audio = wmv3;
    other_audio.header_objects = {asfw::audio_properties(mp3), asfw::file_properties(1, 3000, 1000)};
    for (const auto &plan : {other_video, other_audio}) {
        std::string why;
        EXPECT_FALSE(probe(asf_file(plan), why));
        EXPECT_NE(why.find("ASF"), std::string::npos) << why;
    }
    const std::string whole = asf_file(wmv3);
    std::string why;
    ASSERT_TRUE(probe(whole, why)) << why;
    const std::size_t data_at = whole.find(std::string(reinterpret_cast<const char *>(asfw::data_guid.data()), 16));
    ASSERT_NE(data_at, std::string::npos);
    // A cut below 16 bytes would lack part of the signature that marks the file as ASF. The last
    // cut, data_at + 23, is one byte short of the data object's 16-byte GUID and 8-byte size.
    for (std::size_t n = 16; n < data_at + 24; ++n) {
        // Without this an earlier cut's reason could satisfy the check.
        why.clear();
        EXPECT_FALSE(probe(whole.substr(0, n), why)) << n;
        EXPECT_NE(why.find("ASF"), std::string::npos) << n << ": " << why;
    }
}

} // namespace
