#include <gtest/gtest.h>

#include "calvor/engine.h"
#include "calvor/globals.h"
#include "support/alloccounter.h"
#include "support/organfixture.h"
#include "support/subaudio.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
using calvor::test::ScopedOrgan;

// Three manuals and a pedal, coupled like the default organ, each with one stop of rank "A"
// (notes 36 to 96); "B" covers 24 to 79 and "C" is a 4-foot rank.
const char* const coupledOrgan = R"({
  "divisions": [
    { "name": "Swell", "mnemonic": "III", "swell": true, "tremulant": true, "tremulant_level": 0.2,
      "stops": [ { "name": "Open\n8", "type": "principal", "pipe": "A" } ] },
    { "name": "Great", "mnemonic": "II", "link": ["Swell"], "tremulant": true, "tremulant_level": 1.0,
      "stops": [ { "name": "Open\n8", "type": "principal", "pipe": "A" },
                 { "name": "Flute\n4", "type": "flute", "pipe": ["A", "missing", "B"], "gain": 2.0, "chiff": 0.5, "detune": -1.4 } ] },
    { "name": "Choir", "mnemonic": "I", "link": ["Great", "Swell", "nowhere"],
      "stops": [ { "name": "Unknown\n8", "type": "reed", "pipe": "missing" },
                 { "name": "Mixture", "type": "Principal",
                   "zones": [ { "range": [36, 47], "pipe": ["A", "C"] }, { "range": [60, 96], "pipe": "B" } ] } ] },
    { "name": "Pedal", "mnemonic": "P", "link": ["Choir", "Great", "Swell"],
      "stops": [ { "name": "Bourdon\n16", "type": "flute", "pipe": "A" } ] },
    42
  ],
  "sequencer": { "backward_key": 22, "forward_key": 23 }
})";

std::vector<calvor::test::TestDefinition> definitions()
{
    return { { "A", 36, 96, 1, 1 }, { "B", 24, 79, 1, 1 }, { "C", 36, 96, 2, 1 } };
}

int countVoices (const calvor::Division& division)
{
    int n = 0;
    for (auto* v = division.firstVoice; v != nullptr; v = v->next)
        ++n;
    return n;
}

class DivisionTest : public testing::Test
{
protected:
    ScopedOrgan organ { definitions(), coupledOrgan };
    std::unique_ptr<calvor::Engine> engine = std::make_unique<calvor::Engine>();

    calvor::Division& division (int i) { return *engine->getDivision (i); }

    void drawAll()
    {
        for (int d = 0; d < engine->getNumDivisions(); ++d)
            for (int s = 0; s < division (d).getStopsCount(); ++s)
                division (d).enableStop (s, true);
    }

    void renderSubFrames (int count)
    {
        for (int i = 0; i < count; ++i)
            engine->processSubFrame();
    }
};

TEST_F (DivisionTest, OrganIsBuiltFromTheConfiguration)
{
    ASSERT_EQ (engine->getNumDivisions(), 4);
    EXPECT_EQ (division (0).name, "Swell");
    EXPECT_EQ (division (2).mnemonic, "I");

    // A stop whose only rank is unknown is dropped; the next stop takes its index.
    ASSERT_EQ (division (2).getStopsCount(), 1);
    EXPECT_EQ (division (2).getStopByIndex (0)->name, "Mixture");
    EXPECT_EQ (division (2).getStopByIndex (0)->type, calvor::Stop::Principal);

    // Couplers: unknown names dropped, later divisions resolved.
    ASSERT_EQ (division (2).getLinksCount(), 2);
    EXPECT_EQ (division (2).getLinkByIndex (1)->division, &division (0));
    EXPECT_EQ (division (3).getLinksCount(), 3);
    EXPECT_FALSE (division (3).isLinkEnabled (0));

    // Tremulant level only with a tremulant.
    EXPECT_FLOAT_EQ (division (0).tremulantLevel, 0.2f);
    EXPECT_FLOAT_EQ (division (2).tremulantLevel, 0.0f);
}

