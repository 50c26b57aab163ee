/*
 * Tests a spatial voice that places a mono source around a listener. recalculate turns sourceX,
 * sourceY, the listener angle and the sample rate into a per-ear delay in samples, a per-ear gain
 * and a per-ear low-pass biquad, and sizes the delay line to the larger delay plus one. process
 * and tick delay, scale and filter each input sample into the left and right outputs. processGroup
 * does the same for several sources in vector lanes, adding into sums that are already there. The
 * tests check fixed placements, reuse of a precomputed placement, impulse timing, resets, bounds
 * for far or undefined positions, block versus per-sample equality, group sums on each lane
 * family, and allocation.
 */
#include "calvor/dsp/spatial.h"
#include "calvor/simd.h"

#include "support/alloccounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using calvor::dsp::BiquadFilter;
using calvor::dsp::SpatialSource;

namespace
{
// Expected per-ear results for one source position: delays in samples, gains, and low-pass cutoffs
// in Hz.
struct Placement
{
    const char* name;
    float x, y;
    int delayLeft, delayRight;
    float gainLeft, gainRight;
    float cutoffLeft, cutoffRight;
};

class SpatialPlacement : public testing::TestWithParam<Placement>
{ };
} // namespace

TEST_P (SpatialPlacement, DelaysGainsAndFilters)
{
    const auto& p = GetParam();
    SpatialSource source;
    source.sourceX = p.x;
    source.sourceY = p.y;
    source.recalculate();

    EXPECT_EQ (source.delayLeft, p.delayLeft);
    EXPECT_EQ (source.delayRight, p.delayRight);
    // The line is sized to the larger delay plus one, e.g. 688 + 1 samples for the Right case.
    EXPECT_EQ ((int) source.line.getLength(), std::max (p.delayLeft, p.delayRight) + 1);
    EXPECT_NEAR (source.gainLeft, p.gainLeft, 1.0e-6);
    EXPECT_NEAR (source.gainRight, p.gainRight, 1.0e-6);

    EXPECT_EQ (source.filterLeft.type, BiquadFilter::lowPass);
    EXPECT_EQ (source.filterLeft.sampleRate, 44100.0f);
    EXPECT_EQ (source.filterLeft.q, 0.7071f);
    EXPECT_NEAR (source.filterLeft.frequency, p.cutoffLeft, 1.0f);
    EXPECT_NEAR (source.filterRight.frequency, p.cutoffRight, 1.0f);
}

// Ahead at 5 gives 668 samples, since 5 / 330 × 44100 ≈ 668.2. Right gives 688 and 648, which are
// 40 samples apart. The near ear gets gain 1.0 and the far ear 0.3, and both are 0.65 straight
// ahead.
INSTANTIATE_TEST_SUITE_P (
    Positions,
    SpatialPlacement,
    testing::Values (
        // At the listener the direction is taken as the positive x axis.
        Placement { "AtListener", 0.0f, 0.0f, 20, 20, 0.3f, 1.0f, 21705.0f, 21705.0f },
        Placement { "Ahead", 0.0f, 5.0f, 668, 668, 0.65f, 0.65f, 14025.0f, 14025.0f },
        Placement { "Right", 5.0f, 0.0f, 688, 648, 0.3f, 1.0f, 13840.0f, 14218.0f },
        Placement { "Left", -5.0f, 0.0f, 648, 688, 1.0f, 0.3f, 14218.0f, 13840.0f }),
    [] (const testing::TestParamInfo<Placement>& info) { return std::string (info.param.name); });

// A placement worked out beforehand gives what recalculating gives; one made for another
// position (even -0 for +0, which turns the ears round) is not taken.
TEST (SpatialSource, TakingAPlacementEqualsRecalculating)
{
    struct Position
    {
        float x, y, angle;
    };
    // Builds a source at the given position and listener angle without recalculating it.
    auto at = [] (const Position& p) {
        SpatialSource source;
        source.sourceX = p.x;
        source.sourceY = p.y;
        source.listenerAngle = p.angle;
        return source;
    };
    auto sameFilter = [] (const BiquadFilter::Spec& a, const BiquadFilter::Spec& b) {
        return a.frequency == b.frequency && a.a0 == b.a0 && a.a1 == b.a1 && a.a2 == b.a2 && a.b0 == b.b0
            && a.b1 == b.b1 && a.b2 == b.b2;
    };
    const Position positions[] { { 0.0f, 5.0f, 0.0f }, { -4.5f, 5.0f, 0.0f }, { 3.0f, 5.0f, -0.0f }, { 60.0f, -2.0f, 1.0f } };
    for (const auto& p : positions)
        for (const auto& from : positions)
        {
            // Every pair, including a position paired with its own placement, must match a fresh
            // recalculation exactly. This covers delays, line length, gains and every filter
            // coefficient.
            auto expected = at (p);
            expected.recalculate (false);
            auto taken = at (p);
            // The placement comes from a separate source built at `from`, which is then discarded.
            taken.recalculate (at (from).getPlacement(), false);
            EXPECT_EQ (taken.delayLeft, expected.delayLeft);
            EXPECT_EQ (taken.delayRight, expected.delayRight);
            EXPECT_EQ (taken.line.getLength(), expected.line.getLength());
            EXPECT_EQ (taken.gainLeft, expected.gainLeft);
            EXPECT_EQ (taken.gainRight, expected.gainRight);
            EXPECT_TRUE (sameFilter (taken.filterLeft, expected.filterLeft));
            EXPECT_TRUE (sameFilter (taken.filterRight, expected.filterRight));
        }
}

