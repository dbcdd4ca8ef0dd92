// The TVP5150 driver against the simulated decoder on the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "chip_bus.h"
#include "chip_test_support.h"
#include "chipctrl_testing.h"
#include "tvp5150.h"

namespace {

using boardsim::RegWrite;
using Kind = boardsim::Event::Kind;
using chiptest::coloured;
using chiptest::error;
using chiptest::trace;
using chiptest::warning;

// The simulated decoder and the driver are given the same pair, and the bring-up test checks that
// each transfer carries it.
constexpr uint8_t kBus1 = 1, kBus2 = 0;
// Wired to the simulated chip as well as handed to the driver, so the chip can count the reset
// pulses it receives.
constexpr int kResetLine = 12;

// The closed-caption row of the VDP table (type 7, RAM address 0x0F0).
const std::vector<uint8_t> kCcRow = {0xAA, 0x2A, 0xFF, 0x3F, 0x04, 0x51, 0x6E, 0x02,
                                     0x69, 0x8C, 0x09, 0x00, 0x00, 0x00, 0x27, 0x00};

// What loading the closed-caption row writes to a RAM that holds `ram`:
// the row's address, then for each byte a read and, where it differs, the
// byte at its own address. Writes move the RAM address on by one; a read
// may or may not, so the address is set again after a read before the next
// access.
std::vector<RegWrite> expected_ram_load(const std::vector<uint8_t> &ram)
{
    // The address is written low byte first: 0xF0 to 0xC4, then 0x00 to 0xC5.
    std::vector<RegWrite> w = {{0xC4, 0xF0}, {0xC5, 0x00}};
    // True while the RAM address is known to stand at byte i: after the address has been written,
    // and after a data write has moved it on by one.
    bool pointed = true;
    for (unsigned i = 0; i < 16; ++i) {
        // Only a byte that follows a read needs its address set again. With a RAM that already
        // matches, byte 0 needs none and the other 15 need two writes each: 2 + 30 = 32 writes,
        // none of them to 0xC3. The low byte ends at 0xFF, so the high byte never changes.
        if (!pointed) {
            w.push_back({0xC4, 0xF0 + i});
            w.push_back({0xC5, 0x00});
        }
        pointed = false;
        if (ram[i] == kCcRow[i])
            continue;
        // The read just made may have moved the address, so it is set again; otherwise the byte
        // could land one place too far.
        w.push_back({0xC4, 0xF0 + i});
        w.push_back({0xC5, 0x00});
        w.push_back({0xC3, kCcRow[i]});
        // The write has moved the address to the next byte, so that byte is read without a new
        // address.
        pointed = true;
    }
    return w;
}

// What bring-up writes to a chip whose configuration RAM is all zero.
std::vector<RegWrite> expected_bring_up(bool am1)
{
    std::vector<RegWrite> w;
    // This write belongs to the version check, which is why it comes before all the others and
    // appears for one chip version only.
    if (am1)
        w.push_back({0x30, 0x00});
    for (RegWrite r : {RegWrite{0x28, 0x02}, {0x00, 0x00}, {0x03, 0x6F}, {0x0F, 0x0A}, {0x15, 0x25},
                       {0x09, 0x79}, {0x0C, 0x86}, {0x0A, 0x80}, {0x0B, 0x02}})
        w.push_back(r);
    // Fills all 44 line mode registers, 0xD0 to 0xFB. The VDP set-up at the end then gives 0xEE
    // and 0xEF their own value.
    for (unsigned r = 0xD0; r <= 0xFB; ++r)
        w.push_back({r, 0xFF});
    // The comparison pass against an empty RAM: it writes the 12 bytes of the row that are not 0.
    for (RegWrite r : expected_ram_load(std::vector<uint8_t>(16, 0)))
        w.push_back(r);
    for (RegWrite r : {RegWrite{0xC0, 0x07}, {0xC6, 0xFF}, {0xC1, 0x01}})
        w.push_back(r);
    for (unsigned r = 0xB1; r <= 0xBB; ++r)
        w.push_back({r, 0x00});
    for (RegWrite r : {RegWrite{0xCD, 0x01}, {0xCE, 0x01}, {0xCF, 0x00}, {0xFC, 0x7F}, {0xC4, 0xF0}, {0xC5, 0x00}})
        w.push_back(r);
    // Unlike the comparison pass, the VDP set-up sends all 16 bytes whatever the RAM holds, and
    // relies on the address moving on with each write.
    for (uint8_t b : kCcRow)
        w.push_back({0xC3, b});
    // The RAM address goes back to the start of the row even when no read-back follows; the same
    // list is expected at level 5, where the read-back is made.
    for (RegWrite r : {RegWrite{0xC4, 0xF0}, {0xC5, 0x00}, {0xEE, 0xF7}, {0xEF, 0xF7}, {0xC9, 0x00}})
        w.push_back(r);
    return w;
}

class Tvp5150 : public chiptest::ChipTest {
protected:
    // Attaches the decoder without starting the driver, for tests that change the chip first or
    // need a driver that is not inited.
    boardsim::Tvp5150 &attach()
    {
        auto &c = board().attach<boardsim::Tvp5150>(kBus1, kBus2, 0xBA);
        c.wire_reset(kResetLine);
        return c;
    }