TEST_F (DivisionTest, ZonesAndKeyRanges)
{
    const auto* flute = division (1).getStopByIndex (1);
    ASSERT_EQ (flute->zones.size(), 1u);
    EXPECT_EQ (flute->zones[0].keyRange, juce::Range<int> (24, 97));
    ASSERT_EQ (flute->zones[0].rankwaves.size(), 2u);
    EXPECT_EQ (flute->zones[0].rankwaves[0]->synth.name, "A");
    EXPECT_EQ (flute->zones[0].rankwaves[1]->synth.name, "B");
    EXPECT_FLOAT_EQ (flute->gain, 2.0f);
    EXPECT_FLOAT_EQ (flute->chiff, 0.5f);
    EXPECT_FLOAT_EQ (flute->detuneCents, -1.4f);

    const auto* mixture = division (2).getStopByIndex (0);
    ASSERT_EQ (mixture->zones.size(), 2u);
    EXPECT_EQ (mixture->zones[0].keyRange, juce::Range<int> (36, 48));
    EXPECT_EQ (mixture->getKeyRange(), juce::Range<int> (36, 97));

    struct Case
    {
        const char* range;
        juce::Range<int> expected;
    };
    for (const auto& c : { Case { "[36, 47]", { 36, 48 } }, Case { "[50, 40]", { 50, 50 } }, Case { "[36]", { 0, 0 } },
             Case { "[36, 40, 47]", { 36, 48 } } })
    {
        calvor::Stop stop;
        stop.initFromVar (juce::JSON::parse (juce::String (R"({"zones": [{"range": )") + c.range + R"(, "pipe": "A"}]})"));
        ASSERT_EQ (stop.zones.size(), 1u) << c.range;
        EXPECT_EQ (stop.zones[0].keyRange, c.expected) << c.range;
    }

    EXPECT_EQ (calvor::Stop::getTypeFromString ("String"), calvor::Stop::String);
    EXPECT_EQ (calvor::Stop::getTypeFromString ("REED"), calvor::Stop::Reed);
    EXPECT_EQ (calvor::Stop::getTypeFromString (" reed"), calvor::Stop::Unknown);
    EXPECT_EQ (calvor::Stop::getTypeFromString ("3"), calvor::Stop::Unknown);
    EXPECT_EQ (calvor::Stop().getKeyRange(), juce::Range<int>());
}

TEST_F (DivisionTest, CouplersSoundEveryDivisionOnce)
{
    engine->prepareToPlay (44100.0f, 64);
    drawAll();
    for (int d = 0; d < 4; ++d)
        for (int l = 0; l < division (d).getLinksCount(); ++l)
            division (d).enableLink (l, true);

    engine->noteOn (60, 1);
    EXPECT_EQ (countVoices (division (0)), 1);
    EXPECT_EQ (countVoices (division (1)), 3); // Open, and Flute's two ranks
    EXPECT_EQ (countVoices (division (2)), 1); // Mixture's upper zone
    EXPECT_EQ (countVoices (division (3)), 1);
    EXPECT_EQ (engine->getNumberOfActiveVoices(), 6);

    engine->noteOff (60, 1);
    renderSubFrames (2000);
    EXPECT_EQ (engine->getNumberOfActiveVoices(), 0);
}

TEST_F (DivisionTest, ChannelFilterAndCouplerChannel)
{
    engine->prepareToPlay (44100.0f, 64);
    drawAll();
    division (0).midiChannel = 3;
    division (1).midiChannel = 5;
    division (1).enableLink (0, true);

    engine->noteOn (60, 2);
    EXPECT_EQ (countVoices (division (0)), 0);
    EXPECT_EQ (countVoices (division (1)), 0);

    engine->noteOn (62, 5); // Great, passed on to Swell through its coupler
    EXPECT_EQ (countVoices (division (1)), 3);
    EXPECT_EQ (countVoices (division (0)), 1);

    engine->noteOn (200, 0);
    engine->noteOn (-1, 0);
    EXPECT_EQ (countVoices (division (0)), 1);
}

TEST_F (DivisionTest, DrawingAndPushingInWhileKeysAreHeld)
{
    engine->prepareToPlay (44100.0f, 64);
    auto& great = division (1);

    engine->noteOn (64, 1);
    engine->noteOn (60, 1);
    EXPECT_EQ (countVoices (great), 0);

    great.enableStop (0, true);
    renderSubFrames (1);
    ASSERT_EQ (countVoices (great), 2);
    EXPECT_TRUE (great.firstVoice->isForNote (60));

    great.enableStop (0, false);
    renderSubFrames (1);
    for (auto* v = great.firstVoice; v != nullptr; v = v->next)
        EXPECT_FALSE (v->isActive());

    // Drawn again while its releases still sound: nothing starts until the last has ended.
    great.enableStop (0, true);
    renderSubFrames (1);
    for (auto* v = great.firstVoice; v != nullptr; v = v->next)
        EXPECT_FALSE (v->isActive());
    renderSubFrames (3000);
    ASSERT_EQ (countVoices (great), 2);
    EXPECT_TRUE (great.firstVoice->isActive());
}

TEST_F (DivisionTest, ZoneBoundaries)
{
    engine->prepareToPlay (44100.0f, 64);
    auto& choir = division (2);
    choir.enableStop (0, true);

    engine->noteOn (47, 0);
    EXPECT_EQ (countVoices (choir), 2); // A and C in [36, 48)
    engine->noteOn (48, 0);
    EXPECT_EQ (countVoices (choir), 2); // no zone holds 48
    engine->noteOn (79, 0);
    EXPECT_EQ (countVoices (choir), 3); // B ends at 79
    engine->noteOn (80, 0);
    EXPECT_EQ (countVoices (choir), 3);

    int low, high;
    choir.getAvailableRange (low, high);
    EXPECT_EQ (low, 36);
    EXPECT_EQ (high, 96);
    EXPECT_EQ (engine->getMidiKeyboardRange(), std::make_pair (36, 96));
    choir.enableStop (0, false);
    EXPECT_EQ (engine->getMidiKeyboardRange(), std::make_pair (-1, -1));
}

