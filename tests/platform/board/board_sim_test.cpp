// The simulated board behind NQ_*: its chip models and fault injection.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>

#include "board_sim.h"
#include "nq_board.h"

namespace {

using boardsim::RegWrite;
using Kind = boardsim::Event::Kind;

// Tests the board model from both ends: a test attaches simulated chips to bus addresses, drives
// them through the NQ_* calls, then compares the answers with the chip object's own view
// (registers, RAM, list of writes) and with the board's event log. The write and read helpers work
// on bus 0.0; tests that need another bus, a read that fails or a transfer without a subaddress
// call NQ_* directly. The board is one object shared by the tests, so it is reset before and after
// each of them, and both services are opened before a test body runs.
class BoardSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the two opens because it also empties the log: FaultsAndTheLog
        // expects these opens as its first two events.
        board.reset();
        ASSERT_EQ(NQ_i2c_open(), 0);
        ASSERT_EQ(NQ_gpio_open(), 0);
    }
    // Tests may end with faults still set, as FaultsAndTheLog does with a failing gpio open; this
    // clears them.
    void TearDown() override { board.reset(); }

    // Returns the status instead of checking it, so that a test can expect -1 as well as 0. The
    // bytes are taken by value and live until the call returns.
    int write(uint8_t addr, uint8_t sub, std::vector<uint8_t> data)
    {
        return NQ_i2c_write(0, 0, 10, addr, sub, int(data.size()), data.data());
    }
    std::vector<uint8_t> read(uint8_t addr, uint8_t sub, int count)
    {
        // Filled with 0xEE so that a read which reports success but leaves a byte alone does not
        // pass for one that delivered 0.
        std::vector<uint8_t> out(size_t(count), 0xEE);
        // A non-fatal check, as the helper returns a value: after a failure the test goes on with
        // the 0xEE bytes.
        EXPECT_EQ(NQ_i2c_read(0, 0, 10, addr, sub, count, out.data()), 0);
        return out;
    }

    boardsim::Board &board = boardsim::board();
};

// The TVP5150AM1's reserved subaddresses, as the kernel's register header
// (drivers/media/i2c/tvp5150_reg.h) marks them.
bool tvp_reserved(unsigned reg)
{
    // Gaps between the ranges are real registers: 0x28, for example, lies between two reserved
    // ranges and is written by several tests. The last condition has no upper bound, so callers
    // stay below 0x100.
    return reg == 0x05 || reg == 0x10 || reg == 0x17 || (reg >= 0x1F && reg <= 0x27) ||
           (reg >= 0x29 && reg <= 0x2B) || (reg >= 0x31 && reg <= 0x7F) || (reg >= 0x8D && reg <= 0x8F) ||
           (reg >= 0xBC && reg <= 0xBF) || reg == 0xCE || reg >= 0xFD;
}

// Power-on values that are not 0: the defaults of the kernel driver's
// tvp5150_init_default[] (drivers/media/i2c/tvp5150.c), the ID and ROM
// version of a TVP5150AM1 (tvp5150_detect_version), and the line mode
// registers after 0xD0 at 0xFF.
std::map<unsigned, uint8_t> tvp_power_on()
{
    // Holds only the exceptions; a register without an entry is expected to read 0, and that
    // includes the reserved ones.
    std::map<unsigned, uint8_t> v = {
        {0x01, 0x15}, {0x03, 0x01}, {0x06, 0x10}, {0x07, 0x60}, {0x09, 0x80}, {0x0A, 0x80},
        {0x0C, 0x80}, {0x0D, 0x47}, {0x0F, 0x08}, {0x15, 0x01}, {0x16, 0x80}, {0x1A, 0x0C},
        {0x1B, 0x14}, {0x2E, 0x0F}, {0x2F, 0x01}, {0x80, 0x51}, {0x81, 0x50}, {0x82, 0x04},
        {0xC2, 0x04}, {0xC6, 0x40}, {0xC8, 0x80}, {0xCB, 0x4E}, {0xCD, 0x01}, {0xFC, 0x7F},
    };
    // Fills 0xD1 to 0xFB, 43 registers. 0xD0 stays out and so counts as 0, while 0xFC keeps the
    // 0x7F from the table above.
    for (unsigned r = 0xD1; r <= 0xFB; ++r)
        v[r] = 0xFF;
    return v;
}

