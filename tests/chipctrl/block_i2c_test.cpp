// The on-chip I2C block driver against the simulated block.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "gbus_sim.h"
#include "i2c_master.h"

namespace {

namespace reg = gbussim::block_reg;
using gbussim::byte;
using gbussim::describe;
using gbussim::repeated_start;
using gbussim::start;
using gbussim::stop;
using Fault = gbussim::I2cBlock::Fault;

constexpr uint32_t kBase = 0x10000;
// Works out to 0x10500. It is tied to the block at kBase, so
// BlockElsewhereDoesNotTouchTheGpioLines can use it to show that a block at another base leaves
// this register alone.
constexpr uint32_t kGpioDirection = kBase + 0x500;

// Joins the driver to a simulated machine that records register accesses and bus traffic
// separately. Tests call the driver through `port` or `params`, then compare both records with
// what the transfer should have produced. Both records grow until cleared, so a test making
// several transfers clears them in between.
class BlockI2c : public ::testing::Test {
protected:
    BlockI2c() : block(machine.block(kBase)), eeprom(block.attach(0xA0))
    {
        // `port` and `params` describe the same block and device, so a test may use either entry
        // point. `port` carries separate write and read addresses, while `params` has one device
        // address, plus the clock and speed that `port` lacks.
        port.gbus = machine.handle();
        port.reg_base = kBase;
        port.delay_us = 2;
        port.write_addr = 0xA0;
        port.read_addr = 0xA1;
        params.unit = 1;
        params.gbus = machine.handle();
        params.reg_base = kBase;
        params.delay_us = 2;
        params.clock_hz = 200000000;
        params.speed_khz = 400;
        params.dev_addr = 0xA0;
    }

    // Values written to one register, in order.
    std::vector<uint32_t> written(uint32_t offset) const
    {
        // Filters the access log down to writes at kBase + offset. A block at another base is not
        // seen here, and the result covers everything since the last clear_accesses().
        std::vector<uint32_t> out;
        for (const auto &a : machine.accesses())
            if (a.write && a.address == kBase + offset)
                out.push_back(a.value);
        return out;
    }

    // Switched off the way the driver does it: GPIO 0/1 released, the
    // received byte read and dropped, configuration 0.
    void expect_switched_off()
    {
        const auto &acc = machine.accesses();
        // Guards the three indexes below, which would run off the front of a shorter log. The
        // check looks at the tail of the log, so call it before anything else accesses the
        // machine.
        ASSERT_GE(acc.size(), 3u);
        const auto &last = acc[acc.size() - 1], &drop = acc[acc.size() - 2], &gpio = acc[acc.size() - 3];
        EXPECT_TRUE(gpio.write && gpio.address == kGpioDirection && gpio.value == 0x30000);
        EXPECT_TRUE(!drop.write && drop.address == kBase + reg::receive);
        EXPECT_TRUE(last.write && last.address == kBase + reg::config && last.value == 0);
        EXPECT_EQ(block.reg(reg::config), 0u);
    }

    std::string framing() const { return describe(block.bus()); }

    // Declaration order matters: `block` refers into `machine` and `eeprom` comes from `block`,
    // and members are initialised in the order declared, not in the order of the initialiser list.
    gbussim::Machine machine;
    gbussim::I2cBlock &block;
    gbussim::Target &eeprom;
    I2CBlockPort port{};
    I2CBlockParams params{};
};

TEST_F(BlockI2c, WriteProgramsTheBlockAndSwitchesItOff)
{
    const uint8_t data[] = {0x10, 0x20, 0x30};
    EXPECT_EQ(HWI2C_Write(&port, 0x08, data, 3), I2C_STATUS_OK);
    // The port has no clock or speed field, yet the divider equals the one for 200 MHz and 400
    // kHz: 200000000 / (2 * 1000 * 400) = 250.
    EXPECT_EQ(written(reg::divider), std::vector<uint32_t>{250});
    // The first configuration write is the one that sets up the transfer; the last one is the 0 of
    // the switch-off, hence front().
    EXPECT_EQ(written(reg::config).front(), 0x1F8u);
    // The count register takes the number of bytes less one, so three bytes give 2. The address
    // register takes the address without its read/write bit: 0xA0 >> 1 = 0x50.
    EXPECT_EQ(written(reg::count), std::vector<uint32_t>{2});
    EXPECT_EQ(written(reg::address), std::vector<uint32_t>{0x50});
    // The driver steps the subaddress register along with the data bytes, but on the wire the
    // subaddress appears once, as the framing below shows.
    EXPECT_EQ(written(reg::sub), (std::vector<uint32_t>{0x08, 0x09, 0x0A}));
    EXPECT_EQ(written(reg::send), (std::vector<uint32_t>{0x10, 0x20, 0x30}));
    EXPECT_EQ(written(reg::command), std::vector<uint32_t>{0});
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x08, true), byte(0x10, true),
                                   byte(0x20, true), byte(0x30, true), stop()}));
    EXPECT_EQ(eeprom.reg(0x08), 0x10);
    EXPECT_EQ(eeprom.reg(0x0A), 0x30);
    expect_switched_off();
}

