// The runtime every decoder sample carries and exports: time-stamped debug,
// print and notification output gated by the verbosity variables, and thin
// memory wrappers. The SoC libraries loaded into the process resolve these
// names in the executable.
#include "rm_runtime.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

int32_t DebugLevel = 1;
// verbose_stdout gates console_output and file_output on streams other than stderr; verbose_stderr
// gates file_output on stderr and the two debug functions. Zero turns the output off.
int32_t verbose_stdout = 0;
int32_t verbose_stderr = 0;
const char SET_STD[] = "\033[0m";
const char SET_ERROR[] = "\033[31;1m";
const char SET_INFO[] = "\033[32;1m";

} // extern "C"

namespace rmrt {

void format_time_stamp(uint32_t ms_count, char (&out)[time_stamp_size])
{
    const unsigned long ms = ms_count;
    // Each unit is the whole count in that unit less what the larger units hold. For 3723004 ms: 1
    // hour, 62 - 60 = 2 minutes, 3723 - 120 - 3600 = 3 seconds and 4 ms, printed as "01:02:03.004
    // ". The largest 32-bit count gives 1193 hours, which still fits the buffer.
    const unsigned long hours = ms / 3600000UL;
    const unsigned long minutes = ms / 60000UL - 60UL * hours;
    const unsigned long seconds = ms / 1000UL - 60UL * minutes - 3600UL * hours;
    const unsigned long millis = ms - 1000UL * seconds - 60000UL * minutes - 3600000UL * hours;
    std::snprintf(out, sizeof out, "%02lu:%02lu:%02lu.%03lu ", hours, minutes, seconds, millis);
}

namespace {

// The time stamp goes out as its own write, before the line it belongs to.
void write_time_stamp(FILE *stream)
{
    char stamp[time_stamp_size];
    // The cast keeps the low 32 bits of the millisecond count, a span of about 49.7 days.
    format_time_stamp(static_cast<uint32_t>(RMGetTimeInMicroSeconds() / 1000U), stamp);
    std::fputs(stamp, stream);
    std::fflush(stream);
}

// Appends to a line buffer without ever writing past it; what does not fit
// is cut.
class LineBuffer {
public:
    // The attribute counts the implicit this as argument 1, so the format is 2 and the first
    // variable argument 3.
    void appendf(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        vappendf(format, args);
        va_end(args);
    }

    void vappendf(const char *format, va_list args)
    {
        // room includes the terminator, so 1 means full. vsnprintf returns the length it wanted,
        // not what it wrote: with used_ at 1020, room is 4, and a text of 10 characters stores 3
        // and moves used_ to 1023. A negative result leaves used_ as it was.
        const size_t room = sizeof text_ - used_;
        if (room <= 1)
            return;
        const int n = std::vsnprintf(text_ + used_, room, format, args);
        if (n > 0)
            used_ += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    }

    void write_to(FILE *stream) const
    {
        std::fputs(text_, stream);
        std::fflush(stream);
    }

private:
    char text_[line_buffer_size] = {};
    size_t used_ = 0;
};

} // namespace
} // namespace rmrt

using rmrt::LineBuffer;

extern "C" {

void RMPRINT_implementation(void *, uint32_t level, uint32_t threshold, const char *, long,
                            const char *format, ...)
{
    if (level < threshold)
        return;
    LineBuffer line;
    va_list args;
    va_start(args, format);
    line.vappendf(format, args);
    va_end(args);
    line.write_to(stdout);
}

void RMDBGLOG_implementation(int32_t active, const char *filename, long line_number,
                             const char *format, ...)
{
    // Only the low byte of active counts, so 0x100 is off just like 0.
    if ((active & 0xFF) == 0 || verbose_stderr == 0)
        return;
    LineBuffer line;
    line.appendf("[%s:%ld] ", filename, line_number);
    va_list args;
    va_start(args, format);
    line.vappendf(format, args);
    va_end(args);
    rmrt::write_time_stamp(stdout);
    line.write_to(stdout);
}

void RMDBGPRINT_implementation(int32_t active, const char *, long, const char *format, ...)
{
    // Prints straight to the stream, without time stamp, file prefix or the line buffer's length
    // limit, so it can continue a line already begun.
    if ((active & 0xFF) == 0 || verbose_stderr == 0)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

void RMNOTIFY_implementation(void *, RMstatus status, const char *filename, long line_number,
                             const char *format, ...)
{
    // Neither verbosity variable is consulted: a notification goes out even when the debug output
    // is off.
    LineBuffer line;
    if (status == RM_STATUS_OK)
        line.appendf("[%s:%ld] ", filename, line_number);
    else
        line.appendf("%s[%s:%ld] ERROR(%s): ", SET_ERROR, filename, line_number,
                     RMstatusToString(status));
    va_list args;
    va_start(args, format);
    line.vappendf(format, args);
    va_end(args);
    line.appendf("%s", SET_STD);
    rmrt::write_time_stamp(stderr);
    line.write_to(stderr);
}

int file_output(FILE *stream, const char *format, ...)
{
    // A suppressed call returns 0, which a caller cannot tell from an empty print.
    const int32_t enabled = stream == stderr ? verbose_stderr : verbose_stdout;
    if (enabled == 0)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(stream, format, args);
    va_end(args);
    return n;
}

int console_output(const char *format, ...)
{
    if (verbose_stdout == 0)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(stdout, format, args);
    va_end(args);
    return n;
}

int32_t RMMemcmp(const void *a, const void *b, uint32_t count)
{
    return std::memcmp(a, b, count);
}

void *RMMemcpy(void *destination, const void *source, uint32_t count)
{
    return std::memcpy(destination, source, count);
}

void *RMMemset(void *destination, uint32_t value, uint32_t count)
{
    return std::memset(destination, static_cast<unsigned char>(value & 0xFFU), count);
}

void RMFree(void *block)
{
    std::free(block);
}

void *RMRealloc(void *block, uint32_t size)
{
    // As with realloc, a null block makes this a plain allocation, and after a failure the old
    // block is still valid and still the caller's.
    return std::realloc(block, size);
}

void *RMMalloc(uint32_t size)
{
    return std::malloc(size);
}

void *RMCalloc(uint32_t count, uint32_t size)
{
    // The product is taken in 64 bits: 65536 * 65536 would wrap to 0 in 32 bits, but here it is
    // 4294967296 and is refused with null.
    const uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > UINT32_MAX)
        return nullptr;
    return std::calloc(count, size);
}

} // extern "C"
