// What the file player reads of an ASF file itself: the header (the
// streams and their formats, the file's packet size and count), and the
// payloads of each data packet. Only what the player needs to set up the
// decoders and hand them the payloads; every length the file declares is
// checked against the bytes it is read from before it is used.
#ifndef RMFP_ASF_H
#define RMFP_ASF_H

#include <cstdint>
#include <span>

namespace rmfp {

// Audio format tags: the player plays WMA; WMA Pro is recognised.
inline constexpr uint16_t asf_format_wma = 0x0161;
inline constexpr uint16_t asf_format_wma_pro = 0x0162;

// The first bytes of every ASF file: its header object's GUID.
inline constexpr uint8_t asf_header_guid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// The Data Object's own header: GUID, size, file id, packet count,
// reserved. The first packet follows it.
inline constexpr uint32_t asf_data_object_header_size = 50;

struct asf_header {
    uint32_t audio_stream = 0;          // stream numbers (1 to 127), 0: none
    uint32_t video_stream = 0;
    uint16_t audio_format_tag = 0;
    uint16_t audio_channels = 0;
    uint32_t audio_sample_rate = 0;
    uint32_t audio_bytes_per_second = 0;
    uint16_t audio_block_align = 0;
    uint16_t audio_bits_per_sample = 0;
    uint16_t audio_codec_word1 = 0;     // WMA Pro only
    uint16_t audio_codec_options = 0;
    uint32_t audio_codec_word2 = 0;     // WMA Pro only
    uint32_t max_packet_size = 0;
    uint64_t packet_count = 0;
    uint64_t header_size = 0;
    uint32_t video_sequence_header = 0; // the first 4 codec bytes, big-endian
    uint32_t video_width = 0;
    uint32_t video_height = 0;
    uint64_t preroll = 0;               // milliseconds
};

// Reads the header from the first bytes of a file up to the Data Object's
// object header. False when the bytes end first, a length does not fit
// where it is declared, a stream is neither audio (WMA or WMA Pro, the
// same for every audio stream) nor WMV3 video.
bool read_asf_header(std::span<const uint8_t> bytes, asf_header &out);

struct asf_payload {
    uint8_t stream_byte = 0;        // stream number (low 7 bits), key frame (bit 7)
    uint32_t object_offset = 0;     // offset into the media object
    uint32_t presentation_time = 0; // milliseconds, from the replicated data
    uint32_t offset = 0;            // where the data starts in the packet
    uint32_t length = 0;
};

inline constexpr uint32_t asf_max_payloads = 63;

struct asf_packet {
    uint32_t count = 0;
    asf_payload payloads[asf_max_payloads];
};

// Takes one data packet apart. False (and no payload) when a field or a
// payload runs past the packet or its padding, reserved bits are set, or
// the payloads carry no replicated data or compressed ones.
bool read_asf_packet(const uint8_t *data, uint32_t size, asf_packet &out);

} // namespace rmfp

#endif
