#include "calvor/dsp/chiff.h"

#include "support/alloccounter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

using calvor::dsp::Chiff;
using calvor::dsp::Envelope;
using calvor::dsp::SharedRandom;

namespace
{
// What juce::Random gives after `skip` draws from `seed`.
float juceDrawAfter (std::int64_t seed, int skip)
{
    juce::Random r (seed);
    for (int i = 0; i < skip; ++i)
        r.nextFloat();
    return r.nextFloat();
}

Chiff makeVoiceChiff (float frequency, float gain)
{
    Chiff chiff;
    chiff.setAttack (5.0f / frequency);
    chiff.setDecay (100.0f / frequency);
    chiff.setSustain (0.01f);
    chiff.setRelease (100.0f / frequency);
    chiff.setGain (gain);
    chiff.setFrequency (frequency);
    chiff.trigger();
    return chiff;
}
} // namespace

TEST (SharedRandom, SameSequenceAsJuceRandom)
{
    SharedRandom shared (12345);
    juce::Random reference (12345);

    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (shared.nextFloat(), reference.nextFloat());

    float block[150];
    shared.fill (block, 150);
    for (float v : block)
    {
        EXPECT_EQ (v, reference.nextFloat());
        EXPECT_GE (v, 0.0f);
        EXPECT_LT (v, 1.0f);
    }
}

TEST (SharedRandom, ConcurrentDrawsHandOutEveryNumberOnce)
{
    constexpr int threads = 4;
    constexpr int runs = 2000;
    SharedRandom shared (987654321);
    std::vector<std::vector<float>> drawn (threads);

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([&, t] {
            auto& mine = drawn[(std::size_t) t];
            mine.reserve (runs * 65);
            float block[64];
            for (int i = 0; i < runs; ++i)
            {
                shared.fill (block, 64);
                mine.insert (mine.end(), block, block + 64);
                mine.push_back (shared.nextFloat());
            }
        });
    for (auto& th : pool)
        th.join();

    std::vector<float> all;
    for (const auto& d : drawn)
        all.insert (all.end(), d.begin(), d.end());

    std::vector<float> expected;
    juce::Random reference (987654321);
    for (std::size_t i = 0; i < all.size(); ++i)
        expected.push_back (reference.nextFloat());

    std::sort (all.begin(), all.end());
    std::sort (expected.begin(), expected.end());
    EXPECT_TRUE (all == expected);
}

TEST (Chiff, SetFrequencyGivesPeriodAndCutoff)
{
    struct Case
    {
        float frequency, period, cutoff;
    };
    // Frequencies of 0 or less (or not a number) count as 1 Hz: a period as long as the loop.
    const Case cases[] = {
        { 440.0f, 100.22727f, 1760.0f },
        { 6000.0f, 7.35f, 19845.0f },
        { 1.0f, 44100.0f, 4.0f },
        { 0.0f, 44100.0f, 4.0f },
        { -20.0f, 44100.0f, 4.0f },
        { std::nanf (""), 44100.0f, 4.0f },
    };

    for (const auto& c : cases)
    {
        Chiff chiff;
        chiff.setFrequency (c.frequency);
        EXPECT_FLOAT_EQ (chiff.period, c.period) << c.frequency;
        EXPECT_EQ (chiff.filterSpec.frequency, c.cutoff) << c.frequency;
    }
}

TEST (Chiff, SilentUntilTriggeredAndAlwaysAdds)
{
    Chiff chiff;
    EXPECT_FALSE (chiff.isActive());
    std::vector<float> buffer (64, 0.25f);
    chiff.process (buffer.data(), 64);
    for (float v : buffer)
        EXPECT_EQ (v, 0.25f);

    Chiff::getNoiseSource().setSeed (42);
    auto a = makeVoiceChiff (220.0f, 1.0f);
    std::vector<float> alone (64, 0.0f);
    a.process (alone.data(), 64);

    Chiff::getNoiseSource().setSeed (42);
    auto b = makeVoiceChiff (220.0f, 1.0f);
    b.process (buffer.data(), 64);

    float energy = 0.0f;
    for (std::size_t i = 0; i < 64; ++i)
    {
        EXPECT_FLOAT_EQ (buffer[i], 0.25f + alone[i]);
        energy += alone[i] * alone[i];
    }
    EXPECT_GT (energy, 0.0f);
}

