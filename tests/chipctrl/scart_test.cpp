// The SCART output path: STV6417 over I2C, blanking and switches over GPIO.
#include <gtest/gtest.h>

#include <functional>

#include "chip_bus.h"
#include "chip_test_support.h"
#include "scart.h"

namespace {

using boardsim::RegWrite;
using Kind = boardsim::Event::Kind;
using chiptest::error;
using chiptest::trace;
using chiptest::warning;

// The simulated switch and the driver are both given this pair. With differing pairs the driver's
// transfers would not reach the simulated chip.
constexpr uint8_t kBus1 = 2, kBus2 = 3;

// Inside this fixture the plain name Stv6417 means the fixture itself, so the simulated chip has
// to be written boardsim::Stv6417.
class Stv6417 : public chiptest::ChipTest {
protected:
    // Attaches the chip and runs the driver's init, then empties the chip's write list and the
    // board's log, so a test sees only the transfers made after bring-up. The driver's shadow
    // keeps the bring-up values (register 1 = 0x09, 2 = 0x11, 3 = 0x80, 6 = 0x3C), and later
    // expectations build on them.
    boardsim::Stv6417 &bring_up()
    {
        auto &c = board().attach<boardsim::Stv6417>(kBus1, kBus2, 0x96);
        EXPECT_EQ(stv6417_init(kBus1, kBus2, 77), 0);
        c.clear_writes();
        board().clear_log();
        return c;
    }
};

TEST_F(Stv6417, BringUpRoutesAudioAndVideoInCvbs43)
{
    auto &chip = board().attach<boardsim::Stv6417>(kBus1, kBus2, 0x96);
    // Bring-up writes no register 5, so a stale byte here can only become 0, as expected below, if
    // init clears the whole shadow and not just the registers it sends.
    stv6417_reg[5] = 0x99;
    EXPECT_EQ(stv6417_is_inited(), 0);
    EXPECT_EQ(stv6417_init(kBus1, kBus2, 0), 0);
    EXPECT_EQ(stv6417_is_inited(), 1);
    // The order matters as well as the values: the audio level register first, then standby is
    // left (register 8 = 0), and only then are audio (1), video (2), CVBS (3) and 4:3 (6)
    // selected.
    EXPECT_EQ(chip.writes(),
              (std::vector<RegWrite>{{0, 0x00}, {8, 0x00}, {1, 0x09}, {2, 0x11}, {3, 0x80}, {6, 0x3C}}));
    const unsigned char shadow[10] = {0x00, 0x09, 0x11, 0x80, 0, 0, 0x3C, 0, 0x00, 0};
    EXPECT_EQ(std::vector<unsigned char>(stv6417_reg, stv6417_reg + 10),
              std::vector<unsigned char>(shadow, shadow + 10));
    // Registers that bring-up did not write count too: they must be 0 on the chip and in the
    // shadow alike.
    for (unsigned r = 0; r < 10; ++r)
        EXPECT_EQ(chip.reg(r), stv6417_reg[r]) << r;
}

TEST_F(Stv6417, BringUpGoesOnPastFailuresAndReportsThem)
{
    auto &chip = board().attach<boardsim::Stv6417>(kBus1, kBus2, 0x96);
    // The chip stays attached but refuses its transfers, so init reaches every step and sees each
    // one fail.
    chip.set_acknowledge(false);
    std::string err = stderr_of([] { EXPECT_EQ(stv6417_init(kBus1, kBus2, 0), -1); });
    // Six is also the number of writes in a bring-up that succeeds, so no failure cut the sequence
    // short, although the result is -1.
    EXPECT_EQ(board().log_of(Kind::i2c_write).size(), 6u);
    EXPECT_NE(err.find(error("stv6417_init_audio", "Fail to set TV_AUDIO_OUTPUT\n")), std::string::npos);
    EXPECT_NE(err.find(error("stv6417_standby", "Fail to set STANDBY_MODES\n")), std::string::npos);
    EXPECT_NE(err.find(error("stv6417_set_scart_mode", "Fail to set SLOW_BLANKING_INPUTS_CONTROL\n")),
              std::string::npos);
    // The shadow takes the new value whether or not the transfer succeeds, so after a failure it
    // can differ from the chip.
    EXPECT_EQ(stv6417_reg[6], 0x3C) << "the shadow keeps what was meant";
}

TEST_F(Stv6417, SecondInitWarnsAndWritesNothing)
{
    bring_up();
    // Driver level 1 is enough for warnings to be printed. The bus layer stays at 0.
    set_levels(0, 1);
    std::string err = stderr_of([] { EXPECT_EQ(stv6417_init(kBus1, kBus2, 0), -1); });
    EXPECT_EQ(err, warning("stv6417_init", "already inited\n"));
    // bring_up() emptied the log, so an empty log here means the second init made no transfer at
    // all.
    EXPECT_TRUE(board().log().empty());
}

TEST_F(Stv6417, AudioLevelKeepsTheOtherBits)
{
    auto &chip = bring_up();
    // The level lives in bits 1 to 5 (mask 0x3E). Level 10 is 0x0A, which with the kept bits 0xC1
    // gives 0xCB. Level 29 (0x1D) loses its lowest bit, because bit 0 is not part of the field:
    // 0x1C with 0xC1 is 0xDD. From 30 up the field is filled completely, giving 0xFF. Level 266
    // acts as 10, so the argument is cut to a byte before it is compared with the limit.
    struct Case {
        int level;
        uint8_t value;
    };
    // Register 0 starts as 0xFF: bits 0, 6 and 7 must survive.
    for (Case c : {Case{10, 0xCB}, Case{29, 0xDD}, Case{30, 0xFF}, Case{200, 0xFF}, Case{0, 0xC1},
                   Case{256 + 10, 0xCB}}) {
        // The new value is built from the shadow, which still holds the previous case's level, so
        // it has to be set afresh each time round.
        stv6417_reg[0] = 0xFF;
        EXPECT_EQ(stv6417_adjust_audio_level(c.level), 0) << c.level;
        EXPECT_EQ(chip.reg(0), c.value) << c.level;
    }
    // With all other bits 0, the register shows the level field alone.
    stv6417_reg[0] = 0x00;
    EXPECT_EQ(stv6417_adjust_audio_level(10), 0);
    EXPECT_EQ(chip.reg(0), 10);

    chip.set_acknowledge(false);
    std::string err = stderr_of([] { EXPECT_EQ(stv6417_adjust_audio_level(30), -1); });
    // The bus layer reports first and the driver adds its own message after it; the comparison
    // fixes both the texts and their order.
    EXPECT_EQ(err, error("C_I2C_Write", "Fail to write NQ_i2c\n") +
                       error("stv6417_adjust_audio_level", "Fail to set TV_AUDIO_OUTPUT\n"));
    // Level 30 fills the field (0x3E) in the shadow even though the write was refused.
    EXPECT_EQ(stv6417_reg[0], 0x3E);
}

TEST_F(Stv6417, SingleRegisterSettings)
{
    // The list of writes is compared as a whole, so an empty one means that the call must succeed
    // without touching the chip.
    struct Case {
        const char *name;
        std::function<int()> call;
        std::vector<RegWrite> writes;
    };
    // Sleep and wake-up are the two forms of standby: argument 0 writes 0xFF, while 5 gives the
    // same 0x00 as wake-up. SCART modes 0 and 1 go to register 3 and modes 2 to 4 to register 6. A
    // mode outside 0 to 4 is ignored and still returns 0.
    const Case cases[] = {
        {"init audio", stv6417_init_audio, {{0, 0x00}}},
        {"enable audio", stv6417_enable_audio, {{1, 0x09}}},
        {"disable audio", stv6417_disable_audio, {{1, 0x00}}},
        {"init video", stv6417_init_video, {}},
        {"enable video", stv6417_enable_video, {{2, 0x11}}},
        {"disable video", stv6417_disable_video, {{2, 0x00}}},
        {"VCR bypass", stv6417_vcr_bypass, {{2, 0x13}}},
        {"sleep", stv6417_sleep, {{8, 0xFF}}},
        {"wake up", stv6417_wakeup, {{8, 0x00}}},
        {"standby 5", [] { return stv6417_standby(5); }, {{8, 0x00}}},
        {"standby 0", [] { return stv6417_standby(0); }, {{8, 0xFF}}},
        {"CVBS", [] { return stv6417_set_scart_mode(0); }, {{3, 0x80}}},
        {"RGB", [] { return stv6417_set_scart_mode(1); }, {{3, 0x85}}},
        {"4:3", [] { return stv6417_set_scart_mode(2); }, {{6, 0x3C}}},
        {"16:9", [] { return stv6417_set_scart_mode(3); }, {{6, 0x28}}},
        {"TV mode", [] { return stv6417_set_scart_mode(4); }, {{6, 0x00}}},
        {"mode 7", [] { return stv6417_set_scart_mode(7); }, {}},
        {"mode -1", [] { return stv6417_set_scart_mode(-1); }, {}},
    };
    auto &chip = bring_up();
    // The calls share one bring-up and run one after another, so the chip's write list is emptied
    // before each of them.
    for (const Case &c : cases) {
        chip.clear_writes();
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(chip.writes(), c.writes) << c.name;
    }
}

// Mode 1 sets bit 7 of register 0 and bit 5 of register 1 on top of what the shadow holds: 0x00
// becomes 0x80 and 0x09 becomes 0x29. Mode 0 takes both bits away again.
TEST_F(Stv6417, AudioModeSetsTheModeBitsOfBothRegisters)
{
    auto &chip = bring_up();
    EXPECT_EQ(stv6417_set_audio_mode(1), 0);
    EXPECT_EQ(chip.writes(), (std::vector<RegWrite>{{0, 0x80}, {1, 0x29}}));
    chip.clear_writes();
    EXPECT_EQ(stv6417_set_audio_mode(0), 0);
    EXPECT_EQ(chip.writes(), (std::vector<RegWrite>{{0, 0x00}, {1, 0x09}}));
    chip.clear_writes();
    // Bit 7 is already set here, and mode 3 leaves it so: register 0 is written back as 0x81, not
    // as 0x01.
    stv6417_reg[0] = 0x81;
    EXPECT_EQ(stv6417_set_audio_mode(3), 0);
    EXPECT_EQ(chip.writes(), (std::vector<RegWrite>{{0, 0x81}, {1, 0x09}}));

    chip.set_acknowledge(false);
    board().clear_log();
    std::string err = stderr_of([] { EXPECT_EQ(stv6417_set_audio_mode(1), -1); });
    EXPECT_EQ(board().log_of(Kind::i2c_write).size(), 2u) << "both attempted";
    // Only the message for the second register is looked for. It shows that the failure of the
    // first write did not end the call.
    EXPECT_NE(err.find(error("stv6417_set_audio_mode", "Fail to set AUDIO_SELECTION_VCR_AUDIO\n")),
              std::string::npos);
}

TEST_F(Stv6417, VcrOutputRoundTripRestoresFastBlanking)
{
    auto &chip = bring_up();
    // Bring-up leaves 0x80 in register 3. Choosing RGB makes it 0x85, so the value that comes back
    // later can be told from the bring-up value.
    ASSERT_EQ(stv6417_set_scart_mode(1), 0); // register 3 = 0x85
    chip.clear_writes();
    EXPECT_EQ(stv6417_select_vcr_output(1), 0);
    // Selecting the VCR replaces register 3 with 0x8A; the driver has to remember the 0x85 it
    // held, as the way back below depends on it.
    EXPECT_EQ(chip.writes(), (std::vector<RegWrite>{{1, 0x0A}, {3, 0x8A}, {2, 0x13}}));
    chip.clear_writes();
    EXPECT_EQ(stv6417_select_vcr_output(0), 0);
    EXPECT_EQ(chip.writes(), (std::vector<RegWrite>{{1, 0x09}, {3, 0x85}, {2, 0x11}}));
    EXPECT_EQ(chip.reg(3), 0x85);

    chip.set_acknowledge(false);
    std::string err = stderr_of([] { EXPECT_EQ(stv6417_disable_video(), -1); });
    EXPECT_EQ(err, error("C_I2C_Write", "Fail to write NQ_i2c\n") +
                       error("stv6417_disable_video", "Fail to set TV_VCR_VIDEO_SELECTION\n"));
    // Drops the refused write of the call above, so the count that follows belongs to one call.
    board().clear_log();
    err = stderr_of([] { EXPECT_EQ(stv6417_select_vcr_output(0), -1); });
    EXPECT_EQ(board().log_of(Kind::i2c_write).size(), 3u) << "all three attempted";
    EXPECT_NE(err.find(error("stv6417_select_vcr_output", "Fail to set RGB_FAST_BLANKING_OUTPUTS\n")),
              std::string::npos);
}

TEST_F(Stv6417, VcrOutputWithoutEarlierSelectionRestoresZero)
{
    // Argument 2 takes the same way back as 0, since only 1 was shown to select the VCR. No
    // earlier selection has stored a value for register 3, so the 0x80 from bring-up is
    // overwritten with 0.
    auto &chip = bring_up();
    EXPECT_EQ(stv6417_select_vcr_output(2), 0);
    EXPECT_EQ(chip.reg(3), 0x00);
}

TEST_F(Stv6417, ReadBack)
{
    // The switch's registers cannot be read: a read gives its status byte,
    // whatever the subaddress. The driver traces that byte beside the shadow.
    auto &chip = bring_up();
    chip.set_status(0x06);
    set_levels(0, 5);
    std::string err = stderr_of([] { EXPECT_EQ(stv6417_read_req(1), 0); });
    // The first byte comes from the shadow (register 1 after bring-up) and the second from the
    // chip's status. They are not compared, so a difference is no error.
    EXPECT_EQ(err, trace("stv6417_read_req", "set data 0x09, read data 0x06\n"));
    auto reads = board().log_of(Kind::i2c_read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].addr, 0x96);
    EXPECT_EQ(reads[0].sub, 1);
    EXPECT_EQ(reads[0].count, 1);
    EXPECT_EQ(reads[0].data, std::vector<uint8_t>{0x06});
    EXPECT_TRUE(chip.writes().empty()) << "the subaddress phase writes no register";
    chip.set_status(0x00);
    err = stderr_of([] { EXPECT_EQ(stv6417_read_req(6), 0); });
    EXPECT_EQ(err, trace("stv6417_read_req", "set data 0x3c, read data 0x00\n"));

