/*
 * Turns elementary stream bytes into a queue of timed units and shows them against a simulated 90
 * kHz clock. Bytes go one at a time to the scanner for the codec; when it recognises a picture or
 * audio frame, the unit is queued by presentation time and may lock the clock. Showing takes units
 * off the front of the queue once the clock says they are due. The clock is stored as a tick value
 * and the microsecond at which it held, so a change of speed or rate while running first moves
 * both to now.
 */
#include "media.h"

#include <algorithm>
#include <cmath>

namespace socsim {

// ---------------------------------------------------------------- Stc

uint64_t Stc::value(uint64_t now) const
{
    if (!locked)
        return 0;
    // A clock that stands still reads as its base, so whoever halts it must store the current time
    // there first.
    if (!running || now <= base_us_ || speed_num == 0)
        return base_pts_;
    // Microseconds become ticks, scaled by speed and rate: one second at speed 2/1 and rate 1.0
    // adds 180000 ticks.
    const double elapsed = static_cast<double>(now - base_us_) * static_cast<double>(ticks_per_second) /
                           1e6 * speed_num / speed_den * rate;
    return base_pts_ + static_cast<uint64_t>(elapsed);
}

uint64_t Stc::due(uint64_t pts, uint64_t now) const
{
    if (!locked || !running || speed_num == 0)
        return never;
    // A time already reached is due now, not in the past; this also covers the unit the clock has
    // just locked to.
    if (pts <= base_pts_)
        return now;
    // The inverse of value(), rounded up so that the clock has reached pts by then: 3003 ticks
    // ahead at normal speed is 33366.67 us, so 33367.
    const double us = std::ceil(static_cast<double>(pts - base_pts_) * 1e6 /
                                static_cast<double>(ticks_per_second) * speed_den / speed_num / rate);
    const uint64_t t = base_us_ + static_cast<uint64_t>(us);
    return t < now ? now : t;
}

void Stc::lock(uint64_t pts, uint64_t now)
{
    locked = true;
    // With a lead the clock starts past the first unit, so units up to that many ticks later are
    // due at once too.
    base_pts_ = pts + lead;
    base_us_ = now;
}

void Stc::stop(uint64_t now)
{
    if (running) {
        // Freezes the reading while running is still true; afterwards value() returns just the
        // base. An unlocked clock freezes at 0.
        base_pts_ = value(now);
        base_us_ = now;
    }
    running = false;
}

void Stc::start(uint64_t now)
{
    // The time spent standing must not count as elapsed. On a running clock, moving base_us_ alone
    // would throw the time back to base_pts_.
    if (!running)
        base_us_ = now;
    running = true;
}

void Stc::rearm(uint64_t now)
{
    // The old base_pts_ stays but is not visible: an unlocked clock reads 0, and lock() overwrites
    // it.
    locked = false;
    running = true;
    base_us_ = now;
}

void Stc::set_speed(uint32_t num, uint32_t den, uint64_t now)
{
    // Banks the ticks run at the old speed; otherwise the new speed would apply to the whole time
    // since the last base and the clock would jump.
    if (running) {
        base_pts_ = value(now);
        base_us_ = now;
    }
    speed_num = num;
    speed_den = den;
}

void Stc::set_rate(double r, uint64_t now)
{
    // As in set_speed, the time so far is settled at the old rate before the new one takes over.
    if (running) {
        base_pts_ = value(now);
        base_us_ = now;
    }
    rate = r;
}

// ---------------------------------------------------------------- formats

uint32_t mpeg_video_period(uint8_t frame_rate_code)
{
    // 90000 divided by the picture rate, rounded: code 3 is 25 pictures per second, so 3600; code
    // 4 is 29.97, so 3003.
    static const uint32_t periods[9] = {0, 3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
    return frame_rate_code < 9 ? periods[frame_rate_code] : 0;
}

std::optional<AudioFrameInfo> mpeg_audio_frame(const uint8_t h[4])
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const unsigned version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layer = (h[1] >> 1) & 3;    // 3: I, 2: II, 1: III
    const unsigned rate_index = h[2] >> 4;
    const unsigned sr_index = (h[2] >> 2) & 3;
    const unsigned padding = (h[2] >> 1) & 1;
    // Reserved values are refused, and so is rate index 0 (free format), whose frame length can't
    // be worked out from the header.
    if (version == 1 || layer == 0 || rate_index == 0 || rate_index == 15 || sr_index == 3)
        return std::nullopt;
    static const uint16_t rates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2, I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2, II/III
    };
    static const uint32_t sample_rates[3][3] = {
        {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const bool mpeg1 = version == 3;
    const unsigned table = mpeg1 ? (3 - layer) : (layer == 3 ? 3 : 4);
    const uint32_t kbps = rates[table][rate_index];
    const uint32_t sr = sample_rates[mpeg1 ? 0 : (version == 2 ? 1 : 2)][sr_index];
    uint32_t length = 0;
    uint32_t samples = 0;
    if (layer == 3) {
        length = (12 * kbps * 1000 / sr + padding) * 4;
        samples = 384;
    } else if (layer == 2 || mpeg1) {
        // For example, layer II at 192 kbit/s and 48000 Hz: 576 bytes without padding, and 1152
        // samples last 2160 ticks.
        length = 144 * kbps * 1000 / sr + padding;
        samples = 1152;
    } else {
        length = 72 * kbps * 1000 / sr + padding;
        samples = 576;
    }
    // audio_byte subtracts the four header bytes from the length, which must not wrap.
    if (length < 4)
        return std::nullopt;
    return AudioFrameInfo{length, static_cast<uint32_t>(uint64_t{samples} * ticks_per_second / sr)};
}

// ---------------------------------------------------------------- Decoder

bool Decoder::has_room(std::size_t n) const
{
    // Summed in 64 bits, so that a large request can't wrap round and seem to fit.
    return uint64_t{level} + held + n <= capacity;
}

uint64_t Decoder::period_us() const
{
    return period_ * 1000000U / ticks_per_second;
}

void Decoder::start_unit(uint8_t picture_type, Stc &stc, uint64_t now)
{
    // A time stamp is used up by one unit; units without one follow a period after the unit
    // before, skipped pictures included.
    const uint64_t pts = pts_pending_ ? *pts_pending_ : next_pts_;
    pts_pending_.reset();
    next_pts_ = pts + period_;

    // The unit received so far is complete.
    if (cur_pending_)
        for (Unit &u : pending_)
            if (u.seq == unit_seq_)
                u.bytes = cur_bytes_;
    cur_bytes_ = 0;
    ++unit_seq_;

    // An I-picture trick play decodes nothing but I-pictures.
    if (video && run == Run::scanning && picture_type != 1) {
        // With this off, feed leaves the skipped picture's bytes out of the buffer level.
        cur_pending_ = false;
        ++count.skipped;
        return;
    }
    Unit unit{pts, unit_seq_, 0};
    // Pictures can arrive in decoding order, so each is sorted in by time; upper_bound keeps units
    // of equal time in order of arrival.
    auto at = std::upper_bound(pending_.begin(), pending_.end(), pts,
                               [](uint64_t p, const Unit &u) { return p < u.pts; });
    pending_.insert(at, unit);
    cur_pending_ = true;
    ++count.decoded;
    // A reordered picture must not pull the latest time back, but the first unit after a flush
    // may, as after a jump backwards.
    decoded_pts = fresh_ ? pts : std::max(decoded_pts, pts);
    fresh_ = false;
    if (stc.running && !stc.locked)
        stc.lock(pts, now);
}

void Decoder::video_byte(uint8_t b, Stc &stc, uint64_t now)
{
    // Header bytes bypass the start code search. The state lives in members, so a header may be
    // split across calls to feed.
    if (collect_want_ > 0) {
        collected_[collect_have_++] = b;
        if (collect_have_ < collect_want_)
            return;
        collect_want_ = 0;
        if (code_ == 0x00) {
            // The coding type is bits 5 to 3 of the second byte: 0x08 gives 1, an I-picture.
            start_unit(static_cast<uint8_t>((collected_[1] >> 3) & 7), stc, now);
        } else if (code_ == 0xB3) {
            // An unknown rate code yields 0 and the previous period stays.
            const uint32_t p = mpeg_video_period(collected_[3] & 0x0F);
            if (p != 0)
                period_ = p;
        }
        return;
    }
    if (expect_code_) {
        expect_code_ = false;
        code_ = b;
        zeros_ = 0;
        collect_have_ = 0;
        if (b == 0x00)
            collect_want_ = 2;      // temporal reference, then the coding type
        else if (b == 0xB3)
            collect_want_ = 4;      // picture size, then the frame rate code
        return;
    }
    if (b == 0) {
        ++zeros_;
    } else if (b == 1 && zeros_ >= 2) {
        expect_code_ = true;
    } else {
        zeros_ = 0;
    }
}

// H.264 (codec 7): a picture per access unit; the sequence parameters'
// timing information, when there is any, gives the frame period, else the
// default of 25 pictures per second stays.
void Decoder::h264_byte(uint8_t b, Stc &stc, uint64_t now)
{
    const H264Scanner::Step step = h264_.byte(b);
    // The period comes first, because start_unit uses it to predict the next unit's time.
    if (step.period)
        period_ = *step.period;
    if (step.unit)
        start_unit(step.picture_type, stc, now);
}

void Decoder::audio_byte(uint8_t b, Stc &stc, uint64_t now)
{
    // Jumps over the body of a recognised frame, where a chance sync pattern would otherwise start
    // a false unit.
    if (skip_ > 0) {
        --skip_;
        return;
    }
    if (header_have_ == 0) {
        if (b == 0xFF)
            header_[header_have_++] = b;
        return;
    }
    if (header_have_ == 1 && (b & 0xE0) != 0xE0) {
        header_have_ = b == 0xFF ? 1 : 0;
        return;
    }
    header_[header_have_++] = b;
    if (header_have_ < 4)
        return;
    header_have_ = 0;
    const auto frame = mpeg_audio_frame(header_);
    if (!frame)
        return;
    period_ = frame->ticks;
    start_unit(0, stc, now);
    // The header is already consumed: a 576 byte frame leaves 572 to skip.
    skip_ = frame->length - 4;
}

void Decoder::feed(const uint8_t *data, std::size_t size, std::optional<uint64_t> pts, Stc &stc, uint64_t now)
{
    if (Viewer *v = viewer())
        v->bytes(*this, data, size, pts, now);
    if (pts)
        pts_pending_ = pts;
    count.bytes_in += size;
    for (std::size_t i = 0; i < size; ++i) {
        if (video && codec == h264_codec)
            h264_byte(data[i], stc, now);
        else if (video)
            video_byte(data[i], stc, now);
        else
            audio_byte(data[i], stc, now);
        // Checked after the scanner ran, so the byte that completes a header counts for the new
        // unit, and the header bytes before it for the old one.
        if (cur_pending_) {
            ++cur_bytes_;
            ++level;
        }
    }
}

uint64_t Decoder::due_of(const Unit &u, const Stc &stc, uint64_t now) const
{
    switch (run) {
    case Run::playing:
        return stc.due(u.pts, now);
    case Run::scanning:
        // Trick play shows the I-pictures one after the other, each for a
        // picture period, whatever the clock does.
        if (last_show_us_ == never)
            return now;
        // last_show_us_ paces trick play: at 3600 ticks a picture, the next one follows 40000 us
        // later.
        return std::max(now, last_show_us_ + period_us());
    case Run::stopped:
        break;
    }
    return never;
}

bool Decoder::show_due(const Stc &stc, uint64_t now)
{
    bool changed = false;
    while (!pending_.empty() && !hung()) {
        // A copy, since the erase below would invalidate a reference.
        const Unit u = pending_.front();
        const uint64_t due = due_of(u, stc, now);
        if (due > now)
            break;
        pending_.erase(pending_.begin());
        // A unit shown while still arriving has its size in cur_bytes_, not in u.bytes; clearing
        // cur_pending_ keeps its remaining bytes out of the level.
        if (u.seq == unit_seq_ && cur_pending_) {
            level -= std::min(level, cur_bytes_);
            cur_bytes_ = 0;
            cur_pending_ = false;
        } else {
            level -= std::min(level, u.bytes);
        }
        shown_pts = u.pts;
        last_show_us_ = due;
        ++count.shown;
        changed = true;
        if (Viewer *v = viewer())
            v->shown(*this, u.pts, stc.value(due), due);
    }
    return changed;
}

uint64_t Decoder::next_due(const Stc &stc, uint64_t now) const
{
    // The same conditions as in show_due, so that no moment is announced at which nothing would be
    // shown.
    if (pending_.empty() || hung())
        return never;
    return due_of(pending_.front(), stc, now);
}

void Decoder::mark_end(uint64_t now)
{
    eos_marked = true;
    if (Viewer *v = viewer())
        v->end_marked(*this, now);
}

void Decoder::flush()
{
    if (Viewer *v = viewer())
        v->flushed(*this);
    // Must precede the clear. The counters survive a flush, so a decoder that hangs stays hung.
    count.flushed += pending_.size();
    pending_.clear();
    level = 0;
    held = 0;
    decoded_pts = shown_pts;
    fresh_ = true;
    pts_pending_.reset();
    cur_pending_ = false;
    cur_bytes_ = 0;
    last_show_us_ = never;
    // A half-read start code or header must not join up with the first bytes of the next stream.
    zeros_ = 0;
    expect_code_ = false;
    collect_want_ = 0;
    header_have_ = 0;
    skip_ = 0;
    h264_.reset();
    eos_marked = false;
    eos_done = false;
    last_payload_pts_.reset();
}

void Decoder::close()
{
    // Flushes while the configuration still stands, so the viewer hears of the flush before the
    // close.
    flush();
    if (Viewer *v = viewer())
        v->closed(*this);
    stream_record.clear();
    opened = false;
    codec_set = false;
    profile_codec = 0;
    direct = false;
    sequence_set = false;
    format_set = false;
    profile_width = 0;
    profile_height = 0;
    run = Run::stopped;
    memory_address = 0;
    memory_size = 0;
}

} // namespace socsim
