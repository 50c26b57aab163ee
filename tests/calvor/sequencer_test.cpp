/*
 * Tests the registration sequencer, built on a two-division organ. Each of its 32 steps holds
 * every division's stop, tremulant and link flags. The tests cover stepping, which stores the
 * current step before recalling the next, direct selection with or without capture, and save and
 * restore that accept only state of the right shape. They also cover MIDI control by key switch
 * and program change, and runs on two threads where a saved or recalled step must always be whole.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "calvor/engine.h"
#include "support/organfixture.h"

#include <thread>

namespace
{
using calvor::test::ScopedOrgan;

// The swell has two stops and a tremulant; the great has one stop and one link, to the swell. This
// gives each step two stop flags on the first division, and one stop flag and one link flag on the
// second.
const char* const twoManuals = R"({
  "divisions": [
    { "name": "Swell", "tremulant": true, "tremulant_level": 0.3,
      "stops": [ { "name": "One", "pipe": "A" }, { "name": "Two", "pipe": "A" } ] },
    { "name": "Great", "link": ["Swell"], "stops": [ { "name": "Three", "pipe": "A" } ] }
  ]
})";

class SequencerTest : public testing::Test
{
protected:
    // Declared first so it is built before the engine, because members are constructed in
    // declaration order and the engine and the references below read the organ it sets up.
    ScopedOrgan organ { { { "A", 36, 96, 1, 1 } }, twoManuals };
    std::unique_ptr<calvor::Engine> engine = std::make_unique<calvor::Engine>();
    calvor::Sequencer& sequencer = engine->getSequencer();
    calvor::Division& swell = *engine->getDivision (0);
    calvor::Division& great = *engine->getDivision (1);

    // After this reset the sequencer, swell and great references dangle, so nothing may use them
    // past this point.
    void TearDown() override { engine.reset(); }

    /** Step 0 holds both of the swell's stops drawn, step 1 neither: a step read or recalled
        half-way through another thread's store or recall would hold one of each. */
    void storeBothStopsAndNeither()
    {
        swell.enableStop (0, true);
        swell.enableStop (1, true);
        sequencer.captureStateToStep (0);
        swell.enableStop (0, false);
        swell.enableStop (1, false);
        sequencer.captureStateToStep (1);
    }
};

TEST_F (SequencerTest, NewSequencerAndItsSavedState)
{
    EXPECT_EQ (sequencer.getNumSteps(), 32);
    EXPECT_EQ (sequencer.getCurrentStep(), 0);
    // A new sequencer starts dirty, and the saved state carries that flag.
    EXPECT_TRUE (sequencer.dirty.load());

    const auto state = sequencer.getPersistentState();
    ASSERT_EQ (state["steps"].size(), 32);
    // An untouched step holds every flag off, shaped by the organ: the swell has no links and the
    // great has one.
    EXPECT_EQ (juce::JSON::toString (state["steps"][31], true),
        R"({"divisions": [{"stops": [false, false], "tremulant": false, "links": []}, {"stops": [false], "tremulant": false, "links": [false]}]})");
    EXPECT_EQ ((int) state["current_step"], 0);
    EXPECT_TRUE ((bool) state["dirty"]);
}

TEST_F (SequencerTest, SteppingStoresAndRecalls)
{
    swell.enableStop (0, true);
    swell.enableStop (1, true);
    // Stepping stores the two drawn stops into step 0 and then recalls the empty step 1, which
    // clears dirty.
    sequencer.stepForward();
    EXPECT_EQ (sequencer.getCurrentStep(), 1);
    EXPECT_FALSE (swell.isStopEnabled (0));
    EXPECT_FALSE (sequencer.dirty.load());

    sequencer.stepBackward();
    EXPECT_TRUE (swell.isStopEnabled (0));
    EXPECT_TRUE (swell.isStopEnabled (1));

    // Nothing happens past either end, not even a store.
    swell.enableStop (0, false);
    sequencer.stepBackward();
    EXPECT_EQ (sequencer.getCurrentStep(), 0);
    EXPECT_TRUE (sequencer.getStep (0).divisions[0].stops[0]);
    // Selecting without capture jumps straight to the last step, from which stepping forward does
    // nothing.
    sequencer.setStep (31, false);
    sequencer.stepForward();
    EXPECT_EQ (sequencer.getCurrentStep(), 31);
}

