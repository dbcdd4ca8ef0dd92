#include "stream_decoder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media.h"
#include "media/soc_names.h"
#include "media/soc_records.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace socview {

namespace {

// Bytes looked at before an elementary stream that shows no known start
// is given up on.
constexpr std::size_t detect_limit = 256 * 1024;
// Problems noted one by one; beyond, only counted.
constexpr std::size_t problem_limit = 20;

std::string av_error(int e)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(e, text, sizeof text);
    return text;
}

// The layer (1 to 3) of a valid MPEG audio frame header at p, else 0.
int mpeg_audio_layer(const uint8_t *p)
{
    // The header's two layer bits count downwards: 3 is layer 1 and 1 is layer 3. A second byte of
    // 0xFB gives bits 01, so 4 - 1 = 3.
    return socsim::mpeg_audio_frame(p) ? 4 - ((p[1] >> 1) & 3) : 0;
}

char picture_type(int t)
{
    switch (t) {
    case AV_PICTURE_TYPE_I: return 'I';
    case AV_PICTURE_TYPE_P: return 'P';
    case AV_PICTURE_TYPE_B: return 'B';
    // Audio frames and the rarer picture types end up here.
    default: return '?';
    }
}

// FFmpeg's decoders tell of damage they conceal only in their log: its
// errors are kept here (one thread decodes at a time: the stand-in's lock)
// and handed to the stream that was decoding.
std::vector<std::string> *log_sink = nullptr;

// Lower levels are graver, so warnings and chatter are dropped, as is anything logged while no
// sink is set. Text beyond 255 characters is cut.
void keep_log(void *, int level, const char *format, va_list args)
{
    if (level > AV_LOG_ERROR || log_sink == nullptr)
        return;
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (log_sink->size() < problem_limit)
        log_sink->push_back(text);
}

// Directs FFmpeg's log to sink for the object's lifetime. Callback and pointer are shared by the
// whole process, and the destructor clears the pointer instead of restoring an earlier one, so
// these objects must not be nested.
struct LogTo {
    explicit LogTo(std::vector<std::string> &sink)
    {
        av_log_set_callback(keep_log);
        log_sink = &sink;
    }
    ~LogTo() { log_sink = nullptr; }
};

} // namespace

const char *kind_name(Kind k)
{
    // There is no default, so a compiler can warn when a new Kind is left out.
    switch (k) {
    case Kind::mpeg1_video: return "MPEG-1_video";
    case Kind::mpeg2_video: return "MPEG-2_video";
    case Kind::h264: return "H.264";
    case Kind::wmv3: return "WMV3";
    case Kind::mpeg_audio: return "MPEG_audio";
    case Kind::ac3: return "AC-3";
    case Kind::aac: return "AAC";
    case Kind::wma: return "WMA";
    case Kind::wma_pro: return "WMA_Pro";
    case Kind::unknown: break;
    }
    return "unknown";
}

// Never throws for a codec that cannot open: the failure is recorded in failed_ and problems, and
// later input is ignored.
StreamDecoder::StreamDecoder(StreamSetup setup) : setup_(std::move(setup))
{
    // FFmpeg prints nothing of its own: what matters reaches the trace.
    av_log_set_callback(keep_log);
    pkt_ = av_packet_alloc();
    if (setup_.video && setup_.codec == SOC_VIDEO_CODEC_H264)
        open(Kind::h264);
    else if (setup_.video && setup_.codec == SOC_VIDEO_CODEC_WMV)
        open(Kind::wmv3);
    else if (!setup_.video && setup_.codec == SOC_AUDIO_FORMAT_WMA)
        open(Kind::wma);
    else if (!setup_.video && setup_.codec == SOC_AUDIO_FORMAT_WMA_PRO)
        open(Kind::wma_pro);
    else if (setup_.video && setup_.codec != SOC_VIDEO_CODEC_MPEG)
        problem("video codec " + std::to_string(setup_.codec) + " is not one the decoder knows");
    // MPEG video and audio: the stream itself tells (detect()).
}

