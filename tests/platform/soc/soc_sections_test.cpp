// The SoC stand-in's section path. In-process, the pieces alone: sections
// put together from packets however the writer cuts them (whole, split,
// several in a packet, byte by byte, with stuffing), packets lost or
// repeated, impossible lengths, the filter match and the CRC. Then through
// the resource-access calls: section filters, the table filter of PID 0, a
// PID filter to the second output, the receive pools, the ready mask and
// event, and a full pool losing the sections that find it full (noted and
// counted) while the demux task goes on.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "media/crc32.h"
#include "sections.h"
#include "soc_rua.h"
#include "soc_sim.h"
#include "soc_trace.h"
#include "test_support.h"
#include "ts_writer.h"

namespace {

using socsim::SectionAssembler;
using socsim::SectionFilter;

std::vector<std::string> packets_of(const std::string &ts)
{
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188)
        out.push_back(ts.substr(at, 188));
    return out;
}

// Feeds transport packets to an assembler; the sections it gives.
std::vector<std::string> assemble(SectionAssembler &a, const std::vector<std::string> &packets)
{
    std::vector<std::string> got;
    for (const std::string &p : packets) {
        const auto *b = reinterpret_cast<const uint8_t *>(p.data());
        std::size_t offset = 4;
        if ((b[3] & 0x20) != 0)
            offset = 5u + b[4];
        if ((b[3] & 0x10) == 0 || offset >= 188)
            continue;
        a.feed(b + offset, 188 - offset, (b[1] & 0x40) != 0, b[3] & 0x0F, [&](std::span<const uint8_t> s) {
            got.emplace_back(reinterpret_cast<const char *>(s.data()), s.size());
        });
    }
    return got;
}

std::vector<std::string> assemble(const std::vector<std::string> &packets)
{
    SectionAssembler a;
    return assemble(a, packets);
}

std::string pmt_of_size(std::size_t streams)
{
    std::vector<tsw::pmt_stream> es;
    for (std::size_t i = 0; i < streams; ++i)
        es.push_back({0x1B, static_cast<uint16_t>(0x100 + i), std::string(6, 'd')});
    return tsw::pmt_section(1, 0x100, es, std::string(4, 'p'));
}

struct Cut {
    const char *what;
    std::vector<std::string> sections;
    std::size_t per_packet;
};

TEST(SectionAssembly, GivesBackEverySectionHoweverThePacketsCutIt)
{
    const std::string pat = tsw::pat_section({{0, 0x10}, {1, 0x1000}});
    const std::string big = pmt_of_size(60);   // 5 + 4 + 60 * 11 + ... bytes: several packets
    ASSERT_GT(big.size(), 600u);
    const std::string small = tsw::pmt_section(2, 0x200, {{0x03, 0x201, ""}});
    const std::vector<Cut> cuts = {
        {"one section in one packet", {pat}, 183},
        {"a section over several packets", {big}, 183},
        {"several sections in one packet", {pat, small, small, pat}, 183},
        {"sections running over packet ends (pointer after a tail)", {big, small, big, pat}, 183},
        {"small pieces", {pat, big, small}, 17},
        {"a byte per packet", {small, pat}, 1},
        // 366 bytes: the second section would start in the last byte of the
        // second packet, where no pointer fits.
        {"a start that falls on the last byte of a packet", {tsw::long_section(0x40, 1, std::string(354, 'z')), pat},
         184},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.what);
        tsw::Writer w;
        w.sections(0x20, c.sections, c.per_packet);
        EXPECT_EQ(assemble(packets_of(w.data())), c.sections);
    }
}

TEST(SectionAssembly, StuffingEndsThePacketAndNothingBeforeAStartCounts)
{
    const std::string pat = tsw::pat_section({{1, 0x1000}});
    tsw::Writer w;
    // The middle of a section whose start was never seen, then a start.
    std::string middle = pat.substr(3);
    middle.resize(184, static_cast<char>(0xFF));
    w.packet(0x20, false, middle);
    // Pointer 0, the section, stuffing; a table id 0xFF is stuffing too.
    std::string payload = std::string(1, '\0') + pat + std::string(1, '\xFF') + pat;
    payload.resize(184, static_cast<char>(0xFF));
    w.packet(0x20, true, payload);
    EXPECT_EQ(assemble(packets_of(w.data())), std::vector<std::string>{pat});
}

