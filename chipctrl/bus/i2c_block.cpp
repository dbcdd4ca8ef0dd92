// Driver of the SoC's on-chip I2C master block: the block clocks the bytes
// itself, we program it and poll its status register.
#include <cstddef>
#include <cstdint>

#include "i2c_master.h"
#include "soc_timing.h"

namespace {

using chipctrl::counter_now;
using chipctrl::kTicksPerMicrosecond;

// Registers, as offsets from the block's base.
constexpr uint32_t kConfig = 0x580;
constexpr uint32_t kDivider = 0x584;
constexpr uint32_t kDeviceAddress = 0x588;
constexpr uint32_t kSubaddress = 0x58C;
constexpr uint32_t kSendByte = 0x590;
constexpr uint32_t kReceivedByte = 0x594;
constexpr uint32_t kStatus = 0x598;
constexpr uint32_t kCommand = 0x59C;
// Holds the count less one, so 0 stands for a single byte; both transfers turn away a count of 0
// before they subtract.
constexpr uint32_t kByteCount = 0x5A0;

// Status bits.
constexpr uint32_t kIdle = 1u << 0;
constexpr uint32_t kByteSent = 1u << 1;
constexpr uint32_t kByteReceived = 1u << 2;
constexpr uint32_t kNoAck = 1u << 3;

// Configuration: the fixed bits of an enabled block, plus the phases left out.
constexpr uint32_t kConfigOn = 0x1F8;
// A set bit leaves its phase out, so the use_dev and use_sub flags enter the configuration
// inverted. Device address without subaddress gives 0x1F8 | 2 = 0x1FA; with neither phase it is
// 0x1FB.
constexpr uint32_t kNoDevicePhase = 1u << 0;
constexpr uint32_t kNoSubPhase = 1u << 1;

// Command bits.
constexpr uint32_t kCommandRead = 1u << 0;
constexpr uint32_t kCommandKeepBus = 1u << 2;

// At the smallest pause of 2 microseconds a poll that finds nothing lasts at least 4096 * 2 = 8192
// microseconds, and a longer delay_us stretches it in proportion.
constexpr int kPollRounds = 4096;
constexpr uint32_t kMinPollDelayUs = 2;

// The system's block shares its pins with lines 0 and 1 of the GPIO block
// at the same base; switching it off hands them back as inputs.
constexpr uint32_t kSystemBlockBase = 0x10000;
constexpr uint32_t kGpioDirectionOffset = 0x500;
constexpr uint32_t kReleaseLines0And1 = 0x30000;

// The HWI2C_ family's fixed clocking.
constexpr uint32_t kPortClockHz = 200000000;
constexpr uint32_t kPortSpeedKhz = 400;
constexpr uint32_t kDefaultSpeedKhz = 100;

// A thin view of the caller's record: it owns nothing, and constructing or dropping one touches no
// register. The const on its methods does not protect the record, since poll() changes delay_us
// through the reference.
class Block {
public:
    explicit Block(I2CBlockParams &p) : p_(p) {}

    uint32_t read(uint32_t offset) const { return gbus_read_uint32(p_.gbus, p_.reg_base + offset); }
    void write(uint32_t offset, uint32_t value) const
    {
        gbus_write_uint32(p_.gbus, p_.reg_base + offset, value);
    }

    // Polls the status until one of `bits` shows; returns the status, or 0
    // after 4096 rounds.
    uint32_t poll(uint32_t bits) const
    {
        // Stored in the record itself, so the caller sees the raised value after the call. The
        // HWI2C_ functions work on a temporary record, so their port keeps its own value.
        if (p_.delay_us < kMinPollDelayUs)
            p_.delay_us = kMinPollDelayUs;
        for (int round = 0; round < kPollRounds; ++round) {
            // Taken before the status read, so the time of that bus access counts towards the
            // pause. With delay_us at 2 a round lasts at least 27 * 2 = 54 ticks.
            uint32_t start = counter_now(p_.gbus);
            uint32_t status = read(kStatus);
            // The whole status goes back, not just the awaited bits, so a caller can test kNoAck
            // in the same snapshot. At least one bit is set here, which keeps 0 free to mean that
            // the rounds ran out.
            if ((status & bits) != 0)
                return status;
            chipctrl::wait_ticks_since(p_.gbus, start, kTicksPerMicrosecond * p_.delay_us);
        }
        return 0;
    }

