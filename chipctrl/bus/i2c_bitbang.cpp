// Bit-bang I2C master on two open-drain GPIO lines. The lines are never
// driven high: "1" means releasing the line and waiting for the pull-up
// (or a slave that stretches the clock) to let it rise.
#include <initializer_list>

#include "i2c_master.h"
#include "soc_timing.h"

namespace {

using chipctrl::counter_now;
using chipctrl::kTicksPerMicrosecond;
using chipctrl::ticks_since;

constexpr uint32_t kDirectionOffset = 0x500;
constexpr uint32_t kDataOffset = 0x504;
constexpr uint32_t kLineTimeoutTicks = 27000; // 1 ms for a line to rise
constexpr uint32_t kAckTimeoutTicks = 271;    // 10 us for an acknowledge
constexpr unsigned kLines = 16;

// Masked-write words of the GPIO registers: bit 16 + n selects line n,
// bit n is its new value. A line outside the block selects nothing.
uint32_t select_mask(uint8_t line) { return line < kLines ? 0x10000u << line : 0; }
uint32_t value_bit(uint8_t line) { return line < kLines ? 1u << line : 0; }

class BitBang {
public:
    explicit BitBang(const BitBangI2C &bus) : bus_(bus) {}

    uint32_t start()
    {
        return run({{sda(), 1}, {scl(), 1}, {sda(), 0}, {scl(), 0}});
    }

    uint32_t stop() { return run({{sda(), 0}, {scl(), 1}, {sda(), 1}}); }

    uint32_t send_bit(bool bit) { return run({{sda(), bit}, {scl(), 1}, {scl(), 0}}); }

    uint32_t send_byte(uint8_t byte)
    {
        for (int bit = 7; bit >= 0; --bit)
            if (uint32_t r = send_bit((byte >> bit) & 1); r != I2C_STATUS_OK)
                return r;
        return I2C_STATUS_OK;
    }

    // The acknowledge wait is counted from before SCL rises, so a silent
    // device costs 10 us, and SDA is looked at at least once.
    uint32_t receive_ack()
    {
        uint32_t start = now();
        release(sda());
        if (uint32_t r = step(scl(), 1); r != I2C_STATUS_OK)
            return r;
        for (;;) {
            if ((read_data() & value_bit(sda())) == 0)
                return step(scl(), 0);
            if (ticks_since(bus_.gbus, start) >= kAckTimeoutTicks) {
                release_both();
                return I2C_STATUS_TIMEOUT;
            }
        }
    }

    uint32_t receive_byte(uint8_t &byte)
    {
        byte = 0;
        for (int i = 0; i < 8; ++i) {
            release(sda());
            if (uint32_t r = step(scl(), 1); r != I2C_STATUS_OK)
                return r;
            uint32_t levels = read_data();
            if (uint32_t r = step(scl(), 0); r != I2C_STATUS_OK)
                return r;
            byte = uint8_t(byte << 1 | ((levels & value_bit(sda())) != 0 ? 1 : 0));
        }
        return I2C_STATUS_OK;
    }

private:
    struct Step {
        uint8_t line;
        bool high;
    };

    uint8_t scl() const { return bus_.scl_line; }
    uint8_t sda() const { return bus_.sda_line; }
    uint32_t now() const { return counter_now(bus_.gbus); }
    uint32_t read_data() const { return gbus_read_uint32(bus_.gbus, bus_.gpio_base + kDataOffset); }
    void release(uint8_t line) const
    {
        gbus_write_uint32(bus_.gbus, bus_.gpio_base + kDirectionOffset, select_mask(line));
    }
    void release_both() const
    {
        gbus_write_uint32(bus_.gbus, bus_.gpio_base + kDirectionOffset,
                          select_mask(scl()) | select_mask(sda()));
    }

    uint32_t run(std::initializer_list<Step> steps)
    {
        for (const Step &s : steps)
            if (uint32_t r = step(s.line, s.high); r != I2C_STATUS_OK)
                return r;
        return I2C_STATUS_OK;
    }