TEST(SectionAssembly, ALostPacketDropsOnlyTheSectionItCarried)
{
    const std::string big = pmt_of_size(40);
    const std::string pat = tsw::pat_section({{1, 0x1000}});
    tsw::Writer w;
    w.sections(0x20, {big, pat}, 183);
    std::vector<std::string> packets = packets_of(w.data());
    ASSERT_GE(packets.size(), 3u);
    std::vector<std::string> lost = packets;
    lost.erase(lost.begin() + 1);
    SectionAssembler a;
    EXPECT_EQ(assemble(a, lost), std::vector<std::string>{pat});
    EXPECT_EQ(a.counters().broken, 1u);

    // A packet sent twice (same continuity counter) is taken once.
    std::vector<std::string> twice = packets;
    twice.insert(twice.begin() + 1, packets[1]);
    EXPECT_EQ(assemble(twice), (std::vector<std::string>{big, pat}));
}

TEST(SectionAssembly, ImpossibleLengthsAndPointersAreSkippedToTheNextStart)
{
    const std::string pat = tsw::pat_section({{1, 0x1000}});
    tsw::section_options too_long;
    too_long.length = 0xFFF;
    tsw::Writer w;
    // A length beyond 4093: the rest of the packet and what follows without
    // a start are skipped.
    w.sections(0x20, {tsw::pat_section({{1, 0x1000}}, 1, too_long)}, 183);
    w.packet(0x20, false, std::string(184, 'x'));
    // A pointer past the end of the packet.
    w.packet(0x20, true, std::string(1, static_cast<char>(200)) + std::string(183, 'y'));
    w.sections(0x20, {pat}, 183);
    SectionAssembler a;
    EXPECT_EQ(assemble(a, packets_of(w.data())), std::vector<std::string>{pat});
    EXPECT_EQ(a.counters().invalid, 1u);
}

struct FilterCase {
    const char *what;
    std::vector<std::pair<std::size_t, std::array<uint8_t, 3>>> bytes;   // index: value, mask, mode
    uint8_t table_id;
    bool passes;
};

TEST(SectionFilterMatch, EqualAndDifferModesOverTheTableIdAndTheBytesAfterTheLength)
{
    const std::vector<FilterCase> cases = {
        {"no mask passes all", {}, 0x00, true},
        {"table id equal", {{0, {0x02, 0xFF, 0}}}, 0x02, true},
        {"table id not equal", {{0, {0x02, 0xFF, 0}}}, 0x00, false},
        {"table id not stuffing (differ)", {{0, {0xFF, 0xFF, 2}}}, 0x00, true},
        {"stuffing refused by differ", {{0, {0xFF, 0xFF, 2}}}, 0xFF, false},
        {"equal only under the mask", {{0, {0x0F, 0x0F, 0}}}, 0xAF, true},
        {"id extension (section byte 3) equal", {{1, {0x12, 0xFF, 0}}}, 0x02, true},
        {"id extension differs from 0x12: fails", {{1, {0x12, 0xFF, 2}}}, 0x02, false},
        {"a byte past the section never matches", {{11, {0, 0x01, 0}}}, 0x02, false},
    };
    // id extension 0x1234; 12 bytes in all.
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.what);
        SectionFilter f;
        f.configured = true;
        for (const auto &[i, vmm] : c.bytes) {
            f.value[i] = vmm[0];
            f.mask[i] = vmm[1];
            f.mode[i] = vmm[2];
        }
        const std::vector<uint8_t> section = {c.table_id, 0xB0, 0x09, 0x12, 0x34, 0xC1, 0, 0, 1, 2, 3, 4};
        EXPECT_EQ(f.matches(section), c.passes);
    }
}

TEST(SectionCrc, IsTheMpegCrcAndZeroOverAWholeSection)
{
    const char *check = "123456789";
    EXPECT_EQ(media::section_crc32(reinterpret_cast<const uint8_t *>(check), 9), 0x0376E6E7u);
    EXPECT_EQ(tsw::crc32_mpeg(check), 0x0376E6E7u);
    const std::string pat = tsw::pat_section({{1, 0x1000}});
    EXPECT_EQ(media::section_crc32(reinterpret_cast<const uint8_t *>(pat.data()), pat.size()), 0u);
}

