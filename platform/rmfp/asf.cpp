/*
 * Takes apart the header and the data packets of an ASF file held in memory. Both paths read
 * through a Reader, which bounds each field by the enclosing object and by the bytes present, and
 * which stays failed after a bad read, so several reads can run before one check. The header walk
 * passes each stream or file properties object to its own parser, skips other children and
 * publishes the result only on reaching the Data Object. The packet path records offsets into the
 * caller's buffer and copies no payload data, so that buffer must outlive the use of the payloads.
 */
#include "asf.h"

#include <algorithm>
#include <array>

namespace rmfp {

namespace {

using Guid = std::array<uint8_t, 16>;

// The GUIDs are kept in the byte order they have in the file, so one read byte by byte compares
// directly.
constexpr Guid data_guid = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid file_properties_guid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                       0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid stream_properties_guid = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid audio_media_guid = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                   0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr Guid video_media_guid = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                   0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

constexpr uint64_t object_header_size = 24;       // GUID and 64-bit size
constexpr uint64_t header_object_fixed = 30;      // and object count, reserved
constexpr uint64_t file_properties_body = 80;
// Sum of the fields before the type-specific data: 16 + 16 + 8 + 4 + 4 + 2 + 4 = 54.
constexpr uint64_t stream_properties_fixed = 54;
constexpr uint64_t waveformat_size = 18;          // up to and with the codec data size
constexpr uint16_t wma_codec_min = 10;
constexpr uint16_t wma_pro_codec_min = 16;
// 4 + 4 + 1 + 2 bytes before the format data, then the 40-byte bitmap header and 4 codec bytes:
// 55.
constexpr uint64_t video_specific_min = 55;       // up to the first 4 codec bytes
constexpr uint16_t bitmap_header_size = 40;
constexpr uint32_t wmv3_fourcc = 0x33564D57;      // "WMV3" read little-endian

// Reads little-endian fields in order; each read names the end of the
// object (or part of it) the field must lie in, and fails, for good, past
// it or past the bytes there are.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint64_t pos() const { return pos_; }
    // Compares n with the room left instead of adding it to the position, so a huge declared
    // length cannot wrap round. With pos 30 and end 54, n = 24 fits and n = 25 does not. An end
    // beyond the buffer is allowed, because the last test limits the read to the bytes present.
    bool fits(uint64_t n, uint64_t end) const
    {
        return ok_ && pos_ <= end && n <= end - pos_ && n <= bytes_.size() - pos_;
    }
    // Width 0 reads nothing and gives 0, which the packet parser relies on for absent fields. A
    // failed read also gives 0, so callers must check ok() before they trust a value.
    uint64_t le(uint32_t width, uint64_t end)
    {
        if (!fits(width, end)) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        // Goes from the last byte to the first: 34 12 gives 0x12, then 0x1234.
        for (uint32_t i = width; i-- > 0;)
            v = (v << 8) | bytes_[pos_ + i];
        pos_ += width;
        return v;
    }
    Guid guid(uint64_t end)
    {
        Guid g{};
        if (!fits(16, end)) {
            ok_ = false;
            return g;
        }
        for (auto &b : g)
            b = bytes_[pos_++];
        return g;
    }
    bool skip(uint64_t n, uint64_t end)
    {
        if (!fits(n, end))
            return ok_ = false;
        pos_ += n;
        return true;
    }
    // A position already past the end gives false but leaves ok() as it was, so the return value
    // must be checked.
    bool skip_to(uint64_t end) { return pos_ <= end && skip(end - pos_, end); }
    bool ok() const { return ok_; }

private:
    std::span<const uint8_t> bytes_;
    // Never exceeds bytes_.size(), since it moves only after fits() has agreed; the subtractions
    // in fits() depend on that.
    uint64_t pos_ = 0;
    bool ok_ = true;
};

bool file_properties(Reader &r, uint64_t end, asf_header &h)
{
    // Asking for all 80 bytes first means the reads below cannot run short. Anything after them in
    // a longer object is passed over by the caller.
    if (!r.fits(file_properties_body, end) || !r.skip(16 + 8 + 8, end))
        return false;
    const uint64_t packets = r.le(8, end);
    r.skip(8 + 8, end);                 // play and send durations
    const uint64_t preroll = r.le(8, end);
    r.skip(4 + 4, end);                 // flags, minimum packet size
    const auto max_packet = static_cast<uint32_t>(r.le(4, end));
    r.skip(4, end);                     // maximum bit rate
    if (!r.ok())
        return false;
    h.packet_count = packets;
    h.max_packet_size = max_packet;
    h.preroll = preroll;
    return true;
}

// tag_taken carries the format from one audio stream to the next, 0 meaning none yet. It and the
// header change only once the whole format has been read; a later audio stream of the same kind
// overwrites the earlier one's values.
bool audio_format(Reader &r, uint64_t end, asf_header &h, uint16_t &tag_taken)
{
    if (!r.fits(waveformat_size, end))
        return false;
    const auto tag = static_cast<uint16_t>(r.le(2, end));
    // Every audio stream must be of the one kind the first one is.
    if ((tag != asf_format_wma && tag != asf_format_wma_pro) || (tag_taken != 0 && tag != tag_taken))
        return false;
    const auto channels = static_cast<uint16_t>(r.le(2, end));
    const auto rate = static_cast<uint32_t>(r.le(4, end));
    const auto bytes_per_second = static_cast<uint32_t>(r.le(4, end));
    const auto align = static_cast<uint16_t>(r.le(2, end));
    const auto bits = static_cast<uint16_t>(r.le(2, end));
    const auto codec_size = static_cast<uint16_t>(r.le(2, end));
    const bool pro = tag == asf_format_wma_pro;
    if (!r.ok() || codec_size < (pro ? wma_pro_codec_min : wma_codec_min) || !r.fits(codec_size, end))
        return false;
    // The codec fields are bounded by the declared codec size, not by the type-specific data
    // around it. The smallest sizes match what is read: 2 + 4 + 8 + 2 = 16 for WMA Pro, 4 + 2 + 4
    // = 10 for WMA.
    const uint64_t codec_end = r.pos() + codec_size;
    uint16_t word1 = 0;
    uint32_t word2 = 0;
    uint16_t options = 0;
    if (pro) {
        word1 = static_cast<uint16_t>(r.le(2, codec_end));
        word2 = static_cast<uint32_t>(r.le(4, codec_end));
        r.skip(8, codec_end);
        options = static_cast<uint16_t>(r.le(2, codec_end));
    } else {
        r.skip(4, codec_end);
        options = static_cast<uint16_t>(r.le(2, codec_end));
        r.skip(4, codec_end);
    }
    if (!r.ok() || !r.skip_to(codec_end))
        return false;
    tag_taken = tag;
    h.audio_format_tag = tag;
    h.audio_channels = channels;
    h.audio_sample_rate = rate;
    h.audio_bytes_per_second = bytes_per_second;
    h.audio_block_align = align;
    h.audio_bits_per_sample = bits;
    if (pro) {
        h.audio_codec_word1 = word1;
        h.audio_codec_word2 = word2;
    }
    h.audio_codec_options = options;
    return true;
}

bool video_format(Reader &r, uint64_t end, asf_header &h)
{
    if (!r.fits(video_specific_min, end))
        return false;
    const auto width = static_cast<uint32_t>(r.le(4, end));
    const auto height = static_cast<uint32_t>(r.le(4, end));
    r.skip(1, end);
    const auto format_size = static_cast<uint16_t>(r.le(2, end));
    // The format data (a bitmap header, then the codec data) must hold the
    // 4 bytes of the sequence header and lie inside the type-specific data.
    if (!r.ok() || format_size < bitmap_header_size + 4 || !r.fits(format_size, end))
        return false;
    const uint64_t format_end = r.pos() + format_size;
    r.skip(4 + 4 + 4 + 2 + 2, format_end);   // size, width, height, planes, bit count
    const auto compression = static_cast<uint32_t>(r.le(4, format_end));
    if (!r.ok() || compression != wmv3_fourcc)
        return false;
    r.skip(5 * 4, format_end);
    const auto sequence = static_cast<uint32_t>(r.le(4, format_end));
    if (!r.ok() || !r.skip_to(format_end))
        return false;
    h.video_width = width;
    h.video_height = height;
    // The bytes were read little-endian, so the swap puts the first one on top: 01 02 03 04 is
    // read as 0x04030201 and stored as 0x01020304.
    h.video_sequence_header = __builtin_bswap32(sequence);
    return true;
}

bool stream_properties(Reader &r, uint64_t end, asf_header &h, uint16_t &tag_taken)
{
    if (!r.fits(stream_properties_fixed, end))
        return false;
    const Guid type = r.guid(end);
    const bool audio = type == audio_media_guid;
    const bool video = type == video_media_guid;
    if (!audio && !video)
        return false;
    r.skip(16 + 8, end);                // error correction type, time offset
    const auto specific = r.le(4, end);
    const auto correction = r.le(4, end);
    const auto flags = static_cast<uint16_t>(r.le(2, end));
    r.skip(4, end);
    // Both lengths are 32-bit values held in 64 bits, so their sum cannot overflow.
    if (!r.ok() || !r.fits(specific + correction, end))
        return false;
    (audio ? h.audio_stream : h.video_stream) = flags & 0x7FU;
    const uint64_t specific_end = r.pos() + specific;
    const bool read = audio ? audio_format(r, specific_end, h, tag_taken) : video_format(r, specific_end, h);
    // The format may end before the type-specific data does, so the rest is skipped before the
    // error correction data.
    return read && r.skip_to(specific_end) && r.skip(correction, end);
}

} // namespace