    set_levels(0, 0);
    // The shadow has ten entries, 0 to 9, so 10 is the first index refused. The driver turns it
    // down before the bus is used, which is why no C_I2C_Read message appears.
    err = stderr_of([] { EXPECT_EQ(stv6417_read_req(10), -1); });
    EXPECT_EQ(err, error("stv6417_read_req", "Fail to read 10\n"));
    EXPECT_EQ(board().log_of(Kind::i2c_read).size(), 2u) << "no transfer beyond the shadow";

    chip.set_acknowledge(false);
    // A valid index with a silent chip ends in the same driver message, but here the bus layer's
    // message comes before it.
    err = stderr_of([] { EXPECT_EQ(stv6417_read_req(2), -1); });
    EXPECT_EQ(err, error("C_I2C_Read", "Fail to read NQ_i2c\n") + error("stv6417_read_req", "Fail to read 2\n"));
}

TEST_F(Stv6417, BypassLineReadsTheGpioLevel)
{
    // The driver's own init check comes before any GPIO access, so the first call gives only the
    // warning.
    set_levels(0, 1);
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(stv6417_vcr_bypass_read(4), -1); }),
              warning("stv6417_vcr_bypass_read", "Is not inited\n"));
    bring_up();
    // The driver does not open GPIO itself.
    stderr_of([] { EXPECT_EQ(stv6417_vcr_bypass_read(4), -1); });
    // The test opens GPIO itself, because bringing up the switch does not do so.
    ASSERT_EQ(C_GPIO_Open(), 0);
    board().set_level(4, 1);
    EXPECT_EQ(stv6417_vcr_bypass_read(4), 1);
    board().set_level(4, 0);
    EXPECT_EQ(stv6417_vcr_bypass_read(4), 0);
    // A read the board refuses still delivers a level (0) while GPIO is
    // open: that is what the driver gives back, not -1.
    board().set_level(4, 1);
    board().fail_line(4, true);
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(stv6417_vcr_bypass_read(4), 0); }),
              error("C_GPIO_Read", "Fail to write NQ_gpio\n"));
    board().fail_line(4, false);
    EXPECT_EQ(stv6417_vcr_bypass_read(4), 1);
    // Closed again (by the blanking driver, say): -1 once more.
    ASSERT_EQ(C_GPIO_Close(), 0);
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(stv6417_vcr_bypass_read(4), -1); }),
              error("C_GPIO_Read", "Is not opened\n"));
}