TEST_F (DivisionTest, ControllersSwitchTremulantAndSwell)
{
    auto& swell = division (0);
    auto& sequencer = engine->getSequencer();
    sequencer.dirty = false;

    swell.handleControlMessage (juce::MidiMessage::controllerEvent (1, 1, 64));
    EXPECT_TRUE (swell.tremulantEnabled.load());
    EXPECT_FLOAT_EQ (swell.tremulantTarget.load(), 0.2f);
    EXPECT_TRUE (sequencer.dirty.load());

    sequencer.dirty = false;
    swell.handleControlMessage (juce::MidiMessage::controllerEvent (1, 1, 100));
    EXPECT_FALSE (sequencer.dirty.load());
    swell.handleControlMessage (juce::MidiMessage::controllerEvent (1, 1, 63));
    EXPECT_FALSE (swell.tremulantEnabled.load());
    EXPECT_FLOAT_EQ (swell.tremulantTarget.load(), 0.0f);

    division (2).handleControlMessage (juce::MidiMessage::controllerEvent (1, 1, 127));
    EXPECT_FALSE (division (2).tremulantEnabled.load());

    // The tremulant depth follows its target by a tenth of the distance per sounding sub-frame.
    swell.setTremulantEnabled (true);
    const float expected[] = { 0.0f, 0.02f, 0.038f, 0.0542f };
    for (float e : expected)
        EXPECT_NEAR (swell.getTremulantLevel (true), e, 1e-6f);

    // Controller 7 sets the gain parameter of swell divisions only (without one, nothing).
    juce::AudioParameterFloat swellGain ({ "gain_0", 1 }, "Swell gain", 0.0f, 1.0f, 0.5f);
    juce::AudioParameterFloat greatGain ({ "gain_1", 1 }, "Great gain", 0.0f, 1.0f, 0.5f);
    swell.gainParameter = &swellGain;
    division (1).gainParameter = &greatGain;
    engine->midiSwellChannel = 4;
    engine->processMIDIMessage (juce::MidiMessage::controllerEvent (3, 7, 127));
    EXPECT_FLOAT_EQ (swellGain.get(), 0.5f);
    engine->processMIDIMessage (juce::MidiMessage::controllerEvent (4, 7, 127));
    EXPECT_FLOAT_EQ (swellGain.get(), 1.0f);
    EXPECT_FLOAT_EQ (greatGain.get(), 0.5f);

#if ! CALVOR_MULTIBUS
    // The swell's low-pass follows the gain's target: 400 Hz closed, 18 kHz open.
    juce::AudioBuffer<float> block (2, 64), tremulant (1, 64);
    block.clear();
    tremulant.clear();
    for (float value : { 0.0f, 1.0f })
    {
        swellGain.setValueNotifyingHost (value);
        swell.gain[0].setValue (value, true);
        swell.modulate (block, tremulant);
        EXPECT_FLOAT_EQ (swell.swellFilterSpec.frequency, value == 0.0f ? 400.0f : 18000.0f);
    }
#endif
    swell.gainParameter = nullptr;
    division (1).gainParameter = nullptr;
}

TEST_F (DivisionTest, NotesQueuedOnTheMessageThreadKeep1023AndDropTheRest)
{
    engine->prepareToPlay (44100.0f, 64);
    auto& swell = division (0);
    swell.enableStop (0, true);

    // With the audio thread stopped: 1022 note-offs, then key 61 down (the 1023rd), then key 62
    // down, which no longer fits.
    for (int i = 0; i < 1022; ++i)
        engine->postNoteEvent (false, 60, 1);
    engine->postNoteEvent (true, 61, 1);
    engine->postNoteEvent (true, 62, 1);

    engine->processPendingNoteEvents();
    EXPECT_TRUE (swell.heldKeys.test (61));
    EXPECT_FALSE (swell.heldKeys.test (62));
    EXPECT_EQ (countVoices (swell), 1);
}

TEST_F (DivisionTest, RegistrationSettersMarkTheSequencerOnlyOnChange)
{
    auto& great = division (1);
    auto& dirty = engine->getSequencer().dirty;

    dirty = false;
    great.enableStop (1, true);
    EXPECT_TRUE (dirty.load());
    dirty = false;
    great.enableStop (1, true);
    EXPECT_FALSE (dirty.load());

    great.cancelAllLinks();
    EXPECT_FALSE (dirty.load());
    great.enableLink (0, true);
    dirty = false;
    great.cancelAllLinks();
    EXPECT_TRUE (dirty.load());
    EXPECT_FALSE (great.isLinkEnabled (0));

    dirty = false;
    division (2).setTremulantEnabled (true);
    EXPECT_FALSE (dirty.load());

    // Indexes out of range do nothing.
    great.enableStop (7, true);
    great.enableLink (-1, true);
    EXPECT_FALSE (great.isStopEnabled (7));
    EXPECT_EQ (great.getStopByIndex (2), nullptr);
    EXPECT_EQ (great.getLinkByIndex (1), nullptr);
    EXPECT_FALSE (dirty.load());
}

