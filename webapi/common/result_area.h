// What a program reads of the main application's answer: the payload of the
// result area, field by field, and how many records of a list fit the
// layout whatever count the area states.
#ifndef WEBAPI_RESULT_AREA_H
#define WEBAPI_RESULT_AREA_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "www_records.h"

namespace box::web {

// The answer part of the result area, read field by field; nothing outside
// its bytes can be reached.
class Payload {
public:
    explicit Payload(const unsigned char *area) : base_(area + offsetof(www_shm, payload)) {}

    // A copy of the record at `offset`; zero-filled when it would not fit.
    template <typename T>
    T record(std::size_t offset) const
    {
        T value{};
        if (offset <= payload_size && sizeof(T) <= payload_size - offset)
            std::memcpy(&value, base_ + offset, sizeof(T));
        return value;
    }
    std::int32_t i32(std::size_t offset) const { return record<std::int32_t>(offset); }
    std::int8_t i8(std::size_t offset) const { return record<std::int8_t>(offset); }

    // A text at `offset` that may run to the end of the area; its width.
    const char *text(std::size_t offset, std::size_t *width) const;

private:
    const unsigned char *base_;
};

// The count a document states for an array whose layout has room for
// `room` records: the area's count, cut to the room when it is larger.
std::int32_t count_in_room(std::int32_t count, std::size_t room);
// How many records to print for such a count: none for 0 or less.
std::size_t records_in_room(std::int32_t count, std::size_t room);

// The count a document states for `count` records of type Record from
// payload offset `first` on (see count_in_room).
template <typename Record>
std::int32_t stated_count(std::int32_t count, std::size_t first)
{
    return count_in_room(count, payload_room(first, sizeof(Record)));
}

} // namespace box::web

#endif