bool read_asf_header(std::span<const uint8_t> bytes, asf_header &out)
{
    // Filled locally, so that a failure part way leaves the caller's struct untouched.
    asf_header h;
    Reader r(bytes);
    uint16_t tag_taken = 0;
    const Guid first = r.guid(header_object_fixed);
    if (!std::equal(first.begin(), first.end(), asf_header_guid))
        return false;
    const uint64_t header_size = r.le(8, header_object_fixed);
    h.header_size = header_size;
    if (!r.ok() || header_size < header_object_fixed || !r.skip(4 + 2, header_size))
        return false;
    // The header's children, then the Data Object right after them.
    for (;;) {
        const uint64_t start = r.pos();
        const Guid guid = r.guid(start + object_header_size);
        const uint64_t size = r.le(8, start + object_header_size);
        if (!r.ok())
            return false;
        // Tested before the size check because the Data Object lies outside the header and its
        // size says nothing about a child. Reaching it is the only way to succeed.
        if (guid == data_guid) {
            out = h;
            return true;
        }
        // size is compared with header_size first, so the subtraction cannot wrap. With a header
        // of 1000 bytes and a child at 900, size 100 passes and 101 fails. The minimum of 24 makes
        // every pass move forward, so the loop ends.
        if (size < object_header_size || size > header_size || start > header_size - size)
            return false;   // not a whole child of the Header Object
        const uint64_t end = start + size;
        bool read = true;
        if (guid == stream_properties_guid)
            read = stream_properties(r, end, h, tag_taken);
        else if (guid == file_properties_guid)
            read = file_properties(r, end, h);
        // Moves to the child's declared end whether it was parsed in part or not at all.
        if (!read || !r.skip_to(end))
            return false;
    }
}

