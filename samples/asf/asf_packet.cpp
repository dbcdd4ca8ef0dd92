/*
 * Splits one packet in memory into payload records that point into it by offset, copying no
 * payload bytes. parse_packet clears the count and calls parse, which moves a Fields cursor
 * through the packet header and then each payload. The cursor remembers its first failure, so
 * several fields can be read before ok() is asked once.
 */
#include "asf_packet.h"

namespace asf {

namespace {

// Reads the fields of a packet in order, never past `end`.
class Fields {
public:
    Fields(const uint8_t *data, uint32_t end) : data_(data), end_(end) {}

    uint32_t pos() const { return pos_; }
    uint32_t end() const { return end_; }
    // The new end must not lie before pos_, or the subtraction in room would wrap; parse checks
    // the padding first for this reason.
    void set_end(uint32_t end) { end_ = end; }
    bool ok() const { return ok_; }

    uint8_t byte() { return static_cast<uint8_t>(value(1)); }
    // A field of a length type: 0, 1, 2 or 4 bytes for 0 to 3, little-endian.
    uint32_t typed(uint32_t type) { return value(type == 3 ? 4 : type); }
    void skip(uint32_t n)
    {
        if (!room(n))
            return;
        pos_ += n;
    }

private:
    bool room(uint32_t n)
    {
        if (!ok_ || n > end_ - pos_)
            ok_ = false;
        return ok_;
    }
    // A field that does not fit yields 0 and leaves the position alone. Width 0 also yields 0,
    // which is how an absent field reads.
    uint32_t value(uint32_t width)
    {
        if (!room(width))
            return 0;
        uint32_t v = 0;
        for (uint32_t i = width; i-- > 0;)
            v = (v << 8) | data_[pos_ + i];
        pos_ += width;
        return v;
    }

    const uint8_t *data_;
    uint32_t end_;
    uint32_t pos_ = 0;
    bool ok_ = true;
};

constexpr uint8_t error_correction_present = 0x80;
constexpr uint8_t reserved_bits = 0x70;
constexpr uint32_t send_time_and_duration = 6;
constexpr uint32_t min_replicated = 8;

} // namespace

namespace {

PacketError parse(const uint8_t *data, uint32_t size, Packet &out)
{
    Fields f(data, size);
    const uint8_t first = f.byte();
    if (!f.ok())
        return PacketError::short_packet;
    if ((first & reserved_bits) != 0)
        return PacketError::reserved_bits;
    uint8_t length_types = first;
    // With the top bit set, the low 4 bits give the number of bytes to skip: after 0x82, two bytes
    // are passed and the next one holds the length types. Otherwise the first byte is itself the
    // length types.
    if ((first & error_correction_present) != 0) {
        f.skip(first & 0x0FU);
        length_types = f.byte();
    }
    const uint8_t property_types = f.byte();
    const bool multiple = (length_types & 1) != 0;
    f.typed((length_types >> 5) & 3);               // packet length
    f.typed((length_types >> 1) & 3);               // sequence
    const uint32_t padding = f.typed((length_types >> 3) & 3);
    f.skip(send_time_and_duration);
    uint32_t count = 1;
    uint32_t length_type = 0;
    if (multiple) {
        const uint8_t b = f.byte();
        // One byte carries both values: 0x82 means 2 payloads with 2-byte lengths. A count of 0
        // skips the loop and succeeds without payloads.
        count = b & 0x3FU;
        length_type = b >> 6;
    }
    if (!f.ok())
        return PacketError::short_packet;
    // The padding lies at the packet's end; the payloads before it.
    if (padding > size - f.pos())
        return PacketError::short_packet;
    f.set_end(size - padding);

    const uint32_t replicated_type = property_types & 3U;
    const uint32_t offset_type = (property_types >> 2) & 3U;
    const uint32_t object_type = (property_types >> 4) & 3U;
    for (uint32_t i = 0; i < count; ++i) {
        Payload &p = out.payloads[i];
        p.stream_byte = f.byte();
        f.typed(object_type);
        p.object_offset = f.typed(offset_type);
        if (!f.ok())
            return PacketError::short_packet;
        if (replicated_type == 0)
            return PacketError::no_replicated_data;
        const uint32_t replicated = f.typed(replicated_type);
        if (!f.ok())
            return PacketError::short_packet;
        // The time below needs 8 replicated bytes; anything shorter is refused as compressed.
        if (replicated < min_replicated)
            return PacketError::compressed;
        const uint32_t at = f.pos();
        f.skip(replicated);
        if (!f.ok())
            return PacketError::short_packet;
        // The time is in bytes 4 to 7, which the minimum and the checked skip have shown to be
        // inside the packet.
        p.presentation_time = static_cast<uint32_t>(data[at + 4]) | static_cast<uint32_t>(data[at + 5]) << 8 |
                              static_cast<uint32_t>(data[at + 6]) << 16 | static_cast<uint32_t>(data[at + 7]) << 24;
        // A single payload has no length field and takes all up to the padding: end 980 and
        // position 30 give 950.
        p.length = multiple ? f.typed(length_type) : f.end() - f.pos();
        p.offset = f.pos();
        f.skip(p.length);
        if (!f.ok())
            return PacketError::short_packet;
        // Counted only once the payload has proved to lie wholly inside the packet.
        out.count = i + 1;
    }
    return PacketError::none;
}

} // namespace

PacketError parse_packet(const uint8_t *data, uint32_t size, Packet &out)
{
    out.count = 0;
    const PacketError e = parse(data, size, out);
    if (e != PacketError::none)
        out.count = 0;   // a packet that fails a check gives no payload at all
    return e;
}

} // namespace asf