TEST_F (DivisionTest, PersistentStateRoundTrip)
{
    auto& great = division (1);
    great.enableStop (1, true);
    great.enableLink (0, true);
    great.midiChannel = 3;

    const auto state = great.getPersistentState();
    EXPECT_EQ (juce::JSON::toString (state, true),
        R"({"midi_channel": 3, "tremulant_enabled": false, "stops": [{"name": "Open\n8", "enabled": false}, {"name": "Flute\n4", "enabled": true}], "links": [{"division": "Swell", "enabled": true}]})");

    great.enableStop (1, false);
    great.enableLink (0, false);
    great.midiChannel = 0;
    great.setTremulantEnabled (true);
    engine->getSequencer().dirty = false;
    great.setPersistentState (state);
    EXPECT_TRUE (great.isStopEnabled (1));
    EXPECT_TRUE (great.isLinkEnabled (0));
    EXPECT_EQ (great.midiChannel.load(), 3);
    EXPECT_FALSE (great.tremulantEnabled.load());
    EXPECT_TRUE (engine->getSequencer().dirty.load()); // only through the tremulant

    // An empty object: channel 0, tremulant off, stops and couplers as they were.
    great.setPersistentState (juce::JSON::parse ("{}"));
    EXPECT_EQ (great.midiChannel.load(), 0);
    EXPECT_TRUE (great.isStopEnabled (1));
    great.setPersistentState (juce::var (3));
    great.setPersistentState (juce::JSON::parse (R"({"midi_channel": 1e30, "stops": [1, {"name": "Open\n8", "enabled": true}]})"));
    EXPECT_EQ (great.midiChannel.load(), 0); // out of range: as missing
    EXPECT_TRUE (great.isStopEnabled (0));
}

TEST_F (DivisionTest, VoicePoolIsFirstInFirstOutAndRunsDry)
{
    engine->prepareToPlay (44100.0f, 64);
    auto& pool = engine->getVoicePool();
    auto* rank = calvor::EngineGlobal::getInstance()->getStopByName ("A");
    ASSERT_NE (rank, nullptr);

    std::vector<calvor::Voice*> taken;
    for (int i = 0; i < calvor::Engine::numVoices; ++i)
    {
        auto* v = pool.trigger (rank->trigger (60));
        ASSERT_NE (v, nullptr);
        taken.push_back (v);
    }
    EXPECT_EQ (taken[0], &pool.voices[0]);
    EXPECT_EQ (taken[1], &pool.voices[1]);
    EXPECT_EQ (pool.trigger (rank->trigger (60)), nullptr);
    EXPECT_EQ (pool.getActiveCount(), calvor::Engine::numVoices);

    taken[5]->resetAndReturnToPool();
    EXPECT_EQ (pool.trigger (rank->trigger (61)), taken[5]);
    for (auto* v : taken)
        v->resetAndReturnToPool();
    EXPECT_EQ (pool.getActiveCount(), 0);
}

TEST_F (DivisionTest, VoicePlacementAndSpeechDelay)
{
    engine->prepareToPlay (44100.0f, 64);
    auto* rank = calvor::EngineGlobal::getInstance()->getStopByName ("A");
    auto& pool = engine->getVoicePool();

    struct Case
    {
        int key;
        float chest;
    };
    for (const auto& c : { Case { 65, 0.5f }, Case { 64, 29.0f / 60.0f }, Case { 66, 29.0f / 60.0f }, Case { 63, 32.0f / 60.0f },
             Case { 95, 1.0f }, Case { 36, 1.0f / 60.0f } })
    {
        auto* v = pool.trigger (rank->trigger (c.key));
        ASSERT_NE (v, nullptr);
        EXPECT_FLOAT_EQ (v->chestPosition, c.chest) << c.key;
        if (c.key == 65)
        {
            EXPECT_FLOAT_EQ (v->spatialSource.sourceX, 0.0f);
        }
        v->resetAndReturnToPool();
    }

    auto* v = pool.trigger (rank->trigger (69));
    const float f = rank->pipes[69 - rank->noteMin]->getPipeFrequency();
    EXPECT_EQ (v->delaySamples, (int) (0.5f * 44100.0f / f));
    EXPECT_EQ (v->delaySamples, 50);

    // Released before anything was played, the voice drains its delay lines and ends.
    v->release();
    float left[64], right[64];
    int blocks = 0;
    while (! v->isOver() && blocks < 10000)
    {
        v->process (left, right);
        ++blocks;
    }
    EXPECT_TRUE (v->isOver());
    v->resetAndReturnToPool();
}