TEST_F(Stv6417, NotInitedAndLostBus)
{
    set_levels(0, 1);
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(stv6417_enable_video(), -1); }),
              warning("stv6417_enable_video", "Is not inited\n"));
    // On an inited driver an unknown mode is ignored and returns 0. Getting -1 here shows that the
    // init check comes before the mode is looked at.
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(stv6417_set_scart_mode(9), -1); }),
              warning("stv6417_set_scart_mode", "Is not inited\n"));
    bring_up();
    // From here on the driver still counts as inited, but its bus can no longer be selected.
    CdelI2C_lastid();
    // Sleep goes through stv6417_standby, so the message carries that function's name.
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(stv6417_sleep(), -1); }),
              error("Ci2cSelecter", "Fail to select bus\n") + error("stv6417_standby", "Fail to select i2c bus\n"));
    EXPECT_TRUE(board().log().empty());
}

// ---- GPIO-driven SCART blanking ------------------------------------------------

constexpr int kSlowHigh = 20, kSlowLow = 21, kFast = 22;

class ScartCtrl : public chiptest::ChipTest {
protected:
    // The GPIO writes in the board's log as (line, level) pairs, in the order they were made.
    // Writes that the board refused are included, which lets a test count attempts.
    std::vector<std::pair<int, int>> line_writes()
    {
        std::vector<std::pair<int, int>> out;
        for (const auto &e : board().log_of(Kind::gpio_write))
            out.emplace_back(e.line, e.level);
        return out;
    }
};

