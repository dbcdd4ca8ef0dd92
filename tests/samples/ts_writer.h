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

    // Sections carried on a PID: a packet in which a section starts has
    // its pointer field; sections follow each other without gaps and may
    // run over several packets; the last packet is filled up with 0xFF.
    // per_packet limits the section bytes a packet carries (to split them
    // finely).
    void sections(uint16_t pid, const std::vector<std::string> &sections, std::size_t per_packet = 183);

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

// ---- PSI sections

// CRC-32 of MPEG-2 sections (over a section with its CRC field: 0).
uint32_t crc32_mpeg(std::string_view bytes);

// A long-form section: table id, the section length, id extension,
// version 0 and current, section number and last section number, the body,
// then the CRC (with_crc false: four zero bytes in its place). A length
// given overrides the one computed.
struct section_options {
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
    bool with_crc = true;
    std::optional<uint16_t> length;
};
std::string long_section(uint8_t table_id, uint16_t id_extension, std::string_view body,
                         const section_options &options = {});

struct pat_entry {
    uint16_t program;
    uint16_t pid;
};
std::string pat_section(const std::vector<pat_entry> &programs, uint16_t transport_stream_id = 1,
                        const section_options &options = {});

struct pmt_stream {
    uint8_t type;
    uint16_t pid;
    std::string info;   // descriptors
};
std::string pmt_section(uint16_t program, uint16_t pcr_pid, const std::vector<pmt_stream> &streams,
                        std::string_view program_info = {}, const section_options &options = {});

// ---- H.264

// A NAL unit with a four-byte start code; emulation prevention bytes are
// put into the RBSP where the standard wants them.
std::string h264_nal(uint8_t type, const std::string &rbsp, uint8_t ref_idc = 3);

// Timing information of a sequence parameter set's VUI.
struct h264_timing {
    uint32_t units_in_tick;
    uint32_t time_scale;
};
enum class h264_vui { none, without_timing, with_timing };
// A sequence parameter set's RBSP (no NAL header). high: High profile with
// a scaling matrix, so its fields lie elsewhere.
std::string h264_sps_rbsp(h264_vui vui, h264_timing timing = {1, 50}, bool high = false);
std::string h264_pps();
std::string h264_delimiter(uint8_t primary_pic_type = 7);
// A slice NAL unit: IDR (type 5) or not (1), its first macroblock and slice
// type (0 P, 1 B, 2 I), then body filler bytes.
std::string h264_slice(bool idr, unsigned first_mb, unsigned slice_type, std::size_t body = 60);

// Pictures of an H.264 stream in PES packets of their own, with MPEG audio.
struct h264_plan {
    uint16_t vpid = 0x100;
    uint16_t apid = 0x101;
    std::string pictures = "IPBBPBBPBBPB";   // coding types in stream order
    unsigned gops = 2;                       // the pictures, this many times
    bool delimiters = true;                  // an access unit delimiter before each picture
    unsigned slices = 1;                     // per picture
    std::size_t slice_body = 60;
    h264_vui vui = h264_vui::with_timing;    // of the SPS before each I-picture
    h264_timing timing = {1, 50};
    bool pts_every_picture = true;           // else only the first PES has one
    // Each picture's PES ends inside the start code of its last slice,
    // just before its 01; the rest comes in a PES of its own without a
    // time stamp.
    bool split_in_start_code = false;
    unsigned audio_frames = 0;               // MPEG audio frames, interleaved; more than pictures: they go on after
    uint64_t first_pts = 90000;
};
std::string make_h264_stream(const h264_plan &plan);
// Number of I-pictures in the plan; how many pictures in all.
unsigned plan_pictures(const stream_plan &plan);

} // namespace tsw

#endif
