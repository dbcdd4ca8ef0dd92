// The walk of the ASF header over any byte source: what parseHeader does
// on a file, and what a player that holds the first bytes in memory (or
// streams them) uses directly. It calls no file function of the platform.
#include <cstring>

#include "asf_byte_reader.h"
#include "asf_guids.h"

namespace asf {

// The count moves with each byte, so after a failure it still tells how many bytes were taken, and
// guid holds just those.
RMstatus guid_from(const AsfByteReader &r, uint8_t guid[16], uint64_t *count)
{
    for (int i = 0; i < 16; ++i) {
        uint32_t got = 0;
        if (r.read(r.source, guid + i, 1, &got) != RM_STATUS_OK || got != 1)
            return RM_STATUS_ERROR;
        *count += 1;
    }
    return RM_STATUS_OK;
}

// Width must not exceed 8, the size of the local buffer. A failed or short read leaves value and
// count as they were, though the source may already have moved.
RMstatus read_le(const AsfByteReader &r, uint32_t width, uint64_t *value, uint64_t *count)
{
    uint8_t bytes[8] = {};
    uint32_t got = 0;
    if (r.read(r.source, bytes, width, &got) != RM_STATUS_OK || got != width)
        return RM_STATUS_ERROR;
    *count += width;
    uint64_t v = 0;
    // Goes from the last byte down so that the first ends up lowest: bytes 34 12 give 0x12, then
    // 0x1234.
    for (uint32_t i = width; i-- > 0;)
        v = (v << 8) | bytes[i];
    *value = v;
    return RM_STATUS_OK;
}

RMstatus skip_from(const AsfByteReader &r, int64_t n, uint64_t *count)
{
    for (int64_t i = 0; i < n; ++i) {
        uint8_t byte = 0;
        uint32_t got = 0;
        if (r.read(r.source, &byte, 1, &got) != RM_STATUS_OK || got != 1)
            return RM_STATUS_ERROR;
        *count += 1;
    }
    return RM_STATUS_OK;
}

} // namespace asf

using namespace asf;

namespace {

// The walk: the position in the file and, for every read, the end of the
// object (or of the part of it) that the field must lie inside.
class Walk {
public:
    Walk(const AsfByteReader &reader, AsfHeaderInfo &info, const asf_header_form &form)
        : r_(reader), info_(info), form_(form)
    {
    }

    // Checks the Header Object's fixed part, then takes one child after another until the Data
    // Object's GUID turns up, the only successful end. The source must stand at the first header
    // byte, because pos_ starts at 0 and header_size is measured from there.
    RMstatus run()
    {
        Guid guid{};
        uint64_t header_size = 0;
        uint32_t objects = 0;
        if (!guid_at(guid, header_object_fixed) || guid != HEADER_OBJ || !q(header_size, header_object_fixed))
            return RM_STATUS_ERROR;
        info_.header_size = header_size;
        // The object count is read just to move past it; the loop below ends on a GUID or an
        // error, not on a number of children.
        if (header_size < header_object_fixed || !d(objects, header_size) || !skip(2, header_size))
            return RM_STATUS_ERROR;
        for (;;) {
            // Both reads below are bounded by the object's own fixed header and not by
            // header_size, because the Data Object lies beyond the header's end.
            const uint64_t start = pos_;
            uint64_t size = 0;
            // The header's children, then the Data Object right after them.
            if (!guid_at(guid, start + object_header_size) || !q(size, start + object_header_size))
                return RM_STATUS_ERROR;
            if (guid == DATA_OBJ)
                return RM_STATUS_OK;
            // The order matters: size is compared with header_size first, so the subtraction
            // cannot wrap. With header_size 1000 and size 300, a start of 700 passes and 701 is
            // refused. The lower limit keeps end from falling behind the bytes already read.
            if (size < object_header_size || size > header_size || start > header_size - size)
                return RM_STATUS_ERROR;   // not a whole child of the Header Object
            const uint64_t end = start + size;
            RMstatus status = RM_STATUS_OK;
            if (guid == STREAM_PROP_OBJ)
                status = stream_properties(end);
            else if (guid == FILE_PROP_OBJ)
                status = file_properties(end);
            // Passes over whatever the handler left unread, or the whole body of an object of
            // another kind, so the next round starts exactly on an object.
            if (status != RM_STATUS_OK || !skip_to(end))
                return RM_STATUS_ERROR;
        }
    }

private:
    // Compares with the room left instead of adding n to the position, so a huge n cannot wrap. At
    // position 90 with end 100, 10 bytes fit and 11 do not.
    bool fits(uint64_t n, uint64_t end) const { return pos_ <= end && n <= end - pos_; }
    bool guid_at(Guid &g, uint64_t end)
    {
        return fits(16, end) && guid_from(r_, g.data(), &pos_) == RM_STATUS_OK;
    }
    bool q(uint64_t &v, uint64_t end) { return fits(8, end) && read_le(r_, 8, &v, &pos_) == RM_STATUS_OK; }
    bool d(uint32_t &v, uint64_t end) { return fits(4, end) && word_from(r_, &v, &pos_) == RM_STATUS_OK; }
    bool w(uint16_t &v, uint64_t end) { return fits(2, end) && word_from(r_, &v, &pos_) == RM_STATUS_OK; }
    bool skip(uint64_t n, uint64_t end)
    {
        return fits(n, end) && skip_from(r_, static_cast<int64_t>(n), &pos_) == RM_STATUS_OK;
    }
    bool skip_to(uint64_t end) { return pos_ <= end && skip(end - pos_, end); }