TEST (SpatialSource, ImpulseArrivesAfterEachEarsDelay)
{
    SpatialSource source;
    source.sourceX = 5.0f;
    source.recalculate();

    constexpr int length = 1024;
    // The outputs start at 9, so any sample that process fails to write shows up.
    std::vector<float> in (length, 0.0f), left (length, 9.0f), right (length, 9.0f);
    in[0] = 1.0f;
    source.process (in.data(), left.data(), right.data(), length);

    // Expected: the impulse delayed, scaled by the ear's gain, then through that ear's filter.
    auto expectEar = [&] (const std::vector<float>& out, int delay, float gain, const BiquadFilter::Spec& params) {
        BiquadFilter::State state;
        for (int i = 0; i < length; ++i)
        {
            // Reference input for one ear: the ear's gain at exactly its delay and zero elsewhere,
            // run through a fresh biquad state with that ear's coefficients.
            const float x = i == delay ? gain : 0.0f;
            EXPECT_EQ (out[(std::size_t) i], BiquadFilter::tick (params, state, x)) << "sample " << i;
        }
        // A silent sample just before the delay and a positive one at it mean the impulse arrives
        // neither early nor late.
        EXPECT_EQ (out[(std::size_t) delay - 1], 0.0f);
        EXPECT_GT (out[(std::size_t) delay], 0.0f);
    };
    // With the source at x = 5, the left ear is the farther one (688 samples) and the right the
    // nearer (648).
    expectEar (left, 688, source.gainLeft, source.filterLeft);
    expectEar (right, 648, source.gainRight, source.filterRight);

    // tick does the same as process, one sample at a time.
    SpatialSource other;
    other.sourceX = 5.0f;
    other.recalculate();
    // A second source at the same place, fed one sample at a time through tick, must equal process
    // bit for bit.
    for (int i = 0; i < length; ++i)
    {
        float l, r;
        other.tick (in[(std::size_t) i], l, r);
        ASSERT_EQ (l, left[(std::size_t) i]);
        ASSERT_EQ (r, right[(std::size_t) i]);
    }
}

TEST (SpatialSource, ResetSilencesAndRecalculateClearsTheLine)
{
    SpatialSource source;
    std::vector<float> in (256, 0.7f), left (256), right (256);
    // At the default position, a constant input leaves samples in the line and memory in both
    // filters.
    source.process (in.data(), left.data(), right.data(), 256);
    ASSERT_NE (left.back(), 0.0f);

    // After reset, silent input gives exact zeros, so reset clears both the line and the filter
    // states.
    source.reset();
    std::vector<float> zeros (256, 0.0f);
    left.assign (256, 5.0f);
    right.assign (256, 5.0f);
    source.process (zeros.data(), left.data(), right.data(), 256);
    for (std::size_t i = 0; i < 256; ++i)
    {
        EXPECT_EQ (left[i], 0.0f);
        EXPECT_EQ (right[i], 0.0f);
    }

    // The line is filled again here, and then recalculate alone must leave every slot of the line
    // zero.
    source.process (in.data(), left.data(), right.data(), 256);
    source.recalculate();
    for (std::size_t k = 0; k < source.line.getLength(); ++k)
        EXPECT_EQ (source.line.readNearest ((int) k), 0.0f);
}

