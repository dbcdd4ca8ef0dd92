// The PAT and PMT readers of play_ts_pids, in-process, by tables of
// sections: the programme they pick, the streams they list, and sections
// that lie about their lengths or are cut short. Every section is handed
// over in a heap block of exactly its size, so that the sanitizer build
// catches a read past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "psi.h"
#include "ts_writer.h"

namespace {

using tsw::pat_entry;
using tsw::pmt_stream;

// Gives std::nullopt when the reader finds no programme to pick.
std::optional<uint16_t> pat(const std::string &section)
{
    const std::vector<uint8_t> block(section.begin(), section.end());
    return psi::first_pmt_pid(block);
}

// "type:pid" per stream, or "none" when the section is no PMT.
std::string pmt(const std::string &section)
{
    const std::vector<uint8_t> block(section.begin(), section.end());
    const auto table = psi::parse_pmt(block);
    if (!table)
        return "none";
    // A valid PMT without streams leaves this empty, so "" and "none" are different results. Types
    // print in hex and PIDs in decimal: type 0x02 on PID 0x100 gives "02:256".
    std::string out;
    for (std::size_t i = 0; i < table->count; ++i) {
        char item[32];
        std::snprintf(item, sizeof item, "%s%02x:%u", out.empty() ? "" : " ", table->streams[i].stream_type,
                      table->streams[i].pid);
        out += item;
    }
    return out;
}

// Overwrites bytes from position at on, in a copy, so one section can serve several cases. The
// size stays the same, and at() throws if a patch would run off the end. The CRC is not worked out
// again, so cases that patch and still expect a result need a reader that accepts a stale one.
std::string patched(std::string s, std::size_t at, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        s.at(at++) = static_cast<char>(b);
    return s;
}

// Changes the length field alone, for sections whose stated length doesn't match their bytes.
tsw::section_options length(uint16_t l)
{
    tsw::section_options o;
    o.length = l;
    return o;
}

struct PatCase {
    const char *what;
    std::string section;
    std::optional<uint16_t> pid;
};

TEST(PatReader, TakesTheFirstProgrammeThatIsNotTheNetwork)
{
    // The first entry takes bytes 8 to 11, with its PID in the low 13 bits of bytes 10 and 11, so
    // 0xFF 0xFF there reads as 0x1FFF. Byte 1 is normally 0xB0: 0x30 clears its top bit and 0xF0
    // sets the one below. Cutting to 12 bytes keeps the header and one entry.
    const std::vector<PatCase> cases = {
        {"one programme", tsw::pat_section({{1, 0x1000}}), 0x1000},
        {"network entries first", tsw::pat_section({{0, 0x10}, {0, 0x11}, {7, 0x1FFE}, {8, 0x200}}), 0x1FFE},
        {"the PID's top three bits are not the PID", patched(tsw::pat_section({{1, 0x1000}}), 10, {0xFF, 0xFF}),
         0x1FFF},
        {"only the network", tsw::pat_section({{0, 0x10}}), std::nullopt},
        {"the first programme's PID is 0: no later one is taken", tsw::pat_section({{0, 0x10}, {3, 0}, {4, 0x300}}),
         std::nullopt},
        {"no entries", tsw::pat_section({}), std::nullopt},
        {"a PMT is no PAT", patched(tsw::pat_section({{1, 0x1000}}), 0, {0x02}), std::nullopt},
        {"section syntax indicator clear", patched(tsw::pat_section({{1, 0x1000}}), 1, {0x30}), std::nullopt},
        {"the bit after it set", patched(tsw::pat_section({{1, 0x1000}}), 1, {0xF0}), std::nullopt},
        {"length 0x3FE is too long", tsw::pat_section({{1, 0x1000}}, 1, length(0x3FE)), std::nullopt},
        // (L - 9) / 4 entries: 12 gives none, 13 one.
        {"length 12: no entry", tsw::pat_section({{1, 0x1000}}, 1, length(12)), std::nullopt},
        {"length 13: one entry", tsw::pat_section({{1, 0x1000}}, 1, length(13)), 0x1000},
        {"length 5: below the header", tsw::pat_section({{1, 0x1000}}, 1, length(5)), std::nullopt},
        // A length beyond the buffer: the entries that are there count,
        // those the section only claims are not read.
        {"claims more than the buffer holds, programme inside",
         tsw::pat_section({{0, 0x10}, {2, 0x222}}, 1, length(0x3FD)), 0x222},
        {"claims more than the buffer holds, no programme inside",
         tsw::pat_section({{0, 0x10}}, 1, length(0x3FD)).substr(0, 12), std::nullopt},
        {"three bytes", std::string("\x00\xB0\x0D", 3), std::nullopt},
        {"nothing", std::string(), std::nullopt},
    };
    for (const PatCase &c : cases) {
        // Names the row in a failure message; EXPECT_EQ lets the remaining rows run after a
        // mismatch.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pat(c.section), c.pid);
    }
}

// The expected streams are in the form pmt() returns, "none" included.
struct PmtCase {
    const char *what;
    std::string section;
    std::string streams;
};

TEST(PmtReader, ListsTheStreamsOfACompletePmt)
{
    // The descriptor literal is in two parts because a hex escape takes every hex digit after it:
    // "\x03eng" would swallow the e. 0x1FFF is the largest PID that 13 bits can hold.
    const std::vector<pmt_stream> two = {{0x02, 0x100, ""}, {0x81, 0x1FFF, "\x0A\x03" "eng"}};
    // Either half of a split table must be refused, since one section alone would give only part
    // of the streams.
    tsw::section_options second;
    second.section_number = 1;
    second.last_section_number = 1;
    tsw::section_options first_of_two;
    first_of_two.last_section_number = 1;
    // The layout behind the offsets below is 12 header bytes, 5 for the first stream, 10 for the
    // second and 4 of CRC, 31 in all. Bytes 10 and 11 hold the programme information length, and
    // 31 - 16 = 15 covers both streams exactly. Byte 20 starts the second stream's descriptor
    // length. A stated length of 21 ends the section at byte 24 and its entries at byte 20, inside
    // the second stream, which starts at 17.
    const std::string plain = tsw::pmt_section(1, 0x100, two);
    const std::vector<PmtCase> cases = {
        {"two streams, one with descriptors", plain, "02:256 81:8191"},
        {"programme information is skipped", tsw::pmt_section(1, 0x100, two, std::string(20, 'x')),
         "02:256 81:8191"},
        {"no streams", tsw::pmt_section(1, 0x100, {}), ""},
        {"the first of two sections", tsw::pmt_section(1, 0x100, two, {}, first_of_two), "none"},
        {"the second of two sections", tsw::pmt_section(1, 0x100, two, {}, second), "none"},
        {"a PAT is no PMT", tsw::pat_section({{1, 0x1000}}), "none"},
        {"section syntax indicator clear", patched(plain, 1, {0x30}), "none"},
        {"length 0x3FE is too long", tsw::pmt_section(1, 0x100, two, {}, length(0x3FE)), "none"},
        // Programme information longer than the section.
        {"programme information past the end", patched(plain, 10, {0xF0, 0xFF}), "none"},
        {"programme information up to the CRC", patched(plain, 10, {0xF0, static_cast<uint8_t>(plain.size() - 16)}),
         ""},
        // An entry whose descriptors run past the section ends the list.
        {"descriptors past the end", patched(plain, 12 + 5 + 3, {0xF0, 0x40}), "02:256"},
        // A length shorter than the entries: those outside are not listed.
        {"a length that ends inside the second entry",
         tsw::pmt_section(1, 0x100, two, {}, length(static_cast<uint16_t>(13 + 5 + 3))), "02:256"},
        {"a length beyond the buffer", tsw::pmt_section(1, 0x100, two, {}, length(0x3FD)), "02:256 81:8191"},
        {"eleven bytes", plain.substr(0, 11), "none"},
    };
    for (const PmtCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pmt(c.section), c.streams);
    }
}

