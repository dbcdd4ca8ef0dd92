// The bus access layer over the simulated board.
#include <gtest/gtest.h>

#include <climits>

#include "chip_bus.h"
#include "chip_test_support.h"
#include "chipctrl_testing.h"

namespace {

using boardsim::Event;
using Kind = boardsim::Event::Kind;
using chiptest::coloured;
using chiptest::error;
using chiptest::warning;

// Each test drives the C functions and checks three things: the return value, the text on stderr,
// and the calls that reached the simulated board's log. Success values differ between functions:
// GPIO reads and writes return 1, while opens, closes and I2C transfers return 0.
class BusLayer : public chiptest::ChipTest {
protected:
    size_t count(Kind kind) { return board().log_of(kind).size(); }
};

TEST_F(BusLayer, SecondI2cOpenWarnsAndMakesNoSecondBoardOpen)
{
    // Level 1 is set in the tests that expect warnings. Tests that expect errors alone leave the
    // level as it is.
    set_levels(1, 0);
    EXPECT_EQ(C_I2C_Open(), 0);
    std::string err = stderr_of([] { EXPECT_EQ(C_I2C_Open(), 0); });
    EXPECT_EQ(err, warning("C_I2C_Open", "already opened\n"));
    // The second call reports success from the open flag alone, without asking the board.
    EXPECT_EQ(count(Kind::i2c_open), 1u);
}

TEST_F(BusLayer, SecondGpioOpenWarnsAndOpensTheBoardAgain)
{
    set_levels(1, 0);
    EXPECT_EQ(C_GPIO_Open(), 0);
    std::string err = stderr_of([] { EXPECT_EQ(C_GPIO_Open(), 0); });
    EXPECT_EQ(err, warning("C_GPIO_Open", "already opened\n"));
    // Unlike I2C, GPIO warns but still goes to the board, so the return value reflects the newest
    // attempt.
    EXPECT_EQ(count(Kind::gpio_open), 2u);
    // ... and the board's answer decides: a failing second open is -1.
    board().fail_gpio_open(true);
    err = stderr_of([] { EXPECT_EQ(C_GPIO_Open(), -1); });
    EXPECT_EQ(err, warning("C_GPIO_Open", "already opened\n") +
                       error("C_GPIO_Open", "Fail to open NQ_gpio\n"));
}

TEST_F(BusLayer, OpenFailuresLeaveTheServicesClosed)
{
    board().fail_gpio_open(true);
    board().fail_i2c_open(true);
    std::string err = stderr_of([] {
        EXPECT_EQ(C_GPIO_Open(), -1);
        EXPECT_EQ(C_I2C_Open(), -1);
    });
    EXPECT_EQ(err, error("C_GPIO_Open", "Fail to open NQ_gpio\n") +
                       error("C_I2C_Open", "Fail to open NQ_i2c\n"));
    unsigned char b = 0;
    err = stderr_of([&] {
        // The two services signal failure differently: a GPIO write returns 0, an I2C read returns
        // -1. The zero count below shows that the open check comes before any board call.
        EXPECT_EQ(C_GPIO_Write(3, 1), 0);
        EXPECT_EQ(C_I2C_Read(0x96, 0, 1, &b), -1);
    });
    EXPECT_EQ(err, error("C_GPIO_Write", "Is not opened\n") + error("C_I2C_Read", "Is not opened\n"));
    EXPECT_EQ(count(Kind::gpio_write) + count(Kind::i2c_read), 0u);
}

TEST_F(BusLayer, GpioCloseKeepsTheServiceOpenWhenTheBoardRefuses)
{
    set_levels(1, 0);
    // Closing a service that is not open counts as success, with a warning and no board call.
    std::string err = stderr_of([] { EXPECT_EQ(C_GPIO_Close(), 0); });
    EXPECT_EQ(err, warning("C_GPIO_Close", "already closed\n"));
    EXPECT_EQ(count(Kind::gpio_close), 0u);

    ASSERT_EQ(C_GPIO_Open(), 0);
    // A refused close must leave the flag set, as the line is still in use. The write after it
    // succeeds, and the retry can then really close the service.
    board().fail_gpio_close(true);
    err = stderr_of([] { EXPECT_EQ(C_GPIO_Close(), -1); });
    EXPECT_EQ(err, error("C_GPIO_Close", "Fail to close NQ_gpio\n"));
    EXPECT_EQ(C_GPIO_Write(3, 1), 1); // still open

    board().fail_gpio_close(false);
    EXPECT_EQ(C_GPIO_Close(), 0);
    EXPECT_EQ(C_GPIO_Write(3, 1), 0);
}

TEST_F(BusLayer, I2cCloseAlwaysSucceedsAndClearsTheFlag)
{
    set_levels(1, 0);
    std::string err = stderr_of([] { EXPECT_EQ(C_I2C_Close(), 0); });
    EXPECT_EQ(err, warning("C_I2C_Close", "already closed\n"));
    ASSERT_EQ(C_I2C_Open(), 0);
    // The opposite of GPIO: the board's failure is neither returned nor printed, and the flag is
    // cleared anyway.
    board().fail_i2c_close(true);
    err = stderr_of([] { EXPECT_EQ(C_I2C_Close(), 0); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(count(Kind::i2c_close), 1u);
    // The flag is clear: the next open goes to the board again.
    EXPECT_EQ(C_I2C_Open(), 0);
    EXPECT_EQ(count(Kind::i2c_open), 2u);
}

TEST_F(BusLayer, BusIdsStayStableAsEntriesComeAndGo)
{
    // An id is the position in a table of two entries. 0x101 and 0x202 are stored as 1 and 2,
    // which the transfer to bus 1/2 further down confirms.
    EXPECT_EQ(CaddI2C(0x101, 0x202), 0); // low 8 bits kept
    EXPECT_EQ(CaddI2C(3, 4), 1);
    EXPECT_EQ(CaddI2C(5, 6), -1) << "a third driver has no room";
    // Deleting removes the newest entry, so the next add gets id 1 again while id 0 is
    // undisturbed.
    EXPECT_EQ(CdelI2C_lastid(), 0);
    EXPECT_EQ(CaddI2C(7, 8), 1);
    EXPECT_EQ(CdelI2C_lastid(), 0);
    EXPECT_EQ(CdelI2C_lastid(), 0);
    EXPECT_EQ(CdelI2C_lastid(), 0) << "an empty table stays empty";
    EXPECT_EQ(CaddI2C(1, 2), 0);

    // Adding does not move the selection; each transfer names the bus.
    board().attach<boardsim::Stv6417>(1, 2, 0x96);
    board().attach<boardsim::Stv6417>(7, 8, 0x96);
    ASSERT_EQ(C_I2C_Open(), 0);
    EXPECT_EQ(CaddI2C(7, 8), 1);
    unsigned char b = 0x55;
    // Entry 1 has just been added, but entry 0 is still selected, so this goes to bus 1/2. The
    // second write, after Ci2cSelecter(1), goes to 7/8.
    EXPECT_EQ(C_I2C_Write(0x96, 1, 1, &b), 0);
    EXPECT_EQ(Ci2cSelecter(1), 1);
    EXPECT_EQ(C_I2C_Write(0x96, 1, 1, &b), 0);
    auto writes = board().log_of(Kind::i2c_write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bus1, 1);
    EXPECT_EQ(writes[0].bus2, 2);
    EXPECT_EQ(writes[1].bus1, 7);
    EXPECT_EQ(writes[1].bus2, 8);
}

TEST_F(BusLayer, SelectingAnUnknownBusKeepsThePreviousSelection)
{
    board().attach<boardsim::Stv6417>(9, 9, 0x96);
    ASSERT_EQ(C_I2C_Open(), 0);
    ASSERT_EQ(CaddI2C(1, 1), 0);
    ASSERT_EQ(CaddI2C(9, 9), 1);
    ASSERT_EQ(Ci2cSelecter(1), 1);
    // The ids just outside the table of two, on either side.
    for (int id : {-1, 2}) {
        std::string err = stderr_of([id] { EXPECT_EQ(Ci2cSelecter(id), -1); });
        EXPECT_EQ(err, error("Ci2cSelecter", "Fail to select bus\n")) << id;
    }
    unsigned char b = 1;
    EXPECT_EQ(C_I2C_Write(0x96, 0, 1, &b), 0);
    // Bus 9 is entry 1, selected before the failed calls. A fall back to entry 0 would show up as
    // bus 1, where no chip is attached.
    EXPECT_EQ(board().log_of(Kind::i2c_write).at(0).bus1, 9);
}

TEST_F(BusLayer, TransfersReachTheBoardWithTheirArgumentsInOrder)
{
    // The video decoder: registers that read back, the subaddress moving on
    // after each byte.
    auto &chip = board().attach<boardsim::Tvp5150>(4, 5, 0xBA);
    chip.set_register(0x84, 0x33);
    chip.set_register(0x85, 0x44);
    ASSERT_EQ(C_I2C_Open(), 0);
    ASSERT_EQ(CaddI2C(4, 5), 0);

    const unsigned char out[] = {0xA1, 0xA2};
    EXPECT_EQ(C_I2C_Write(0xBA, 0x09, 2, out), 0);
    unsigned char in[2] = {};
    EXPECT_EQ(C_I2C_Read(0xBA, 0x84, 2, in), 0);
    EXPECT_EQ(in[0], 0x33);
    EXPECT_EQ(in[1], 0x44);
    EXPECT_EQ(chip.reg(0x09), 0xA1);
    EXPECT_EQ(chip.reg(0x0A), 0xA2);

    const auto &log = board().log();
    ASSERT_GE(log.size(), 3u);
    const Event &w = log[1], &r = log[2];
    EXPECT_EQ(w.kind, Kind::i2c_write);
    EXPECT_EQ(w.mode, 10);
    EXPECT_EQ(w.addr, 0xBA);
    EXPECT_EQ(w.sub, 0x09);
    EXPECT_EQ(w.count, 2);
    EXPECT_EQ(w.data, (std::vector<uint8_t>{0xA1, 0xA2}));
    EXPECT_EQ(r.kind, Kind::i2c_read);
    EXPECT_EQ(r.mode, 10);
    EXPECT_EQ(r.sub, 0x84);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0x33, 0x44}));

