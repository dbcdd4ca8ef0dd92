/*
 * Turns decoded frames into files on disk. A picture is converted to RGB24 by to_rgb and encoded
 * by write_png. For the television view, raster_of and place first choose the screen size and the
 * rectangle in it, and the scaled picture is copied onto black. Sound goes through WavWriter,
 * where open comes first, the first frame accepted fixes rate and channel count, and header
 * rewrites the start of the file after each block of samples.
 */
#include "outputs.h"

#include "frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace socview {

namespace {

// Null when the buffer cannot be had. The pixels are not initialised, so callers must fill every
// row. Alignment 0 lets FFmpeg choose the row length, so linesize may exceed width * 3 and rows
// must be stepped by linesize.
FramePtr rgb_frame(int width, int height)
{
    FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_RGB24;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    return f;
}

// The frame scaled to width x height as RGB24 (bicubic, as FFmpeg's own
// conversion does by default: at the picture's own size the pixels are
// those of ffmpeg's PNG output).
FramePtr to_rgb(const AVFrame &src, int width, int height)
{
    SwsContext *sws = sws_getContext(src.width, src.height, static_cast<AVPixelFormat>(src.format), width, height,
                                     AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (sws == nullptr)
        return nullptr;
    FramePtr out = rgb_frame(width, height);
    if (out)
        sws_scale(sws, src.data, src.linesize, 0, src.height, out->data, out->linesize);
    // Reached with or without an output frame, so the context is freed on both paths.
    sws_freeContext(sws);
    return out;
}

// Encodes wholly in memory before touching the disk, so an encoding failure creates no file. Each
// failing path sets why.
bool write_png(const AVFrame &rgb, const std::string &path, std::string &why)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) {
        why = "no PNG encoder in this FFmpeg";
        return false;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->width = rgb.width;
    ctx->height = rgb.height;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    // A video encoder wants a time base before it opens; a lone picture has no timing for it to
    // affect.
    ctx->time_base = AVRational{1, 25};
    AVPacket *pkt = av_packet_alloc();
    // The PNG encoder holds nothing back, so one frame gives its packet at once and no flush is
    // needed.
    bool ok = avcodec_open2(ctx, codec, nullptr) >= 0 && avcodec_send_frame(ctx, &rgb) >= 0 &&
              avcodec_receive_packet(ctx, pkt) >= 0;
    if (!ok) {
        why = "PNG encoding failed";
    } else {
        const std::string temporary = path + ".part";
        std::FILE *f = std::fopen(temporary.c_str(), "wb");
        ok = f != nullptr && std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), f) == static_cast<size_t>(pkt->size);
        // fclose comes before ok in the condition so that an opened file is closed even after a
        // short write. Its result counts too: a full disk may show only when the buffer is flushed
        // here.
        ok = (f != nullptr && std::fclose(f) == 0) && ok;
        // Whole files only: a reader never sees half a picture.
        ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
        if (!ok)
            why = "cannot write " + path;
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok;
}

} // namespace

Raster raster_of(const socsim::ScreenSettings &s)
{
    Raster r;
    switch (s.standard) {
    case 1: case 3: r = {720, 480, 4, 3}; break;      // NTSC, 480p
    case 2: case 4: r = {720, 576, 4, 3}; break;      // PAL, 576p
    case 120: case 121: r = {1280, 720, 16, 9}; break;
    default: break;                                   // 1080 lines (122, 123, ...)
    }
    // Both values must be set to replace the standard's aspect, and only the aspect changes.
    // Standard 2 with 16:9 stays 720 x 576 but is shown wide.
    if (s.aspect_width != 0 && s.aspect_height != 0) {
        r.aspect_width = static_cast<int>(s.aspect_width);
        r.aspect_height = static_cast<int>(s.aspect_height);
    }
    return r;
}

