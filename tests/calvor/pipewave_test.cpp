#include "calvor/pipewave.h"

#include <gtest/gtest.h>

#include "support/alloccounter.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using calvor::Addsynth;
using calvor::Pipewave;
using State = calvor::Pipewave::State;

namespace
{
constexpr float rate = 44100.0f;

/** A definition with every harmonic silent (below -80 dB), no random spread, short attacks. */
Addsynth quietDefinition()
{
    Addsynth def;
    def.n_vol.reset (0.0f);
    def.h_lev.reset (-100.0f);
    def.h_att.reset (0.01f);
    def.n_att.reset (0.01f);
    return def;
}

void setHarmonic (Addsynth& def, int harmonic, float dB)
{
    def.h_lev.curves[(size_t) harmonic - 1].reset (dB);
}

std::unique_ptr<Pipewave> generate (Addsynth& def, float frequency, float sampleRate = rate, int noteIndex = 24)
{
    auto pipe = std::make_unique<Pipewave> (def, noteIndex, frequency);
    pipe->prepateToPlay (sampleRate);
    return pipe;
}

/** Amplitude of the component that makes `cycles` turns over the loop, by a DFT in double. */
double loopAmplitude (const Pipewave& pipe, int cycles)
{
    std::complex<double> sum;
    const int L = pipe.loopLength;
    for (int j = 0; j < L; ++j)
    {
        const double angle = -2.0 * juce::MathConstants<double>::pi * (double) cycles * j / L;
        sum += (double) pipe.wave[(size_t) (pipe.loopStart + j)] * std::polar (1.0, angle);
    }
    return 2.0 * std::abs (sum) / L;
}

double toDecibels (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -300.0;
}

/** Periods of the fundamental in the loop: the first bin that carries a clear component. */
int loopPeriods (const Pipewave& pipe)
{
    for (int b = 1; b <= pipe.loopLength / 2; ++b)
        if (loopAmplitude (pipe, b) > 0.1)
            return b;
    return 0;
}

std::vector<float> render (const Pipewave& pipe, State& state, int blocks)
{
    std::vector<float> out ((size_t) blocks * 64, 0.0f);
    for (int b = 0; b < blocks; ++b)
        pipe.play (state, out.data() + b * 64);
    return out;
}

/** Frequency from upward zero crossings, interpolated between samples. */
double measureFrequency (const std::vector<float>& x, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + (double) x[i - 1] / ((double) x[i - 1] - (double) x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return (crossings - 1) * sampleRate / (last - first);
}

/** A pipe built by hand: attack of `attack` samples of `attackValue`, then a loop whose stored
    sample i holds `loopValue (i)`, continued after its end. */
template <typename Fn>
std::unique_ptr<Pipewave> handPipe (Addsynth& def, int attack, float attackValue, int loop, int step, Fn loopValue)
{
    auto pipe = std::make_unique<Pipewave> (def, 0, 100.0f);
    pipe->attackLength = attack;
    pipe->loopLength = loop;
    pipe->loopStep = step;
    pipe->attackStart = 0;
    pipe->loopStart = attack;
    pipe->loopEnd = attack + loop;
    pipe->wave.assign ((size_t) (attack + loop + 68 * step), 0.0f);
    for (int i = 0; i < attack; ++i)
        pipe->wave[(size_t) i] = attackValue;
    for (int i = 0; i < loop + 68 * step; ++i)
        pipe->wave[(size_t) (attack + i)] = loopValue (i % loop);
    pipe->releaseBlocks = 1;
    pipe->releaseDecay = 0.9f;
    pipe->dirty = false;
    return pipe;
}

} // namespace

//==============================================================================
TEST (Exp2ap, IsCloseToThePowerOfTwoAndAlwaysFinite)
{
    for (int i = -20; i <= 20; ++i)
        EXPECT_EQ (calvor::math::exp2ap ((float) i), std::ldexp (1.0f, i));

    for (float x = -10.0f; x <= 10.0f; x += 0.0137f)
        EXPECT_NEAR (calvor::math::exp2ap (x) / std::exp2 (x), 1.0, 2e-4) << x;

    // dB to amplitude as generation uses it.
    EXPECT_NEAR (calvor::math::exp2ap (-20.0f * 0.1661f), 0.1, 1e-4);

    for (float x : { 1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        const float y = calvor::math::exp2ap (x);
        EXPECT_TRUE (std::isfinite (y) && y > 0.0f) << x;
    }
}

TEST (SinTurns, StaysWithinOneMillionthOfTheSine)
{
    // Harmonic phases reach +-32 turns; the fast sine must be as good as the float one.
    double worst = 0.0;
    for (float t = -32.5f; t <= 32.5f; t += 0.000731f)
        worst = std::max (worst, std::abs ((double) calvor::math::sinTurns (t) - std::sin (2.0 * M_PI * (double) t)));
    for (float t : { -32.0f, -0.75f, -0.5f, -0.25f, 0.0f, 0.25f, 0.5f, 0.75f, 31.25f })
        worst = std::max (worst, std::abs ((double) calvor::math::sinTurns (t) - std::sin (2.0 * M_PI * (double) t)));
    EXPECT_LT (worst, 1e-6);
}

struct LoopCase
{
    float frequency;
    float loopRate;
    int length;
    int periods;
};

class LoopSearch : public testing::TestWithParam<LoopCase>
{
};

TEST_P (LoopSearch, FindsTheConvergent)
{
    const auto& c = GetParam();
    int length = -1, periods = -1;
    Pipewave::looplen (c.frequency, c.loopRate, 7350, length, periods);
    EXPECT_EQ (length, c.length);
    EXPECT_EQ (periods, c.periods);
    if (c.periods > 0)
    {
        EXPECT_LE (std::abs (c.loopRate * (float) periods / (float) length - c.frequency),
            std::max (0.1f, c.loopRate / 7350.0f));
    }
}

INSTANTIATE_TEST_SUITE_P (Table,
    LoopSearch,
    testing::Values (LoopCase { 440.0f, 44100.0f, 401, 4 },
        LoopCase { 440.0f, 88200.0f, 401, 2 },
        LoopCase { 110.0f, 44100.0f, 401, 1 },
        LoopCase { 261.63f, 44100.0f, 1517, 9 },
        LoopCase { 1102.5f, 44100.0f, 40, 1 },
        LoopCase { 1102.5f, 88200.0f, 80, 1 },
        LoopCase { 6.0f, 44100.0f, 7350, 1 },
        // Too low for the maximum length: one period.
        LoopCase { 3.0f, 44100.0f, 14700, 1 },
        LoopCase { 0.001f, 44100.0f, 44100, 1 },
        // Nothing to loop.
        LoopCase { 0.0f, 44100.0f, 0, 0 },
        LoopCase { -5.0f, 44100.0f, 0, 0 },
        LoopCase { std::numeric_limits<float>::quiet_NaN(), 44100.0f, 0, 0 },
        LoopCase { std::numeric_limits<float>::infinity(), 44100.0f, 0, 0 }));

TEST (Attgain, EnvelopeShapes)
{
    std::vector<float> env (1000, -1.0f);

    Pipewave::attgain (env.data(), 960, 0.0f);
    for (int j : { 0, 1, 240, 480, 959 })
        EXPECT_NEAR (env[(size_t) j], (float) j / 960.0f, 1e-6f);
    EXPECT_EQ (env[960], -1.0f); // nothing written past the length

    Pipewave::attgain (env.data(), 960, 1.0f);
    EXPECT_EQ (env[0], 0.0f);
    EXPECT_NEAR (env[240], 0.41f, 0.01f);
    EXPECT_NEAR (env[480], 0.70f, 0.01f);
    EXPECT_LT (env[959], 1.0f);

    Pipewave::attgain (env.data(), 960, 4.0f);
    const auto top = std::max_element (env.begin(), env.begin() + 960);
    EXPECT_NEAR (*top, 1.37f, 0.01f);
    EXPECT_NEAR ((double) (top - env.begin()) / 960.0, 0.5, 0.1);
    EXPECT_NEAR (env[959], 1.0f, 0.01f);

    env.assign (4, -1.0f);
    Pipewave::attgain (env.data(), 0, 2.0f);
    EXPECT_EQ (env[0], -1.0f);
}

//==============================================================================
TEST (PipewaveGeneration, LoopLengthsThroughGeneration)
{
    struct Case
    {
        float frequency;
        int strongHarmonic; // a harmonic at 0 dB, besides the fundamental
        int loopStep, loopLength, periods;
    };
    for (const auto& c : { Case { 440.0f, 1, 1, 401, 4 },
             Case { 110.0f, 1, 1, 401, 1 },
             Case { 261.63f, 1, 1, 1517, 9 },
             Case { 1102.5f, 1, 1, 80, 2 }, // 40 samples doubled to reach 64
             Case { 1102.5f, 6, 2, 160, 2 }, // harmonic 6 at 0.15 cycles per sample
             Case { 3000.0f, 4, 3, 0, 0 } }) // harmonic 4 above 0.25
    {
        auto def = quietDefinition();
        setHarmonic (def, 1, 0.0f);
        setHarmonic (def, c.strongHarmonic, 0.0f);
        const auto pipe = generate (def, c.frequency);
        EXPECT_EQ (pipe->loopStep, c.loopStep) << c.frequency;
        EXPECT_GE (pipe->loopLength, 64 * pipe->loopStep);
        if (c.loopLength > 0)
        {
            EXPECT_EQ (pipe->loopLength, c.loopLength) << c.frequency;
            EXPECT_EQ (loopPeriods (*pipe), c.periods) << c.frequency;
        }
        EXPECT_EQ (pipe->wave.size(), (size_t) (pipe->attackLength + pipe->loopLength + 68 * pipe->loopStep));
        EXPECT_FALSE (pipe->dirty.load());
    }
}

TEST (PipewaveGeneration, AttackAndReleaseLengths)
{
    struct Case
    {
        float attack, release;
        int attackLength, releaseBlocks;
    };
    for (const auto& c : { Case { 0.0232f, 0.0f, 1024, 1 },
             Case { 0.0f, 0.5f, 0, 346 },
             Case { -1.0f, -1.0f, 0, 1 },
             Case { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 0, 1 },
             // Absurd times are cut to 5 s of attack and 30 s of release.
             Case { 1e9f, 1e9f, 220544, 20673 },
             Case { std::numeric_limits<float>::infinity(), 3e38f, 220544, 20673 } })
    {
        auto def = quietDefinition();
        setHarmonic (def, 1, 0.0f);
        def.n_att.reset (c.attack);
        def.h_att.reset (0.0f);
        def.h_att.curves[3].reset (c.attack);
        def.n_dct.reset (c.release);
        const auto pipe = generate (def, 440.0f);
        EXPECT_EQ (pipe->attackLength, c.attackLength) << c.attack;
        EXPECT_EQ (pipe->loopStart, c.attackLength);
        EXPECT_EQ (pipe->releaseBlocks, c.releaseBlocks) << c.release;
        if (c.releaseBlocks == 1)
        {
            EXPECT_FLOAT_EQ (pipe->releaseDecay, 0.9f);
        }
    }
}

TEST (PipewaveGeneration, ReleaseDetuneAndInstability)
{
    auto def = quietDefinition();
    setHarmonic (def, 1, 0.0f);
    def.n_dcd.reset (-1200.0f);
    def.n_ins.reset (2.5f);
    auto pipe = generate (def, 440.0f);
    EXPECT_FLOAT_EQ (pipe->releaseDetune, -0.5f);
    EXPECT_EQ (pipe->instability, 2.5f);

    // Beyond one stored sample per output sample the detune is bounded.
    def.n_dcd.reset (100000.0f);
    def.n_ins.reset (std::numeric_limits<float>::quiet_NaN());
    pipe = generate (def, 440.0f);
    EXPECT_EQ (pipe->releaseDetune, 1.0f);
    EXPECT_EQ (pipe->instability, 0.0f);
}

TEST (PipewaveGeneration, SpectrumFollowsTheCurves)
{
    auto def = quietDefinition();
    def.n_vol.reset (-10.0f);
    const float levels[] = { 0.0f, -6.0f, -12.0f, -100.0f, -20.0f, -35.0f, -80.0f };
    for (int h = 0; h < 7; ++h)
        setHarmonic (def, h + 1, levels[h]);

    const auto pipe = generate (def, 261.63f);
    ASSERT_EQ (pipe->loopStep, 1);
    const int b = loopPeriods (*pipe);
    ASSERT_EQ (b, 9);

    // The loop holds exactly b periods, so every harmonic falls on a bin: the level is read
    // without leakage. The curves ask for dB; exp2ap's polynomial and its 0.1661 per dB stay
    // within 0.002 dB of 10^(dB/20) here, and float summation and the sine add far less, so
    // 0.01 dB bounds an honest generator.
    for (int h = 0; h < 7; ++h)
    {
        const double measured = toDecibels (loopAmplitude (*pipe, b * (h + 1)));
        if (levels[h] < -80.0f)
            EXPECT_LT (measured, -120.0) << "harmonic " << h + 1;
        else
            EXPECT_NEAR (measured, levels[h] - 10.0, 0.01) << "harmonic " << h + 1;
    }
    EXPECT_LT (toDecibels (loopAmplitude (*pipe, b * 8)), -120.0);
}

TEST (PipewaveGeneration, HarmonicLimitAndLevelThresholds)
{
    // f = 0.225 cycles per sample exactly (1024 is a power of two): harmonic 2 sits at exactly 0.45.
    auto def = quietDefinition();
    setHarmonic (def, 2, 0.0f);
    const auto pipe = generate (def, 0.225f * 1024.0f, 1024.0f);
    EXPECT_EQ (pipe->loopStep, 2); // from the fundamental (0.225), not from harmonic 2
    float peak = 0.0f;
    for (auto x : pipe->wave)
        peak = std::max (peak, std::abs (x));
    EXPECT_GT (peak, 0.5f); // harmonic 2 is synthesised

    // A harmonic at exactly -80 dB draws a random number and sounds; one below is skipped.
    auto drawsFor = [] (float dB) {
        auto d = quietDefinition();
        setHarmonic (d, 3, dB);
        auto& random = Pipewave::getGenerationRandom();
        random.setSeed (99);
        generate (d, 440.0f);
        const auto next = random.nextInt();
        random.setSeed (99);
        for (int k = 0;; ++k)
            if (random.nextInt() == next)
                return k;
    };
    EXPECT_EQ (drawsFor (-80.0f), 2);
    EXPECT_EQ (drawsFor (-80.01f), 1);
}

TEST (PipewaveGeneration, SeededGenerationRepeatsAndSpreadsAreRandom)
{
    auto def = quietDefinition();
    setHarmonic (def, 1, 0.0f);
    setHarmonic (def, 2, -6.0f);
    def.h_ran.reset (3.0f);
    def.n_ran.reset (0.5f);

    Pipewave::getGenerationRandom().setSeed (1234);
    const auto a = generate (def, 440.0f);
    Pipewave::getGenerationRandom().setSeed (1234);
    const auto b = generate (def, 440.0f);
    Pipewave::getGenerationRandom().setSeed (777);
    const auto c = generate (def, 440.0f);
    EXPECT_EQ (a->wave, b->wave);
    EXPECT_NE (a->wave, c->wave);
}

/** A definition that reaches every stage of generation and playback: random spreads, an attack
    glide, harmonic attacks with overshoot, a detuned release and loop drift. */
Addsynth goldenDefinition()
{
    auto def = quietDefinition();
    def.n_vol.reset (-6.0f);
    def.n_ran.reset (0.3f);
    def.n_atd.reset (-40.0f);
    def.n_att.reset (0.03f);
    def.n_dct.reset (0.2f);
    def.n_dcd.reset (15.0f);
    def.n_ins.reset (2.0f);
    for (int h = 1; h <= 40; h += 3)
        setHarmonic (def, h, -3.0f * (float) (h - 1));
    def.h_ran.reset (2.0f);
    def.h_atp.reset (3.0f);
    def.h_att.setValue (0, 0.08f);
    def.h_att.setValue (10, 0.01f);
    return def;
}

/** FNV-1a over the bytes of `count` values, chained onto `hash`. */
template <typename T>
std::uint64_t fnv1a (std::uint64_t hash, const T* values, size_t count)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (values);
    for (size_t i = 0; i < count * sizeof (T); ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

/** Checksums recorded from the generator and the player as they stood: a change that alters a
    single bit of a seeded pipe or of its playback shows here. */
TEST (PipewaveGeneration, SeededPipesAndTheirPlaybackRepeatBitForBit)
{
    struct Case
    {
        float frequency;
        int noteIndex;
        std::uint64_t wave, playback;
    };
    for (const auto& c : { Case { 440.0f, 24, 8798638292413371550ull, 11671291002372034468ull },
             Case { 3000.0f, 50, 13575170027237105889ull, 14496555117841192478ull }, // loop step 3
             Case { 55.0f, 5, 7753958912396722059ull, 12948522363030791273ull },
             Case { 4.0f, 0, 15227780897083409252ull, 3176087765899732455ull } }) // below the loop search
    {
        auto def = goldenDefinition();
        Pipewave::getGenerationRandom().setSeed (20240611);
        const auto pipe = generate (def, c.frequency, rate, c.noteIndex);

        const std::int32_t fields[] = { pipe->attackLength, pipe->loopLength, pipe->loopStep, pipe->releaseBlocks };
        const float factors[] = { pipe->releaseDecay, pipe->releaseDetune, pipe->instability };
        auto waveHash = fnv1a (0xcbf29ce484222325ull, fields, std::size (fields));
        waveHash = fnv1a (waveHash, factors, std::size (factors));
        waveHash = fnv1a (waveHash, pipe->wave.data(), pipe->wave.size());

        // One pipe released in its attack, one in its loop, both into the same buffer.
        Pipewave::seedInstabilityRandom (99);
        auto early = pipe->trigger();
        auto late = pipe->trigger();
        std::vector<float> out ((size_t) 64 * 700, 0.0f);
        for (int b = 0; b < 700; ++b)
        {
            if (b == 2)
                pipe->release (early);
            if (b == 300)
                pipe->release (late);
            for (auto* state : { &early, &late })
                if (state->stage != State::Over)
                    pipe->play (*state, out.data() + 64 * b);
        }
        const auto playHash = fnv1a (0xcbf29ce484222325ull, out.data(), out.size());

        EXPECT_EQ (waveHash, c.wave) << c.frequency;
        EXPECT_EQ (playHash, c.playback) << c.frequency;
    }
}

TEST (PipewaveGeneration, LoopContinuationRepeatsTheLoopStart)
{
    // 689.0625 Hz makes a loop of exactly 64 samples, shorter than the 68 repeated after it.
    for (float f : { 689.0625f, 440.0f, 3000.0f })
    {
        auto def = quietDefinition();
        setHarmonic (def, 1, 0.0f);
        setHarmonic (def, 4, -30.0f);
        const auto pipe = generate (def, f);
        const int L = pipe->loopLength;
        if (f == 689.0625f)
        {
            EXPECT_EQ (L, 64);
        }
        for (int i = 0; i < 68 * pipe->loopStep; ++i)
            ASSERT_EQ (pipe->wave[(size_t) (pipe->loopEnd + i)], pipe->wave[(size_t) (pipe->loopStart + i % L)]) << f;
    }
}

TEST (PipewaveGeneration, HarmonicAttackShapesTheStart)
{
    auto def = quietDefinition();
    setHarmonic (def, 1, 0.0f);
    def.n_att.reset (0.0f);
    def.h_att.reset (0.0f);
    const auto instant = generate (def, 441.0f);
    def.h_att.reset (0.02f);
    const auto slow = generate (def, 441.0f);

    // 441 Hz: a quarter period is 25 samples. At full level from the first sample without an
    // attack time; about 25 / 882 of it with one.
    EXPECT_NEAR (instant->wave[25], 1.0f, 1e-3f);
    EXPECT_NEAR (slow->wave[25], 25.0f / 882.0f, 1e-3f);
}

TEST (PipewaveGeneration, UnplayableFrequenciesGiveSilentValidPipes)
{
    for (float f : { 0.0f, -50.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
             -std::numeric_limits<float>::infinity() })
    {
        auto def = quietDefinition();
        setHarmonic (def, 1, 0.0f);
        const auto pipe = generate (def, f);
        EXPECT_FALSE (pipe->dirty.load());
        EXPECT_GE (pipe->loopLength, 64);
        EXPECT_EQ (pipe->wave.size(), (size_t) (pipe->attackLength + pipe->loopLength + 68 * pipe->loopStep));
        for (auto x : pipe->wave)
            ASSERT_EQ (x, 0.0f) << f;

        auto state = pipe->trigger();
        for (auto x : render (*pipe, state, 300))
            ASSERT_EQ (x, 0.0f);
    }

    // Low but positive: one period per loop, never a loop of zero length.
    for (float f : { 3.0f, 0.5f })
    {
        auto def = quietDefinition();
        setHarmonic (def, 1, 0.0f);
        const auto pipe = generate (def, f);
        EXPECT_EQ (pipe->loopLength, (int) std::min (44100.0f, 44100.0f / f + 0.5f)) << f;
        EXPECT_NEAR (loopAmplitude (*pipe, 1), 1.0, 1e-3);
    }

    // Curves that overflow the wave (absurd level and attack detune) leave it silent, not infinite.
    auto loud = quietDefinition();
    setHarmonic (loud, 1, 3000.0f);
    loud.n_vol.reset (3000.0f);
    auto detuned = quietDefinition();
    setHarmonic (detuned, 1, 0.0f);
    detuned.n_atd.reset (1e9f);
    for (auto* def : { &loud, &detuned })
    {
        const auto pipe = generate (*def, 440.0f);
        for (auto x : pipe->wave)
            ASSERT_EQ (x, 0.0f);
    }
}

TEST (PipewaveGeneration, PrepareRegeneratesOnlyWhenNeeded)
{
    auto def = quietDefinition();
    setHarmonic (def, 1, 0.0f);
    Pipewave pipe (def, 24, 440.0f);
    EXPECT_TRUE (pipe.dirty.load());
    EXPECT_TRUE (pipe.wave.empty());
    EXPECT_EQ (pipe.trigger().pipe, nullptr);

    pipe.prepateToPlay (rate);
    pipe.wave[0] = 123.0f;
    pipe.prepateToPlay (rate);
    EXPECT_EQ (pipe.wave[0], 123.0f);

    pipe.prepateToPlay (48000.0f);
    EXPECT_EQ (pipe.sampleRate, 48000.0f);
    EXPECT_NE (pipe.wave[0], 123.0f);

    pipe.wave[0] = 123.0f;
    pipe.dirty = true;
    pipe.prepateToPlay (48000.0f);
    EXPECT_NE (pipe.wave[0], 123.0f);
    EXPECT_FALSE (pipe.dirty.load());
}

//==============================================================================
TEST (PipewavePlayback, TriggerDependsOnDirty)
{
    Addsynth def;
    auto pipe = handPipe (def, 0, 0.0f, 64, 1, [] (int) { return 1.0f; });
    const auto playing = pipe->trigger();
    EXPECT_EQ (playing.pipe, pipe.get());
    EXPECT_EQ (playing.stage, State::Playing);
    EXPECT_EQ (playing.position, State::none);
    EXPECT_EQ (playing.gain, 1.0f);
    EXPECT_EQ (playing.chiff, 0.0f);

    pipe->dirty = true;
    const auto empty = pipe->trigger();
    EXPECT_EQ (empty.pipe, nullptr);
    EXPECT_EQ (empty.stage, State::Idle);
}

TEST (PipewavePlayback, AttackThenLoopAtTheLoopStep)
{
    Addsynth def;
    auto pipe = handPipe (def, 128, 0.0f, 300, 2, [] (int i) { return (float) i; });
    for (int i = 0; i < 128; ++i)
        pipe->wave[(size_t) i] = -(float) i;

    auto state = pipe->trigger();
    const auto out = render (*pipe, state, 4);
    for (int j = 0; j < 128; ++j)
        ASSERT_EQ (out[(size_t) j], -(float) j);
    // Instability 0: exactly two stored samples per output sample, wrapping at the loop end.
    for (int j = 0; j < 128; ++j)
        ASSERT_EQ (out[(size_t) (128 + j)], (float) ((2 * j) % 300)) << j;
    EXPECT_EQ (state.drift, 0.0f);
    EXPECT_EQ (state.stage, State::Playing);

    // No attack: the first block is already the loop.
    auto direct = handPipe (def, 0, 0.0f, 300, 1, [] (int i) { return (float) i; });
    auto s2 = direct->trigger();
    const auto out2 = render (*direct, s2, 1);
    EXPECT_EQ (out2[10], 10.0f);
}

TEST (PipewavePlayback, PlayAddsIntoTheBuffer)
{
    Addsynth def;
    auto pipe = handPipe (def, 64, 0.25f, 64, 1, [] (int) { return 0.5f; });
    auto a = pipe->trigger();
    auto b = pipe->trigger();
    std::vector<float> out (64, 1.0f);
    pipe->play (a, out.data());
    pipe->play (b, out.data());
    for (auto x : out)
        EXPECT_EQ (x, 1.5f);
}

TEST (PipewavePlayback, ReleaseBeforeTheFirstBlockIsSilent)
{
    Addsynth def;
    auto pipe = handPipe (def, 64, 1.0f, 64, 1, [] (int) { return 1.0f; });
    auto state = pipe->trigger();
    pipe->release (state);
    EXPECT_EQ (state.stage, State::Releasing);
    const auto out = render (*pipe, state, 1);
    EXPECT_EQ (state.stage, State::Over);
    for (auto x : out)
        EXPECT_EQ (x, 0.0f);
    EXPECT_EQ (render (*pipe, state, 1)[0], 0.0f);
    EXPECT_EQ (state.stage, State::Over);
}

TEST (PipewavePlayback, ReleaseGainSequence)
{
    Addsynth def;
    auto pipe = handPipe (def, 0, 0.0f, 64, 1, [] (int) { return 1.0f; });
    pipe->releaseBlocks = 10;
    pipe->releaseDecay = 1.0f - std::pow (0.1f, 0.1f);

    auto state = pipe->trigger();
    render (*pipe, state, 3);
    pipe->release (state);
    std::vector<float> out;
    for (int k = 1; k <= 10; ++k)
    {
        const auto block = render (*pipe, state, 1);
        out.insert (out.end(), block.begin(), block.end());
        if (k < 10)
        {
            EXPECT_NEAR (state.releaseGain, std::pow (0.1, k / 10.0), 1e-5) << k;
            EXPECT_EQ (state.stage, State::Releasing);
        }
    }
    EXPECT_EQ (state.stage, State::Over);
    // The last block fades linearly from about 0.126 to zero.
    EXPECT_NEAR (out[9 * 64], 0.1259, 1e-3);
    EXPECT_NEAR (out[9 * 64 + 32], 0.1259 / 2, 1e-3);
    EXPECT_NEAR (out[10 * 64 - 1], 0.1259 / 64, 1e-4);

    // One release block: a single fade from the present level to zero.
    pipe->releaseBlocks = 1;
    auto single = pipe->trigger();
    render (*pipe, single, 1);
    pipe->release (single);
    const auto fade = render (*pipe, single, 1);
    for (int j = 0; j < 64; ++j)
        EXPECT_NEAR (fade[(size_t) j], 1.0f - (float) j / 64.0f, 1e-6f);
    EXPECT_EQ (single.stage, State::Over);
}

TEST (PipewavePlayback, ReleaseInTheAttackContinuesIntoTheLoop)
{
    Addsynth def;
    auto pipe = handPipe (def, 192, 2.0f, 64, 1, [] (int) { return 1.0f; });
    pipe->releaseBlocks = 4;
    pipe->releaseDecay = 0.5f;
    pipe->releaseDetune = 0.25f;
    auto state = pipe->trigger();
    render (*pipe, state, 1);
    pipe->release (state);
    const auto out = render (*pipe, state, 3);
    EXPECT_EQ (out[0], 2.0f);
    EXPECT_NEAR (out[63], 2.0f * (1.0f - 63.0f * 0.5f / 64.0f), 1e-5f);
    EXPECT_NEAR (out[64], 2.0f * 0.5f, 1e-5f); // still the attack, faded
    EXPECT_NEAR (out[128], 0.25f, 1e-5f); // in the loop
    EXPECT_EQ (state.stage, State::Releasing);
}

TEST (PipewavePlayback, FractionCarriesOnlyBeyondOneAndZero)
{
    Addsynth def;
    auto pipe = handPipe (def, 0, 0.0f, 1000, 1, [] (int i) { return (float) i; });
    pipe->releaseBlocks = 2;
    pipe->releaseDecay = 0.0f; // no fade in the first release block: the output is the read position
    pipe->releaseDetune = 0.5f;
    auto state = pipe->trigger();
    render (*pipe, state, 1); // position 64
    pipe->release (state);
    const auto out = render (*pipe, state, 1);
    // q: 0.5, 1.0 (not carried), 1.5 -> 0.5 with a step forward, 1.0, ...
    EXPECT_FLOAT_EQ (out[0], 64.5f);
    EXPECT_FLOAT_EQ (out[1], 65.0f + 1.0f);
    EXPECT_FLOAT_EQ (out[2], 66.0f + 1.0f + 0.5f);
    EXPECT_FLOAT_EQ (out[3], 68.0f + 1.0f);
}

// Held with a drifting fraction, then released with a detune: each sample must be the loop read
// sample by sample, gain times the blend of two stored samples, with the fraction carried as it
// crosses 1 or 0 and the position wrapped at the loop's end, bit for bit. The cases: a long loop
// read two stored samples a step; a loop shorter than a block, entered from an attack that ends
// past the loop's end, with a drift that turns both ways from block to block; and the fastest
// backward detune, carrying back across the loop's start.
TEST (PipewavePlayback, LoopReadsEqualTheSampleBySampleBlend)
{
    struct Case
    {
        int attack, loop, loopStep;
        float instability, releaseDetune;
    };
    for (const auto& c : { Case { 128, 333, 2, 40.0f, -0.37f }, Case { 130, 40, 1, 300.0f, 0.6f },
             Case { 64, 1000, 3, 400.0f, -1.0f } })
    {
        Addsynth def;
        auto pipe = handPipe (def, c.attack, 0.25f, c.loop, c.loopStep,
            [] (int i) { return std::sin (0.37f * (float) i) + 0.01f * (float) i; });
        pipe->instability = c.instability;
        pipe->releaseBlocks = 6;
        pipe->releaseDecay = 0.3f;
        pipe->releaseDetune = c.releaseDetune;

        Pipewave::seedInstabilityRandom (11);
        auto state = pipe->trigger();
        std::vector<float> out = render (*pipe, state, 30), expected;
        pipe->release (state);
        const auto released = render (*pipe, state, 8);
        out.insert (out.end(), released.begin(), released.end());

        Pipewave::seedInstabilityRandom (11);
        const float* w = pipe->wave.data();
        int p = 0;
        float q = 0.0f, drift = 0.0f, g = 1.0f, dg = 0.0f, step = 0.0f, lowest = 0.0f, highest = 0.0f;
        auto read = [&] (float gain) {
            q += step;
            if (q > 1.0f)
            {
                q -= 1.0f;
                ++p;
            }
            else if (q < 0.0f)
            {
                q += 1.0f;
                if (--p < pipe->loopStart)
                    p += pipe->loopLength;
            }
            expected.push_back (0.0f + gain * (w[p] + q * (w[p + 1] - w[p])));
            p += pipe->loopStep;
            if (p >= pipe->loopEnd)
                p -= pipe->loopLength;
        };
        const float ins = c.instability;
        for (int b = 0; b < 30; ++b)
        {
            if (p < pipe->loopStart)
            {
                for (int j = 0; j < 64; ++j)
                    expected.push_back (0.0f + w[p++]);
                continue;
            }
            const float r = Pipewave::nextInstabilityRandom();
            drift = juce::jlimit (-1.0f, 1.0f, drift + (ins * 0.0005f) * ((r - 0.5f) * (ins * 0.05f) - drift));
            step = juce::jlimit (-1.0f, 1.0f, drift * (float) c.loopStep);
            lowest = std::min (lowest, step);
            highest = std::max (highest, step);
            for (int j = 0; j < 64; ++j)
                read (1.0f);
        }
        step = pipe->releaseDetune;
        for (int b = 6; b >= 1; --b)
        {
            dg = g / 64.0f * (b >= 2 ? pipe->releaseDecay : 1.0f);
            for (int j = 0; j < 64; ++j, g -= dg)
                read (g);
        }
        for (int j = 0; j < 2 * 64; ++j)
            expected.push_back (0.0f);

        EXPECT_NE (drift, 0.0f) << c.loop;
        if (c.instability > 100.0f)
        {
            EXPECT_LT (lowest, 0.0f) << c.loop;
            EXPECT_GT (highest, 0.0f) << c.loop;
        }
        EXPECT_EQ (out, expected) << c.loop;
    }
}

TEST (PipewavePlayback, BackwardCarryAtTheLoopStartWrapsInsideTheLoop)
{
    Addsynth def;
    // No attack: a read before the loop start would be before the wave.
    auto pipe = handPipe (def, 0, 0.0f, 100, 1, [] (int i) { return (float) i; });
    pipe->releaseBlocks = 2;
    pipe->releaseDecay = 0.0f;
    pipe->releaseDetune = -0.5f;
    auto state = pipe->trigger();
    pipe->play (state, std::vector<float> (64).data());
    state.position = pipe->loopStart; // the loop start, as after a whole number of loops
    pipe->release (state);
    const auto out = render (*pipe, state, 1);
    // q = -0.5 carries back across the loop start: stored sample 99 interpolated half-way
    // towards its continuation (sample 0 again).
    EXPECT_FLOAT_EQ (out[0], 99.0f + 0.5f * (0.0f - 99.0f));
    for (auto x : out)
        EXPECT_TRUE (std::isfinite (x));
}

TEST (PipewavePlayback, DriftStaysBoundedForAbsurdInstability)
{
    Addsynth def;
    auto pipe = handPipe (def, 0, 0.0f, 200, 3, [] (int i) { return std::sin ((float) i * 0.1f); });
    pipe->instability = 1e6f;
    auto state = pipe->trigger();
    for (int b = 0; b < 500; ++b)
    {
        std::vector<float> out (64, 0.0f);
        pipe->play (state, out.data());
        ASSERT_GE (state.position, pipe->loopStart);
        ASSERT_LT (state.position, pipe->loopEnd);
        ASSERT_LE (std::abs (state.drift), 1.0f);
        ASSERT_GE (state.fraction, 0.0f);
        ASSERT_LE (state.fraction, 1.0f);
        for (auto x : out)
            ASSERT_TRUE (std::abs (x) <= 1.0f);
    }
}

TEST (PipewavePlayback, LoopPitchMatchesThePipeFrequency)
{
    // Instability 0: the pitch over many blocks is the loop's, within 0.1 Hz of the pipe's.
    struct Case
    {
        float frequency;
        int secondHarmonic;
        int loopStep;
    };
    for (const auto& c : { Case { 110.0f, 2, 1 }, Case { 261.63f, 2, 1 }, Case { 440.0f, 2, 1 },
             Case { 1102.5f, 2, 1 }, Case { 2000.0f, 4, 2 }, Case { 3000.0f, 4, 3 } })
    {
        auto def = quietDefinition();
        setHarmonic (def, 1, 0.0f);
        setHarmonic (def, c.secondHarmonic, -30.0f);
        const auto pipe = generate (def, c.frequency);
        ASSERT_EQ (pipe->loopStep, c.loopStep);

        auto state = pipe->trigger();
        render (*pipe, state, 20); // past the attack
        const auto out = render (*pipe, state, 2000);
        EXPECT_NEAR (measureFrequency (out, rate), c.frequency, 0.1) << c.frequency;
    }
}

TEST (PipewavePlayback, TheStopsTuningShiftsTheLoopAndTheRelease)
{
    // A State's detune moves the loop's pitch by that fraction at every loop step, in the held
    // note and in its release (where the release's own pitch change adds to it); the attack keeps
    // the pipe's pitch, and a detune beyond a whole extra sample per sample is held there.
    struct Case
    {
        float frequency, cents;
        int secondHarmonic;
    };
    for (const auto& c : { Case { 261.63f, 1.4f, 2 }, Case { 261.63f, -1.4f, 2 }, Case { 440.0f, 25.0f, 2 },
             Case { 3000.0f, -0.7f, 4 } })
    {
        SCOPED_TRACE (juce::String (c.frequency) + " Hz, " + juce::String (c.cents) + " cents");
        auto def = quietDefinition();
        setHarmonic (def, 1, 0.0f);
        setHarmonic (def, c.secondHarmonic, -30.0f);
        def.n_dcd.reset (-15.0f);
        def.n_dct.reset (2.0f);
        const auto pipe = generate (def, c.frequency);
        const double factor = std::exp2 ((double) c.cents / 1200.0);

        auto plain = pipe->trigger();
        auto tuned = pipe->trigger();
        tuned.detune = (float) (factor - 1.0);
        const int attackBlocks = pipe->attackLength / 64;
        EXPECT_EQ (render (*pipe, tuned, attackBlocks), render (*pipe, plain, attackBlocks)); // the attack as it was
        const double loop = measureFrequency (render (*pipe, plain, 2000), rate);
        EXPECT_NEAR (measureFrequency (render (*pipe, tuned, 2000), rate) / loop, factor, 2.0e-5);

        pipe->release (plain);
        pipe->release (tuned);
        const double releasing = measureFrequency (render (*pipe, plain, 400), rate);
        // Both offsets move the read: the stop's counts against the nominal pitch.
        EXPECT_NEAR (measureFrequency (render (*pipe, tuned, 400), rate) / releasing, 1.0 + (factor - 1.0) / std::exp2 (-15.0 / 1200.0), 2.0e-5);
    }

    auto def = quietDefinition();
    setHarmonic (def, 1, 0.0f);
    const auto pipe = generate (def, 440.0f);
    auto state = pipe->trigger();
    state.detune = 1.0e9f;
    render (*pipe, state, 20);
    const auto out = render (*pipe, state, 200);
    EXPECT_LE (state.position, pipe->loopEnd);
    EXPECT_NEAR (measureFrequency (out, rate), 880.0, 2.0); // one extra stored sample per sample
    for (const auto x : out)
        ASSERT_TRUE (std::abs (x) <= 1.0f);
}

TEST (PipewavePlayback, InstabilityDriftsThePitchSlightly)
{
    auto def = quietDefinition();
    setHarmonic (def, 1, 0.0f);
    def.n_ins.reset (2.0f);
    const auto pipe = generate (def, 440.0f);
    Pipewave::seedInstabilityRandom (42);
    auto state = pipe->trigger();
    render (*pipe, state, 20);
    const auto out = render (*pipe, state, 2000);
    EXPECT_NE (state.drift, 0.0f);
    EXPECT_LE (std::abs (state.drift), 0.05f);
    EXPECT_NEAR (measureFrequency (out, rate), 440.0, 440.0 * 0.05);
}

TEST (PipewavePlayback, AllocatesNothing)
{
    auto def = quietDefinition();
    setHarmonic (def, 1, 0.0f);
    def.n_ins.reset (1.0f);
    def.n_att.reset (0.05f);
    const auto pipe = generate (def, 440.0f);
    std::vector<float> out (64, 0.0f);
    auto state = pipe->trigger();

    calvor::test::ScopedAllocationCounter counter;
    for (int b = 0; b < 100; ++b) // attack, then loop
        pipe->play (state, out.data());
    pipe->release (state);
    while (state.stage != State::Over)
        pipe->play (state, out.data());
    EXPECT_EQ (counter.getCount(), 0u);
}

TEST (InstabilityRandom, UniformSeedableAndSafeAcrossThreads)
{
    Pipewave::seedInstabilityRandom (5);
    const float first = Pipewave::nextInstabilityRandom();
    Pipewave::seedInstabilityRandom (5);
    EXPECT_EQ (Pipewave::nextInstabilityRandom(), first);

    std::vector<std::thread> threads;
    std::vector<double> sums (4, 0.0);
    std::atomic<int> outside { 0 };
    for (size_t t = 0; t < sums.size(); ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < 100000; ++i)
            {
                const float r = Pipewave::nextInstabilityRandom();
                if (! (r >= 0.0f && r < 1.0f))
                    ++outside;
                sums[t] += r;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (outside.load(), 0);
    for (auto s : sums)
        EXPECT_NEAR (s / 100000.0, 0.5, 0.01);
}