    chip.set_acknowledge(false);
    std::string err = stderr_of([&] {
        EXPECT_EQ(C_I2C_Write(0xBA, 0x09, 2, out), -1);
        EXPECT_EQ(C_I2C_Read(0xBA, 0x84, 2, in), -1);
    });
    EXPECT_EQ(err, error("C_I2C_Write", "Fail to write NQ_i2c\n") +
                       error("C_I2C_Read", "Fail to read NQ_i2c\n"));
}

TEST_F(BusLayer, TransfersWithoutSubaddress)
{
    // The SCART switch: a write without subaddress carries its own pointer
    // byte first; a read without one gets the switch's status byte.
    auto &chip = board().attach<boardsim::Stv6417>(0, 0, 0x96);
    chip.set_status(0x21);
    unsigned char buf[2] = {2, 0x77};
    EXPECT_EQ(C_I2C_ReadWrite(1, 0x96, buf, 2), -1) << "not open";
    ASSERT_EQ(C_I2C_Open(), 0);
    ASSERT_EQ(CaddI2C(0, 0), 0);
    board().clear_log();

    // Nothing to move: 1, no board call, no message.
    std::string err = stderr_of([&] {
        EXPECT_EQ(C_I2C_ReadWrite(1, 0x96, buf, 0), 1);
        EXPECT_EQ(C_I2C_ReadWrite(0, 0x96, buf, -3), 1);
    });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(board().log().empty());

    EXPECT_EQ(C_I2C_ReadWrite(1, 0x96, buf, 2), 0); // pointer 2, value 0x77
    EXPECT_EQ(chip.reg(2), 0x77);
    unsigned char in = 0;
    EXPECT_EQ(C_I2C_ReadWrite(0, 0x96, &in, 1), 0);
    EXPECT_EQ(in, 0x21);
    EXPECT_EQ(board().log().at(0).kind, Kind::i2c_write_nosub);
    EXPECT_EQ(board().log().at(1).kind, Kind::i2c_read_nosub);

    chip.set_acknowledge(false);
    err = stderr_of([&] { EXPECT_EQ(C_I2C_ReadWrite(0, 0x96, &in, 1), 1); });
    EXPECT_EQ(err, error("C_I2C_ReadWrite", "Fail to NQ_i2c write or read (no subaddress)\n"));
}

