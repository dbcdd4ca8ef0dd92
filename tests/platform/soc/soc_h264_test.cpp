// The SoC stand-in's H.264 video decoder, in-process: where access units
// begin (delimiters, the first slice of a new picture), how they are timed
// (PES time stamps, the frame period of the sequence parameters' timing
// information, the default without it), streams cut anywhere, and sequence
// parameter sets cut short.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "h264.h"
#include "media.h"
#include "ts_writer.h"

namespace {

using socsim::Decoder;
using socsim::H264Scanner;

// The picture types of the units the scanner finds in es.
std::vector<uint8_t> units(const std::string &es)
{
    H264Scanner s;
    std::vector<uint8_t> found;
    for (char c : es) {
        const auto step = s.byte(static_cast<uint8_t>(c));
        if (step.unit)
            found.push_back(step.picture_type);
    }
    return found;
}

std::string sps(tsw::h264_vui vui, tsw::h264_timing timing = {1, 50}, bool high = false)
{
    return tsw::h264_nal(7, tsw::h264_sps_rbsp(vui, timing, high));
}

using tsw::h264_delimiter;
using tsw::h264_pps;
using tsw::h264_slice;

struct DetectionCase {
    const char *name;
    std::string es;
    std::vector<uint8_t> types;
};

TEST(H264AccessUnits, FoundFromDelimitersAndFirstSlices)
{
    const std::string idr = h264_slice(true, 0, 2);
    const DetectionCase cases[] = {
        {"a delimiter before each picture",
         h264_delimiter() + sps(tsw::h264_vui::none) + h264_pps() + idr + h264_delimiter() + h264_slice(false, 0, 0) +
             h264_delimiter() + h264_slice(false, 0, 1),
         {1, 2, 3}},
        {"no delimiters: a slice at macroblock 0 begins a picture",
         h264_slice(true, 0, 7) + h264_slice(true, 20, 7) + h264_slice(true, 40, 7) + h264_slice(false, 0, 5) +
             h264_slice(false, 20, 5) + h264_slice(false, 0, 6) + h264_slice(false, 20, 6),
         {1, 2, 3}},
        {"delimiters and several slices: one picture each",
         h264_delimiter() + h264_slice(true, 0, 2) + h264_slice(true, 30, 2) + h264_delimiter() +
             h264_slice(false, 0, 1) + h264_slice(false, 30, 1),
         {1, 3}},
        {"parameter sets and SEI after a picture begin the next one, whatever its first slice",
         idr + sps(tsw::h264_vui::none) + h264_pps() + tsw::h264_nal(6, std::string("\x05\x01\x00\x80", 4)) +
             h264_slice(false, 10, 0),
         {1, 2}},
        {"a delimiter and its picture's first slice count once", h264_delimiter() + idr, {1}},
        {"switching slices count as their kind", h264_slice(false, 0, 4) + h264_slice(false, 0, 3), {1, 2}},
        {"parameter sets alone are no picture", sps(tsw::h264_vui::with_timing) + h264_pps() + h264_delimiter(), {}},
        // A slice whose header is no valid code (33 zero bits) is no picture.
        {"a slice header of zeros", tsw::h264_nal(1, std::string("\x00\x00\x00\x00\x00\x80", 6)) + idr, {1}},
    };
    for (const DetectionCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(units(c.es), c.types);
    }
}

TEST(H264AccessUnits, AStreamCutAnywhereGivesTheSameUnits)
{
    const std::string es = h264_delimiter() + sps(tsw::h264_vui::with_timing) + h264_pps() +
                           h264_slice(true, 0, 2, 3) + h264_slice(true, 9, 2, 3) + h264_slice(false, 0, 0, 3) +
                           h264_slice(false, 9, 0, 3) + h264_delimiter() + h264_slice(false, 0, 1, 3);
    const std::vector<uint8_t> whole = units(es);
    ASSERT_EQ(whole, (std::vector<uint8_t>{1, 2, 3}));
    // Two decoders fed the same bytes, one in two pieces cut at every
    // position: the same pictures with the same time stamps.
    for (std::size_t cut = 1; cut < es.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Decoder d(26, true);
        d.codec = socsim::h264_codec;
        socsim::Stc stc;
        const auto *p = reinterpret_cast<const uint8_t *>(es.data());
        d.feed(p, cut, 90000, stc, 0);
        d.feed(p + cut, es.size() - cut, std::nullopt, stc, 0);
        EXPECT_EQ(d.count.decoded, 3u);
        EXPECT_EQ(d.first_pending_pts(), 90000u);
        EXPECT_EQ(d.decoded_pts, 90000u + 2 * 3600);
    }
}

// Pictures fed to a decoder as PES payloads: each entry is one PES packet
// with or without a time stamp.
struct Pes {
    std::string es;
    std::optional<uint64_t> pts;
};

std::vector<uint64_t> picture_times(const std::vector<Pes> &packets)
{
    Decoder d(26, true);
    d.codec = socsim::h264_codec;
    socsim::Stc stc;
    std::vector<uint64_t> times;
    uint64_t decoded = 0;
    for (const Pes &p : packets) {
        d.feed(reinterpret_cast<const uint8_t *>(p.es.data()), p.es.size(), p.pts, stc, 0);
        // The newest picture's time, whenever one was found.
        for (; decoded < d.count.decoded; ++decoded)
            times.push_back(d.decoded_pts);
    }
    return times;
}

TEST(H264AccessUnits, TimedByTheirPesTimeStampOrTheFramePeriod)
{
    const std::string p = h264_delimiter() + h264_slice(false, 0, 0);
    auto idr = [](tsw::h264_vui vui, tsw::h264_timing t = {1, 50}, bool high = false) {
        return h264_delimiter() + sps(vui, t, high) + h264_pps() + h264_slice(true, 0, 2);
    };
    struct Case {
        const char *name;
        std::vector<Pes> packets;
        std::vector<uint64_t> times;
    };
    const Case cases[] = {
        {"every picture stamped", {{idr(tsw::h264_vui::none), 1000}, {p, 5000}, {p, 7000}}, {1000, 5000, 7000}},
        {"30 pictures per second from the timing information",
         {{idr(tsw::h264_vui::with_timing, {1, 60}), 1000}, {p, {}}, {p, {}}},
         {1000, 4000, 7000}},
        {"NTSC timing", {{idr(tsw::h264_vui::with_timing, {1001, 60000}), 0}, {p, {}}, {p, {}}}, {0, 3003, 6006}},
        {"High profile with scaling matrices, 24 pictures per second",
         {{idr(tsw::h264_vui::with_timing, {1, 48}, true), 0}, {p, {}}},
         {0, 3750}},
        {"no timing information: the default of 25 per second",
         {{idr(tsw::h264_vui::without_timing), 100}, {p, {}}, {p, {}}},
         {100, 3700, 7300}},
        {"no VUI at all", {{idr(tsw::h264_vui::none), 100}, {p, {}}}, {100, 3700}},
        {"a stamp set again after unstamped pictures",
         {{idr(tsw::h264_vui::with_timing, {1, 60}), 0}, {p, {}}, {p, 90000}, {p, {}}},
         {0, 3000, 90000, 93000}},
        // The PES that ends inside a start code keeps its time stamp for the
        // picture whose slice begins in the next one.
        {"a start code split between PES packets",
         {{h264_delimiter() + std::string("\0\0", 2), 500}, {h264_slice(true, 0, 2).substr(2), {}}, {p, 9000}},
         {500, 9000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(picture_times(c.packets), c.times);
    }
}

TEST(H264SequenceParameters, FramePeriodFromTheirTimingInformation)
{
    struct Case {
        tsw::h264_vui vui;
        tsw::h264_timing timing;
        bool high;
        std::optional<uint64_t> period;
    };
    const Case cases[] = {
        {tsw::h264_vui::with_timing, {1, 50}, false, 3600},
        {tsw::h264_vui::with_timing, {1001, 60000}, false, 3003},
        {tsw::h264_vui::with_timing, {1, 48}, true, 3750},
        {tsw::h264_vui::with_timing, {0, 50}, false, std::nullopt},
        {tsw::h264_vui::with_timing, {1, 0}, false, std::nullopt},
        {tsw::h264_vui::with_timing, {100, 1}, false, std::nullopt},  // 200 s a frame
        {tsw::h264_vui::without_timing, {1, 50}, false, std::nullopt},
        {tsw::h264_vui::none, {1, 50}, false, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::string rbsp = tsw::h264_sps_rbsp(c.vui, c.timing, c.high);
        SCOPED_TRACE(std::to_string(c.timing.units_in_tick) + "/" + std::to_string(c.timing.time_scale) +
                     (c.high ? " high" : ""));
        EXPECT_EQ(socsim::h264_sps_frame_period(reinterpret_cast<const uint8_t *>(rbsp.data()), rbsp.size()),
                  c.period);
        // Through the scanner: the NAL unit with its emulation prevention
        // bytes, ended by the next start code.
        H264Scanner s;
        std::optional<uint64_t> seen;
        for (char b : tsw::h264_nal(7, rbsp) + h264_pps())
            if (auto step = s.byte(static_cast<uint8_t>(b)); step.period)
                seen = step.period;
        EXPECT_EQ(seen, c.period);
    }
}

TEST(H264SequenceParameters, EmulationPreventionBytesAreTakenOut)
{
    // A tick of 1 puts 00 00 00 01 into the RBSP: the NAL unit carries
    // 00 00 03 00 01, which the scanner must read as 00 00 00 01.
    const std::string rbsp = tsw::h264_sps_rbsp(tsw::h264_vui::with_timing, {1, 60});
    const std::string nal = tsw::h264_nal(7, rbsp);
    ASSERT_NE(nal.find(std::string("\0\0\3", 3), 4), std::string::npos) << "the case needs an escaped byte";
    H264Scanner s;
    std::optional<uint64_t> seen;
    for (char b : nal + h264_delimiter())
        if (auto step = s.byte(static_cast<uint8_t>(b)); step.period)
            seen = step.period;
    EXPECT_EQ(seen, std::optional<uint64_t>(3000));
}

TEST(H264SequenceParameters, CutShortTheyGiveNoTimingAndAreNotReadBeyond)
{
    // Copies of exactly the length given, so the sanitizers see any read
    // past the end.
    const std::string rbsp = tsw::h264_sps_rbsp(tsw::h264_vui::with_timing, {1, 50}, true);
    // Short of its last two bytes time_scale is never whole: nothing can be had.
    for (std::size_t n = 0; n + 2 < rbsp.size(); ++n) {
        const std::vector<uint8_t> cut(rbsp.begin(), rbsp.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(socsim::h264_sps_frame_period(cut.data(), cut.size()), std::nullopt) << n << " bytes";
    }
    EXPECT_EQ(socsim::h264_sps_frame_period(reinterpret_cast<const uint8_t *>(rbsp.data()), rbsp.size()),
              std::optional<uint64_t>(3600));
    // Junk of every length: an answer or none, never a read outside.
    std::string junk;
    for (unsigned i = 0; i < 300; ++i) {
        junk += static_cast<char>((i * 37 + 11) & 0xFF);
        const std::vector<uint8_t> bytes(junk.begin(), junk.end());
        (void)socsim::h264_sps_frame_period(bytes.data(), bytes.size());
    }
    // A unit longer than the scanner keeps is cut, not overrun.
    H264Scanner s;
    const std::string long_sps = tsw::h264_nal(7, rbsp.substr(0, 4) + std::string(1000, '\x55'));
    for (char b : long_sps + h264_pps())
        (void)s.byte(static_cast<uint8_t>(b));
}

} // namespace
