// Cost of the organ itself, in the build this program is compiled for (stereo or multibus):
//  - N voices (32, 128, 256, 512) of a rich stop through a division, as a fraction of real time
//    at 44100 Hz, and the largest number of voices one core renders in real time;
//  - the embedded organ with every stop drawn and every coupler engaged playing a ten-note chord
//    with pedal for 10 s at 48 kHz, as a fraction of real time, with the number of voices;
//  - the first preparation of the whole embedded set of stop definitions, the time a tuning
//    change blocks the message thread with nothing playing, and the memory the ranks and the
//    impulse responses hold;
//  - the time the first preparation at a host rate other than 44100 Hz adds for the impulse
//    responses at that rate, and the memory that set holds (stereo build only).

#include "calvor/engine.h"
#include "calvor/globals.h"
#include "../tools/voicing/organmeasure.h"
#include "support/organfixture.h"

#include <juce_events/juce_events.h>

#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace
{
using calvor::Engine;

constexpr double internalRate = 44100.0;

void realTimeFraction (benchmark::State& state, double seconds)
{
    state.counters["realtime_fraction"] = benchmark::Counter (
        seconds * (double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Eight ranks in one stop, so that voices come quickly; playback costs the same whatever the
// spectrum, which only generation pays for.
const char* const richOrgan = R"({"divisions": [{"name": "M", "stops": [
    {"name": "Rich", "pipe": ["R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8"], "chiff": 0.5}]}]})";

