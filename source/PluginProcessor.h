#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Parameters.h"
#include "calvor/engine.h"
#include "calvor/globals.h"

#include <atomic>

/**
    The object a host or the standalone wrapper creates: it owns the organ and the host
    parameters, declares the output buses of its build and renders each audio block.
*/
class CalvorAudioProcessor : public juce::AudioProcessor, public juce::MidiKeyboardState::Listener, public calvor::EngineGlobal::ProcessorProxy, private juce::Timer
{
public:
    CalvorAudioProcessor();
    ~CalvorAudioProcessor() override;

    const juce::String getName() const override;

    /** Host's thread, before rendering. `samplesPerBlock` is the most frames a block may have. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override { }
    /** Audio thread. A block longer than the prepared maximum renders nothing (see the source). */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    bool canAddBus (bool isInput) const override;
    bool canRemoveBus (bool isInput) const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    /** Message thread. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    /** Any thread the host selects programs from: stores the present registration into the
        current step and recalls step `index`. A VST3 host hears of a step change through the
        program parameter and sends that value back into the plug-in a block or so later; while the
        sequencer stands on a step the host has not yet been told of, such a selection is taken for
        that echo and ignored, so that it cannot undo a key switch or program change made since. */
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override { }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void processorLayoutsChanged() override { }
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    bool canApplyBusCountChange (bool isInput, bool isAdding, BusProperties& outProperties) override;

    /** Audio thread for host MIDI; message thread for the on-screen keyboard, which only queues. */
    void handleNoteOn (juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;

    juce::AudioProcessor* getAudioProcessor() override { return this; }
    calvor::Engine& getEngine() override { return engine; }
    /** Any thread: raises the voice-kill request, served after the next block. */
    void killAllVoices() override { allNotesOffRequested.store (true); }
    /** Any thread, lock-free. */
    int getNumberOfActiveVoices() override { return engine.getNumberOfActiveVoices(); }

    Parameters& getHostParameters() { return parameters; }
    /** Any thread: the process-wide state this processor took at construction and hands to its
        engine, its editor and the tuning panel; they reach it only through this reference. */
    calvor::EngineGlobal& getGlobal() noexcept { return global; }

    static BusesProperties getBusesProperties();
    using BusProperties = juce::AudioProcessor::BusProperties;

private:
    /** Audio thread: controllers 7 and 91 on the control channel set host parameters; every
        message goes on to the engine. */
    void processMidi (juce::MidiBuffer& midi);

    /** Message thread: tells the host that the current program changed whenever the sequencer's
        current step differs from the one last reported (a MIDI program change, a key switch, a
        state restore). The framework's report takes locks and may allocate, and the VST3
        wrapper calls the host from it, so it is never made from the audio thread: the step is
        an atomic the timer polls. */
    void timerCallback() override;

    /** How often the current step is compared with the one last reported. */
    static constexpr int programReportHz = 20;
    /** Written by the timer on the message thread; read where the host selects a program. */
    std::atomic<int> reportedProgram { 0 };

    calvor::EngineGlobal& global { *calvor::EngineGlobal::getInstance() };
    calvor::Engine engine { global };
    Parameters parameters { *this };

public:
    /** Smoothed share of real time that rendering takes, 0 to 1; written by the audio thread. */
    std::atomic<float> cpuLoad { 0.0f };
    /** Voice-kill request; set by the editor or killAllVoices, cleared once served. */
    std::atomic<bool> allNotesOffRequested { false };

private:
    /** The most frames a block may have, as last prepared (0 before preparing); written by the
        host's preparing thread, read by the audio thread. */
    std::atomic<int> preparedBlockSize { 0 };
    /** False while the last preparation failed (no memory): blocks are silent until the next
        one succeeds. Written and read as `preparedBlockSize`. */
    std::atomic<bool> engineReady { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalvorAudioProcessor)
};