TEST_F(ScartCtrl, ModesDriveTheirLinesInOrder)
{
    set_levels(0, 2);
    std::string err = stderr_of([] { EXPECT_EQ(scart_ctrl_init(kSlowHigh, kSlowLow, kFast), 0); });
    EXPECT_EQ(err, trace("scart_ctrl_init", "Success to open SCART\n"));
    EXPECT_EQ(scart_ctrl_is_inited(), 1);
    struct Case {
        int mode;
        int result;
        std::vector<std::pair<int, int>> writes;
    };
    // Success is 1 here, not 0; an unknown mode gives 0 and drives nothing. The slow blanking
    // modes write the high line before the low one: 2 gives 0/0, 3 gives 0/1 and 4 gives 1/1.
    // Modes 0 and 1 touch the fast line only.
    const Case cases[] = {
        {0, 1, {{kFast, 0}}},
        {1, 1, {{kFast, 1}}},
        {2, 1, {{kSlowHigh, 0}, {kSlowLow, 0}}},
        {3, 1, {{kSlowHigh, 0}, {kSlowLow, 1}}},
        {4, 1, {{kSlowHigh, 1}, {kSlowLow, 1}}},
        {7, 0, {}},
    };
    for (const Case &c : cases) {
        board().clear_log();
        EXPECT_EQ(scart_ctrl_set_mode(c.mode), c.result) << c.mode;
        EXPECT_EQ(line_writes(), c.writes) << c.mode;
    }
    // Mode 7 came last and must have left the line as mode 4 set it.
    EXPECT_EQ(board().level(kSlowHigh), 1);
}

