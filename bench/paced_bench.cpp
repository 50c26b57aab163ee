// The organ as a host runs it at a small block size: the processor of this build (stereo or
// multibus) at 48 kHz in blocks of 64 samples, each block started on its period's deadline by a
// thread at real-time priority (when the system grants it; the output says which), the way an
// audio device calls the host. With every stop and coupler drawn, the run plays silence, then
// an eleven-key chord with pedal (512 voices), holds it, switches the impulse response from
// another thread while it sounds, releases it and lets it ring out. Reported per block, in
// microseconds and against the 1333 us period: the mean, the 99.9th percentile and the worst
// block, the blocks that missed their deadline, and the worst block of the chord's start, of its
// release and of the impulse-response switch (from the block during which it is posted to the
// 40th block after the one that takes it), with the block that takes it and how long after the
// post it is taken. The stereo build runs it twice, with the reverb and with its wet level at 0
// (the multibus build has no reverb), so that the organ's own spikes show apart from the room's.
// A second benchmark runs the chord's blocks unpaced, several times, for the work they take
// without the machine's noise.

#include "PluginProcessor.h"
#include "calvor/globals.h"
#include "../tools/voicing/organmeasure.h"
#include "support/scopedhome.h"

#include <juce_events/juce_events.h>

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr double periodUs = 1.0e6 * blockSize / rate;

struct Timeline
{
    int noteOn, irSwitch, release, end;
};

// Blocks at which each event happens: half a second of silence, the chord held four seconds with
// the switch in its middle, two seconds of release.
constexpr int blocksPerSecond = (int) (rate / blockSize);
constexpr Timeline timeline { blocksPerSecond / 2, blocksPerSecond / 2 + 2 * blocksPerSecond,
    blocksPerSecond / 2 + 4 * blocksPerSecond, blocksPerSecond / 2 + 6 * blocksPerSecond };

bool raiseToRealTime()
{
    sched_param param {};
    param.sched_priority = std::min (80, sched_get_priority_max (SCHED_FIFO));
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
}

void FullOrganPacedAt64Samples (benchmark::State& state)
{
    CalvorAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    auto& engine = processor.getEngine();
    calvor::voicing::drawEverything (engine);
    const bool withReverb = state.range (0) != 0;
    if (! withReverb)
        *processor.getHostParameters().reverbWet = 0.0f;
    const int otherIR = (engine.getCurrentIR() + 1) % (int) calvor::EngineGlobal::getInstance()->irs.size();

    std::vector<double> times ((size_t) timeline.end);
    std::atomic<std::chrono::steady_clock::time_point> posted { std::chrono::steady_clock::time_point::max() };
    std::atomic<int> blockIndex { 0 };
    int postBlock = 0, takeBlock = 0;
    double postToTakeMs = 0.0;
    bool realTime = false;
    int overruns = 0;

    for (auto _ : state)
    {
        std::thread audio ([&] {
            realTime = raiseToRealTime();
            juce::AudioBuffer<float> buffer (CALVOR_MULTIBUS ? 8 : 2, blockSize);
            juce::MidiBuffer midi;
            using Clock = std::chrono::steady_clock;
            const auto period = std::chrono::nanoseconds ((long long) (periodUs * 1000.0));
            auto deadline = Clock::now() + period;
            const auto* reverb = &processor.getEngine().getReverb();
            takeBlock = timeline.end;

            for (int b = 0; b < timeline.end; ++b)
            {
                midi.clear();
                if (b == timeline.noteOn || b == timeline.release)
                    for (int key : { 36, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84 })
                        midi.addEvent (b == timeline.noteOn ? juce::MidiMessage::noteOn (1, key, 1.0f)
                                                            : juce::MidiMessage::noteOff (1, key),
                            0);
                const auto start = Clock::now();
                processor.processBlock (buffer, midi);
                const auto end = Clock::now();
                times[(size_t) b] = std::chrono::duration<double, std::micro> (end - start).count();
                if (end > deadline)
                    ++overruns;
                if (&processor.getEngine().getReverb() != reverb && takeBlock == timeline.end)
                {
                    takeBlock = b;
                    postToTakeMs = std::chrono::duration<double, std::milli> (start - posted.load()).count();
                }
                blockIndex.store (b + 1);
                std::this_thread::sleep_until (deadline);
                deadline += period;
            }
        });

        // The switch is posted from this thread, as the editor or a state restore posts it; the
        // audio thread applies it at the start of its next block.
        while (blockIndex.load() < timeline.irSwitch)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        postBlock = blockIndex.load();
        posted.store (std::chrono::steady_clock::now());
        engine.postReverbIR (otherIR);
        audio.join();
    }

    auto worstOf = [&] (int from, int count) {
        return *std::max_element (times.begin() + from, times.begin() + std::min (from + count, timeline.end));
    };
    std::vector<double> sorted (times);
    std::sort (sorted.begin(), sorted.end());
    double sum = 0.0;
    for (double t : times)
        sum += t;

    state.counters["period_us"] = periodUs;
    state.counters["mean_us"] = sum / (double) times.size();
    state.counters["p999_us"] = sorted[(size_t) (0.999 * (double) (sorted.size() - 1))];
    state.counters["worst_us"] = sorted.back();
    state.counters["overruns"] = overruns;
    state.counters["noteon_us"] = worstOf (timeline.noteOn, 2);
    state.counters["release_us"] = worstOf (timeline.release, 2);
    // The multibus build's reverb is configured by the post itself and never changes hands.
    const int taken = takeBlock < timeline.end ? takeBlock : postBlock + 1;
    state.counters["irswitch_us"] = worstOf (postBlock, taken + 40 - postBlock);
    state.counters["irswitch_take_us"] = takeBlock < timeline.end ? times[(size_t) takeBlock] : 0.0;
    state.counters["irswitch_take_ms"] = postToTakeMs;
    state.counters["realtime_thread"] = realTime ? 1.0 : 0.0;
}
BENCHMARK (FullOrganPacedAt64Samples)
    ->ArgName ("reverb")
    ->Arg (1)
