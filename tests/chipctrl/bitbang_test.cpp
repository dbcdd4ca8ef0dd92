// The bit-bang master against an I2C target on two simulated GPIO lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "gbus_sim.h"
#include "i2c_master.h"

namespace {

using gbussim::byte;
using gbussim::describe;
using gbussim::repeated_start;
using gbussim::start;
using gbussim::stop;

constexpr int kScl = 2, kSda = 3;
// The address in its write form, with bit 0 clear; the read form is 0xA1.
constexpr uint8_t kDevice = 0xA0;
constexpr uint32_t kTicksPerUs = gbussim::kTicksPerMicrosecond;

// Gives each test its own simulated machine with one I2C target on the two lines, and a master
// record pointing at them. Tests run transfers through the record, then check the status, the bus
// events the target decoded, and its registers.
class BitBang : public ::testing::Test {
protected:
    BitBang() : slave(machine.attach_slave(kScl, kSda, kDevice))
    {
        bus.gbus = machine.handle();
        bus.gpio_base = gbussim::kGpioBase;
        bus.scl_line = kScl;
        bus.sda_line = kSda;
        // No extra delay by default; the tests that depend on step length set their own.
        bus.delay_us = 0;
        bus.write_addr = kDevice;
        bus.read_addr = kDevice | 1;
    }

    // Both lines released by the SoC and high.
    void expect_released()
    {
        // The mask is 0x0C, bits 2 and 3. A clear direction bit means the SoC does not drive that
        // line; the level checks below also show that the target has let go.
        EXPECT_EQ(machine.direction() & ((1 << kScl) | (1 << kSda)), 0);
        EXPECT_TRUE(machine.level(kScl));
        EXPECT_TRUE(machine.level(kSda));
    }

    // Bus events as text, collected since the fixture was built or since the last clear_bus().
    std::string framing() { return describe(slave.bus()); }

    // Must stay declared before slave: members are initialised in declaration order, and slave
    // refers to a target attached to this machine.
    gbussim::Machine machine;
    gbussim::WireSlave &slave;
    BitBangI2C bus{};
};

TEST_F(BitBang, WriteWithSubaddressIsDecodedAndStored)
{
    const uint8_t data[] = {0x11, 0x22, 0x33};
    EXPECT_EQ(I2C_Write(&bus, 0x40, data, 3), I2C_STATUS_OK);
    // The second argument of byte() says whether the byte was acknowledged. The target moves its
    // register pointer on after each data byte, so the three values land in 0x40 to 0x42.
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x40, true), byte(0x11, true),
                                   byte(0x22, true), byte(0x33, true), stop()}));
    EXPECT_EQ(slave.target().reg(0x40), 0x11);
    EXPECT_EQ(slave.target().reg(0x41), 0x22);
    EXPECT_EQ(slave.target().reg(0x42), 0x33);
    expect_released();
}

TEST_F(BitBang, WriteShapes)
{
    const uint8_t data[] = {0x5A};
    struct Case {
        const char *name;
        uint32_t count;
        // In the order of the last three arguments of I2C_WriteExt.
        uint8_t use_dev, use_sub, stop;
        std::vector<gbussim::BusEvent> framing;
    };
    const Case cases[] = {
        {"address only", 0, 1, 0, 1, {start(), byte(0xA0, true), stop()}},
        {"no subaddress", 1, 1, 0, 1, {start(), byte(0xA0, true), byte(0x5A, true), stop()}},
        {"pointer write, bus kept", 0, 1, 1, 0, {start(), byte(0xA0, true), byte(0x07, true)}},
    };
    for (const Case &c : cases) {
        // A new machine for each case, because the last one leaves the bus held and would spoil
        // what follows. Only the handle in the copied record changes.
        gbussim::Machine m;
        auto &s = m.attach_slave(kScl, kSda, kDevice);
        BitBangI2C b = bus;
        b.gbus = m.handle();
        EXPECT_EQ(I2C_WriteExt(&b, 0x07, data, c.count, c.use_dev, c.use_sub, c.stop), I2C_STATUS_OK) << c.name;
        EXPECT_EQ(describe(s.bus()), describe(c.framing)) << c.name;
        // Without STOP the bus stays held: SCL driven low.
        EXPECT_EQ(m.level(kScl), c.stop != 0) << c.name;
    }
    // The fixture's own bus is still unused here, so its framing holds this one transfer, equal to
    // the "no subaddress" case.
    EXPECT_EQ(I2C_Write_NoSubAddr(&bus, data, 1), I2C_STATUS_OK);
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x5A, true), stop()}));
}