// Does not drain: frames still inside the decoder are lost unless drain was called before. Each of
// these calls accepts null.
StreamDecoder::~StreamDecoder()
{
    av_parser_close(parser_);
    avcodec_free_context(&ctx_);
    av_packet_free(&pkt_);
}

// Every problem is counted, but only the first 20 are kept as text; the 21st adds the closing line
// and later ones just raise errors.
void StreamDecoder::problem(const std::string &what)
{
    ++errors;
    if (errors <= problem_limit)
        problems.push_back(what);
    else if (errors == problem_limit + 1)
        problems.push_back("more problems, counted only");
}

bool StreamDecoder::open(Kind k, int layer)
{
    kind_ = k;
    static const AVCodecID mpeg_audio[4] = {AV_CODEC_ID_NONE, AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3};
    AVCodecID id = AV_CODEC_ID_NONE;
    switch (k) {
    case Kind::mpeg1_video: id = AV_CODEC_ID_MPEG1VIDEO; break;
    case Kind::mpeg2_video: id = AV_CODEC_ID_MPEG2VIDEO; break;
    case Kind::h264: id = AV_CODEC_ID_H264; break;
    case Kind::wmv3: id = AV_CODEC_ID_WMV3; break;
    case Kind::ac3: id = AV_CODEC_ID_AC3; break;
    case Kind::aac: id = AV_CODEC_ID_AAC; break;
    case Kind::wma: id = AV_CODEC_ID_WMAV2; break;
    case Kind::wma_pro: id = AV_CODEC_ID_WMAPRO; break;
    case Kind::mpeg_audio: id = mpeg_audio[layer >= 1 && layer <= 3 ? layer : 2]; break;
    case Kind::unknown: break;
    }
    const AVCodec *codec = avcodec_find_decoder(id);
    if (codec == nullptr) {
        failed_ = true;
        problem(std::string("no decoder for ") + kind_name(k) + " in this FFmpeg");
        return false;
    }
    ctx_ = avcodec_alloc_context3(codec);
    // One thread: the pictures come out in the same order on every run.
    ctx_->thread_count = 1;
    ctx_->pkt_timebase = AVRational{1, 90000};
    const std::vector<uint8_t> &r = setup_.record;
    if (k == Kind::wmv3 && r.size() >= sizeof(soc::VideoSequence)) {
        // The sequence header as the file holds it: its first byte is the
        // top byte of the record's word.
        const auto s = soc::record_from<soc::VideoSequence>(r.data());
        ctx_->extradata = static_cast<uint8_t *>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
        ctx_->extradata_size = 4;
        for (int i = 0; i < 4; ++i)
            ctx_->extradata[i] = static_cast<uint8_t>(s.header >> (24 - 8 * i));
        ctx_->width = s.width;
        ctx_->height = s.height;
    }
    if ((k == Kind::wma || k == Kind::wma_pro) && r.size() >= sizeof(soc::WmaFormat)) {
        const auto f = soc::record_from<soc::WmaFormat>(r.data());
        ctx_->sample_rate = static_cast<int>(f.sample_rate);
        av_channel_layout_default(&ctx_->ch_layout, f.channels);
        ctx_->bit_rate = f.bits_per_second;
        ctx_->block_align = static_cast<int>(f.block_bits / 8);
        ctx_->bits_per_coded_sample = f.bits_per_sample;
        const int size = k == Kind::wma ? 6 : 18;
        ctx_->extradata = static_cast<uint8_t *>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        ctx_->extradata_size = size;
        if (k == Kind::wma) {
            // WMA's encoder options sit where the format's extra bytes keep them.
            std::memcpy(ctx_->extradata + 4, &f.codec_options, 2);
        } else {
            ctx_->extradata[0] = f.bits_per_sample;
            ctx_->extradata[2] = f.codec_word1;                  // channel mask, low byte
            std::memcpy(ctx_->extradata + 14, &f.codec_word2, 2);  // decoder options
        }
    }
    const int e = avcodec_open2(ctx_, codec, nullptr);
    if (e < 0) {
        // A context that did not open takes no further call.
        avcodec_free_context(&ctx_);
        failed_ = true;
        problem(std::string("the ") + kind_name(k) + " decoder does not open: " + av_error(e));
        return false;
    }
    // Payloads sent straight come as whole objects; the rest is split by
    // FFmpeg's parser.
    if (k != Kind::wmv3 && k != Kind::wma && k != Kind::wma_pro)
        parser_ = av_parser_init(id);
    return true;
}