TEST(PsiReaders, ASectionCutAnywhereIsReadOnlyAsFarAsItGoes)
{
    // With two network entries in front, no cut before the end of the third entry can give a PID,
    // even though whole entries are already there.
    const std::string p = tsw::pat_section({{0, 0x10}, {0, 0x11}, {5, 0x500}});
    // Descriptors of 3, 0 and 1 bytes make entries of 8, 5 and 6 bytes, so the cuts fall at varied
    // places within them.
    const std::string m = tsw::pmt_section(1, 0x100, {{0x1B, 0x100, "abc"}, {0x0F, 0x101, ""}, {0x03, 0x102, "x"}},
                                           "info");
    for (std::size_t cut = 0; cut <= p.size(); ++cut) {
        SCOPED_TRACE("PAT cut at " + std::to_string(cut));
        // The third entry ends at byte 20.
        EXPECT_EQ(pat(p.substr(0, cut)), cut >= 20 ? std::optional<uint16_t>(0x500) : std::nullopt);
    }
    // Streams listed at the previous cut. One more byte may add a stream but must never lose one;
    // the loop doesn't fix at which cut each appears.
    std::size_t listed = 0;
    for (std::size_t cut = 0; cut <= m.size(); ++cut) {
        const std::string got = pmt(m.substr(0, cut));
        // Items are parted by single spaces, so the count is the spaces plus one: "1b:256 0f:257"
        // gives 2. Both "none" and an empty list count as 0.
        const std::size_t n = got == "none" || got.empty() ? 0 : 1 + std::count(got.begin(), got.end(), ' ');
        EXPECT_GE(n, listed) << "cut at " << cut << ": " << got;
        listed = n;
    }
    // The loop alone would also pass for a reader that never lists anything, so the whole section
    // is checked by value.
    EXPECT_EQ(pmt(m), "1b:256 0f:257 03:258");
}

