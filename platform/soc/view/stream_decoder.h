// One elementary stream decoded with FFmpeg as the SoC's decoder takes it:
// bytes as the demux task hands them over (split into pictures or frames by
// FFmpeg's parser, time stamps attached as the PES packets carried them),
// or whole media objects sent straight by a program. What comes out is in
// output order (pictures in display order), each with its 90 kHz time.
#ifndef SOC_VIEW_STREAM_DECODER_H
#define SOC_VIEW_STREAM_DECODER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace socview {

// What the stream turned out to be.
enum class Kind { unknown, mpeg1_video, mpeg2_video, h264, wmv3, mpeg_audio, ac3, aac, wma, wma_pro };
const char *kind_name(Kind k);

struct Decoded {
    FramePtr frame;
    uint64_t pts = 0;   // 90 kHz
    char type = '?';    // I, P, B (pictures)
};

// What the decoder is set up for, as the model holds it.
struct StreamSetup {
    bool video = false;
    uint32_t codec = 0;                  // video codec (26/4136) or audio format (28/4196)
    std::vector<uint8_t> record;         // WMV3 sequence record or WMA format record
};

class StreamDecoder {
public:
    explicit StreamDecoder(StreamSetup setup);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    // Elementary stream bytes; pts belongs to the next unit that begins in
    // them. While scanning only I-pictures are decoded (the others count
    // as skipped), as the SoC's decoder does in trick play.
    void bytes(const uint8_t *data, std::size_t size, std::optional<uint64_t> pts, bool scanning);
    // A payload sent straight to the decoder; a media object ends where
    // the next one begins (or at the end of the stream).
    void payload(const uint8_t *data, std::size_t size, std::optional<uint64_t> pts, bool begins);
    // No more input: everything held comes out.
    void drain();
    // A stop: what is held is decoded and counted, then dropped by the caller;
    // the next bytes start afresh.
    void restart();

    Kind kind() const { return kind_; }
    std::deque<Decoded> out;             // taken by the caller
    std::vector<std::string> problems;   // taken by the caller (trace notes): what failed
    std::vector<std::string> notices;    // taken by the caller: what is worth knowing
    uint64_t skipped = 0;
    uint64_t errors = 0;

private:
    // MPEG audio: layer 1 to 3, from the first frame's header.
    bool open(Kind k, int layer = 2);
    void detect();
    void parse(const uint8_t *data, std::size_t size, bool flush);
    void decode(const uint8_t *data, std::size_t size, int64_t pts);
    void send(AVPacket *pkt);
    void send_and_receive(AVPacket *pkt);
    void receive();
    void problem(const std::string &what);
    void end_object();

    StreamSetup setup_;
    Kind kind_ = Kind::unknown;
    bool failed_ = false;       // nothing can decode this stream
    AVCodecContext *ctx_ = nullptr;
    AVCodecParserContext *parser_ = nullptr;
    AVPacket *pkt_ = nullptr;
    std::vector<uint8_t> waiting_;              // bytes seen before the kind is known
    std::vector<uint8_t> padded_;               // what the parser reads, with FFmpeg's padding
    std::optional<uint64_t> waiting_pts_;
    bool scanning_ = false;
    bool drained_ = false;
    std::optional<uint64_t> next_pts_;          // for units without a time of their own
    // Media object being gathered (payloads sent straight).
    std::vector<uint8_t> object_;
    std::optional<uint64_t> object_pts_;
    bool have_object_ = false;
};

} // namespace socview

#endif