TEST_F(BitBang, ReadAcknowledgesAllButTheLastByte)
{
    for (uint8_t i = 0; i < 3; ++i)
        slave.target().set_reg(uint8_t(0x10 + i), uint8_t(0xC0 | i));
    uint8_t in[3] = {};
    EXPECT_EQ(I2C_Read(&bus, 0x10, in, 3), I2C_STATUS_OK);
    EXPECT_EQ(in[0], 0xC0);
    EXPECT_EQ(in[1], 0xC1);
    EXPECT_EQ(in[2], 0xC2);
    // The subaddress is written first, and a repeated START then turns the transfer round without
    // giving up the bus. The master leaves the last byte unacknowledged, which tells the device to
    // stop sending.
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x10, true), repeated_start(),
                                   byte(0xA1, true), byte(0xC0, true), byte(0xC1, true),
                                   byte(0xC2, false), stop()}));
    expect_released();

    slave.clear_bus();
    uint8_t one = 0;
    // Three reads from 0x10 left the pointer at 0x13, a register this test never set.
    EXPECT_EQ(I2C_Read_NoSubAddr(&bus, &one, 1), I2C_STATUS_OK);
    EXPECT_EQ(one, 0x00) << "the pointer moved on to 0x13";
    EXPECT_EQ(framing(), describe({start(), byte(0xA1, true), byte(0x00, false), stop()}));
}

TEST_F(BitBang, ReadWithoutDeviceAddressContinuesTheHeldBus)
{
    slave.target().set_reg(0x00, 0x99);
    const uint8_t segment = 0x00;
    // A pointer write that keeps the bus, then a read with a repeated START
    // the caller makes itself by asking for the address phase.
    EXPECT_EQ(I2C_WriteExt(&bus, 0, &segment, 0, 1, 1, 0), I2C_STATUS_OK);
    uint8_t in = 0;
    // The bus is still held, so this START shows up as a repeated one. The 0x55 is not sent
    // because use_sub is 0, and the byte comes from the pointer written before.
    EXPECT_EQ(I2C_ReadExt(&bus, 0x55, &in, 1, 1, 0, 1), I2C_STATUS_OK);
    EXPECT_EQ(in, 0x99);
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x00, true), repeated_start(),
                                   byte(0xA1, true), byte(0x99, false), stop()}));
}

TEST_F(BitBang, ReadOfNoBytesTouchesNothing)
{
    machine.clear_accesses();
    uint8_t in = 0;
    EXPECT_EQ(I2C_ReadExt(&bus, 0, &in, 0, 1, 1, 1), I2C_STATUS_NO_DATA);
    EXPECT_TRUE(machine.accesses().empty());
    // The clock of a new machine stands at zero, so this shows that not even a wait took place.
    EXPECT_EQ(machine.now(), 0u);
}

TEST_F(BitBang, AbsentDeviceTimesOutAtTheFirstAcknowledge)
{
    slave.target().set_present(false);
    const uint8_t data[] = {1, 2};
    // Both counter values are 32-bit and unsigned, so their difference holds even across a wrap.
    uint32_t before = machine.counter();
    EXPECT_EQ(I2C_Write(&bus, 0x40, data, 2), I2C_STATUS_TIMEOUT);
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, false)}));
    expect_released();
    // No more than the 10 us acknowledge wait after the address byte.
    EXPECT_LT(machine.counter() - before, 30 * kTicksPerUs);
    uint8_t in = 0;
    EXPECT_EQ(I2C_Read(&bus, 0x40, &in, 1), I2C_STATUS_TIMEOUT);
    expect_released();
}

TEST_F(BitBang, ClockStretchingUpTo1MsIsWaitedFor)
{
    const uint8_t data[] = {0x42};
    // 900 us are 24300 ticks, just under the limit of 27000. The limit counts for each stretch,
    // not for the transfer: address, subaddress and data together are held for 2.7 ms, and the
    // write still succeeds.
    slave.set_stretch(900 * kTicksPerUs);
    uint64_t before = machine.now();
    EXPECT_EQ(I2C_Write(&bus, 0x01, data, 1), I2C_STATUS_OK);
    EXPECT_EQ(slave.target().reg(0x01), 0x42);
    // Three acknowledged bytes, each followed by 900 us of stretching.
    EXPECT_GE(machine.now() - before, 3 * 900 * kTicksPerUs);
    expect_released();
}