TEST (Chiff, DrawsOneNumberPerSampleInBothBranches)
{
    auto& rnd = Chiff::getNoiseSource();
    std::vector<float> buffer (100, 0.0f);

    auto chiff = makeVoiceChiff (440.0f, 1.0f);
    rnd.setSeed (7);
    chiff.process (buffer.data(), 100);
    EXPECT_EQ (rnd.nextFloat(), juceDrawAfter (7, 100));

    // Run into the sustain of both envelopes, then count again.
    for (int i = 0; i < 200 && ! (chiff.chiffEnvelope.state == Envelope::Sustain && chiff.noiseEnvelope.state == Envelope::Sustain); ++i)
        chiff.process (buffer.data(), 64);
    ASSERT_EQ (chiff.chiffEnvelope.state, Envelope::Sustain);
    ASSERT_EQ (chiff.noiseEnvelope.state, Envelope::Sustain);

    rnd.setSeed (8);
    chiff.process (buffer.data(), 100);
    EXPECT_EQ (rnd.nextFloat(), juceDrawAfter (8, 100));
}

TEST (Chiff, QuietSustainAddsNothingAndDrawsNothing)
{
    // Sustain 0.01 with a gain below 0.01 puts the level under 0.0001.
    auto chiff = makeVoiceChiff (440.0f, 0.009f);
    std::vector<float> buffer (64, 0.0f);
    while (chiff.chiffEnvelope.state != Envelope::Sustain || chiff.noiseEnvelope.state != Envelope::Sustain)
        chiff.process (buffer.data(), 64);

    auto& rnd = Chiff::getNoiseSource();
    rnd.setSeed (99);
    std::fill (buffer.begin(), buffer.end(), 0.5f);
    chiff.process (buffer.data(), 64);
    for (float v : buffer)
        EXPECT_EQ (v, 0.5f);
    EXPECT_EQ (rnd.nextFloat(), juceDrawAfter (99, 0));
    EXPECT_TRUE (chiff.isActive());
}

TEST (Chiff, LoopRingsNearThePipePeriodAndDiesAfterRelease)
{
    Chiff::getNoiseSource().setSeed (2024);
    const float frequency = 440.0f;
    auto chiff = makeVoiceChiff (frequency, 1.0f);
    chiff.setSustain (0.5f); // keep it loud long enough to measure its pitch
    chiff.trigger();

    std::vector<float> out (8192, 0.0f);
    for (std::size_t i = 0; i < out.size(); i += 64)
        chiff.process (out.data() + i, 64);

    // Autocorrelation over the second half: the strongest lag between 50 and 200 samples.
    int bestLag = 0;
    double best = -1.0;
    for (int lag = 50; lag <= 200; ++lag)
    {
        double sum = 0.0;
        for (std::size_t i = 4096; i + (std::size_t) lag < out.size(); ++i)
            sum += (double) out[i] * out[i + (std::size_t) lag];
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    // The loop is the period plus one sample plus the low-pass's delay.
    EXPECT_GE (bestLag, 100);
    EXPECT_LE (bestLag, 112);

    // From a level v the release reaches 0 in releaseSamples * ln ((v + 0.0001) / 0.0001) / ln (10001) steps.
    const float v = chiff.chiffEnvelope.value;
    const float expectedSteps = 100.0f / frequency * 44100.0f * std::log ((v + 0.0001f) / 0.0001f) / Envelope::decayRatioLog;
    chiff.release();
    std::vector<float> tail (64);
    int blocks = 0;
    while (chiff.isActive() && blocks < 1000)
    {
        std::fill (tail.begin(), tail.end(), 0.0f);
        chiff.process (tail.data(), 64);
        ++blocks;
    }
    EXPECT_FALSE (chiff.isActive());
    EXPECT_NEAR ((float) blocks * 64.0f, expectedSteps, 64.0f);

    std::fill (tail.begin(), tail.end(), 0.0f);
    chiff.process (tail.data(), 64);
    for (float v : tail)
        EXPECT_EQ (v, 0.0f);
}

TEST (Chiff, ProcessingAllocatesNothing)
{
    auto chiff = makeVoiceChiff (261.63f, 1.0f);
    std::vector<float> buffer (64, 0.0f);
    chiff.process (buffer.data(), 64); // the shared source exists from here on

    calvor::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 400; ++i)
        chiff.process (buffer.data(), 64);
    chiff.release();
    chiff.process (buffer.data(), 64);
    chiff.reset();
    chiff.trigger();
    chiff.process (buffer.data(), 64);
    EXPECT_EQ (counter.getCount(), 0u);
}
