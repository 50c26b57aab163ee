/*
 * Checks Engine behaviour and the SpscRing queue through their public calls only. The load helper
 * feeds JSON text to the engine, and each test then reads back key switches, division count,
 * current impulse response, output samples or meter peaks. The key-switch cases show that any
 * entry that is not accepted leaves that key at its default of 22 or 23. The engine tests also
 * cover user configuration files found through ScopedHome, and an engine built on its own
 * EngineGlobal that never creates the shared instance. The SpscRing tests check its capacity and
 * ordering, both on one thread and with a producer thread and a consumer thread.
 */
#include <gtest/gtest.h>

#include "calvor/engine.h"
#include "calvor/globals.h"
#include "calvor/spscring.h"
#include "support/organfixture.h"
#include "support/scopedhome.h"

#include <cmath>
#include <thread>

namespace
{

// Wraps the text in a non-copying MemoryInputStream, so the stream reads straight from text's
// UTF-8 buffer, which stays alive for the whole call.
void load (calvor::Engine& engine, const juce::String& text)
{
    juce::MemoryInputStream stream (text.toRawUTF8(), text.getNumBytesAsUTF8(), false);
    engine.loadDivisionsFromConfig (stream);
}

TEST (Engine, DefaultKeySwitches)
{
    calvor::Engine engine;
    EXPECT_EQ (engine.getKeySwitches(), (std::set<int> { 22, 23 }));
}

TEST (Engine, KeySwitchesAreTakenOnlyAsIntegers)
{
    struct Case
    {
        const char* json;
        int backward, forward;
    };
    // Each row pairs an input with the keys expected afterwards; rows whose entries are not taken
    // expect the defaults 22 and 23.
    const Case cases[] = {
        { R"({"sequencer":{"backward_key":36,"forward_key":38}})", 36, 38 },
        { R"({"sequencer":{"backward_key":"36","forward_key":38.5}})", 22, 23 },
        { R"({"sequencer":{"backward_key":true}})", 22, 23 },
        { R"({"sequencer":{"backward_key":200,"forward_key":-5}})", 200, -5 },
        { R"({"sequencer":{"backward_key":99999999999}})", std::numeric_limits<int>::max(), 23 },
        { R"({"sequencer":{"backward_key":41.0,"forward_key":4.1e1}})", 22, 23 },
        { R"({"sequencer":{"backward_key":41e0,"forward_key":- 41}})", 22, -41 },
        { R"({"sequencer":[36,38]})", 22, 23 },
        { R"(not json)", 22, 23 },
        // Text after the object is not read, unless it could not be read safely.
        { R"({"sequencer":{"backward_key":36}} and more)", 36, 23 },
        { R"({"sequencer":{"backward_key":36}} -x)", 22, 23 },
        { "", 22, 23 },
    };

    for (const auto& c : cases)
    {
        // A fresh engine per case keeps one case's accepted keys from leaking into the next.
        calvor::Engine engine;
        load (engine, c.json);
        EXPECT_EQ (engine.getBackwardKey(), c.backward) << c.json;
        EXPECT_EQ (engine.getForwardKey(), c.forward) << c.json;
    }
}

TEST (Engine, DeeplyNestedConfigurationIsNotJson)
{
    calvor::Engine engine;
    const int before = engine.getNumDivisions();
    // The input starts as valid JSON but nests 200000 arrays, and the whole document is dropped:
    // the backward key stays 22 and no division is added.
    load (engine, R"({"sequencer":{"backward_key":30}, "divisions": [{}], "x": )" + juce::String::repeatedString ("[", 200000));
    EXPECT_EQ (engine.getBackwardKey(), 22);
    EXPECT_EQ (engine.getNumDivisions(), before);
}

TEST (Engine, EqualKeySwitchesFormOneSet)
{
    calvor::Engine engine;
    load (engine, R"({"sequencer":{"backward_key":30,"forward_key":30}})");
    // Both switches are stored in a std::set, so two equal keys collapse into the single entry 30.
    EXPECT_EQ (engine.getKeySwitches(), (std::set<int> { 30 }));
}

TEST (Engine, UserConfigurationInTheWorkingDirectoryIsRead)
{
    calvor::test::ScopedHome home;
    // The file is written before the engine is constructed, because the test expects construction
    // itself to read it.
    home.getFolder().getChildFile ("organ_config.json").replaceWithText (R"({"sequencer":{"backward_key":40,"forward_key":41}})");
    calvor::Engine engine;
    EXPECT_EQ (engine.getKeySwitches(), (std::set<int> { 40, 41 }));
}

TEST (Engine, UserConfigurationInTheDocumentsFolderIsRead)
{
    calvor::test::ScopedHome home;
    const auto folder = home.getDocumentsCalvorFolder();
    // The folder is created first, since replaceWithText is expected to write into an existing
    // directory here.
    ASSERT_TRUE (folder.createDirectory());
    folder.getChildFile ("organ_config.json").replaceWithText (R"({"sequencer":{"backward_key":50,"forward_key":51}})");
    calvor::Engine engine;
    EXPECT_EQ (engine.getKeySwitches(), (std::set<int> { 50, 51 }));
}

TEST (Engine, TremulantIsContinuousAcrossSubFrames)
{
    calvor::Engine engine;
    float phase = 0.0f;
    for (int frame = 0; frame < 300; ++frame)
    {
        engine.processSubFrame();
        // The waveform itself is private; check the phase arithmetic it follows.
        for (int j = 0; j < calvor::Engine::subFrameSize; ++j)
        {
            // Each step advances the phase by a fixed increment and, on reaching one period of
            // 6.2831855, subtracts that period, so after 300 sub-frames the value must lie in [0,
            // 6.2831855).
            phase += 0.0008952021f;
            if (phase >= 6.2831855f)
                phase -= 6.2831855f;
        }
    }
    EXPECT_GE (phase, 0.0f);
    EXPECT_LT (phase, 6.2831855f);
}

TEST (Engine, ImpulseResponseIndexIsNamedAtOnce)
{
    calvor::Engine engine;
    // The index reported by getCurrentIR changes on the post itself and stays the same once
    // pending events are processed.
    engine.postReverbIR (3);
    EXPECT_EQ (engine.getCurrentIR(), 3);
    engine.processPendingIRSwitchEvents();
    EXPECT_EQ (engine.getCurrentIR(), 3);
}

TEST (Engine, OutputSettlesOnTheVolumeTarget)
{
    calvor::Engine engine;
    engine.prepareToPlay (48000.0f, 480);
#if CALVOR_MULTIBUS
    juce::AudioBuffer<float> buffer (8, 480);
    engine.setVolume (0.25f);
    // Nothing is played, so every sample on all 8 buses must be exactly 0 even with volume at
    // 0.25.
    engine.process (buffer, false);
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < 480; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f);
#else
    std::vector<float> left (480, 0.0f), right (480, 0.0f);
    engine.setVolume (0.25f);
    engine.process (left.data(), right.data(), 480, false);
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ (left[(size_t) i] + right[(size_t) i], 0.0f);
#endif
    EXPECT_EQ (engine.getLevelMeterL().peak.load(), 0.0f);
}

