#include "scard_block.h"

#include <algorithm>

namespace pmsc {

namespace {

std::uint8_t xor_of(std::span<const std::uint8_t> bytes)
{
    std::uint8_t check = 0;
    for (std::uint8_t b : bytes)
        check ^= b;
    return check;
}

} // namespace

std::uint8_t block_length_byte(int frame_type, std::size_t data_length)
{
    switch (frame_type) {
    case 0:
    case 1:
        // Bytes from the class byte (offset 3) up to the check byte; with
        // data that includes the data and the zero byte after it. Only the
        // low eight bits fit.
        return static_cast<std::uint8_t>(data_length == 0 ? 5 : data_length + 6);
    case 6:
    case 7:
        return 1;
    default:
        return 0;
    }
}

std::size_t build_block(std::span<std::uint8_t, kBlockBufferSize> out, bool sequence_set,
                        std::uint8_t instruction, std::uint8_t param1, std::uint8_t param2,
                        std::span<const std::uint8_t> data, int frame_type)
{
    if (data.size() > PMSC_DATA_MAX)
        return 0;
    std::ranges::fill(out, std::uint8_t{0});
    const std::size_t n = data.size();
    out[0] = 0x00;
    out[1] = sequence_set ? kSequenceBit : 0x00;
    out[2] = block_length_byte(frame_type, n);
    out[3] = 0x80;
    out[4] = instruction;
    out[5] = param1;
    out[6] = param2;
    out[7] = static_cast<std::uint8_t>(n);
    if (n == 0) {
        out[8] = xor_of(out.first(8));
        return 9;
    }
    std::ranges::copy(data, out.begin() + 8);
    out[8 + n] = 0x00;
    out[9 + n] = xor_of(out.first(n + 9));
    return n + 10;
}

} // namespace pmsc