TEST_F(BusLayer, NByteChipWriteSendsTheFirstByteAsSubaddress)
{
    auto &chip = board().attach<boardsim::Stv6417>(0, 0, 0x96);
    ASSERT_EQ(C_I2C_Open(), 0);
    ASSERT_EQ(CaddI2C(0, 0), 0);
    board().clear_log();

    const unsigned char one[] = {5};
    EXPECT_EQ(C_I2C_NByte_ChipWrite(0x96, one, 1), 0);
    const unsigned char three[] = {1, 0x10, 0x11};
    EXPECT_EQ(C_I2C_NByte_ChipWrite(0x96, three, 3), 0);
    auto writes = board().log_of(Kind::i2c_write);
    ASSERT_EQ(writes.size(), 2u);
    // A single byte is all subaddress, leaving a data count of 0: the chip's pointer is set and
    // nothing is stored. With three bytes, 1 becomes the subaddress and the remaining two go to
    // registers 1 and 2.
    EXPECT_EQ(writes[0].sub, 5);
    EXPECT_EQ(writes[0].count, 0);
    EXPECT_TRUE(writes[0].data.empty());
    EXPECT_EQ(writes[1].sub, 1);
    EXPECT_EQ(writes[1].data, (std::vector<uint8_t>{0x10, 0x11}));
    EXPECT_EQ(chip.reg(1), 0x10);
    EXPECT_EQ(chip.reg(2), 0x11);

    // No bytes: refused as a failed transfer, nothing is read or sent.
    EXPECT_EQ(C_I2C_NByte_ChipWrite(0x96, nullptr, 0), 1);
    EXPECT_EQ(C_I2C_NByte_ChipWrite(0x96, one, 0), 1);
    EXPECT_EQ(board().log_of(Kind::i2c_write).size(), 2u);

    chip.set_acknowledge(false);
    // A transfer the chip refuses returns 1 here, not the -1 of C_I2C_Write.
    std::string err = stderr_of([&] { EXPECT_EQ(C_I2C_NByte_ChipWrite(0x96, three, 3), 1); });
    EXPECT_EQ(err, error("C_I2C_NByte_ChipWrite", "Fail to NQ_i2c write\n"));
}

