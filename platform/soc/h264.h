// What the simulated video decoder needs of an H.264 elementary stream:
// where each access unit (one picture) begins, its coding type, and the
// frame period when the sequence parameter set carries timing information.
// The scanner takes the stream a byte at a time, so NAL units, start codes
// and slice headers may be split anywhere between PES packets. It never
// keeps more than a bounded piece of a NAL unit and never reads past it.
#ifndef SOC_SIM_H264_H
#define SOC_SIM_H264_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace socsim {

// Ticks (90 kHz) per frame from the timing information of a sequence
// parameter set (its RBSP, emulation prevention bytes removed, from the
// byte after the NAL header); nullopt when it has none or is cut short.
std::optional<uint64_t> h264_sps_frame_period(const uint8_t *rbsp, std::size_t size);

class H264Scanner {
public:
    struct Step {
        bool unit = false;              // a new access unit begins here
        uint8_t picture_type = 0;       // its coding type: 1 I, 2 P, 3 B
        std::optional<uint64_t> period; // a sequence parameter set gave this frame period
    };

    Step byte(uint8_t b);
    void reset() { *this = H264Scanner{}; }

private:
    static constexpr std::size_t keep = 256;  // bytes kept of a NAL unit

    void end_nal(Step &step);
    void slice_header(Step &step);

    uint32_t zeros_ = 0;
    bool header_next_ = false;  // the byte after a start code: the NAL header
    bool in_nal_ = false;
    uint8_t type_ = 0;
    uint8_t rbsp_[keep] = {};
    std::size_t have_ = 0;
    bool decided_ = false;      // the slice header has been read
    bool boundary_ = false;     // the next slice begins a new access unit
    bool unit_has_slice_ = false;
};

} // namespace socsim

#endif
