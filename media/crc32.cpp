#include "media/crc32.h"

#include <array>

namespace media {

namespace {

// One table of the 256 byte steps, made once at compile time: the bitwise
// loop it replaces costs eight turns a byte.
constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        t[i] = crc;
    }
    return t;
}

constexpr std::array<uint32_t, 256> table = make_table();

} // namespace

uint32_t section_crc32(const uint8_t *data, std::size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[(crc >> 24) ^ data[i]];
    return crc;
}

} // namespace media