Placement place(const socsim::ScreenSettings &s, const Raster &r, int picture_width, int picture_height,
                AVRational sample_aspect)
{
    // Window values are in 1/4096 of the raster, and larger ones count as 4096. On 1920 pixels
    // 2048 gives 960. The product is taken in 64 bits.
    auto span = [](uint32_t v, int whole) { return static_cast<int>(std::min<uint64_t>(v, 4096) * whole / 4096); };
    // A window that begins at or beyond the raster's edge keeps its last
    // pixel: the picture never lands outside the screen.
    const int wx = std::min(span(s.window[0], r.width), r.width - 1);
    const int wy = std::min(span(s.window[1], r.height), r.height - 1);
    // The size is cut to what remains beyond the origin: at x = 1440 of 1920 a full-width window
    // keeps 480 pixels. The minimum of one keeps the divisions below away from zero.
    const int ww = std::max(1, std::min(span(s.window[2], r.width), r.width - wx));
    const int wh = std::max(1, std::min(span(s.window[3], r.height), r.height - wy));
    // Widths in units of the television's height: a raster pixel is
    // (aspect_width / aspect_height) / (width / height) of a square one.
    const double pixel = static_cast<double>(r.aspect_width) * r.height / (static_cast<double>(r.aspect_height) * r.width);
    // A sample aspect that is not set counts as square pixels.
    const double sar = sample_aspect.num > 0 && sample_aspect.den > 0 ? av_q2d(sample_aspect) : 1.0;
    const double picture = static_cast<double>(picture_width) * sar / picture_height;
    const double window = ww * pixel / wh;
    Placement p;
    // A picture wider than the window takes its full width, else its full height. A 16:9 picture
    // on a 720 x 576 raster at 4:3 has pixel 1.067, picture 1.778 and window 1.333, so it becomes
    // 720 x 432. A 4:3 picture on 1920 x 1080 becomes 1440 x 1080.
    if (picture > window) {
        p.width = ww;
        p.height = std::clamp(static_cast<int>(ww * pixel / picture + 0.5), 1, wh);
    } else {
        p.height = wh;
        p.width = std::clamp(static_cast<int>(wh * picture / pixel + 0.5), 1, ww);
    }
    // The bars are equal; an odd pixel left over goes to the right or the bottom. In the 720 x 432
    // case y is 72.
    p.x = wx + (ww - p.width) / 2;
    p.y = wy + (wh - p.height) / 2;
    return p;
}

// The sample aspect is not applied: an anamorphic picture comes out as stored, not as displayed.
bool write_picture_png(const AVFrame &f, const std::string &path, std::string &why)
{
    FramePtr rgb = to_rgb(f, f.width, f.height);
    if (!rgb) {
        why = "cannot convert the picture";
        return false;
    }
    return write_png(*rgb, path, why);
}

bool write_screen_png(const AVFrame &f, const socsim::ScreenSettings &s, const std::string &path, std::string &why)
{
    const Raster r = raster_of(s);
    const Placement p = place(s, r, f.width, f.height, f.sample_aspect_ratio);
    FramePtr screen = rgb_frame(r.width, r.height);
    FramePtr picture = to_rgb(f, p.width, p.height);
    if (!screen || !picture) {
        why = "cannot compose the screen";
        return false;
    }
    // The new frame holds undefined bytes, so it is blacked first. This goes row by row because of
    // the padding after each row.
    for (int y = 0; y < r.height; ++y)
        std::memset(screen->data[0] + static_cast<ptrdiff_t>(y) * screen->linesize[0], 0, static_cast<size_t>(r.width) * 3);
    // Nothing is clipped here: the copy relies on place keeping the rectangle inside the raster.
    // Three bytes make a pixel, hence p.x * 3.
    for (int y = 0; y < p.height; ++y)
        std::memcpy(screen->data[0] + static_cast<ptrdiff_t>(p.y + y) * screen->linesize[0] + p.x * 3,
                    picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0], static_cast<size_t>(p.width) * 3);
    return write_png(*screen, path, why);
}

// ---------------------------------------------------------------- WAV

WavWriter::~WavWriter()
{
    // Without an open file there is nothing to finish or close.
    if (file_ != nullptr) {
        header();
        std::fclose(file_);
    }
}

bool WavWriter::open(const std::string &path, std::string &why)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        why = "cannot write " + path;
        return false;
    }
    // No frame is known yet, so this header carries rate 0, no channels and no data.
    header();
    return true;
}

