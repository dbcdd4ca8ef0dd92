// The header reader's primitives over any byte source (AsfByteReader):
// the walk reads through them, and the RMfile primitives of asf_header.h
// hand them the file's reader.
#ifndef SAMPLES_ASF_BYTE_READER_H
#define SAMPLES_ASF_BYTE_READER_H

#include <cstdint>

#include "asf_header.h"

namespace asf {

// The GUID one byte per call, as the file's own reader hands them out.
RMstatus guid_from(const AsfByteReader &r, uint8_t guid[16], uint64_t *count);
// A little-endian value of width bytes.
RMstatus read_le(const AsfByteReader &r, uint32_t width, uint64_t *value, uint64_t *count);
// Reads and drops n bytes, one per call.
RMstatus skip_from(const AsfByteReader &r, int64_t n, uint64_t *count);

template <typename T>
RMstatus word_from(const AsfByteReader &r, T *value, uint64_t *count)
{
    uint64_t v = 0;
    const RMstatus status = read_le(r, sizeof(T), &v, count);
    if (status == RM_STATUS_OK)
        *value = static_cast<T>(v);
    return status;
}

} // namespace asf

#endif
