// The SoC's free-running counter, the time base of both I2C masters.
#ifndef CHIPCTRL_SOC_TIMING_H
#define CHIPCTRL_SOC_TIMING_H

#include <cstdint>

#include "gbus.h"

namespace chipctrl {

inline constexpr uint32_t kCounterAddress = 0x10048;
inline constexpr uint32_t kTicksPerMicrosecond = 27;

inline uint32_t counter_now(struct gbus *gbus) { return gbus_read_uint32(gbus, kCounterAddress); }

// Elapsed ticks as an unsigned 32-bit difference: a wrap of the counter
// between the two readings does no harm.
inline uint32_t ticks_since(struct gbus *gbus, uint32_t start) { return counter_now(gbus) - start; }

// Busy-waits until `ticks` have passed since `start`. The masters never
// sleep: their timing follows the counter closely.
inline void wait_ticks_since(struct gbus *gbus, uint32_t start, uint32_t ticks)
{
    while (ticks_since(gbus, start) < ticks) {
    }
}

} // namespace chipctrl

#endif
