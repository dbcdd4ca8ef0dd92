// The ASF data packet parser on packets the ASF writer makes: each length
// type, several payloads, a payload count of 0, error correction bytes,
// padding, and every declared length that does not fit the packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf_packet.h"
#include "asf_writer.h"

namespace {

using asf::PacketError;
using asfw::Bytes;

// The packet length most tests ask of the writer. Their payloads usually add up to far less, so
// the parser has to tell payload from padding.
constexpr uint32_t size = 600;

// The fill byte mixes stream number and length, so payloads of one packet differ and swapped data
// is noticed: stream 2 with 123 bytes is filled with 155. Sums above 255 wrap, so 300 bytes on
// stream 1 give 60.
asfw::payload payload_of(uint8_t stream, uint32_t bytes, uint32_t time, uint32_t offset = 0, bool key = false)
{
    asfw::payload p;
    p.stream = stream;
    p.key = key;
    p.offset = offset;
    p.time = time;
    p.data.assign(bytes, static_cast<uint8_t>(stream * 16 + bytes));
    return p;
}

struct Parsed {
    PacketError error;
    asf::Packet packet;
};

// The length is passed apart from the bytes and must not exceed b.size(). The result starts
// zeroed, so nothing of an earlier packet can show up in it.
Parsed parse(const Bytes &b, uint32_t n)
{
    Parsed r{};
    r.error = asf::parse_packet(b.data(), n, r.packet);
    return r;
}

// Each payload is found where the writer put its data.
void expect_payloads(const Bytes &b, const asf::Packet &got, const std::vector<asfw::payload> &want)
{
    // Stops before got.payloads is indexed for an entry the parser never filled. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(got.count, want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const asf::Payload &p = got.payloads[i];
        // The key flag is the top bit of the stream byte: stream 2 with a key is 0x82, without one
        // 0x02.
        EXPECT_EQ(p.stream_byte, (want[i].stream & 0x7F) | (want[i].key ? 0x80 : 0)) << i;
        EXPECT_EQ(p.object_offset, want[i].offset) << i;
        EXPECT_EQ(p.presentation_time, want[i].time) << i;
        ASSERT_EQ(p.length, want[i].data.size()) << i;
        // Must come before the copy below, because iterators past the end of b would be undefined
        // behaviour.
        ASSERT_LE(p.offset + p.length, b.size());
        EXPECT_EQ(Bytes(b.begin() + p.offset, b.begin() + p.offset + p.length), want[i].data) << i;
    }
}

TEST(AsfPacket, ASinglePayloadIsTheRestOfThePacketBeforeThePadding)
{
    asfw::packet p;
    p.payloads = {payload_of(2, 123, 4567, 0, true)};
    const Bytes b = asfw::make_packet(p, size);
    const Parsed r = parse(b, size);
    ASSERT_EQ(r.error, PacketError::none);
    expect_payloads(b, r.packet, p.payloads);

    // Without error correction the first byte holds the length types
    // itself, and its bits 4 to 6 must then be 0: a padding length of one
    // byte at most.
    p.error_correction = 0;
    p.padding_type = 1;
    const Bytes plain = asfw::make_packet(p, 200);
    const Parsed r2 = parse(plain, 200);
    ASSERT_EQ(r2.error, PacketError::none);
    expect_payloads(plain, r2.packet, p.payloads);
    // The padding type sits from bit 3 upwards, so type 2 becomes 0x10 and hits reserved bit 4,
    // while type 1 becomes 0x08 and passes.
    p.padding_type = 2;
    EXPECT_EQ(parse(asfw::make_packet(p, 200), 200).error, PacketError::reserved_bits);
}

TEST(AsfPacket, MultiplePayloadsWithEachLengthType)
{
    // Type 0 is left out: it has no length field, so only empty payloads could be compared.
    for (uint8_t type : {1, 2, 3}) {
        for (uint8_t offset_type : {0, 1, 2, 3}) {
            asfw::packet p;
            p.payload_length_type = type;
            p.offset_type = offset_type;
            // Runs against the offset type (0 with 3, 1 with 2), so the two are never equal and a
            // parser that mixes them up reads wrong widths.
            p.object_type = static_cast<uint8_t>(3 - offset_type);
            p.replicated_type = type;
            // Gives 2, 3, 1 for types 1, 2, 3: never 0, and never the width of the payload length.
            p.padding_type = static_cast<uint8_t>(1 + type % 3);
            p.sequence_type = 2;
            p.packet_length_type = 2;
            // With offset type 0 the packet has no offset field, so the only offset that can come
            // back is 0.
            p.payloads = {payload_of(1, 100, 10, offset_type == 0 ? 0 : 7), payload_of(2, 50, 20),
                          payload_of(1, 3, 30)};
            // Longer than the 8 bytes the parser requires; the other 9 must be skipped or the data
            // of this payload and the next is found too early.
            p.payloads[1].replicated = 17;
            const Bytes b = asfw::make_packet(p, size);
            const Parsed r = parse(b, size);
            ASSERT_EQ(r.error, PacketError::none) << int(type) << "/" << int(offset_type);
            expect_payloads(b, r.packet, p.payloads);
        }
    }
}

