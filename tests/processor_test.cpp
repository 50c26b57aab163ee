/*
 * Drives the processor directly, without a host, in whichever build is compiled: one stereo output
 * bus, or eight mono ones in the multibus build. The tests cover name and programs, bus layouts,
 * controllers, rejected sample rates, unusual blocks, memory running out while preparing,
 * rendering without allocation, and program-change reports on the message thread. Each test makes
 * its own processor and prepares it before feeding blocks through render. The allocation tests
 * wrap only the calls under test in the support counters' scopes, leaving earlier blocks free to
 * settle.
 */
#include <gtest/gtest.h>

#include "../tools/voicing/organmeasure.h"
#include "PluginProcessor.h"
#include "support/alloccounter.h"
#include "support/organfixture.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

int numOutputChannels()
{
    // Matches the layouts that BusLayouts checks for each build.
    return CALVOR_MULTIBUS ? 8 : 2;
}

void render (CalvorAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processor.processBlock (buffer, midi);
}

TEST (Processor, NameAndPrograms)
{
    CalvorAudioProcessor processor;
    EXPECT_EQ (processor.getName(), CALVOR_MULTIBUS ? "Calvor-multibus" : "Calvor");
    // Program indices count from zero and names from one: program 0 is step 1, program 31 step 32.
    EXPECT_EQ (processor.getProgramName (0), "Sequencer step 1");
    EXPECT_EQ (processor.getProgramName (31), "Sequencer step 32");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
}

TEST (Processor, BusLayouts)
{
    CalvorAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    using Layout = juce::AudioProcessor::BusesLayout;

    // Builds a layout from output channel sets and optional input ones.
    auto layout = [] (std::initializer_list<Set> outputs, std::initializer_list<Set> inputs = {}) {
        Layout l;
        for (auto& s : outputs)
            l.outputBuses.add (s);
        for (auto& s : inputs)
            l.inputBuses.add (s);
        return l;
    };

    // An input bus is refused.
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout ({ Set::stereo() }, { Set::stereo() })));

#if CALVOR_MULTIBUS
    EXPECT_EQ (processor.getBusCount (false), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (processor.getBus (false, i)->getName(), "Output/" + juce::String (i));

    // The multibus build accepts fewer mono buses than eight, none included, but not a stereo or
    // disabled one among them, nor a ninth.
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout ({ Set::mono(), Set::mono() })));
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout ({})));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout ({ Set::mono(), Set::stereo() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout ({ Set::mono(), Set::disabled() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout ({ Set::mono(), Set::mono(), Set::mono(), Set::mono(), Set::mono(),
        Set::mono(), Set::mono(), Set::mono(), Set::mono() })));

    // Eight buses: no more can be added; removing down to one, then no further.
    EXPECT_FALSE (processor.canAddBus (false));
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (true));
    CalvorAudioProcessor::BusProperties properties;
    // At eight buses no output bus can be added, so no properties are offered for one.
    EXPECT_FALSE (processor.canApplyBusCountChange (false, true, properties));

    while (processor.getBusCount (false) > 1)
        ASSERT_TRUE (processor.removeBus (false));
    EXPECT_FALSE (processor.canRemoveBus (false));
    EXPECT_TRUE (processor.canAddBus (false));

    // Once down to one bus, adding is allowed; the new bus is named by its index and defaults to
    // mono.
    ASSERT_TRUE (processor.canApplyBusCountChange (false, true, properties));
    EXPECT_EQ (properties.busName, "Output/1");
    EXPECT_EQ (properties.defaultLayout, Set::mono());
    EXPECT_TRUE (processor.addBus (false));
    EXPECT_EQ (processor.getBus (false, 1)->getName(), "Output/1");
#else
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // The stereo build takes exactly one stereo output bus, and its bus count cannot change.
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout ({ Set::stereo() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout ({ Set::mono() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout ({ Set::stereo(), Set::stereo() })));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout ({})));
    EXPECT_FALSE (processor.canAddBus (false));
    EXPECT_FALSE (processor.canRemoveBus (false));
    CalvorAudioProcessor::BusProperties properties;
    EXPECT_FALSE (processor.canApplyBusCountChange (false, true, properties));
    EXPECT_FALSE (processor.canApplyBusCountChange (false, false, properties));
#endif
}

