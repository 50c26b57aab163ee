#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "calvor/levelmeter.h"

namespace ui
{

const juce::Colour backgroundColour { 0xFF141414 };
const juce::Colour meterColour { 0xFF3CFFC8 };
const juce::Colour peakColour { 0xFFFF2D14 };

/**
    A thin bar showing the peak held by one level meter, polled at 20 Hz. Nothing pushes levels
    to it; it shows the last peak the audio thread stored, without smoothing or hold.

    Message thread only. The meter must outlive the bar.
*/
class LevelIndicator : public juce::Component, public juce::Timer
{
public:
    enum class Orientation : int
    {
        Horizontal = 0,
        Vertical = 1
    };

    LevelIndicator (const calvor::LevelMeter& meter, Orientation orientation);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** Exponent applied to the level before it becomes a length. */
    float skew = 1.0f;

private:
    void paintHorizontal (juce::Graphics&);
    void paintVertical (juce::Graphics&);
    juce::ColourGradient getColourGradient() const;
    float getLength (float extent) const;

    const calvor::LevelMeter& levelMeter;
    Orientation orientation;
    float level = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (LevelIndicator)
};

} // namespace ui
