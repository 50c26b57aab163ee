#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "calvor/division.h"

namespace ui
{

namespace details
{
const juce::Colour onColour { 0xFFFFF000 };
const juce::Colour offColour { 0xFF666666 };
const juce::Colour textFluteOnColour { 0xFF000000 };
const juce::Colour textFluteOffColour { 0xFF111111 };
const juce::Colour textReedOnColour { 0xFFFF3300 };
const juce::Colour textReedOffColour { 0xFF7F0000 };
} // namespace details

/**
    The round drawstop knob of one stop: yellow when drawn, grey when pushed in, the stop's name
    on its face in red tones for reeds. A click draws or pushes in the stop through its
    division; the face then fades toward its new colour at 20 Hz.

    Message thread only. The division must outlive the button.
*/
class StopButton : public juce::Button, private juce::Timer
{
public:
    StopButton (calvor::Division& division, int stopIndex);

    /** Follows the division's drawn flag when it differs from what the knob shows, without
        running the click handler. */
    void update();

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** The face colour drawn now; read by tests. */
    juce::Colour getCurrentColour() const noexcept { return currentColour; }
    bool isFading() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override;
    void startFade();

    calvor::Division& division;
    int stopIndex;
    calvor::Stop* stop;
    int margin = 4;
    juce::Colour targetColour;
    juce::Colour currentColour;

    JUCE_DECLARE_NON_COPYABLE (StopButton)
};

} // namespace ui