TEST_F (DivisionTest, HeldVoiceWithFullChiffBuildsNothingUpBelowTwentyHz)
{
    engine->prepareToPlay (44100.0f, 64);
    auto* rank = calvor::EngineGlobal::getInstance()->getStopByName ("A");
    auto state = rank->trigger (96);
    state.chiff = 100.0f; // enough for the chiff's gain to reach its limit of 1 at 2093 Hz
    calvor::dsp::Chiff::getNoiseSource().setSeed (1234);
    auto* v = engine->getVoicePool().trigger (state);
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->chiff.gain, 1.0f);

    // Half a minute of the held note through the stereo placement.
    constexpr double rate = 44100.0;
    std::vector<float> out ((std::size_t) (30.0 * rate));
    float left[64], right[64];
    for (std::size_t i = 0; i + 64 <= out.size(); i += 64)
    {
        v->process (left, right);
        std::copy (left, left + 64, out.begin() + (std::ptrdiff_t) i);
    }
    v->resetAndReturnToPool();

    const auto low = calvor::test::belowTwentyHz (out, rate);
    const double early = calvor::test::meanSquare (low, rate, 2.0, 5.0);
    const double late = calvor::test::meanSquare (low, rate, 25.0, 30.0);
    const double whole = calvor::test::meanSquare (std::vector<double> (out.begin(), out.end()), rate, 25.0, 30.0);
    EXPECT_LT (late, 2.0 * early);
    EXPECT_LT (late, 1.0e-3 * whole);
}

// The division renders its voices in groups (placed together in the stereo build): what it sums
// must be, bit for bit, each voice rendered on its own through the per-sample placement, added in
// list order, with voices held, released and drained to their end on the way.
TEST_F (DivisionTest, RenderingEqualsEachVoiceRenderedOnItsOwn)
{
    engine->prepareToPlay (44100.0f, 64);
    auto& great = division (1);
    great.enableStop (0, true);
    great.enableStop (1, true); // with chiff
    for (int key : { 36, 43, 48, 55, 60, 67, 72, 79 })
        engine->noteOn (key, 0);

    std::vector<calvor::Voice> alone;
    for (auto* v = great.firstVoice; v != nullptr; v = v->next)
    {
        alone.push_back (*v);
        // Every pipe plays with its stop's gain, chiff and tuning.
        const auto* stop = great.getStopByIndex (v->stopIndex);
        EXPECT_EQ (v->state.gain, stop->gain);
        EXPECT_EQ (v->state.chiff, stop->chiff);
        EXPECT_EQ (v->state.detune, stop->detune);
    }
    EXPECT_NE (great.getStopByIndex (1)->detune, 0.0f);
    ASSERT_GT (alone.size(), 2u * 8u);

    constexpr int blocks = 600, releaseAt = 100, allOffAt = 250;
    const int channels = calvor::Engine::numMixChannels;
    auto releaseAlone = [&] (int block) {
        for (auto& v : alone)
            if (block == allOffAt || (block == releaseAt && (v.isForNote (43) || v.isForNote (60))))
                v.release();
    };

    calvor::dsp::Chiff::getNoiseSource().setSeed (77);
    calvor::Pipewave::seedInstabilityRandom (5);
    std::vector<float> grouped;
    juce::AudioBuffer<float> divisionBuffer (channels, 64), voiceBuffer (calvor::Engine::numVoiceChannels, 64);
    for (int b = 0; b < blocks; ++b)
    {
        if (b == releaseAt)
            for (int key : { 43, 60 })
                engine->noteOff (key, 0);
        if (b == allOffAt)
            great.allNotesOff();
        divisionBuffer.clear();
        great.process (divisionBuffer, voiceBuffer);
        for (int c = 0; c < channels; ++c)
            grouped.insert (grouped.end(), divisionBuffer.getReadPointer (c), divisionBuffer.getReadPointer (c) + 64);
    }
    EXPECT_EQ (countVoices (great), 0);
    // Voices placed in groups went back to the pool with silent placement lines, so that their
    // next start, which does not clear the line, sounds as a fresh voice would.
    for (auto* v = engine->getVoicePool().firstFree; v != nullptr; v = v->next)
        ASSERT_TRUE (std::all_of (v->spatialSource.line.buffer.begin(), v->spatialSource.line.buffer.end(),
            [] (float x) { return x == 0.0f; }));

    calvor::dsp::Chiff::getNoiseSource().setSeed (77);
    calvor::Pipewave::seedInstabilityRandom (5);
    std::vector<float> single ((size_t) (blocks * channels * 64), 0.0f);
    std::vector<bool> retired (alone.size(), false);
    for (int b = 0; b < blocks; ++b)
    {
        releaseAlone (b);
        for (size_t k = 0; k < alone.size(); ++k)
        {
            if (retired[k])
                continue;
            float left[64], right[64];
#if CALVOR_MULTIBUS
            alone[k].process (left, left);
            const int c = juce::jlimit (0, channels - 1, (int) ((float) channels * alone[k].chestPosition));
            std::copy (left, left + 64, right);
            const int firstChannel = c, lastChannel = c;
#else
            alone[k].process (left, right);
            const int firstChannel = 0, lastChannel = 1;
#endif
            for (int c = firstChannel; c <= lastChannel; ++c)
            {
                float* out = single.data() + (size_t) ((b * channels + c) * 64);
                const float* voiceOut = c == lastChannel && lastChannel != firstChannel ? right : left;
                for (int i = 0; i < 64; ++i)
                    out[i] += voiceOut[i];
            }
            retired[k] = alone[k].isOver();
        }
    }
    EXPECT_TRUE (std::all_of (retired.begin(), retired.end(), [] (bool r) { return r; }));
    EXPECT_GT (std::count_if (single.begin(), single.end(), [] (float x) { return x != 0.0f; }), blocks * 16);
    EXPECT_EQ (grouped, single);

    // The copies hold no use of their pipes.
    for (auto& v : alone)
        v.state.pipe = nullptr;
}