TEST_F(BlockI2c, DividerFollowsClockAndSpeed)
{
    const uint8_t data[] = {1};
    struct Case {
        uint32_t clock_hz, speed_khz, divider;
    };
    // The divider is clock / (2000 * speed in kHz): 27000000 / 200000 = 135. A speed of 0 counts
    // as 100 kHz, so 200 MHz gives 200000000 / 200000 = 1000.
    for (Case c : {Case{200000000, 400, 250}, Case{200000000, 0, 1000}, Case{27000000, 100, 135}}) {
        params.clock_hz = c.clock_hz;
        params.speed_khz = c.speed_khz;
        machine.clear_accesses();
        EXPECT_EQ(EmhwI2CWrite(&params, 1, 0, data, 1), I2C_STATUS_OK);
        EXPECT_EQ(written(reg::divider), std::vector<uint32_t>{c.divider}) << c.speed_khz;
    }
}

TEST_F(BlockI2c, WriteShapes)
{
    const uint8_t data[] = {0x77};
    struct Case {
        const char *name;
        uint32_t count;
        uint8_t use_dev, use_sub, stop;
        uint32_t config;
        std::string framing;
        uint8_t pointer; // the register pointer of the EEPROM afterwards
    };
    // Order matters for the pointer column. The first case sends the subaddress 0x05 as if it were
    // data, and the second leaves 0x77 as pointer. The third addresses nobody, so the 0x77 it
    // expects is left over from the second. Dropping the device phase also drops the subaddress,
    // although use_sub is 1.
    const Case cases[] = {
        {"pointer write", 0, 1, 1, 1, 0x1FA, describe({start(), byte(0xA0, true), byte(0x05, true), stop()}), 0x05},
        {"no subaddress", 1, 1, 0, 1, 0x1FA, describe({start(), byte(0xA0, true), byte(0x77, true), stop()}), 0x77},
        {"subaddress without device", 1, 0, 1, 1, 0x1FB, describe({start(), byte(0x77, false), stop()}), 0x77},
    };
    for (const Case &c : cases) {
        // Without this, front() below would return the configuration of the first case in every
        // round.
        machine.clear_accesses();
        block.clear_bus();
        uint32_t status = EmhwI2CWriteExt(&params, 0x05, data, c.count, c.use_dev, c.use_sub, c.stop);
        EXPECT_EQ(written(reg::config).front(), c.config) << c.name;
        EXPECT_EQ(framing(), c.framing) << c.name;
        // Nobody is addressed without the device phase: no acknowledge.
        EXPECT_EQ(status, c.use_dev ? I2C_STATUS_OK : I2C_STATUS_NO_ACK) << c.name;
        EXPECT_EQ(eeprom.pointer(), c.pointer) << c.name;
    }
}

TEST_F(BlockI2c, NothingToSendIsRefusedBeforeAnyRegister)
{
    const uint8_t data[] = {1};
    uint8_t in = 0;
    EXPECT_EQ(EmhwI2CWriteExt(&params, 0, data, 0, 1, 0, 1), I2C_STATUS_NO_DATA);
    // A subaddress does not help here: without the device phase it is not sent, so a count of 0
    // leaves nothing for the wire. With the device phase the same count is a valid pointer write,
    // as in WriteShapes.
    EXPECT_EQ(EmhwI2CWriteExt(&params, 0, data, 0, 0, 1, 1), I2C_STATUS_NO_DATA);
    EXPECT_EQ(EmhwI2CReadExt(&params, 0, &in, 0, 1, 1, 1), I2C_STATUS_NO_DATA);
    EXPECT_TRUE(machine.accesses().empty());
}

TEST_F(BlockI2c, WrongUnitTouchesNoRegister)
{
    const uint8_t data[] = {1};
    uint8_t in = 0;
    // The values on either side of the accepted unit 1. The status is the same one a stalled
    // subaddress phase gives, so the empty access log is what proves that the refusal came first.
    for (uint32_t unit : {0u, 2u}) {
        params.unit = unit;
        EXPECT_EQ(EmhwI2CWrite(&params, 1, 0, data, 1), I2C_STATUS_REFUSED);
        EXPECT_EQ(EmhwI2CRead(&params, 1, 0, &in, 1), I2C_STATUS_REFUSED);
        EXPECT_EQ(EmhwI2CSelectSegment(&params, 0x60, 1), I2C_STATUS_REFUSED);
        EXPECT_EQ(EmhwI2CDisable(&params), I2C_STATUS_REFUSED);
    }
    EXPECT_TRUE(machine.accesses().empty());
}

