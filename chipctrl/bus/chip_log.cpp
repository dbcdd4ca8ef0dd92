#include "chip_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace chipctrl {

void log_print(const char *format, ...)
{
    // Formatted first and written with one call, so a line is not torn apart
    // by another thread's output.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size < 0) {
        va_end(again);
        return;
    }
    std::string text = "\033[32m";
    size_t head = text.size();
    text.resize(head + size_t(size) + 1);
    std::vsnprintf(text.data() + head, size_t(size) + 1, format, again);
    va_end(again);
    text.resize(head + size_t(size));
    text += "\033[0m";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace chipctrl