TEST(AsfPacket, ErrorCorrectionBytesComeBeforeTheLengthTypes)
{
    asfw::packet p;
    p.error_correction = 2;
    // The second payload continues the first one's object: 80 bytes from offset 0, then 20 from
    // offset 80.
    p.payloads = {payload_of(1, 80, 99), payload_of(1, 20, 99, 80)};
    const Bytes b = asfw::make_packet(p, size);
    const Parsed r = parse(b, size);
    ASSERT_EQ(r.error, PacketError::none);
    expect_payloads(b, r.packet, p.payloads);
}

TEST(AsfPacket, APayloadCountOfZeroCarriesNothing)
{
    asfw::packet p;
    // Set by hand, since there are no payloads to call for the multiple form. A count of 0 is a
    // valid packet, not an error.
    p.multiple = true;
    const Bytes b = asfw::make_packet(p, size);
    const Parsed r = parse(b, size);
    EXPECT_EQ(r.error, PacketError::none);
    EXPECT_EQ(r.packet.count, 0u);
}

TEST(AsfPacket, PayloadLengthTypeZeroGivesEmptyPayloads)
{
    asfw::packet p;
    // Without a length field the length reads as 0, but stream, offset and time of both payloads
    // must still be found.
    p.payload_length_type = 0;
    p.payloads = {payload_of(1, 0, 5), payload_of(2, 0, 6)};
    const Bytes b = asfw::make_packet(p, size);
    const Parsed r = parse(b, size);
    ASSERT_EQ(r.error, PacketError::none);
    expect_payloads(b, r.packet, p.payloads);
}

TEST(AsfPacket, ChecksThatStopPlayback)
{
    struct Case {
        const char *what;
        asfw::packet p;
        PacketError want;
    };
    std::vector<Case> cases;
    // One reserved bit at a time, next to a permitted one-byte padding length (0x18, 0x28, 0x48),
    // so that each bit has to be refused by itself.
    for (uint8_t bit : {0x10, 0x20, 0x40}) {
        asfw::packet p;
        p.payloads = {payload_of(1, 10, 1)};
        p.first_byte = static_cast<uint8_t>(bit | 0x08);
        cases.push_back({"reserved bit of the first byte", p, PacketError::reserved_bits});
    }
    {
        asfw::packet p;
        p.payloads = {payload_of(1, 10, 1)};
        p.replicated_type = 0;
        cases.push_back({"no replicated data", p, PacketError::no_replicated_data});
    }
    // 0 and 7 are the edges of the range below 8, and 1 is the mark of compressed payloads; all
    // three end in the same error.
    for (uint32_t n : {0u, 1u, 7u}) {
        asfw::packet p;
        p.payloads = {payload_of(1, 10, 1)};
        p.payloads[0].replicated = n;
        cases.push_back({"replicated data below 8 bytes (1: compressed)", p, PacketError::compressed});
    }
    {
        asfw::packet p;
        p.payloads = {payload_of(1, 10, 1)};
        // Padding as long as the packet leaves no room even for the headers.
        p.padding = size;
        cases.push_back({"padding beyond the packet", p, PacketError::short_packet});
    }
    {
        asfw::packet p;
        // Either payload would fit alone, but 300 + 200 bytes and 200 of padding make 700, more
        // than the 600 available.
        p.payloads = {payload_of(1, 300, 1), payload_of(1, 200, 1)};
        p.padding = 200;
        cases.push_back({"payloads running into the padding", p, PacketError::short_packet});
    }
    {
        asfw::packet p;
        p.payloads = {payload_of(1, 10, 1)};
        // The one accepted case: 250 bytes of replicated data and 10 of payload stay below 600. A
        // parser that refused long replicated data would fail here.
        p.payloads[0].replicated = 250;
        p.padding = 0;
        cases.push_back({"fits only with the padding", p, PacketError::none});
    }
    for (const Case &c : cases) {
        const Bytes b = asfw::make_packet(c.p, size);
        const Parsed r = parse(b, size);
        EXPECT_EQ(r.error, c.want) << c.what;
        if (c.want != PacketError::none) {
            EXPECT_EQ(r.packet.count, 0u) << c.what << ": no payload of a refused packet";
        }
    }
}

// A payload length that runs past the packet, replicated data that does,
// a packet cut anywhere: every field is checked against the bytes given.
TEST(AsfPacket, EveryPrefixOfAPacketIsRefusedWithoutReadingBeyondIt)
{
    asfw::packet p;
    p.error_correction = 2;
    p.payload_length_type = 3;
    p.payloads = {payload_of(1, 40, 1), payload_of(2, 30, 2)};
    p.payloads[1].replicated = 12;
    p.padding = 0;
    const Bytes full = asfw::make_packet(p, 0);   // no room for padding: exactly its fields
    // The whole packet has to pass first, otherwise the refusals below would prove nothing about
    // the cuts.
    ASSERT_EQ(parse(full, static_cast<uint32_t>(full.size())).error, PacketError::none);
    for (uint32_t n = 0; n < full.size(); ++n) {
        // A copy of exactly n bytes, so that a read beyond is seen by the sanitizer.
        const Bytes cut(full.begin(), full.begin() + n);
        const Bytes heap = cut;
        asf::Packet out;
        // Which error comes depends on the field the cut falls in, so only success is ruled out.
        EXPECT_NE(asf::parse_packet(heap.data(), n, out), PacketError::none) << n;
        EXPECT_EQ(out.count, 0u);
    }
}

} // namespace
