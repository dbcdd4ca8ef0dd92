// Writes small ASF files for the tests, each with exactly the property
// under test: the header objects one by one (stream properties of audio,
// video or any other type, file properties, objects to skip), and data
// packets with the payloads, length types, error correction bytes and
// padding a test asks for.
#ifndef TESTS_ASF_WRITER_H
#define TESTS_ASF_WRITER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace asfw {

using Bytes = std::vector<uint8_t>;
using Guid = std::array<uint8_t, 16>;

extern const Guid header_guid, data_guid, file_properties_guid, stream_properties_guid, content_description_guid,
    header_extension_guid, codec_list_guid, audio_media_guid, video_media_guid, command_media_guid,
    audio_spread_guid, no_error_correction_guid, unknown_guid;

// An object: GUID, 64-bit size (declared_size, or the real one), body.
Bytes object(const Guid &guid, const Bytes &body, std::optional<uint64_t> declared_size = {});

struct audio_stream {
    uint16_t number = 1;
    uint16_t tag = 0x0162;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint32_t bytes_per_second = 16000;
    uint16_t block_align = 2973;
    uint16_t bits = 16;
    Bytes codec;                          // codec-specific data (its size is declared)
    std::optional<uint16_t> codec_size;   // declared codec data size, when not codec.size()
    Bytes error_correction = Bytes(8, 0x11);
    Bytes extra_specific;                 // type-specific bytes after the codec data
    std::optional<uint32_t> specific_length;  // declared, when not the real one
};
// WMA Pro codec data of 18 bytes: word1, word2, 8 bytes, options, 2 more.
Bytes wma_pro_codec(uint16_t word1, uint32_t word2, uint16_t options, uint32_t size = 18);
// WMA codec data of 10 bytes: 4 bytes, options, 4 bytes.
Bytes wma_codec(uint16_t options);

struct video_stream {
    uint16_t number = 2;
    uint32_t width = 320;
    uint32_t height = 240;
    uint32_t fourcc = 0x33564D57;       // "WMV3"
    Bytes codec = {0x4E, 0xF9, 0x0A, 0x01};
    Bytes error_correction;
    std::optional<uint32_t> specific_length;
};

Bytes audio_properties(const audio_stream &a);
Bytes video_properties(const video_stream &v);
// A stream of another type (a script-command stream, say).
Bytes other_properties(const Guid &type, uint16_t number);
Bytes file_properties(uint64_t packets, uint64_t preroll, uint32_t max_packet, uint32_t min_packet = 0);

// The Header Object around its children (declared size: the real one
// unless given).
Bytes header(const std::vector<Bytes> &children, std::optional<uint64_t> declared_size = {});

struct payload {
    uint8_t stream = 1;
    bool key = false;
    uint8_t object = 0;                 // media object number
    uint32_t offset = 0;                // into the media object
    uint32_t time = 0;                  // presentation time (ms), in the replicated data
    Bytes data;
    uint32_t replicated = 8;            // replicated data length
};

struct packet {
    std::vector<payload> payloads;
    bool multiple = false;              // forced on with more than one payload
    uint8_t error_correction = 2;       // bytes of error correction data (0: none)
    uint8_t payload_length_type = 2;
    uint8_t padding_type = 2;
    uint8_t replicated_type = 1;
    uint8_t offset_type = 3;
    uint8_t object_type = 1;
    uint8_t sequence_type = 0;
    uint8_t packet_length_type = 0;
    std::optional<uint8_t> first_byte;  // replaces the computed first byte
    std::optional<uint32_t> padding;    // declared padding, when not what fills the packet
};

// The packet, exactly `size` bytes: what is left after the payloads is
// padding (declared in the padding field). Size 0: just its fields.
Bytes make_packet(const packet &p, uint32_t size);

struct file_plan {
    std::vector<Bytes> header_objects;  // the Header Object's children
    uint32_t packet_size = 1000;
    std::vector<packet> packets;
    Bytes tail;                         // bytes after the packets
};
Bytes make_file(const file_plan &plan);

// A plan of n packets, each with one payload of `body` bytes, alternating
// between the audio stream (1) and, with video, the video stream (2);
// presentation times from preroll on, 40 ms apart per stream; the first
// payload of each stream a key frame.
file_plan simple_plan(uint16_t audio_tag, bool video, uint32_t n, uint32_t packet_size = 1000,
                      uint32_t body = 100, uint64_t preroll = 3000);

} // namespace asfw

#endif
