// The source line in the drivers' messages is the reporting function's
// own: the line of the call in that function that led to the message, not
// a line of a helper the drivers share.
#include <gtest/gtest.h>

#include <functional>

#include "chip_bus.h"
#include "chip_test_support.h"
#include "chipctrl_testing.h"
#include "scart.h"
#include "tvp5150.h"
#include "wm8731.h"

namespace {

using chiptest::Located;

class MessageLines : public chiptest::ChipTest {
protected:
    // What `action` printed, with its source lines kept.
    std::vector<Located> messages_of(const std::function<void()> &action)
    {
        chiptest::Capture c(2);
        action();
        return chiptest::located_messages(c.text());
    }
};

TEST_F(MessageLines, LookupOfDefinitions)
{
    // The look-up the checks rely on: a one-line definition is one line, a
    // longer one spans its body, a name defined nowhere is not found.
    auto one = chiptest::function_body("pi5v330_init");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->first, one->last);
    auto longer = chiptest::function_body("tvp5150_set");
    ASSERT_TRUE(longer.has_value());
    EXPECT_GT(longer->last - longer->first, 5);
    EXPECT_FALSE(chiptest::function_body("no_such_function").has_value());
    EXPECT_EQ(chiptest::line_in("tvp5150_set", "tvp5150_vdp_set();"), longer->last - 1);
}

struct Case {
    const char *name;
    std::function<void()> setup; // brings the driver to the state wanted
    std::function<void()> call;
    const char *func;            // the reporting function
    const char *message;         // the start of its message
    const char *at;              // text of the line it must give
};

// Each message the drivers print through a shared step, once.
const Case kCases[] = {
    {"not inited (decoder)", [] {}, [] { tvp5150_read(0); },
     "tvp5150_read", "Is not inited", "ready("},
    {"not inited (switch)", [] {}, [] { stv6417_enable_video(); },
     "stv6417_enable_video", "Is not inited", "stv6417_enable_video"},
    {"not inited (codec)", [] {}, [] { wm8731_mute(); },
     "wm8731_mute", "Is not inited", "ready("},
    {"not inited (one-line switch)", [] {}, [] { pi5v330_set(1); },
     "pi5v330_set", "Is not inited", "pi5v330_set"},
    {"lost bus (decoder)", [] { tvp5150_init_default(1, 0, 12); CdelI2C_lastid(); },
     [] { tvp5150_write(0, 0); },
     "tvp5150_write", "Fail to select i2c bus", "ready("},
    {"lost bus (switch)", [] { stv6417_init(2, 3, 0); CdelI2C_lastid(); },
     [] { stv6417_sleep(); },
     "stv6417_standby", "Fail to select i2c bus", "set_register("},
    {"already inited (codec)", [] { wm8731_init(0, 1); }, [] { wm8731_init(0, 1); },
     "wm8731_init", "already inited", "bring_up("},
    {"already inited (switch)", [] { stv6417_init(2, 3, 0); }, [] { stv6417_init(2, 3, 0); },
     "stv6417_init", "already inited", "bring_up("},
    {"already inited (line)", [] { max11506_init(4); }, [] { max11506_init(4); },
     "max11506_init", "already inited", "max11506_init"},
    {"I2C open fails", [] { boardsim::board().fail_i2c_open(true); },
     [] { tvp5150_init_default(1, 0, 12); },
     "tvp5150_init_default", "Fail to open C_I2C", "bring_up("},
    {"GPIO open fails", [] { boardsim::board().fail_gpio_open(true); },
     [] { pi5v330_init(4); },
     "pi5v330_init", "Fail to open C_GPIO", "pi5v330_init"},
    {"register write fails",
     [] {
         boardsim::board().attach<boardsim::Stv6417>(2, 3, 0x96);
         stv6417_init(2, 3, 0);
         boardsim::board().detach(2, 3, 0x96);
     },
     [] { stv6417_disable_video(); },
     "stv6417_disable_video", "Fail to set TV_VCR_VIDEO_SELECTION", "stv6417_disable_video"},
    {"per-write trace",
     [] {
         boardsim::board().attach<boardsim::Wm8731>(0, 1, 0x34);
         wm8731_init(0, 1);
     },
     [] { wm8731_digital(); },
     "wm8731_digital", "write OK bytes at addr=0x10", "kDigitalSource"},
};

TEST_F(MessageLines, SharedStepsNameTheLineOfTheirCaller)
{
    for (const Case &c : kCases) {
        chipctrl::reset_all_state();
        board().reset();
        set_levels(-1, -1);
        c.setup();
        set_levels(-1, 5);
        const int expected = chiptest::line_in(c.func, c.at);
        ASSERT_NE(expected, 0) << c.name << ": no single line of " << c.func << " holds " << c.at;
        auto messages = messages_of(c.call);
        ASSERT_FALSE(messages.empty()) << c.name;
        bool seen = false;
        for (const Located &m : messages) {
            if (m.func != c.func || !m.text.starts_with(c.message))
                continue;
            seen = true;
            EXPECT_EQ(m.line, expected) << c.name;
        }
        EXPECT_TRUE(seen) << c.name;
    }
}

} // namespace