TEST (Processor, ControllersSetVolumeAndReverbOnTheControlChannel)
{
    CalvorAudioProcessor processor;
    processor.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> buffer (numOutputChannels(), 64);
    auto& parameters = processor.getHostParameters();

    struct Case
    {
        int controlChannel, messageChannel, controller, value;
        float expectedVolume, expectedReverb;
    };
    // Control channel 0 takes controllers on any MIDI channel, and a nonzero one only on its own.
    // Controller 7 sets volume to value / 127 on a 0.01 grid, e.g. 64 / 127 ≈ 0.504 is stored as
    // 0.5; controller 91 at 127 sets the reverb to 1.0.
    const Case cases[] = {
        { 0, 1, 7, 127, 1.0f, 0.25f },
        { 0, 3, 7, 64, 0.5f, 0.25f }, // 64/127 rounds to the 0.01 grid
        { 5, 3, 7, 127, 0.5f, 0.25f }, // another channel: unchanged
        { 5, 5, 7, 0, 0.0f, 0.25f },
        { 0, 16, 91, 127, 0.5f, 1.0f },
        { 5, 3, 91, 0, 0.5f, 0.25f },
        { 0, 1, 10, 127, 0.5f, 0.25f }, // other controllers: nothing here
    };

    // Both parameters are reset for each case, so only that case's message can move them.
    for (const auto& c : cases)
    {
        *parameters.volume = 0.5f;
        *parameters.reverbWet = 0.25f;
        // Set on the engine directly, before the block is rendered.
        processor.getEngine().midiControlChannel = c.controlChannel;
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (c.messageChannel, c.controller, c.value), 0);
        render (processor, buffer, midi);
        EXPECT_FLOAT_EQ (parameters.volume->get(), c.expectedVolume) << c.controlChannel << " " << c.messageChannel;
        EXPECT_FLOAT_EQ (parameters.reverbWet->get(), c.expectedReverb) << c.controlChannel << " " << c.messageChannel;
    }
}

