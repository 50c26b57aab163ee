#include "calvor/engine.h"
#include "calvor/globals.h"
#include "calvor/json.h"
#include "calvor/rankwave.h"

#include <gtest/gtest.h>

#include "BinaryData.h"
#include "support/organfixture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using calvor::Addsynth;
using calvor::Pipewave;
using calvor::Rankwave;
using calvor::Scale;
using State = calvor::Pipewave::State;

namespace
{
constexpr float rate = 44100.0f;

juce::File fixture (const char* name)
{
    return juce::File (CALVOR_SOURCE_DIR).getChildFile ("tests/fixtures/loud").getChildFile (name);
}

/** The largest magnitude among the samples. */
float peakOf (const float* samples, size_t count)
{
    float peak = 0.0f;
    for (size_t i = 0; i < count; ++i)
        peak = std::max (peak, std::abs (samples[i]));
    return peak;
}

/** A rank of the definition at 440 Hz in equal temperament, generated from a fixed seed. */
std::unique_ptr<Rankwave> generatedRank (Addsynth& def)
{
    auto rank = std::make_unique<Rankwave> (def);
    rank->createPipes (Scale(), 440.0f);
    Pipewave::getGenerationRandom().setSeed (4711);
    rank->prepareToPlay (rate);
    return rank;
}

/** The loudest that one pipe's playback adds into a silent buffer: one voice released two blocks
    into its attack, one held through its attack and 40 blocks of loop with the pitch drifting,
    each then played 100 blocks into its release. */
float playbackPeak (Pipewave& pipe)
{
    Pipewave::seedInstabilityRandom (5);
    float peak = 0.0f;
    float block[Pipewave::blockSize];
    for (int held : { 2, pipe.attackLength / Pipewave::blockSize + 40 })
    {
        auto state = pipe.trigger();
        for (int b = 0; b < held + 100 && state.stage != State::Over; ++b)
        {
            if (b == held)
                pipe.release (state);
            std::fill (std::begin (block), std::end (block), 0.0f);
            pipe.play (state, block);
            peak = std::max (peak, peakOf (block, std::size (block)));
        }
    }
    return peak;
}

class LoudDefinitions : public testing::TestWithParam<const char*>
{
};

// The readers hold every curve within its range, but the ranges together let a definition ask
// for a pipe far above full scale: every harmonic at 0 dB, with overshoot and spread, and files
// of garbage clamped onto the bounds. No pipe of theirs may peak past full scale, neither as
// generated nor as played.
TEST_P (LoudDefinitions, NoPipePeaksPastFullScale)
{
    Addsynth def;
    ASSERT_TRUE (def.readFromFile (fixture (GetParam())).wasOk());
    const auto rank = generatedRank (def);
    ASSERT_FALSE (rank->pipes.isEmpty());

    float loudest = 0.0f;
    for (auto* pipe : rank->pipes)
    {
        const float wavePeak = peakOf (pipe->wave.data(), pipe->wave.size());
        ASSERT_LE (wavePeak, Pipewave::maxPeak) << pipe->noteIndex;
        ASSERT_LE (playbackPeak (*pipe), Pipewave::maxPeak) << pipe->noteIndex;
        loudest = std::max (loudest, wavePeak);
    }
    RecordProperty ("loudest_pipe_dBFS", juce::String (juce::Decibels::gainToDecibels (loudest), 2).toStdString());
}

INSTANTIATE_TEST_SUITE_P (Fixtures,
    LoudDefinitions,
    testing::Values ("all_0db.json", "overshoot_spread.json", "everything_3e38.cv0", "plus_minus_inf.cv0", "signature_random.cv0"),
    [] (const auto& info) { return juce::File::createLegalFileName (info.param).replaceCharacter ('.', '_').toStdString(); });

// One such stop through an engine: its output stays within the engine's own gains of a pipe at
// full scale (the master volume at its default doubles it), far from the +33 to +49 dBFS the
// definition asks for.
TEST (LoudDefinitionThroughTheEngine, StaysBounded)
{
    calvor::test::ScopedOrgan organ ({}, R"({"divisions": [{"name": "D", "stops": [{"name": "Loud", "pipe": "overshoot_spread"}]}]})");
    ASSERT_TRUE (fixture ("overshoot_spread.json").copyFileTo (organ.home.getDocumentsCalvorFolder().getChildFile ("overshoot_spread.json")));

    calvor::Engine engine;
    engine.prepareToPlay (rate, 64);
    ASSERT_EQ (engine.getNumDivisions(), 1);
    engine.getDivision (0)->enableStop (0, true);
    engine.setVolume (0.5f); // the host parameter's default: the engine's gain is 2

    constexpr int block = 441;
    std::vector<float> left (block), right (block);
    float peak = 0.0f;
    engine.noteOn (36, 1);
    for (int b = 0; b < 200; ++b)
    {
        if (b == 100)
            engine.noteOff (36, 1);
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
#if CALVOR_MULTIBUS
        std::vector<float> channels[8];
        float* pointers[8];
        for (int c = 0; c < 8; ++c)
        {
            channels[c].assign (block, 0.0f);
            pointers[c] = channels[c].data();
        }
        juce::AudioBuffer<float> buffer (pointers, 8, block);
        engine.process (buffer, false);
        peak = std::max (peak, buffer.getMagnitude (0, block));
#else
        engine.process (left.data(), right.data(), block, false);
        peak = std::max ({ peak, peakOf (left.data(), left.size()), peakOf (right.data(), right.size()) });
#endif
    }
    EXPECT_GT (peak, 0.1f);
    EXPECT_LE (peak, 2.0f * Pipewave::maxPeak);
    RecordProperty ("engine_peak_dBFS", juce::String (juce::Decibels::gainToDecibels (peak), 2).toStdString());
}

/** Every embedded stop definition, read as the store reads it. */
std::vector<std::unique_ptr<Addsynth>> embeddedDefinitions()
{
    std::vector<std::unique_ptr<Addsynth>> definitions;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String resource (BinaryData::namedResourceList[i]);
        const juce::String original (BinaryData::originalFilenames[i]);
        auto def = std::make_unique<Addsynth>();
        if (original.endsWith (".cv0"))
        {
            if (def->readFromResource (resource).failed())
                continue;
        }
        else if (original.endsWith ("_cv0.json"))
        {
            int size = 0;
            const char* data = BinaryData::getNamedResource (resource.toRawUTF8(), size);
            def->fromVar (calvor::json::parse (juce::String::fromUTF8 (data, size)));
        }
        else
        {
            continue;
        }
        def->name = resource;
        definitions.push_back (std::move (def));
    }
    return definitions;
}

