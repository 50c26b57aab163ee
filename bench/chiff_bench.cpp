// What running the chiffs of a voice group in vector lanes gains over running each chiff on its
// own (`dsp::Chiff::groupInLanes`), in the stereo organ with every stop and coupler drawn at
// 48 kHz in 64-sample blocks:
//  - HeldFullOrgan: an eleven-key chord with pedal held (512 voices) past its chiffs' attacks,
//    one block per iteration; the mean, median and least block;
//  - SoundingChord: the same chord's first 0.2 s, chiffs in their attacks and decays, its
//    note-on block included; released and rung out untimed between iterations.
// Each runs with lanes:1 and lanes:0; the gain is the lanes:0 time over the lanes:1 time. The
// iterations are fixed, so that callgrind's instruction counts compare between the two.

#include "calvor/engine.h"
#include "calvor/dsp/chiff.h"
#include "../tools/voicing/organmeasure.h"
#include "support/organfixture.h"

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
using calvor::Engine;
using calvor::dsp::Chiff;

constexpr int rate = 48000, blockSize = 64;
constexpr int blocksPerSecond = rate / blockSize;
constexpr int chord[] { 36, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84 };

struct Organ
{
    explicit Organ (bool lanes)
    {
        calvor::test::ScopedOrgan::resetGlobals();
        Chiff::groupInLanes = lanes;
        Chiff::getNoiseSource().setSeed (1);
        engine = std::make_unique<Engine>();
        engine->prepareToPlay ((float) rate, blockSize);
        calvor::voicing::drawEverything (*engine);
    }

    ~Organ() { Chiff::groupInLanes = true; }

    void block() { engine->process (left.data(), right.data(), blockSize, false); }

    std::unique_ptr<Engine> engine;
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
};

using Clock = std::chrono::steady_clock;

double microseconds (Clock::time_point from) { return std::chrono::duration<double, std::micro> (Clock::now() - from).count(); }

void blockCounters (benchmark::State& state, std::vector<double> times)
{
    std::sort (times.begin(), times.end());
    double sum = 0.0;
    for (double t : times)
        sum += t;
    state.counters["mean_us"] = sum / (double) times.size();
    state.counters["median_us"] = times[times.size() / 2];
    state.counters["least_us"] = times.front();
}

void HeldFullOrgan (benchmark::State& state)
{
    Organ organ (state.range (0) != 0);
    for (int key : chord)
        organ.engine->noteOn (key, 1);
    for (int b = 0; b < 2 * blocksPerSecond; ++b)
        organ.block();

    std::vector<double> times;
    times.reserve ((std::size_t) state.max_iterations);
    for (auto _ : state)
    {
        const auto start = Clock::now();
        organ.block();
        times.push_back (microseconds (start));
    }
    blockCounters (state, times);
    state.counters["voices"] = organ.engine->getNumberOfActiveVoices();
}
BENCHMARK (HeldFullOrgan)->ArgName ("lanes")->Arg (1)->Arg (0)->Iterations (3000)->Unit (benchmark::kMicrosecond);

void SoundingChord (benchmark::State& state)
{
    Organ organ (state.range (0) != 0);
    constexpr int sounding = blocksPerSecond / 5;

    std::vector<double> times;
    for (auto _ : state)
    {
        for (int key : chord)
            organ.engine->noteOn (key, 1);
        for (int b = 0; b < sounding; ++b)
        {
            const auto start = Clock::now();
            organ.block();
            times.push_back (microseconds (start));
        }

        state.PauseTiming();
        organ.engine->allNotesOff();
        for (int b = 0; b < 5 * blocksPerSecond && organ.engine->getNumberOfActiveVoices() > 0; ++b)
            organ.block();
        state.ResumeTiming();
    }
    blockCounters (state, times);
}
BENCHMARK (SoundingChord)->ArgName ("lanes")->Arg (1)->Arg (0)->Iterations (8)->Unit (benchmark::kMillisecond);

} // namespace

int main (int argc, char** argv)
{
    return calvor::bench::runInFreshHome (argc, argv);
}
