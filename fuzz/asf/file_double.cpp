/*
 * Serves reads from memory, advancing pos so successive calls continue.
 */
#include "file_double.h"

#include <cstring>

extern "C" RMstatus RMReadFile(RMfile file, void *buffer, uint32_t size, uint32_t *count)
{
    // Needs pos <= size, or the unsigned difference wraps.
    const std::size_t left = file->size - file->pos;
    const std::size_t n = size < left ? size : left;
    if (n > 0)
        std::memcpy(buffer, file->data + file->pos, n);
    file->pos += n;
    *count = static_cast<uint32_t>(n);
    // A zero-byte read succeeds even at the end.
    return n > 0 || size == 0 ? RM_STATUS_OK : RM_STATUS_EOF;
}
