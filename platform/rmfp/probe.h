// What the file player makes of the first bytes of a stream: a transport
// stream is recognised by its packet sync bytes and read through its PAT
// and the PMT of its first programme, which must name a video stream the
// decoders play (both tables read as the decoder-control library reads
// them, CRC included); an ASF file by its header object (asf.h).
// Everything else is refused with the reason. A pure function over a byte
// range: every length it reads is checked against the range before it is
// used.
#ifndef RMFP_PROBE_H
#define RMFP_PROBE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "asf.h"
#include "media/ts.h"

namespace rmfp {

inline constexpr uint16_t no_pid = media::ts::null_pid;
// Packets at the start that must all carry the sync byte (fewer when the
// probed range is shorter, at least one whole packet).
inline constexpr std::size_t sync_packets = 8;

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
    asf_header asf{};
};

// Nothing, with the reason in why, when the bytes are not a stream the
// player plays.
std::optional<probe_result> probe(std::span<const uint8_t> bytes, std::string &why);

} // namespace rmfp

#endif