TEST_F (DivisionTest, RenderingIsFiniteAndAllocationFreeOnceEveryVoiceWasPlaced)
{
    engine->prepareToPlay (48000.0f, 256);
    drawAll();
    division (1).setTremulantEnabled (true); // level 1.0: the vibrato's position must stay in its line
    division (0).setTremulantEnabled (true);

    auto play = [&] (int blocks) {
#if CALVOR_MULTIBUS
        juce::AudioBuffer<float> out (8, 256);
#else
        juce::AudioBuffer<float> out (2, 256);
#endif
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            for (int key = 36; key < 97; key += 5)
                engine->postNoteEvent (b % 40 < 20, key, 1);
            engine->setVolume (0.5f);
#if CALVOR_MULTIBUS
            engine->process (out, false);
#else
            engine->process (out.getWritePointer (0), out.getWritePointer (1), 256, false);
#endif
            for (int c = 0; c < out.getNumChannels(); ++c)
                for (int i = 0; i < 256; ++i)
                {
                    EXPECT_TRUE (std::isfinite (out.getSample (c, i)));
                    peak = juce::jmax (peak, std::abs (out.getSample (c, i)));
                }
        }
        return peak;
    };

    EXPECT_GT (play (200), 0.0f);

    // Placing a voice farther away than it ever stood grows its spatial line: let every voice
    // of the pool stand once at the farthest pipe (rank B's lowest key) before counting.
    auto& pool = engine->getVoicePool();
    auto* farthest = calvor::EngineGlobal::getInstance()->getStopByName ("B");
    std::vector<calvor::Voice*> placed;
    while (auto* v = pool.trigger (farthest->trigger (24)))
        placed.push_back (v);
    for (auto* v : placed)
        v->resetAndReturnToPool();

    calvor::test::ScopedAllocationCounter counter;
    play (200);
    EXPECT_EQ (counter.getCount(), 0u);
}

#if CALVOR_MULTIBUS
TEST_F (DivisionTest, MultibusRoutesByChestPosition)
{
    engine->prepareToPlay (44100.0f, 64);
    auto& great = division (1);
    great.enableStop (0, true);

    struct Case
    {
        int key;
        int channel;
    };
    // Keys 65, 64 (29/60), 95 (1.0) and 34-like far left positions.
    for (const auto& c : { Case { 65, 4 }, Case { 64, 3 }, Case { 95, 7 }, Case { 36, 0 } })
    {
        engine->allNotesOff();
        renderSubFrames (3000);
        engine->noteOn (c.key, 0);
        juce::AudioBuffer<float> divisionBuffer (8, 64), voiceBuffer (1, 64);
        float energy[8] {};
        for (int f = 0; f < 200; ++f)
        {
            divisionBuffer.clear();
            great.process (divisionBuffer, voiceBuffer);
            for (int ch = 0; ch < 8; ++ch)
                energy[ch] += divisionBuffer.getMagnitude (ch, 0, 64);
        }
        for (int ch = 0; ch < 8; ++ch)
        {
            if (ch == c.channel)
            {
                EXPECT_GT (energy[ch], 0.0f) << c.key;
            }
            else
            {
                EXPECT_EQ (energy[ch], 0.0f) << c.key << " " << ch;
            }
        }
        engine->noteOff (c.key, 0);
    }
}
#endif

} // namespace

namespace
{
// Renders a voice of one pipe for some sub-frames, with the chiff's noise from a fixed seed.
std::vector<float> renderVoice (calvor::Voice& voice, int blocks)
{
    std::vector<float> out;
    float left[64], right[64];
    for (int b = 0; b < blocks; ++b)
    {
        voice.process (left, right);
        out.insert (out.end(), left, left + 64);
        out.insert (out.end(), right, right + 64);
    }
    return out;
}
} // namespace

