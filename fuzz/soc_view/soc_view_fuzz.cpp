// The SoC stand-in's real decoder on any elementary stream or payloads a
// program might send, under any decoder set-up, with stops and scans in
// between: it must never crash or read outside what it was given, and what
// it decodes must be a picture or sound it can write. The placement of a
// picture on the television must stay inside the raster for any settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../fuzz_input.h"
#include "media/soc_names.h"
#include "outputs.h"
#include "stream_decoder.h"

namespace {

socview::StreamSetup setup_from(FuzzInput &in)
{
    static const uint32_t video_codecs[] = {SOC_VIDEO_CODEC_MPEG, SOC_VIDEO_CODEC_H264, SOC_VIDEO_CODEC_WMV, 9};
    static const uint32_t audio_formats[] = {SOC_AUDIO_FORMAT_MPEG, SOC_AUDIO_FORMAT_WMA, SOC_AUDIO_FORMAT_WMA_PRO};
    socview::StreamSetup s;
    const uint8_t pick = in.byte();
    s.video = (pick & 0x80) == 0;
    s.codec = s.video ? video_codecs[pick % 4] : audio_formats[pick % 3];
    if (s.codec == SOC_VIDEO_CODEC_WMV || (!s.video && s.codec != SOC_AUDIO_FORMAT_MPEG)) {
        // The record as the players fill it, its fields from the input.
        s.record.assign(s.video ? 12 : 332, 0);
        const std::string r = in.take(s.video ? 12 : 48);
        std::copy(r.begin(), r.end(), s.record.begin());
    }
    return s;
}

void check_placement(FuzzInput &in)
{
    socsim::ScreenSettings s;
    for (uint32_t &w : s.window)
        w = in.u16();
    s.standard = in.byte();
    s.aspect_width = in.byte();
    s.aspect_height = in.byte();
    const int width = 1 + in.u16() % 4096;
    const int height = 1 + in.u16() % 4096;
    const AVRational sar{in.byte(), in.byte()};
    const socview::Raster r = socview::raster_of(s);
    const socview::Placement p = socview::place(s, r, width, height, sar);
    if (p.width < 1 || p.height < 1 || p.x < 0 || p.y < 0 || p.x + p.width > r.width || p.y + p.height > r.height)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    FuzzInput in(data, size);
    check_placement(in);
    socview::StreamDecoder decoder(setup_from(in));
    // Pieces: a control byte (bit 0: with a time stamp, bit 1: scanning,
    // bit 2: a payload that begins an object, bits 3-4: stop or end), a
    // length, the bytes.
    while (in.left() > 0) {
        const uint8_t control = in.byte();
        const size_t length = in.u16() % 4096;
        const std::string piece = in.take(length);
        const auto *bytes = reinterpret_cast<const uint8_t *>(piece.data());
        const std::optional<uint64_t> pts =
            control & 1 ? std::optional<uint64_t>(uint64_t{in.u16()} * 1800) : std::nullopt;
        if (control & 4)
            decoder.payload(bytes, piece.size(), pts, (control & 8) != 0);
        else
            decoder.bytes(bytes, piece.size(), pts, (control & 2) != 0);
        if ((control & 0x30) == 0x10)
            decoder.restart();
        else if ((control & 0x30) == 0x20)
            decoder.drain();
        for (const socview::Decoded &d : decoder.out) {
            const AVFrame &f = *d.frame;
            const bool picture = f.width > 0 && f.height > 0;
            const bool sound = f.nb_samples > 0 && f.sample_rate > 0 && f.ch_layout.nb_channels > 0;
            if (!picture && !sound)
                std::abort();
        }
        decoder.out.clear();
        decoder.problems.clear();
        decoder.notices.clear();
    }
    decoder.drain();
    return 0;
}