// MPEG video: a sequence extension before the first picture makes it
// MPEG-2. Audio: the first frame start tells the layer, or that the stream
// is AC-3 or AAC (ADTS) sent to a decoder set up for MPEG audio.
void StreamDecoder::detect()
{
    const std::vector<uint8_t> &w = waiting_;
    Kind found = Kind::unknown;
    int layer = 0;
    if (setup_.video) {
        bool extension = false;
        // Each call scans all waiting bytes from the start, so a start code split between two
        // calls is still found. The bound leaves room for the byte after the code, which is needed
        // to recognise an extension.
        for (std::size_t i = 0; i + 4 < w.size(); ++i) {
            if (w[i] != 0 || w[i + 1] != 0 || w[i + 2] != 1)
                continue;
            // Start code B5 announces an extension, and a high nibble of 1 makes it the sequence
            // extension.
            if (w[i + 3] == 0xB5 && (w[i + 4] >> 4) == 1)
                extension = true;
            // Code 00 is a picture start, which settles the matter.
            if (w[i + 3] == 0x00) {
                found = extension ? Kind::mpeg2_video : Kind::mpeg1_video;
                break;
            }
        }
    } else {
        for (std::size_t i = 0; i + 3 < w.size(); ++i) {
            // The AC-3 sync word.
            if (w[i] == 0x0B && w[i + 1] == 0x77) {
                found = Kind::ac3;
                break;
            }
            // ADTS has twelve sync bits and layer bits of zero; the mask ignores the version and
            // CRC bits. F1 passes as F0, while FB, MPEG audio layer 3, gives F2 and does not.
            if (w[i] == 0xFF && (w[i + 1] & 0xF6) == 0xF0) {
                found = Kind::aac;
                break;
            }
            if ((layer = mpeg_audio_layer(&w[i])) != 0) {
                found = Kind::mpeg_audio;
                break;
            }
        }
    }
    // Undecided streams simply wait for more bytes until the limit is passed.
    if (found == Kind::unknown) {
        if (w.size() > detect_limit) {
            failed_ = true;
            problem(std::string("no ") + (setup_.video ? "MPEG picture" : "audio frame") + " start in the first " +
                    std::to_string(detect_limit) + " bytes: nothing decoded");
            waiting_.clear();
        }
        return;
    }
    if (found == Kind::ac3 || found == Kind::aac)
        notices.push_back(std::string(kind_name(found)) + " in a decoder set up for MPEG audio: decoded as " +
                           kind_name(found));
    if (!open(found, layer))
        return;
    // With ctx_ now set, this second entry into bytes goes on to the parser and does not come back
    // here. All held bytes are replayed, since the headers before the first picture are needed to
    // decode it.
    std::vector<uint8_t> held;
    held.swap(waiting_);
    const std::optional<uint64_t> pts = waiting_pts_;
    waiting_pts_.reset();
    bytes(held.data(), held.size(), pts, scanning_);
}