    // One line step. Releasing waits up to 1 ms for the line to read high;
    // this is where a slave stretching SCL holds us. The step then lasts at
    // least delay_us, counted from its start.
    uint32_t step(uint8_t line, bool high)
    {
        uint32_t start = now();
        if (high) {
            release(line);
            while ((read_data() & value_bit(line)) == 0) {
                if (ticks_since(bus_.gbus, start) > kLineTimeoutTicks) {
                    release_both();
                    return I2C_STATUS_TIMEOUT;
                }
            }
        } else {
            gbus_write_uint32(bus_.gbus, bus_.gpio_base + kDataOffset, select_mask(line));
            gbus_write_uint32(bus_.gbus, bus_.gpio_base + kDirectionOffset,
                              select_mask(line) | value_bit(line));
        }
        if (bus_.delay_us != 0)
            chipctrl::wait_ticks_since(bus_.gbus, start, kTicksPerMicrosecond * bus_.delay_us);
        return I2C_STATUS_OK;
    }

    const BitBangI2C &bus_;
};

} // namespace

extern "C" {

uint32_t I2C_WriteExt(const BitBangI2C *bus, uint8_t sub, const uint8_t *data, uint32_t count,
                      uint8_t use_dev, uint8_t use_sub, uint8_t stop)
{
    BitBang b(*bus);
    uint32_t r = I2C_STATUS_OK;
    auto ok = [&r](uint32_t result) { return (r = result) == I2C_STATUS_OK; };
    if (use_dev || use_sub) {
        if (!ok(b.start()))
            return r;
        if (use_dev && !(ok(b.send_byte(uint8_t(bus->write_addr & ~1u))) && ok(b.receive_ack())))
            return r;
        if (use_sub && !(ok(b.send_byte(sub)) && ok(b.receive_ack())))
            return r;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (!(ok(b.send_byte(data[i])) && ok(b.receive_ack())))
            return r;
    return stop ? b.stop() : I2C_STATUS_OK;
}

uint32_t I2C_Write(const BitBangI2C *bus, uint8_t sub, const uint8_t *data, uint32_t count)
{
    return I2C_WriteExt(bus, sub, data, count, 1, 1, 1);
}

uint32_t I2C_Write_NoSubAddr(const BitBangI2C *bus, const uint8_t *data, uint32_t count)
{
    return I2C_WriteExt(bus, 0, data, count, 1, 0, 1);
}

uint32_t I2C_ReadExt(const BitBangI2C *bus, uint8_t sub, uint8_t *buf, uint32_t count,
                     uint8_t use_dev, uint8_t use_sub, uint8_t stop)
{
    if (count == 0)
        return I2C_STATUS_NO_DATA;
    BitBang b(*bus);
    uint32_t r = I2C_STATUS_OK;
    auto ok = [&r](uint32_t result) { return (r = result) == I2C_STATUS_OK; };
    if (use_dev) {
        // The register number goes out in a write phase, then the read
        // starts again with a repeated START.
        if (use_sub && !(ok(b.start()) && ok(b.send_byte(uint8_t(bus->write_addr & ~1u))) &&
                         ok(b.receive_ack()) && ok(b.send_byte(sub)) && ok(b.receive_ack())))
            return r;
        if (!(ok(b.start()) && ok(b.send_byte(uint8_t(bus->read_addr | 1u))) && ok(b.receive_ack())))
            return r;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Every byte but the last is acknowledged; the last is not, which
        // tells the slave to let go of SDA.
        if (!(ok(b.receive_byte(buf[i])) && ok(b.send_bit(i + 1 == count))))
            return r;
    }
    return stop ? b.stop() : r;
}

uint32_t I2C_Read(const BitBangI2C *bus, uint8_t sub, uint8_t *buf, uint32_t count)
{
    return I2C_ReadExt(bus, sub, buf, count, 1, 1, 1);
}

uint32_t I2C_Read_NoSubAddr(const BitBangI2C *bus, uint8_t *buf, uint32_t count)
{
    return I2C_ReadExt(bus, 0, buf, count, 1, 0, 1);
}

uint32_t I2C_Select_Segment(const BitBangI2C *bus, uint8_t segment_addr, uint8_t segment)
{
    BitBangI2C copy = *bus;
    copy.write_addr = segment_addr;
    return I2C_WriteExt(&copy, 0, &segment, 1, 1, 0, 0);
}

} // extern "C"