// ------------------------------------------------ through the platform calls

constexpr uint32_t section_ready = 0x100000;

class SectionPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(soc_sim_configure("CLOCK", "virtual:1000"), 0);
        ASSERT_EQ(soc_sim_configure("FAULT", ""), 0);
        ASSERT_EQ(soc_sim_configure("TRACE", trace_.c_str()), 0);
        ASSERT_EQ(RUACreateInstance(&rua_, 0), RM_STATUS_OK);
    }
    void TearDown() override
    {
        if (rua_ != nullptr)
            RUADestroyInstance(rua_);
        soc_sim_configure("TRACE", "");
        soc_sim_configure("CLOCK", "real");
    }

    RMstatus set(uint32_t module, uint32_t property, const void *v, uint32_t size)
    {
        return RUASetProperty(rua_, module, property, const_cast<void *>(v), size, 0);
    }
    RMstatus set_word(uint32_t module, uint32_t property, uint32_t w) { return set(module, property, &w, 4); }

    // A section filter slot; table id: value and mode of byte 0.
    uint32_t section_filter(uint8_t mode, uint8_t value = 0xFF)
    {
        uint32_t slot = 0;
        EXPECT_EQ(RUAGetProperty(rua_, 44, 4455, &slot, 4), RM_STATUS_OK);
        uint8_t record[44] = {};
        std::memcpy(record, &slot, 4);
        record[4] = record[5] = 0xFF;
        record[6] = value;
        record[18] = 0xFF;
        record[30] = mode;
        EXPECT_EQ(set(44, 4457, record, sizeof record), RM_STATUS_OK);
        return slot;
    }

    // Output s with its buffers and receive pool (count buffers), of type 1.
    void section_output(uint32_t s, uint32_t filter, uint32_t count = 5, uint8_t crc = 1)
    {
        const uint32_t m = (s << 8) | 45;
        uint32_t ask[5] = {0, 16384, 4, 0, 64};
        uint32_t sizes[2] = {};
        ASSERT_EQ(RUAExchangeProperty(rua_, m, 4539, ask, sizeof ask, sizes, sizeof sizes), RM_STATUS_OK);
        uint32_t record[11] = {0, 16384, 4, 0, 64, 44, 42, 0, sizes[0], 0, sizes[1]};
        record[7] = RUAMalloc(rua_, 0, 57, sizes[0]);
        record[9] = sizes[1] != 0 ? RUAMalloc(rua_, 0, 57, sizes[1]) : 0;
        blocks_.push_back(record[7]);
        ASSERT_EQ(set(m, 4540, record, sizeof record), RM_STATUS_OK);
        ASSERT_EQ(RUAOpenPool(rua_, m, count, 14, RUA_POOL_RECEIVE, &pools_[s]), RM_STATUS_OK);
        ASSERT_EQ(set_word(m, 4549, 1u << s), RM_STATUS_OK);
        const uint8_t mode[8] = {crc, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(set(m, 4550, mode, 8), RM_STATUS_OK);
        ASSERT_EQ(set_word(m, 4546, filter), RM_STATUS_OK);
        ASSERT_EQ(set_word(m, 4551, 1), RM_STATUS_OK);
    }

    void open_demux()
    {
        uint32_t request[6] = {0, 0x80000, 16, 128, 0, 0};
        uint32_t answer[2] = {};
        ASSERT_EQ(RUAExchangeProperty(rua_, 44, 4440, request, sizeof request, answer, sizeof answer), RM_STATUS_OK);
        const uint32_t block = RUAMalloc(rua_, 0, 57, answer[1]);
        uint32_t open[14] = {0, 0x80000, 16, 0, 0, 3, 128, 0, 0, block, answer[1], 0, 0, 0};
        ASSERT_EQ(set(44, 4441, open, sizeof open), RM_STATUS_OK);
        ASSERT_EQ(RUAOpenPool(rua_, 44, 16, 15, RUA_POOL_SEND, &send_), RM_STATUS_OK);
    }

    // The usual set-up: the table filter of PID 0 to output 0, a PID
    // filter of pmt_pid to output 1, both outputs with filter `pass`.
    void set_up(uint16_t pmt_pid, uint8_t mode = 2, uint8_t value = 0xFF, uint32_t count = 5, uint8_t crc = 1)
    {
        open_demux();
        const uint32_t pass = section_filter(mode, value);
        uint32_t table[2] = {0, 6};
        ASSERT_EQ(set(44, 4470, table, 8), RM_STATUS_OK);
        ASSERT_EQ(set_word(44, 4474, 1), RM_STATUS_OK);
        ASSERT_EQ(set_word(44, 4472, pass), RM_STATUS_OK);
        section_output(0, pass, count, crc);
        section_output(1, pass, count, crc);
        uint32_t slot = 0;
        ASSERT_EQ(RUAGetProperty(rua_, 44, 4459, &slot, 4), RM_STATUS_OK);
        uint8_t pid_record[16] = {};
        std::memcpy(pid_record, &slot, 4);
        std::memcpy(pid_record + 4, &pmt_pid, 2);
        pid_record[12] = 6;
        ASSERT_EQ(set(44, 4462, pid_record, 16), RM_STATUS_OK);
        uint32_t outputs[2] = {slot, 2};
        ASSERT_EQ(set(44, 4466, outputs, 8), RM_STATUS_OK);
        ASSERT_EQ(set_word(44, 4464, slot), RM_STATUS_OK);
        ASSERT_EQ(set_word(44, 4444, 0), RM_STATUS_OK);
    }

    // Sends the stream in blocks; false when the demux task refused a block.
    bool send(const std::string &ts)
    {
        for (std::size_t at = 0; at < ts.size(); at += 32768) {
            uint8_t *b = nullptr;
            if (RUAGetBuffer(send_, &b, 10000) != RM_STATUS_OK)
                return false;
            const std::size_t n = std::min<std::size_t>(32768, ts.size() - at);
            std::memcpy(b, ts.data() + at, n);
            const RMstatus s = RUASendData(rua_, 44, send_, b, static_cast<uint32_t>(n), nullptr, 0);
            RUAReleaseBuffer(send_, b);
            if (s != RM_STATUS_OK)
                return false;
        }
        return true;
    }

    uint32_t ready_mask()
    {
        uint32_t mask = 0;
        EXPECT_EQ(RUAGetProperty(rua_, 44, 4449, &mask, 4), RM_STATUS_OK);
        return mask;
    }

    bool event_up()
    {
        RUAEvent e = {44, section_ready};
        uint32_t index = 0;
        return RUAWaitForMultipleEvents(rua_, &e, 1, 0, &index) == RM_STATUS_OK;
    }

    // Every section waiting in output s's pool, released after reading.
    std::vector<std::string> receive_all(uint32_t s)
    {
        std::vector<std::string> got;
        for (;;) {
            uint8_t *data = nullptr;
            uint32_t size = 0;
            if (RUAReceiveData(rua_, (s << 8) | 45, pools_[s], &data, &size, nullptr, nullptr) != RM_STATUS_OK)
                return got;
            got.emplace_back(reinterpret_cast<const char *>(data), size);
            EXPECT_EQ(RUAReleaseBuffer(pools_[s], data), RM_STATUS_OK);
        }
    }

    boxtest::TempDir dir_;
    std::string trace_ = dir_ / "trace";
    RUA *rua_ = nullptr;
    RUABufferPool *send_ = nullptr;
    RUABufferPool *pools_[2] = {};
    std::vector<uint32_t> blocks_;
};

