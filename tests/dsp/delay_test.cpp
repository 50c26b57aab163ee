#include "calvor/dsp/delay.h"
#include "calvor/simd.h"

#include <gtest/gtest.h>

using calvor::dsp::DelayLine;

TEST (DelayLine, NearestAndInterpolatedReads)
{
    DelayLine line (4);
    line.write (1.0f);
    line.write (2.0f);
    line.write (3.0f);

    EXPECT_EQ (line.readNearest (0), 3.0f);
    EXPECT_EQ (line.readNearest (1), 2.0f);
    EXPECT_EQ (line.readNearest (2), 1.0f);
    EXPECT_EQ (line.readNearest (3), 0.0f);
    EXPECT_EQ (line.read (0.5f), 2.5f);
    EXPECT_EQ (line.read (1.0f), 2.0f);
    EXPECT_FLOAT_EQ (line.read (1.25f), 1.75f);

    // The first write of a new line lands at its last position.
    EXPECT_EQ (line.buffer[3], 1.0f);
}

TEST (DelayLine, HoldsTheLastLengthSamplesAndWraps)
{
    DelayLine line (5);
    for (int i = 1; i <= 12; ++i)
        line.write ((float) i);

    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (line.readNearest (k), (float) (12 - k));

    // Delays are taken modulo the length: one full length back is the newest again, and a
    // fraction above length - 1 blends the oldest with the newest.
    EXPECT_EQ (line.readNearest (5), 12.0f);
    EXPECT_EQ (line.read (4.5f), 8.0f + 0.5f * (12.0f - 8.0f));
}

TEST (DelayLine, ResizeAndResetKeepNoSamples)
{
    DelayLine line (8);
    for (int i = 0; i < 8; ++i)
        line.write (1.0f);

    line.resize (16);
    EXPECT_EQ (line.getLength(), 16u);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ (line.readNearest (k), 0.0f);

    line.write (4.0f);
    line.resize (3);
    EXPECT_EQ (line.getLength(), 3u);
    EXPECT_EQ (line.readNearest (0), 0.0f);

    line.write (4.0f);
    line.reset();
    EXPECT_EQ (line.writeIndex, 0u);
    EXPECT_EQ (line.readNearest (0), 0.0f);
}

TEST (DelayLine, ZeroLengthBecomesOne)
{
    DelayLine line (0);
    EXPECT_EQ (line.getLength(), 1u);
    line.write (0.5f);
    EXPECT_EQ (line.readNearest (0), 0.5f);
    EXPECT_EQ (line.readNearest (3), 0.5f);
    EXPECT_EQ (line.read (0.75f), 0.5f);

    line.resize (0);
    EXPECT_EQ (line.getLength(), 1u);
    line.write (0.25f);
    EXPECT_EQ (line.readNearest (0), 0.25f);
}

TEST (DelayLine, DelayInPlaceEqualsWritingAndReadingSampleBySample)
{
    struct Case
    {
        std::size_t length;
        int delay;
    };
    // Delays below, at and beyond a block; lines shorter than a block, so one block wraps the
    // line more than once; a delay of length - 1, the oldest sample; and delays outside the line.
    const Case cases[] = { { 100, 0 }, { 100, 1 }, { 100, 50 }, { 100, 63 }, { 100, 64 }, { 100, 99 }, { 100, 100 },
        { 100, 250 }, { 100, -3 }, { 37, 0 }, { 37, 20 }, { 37, 36 }, { 1, 0 }, { 1, 5 }, { 700, 674 } };

    for (const auto& c : cases)
    {
        for (int blockLength : { 1, 7, 64, 150 })
        {
            calvor::dsp::DelayLine a (c.length), b (c.length);
            std::vector<float> block (1500), expected (1500);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = expected[i] = 0.25f * (float) (i % 13) - 1.0f + 0.001f * (float) i;

            for (size_t i = 0; i < expected.size(); ++i)
            {
                b.write (expected[i]);
                expected[i] = b.readNearest (c.delay) * 0.5f;
            }
            for (int start = 0; start < 1500; start += blockLength)
                a.delayInPlace (block.data() + start, std::min (blockLength, 1500 - start), c.delay, 0.5f);

            EXPECT_EQ (block, expected) << c.length << " " << c.delay << " " << blockLength;
            EXPECT_EQ (a.buffer, b.buffer);
            EXPECT_EQ (a.writeIndex, b.writeIndex);
        }
    }
}