    // Brings the driver up and then empties the chip's write list and the board's log. Register
    // and RAM contents stay as bring-up left them, and so does the count of reset pulses.
    boardsim::Tvp5150 &bring_up()
    {
        auto &c = attach();
        tvp5150_init_default(kBus1, kBus2, kResetLine);
        c.clear_writes();
        board().clear_log();
        return c;
    }

    // The order of the registers read, taken from the board's log. It covers all reads since the
    // log was last emptied.
    std::vector<uint8_t> subaddresses_read()
    {
        std::vector<uint8_t> out;
        for (const auto &e : board().log_of(Kind::i2c_read))
            out.push_back(e.sub);
        return out;
    }
};

TEST_F(Tvp5150, BringUpResetsDetectsAndProgramsTheChip)
{
    auto &chip = attach();
    chip.set_register(0x00, 0x55);
    tvp5150_init_default(kBus1, kBus2, kResetLine);

    EXPECT_EQ(chip.reset_pulses(), 1);
    EXPECT_EQ(chip.writes(), expected_bring_up(true));
    EXPECT_EQ(chip.ram(0xF0, 16), kCcRow);
    EXPECT_EQ(chip.reg(0x28), 0x02);
    EXPECT_EQ(chip.reg(0x0B), 0x02);

    // Reset pulse with its settling times, then detection, then set-up.
    const auto &log = board().log();
    // Turns the log into short strings so that pulses, delays and reads can be compared as one
    // sequence. Register writes are left out, as they were checked above.
    std::vector<std::string> steps;
    for (const auto &e : log) {
        if (e.kind == Kind::gpio_write)
            steps.push_back("gpio " + std::to_string(e.line) + "=" + std::to_string(e.level));
        else if (e.kind == Kind::note)
            steps.push_back(e.text);
        else if (e.kind == Kind::i2c_read && steps.size() < 12)
            steps.push_back("read " + std::to_string(e.sub));
        // Stops at the 100 ms delay. The reads that compare the RAM (0xC3, which would show as
        // "read 195") come after it, so their absence from the list shows that the delay comes
        // first.
        if (e.kind == Kind::note && e.text == chiptest::sleep_note(100000))
            break;
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"gpio 12=0", "sleep 10000", "gpio 12=1", "sleep 500000",
                                               "read 128", "read 129", "read 130", "read 131",
                                               "sleep 100000"}));
    // Every transfer goes to the chip's bus with the board's mode.
    for (const auto &e : log)
        if (e.kind == Kind::i2c_read || e.kind == Kind::i2c_write) {
            EXPECT_EQ(e.bus1, kBus1);
            EXPECT_EQ(e.bus2, kBus2);
            EXPECT_EQ(e.addr, 0xBA);
            EXPECT_EQ(e.count, 1);
        }
    EXPECT_EQ(CaddI2C(5, 5), 1) << "the decoder holds one bus entry";

    // The FIFO set-up writes 0xCE, which the chip reserves: the board notes
    // it right after that write, and it is the only such write.
    std::vector<std::string> reserved;
    // The write that caused a note is the log entry just before it, hence the look at i - 1. The
    // assertion on i keeps that index from wrapping below 0.
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].kind == Kind::note && log[i].text.find("reserved") != std::string::npos) {
            reserved.push_back(log[i].text);
            ASSERT_GT(i, 0u);
            EXPECT_EQ(log[i - 1].kind, Kind::i2c_write);
            EXPECT_EQ(log[i - 1].sub, 0xCE);
        }
    EXPECT_EQ(reserved, std::vector<std::string>{"0xBA on bus 1.0: write 0x01 to reserved register 0xCE"});
}

TEST_F(Tvp5150, SecondInitOnlyWarns)
{
    auto &chip = bring_up();
    set_levels(0, 1);
    std::string err = stderr_of([] { tvp5150_init_default(kBus1, kBus2, kResetLine); });
    EXPECT_EQ(err, warning("tvp5150_init_default", "already inited\n"));
    EXPECT_TRUE(board().log().empty());
    EXPECT_EQ(chip.reset_pulses(), 1);
    // A new entry gets the same number as after a single init, so the refused one has added no bus
    // entry.
    EXPECT_EQ(CaddI2C(5, 5), 1);
}