    uint32_t divider() const
    {
        // 64 bits wide so that the product with 2000 cannot overflow for a large speed_khz. With a
        // 200 MHz clock, 400 kHz gives 200000000 / 800000 = 250, and a speed of 0 falls back to
        // 100 kHz and gives 1000. The division rounds down.
        uint64_t khz = p_.speed_khz != 0 ? p_.speed_khz : kDefaultSpeedKhz;
        return uint32_t(p_.clock_hz / (2000 * khz));
    }

    // Calling this on a block that is already off does nothing beyond one register read. The
    // result is OK on every path, which lets the transfers return it directly as their own
    // success.
    uint32_t switch_off() const
    {
        if (read(kConfig) == 0)
            return I2C_STATUS_OK;
        poll(kIdle); // goes off whether or not the block finished
        if (p_.reg_base == kSystemBlockBase)
            gbus_write_uint32(p_.gbus, kSystemBlockBase + kGpioDirectionOffset, kReleaseLines0And1);
        (void)read(kReceivedByte);
        // Comes last: a configuration of 0 is what the check at the top takes as "already off", so
        // clearing it earlier would make a repeated call skip the remaining steps.
        write(kConfig, 0);
        return I2C_STATUS_OK;
    }

    // Switches off and hands back the failure.
    uint32_t fail(uint32_t status) const
    {
        // The result is dropped on purpose of the return value below: the caller must see the
        // transfer's failure, not the OK of switching off.
        switch_off();
        return status;
    }

private:
    // The record has to outlive the Block, as each register access takes the handle and base from
    // it.
    I2CBlockParams &p_;
};

// Widens a short record into a full one, returned by value. unit is set to 1 so that the check in
// the EmhwI2C functions passes, and the caller picks whether the read or the write address goes
// in.
I2CBlockParams port_params(const I2CBlockPort &port, uint8_t dev_addr)
{
    I2CBlockParams p{};
    p.unit = 1;
    p.gbus = port.gbus;
    p.reg_base = port.reg_base;
    p.delay_us = port.delay_us;
    p.clock_hz = kPortClockHz;
    p.speed_khz = kPortSpeedKhz;
    p.dev_addr = dev_addr;
    return p;
}

} // namespace