TEST_F(BitBang, ClockStretchingBeyond1MsFailsAndReleasesTheLines)
{
    const uint8_t data[] = {0x42};
    slave.set_stretch(1200 * kTicksPerUs);
    EXPECT_EQ(I2C_Write(&bus, 0x01, data, 1), I2C_STATUS_TIMEOUT);
    // Only the direction is checked, not the levels: the device stretches for 1200 us and can
    // still hold SCL low when the master gives up after 1 ms.
    EXPECT_EQ(machine.direction() & ((1 << kScl) | (1 << kSda)), 0);
    // The address itself was acknowledged; the transfer fails while waiting for the clock after
    // it, so the subaddress never goes out.
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true)}));
    EXPECT_EQ(slave.target().writes().size(), 0u);
}

TEST_F(BitBang, LineStepsLastAtLeastTheDelay)
{
    bus.delay_us = 5;
    const uint8_t data[] = {0xF0};
    EXPECT_EQ(I2C_Write(&bus, 0x02, data, 1), I2C_STATUS_OK);
    EXPECT_EQ(slave.target().reg(0x02), 0xF0);
    // Every SCL level lasts at least one step of 5 us.
    std::vector<uint64_t> scl_times;
    for (const auto &e : machine.edges())
        if (e.line == kScl)
            scl_times.push_back(e.time);
    // Three bytes of nine clocks make 54 edges. The check keeps the loop below from passing on an
    // almost empty record.
    ASSERT_GT(scl_times.size(), 50u);
    // Starts at 2 because entry 0 is the initial level rather than an edge, so the time before the
    // first real edge is no step of the master.
    for (size_t i = 2; i < scl_times.size(); ++i)
        EXPECT_GE(scl_times[i] - scl_times[i - 1], 5 * kTicksPerUs) << i;
}

TEST_F(BitBang, CounterWrapDoesNotCutTheWait)
{
    // The counter wraps after 101 ticks, less than 4 us into the transfer. Waits must therefore
    // compare elapsed time as an unsigned difference: from 0xFFFFFFF0 to 0x10 is 32 ticks.
    machine.set_counter(0xFFFFFFFFu - 100);
    bus.delay_us = 3;
    slave.set_stretch(500 * kTicksPerUs);
    const uint8_t data[] = {0x24};
    EXPECT_EQ(I2C_Write(&bus, 0x09, data, 1), I2C_STATUS_OK);
    EXPECT_EQ(slave.target().reg(0x09), 0x24);
    EXPECT_LT(machine.counter(), 0x10000000u) << "the counter wrapped during the transfer";
}

TEST_F(BitBang, SegmentSelectThenRead)
{
    // A machine of its own, since this target answers at 0x60 and not at the fixture's address.
    gbussim::Machine m;
    auto &segment = m.attach_slave(kScl, kSda, 0x60);
    BitBangI2C b = bus;
    b.gbus = m.handle();
    EXPECT_EQ(I2C_Select_Segment(&b, 0x60, 2), I2C_STATUS_OK);
    EXPECT_EQ(describe(segment.bus()), describe({start(), byte(0x60, true), byte(0x02, true)}));
    EXPECT_FALSE(m.level(kScl)) << "the bus is held for the read that follows";
    // The target takes the first byte after its address as the register pointer, so the segment
    // number shows up there.
    EXPECT_EQ(segment.target().pointer(), 2);
    EXPECT_EQ(bus.write_addr, kDevice) << "the caller's record is not changed";
}