void VoicesThroughADivision (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    std::vector<calvor::test::TestDefinition> definitions;
    for (int i = 1; i <= 8; ++i)
        definitions.push_back ({ "R" + juce::String (i), 36, 96, i, 1 });
    calvor::test::ScopedOrgan organ (definitions, richOrgan);

    auto engine = std::make_unique<Engine>();
    engine->prepareToPlay ((float) internalRate, 64);
    engine->getDivision (0)->enableStop (0, true);
    for (int key = 36; engine->getNumberOfActiveVoices() < voices && key <= 96; ++key)
        engine->noteOn (key, 1);
    // Release the surplus of the last key so exactly N voices sound.
    int surplus = engine->getNumberOfActiveVoices() - voices;
    for (auto* v = engine->getDivision (0)->lastVoice; v != nullptr && surplus > 0; v = v->prev, --surplus)
        v->release();

    for (auto _ : state)
        engine->processSubFrame();

    realTimeFraction (state, Engine::subFrameSize / internalRate);
    state.counters["voices"] = engine->getDivision (0)->firstVoice != nullptr ? (double) voices : 0.0;
    state.counters["voices_per_core"] = benchmark::Counter (
        (double) voices * Engine::subFrameSize / internalRate * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (VoicesThroughADivision)->Arg (32)->Arg (128)->Arg (256)->Arg (512)->Unit (benchmark::kMicrosecond);
// A fixed length (about four seconds of sound: the chiffs' attacks and decays and the held
// pipes after them), so that instruction counts under callgrind compare between builds.
BENCHMARK (VoicesThroughADivision)->Arg (512)->Iterations (2800)->Unit (benchmark::kMicrosecond);

void FullOrganChord (benchmark::State& state)
{
    calvor::test::ScopedOrgan::resetGlobals();
    calvor::test::ScopedHome home;
    auto engine = std::make_unique<Engine>();
    constexpr int rate = 48000, block = 480;
    engine->prepareToPlay ((float) rate, block);

    calvor::voicing::drawEverything (*engine);

    // A ten-note chord and the pedal's bass note. Every division listens on every channel, as
    // the default organ starts, so each of them plays all eleven keys once.
    for (int key : { 36, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84 })
        engine->noteOn (key, 1);

    std::vector<float> left (block), right (block);
    juce::AudioBuffer<float> buffer (8, block);
    int voices = 0;
    for (auto _ : state)
    {
        for (int b = 0; b < 10 * rate / block; ++b)
        {
            engine->setVolume (0.5f);
#if CALVOR_MULTIBUS
            engine->process (buffer, false);
#else
            engine->setReverbWet (0.25f);
            engine->process (left.data(), right.data(), block, false);
#endif
        }
        voices = engine->getNumberOfActiveVoices();
    }
    realTimeFraction (state, 10.0);
    state.counters["voices"] = voices;
}
BENCHMARK (FullOrganChord)->Unit (benchmark::kMillisecond)->Iterations (1);

// The memory one more prepared instance of the embedded organ takes of its own, the ranks and
// impulse responses being shared by the process: heap in use before and after it is built and
// prepared at 48 kHz, with its voice lines shown apart; then again after it has switched to the
// longest room and back, which leaves the longest room's buffers in the reverb that the stereo
// build keeps spare for the next switch.
// Bytes allocated from the heap, the large blocks that malloc maps on their own included.
double heapInUse()
{
    const auto info = mallinfo2();
    return (double) info.uordblks + (double) info.hblkhd;
}

void MemoryOfAnotherInstance (benchmark::State& state)
{
    calvor::test::ScopedOrgan::resetGlobals();
    calvor::test::ScopedHome home;
    auto first = std::make_unique<Engine>();
    first->prepareToPlay (48000.0f, 64);

    double instanceBytes = 0.0, voiceBytes = 0.0, switchedBytes = 0.0;
    for (auto _ : state)
    {
        const auto before = heapInUse();
        auto second = std::make_unique<Engine>();
        second->prepareToPlay (48000.0f, 64);
        instanceBytes = heapInUse() - before;
        voiceBytes = 0.0;
        for (auto& voice : second->getVoicePool().voices)
            voiceBytes += (double) (voice.speechDelay.buffer.capacity() + voice.chiff.loop.buffer.capacity()
                              + voice.spatialSource.line.buffer.capacity())
                * sizeof (float);

        const int room = second->getCurrentIR();
        for (int next : { 9, room })
        {
            second->postReverbIR (next);
            second->processPendingIRSwitchEvents();
        }
        switchedBytes = heapInUse() - before;
    }
    state.counters["instance_MiB"] = instanceBytes / (1024.0 * 1024.0);
    state.counters["voice_lines_MiB"] = voiceBytes / (1024.0 * 1024.0);
    state.counters["after_switches_MiB"] = switchedBytes / (1024.0 * 1024.0);
}
BENCHMARK (MemoryOfAnotherInstance)->Unit (benchmark::kMillisecond)->Iterations (1);

void FirstPreparationOfTheEmbeddedSet (benchmark::State& state)
{
    calvor::test::ScopedHome home;
    for (auto _ : state)
    {
        state.PauseTiming();
        calvor::test::ScopedOrgan::resetGlobals();
        auto* global = calvor::EngineGlobal::getInstance();
        state.ResumeTiming();
        global->updateStops (44100.0f);
    }

    // Memory held once prepared: every pipe's wave and every decoded impulse response.
    auto* global = calvor::EngineGlobal::getInstance();
    double rankBytes = 0.0, irBytes = 0.0;
    int pipes = 0;
    for (auto* rank : global->rankwaves)
        for (auto* pipe : rank->pipes)
        {
            rankBytes += (double) pipe->wave.capacity() * sizeof (float);
            ++pipes;
        }
    for (const auto& ir : global->irs)
        irBytes += (double) ir.buffer.getNumChannels() * ir.buffer.getNumSamples() * sizeof (float);
    state.counters["ranks"] = global->rankwaves.size();
    state.counters["pipes"] = pipes;
    state.counters["rank_MiB"] = rankBytes / (1024.0 * 1024.0);
    state.counters["ir_MiB"] = irBytes / (1024.0 * 1024.0);
}
BENCHMARK (FirstPreparationOfTheEmbeddedSet)->Unit (benchmark::kMillisecond)->Iterations (2);

#if ! CALVOR_MULTIBUS
void ImpulseResponsesAtHostRate (benchmark::State& state)
{
    calvor::test::ScopedHome home;
    calvor::test::ScopedOrgan::resetGlobals();
    auto* global = calvor::EngineGlobal::getInstance();
    const auto rate = (float) state.range (0);
    double bytes = 0.0;
    for (auto _ : state)
    {
        // Nothing else holds the set, so each call makes it afresh and the next frees it.
        const auto set = global->getIRsAtRate (rate);
        bytes = 0.0;
        for (const auto& buffer : set->buffers)
            bytes += (double) buffer.getNumChannels() * buffer.getNumSamples() * sizeof (float);
    }
    state.counters["ir_MiB"] = bytes / (1024.0 * 1024.0);
}
BENCHMARK (ImpulseResponsesAtHostRate)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->Iterations (3);
#endif

void TuningChangeWithNothingPlaying (benchmark::State& state)
{
    calvor::test::ScopedOrgan::resetGlobals();
    calvor::test::ScopedHome home;
    auto* global = calvor::EngineGlobal::getInstance();
    global->updateStops (44100.0f);
    bool up = false;
    for (auto _ : state)
    {
        global->tuningFrequency = up ? 442.0f : 440.0f;
        up = ! up;
        global->rebuildRankwaves();
    }
}
BENCHMARK (TuningChangeWithNothingPlaying)->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace

int main (int argc, char** argv)
{
    return calvor::bench::runInFreshHome (argc, argv);
}