extern "C" {

// Sends count bytes in one transfer: shape the arguments, wait for idle, configure, then feed the
// bytes one at a time. Failures after configuration go through fail() and leave the block off; the
// earlier returns leave its configuration as it was.
uint32_t EmhwI2CWriteExt(I2CBlockParams *params, uint8_t sub, const uint8_t *data, uint32_t count,
                         uint8_t use_dev, uint8_t use_sub, uint8_t stop)
{
    if (params->unit != 1)
        return I2C_STATUS_REFUSED;
    // Shaping: a register-pointer write (address and subaddress, no data)
    // sends the subaddress as the one data byte; a subaddress without a
    // device address phase is not sent at all, only the data go out.
    uint8_t pointer_byte = sub;
    // With sub 0x10 and count 0, data becomes the single byte 0x10, count becomes 1 and the
    // subaddress phase is left out. The caller's data pointer is not read in this case, so it may
    // be null.
    if (use_sub && use_dev && count == 0) {
        data = &pointer_byte;
        count = 1;
        use_sub = 0;
    } else if (use_sub && !use_dev) {
        use_sub = 0;
    }
    // Tested after the shaping, so a pointer write gets through, while a count of 0 without a
    // subaddress or without a device address ends here.
    if (count == 0)
        return I2C_STATUS_NO_DATA;
    Block block(*params);
    // Returns without fail(), because nothing has been configured yet and a block that is still
    // working is not switched off.
    if (block.poll(kIdle) == 0)
        return I2C_STATUS_BUSY;

    block.write(kConfig, kConfigOn | (use_dev ? 0 : kNoDevicePhase) | (use_sub ? 0 : kNoSubPhase));
    block.write(kDivider, block.divider());
    block.write(kByteCount, count - 1);
    // The record holds the 8-bit form and the register takes the 7-bit address: 0xA0 becomes 0x50.
    // Bit 0 is lost, so 0xA1 gives 0x50 too; the direction comes from the command.
    if (use_dev)
        block.write(kDeviceAddress, params->dev_addr >> 1);

    uint8_t next_sub = sub;
    for (uint32_t i = 0; i < count; ++i) {
        // Each data byte gets its own subaddress, counting up in 8 bits: three bytes from 0xFE go
        // to 0xFE, 0xFF and 0x00.
        if (use_sub)
            block.write(kSubaddress, next_sub++);
        block.write(kSendByte, data[i]);
        // The command starts the transfer and is written once, when the first byte is already in
        // place. Later bytes are handed over only after the previous one was reported sent.
        if (i == 0)
            block.write(kCommand, stop ? 0 : kCommandKeepBus);
        if (block.poll(kByteSent) == 0)
            return block.fail(I2C_STATUS_TIMEOUT);
    }
    // Looked at once all bytes are out, so a missing acknowledge does not cut the loop short. If a
    // byte is never reported sent, the timeout is returned instead.
    if (block.read(kStatus) & kNoAck)
        return block.fail(I2C_STATUS_NO_ACK);
    // switch_off() waits for idle as well but ignores the outcome; this wait is the one that turns
    // a stuck block into a timeout.
    if (block.poll(kIdle) == 0)
        return block.fail(I2C_STATUS_TIMEOUT);
    // Without STOP the block stays configured for the continuation.
    return stop ? block.switch_off() : I2C_STATUS_OK;
}

uint32_t EmhwI2CWrite(I2CBlockParams *params, uint8_t use_sub, uint8_t sub, const uint8_t *data,
                      uint32_t count)
{
    return EmhwI2CWriteExt(params, sub, data, count, 1, use_sub, 1);
}

// no_stop has the opposite sense of the stop flag it is turned into. After a successful call with
// no_stop set the block stays on until a later stopping transfer, a failure or EmhwI2CDisable.
uint32_t EmhwI2CWrite_useStop(I2CBlockParams *params, uint8_t use_sub, uint8_t sub,
                              const uint8_t *data, uint32_t count, uint8_t no_stop)
{
    return EmhwI2CWriteExt(params, sub, data, count, 1, use_sub, no_stop == 0);
}

// Reads in up to two phases: an optional one-byte write that sends the subaddress and keeps the
// bus, then the read proper. buf can be partly or wholly filled even when a failure is returned.
uint32_t EmhwI2CReadExt(I2CBlockParams *params, uint8_t sub, uint8_t *buf, uint32_t count,
                        uint8_t use_dev, uint8_t use_sub, uint8_t stop)
{
    if (params->unit != 1)
        return I2C_STATUS_REFUSED;
    if (count == 0)
        return I2C_STATUS_NO_DATA;
    Block block(*params);
    if (block.poll(kIdle) == 0)
        return I2C_STATUS_BUSY;

    block.write(kDivider, block.divider());
    // The subaddress always goes out as the data of a write phase of its own.
    const uint32_t config = kConfigOn | kNoSubPhase | (use_dev ? 0 : kNoDevicePhase);
    if (use_sub) {
        block.write(kConfig, config);
        block.write(kByteCount, 0);
        if (use_dev)
            block.write(kDeviceAddress, params->dev_addr >> 1);
        block.write(kSendByte, sub);
        block.write(kCommand, kCommandKeepBus);
        uint32_t sent = block.poll(kByteSent);
        // Idle is awaited only if the byte went out, so a stuck block costs one full poll rather
        // than two. Both snapshots are kept because the missing acknowledge may show in either.
        uint32_t idle = sent != 0 ? block.poll(kIdle) : 0;
        if (sent == 0 || idle == 0)
            return block.fail(I2C_STATUS_REFUSED);
        if ((sent | idle) & kNoAck)
            return block.fail(I2C_STATUS_NO_ACK);
    }

    // After a subaddress phase this programs the block again for the read, taking the byte count
    // from 0 to count - 1; without one it is the first configuration of the transfer.
    block.write(kConfig, config);
    block.write(kByteCount, count - 1);
    if (use_dev)
        block.write(kDeviceAddress, params->dev_addr >> 1);
    block.write(kCommand, kCommandRead | (stop ? 0 : kCommandKeepBus));

    // Gathered over all bytes, so the loop drains the whole read before a missing acknowledge is
    // reported.
    bool no_ack = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t status = block.poll(kByteReceived);
        if (status == 0)
            return block.fail(I2C_STATUS_TIMEOUT);
        buf[i] = uint8_t(block.read(kReceivedByte));
        no_ack = no_ack || (status & kNoAck) != 0;
    }
    if (no_ack)
        return block.fail(I2C_STATUS_NO_ACK);
    uint32_t status = block.poll(kIdle);
    if (status == 0)
        return block.fail(I2C_STATUS_TIMEOUT);
    if (status & kNoAck)
        return block.fail(I2C_STATUS_NO_ACK);
    return stop ? block.switch_off() : I2C_STATUS_OK;
}