TEST_F(BlockI2c, ReadWithSubaddress)
{
    for (uint8_t i = 0; i < 4; ++i)
        eeprom.set_reg(uint8_t(0x20 + i), uint8_t(0xE0 + i));
    uint8_t in[4] = {};
    EXPECT_EQ(HWI2C_Read(&port, 0x20, in, 4), I2C_STATUS_OK);
    EXPECT_EQ(in[0], 0xE0);
    EXPECT_EQ(in[3], 0xE3);
    // The subaddress goes out as the data of its own write phase.
    EXPECT_EQ(written(reg::config).front(), 0x1FAu);
    // Command 4 starts the subaddress write and keeps the bus, which is why a repeated start
    // follows; command 1 starts the read. A plain write that ends in a stop uses 0. The counts are
    // again one less than the bytes: 1 gives 0, 4 gives 3.
    EXPECT_EQ(written(reg::command), (std::vector<uint32_t>{4, 1}));
    EXPECT_EQ(written(reg::count), (std::vector<uint32_t>{0, 3}));
    // The false on the last byte is the normal end of a read: the master withholds its acknowledge
    // to tell the device to stop sending. It is not an error, and the status is still OK.
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x20, true), repeated_start(),
                                   byte(0xA1, true), byte(0xE0, true), byte(0xE1, true),
                                   byte(0xE2, true), byte(0xE3, false), stop()}));
    expect_switched_off();
}

TEST_F(BlockI2c, ReadWithoutStopLeavesTheBlockOn)
{
    uint8_t in = 0;
    EXPECT_EQ(HWI2C_Read_useStop(&port, 0x00, &in, 1, 1), I2C_STATUS_OK);
    EXPECT_NE(block.reg(reg::config), 0u);
    EXPECT_TRUE(block.holds_bus());
    // One write for the subaddress phase and one for the read phase. A third would be the
    // switch-off, which must not happen while the bus is held.
    EXPECT_EQ(machine.count_accesses(kBase + reg::config, true), 2u) << "never written 0";
    // The switch-off finds it on and turns it off.
    EXPECT_EQ(HWI2C_Disable(&port), I2C_STATUS_OK);
    expect_switched_off();
    // The closing stop comes from HWI2C_Disable, since the bus was still held when the read
    // returned.
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x00, true), repeated_start(),
                                   byte(0xA1, true), byte(0x00, false), stop()}));
}

TEST_F(BlockI2c, SegmentSelectThenReadIsOneTransaction)
{
    // A second device on the same bus. Selecting segment 1 writes a single byte to it, which this
    // simulated target keeps as its register pointer.
    auto &segment = block.attach(0x60);
    eeprom.set_reg(0x80, 0x42);
    EXPECT_EQ(HWI2C_Select_Segment(&port, 0x60, 1), I2C_STATUS_OK);
    EXPECT_EQ(segment.pointer(), 1);
    EXPECT_TRUE(block.holds_bus());
    uint8_t in = 0;
    EXPECT_EQ(HWI2C_Read(&port, 0x80, &in, 1), I2C_STATUS_OK);
    EXPECT_EQ(in, 0x42);
    // There is one start and one stop. The select ends without a stop, so the read joins it
    // through a repeated start; a stop in between would split the sequence in two.
    EXPECT_EQ(framing(), describe({start(), byte(0x60, true), byte(0x01, true), repeated_start(),
                                   byte(0xA0, true), byte(0x80, true), repeated_start(),
                                   byte(0xA1, true), byte(0x42, false), stop()}));
}

TEST_F(BlockI2c, DisableOfAnOffBlockWritesNothing)
{
    EXPECT_EQ(EmhwI2CDisable(&params), I2C_STATUS_OK);
    for (const auto &a : machine.accesses())
        EXPECT_FALSE(a.write) << std::hex << a.address;
    EXPECT_EQ(machine.accesses().size(), 1u) << "one look at the configuration";
}