TEST_F (DivisionTest, VoiceLinesAreSizedForTheOrgansLowestPipeAndAReusedVoiceSoundsAsANewOne)
{
    engine->prepareToPlay (44100.0f, 64);
    auto* rank = calvor::EngineGlobal::getInstance()->getStopByName ("A");
    const float lowest = engine->getLowestPipeFrequency();
    // Key 24 of rank "B", the lowest pipe any stop of this organ holds.
    EXPECT_FLOAT_EQ (lowest, calvor::EngineGlobal::getInstance()->getStopByName ("B")->pipes[0]->getPipeFrequency());
    auto& pool = engine->getVoicePool();
    // Half a period of the lowest pipe for the speech, a little over a period for the chiff's
    // loop: a few thousand samples at most, not a second each.
    for (auto& voice : pool.voices)
    {
        EXPECT_EQ (voice.speechDelay.getLength(), (size_t) (0.5f * 44100.0f / lowest) + 1);
        EXPECT_EQ (voice.chiff.loop.getLength(), calvor::dsp::Chiff::loopLengthFor (lowest));
    }

    // A low pipe with a strong chiff leaves its sound in the voice's lines; the next pipe on the
    // same voice sounds exactly as on a voice never used.
    auto low = rank->trigger (36);
    low.chiff = 100.0f;
    auto* used = pool.trigger (low);
    ASSERT_NE (used, nullptr);
    renderVoice (*used, 200);
    used->resetAndReturnToPool();

    calvor::Engine other;
    other.prepareToPlay (44100.0f, 64);
    auto high = rank->trigger (84);
    high.chiff = 100.0f;
    calvor::Voice* reused = nullptr;
    for (int i = 0; i < (int) pool.voices.size() && reused != used; ++i)
    {
        reused = pool.trigger (high);
        if (reused != used)
            reused->resetAndReturnToPool();
    }
    ASSERT_EQ (reused, used);
    auto* fresh = other.getVoicePool().trigger (high);

    calvor::dsp::Chiff::getNoiseSource().setSeed (99);
    calvor::Pipewave::seedInstabilityRandom (7);
    const auto a = renderVoice (*reused, 100);
    calvor::dsp::Chiff::getNoiseSource().setSeed (99);
    calvor::Pipewave::seedInstabilityRandom (7);
    const auto b = renderVoice (*fresh, 100);
    EXPECT_EQ (a, b);
    reused->resetAndReturnToPool();
    fresh->resetAndReturnToPool();

    // A pipe lower than any the voice was sized for lengthens its lines as it starts.
    calvor::Voice voice (*engine);
    EXPECT_EQ (voice.speechDelay.getLength(), 1u);
    auto state = rank->trigger (36);
    ASSERT_TRUE (state.pipe->acquire());
    voice.trigger (state);
    EXPECT_EQ (voice.speechDelay.getLength(), (size_t) voice.delaySamples + 1);
    EXPECT_GE (voice.chiff.loop.getLength(), (size_t) std::ceil (44100.0f / state.pipe->getPipeFrequency()));
    voice.reset();
}

// A voice starts a pipe from the same silence whatever it played before: its placement line is
// cleared when the voice ends (only where the last note may have left sound in it), never at
// the start. A reused voice must render its next note bit for bit as a voice never used, in
// stereo and mono, whether the last note's chiff still sounded when it ended (a loud chiff on a
// low pipe) or had long died away (no chiff), and whether the next pipe stands nearer or
// farther out.
TEST_F (DivisionTest, AReusedVoiceSoundsAsAFreshOne)
{
    engine->prepareToPlay (44100.0f, 64);
    auto* rank = calvor::EngineGlobal::getInstance()->getStopByName ("A");

    struct Case
    {
        int lastKey;
        float lastChiff;
        int nextKey;
    };
    auto play = [&] (calvor::Voice& v, int key, float chiff, int heldBlocks, bool stereo, std::vector<float>* out) {
        auto state = rank->trigger (key);
        state.chiff = chiff;
        ASSERT_TRUE (state.pipe != nullptr && state.pipe->acquire());
        calvor::Pipewave::seedInstabilityRandom (99);
        calvor::dsp::Chiff::getNoiseSource().setSeed (99);
        v.trigger (state);
        float left[64], right[64];
        for (int b = 0; b < 100000 && ! v.isOver(); ++b)
        {
            if (b == heldBlocks)
                v.release();
            v.process (left, stereo ? right : left);
            if (out != nullptr)
            {
                out->insert (out->end(), left, left + 64);
                if (stereo)
                    out->insert (out->end(), right, right + 64);
            }
        }
        ASSERT_TRUE (v.isOver());
    };

    for (const bool stereo : { true, false })
        for (const auto& c : { Case { 36, 100.0f, 95 }, Case { 36, 100.0f, 37 }, Case { 95, 0.0f, 36 }, Case { 96, 0.0f, 95 } })
        {
            calvor::Voice fresh (*engine), reused (*engine);
            fresh.reserveFor (rank->pipes[0]->getPipeFrequency(), engine->getLongestPlacementLine());
            reused.reserveFor (rank->pipes[0]->getPipeFrequency(), engine->getLongestPlacementLine());
            play (reused, c.lastKey, c.lastChiff, 20, stereo, nullptr);
            reused.reset();
            for (float s : reused.spatialSource.line.buffer)
                ASSERT_EQ (s, 0.0f) << c.lastKey;

            std::vector<float> expected, actual;
            play (fresh, c.nextKey, 1.0f, 40, stereo, &expected);
            play (reused, c.nextKey, 1.0f, 40, stereo, &actual);
            EXPECT_EQ (actual, expected) << c.lastKey << " then " << c.nextKey << (stereo ? " stereo" : " mono");
            fresh.reset();
            reused.reset();
        }
}

