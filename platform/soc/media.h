// The simulated media path: the system time clock, and decoders that parse
// the elementary stream they receive, count its pictures or audio frames,
// and show them when the clock reaches their presentation time.
#ifndef SOC_SIM_MEDIA_H
#define SOC_SIM_MEDIA_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "h264.h"
#include "viewer.h"
#include "media/soc_names.h"
#include "sim.h"

namespace socsim {

// Presentation times are 90 kHz ticks.
inline constexpr uint64_t ticks_per_second = 90000;

// The video codec numbers of 26/4133 and 26/4136 the decoder knows.
inline constexpr uint32_t mpeg_video_codec = SOC_VIDEO_CODEC_MPEG;
inline constexpr uint32_t wmv_codec = SOC_VIDEO_CODEC_WMV;
inline constexpr uint32_t h264_codec = SOC_VIDEO_CODEC_H264;

// System time clock (module 42). It stands still until it is locked to the
// first picture or frame that arrives after a start, then runs at its speed.
class Stc {
public:
    bool configured = false;
    bool running = false;
    bool locked = false;
    uint32_t speed_num = 1;
    uint32_t speed_den = 1;
    // The clock generator's frequency over its nominal one (module 54), for
    // the time base it drives; kept across a reset of the clock.
    double rate = 1.0;
    // Ticks the clock stands ahead of the time stamp it locks to (the
    // stand-in's SOC_STC_LEAD); kept across a reset.
    uint64_t lead = 0;

    uint64_t value(uint64_t now) const;
    // When the clock reaches pts (never while stopped, unlocked or at speed 0).
    uint64_t due(uint64_t pts, uint64_t now) const;
    void lock(uint64_t pts, uint64_t now);
    void stop(uint64_t now);
    // Runs from where it stands; an unlocked clock locks on the next unit.
    void start(uint64_t now);
    // Forgets the time: the next unit sets it again (a decoder restart).
    void rearm(uint64_t now);
    void set_speed(uint32_t num, uint32_t den, uint64_t now);
    void set_rate(double r, uint64_t now);
    void reset()
    {
        const double r = rate;
        const uint64_t l = lead;
        *this = Stc{};
        rate = r;
        lead = l;
    }

private:
    uint64_t base_pts_ = 0;
    uint64_t base_us_ = 0;
};

enum class Run { stopped, playing, scanning };

// A decoded picture or audio frame waiting to be shown.
struct Unit {
    uint64_t pts = 0;
    uint64_t seq = 0;
    uint32_t bytes = 0;
};

struct DecoderCounters {
    uint64_t bytes_in = 0;
    uint64_t decoded = 0;
    uint64_t shown = 0;
    uint64_t skipped = 0;   // not decoded (scan mode keeps only I-pictures)
    uint64_t flushed = 0;   // decoded but dropped by a stop
    uint64_t eos = 0;
    // Payloads sent straight to the decoder (no demux task).
    uint64_t payloads = 0;
    uint64_t objects = 0;   // media objects: payloads that begin a new presentation time
    uint64_t keys = 0;      // payloads sent as the start of a media object after a key frame
};

class Decoder {
public:
    Decoder(uint32_t module, bool video) : module(module), video(video) {}

    const uint32_t module;
    const bool video;

    // Configuration through properties.
    bool opened = false;
    uint32_t memory_address = 0;
    uint32_t memory_size = 0;
    uint32_t capacity = 0;       // bitstream buffer, bytes
    uint32_t codec = 0;
    uint32_t profile_codec = 0;  // of the profile the decoder was sized for (26/4133)
    uint32_t format = 0;         // audio: 4196
    bool codec_set = false;
    Run run = Run::stopped;
    // Fed with payloads straight from the program (WMV3, WMA, WMA Pro).
    bool direct = false;
    bool sequence_set = false;   // video: the WMV3 sequence record (26/4117)
    bool format_set = false;     // audio: the WMA format record (28/4213)
    uint32_t profile_width = 0;  // of the profile the decoder was sized for
    uint32_t profile_height = 0;
    // The WMV3 sequence record (26/4117) or WMA format record (28/4213) as
    // set, for a real decoder that follows the model (viewer.h).
    std::vector<uint8_t> stream_record;