void StreamDecoder::bytes(const uint8_t *data, std::size_t size, std::optional<uint64_t> pts, bool scanning)
{
    scanning_ = scanning;
    if (failed_)
        return;
    // A decoder told of the end refuses more data until it is flushed.
    if (drained_)
        restart();
    if (ctx_ == nullptr) {
        // Only the first time seen while waiting is kept; it goes with the start of the replayed
        // bytes.
        if (pts && waiting_pts_ == std::nullopt)
            waiting_pts_ = pts;
        waiting_.insert(waiting_.end(), data, data + size);
        detect();
        return;
    }
    if (parser_ == nullptr) {
        decode(data, size, pts ? static_cast<int64_t>(*pts) : AV_NOPTS_VALUE);
        return;
    }
    int64_t chunk_pts = pts ? static_cast<int64_t>(*pts) : AV_NOPTS_VALUE;
    // The parser reads up to a padding's length past the bytes it is given.
    padded_.assign(data, data + size);
    padded_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    data = padded_.data();
    while (size > 0) {
        uint8_t *unit = nullptr;
        int unit_size = 0;
        const int used = av_parser_parse2(parser_, ctx_, &unit, &unit_size, data, static_cast<int>(size), chunk_pts,
                                          AV_NOPTS_VALUE, 0);
        // The time belongs to one unit only; passing it again would stamp later units with it.
        chunk_pts = AV_NOPTS_VALUE;
        if (used < 0) {
            problem("the parser refused the stream");
            return;
        }
        data += used;
        size -= static_cast<std::size_t>(used);
        // Size 0 means the parser has kept the bytes and needs more before a unit is complete.
        if (unit_size > 0)
            decode(unit, static_cast<std::size_t>(unit_size), parser_->pts);
        // Neither input taken nor a unit given: going round again would never end.
        if (used == 0 && unit_size == 0)
            break;
    }
}

void StreamDecoder::decode(const uint8_t *data, std::size_t size, int64_t pts)
{
    // An empty packet would tell the decoder the stream has ended.
    if (size == 0)
        return;
    // Trick play decodes nothing but I-pictures.
    if (setup_.video && scanning_ && parser_ != nullptr && parser_->pict_type != AV_PICTURE_TYPE_I) {
        ++skipped;
        return;
    }
    av_packet_unref(pkt_);
    if (av_new_packet(pkt_, static_cast<int>(size)) < 0) {
        problem("out of memory");
        return;
    }
    // The packet owns a padded copy, so nothing depends on how long the caller's or the parser's
    // buffer lasts.
    std::memcpy(pkt_->data, data, size);
    pkt_->pts = pts;
    pkt_->dts = AV_NOPTS_VALUE;
    send(pkt_);
}

// Decodes one packet, or ends the stream when pkt is null, and turns what FFmpeg logged meanwhile
// into problems, named after the kind.
void StreamDecoder::send(AVPacket *pkt)
{
    std::vector<std::string> logged;
    {
        LogTo log(logged);
        send_and_receive(pkt);
    }
    for (const std::string &line : logged)
        problem(std::string(kind_name(kind_)) + ": " + line);
}

void StreamDecoder::send_and_receive(AVPacket *pkt)
{
    for (;;) {
        const int e = avcodec_send_packet(ctx_, pkt);
        // The decoder's output is full and the packet was not taken: frames are fetched, then the
        // same packet is offered again.
        if (e == AVERROR(EAGAIN)) {
            receive();
            continue;
        }
        // Data after the end is a problem, whereas a repeated end signal is let pass in silence.
        if (e == AVERROR_EOF && pkt != nullptr)
            problem(std::string(kind_name(kind_)) + ": data after the decoder was told the stream ended");
        else if (e < 0 && e != AVERROR_EOF)
            problem(std::string(kind_name(kind_)) + ": " + av_error(e));
        break;
    }
    receive();
}

void StreamDecoder::receive()
{
    for (;;) {
        FramePtr f(av_frame_alloc());
        const int e = avcodec_receive_frame(ctx_, f.get());
        if (e == AVERROR(EAGAIN) || e == AVERROR_EOF)
            return;
        if (e < 0) {
            problem(std::string(kind_name(kind_)) + ": " + av_error(e));
            return;
        }
        // A frame without a picture or without sound (FFmpeg's AC-3 decoder
        // gives one after a frame it could not size) shows and plays
        // nothing: it is told and dropped.
        const bool empty = setup_.video ? f->width <= 0 || f->height <= 0
                                        : f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0;
        if (empty) {
            problem(std::string(kind_name(kind_)) + ": an empty frame");
            continue;
        }
        Decoded d;
        const int64_t t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        uint64_t step = 3600;
        if (setup_.video) {
            if (ctx_->framerate.num > 0 && ctx_->framerate.den > 0)
                step = static_cast<uint64_t>(90000) * ctx_->framerate.den / ctx_->framerate.num;
        } else if (f->sample_rate > 0) {
            step = static_cast<uint64_t>(f->nb_samples) * 90000 / static_cast<uint64_t>(f->sample_rate);
        }
        d.pts = t != AV_NOPTS_VALUE ? static_cast<uint64_t>(t) : next_pts_.value_or(0);
        next_pts_ = d.pts + step;
        d.type = picture_type(f->pict_type);
        d.frame = std::move(f);
        out.push_back(std::move(d));
    }
}