TEST_F(SectionPath, PatToTheFirstOutputAndThePmtPidToTheSecond)
{
    set_up(0x1000);
    const std::string pat = tsw::pat_section({{0, 0x10}, {1, 0x1000}});
    const std::string pmt = pmt_of_size(3);
    tsw::Writer w;
    w.sections(0x0000, {pat}, 183);
    w.sections(0x1000, {pmt}, 50);
    w.sections(0x1001, {pmt}, 183);  // a PID nobody filters
    EXPECT_FALSE(event_up());
    ASSERT_TRUE(send(w.data()));
    EXPECT_TRUE(event_up());
    EXPECT_EQ(ready_mask(), 3u);
    EXPECT_EQ(receive_all(0), std::vector<std::string>{pat});
    EXPECT_EQ(ready_mask(), 2u);
    EXPECT_EQ(receive_all(1), std::vector<std::string>{pmt});
    EXPECT_EQ(ready_mask(), 0u);
    RUAEvent e = {44, section_ready};
    ASSERT_EQ(RUAResetEvent(rua_, &e), RM_STATUS_OK);
    EXPECT_FALSE(event_up()) << "nothing left to receive";
}

TEST_F(SectionPath, TheEventComesBackWhileSectionsWait)
{
    set_up(0x1000);
    const std::string pat = tsw::pat_section({{1, 0x1000}});
    tsw::Writer w;
    w.sections(0, {pat, pat}, 183);
    ASSERT_TRUE(send(w.data()));
    RUAEvent e = {44, section_ready};
    uint8_t *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(RUAReceiveData(rua_, 45, pools_[0], &data, &size, nullptr, nullptr), RM_STATUS_OK);
    ASSERT_EQ(RUAResetEvent(rua_, &e), RM_STATUS_OK);
    EXPECT_TRUE(event_up()) << "one section still waits";
    EXPECT_EQ(RUAReleaseBuffer(pools_[0], data), RM_STATUS_OK);
    EXPECT_EQ(receive_all(0).size(), 1u);
}

