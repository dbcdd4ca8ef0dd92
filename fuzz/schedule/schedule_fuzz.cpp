// The schedule reader on any document the server might send: it must never
// read or write outside what it was given, whatever the counts and tags say.
#include "schedule.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The client hands the reader a terminated document.
    std::string text(reinterpret_cast<const char *>(data), size);
    init_schedule();
    schedule_parser(text.c_str());
    free_schedule();
    return 0;
}