TEST(StreamTypeNames, AreTheTableAndEmptyForTheRest)
{
    // Types 0x06 and 0x82 share a name, so entries are told apart by type, not by name.
    const std::vector<std::pair<uint8_t, std::string>> names = {
        {0x01, "MPEG-1 Video"},   {0x02, "MPEG-2 Video"},          {0x03, "MPEG-1 Audio"},
        {0x04, "MPEG-2 Audio"},   {0x06, "DTS Audio"},             {0x0F, "MPEG-2 AAC ADTS Audio"},
        {0x10, "MPEG-4 Video"},   {0x11, "MPEG-4 AAC Audio"},      {0x1B, "H.264 Video"},
        {0x80, "HDMV LPCM Audio"}, {0x81, "AC-3 Audio"},           {0x82, "DTS Audio"},
        {0x83, "Dolby Lossless Audio"}, {0x84, "Dolby Digital Plus Audio"}, {0x85, "DTS HD Audio"},
        {0xE6, "WMATS"},          {0xEA, "VC-1 Video"},
    };
    std::size_t named = 0;
    // The counter is wider than the type it tests: a uint8_t would wrap from 255 to 0 and the loop
    // would never end.
    for (unsigned t = 0; t < 256; ++t) {
        // Stays empty for a type outside the table, which makes the check below demand an empty
        // name for it.
        std::string want;
        for (const auto &[type, name] : names)
            if (type == t)
                want = name;
        named += want.empty() ? 0 : 1;
        EXPECT_EQ(psi::stream_type_name(static_cast<uint8_t>(t)), want) << "type " << t;
    }
    // Guards the table itself: a type entered twice or an entry with an empty name would leave
    // named below names.size().
    EXPECT_EQ(named, names.size());
}

} // namespace