TEST_F(SectionPath, TheTableIdIsMatchedAgainstTheFilter)
{
    // Only table id 2 passes: the PAT on output 0 is dropped.
    set_up(0x1000, 0, 0x02);
    tsw::Writer w;
    w.sections(0, {tsw::pat_section({{1, 0x1000}})}, 183);
    w.sections(0x1000, {pmt_of_size(1)}, 183);
    ASSERT_TRUE(send(w.data()));
    EXPECT_TRUE(receive_all(0).empty());
    EXPECT_EQ(receive_all(1).size(), 1u);
}

TEST_F(SectionPath, ABadCrcIsDroppedWhenTheOutputChecksIt)
{
    tsw::section_options no_crc;
    no_crc.with_crc = false;
    const std::string bad = tsw::pat_section({{1, 0x1000}}, 1, no_crc);
    const std::string good = tsw::pat_section({{1, 0x1000}});
    tsw::Writer w;
    w.sections(0, {bad, good}, 183);
    set_up(0x1000);
    ASSERT_TRUE(send(w.data()));
    EXPECT_EQ(receive_all(0), std::vector<std::string>{good});
}

// The demux task does not wait for the program: a section that finds every
// buffer of its output's pool taken is lost, with a note and a count in the
// instance summary, and the task goes on with the stream (the other
// output, and the same one once the program has given buffers back).
TEST_F(SectionPath, ASectionThatFindsItsPoolFullIsLostAndTheDemuxTaskGoesOn)
{
    struct Case {
        const char *what;
        uint32_t buffers;        // of each receive pool
        unsigned pats;           // PAT sections for output 0, in one block
        unsigned received;       // the first ones of them, in the pool
    };
    const std::vector<Case> cases = {
        {"room for all", 5, 3, 3},
        {"exactly full", 2, 2, 2},
        {"three beyond a pool of two", 2, 5, 2},
        {"a pool of one", 1, 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (rua_ == nullptr)
            SetUp();   // a fresh instance and trace for each case
        set_up(0x1000, 2, 0xFF, c.buffers);
        // The PATs one packet each (programme numbers 1, 2, ...), then a PMT
        // for output 1, then, in a later block, one more PAT.
        tsw::Writer w;
        std::vector<std::string> pats;
        for (unsigned i = 1; i <= c.pats + 1; ++i)
            pats.push_back(tsw::pat_section({{static_cast<uint16_t>(i), 0x1000}}));
        for (unsigned i = 0; i < c.pats; ++i)
            w.sections(0, {pats[i]}, 183);
        const std::string pmt = pmt_of_size(2);
        w.sections(0x1000, {pmt}, 183);
        const std::size_t first_block = w.data().size();
        w.sections(0, {pats.back()}, 183);
        const std::string ts = w.data();

        ASSERT_TRUE(send(ts.substr(0, first_block))) << "the demux task took the block";
        EXPECT_EQ(receive_all(0), std::vector<std::string>(pats.begin(), pats.begin() + c.received));
        EXPECT_EQ(receive_all(1), std::vector<std::string>{pmt});
        ASSERT_TRUE(send(ts.substr(first_block)));
        EXPECT_EQ(receive_all(0), std::vector<std::string>{pats.back()}) << "room again";

        RUADestroyInstance(rua_);
        rua_ = nullptr;
        const soctrace::Trace t = soctrace::read(trace_);
        const unsigned lost = c.pats - c.received;
        unsigned notes = 0;
        for (const std::string &n : t.notes)
            notes += n == "demux output 45: receive pool full, section lost table=0x00 size=" +
                              std::to_string(pats[0].size())
                         ? 1
                         : 0;
        EXPECT_EQ(notes, lost);
        const auto summary = t.summary("instance-summary");
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->at("sections_lost"), std::to_string(lost));
        EXPECT_EQ(summary->at("sections"), std::to_string(c.received + 2));
        EXPECT_EQ(summary->at("sections_dropped"), "0");
    }
}