/** The most a pipe of the definition at the note index can peak, whatever the random draws and
    the pitch: every harmonic that may sound at its strongest spread and its envelope's top,
    all in phase. */
float peakBound (const Addsynth& def, int n)
{
    std::vector<float> envelope;
    float sum = 0.0f;
    for (int h = 0; h < calvor::HN_func::numHarmonics; ++h)
    {
        const float level = def.h_lev.curves[(size_t) h][n];
        if (level < -80.0f)
            continue;
        const float spread = std::abs (def.h_ran.curves[(size_t) h][n]);
        const float attack = std::clamp (def.h_att.curves[(size_t) h][n], 0.0f, Pipewave::maxAttackTime);
        const int H = (int) (attack * rate + 0.5f);
        envelope.assign ((size_t) H, 0.0f);
        Pipewave::attgain (envelope.data(), H, def.h_atp.curves[(size_t) h][n]);
        const float top = std::max (1.0f, peakOf (envelope.data(), envelope.size()));
        sum += calvor::math::exp2ap ((spread + level) * 0.1661f) * top;
    }
    return calvor::math::exp2ap (def.n_vol[n] * 0.1661f) * sum;
}

// The limit must leave the embedded organ exactly as it sounded: no embedded pipe reaches it, so
// its samples stay as synthesised, bit for bit. Shown for every pipe by a bound that holds for
// any random draw and any pitch. Should a definition's bound ever pass full scale, its pipe is
// generated from a fixed seed instead and must stay 6 dB below it.
TEST (EmbeddedDefinitions, NoPipeReachesTheFullScaleLimit)
{
    const auto definitions = embeddedDefinitions();
    EXPECT_EQ (definitions.size(), 85u);

    int bounded = 0, generated = 0;
    float loudest = 0.0f;
    for (const auto& def : definitions)
    {
        std::unique_ptr<Rankwave> rank;
        for (int note = def->note_min; note <= def->note_max; ++note)
        {
            const int n = note - def->note_min;
            const float bound = peakBound (*def, n);
            if (bound <= Pipewave::maxPeak)
            {
                ++bounded;
                loudest = std::max (loudest, bound);
                continue;
            }
            if (rank == nullptr)
                rank = generatedRank (*def);
            const auto& pipe = *rank->pipes[n];
            const float peak = peakOf (pipe.wave.data(), pipe.wave.size());
            EXPECT_LT (peak, 0.5f * Pipewave::maxPeak) << def->name << " " << note << " bound " << bound;
            ++generated;
            loudest = std::max (loudest, peak);
        }
    }
    RecordProperty ("pipes_within_bound", bounded);
    RecordProperty ("pipes_generated", generated);
    RecordProperty ("loudest_dBFS", juce::String (juce::Decibels::gainToDecibels (loudest), 2).toStdString());
}

} // namespace