TEST (Processor, HostRatesThatAreNotPositiveAndFiniteAreIgnored)
{
    // Zero, negative, tiny positive, NaN and infinite rates, each given after a valid 48000 Hz
    // preparation; the engine must keep 48000 Hz and still render.
    for (double rate : { 0.0, -48000.0, 1.0e-42, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        CalvorAudioProcessor processor;
        processor.prepareToPlay (48000.0, 128);
        processor.prepareToPlay (rate, 128);
        EXPECT_FLOAT_EQ (processor.getEngine().getSampleRate(), 48000.0f);

        juce::AudioBuffer<float> buffer (numOutputChannels(), 128);
        juce::MidiBuffer midi;
        render (processor, buffer, midi);
    }
}

TEST (Processor, ZeroChannelsStillHandleMidi)
{
    CalvorAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    // With no channels nothing is rendered, yet the volume controller and the note-on still take
    // effect.
    juce::AudioBuffer<float> buffer (0, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    render (processor, buffer, midi);
    EXPECT_FLOAT_EQ (processor.getHostParameters().volume->get(), 1.0f);
    EXPECT_TRUE (processor.getEngine().getKeyboardState().isNoteOn (1, 60));
}

TEST (Processor, LoadIsOneAfterAnEmptyBlockAndThenFalls)
{
    CalvorAudioProcessor processor;
    processor.prepareToPlay (44100.0, 4096);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (numOutputChannels(), 0);
    render (processor, empty, midi);
    // A zero-length block reads as full load, exactly 1.
    EXPECT_EQ (processor.cpuLoad.load(), 1.0f);

    juce::AudioBuffer<float> buffer (numOutputChannels(), 4096);
    render (processor, buffer, midi);
    EXPECT_LT (processor.cpuLoad.load(), 1.0f);
}

// A host that hands more frames than it prepared for: the channels' storage holds only the
// prepared block, as the VST3 wrapper's does, so nothing may be written past it (AddressSanitizer
// sees any such write). The prepared part is silenced and the block's MIDI still taken.
TEST (Processor, ABlockLongerThanPreparedWritesNothingPastThePreparedSize)
{
    constexpr int prepared = 64;
    CalvorAudioProcessor processor;
    processor.prepareToPlay (44100.0, prepared);
    processor.getEngine().getDivision (0)->enableStop (0, true);

    std::vector<std::unique_ptr<float[]>> storage;
    std::vector<float*> channels;
    for (int c = 0; c < numOutputChannels(); ++c)
    {
        // Each channel's real storage holds only the prepared 64 samples, filled with 0.5 so that
        // any sample left unwritten shows.
        storage.push_back (std::make_unique<float[]> (prepared));
        std::fill_n (storage.back().get(), prepared, 0.5f);
        channels.push_back (storage.back().get());
    }
    // The buffer claims 8192 samples over that storage; a write past it is what AddressSanitizer
    // would report.
    juce::AudioBuffer<float> oversized (channels.data(), numOutputChannels(), 8192);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    render (processor, oversized, midi);

    for (int c = 0; c < numOutputChannels(); ++c)
        for (int i = 0; i < prepared; ++i)
            ASSERT_EQ (storage[(size_t) c][(size_t) i], 0.0f) << c << " " << i;
    EXPECT_TRUE (processor.getEngine().getKeyboardState().isNoteOn (1, 60));

    // Blocks of the prepared size play the note taken then.
    juce::AudioBuffer<float> buffer (numOutputChannels(), prepared);
    float peak = 0.0f;
    // 200 blocks of 64 at 44100 Hz is about 0.29 s, long enough for the held note to show on
    // channel 0.
    for (int b = 0; b < 200; ++b)
    {
        juce::MidiBuffer none;
        render (processor, buffer, none);
        peak = std::max (peak, buffer.getMagnitude (0, prepared));
    }
    EXPECT_GT (peak, 1.0e-3f);
}

/** The loudest output sample (infinite for one not finite) while A4 sounds for 400 blocks of 64. */
float peakOfANote (CalvorAudioProcessor& processor)
{
    // 400 blocks of 64 at 44100 Hz is about 0.58 s, with the note released in the last block.
    juce::AudioBuffer<float> buffer (numOutputChannels(), 64);
    float peak = 0.0f;
    for (int b = 0; b < 400; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        if (b == 399)
            midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
        render (processor, buffer, midi);
        // ! (sample <= peak) also holds for NaN, since any comparison with NaN is false, so NaN
        // replaces the peak as well; NaN and infinity are both stored as infinity.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (const float sample = std::abs (buffer.getSample (c, i)); ! (sample <= peak))
                    peak = std::isfinite (sample) ? sample : std::numeric_limits<float>::infinity();
    }
    return peak;
}

// Memory running out while the host prepares: no exception may reach the host, which it would
// take down. Whatever could not be made stays silent (the pipes' waves are refused from 4 KiB on,
// later parts of the preparation from 64 KiB on), the processor keeps taking blocks and MIDI, and
// the next preparation with memory to spare plays.
TEST (Processor, APreparationWithoutMemoryThrowsNothingAndTheNextOnePlays)
{
    // Each limit gets a new organ fixture and processor, so the second round starts from nothing
    // left by the first.
    for (const std::size_t refusedFrom : { 4096u, 65536u })
    {
        SCOPED_TRACE (refusedFrom);
        calvor::test::ScopedOrgan organ ({ { "A" } }, calvor::test::oneStopOrgan);
        CalvorAudioProcessor processor;
        auto& global = processor.getGlobal();
        processor.getEngine().getDivision (0)->enableStop (0, true);

        {
            // Refusals last only for this scope; a nonzero failure count shows that the limit was
            // reached.
            const calvor::test::ScopedAllocationFailure noMemory (refusedFrom);
            EXPECT_NO_THROW (processor.prepareToPlay (44100.0, 64));
            EXPECT_GT (noMemory.getFailures(), 0u);
        }
        if (refusedFrom == 4096u)
        {
            // Only at the smaller limit are pipes still waiting to be generated afterwards.
            EXPECT_TRUE (global.hasPipesToGenerate());
        }
        // Exactly 0.0: no sound and no non-finite sample, which peakOfANote would report as
        // infinity.
        EXPECT_EQ (peakOfANote (processor), 0.0f);

        // A preparation with memory to spare generates the waiting pipes, and the note then plays.
        EXPECT_NO_THROW (processor.prepareToPlay (44100.0, 64));
        EXPECT_FALSE (global.hasPipesToGenerate());
        EXPECT_GT (peakOfANote (processor), 1.0e-3f);
    }
}

// Memory running out only for the rooms' versions at a new host rate (the resampler's table):
// the rooms play as stored, at their own rate, and the rest of the preparation plays as usual.
TEST (Processor, RoomsThatCannotBeResampledPlayAsStored)
{
    calvor::test::ScopedOrgan organ ({ { "A" } }, calvor::test::oneStopOrgan);
    CalvorAudioProcessor processor;
    processor.getEngine().getDivision (0)->enableStop (0, true);
    processor.prepareToPlay (44100.0, 64); // the pipes, and the rooms at their own rate
    // The reverb length at the stored rate, the reference for after the failed resampling.
    const float storedLength = processor.getEngine().getReverbLengthInSeconds();
    ASSERT_GT (storedLength, 0.0f);

    {
        // Refuses allocations from 128 KiB on while changing to 48000 Hz.
        const calvor::test::ScopedAllocationFailure noMemory (128 * 1024);
        EXPECT_NO_THROW (processor.prepareToPlay (48000.0, 64));
        // Only the stereo build is expected to reach the limit here; in the multibus build no
        // refusal is expected.
        EXPECT_EQ (noMemory.getFailures() > 0u, ! CALVOR_MULTIBUS);
    }
    // The same length shows that the rooms were kept as stored.
    EXPECT_EQ (processor.getEngine().getReverbLengthInSeconds(), storedLength);
    EXPECT_GT (peakOfANote (processor), 1.0e-3f);
}

TEST (Processor, VoiceKillRequestIsServedAfterTheBlock)
{
    CalvorAudioProcessor processor;
    processor.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> buffer (numOutputChannels(), 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100), 0);
    render (processor, buffer, midi);
    ASSERT_TRUE (processor.getEngine().getKeyboardState().isNoteOn (2, 64));

    // This only requests the kill: the next block serves it, clearing the flag and releasing key
    // 64 on channel 2.
    processor.killAllVoices();
    midi.clear();
    render (processor, buffer, midi);
    EXPECT_FALSE (processor.allNotesOffRequested.load());
    EXPECT_FALSE (processor.getEngine().getKeyboardState().isNoteOn (2, 64));
}

// A step change by MIDI program change, key switch or state restore is reported to the host as a
// program change, from the message thread only: never from the audio thread, whose block stays
// free of allocation.
TEST (Processor, ProgramChangesAreReportedFromTheMessageThread)
{
    // Records the current program at each programChanged report, and latches onMessageThread to
    // false if any report arrives on another thread.
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { }
        void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
        {
            if (! details.programChanged)
                return;
            programs.push_back (processor->getCurrentProgram());
            onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        }

        std::vector<int> programs;
        bool onMessageThread = true;
    };

    CalvorAudioProcessor processor;
    Listener listener;
    processor.addListener (&listener);
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (numOutputChannels(), 64);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    render (processor, buffer, midi);

    // The block must allocate nothing and report nothing yet, so a report cannot come from the
    // audio thread; the 200 ms dispatch loop then lets the timer deliver it, and the reports are
    // returned and cleared.
    auto reportsAfter = [&] (const juce::MidiMessage& message) {
        midi.clear();
        midi.addEvent (message, 0);
        {
            calvor::test::ScopedAllocationCounter counter;
            render (processor, buffer, midi);
            EXPECT_EQ (counter.getCount(), 0u);
        }
        EXPECT_TRUE (listener.programs.empty());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        auto reported = listener.programs;
        listener.programs.clear();
        return reported;
    };

    // Program 5 is reported as 5; the forward key then moves one step on, to program 6.
    EXPECT_EQ (reportsAfter (juce::MidiMessage::programChange (1, 5)), std::vector<int> { 5 });
    const int forward = processor.getEngine().getForwardKey();
    EXPECT_EQ (reportsAfter (juce::MidiMessage::noteOn (1, forward, (juce::uint8) 100)), std::vector<int> { 6 });
    // The same program again changes no step: nothing to report.
    EXPECT_EQ (reportsAfter (juce::MidiMessage::programChange (1, 6)), std::vector<int> {});

    // A restored state naming current_step 2 is reported as program 2 once the loop runs.
    const juce::String state = R"({"sequencer": {"current_step": 2}})";
    processor.setStateInformation (state.toRawUTF8(), (int) state.getNumBytesAsUTF8());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (listener.programs, std::vector<int> { 2 });
    // Every report, the restore's included, arrived on the message thread.
    EXPECT_TRUE (listener.onMessageThread);
    processor.removeListener (&listener);
}

