#include <gtest/gtest.h>

#include "support/pitch.h"
#include "PluginProcessor.h"
#include "calvor/globals.h"
#include "support/organfixture.h"

#include <cmath>
#include <mutex>
#include <thread>

namespace
{
using calvor::test::ScopedOrgan;

using calvor::test::oneStopOrgan;

using calvor::test::measurePitch;

struct Instance
{
    Instance()
    {
        processor.prepareToPlay (48000.0, 480);
        processor.getEngine().getDivision (0)->enableStop (0, true);
    }

    void render (juce::MidiBuffer& midi)
    {
        processor.processBlock (buffer, midi);
    }

    CalvorAudioProcessor processor;
    juce::AudioBuffer<float> buffer { CALVOR_MULTIBUS ? 8 : 2, 480 };
};

TEST (TuningChange, RetunesEveryInstanceWhileTheyRender)
{
    ScopedOrgan organ ({ { "A" } }, oneStopOrgan);
    Instance first, second;
    for (auto* instance : { &first, &second })
        *instance->processor.getHostParameters().reverbWet = 0.0f;

    std::atomic<bool> running { true };
    std::atomic<int> pendingNote { 69 };
    std::vector<float> recording;
    std::atomic<bool> recordNow { false };
    std::atomic<bool> recorded { false };

    std::thread audio ([&] {
        while (running.load())
        {
            const int note = pendingNote.exchange (-1);
            for (auto* instance : { &first, &second })
            {
                juce::MidiBuffer midi;
                if (note >= 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                instance->render (midi);
            }
            if (recordNow.load() && ! recorded.load())
            {
                // Every output channel summed: the multibus build puts the pipe on its chest channel.
                for (int i = 0; i < 480; ++i)
                {
                    float sum = 0.0f;
                    for (int c = 0; c < first.buffer.getNumChannels(); ++c)
                        sum += first.buffer.getSample (c, i);
                    recording.push_back (sum);
                }
                recorded = recording.size() >= 48000;
            }
        }
    });

    // Both instances hold A4 at 440 Hz.
    while (first.processor.getNumberOfActiveVoices() == 0 || second.processor.getNumberOfActiveVoices() == 0)
        std::this_thread::yield();

    auto* global = calvor::EngineGlobal::getInstance();
    global->tuningFrequency = 415.0f;
    global->rebuildRankwaves();
    global->saveSettings();

    // The held notes were released and do not restart; every pipe was regenerated.
    EXPECT_EQ (first.processor.getNumberOfActiveVoices(), 0);
    EXPECT_EQ (second.processor.getNumberOfActiveVoices(), 0);
    EXPECT_FALSE (global->hasPipesToGenerate());
    juce::Thread::sleep (100);
    EXPECT_EQ (first.processor.getNumberOfActiveVoices(), 0);

    // A note played afterwards sounds at the new pitch.
    pendingNote = 69;
    juce::Thread::sleep (300);
    EXPECT_GT (first.processor.getNumberOfActiveVoices(), 0);
    EXPECT_GT (second.processor.getNumberOfActiveVoices(), 0);
    recordNow = true;
    while (! recorded.load())
        std::this_thread::yield();
    running = false;
    audio.join();

    const std::vector<float> steady (recording.begin() + 4800, recording.end());
    EXPECT_NEAR (measurePitch (steady, 48000.0), 415.0, 0.5);

    juce::PropertiesFile settings (juce::File ("~/.config").getChildFile (calvor::EngineGlobal::getApplicationName() + ".settings"), {});
    EXPECT_EQ (settings.getDoubleValue ("tuningFrequency"), 415.0);
}

TEST (TuningChange, VoicesStartingAndEndingWhileRetuningNeverReadAWaveBeingRebuilt)
{
    ScopedOrgan organ ({ { "A", 36, 96 }, { "B", 36, 96, 2, 1 } },
        R"({"divisions": [{"name": "M", "stops": [{"name": "S", "pipe": ["A", "B"]}]}]})");
    Instance instance;

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        int step = 0;
        while (running.load())
        {
            juce::MidiBuffer midi;
            const int key = 36 + (step * 7) % 61;
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + ((step + 30) * 7) % 61), 1);
            instance.render (midi);
            for (int c = 0; c < instance.buffer.getNumChannels(); ++c)
                for (int i = 0; i < 480; ++i)
                    ASSERT_TRUE (std::isfinite (instance.buffer.getSample (c, i)));
            ++step;
        }
    });

    auto* global = calvor::EngineGlobal::getInstance();
    for (float pitch : { 430.0f, 450.0f, 440.0f })
    {
        global->tuningFrequency = pitch;
        // Straight retune and generation, without waiting for the voices, so that generation
        // meets sounding pipes.
        for (auto* rank : global->rankwaves)
            rank->retunePipes (global->scale, pitch);
        global->updateStops (44100.0f);
    }

    running = false;
    audio.join();

    // Once nothing plays them, the skipped pipes are generated too.
    instance.processor.getEngine().allNotesOff();
    juce::MidiBuffer none;
    for (int b = 0; b < 400; ++b)
        instance.render (none);
    EXPECT_EQ (instance.processor.getNumberOfActiveVoices(), 0);
    global->updateStops (44100.0f);
    EXPECT_FALSE (global->hasPipesToGenerate());
}

// A host prepares one instance again (a rate or block-size change) while both render and the
// player changes the tuning, the preparations going on until the retune is done, so that the
// retune generates while a preparation may. Both instances play afterwards.
TEST (TuningChange, WhileTheHostPreparesAnInstanceAgain)
{
    ScopedOrgan organ ({ { "A" } }, oneStopOrgan);
    Instance first, second;

    std::atomic<bool> running { true };
    std::atomic<bool> retuning { false };
    std::atomic<bool> retuned { false };
    std::atomic<int> pendingNote { -1 };
    // The host renders an instance or prepares it, never both at once.
    std::mutex secondInUse;

    std::thread audio ([&] {
        while (running.load())
        {
            const int note = pendingNote.exchange (-1);
            juce::MidiBuffer midi;
            if (note >= 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            first.render (midi);
            // While the host prepares the second instance, only the first renders.
            if (std::unique_lock<std::mutex> lock (secondInUse, std::try_to_lock); lock.owns_lock())
                second.render (midi);
        }
    });

    std::thread host ([&] {
        while (! retuning.load())
            std::this_thread::yield();
        do
        {
            {
                const std::lock_guard<std::mutex> lock (secondInUse);
                second.processor.prepareToPlay (48000.0, 480);
            }
            juce::Thread::sleep (10);
        } while (! retuned.load());
    });

    auto* global = calvor::EngineGlobal::getInstance();
    global->tuningFrequency = 415.0f;
    retuning = true;
    global->rebuildRankwaves();
    retuned = true;
    host.join();
    EXPECT_FALSE (global->hasPipesToGenerate());

    pendingNote = 69;
    for (int wait = 0; wait < 1000 && (first.processor.getNumberOfActiveVoices() == 0 || second.processor.getNumberOfActiveVoices() == 0); ++wait)
        juce::Thread::sleep (10);
    EXPECT_GT (first.processor.getNumberOfActiveVoices(), 0);
    EXPECT_GT (second.processor.getNumberOfActiveVoices(), 0);
    running = false;
    audio.join();
}

} // namespace
