// The I-picture index pass, the scan factor and the repositioning walk, on
// transport streams made by the test writer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mpeg_index.h"
#include "soc_sim.h"
#include "test_support.h"
#include "ts_writer.h"

namespace {

using mpeg_scan::index_entry;
using tsw::B;
using tsw::I;
using tsw::P;

constexpr uint16_t vpid = 0x100;
constexpr uint16_t apid = 0x101;

struct Index {
    std::vector<index_entry> entries = std::vector<index_entry>(mpeg_scan::max_entries);
    uint32_t count = 0;
};

// Indexes the stream packet by packet, as the pass does after reading.
Index index_of(const std::string &ts, uint16_t pid = vpid)
{
    Index x;
    mpeg_scan::index_builder b(pid, x.entries.data(), &x.count);
    for (std::size_t at = 0; at + tsw::packet_size <= ts.size(); at += tsw::packet_size)
        if (!b.add(reinterpret_cast<const uint8_t *>(ts.data() + at)))
            break;
    return x;
}

std::string pic(uint8_t type)
{
    return tsw::picture(type, 40);
}

TEST(MpegIndex, EntriesSpanFromTheIPicturesPesPacketToThePictureAfterIt)
{
    tsw::Writer w;
    w.packet(0x11, true, std::string(184, '\x00'));                 // 0: another PID
    w.pes(vpid, 0xE0, 9000, tsw::sequence_header() + pic(I));       // 1: opens
    w.pes(apid, 0xC0, 9000, tsw::mp2_frame());                       // 2, 3: audio
    w.pes(vpid, 0xE0, 12600, pic(B));                                // 4: closes
    w.pes(vpid, 0xE0, 16200, pic(P));                                // 5
    w.pes(vpid, 0xE0, 19800, pic(I));                                // 6: opens
    w.pes(vpid, 0xE0, 23400, pic(P));                                // 7: closes
    const Index x = index_of(w.data());
    ASSERT_EQ(x.count, 2u);
    EXPECT_EQ(x.entries[0].start_packet, 1u);
    EXPECT_EQ(x.entries[0].byte_count, 4u * 188);
    EXPECT_EQ(x.entries[0].pts, 9000u);
    EXPECT_EQ(x.entries[1].start_packet, 6u);
    EXPECT_EQ(x.entries[1].byte_count, 2u * 188);
    EXPECT_EQ(x.entries[1].pts, 19800u);
}

TEST(MpegIndex, PesWithoutPtsKeepsTheLastOneAndOnlyTheVideoPidIsScanned)
{
    tsw::Writer w;
    w.pes(vpid, 0xE0, 45000, pic(P));
    w.pes(vpid, 0xE0, std::nullopt, pic(I));      // PTS of the packet before
    w.pes(vpid, 0xE0, std::nullopt, pic(B));
    w.pes(0x200, 0xE0, 99000, pic(I));            // other PID: PTS taken, pictures not
    w.pes(vpid, 0xE0, std::nullopt, pic(I));
    w.pes(vpid, 0xE0, 0x1FFFFFFFFull, pic(P));    // bit 32 of the PTS is dropped
    const Index x = index_of(w.data());
    ASSERT_EQ(x.count, 2u);
    EXPECT_EQ(x.entries[0].pts, 45000u);
    EXPECT_EQ(x.entries[0].start_packet, 1u);
    EXPECT_EQ(x.entries[1].pts, 99000u);
    EXPECT_EQ(x.entries[1].start_packet, 4u);

    tsw::stream_plan plan;
    EXPECT_EQ(index_of(tsw::make_stream(plan), apid).count, 0u);
}

TEST(MpegIndex, CodingTypeZeroDoesNotCloseAndOnlyIOpens)
{
    tsw::Writer w;
    w.pes(vpid, 0xE0, 1000, pic(B));
    w.pes(vpid, 0xE0, 2000, pic(P));
    w.pes(vpid, 0xE0, 3000, pic(I));   // 2: opens
    w.pes(vpid, 0xE0, 4000, pic(0));   // forbidden type: stays open
    w.pes(vpid, 0xE0, 5000, pic(4));   // D-picture closes
    const Index x = index_of(w.data());
    ASSERT_EQ(x.count, 1u);
    EXPECT_EQ(x.entries[0].start_packet, 2u);
    EXPECT_EQ(x.entries[0].byte_count, 3u * 188);
}

TEST(MpegIndex, AdaptationFieldsMoveThePayload)
{
    tsw::Writer w;
    w.pes(vpid, 0xE0, 7000, pic(I), {}, 20);   // adaptation field before the PES header
    w.pes(vpid, 0xE0, 8000, pic(P), {}, 100);
    const Index x = index_of(w.data());
    ASSERT_EQ(x.count, 1u);
    EXPECT_EQ(x.entries[0].pts, 7000u);
    EXPECT_EQ(x.entries[0].byte_count, 2u * 188);

    // A packet filled up by its adaptation field carries nothing to scan.
    tsw::Writer full;
    full.pes(vpid, 0xE0, 1, pic(I));
    full.packet(vpid, false, "", 184);
    full.pes(vpid, 0xE0, 2, pic(P));
    EXPECT_EQ(index_of(full.data()).entries[0].byte_count, 3u * 188);
}

TEST(MpegIndex, StartCodesSplitAcrossPacketsAreNotSeen)
{
    const std::string es = pic(I);
    for (std::size_t cut : {1, 2, 3, 5}) {
        // The PES header (14 bytes) and `cut` bytes of the picture start
        // code end the first packet; the rest follows in the next one.
        tsw::Writer w;
        w.pes(vpid, 0xE0, 3600, es, {14 + cut});
        w.pes(vpid, 0xE0, 7200, pic(P));
        EXPECT_EQ(index_of(w.data()).count, 0u) << cut;
    }
    // The same picture whose header lies whole in one packet is found.
    tsw::Writer whole;
    whole.pes(vpid, 0xE0, 3600, es, {14 + 6});
    whole.pes(vpid, 0xE0, 7200, pic(P));
    EXPECT_EQ(index_of(whole.data()).count, 1u);
}

TEST(MpegIndex, AStartCodeValueEndsTheRunOfZeros)
{
    // 00 00 01 B5 01 00 xx 08: a scanner that kept counting zeros after the
    // extension start code would take "01 00 .. 08" for an I-picture.
    std::string es = {0, 0, 1, static_cast<char>(0xB5), 1, 0, 0x12, 0x08};
    es += std::string(20, '\x55');
    tsw::Writer w;
    w.pes(vpid, 0xE0, 100, es);
    w.pes(vpid, 0xE0, 200, pic(P));
    EXPECT_EQ(index_of(w.data()).count, 0u);
}

TEST(MpegIndex, OnlyEverySecondIPictureOfAnAllIStreamIsIndexed)
{
    tsw::Writer w;
    for (int i = 0; i < 6; ++i)
        w.pes(vpid, 0xE0, 1000u * static_cast<uint32_t>(i), pic(I));
    const Index x = index_of(w.data());
    ASSERT_EQ(x.count, 3u);
    EXPECT_EQ(x.entries[0].pts, 0u);
    EXPECT_EQ(x.entries[1].pts, 2000u);
    EXPECT_EQ(x.entries[2].pts, 4000u);
}

TEST(MpegIndex, KeepsAtMost65535Entries)
{
    tsw::Writer w;
    w.pes(vpid, 0xE0, 1, pic(I));
    w.pes(vpid, 0xE0, 2, pic(P));
    const std::string pair = w.data();
    Index x;
    mpeg_scan::index_builder b(vpid, x.entries.data(), &x.count);
    uint32_t packets = 0;
    bool going = true;
    for (uint32_t n = 0; going && n < 70000; ++n)
        for (std::size_t at = 0; going && at < pair.size(); at += 188) {
            going = b.add(reinterpret_cast<const uint8_t *>(pair.data() + at));
            packets += going ? 1 : 0;
        }
    EXPECT_FALSE(going);
    EXPECT_EQ(x.count, 65535u);
    EXPECT_EQ(packets, 65536u * 2) << "the pass stops at the packet after the 65536th entry";
}

TEST(MpegIndex, ThePassReadsAFileInPacketsAndIgnoresATrailingPiece)
{
    boxtest::TempDir dir;
    tsw::stream_plan plan;
    plan.gop = "IPBBPBB";
    plan.gops = 3;
    std::string ts = tsw::make_stream(plan);
    boxtest::write_file(dir / "a.ts", ts + std::string(100, '\x47'));
    RMfile f = RMOpenFile((dir / "a.ts").c_str(), RM_FILE_READ);
    ASSERT_NE(f, nullptr);
    Index x;
    EXPECT_EQ(mpeg_scan::build_index(f, vpid, x.entries.data(), &x.count), mpeg_scan::index_result::done);
    RMCloseFile(f);
    ASSERT_EQ(x.count, 3u);
    EXPECT_EQ(x.entries[1].pts, 90000u + 7 * 3600);

    ASSERT_EQ(soc_sim_configure("FAULT", "RMReadFile@3=9"), 0);
    f = RMOpenFile((dir / "a.ts").c_str(), RM_FILE_READ);
    Index y;
    EXPECT_EQ(mpeg_scan::build_index(f, vpid, y.entries.data(), &y.count), mpeg_scan::index_result::read_error);
    RMCloseFile(f);
    soc_sim_configure("FAULT", "");
}

std::vector<index_entry> entries_at(std::initializer_list<uint32_t> pts)
{
    std::vector<index_entry> e;
    for (uint32_t p : pts)
        e.push_back({static_cast<uint32_t>(e.size()) * 10, 188, p});
    return e;
}

TEST(ScanFactor, SpanDividedByTheNumberOfEntries)
{
    EXPECT_EQ(mpeg_scan::scan_factor(nullptr, 0), 0.0);
    auto one = entries_at({123456});
    EXPECT_EQ(mpeg_scan::scan_factor(one.data(), 1), 0.0);
    auto two = entries_at({90000, 135000});  // half a second apart
    EXPECT_DOUBLE_EQ(mpeg_scan::scan_factor(two.data(), 2), 2.5);
    auto four = entries_at({0, 90000, 180000, 270000});
    EXPECT_DOUBLE_EQ(mpeg_scan::scan_factor(four.data(), 4), 67500 / 90000.0 * 10.0);
    // Differences are taken modulo 2^32: a wrap between entries counts as
    // the small step it is.
    auto wrap = entries_at({0xFFFFFFF0u, 0x10u});
    EXPECT_DOUBLE_EQ(mpeg_scan::scan_factor(wrap.data(), 2), 16 / 90000.0 * 10.0);
    // The average is an integer division.
    auto uneven = entries_at({0, 5});
    EXPECT_DOUBLE_EQ(mpeg_scan::scan_factor(uneven.data(), 2), 2 / 90000.0 * 10.0);
}

TEST(ScanSpeed, FactorTimesAMillionTruncatedWithinThe32BitWord)
{
    EXPECT_EQ(mpeg_scan::scan_speed_numerator(0.0), 0u);
    EXPECT_EQ(mpeg_scan::scan_speed_numerator(2.5), 2500000u);
    EXPECT_EQ(mpeg_scan::scan_speed_numerator(37028 / 90000.0 * 10.0), 4114222u);
    EXPECT_EQ(mpeg_scan::scan_speed_numerator(4294.9672955), 4294967295u) << "the largest that fits";
    // Time stamps that run backwards make the unsigned span nearly 2^32:
    // ten times the average spacing in seconds is then far beyond what the
    // clock's 32-bit numerator holds.
    auto backwards = entries_at({900000, 9000});
    const double factor = mpeg_scan::scan_factor(backwards.data(), 2);
    EXPECT_GT(factor * 1000000.0, 4294967296.0);
    EXPECT_EQ(mpeg_scan::scan_speed_numerator(factor), UINT32_MAX);
    EXPECT_EQ(mpeg_scan::scan_speed_numerator(4294.967296), UINT32_MAX);
    EXPECT_EQ(mpeg_scan::scan_speed_numerator(1e300), UINT32_MAX);
}

TEST(Reposition, FirstEntryNotBelowThePositionAndNeverOutside)
{
    auto e = entries_at({1000, 2000, 3000, 4000});
    struct Case {
        uint32_t next, pts, expected;
    };
    const Case cases[] = {
        {0, 2500, 2}, {3, 2500, 2}, {2, 2000, 1}, {1, 2000, 1}, {3, 4000, 3},
        {0, 500, 0},   // before the first entry: stays at 0
        {1, 9000, 3},  // past the last entry: stays at the last
        {4, 2500, 2},  // the index was used up in scan mode
        {9, 100, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mpeg_scan::reposition(e.data(), 4, c.next, c.pts), c.expected) << c.next << " " << c.pts;
    EXPECT_EQ(mpeg_scan::reposition(e.data(), 0, 5, 100), 0u);
}

} // namespace
