// The simulated SoC register space: clock, GPIO block, wire monitor.
#include <gtest/gtest.h>

#include <stdexcept>

#include "gbus_sim.h"

namespace {

TEST(GbusSim, CounterRunsAt27TicksPerMicrosecond)
{
    gbussim::Machine m;
    m.set_access_ticks(1);
    uint32_t a = gbus_read_uint32(m.handle(), gbussim::kCounterAddress);
    m.advance(27 * 1000);
    uint32_t b = gbus_read_uint32(m.handle(), gbussim::kCounterAddress);
    EXPECT_EQ(b - a, 27001u);
    m.set_counter(0xFFFFFFF0u);
    EXPECT_EQ(gbus_read_uint32(m.handle(), gbussim::kCounterAddress), 0xFFFFFFF1u);
    m.advance(100);
    EXPECT_EQ(gbus_read_uint32(m.handle(), gbussim::kCounterAddress), 0x56u);
    EXPECT_TRUE(m.accesses().empty()) << "counter reads are not logged";
}

TEST(GbusSim, GpioRegistersTakeMaskedWritesAndLinesAreOpenDrain)
{
    gbussim::Machine m;
    auto *h = m.handle();
    EXPECT_EQ(gbus_read_uint32(h, gbussim::kGpioData) & 0xFFFF, 0xFFFFu) << "pulled up";
    gbus_write_uint32(h, gbussim::kGpioData, 0x00050000);  // lines 0 and 2 output 0
    gbus_write_uint32(h, gbussim::kGpioDirection, 0x00050005); // and driven
    EXPECT_EQ(gbus_read_uint32(h, gbussim::kGpioData) & 0x7, 0x2u);
    gbus_write_uint32(h, gbussim::kGpioDirection, 0x00010000); // release line 0 only
    EXPECT_EQ(m.direction(), 0x4);
    EXPECT_TRUE(m.level(0));
    m.pull_low(0, true);
    EXPECT_FALSE(m.level(0)) << "someone outside holds it";
    gbus_write_uint32(h, gbussim::kGpioData, 0x00040004); // line 2 driven high
    EXPECT_TRUE(m.level(2));
    EXPECT_EQ(m.count_accesses(gbussim::kGpioDirection, true), 2u);
}

TEST(GbusSim, WireMonitorSeesStartAndStopOfAnyone)
{
    gbussim::Machine m;
    auto &slave = m.attach_slave(0, 1, 0xA0);
    auto *h = m.handle();
    auto drive = [h](int line, bool low) {
        gbus_write_uint32(h, gbussim::kGpioData, 0x10000u << line);
        gbus_write_uint32(h, gbussim::kGpioDirection, (0x10000u << line) | (low ? 1u << line : 0));
    };
    drive(1, true);  // SDA falls while SCL is high: START
    drive(0, true);
    drive(0, false); // SCL up, SDA still low
    drive(1, false); // SDA rises while SCL is high: STOP
    EXPECT_EQ(gbussim::describe(slave.bus()), "S P");
    EXPECT_EQ(m.edges().size(), 2u + 4u);
}

// A slave's own pull on SDA while SCL is high (a late acknowledge, a held
// line) is not a START; a late acknowledge still counts for its byte.
TEST(GbusSim, SlaveOwnSdaPullIsNoStart)
{
    gbussim::Machine m;
    m.set_access_ticks(1);
    auto &slave = m.attach_slave(0, 1, 0xA0);
    slave.set_ack_delay(50);
    auto *h = m.handle();
    auto drive = [h](int line, bool low) {
        gbus_write_uint32(h, gbussim::kGpioData, 0x10000u << line);
        gbus_write_uint32(h, gbussim::kGpioDirection, (0x10000u << line) | (low ? 1u << line : 0));
    };
    drive(1, true); // START
    drive(0, true);
    for (int bit = 7; bit >= 0; --bit) { // 0xA0
        drive(1, ((0xA0 >> bit) & 1) == 0);
        drive(0, false);
        drive(0, true);
    }
    drive(1, false); // release SDA for the acknowledge
    drive(0, false); // SCL up: nobody pulls SDA yet
    EXPECT_TRUE(m.level(1));
    m.advance(60);
    EXPECT_FALSE(m.level(1)) << "the late acknowledge";
    drive(0, true);
    EXPECT_EQ(gbussim::describe(slave.bus()), "S A0+");

    slave.hold_sda(true);
    drive(0, false);
    m.advance(1);
    EXPECT_FALSE(m.level(1));
    EXPECT_EQ(gbussim::describe(slave.bus()), "S A0+") << "no START of its own";
    EXPECT_THROW(m.attach_slave(0, 1, 0xA1), std::invalid_argument);
}

} // namespace