TEST_F (SequencerTest, SetStepWithAndWithoutCapture)
{
    great.enableLink (0, true);
    swell.setTremulantEnabled (true);
    // Without capture the link and tremulant set just before are neither stored in step 0 nor
    // kept, because recalling step 5 clears them.
    sequencer.setStep (5, false);
    EXPECT_FALSE (sequencer.getStep (0).divisions[1].links[0]);
    EXPECT_FALSE (great.isLinkEnabled (0));
    EXPECT_FALSE (swell.tremulantEnabled.load());

    great.enableLink (0, true);
    // With capture, step 5 is stored with the link before the move to step 6.
    sequencer.setStep (6, true);
    EXPECT_TRUE (sequencer.getStep (5).divisions[1].links[0]);

    great.enableStop (0, true);
    // Capturing also makes step 7 current and clears dirty, and the next stop change sets dirty
    // again.
    sequencer.captureStateToStep (7);
    EXPECT_EQ (sequencer.getCurrentStep(), 7);
    EXPECT_TRUE (great.isStopEnabled (0));
    EXPECT_FALSE (sequencer.dirty.load());
    great.enableStop (0, false);
    EXPECT_TRUE (sequencer.dirty.load());
}

TEST_F (SequencerTest, RestoreTakesOnlyMatchingShapes)
{
    swell.enableStop (1, true);
    sequencer.setStep (3, true);
    auto state = sequencer.getPersistentState();

    std::unique_ptr<calvor::Engine> other = std::make_unique<calvor::Engine>();
    auto& restored = other->getSequencer();
    // A restore of a whole state recalls its current step, takes its dirty flag and saves back to
    // the same JSON.
    restored.setPersistentState (state);
    EXPECT_EQ (restored.getCurrentStep(), 3);
    EXPECT_FALSE (restored.dirty.load());
    EXPECT_TRUE (restored.getStep (0).divisions[0].stops[1]);
    EXPECT_EQ (juce::JSON::toString (restored.getPersistentState()), juce::JSON::toString (state));

    // 31 steps restore nothing, but the current step is still recalled; no "dirty" restores true.
    auto* object = state.getDynamicObject();
    state["steps"].getArray()->removeLast();
    object->setProperty ("current_step", 0);
    object->removeProperty ("dirty");
    restored.setPersistentState (state);
    EXPECT_EQ (restored.getCurrentStep(), 0);
    // The steps were not replaced, and step 0 of the first restore already held stop 1, so
    // recalling step 0 keeps it drawn.
    EXPECT_TRUE (other->getDivision (0)->isStopEnabled (1));
    EXPECT_TRUE (restored.dirty.load());

    object->setProperty ("current_step", 40);
    // Current step 40 is past the last step, so it is ignored and step 0 stays.
    restored.setPersistentState (state);
    EXPECT_EQ (restored.getCurrentStep(), 0);
    restored.setPersistentState (juce::var ("text"));
    // A state that is not an object, or whose fields have the wrong types, changes nothing.
    restored.setPersistentState (juce::JSON::parse (R"({"steps": 5, "current_step": "x"})"));
    EXPECT_EQ (restored.getCurrentStep(), 0);

    // A flag written as text is on when it says a number other than 0, however long (the
    // framework's own reading wrapped 2^32 round to 0, off).
    auto flags = sequencer.getPersistentState();
    flags["steps"][2]["divisions"][0]["stops"].getArray()->set (0, "4294967296");
    restored.setPersistentState (flags);
    EXPECT_TRUE (restored.getStep (2).divisions[0].stops[0]);
}

TEST_F (SequencerTest, MidiStepsTheSequencer)
{
    struct Case
    {
        int controlChannel, noteChannel, note;
        int expectedStep;
    };
    // A control channel of 0 lets notes on any channel step; otherwise only notes on that channel
    // step.
    const Case cases[] = {
        { 0, 7, 23, 1 }, // any channel steps
        { 3, 4, 23, 0 }, // another channel only plays
        { 3, 3, 23, 1 },
        { 0, 1, 22, 0 }, // back at step 0: nothing
    };
    for (const auto& c : cases)
    {
        sequencer.setStep (0, false);
        engine->midiControlChannel = c.controlChannel;
        engine->noteOn (c.note, c.noteChannel);
        engine->noteOff (c.note, c.noteChannel);
        EXPECT_EQ (sequencer.getCurrentStep(), c.expectedStep) << c.controlChannel << " " << c.noteChannel;
    }

    engine->midiControlChannel = 0;
    engine->processMIDIMessage (juce::MidiMessage::programChange (1, 31));
    EXPECT_EQ (sequencer.getCurrentStep(), 31);
    // Program changes select steps from 0, so 32 is past the last step and is ignored.
    engine->processMIDIMessage (juce::MidiMessage::programChange (1, 32));
    EXPECT_EQ (sequencer.getCurrentStep(), 31);
}

