/*
 * Tests a multi-channel resampler that keeps a fractional read phase: each read interpolates a
 * cubic through the four newest written frames at that phase and then adds the ratio, and each
 * write stores one frame and lowers the phase by one. The helper drive writes frames only while a
 * read is refused, then reads one. It writes the right channel as the negated left, so every read
 * also checks that the channels stay separate. The tests cover the delay at ratio one, exact
 * agreement with a double-precision Lagrange reference, refusal of out-of-turn calls, the
 * unchecked per-channel path, linear reads, resets and heap allocation.
 */
#include "calvor/dsp/interpolator.h"

#include "support/alloccounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using calvor::dsp::Interpolator;

namespace
{
// The 4-point third-order Lagrange polynomial through (-1, p0), (0, p1), (1, p2), (2, p3).
double lagrange (const double p[4], double t)
{
    // The weights sum to one for every t, and at t = 0 only p1's weight is nonzero. At t = 0.5 the
    // weights are -1/16, 9/16, 9/16 and -1/16.
    return p[0] * (-t * (t - 1.0) * (t - 2.0) / 6.0)
        + p[1] * ((t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0)
        + p[2] * (-(t + 1.0) * t * (t - 2.0) / 2.0)
        + p[3] * ((t + 1.0) * t * (t - 1.0) / 6.0);
}

// Drives the resampler as the engine does and returns the outputs of channel `channel`.
std::vector<float> drive (Interpolator& r, const std::vector<float>& input, std::size_t outputs,
    std::vector<float>* phases = nullptr)
{
    std::vector<float> out;
    std::size_t next = 0;
    while (out.size() < outputs)
    {
        while (! r.canRead())
        {
            // Past the end of the input, zeros are written, so any number of outputs can be
            // requested.
            const float s = next < input.size() ? input[next] : 0.0f;
            ++next;
            EXPECT_TRUE (r.write (s, -s));
        }
        // The phase is recorded before the read, which is the t that this read interpolates at.
        if (phases != nullptr)
            phases->push_back (r.phase);
        float left = 0.0f, right = 0.0f;
        EXPECT_TRUE (r.read (left, right));
        EXPECT_EQ (right, -left);
        out.push_back (left);
    }
    return out;
}
} // namespace

TEST (Interpolator, RatioOneDelaysByThreeFrames)
{
    Interpolator r (1.0f, 2);
    const std::vector<float> input { 0.1f, -0.4f, 0.9f, 0.3f, -0.7f, 0.2f };
    // At ratio 1 exactly one write follows each read, so read k sees k frames written. Its p1 is
    // the frame three before the newest, which gives zeros for k < 3 and input[k - 3] after that.
    const auto out = drive (r, input, 8);

    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.0f);
    EXPECT_EQ (out[2], 0.0f);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ (out[i + 3], input[i]);
}

TEST (Interpolator, MatchesCubicInDouble)
{
    for (const double hostRate : { 48000.0, 88200.0, 96000.0, 32000.0 })
    {
        // A ratio below one (44100/48000 = 0.91875) gives more reads than writes; 44100/32000
        // gives fewer.
        Interpolator r ((float) (44100.0 / hostRate), 2);
        std::vector<float> input;
        for (int i = 0; i < 300; ++i)
            input.push_back ((float) std::sin (0.37 * i) * 0.8f + (float) ((i * 7919) % 13) * 0.01f);

        std::vector<float> phases;
        const auto out = drive (r, input, 400, &phases);

        // Replay the window independently: count the inputs written before each read.
        std::size_t written = 0;
        float phase = 0.0f;
        for (std::size_t k = 0; k < out.size(); ++k)
        {
            // Each write lowers the phase by one. An accumulated 1.8375 therefore means one more
            // frame was written before this read, and t = 0.8375.
            while (phase >= 1.0f)
            {
                ++written;
                phase -= 1.0f;
            }
            // This is an ASSERT because a replay out of step would misalign every later
            // comparison. It needs exact equality, so the phase below is accumulated in float.
            ASSERT_EQ (phase, phases[k]);

            double p[4];
            for (int j = 0; j < 4; ++j)
            {
                // The window is input[written - 4] to input[written - 1]. Indices below zero stand
                // for the zeros the rings start with.
                const long idx = (long) written - 4 + j;
                p[j] = idx >= 0 && idx < (long) input.size() ? input[(std::size_t) idx] : 0.0;
            }
            EXPECT_NEAR (out[k], lagrange (p, phase), 1.0e-6) << "host " << hostRate << " output " << k;
            phase += r.ratio;
        }
    }
}

TEST (Interpolator, ConstantInputIsReproduced)
{
    Interpolator r (44100.0f / 48000.0f, 2);
    const std::vector<float> input (64, 0.6f);
    std::vector<float> phases;
    const auto out = drive (r, input, 60, &phases);

    // From k = 8 on, the window holds no starting zeros: read 8 has an accumulated phase of 8 ×
    // 0.91875 = 7.35, so seven frames have been written.
    for (std::size_t k = 8; k < out.size(); ++k)
    {
        // At t = 0 only p1 counts, so the result is exact. Elsewhere the float weights sum to one
        // only within rounding.
        if (phases[k] == 0.0f)
            EXPECT_EQ (out[k], 0.6f);
        else
            EXPECT_NEAR (out[k], 0.6f, 2.0e-7);
    }
}

