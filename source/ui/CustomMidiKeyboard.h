#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <set>

/**
    The editor's on-screen keyboard: the framework's keyboard on the engine's MIDI keyboard state,
    which draws the keys that no drawn stop can play greyed and the sequencer's key-switch notes
    light green (a key switch is never greyed). Greyed keys still play: clicks go to the keyboard
    state on MIDI channel 1 like any other key.

    Message thread only.
*/
class CustomMidiKeyboard : public juce::MidiKeyboardComponent
{
public:
    CustomMidiKeyboard (juce::MidiKeyboardState& state, juce::KeyboardComponentBase::Orientation orientation);

    /** Keys from `low` to the larger of `low` and `high` are drawn normally, the rest greyed.
        Repaints only when either bound differs from the stored one. */
    void setPlayableRange (int low, int high);
    /** Replaces the key-switch notes and repaints. */
    void setKeySwitches (std::set<int> notes);

    bool isNoteKeySwitch (int note) const;
    bool isNoteWithinPlayableRange (int note) const;

    void drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
        juce::Colour noteFillColour) override;

private:
    int playableLow;
    int playableHigh;
    std::set<int> keySwitches;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomMidiKeyboard)
};
