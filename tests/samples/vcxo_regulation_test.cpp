// The clock regulation of play_mpeg_vcxo as tables of cases over its pure
// steps: when a regulation is due, what a sample does to the rings, the
// reference offset and the comparison, and where the clock generator's
// frequency goes. No waiting: the times are arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vcxo_regulation.h"

namespace {

vcxo_context fresh(uint64_t now_ms = 0)
{
    vcxo_context ctx;
    std::memset(&ctx, 0xA5, sizeof ctx);   // start() must clear what it owns
    vcxo::start(ctx, now_ms);
    return ctx;
}

struct DueCase {
    const char *name;
    uint64_t last;
    uint64_t now;
    bool due;
};

TEST(VcxoRegulation, IsDueFifteenSecondsAfterTheLastOne)
{
    const DueCase cases[] = {
        {"at once", 1000, 1000, false},
        {"a millisecond short", 1000, 15999, false},
        {"exactly 15 s", 1000, 16000, true},
        {"later", 1000, 100000, true},
        // Unsigned 64-bit: a clock that went back gives a huge difference.
        {"clock went back", 5000, 4999, true},
    };
    for (const DueCase &c : cases) {
        vcxo_context ctx = fresh(c.last);
        EXPECT_EQ(vcxo::due(ctx, c.now), c.due) << c.name;
    }
}

TEST(VcxoRegulation, StartClearsTheStateAndTakesTheTime)
{
    const vcxo_context ctx = fresh(123456789);
    EXPECT_EQ(ctx.last_regulation_ms, 123456789u);
    EXPECT_EQ(ctx.ring_index, 0u);
    EXPECT_EQ(ctx.reference_offset, 0u);
    EXPECT_EQ(ctx.sample_count, 0u);
    for (unsigned i = 0; i < vcxo::ring_size; ++i) {
        EXPECT_EQ(ctx.demux_times[i], 0u);
        EXPECT_EQ(ctx.decoder_times[i], 0u);
    }
}

// Feeds samples (demux time, decoder time) the way the program does: each
// one is stored, then the regulation ends with the ring moving on.
vcxo::sample_outcome feed(vcxo_context &ctx, const std::vector<std::pair<uint32_t, uint32_t>> &samples)
{
    vcxo::sample_outcome last{};
    uint64_t now = ctx.last_regulation_ms;
    for (const auto &[a, b] : samples) {
        last = vcxo::take_sample(ctx, a, b);
        now += 15000;
        vcxo::finish(ctx, now, last.next_index);
    }
    return last;
}

// n samples 15 s apart (1350000 ticks) from a0, the decoder ahead of the
// demux task by gap0 + k at sample k (k from 0).
std::vector<std::pair<uint32_t, uint32_t>> steady(unsigned n, uint32_t a0, uint32_t gap0)
{
    std::vector<std::pair<uint32_t, uint32_t>> s;
    for (unsigned k = 0; k < n; ++k) {
        const uint32_t a = a0 + k * 1350000u;
        s.emplace_back(a, a + gap0 + k);
    }
    return s;
}

TEST(VcxoRegulation, TheFirstTwentySamplesOnlyCollect)
{
    vcxo_context ctx = fresh();
    const auto samples = steady(20, 1000000, 5000);
    for (unsigned k = 0; k < 20; ++k) {
        const auto out = feed(ctx, {samples[k]});
        EXPECT_FALSE(out.compare) << "sample " << k + 1;
        EXPECT_EQ(out.next_index, (k + 1) % 21) << "sample " << k + 1;
        EXPECT_EQ(ctx.demux_times[k], samples[k].first);
        EXPECT_EQ(ctx.decoder_times[k], samples[k].second);
    }
    EXPECT_EQ(ctx.sample_count, 20u);
    EXPECT_EQ(ctx.reference_offset, 0u) << "no offset before the 21st sample";
}

TEST(VcxoRegulation, TheTwentyFirstSampleFixesTheOffsetAndCompares)
{
    vcxo_context ctx = fresh();
    const auto out = feed(ctx, steady(21, 1000000, 5000));
    // Mean of |B - A| over the first 20: 5000 .. 5019, sum 100190 / 20.
    EXPECT_EQ(ctx.reference_offset, 5009u);
    ASSERT_TRUE(out.compare);
    EXPECT_EQ(out.next_index, 0u) << "the oldest position wraps to 0";
    // |7 x 5020 - 6 x 5000| = 5140
    EXPECT_EQ(out.d, 5140u);
    EXPECT_EQ(ctx.ring_index, 0u);

    // The 22nd compares with the 2nd and leaves the offset alone.
    const auto next = feed(ctx, {{1000000 + 21 * 1350000u, 1000000 + 21 * 1350000u + 4000}});
    EXPECT_EQ(ctx.reference_offset, 5009u);
    ASSERT_TRUE(next.compare);
    // |7 x 4000 - 6 x 5001| = 2006
    EXPECT_EQ(next.d, 2006u);
    EXPECT_EQ(next.next_index, 1u);
}

TEST(VcxoRegulation, TheOffsetTakesTheMagnitudeOfSigned32BitDifferences)
{
    vcxo_context ctx = fresh();
    std::vector<std::pair<uint32_t, uint32_t>> s;
    for (unsigned k = 0; k < 21; ++k) {
        const uint32_t a = 1000000 + k * 1350000u;
        // Decoder behind by 3000 on even samples, ahead by 1000 on odd ones.
        s.emplace_back(a, k % 2 == 0 ? a - 3000 : a + 1000);
    }
    feed(ctx, s);
    // Ten of each among the first 20: (10 x 3000 + 10 x 1000) / 20.
    EXPECT_EQ(ctx.reference_offset, 2000u);
}

struct CompareCase {
    const char *name;
    uint32_t ao, bo;   // the pair twenty samples back
    uint32_t an, bn;   // the newest pair
    bool compare;
    uint32_t d;
};

// The ring is filled with 20 pairs whose first (the oldest, compared with
// the 21st) is (ao, bo); the others do not matter for the comparison.
vcxo::sample_outcome compare_with_oldest(const CompareCase &c)
{
    vcxo_context ctx = fresh();
    std::vector<std::pair<uint32_t, uint32_t>> s = {{c.ao, c.bo}};
    for (unsigned k = 1; k < 20; ++k)
        s.emplace_back(7 + k, 9 + k);
    feed(ctx, s);
    return feed(ctx, {{c.an, c.bn}});
}

TEST(VcxoRegulation, ComparesOnlyPairsThatMovedForward)
{
    const CompareCase cases[] = {
        {"both forward", 1000, 6000, 28351000, 28357000, true, 12000},   // |7 x 6000 - 6 x 5000|
        {"decoder behind", 10000, 4000, 28360000, 28353000, true, 13000}, // |7 x -7000 - 6 x -6000|
        {"demux time stands", 1000, 6000, 1000, 28357000, false, 0},
        {"decoder time stands", 1000, 6000, 28351000, 6000, false, 0},
        {"demux time goes back", 50000, 60000, 40000, 28357000, false, 0},
        {"decoder time goes back", 1000, 60000, 28351000, 50000, false, 0},
        {"empty old demux slot", 0, 6000, 28351000, 28357000, false, 0},
        {"empty old decoder slot", 1000, 0, 28351000, 28357000, false, 0},
        // The demux time wraps past 2^32: both move on by 28350000.
        {"demux time wraps", 4290000000u, 4290005000u, 1382704, 4291355000u, true, 63345000},
        // The decoder time wraps, the demux time does not.
        {"decoder time wraps", 4290000000u, 4293000000u, 4291350000u, 1382704, true, 45350000},
        // The old value is not close enough to 2^32: no correction, and
        // the new one is below it.
        {"old value not near the top", 4266617295u, 4266617295u, 1000, 1000, false, 0},
        // The new value is too far past 0 to have wrapped in one span.
        {"new value too far past 0", 4290000000u, 4290005000u, 28350000, 4291355000u, false, 0},
    };
    for (const CompareCase &c : cases) {
        const auto out = compare_with_oldest(c);
        EXPECT_EQ(out.compare, c.compare) << c.name;
        if (c.compare) {
            EXPECT_EQ(out.d, c.d) << c.name;
        }
    }
}

TEST(VcxoRegulation, TheWrapCorrectionKeepsTheDifferences)
{
    // Demux time: old 4290000000, new 1382704 (4291350000 mod 2^32); the
    // decoder time did not wrap. The differences are taken on the
    // corrected values.
    const CompareCase c = {"", 4290000000u, 4290005000u, 1382704, 4291355000u, true, 0};
    const auto out = compare_with_oldest(c);
    ASSERT_TRUE(out.compare);
    // Corrected: Ao 4290000000 + 28350000 = 23382704 (mod 2^32),
    // An 29732704; Bo, Bn unchanged. Bn - An = 4291355000 - 29732704 =
    // 4261622296 = -33345000 signed; Bo - Ao = 4290005000 - 23382704 =
    // 4266622296 = -28345000. |7 x -33345000 - 6 x -28345000| = 63345000.
    EXPECT_EQ(out.d, 63345000u);

    const CompareCase d = {"", 4290000000u, 4293000000u, 4291350000u, 1382704, true, 0};
    const auto o2 = compare_with_oldest(d);
    ASSERT_TRUE(o2.compare);
    // Bo 4293000000 + 28350000 = 26382704, Bn 29732704; A unchanged.
    // Bn - An = 29732704 - 4291350000 = 33350000 (mod 2^32, signed);
    // Bo - Ao = 26382704 - 4290000000 = 31350000.
    // |7 x 33350000 - 6 x 31350000| = 45350000.
    EXPECT_EQ(o2.d, 45350000u);
}

TEST(VcxoRegulation, DIsTakenInSigned32BitArithmetic)
{
    // 7 x 400000000 = 2800000000 overflows: as signed 32 bits it is
    // -1494967296, whose magnitude is D.
    const CompareCase c = {"", 1000, 1000, 2000, 400002000, true, 0};
    const auto out = compare_with_oldest(c);
    ASSERT_TRUE(out.compare);
    EXPECT_EQ(out.d, 1494967296u);
}

struct FrequencyCase {
    const char *name;
    uint32_t frequency;
    uint32_t d;
    uint64_t offset;
    uint32_t next;
};

TEST(VcxoRegulation, TheFrequencyMovesOneStepWithinItsBounds)
{
    const FrequencyCase cases[] = {
        {"below the offset: down", 1000000000, 4999, 5000, 999999000},
        {"above the offset: up", 1000000000, 5001, 5000, 1000001000},
        {"equal to the offset: stays", 1000000000, 5000, 5000, 1000000000},
        {"lowest that still goes down", 999761000, 0, 5000, 999760000},
        {"at the lower bound: stays", 999760999, 0, 5000, 999760999},
        {"below the lower bound: stays", 999760000, 0, 5000, 999760000},
        {"highest that still goes up", 1000239000, 9999, 5000, 1000240000},
        {"at the upper bound: stays", 1000239001, 9999, 5000, 1000239001},
        {"above the upper bound: stays", 1000240000, 9999, 5000, 1000240000},
        // An offset beyond 32 bits counts as above any D: down.
        {"offset beyond 32 bits: down", 1000000000, 0xFFFFFFFF, uint64_t{1} << 32, 999999000},
        {"offset beyond 32 bits at the bound", 999760999, 0xFFFFFFFF, uint64_t{1} << 32, 999760999},
        {"offset 0, D 0: stays", 1000000000, 0, 0, 1000000000},
    };
    for (const FrequencyCase &c : cases)
        EXPECT_EQ(vcxo::next_frequency(c.frequency, c.d, c.offset), c.next) << c.name;
}

// While the decoder's newest time is behind the demux task's, the signed
// E = 7 (Bn - An) - 6 (Bo - Ao) is compared with the offset taken negative;
// ahead of it with E not negative, it is the rule of D above; D = |E| equal
// to the offset leaves the frequency as it is on either side.
struct SignedCase {
    const char *name;
    bool behind;
    int32_t e;
    uint64_t offset;
    uint32_t next;
};

TEST(VcxoRegulation, BehindTheDemuxTaskTheGapPointsTheOtherWay)
{
    const SignedCase cases[] = {
        {"ahead, above the offset: up", false, 5001, 5000, 1000001000},
        {"ahead, below the offset: down", false, 4999, 5000, 999999000},
        {"ahead, equal: stays", false, 5000, 5000, 1000000000},
        // Ahead, but the gap fell through zero (E negative): the box gains
        // on the decoder, its clock is fast whatever |E| is.
        {"ahead, E far below zero: down", false, -9000, 5000, 999999000},
        // Behind: a gap that widens gives E below -offset: the box runs
        // fast, one step down; a gap that closes gives E above it: up.
        {"behind, widening: down", true, -5001, 5000, 999999000},
        {"behind, closing: up", true, -4999, 5000, 1000001000},
        {"behind, equal: stays", true, -5000, 5000, 1000000000},
        {"behind, E through zero: up", true, 3000, 5000, 1000001000},
        // D equal to the offset leaves the frequency as it is on either
        // side, also where E has the other sign; one away from it the
        // signed rule decides.
        {"behind, E = +offset: stays", true, 5000, 5000, 1000000000},
        {"behind, E = +offset - 1: up", true, 4999, 5000, 1000001000},
        {"behind, E = +offset + 1: up", true, 5001, 5000, 1000001000},
        {"ahead, E = -offset: stays", false, -5000, 5000, 1000000000},
        {"ahead, E = -offset + 1: down", false, -4999, 5000, 999999000},
        {"ahead, E = -offset - 1: down", false, -5001, 5000, 999999000},
    };
    for (const SignedCase &c : cases) {
        vcxo::sample_outcome s{true, c.e < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(c.e))
                                             : static_cast<uint32_t>(c.e),
                               0, c.e, c.behind};
        EXPECT_EQ(vcxo::next_frequency(1000000000, s, c.offset), c.next) << c.name;
    }
    // The bounds hold the same way.
    vcxo::sample_outcome down{true, 9000, 0, -9000, true};
    EXPECT_EQ(vcxo::next_frequency(999760999, down, 5000), 999760999u);
    vcxo::sample_outcome up{true, 0, 0, 0, true};
    EXPECT_EQ(vcxo::next_frequency(1000239001, up, 5000), 1000239001u);
}

