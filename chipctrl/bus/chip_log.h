// Diagnostics of the chip control library. Every line goes to standard
// error wrapped in a colour escape, and only when the module's entry of
// verbosity_map is high enough: errors from 0, warnings above 0, traces
// from 2, the per-register traces from 5. The bus access layer reports
// under entry 0, the chip drivers under entry 6.
#ifndef CHIPCTRL_CHIP_LOG_H
#define CHIPCTRL_CHIP_LOG_H

#include "box_util.h"

namespace chipctrl {

inline constexpr int kBusModule = 0;
inline constexpr int kDriverModule = 6;

inline constexpr int kErrorLevel = 0;
inline constexpr int kWarningLevel = 1;
inline constexpr int kTraceLevel = 2;
inline constexpr int kDetailLevel = 5;

inline bool log_enabled(int module, int level) { return verbosity_map[module] >= level; }

// Prints one coloured line (or piece of one) on standard error.
void log_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Where a message is reported from: the reporting function and its source
// line. Steps that several functions share take one from their caller, so
// that their messages name the caller's line and not the step's own.
struct ChipWhere {
    const char *func;
    int line;
};

} // namespace chipctrl

#define CHIP_LOG(module, level, ...)                                                              \
    do {                                                                                          \
        if (::chipctrl::log_enabled(module, level))                                               \
            ::chipctrl::log_print(__VA_ARGS__);                                                   \
    } while (0)

#define CHIP_HERE (::chipctrl::ChipWhere{__func__, __LINE__})

// The three message forms, naming the reporting function and source line.
#define CHIP_ERROR_AT(module, where, fmt, ...)                                                    \
    CHIP_LOG(module, ::chipctrl::kErrorLevel, "ERROR: %s:%d " fmt, (where).func,                  \
             (where).line __VA_OPT__(, ) __VA_ARGS__)
#define CHIP_WARNING_AT(module, where, fmt, ...)                                                  \
    CHIP_LOG(module, ::chipctrl::kWarningLevel, "WARNING: %s:%d " fmt, (where).func,              \
             (where).line __VA_OPT__(, ) __VA_ARGS__)
#define CHIP_TRACE_AT(module, level, where, fmt, ...)                                             \
    CHIP_LOG(module, level, "VTChipCtrl %s:%d " fmt, (where).func,                                \
             (where).line __VA_OPT__(, ) __VA_ARGS__)

// Bus access layer.
#define BUS_ERROR(fmt, ...) CHIP_ERROR_AT(::chipctrl::kBusModule, CHIP_HERE, fmt __VA_OPT__(, ) __VA_ARGS__)
#define BUS_WARNING(fmt, ...) CHIP_WARNING_AT(::chipctrl::kBusModule, CHIP_HERE, fmt __VA_OPT__(, ) __VA_ARGS__)

// Chip drivers.
#define DRV_ERROR(fmt, ...) CHIP_ERROR_AT(::chipctrl::kDriverModule, CHIP_HERE, fmt __VA_OPT__(, ) __VA_ARGS__)
#define DRV_WARNING(fmt, ...) CHIP_WARNING_AT(::chipctrl::kDriverModule, CHIP_HERE, fmt __VA_OPT__(, ) __VA_ARGS__)
#define DRV_TRACE(fmt, ...)                                                                       \
    CHIP_TRACE_AT(::chipctrl::kDriverModule, ::chipctrl::kTraceLevel, CHIP_HERE, fmt __VA_OPT__(, ) __VA_ARGS__)
#define DRV_DETAIL(fmt, ...)                                                                      \
    CHIP_TRACE_AT(::chipctrl::kDriverModule, ::chipctrl::kDetailLevel, CHIP_HERE, fmt __VA_OPT__(, ) __VA_ARGS__)

#endif