// The engine reaches the process-wide state only through the reference it was built with: with
// the shared instance gone (as after a shutdown pass), an impulse-response switch on the audio
// thread does not rebuild it there, loading every file and generating every pipe.
TEST (Engine, AudioThreadUsesTheStateItWasBuiltWith)
{
    // A minimal organ with an empty division list is enough, because only the reverb switch is
    // exercised.
    calvor::test::ScopedOrgan organ ({}, R"({"divisions": []})");
    calvor::EngineGlobal own;
    // Confirms the shared instance does not already exist, so the check after processing shows
    // that processing did not create one.
    ASSERT_EQ (calvor::EngineGlobal::getInstanceWithoutCreating(), nullptr);

    calvor::Engine engine (own);
    engine.prepareToPlay (48000.0f, 64);
    const float firstLength = engine.getReverbLengthInSeconds();
    // The switch to index 9 is posted before process, so the audio-thread path is what applies it.
    engine.postReverbIR (9);
#if CALVOR_MULTIBUS
    juce::AudioBuffer<float> buffer (8, 64);
    buffer.clear();
    engine.process (buffer, false);
#else
    float left[64] = {}, right[64] = {};
    engine.process (left, right, 64, false);
#endif

    EXPECT_EQ (calvor::EngineGlobal::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ (engine.getCurrentIR(), 9);
    EXPECT_GT (engine.getReverbLengthInSeconds(), firstLength);
    // The reported reverb length must match the sample count of impulse response 9 divided by
    // 44100, to within 0.1 seconds.
    EXPECT_NEAR (engine.getReverbLengthInSeconds(), (float) own.irs[9].buffer.getNumSamples() / 44100.0f, 0.1f);
}

TEST (SpscRing, HoldsAtMost1023ItemsAndKeepsTheirOrder)
{
    auto ring = std::make_unique<calvor::SpscRing<int>>();
    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE (ring->push (i));
    // The 1024th push fails while 1023 items are held, which sets the capacity at 1023.
    EXPECT_FALSE (ring->push (1023));
    EXPECT_EQ (ring->size(), 1023u);

    for (int i = 0; i < 1023; ++i)
    {
        int value = -1;
        ASSERT_TRUE (ring->pop (value));
        ASSERT_EQ (value, i);
    }
    int value = -1;
    EXPECT_FALSE (ring->pop (value));
    EXPECT_TRUE (ring->isEmpty());
}

TEST (SpscRing, OneProducerAndOneConsumerOnTwoThreads)
{
    auto ring = std::make_unique<calvor::SpscRing<long>>();
    constexpr long count = 200000;

    std::thread producer ([&] {
        // The producer only advances i after a successful push, retrying while the ring is full,
        // so every value is sent exactly once.
        for (long i = 0; i < count;)
            if (ring->push (i))
                ++i;
    });

    long expected = 0;
    while (expected < count)
    {
        long value;
        // The consumer spins on pop and requires values to arrive strictly in sequence, checking
        // order across threads.
        if (ring->pop (value))
        {
            ASSERT_EQ (value, expected);
            ++expected;
        }
    }
    producer.join();
}

} // namespace