#if ! CALVOR_MULTIBUS
    ->Arg (0)
#endif
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();

// The work of the chord's blocks without the machine's noise: the same processor and chord, its
// blocks run back to back on this thread (not paced), eight times over, each time held for 300
// blocks and let ring out for two seconds. Reported: the least and the median over the rounds of
// the note-on block (with the block after it) and of the release block (likewise), and the
// median block while the chord is held. A shared machine's interference only adds time, so the
// least is the closest figure to the work itself; later rounds find the pipes warmer in the
// caches than a first chord does.
void FullOrganChordWorkAt64Samples (benchmark::State& state)
{
    CalvorAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    calvor::voicing::drawEverything (processor.getEngine());
    juce::AudioBuffer<float> buffer (CALVOR_MULTIBUS ? 8 : 2, blockSize);
    juce::MidiBuffer midi;
    constexpr int rounds = 8, held = 300, ringOut = 2 * blocksPerSecond;
    const int chord[] { 36, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84 };

    using Clock = std::chrono::steady_clock;
    auto block = [&] (bool on, bool off) {
        midi.clear();
        for (int key : chord)
        {
            if (on)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, 1.0f), 0);
            if (off)
                midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
        }
        const auto start = Clock::now();
        processor.processBlock (buffer, midi);
        return std::chrono::duration<double, std::micro> (Clock::now() - start).count();
    };

    std::vector<double> noteOns, releases, holding;
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond / 2; ++b)
            block (false, false);
        for (int round = 0; round < rounds; ++round)
        {
            const double on = block (true, false);
            noteOns.push_back (std::max (on, block (false, false)));
            for (int b = 0; b < held; ++b)
                holding.push_back (block (false, false));
            const double off = block (false, true);
            releases.push_back (std::max (off, block (false, false)));
            for (int b = 0; b < ringOut; ++b)
                block (false, false);
        }
    }

    auto median = [] (std::vector<double> v) {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["period_us"] = periodUs;
    state.counters["noteon_least_us"] = *std::min_element (noteOns.begin(), noteOns.end());
    state.counters["noteon_median_us"] = median (noteOns);
    state.counters["release_least_us"] = *std::min_element (releases.begin(), releases.end());
    state.counters["release_median_us"] = median (releases);
    state.counters["held_median_us"] = median (holding);
}
BENCHMARK (FullOrganChordWorkAt64Samples)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

} // namespace

int main (int argc, char** argv)
{
    return calvor::bench::runInFreshHome (argc, argv);
}
