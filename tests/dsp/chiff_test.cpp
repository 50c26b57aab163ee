#include "calvor/dsp/chiff.h"

#include "support/alloccounter.h"
#include "support/subaudio.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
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

constexpr double rate = 44100.0;
constexpr double pi = 3.14159265358979323846;

// A chiff as the voice sets it, at full gain, held for `seconds` from a fixed seed.
std::vector<float> renderHeldChiff (float frequency, double seconds)
{
    Chiff::getNoiseSource().setSeed (1234);
    auto chiff = makeVoiceChiff (frequency, 1.0f);
    std::vector<float> out ((std::size_t) (seconds * rate), 0.0f);
    for (std::size_t i = 0; i < out.size(); i += 64)
        chiff.process (out.data() + i, (int) std::min<std::size_t> (64, out.size() - i));
    return out;
}

// In-place radix-2 transform in double precision; the size is a power of two.
void transform (std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const auto step = std::polar (1.0, -2.0 * pi / (double) length);
        for (std::size_t i = 0; i < n; i += length)
        {
            std::complex<double> w (1.0);
            for (std::size_t k = 0; k < length / 2; ++k)
            {
                const auto u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Power spectrum of x from sample `from` on, averaged over half-overlapping Hann windows of
// `size` samples; bin k is at k * rate / size Hz.
std::vector<double> powerSpectrum (const std::vector<float>& x, std::size_t from, std::size_t size)
{
    std::vector<double> power (size / 2 + 1, 0.0);
    std::vector<std::complex<double>> a (size);
    int windows = 0;
    for (std::size_t start = from; start + size <= x.size(); start += size / 2, ++windows)
    {
        for (std::size_t i = 0; i < size; ++i)
            a[i] = x[start + i] * (0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) size));
        transform (a);
        for (std::size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm (a[k]);
    }
    for (auto& p : power)
        p /= windows;
    return power;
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

// The chiff sample by sample through the public pieces it is made of: the loop read with
// `DelayLine::read`, filtered with `BiquadFilter::tick`, high-passed, written with
// `DelayLine::write`, the envelopes stepped with `Envelope::next`. `process` must give exactly
// this, bit for bit.
void processOneSampleAtATime (Chiff& c, float* buffer, int count)
{
    if (c.chiffEnvelope.state == Envelope::Off)
        return;
    const bool steady = c.noiseEnvelope.state == Envelope::Sustain && c.chiffEnvelope.state == Envelope::Sustain;
    const float level = c.chiffEnvelope.value * c.gain;
    if (steady && level < 0.0001f)
        return;

    for (int start = 0; start < count; start += 64)
    {
        float noise[64];
        const int length = std::min (64, count - start);
        Chiff::getNoiseSource().fill (noise, length);
        for (int i = 0; i < length; ++i)
        {
            const float injected = (2.0f * noise[i] - 1.0f) * (steady ? c.noiseEnvelope.value : c.noiseEnvelope.next());
            const float x = calvor::dsp::BiquadFilter::tick (c.filterSpec, c.filterState, c.loop.read (c.loopDelay));
            const float s = x + injected;
            const float y = c.highPassGain * (s - c.highPassX1) + c.highPassPole * c.highPassY1;
            c.highPassX1 = s;
            c.highPassY1 = y;
            c.loop.write (y);
            buffer[start + i] += steady ? level * s : s * c.gain * c.chiffEnvelope.next();
        }
    }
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
    // The loop, filters included, takes one period of the pipe (100.23 samples).
    EXPECT_GE (bestLag, 99);
    EXPECT_LE (bestLag, 101);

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

struct HeldPipe
{
    const char* name;
    float frequency;
};

void PrintTo (const HeldPipe& pipe, std::ostream* os)
{
    *os << pipe.name << " (" << pipe.frequency << " Hz)";
}

std::string heldPipeName (const testing::TestParamInfo<HeldPipe>& info)
{
    return info.param.name;
}

// A note held for half a minute: the noise keeps flowing into the loop all the while.
class ChiffHeldNote : public testing::TestWithParam<HeldPipe>
{
};

TEST_P (ChiffHeldNote, NothingBuildsUpBelowTwentyHz)
{
    const auto low = calvor::test::belowTwentyHz (renderHeldChiff (GetParam().frequency, 30.0), rate);
    const double early = calvor::test::meanSquare (low, rate, 2.0, 5.0);
    const double late = calvor::test::meanSquare (low, rate, 25.0, 30.0);

    // In the sustain the output is 0.01 times (loop + injected noise); the noise, uniform in
    // [-1, 1), carries this much below 20 Hz on its own.
    const double noiseAlone = 0.01 * 0.01 / 3.0 * 20.0 / 22050.0;
    EXPECT_LT (late, 2.0 * early);
    EXPECT_LT (early, 4.0 * noiseAlone);
    EXPECT_LT (late, 4.0 * noiseAlone);
}

INSTANTIATE_TEST_SUITE_P (Pipes, ChiffHeldNote,
    testing::Values (HeldPipe { "C2", 65.406f }, HeldPipe { "A4", 440.0f }, HeldPipe { "C7", 2093.005f }),
    heldPipeName);

class ChiffHeldNoteSpectrum : public testing::TestWithParam<HeldPipe>
{
};

TEST_P (ChiffHeldNoteSpectrum, PeaksOnlyOnThePipesHarmonics)
{
    const double f = GetParam().frequency;
    constexpr std::size_t size = 65536;
    const auto power = powerSpectrum (renderHeldChiff ((float) f, 30.0), (std::size_t) (2.0 * rate), size);
    const double bin = rate / (double) size;

    const auto strongest = [&] (double from, double to) {
        auto k = (std::size_t) std::ceil (from / bin);
        auto best = k;
        for (; (double) k * bin < to; ++k)
            if (power[k] > power[best])
                best = k;
        return best;
    };
    const auto cents = [&] (std::size_t k, double target) { return 1200.0 * std::log2 ((double) k * bin / target); };
    const auto quarterTone = std::pow (2.0, 50.0 / 1200.0);

    // The loop's resonance is on the pipe's pitch, not flat of it...
    const auto fundamental = strongest (0.5 * f, 1.5 * f);
    EXPECT_NEAR (cents (fundamental, f), 0.0, 5.0);

    // ...nothing else near it comes within 20 dB of it, nor anything below it...
    const auto below = [&] (double from, double to) { return 10.0 * std::log10 (power[strongest (from, to)] / power[fundamental]); };
    EXPECT_LT (below (0.5 * f, f / quarterTone), -20.0) << "flat of the pipe";
    EXPECT_LT (below (f * quarterTone, 1.5 * f), -20.0) << "sharp of the pipe";
    EXPECT_LT (below (25.0, 0.5 * f), -20.0) << "under the pipe";

    // ...and the overtones the low-pass lets through sit on the pipe's harmonics.
    for (int h = 2; h <= 3; ++h)
        EXPECT_NEAR (cents (strongest ((h - 0.5) * f, (h + 0.5) * f), h * f), 0.0, 40.0) << "harmonic " << h;
}

INSTANTIATE_TEST_SUITE_P (Pipes, ChiffHeldNoteSpectrum,
    testing::Values (HeldPipe { "A4", 440.0f }, HeldPipe { "C7", 2093.005f }),
    heldPipeName);

// Round the loop once: low-pass, high-pass, then the linear read of loopDelay samples after the
// one sample that reading before writing adds.
std::complex<double> loopGain (const Chiff& chiff, double w)
{
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = z1 * z1;
    const auto& lp = chiff.filterSpec;
    const auto lowPass = ((double) lp.b0 + (double) lp.b1 * z1 + (double) lp.b2 * z2) / (1.0 + (double) lp.a1 * z1 + (double) lp.a2 * z2);
    const auto highPass = (double) chiff.highPassGain * (1.0 - z1) / (1.0 - (double) chiff.highPassPole * z1);
    const double whole = std::floor ((double) chiff.loopDelay);
    const double t = (double) chiff.loopDelay - whole;
    const auto read = std::polar (1.0, -w * (whole + 1.0)) * ((1.0 - t) + t * z1);
    return lowPass * highPass * read;
}

TEST (ChiffLoop, GainBelowOneAtEveryFrequencyAndInTuneForEveryKey)
{
    for (int key = 0; key < 128; ++key)
    {
        const float frequency = 440.0f * std::pow (2.0f, (float) (key - 69) / 12.0f);
        const auto chiff = makeVoiceChiff (frequency, 1.0f);

        double largest = 0.0;
        for (int i = 0; i <= 20000; ++i)
            largest = std::max (largest, std::abs (loopGain (chiff, pi * i / 20000.0)));
        EXPECT_LT (largest, 1.0) << key;
        EXPECT_LT (std::abs (loopGain (chiff, 0.0)), 1.0e-6) << key;

        // A tone at the pipe's frequency comes round in phase (below a quarter of the rate,
        // where the linear read can always be matched to the fraction needed).
        if (frequency < 11025.0f)
        {
            EXPECT_NEAR (std::arg (loopGain (chiff, 2.0 * pi * frequency / rate)), 0.0, 1.0e-3) << key;
        }
    }
}

class ChiffLoop : public testing::TestWithParam<float>
{
};

TEST_P (ChiffLoop, AClickDiesAwayOnceTheNoiseStops)
{
    juce::ScopedNoDenormals noDenormals; // as when rendering
    auto chiff = makeVoiceChiff (GetParam(), 1.0f);
    chiff.setSustain (1.0f);
    chiff.trigger();
    chiff.noiseEnvelope = Envelope();
    chiff.loop.write (1.0f);
    chiff.loopFilled = chiff.loop.getLength(); // the click and the silence around it count

    std::vector<float> out (441000, 0.0f); // ten seconds, in whole blocks
    for (std::size_t i = 0; i < out.size(); i += 64)
        chiff.process (out.data() + i, (int) std::min<std::size_t> (64, out.size() - i));
    double first = 0.0, last = 0.0;
    for (std::size_t i = 0; i < 4410; ++i)
    {
        first += (double) out[i] * out[i];
        last += (double) out[out.size() - 1 - i] * out[out.size() - 1 - i];
    }
    EXPECT_GT (first, 0.0);
    EXPECT_LT (last, 1.0e-6 * first); // no offset or tone left standing
}

INSTANTIATE_TEST_SUITE_P (Pipes, ChiffLoop, testing::Values (16.352f, 65.406f, 440.0f, 2093.0f, 8372.0f, 19000.0f));

// From the attack through a loud sustain (gain 1, so the sustain's level is heard) into the
// release, in runs of odd lengths that cross the loop's wrap at every offset: pipes whose loop
// delay is longer than a run and ones (the highest) whose delay is shorter than a run, so that
// reads reach samples the same run wrote.
TEST (Chiff, ProcessMatchesTheChiffSampleBySample)
{
    for (const float frequency : { 16.352f, 261.63f, 4186.0f, 19000.0f })
    {
        auto fast = makeVoiceChiff (frequency, 1.0f);
        auto slow = fast;
        const int blocks = (int) (44100.0f * 200.0f / frequency) / 64 + 40;
        std::vector<float> a (200, 0.125f), b (200, 0.125f);
        bool sawSustain = false;
        for (int block = 0; block < blocks && fast.isActive(); ++block)
        {
            if (block == blocks / 2)
            {
                fast.release();
                slow.release();
            }
            const int count = block % 3 == 0 ? 64 : (block % 3 == 1 ? 37 : 150);
            Chiff::getNoiseSource().setSeed (block);
            fast.process (a.data(), count);
            Chiff::getNoiseSource().setSeed (block);
            processOneSampleAtATime (slow, b.data(), count);
            ASSERT_EQ (a, b) << frequency << " Hz, block " << block;
            ASSERT_EQ (fast.loop.writeIndex, slow.loop.writeIndex);
            ASSERT_EQ (fast.loop.buffer, slow.loop.buffer);
            sawSustain = sawSustain || fast.chiffEnvelope.state == Envelope::Sustain;
        }
        EXPECT_TRUE (sawSustain) << frequency;
        EXPECT_FALSE (fast.isActive()) << frequency;
    }
}

// A start from a tuning worked out beforehand sounds as one deriving it, also where the loop is
// too short for the pipe's period and limits the read; a tuning for other times or another
// frequency is not taken.
TEST (Chiff, StartingFromATuningSoundsAsDerivingIt)
{
    auto tuned = [] (float frequency, std::size_t loopLength) {
        Chiff chiff (loopLength);
        chiff.setAttack (5.0f / frequency);
        chiff.setDecay (100.0f / frequency);
        chiff.setSustain (0.01f);
        chiff.setRelease (100.0f / frequency);
        chiff.setFrequency (frequency);
        return chiff;
    };
    auto render = [] (Chiff& chiff) {
        Chiff::getNoiseSource().setSeed (3);
        std::vector<float> out (3000, 0.0f);
        chiff.process (out.data(), (int) out.size());
        return out;
    };

    for (const float f : { 0.5f, 1.0f, 16.352f, 440.0f, 19000.0f })
        for (const std::size_t length : { (std::size_t) 1, (std::size_t) 40, Chiff::loopLengthFor (f), (std::size_t) 44100 })
        {
            auto derived = tuned (f, length);
            derived.trigger();
            auto copied = tuned (f, length);
            copied.trigger (tuned (f, 44100).getTuning());
            auto other = tuned (f, length);
            other.trigger (tuned (f * 1.5f, 44100).getTuning());

            // A delay of d blends the samples d and d + 1 back: the loop holds them.
            EXPECT_LE (copied.loopDelay, (float) length) << f << " Hz, loop " << length;
            EXPECT_EQ (copied.loopDelay, derived.loopDelay) << f << " Hz, loop " << length;
            EXPECT_EQ (other.loopDelay, derived.loopDelay) << f << " Hz, loop " << length;
            const auto expected = render (derived);
            EXPECT_EQ (render (copied), expected) << f << " Hz, loop " << length;
            EXPECT_EQ (render (other), expected) << f << " Hz, loop " << length;
        }
}

// A start need not clear the loop: a chiff started again over what an earlier note left in it
// sounds, bit for bit, as one started on a silent loop: pipes whose loop delay is longer and
// shorter than a block, and loops too short for the period, which limit the read.
TEST (Chiff, AStartOverAnEarlierNoteSoundsAsOnASilentLoop)
{
    struct Case
    {
        float frequency;
        std::size_t loopLength; // 0: sized for the pipe
    };
    for (const auto c : { Case { 65.406f, 0 }, Case { 261.63f, 0 }, Case { 8372.0f, 0 }, Case { 19000.0f, 0 },
             Case { 440.0f, 60 }, Case { 440.0f, 101 } })
    {
        auto make = [&c] {
            Chiff chiff (c.loopLength > 0 ? c.loopLength : Chiff::loopLengthFor (c.frequency));
            chiff.setAttack (5.0f / c.frequency);
            chiff.setDecay (100.0f / c.frequency);
            chiff.setSustain (0.01f);
            chiff.setRelease (100.0f / c.frequency);
            chiff.setGain (1.0f);
            chiff.setFrequency (c.frequency);
            return chiff;
        };
        auto used = make(), fresh = make();
        used.trigger();
        std::vector<float> scratch (64);
        for (int block = 0; block < 50; ++block)
            used.process (scratch.data(), 64);

        used.trigger();
        fresh.trigger();
        std::vector<float> a (64), b (64);
        for (int block = 0; block < 200; ++block)
        {
            const int count = block % 2 == 0 ? 64 : 23;
            Chiff::getNoiseSource().setSeed (block);
            used.process (a.data(), count);
            Chiff::getNoiseSource().setSeed (block);
            fresh.process (b.data(), count);
            ASSERT_EQ (0, std::memcmp (a.data(), b.data(), a.size() * sizeof (float)))
                << c.frequency << " Hz, loop " << c.loopLength << ", block " << block;
        }
    }
}
