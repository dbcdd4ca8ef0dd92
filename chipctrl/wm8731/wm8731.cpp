/*
 * Sets up a WM8731 audio codec over I2C, selects its analog or digital source and mutes it.
 * wm8731_init brings up the bus and runs wm8731_set through wm8731_hwreset. Everything is sent by
 * wm8731_write from the tables of control words, since the codec cannot be read back.
 */
#include "wm8731.h"

#include <cstddef>

#include "chip_bus.h"
#include "chip_log.h"
#include "chipctrl_testing.h"
#include "driver_common.h"
#include "wm8731_regs.h"

using namespace wm8731;

namespace {

struct State {
    bool inited = false;
    int bus_id = 0;
    unsigned char write_byte = 0;
};

State state;

bool ready(chipctrl::ChipWhere where) { return chipctrl::driver_ready(state.inited, state.bus_id, where); }

// One control word: the first byte rides in the subaddress position.
int wm8731_write(RegWrite w)
{
    if (!ready(CHIP_HERE))
        return -1;
    state.write_byte = w.value;
    // Muting, for example, sends 0x0A (register 5 x 2) as the subaddress and 0x08 as the data
    // byte.
    return C_I2C_Write(kAddress, w.first_byte, 1, &state.write_byte);
}

// Source selection: each write is traced at the detail level whatever its
// result, as the codec cannot be read back to check.
template <size_t N>
void write_traced(const RegWrite (&writes)[N], chipctrl::ChipWhere where)
{
    for (const RegWrite &w : writes) {
        wm8731_write(w);
        // The caller's position is passed in as where, so the trace does not point at this helper.
        CHIP_TRACE_AT(chipctrl::kDriverModule, chipctrl::kDetailLevel, where,
                      "write OK bytes at addr=0x%02x (data=0x%02x)\n", w.first_byte, w.value);
    }
}

} // namespace

namespace chipctrl {
void reset_wm8731_state() { state = State{}; }
} // namespace chipctrl

extern "C" {

void wm8731_init(int bus1, int bus2)
{
    if (chipctrl::bring_up(state.inited, state.bus_id, bus1, bus2, false, CHIP_HERE) !=
        chipctrl::BringUp::ready)
        return;
    wm8731_hwreset();
}

// No reset line is driven here; the power-down pulse inside kSetup does the work.
void wm8731_hwreset(void)
{
    if (!ready(CHIP_HERE))
        return;
    DRV_TRACE("Reset WM8731......\n");
    wm8731_set();
}

void wm8731_set(void)
{
    if (!ready(CHIP_HERE))
        return;
    DRV_TRACE("Set WM8731....\n");
    // Order follows the table and must be kept. The set-up leaves the analog source values in
    // place and also clears a mute, as it writes 0x00 to the digital path.
    for (const RegWrite &w : kSetup)
        wm8731_write(w);
    DRV_TRACE("Enable audio\n");
    wait_gbus_stable(100);
}

void wm8731_analog(void)
{
    if (!ready(CHIP_HERE))
        return;
    DRV_TRACE("Set Volume Analog On......\n");
    write_traced(kAnalogSource, CHIP_HERE);
    DRV_TRACE("enable Audio for Analog input by Velvane\n");
}

void wm8731_digital(void)
{
    if (!ready(CHIP_HERE))
        return;
    DRV_TRACE("Set Volume Digital On......\n");
    write_traced(kDigitalSource, CHIP_HERE);
    DRV_TRACE("Enable Audio for Digital input by Velvane\n");
}

// Touches the digital path register alone, which neither source table writes, so a mute survives a
// change of source.
void wm8731_mute(void)
{
    if (!ready(CHIP_HERE))
        return;
    DRV_TRACE("Set Volume Mute......\n");
    wm8731_write(kMute);
}

void wm8731_unmute(void)
{
    if (!ready(CHIP_HERE))
        return;
    DRV_TRACE("Set Volume Unmute......\n");
    wm8731_write(kUnmute);
}

void VTChipCtrl_version(void) {}

} // extern "C"