TEST_F(Tvp5150, ChipVersions)
{
    struct Case {
        uint8_t major, minor;
        std::string traces;
        bool revision_select;
    };
    const std::string f = "tvp5150_check_version";
    // The major number decides between the chips: 4.0 is taken for the AM1, 3.7 and 1.33 for the
    // A, and 2.2 is unknown. Only the AM1 gets the write to 0x30, and the ROM version is printed
    // for the AM1 and the unknown chip but not for the A.
    const Case cases[] = {
        {4, 0, trace(f, "tvp5150am1 detected.\n") + trace(f, "*** Rom ver is 4.0\n"), true},
        {3, 7, trace(f, "tvp5150a detected.\n"), false},
        {1, 0x21, trace(f, "tvp5150a detected.\n"), false},
        {2, 2, trace(f, "*** unknown tvp5150 chip detected.\n") + trace(f, "*** Rom ver is 2.2\n"), false},
    };
    auto &chip = bring_up();
    set_levels(0, 2);
    // The check can be repeated on a driver already running, so one bring-up serves all versions;
    // only the ROM version changes between rounds.
    for (const Case &c : cases) {
        chip.set_rom_version(c.major, c.minor);
        chip.clear_writes();
        EXPECT_EQ(stderr_of([] { tvp5150_check_version(); }), c.traces) << int(c.major);
        std::vector<RegWrite> expected;
        if (c.revision_select)
            expected.push_back({0x30, 0});
        EXPECT_EQ(chip.writes(), expected) << int(c.major);
    }
}

TEST_F(Tvp5150, OtherChipsGetTheSameSetUp)
{
    auto &chip = attach();
    // Must be set before init, because the version is read during bring-up. The only difference
    // from the usual sequence is the missing first write to 0x30.
    chip.set_rom_version(2, 2);
    tvp5150_init_default(kBus1, kBus2, kResetLine);
    EXPECT_EQ(chip.writes(), expected_bring_up(false));
}

TEST_F(Tvp5150, FifoDrain)
{
    auto &chip = bring_up();
    // Room for a start offset of 10 and a full FIFO: 0xFC words of two bytes, 504 bytes in all.
    unsigned char buf[10 + 2 * 0xFC];
    // The filler shows up any write before the offset or behind the last byte taken.
    std::fill(std::begin(buf), std::end(buf), 0xEE);

    // Nothing sliced yet: the status says empty, nothing more is read.
    EXPECT_EQ(tvp5150_fifo_read_data(buf, 10), 0);
    EXPECT_EQ(subaddresses_read(), (std::vector<uint8_t>{0xC7, 0xC6}));

    const uint8_t words[] = {1, 2, 3, 4, 5, 6};
    chip.push_fifo(words);
    board().clear_log();
    // The result is the new length and not the number of bytes taken: 10 + 3 words of 2 bytes =
    // 16.
    EXPECT_EQ(tvp5150_fifo_read_data(buf, 10), 16);
    EXPECT_EQ(std::vector<uint8_t>(buf + 10, buf + 16), std::vector<uint8_t>(words, words + 6));
    EXPECT_EQ(buf[9], 0xEE);
    EXPECT_EQ(buf[16], 0xEE);
    // The word count is read again after the status, and that second value sets the number of
    // reads from 0xB0, two for each word.
    EXPECT_EQ(subaddresses_read(), (std::vector<uint8_t>{0xC7, 0xC6, 0xC7, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0}));
    EXPECT_EQ(chip.fifo_size(), 0u);
    EXPECT_EQ(tvp5150_fifo_read_data(buf, 10), 0) << "drained: empty again";

    // Half a word left (someone read 0xB0 once): not empty, but no whole
    // word to take, so the length stays.
    const uint8_t pair[] = {7, 8};
    chip.push_fifo(pair);
    EXPECT_EQ(tvp5150_read(0xB0), 7);
    board().clear_log();
    // Here the result is 10, the length passed in, while an empty FIFO gave 0: a caller can tell
    // "nothing there" from "nothing whole to take". The odd byte stays in the FIFO.
    EXPECT_EQ(tvp5150_fifo_read_data(buf, 10), 10);
    EXPECT_EQ(subaddresses_read(), (std::vector<uint8_t>{0xC7, 0xC6, 0xC7}));
    EXPECT_EQ(chip.fifo_size(), 1u);
}

TEST_F(Tvp5150, FullFifoIsReportedAndDrained)
{
    auto &chip = bring_up();
    std::vector<uint8_t> bytes(2 * 0xFC, 0x5A);
    chip.push_fifo(bytes);
    std::vector<unsigned char> buf(2 * 0xFC);
    std::string err = stderr_of([&] { EXPECT_EQ(tvp5150_fifo_read_data(buf.data(), 0), 2 * 0xFC); });
    // This message carries no function name or line, so it is built with coloured() rather than
    // error(). It does not stop the drain: all 504 bytes are still delivered.
    EXPECT_EQ(err, coloured("ERROR: FIFO FULL!!!!\n"));
    EXPECT_EQ(chip.fifo_size(), 0u);
}