TEST (SpatialSource, FarAndUndefinedPositionsStayBounded)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Very far, infinite, NaN and near-maximum-float positions.
    const float positions[][2] = { { 1.0e9f, 5.0f }, { inf, 0.0f }, { -inf, inf }, { nan, 5.0f }, { 0.0f, nan }, { 3.0e38f, 3.0e38f } };

    for (const auto& pos : positions)
    {
        SCOPED_TRACE (testing::Message() << pos[0] << ", " << pos[1]);
        SpatialSource source;
        // Give the filters some memory first, as a voice that played a near pipe would.
        std::vector<float> in (64, 0.5f), left (64), right (64);
        source.process (in.data(), left.data(), right.data(), 64);

        source.sourceX = pos[0];
        source.sourceY = pos[1];
        source.recalculate();

        // The delay that a distance of maxDistance gives at 44100 Hz and 330 per second. Every
        // delay and the line length must stay within it.
        const int bound = (int) std::round (44100.0f * (SpatialSource::maxDistance / 330.0f));
        EXPECT_GE (source.delayLeft, 0);
        EXPECT_GE (source.delayRight, 0);
        EXPECT_LE (source.delayLeft, bound);
        EXPECT_LE (source.delayRight, bound);
        EXPECT_LE (source.line.getLength(), (std::size_t) bound + 1);
        EXPECT_TRUE (std::isfinite (source.gainLeft) && std::isfinite (source.gainRight));

        // 800 blocks of 64 samples, each of which must give only finite outputs.
        for (int block = 0; block < 800; ++block)
        {
            source.process (in.data(), left.data(), right.data(), 64);
            for (std::size_t i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i]));
        }

        // From a cleared source, as a voice starts, the far source is (almost) inaudible.
        source.reset();
        for (int block = 0; block < 800; ++block)
        {
            source.process (in.data(), left.data(), right.data(), 64);
            for (std::size_t i = 0; i < 64; ++i)
            {
                // With an input of 0.5 and a cleared state, no output may exceed the input's
                // level.
                ASSERT_LE (std::abs (left[i]), 0.5f);
                ASSERT_LE (std::abs (right[i]), 0.5f);
            }
        }
    }

    // An odd sample rate cannot push the delay past its limit either.
    SpatialSource source;
    // At 1e9 samples per second, a source 100 away would need about 3e8 samples of delay, so the
    // delay is clamped to maxDelay.
    source.sampleRate = 1.0e9f;
    source.sourceY = 100.0f;
    source.recalculate();
    EXPECT_EQ (source.delayLeft, SpatialSource::maxDelay);
    EXPECT_EQ (source.line.getLength(), (std::size_t) SpatialSource::maxDelay + 1);
}

TEST (SpatialSource, ProcessingAllocatesNothingAndRecalculatingWithinSizeNeither)
{
    SpatialSource source;
    source.sourceX = 20.0f;
    source.sourceY = 5.0f;
    source.recalculate(); // the farthest placement: the line grows here

    std::vector<float> in (64, 0.1f), left (64), right (64);
    calvor::test::ScopedAllocationCounter counter;
    source.process (in.data(), left.data(), right.data(), 64);
    // (-3, 5) is nearer than (20, 5), about 5.8 against 20.6 away. Its line therefore fits in the
    // one already grown, and recalculating must not allocate.
    source.sourceX = -3.0f;
    source.recalculate();
    source.process (in.data(), left.data(), right.data(), 64);
    source.reset();
    EXPECT_EQ (counter.getCount(), 0u);
}