    // Reads in file order, since the position only moves forward; drop and drop32 take the fields
    // that are not recorded. Info is written after the last read succeeds, and a second such
    // object would overwrite the first one's values.
    RMstatus file_properties(uint64_t end)
    {
        uint64_t drop = 0;
        uint64_t packets = 0;
        uint64_t preroll = 0;
        uint32_t drop32 = 0;
        uint32_t max_packet = 0;
        if (!fits(file_properties_body, end) || !skip(16, end) || !q(drop, end) || !q(drop, end) ||
            !q(packets, end) || !q(drop, end) || !q(drop, end) || !q(preroll, end) || !d(drop32, end) ||
            !d(drop32, end) || !d(max_packet, end) || !d(drop32, end))
            return RM_STATUS_ERROR;
        info_.packet_count = packets;
        info_.max_packet_size = max_packet;
        if (form_.record_streams)
            info_.preroll = preroll;
        return RM_STATUS_OK;
    }

    // Reads the fixed fields, then hands the type-specific part to the audio or video reader with
    // its own, tighter end.
    RMstatus stream_properties(uint64_t end)
    {
        Guid type{};
        Guid drop{};
        uint64_t offset = 0;
        uint32_t specific = 0;
        uint32_t correction = 0;
        uint16_t flags = 0;
        if (!fits(stream_properties_fixed, end) || !guid_at(type, end))
            return RM_STATUS_ERROR;
        const bool audio = type == ASF_AUDIO_MEDIA;
        const bool video = type == ASF_VIDEO_MEDIA && form_.video_allowed;
        // One stream of another type, or a video stream where the form forbids it, refuses the
        // whole file, because run passes the error on.
        if (!audio && !video)
            return RM_STATUS_ERROR;
        if (!guid_at(drop, end) || !q(offset, end) || !d(specific, end) || !d(correction, end) ||
            !w(flags, end) || !skip(4, end))
            return RM_STATUS_ERROR;
        // Summed in 64 bits: 0xFFFFFFFF plus 1 would be 0 in 32 bits and pass the check.
        if (!fits(uint64_t{specific} + correction, end))
            return RM_STATUS_ERROR;
        // Taken after the fixed fields, where the type-specific data begins. The correction data
        // follows directly, so the rest of the specific part has to be skipped before it.
        const uint64_t specific_end = pos_ + specific;
        const RMstatus status = audio ? audio_format(specific_end, flags) : video_format(specific_end, flags);
        if (status != RM_STATUS_OK || !skip_to(specific_end) || !skip(correction, end))
            return RM_STATUS_ERROR;
        return RM_STATUS_OK;
    }

