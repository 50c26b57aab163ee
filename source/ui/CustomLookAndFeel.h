#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{

/**
    The one look and feel of the organ console: a darker colour set over the framework's dark
    scheme, linear sliders drawn as a one-pixel track lit up to the value with a small round
    thumb, the call-out box background, and the two embedded fonts.

    Message thread only.
*/
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
        float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
        juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
        juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override { return 6; }
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;

    /** A disc with a black drop shadow and a rim lighter than its fill. */
    void drawRoundThumb (juce::Graphics&, float x, float y, float diameter, juce::Colour, float outlineThickness);

    /** The shared instance, made on first use and destroyed with the other static objects. */
    static CustomLookAndFeel& getInstance();
    /** The stop-button font, made once from the embedded data; copy it and set the height. */
    static juce::Font& getStopButtonFont();
    /** The division-name font, made once from the embedded data; copy it and set the height. */
    static juce::Font& getManualLabelFont();

private:
    JUCE_DECLARE_NON_COPYABLE (CustomLookAndFeel)
};

} // namespace ui