TEST_F(BoardSim, Tvp5150PowerOnValues)
{
    auto &tvp = board.attach<boardsim::Tvp5150>(0, 0, 0xBA);
    tvp.wire_reset(12);
    const auto expected = tvp_power_on();
    // Used twice, before and after the pulse, so both states are held against the same map; the
    // argument only labels a failure.
    auto check_all = [&](const char *when) {
        for (unsigned r = 0; r < 0x100; ++r) {
            if (r == 0xB0 || r == 0xC3)
                continue; // the FIFO and the configuration RAM have tests of their own
            auto it = expected.find(r);
            uint8_t want = it == expected.end() ? 0x00 : it->second;
            EXPECT_EQ(read(0xBA, uint8_t(r), 1), std::vector<uint8_t>{want})
                << when << ": register 0x" << std::hex << r;
        }
    };
    check_all("power-on");

    // Whatever was written, a reset pulse brings the same values back.
    for (unsigned r = 0; r <= 0x30; ++r) {
        // 0xA5 is no power-on value of this range, nor is 0x5A of the next one, so a stored value
        // that outlived the reset would show in the second check.
        if (!tvp_reserved(r)) {
            ASSERT_EQ(write(0xBA, uint8_t(r), {0xA5}), 0);
        }
    }
    for (unsigned r = 0xC0; r <= 0xFC; ++r) {
        // 0xC3 is left out because a write there goes into the configuration RAM, not into a
        // register.
        if (!tvp_reserved(r) && r != 0xC3) {
            ASSERT_EQ(write(0xBA, uint8_t(r), {0x5A}), 0);
        }
    }
    // Low, then high: the chip is held in reset while the line is low and answers again once it is
    // high.
    ASSERT_EQ(NQ_gpio_write(12, 0), 0);
    ASSERT_EQ(NQ_gpio_write(12, 1), 0);
    check_all("after a reset pulse");
}

TEST_F(BoardSim, Tvp5150ReservedRegistersAreNotedAndReadZero)
{
    auto &tvp = board.attach<boardsim::Tvp5150>(0, 0, 0xBA);
    for (unsigned r = 0; r < 0x100; ++r) {
        // Emptied in every round, so the notes and the first log entry looked at below belong to
        // this one write.
        board.clear_log();
        ASSERT_EQ(write(0xBA, uint8_t(r), {0x3C}), 0) << "acknowledged like any other byte";
        const auto notes = board.log_of(Kind::note);
        if (!tvp_reserved(r)) {
            EXPECT_TRUE(notes.empty()) << std::hex << r;
            continue;
        }
        char text[64];
        std::snprintf(text, sizeof text, "0xBA on bus 0.0: write 0x3C to reserved register 0x%02X", r);
        // Fatal on purpose: the next line indexes notes[0], which must exist.
        ASSERT_EQ(notes.size(), 1u) << std::hex << r;
        EXPECT_EQ(notes[0].text, text);
        EXPECT_EQ(board.log().front().kind, Kind::i2c_write) << "the note follows its transfer";
        EXPECT_EQ(read(0xBA, uint8_t(r), 1), std::vector<uint8_t>{0}) << std::hex << r;
    }
    // Moving on into a reserved register within one transfer is noted too.
    board.clear_log();
    // The subaddress moves on by one per byte: 0x11 goes to 0x04, 0x22 to the reserved 0x05 and
    // 0x33 to 0x06. A reserved register in between does not stop the advance.
    ASSERT_EQ(write(0xBA, 0x04, {0x11, 0x22, 0x33}), 0);
    const auto notes = board.log_of(Kind::note);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, "0xBA on bus 0.0: write 0x22 to reserved register 0x05");
    EXPECT_EQ(tvp.reg(0x06), 0x33);
    // A test cannot give a reserved register, or one the chip works out
    // itself, a value of its own.
    for (uint8_t r : {0x05, 0xCE, 0xFF, 0xB0, 0xC3, 0xC6, 0xC7, 0xC9})
        EXPECT_THROW(tvp.set_register(r, 1), std::invalid_argument) << std::hex << int(r);
}