TEST_F(ScartCtrl, FailedWriteStopsTheModeWithItsMessage)
{
    ASSERT_EQ(scart_ctrl_init(kSlowHigh, kSlowLow, kFast), 0);
    struct Case {
        int mode;
        int failing_line;
        size_t writes;
        std::string message;
    };
    // The count includes the refused write. When the high line fails the count is 1, so the low
    // line was not tried; when the low line fails it is 2.
    const Case cases[] = {
        {0, kFast, 1, "Fail to set RGB_FAST_BLANKING [CVBS]\n"},
        {1, kFast, 1, "Fail to set RGB_FAST_BLANKING [RGB]\n"},
        {2, kSlowHigh, 1, "Fail to set SLOW_BLANKING_HIGH [4:3}\n"},
        {2, kSlowLow, 2, "Fail to set SLOW_BLANKING_LOW [4:3]\n"},
        {3, kSlowHigh, 1, "Fail to set SLOW_BLANKING_HIGH [16:9]\n"},
        {3, kSlowLow, 2, "Fail to set SLOW_BLANKING_LOW [16:9]\n"},
        {4, kSlowHigh, 1, "Fail to set SLOW_BLANKING_HIGH [TV_MODE]\n"},
        {4, kSlowLow, 2, "Fail to set SLOW_BLANKING_HIGH [TV_MODE]\n"},
    };
    for (const Case &c : cases) {
        board().fail_line(c.failing_line, true);
        board().clear_log();
        std::string err = stderr_of([&] { EXPECT_EQ(scart_ctrl_set_mode(c.mode), -1) << c.mode; });
        EXPECT_EQ(err, error("C_GPIO_Write", "Fail to write NQ_gpio\n") + error("scart_ctrl_set_mode", c.message));
        EXPECT_EQ(line_writes().size(), c.writes) << c.mode;
        // The next case may need this line to work, so the failure is lifted before going on.
        board().fail_line(c.failing_line, false);
    }
}

