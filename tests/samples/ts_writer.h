// Builds small MPEG transport streams for tests: packets with or without
// adaptation fields, PES packets with or without a PTS, MPEG-2 video
// pictures of a chosen coding type and MPEG-1 layer II audio frames.
#ifndef TESTS_TS_WRITER_H
#define TESTS_TS_WRITER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsw {

inline constexpr std::size_t packet_size = 188;

enum picture_type : uint8_t { I = 1, P = 2, B = 3 };

// A sequence header for width x height at frame rate code frc (3: 25 Hz).
std::string sequence_header(unsigned width = 320, unsigned height = 240, uint8_t frc = 3);
// A picture header of the coding type, then one slice of body filler bytes.
std::string picture(uint8_t coding_type, std::size_t body = 100, unsigned temporal_reference = 0);
// One MPEG-1 layer II frame, 48 kHz, 64 kbit/s, mono: 192 bytes, 24 ms.
std::string mp2_frame();
inline constexpr uint64_t mp2_frame_ticks = 2160;

// A PES header (stream id, optional PTS, extra stuffing bytes in the header).
std::string pes_header(uint8_t stream_id, std::optional<uint64_t> pts, std::size_t es_size,
                       std::size_t header_stuffing = 0);

class Writer {
public:
    // One packet. Payloads shorter than 184 bytes are padded with an
    // adaptation field; adaptation > 0 forces a field of that many bytes
    // (its length byte included) before the payload.
    void packet(uint16_t pid, bool unit_start, std::string_view payload, std::size_t adaptation = 0);

    // A whole PES packet split over transport packets. chunks gives the
    // payload bytes of each packet (the rest goes in 184-byte pieces);
    // first_adaptation forces an adaptation field in the first packet.
    void pes(uint16_t pid, uint8_t stream_id, std::optional<uint64_t> pts, std::string_view es,
             const std::vector<std::size_t> &chunks = {}, std::size_t first_adaptation = 0);

    const std::string &data() const { return data_; }
    std::size_t packets() const { return data_.size() / packet_size; }

private:
    std::string data_;
    std::map<uint16_t, uint8_t> continuity_;
};

// A stream of gop.size() pictures per GOP (coding types in order), count
// GOPs, with an audio frame per picture; the first picture of each PES has
// a PTS when with_pts. Video on vpid, audio on apid, 25 pictures/s.
struct stream_plan {
    uint16_t vpid = 0x100;
    uint16_t apid = 0x101;
    std::string gop = "IPBB";
    unsigned gops = 2;
    std::size_t picture_body = 100;
    bool audio = true;
    uint64_t first_pts = 90000;
};
std::string make_stream(const stream_plan &plan);
// Number of I-pictures in the plan; how many pictures in all.
unsigned plan_pictures(const stream_plan &plan);

} // namespace tsw

#endif