TEST (Processor, RenderingAllocatesNothingOncePrepared)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        CalvorAudioProcessor processor;
        processor.prepareToPlay (rate, 512);
        juce::AudioBuffer<float> buffer (numOutputChannels(), 512);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        // Note-on, volume, program change and note-off at offsets 0, 3, 5 and 7, so every block
        // carries each kind of message.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 3);
        midi.addEvent (juce::MidiMessage::programChange (1, 3), 5);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 7);

        // The first block may touch lazily created state of the framework; later blocks may not.
        render (processor, buffer, midi);

        // 50 further blocks at each rate must allocate nothing.
        calvor::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 50; ++b)
            render (processor, buffer, midi);
        EXPECT_EQ (counter.getCount(), 0u) << rate;
    }
}

// Every line a pipe's voice needs is sized while preparing: the first chord of the full organ,
// reaching the ends of the keyboard where pipes stand farthest out, allocates nothing either.
TEST (Processor, TheFirstFullOrganChordAllocatesNothing)
{
    CalvorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    auto& engine = processor.getEngine();
    calvor::voicing::drawEverything (engine);
    // The chord's outer keys come from the engine's own range, and the low end must be a valid
    // note number.
    const auto [low, high] = engine.getMidiKeyboardRange();
    ASSERT_GE (low, 0);
    juce::AudioBuffer<float> buffer (numOutputChannels(), 64);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    render (processor, buffer, midi);

    // Both ends, the keys next to them and middle C, all in one block.
    for (int key : { low, high, low + 1, high - 1, 60 })
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
    // The counter covers the chord's block and 20 more, so any allocation in that time counts.
    calvor::test::ScopedAllocationCounter counter;
    render (processor, buffer, midi);
    midi.clear();
    for (int b = 0; b < 20; ++b)
        render (processor, buffer, midi);
    EXPECT_EQ (counter.getCount(), 0u);
    // Voices still active show that the chord really sounded while nothing was allocated.
    EXPECT_GT (engine.getVoicePool().getActiveCount(), 0);
}