// The regulation as a closed loop over two simulated hours: every 15 s the
// box's clock (A, running at the clock generator's word) and the stream's
// time as it arrives (B, the sender's pace) are sampled; the decoder's time
// trails the stream by the buffered time, which grows while the box is
// slower than the sender. The word must end near the sender's pace, on the
// right side of nominal, and never at a bound, whether the decoder starts
// ahead of the demux task or behind it.
struct LoopCase {
    const char *name;
    int sender_ppm;
    int64_t start_gap;   // B - A at the start, 90 kHz ticks
};

TEST(VcxoRegulation, TheLoopFollowsTheSenderWhicheverSideTheDecoderIs)
{
    const LoopCase cases[] = {
        {"sender fast, decoder ahead", 100, 45000},
        {"sender fast, decoder behind", 100, -45000},
        {"sender slow, decoder ahead", -100, 45000},
        {"sender slow, decoder behind", -100, -45000},
    };
    for (const LoopCase &c : cases) {
        vcxo_context ctx = fresh();
        uint32_t word = vcxo::nominal_frequency;
        double a = 1000000.0;
        double b = a + static_cast<double>(c.start_gap);
        uint32_t lowest = word;
        uint32_t highest = word;
        for (int k = 0; k < 480; ++k) {
            // 15 s at each side's pace.
            a += 1350000.0 * (static_cast<double>(word) / vcxo::nominal_frequency);
            b += 1350000.0 * (1.0 + c.sender_ppm * 1e-6);
            const vcxo::sample_outcome s = vcxo::take_sample(
                ctx, static_cast<uint32_t>(static_cast<uint64_t>(a)), static_cast<uint32_t>(static_cast<uint64_t>(b)));
            if (s.compare)
                word = vcxo::next_frequency(word, s, ctx.reference_offset);
            vcxo::finish(ctx, ctx.last_regulation_ms + 15000, s.next_index);
            lowest = std::min(lowest, word);
            highest = std::max(highest, word);
        }
        const int64_t ppm_now = (static_cast<int64_t>(word) - vcxo::nominal_frequency) / 1000;
        EXPECT_NEAR(ppm_now, c.sender_ppm, 30) << c.name;
        EXPECT_GT(lowest, 999760000u) << c.name << ": ran to the lower bound";
        EXPECT_LT(highest, 1000240000u) << c.name << ": ran to the upper bound";
    }
}

TEST(VcxoRegulation, TheBoundsAllowTwoHundredFortyStepsEitherSide)
{
    uint32_t f = vcxo::nominal_frequency;
    unsigned down = 0;
    for (uint32_t next; (next = vcxo::next_frequency(f, 0, 1)) != f; f = next)
        ++down;
    EXPECT_EQ(down, 240u);
    EXPECT_EQ(f, 999760000u);
    f = vcxo::nominal_frequency;
    unsigned up = 0;
    for (uint32_t next; (next = vcxo::next_frequency(f, 2, 1)) != f; f = next)
        ++up;
    EXPECT_EQ(up, 240u);
    EXPECT_EQ(f, 1000240000u);
}

} // namespace
