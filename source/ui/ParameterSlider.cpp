/*
 * Binds a slider to a host parameter through a private Impl whose Handler is both the slider's
 * listener and a 20 Hz polling timer. Slider moves reach the parameter in sliderValueChanged.
 * Parameter changes come back in timerCallback, which waits while the mouse is down. Text boxes
 * convert through the parameter's own text and label.
 */
#include "ui/ParameterSlider.h"

namespace ui
{

struct ParameterSlider::Impl
{
    struct Handler : public juce::Slider::Listener, public juce::Timer
    {
        Handler (Impl& i, juce::AudioProcessorParameter& p)
            : impl (i),
              parameter (p)
        { }

        void sliderValueChanged (juce::Slider* slider) override
        {
            const auto value = (float) slider->getValue();
            // Only a change the user makes with the mouse is automation the host should record.
            if (slider->isMouseButtonDown (false))
                parameter.setValueNotifyingHost (value);
            else
                parameter.setValue (value);
        }

        void sliderDragStarted (juce::Slider*) override { parameter.beginChangeGesture(); }
        void sliderDragEnded (juce::Slider*) override { parameter.endChangeGesture(); }

        void timerCallback() override
        {
            auto& slider = impl.owner;
            const auto value = parameter.getValue();
            // Skipping equal values stops the poll from posting an update on every tick. The async
            // update later reaches sliderValueChanged with no mouse down, so the same value is
            // written back with setValue and the host is not notified.
            if (value == (float) slider.getValue() || slider.isMouseButtonDown (false))
                return;
            slider.setValue (value, juce::sendNotificationAsync);
        }

        Impl& impl;
        juce::AudioProcessorParameter& parameter;
    };

    Impl (ParameterSlider& o, juce::AudioProcessorParameter& p)
        : owner (o),
          handler (*this, p)
    {
        handler.startTimerHz (20);
        owner.addListener (&handler);
    }

    // This runs before `handler` is destroyed, so the slider never calls a listener that is gone.
    ~Impl() { owner.removeListener (&handler); }

    ParameterSlider& owner;
    Handler handler;
};

ParameterSlider::ParameterSlider (juce::AudioProcessorParameter& parameter, juce::Slider::SliderStyle style,
    juce::Slider::TextEntryBoxPosition textBoxPosition)
    : juce::Slider (style, textBoxPosition),
      impl (std::make_unique<Impl> (*this, parameter))
{
    // The range runs from 0 to 1 with no step, the parameter's normalised range, so slider and
    // parameter values pass between them unchanged.
    setRange (0.0, 1.0, 0.0);
    setDoubleClickReturnValue (true, (double) parameter.getDefaultValue(), juce::ModifierKeys::altModifier);
}

ParameterSlider::~ParameterSlider() = default;

double ParameterSlider::getValueFromText (const juce::String& text)
{
    return (double) impl->handler.parameter.getValueForText (text);
}

juce::String ParameterSlider::getTextFromValue (double value)
{
    auto& parameter = impl->handler.parameter;
    // An empty label still leaves a trailing space.
    return parameter.getText ((float) value, 1024) + " " + parameter.getLabel();
}

} // namespace ui
