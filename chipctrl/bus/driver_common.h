// What the I2C chip drivers share: bring-up on a bus of their own and the
// check every entry point makes before touching the chip.
#ifndef CHIPCTRL_DRIVER_COMMON_H
#define CHIPCTRL_DRIVER_COMMON_H

#include "chip_bus.h"
#include "chip_log.h"

namespace chipctrl {

// Selects the driver's bus for the next transfer. An id the table refused
// (-1) never counts as selected.
inline bool select_bus(int id) { return Ci2cSelecter(id) == id && id >= 0; }

// Inited, and our bus selected; otherwise says why, naming `where`.
inline bool driver_ready(bool inited, int bus_id, ChipWhere where)
{
    if (!inited) {
        CHIP_WARNING_AT(kDriverModule, where, "Is not inited\n");
        return false;
    }
    if (!select_bus(bus_id)) {
        CHIP_ERROR_AT(kDriverModule, where, "Fail to select i2c bus\n");
        return false;
    }
    return true;
}

enum class BringUp { already_inited, failed, ready };

// One-time bring-up of an I2C driver: the inited flag is set before
// anything can fail (a failed bring-up still counts as inited), then the
// I2C service (and the GPIO service when the driver drives lines) is opened
// and the driver's bus added to the table and selected.
inline BringUp bring_up(bool &inited, int &bus_id, int bus1, int bus2, bool with_gpio,
                        ChipWhere where)
{
    if (inited) {
        CHIP_WARNING_AT(kDriverModule, where, "already inited\n");
        return BringUp::already_inited;
    }
    inited = true;
    CHIP_TRACE_AT(kDriverModule, kTraceLevel, where, "\n");
    if (C_I2C_Open() < 0) {
        CHIP_ERROR_AT(kDriverModule, where, "Fail to open C_I2C\n");
        return BringUp::failed;
    }
    if (with_gpio && C_GPIO_Open() < 0) {
        CHIP_ERROR_AT(kDriverModule, where, "Fail to open C_GPIO\n");
        return BringUp::failed;
    }
    bus_id = CaddI2C(bus1, bus2);
    if (!select_bus(bus_id)) {
        CHIP_ERROR_AT(kDriverModule, where, "Fail to select i2c bus\n");
        return BringUp::failed;
    }
    return BringUp::ready;
}

} // namespace chipctrl

#endif
