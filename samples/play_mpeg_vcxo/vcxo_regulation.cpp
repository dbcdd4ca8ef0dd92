#include "vcxo_regulation.h"

#include <cstring>

#include "decoder_helpers.h"
#include "soc_runtime.h"

namespace vcxo {

namespace {

// Signed 32-bit arithmetic as the box does it, wrapping instead of
// overflowing.
int32_t diff32(uint32_t a, uint32_t b)
{
    // 5 minus 10 gives 4294967291, read back as -5.
    return static_cast<int32_t>(a - b);
}

uint32_t magnitude(int32_t v)
{
    // Negated as unsigned, because the lowest value, -2^31, has no positive int32_t.
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// A time that wrapped past 2^32 between old and new: both move on by the
// ring's span, so that their difference stays that of the unwrapped times.
void unwrap(uint32_t &old_value, uint32_t &new_value)
{
    // Example: 4290000000, then 22032704 after 27000000 ticks. Shifted, they become 23382704 and
    // 50382704, in order again and still 27000000 apart.
    if (new_value < old_value && new_value < wrap_shift && old_value > wrap_old_above) {
        old_value += wrap_shift;
        new_value += wrap_shift;
    }
}

} // namespace

void start(vcxo_context &ctx, uint64_t now_ms)
{
    // Zero marks a position not yet written; take_sample() refuses to compare with it.
    std::memset(ctx.demux_times, 0, sizeof ctx.demux_times);
    std::memset(ctx.decoder_times, 0, sizeof ctx.decoder_times);
    ctx.ring_index = 0;
    ctx.reference_offset = 0;
    ctx.sample_count = 0;
    ctx.last_regulation_ms = now_ms;
}

bool due(const vcxo_context &ctx, uint64_t now_ms)
{
    return now_ms - ctx.last_regulation_ms >= period_ms;
}

sample_outcome take_sample(vcxo_context &ctx, uint32_t a, uint32_t b)
{
    const uint16_t at = ctx.ring_index;
    ctx.demux_times[at] = a;
    ctx.decoder_times[at] = b;
    ++ctx.sample_count;
    // Equality, not "at least": the offset is fixed once and later samples leave it alone.
    if (ctx.sample_count == ring_size) {
        uint64_t sum = 0;
        // The sum needs 64 bits, since twenty magnitudes may each reach 2^31. The sample just
        // stored, in the last position, is left out.
        for (unsigned i = 0; i + 1 < ring_size; ++i)
            sum += magnitude(diff32(ctx.decoder_times[i], ctx.demux_times[i]));
        ctx.reference_offset = sum / (ring_size - 1);
    }
    sample_outcome out{false, 0, static_cast<uint16_t>((at + 1) % ring_size), 0, false};
    uint32_t ao = ctx.demux_times[out.next_index];
    uint32_t bo = ctx.decoder_times[out.next_index];
    uint32_t an = a;
    uint32_t bn = b;
    // Works on copies, so the ring keeps the raw times. Each clock is unwrapped by itself, as the
    // two may wrap at different samples.
    unwrap(ao, an);
    unwrap(bo, bn);
    if (ao < an && ao != 0 && bo < bn && bo != 0) {
        out.compare = true;
        const uint32_t now_gap = static_cast<uint32_t>(diff32(bn, an));
        const uint32_t old_gap = static_cast<uint32_t>(diff32(bo, ao));
        // Equals the new gap plus six times its change: gaps of 900, then 1000, give 7000 - 5400 =
        // 1600.
        out.e = static_cast<int32_t>(7u * now_gap - 6u * old_gap);
        out.d = magnitude(out.e);
        out.behind = static_cast<int32_t>(now_gap) < 0;
    }
    return out;
}

uint32_t next_frequency(uint32_t frequency, uint32_t d, uint64_t reference_offset)
{
    const bool offset_fits = reference_offset <= UINT32_MAX;
    // The last step down starts at 999761000 and lands on 999760000, 240 steps below nominal.
    if ((!offset_fits || d < reference_offset) && frequency > lowest_to_decrease)
        return frequency - frequency_step;
    if (offset_fits && d > reference_offset && frequency < highest_to_increase)
        return frequency + frequency_step;
    return frequency;
}

uint32_t next_frequency(uint32_t frequency, const sample_outcome &s, uint64_t reference_offset)
{
    // D equal to the offset leaves the frequency as it is, whichever side
    // the decoder is on and whatever the sign of E: a single value, so it
    // cannot keep the loop from turning back.
    if ((!s.behind && s.e >= 0) || s.d == reference_offset)
        return next_frequency(frequency, s.d, reference_offset);
    // The offset fits in 31 bits: it is the mean magnitude of signed 32-bit
    // differences.
    const int64_t reference = s.behind ? -static_cast<int64_t>(reference_offset) : static_cast<int64_t>(reference_offset);
    if (reference_offset > UINT32_MAX || s.e < reference) {
        if (frequency > lowest_to_decrease)
            return frequency - frequency_step;
        return frequency;
    }
    if (s.e > reference && frequency < highest_to_increase)
        return frequency + frequency_step;
    return frequency;
}

void finish(vcxo_context &ctx, uint64_t now_ms, uint16_t next_index)
{
    ctx.last_regulation_ms = now_ms;
    ctx.ring_index = next_index;
}

} // namespace vcxo

extern "C" RMstatus regulate_vcxo(vcxo_context *ctx)
{
    const uint64_t now_ms = RMGetTimeInMicroSeconds() / 1000;
    if (!vcxo::due(*ctx, now_ms))
        return RM_STATUS_OK;
    RUA *instance = ctx->player.instance;
    uint32_t hz = vcxo::demux_time_hz;
    uint32_t demux_time[4] = {0, 0, 0, 0};
    RMstatus status = RUAExchangeProperty(instance, SOC_MODULE_DEMUX_TASK, SOC_PROP_DEMUX_TIME, &hz, sizeof hz,
                                          demux_time, sizeof demux_time);
    if (status != RM_STATUS_OK)
        return status;
    uint64_t decoder_time = 0;
    status = RUAGetProperty(instance, SOC_MODULE_VIDEO_DECODER, SOC_PROP_VIDEO_TIME, &decoder_time,
                            sizeof decoder_time);
    if (status != RM_STATUS_OK)
        return status;
    // The decoder counts in 45 kHz: doubled, it is comparable with the demux
    // task's 90 kHz.
    const uint32_t b = static_cast<uint32_t>(decoder_time) << 1;
    const vcxo::sample_outcome s = vcxo::take_sample(*ctx, demux_time[0], b);
    if (s.compare) {
        vcxo::clock_generator_record record{0, 0};
        // Read first, so that the step starts from the frequency in force and the nominal field is
        // written back unchanged.
        status = RUAGetProperty(instance, SOC_MODULE_CLOCK_GENERATOR, SOC_PROP_CLOCK_GENERATOR_FREQUENCY, &record,
                                sizeof record);
        if (status != RM_STATUS_OK)
            return status;
        const uint32_t next = vcxo::next_frequency(record.frequency, s, ctx->reference_offset);
        if (next != record.frequency) {
            record.frequency = next;
            status = RUASetProperty(instance, SOC_MODULE_CLOCK_GENERATOR, SOC_PROP_CLOCK_GENERATOR_FREQUENCY, &record,
                                    sizeof record, 0);
            if (status != RM_STATUS_OK)
                return status;
        }
    }
    // Also reached without a comparison, or the ring would never fill.
    vcxo::finish(*ctx, now_ms, s.next_index);
    return RM_STATUS_OK;
}
