#include "h264.h"

namespace socsim {

namespace {

// NAL unit types the scanner looks at.
constexpr uint8_t nal_slice = 1;
constexpr uint8_t nal_partition_a = 2;
constexpr uint8_t nal_idr_slice = 5;
constexpr uint8_t nal_sei = 6;
constexpr uint8_t nal_sps = 7;
constexpr uint8_t nal_pps = 8;
constexpr uint8_t nal_delimiter = 9;

bool carries_slice_header(uint8_t type)
{
    return type == nal_slice || type == nal_partition_a || type == nal_idr_slice;
}

// Units that, after the slices of a picture, begin the next access unit.
bool opens_access_unit(uint8_t type)
{
    return type == nal_delimiter || type == nal_sei || type == nal_sps || type == nal_pps ||
           (type >= 14 && type <= 18);
}

// Reads bits of an RBSP; running past its end sets failed and yields 0
// from then on, so a cut-short unit is noticed instead of read beyond.
class Bits {
public:
    Bits(const uint8_t *data, std::size_t size) : data_(data), bits_(size * 8) {}

    bool failed = false;

    uint64_t u(unsigned count)
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (pos_ >= bits_) {
                failed = true;
                return 0;
            }
            v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
            ++pos_;
        }
        return v;
    }

    // Exp-Golomb code, unsigned; more than 31 leading zeros is no valid code.
    uint64_t ue()
    {
        unsigned zeros = 0;
        while (!failed && u(1) == 0) {
            if (++zeros > 31) {
                failed = true;
                return 0;
            }
        }
        if (failed)
            return 0;
        return ((uint64_t{1} << zeros) - 1) + u(zeros);
    }

    int64_t se()
    {
        const uint64_t k = ue();
        return (k & 1) != 0 ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
    }

private:
    const uint8_t *data_;
    std::size_t bits_;
    std::size_t pos_ = 0;
};

bool high_profile(uint64_t profile_idc)
{
    switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

void skip_scaling_list(Bits &b, unsigned size)
{
    int64_t last = 8;
    int64_t next = 8;
    for (unsigned j = 0; j < size && !b.failed; ++j) {
        if (next != 0) {
            next = ((last + b.se()) % 256 + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

} // namespace

std::optional<uint64_t> h264_sps_frame_period(const uint8_t *rbsp, std::size_t size)
{
    Bits b(rbsp, size);
    const uint64_t profile_idc = b.u(8);
    b.u(16);  // constraint flags, level
    b.ue();   // seq_parameter_set_id
    if (high_profile(profile_idc)) {
        const uint64_t chroma_format_idc = b.ue();
        if (chroma_format_idc == 3)
            b.u(1);
        b.ue();  // bit depths
        b.ue();
        b.u(1);
        if (b.u(1) != 0) {  // scaling matrices
            const unsigned lists = chroma_format_idc == 3 ? 12 : 8;
            for (unsigned i = 0; i < lists && !b.failed; ++i)
                if (b.u(1) != 0)
                    skip_scaling_list(b, i < 6 ? 16 : 64);
        }
    }
    b.ue();  // log2_max_frame_num_minus4
    const uint64_t poc_type = b.ue();
    if (poc_type == 0) {
        b.ue();
    } else if (poc_type == 1) {
        b.u(1);
        b.se();
        b.se();
        const uint64_t cycle = b.ue();
        if (cycle > 255)
            return std::nullopt;
        for (uint64_t i = 0; i < cycle && !b.failed; ++i)
            b.se();
    }
    b.ue();  // max_num_ref_frames
    b.u(1);
    b.ue();  // size in macroblocks
    b.ue();
    if (b.u(1) == 0)  // frame_mbs_only_flag
        b.u(1);
    b.u(1);
    if (b.u(1) != 0) {  // cropping
        for (int i = 0; i < 4; ++i)
            b.ue();
    }
    if (b.failed || b.u(1) == 0)  // no VUI
        return std::nullopt;
    if (b.u(1) != 0 && b.u(8) == 255)  // aspect ratio, extended SAR
        b.u(32);
    if (b.u(1) != 0)  // overscan
        b.u(1);
    if (b.u(1) != 0) {  // video signal type
        b.u(4);
        if (b.u(1) != 0)
            b.u(24);
    }
    if (b.u(1) != 0) {  // chroma location
        b.ue();
        b.ue();
    }
    if (b.failed || b.u(1) == 0)  // no timing information
        return std::nullopt;
    const uint64_t units_in_tick = b.u(32);
    const uint64_t time_scale = b.u(32);
    if (b.failed || units_in_tick == 0 || time_scale == 0)
        return std::nullopt;
    // A frame lasts two ticks; anything outside a tick to ten seconds is
    // taken as no timing.
    const uint64_t period = 2 * units_in_tick * 90000 / time_scale;
    if (period == 0 || period > 900000)
        return std::nullopt;
    return period;
}

void H264Scanner::end_nal(Step &step)
{
    if (in_nal_ && type_ == nal_sps)
        step.period = h264_sps_frame_period(rbsp_, have_);
    in_nal_ = false;
}

// The first two fields of a slice header: first_mb_in_slice and slice_type.
// A slice that starts at macroblock 0, or follows a unit that opens an
// access unit (or none yet), begins a new picture.
void H264Scanner::slice_header(Step &step)
{
    Bits b(rbsp_, have_);
    const uint64_t first_mb = b.ue();
    const uint64_t slice_type = b.ue();
    if (b.failed) {
        // Not all there yet; a header that cannot be a code at all is dropped.
        if (have_ >= 8)
            decided_ = true;
        return;
    }
    decided_ = true;
    if (!boundary_ && unit_has_slice_ && first_mb != 0)
        return;
    boundary_ = false;
    unit_has_slice_ = true;
    step.unit = true;
    switch (slice_type % 5) {
    case 2: case 4: step.picture_type = 1; break;  // I, SI
    case 1: step.picture_type = 3; break;          // B
    default: step.picture_type = 2; break;         // P, SP
    }
}

H264Scanner::Step H264Scanner::byte(uint8_t b)
{
    Step step;
    const uint32_t zeros_before = zeros_;
    zeros_ = b == 0 ? zeros_ + 1 : 0;
    if (b == 1 && zeros_before >= 2) {
        end_nal(step);
        header_next_ = true;
        return step;
    }
    if (header_next_) {
        header_next_ = false;
        in_nal_ = true;
        type_ = b & 0x1F;
        have_ = 0;
        decided_ = false;
        if (opens_access_unit(type_))
            boundary_ = true;
        return step;
    }
    if (!in_nal_)
        return step;
    // Emulation prevention: 00 00 03 stands for 00 00.
    if (b == 3 && zeros_before >= 2) {
        zeros_ = 0;
        return step;
    }
    if (have_ < keep)
        rbsp_[have_++] = b;
    if (carries_slice_header(type_) && !decided_)
        slice_header(step);
    return step;
}

} // namespace socsim
