// The decoder-control library's table parsers as calls: each traces its
// arguments and what it found around the untraced parser of psi.cpp, which
// the file-player stand-in reads a stream's tables with too.
#include <cstdint>
#include <string>

#include "objects.h"
#include "psi.h"

using namespace dcc;

#pragma GCC visibility push(default)
extern "C" {

RMstatus DCCParsePAT(uint8_t *section, uint32_t size, DCCPATResult *result, uint32_t flags)
{
    Traced t("DCCParsePAT");
    t.arg("size", size).arg("flags", flags);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (result == nullptr)
        return t.refuse("needs the result record");
    // A refused section leaves a result without programmes.
    const std::string wrong = dccsim::parse_pat(section, size, *result);
    if (!wrong.empty())
        return t.refuse("PAT refused: " + wrong);
    t.out("programs", result->program_count).out("pmt_pid", result->program_count != 0 ? result->pmt_pid[0] : 0);
    return t.done(RM_STATUS_OK);
}

RMstatus DCCParsePMT(uint8_t *section, uint32_t size, DCCPMTResult *result, uint32_t flags)
{
    Traced t("DCCParsePMT");
    t.arg("size", size).arg("flags", flags);
    RMstatus status = RM_STATUS_OK;
    if (t.faulted(status))
        return status;
    if (result == nullptr)
        return t.refuse("needs the result record");
    // A refused section leaves a result without streams.
    const std::string wrong = dccsim::parse_pmt(section, size, *result);
    if (!wrong.empty())
        return t.refuse("PMT refused: " + wrong);
    t.out("streams", result->stream_count);
    return t.done(RM_STATUS_OK);
}

} // extern "C"
#pragma GCC visibility pop
