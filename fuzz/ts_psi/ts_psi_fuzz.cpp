// The PAT and PMT readers of play_ts_pids on any section the demux task
// might hand over: they must never read outside the buffer, whatever the
// length fields say, and what they give back must be a PID and a list that
// the section can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "psi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A block of exactly the section's size, as a receive buffer would end.
    const std::vector<uint8_t> section(data, data + size);
    const auto pid = psi::first_pmt_pid(section);
    if (pid && (*pid == 0 || *pid > psi::pid_mask))
        std::abort();
    const auto pmt = psi::parse_pmt(section);
    if (pmt) {
        // Five bytes an entry, after twelve of header.
        if (pmt->count > psi::max_es_entries || (size >= 12 && pmt->count * 5 > size - 12))
            std::abort();
        for (std::size_t i = 0; i < pmt->count; ++i)
            if (pmt->streams[i].pid > psi::pid_mask || psi::stream_type_name(pmt->streams[i].stream_type) == nullptr)
                std::abort();
    }
    return 0;
}