// A start copies what its pipe's generation worked out (the chiff's tuning and level, the
// placement); a pipe without it, or one retuned since (the copy made for another frequency),
// has the start derive everything. Either way the voice sounds the same, bit for bit.
TEST_F (DivisionTest, AVoiceStartedFromWhatItsPipeKeepsSoundsAsOneDerivingIt)
{
    engine->prepareToPlay (44100.0f, 64);
    auto* global = calvor::EngineGlobal::getInstance();

    auto play = [&] (const calvor::Pipewave::State& state) {
        calvor::Voice v (*engine);
        v.reserveFor (16.0f, engine->getLongestPlacementLine());
        EXPECT_TRUE (state.pipe->acquire());
        calvor::Pipewave::seedInstabilityRandom (7);
        calvor::dsp::Chiff::getNoiseSource().setSeed (7);
        v.trigger (state);
        std::vector<float> out;
        float left[64], right[64];
        for (int b = 0; b < 60; ++b)
        {
            if (b == 40)
                v.release();
            v.process (left, right);
            out.insert (out.end(), left, left + 64);
            out.insert (out.end(), right, right + 64);
        }
        v.reset();
        return out;
    };

    for (const char* name : { "A", "B", "C" })
    {
        auto* rank = global->getStopByName (name);
        ASSERT_NE (rank, nullptr);
        for (int key : { rank->noteMin, rank->noteMin + 1, 60, rank->noteMax })
        {
            auto state = rank->trigger (key);
            ASSERT_NE (state.pipe, nullptr) << name << key;
            state.chiff = 50.0f;
            auto& pipe = *state.pipe;
            const auto made = pipe.voiceStart;
            ASSERT_TRUE (made.made) << name << key;

            const auto copied = play (state);
            pipe.voiceStart = {};
            const auto derived = play (state);
            EXPECT_EQ (copied, derived) << name << " key " << key;

            const float f = pipe.getPipeFrequency();
            pipe.frequency.store (f * 1.01f);
            pipe.voiceStart = made;
            const auto stale = play (state);
            pipe.voiceStart = {};
            const auto retuned = play (state);
            EXPECT_EQ (stale, retuned) << name << " key " << key << " retuned";
            EXPECT_NE (retuned, derived);

            pipe.frequency.store (f);
            pipe.voiceStart = made;
        }
    }
}

// Preparing again while a pipe sounds leaves that voice's line as it is (a longer ring would
// read the wrong samples); an idle voice may take the whole length, and its start shortens the
// line to its pipe's.
TEST_F (DivisionTest, PreparingKeepsASoundingVoicesLineAndAStartTakesItsPipes)
{
    engine->prepareToPlay (44100.0f, 64);
    auto* rank = calvor::EngineGlobal::getInstance()->getStopByName ("C");
    const auto longest = engine->getLongestPlacementLine();
    const float lowest = rank->pipes[0]->getPipeFrequency();
    const int key = 40;
    const auto line = calvor::Voice::placementLineFor (key, rank->synth);
    ASSERT_LT (line, longest);

    auto play = [&] (bool prepareWhileSounding) {
        calvor::Voice v (*engine);
        v.reserveFor (lowest, longest);
        auto state = rank->trigger (key);
        state.chiff = 50.0f;
        EXPECT_TRUE (state.pipe != nullptr && state.pipe->acquire());
        calvor::Pipewave::seedInstabilityRandom (5);
        calvor::dsp::Chiff::getNoiseSource().setSeed (5);
        v.trigger (state);
        EXPECT_EQ (v.spatialSource.line.getLength(), line);

        // Prepared once the line has wrapped round, so that its oldest samples lie past its end.
        const int prepareAt = (int) (line / 64) + 2;
        std::vector<float> out;
        float left[64], right[64];
        for (int b = 0; b < prepareAt + 40; ++b)
        {
            if (b == prepareAt && prepareWhileSounding)
                v.reserveFor (lowest, 2 * longest);
            v.process (left, right);
            out.insert (out.end(), left, left + 64);
            out.insert (out.end(), right, right + 64);
        }
        v.reset();
        return out;
    };

    EXPECT_EQ (play (true), play (false));
}
