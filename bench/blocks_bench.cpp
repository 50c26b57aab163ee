// Cost of the real-time building blocks: nanoseconds per sample for each block, and the load of
// 512 voices' worth of chiff and spatial processing as a fraction of real time at 44100 Hz.

#include "calvor/audioparam.h"
#include "calvor/levelmeter.h"
#include "calvor/dsp/adsrenv.h"
#include "calvor/dsp/chiff.h"
#include "calvor/dsp/delay.h"
#include "calvor/dsp/filter.h"
#include "calvor/dsp/interpolator.h"
#include "calvor/dsp/spatial.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Every benchmark here works in blocks of this many samples, and each per_sample counter divides
// an iteration's time by it, or by it times the voice count for the whole-set benchmarks.
constexpr int block = 64;
// The grouped benchmark reads a full group of voices from each starting index, so this count must
// stay a multiple of SpatialSource::groupSize.
constexpr int voices = 512;
constexpr double internalRate = 44100.0;

// Printed as time per sample (for example "3.9ns").
void perSample (benchmark::State& state, double samplesPerIteration)
{
    // kIsRate divides the total samples by the elapsed seconds, and kInvert turns that rate into
    // time per sample. For example, 64 samples times 1,000,000 iterations in 0.25 s gives 2.56e8
    // samples per second, shown inverted as 3.9 ns.
    state.counters["per_sample"] = benchmark::Counter (
        samplesPerIteration * (double) state.iterations(),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each iteration renders samplesPerIteration / 44100 seconds of sound. A 64-sample iteration is
// about 1.45 ms of sound, so if it takes 0.725 ms the counter reads 0.5.
void realTimeFraction (benchmark::State& state, double samplesPerIteration)
{
    // Elapsed time divided by the audio time rendered: seconds of work per second of sound.
    state.counters["realtime_fraction"] = benchmark::Counter (
        samplesPerIteration * (double) state.iterations() / internalRate,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Builds one block of a sine at amplitude 0.5, advancing 0.07 radians per sample, so 64 samples
// cover about 4.5 radians, under one cycle. Every benchmark reuses it as fixed input.
std::vector<float> testSignal()
{
    std::vector<float> signal (block);
    for (int i = 0; i < block; ++i)
        signal[(std::size_t) i] = 0.5f * std::sin (0.07f * (float) i);
    return signal;
}

void AudioParameterNextValue (benchmark::State& state)
{
    calvor::AudioParameter p;
    float sum = 0.0f;
    bool up = false;
    for (auto _ : state)
    {
        // Flipping the target between 0 and 1 at each block gives nextValue a fresh target every
        // iteration, never one it has already reached.
        p.setValue (up ? 1.0f : 0.0f, false);
        up = ! up;
        for (int i = 0; i < block; ++i)
            sum += p.nextValue();
    }
    // Consuming the sum keeps the compiler from dropping calls whose results nothing else uses.
    benchmark::DoNotOptimize (sum);
    perSample (state, block);
}
BENCHMARK (AudioParameterNextValue);

void InterpolatorStereo48k (benchmark::State& state)
{
    calvor::dsp::Interpolator resampler (44100.0f / 48000.0f, 2);
    float l = 0.0f, r = 0.0f, sum = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            // Writes only as many frames as the interpolator needs before each read, so the rate
            // ratio sets how many writes each timed read costs.
            while (! resampler.canRead())
                resampler.write ((float) i, -(float) i);
            resampler.read (l, r);
            sum += l + r;
        }
    }
    benchmark::DoNotOptimize (sum);
    perSample (state, block);
}
BENCHMARK (InterpolatorStereo48k);

void LevelMeterStereoBuffer (benchmark::State& state)
{
    juce::AudioBuffer<float> buffer (2, block);
    const auto signal = testSignal();
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, signal.data(), block);
    calvor::LevelMeter meter;
    for (auto _ : state)
        meter.process (buffer);
    perSample (state, block);
}
BENCHMARK (LevelMeterStereoBuffer);

void DelayLineWriteRead (benchmark::State& state)
{
    calvor::dsp::DelayLine line (44100);
    const auto signal = testSignal();
    float sum = 0.0f;
    for (auto _ : state)
        for (int i = 0; i < block; ++i)
        {
            line.write (signal[(std::size_t) i]);
            // The delay has a fractional part, and a read follows each write, so every sample pays
            // for one write and one fractional read.
            sum += line.read (100.227f);
        }
    benchmark::DoNotOptimize (sum);
    perSample (state, block);
}
BENCHMARK (DelayLineWriteRead);

void BiquadLowPass (benchmark::State& state)
{
    calvor::dsp::BiquadFilter::Spec params;
    params.sampleRate = 44100.0f;
    params.frequency = 1000.0f;
    params.q = 0.7071f;
    // Coefficients are computed once, before timing, so the loop measures only the filtering.
    calvor::dsp::BiquadFilter::updateSpec (params);
    calvor::dsp::BiquadFilter::State filterState;
    auto signal = testSignal();
    for (auto _ : state)
    {
        // Filters in place, so each iteration's output becomes the next one's input. ClobberMemory
        // keeps those stores from being optimised away.
        calvor::dsp::BiquadFilter::process (params, filterState, signal.data(), signal.data(), block);
        benchmark::ClobberMemory();
    }
    perSample (state, block);
}
BENCHMARK (BiquadLowPass);

void EnvelopeNext (benchmark::State& state)
{
    calvor::dsp::Envelope env;
    float sum = 0.0f;
    for (auto _ : state)
    {
        // Retriggers every block with stages of 0.0005 s, about 22 samples at 44100 Hz, so each
        // timed block crosses stage changes instead of sitting in one stage.
        env.trigger ({ 0.0005f, 0.0005f, 0.5f, 0.001f }, 44100.0f);
        for (int i = 0; i < block; ++i)
            sum += env.next();
    }
    benchmark::DoNotOptimize (sum);
    perSample (state, block);
}
BENCHMARK (EnvelopeNext);

calvor::dsp::Chiff makeChiff (float frequency)
{
    calvor::dsp::Chiff chiff;
    // The stage times scale with the pitch period. At 440 Hz the attack is 5/440, about 0.0114,
    // and the decay and release are 100/440, about 0.227. The chiff is triggered before it is
    // returned.
    chiff.setAttack (5.0f / frequency);
    chiff.setDecay (100.0f / frequency);
    chiff.setSustain (0.01f);
    chiff.setRelease (100.0f / frequency);
    chiff.setGain (1.0f);
    chiff.setFrequency (frequency);
    chiff.trigger();
    return chiff;
}

// A sounding chiff in its attack and decay (the costly branch), retriggered when it settles.
void ChiffSounding (benchmark::State& state)
{
    auto chiff = makeChiff (440.0f);
    std::vector<float> buffer (block, 0.0f);
    for (auto _ : state)
    {
        // The state is checked only between blocks, so a block may run partly into sustain before
        // the retrigger.
        if (chiff.chiffEnvelope.state == calvor::dsp::Envelope::Sustain)
            chiff.trigger();
        chiff.process (buffer.data(), block);
    }
    benchmark::DoNotOptimize (buffer.data());
    perSample (state, block);
}
BENCHMARK (ChiffSounding);

// A chiff held in its sustain, as the flue pipes of a held chord keep it sounding.
void ChiffHeld (benchmark::State& state)
{
    auto chiff = makeChiff (440.0f);
    std::vector<float> buffer (block, 0.0f);
    // Runs untimed until the envelope reaches Sustain, so the timing loop sees only the held
    // branch.
    while (chiff.chiffEnvelope.state != calvor::dsp::Envelope::Sustain)
        chiff.process (buffer.data(), block);
    for (auto _ : state)
        chiff.process (buffer.data(), block);
    benchmark::DoNotOptimize (buffer.data());
    perSample (state, block);
}
BENCHMARK (ChiffHeld);

void SpatialSourceProcess (benchmark::State& state)
{
    calvor::dsp::SpatialSource source;
    source.sourceX = 3.0f;
    source.sourceY = 5.0f;
    // Recalculates after the position is set and before any processing, so process uses placement
    // values for (3, 5).
    source.recalculate();
    const auto signal = testSignal();
    std::vector<float> left (block), right (block);
    for (auto _ : state)
    {
        source.process (signal.data(), left.data(), right.data(), block);
        benchmark::ClobberMemory();
    }
    perSample (state, block);
}
BENCHMARK (SpatialSourceProcess);

// 512 voices' chiffs over six octaves, with sources spread across the front.
struct VoiceSet
{
    VoiceSet()
    {
        chiffs.reserve ((std::size_t) voices);
        for (int v = 0; v < voices; ++v)
        {
            // Spreads the pitches over six octaves from 55 Hz: voice 71 is 55 × 2^(71/12), about
            // 3322 Hz, and voice 72 wraps back to 55 Hz.
            chiffs.push_back (makeChiff (55.0f * std::pow (2.0f, (float) (v % 72) / 12.0f)));
            auto& s = sources[(std::size_t) v];
            // (v % 61) - 30 runs from -30 to 30, so the sources lie from x = -4.5 to 4.5, all at y
            // = 5.
            s.sourceX = 0.15f * (float) ((v % 61) - 30);
            s.sourceY = 5.0f;
            s.recalculate();
        }
    }

    std::vector<calvor::dsp::Chiff> chiffs;
    // Sized up front because the constructor indexes sources rather than appending to it.
    std::vector<calvor::dsp::SpatialSource> sources = std::vector<calvor::dsp::SpatialSource> ((std::size_t) voices);
};

// 512 voices, each with a sounding chiff and a spatial source, one 64-sample block each per
// iteration: the figure is the share of real time at 44100 Hz.
void Voices512ChiffAndSpatial (benchmark::State& state)
{
    VoiceSet set;
    auto& chiffs = set.chiffs;
    auto& sources = set.sources;

    std::vector<float> mono (block), left (block), right (block);
    for (auto _ : state)
    {
        for (int v = 0; v < voices; ++v)
        {
            auto& chiff = chiffs[(std::size_t) v];
            // Retriggering once a chiff settles keeps every voice in its costly attack and decay
            // branch, as in ChiffSounding.
            if (chiff.chiffEnvelope.state == calvor::dsp::Envelope::Sustain)
                chiff.trigger();
            // Cleared before each voice so every chiff's block begins from zeros rather than the
            // previous voice's samples.
            std::fill (mono.begin(), mono.end(), 0.0f);
            chiff.process (mono.data(), block);
            sources[(std::size_t) v].process (mono.data(), left.data(), right.data(), block);
        }
        benchmark::ClobberMemory();
    }
    // All 512 voices render the same 64 samples of sound, so real time is counted once per block.
    // The per_sample figure below counts 64 × 512 = 32768 voice-samples.
    realTimeFraction (state, block);
    perSample (state, (double) block * voices);
}
BENCHMARK (Voices512ChiffAndSpatial)->Unit (benchmark::kMicrosecond);

// The same voices placed eight at a time, as a division places them, with their ears summed.
void Voices512ChiffAndSpatialInGroups (benchmark::State& state)
{
    constexpr int group = calvor::dsp::SpatialSource::groupSize;
    VoiceSet set;
    auto& chiffs = set.chiffs;
    auto& sources = set.sources;

    // Holds one block per voice of the group back to back, and in[k] points at the k-th block.
    std::vector<float> mono ((std::size_t) (block * group)), left (block), right (block);
    for (auto _ : state)
    {
        // Cleared once per iteration, not per group, because every group's processGroup call
        // writes into this same pair.
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        for (int first = 0; first < voices; first += group)
        {
            calvor::dsp::SpatialSource* placed[group];
            const float* in[group];
            for (int k = 0; k < group; ++k)
            {
                auto& chiff = chiffs[(std::size_t) (first + k)];
                if (chiff.chiffEnvelope.state == calvor::dsp::Envelope::Sustain)
                    chiff.trigger();
                float* m = mono.data() + k * block;
                std::fill (m, m + block, 0.0f);
                chiff.process (m, block);
                placed[k] = &sources[(std::size_t) (first + k)];
                in[k] = m;
            }
            // Places the whole group in one call, in place of the one process call per voice in
            // the benchmark above.
            calvor::dsp::SpatialSource::processGroup (placed, in, group, block, left.data(), right.data());
        }
        benchmark::ClobberMemory();
    }
    realTimeFraction (state, block);
    perSample (state, (double) block * voices);
}
BENCHMARK (Voices512ChiffAndSpatialInGroups)->Unit (benchmark::kMicrosecond);
} // namespace

// This file's main comes from the library macro, not from runInFreshHome.
BENCHMARK_MAIN();
