// The CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, initial value all
// ones, no reflection, no final inversion). Over a whole section with its
// CRC field it gives 0, which is how a reader checks one.
#ifndef MEDIA_CRC32_H
#define MEDIA_CRC32_H

#include <cstddef>
#include <cstdint>

namespace media {

uint32_t section_crc32(const uint8_t *data, std::size_t size);

} // namespace media

#endif