uint32_t EmhwI2CRead(I2CBlockParams *params, uint8_t use_sub, uint8_t sub, uint8_t *buf,
                     uint32_t count)
{
    return EmhwI2CReadExt(params, sub, buf, count, 1, use_sub, 1);
}

uint32_t EmhwI2CRead_useStop(I2CBlockParams *params, uint8_t use_sub, uint8_t sub, uint8_t *buf,
                             uint32_t count, uint8_t no_stop)
{
    return EmhwI2CReadExt(params, sub, buf, count, 1, use_sub, no_stop == 0);
}

// Works on a copy, so the caller's dev_addr stays as it was, and so does a delay_us below 2. The
// segment goes out as one data byte without STOP, leaving the block configured for the transfer
// that follows.
uint32_t EmhwI2CSelectSegment(I2CBlockParams *params, uint8_t segment_addr, uint8_t segment)
{
    I2CBlockParams copy = *params;
    copy.dev_addr = segment_addr;
    return EmhwI2CWriteExt(&copy, 0, &segment, 1, 1, 0, 0);
}

uint32_t EmhwI2CDisable(I2CBlockParams *params)
{
    if (params->unit != 1)
        return I2C_STATUS_REFUSED;
    return Block(*params).switch_off();
}

// ---- Short record --------------------------------------------------------------

uint32_t HWI2C_ReadExt(const I2CBlockPort *port, uint8_t sub, uint8_t *buf, uint32_t count,
                       uint8_t use_dev, uint8_t use_sub, uint8_t stop)
{
    // read_addr and write_addr may differ in bit 0 alone, 0xA1 and 0xA0 for example: both reach
    // the block as 0x50.
    I2CBlockParams p = port_params(*port, port->read_addr);
    return EmhwI2CReadExt(&p, sub, buf, count, use_dev, use_sub, stop);
}

uint32_t HWI2C_Read(const I2CBlockPort *port, uint8_t sub, uint8_t *buf, uint32_t count)
{
    return HWI2C_ReadExt(port, sub, buf, count, 1, 1, 1);
}

uint32_t HWI2C_Read_useStop(const I2CBlockPort *port, uint8_t sub, uint8_t *buf, uint32_t count,
                            uint8_t no_stop)
{
    return HWI2C_ReadExt(port, sub, buf, count, 1, 1, no_stop == 0);
}