TEST_F(BusLayer, GpioReadAndWriteReportSuccessAsOne)
{
    ASSERT_EQ(C_GPIO_Open(), 0);
    EXPECT_EQ(C_GPIO_Write(4, 1), 1);
    EXPECT_EQ(board().level(4), 1);
    EXPECT_EQ(C_GPIO_Write(4, 2), 1) << "only 1 drives high";
    EXPECT_EQ(board().level(4), 0);
    board().set_level(6, 1);
    int level = -1;
    EXPECT_EQ(C_GPIO_Read(6, &level), 1);
    EXPECT_EQ(level, 1);
    // A null pointer is accepted for callers that do not want the level; the result still tells
    // whether the read worked.
    EXPECT_EQ(C_GPIO_Read(6, nullptr), 1);

    board().fail_line(6, true);
    // Set to a value that no line has, so the 0 checked below must have been written by the
    // failing call. A caller cannot rely on its old level surviving a failure.
    level = -1;
    std::string err = stderr_of([&] {
        EXPECT_EQ(C_GPIO_Read(6, &level), 0);
        EXPECT_EQ(C_GPIO_Write(6, 1), 0);
    });
    EXPECT_EQ(level, 0) << "the caller's level is still written";
    EXPECT_EQ(err, error("C_GPIO_Read", "Fail to write NQ_gpio\n") +
                       error("C_GPIO_Write", "Fail to write NQ_gpio\n"));
}