// Builds the header in memory, writes it at offset 0 and moves the position back to the end, so
// that the next samples are appended.
void WavWriter::header()
{
    // WAVE_FORMAT_EXTENSIBLE beyond two channels, so the layout is kept.
    const bool extensible = channels_ > 2;
    const uint32_t format_size = extensible ? 40 : 16;
    // samples_ counts per channel: 48000 stereo samples are 48000 * 2 * 2 = 192000 bytes.
    const uint64_t data = samples_ * static_cast<uint64_t>(std::max(channels_, 1)) * 2;
    const uint32_t data_size = static_cast<uint32_t>(std::min<uint64_t>(data, 0xFFFFFFF0u));
    std::vector<uint8_t> h;
    // Writes the low n bytes of v, lowest first, whatever the host's byte order: 0xFFFE becomes FE
    // FF.
    auto put = [&h](uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto tag = [&h](const char *t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size counts what follows its own field. With the 16-byte format and no data that is
    // 36.
    put(4 + 8 + format_size + 8 + data_size, 4);
    tag("WAVE");
    tag("fmt ");
    put(format_size, 4);
    put(extensible ? 0xFFFE : 1, 2);
    put(static_cast<uint64_t>(channels_), 2);
    put(static_cast<uint64_t>(rate_), 4);
    put(static_cast<uint64_t>(rate_) * static_cast<uint64_t>(channels_) * 2, 4);
    put(static_cast<uint64_t>(channels_) * 2, 2);
    put(16, 2);
    if (extensible) {
        // The 40 bytes of format are the 16 basic ones, this 2-byte length and the 22 bytes it
        // announces.
        put(22, 2);
        put(16, 2);
        put(channel_mask_, 4);
        // KSDATAFORMAT_SUBTYPE_PCM
        static const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        h.insert(h.end(), pcm, pcm + 16);
    }
    tag("data");
    put(data_size, 4);
    const long end = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), file_);
    // On the first call end is 0, so the position goes to 44, just past the header.
    std::fseek(file_, end > static_cast<long>(h.size()) ? end : static_cast<long>(h.size()), SEEK_SET);
    // Unflushed bytes would be lost with the process if it were killed.
    std::fflush(file_);
}

bool WavWriter::write(const AVFrame &f, std::string &why)
{
    // Without a file sound is dropped and counts as success, so a caller need not ask whether one
    // is open.
    if (file_ == nullptr)
        return true;
    const int channels = f.ch_layout.nb_channels;
    if (channels <= 0 || f.sample_rate <= 0) {
        why = "a frame without rate or channels";
        return false;
    }
    // Rate 0 means no frame has come yet; the check above keeps a zero rate from being stored.
    if (rate_ == 0) {
        rate_ = f.sample_rate;
        channels_ = channels;
        // Only a native-order layout carries a bit mask. For others 0 is written, which assigns no
        // speakers.
        channel_mask_ = f.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? f.ch_layout.u.mask : 0;
    } else if (rate_ != f.sample_rate || channels_ != channels) {
        why = "the sound changes to " + std::to_string(f.sample_rate) + " Hz, " + std::to_string(channels) +
              " channels: left out of the file (" + std::to_string(rate_) + " Hz, " + std::to_string(channels_) + ")";
        return false;
    }
    const auto format = static_cast<AVSampleFormat>(f.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // With the planar variant folded into the packed one, the switch below serves both.
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    std::vector<int16_t> out(static_cast<size_t>(f.nb_samples) * static_cast<size_t>(channels));
    for (int i = 0; i < f.nb_samples; ++i)
        for (int c = 0; c < channels; ++c) {
            // Planar sound has one plane per channel, packed sound interleaves in plane 0. Sample
            // 5 of the second stereo channel is plane 1, index 5, or plane 0, index 11.
            const int plane = planar ? c : 0;
            const int index = planar ? i : i * channels + c;
            const uint8_t *base = f.extended_data[plane];
            double v = 0;
            int16_t s = 0;
            switch (packed) {
            case AV_SAMPLE_FMT_S16: s = reinterpret_cast<const int16_t *>(base)[index]; break;
            // Keeps the upper 16 bits without rounding.
            case AV_SAMPLE_FMT_S32: s = static_cast<int16_t>(reinterpret_cast<const int32_t *>(base)[index] >> 16); break;
            // Unsigned samples centre on 128: 0 becomes -32768 and 255 becomes 32512.
            case AV_SAMPLE_FMT_U8: s = static_cast<int16_t>((base[index] - 128) << 8); break;
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_DBL:
                // Full scale is 1.0, which gives 32768 and is clipped to 32767; -1.0 gives exactly
                // -32768.
                v = packed == AV_SAMPLE_FMT_FLT ? reinterpret_cast<const float *>(base)[index]
                                                : reinterpret_cast<const double *>(base)[index];
                // As FFmpeg's own conversion to 16 bits: round, then clip.
                s = static_cast<int16_t>(std::clamp(std::lrint(v * 32768.0), -32768L, 32767L));
                break;
            default:
                // Nothing of the frame has been written yet, since samples reach the file only
                // after the whole loop.
                why = "a sample format the file cannot take";
                return false;
            }
            out[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = s;
        }
    std::fwrite(out.data(), sizeof(int16_t), out.size(), file_);
    samples_ += static_cast<uint64_t>(f.nb_samples);
    header();
    return true;
}

} // namespace socview