TEST_F(SectionPath, OutputsRefuseAnIncompleteSetUpAndHoldTheirBlocksUntilLetGo)
{
    open_demux();
    const uint32_t pass = section_filter(2);
    EXPECT_EQ(set_word(45, 4551, 1), RM_STATUS_ERROR) << "no buffers yet";
    uint32_t ask[5] = {0, 16384, 4, 0, 64};
    uint32_t sizes[2] = {};
    ASSERT_EQ(RUAExchangeProperty(rua_, 45, 4539, ask, sizeof ask, sizes, sizeof sizes), RM_STATUS_OK);
    EXPECT_EQ(sizes[0], 65536u);
    EXPECT_EQ(sizes[1], 1024u);
    const uint32_t a = RUAMalloc(rua_, 0, 57, sizes[0]);
    const uint32_t b = RUAMalloc(rua_, 0, 57, sizes[1]);
    uint32_t record[11] = {0, 16384, 4, 0, 64, 44, 42, a, sizes[0], b, sizes[1]};
    uint32_t wrong[11];
    std::memcpy(wrong, record, sizeof wrong);
    wrong[2] = 5;
    EXPECT_EQ(set(45, 4540, wrong, sizeof wrong), RM_STATUS_ERROR) << "not as asked for";
    std::memcpy(wrong, record, sizeof wrong);
    wrong[8] = sizes[0] - 1;
    EXPECT_EQ(set(45, 4540, wrong, sizeof wrong), RM_STATUS_ERROR) << "a block too small";
    ASSERT_EQ(set(45, 4540, record, sizeof record), RM_STATUS_OK);
    EXPECT_EQ(set_word(45, 4549, 3), RM_STATUS_ERROR) << "one bit";
    ASSERT_EQ(set_word(45, 4549, 1), RM_STATUS_OK);
    EXPECT_EQ(set_word(45, 4551, 1), RM_STATUS_ERROR) << "no section filter yet";
    ASSERT_EQ(set_word(45, 4546, pass), RM_STATUS_OK);
    ASSERT_EQ(set_word(45, 4551, 1), RM_STATUS_OK);
    EXPECT_EQ(RUAFree(rua_, a), RM_STATUS_ERROR) << "in use by the output";
    EXPECT_EQ(set_word(45, 4543, pass + 1), RM_STATUS_ERROR) << "not its filter";
    ASSERT_EQ(set_word(45, 4543, pass), RM_STATUS_OK);
    EXPECT_EQ(RUAFree(rua_, b), RM_STATUS_OK);
    EXPECT_EQ(RUAFree(rua_, a), RM_STATUS_OK);
    // Freeing section filters: a free one too, one beyond the slots not.
    EXPECT_EQ(set_word(44, 4456, pass), RM_STATUS_OK);
    EXPECT_EQ(set_word(44, 4456, pass), RM_STATUS_OK);
    EXPECT_EQ(set_word(44, 4456, socsim::section_filter_slots), RM_STATUS_ERROR);
}

} // namespace
