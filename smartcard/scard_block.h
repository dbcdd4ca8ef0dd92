// Framing of the command blocks sent to the card reader.
#ifndef SCARD_BLOCK_H
#define SCARD_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "pm_smartcard.h"

namespace pmsc {

// The block buffer: the largest block is PMSC_DATA_MAX data bytes plus ten
// bytes of framing.
constexpr std::size_t kBlockBufferSize = 1024;
static_assert(PMSC_DATA_MAX + 10 == kBlockBufferSize);

// Byte 1 of a block carries the sequence toggle.
constexpr std::uint8_t kSequenceBit = 0x40;

// The length byte (offset 2) for a frame type and data length.
std::uint8_t block_length_byte(int frame_type, std::size_t data_length);

// Builds one block into `out` (cleared first) and returns its size: 9 bytes
// without data, data.size() + 10 with data. A data span longer than
// PMSC_DATA_MAX is not framed: the result is 0.
std::size_t build_block(std::span<std::uint8_t, kBlockBufferSize> out, bool sequence_set,
                        std::uint8_t instruction, std::uint8_t param1, std::uint8_t param2,
                        std::span<const std::uint8_t> data, int frame_type);

} // namespace pmsc

#endif
