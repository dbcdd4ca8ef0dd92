// Keeping the box's clock in step with a live stream: every 15 seconds the
// demux task's time (the box's clock) and the video decoder's time (the
// stream's, as it arrives) are sampled into rings of 21; from the 21st
// sample on, the newest pair is compared with the pair twenty samples
// (at least five minutes) older, and the clock generator's frequency moves
// by one step of 1000 (1 ppm) up or down, at most 240 steps either side.
//
// The arithmetic is pure functions of the context and the two times, so
// that every edge case can be tried without waiting; regulate_vcxo() is
// the program's step, which reads the clock and the times and sets the
// clock generator.
#ifndef PLAY_MPEG_VCXO_REGULATION_H
#define PLAY_MPEG_VCXO_REGULATION_H

#include <cstddef>
#include <cstdint>

#include "box_abi.h"
#include "soc_base.h"
#include "ts_player.h"

namespace vcxo {

inline constexpr unsigned ring_size = 21;

} // namespace vcxo

// The program's context, 248 bytes on the box: the player's head, then the
// regulation state.
struct vcxo_context {
    samples::ts_player_context player;
    uint64_t last_regulation_ms;
    uint32_t demux_times[vcxo::ring_size];
    uint32_t decoder_times[vcxo::ring_size];
    uint16_t ring_index;
    uint64_t reference_offset;   // mean |decoder - demux| of the first 20 samples
    uint64_t sample_count;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(vcxo_context) == 248);
static_assert(offsetof(vcxo_context, last_regulation_ms) == 48);
static_assert(offsetof(vcxo_context, demux_times) == 56);
static_assert(offsetof(vcxo_context, decoder_times) == 140);
static_assert(offsetof(vcxo_context, ring_index) == 224);
static_assert(offsetof(vcxo_context, reference_offset) == 232);
static_assert(offsetof(vcxo_context, sample_count) == 240);
#endif

// Exported: a library of the box may regulate a player's clock too.
BOX_ABI_BEGIN
extern "C" RMstatus regulate_vcxo(vcxo_context *ctx);
BOX_ABI_END

namespace vcxo {

inline constexpr uint64_t period_ms = 15000;
// 315 s at 90 kHz: the span of the ring. A time that wrapped past 2^32
// between the old and the new sample is moved on by it, with the old one.
inline constexpr uint32_t wrap_shift = 28350000;
inline constexpr uint32_t wrap_old_above = 4266617295u;   // 2^32 - wrap_shift - 1
inline constexpr uint32_t nominal_frequency = 1000000000;
inline constexpr uint32_t frequency_step = 1000;
inline constexpr uint32_t lowest_to_decrease = 999760999;   // no decrease at or below
inline constexpr uint32_t highest_to_increase = 1000239001; // no increase at or above
inline constexpr uint32_t demux_time_hz = 90000;

// Module 54's frequency record (4591): frequency, nominal frequency.
struct clock_generator_record {
    uint32_t frequency;
    uint32_t nominal;
};

// Step 21 of the set-up: the rings, index, offset and count cleared, the
// last regulation now.
void start(vcxo_context &ctx, uint64_t now_ms);

// Whether a regulation is due at now_ms (15 s since the last one).
bool due(const vcxo_context &ctx, uint64_t now_ms);

struct sample_outcome {
    bool compare;        // old and new pair both moved forward
    uint32_t d;          // |7 (Bn - An) - 6 (Bo - Ao)|, when compare
    uint16_t next_index; // the oldest position, next to be written
    int32_t e;           // 7 (Bn - An) - 6 (Bo - Ao) with its sign, when compare
    bool behind;         // the decoder's newest time is behind the demux task's (Bn < An)
};

// Stores demux time a and decoder time b, counts the sample, fixes the
// reference offset at the 21st, and compares with the oldest pair.
sample_outcome take_sample(vcxo_context &ctx, uint32_t a, uint32_t b);

// The clock generator's next frequency for d against the reference offset
// (equal to frequency: leave it), while the decoder's time is ahead of the
// demux task's: below the offset the gap between them closes (the box's
// clock runs fast: one step down), above it the gap widens (one step up).
uint32_t next_frequency(uint32_t frequency, uint32_t d, uint64_t reference_offset);

// The same for a comparison as take_sample gives it. While the decoder's
// time is ahead (or level), the gap is the distance to the offset, as
// above. While it is behind, that magnitude points the other way: a gap
// that widens makes D grow although the box's clock runs fast. So the
// signed value is compared with the offset taken negative: above it the
// decoder gains on the box (one step up), below it the box gains (one step
// down). Where D and the gap agree in sign this is exactly the rule above,
// and D equal to the offset leaves the frequency as it is on either side.
uint32_t next_frequency(uint32_t frequency, const sample_outcome &s, uint64_t reference_offset);

// The end of a regulation: its time, and the ring moves on.
void finish(vcxo_context &ctx, uint64_t now_ms, uint16_t next_index);

} // namespace vcxo

#endif
