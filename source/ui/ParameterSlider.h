#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace ui
{

/**
    A slider bound to one host parameter. A drag sets the parameter with the host notified,
    framed as one change gesture; wheel and key changes set it without notifying the host; the
    slider follows the parameter by polling it at 20 Hz, never during a drag. A double-click or
    an Alt-click returns to the parameter's default.

    Message thread only. The parameter must outlive the slider.
*/
class ParameterSlider : public juce::Slider
{
public:
    ParameterSlider (juce::AudioProcessorParameter& parameter, juce::Slider::SliderStyle style,
        juce::Slider::TextEntryBoxPosition textBoxPosition);
    ~ParameterSlider() override;

    double getValueFromText (const juce::String& text) override;
    juce::String getTextFromValue (double value) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (ParameterSlider)
};

} // namespace ui