TEST_F(BusLayer, DumpGpioPrintsLines0To31)
{
    {
        chiptest::Capture out(1), err(2);
        dump_gpio();
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(chiptest::without_lines(err.text()), error("dump_gpio", "Is not opened\n"));
    }
    ASSERT_EQ(C_GPIO_Open(), 0);
    board().set_level(0, 1);
    board().set_level(31, 1);
    board().set_level(32, 1);
    chiptest::Capture out(1);
    dump_gpio();
    std::string expected;
    for (int line = 0; line < 32; ++line)
        expected += "GPIO " + std::to_string(line) + "\t: " + (line == 0 || line == 31 ? "HIGH" : "LOW") + "\n";
    EXPECT_EQ(out.text(), expected);
    EXPECT_EQ(board().log_of(Kind::gpio_read).size(), 32u);
}

TEST_F(BusLayer, BelowLevelZeroNothingIsPrintedAndResultsStay)
{
    // At -1 even errors are silent. The calls below run through the failing paths first, then the
    // already-open ones, to show that the level affects the output but not the return values.
    set_levels(-1, 0);
    board().fail_gpio_open(true);
    board().fail_i2c_open(true);
    chiptest::Capture out(1), err(2);
    unsigned char b = 0;
    EXPECT_EQ(C_GPIO_Open(), -1);
    EXPECT_EQ(C_I2C_Open(), -1);
    EXPECT_EQ(C_GPIO_Close(), 0);
    EXPECT_EQ(C_I2C_Close(), 0);
    EXPECT_EQ(C_GPIO_Read(1, nullptr), 0);
    EXPECT_EQ(C_I2C_Read(0x96, 0, 1, &b), -1);
    EXPECT_EQ(C_I2C_ReadWrite(1, 0x96, &b, 1), -1);
    EXPECT_EQ(Ci2cSelecter(5), -1);
    dump_gpio();
    board().fail_gpio_open(false);
    board().fail_i2c_open(false);
    EXPECT_EQ(C_GPIO_Open(), 0);
    EXPECT_EQ(C_GPIO_Open(), 0);
    EXPECT_EQ(C_I2C_Open(), 0);
    EXPECT_EQ(C_I2C_Open(), 0);
    EXPECT_EQ(C_I2C_Read(0x96, 0, 1, &b), -1) << "no device";
    // The service is open now, so this would print the 32 lines; the level silences the listing on
    // stdout as well.
    dump_gpio();
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

TEST_F(BusLayer, SettlingDelayIsOneSleepOfMillisecondsTimesThousand)
{
    // Static, because a lambda without captures can still use it and still convert to a plain
    // function pointer.
    static unsigned asked;
    auto previous = chipctrl::set_sleep_function([](unsigned us) {
        asked = us;
        return -7;
    });
    // -7 is returned by the replacement sleep, so seeing it here shows that the sleep's result is
    // passed on unchanged.
    EXPECT_EQ(wait_gbus_stable(25), -7);
    EXPECT_EQ(asked, 25000u);
    EXPECT_EQ(wait_gbus_stable(-3), -7);
    EXPECT_EQ(asked, 0u) << "a negative delay does not become a long sleep";
    // The longest delay that fits 32 bits: 4294967 * 1000 = 4294967000. One millisecond more would
    // give 4294968000, which wraps to 704 us, so the product is capped at 4294967295 instead.
    EXPECT_EQ(wait_gbus_stable(4294967), -7);
    EXPECT_EQ(asked, 4294967000u);
    EXPECT_EQ(wait_gbus_stable(4294968), -7);
    EXPECT_EQ(asked, 4294967295u) << "a long delay does not wrap to a short one";
    EXPECT_EQ(wait_gbus_stable(INT_MAX), -7);
    EXPECT_EQ(asked, 4294967295u);
    // The replacement is global, so it must be put back. The checks above are EXPECTs, which carry
    // on after a failure; an ASSERT would return early and skip this line.
    chipctrl::set_sleep_function(previous);
}

} // namespace