TEST (Interpolator, HalfRatioGivesTwoOutputsPerInput)
{
    Interpolator r (0.5f, 2);
    const std::vector<float> input { 1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 64.0f };
    std::vector<float> phases;
    const auto out = drive (r, input, 14, &phases);

    // At ratio 0.5, two reads share each written frame, one at t = 0 and one at t = 0.5.
    for (std::size_t k = 0; k < out.size(); ++k)
        EXPECT_EQ (phases[k], k % 2 == 0 ? 0.0f : 0.5f);

    // At t = 0 the output is exactly p1, the input written three frames before.
    for (std::size_t k = 8; k < out.size(); k += 2)
        EXPECT_EQ (out[k], input[k / 2 - 3]);
}

TEST (Interpolator, HostAt48kReadsOneOrTwoFramesPerInput)
{
    Interpolator r (44100.0f / 48000.0f, 2);
    int readsSinceWrite = 0;
    int inputs = 0;
    while (inputs < 500)
    {
        if (r.canRead())
        {
            float l, rr;
            r.read (l, rr);
            ++readsSinceWrite;
        }
        else
        {
            // Each write lowers the phase by one and each read raises it by 0.91875, so one or two
            // reads fall between writes (1 / 0.91875 ≈ 1.09).
            if (inputs > 0)
            {
                EXPECT_GE (readsSinceWrite, 1);
                EXPECT_LE (readsSinceWrite, 2);
            }
            r.write (0.0f, 0.0f);
            readsSinceWrite = 0;
            ++inputs;
        }
    }
}

TEST (Interpolator, CheckedOperationsRefuseTheWrongSide)
{
    Interpolator r (1.0f, 2);
    // A new resampler starts at phase 0, ready to read. A write is refused and changes neither the
    // phase, the write index nor ring 0.
    EXPECT_TRUE (r.canRead());
    EXPECT_FALSE (r.write (1.0f, 1.0f));
    EXPECT_EQ (r.phase, 0.0f);
    EXPECT_EQ (r.writeIndex, 0);
    for (float s : r.rings[0])
        EXPECT_EQ (s, 0.0f);

    float left = 5.0f, right = 7.0f;
    EXPECT_TRUE (r.read (left, right));
    // After one read at ratio 1 the phase is 1, so a second read is refused and writing becomes
    // allowed.
    EXPECT_FALSE (r.read (left, right));
    EXPECT_FALSE (r.canRead());
    EXPECT_TRUE (r.canWrite());

    float out[2] = { 5.0f, 7.0f };
    // The refused multi-channel read leaves both the output array and the phase as they were.
    EXPECT_FALSE (r.readAllChannels (out));
    EXPECT_EQ (out[0], 5.0f);
    EXPECT_EQ (out[1], 7.0f);
    EXPECT_EQ (r.phase, 1.0f);
}

TEST (Interpolator, UncheckedMultiChannelPathMatchesCheckedOne)
{
    constexpr std::size_t channels = 8;
    // Both use the same ratio (about 0.459) and eight channels. Per-channel unchecked calls
    // followed by one increment must give exactly what the checked calls give.
    Interpolator checked (44100.0f / 96000.0f, channels);
    Interpolator unchecked (44100.0f / 96000.0f, channels);

    for (int frame = 0; frame < 200; ++frame)
    {
        float in[channels];
        for (std::size_t c = 0; c < channels; ++c)
            in[c] = std::sin (0.1f * (float) frame * (float) (c + 1));

        while (! checked.canRead())
        {
            ASSERT_TRUE (unchecked.canWrite());
            checked.writeAllChannels (in);
            for (std::size_t c = 0; c < channels; ++c)
                unchecked.writeUnchecked (in[c], c);
            unchecked.writeIncrement();
        }

        float out[channels];
        ASSERT_TRUE (unchecked.canRead());
        ASSERT_TRUE (checked.readAllChannels (out));
        for (std::size_t c = 0; c < channels; ++c)
            EXPECT_EQ (out[c], unchecked.readUnchecked (c));
        unchecked.readIncrement();
    }
}

TEST (Interpolator, LinearReadAndResets)
{
    Interpolator r (0.25f, 1);
    for (const float sample : { 2.0f, 4.0f, 0.0f, 0.0f })
    {
        // Setting the phase to 1 before each write puts the resampler on the write side; the four
        // writes leave 2, 4, 0, 0 as the window.
        r.phase = 1.0f;
        r.writeUnchecked (sample, 0);
        r.writeIncrement();
    }
    r.phase = 0.25f;
    // 2.5 is a straight line from 2 toward 4 at 0.25: 0.75 × 2 + 0.25 × 4.
    EXPECT_FLOAT_EQ (r.readLinearUnchecked (0), 2.5f);

    // reset zeroes the phase, the write index and the samples but keeps the ratio.
    r.reset();
    EXPECT_EQ (r.phase, 0.0f);
    EXPECT_EQ (r.writeIndex, 0);
    EXPECT_EQ (r.ratio, 0.25f);
    EXPECT_EQ (r.readUnchecked (0), 0.0f);

    r.setNumberOfChannels (3);
    EXPECT_EQ (r.getNumberOfChannels(), 3u);
    for (const auto& ring : r.rings)
        for (float s : ring)
            EXPECT_EQ (s, 0.0f);
}

TEST (Interpolator, ResamplingAllocatesNothing)
{
    Interpolator stereo (44100.0f / 48000.0f, 2);
    Interpolator multibus (44100.0f / 96000.0f, 8);
    float frame[8] = {};

    // All sizing happens in the constructors above, so the read/write loops and reset must make no
    // heap allocation while the counter lives.
    calvor::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 1000; ++i)
    {
        float l, r;
        while (! stereo.read (l, r))
            stereo.write (0.5f, -0.5f);
        while (! multibus.readAllChannels (frame))
            multibus.writeAllChannels (frame);
    }
    stereo.reset();
    EXPECT_EQ (counter.getCount(), 0u);
}