TEST_F(BlockI2c, BlockElsewhereDoesNotTouchTheGpioLines)
{
    gbussim::I2cBlock &other = machine.block(0x20000);
    // The second block needs its own device at 0xA0; the fixture's EEPROM hangs on the other block
    // and could not acknowledge this write.
    other.attach(0xA0);
    params.reg_base = 0x20000;
    const uint8_t data[] = {9};
    EXPECT_EQ(EmhwI2CWrite(&params, 1, 3, data, 1), I2C_STATUS_OK);
    EXPECT_EQ(machine.count_accesses(kGpioDirection, true), 0u);
    EXPECT_EQ(other.reg(reg::config), 0u);
}

TEST_F(BlockI2c, PollDelayIsRaisedToTwoAndStoredBack)
{
    params.delay_us = 0;
    const uint8_t data[] = {1};
    EXPECT_EQ(EmhwI2CWrite(&params, 1, 0, data, 1), I2C_STATUS_OK);
    // The driver changes the caller's structure, so a delay below the minimum is visibly corrected
    // after the call and stays corrected for the next one.
    EXPECT_EQ(params.delay_us, 2u);
}

TEST_F(BlockI2c, NeverReadyBlockGives167AfterAllPollRounds)
{
    block.set_fault(Fault::never_ready);
    params.delay_us = 3;
    const uint8_t data[] = {1};
    uint64_t before = machine.now();
    EXPECT_EQ(EmhwI2CWrite(&params, 1, 0, data, 1), I2C_STATUS_BUSY);
    // The driver polls the status 4096 times before it gives up, and since it never started a
    // transfer there is no switch-off to expect.
    EXPECT_EQ(machine.count_accesses(kBase + reg::status, false), 4096u);
    size_t writes = 0;
    for (const auto &a : machine.accesses())
        writes += a.write;
    EXPECT_EQ(writes, 0u) << "a busy block is left alone";
    // Each round waits delay_us after its status read.
    EXPECT_GE(machine.now() - before, 4095u * 3 * 27);
    const auto &acc = machine.accesses();
    for (size_t i = 1; i < acc.size(); ++i)
        EXPECT_GE(acc[i].time - acc[i - 1].time, 3u * 27) << i;
    uint8_t in = 0;
    EXPECT_EQ(EmhwI2CRead(&params, 1, 0, &in, 1), I2C_STATUS_BUSY);
}

TEST_F(BlockI2c, StalledWriteTimesOutAndSwitchesOff)
{
    block.set_fault(Fault::stall);
    const uint8_t data[] = {1, 2};
    EXPECT_EQ(HWI2C_Write(&port, 0, data, 2), I2C_STATUS_TIMEOUT);
    // Two bytes were asked for, but the wait after the first one runs out, so the second never
    // reaches the send register.
    EXPECT_EQ(written(reg::send).size(), 1u) << "gave up on the first byte";
    expect_switched_off();
}

TEST_F(BlockI2c, StalledReadSubaddressPhaseGives9)
{
    block.set_fault(Fault::stall);
    uint8_t in = 0;
    // A read with a subaddress reports a stall in its write phase as REFUSED, not TIMEOUT. Callers
    // therefore cannot tell this from a wrong unit by the status alone.
    EXPECT_EQ(HWI2C_Read(&port, 0x10, &in, 1), I2C_STATUS_REFUSED);
    expect_switched_off();
    machine.clear_accesses();
    // Without a subaddress phase the received-byte wait is what times out.
    EXPECT_EQ(HWI2C_Read_NoSubAddr(&port, &in, 1), I2C_STATUS_TIMEOUT);
    expect_switched_off();
}

TEST_F(BlockI2c, NoAcknowledgeGives190AndSwitchesOff)
{
    eeprom.set_present(false);
    const uint8_t data[] = {1, 2, 3};
    uint8_t in[2] = {};
    struct Case {
        const char *name;
        std::function<uint32_t()> call;
        uint8_t address_byte; // refused on the wire
    };
    // A read with a subaddress begins with a write phase, so it fails on 0xA0. Without one the
    // first byte on the wire is already the read address 0xA1. In each case the transfer ends
    // right after that byte.
    const Case cases[] = {
        {"write", [&] { return HWI2C_Write(&port, 0, data, 3); }, 0xA0},
        {"read with subaddress", [&] { return HWI2C_Read(&port, 0, in, 2); }, 0xA0},
        {"read", [&] { return HWI2C_Read_NoSubAddr(&port, in, 2); }, 0xA1},
    };
    for (const Case &c : cases) {
        machine.clear_accesses();
        block.clear_bus();
        EXPECT_EQ(c.call(), I2C_STATUS_NO_ACK) << c.name;
        expect_switched_off();
        EXPECT_EQ(framing(), describe({start(), byte(c.address_byte, false), stop()})) << c.name;
    }
}

