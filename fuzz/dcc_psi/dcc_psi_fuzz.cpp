// The decoder-control library's PAT and PMT parsers on any section a demux
// output might hand over: they must never read outside the section,
// whatever its length fields say, and what they accept must fit the result
// records (30 programmes, 100 streams, 13-bit PIDs).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dcc.h"
#include "media/ts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    // A block of exactly the section's size, as a receive buffer would end.
    std::vector<uint8_t> section(data, data + size);
    const uint32_t n = static_cast<uint32_t>(size);
    static DCCPATResult pat;
    if (DCCParsePAT(section.data(), n, &pat, 1) == RM_STATUS_OK) {
        if (pat.program_count > DCC_PAT_PROGRAMS || pat.program_count * 4 + 12 > n)
            std::abort();
        for (uint32_t i = 0; i < pat.program_count; ++i)
            if (pat.pmt_pid[i] > media::ts::pid_mask || pat.program_number[i] == 0)
                std::abort();
    }
    static DCCPMTResult pmt;
    if (DCCParsePMT(section.data(), n, &pmt, 1) == RM_STATUS_OK) {
        // Five bytes a stream, after twelve of header and before the CRC.
        if (pmt.stream_count > DCC_PMT_STREAMS || pmt.stream_count * 5 + 16 > n)
            std::abort();
        for (uint32_t i = 0; i < pmt.stream_count; ++i)
            if (pmt.pid[i] > media::ts::pid_mask || pmt.stream_type[i] > 0xFF)
                std::abort();
    } else if (pmt.stream_count != 0) {
        std::abort();   // a refused section leaves no streams behind
    }
    return 0;
}