namespace {

constexpr uint8_t error_correction_present = 0x80;
constexpr uint8_t reserved_bits = 0x70;
constexpr uint32_t send_time_and_duration = 6;
constexpr uint32_t min_replicated = 8;

// A field of a length type: 0, 1, 2 or 4 bytes for 0 to 3.
uint32_t typed_width(uint32_t type)
{
    return type == 3 ? 4 : type;
}

bool packet(const uint8_t *data, uint32_t size, asf_packet &out)
{
    Reader f({data, size});
    auto typed = [&](uint32_t type, uint64_t end) { return static_cast<uint32_t>(f.le(typed_width(type), end)); };
    uint64_t end = size;
    const auto first = static_cast<uint8_t>(f.le(1, end));
    if (!f.ok() || (first & reserved_bits) != 0)
        return false;
    uint8_t length_types = first;
    if ((first & error_correction_present) != 0) {
        // The low four bits give the number of error correction bytes: 0x82 skips 2, and the
        // length types are in the byte after them. Without the top bit, the first byte itself
        // holds the length types.
        f.skip(first & 0x0FU, end);
        length_types = static_cast<uint8_t>(f.le(1, end));
    }
    const auto property_types = static_cast<uint8_t>(f.le(1, end));
    const bool multiple = (length_types & 1) != 0;
    // The value is dropped, but the read must stay: it moves past a field whose width varies from
    // packet to packet.
    typed((length_types >> 5) & 3, end);               // packet length
    typed((length_types >> 1) & 3, end);               // sequence
    const uint32_t padding = typed((length_types >> 3) & 3, end);
    f.skip(send_time_and_duration, end);
    uint32_t count = 1;
    uint32_t length_type = 0;
    if (multiple) {
        const auto b = static_cast<uint8_t>(f.le(1, end));
        count = b & 0x3FU;
        // For example, 0x82 means 2 payloads, each with a 2-byte length field.
        length_type = b >> 6;
    }
    // The padding lies at the packet's end; the payloads before it.
    if (!f.ok() || padding > size - f.pos())
        return false;
    // From here on all reads stop at the padding: a packet of 3200 bytes with 200 of padding has
    // its payload end at 3000.
    end = size - padding;
    const uint32_t replicated_type = property_types & 3U;
    const uint32_t offset_type = (property_types >> 2) & 3U;
    const uint32_t object_type = (property_types >> 4) & 3U;
    // count comes from six bits, so it is at most 63, the size of the payloads array. A count of 0
    // succeeds with no payloads.
    for (uint32_t i = 0; i < count; ++i) {
        asf_payload &p = out.payloads[i];
        p.stream_byte = static_cast<uint8_t>(f.le(1, end));
        typed(object_type, end);
        p.object_offset = typed(offset_type, end);
        if (!f.ok() || replicated_type == 0)
            return false;
        const uint32_t replicated = typed(replicated_type, end);
        if (!f.ok() || replicated < min_replicated)
            return false;
        // Kept before the skip, which proves that at least 8 bytes are there; only then may data
        // be indexed directly for the time in bytes 4 to 7.
        const uint64_t at = f.pos();
        if (!f.skip(replicated, end))
            return false;
        p.presentation_time = static_cast<uint32_t>(data[at + 4]) | static_cast<uint32_t>(data[at + 5]) << 8 |
                              static_cast<uint32_t>(data[at + 6]) << 16 | static_cast<uint32_t>(data[at + 7]) << 24;
        // A single payload has no length field and takes everything up to the padding.
        p.length = multiple ? typed(length_type, end) : static_cast<uint32_t>(end - f.pos());
        p.offset = static_cast<uint32_t>(f.pos());
        if (!f.skip(p.length, end))
            return false;
        out.count = i + 1;
    }
    return true;
}

} // namespace

// Entries at and after count are not cleared, so a reused struct may still hold payloads of an
// earlier packet there; read only the first count.
bool read_asf_packet(const uint8_t *data, uint32_t size, asf_packet &out)
{
    out.count = 0;
    if (packet(data, size, out))
        return true;
    out.count = 0;   // a packet that fails a check gives no payload at all
    return false;
}

} // namespace rmfp