    // Stream state.
    uint32_t level = 0;          // bytes in the bitstream buffer
    uint32_t held = 0;           // bytes taken while stopped: nothing reads them
    uint64_t decoded_pts = 0;    // latest presentation time decoded
    uint64_t shown_pts = 0;      // presentation time on display / played
    bool eos_marked = false;
    bool eos_done = false;
    DecoderCounters count;
    // A decoder that hangs (SOC_HANG) once it has shown this many units:
    // nothing more is shown, so nothing more leaves its bitstream buffer.
    uint64_t hang_after = never;
    bool hung() const { return count.shown >= hang_after; }
    bool hang_noted = false;

    bool has_room(std::size_t n) const;
    // Elementary stream bytes; pts belongs to the next unit that starts.
    void feed(const uint8_t *data, std::size_t size, std::optional<uint64_t> pts, Stc &stc, uint64_t now);
    // One payload sent straight to the decoder: a payload with a time of
    // its own begins a media object, shown at that time; more payloads of
    // the same time belong to it. Without a time every payload is an object
    // of its own, one period after the one before.
    void payload(const uint8_t *data, std::size_t size, std::optional<uint64_t> pts, bool key, Stc &stc,
                 uint64_t now);
    // Shows what is due; true when anything changed.
    bool show_due(const Stc &stc, uint64_t now);
    uint64_t next_due(const Stc &stc, uint64_t now) const;
    // End of stream reached and everything shown: the event may be raised.
    bool eos_ready() const { return eos_marked && !eos_done && pending_.empty(); }
    // The end-of-stream marker reaches the decoder.
    void mark_end(uint64_t now);
    void flush();
    void close();
    bool has_pending() const { return !pending_.empty(); }
    uint64_t first_pending_pts() const { return pending_.empty() ? 0 : pending_.front().pts; }

private:
    void start_unit(uint8_t picture_type, Stc &stc, uint64_t now);
    void video_byte(uint8_t b, Stc &stc, uint64_t now);
    void h264_byte(uint8_t b, Stc &stc, uint64_t now);
    void audio_byte(uint8_t b, Stc &stc, uint64_t now);
    uint64_t due_of(const Unit &u, const Stc &stc, uint64_t now) const;
    uint64_t period_us() const;

    std::vector<Unit> pending_;  // in presentation order
    std::optional<uint64_t> last_payload_pts_;
    std::optional<uint64_t> pts_pending_;
    uint64_t next_pts_ = 0;
    uint64_t period_ = 3600;     // ticks per unit
    uint64_t unit_seq_ = 0;
    bool fresh_ = true;          // nothing decoded since the last flush
    bool cur_pending_ = false;   // the unit being received is still queued
    uint32_t cur_bytes_ = 0;
    uint64_t last_show_us_ = never;

    // Start-code scanner (video).
    uint32_t zeros_ = 0;
    bool expect_code_ = false;
    uint8_t code_ = 0;
    uint8_t collected_[4] = {};
    uint32_t collect_have_ = 0;
    uint32_t collect_want_ = 0;

    // Access unit scanner (H.264, codec 7).
    H264Scanner h264_;

    // Frame scanner (MPEG audio).
    uint8_t header_[4] = {};
    uint32_t header_have_ = 0;
    uint32_t skip_ = 0;
};

// Length in bytes and duration in 90 kHz ticks of the MPEG audio frame
// whose header is h; nullopt when h is not a valid header.
struct AudioFrameInfo {
    uint32_t length;
    uint32_t ticks;
};
std::optional<AudioFrameInfo> mpeg_audio_frame(const uint8_t h[4]);

// Ticks per picture of an MPEG-1/2 frame rate code (0 when unknown).
uint32_t mpeg_video_period(uint8_t frame_rate_code);

} // namespace socsim

#endif