TEST_F(BitBang, VcdFileShowsTheTransfer)
{
    const uint8_t data[] = {0x81};
    ASSERT_EQ(I2C_Write(&bus, 0x00, data, 1), I2C_STATUS_OK);
    char path[] = "/tmp/bitbang-vcd-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp only reserves a unique name; write_vcd gets the path, so the descriptor is not
    // needed.
    close(fd);
    ASSERT_TRUE(machine.write_vcd(path));
    FILE *f = fopen(path, "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[256];
    while (fgets(buf, sizeof buf, f))
        text += buf;
    fclose(f);
    // The text is in memory by now, so the file can go before the checks that may fail.
    unlink(path);
    EXPECT_NE(text.find("$var wire 1 c SCL $end"), std::string::npos);
    // Both lines start high, as on an idle bus.
    EXPECT_NE(text.find("$dumpvars\n1c\n1d\n$end"), std::string::npos);
    // One value line per recorded edge, the two initial values included.
    size_t values = 0;
    // Steps from line start to line start, so a value is counted only where it is a whole line.
    // After the last newline find() gives npos, and adding 1 would wrap to 0 and start over; the
    // break below prevents that.
    for (size_t pos = 0; pos < text.size(); pos = text.find('\n', pos) + 1) {
        if (text.compare(pos, 3, "0c\n") == 0 || text.compare(pos, 3, "1c\n") == 0 ||
            text.compare(pos, 3, "0d\n") == 0 || text.compare(pos, 3, "1d\n") == 0)
            ++values;
        if (text.find('\n', pos) == std::string::npos)
            break;
    }
    EXPECT_EQ(values, machine.edges().size());
    // Keeps the comparison above from passing with two empty counts.
    EXPECT_GT(values, 40u);
}

TEST_F(BitBang, AddressBytesCarryTheirDirectionBit)
{
    // Records with the direction bits the wrong way round: the master puts
    // them right (write with bit 0 clear, read with it set).
    bus.write_addr = kDevice | 1;
    bus.read_addr = kDevice;
    slave.target().set_reg(0x31, 0x5C);
    const uint8_t data[] = {0x66};
    EXPECT_EQ(I2C_Write(&bus, 0x30, data, 1), I2C_STATUS_OK);
    EXPECT_EQ(slave.target().reg(0x30), 0x66);
    uint8_t in = 0;
    EXPECT_EQ(I2C_Read(&bus, 0x31, &in, 1), I2C_STATUS_OK);
    EXPECT_EQ(in, 0x5C);
    EXPECT_EQ(I2C_Read_NoSubAddr(&bus, &in, 1), I2C_STATUS_OK);
    // The framing is not cleared between the calls, so it lists all three transfers. The last one
    // reads 0x32, where the pointer moved after 0x31, and that register was never set.
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x30, true), byte(0x66, true), stop(),
                                   start(), byte(0xA0, true), byte(0x31, true), repeated_start(),
                                   byte(0xA1, true), byte(0x5C, false), stop(),
                                   start(), byte(0xA1, true), byte(0x00, false), stop()}));
}

TEST_F(BitBang, RefusedLaterByteTimesOutAtItsAcknowledge)
{
    struct Case {
        const char *name;
        unsigned refused; // counted after the address, the subaddress being 1
        std::vector<gbussim::BusEvent> framing;
        // Register and value pairs the target kept: bytes acknowledged before the refusal stay
        // written, the refused one does not. Refusing byte 3, for example, stores only 0x11 at
        // 0x40.
        std::vector<std::pair<uint8_t, uint8_t>> stored;
    };
    const Case cases[] = {
        {"subaddress", 1, {start(), byte(0xA0, true), byte(0x40, false)}, {}},
        {"second data byte", 3,
         {start(), byte(0xA0, true), byte(0x40, true), byte(0x11, true), byte(0x22, false)},
         {{0x40, 0x11}}},
        {"last data byte", 4,
         {start(), byte(0xA0, true), byte(0x40, true), byte(0x11, true), byte(0x22, true), byte(0x33, false)},
         {{0x40, 0x11}, {0x41, 0x22}}},
    };
    const uint8_t data[] = {0x11, 0x22, 0x33};
    for (const Case &c : cases) {
        gbussim::Machine m;
        auto &s = m.attach_slave(kScl, kSda, kDevice);
        s.target().refuse_byte(c.refused);
        BitBangI2C b = bus;
        b.gbus = m.handle();
        EXPECT_EQ(I2C_Write(&b, 0x40, data, 3), I2C_STATUS_TIMEOUT) << c.name;
        EXPECT_EQ(describe(s.bus()), describe(c.framing)) << c.name << ": nothing after the refusal";
        EXPECT_EQ(s.target().writes(), c.stored) << c.name;
        EXPECT_EQ(m.direction() & ((1 << kScl) | (1 << kSda)), 0) << c.name;
    }
    // A read whose subaddress is refused never gets to its read phase.
    slave.target().refuse_byte(1);
    uint8_t in = 0xEE;
    EXPECT_EQ(I2C_Read(&bus, 0x10, &in, 1), I2C_STATUS_TIMEOUT);
    // No repeated START appears, so the read address 0xA1 was never sent.
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x10, false)}));
    expect_released();
}

