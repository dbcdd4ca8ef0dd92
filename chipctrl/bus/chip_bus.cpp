#include "chip_bus.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "chip_log.h"
#include "chipctrl_testing.h"
#include "nq_board.h"

namespace {

// What the board library is told as its transfer mode; the box's boards
// all take the same.
constexpr int kBoardMode = 10;
constexpr int kMaxBuses = 2;
constexpr int kDumpLines = 32;

struct BusEntry {
    uint8_t bus1;
    uint8_t bus2;
};

struct BusState {
    int count = 0;
    std::array<BusEntry, kMaxBuses> table{};
    int selected = 0;
    bool i2c_open = false;
    bool gpio_open = false;
};

BusState state;

int sleep_with_usleep(unsigned microseconds) { return usleep(microseconds); }
chipctrl::SleepFunction sleep_function = sleep_with_usleep;

const BusEntry &selected_bus() { return state.table[size_t(state.selected)]; }

// One board transfer with a subaddress on the selected bus.
template <class Buffer>
int board_transfer(int (*call)(unsigned char, unsigned char, int, unsigned char, unsigned char, int, Buffer),
                   int dev, int sub, int count, Buffer buf)
{
    const BusEntry &bus = selected_bus();
    return call(bus.bus1, bus.bus2, kBoardMode, uint8_t(dev), uint8_t(sub), count, buf);
}

} // namespace

namespace chipctrl {

SleepFunction set_sleep_function(SleepFunction function)
{
    SleepFunction previous = sleep_function;
    sleep_function = function != nullptr ? function : sleep_with_usleep;
    return previous;
}

void reset_bus_state() { state = BusState{}; }

} // namespace chipctrl

