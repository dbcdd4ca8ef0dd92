/*
 * Builds ASF byte sequences in memory from plain structs. Numbers pass through put(), lowest byte
 * first, and object() wraps a finished body in its GUID and size, so structures are built from the
 * inside out. simple_plan() fills a file_plan whose header objects are already bytes while its
 * packets are still structs; make_file() then serializes the packets and joins the parts. The
 * optional sizes replace a declared length without changing the bytes it describes, so a test can
 * make the two disagree.
 */
#include "asf_writer.h"

namespace asfw {

// The GUID bytes stand in file order, so append() copies them without swapping.
const Guid header_guid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid data_guid = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid content_description_guid = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid file_properties_guid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid header_extension_guid = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid stream_properties_guid = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                     0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid codec_list_guid = {0x40, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11, 0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const Guid audio_media_guid = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid video_media_guid = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid command_media_guid = {0xC0, 0xCF, 0xDA, 0x59, 0xE6, 0x59, 0xD0, 0x11,
                                 0xA3, 0xAC, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const Guid audio_spread_guid = {0x50, 0xCD, 0xC3, 0xBF, 0x8F, 0x61, 0xCF, 0x11, 0x8B, 0xB2, 0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20};
const Guid no_error_correction_guid = {0x00, 0x57, 0xFB, 0x20, 0x55, 0x5B, 0xCF, 0x11,
                                       0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid unknown_guid = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

namespace {

// Bits above the width are dropped: 0x1234 in four bytes gives 34 12 00 00, and 0x12345 in two
// gives 45 23.
void put(Bytes &b, uint64_t v, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        b.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);   // wider fields: zero above 64 bits
}

void append(Bytes &b, const Bytes &more)
{
    b.insert(b.end(), more.begin(), more.end());
}

void append(Bytes &b, const Guid &g)
{
    b.insert(b.end(), g.begin(), g.end());
}

// Width in bytes of a field with this 2-bit length type: 0, 1 and 2 are their own width, 3 means
// four bytes. With type 0 put() writes nothing, so the field is absent.
unsigned width_of(uint8_t type)
{
    return type == 3 ? 4 : type;
}

// The fixed fields take 54 bytes (16 + 16 + 8 + 4 + 4 + 2 + 4). Both lengths come before the data
// they describe, so specific and ec must be complete on entry.
Bytes stream_properties(const Guid &type, const Guid &correction, uint16_t number, const Bytes &specific,
                        std::optional<uint32_t> specific_length, const Bytes &ec)
{
    Bytes body;
    append(body, type);
    append(body, correction);
    put(body, 0, 8);
    put(body, specific_length ? *specific_length : specific.size(), 4);
    put(body, ec.size(), 4);
    put(body, number, 2);
    put(body, 0, 4);
    append(body, specific);
    append(body, ec);
    return object(stream_properties_guid, body);
}

} // namespace

Bytes object(const Guid &guid, const Bytes &body, std::optional<uint64_t> declared_size)
{
    Bytes b;
    append(b, guid);
    // The size counts the GUID (16) and itself (8), so an empty body gives 24.
    put(b, declared_size ? *declared_size : body.size() + 24, 8);
    append(b, body);
    return b;
}

// The fields take 16 bytes; a filler byte is 0xA0 plus its offset, so the default size of 18 ends
// in B0 B1.
Bytes wma_pro_codec(uint16_t word1, uint32_t word2, uint16_t options, uint32_t size)
{
    Bytes c;
    put(c, word1, 2);
    put(c, word2, 4);
    put(c, 0x0807060504030201ULL, 8);
    put(c, options, 2);
    while (c.size() < size)
        c.push_back(static_cast<uint8_t>(0xA0 + c.size()));
    // Matters for a size below 16: the loop then adds nothing and this cuts the fields, so size 10
    // ends inside the eight-byte value.
    c.resize(size);
    return c;
}

Bytes wma_codec(uint16_t options)
{
    Bytes c;
    put(c, 0x04030201, 4);
    put(c, options, 2);
    put(c, 0x0A090807, 4);
    return c;
}

Bytes audio_properties(const audio_stream &a)
{
    Bytes s;
    put(s, a.tag, 2);
    put(s, a.channels, 2);
    put(s, a.rate, 4);
    put(s, a.bytes_per_second, 4);
    put(s, a.block_align, 2);
    put(s, a.bits, 2);
    // Last of 18 fixed bytes. codec_size changes this field alone; the codec bytes below are
    // written in full.
    put(s, a.codec_size ? *a.codec_size : a.codec.size(), 2);
    append(s, a.codec);
    append(s, a.extra_specific);
    return stream_properties(audio_media_guid, audio_spread_guid, a.number, s, a.specific_length,
                             a.error_correction);
}

Bytes video_properties(const video_stream &v)
{
    Bytes s;
    put(s, v.width, 4);
    put(s, v.height, 4);
    s.push_back(2);
    // 40 is the length of the bitmap header that follows (4 + 4 + 4 + 2 + 2 + 4 + 4 + 16). With
    // the default four codec bytes, this field and the header's own size field both hold 44.
    put(s, 40 + v.codec.size(), 2);
    put(s, 40 + v.codec.size(), 4);
    put(s, v.width, 4);
    put(s, v.height, 4);
    put(s, 1, 2);
    put(s, 24, 2);
    put(s, v.fourcc, 4);
    put(s, v.width * v.height * 3, 4);
    // Zeroes for the last four 4-byte fields of the bitmap header, which complete its 40 bytes.
    put(s, 0, 16);
    append(s, v.codec);
    return stream_properties(video_media_guid, no_error_correction_guid, v.number, s, v.specific_length,
                             v.error_correction);
}

Bytes other_properties(const Guid &type, uint16_t number)
{
    return stream_properties(type, no_error_correction_guid, number, Bytes(8, 0), {}, {});
}

// File size and durations are constants, not computed from the packets, so a test can't take them
// as true of the file it builds.
Bytes file_properties(uint64_t packets, uint64_t preroll, uint32_t max_packet, uint32_t min_packet)
{
    Bytes body;
    put(body, 0x1111111111111111ULL, 8);
    put(body, 0x2222222222222222ULL, 8);
    put(body, 123456, 8);           // file size
    put(body, 0x01D0000000000000ULL, 8);
    put(body, packets, 8);
    put(body, 50000000, 8);         // play duration
    put(body, 40000000, 8);         // send duration
    put(body, preroll, 8);
    put(body, 2, 4);                // seekable
    // The minimum is written first, although the parameters take the maximum first.
    put(body, min_packet, 4);
    put(body, max_packet, 4);
    put(body, 128000, 4);
    return object(file_properties_guid, body);
}

Bytes header(const std::vector<Bytes> &children, std::optional<uint64_t> declared_size)
{
    Bytes body;
    // The count follows the children given, even when declared_size differs from the real size.
    put(body, children.size(), 4);
    body.push_back(1);
    body.push_back(2);
    for (const Bytes &c : children)
        append(body, c);
    return object(header_guid, body, declared_size);
}

// Payloads are serialized first because the padding field in the head depends on their total
// length. With the defaults and one payload of 100 bytes, 5 flag and error correction bytes, 8
// field bytes and 115 payload bytes make 128, so a size of 1000 leaves 872 for padding.
Bytes make_packet(const packet &p, uint32_t size)
{
    const bool multiple = p.multiple || p.payloads.size() > 1;
    Bytes payloads;
    for (const payload &pl : p.payloads) {
        payloads.push_back(static_cast<uint8_t>((pl.stream & 0x7F) | (pl.key ? 0x80 : 0)));
        put(payloads, pl.object, width_of(p.object_type));
        put(payloads, pl.offset, width_of(p.offset_type));
        put(payloads, pl.replicated, width_of(p.replicated_type));
        Bytes replicated;
        put(replicated, pl.data.size(), 4);     // media object size
        put(replicated, pl.time, 4);
        // The two fields above fill 8 bytes. A larger replicated length is filled up with 0xEE, a
        // smaller one cuts them, and 0 leaves nothing.
        replicated.resize(pl.replicated, 0xEE);
        append(payloads, replicated);
        // A lone payload carries no length of its own; a reader gets it from the packet size less
        // the padding.
        if (multiple)
            put(payloads, pl.data.size(), width_of(p.payload_length_type));
        append(payloads, pl.data);
    }
    Bytes head;
    // With the default types this is 0x10 for a single payload (padding type 2 shifted by 3) and
    // 0x11 for multiple payloads.
    uint8_t length_types = static_cast<uint8_t>((multiple ? 1 : 0) | (p.sequence_type << 1) | (p.padding_type << 3) |
                                                (p.packet_length_type << 5));
    // A given first byte also suppresses the error correction bytes. Otherwise the default count
    // of 2 gives 82 EC EC.
    if (p.first_byte) {
        head.push_back(*p.first_byte);
    } else if (p.error_correction > 0) {
        head.push_back(static_cast<uint8_t>(0x80 | (p.error_correction & 0x0F)));
        head.insert(head.end(), p.error_correction & 0x0F, 0xEC);
    }
    // Without bit 0x80 a given first byte already stands in the place of the length types, so the
    // computed ones are left out.
    if (!p.first_byte || (*p.first_byte & 0x80) != 0)
        head.push_back(length_types);
    head.push_back(static_cast<uint8_t>(p.replicated_type | (p.offset_type << 2) | (p.object_type << 4)));
    // Bytes still to be written before the payloads: the three variable fields, send time and
    // duration (6), and the payload count byte. It must match the put() calls below, or the
    // declared padding is off.
    const std::size_t fields = width_of(p.packet_length_type) + width_of(p.sequence_type) + width_of(p.padding_type) +
                               6 + (multiple ? 1 : 0);
    const std::size_t used = head.size() + fields + payloads.size();
    // Payloads too long for the packet give 0 here instead of a wrapped difference; the resize at
    // the end then cuts the packet to size.
    const uint32_t padding = used <= size ? static_cast<uint32_t>(size - used) : 0;
    put(head, size, width_of(p.packet_length_type));
    put(head, 0, width_of(p.sequence_type));
    put(head, p.padding ? *p.padding : padding, width_of(p.padding_type));
    put(head, 5000, 4);     // send time
    put(head, 40, 2);       // duration
    // The count shares its byte with the length type in the top two bits: two payloads of type 2
    // give 0x82. Keep to 63 payloads at most, or the count runs into the type.
    if (multiple)
        head.push_back(static_cast<uint8_t>(p.payloads.size() | (p.payload_length_type << 6)));
    append(head, payloads);
    if (size != 0)
        head.resize(size, 0);
    return head;
}

Bytes make_file(const file_plan &plan)
{
    Bytes file = header(plan.header_objects);
    Bytes data_header;
    append(data_header, data_guid);
    // 50 is the data object's fixed part: GUID 16, size 8, the two values below 16, packet count 8
    // and two single bytes. The packets are counted at packet_size each and the tail is not
    // counted. The cast keeps the product in 64 bits.
    put(data_header, 50 + uint64_t{plan.packet_size} * plan.packets.size(), 8);
    put(data_header, 0x3333333333333333ULL, 8);
    put(data_header, 0x3333333333333333ULL, 8);
    put(data_header, plan.packets.size(), 8);
    data_header.push_back(1);
    data_header.push_back(1);
    append(file, data_header);
    for (const packet &p : plan.packets)
        append(file, make_packet(p, plan.packet_size));
    append(file, plan.tail);
    return file;
}

file_plan simple_plan(uint16_t audio_tag, bool video, uint32_t n, uint32_t packet_size, uint32_t body,
                      uint64_t preroll)
{
    file_plan plan;
    plan.packet_size = packet_size;
    plan.header_objects.push_back(file_properties(n, preroll, packet_size, packet_size));
    audio_stream a;
    a.tag = audio_tag;
    // Tag 0x0161 gets the 10-byte codec data; other tags get the 18-byte form.
    a.codec = audio_tag == 0x0161 ? wma_codec(0x0F) : wma_pro_codec(0x10, 0x1234CF, 0xE0);
    plan.header_objects.push_back(audio_properties(a));
    if (video)
        plan.header_objects.push_back(video_properties(video_stream{}));
    // Payloads made so far per stream, audio first. With video and preroll 3000, four packets go
    // to streams 1, 2, 1, 2 with times 3000, 3000, 3040, 3040.
    uint32_t times[2] = {0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned s = video && i % 2 == 1 ? 1 : 0;
        payload pl;
        pl.stream = static_cast<uint8_t>(s + 1);
        // Has to be read before the increment two lines down, which ends the stream's first
        // payload.
        pl.key = times[s] == 0;
        // Object numbers run on across both streams and wrap to 0 after 255.
        pl.object = static_cast<uint8_t>(i);
        pl.time = static_cast<uint32_t>(preroll) + 40 * times[s]++;
        pl.data.assign(body, static_cast<uint8_t>(i));
        packet p;
        p.payloads.push_back(pl);
        plan.packets.push_back(p);
    }
    return plan;
}

} // namespace asfw