    // The stream number is the low 7 bits of flags, so 0x8002 gives stream 2. It is recorded
    // before the format is checked and may therefore be set even when the file is refused; the
    // other fields are not.
    RMstatus audio_format(uint64_t end, uint16_t flags)
    {
        if (form_.record_streams)
            info_.audio_stream = flags & 0x7FU;
        uint16_t tag = 0;
        uint16_t channels = 0;
        uint32_t rate = 0;
        uint32_t bytes_per_second = 0;
        uint16_t align = 0;
        uint16_t bits = 0;
        uint16_t codec_size = 0;
        if (!fits(waveformat_size, end) || !w(tag, end) || tag != form_.audio_format_tag || !w(channels, end) ||
            !d(rate, end) || !d(bytes_per_second, end) || !w(align, end) || !w(bits, end) || !w(codec_size, end))
            return RM_STATUS_ERROR;
        const bool pro = form_.audio_format_tag == ASF_FORMAT_WMA_PRO;
        // The minimum ensures that the codec fields read below exist, and the fit check keeps
        // codec_end within the type-specific data.
        if (codec_size < (pro ? wma_pro_codec_min : wma_codec_min) || !fits(codec_size, end))
            return RM_STATUS_ERROR;
        const uint64_t codec_end = pos_ + codec_size;
        uint16_t word1 = 0;
        uint32_t word2 = 0;
        uint16_t options = 0;
        // The two layouts hold the options at different places: after 14 bytes for WMA Pro, after
        // 4 for WMA. Reads stop at codec_end, not at the wider end.
        if (pro) {
            if (!w(word1, codec_end) || !d(word2, codec_end) || !skip(8, codec_end) || !w(options, codec_end))
                return RM_STATUS_ERROR;
        } else if (!skip(4, codec_end) || !w(options, codec_end) || !skip(4, codec_end)) {
            return RM_STATUS_ERROR;
        }
        if (!skip_to(codec_end))
            return RM_STATUS_ERROR;
        // From here nothing can fail, so info gets the complete format or none of it.
        info_.audio_format_tag = tag;
        info_.audio_channels = channels;
        info_.audio_sample_rate = rate;
        info_.audio_bytes_per_second = bytes_per_second;
        info_.audio_block_align = align;
        info_.audio_bits_per_sample = bits;
        if (pro) {
            info_.audio_codec_word1 = word1;
            info_.audio_codec_word2 = word2;
        }
        info_.audio_codec_options = options;
        return RM_STATUS_OK;
    }

    // As with audio, the stream number is stored first and the picture's values only after every
    // check has passed.
    RMstatus video_format(uint64_t end, uint16_t flags)
    {
        if (form_.record_streams)
            info_.video_stream = flags & 0x7FU;
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t format_size = 0;
        uint32_t v32 = 0;
        uint16_t v16 = 0;
        uint32_t compression = 0;
        uint32_t sequence = 0;
        // The format data (a bitmap header and the codec data after it)
        // must hold the 4 bytes of the sequence header and lie inside the
        // type-specific data.
        if (!fits(video_type_specific_size, end) || !d(width, end) || !d(height, end) || !skip(1, end) ||
            !w(format_size, end) || format_size < bitmap_header_size + 4 || !fits(format_size, end))
            return RM_STATUS_ERROR;
        const uint64_t format_end = pos_ + format_size;
        // Three 4-byte and two 2-byte fields put the compression code 16 bytes into the format
        // data. It must be WMV3.
        if (!d(v32, format_end) || !d(v32, format_end) || !d(v32, format_end) || !w(v16, format_end) ||
            !w(v16, format_end) || !d(compression, format_end) || compression != wmv3_fourcc)
            return RM_STATUS_ERROR;
        // Five more fields complete 40 bytes of bitmap header; the codec data, which starts with
        // the sequence header, comes next.
        for (int i = 0; i < 5; ++i)
            if (!d(v32, format_end))
                return RM_STATUS_ERROR;
        if (!d(sequence, format_end) || !skip_to(format_end))
            return RM_STATUS_ERROR;
        info_.video_width = width;
        info_.video_height = height;
        // The read was little-endian and the field is kept big-endian: bytes 01 02 03 04 arrive as
        // 0x04030201 and are stored as 0x01020304.
        info_.video_sequence_header = __builtin_bswap32(sequence);
        return RM_STATUS_OK;
    }

    // References, not copies: the caller's reader, info and form must outlive the walk.
    const AsfByteReader &r_;
    AsfHeaderInfo &info_;
    const asf_header_form &form_;
    uint64_t pos_ = 0;
};

} // namespace

// Null arguments are refused before anything is read or written. A later failure can leave info
// partly filled, so its contents count only when the result is OK.
extern "C" RMstatus parseHeaderFrom(const AsfByteReader *reader, AsfHeaderInfo *info, const asf_header_form *form)
{
    if (reader == nullptr || reader->read == nullptr || info == nullptr || form == nullptr)
        return RM_STATUS_ERROR;
    return Walk(*reader, *info, *form).run();
}

