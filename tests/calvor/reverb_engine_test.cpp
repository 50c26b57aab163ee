#include <gtest/gtest.h>

#include "calvor/engine.h"
#include "calvor/globals.h"
#include "support/organfixture.h"

#include <cmath>
#include <thread>

namespace
{
using calvor::test::ScopedOrgan;

TEST (EngineReverb, LengthFollowsTheImpulseResponse)
{
    calvor::Engine engine;
    engine.prepareToPlay (48000.0f, 512);
    const auto& irs = calvor::EngineGlobal::getInstance()->irs;
    ASSERT_EQ (irs.size(), 10u);

    for (int i : { 0, 9 })
    {
        engine.setReverbIR (i);
        const int n = irs[(size_t) i].buffer.getNumSamples();
        const int expected = (n / 4096 + 1) * 4096;
        EXPECT_FLOAT_EQ (engine.getReverbLengthInSeconds(), (float) expected * 2.2675737e-5f);
        EXPECT_EQ (engine.getCurrentIR(), i);
    }

    // Out of range: ignored, the named index stays.
    engine.postReverbIR (3);
    engine.postReverbIR (42);
    engine.processPendingIRSwitchEvents();
    EXPECT_EQ (engine.getCurrentIR(), 42);
}

TEST (EngineReverb, SwitchesPostedFromAnotherThreadWhileRendering)
{
    calvor::Engine engine;
    engine.prepareToPlay (48000.0f, 256);
    std::atomic<bool> running { true };

    std::thread editor ([&] {
        for (int i = 0; running.load(); i = (i + 1) % 10)
        {
            engine.postReverbIR (i);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    juce::AudioBuffer<float> buffer (calvor::Engine::numMixChannels, 256);
    for (int b = 0; b < 400; ++b)
    {
        engine.noteOn (60 + b % 12, 1);
#if CALVOR_MULTIBUS
        engine.process (buffer, false);
#else
        engine.setReverbWet (0.5f);
        engine.process (buffer.getWritePointer (0), buffer.getWritePointer (1), 256, false);
#endif
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            ASSERT_TRUE (std::isfinite (buffer.getMagnitude (c, 0, 256)));
    }
    running = false;
    editor.join();
}

#if ! CALVOR_MULTIBUS
// Renders until the voices have ended and returns how many further samples stay non-zero.
int samplesOfTailAfterTheVoicesEnd (float wet)
{
    ScopedOrgan organ ({ { "A" } }, R"({"divisions": [{"name": "M", "stops": [{"name": "S", "pipe": "A"}]}]})");
    calvor::Engine engine;
    engine.prepareToPlay (44100.0f, 441);
    engine.setReverbIR (0);
    engine.getDivision (0)->enableStop (0, true);

    std::vector<float> left (441), right (441);
    auto block = [&] {
        engine.setReverbWet (wet);
        engine.setVolume (0.25f);
        engine.process (left.data(), right.data(), 441, true);
    };

    engine.noteOn (69, 1);
    for (int b = 0; b < 20; ++b)
        block();
    engine.noteOff (69, 1);
    for (int b = 0; b < 2000 && engine.getNumberOfActiveVoices() > 0; ++b)
        block();
    EXPECT_EQ (engine.getNumberOfActiveVoices(), 0);

    int lastNonZero = 0;
    const int blocks = (int) (engine.getReverbLengthInSeconds() * 44100.0f / 441.0f) + 20;
    for (int b = 0; b < blocks; ++b)
    {
        block();
        for (int i = 0; i < 441; ++i)
            if (left[(size_t) i] != 0.0f || right[(size_t) i] != 0.0f)
                lastNonZero = b * 441 + i + 1;
    }
    return lastNonZero;
}

TEST (EngineReverb, TailRunsForTheReverbLengthOnlyWhenWet)
{
    const int withReverb = samplesOfTailAfterTheVoicesEnd (0.25f);
    EXPECT_GT (withReverb, 44100); // the council chamber rings for seconds
    // Dry, only what the resampler and the last sub-frame still held comes out.
    EXPECT_LE (samplesOfTailAfterTheVoicesEnd (0.0f), calvor::Engine::subFrameSize + 4);
}
#endif

} // namespace