#if CALVOR_MULTIBUS
TEST (Processor, WithTwoOutputsOnlyTheFirstTwoChestChannelsAreHeard)
{
    CalvorAudioProcessor processor;
    // Down to two mono buses, so only chest channels 0 and 1 have an output.
    while (processor.getBusCount (false) > 2)
        ASSERT_TRUE (processor.removeBus (false));
    processor.prepareToPlay (44100.0, 441);
    processor.getEngine().getDivision (0)->enableStop (0, true); // Open Diapason 8, keys 36 to 96

    // The note is on from block 0 to block 30, and both channels' block RMS is summed over 60
    // blocks, about 0.6 s at 44100 Hz; 300 silent blocks, about 3 s, then let the release die out
    // before the next key.
    auto loudness = [&] (int key) {
        juce::AudioBuffer<float> buffer (2, 441);
        double sum = 0.0;
        for (int b = 0; b < 60; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
            if (b == 30)
                midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
            processor.processBlock (buffer, midi);
            sum += buffer.getRMSLevel (0, 0, 441) + buffer.getRMSLevel (1, 0, 441);
        }
        for (int b = 0; b < 300; ++b)
        {
            juce::MidiBuffer none;
            processor.processBlock (buffer, none);
        }
        return sum;
    };

    EXPECT_GT (loudness (36), 0.01); // chest channel 0
    // Key 65 sounds on chest channel 4, which has no output here, so both outputs stay exactly
    // silent.
    EXPECT_EQ (loudness (65), 0.0); // chest channel 4: not delivered
}

TEST (Processor, MultibusNeverWritesPastEightChannels)
{
    CalvorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 100);

    // Two channels beyond the eight, filled with 0.75, must come through untouched.
    juce::AudioBuffer<float> buffer (10, 100);
    for (int c = 8; c < 10; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.75f, 100);

    for (int b = 0; b < 5; ++b)
    {
        processor.getEngine().setVolume (1.0f);
        // The engine's process gets the ten-channel buffer directly, so the engine itself must
        // stop at eight channels; the volume is reset before each block.
        processor.getEngine().process (buffer, false);
    }

    for (int c = 8; c < 10; ++c)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.75f) << c;
}
#endif

} // namespace
