// One ASF data packet taken apart: its payloads, each with the stream
// byte, the offset into its media object, the presentation time from the
// replicated data and where its data lies in the packet. Every length the
// packet declares (error correction bytes, padding, replicated data,
// payload length) is checked against the packet before it is used.
#ifndef SAMPLES_ASF_PACKET_H
#define SAMPLES_ASF_PACKET_H

#include <cstdint>

namespace asf {

struct Payload {
    uint8_t stream_byte = 0;        // stream number (low 7 bits), key frame (bit 7)
    uint32_t object_offset = 0;     // offset into the media object
    uint32_t presentation_time = 0; // milliseconds, from the replicated data
    uint32_t offset = 0;            // where the data starts in the packet
    uint32_t length = 0;
};

inline constexpr uint32_t max_payloads = 63;

struct Packet {
    uint32_t count = 0;             // 0: a packet that carries no payload
    Payload payloads[max_payloads];
};

enum class PacketError {
    none,
    reserved_bits,      // bits 4 to 6 of the first byte set
    short_packet,       // a field or the data runs past the packet (or its padding)
    no_replicated_data, // replicated data length type 0
    compressed,         // replicated data of fewer than 8 bytes (1: compressed payloads)
};

// Parses the packet of `size` bytes at `data` into *out.
PacketError parse_packet(const uint8_t *data, uint32_t size, Packet &out);

} // namespace asf

#endif
