/*
 * Keeps a playable note range and a set of key-switch notes and uses them only when drawing keys:
 * each key override picks a fill, with key switches taking precedence over greying, then hands
 * over to the framework's drawing; both setters repaint because nothing else redraws the keys when
 * these change.
 */
#include "ui/CustomMidiKeyboard.h"

// Starts with the keyboard's whole drawn range playable, so nothing is greyed until
// setPlayableRange is called.
CustomMidiKeyboard::CustomMidiKeyboard (juce::MidiKeyboardState& state, juce::KeyboardComponentBase::Orientation orientation)
    : juce::MidiKeyboardComponent (state, orientation),
      playableLow (getRangeStart()),
      playableHigh (juce::jmax (getRangeStart(), getRangeEnd()))
{
}

void CustomMidiKeyboard::setPlayableRange (int low, int high)
{
    if (low == playableLow && high == playableHigh)
        return;

    playableLow = low;
    // An inverted range collapses to one key: (60, 50) leaves only note 60 playable.
    playableHigh = juce::jmax (low, high);
    repaint();
}

void CustomMidiKeyboard::setKeySwitches (std::set<int> notes)
{
    keySwitches = std::move (notes);
    repaint();
}

bool CustomMidiKeyboard::isNoteKeySwitch (int note) const
{
    return keySwitches.count (note) > 0;
}

bool CustomMidiKeyboard::isNoteWithinPlayableRange (int note) const
{
    return playableLow <= note && note <= playableHigh;
}

void CustomMidiKeyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
    juce::Colour lineColour, juce::Colour textColour)
{
    if (isNoteKeySwitch (note))
    {
        g.setColour (juce::Colours::lightgreen);
        g.fillRect (area);
    }
    else if (! isNoteWithinPlayableRange (note))
    {
        g.setColour (juce::Colours::lightgrey.darker (0.4f));
        g.fillRect (area);
    }

    // The framework's pressed and mouse-over tints, outline and text go over the fill.
    juce::MidiKeyboardComponent::drawWhiteNote (note, g, area, isDown, isOver, lineColour, textColour);
}

void CustomMidiKeyboard::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
    juce::Colour noteFillColour)
{
    auto fill = noteFillColour;

    // Black keys get no separate fill; the chosen colour replaces the note fill passed on to the
    // framework.
    if (isNoteKeySwitch (note))
        fill = juce::Colours::lightgreen.darker (0.4f);
    else if (! isNoteWithinPlayableRange (note))
        fill = juce::Colours::darkgrey.darker (0.4f);

    juce::MidiKeyboardComponent::drawBlackNote (note, g, area, isDown, isOver, fill);
}