TEST_F(BlockI2c, RefusedLaterByteGives190)
{
    struct Case {
        const char *name;
        // For this three-byte write, 1 is the subaddress, 2 to 4 are the data bytes. Refusing byte
        // 3 therefore stores 0x10 at 0x08 and loses 0x20.
        unsigned refused; // counted after the address, the subaddress being 1
        std::string framing;
        std::vector<std::pair<uint8_t, uint8_t>> stored;
    };
    const Case cases[] = {
        {"subaddress", 1, describe({start(), byte(0xA0, true), byte(0x08, false), stop()}), {}},
        {"second data byte", 3,
         describe({start(), byte(0xA0, true), byte(0x08, true), byte(0x10, true), byte(0x20, false), stop()}),
         {{0x08, 0x10}}},
        {"last data byte", 4,
         describe({start(), byte(0xA0, true), byte(0x08, true), byte(0x10, true), byte(0x20, true),
                   byte(0x30, false), stop()}),
         {{0x08, 0x10}, {0x09, 0x20}}},
    };
    const uint8_t data[] = {0x10, 0x20, 0x30};
    for (const Case &c : cases) {
        // A fresh machine per case keeps the refusal setting and the stored bytes of one case out
        // of the next. The copied port needs its bus handle replaced, or it would drive the
        // fixture's machine.
        gbussim::Machine m;
        gbussim::I2cBlock &b = m.block(kBase);
        gbussim::Target &t = b.attach(0xA0);
        t.refuse_byte(c.refused);
        I2CBlockPort p = port;
        p.gbus = m.handle();
        EXPECT_EQ(HWI2C_Write(&p, 0x08, data, 3), I2C_STATUS_NO_ACK) << c.name;
        EXPECT_EQ(describe(b.bus()), c.framing) << c.name;
        EXPECT_EQ(t.writes(), c.stored) << c.name;
        EXPECT_EQ(b.reg(reg::config), 0u) << c.name << ": switched off";
    }
    // A read whose subaddress is refused stops in its write phase.
    eeprom.refuse_byte(1);
    uint8_t in[2] = {0xEE, 0xEE};
    EXPECT_EQ(HWI2C_Read(&port, 0x20, in, 2), I2C_STATUS_NO_ACK);
    EXPECT_EQ(framing(), describe({start(), byte(0xA0, true), byte(0x20, false), stop()}));
    // The read phase was not reached, so the caller's buffer keeps its old content.
    EXPECT_EQ(in[0], 0xEE);
    expect_switched_off();
}

TEST_F(BlockI2c, NoAcknowledgeSeenOnlyAtTheEndOfARead)
{
    // This block reports a refused read address only once the transfer is
    // over: the bytes come in (as ones), the refusal is in the last status.
    block.set_fault(Fault::late_no_ack);
    eeprom.set_present(false);
    uint8_t in[2] = {};
    // The buffer is filled even though the call fails, so a caller must check the status before
    // using the data.
    EXPECT_EQ(HWI2C_Read_NoSubAddr(&port, in, 2), I2C_STATUS_NO_ACK);
    EXPECT_EQ(in[0], 0xFF);
    EXPECT_EQ(in[1], 0xFF);
    expect_switched_off();
    EXPECT_EQ(framing(), describe({start(), byte(0xA1, false), byte(0xFF, true), byte(0xFF, false), stop()}));
    // A present device reads as usual on such a block.
    eeprom.set_present(true);
    eeprom.set_reg(0x00, 0x3C);
    EXPECT_EQ(HWI2C_Read(&port, 0x00, in, 1), I2C_STATUS_OK);
    EXPECT_EQ(in[0], 0x3C);
}

TEST_F(BlockI2c, DevicesAnswerTheirOwnAddressOnly)
{
    // The neighbours of the EEPROM's address reach nobody.
    const uint8_t data[] = {1};
    // 0xA2 and 0x9E are the next device addresses up and down, as bit 0 is the read/write bit;
    // 0x20 differs from 0xA0 in the top bit alone.
    for (uint8_t addr : {uint8_t(0xA2), uint8_t(0x9E), uint8_t(0x20)}) {
        params.dev_addr = addr;
        block.clear_bus();
        EXPECT_EQ(EmhwI2CWrite(&params, 1, 0, data, 1), I2C_STATUS_NO_ACK) << int(addr);
        EXPECT_EQ(framing(), describe({start(), byte(addr, false), stop()})) << int(addr);
    }
    EXPECT_TRUE(eeprom.writes().empty());
    // Devices are attached by their write address, so an odd one, with the read bit set, is
    // rejected.
    EXPECT_THROW(block.attach(0xA1), std::invalid_argument);
}

} // namespace
