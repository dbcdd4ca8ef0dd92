// What the file player makes of the first bytes of a stream: a transport
// stream is recognised by its packet sync bytes and read through its PAT
// and the PMT of its first programme, which must name a video stream the
// decoders play; an ASF file by its header object, read with the ASF
// players' header reader. Everything else is refused with the reason. A pure
// function over a byte range: every length it reads is checked against
// the range before it is used.
#ifndef RMFP_PROBE_H
#define RMFP_PROBE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "asf_header.h"

namespace rmfp {

inline constexpr std::size_t ts_packet_size = 188;
inline constexpr uint8_t ts_sync_byte = 0x47;
inline constexpr uint16_t pat_pid = 0x0000;
inline constexpr uint16_t no_pid = 0x1FFF;
// Packets at the start that must all carry the sync byte (fewer when the
// probed range is shorter, at least one whole packet).
inline constexpr std::size_t sync_packets = 8;

// Stream types of a PMT entry that the decoders play.
inline constexpr uint8_t stream_type_mpeg1_video = 0x01;
inline constexpr uint8_t stream_type_mpeg2_video = 0x02;
inline constexpr uint8_t stream_type_mpeg1_audio = 0x03;
inline constexpr uint8_t stream_type_mpeg2_audio = 0x04;
inline constexpr uint8_t stream_type_h264_video = 0x1B;

// The video decoder's codec (26/4136) and the audio decoder's format
// (28/4196) for them.
inline constexpr uint32_t video_codec_mpeg2 = 1;
inline constexpr uint32_t video_codec_h264 = 7;
inline constexpr uint32_t audio_format_mpeg = 2;

enum class container { transport_stream, asf };

struct probe_result {
    container kind = container::transport_stream;
    uint16_t pmt_pid = no_pid;
    uint16_t video_pid = no_pid;
    uint8_t video_stream_type = 0;
    uint16_t audio_pid = no_pid;     // no_pid: no audio the decoder plays
    uint8_t audio_stream_type = 0;
    uint32_t video_codec = 0;
    uint32_t audio_format = 0;
    // An ASF file: what its header gave (streams, codecs, packets).
    AsfHeaderInfo asf{};
};

// The header forms the probe reads an ASF file with: WMA, then WMA Pro
// audio, a WMV3 video stream allowed, stream numbers recorded.
inline constexpr asf_header_form asf_probe_forms[2] = {{ASF_FORMAT_WMA, 1, 1}, {ASF_FORMAT_WMA_PRO, 1, 1}};

// Nothing, with the reason in why, when the bytes are not a stream the
// player plays.
std::optional<probe_result> probe(std::span<const uint8_t> bytes, std::string &why);

} // namespace rmfp

#endif