TEST (SpatialSource, BlockProcessingEqualsSampleBySample)
{
    calvor::dsp::SpatialSource block, single;
    for (auto* s : { &block, &single })
    {
        s->sourceX = -3.7f;
        s->sourceY = 5.0f;
        s->recalculate();
    }

    // The input is a sine plus a click every 97 samples.
    std::vector<float> in (1000), leftA (1000), rightA (1000), leftB (1000), rightB (1000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin (0.05f * (float) i) + ((i % 97) == 0 ? 1.0f : 0.0f);

    // Blocks of uneven length, so the line wraps inside and across blocks.
    for (int start = 0, n = 1; start < 1000; start += n, n = n % 70 + 7)
        block.process (in.data() + start, leftA.data() + start, rightA.data() + start, std::min (n, 1000 - start));
    // The block run used lengths 1, 8, 15, ..., 71, then 8, 15, ..., with the last block cut to
    // what was left. Ticking every sample must give exactly the same outputs.
    for (size_t i = 0; i < in.size(); ++i)
        single.tick (in[i], leftB[i], rightB[i]);

    EXPECT_EQ (leftA, leftB);
    EXPECT_EQ (rightA, rightB);
}

namespace
{
// One group case: the source count, the block length, and whether one source's right delay is set
// past its line length.
struct GroupCase
{
    int sources;
    int blockLength;
    bool oneOutsideItsLine;
};

class SpatialGroup : public testing::TestWithParam<GroupCase>
{ };
} // namespace

namespace
{
// A group, placed in vector lanes, must sum exactly what its sources give alone sample by sample,
// added source after source: over many blocks, so that lines wrap and filter memories carry from
// block to block.
void checkGroupAgainstEachSource (const GroupCase& c, const char* family, const calvor::simd::Lanes& lanes)
{
    constexpr int blocks = 40;
    // For example, blocks of 64 give 2560 samples per source.
    const int total = blocks * c.blockLength;

    std::vector<SpatialSource> grouped ((size_t) c.sources), single ((size_t) c.sources);
    std::vector<std::vector<float>> in ((size_t) c.sources);
    for (int k = 0; k < c.sources; ++k)
    {
        for (auto* s : { &grouped[(size_t) k], &single[(size_t) k] })
        {
            // Sources are spread 1.3 apart in x and 0.7 apart in y, so source 2 sits at (-1.9,
            // 3.4).
            s->sourceX = -4.5f + 1.3f * (float) k;
            s->sourceY = 2.0f + 0.7f * (float) k;
            s->recalculate();
            // Applied to both twins, so they stay comparable. With 7 sources this is source 3.
            if (c.oneOutsideItsLine && k == c.sources / 2)
                s->delayRight = (std::int32_t) s->line.getLength() + 3; // read modulo the length
        }
        // Each source gets its own sine frequency and a click every 53 + k samples.
        for (int i = 0; i < total; ++i)
            in[(size_t) k].push_back (std::sin (0.03f * (float) (i * (k + 1))) + ((i % (53 + k)) == 0 ? 1.0f : 0.0f));
    }

    // Sums start from a signal of their own, as a division's buffer holds earlier groups.
    std::vector<float> leftA ((size_t) total), rightA ((size_t) total);
    for (int i = 0; i < total; ++i)
        leftA[(size_t) i] = rightA[(size_t) i] = 0.1f * std::cos (0.2f * (float) i);
    // The B sums start as a copy, so both sums begin from the same signal.
    auto leftB = leftA, rightB = rightA;

    for (int b = 0; b < blocks; ++b)
    {
        const int start = b * c.blockLength;
        std::vector<SpatialSource*> sources;
        std::vector<const float*> inputs;
        for (int k = 0; k < c.sources; ++k)
        {
            sources.push_back (&grouped[(size_t) k]);
            inputs.push_back (in[(size_t) k].data() + start);
        }
        // One processGroup call per block adds every source into that block's part of the A sums.
        SpatialSource::processGroup (sources.data(), inputs.data(), c.sources, c.blockLength, leftA.data() + start,
            rightA.data() + start, lanes);
    }
    // Reference: for each sample, the sources are taken in index order and each is added to the
    // sum right after its tick. Float addition order matters, because the comparison below is
    // exact.
    for (int i = 0; i < total; ++i)
        for (int k = 0; k < c.sources; ++k)
        {
            float l = 0.0f, r = 0.0f;
            single[(size_t) k].tick (in[(size_t) k][(size_t) i], l, r);
            leftB[(size_t) i] += l;
            rightB[(size_t) i] += r;
        }

    EXPECT_EQ (leftA, leftB) << family;
    EXPECT_EQ (rightA, rightB) << family;
}
} // namespace

// With every family of lane routines this processor runs: one filter at a time, four-lane
// registers and eight-lane ones.
TEST_P (SpatialGroup, SumsEachSourceSampleBySample)
{
    // The portable family always runs. SSE needs both sse and sse3, and AVX needs avx and
    // extendedStateEnabled.
    const auto cpu = calvor::CPUTraits::get();
    checkGroupAgainstEachSource (GetParam(), "portable", calvor::no_simd::lanes());
    if (cpu.sse && cpu.sse3)
        checkGroupAgainstEachSource (GetParam(), "sse", calvor::sse::lanes());
    if (cpu.avx && calvor::CPUTraits::extendedStateEnabled())
        checkGroupAgainstEachSource (GetParam(), "avx", calvor::avx::lanes());
}

// The cases cover one, five and eight sources, an odd block length of 13, single-sample blocks,
// and a source reading past its line.
INSTANTIATE_TEST_SUITE_P (SpatialSource,
    SpatialGroup,
    testing::Values (GroupCase { 1, 64, false }, GroupCase { 5, 64, false }, GroupCase { 8, 64, false },
        GroupCase { 8, 13, false }, GroupCase { 3, 1, false }, GroupCase { 7, 64, true }));

TEST (SpatialSource, GroupProcessingAllocatesNothing)
{
    // groupSize sources placed 2 apart in x at y = 5, all fed the same input buffer.
    std::vector<SpatialSource> sources (SpatialSource::groupSize);
    std::vector<SpatialSource*> pointers;
    for (auto& s : sources)
    {
        s.sourceX = 2.0f * (float) pointers.size();
        s.sourceY = 5.0f;
        s.recalculate();
        pointers.push_back (&s);
    }
    std::vector<float> in (64, 0.1f), left (64), right (64);
    std::vector<const float*> inputs (SpatialSource::groupSize, in.data());

    calvor::test::ScopedAllocationCounter counter;
    // Called without a lanes argument, and it must still make no allocation.
    SpatialSource::processGroup (pointers.data(), inputs.data(), SpatialSource::groupSize, 64, left.data(), right.data());
    EXPECT_EQ (counter.getCount(), 0u);
}