// Each instruction set's runs against the loops they stand for, at lengths around the vector
// widths and at every alignment of source and destination.
TEST (DelayLine, ReversedRunsOfEveryFamilyMatchTheirLoops)
{
    const auto cpu = calvor::CPUTraits::get();
    std::vector<calvor::simd::Lanes> families { calvor::no_simd::lanes() };
    if (cpu.sse && cpu.sse3)
        families.push_back (calvor::sse::lanes());
    if (cpu.avx && calvor::CPUTraits::extendedStateEnabled())
        families.push_back (calvor::avx::lanes());

    std::vector<float> source (128);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = 0.37f * (float) i - 11.0f + 1.0f / (float) (i + 3);
    const float gain = 0.8123f;

    for (const auto& family : families)
        for (int count : { 0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64 })
            for (int offset = 0; offset < 8; ++offset)
            {
                const float* forward = source.data() + offset;
                const float* backward = source.data() + 100 - offset;
                std::vector<float> got (80, -1.0f), want (80, -1.0f);

                family.copy_reversed (got.data() + offset, backward, count, gain);
                for (int t = 0; t < count; ++t)
                    want[(size_t) (offset + t)] = backward[-t] * gain;
                ASSERT_EQ (got, want) << "copy_reversed " << count << " " << offset;

                family.copy_scaled (got.data() + offset, forward, count, gain);
                for (int t = 0; t < count; ++t)
                    want[(size_t) (offset + t)] = forward[t] * gain;
                ASSERT_EQ (got, want) << "copy_scaled " << count << " " << offset;

                std::fill (got.begin(), got.end(), -1.0f);
                std::fill (want.begin(), want.end(), -1.0f);
                family.store_reversed (got.data() + 70 - offset, forward, count);
                for (int t = 0; t < count; ++t)
                    want[(size_t) (70 - offset - t)] = forward[t];
                ASSERT_EQ (got, want) << "store_reversed " << count << " " << offset;
            }
}

// Counting what the present sound filled stands in for clearing: a line full of an earlier sound,
// read with only its newest `filled` samples counting, gives what the line gives with everything
// older cleared, for delays within it and outside it, over blocks of every size.
TEST (DelayLine, OlderThanFilledReadsAsACleared)
{
    struct Case
    {
        std::size_t length;
        int delay;
        std::uint64_t filled;
    };
    const Case cases[] = { { 100, 0, 0 }, { 100, 1, 0 }, { 100, 50, 0 }, { 100, 50, 20 }, { 100, 50, 49 },
        { 100, 50, 50 }, { 100, 64, 3 }, { 100, 99, 0 }, { 100, 99, 98 }, { 100, 130, 10 }, { 37, 20, 5 },
        { 700, 674, 100 } };

    for (const auto& c : cases)
        for (int blockLength : { 1, 7, 64, 150 })
        {
            // The same newest samples over an earlier sound, and over a cleared line.
            DelayLine stale (c.length), reference (c.length);
            for (int i = 0; i < 333; ++i)
                stale.write (1.0f + (float) i);
            for (std::uint64_t i = 0; i < c.filled; ++i)
            {
                stale.write (-0.5f * (float) i);
                reference.write (-0.5f * (float) i);
            }

            std::vector<float> a (600), b (600);
            for (size_t i = 0; i < a.size(); ++i)
                a[i] = b[i] = 0.25f * (float) (i % 11) - 1.0f;
            for (int start = 0; start < 600; start += blockLength)
            {
                const int n = std::min (blockLength, 600 - start);
                stale.delayInPlace (a.data() + start, n, c.delay, 0.5f, c.filled + (std::uint64_t) start);
                reference.delayInPlace (b.data() + start, n, c.delay, 0.5f);
            }
            EXPECT_EQ (a, b) << c.length << " " << c.delay << " " << c.filled << " " << blockLength;
        }
}