TEST_F(ScartCtrl, DeinitClosesGpioForEveryone)
{
    // A second user of GPIO is set up first, to show what closing does to it.
    ASSERT_EQ(pi5v330_init(5), 0);
    ASSERT_EQ(scart_ctrl_init(kSlowHigh, kSlowLow, kFast), 0);
    set_levels(0, 2);
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(scart_ctrl_deinit(), 0); }),
              trace("scart_ctrl_deinit", "Success to close SCART\n"));
    EXPECT_EQ(scart_ctrl_is_inited(), 0);
    // The switch still believes it is inited: its own warning does not appear, and the write fails
    // one layer below because GPIO is closed.
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(pi5v330_set(1), -1); }), error("C_GPIO_Write", "Is not opened\n"));
    set_levels(0, 1);
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(scart_ctrl_set_mode(1), -1); }),
              warning("scart_ctrl_set_mode", "SCART is not not inited\n"));
    // It can come back.
    EXPECT_EQ(scart_ctrl_init(kSlowHigh, kSlowLow, kFast), 0);
    EXPECT_EQ(scart_ctrl_set_mode(1), 1);
}

TEST_F(ScartCtrl, GpioServiceFailures)
{
    board().fail_gpio_open(true);
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(scart_ctrl_init(kSlowHigh, kSlowLow, kFast), -1); }),
              error("C_GPIO_Open", "Fail to open NQ_gpio\n") +
                  error("scart_ctrl_init", "Fail to open SCART: GPIO is not OK\n"));
    // Unlike the one-line switches further down, a failed open leaves this driver uninited, so
    // init can simply be called again.
    EXPECT_EQ(scart_ctrl_is_inited(), 0);
    board().fail_gpio_open(false);
    ASSERT_EQ(scart_ctrl_init(kSlowHigh, kSlowLow, kFast), 0);
    board().fail_gpio_close(true);
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(scart_ctrl_deinit(), -1); }),
              error("C_GPIO_Close", "Fail to close NQ_gpio\n") +
                  error("scart_ctrl_deinit", "Fail to close SCART: GPIO is not OK\n"));
    // A failed close leaves the driver inited.
    EXPECT_EQ(scart_ctrl_is_inited(), 1);
}

// ---- One-line switches -----------------------------------------------------------

struct SwitchCase {
    // Also the prefix of the function names: the tests add "_init" and "_set" to it to build the
    // messages they expect.
    const char *name;
    int (*init)(int);
    int (*set)(int);
};

// By its name: the test's listed name stays the same from build to build.
void PrintTo(const SwitchCase &s, std::ostream *os)
{
    *os << s.name;
}

// Runs the same tests for both switches, as their drivers must behave alike apart from the names
// in their messages.
class LineSwitch : public chiptest::ChipTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(LineSwitch, DrivesItsLine)
{
    const SwitchCase &s = GetParam();
    const std::string init = std::string(s.name) + "_init", set = std::string(s.name) + "_set";
    set_levels(0, 2);
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(s.set(1), -1); }), warning(set, "Is not inited\n"));
    // The trace of a successful init carries no text beyond function and line, so only the newline
    // is left.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(s.init(9), 0); }), trace(init, "\n"));
    // Any value other than 0 should drive the line high; 5 stands for such values and must give
    // level 1, not 5.
    EXPECT_EQ(s.set(5), 0);
    EXPECT_EQ(board().level(9), 1);
    EXPECT_EQ(s.set(0), 0);
    EXPECT_EQ(board().level(9), 0);
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(s.init(3), 0); }), warning(init, "already inited\n"));
    board().fail_line(9, true);
    // The switch returns -1 but adds no message of its own to the bus layer's.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(s.set(1), -1); }), error("C_GPIO_Write", "Fail to write NQ_gpio\n"));
}

// After a failed open the first init returns -1, yet the driver counts as inited. A second init
// therefore only warns and returns 0, and does not try to open again.
TEST_P(LineSwitch, FailedOpenStillCountsAsInited)
{
    const SwitchCase &s = GetParam();
    board().fail_gpio_open(true);
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(s.init(9), -1); }),
              error("C_GPIO_Open", "Fail to open NQ_gpio\n") +
                  error(std::string(s.name) + "_init", "Fail to open C_GPIO\n"));
    set_levels(0, 1);
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(s.init(9), 0); }), warning(std::string(s.name) + "_init", "already inited\n"));
}

// The last argument names the test instances after the switches, so a failing test shows which
// driver it ran.
INSTANTIATE_TEST_SUITE_P(Switches, LineSwitch,
                         ::testing::Values(SwitchCase{"pi5v330", pi5v330_init, pi5v330_set},
                                           SwitchCase{"max11506", max11506_init, max11506_set}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