TEST_F (SequencerTest, HostNotesReachTheDivisionsThroughTheProcessor)
{
    // Only the processor's engine should exist while it plays the fixture's organ.
    engine.reset();
    CalvorAudioProcessor processor;
    auto& organEngine = processor.getEngine();
    processor.prepareToPlay (44100.0, 64);
    auto& division = *organEngine.getDivision (1);
    division.enableStop (0, true);

    // The multibus build needs an eight-channel buffer; the stereo build needs two.
    juce::AudioBuffer<float> buffer (CALVOR_MULTIBUS ? 8 : 2, 64);
    auto send = [&] (const juce::MidiMessage& message) {
        juce::MidiBuffer midi;
        midi.addEvent (message, 0);
        processor.processBlock (buffer, midi);
    };

    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    ASSERT_NE (division.firstVoice, nullptr);
    EXPECT_TRUE (division.firstVoice->isActive());

    // Velocity 0 is a note-off.
    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0));
    ASSERT_NE (division.firstVoice, nullptr);
    EXPECT_FALSE (division.firstVoice->isActive());

    // The key switch steps and still sounds.
    send (juce::MidiMessage::noteOn (2, 23, (juce::uint8) 100));
    EXPECT_EQ (organEngine.getSequencer().getCurrentStep(), 1);
}

TEST_F (SequencerTest, StoreAndRecallFromTwoThreadsNeverInterleave)
{
    // Step 0 holds both stops drawn, step 1 neither; whichever operation wins, a recalled
    // registration is always one whole step, never half of each.
    storeBothStopsAndNeither();

    std::atomic<bool> stop { false };
    std::thread other ([&] {
        while (! stop.load())
            sequencer.setStep (1, false);
    });
    // Neither thread stores anything here, so each save must show step 0 with both stops drawn,
    // even while the other thread's recall is running.
    for (int i = 0; i < 20000; ++i)
    {
        sequencer.setStep (0, false);
        const auto state = sequencer.getPersistentState();
        const auto& step = state["steps"][0]["divisions"][0]["stops"];
        ASSERT_TRUE ((bool) step[0] && (bool) step[1]);
    }
    stop = true;
    other.join();
}

TEST_F (SequencerTest, SavingAndRestoringWhileProgramsChange)
{
    // Step 0 holds both of the swell's stops, step 1 neither. The audio thread moves between them
    // by program change and key switch while a host thread saves and restores the state: every
    // saved state holds both steps whole, and the steps are whole afterwards.
    storeBothStopsAndNeither();

    std::atomic<bool> stop { false };
    std::atomic<int> brokenStates { 0 };
    std::thread host ([&] {
        while (! stop.load())
        {
            const auto state = sequencer.getPersistentState();
            const auto& first = state["steps"][0]["divisions"][0]["stops"];
            const auto& second = state["steps"][1]["divisions"][0]["stops"];
            // Counts any save in which either step is not whole, rather than asserting, because
            // gtest assertions belong on the main thread.
            if (! ((bool) first[0] && (bool) first[1] && ! (bool) second[0] && ! (bool) second[1]))
                ++brokenStates;
            // Restoring straight away recalls the saved current step while the audio thread is
            // moving between steps.
            sequencer.setPersistentState (state);
        }
    });

    const int forward = engine->getForwardKey(), backward = engine->getBackwardKey();
    for (int i = 0; i < 4000; ++i)
    {
        // The program change selects step 0 or 1, and the key switch then stores the current
        // registration and moves on. The steps are rewritten throughout, always from a whole
        // recalled registration.
        engine->processMIDIMessage (juce::MidiMessage::programChange (1, i % 2));
        engine->noteOn (i % 2 == 0 ? forward : backward, 1);
        engine->noteOff (i % 2 == 0 ? forward : backward, 1);
    }
    stop = true;
    host.join();

    EXPECT_EQ (brokenStates.load(), 0);
    // After the race, recalling each step must still give the registration it began with.
    sequencer.setStep (0, false);
    EXPECT_TRUE (swell.isStopEnabled (0) && swell.isStopEnabled (1));
    sequencer.setStep (1, false);
    EXPECT_FALSE (swell.isStopEnabled (0) || swell.isStopEnabled (1));
}

} // namespace
