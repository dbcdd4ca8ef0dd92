// The file-player stand-in's probe on the first bytes of anything a file
// or a server may hand over: it must never read outside them, whatever the
// packets' adaptation fields and the sections' lengths say, and what it
// takes must be a stream the decoders play. An ASF file goes through the
// stand-in's own ASF header reader over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/soc_names.h"
#include "probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string why;
    const auto r = rmfp::probe({data, size}, why);
    if (r && r->kind == rmfp::container::asf) {
        // An audio stream, when there is one, of a codec the forms take.
        const uint16_t tag = r->asf.audio_format_tag;
        if (tag != rmfp::asf_format_wma && tag != rmfp::asf_format_wma_pro && tag != 0)
            std::abort();
    } else if (r) {
        if (r->video_pid > rmfp::no_pid || r->audio_pid > rmfp::no_pid || r->pmt_pid > rmfp::no_pid)
            std::abort();
        if (r->video_codec != SOC_VIDEO_CODEC_MPEG && r->video_codec != SOC_VIDEO_CODEC_H264)
            std::abort();
        if ((r->audio_pid == rmfp::no_pid) != (r->audio_format == 0))
            std::abort();
        if (size < media::ts::packet_size * 2)
            std::abort();   // a PAT and a PMT take a packet each at least
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