extern "C" {

// ---- GPIO -----------------------------------------------------------------

int C_GPIO_Open(void)
{
    if (state.gpio_open)
        BUS_WARNING("already opened\n");
    if (NQ_gpio_open() != 0) {
        BUS_ERROR("Fail to open NQ_gpio\n");
        return -1;
    }
    state.gpio_open = true;
    return 0;
}

int C_GPIO_Close(void)
{
    if (!state.gpio_open) {
        BUS_WARNING("already closed\n");
        return 0;
    }
    if (NQ_gpio_close() != 0) {
        BUS_ERROR("Fail to close NQ_gpio\n");
        return -1;
    }
    state.gpio_open = false;
    return 0;
}

int C_GPIO_Read(int line, int *level)
{
    if (!state.gpio_open) {
        BUS_ERROR("Is not opened\n");
        return 0;
    }
    int value = 0;
    int result = NQ_gpio_read(short(line), &value);
    if (level != nullptr)
        *level = value == 1 ? 1 : 0;
    if (result != 0)
        BUS_ERROR("Fail to write NQ_gpio\n");
    return result == 0 ? 1 : 0;
}

int C_GPIO_Write(int line, int level)
{
    if (!state.gpio_open) {
        BUS_ERROR("Is not opened\n");
        return 0;
    }
    int result = NQ_gpio_write(short(line), level == 1 ? 1 : 0);
    if (result != 0)
        BUS_ERROR("Fail to write NQ_gpio\n");
    return result == 0 ? 1 : 0;
}

void dump_gpio(void)
{
    if (!state.gpio_open) {
        BUS_ERROR("Is not opened\n");
        return;
    }
    for (int line = 0; line < kDumpLines; ++line) {
        int level = 0;
        C_GPIO_Read(line, &level);
        // Quiet like every other output of this layer when its level is
        // below 0.
        if (chipctrl::log_enabled(chipctrl::kBusModule, chipctrl::kErrorLevel))
            std::printf("GPIO %d\t: %s\n", line, level == 1 ? "HIGH" : "LOW");
    }
    std::fflush(stdout);
}

// ---- Bus table --------------------------------------------------------------

int CaddI2C(int bus1, int bus2)
{
    // Two drivers at most share a process; a third entry is refused rather
    // than written past the table.
    if (state.count < 0 || state.count >= kMaxBuses)
        return -1;
    state.table[size_t(state.count)] = {uint8_t(bus1), uint8_t(bus2)};
    return state.count++;
}

int CdelI2C_lastid(void)
{
    if (state.count > 0)
        --state.count;
    return 0;
}

int Ci2cSelecter(int id)
{
    if (id < 0 || id >= state.count) {
        BUS_ERROR("Fail to select bus\n");
        return -1;
    }
    state.selected = id;
    return id;
}

// ---- I2C --------------------------------------------------------------------

int C_I2C_Open(void)
{
    if (state.i2c_open) {
        BUS_WARNING("already opened\n");
        return 0;
    }
    if (NQ_i2c_open() == -1) {
        BUS_ERROR("Fail to open NQ_i2c\n");
        return -1;
    }
    state.i2c_open = true;
    return 0;
}

int C_I2C_Close(void)
{
    if (state.i2c_open) {
        NQ_i2c_close();
        state.i2c_open = false;
    } else {
        BUS_WARNING("already closed\n");
    }
    return 0;
}

int C_I2C_Read(int dev, int sub, int count, unsigned char *buf)
{
    if (!state.i2c_open) {
        BUS_ERROR("Is not opened\n");
        return -1;
    }
    if (board_transfer(NQ_i2c_read, dev, sub, count, buf) == -1) {
        BUS_ERROR("Fail to read NQ_i2c\n");
        return -1;
    }
    return 0;
}

int C_I2C_Write(int dev, int sub, int count, const unsigned char *buf)
{
    if (!state.i2c_open) {
        BUS_ERROR("Is not opened\n");
        return -1;
    }
    if (board_transfer(NQ_i2c_write, dev, sub, count, buf) == -1) {
        BUS_ERROR("Fail to write NQ_i2c\n");
        return -1;
    }
    return 0;
}

int C_I2C_ReadWrite(int direction, int dev, unsigned char *buf, int count)
{
    if (!state.i2c_open) {
        BUS_ERROR("Is not opened\n");
        return -1;
    }
    if (count <= 0)
        return 1;
    const BusEntry &bus = selected_bus();
    int result = direction != 0
        ? NQ_i2c_write_NoSubAddr(bus.bus1, bus.bus2, kBoardMode, uint8_t(dev), count, buf)
        : NQ_i2c_read_NoSubAddr(bus.bus1, bus.bus2, kBoardMode, uint8_t(dev), count, buf);
    if (result == -1) {
        BUS_ERROR("Fail to NQ_i2c write or read (no subaddress)\n");
        return 1;
    }
    return 0;
}

int C_I2C_NByte_ChipWrite(int dev, const unsigned char *bytes, int count)
{
    if (!state.i2c_open) {
        BUS_ERROR("Is not opened\n");
        return -1;
    }
    // With nothing to send there is no first byte to put in the subaddress
    // position: refuse as a failed transfer instead of reading past the
    // caller's buffer.
    if (count <= 0 || bytes == nullptr)
        return 1;
    const BusEntry &bus = selected_bus();
    int result = count < 2
        ? NQ_i2c_write(bus.bus1, bus.bus2, kBoardMode, uint8_t(dev), bytes[0], 0, nullptr)
        : NQ_i2c_write(bus.bus1, bus.bus2, kBoardMode, uint8_t(dev), bytes[0], count - 1, bytes + 1);
    if (result == -1) {
        BUS_ERROR("Fail to NQ_i2c write\n");
        return 1;
    }
    return 0;
}

// ---- Settling delay -----------------------------------------------------------

int wait_gbus_stable(int milliseconds)
{
    // A negative delay would turn into a sleep of over an hour. The sleep
    // takes a 32-bit count of microseconds: a delay beyond it (about 71
    // minutes) is held at the longest one instead of wrapping to a short one.
    const uint64_t ms = milliseconds > 0 ? uint64_t(milliseconds) : 0u;
    const uint64_t us = ms * 1000u;
    return sleep_function(us > UINT32_MAX ? UINT32_MAX : unsigned(us));
}

} // extern "C"
