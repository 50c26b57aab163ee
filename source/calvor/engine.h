#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "calvor/audioparam.h"
#include "calvor/division.h"
#include "calvor/dsp/convolver.h"
#include "calvor/dsp/interpolator.h"
#include "calvor/handover.h"
#include "calvor/levelmeter.h"
#include "calvor/math.h"
#include "calvor/sequencer.h"
#include "calvor/spscring.h"
#include "calvor/variant.h"
#include "calvor/voice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace calvor
{

class EngineGlobal;
struct IRsAtRate;

/** The one rule of MIDI channel selection: a listener set to channel 0 hears every channel, and
    a message on channel 0 (a message without a channel, or a note a coupler passes on) reaches
    every listener. Any thread. */
constexpr bool midiChannelMatches (int selected, int channel) noexcept
{
    return selected == 0 || channel == 0 || channel == selected;
}

/**
    One organ instance: the processor holds one by value.

    The engine renders the organ in sub-frames of 64 samples at the fixed internal rate of
    44100 Hz, whenever the resampler needs input, and converts the result to the host rate sample
    by sample. The stereo build mixes two channels, the multibus build eight chest channels.

    Objects built from the engine refer back to it, so an engine never moves.
*/
class Engine
{
public:
    static constexpr int subFrameSize = math::subFrameSize;
    static constexpr int numVoices = 512;
    static constexpr int numSequencerSteps = 32;
    static constexpr float internalSampleRate = math::internalSampleRate;
    static constexpr int numMixChannels = Variant::numMixChannels;
    static constexpr int numVoiceChannels = Variant::numVoiceChannels;

    struct NoteEvent
    {
        bool on = false;
        int note = 0;
        int channel = 0;
    };

    /** Any thread the host creates the processor on. Builds every field and loads the organ,
        with the process-wide state (created here when it does not exist yet). */
    Engine();
    /** As above, with the process-wide state given. The engine keeps this reference and reaches
        the state only through it, on the audio thread too: should the shared instance be
        deleted in a shutdown pass while the engine still renders, nothing rebuilds it there. */
    explicit Engine (EngineGlobal& global);
    /** Any thread the host deletes the processor on, never while rendering. */
    ~Engine();

    //==============================================================================
    // Preparation and rendering

    /** Host's thread, before rendering and never concurrently with process(). The block size
        is not used. A rate that is not finite and positive is ignored. The stereo build also
        takes the impulse responses at the host rate from the process-wide state here (made on
        this thread when no engine holds them yet), so that the reverb sounds the same at every
        rate and a switch never resamples; where they cannot be made, it plays them as stored.
        Pipes that cannot be generated stay silent. Other failures (no memory) are thrown. */
    void prepareToPlay (float hostSampleRate, int blockSize);

#if CALVOR_MULTIBUS
    /** Audio thread. Renders every channel of the buffer (at most eight carry pipes). */
    void process (juce::AudioBuffer<float>& buffer, bool nonRealtime);
    /** Audio thread. */
    void applyVolume (juce::AudioBuffer<float>& buffer);
#else
    /** Audio thread. Renders two channels, then the reverb. */
    void process (float* left, float* right, int numSamples, bool nonRealtime);
    /** Audio thread. */
    void applyVolume (float* left, float* right, int numSamples);
#endif

    /** Audio thread: the master volume's target, approached by smoothing. */
    void setVolume (float volume);
    /** Audio thread: the reverb's wet level (dry stays 1), smoothed. */
    void setReverbWet (float wet);

    /** Preparing thread, never while rendering: applies an impulse response to the reverb in use
        at once, in the version for the rate the engine was prepared at, and drops a switch still
        waiting for the audio thread; an index outside the process-wide list is ignored. */
    void setReverbIR (int index);
    /** Message thread or state restore: names the impulse response at once, prepares the reverb
        for it on the calling thread (the stereo build: a spare reverb, which the audio thread
        takes at the start of its next block; the multibus build, whose reverb is never heard:
        the reverb itself) and returns. A switch not yet taken is replaced, so the last post
        wins; an index outside the list only names it. Posts from several threads and
        preparations are serialised here; a post never waits for the audio thread. */
    void postReverbIR (int index);
    /** Any thread, lock-free. */
    int getCurrentIR() const noexcept { return currentIR.load(); }
    /** Any thread, lock-free: the reverb's length in seconds at the rate of the impulse
        response it was given (the host rate in the stereo build). */
    float getReverbLengthInSeconds() const noexcept;

    /** Audio thread, or the preparing thread between blocks: the reverb in use as the engine set
        it up, for measuring what it does. */
    dsp::Convolver& getReverb() noexcept { return activeReverb(); }

    /** Audio thread: takes the reverb the last impulse-response switch posted prepared, in place
        of the one in use, with the mix as it was; swaps two pointers and allocates nothing. */
    void processPendingIRSwitchEvents();
    /** Audio thread: renders one sub-frame; returns whether any division sounded. */
    bool processSubFrame();
    /** Audio thread: fills the tremulant waveform of the current sub-frame. */
    void generateTremulant();

    //==============================================================================
    // MIDI and notes

    /** Audio thread: routes one message of the host's block. */
    void processMIDIMessage (const juce::MidiMessage& message);
    /** Audio thread: program changes select sequencer steps. */
    void processControlMIDIMessage (const juce::MidiMessage& message);
    /** Audio thread. */
    void noteOn (int note, int channel);
    /** Audio thread. */
    void noteOff (int note, int channel);
    /** Audio thread: releases everything and clears the keyboard state (under its own lock). */
    void allNotesOff();
    /** Audio thread. */
    void clearDivisionsTriggerFlag();
    /** Message thread: queues a note for the audio thread; dropped when the ring is full. */
    void postNoteEvent (bool on, int note, int channel);
    /** Audio thread: applies the queued notes in the order they were posted. */
    void processPendingNoteEvents();

    /** Message thread: (lowest, highest) key playable with the drawn stops, or (-1, -1). */
    std::pair<int, int> getMidiKeyboardRange() const;
    /** Host's thread, while preparing: the lowest pitch of any pipe the organ's stops can
        sound, or 0 when there is none. */
    float getLowestPipeFrequency() const;
    /** Host's thread, while preparing: the longest placement line any pipe of the organ's stops
        needs (see `Voice::placementLineFor`), or 0 when there is none. */
    std::size_t getLongestPlacementLine() const;
    /** Message thread: the two key-switch notes. */
    std::set<int> getKeySwitches() const;

    //==============================================================================
    // Organ

    /** Any thread the host saves on: channels, impulse response, divisions and sequencer. */
    juce::var getPersistentState() const;
    /** Any thread the host restores on; the impulse response travels through the switch ring. */
    void setPersistentState (const juce::var& state);

    /** Any thread that may create an engine: reads one organ configuration. */
    void loadDivisionsFromConfig (juce::InputStream& stream);

    /** Any thread: the first division of exactly that name, or null. */
    Division* getDivisionByName (const juce::String& name) const;
    /** Any thread, for the four below: the organ's structure never changes after construction.
        What a division or the sequencer then offers carries its own thread rules. */
    int getNumDivisions() const noexcept { return divisions.size(); }
    Division* getDivision (int index) const noexcept { return divisions[index]; }
    Sequencer& getSequencer() noexcept { return *sequencer; }
    const Sequencer& getSequencer() const noexcept { return *sequencer; }
    /** Audio thread. */
    VoicePool& getVoicePool() noexcept { return voicePool; }

    /** Any thread, lock-free: a registration flag changed through a division's setters. */
    void markRegistrationChanged() noexcept;

    /** Any thread, lock-free: voices now sounding. */
    int getNumberOfActiveVoices() const noexcept { return voicePool.getActiveCount(); }

    /** Any thread: the keyboard state takes its own lock (the audio thread feeds it, the
        on-screen keyboard listens to it and plays into it on the message thread). */
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }
    /** Any thread: the audio thread measures into the master meters, the editor reads them. */
    const LevelMeter& getLevelMeterL() const noexcept { return levelMeterL; }
    const LevelMeter& getLevelMeterR() const noexcept { return levelMeterR; }
    /** The host rate of the last preparation. Not atomic: read it on the host's threads, which
        never prepare while they render. */
    float getSampleRate() const noexcept { return sampleRate; }
    /** Any thread: the key-switch notes are fixed when the organ is loaded. */
    int getBackwardKey() const noexcept { return backwardKey; }
    int getForwardKey() const noexcept { return forwardKey; }

    /** Control channel 1 to 16, or 0 for every channel. Written by the editor (message thread)
        and by a state restore (the host's thread), read by the audio thread for every message. */
    std::atomic<int> midiControlChannel { 0 };
    /** Swell channel 1 to 16, or 0 for every channel. Written as the control channel is, read by
        the divisions on the audio thread when a swell controller (7) arrives. */
    std::atomic<int> midiSwellChannel { 0 };

    /** Any thread, lock-free: whether a message on `channel` reaches the control channel. */
    bool hasControlChannelMatch (int channel) const noexcept;

private:
    void populateDivisions();
    /** Audio thread: fills `numSamples` samples of the first `channels` outputs (at most
        numMixChannels) from the resampler, rendering sub-frames as it needs them; returns
        whether any division sounded. A pointer may repeat: the later channel's sample wins. */
    bool renderAtHostRate (float* const* outputs, int channels, int numSamples);
    void applyReverbIR (int index);
    float configureReverb (dsp::Convolver& target, int index) const;

    EngineGlobal& global;
    float sampleRate = internalSampleRate;
    SpscRing<NoteEvent> noteEvents;
    VoicePool voicePool { *this, numVoices };
    AudioParameterPool volumeParameter { 1 };
    juce::OwnedArray<Division> divisions;
    std::unique_ptr<Sequencer> sequencer;
    int backwardKey = 22;
    int forwardKey = 23;
    juce::AudioBuffer<float> mixBuffer { numMixChannels, subFrameSize };
    juce::AudioBuffer<float> divisionBuffer { numMixChannels, subFrameSize };
    juce::AudioBuffer<float> voiceBuffer { numVoiceChannels, subFrameSize };
    int subFrameSamplesLeft = 0;
    juce::AudioBuffer<float> tremulantBuffer { 1, subFrameSize };
    float tremulantPhase = 0.0f;
#if CALVOR_MULTIBUS
    dsp::Convolver reverb;
    dsp::Convolver& activeReverb() noexcept { return reverb; }
#else
    // The reverb in use and the spare that a switch prepares, with the length in seconds it was
    // prepared for.
    struct PreparedReverb
    {
        dsp::Convolver convolver;
        float lengthSeconds = 0.0f;
    };
    Handover<PreparedReverb> reverbs;
    dsp::Convolver& activeReverb() noexcept { return reverbs.active().convolver; }
#endif
    // Named by a post at once (message thread or state restore), before the audio thread takes
    // the switch; read by the editor and the saved state.
    std::atomic<int> currentIR { 0 };
    // Held while a switch or a preparation configures a reverb.
    std::mutex irSwitchPostLock;
    // Samples the reverb may still ring for: restarted by the audio thread whenever a division
    // sounds, counted down otherwise; the preparing thread sets it when it configures the reverb.
    std::atomic<int> reverbTailSamples { 0 };
    // Written where the reverb is configured or taken over; the host asks for it at any time.
    std::atomic<float> reverbLengthSeconds { 0.0f };
    // The impulse responses at the host rate (stereo build); replaced only by prepareToPlay and
    // read by the threads that configure a reverb, both under irSwitchPostLock.
    std::shared_ptr<const IRsAtRate> hostRateIRs;
    dsp::Interpolator resampler { 1.0f, (size_t) numMixChannels };
    juce::MidiKeyboardState keyboardState;
    LevelMeter levelMeterL, levelMeterR;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Engine)
};

} // namespace calvor
