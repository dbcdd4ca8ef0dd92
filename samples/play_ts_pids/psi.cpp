#include "psi.h"

#include "media/stream_types.h"

namespace psi {

namespace {

// Table id, section syntax indicator set and the bit after it clear,
// length below the PSI limit. The length, or nothing.
std::optional<uint32_t> section_length(std::span<const uint8_t> d, uint8_t table_id)
{
    if (d.size() < 3 || d[0] != table_id)
        return std::nullopt;
    const uint32_t flags_and_length = (static_cast<uint32_t>(d[1]) << 8) | d[2];
    if ((flags_and_length & 0x8000) == 0 || (flags_and_length & 0x4000) != 0)
        return std::nullopt;
    const uint32_t length = flags_and_length & 0x0FFF;
    if (length >= max_section_length)
        return std::nullopt;
    return length;
}

uint16_t u16(std::span<const uint8_t> d, std::size_t at)
{
    return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

// The bytes that are both in the section (header and length field
// included) and in the buffer.
std::size_t readable(std::span<const uint8_t> d, uint32_t length)
{
    const std::size_t section = 3 + static_cast<std::size_t>(length);
    return section < d.size() ? section : d.size();
}

} // namespace

std::optional<uint16_t> first_pmt_pid(std::span<const uint8_t> d)
{
    const auto length = section_length(d, pat_table_id);
    if (!length)
        return std::nullopt;
    // Entries of four bytes between the 8-byte header and the CRC.
    const int32_t entries = (static_cast<int32_t>(*length) - 9) / 4;
    if (entries <= 0)
        return std::nullopt;
    const std::size_t end = readable(d, *length);
    for (int32_t i = 0; i < entries; ++i) {
        const std::size_t at = 8 + 4 * static_cast<std::size_t>(i);
        if (at + 4 > end)
            return std::nullopt;
        if (u16(d, at) == 0)
            continue;
        const uint16_t pid = u16(d, at + 2) & pid_mask;
        if (pid == 0)
            return std::nullopt;
        return pid;
    }
    return std::nullopt;
}

std::optional<pmt> parse_pmt(std::span<const uint8_t> d)
{
    const auto length = section_length(d, pmt_table_id);
    if (!length)
        return std::nullopt;
    const std::size_t end = readable(d, *length);
    if (end < 12 || d[6] != 0 || d[7] != 0)
        return std::nullopt;
    const uint32_t info = u16(d, 10) & 0x0FFF;
    // The bytes of elementary-stream entries: what the section holds after
    // the programme information and before the CRC.
    int64_t left = static_cast<int64_t>(*length) - 13 - info;
    if (left < 0)
        return std::nullopt;
    pmt out;
    std::size_t at = 12 + info;
    while (left > 0) {
        if (left < 5 || at + 5 > end)
            break;
        const uint32_t es_info = u16(d, at + 3) & 0x0FFF;
        if (5 + static_cast<int64_t>(es_info) > left || at + 5 + es_info > end || out.count == max_es_entries)
            break;
        out.streams[out.count++] = {d[at], static_cast<uint16_t>(u16(d, at + 1) & pid_mask)};
        at += 5 + es_info;
        left -= 5 + static_cast<int64_t>(es_info);
    }
    return out;
}

const char *stream_type_name(uint8_t stream_type)
{
    const media::ts::stream_type_info *s = media::ts::find_stream_type(stream_type);
    return s != nullptr ? s->name : "";
}

} // namespace psi
