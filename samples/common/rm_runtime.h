// The sample runtime (the application side of the SoC libraries): the
// exported functions and variables are declared in soc_runtime.h; this adds
// the pieces the project's own code and tests use.
#ifndef SAMPLES_RM_RUNTIME_H
#define SAMPLES_RM_RUNTIME_H

#include <cstddef>
#include <cstdint>

#include "box_abi.h"

// What the SoC libraries take from the executable: exported by every sample.
BOX_ABI_BEGIN
#include "soc_runtime.h"
BOX_ABI_END

namespace rmrt {

// Every log or notification line is composed in a buffer of this size.
inline constexpr std::size_t line_buffer_size = 1024;
// "hh:mm:ss.mmm " and its terminator; hours may grow past two digits.
inline constexpr std::size_t time_stamp_size = 32;

// The time stamp of a millisecond count, with its trailing blank.
void format_time_stamp(uint32_t ms_count, char (&out)[time_stamp_size]);

} // namespace rmrt

#endif