// One of the two behaviours the RAM model can be set to; the test below runs once with each.
struct RamReading {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits only.
    const char *name;
    // True if reading 0xC3 advances the RAM address as writing does.
    bool reads_move;
};
// Found by GoogleTest through its argument's namespace; without it a parameter would be printed as
// raw bytes.
[[maybe_unused]] void PrintTo(const RamReading &r, std::ostream *os) { *os << r.name; }

class BoardSimRam : public BoardSim, public ::testing::WithParamInterface<RamReading> {};

TEST_P(BoardSimRam, Tvp5150ConfigurationRamAddress)
{
    auto &tvp = board.attach<boardsim::Tvp5150>(0, 0, 0xBA);
    tvp.set_ram_reads_move_address(GetParam().reads_move);
    // 0xC4 takes the low eight address bits and 0xC5, reached by the advance within the transfer,
    // the ninth: 0x100 + 0xFE = 0x1FE.
    ASSERT_EQ(write(0xBA, 0xC4, {0xFE, 0x01}), 0); // address 0x1FE, set in one transfer
    // 0x11 lands at 0x1FE, 0x22 at 0x1FF and 0x33, past the end, at 0x000, which leaves the
    // address at 0x001.
    ASSERT_EQ(write(0xBA, 0xC3, {0x11, 0x22, 0x33}), 0); // stays on 0xC3, wraps at 512
    EXPECT_EQ(tvp.ram(0x1FE, 2), (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(tvp.ram(0x000, 1), std::vector<uint8_t>{0x33});
    EXPECT_EQ(tvp.ram_address(), 0x001u) << "every write moves the address on";
    EXPECT_EQ(read(0xBA, 0xC4, 2), (std::vector<uint8_t>{0x01, 0x00}));

    // Back to 0x1FF, this time with one transfer for each half of the address.
    ASSERT_EQ(write(0xBA, 0xC4, {0xFF}), 0);
    ASSERT_EQ(write(0xBA, 0xC5, {0x01}), 0);
    EXPECT_EQ(read(0xBA, 0xC3, 1), std::vector<uint8_t>{0x22});
    // From 0x1FF a moving read steps to 0x000, where the wrapped 0x33 lies, and then to 0x001. In
    // the other mode even a two-byte read returns the same cell twice.
    if (GetParam().reads_move) {
        EXPECT_EQ(read(0xBA, 0xC3, 1), std::vector<uint8_t>{0x33}) << "a read moves the address too";
        EXPECT_EQ(tvp.ram_address(), 0x001u);
    } else {
        EXPECT_EQ(read(0xBA, 0xC3, 2), (std::vector<uint8_t>{0x22, 0x22})) << "reads leave the address";
        EXPECT_EQ(tvp.ram_address(), 0x1FFu);
    }
    // The list of writes has one entry per byte, so the two-byte address transfer starts it with
    // 0xC4 alone.
    EXPECT_EQ(tvp.writes().front(), (RegWrite{0xC4, 0xFE}));
}

INSTANTIATE_TEST_SUITE_P(Readings, BoardSimRam,
                         ::testing::Values(RamReading{"ReadsMoveTheAddress", true},
                                           RamReading{"ReadsLeaveTheAddress", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BoardSim, Tvp5150FifoAndStatus)
{
    auto &tvp = board.attach<boardsim::Tvp5150>(0, 0, 0xBA);
    // Reads two registers at once: the status in 0xC6, where 0x40 means empty, and the count of
    // whole two-byte words in 0xC7.
    EXPECT_EQ(read(0xBA, 0xC6, 2), (std::vector<uint8_t>{0x40, 0x00})) << "empty, no words";
    const uint8_t data[] = {1, 2, 3, 4, 5};
    tvp.push_fifo(data);
    EXPECT_EQ(read(0xBA, 0xC6, 2), (std::vector<uint8_t>{0x00, 2})) << "not empty; whole words";
    // FIFO empty follows the FIFO, not what is written.
    ASSERT_EQ(write(0xBA, 0xC6, {0xFF}), 0);
    EXPECT_EQ(tvp.reg(0xC6), 0x00);
    // Like 0xC3, 0xB0 does not advance the subaddress: all four bytes come from the FIFO, oldest
    // first.
    EXPECT_EQ(read(0xBA, 0xB0, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(read(0xBA, 0xC6, 2), (std::vector<uint8_t>{0x00, 0})) << "one byte left: no word, not empty";
    EXPECT_EQ(read(0xBA, 0xB0, 1), std::vector<uint8_t>{5});
    EXPECT_EQ(tvp.reg(0xC6), 0x40) << "empty again";
    ASSERT_EQ(write(0xBA, 0xC6, {0xFF}), 0);
    EXPECT_EQ(tvp.reg(0xC6), 0x40) << "writing 1 does not clear it either";
    tvp.push_fifo(data);
    ASSERT_EQ(write(0xBA, 0xC9, {0}), 0);
    EXPECT_EQ(tvp.fifo_size(), 0u);
    EXPECT_EQ(tvp.reg(0xC6), 0x40) << "a FIFO reset empties it";

    // Lines go in whole: one that does not fit is dropped and sets the
    // FIFO full error, which stays until cleared.
    const uint8_t word[] = {7, 7};
    // 0xFC words are 504 bytes and fill the FIFO to the last byte.
    for (unsigned i = 0; i < 0xFC; ++i)
        tvp.push_fifo(word);
    EXPECT_EQ(read(0xBA, 0xC6, 2), (std::vector<uint8_t>{0x00, 0xFC}));
    const uint8_t line[] = {8, 8, 8, 8};
    // Makes room for two bytes: 502 are left, so the four-byte line would need 506.
    EXPECT_EQ(read(0xBA, 0xB0, 2), (std::vector<uint8_t>{7, 7}));
    tvp.push_fifo(line);
    EXPECT_EQ(tvp.fifo_size(), 2u * 0xFB) << "four bytes do not fit in two";
    EXPECT_EQ(read(0xBA, 0xC6, 2), (std::vector<uint8_t>{0x80, 0xFB}));
    tvp.push_fifo(word);
    EXPECT_EQ(read(0xBA, 0xC6, 2), (std::vector<uint8_t>{0x80, 0xFC})) << "a line that fits still goes in";
    ASSERT_EQ(write(0xBA, 0xC6, {0x7F}), 0);
    EXPECT_EQ(tvp.reg(0xC6), 0x80) << "only a 1 clears the error";
    ASSERT_EQ(write(0xBA, 0xC6, {0x80}), 0);
    EXPECT_EQ(tvp.reg(0xC6), 0x00);
    // The FIFO is full again at this point, so this push only serves to raise the error for the
    // reset to clear.
    tvp.push_fifo(line);
    ASSERT_EQ(write(0xBA, 0xC9, {0}), 0);
    EXPECT_EQ(tvp.reg(0xC6), 0x40) << "a FIFO reset clears the error as well";

    // Interrupt status A clears where 1 is written; B through its reset register.
    tvp.set_register(0xC0, 0xC1);
    // 0xC1 without the written bit 0x40 leaves 0x81.
    ASSERT_EQ(write(0xBA, 0xC0, {0x40}), 0);
    EXPECT_EQ(tvp.reg(0xC0), 0x81);
    tvp.set_register(0x86, 0x0F);
    ASSERT_EQ(write(0xBA, 0x86, {0xFF}), 0);
    EXPECT_EQ(tvp.reg(0x86), 0x0F) << "status B is read-only";
    // 0x1C is the reset register of status B: 0x0F without 0x05 leaves 0x0A.
    ASSERT_EQ(write(0xBA, 0x1C, {0x05}), 0);
    EXPECT_EQ(tvp.reg(0x86), 0x0A);
    ASSERT_EQ(write(0xBA, 0x80, {0x00}), 0);
    EXPECT_EQ(read(0xBA, 0x80, 4), (std::vector<uint8_t>{0x51, 0x50, 4, 0})) << "ID and ROM are read-only";
}

TEST_F(BoardSim, Tvp5150ResetLine)
{
    auto &tvp = board.attach<boardsim::Tvp5150>(0, 0, 0xBA);
    tvp.wire_reset(12);
    const uint8_t row[] = {9, 8};
    // The RAM is filled as well as the FIFO and a register, because a reset treats it differently:
    // its contents survive.
    tvp.set_ram(0x10, row);
    const uint8_t sliced[] = {1, 2};
    tvp.push_fifo(sliced);
    ASSERT_EQ(write(0xBA, 0x28, {0x02}), 0);
    ASSERT_EQ(NQ_gpio_write(12, 0), 0);
    EXPECT_EQ(write(0xBA, 0x28, {0x04}), -1) << "held in reset";
    ASSERT_EQ(NQ_gpio_write(12, 1), 0);
    EXPECT_EQ(tvp.reset_pulses(), 1);
    EXPECT_EQ(read(0xBA, 0x28, 1), std::vector<uint8_t>{0});
    EXPECT_EQ(tvp.fifo_size(), 0u);
    EXPECT_EQ(tvp.ram(0x10, 2), (std::vector<uint8_t>{9, 8}));
}

TEST_F(BoardSim, Wm8731TakesNineBitControlWords)
{
    auto &codec = board.attach<boardsim::Wm8731>(0, 0, 0x34);
    EXPECT_EQ(codec.reg(6), 0x09Fu);
    // The subaddress byte carries seven bits of register number and the value's top bit: 0x0D is
    // register 6 with bit 8 set, so with 0x23 the value is 0x123.
    ASSERT_EQ(write(0x34, 0x0D, {0x23}), 0); // register 6, bit 8 set
    EXPECT_EQ(codec.reg(6), 0x123u);
    ASSERT_EQ(write(0x34, 0x1E, {0x00}), 0); // reset
    EXPECT_EQ(codec.reg(6), 0x09Fu);
    // A reset is recorded as a write to register 15 and does not wipe the list of earlier writes.
    EXPECT_EQ(codec.writes(), (std::vector<RegWrite>{{6, 0x123}, {15, 0}}));
    uint8_t b = 0;
    EXPECT_EQ(NQ_i2c_read(0, 0, 10, 0x34, 0x0C, 1, &b), -1) << "write-only";
    const uint8_t word[] = {0x12, 0x01};
    // Without a subaddress the first data byte plays its part: 0x12 is register 9 with bit 8
    // clear.
    ASSERT_EQ(NQ_i2c_write_NoSubAddr(0, 0, 10, 0x34, 2, word), 0);
    EXPECT_EQ(codec.reg(9), 0x001u);
}

TEST_F(BoardSim, Stv6417RegistersAreWriteOnlyAndAReadGivesItsStatus)
{
    auto &sw = board.attach<boardsim::Stv6417>(0, 0, 0x96);
    ASSERT_EQ(write(0x96, 8, {0xAB, 0xCD, 0xEF}), 0);
    EXPECT_EQ(sw.reg(8), 0xAB);
    EXPECT_EQ(sw.reg(9), 0xCD);
    EXPECT_EQ(sw.writes(), (std::vector<RegWrite>{{8, 0xAB}, {9, 0xCD}})) << "the third byte addressed nothing";
    // Whatever the subaddress, or none, a read gives the status byte.
    EXPECT_EQ(read(0x96, 8, 1), std::vector<uint8_t>{0x00});
    sw.set_status(0x35);
    EXPECT_EQ(read(0x96, 8, 1), std::vector<uint8_t>{0x35});
    EXPECT_EQ(read(0x96, 2, 1), std::vector<uint8_t>{0x35});
    uint8_t plain[2] = {0xEE, 0xEE};
    EXPECT_EQ(NQ_i2c_read_NoSubAddr(0, 0, 10, 0x97, 2, plain), 0);
    EXPECT_EQ(plain[0], 0x35);
    EXPECT_EQ(plain[1], 0x35) << "a longer read gets the same byte again";
    // The read's subaddress phase only set the pointer: the next write
    // without a subaddress names its own register.
    const uint8_t pointer_and_value[] = {3, 0x85};
    ASSERT_EQ(NQ_i2c_write_NoSubAddr(0, 0, 10, 0x96, 2, pointer_and_value), 0);
    EXPECT_EQ(sw.reg(3), 0x85);
    // Two from the first transfer and one from the last; the reads in between added none.
    EXPECT_EQ(sw.writes().size(), 3u);
}

TEST_F(BoardSim, FaultsAndTheLog)
{
    auto &sw = board.attach<boardsim::Stv6417>(3, 4, 0x96);
    uint8_t b = 0x5A;
    EXPECT_EQ(NQ_i2c_write(0, 0, 10, 0x96, 0, 1, &b), -1) << "another bus";
    EXPECT_EQ(NQ_i2c_write(3, 4, 10, 0x98, 0, 1, &b), -1) << "nobody at 0x98";
    sw.set_acknowledge(false);
    EXPECT_EQ(NQ_i2c_write(3, 4, 10, 0x96, 0, 1, &b), -1);
    sw.set_acknowledge(true);
    // The switch gives status 0 here, which replaces the 0x5A in b and is what the log entry
    // checked at the end holds.
    EXPECT_EQ(NQ_i2c_read(3, 4, 10, 0x96, 0, 1, &b), 0);

    board.fail_i2c_close(true);
    EXPECT_EQ(NQ_i2c_close(), -1);
    EXPECT_TRUE(board.i2c_is_open());
    board.fail_i2c_close(false);
    EXPECT_EQ(NQ_i2c_close(), 0);
    EXPECT_EQ(NQ_i2c_read(3, 4, 10, 0x96, 0, 1, &b), -1) << "service closed";

    board.fail_line(7, true);
    // 3 is no level a line can have, so it shows that the failed read left the variable alone.
    int level = 3;
    EXPECT_NE(NQ_gpio_read(7, &level), 0);
    EXPECT_EQ(level, 3);
    board.fail_gpio_open(true);
    EXPECT_NE(NQ_gpio_open(), 0);

    std::vector<Kind> kinds;
    for (const auto &e : board.log())
        kinds.push_back(e.kind);
    // Calls that fail are logged too, while attaching a device or setting a fault is not. The
    // first two entries come from SetUp.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::i2c_open, Kind::gpio_open, Kind::i2c_write, Kind::i2c_write,
                                        Kind::i2c_write, Kind::i2c_read, Kind::i2c_close, Kind::i2c_close,
                                        Kind::i2c_read, Kind::gpio_read, Kind::gpio_open}));
    EXPECT_EQ(board.log()[5].data, std::vector<uint8_t>{0});
}

TEST_F(BoardSim, AddressesAreExactWithTheirDirectionBit)
{
    auto &sw = board.attach<boardsim::Stv6417>(0, 0, 0x96);
    uint8_t b = 0x5A;
    struct Case {
        const char *name;
        std::function<int()> call;
        int result;
    };
    // The order matters: the lambdas share b, and the good write has to go out while b is still
    // 0x5A, before a read stores a status in it.
    const Case cases[] = {
        {"write at the address", [&] { return NQ_i2c_write(0, 0, 10, 0x96, 1, 1, &b); }, 0},
        // 0x97 on the wire asks 0x4B for a read: nobody takes it as a write.
        {"write with the read bit", [&] { return NQ_i2c_write(0, 0, 10, 0x97, 1, 1, &b); }, -1},
        {"write to the neighbour below", [&] { return NQ_i2c_write(0, 0, 10, 0x94, 1, 1, &b); }, -1},
        {"write to the neighbour above", [&] { return NQ_i2c_write(0, 0, 10, 0x98, 1, 1, &b); }, -1},
        {"read at a subaddress with the read bit", [&] { return NQ_i2c_read(0, 0, 10, 0x97, 2, 1, &b); }, -1},
        {"read at the address", [&] { return NQ_i2c_read(0, 0, 10, 0x96, 2, 1, &b); }, 0},
        {"no-subaddress write with the read bit",
         [&] { return NQ_i2c_write_NoSubAddr(0, 0, 10, 0x97, 1, &b); }, -1},
        // A plain read sends the address with the read bit set: 0x97 is what
        // goes on the wire either way.
        {"no-subaddress read", [&] { return NQ_i2c_read_NoSubAddr(0, 0, 10, 0x97, 1, &b); }, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(sw.writes(), (std::vector<RegWrite>{{1, 0x5A}})) << "only the exact write arrived";
    EXPECT_THROW(board.attach<boardsim::Wm8731>(0, 0, 0x35), std::invalid_argument);
}

TEST_F(BoardSim, DeviceRefusesAByteInTheMiddle)
{
    auto &sw = board.attach<boardsim::Stv6417>(0, 0, 0x96);
    // Counts from 1 and includes the subaddress, so of the bytes 4, 0x44, 0x55 and 0x66 it is 0x55
    // that is refused.
    sw.refuse_byte(3); // subaddress, first data byte, then the second is refused
    EXPECT_EQ(write(0x96, 4, {0x44, 0x55, 0x66}), -1);
    EXPECT_EQ(sw.writes(), (std::vector<RegWrite>{{4, 0x44}})) << "the bytes before it arrived";
    EXPECT_EQ(write(0x96, 6, {0x77}), 0) << "two bytes: nothing to refuse";

    sw.refuse_byte(1); // the subaddress itself
    std::vector<uint8_t> in(1, 0xEE);
    EXPECT_EQ(NQ_i2c_read(0, 0, 10, 0x96, 4, 1, in.data()), -1);
    EXPECT_EQ(in[0], 0xEE) << "a failed read leaves the buffer";
    EXPECT_EQ(write(0x96, 4, {0x11}), -1);
    EXPECT_EQ(sw.reg(4), 0x44);
    // 0 switches the refusal off again, as no byte has that number.
    sw.refuse_byte(0);
    EXPECT_EQ(write(0x96, 4, {0x11}), 0);
}

TEST_F(BoardSim, NoiseOnTheWireFlipsBitsOfOneByteRead)
{
    auto &tvp = board.attach<boardsim::Tvp5150>(0, 0, 0xBA);
    tvp.set_register(0x84, 0x01);
    tvp.set_register(0x85, 0x06);
    tvp.glitch_read(3, 0xF0); // the third byte the chip sends from now on
    EXPECT_EQ(read(0xBA, 0x84, 2), (std::vector<uint8_t>{0x01, 0x06}));
    // The first read used up bytes one and two, so the mask hits the first byte here: 0x01 ^ 0xF0
    // = 0xF1.
    EXPECT_EQ(read(0xBA, 0x84, 2), (std::vector<uint8_t>{0xF1, 0x06}));
    EXPECT_EQ(board.log().back().data, (std::vector<uint8_t>{0xF1, 0x06})) << "logged as the master saw it";
    EXPECT_EQ(read(0xBA, 0x84, 1), std::vector<uint8_t>{0x01}) << "once only";
    EXPECT_EQ(tvp.reg(0x84), 0x01) << "the chip itself is unchanged";
    // A read that does not go through does not count.
    tvp.glitch_read(1, 0x01);
    tvp.set_acknowledge(false);
    uint8_t b = 0;
    EXPECT_EQ(NQ_i2c_read(0, 0, 10, 0xBA, 0x84, 1, &b), -1);
    tvp.set_acknowledge(true);
    // The refused read did not use up the glitch, so it falls on this byte: 0x01 ^ 0x01 = 0.
    EXPECT_EQ(read(0xBA, 0x84, 1), std::vector<uint8_t>{0x00});
}

TEST_F(BoardSim, HeldSdaStopsTheWholeBus)
{
    auto &sw = board.attach<boardsim::Stv6417>(0, 0, 0x96);
    auto &tvp = board.attach<boardsim::Tvp5150>(0, 0, 0xBA);
    // Same device address on a second bus, to show that the held line stops its own bus only.
    board.attach<boardsim::Stv6417>(1, 0, 0x96);
    sw.hold_sda(true);
    uint8_t b = 0;
    EXPECT_EQ(write(0xBA, 0x28, {0x02}), -1) << "another device on the held bus";
    EXPECT_EQ(NQ_i2c_read(0, 0, 10, 0x96, 0, 1, &b), -1);
    EXPECT_EQ(NQ_i2c_write(1, 0, 10, 0x96, 0, 1, &b), 0) << "another bus";
    EXPECT_TRUE(tvp.writes().empty());
    sw.hold_sda(false);
    EXPECT_EQ(write(0xBA, 0x28, {0x02}), 0);
}

} // namespace