void StreamDecoder::end_object()
{
    if (!have_object_)
        return;
    have_object_ = false;
    const int64_t pts = object_pts_ ? static_cast<int64_t>(*object_pts_) : AV_NOPTS_VALUE;
    // An audio object holds whole blocks; each goes to the decoder apart.
    const std::size_t block = kind_ == Kind::wma || kind_ == Kind::wma_pro
                                  ? static_cast<std::size_t>(ctx_ != nullptr ? ctx_->block_align : 0)
                                  : 0;
    // Video objects go in one piece, as does audio whose block size is unknown.
    if (block == 0) {
        decode(object_.data(), object_.size(), pts);
    } else {
        bool first = true;
        for (std::size_t at = 0; at < object_.size(); at += block) {
            // Only the first block carries the object's time; receive works out the rest. An
            // object of 3000 bytes in blocks of 1486 gives 1486, 1486 and 28.
            decode(object_.data() + at, std::min(block, object_.size() - at), first ? pts : AV_NOPTS_VALUE);
            first = false;
        }
    }
    object_.clear();
}

void StreamDecoder::payload(const uint8_t *data, std::size_t size, std::optional<uint64_t> pts, bool begins)
{
    // No detection takes place here, so payloads are dropped while no decoder is open.
    if (failed_ || ctx_ == nullptr)
        return;
    if (drained_)
        restart();
    if (begins) {
        // Must run before object_pts_ is replaced, because it still sends the previous object with
        // its own time.
        end_object();
        object_pts_ = pts;
        have_object_ = true;
    }
    // Continuations are ignored until an object has begun, for instance after a restart in
    // mid-object.
    if (have_object_)
        object_.insert(object_.end(), data, data + size);
}

void StreamDecoder::drain()
{
    if (failed_ || drained_)
        return;
    if (ctx_ == nullptr) {
        // Never found a start: what waited is all there was.
        if (!waiting_.empty())
            problem(std::string("no ") + (setup_.video ? "picture" : "audio frame") + " start in " +
                    std::to_string(waiting_.size()) + " bytes: nothing decoded");
        waiting_.clear();
        // drained_ stays false, as no decoder has been told of an end; later bytes go straight on
        // to detection.
        return;
    }
    // The order matters: the gathered object, then the parser's last unit, and only then the end
    // signal, after which the decoder takes no data.
    end_object();
    if (parser_ != nullptr) {
        uint8_t *unit = nullptr;
        int unit_size = 0;
        // Empty input makes the parser release the unit it holds, which it would otherwise end
        // only on seeing the next one start.
        av_parser_parse2(parser_, ctx_, &unit, &unit_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (unit_size > 0)
            decode(unit, static_cast<std::size_t>(unit_size), parser_->pts);
    }
    // The null packet brings out pictures kept back for reordering.
    send(nullptr);
    drained_ = true;
}

void StreamDecoder::restart()
{
    if (failed_)
        return;
    // Puts the held frames into out first; does nothing if the stream is already drained.
    drain();
    if (ctx_ == nullptr) {
        waiting_pts_.reset();
        drained_ = false;
        return;
    }
    // Clears the end state but keeps the decoder open, so the kind is not detected again.
    avcodec_flush_buffers(ctx_);
    if (parser_ != nullptr) {
        // The parser is replaced to forget its partial data. Any id it lists finds the same
        // parser, so the first will do.
        const AVCodecID id = static_cast<AVCodecID>(parser_->parser->codec_ids[0]);
        av_parser_close(parser_);
        parser_ = av_parser_init(id);
    }
    object_.clear();
    have_object_ = false;
    drained_ = false;
    // Otherwise an untimed first frame would continue the old stream's clock.
    next_pts_.reset();
}

} // namespace socview
