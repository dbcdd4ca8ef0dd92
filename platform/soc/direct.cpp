// Decoders fed straight from the program, without the demux task: the
// WMV3 video decoder and the WMA / WMA Pro audio decoder take each payload
// of an ASF file with its presentation time record and send flags. The
// records they need first (the WMV3 sequence, the WMA format) are checked
// field by field, and so are the end-of-stream markers.
#include <cstring>

#include "instance.h"

using namespace socsim;

namespace {

constexpr uint32_t send_flags_key = SOC_SEND_FLAGS_KEY;
constexpr uint32_t wma_format = SOC_AUDIO_FORMAT_WMA;
constexpr uint32_t wma_pro_format = SOC_AUDIO_FORMAT_WMA_PRO;
// Milliseconds beyond this are a time before the preroll gone round.
constexpr uint64_t latest_ms = uint64_t{1} << 40;

} // namespace

namespace socsim {

bool end_marker_known(uint32_t kind)
{
    return kind == SOC_END_MARK_VIDEO || kind == SOC_END_MARK_AUDIO || kind == SOC_END_MARK_VIDEO_DIRECT ||
           kind == SOC_END_MARK_AUDIO_DIRECT;
}

bool wmv_sequence_empty(const soc::VideoSequence &r)
{
    return r.header == 0 && r.width == 0 && r.height == 0 && r.width_mb == 0 && r.height_mb == 0;
}

// 26/4117: sequence header, width, height (16-bit each) and both in
// macroblocks, rounded up. All zero: a file without video, which the
// players set up all the same; the decoder then takes no payload.
std::string wmv_sequence_problem(const Decoder &d, const soc::VideoSequence &r)
{
    if (d.codec != wmv_codec)
        return "a WMV3 sequence needs the WMV codec (4136 = 6) first";
    if (wmv_sequence_empty(r))
        return {};
    const uint32_t width = r.width;
    const uint32_t height = r.height;
    if ((r.header >> 30) > 1)
        return "not a simple or main profile sequence header";
    if (width == 0 || height == 0 || width > d.profile_width || height > d.profile_height)
        return "picture size 0 or beyond the profile the decoder was sized for";
    if (r.width_mb != (width + 15) / 16 || r.height_mb != (height + 15) / 16)
        return "size in macroblocks does not match the picture size";
    return {};
}

// 28/4213, laid out as the players fill it.
std::string wma_format_problem(const Decoder &d, const soc::WmaFormat &r)
{
    if (d.format != wma_format && d.format != wma_pro_format)
        return "the WMA format record needs the format (4196) 7 or 8 first";
    const bool pro = d.format == wma_pro_format;
    if (r.format_tag != (pro ? 0x0162 : 0x0161))
        return "format tag is not the one of format " + std::to_string(d.format);
    if (r.sample_rate == 0 || r.sample_rate > 192000)
        return "sample rate 0 or beyond 192000";
    if (r.channels == 0 || r.channels > 8 || r.zero9 != 0)
        return "channels not 1 to 8";
    if (r.bits_per_second == 0 || r.bits_per_second % 8 != 0 || r.block_bits == 0 || r.block_bits % 8 != 0)
        return "bytes per second and block alignment must be given in bits";
    if (!pro && (r.codec_word1 != 0 || r.codec_word2 != 0))
        return "WMA has no WMA Pro codec words";
    if (r.zero26 != 0 || r.zero28 != 0 || r.word32 != 3 || r.word36 != 2 || r.zero40 != 0 || r.zero44 != 0 ||
        r.zero304 != 0 || r.zero328 != 0)
        return "fixed fields not 0, 3, 2 as the decoder takes them";
    return {};
}

void Decoder::payload(const uint8_t *data, std::size_t size, std::optional<uint64_t> pts, bool key, Stc &stc,
                      uint64_t now)
{
    ++count.payloads;
    count.keys += key ? 1 : 0;
    count.bytes_in += size;
    const bool begins = !pts || !last_payload_pts_ || *pts != *last_payload_pts_;
    last_payload_pts_ = pts;
    if (Viewer *v = viewer())
        v->payload(*this, data, size, pts, begins, now);
    if (begins) {
        ++count.objects;
        if (pts)
            pts_pending_ = pts;
        start_unit(key ? 1 : 2, stc, now);
    }
    if (cur_pending_) {
        cur_bytes_ += static_cast<uint32_t>(size);
        level += static_cast<uint32_t>(size);
    }
}

} // namespace socsim

RMstatus DecoderModule::send_direct(RUA &rua, Call &call, const uint8_t *data, uint32_t size, const void *info,
                                    uint32_t flags)
{
    auto refuse = [&](const std::string &why) {
        call.note("module " + std::to_string(module) + ": " + why);
        return RM_STATUS_ERROR;
    };
    if (!opened)
        return refuse("decoder not open");
    if (video && (codec != wmv_codec || !sequence_set))
        return refuse("payloads need the WMV codec (4136 = 6) and its sequence (4117)");
    if (!video && !format_set)
        return refuse("payloads need the WMA format (4213)");
    if (flags != 0 && flags != send_flags_key)
        return refuse("unknown send flags " + std::to_string(flags));
    if (size > capacity)
        return refuse("payload larger than the bitstream buffer");
    std::optional<uint64_t> pts;
    if (info != nullptr) {
        const auto record = soc::record_from<soc::PresentationTime>(static_cast<const uint8_t *>(info));
        if (record.present == 1) {
            uint64_t ms = record.time;
            if (ms > latest_ms) {
                call.note("module " + std::to_string(module) + ": time before the start, taken as 0");
                ms = 0;
            }
            pts = ms * ticks_per_second / rua.stc.clock_base;
        }
    }
    if (!has_room(size)) {
        rua.idle();
        return RM_STATUS_PENDING;
    }
    direct = true;
    if (run == Run::stopped) {
        // Nothing decodes it; it only fills the bitstream buffer.
        ++count.payloads;
        held += size;
    } else {
        payload(data, size, pts, flags == send_flags_key, rua.stc, rua.sim_now);
    }
    rua.advance_to(rua.sim_now);
    return RM_STATUS_OK;
}
