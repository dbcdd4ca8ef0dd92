// The WM8731 driver against the simulated codec on the simulated board.
#include <gtest/gtest.h>

#include <functional>

#include "chip_bus.h"
#include "chip_test_support.h"
#include "wm8731.h"

namespace {

using boardsim::RegWrite;
using Kind = boardsim::Event::Kind;
using chiptest::error;
using chiptest::trace;
using chiptest::warning;

constexpr uint8_t kBus1 = 0, kBus2 = 1;

// Control words as (register, 9-bit value).
const std::vector<RegWrite> kSetUp = {{0, 0x1F}, {1, 0x1F}, {4, 0x10}, {5, 0x00}, {6, 0xFF},
                                      {6, 0x00}, {7, 0x0E}, {9, 0x01}, {8, 0x00}};

class Wm8731 : public chiptest::ChipTest {
protected:
    boardsim::Wm8731 &bring_up()
    {
        auto &c = board().attach<boardsim::Wm8731>(kBus1, kBus2, 0x34);
        wm8731_init(kBus1, kBus2);
        c.clear_writes();
        board().clear_log();
        return c;
    }
};

TEST_F(Wm8731, BringUpWritesTheSetUpThenSettles)
{
    auto &codec = board().attach<boardsim::Wm8731>(kBus1, kBus2, 0x34);
    set_levels(0, 2);
    std::string err = stderr_of([] { wm8731_init(kBus1, kBus2); });
    EXPECT_EQ(codec.writes(), kSetUp);
    EXPECT_EQ(codec.reg(6), 0x00u);
    EXPECT_EQ(codec.reg(7), 0x0Eu);
    EXPECT_EQ(err, trace("wm8731_init", "\n") + trace("wm8731_hwreset", "Reset WM8731......\n") +
                       trace("wm8731_set", "Set WM8731....\n") + trace("wm8731_set", "Enable audio\n"));
    // Each word is one 2-byte write; the settling wait comes last.
    auto writes = board().log_of(Kind::i2c_write);
    ASSERT_EQ(writes.size(), 9u);
    EXPECT_EQ(writes[4].sub, 0x0C);
    EXPECT_EQ(writes[4].data, std::vector<uint8_t>{0xFF});
    EXPECT_EQ(board().log().back().text, chiptest::sleep_note(100000));
    EXPECT_TRUE(board().log_of(Kind::gpio_open).empty()) << "the codec has no GPIO";
}

TEST_F(Wm8731, SourceAndMuteSequences)
{
    struct Case {
        const char *name;
        std::function<void()> call;
        std::vector<RegWrite> writes;
    };
    const Case cases[] = {
        {"mute, unmute", [] { wm8731_mute(); wm8731_unmute(); }, {{5, 0x08}, {5, 0x00}}},
        {"analog", [] { wm8731_analog(); }, {{0, 0x1F}, {1, 0x1F}, {8, 0x00}}},
        {"digital", [] { wm8731_digital(); }, {{0, 0x40}, {1, 0x40}, {8, 0x3E}}},
        {"set again", [] { wm8731_hwreset(); }, kSetUp},
        {"version", [] { VTChipCtrl_version(); }, {}},
    };
    auto &codec = bring_up();
    for (const Case &c : cases) {
        codec.clear_writes();
        EXPECT_EQ(stderr_of(c.call), "") << c.name;
        EXPECT_EQ(codec.writes(), c.writes) << c.name;
    }
    board().clear_log();
    VTChipCtrl_version();
    EXPECT_TRUE(board().log().empty());
}

TEST_F(Wm8731, DetailTracesComeEvenWhenTheCodecIsDeaf)
{
    auto &codec = bring_up();
    codec.set_acknowledge(false);
    set_levels(-1, 5);
    std::string err = stderr_of([] { wm8731_digital(); });
    const std::string f = "wm8731_digital";
    EXPECT_EQ(err, trace(f, "Set Volume Digital On......\n") +
                       trace(f, "write OK bytes at addr=0x00 (data=0x40)\n") +
                       trace(f, "write OK bytes at addr=0x02 (data=0x40)\n") +
                       trace(f, "write OK bytes at addr=0x10 (data=0x3e)\n") +
                       trace(f, "Enable Audio for Digital input by Velvane\n"));
    EXPECT_EQ(board().log_of(Kind::i2c_write).size(), 3u);

    set_levels(-1, 4);
    err = stderr_of([] { wm8731_analog(); });
    EXPECT_EQ(err, trace("wm8731_analog", "Set Volume Analog On......\n") +
                       trace("wm8731_analog", "enable Audio for Analog input by Velvane\n"));
}

TEST_F(Wm8731, SecondInitOnlyWarns)
{
    bring_up();
    set_levels(0, 1);
    EXPECT_EQ(stderr_of([] { wm8731_init(kBus1, kBus2); }), warning("wm8731_init", "already inited\n"));
    EXPECT_TRUE(board().log().empty());
    EXPECT_EQ(CaddI2C(3, 3), 1) << "one entry for the codec";
}

TEST_F(Wm8731, NotInitedWritesNothing)
{
    set_levels(0, 1);
    for (auto [name, call] : {std::pair{"wm8731_mute", &wm8731_mute}, {"wm8731_set", &wm8731_set},
                              {"wm8731_digital", &wm8731_digital}, {"wm8731_hwreset", &wm8731_hwreset}})
        EXPECT_EQ(stderr_of(call), warning(name, "Is not inited\n"));
    EXPECT_TRUE(board().log().empty());
}

TEST_F(Wm8731, FailedOpenStillCountsAsInited)
{
    board().fail_i2c_open(true);
    EXPECT_EQ(stderr_of([] { wm8731_init(kBus1, kBus2); }),
              error("C_I2C_Open", "Fail to open NQ_i2c\n") + error("wm8731_init", "Fail to open C_I2C\n"));
    EXPECT_EQ(stderr_of([] { wm8731_mute(); }),
              error("Ci2cSelecter", "Fail to select bus\n") + error("wm8731_mute", "Fail to select i2c bus\n"));
}

// The diagnostics gate of the drivers (entry 6), on one scenario that
// produces each kind of line.
TEST_F(Wm8731, VerbosityGate)
{
    auto &codec = bring_up();
    codec.set_acknowledge(false);
    auto scenario = [] {
        wm8731_init(kBus1, kBus2); // already inited: a warning
        wm8731_mute();             // a trace, and a failed write (error from the bus layer)
        wm8731_analog();           // traces and per-write traces
    };
    struct Case {
        int level;
        size_t warnings, traces, details;
    };
    for (Case c : {Case{-1, 0, 0, 0}, Case{0, 0, 0, 0}, Case{1, 1, 0, 0}, Case{2, 1, 3, 0}, Case{5, 1, 3, 3}}) {
        set_levels(-1, c.level);
        std::string err = stderr_of(scenario);
        auto count = [&err](const std::string &what) {
            size_t n = 0;
            for (size_t p = err.find(what); p != std::string::npos; p = err.find(what, p + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("WARNING: "), c.warnings) << c.level;
        EXPECT_EQ(count("VTChipCtrl ") - count("write OK"), c.traces) << c.level;
        EXPECT_EQ(count("write OK"), c.details) << c.level;
        EXPECT_EQ(count("ERROR: "), 0u) << "the bus layer is at -1";
        if (c.level < 0) {
            EXPECT_EQ(err, "");
        }
    }
    // The failed writes are reported by the bus layer from its level 0.
    set_levels(0, -1);
    EXPECT_EQ(stderr_of([] { wm8731_mute(); }), error("C_I2C_Write", "Fail to write NQ_i2c\n"));
}

} // namespace
