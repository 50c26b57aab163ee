#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "calvor/audioparam.h"
#include "calvor/dsp/delay.h"
#include "calvor/dsp/filter.h"
#include "calvor/levelmeter.h"
#include "calvor/stop.h"

#include <atomic>
#include <bitset>
#include <memory>
#include <vector>

namespace juce
{
class AudioParameterFloat;
}

namespace calvor
{

class Engine;
class Voice;

/**
    One manual or the pedal: a named set of stops answering one MIDI channel (or every channel),
    coupled to other divisions, with its sounding voices, held keys, tremulant and swell.

    Notes, controllers, rendering and modulation run on the audio thread. The registration
    (drawn stops, engaged couplers, tremulant, channel) is made of atomics that the message
    thread and a state restore also read and write without a lock.
*/
class Division
{
public:
    struct Link
    {
        Link (Division* d, bool e)
            : division (d),
              enabled (e)
        { }
        Link (const Link& other)
            : division (other.division),
              enabled (other.enabled.load())
        { }

        Division* division = nullptr;
        std::atomic<bool> enabled { false };
    };

    /** The longest vibrato delay the 32-sample line holds. */
    static constexpr float maxVibratoDelay = 31.0f;
    /** The largest tremulant level a configuration can give (either sign): at 1 the tremulant
        swings the division between silence and twice its level; beyond, it would amplify without
        bound. The default organ uses 0.2. */
    static constexpr float maxTremulantLevel = 1.0f;

    Division (Engine& engine, const juce::String& name);
    ~Division();

    //==============================================================================
    /** Construction thread: fills the division from one division object of the configuration. */
    void initFromVar (const juce::var& value);
    /** Construction thread, after every division exists: resolves the coupler names. */
    void populateLinkedDivisions();

    //==============================================================================
    // Audio thread

    void noteOn (int key, int channel);
    void noteOff (int key, int channel);
    void allNotesOff();
    bool triggerVoicesForStop (int index, int key);
    void handleControlMessage (const juce::MidiMessage& message);
    bool process (juce::AudioBuffer<float>& divisionBuffer, juce::AudioBuffer<float>& voiceBuffer);
    void modulate (juce::AudioBuffer<float>& divisionBuffer, const juce::AudioBuffer<float>& tremulantBuffer);
    float getTremulantLevel (bool advance);

    //==============================================================================
    // Registration: audio or message thread, lock-free

    /** Message thread: the lowest and highest key of the drawn stops, or -1 and -1. */
    void getAvailableRange (int& low, int& high) const;

    int getStopsCount() const noexcept { return (int) stops.size(); }
    Stop* getStopByIndex (int index) noexcept;
    bool isStopEnabled (int index) const noexcept;
    void enableStop (int index, bool drawn);
    void disableAllStops();
    int getLinksCount() const noexcept { return (int) links.size(); }
    Link* getLinkByIndex (int index) noexcept;
    bool isLinkEnabled (int index) const noexcept;
    void enableLink (int index, bool engaged);
    void cancelAllLinks();
    void setTremulantEnabled (bool on);
    bool isForMIDIChannel (int channel) const noexcept;

    /** Any thread the host saves or restores on. */
    juce::var getPersistentState() const;
    void setPersistentState (const juce::var& value);

    /** Construction thread; offered for building divisions in code. */
    void clear();
    Stop* addRankwave (Rankwave* rank, bool drawn, const juce::String& stopName = {});
    Stop* addRankwaves (const std::vector<Rankwave*>& ranks, bool drawn, const juce::String& stopName = {});

    // Who writes what. Set while the organ is built (construction thread), then only read:
    // name, mnemonic, linkNames, the links' target divisions, hasSwell, hasTremulant,
    // tremulantLevel, the stops' ranks. Atomics, written by the message thread (the editor, a
    // restore) or by MIDI on the audio thread, read by the audio thread and the editor:
    // midiChannel, tremulantEnabled, tremulantTarget, the links' `enabled`. Audio thread only:
    // tremulantDepth, the gain pool, the swell filter, the vibrato lines, the voice list,
    // heldKeys and triggered (cleared by the engine after its block). The level meters are
    // written by the audio thread and read by the editor.
    Engine& engine;
    juce::String name;
    juce::String mnemonic;
    juce::StringArray linkNames;
    std::vector<Link> links;
    bool hasSwell = false;
    bool hasTremulant = false;
    std::atomic<int> midiChannel { 0 };
    std::atomic<bool> tremulantEnabled { false };
    float tremulantDepth = 0.0f;
    float tremulantLevel = 0.5f;
    std::atomic<float> tremulantTarget { 0.0f };
    juce::AudioParameterFloat* gainParameter = nullptr;
    AudioParameterPool gain { 1 };
    dsp::BiquadFilter::Spec swellFilterSpec;
    dsp::BiquadFilter::State swellFilterStateL, swellFilterStateR;
    dsp::DelayLine vibratoDelayL { 32 }, vibratoDelayR { 32 };
    std::vector<Stop> stops;
    Voice* firstVoice = nullptr;
    Voice* lastVoice = nullptr;
    std::bitset<128> heldKeys;
    bool triggered = false;
    LevelMeter levelMeterL, levelMeterR;

private:
    void markSequencerDirty();
    void appendVoice (Voice* voice) noexcept;
    void unlinkVoice (Voice* voice) noexcept;
    bool hasVoiceForStop (int index) const noexcept;
    bool passesChannel (int channel) const noexcept { return isForMIDIChannel (channel); }
    float currentGainTarget() const noexcept;

    // Rendering stages of `process`, audio thread: each renders every sounding voice into the
    // division buffer and returns the voices that are over to the pool.
#if CALVOR_MULTIBUS
    void renderToChests (juce::AudioBuffer<float>& divisionBuffer) noexcept;
#else
    void renderPlaced (juce::AudioBuffer<float>& divisionBuffer) noexcept;
    void renderUnplaced (juce::AudioBuffer<float>& divisionBuffer, float* voiceOut) noexcept;
#endif
    void retireIfOver (Voice* voice) noexcept;

    // Stages of `modulate`, audio thread: the gain (smoothed towards its parameter) with the
    // tremulant, as a level swing on the chests or as a vibrato on the two ears; then the swell.
#if CALVOR_MULTIBUS
    void applyGainAndTremulant (juce::AudioBuffer<float>& divisionBuffer, const float* t, float d, int n) noexcept;
#else
    void applyGainAndVibrato (float* left, float* right, const float* t, float d, int n) noexcept;
    void applySwell (float* left, float* right, int n) noexcept;
#endif

    std::vector<int> voicesPerStop;

    JUCE_DECLARE_NON_COPYABLE (Division)
};

} // namespace calvor