TEST_F(BitBang, AcknowledgeIsAwaitedFor10Microseconds)
{
    // A slow device that pulls SDA only some time after SCL rose for the
    // acknowledge: within the 271 ticks counted from before that rise it
    // counts, after them the byte has timed out. With 4 ticks per register
    // access SCL rises 12 ticks into the wait and SDA is looked at every 8
    // ticks, so an acknowledge 256 ticks after the rise is the last seen.
    struct Case {
        // Ticks from the rise of SCL until the device pulls SDA low.
        uint64_t delay;
        uint32_t status;
    };
    const uint8_t data[] = {0x42};
    // 256 and 257 sit on either side of the limit. SDA pulled 256 ticks after the rise is low at
    // tick 12 + 256 = 268, in time for a look there. One tick later it is first seen at 276, past
    // the 271 allowed.
    for (Case c : {Case{1, I2C_STATUS_OK}, Case{150, I2C_STATUS_OK}, Case{256, I2C_STATUS_OK},
                   Case{257, I2C_STATUS_TIMEOUT}, Case{400, I2C_STATUS_TIMEOUT}}) {
        gbussim::Machine m;
        auto &s = m.attach_slave(kScl, kSda, kDevice);
        s.set_ack_delay(c.delay);
        BitBangI2C b = bus;
        b.gbus = m.handle();
        EXPECT_EQ(I2C_Write(&b, 0x05, data, 1), c.status) << c.delay;
        if (c.status == I2C_STATUS_OK) {
            EXPECT_EQ(s.target().reg(0x05), 0x42) << c.delay;
        } else {
            EXPECT_EQ(m.direction() & ((1 << kScl) | (1 << kSda)), 0) << c.delay;
            // The master gave up at the address byte, so no data reached the device.
            EXPECT_TRUE(s.target().writes().empty()) << c.delay;
        }
    }
}

TEST_F(BitBang, SdaHeldLowTimesOutAfter1Ms)
{
    slave.hold_sda(true);
    const uint8_t data[] = {0x42};
    uint64_t before = machine.now();
    EXPECT_EQ(I2C_Write(&bus, 0x01, data, 1), I2C_STATUS_TIMEOUT);
    uint64_t taken = machine.now() - before;
    // 1000 us at 27 ticks each. The 100 ticks of slack in the next check leave room for the
    // register accesses around the wait.
    EXPECT_GT(taken, 27000u) << "the line gets its full millisecond";
    EXPECT_LT(taken, 27000u + 100) << "and no more";
    EXPECT_EQ(machine.direction() & ((1 << kScl) | (1 << kSda)), 0);
    // A START is SDA falling while SCL is high, which cannot happen on a line already held low.
    EXPECT_TRUE(slave.bus().empty()) << "no START could be made";
    slave.hold_sda(false);
    // The failed attempt leaves nothing behind: with SDA free again, the same call goes through.
    EXPECT_EQ(I2C_Write(&bus, 0x01, data, 1), I2C_STATUS_OK);
    EXPECT_EQ(slave.target().reg(0x01), 0x42);
}

TEST_F(BitBang, TransfersWithoutDevicePhase)
{
    for (uint8_t i = 0; i < 3; ++i)
        slave.target().set_reg(uint8_t(0x20 + i), uint8_t(0xB0 | i));
    const uint8_t data[] = {0x11, 0x22};
    // Write: data alone continue a held pointer write, no START and no
    // address.
    EXPECT_EQ(I2C_WriteExt(&bus, 0x10, data, 0, 1, 1, 0), I2C_STATUS_OK);
    // The 0x99 appears nowhere on the bus because use_sub is 0; the data go to 0x10 and 0x11,
    // following the pointer sent by the call before.
    EXPECT_EQ(I2C_WriteExt(&bus, 0x99, data, 2, 0, 0, 1), I2C_STATUS_OK);
    EXPECT_EQ(slave.target().writes(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x10, 0x11}, {0x11, 0x22}}));
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x10, true), byte(0x11, true),
                                   byte(0x22, true), stop()}));

    // Read: no address phase at all, and the subaddress is not sent either;
    // the bytes are clocked in straight away. After a read whose last byte
    // was not acknowledged the device has let go: ones.
    slave.clear_bus();
    uint8_t in[2] = {};
    // One byte without STOP: it is left unacknowledged as the last of its read, yet the bus stays
    // held for the next call.
    EXPECT_EQ(I2C_ReadExt(&bus, 0x20, in, 1, 1, 1, 0), I2C_STATUS_OK);
    EXPECT_EQ(in[0], 0xB0);
    EXPECT_EQ(I2C_ReadExt(&bus, 0x77, in, 2, 0, 1, 1), I2C_STATUS_OK);
    EXPECT_EQ(in[0], 0xFF);
    EXPECT_EQ(in[1], 0xFF);
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x20, true), repeated_start(),
                                   byte(0xA1, true), byte(0xB0, false), byte(0xFF, true),
                                   byte(0xFF, false), stop()}));
    expect_released();

    // A write with use_sub alone: the subaddress follows a START in the
    // address position, where nobody answers it.
    slave.clear_bus();
    // The target takes 0x10 for a device address that is not its own and stays silent, so the
    // write ends before any data byte.
    EXPECT_EQ(I2C_WriteExt(&bus, 0x10, data, 2, 0, 1, 1), I2C_STATUS_TIMEOUT);
    EXPECT_EQ(framing(), describe({start(), byte(0x10, false)}));
}

} // namespace