TEST_F(Tvp5150, WordCountBeyondTheFifoIsNotBelieved)
{
    // The FIFO holds its most, 0xFC words; noise on the bus turns the word
    // count the driver reads second into 0xFF. The driver takes no more
    // than the FIFO can hold, which is all there is, and stays within the
    // caller's room.
    auto &chip = bring_up();
    // Numbered bytes (wrapping after 255), so a byte lost or out of order shows in the comparison.
    std::vector<uint8_t> sliced(2 * 0xFC);
    for (size_t i = 0; i < sliced.size(); ++i)
        sliced[i] = uint8_t(i);
    chip.push_fifo(sliced);
    // The third read would give 0xFC and comes out as 0xFF.
    chip.glitch_read(3, 0x03); // word count, status, word count
    // Believing 0xFF would store 510 bytes, six more than the FIFO holds. The eight spare bytes
    // keep such an overrun inside the buffer, where the check of the filler finds it.
    std::vector<unsigned char> buf(2 * 0xFC + 8, 0xEE);
    stderr_of([&] { EXPECT_EQ(tvp5150_fifo_read_data(buf.data(), 0), 2 * 0xFC); });
    const auto reads = board().log_of(Kind::i2c_read);
    // Three reads of count and status, then one for each of the 504 bytes; reads beyond the FIFO's
    // content would raise the number.
    ASSERT_EQ(reads.size(), 3u + 2 * 0xFC);
    EXPECT_EQ(reads[2].data, std::vector<uint8_t>{0xFF}) << "the driver did see the bad count";
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 2 * 0xFC), sliced);
    EXPECT_EQ(buf[2 * 0xFC], 0xEE);
    EXPECT_EQ(chip.fifo_size(), 0u);
}

TEST_F(Tvp5150, ClosedCaptionBytes)
{
    auto &chip = bring_up();
    chip.set_register(0x90, 0x12);
    chip.set_register(0x91, 0x34);
    chip.set_register(0x92, 0x56);
    chip.set_register(0x93, 0x78);
    // Argument 1 takes the pair 0x90/0x91 and the others tried take 0x92/0x93. The lower register
    // gives the high byte: 0x12 and 0x34 make 0x1234.
    EXPECT_EQ(tvp5150_read_vbi_reg(1), 0x1234);
    EXPECT_EQ(tvp5150_read_vbi_reg(0), 0x5678);
    EXPECT_EQ(tvp5150_read_vbi_reg(2), 0x5678);
}

// Whether a read of the configuration RAM data register moves the RAM
// address on is not something the chip's public references settle; the
// driver must load the row right either way.
struct RamReading {
    const char *name;
    bool reads_move;
};
[[maybe_unused]] void PrintTo(const RamReading &r, std::ostream *os) { *os << r.name; }

// Each test in this suite runs twice, once with a chip whose RAM address moves on after a read and
// once with one where it stays.
class Tvp5150Ram : public Tvp5150, public ::testing::WithParamInterface<RamReading> {
protected:
    // Sets the chip's read behaviour before the driver starts, because bring-up itself already
    // reads the RAM.
    boardsim::Tvp5150 &attach_chip()
    {
        auto &c = attach();
        c.set_ram_reads_move_address(GetParam().reads_move);
        return c;
    }

    // The RAM accesses as the chip saw them, with the address each one hit.
    static std::vector<boardsim::Tvp5150::RamAccess> accesses(const boardsim::Tvp5150 &c, bool writes)
    {
        // Keeps only the reads or only the writes, in the order made, so that the two can be
        // checked apart.
        std::vector<boardsim::Tvp5150::RamAccess> out;
        for (const auto &a : c.ram_log())
            if (a.write == writes)
                out.push_back(a);
        return out;
    }
};