uint32_t HWI2C_Read_NoSubAddr(const I2CBlockPort *port, uint8_t *buf, uint32_t count)
{
    return HWI2C_ReadExt(port, 0, buf, count, 1, 0, 1);
}

uint32_t HWI2C_Read_NoSubAddr_useStop(const I2CBlockPort *port, uint8_t *buf, uint32_t count,
                                      uint8_t no_stop)
{
    return HWI2C_ReadExt(port, 0, buf, count, 1, 0, no_stop == 0);
}

uint32_t HWI2C_WriteExt(const I2CBlockPort *port, uint8_t sub, const uint8_t *data, uint32_t count,
                        uint8_t use_dev, uint8_t use_sub, uint8_t stop)
{
    I2CBlockParams p = port_params(*port, port->write_addr);
    return EmhwI2CWriteExt(&p, sub, data, count, use_dev, use_sub, stop);
}

// A count of 0 is valid here and sends just the subaddress, unlike in HWI2C_Write_NoSubAddr, which
// then returns I2C_STATUS_NO_DATA.
uint32_t HWI2C_Write(const I2CBlockPort *port, uint8_t sub, const uint8_t *data, uint32_t count)
{
    return HWI2C_WriteExt(port, sub, data, count, 1, 1, 1);
}

uint32_t HWI2C_Write_useStop(const I2CBlockPort *port, uint8_t sub, const uint8_t *data,
                             uint32_t count, uint8_t no_stop)
{
    return HWI2C_WriteExt(port, sub, data, count, 1, 1, no_stop == 0);
}

uint32_t HWI2C_Write_NoSubAddr(const I2CBlockPort *port, const uint8_t *data, uint32_t count)
{
    return HWI2C_WriteExt(port, 0, data, count, 1, 0, 1);
}

uint32_t HWI2C_Write_NoSubAddr_useStop(const I2CBlockPort *port, const uint8_t *data,
                                       uint32_t count, uint8_t no_stop)
{
    return HWI2C_WriteExt(port, 0, data, count, 1, 0, no_stop == 0);
}

uint32_t HWI2C_Select_Segment(const I2CBlockPort *port, uint8_t segment_addr, uint8_t segment)
{
    I2CBlockPort copy = *port;
    copy.write_addr = segment_addr;
    return HWI2C_WriteExt(&copy, 0, &segment, 1, 1, 0, 0);
}

uint32_t HWI2C_Disable(const I2CBlockPort *port)
{
    // The address only fills the record; switching off does not use it.
    I2CBlockParams p = port_params(*port, port->write_addr);
    return EmhwI2CDisable(&p);
}

} // extern "C"

// Layouts the middleware relies on, on the 32-bit box.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(BitBangI2C, gpio_base) == 4 && offsetof(BitBangI2C, scl_line) == 8 &&
              offsetof(BitBangI2C, sda_line) == 9 && offsetof(BitBangI2C, delay_us) == 12 &&
              offsetof(BitBangI2C, write_addr) == 16 && offsetof(BitBangI2C, read_addr) == 17 &&
              sizeof(BitBangI2C) == 20);
// dev_addr at 24 is followed by three bytes of padding, which makes 28. Moving or adding a field
// stops the build here; with 64-bit pointers the offsets differ, hence the surrounding condition.
static_assert(offsetof(I2CBlockParams, gbus) == 4 && offsetof(I2CBlockParams, reg_base) == 8 &&
              offsetof(I2CBlockParams, delay_us) == 12 && offsetof(I2CBlockParams, clock_hz) == 16 &&
              offsetof(I2CBlockParams, speed_khz) == 20 && offsetof(I2CBlockParams, dev_addr) == 24 &&
              sizeof(I2CBlockParams) == 28);
static_assert(offsetof(I2CBlockPort, reg_base) == 4 && offsetof(I2CBlockPort, delay_us) == 8 &&
              offsetof(I2CBlockPort, write_addr) == 12 && offsetof(I2CBlockPort, read_addr) == 13 &&
              sizeof(I2CBlockPort) == 16);
#endif
