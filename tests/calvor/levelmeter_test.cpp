/*
 * Checks LevelMeter's three process forms (a whole buffer, one channel of it, or a raw sample
 * pointer with a count) against the peak and rms atomics they leave behind. Peak is the largest
 * absolute sample, and rms is the largest per-channel RMS. Every call overwrites both, and a call
 * with nothing to measure leaves zero. Copies carry both values, and no measurement or copy may
 * allocate.
 */
#include "calvor/levelmeter.h"

#include "support/alloccounter.h"

#include <gtest/gtest.h>

using calvor::LevelMeter;

TEST (LevelMeter, SilenceAndSingleNegativeSample)
{
    juce::AudioBuffer<float> buffer (1, 64);
    buffer.clear();
    buffer.setSample (0, 0, 0.0f); // lifts the clear flag, so the zeros are really measured

    LevelMeter meter;
    meter.process (buffer);
    EXPECT_EQ (meter.peak.load(), 0.0f);
    EXPECT_EQ (meter.rms.load(), 0.0f);

    buffer.setSample (0, 17, -0.5f);
    meter.process (buffer);
    EXPECT_EQ (meter.peak.load(), 0.5f);
    // One -0.5 among 64 zeros gives sqrt (0.25 / 64) = 0.0625.
    EXPECT_FLOAT_EQ (meter.rms.load(), 0.0625f);

    // The raw-pointer form on channel 0 must agree with the buffer form.
    meter.process (buffer.getReadPointer (0), 64);
    EXPECT_EQ (meter.peak.load(), 0.5f);
    EXPECT_FLOAT_EQ (meter.rms.load(), 0.0625f);
}

TEST (LevelMeter, PeakAndRmsMayComeFromDifferentChannels)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, 1.0f);
    for (int i = 0; i < 64; ++i)
        buffer.setSample (1, i, 0.5f);

    LevelMeter meter;
    meter.process (buffer);
    EXPECT_EQ (meter.peak.load(), 1.0f);
    // Whole-buffer rms is the larger channel's, not a pooled value: channel 1 gives 0.5, whereas
    // pooling both channels would give sqrt (17 / 128), about 0.36.
    EXPECT_FLOAT_EQ (meter.rms.load(), 0.5f);

    meter.process (buffer, 0);
    EXPECT_EQ (meter.peak.load(), 1.0f);
    // Channel 0 alone holds one 1.0 in 64 samples, which gives sqrt (1 / 64) = 0.125.
    EXPECT_FLOAT_EQ (meter.rms.load(), 0.125f);

    meter.process (buffer, 1);
    EXPECT_EQ (meter.peak.load(), 0.5f);
    EXPECT_FLOAT_EQ (meter.rms.load(), 0.5f);
}

TEST (LevelMeter, NothingToMeasureGivesZero)
{
    juce::AudioBuffer<float> buffer (2, 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (c, i, 0.8f);

    LevelMeter meter;
    // The meter is filled from the 0.8 buffer first, so a call that left stale values in place
    // would fail the zero checks.
    auto expectZeroAfter = [&] (auto&& measureSomething) {
        meter.process (buffer);
        ASSERT_GT (meter.peak.load(), 0.0f);
        measureSomething();
        EXPECT_EQ (meter.peak.load(), 0.0f);
        EXPECT_EQ (meter.rms.load(), 0.0f);
    };

    expectZeroAfter ([&] { meter.process (buffer, 2); });
    expectZeroAfter ([&] { meter.process (buffer, -1); });
    expectZeroAfter ([&] { meter.process (buffer.getReadPointer (0), 0); });

    juce::AudioBuffer<float> noChannels;
    expectZeroAfter ([&] { meter.process (noChannels); });

    juce::AudioBuffer<float> cleared (2, 64);
    cleared.clear();
    // A buffer whose clear flag is set must also read as zero.
    expectZeroAfter ([&] { meter.process (cleared); });
}

TEST (LevelMeter, CopyAndAssignment)
{
    float samples[] = { 0.25f, -0.75f };
    LevelMeter a;
    a.process (samples, 2);

    LevelMeter b (a);
    EXPECT_EQ (b.peak.load(), 0.75f);
    EXPECT_EQ (b.rms.load(), a.rms.load());

    LevelMeter c;
    c = a;
    EXPECT_EQ (c.peak.load(), 0.75f);
    EXPECT_EQ (c.rms.load(), a.rms.load());

    // Self-assignment through a reference must keep the values.
    auto& self = c;
    c = self;
    EXPECT_EQ (c.peak.load(), 0.75f);
    EXPECT_EQ (c.rms.load(), a.rms.load());
}

TEST (LevelMeter, MeasuringAllocatesNothing)
{
    juce::AudioBuffer<float> buffer (8, 64);
    buffer.clear();
    buffer.setSample (3, 5, 0.5f);
    LevelMeter meter, copy;

    // Only the calls between here and getCount are counted, so the meters' construction above lies
    // outside the count.
    calvor::test::ScopedAllocationCounter counter;
    meter.process (buffer);
    meter.process (buffer, 3);
    meter.process (buffer.getReadPointer (3), 64);
    copy = meter;
    EXPECT_EQ (counter.getCount(), 0u);
}