TEST_P(Tvp5150Ram, BringUpLoadsTheClosedCaptionRow)
{
    auto &chip = attach_chip();
    const uint8_t other[] = {0x11, 0x22};
    // Marks the two bytes on either side of the row. An address that slipped by one, or ran on
    // past 0xFF, would overwrite one of them.
    chip.set_ram(0xEE, other);
    chip.set_ram(0x100, other);
    tvp5150_init_default(kBus1, kBus2, kResetLine);
    EXPECT_EQ(chip.writes(), expected_bring_up(true));
    EXPECT_EQ(chip.ram(0xF0, 16), kCcRow);
    EXPECT_EQ(chip.ram(0xEE, 2), (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(chip.ram(0x100, 2), (std::vector<uint8_t>{0x11, 0x22}));
    // The comparison read each byte of the row once, in order, at its own
    // address; each differing byte was written once at its own address.
    std::vector<unsigned> read_at, written_at;
    for (const auto &a : accesses(chip, false))
        read_at.push_back(a.address);
    for (const auto &a : accesses(chip, true))
        written_at.push_back(a.address);
    // The RAM starts as zeroes, so the comparison pass writes the 12 bytes that are not 0.
    // Together with the 16 of the VDP set-up below, that makes 28 writes.
    std::vector<unsigned> expected_reads, expected_writes;
    for (unsigned i = 0; i < 16; ++i) {
        expected_reads.push_back(0xF0 + i);
        if (kCcRow[i] != 0)
            expected_writes.push_back(0xF0 + i);
    }
    for (unsigned i = 0; i < 16; ++i)
        expected_writes.push_back(0xF0 + i); // then the VDP set-up writes the whole row
    EXPECT_EQ(read_at, expected_reads);
    EXPECT_EQ(written_at, expected_writes);
}

TEST_P(Tvp5150Ram, VdpInitWritesOnlyWhatTheRamLacks)
{
    auto &chip = attach_chip();
    tvp5150_init_default(kBus1, kBus2, kResetLine);
    chip.clear_writes();
    chip.clear_ram_log();
    // The first part needs a RAM that already holds the row. If bring-up had not loaded it, the
    // checks that follow would mean nothing.
    ASSERT_EQ(chip.ram(0xF0, 16), kCcRow);
    tvp5150_vdp_init();
    // For a matching RAM the expected list holds address writes only, so the run reads and
    // compares but stores nothing.
    EXPECT_EQ(chip.writes(), expected_ram_load(kCcRow));
    EXPECT_TRUE(accesses(chip, true).empty());

    // Bytes lost here and there, some side by side: only those are
    // written, each at its own address.
    struct Case {
        const char *name;
        std::vector<unsigned> lost;
    };
    // The patterns cover both ends of the row, neighbours (where a write leaves the address right
    // for the next read) and gaps (where it must be set again). The last one lists the indices at
    // which the row is not 0.
    const Case cases[] = {
        {"one", {5}},
        {"first and last", {0, 15}},
        {"side by side", {3, 4, 5}},
        {"every other", {0, 2, 4, 6, 8, 10}},
        {"all that are not 0", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> ram = kCcRow;
        for (unsigned i : c.lost) {
            // The complement differs from the byte it replaces whatever that is, for example 0x55
            // for 0xAA, so each listed byte is sure to need a write.
            ram[i] = uint8_t(~kCcRow[i]);
            // Changes the chip's RAM directly, past the driver, and keeps the local copy in step,
            // because the expected writes are worked out from that copy.
            chip.set_ram(0xF0 + i, {&ram[i], 1});
        }
        chip.clear_writes();
        chip.clear_ram_log();
        tvp5150_vdp_init();
        EXPECT_EQ(chip.ram(0xF0, 16), kCcRow) << c.name;
        // The bytes just before and just after the row were never set, so they must still be 0.
        EXPECT_EQ(chip.ram(0xEF, 1), std::vector<uint8_t>{0}) << c.name;
        EXPECT_EQ(chip.ram(0x100, 1), std::vector<uint8_t>{0}) << c.name;
        EXPECT_EQ(chip.writes(), expected_ram_load(ram)) << c.name;
        std::vector<unsigned> written_at, expected;
        for (const auto &a : accesses(chip, true))
            written_at.push_back(a.address);
        for (unsigned i : c.lost)
            expected.push_back(0xF0 + i);
        // Compares the addresses that were really hit. The register writes alone would not show
        // where a byte landed when a read moves the address.
        EXPECT_EQ(written_at, expected) << c.name;
    }
}

// Gives the two runs readable names in place of index numbers.
INSTANTIATE_TEST_SUITE_P(Readings, Tvp5150Ram,
                         ::testing::Values(RamReading{"ReadsMoveTheAddress", true},
                                           RamReading{"ReadsLeaveTheAddress", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Tvp5150, VdpDetailsAtLevel5)
{
    auto &chip = attach();
    set_levels(0, 5);
    std::string err = stderr_of([] { tvp5150_init_default(kBus1, kBus2, kResetLine); });
    // Sixteen read-backs of the loaded row, each traced.
    std::string reads;
    // The sixteen lines are joined and searched for as one string, so they must appear in order
    // with nothing between them.
    for (uint8_t b : kCcRow) {
        char text[32];
        std::snprintf(text, sizeof text, "Read [0x%02x]\n", b);
        reads += trace("tvp5150_vdp_set", text);
    }
    EXPECT_NE(err.find(reads), std::string::npos);
    EXPECT_NE(err.find(coloured("0xaa [0] ") + coloured("0x2a [1] ")), std::string::npos);
    EXPECT_NE(err.find(trace("tvp5150_vdp_init", "Set VDP RAM Configuration => Type = 7, Addr = 0x00f0\n")),
              std::string::npos);
    EXPECT_NE(err.find(trace("tvp5150_vdp_set", "Set VDP for 7 Type......\n")), std::string::npos);
    // The details at level 5 cost extra reads but must not change what is written to the chip.
    EXPECT_EQ(chip.writes(), expected_bring_up(true));

    // Below level 5 the read-back is not made.
    set_levels(0, 4);
    board().clear_log();
    stderr_of([] { tvp5150_set(); });
    auto subs = subaddresses_read();
    // The comparison pass reads the 16 bytes of the row once. With the read-back the count would
    // be 32.
    EXPECT_EQ(std::count(subs.begin(), subs.end(), 0xC3), 16)
        << "only vdp_init's comparison reads";
}

TEST_F(Tvp5150, RegisterDump)
{
    auto &chip = bring_up();
    // Two bytes, one word: the dump should show the first and leave the second.
    const uint8_t fifo[] = {0x11, 0x22};
    chip.push_fifo(fifo);
    set_levels(0, 1);
    // At level 1 the dump does no work at all. That matters because its read of 0xB0 takes a byte
    // out of the FIFO.
    EXPECT_EQ(stderr_of([] { tvp5150_dump_register(); }), "");
    EXPECT_TRUE(board().log().empty()) << "nothing read below level 2";

    set_levels(0, 2);
    std::string err = stderr_of([] { tvp5150_dump_register(); });
    // One read for each printed line. A register added to the dump changes this number and the
    // count of lines below.
    EXPECT_EQ(board().log_of(Kind::i2c_read).size(), 150u);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 150);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the output begins with this line.
    EXPECT_EQ(err.rfind(coloured("tvp5150: Video input source selection #1 = 0x00\n"), 0), 0u);
    // Samples from the whole dump, a mix of values set by bring-up and the chip's own defaults.
    // The FIFO word count shows 0 although one word was pushed: the read of 0xB0 came earlier and
    // left half a word, which does not count.
    for (const char *line : {"tvp5150: Analog channel controls = 0x15\n",
                             "tvp5150: Color killer threshold control = 0x10\n",
                             "tvp5150: Luminance processing control #1 = 0x60\n",
                             "tvp5150: Outputs and data rates select = 0x47\n",
                             "tvp5150: Horizontal sync start = 0x80\n",
                             "tvp5150: Chrominance processing control #2 = 0x14\n",
                             "tvp5150: Macrovision on counter = 0x0f\n",
                             "tvp5150: Interrupt configuration = 0x04\n",
                             "tvp5150: FIFO interrupt threshold = 0x80\n",
                             "tvp5150: Pixel alignment register low byte = 0x4e\n",
                             "tvp5150: VDP status register = 0x00\n",
                             "tvp5150: FIFO word count = 0x00\n",
                             "tvp5150: Luminance processing control #2 = 0x00\n",
                             "tvp5150: Video standard = 0x02\n",
                             "tvp5150: MSB of device ID = 0x51\n",
                             "tvp5150: Status register #5 = 0x00\n",
                             "tvp5150: Configuration RAM address high byte = 0x00\n",
                             "tvp5150: VBI FIFO read data = 0x11\n",
                             "tvp5150: Full field enable 1 = 0x00\n"})
        EXPECT_NE(err.find(coloured(line)), std::string::npos) << line;
    // Counts how often a text occurs, starting each search one character after the last match.
    auto occurrences = [&err](const std::string &line) {
        size_t n = 0;
        for (size_t p = err.find(line); p != std::string::npos; p = err.find(line, p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(occurrences("tvp5150: Line mode registers = "), 43u) << "0xD1 to 0xFB";
    // Registers 0xEE and 0xEF, which the VDP set-up changed from 0xFF to 0xF7 during bring-up.
    EXPECT_EQ(occurrences("tvp5150: Line mode registers = 0xf7\n"), 2u) << "the closed-caption lines";
    EXPECT_TRUE(err.ends_with(coloured("tvp5150: Full field mode register = 0x7f\n")));
    EXPECT_EQ(chip.fifo_size(), 1u) << "the dump took one FIFO byte";
}

TEST_F(Tvp5150, ShortSequences)
{
    struct Case {
        const char *name;
        std::function<void()> call;
        std::vector<RegWrite> writes;
        bool settles; // waits 10 ms afterwards
    };
    // Each pair of on and off differs in a single value: raw data mode in 0x19, the output in
    // 0x02. Only the output calls wait afterwards. The status and device enable calls make no
    // transfer.
    const Case cases[] = {
        {"raw data on", [] { tvp5150_use_raw_data_mode(1); }, {{0x18, 0}, {0x19, 0}, {0x07, 0x10}}, false},
        {"raw data off", [] { tvp5150_use_raw_data_mode(0); }, {{0x18, 0}, {0x19, 1}, {0x07, 0x10}}, false},
        {"output on", [] { tvp5150_outenable(); }, {{0x00, 0}, {0x02, 0}}, true},
        {"output off", [] { tvp5150_outdisable(); }, {{0x00, 0}, {0x02, 1}}, true},
        {"FIFO reset", [] { tvp5150_fifo_reset(); }, {{0xC9, 0}}, false},
        {"status", [] { tvp5150_get_status(); }, {}, false},
        {"device enable", [] { tvp5150_device_enable(); }, {}, false},
    };
    auto &chip = bring_up();
    for (const Case &c : cases) {
        chip.clear_writes();
        board().clear_log();
        c.call();
        EXPECT_EQ(chip.writes(), c.writes) << c.name;
        // Notes are how the delays show up in the log, so their number is the number of waits.
        auto notes = board().log_of(Kind::note);
        EXPECT_EQ(notes.size(), c.settles ? 1u : 0u) << c.name;
        // The count above does not end the test when it fails, so an empty list has to be kept
        // from being indexed.
        if (c.settles && !notes.empty()) {
            EXPECT_EQ(notes[0].text, chiptest::sleep_note(10000));
        }
        EXPECT_TRUE(board().log_of(Kind::i2c_read).empty()) << c.name;
    }
    set_levels(0, 2);
    EXPECT_EQ(stderr_of([] { tvp5150_device_enable(); }),
              trace("tvp5150_device_enable", "TVP5150 device enable......\n"));
}

TEST_F(Tvp5150, NotInitedReportsAndReturnsFailureValues)
{
    // The chip is there and would answer, so the empty log at the end is the driver's own refusal
    // and not a missing chip.
    attach();
    set_levels(0, 1);
    struct Case {
        const char *func;
        std::function<int()> call;
        int result;
    };
    unsigned char buf[16];
    // A register read returns a byte, so its failure value is 255 where the others give -1.
    // Functions without a result are wrapped to return 0 and are checked by their warning alone.
    const Case cases[] = {
        {"tvp5150_read", [] { return tvp5150_read(0x80); }, 255},
        {"tvp5150_write", [] { return tvp5150_write(0x00, 1); }, -1},
        {"tvp5150_read_vbi_reg", [] { return tvp5150_read_vbi_reg(1); }, -1},
        {"tvp5150_fifo_read_data", [&] { return tvp5150_fifo_read_data(buf, 0); }, -1},
        {"tvp5150_hwreset", [] { tvp5150_hwreset(); return 0; }, 0},
        {"tvp5150_set", [] { tvp5150_set(); return 0; }, 0},
        {"tvp5150_vdp_init", [] { tvp5150_vdp_init(); return 0; }, 0},
        {"tvp5150_outenable", [] { tvp5150_outenable(); return 0; }, 0},
    };
    for (const Case &c : cases) {
        int result = 0;
        // The result is stored outside the lambda, because stderr_of() hands back only the printed
        // text.
        EXPECT_EQ(stderr_of([&] { result = c.call(); }), warning(c.func, "Is not inited\n"));
        EXPECT_EQ(result, c.result) << c.func;
    }
    EXPECT_EQ(stderr_of([] { tvp5150_dump_register(); }), "") << "the dump stays silent";
    EXPECT_TRUE(board().log().empty());
}

TEST_F(Tvp5150, LostBusEntryIsReported)
{
    bring_up();
    CdelI2C_lastid();
    std::string err = stderr_of([] { EXPECT_EQ(tvp5150_read(0x80), 255); });
    EXPECT_EQ(err, error("Ci2cSelecter", "Fail to select bus\n") +
                       error("tvp5150_read", "Fail to select i2c bus\n"));
    // The dump selects the bus once and gives up when that fails, so there is one pair of messages
    // and not one for each of its registers.
    err = stderr_of([] { tvp5150_dump_register(); });
    EXPECT_EQ(err, error("Ci2cSelecter", "Fail to select bus\n") +
                       error("tvp5150_dump_register", "Fail to select i2c bus\n"));
    EXPECT_TRUE(board().log().empty());
}

TEST_F(Tvp5150, TransferFailuresDoNotStopTheSequence)
{
    auto &chip = attach();
    chip.set_acknowledge(false);
    std::string err = stderr_of([] { tvp5150_init_default(kBus1, kBus2, kResetLine); });
    // Every write was attempted and failed; the reads failed as well, so the
    // version reads as 0.0 and the RAM as zeroes.
    std::vector<RegWrite> attempted;
    // The board's log also keeps refused transfers, with result -1, so the full sequence can be
    // rebuilt from it.
    for (const auto &e : board().log_of(Kind::i2c_write)) {
        EXPECT_EQ(e.result, -1);
        attempted.push_back({e.sub, e.data.at(0)});
    }
    // Version 0.0 is not the AM1, so the write to 0x30 is missing. A RAM read as zeroes gives the
    // same loading sequence as an empty one.
    EXPECT_EQ(attempted, expected_bring_up(false));
    EXPECT_NE(err.find(error("C_I2C_Write", "Fail to write NQ_i2c\n")), std::string::npos);

    // A failed read gives the byte of the last good one.
    chip.set_acknowledge(true);
    chip.set_register(0x09, 0x3C);
    // This good read leaves 0x3C behind as the byte that the failing read of another register,
    // 0x0A, gives back below.
    EXPECT_EQ(tvp5150_read(0x09), 0x3C);
    chip.set_acknowledge(false);
    stderr_of([] {
        EXPECT_EQ(tvp5150_read(0x0A), 0x3C);
        EXPECT_EQ(tvp5150_write(0x0A, 1), -1);
    });
}

TEST_F(Tvp5150, FailedBringUpStillCountsAsInited)
{
    attach();
    board().fail_i2c_open(true);
    std::string err = stderr_of([] { tvp5150_init_default(kBus1, kBus2, kResetLine); });
    EXPECT_EQ(err, error("C_I2C_Open", "Fail to open NQ_i2c\n") +
                       error("tvp5150_init_default", "Fail to open C_I2C\n"));
    board().fail_i2c_open(false);
    set_levels(0, 1);
    // The bus would open now, but the driver does not try again: the failed first attempt already
    // counts as its init.
    err = stderr_of([] { tvp5150_init_default(kBus1, kBus2, kResetLine); });
    EXPECT_EQ(err, warning("tvp5150_init_default", "already inited\n"));
    // Bus id 0 names no entry: every call fails at the selection.
    err = stderr_of([] { EXPECT_EQ(tvp5150_write(0, 0), -1); });
    EXPECT_EQ(err, error("Ci2cSelecter", "Fail to select bus\n") +
                       error("tvp5150_write", "Fail to select i2c bus\n"));

    // Without this the decoder would still count as inited, and the next init would only warn and
    // never get to GPIO.
    chipctrl::reset_all_state();
    board().fail_gpio_open(true);
    err = stderr_of([] { tvp5150_init_default(kBus1, kBus2, kResetLine); });
    EXPECT_EQ(err, error("C_GPIO_Open", "Fail to open NQ_gpio\n") +
                       error("tvp5150_init_default", "Fail to open C_GPIO\n"));
}

TEST_F(Tvp5150, VdpSetOnlyForARowWithinTheLineModeRegisters)
{
    // The row's line-mode range must lie within 0xD0..0xFB for the VDP
    // set-up to run; the table is exported data that the box may change.
    auto &chip = bring_up();
    const std::vector<RegWrite> all = expected_bring_up(true);
    // The VDP set-up is the tail of bring-up, from the write to 0xCD onwards: 6 writes, the 16
    // bytes of the row and 5 more, 27 in all.
    const std::vector<RegWrite> vdp_set(std::find(all.begin(), all.end(), RegWrite{0xCD, 0x01}), all.end());
    ASSERT_EQ(vdp_set.size(), 27u);
    tvp5150_vbi_ram_row &row = default_vbi_ram[7];
    // Puts the shared table row back however the test ends, even when an assertion leaves it
    // early. Of the two initialisers, the first binds to the live row and the second copies it
    // before the loop changes it.
    struct Restore {
        tvp5150_vbi_ram_row &row;
        const tvp5150_vbi_ram_row saved;
        ~Restore() { row = saved; }
    } restore{row, row};
    struct Case {
        uint8_t first, last;
        bool runs;
    };
    // Both limits belong to the allowed range: 0xD0 and 0xFB pass, 0xCF and 0xFC do not. The range
    // only decides whether the set-up runs. The writes are the same 27 for 0xEE-0xEE and for
    // 0xD0-0xFB, with 0xEE and 0xEF as the line mode registers set.
    for (Case c : {Case{0xEE, 0xEE, true}, Case{0xD0, 0xFB, true}, Case{0xCF, 0xEE, false},
                   Case{0xEE, 0xFC, false}, Case{0x00, 0xFF, false}}) {
        row.first_line_reg = c.first;
        row.last_line_reg = c.last;
        chip.clear_writes();
        tvp5150_set();
        const auto &w = chip.writes();
        // The write to 0xBB is the last one before the VDP set-up, so whatever follows it is the
        // part under test. The assertion must come first, since stepping past the end of the list
        // would be invalid.
        auto after_teletext = std::find(w.begin(), w.end(), RegWrite{0xBB, 0x00});
        ASSERT_NE(after_teletext, w.end()) << int(c.first) << "-" << int(c.last);
        EXPECT_EQ(std::vector<RegWrite>(after_teletext + 1, w.end()),
                  c.runs ? vdp_set : std::vector<RegWrite>{})
            << int(c.first) << "-" << int(c.last);
    }
}

} // namespace
