/*
 * Keeps reads of the result area in bounds: texts to the payload bytes left, counts to an array's
 * room.
 */
#include "result_area.h"

namespace box::web {

const char *Payload::text(std::size_t offset, std::size_t *width) const
{
    if (offset >= payload_size) {
        *width = 0;
        return "";
    }
    *width = payload_size - offset;
    return reinterpret_cast<const char *>(base_ + offset);
}

std::int32_t count_in_room(std::int32_t count, std::size_t room)
{
    // The sign is tested first: cast to size_t, -1 would become huge and come back as `room`
    // instead of -1.
    if (count > 0 && static_cast<std::size_t>(count) > room)
        return static_cast<std::int32_t>(room);
    return count;
}

std::size_t records_in_room(std::int32_t count, std::size_t room)
{
    const std::int32_t n = count_in_room(count, room);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

} // namespace box::web
