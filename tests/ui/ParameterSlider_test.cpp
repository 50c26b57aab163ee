/*
 * Tests ParameterSlider against a processor with one parameter that records every value change and
 * gesture the parameter reports. The slider polls the parameter and shows its value, except while
 * it is being dragged. A drag reaches the parameter as one gesture with host notification. Wheel
 * and key changes set the value with no notification recorded. Double-click and Alt-click return
 * the value to the default, and the slider's text comes from the parameter.
 */
#include <gtest/gtest.h>

#include "support/uidriver.h"
#include "ui/CustomLookAndFeel.h"
#include "ui/ParameterSlider.h"

#include <cmath>

namespace
{
using calvor::test::UiDriver;

/** A processor with one parameter, recording what reaches the host. */
class OneParameterProcessor : public juce::AudioProcessor, private juce::AudioProcessorParameter::Listener
{
public:
    // One parameter from 0 to 1 in steps of 0.01, with default 0.5; the processor owns it through
    // addParameter and listens to it.
    OneParameterProcessor()
    {
        addParameter (parameter = new juce::AudioParameterFloat ({ "volume", 1 }, "Volume",
                          juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 0.5f));
        parameter->addListener (this);
    }
    // The destructor body runs before the base class deletes the parameter, so the listener is
    // removed while the parameter still exists.
    ~OneParameterProcessor() override { parameter->removeListener (this); }

    const juce::String getName() const override { return "test"; }
    void prepareToPlay (double, int) override { }
    void releaseResources() override { }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override { }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override { }
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override { }
    void getStateInformation (juce::MemoryBlock&) override { }
    void setStateInformation (const void*, int) override { }

    // With a 0 to 1 range, the normalised values recorded here equal the plain ones.
    void parameterValueChanged (int, float value) override { notified.add (value); }
    void parameterGestureChanged (int, bool starting) override { gestures.add (starting ? "begin" : "end"); }

    juce::AudioParameterFloat* parameter = nullptr;
    juce::Array<float> notified;
    juce::StringArray gestures;
};

struct SliderFixture : public testing::Test
{
    SliderFixture()
    {
        slider.setLookAndFeel (&ui::CustomLookAndFeel::getInstance());
        slider.setBounds (0, 0, 200, 20);
    }
    ~SliderFixture() override { slider.setLookAndFeel (nullptr); }

    OneParameterProcessor processor;
    // Declared after processor, so it is built from an existing parameter and destroyed before it.
    ui::ParameterSlider slider { *processor.parameter, juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
};

TEST_F (SliderFixture, FollowsTheParameterWithinAPollButNeverDuringADrag)
{
    // A new slider shows 0 until its first poll.
    EXPECT_EQ (slider.getValue(), 0.0);
    EXPECT_TRUE (UiDriver::runUntil ([&] { return std::abs ((float) slider.getValue() - 0.5f) < 1.0e-6f; }));

    processor.parameter->setValueNotifyingHost (0.8f);
    // Cleared after the host-notifying set, so anything recorded from here on would come from the
    // slider following the parameter.
    processor.notified.clear();
    EXPECT_TRUE (UiDriver::runUntil ([&] { return std::abs ((float) slider.getValue() - 0.8f) < 1.0e-6f; }));
    // Taking the parameter's value back is no automation.
    EXPECT_TRUE (processor.notified.isEmpty());

    UiDriver driver (slider);
    driver.press ({ 100, 10 });
    const auto heldValue = slider.getValue();
    // The base-class setValue changes the value without the host notification that
    // setValueNotifyingHost sends.
    static_cast<juce::AudioProcessorParameter&> (*processor.parameter).setValue (0.1f);
    UiDriver::runFor (150);
    EXPECT_EQ (slider.getValue(), heldValue);
    driver.release ({ 100, 10 });
    EXPECT_TRUE (UiDriver::runUntil ([&] { return std::abs ((float) slider.getValue() - 0.1f) < 1.0e-6f; }));
}

TEST_F (SliderFixture, ADragIsOneGestureWithHostNotification)
{
    UiDriver::runFor (120);
    UiDriver driver (slider);
    processor.gestures.clear();
    processor.notified.clear();

    driver.press ({ 100, 10 });
    driver.drag ({ 130, 10 });
    driver.drag ({ 160, 10 });
    driver.release ({ 160, 10 });

    EXPECT_EQ (processor.gestures, juce::StringArray ({ "begin", "end" }));
    ASSERT_FALSE (processor.notified.isEmpty());
    // Dragging right from the middle of the 200-pixel slider to x = 160 ends well above 0.7.
    EXPECT_GT (processor.notified.getLast(), 0.7f);
    // The tolerance is half of the parameter's 0.01 step.
    EXPECT_NEAR (processor.parameter->get(), processor.notified.getLast(), 0.005f);
}

TEST_F (SliderFixture, WheelAndKeysSetTheParameterWithoutNotifyingTheHost)
{
    UiDriver::runFor (120);
    UiDriver driver (slider);
    processor.notified.clear();

    driver.wheel ({ 100, 10 }, 0.2f);
    EXPECT_GT (processor.parameter->get(), 0.5f);

    const auto beforeKeys = processor.parameter->get();
    driver.key (slider, juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_LT (processor.parameter->get(), beforeKeys);
    EXPECT_TRUE (processor.notified.isEmpty());
}

TEST_F (SliderFixture, DoubleClickAndAltClickReturnToTheDefault)
{
    UiDriver::runFor (120);
    UiDriver driver (slider);

    processor.parameter->setValueNotifyingHost (0.9f);
    UiDriver::runFor (120);
    driver.doubleClick ({ 20, 10 });
    UiDriver::runFor (50);
    EXPECT_FLOAT_EQ (processor.parameter->get(), 0.5f);

    processor.parameter->setValueNotifyingHost (0.9f);
    UiDriver::runFor (120);
    // Waiting past the double-click interval keeps the Alt-click from counting as the second click
    // of a double-click.
    UiDriver::runFor (600); // longer than the double-click interval
    driver.click ({ 20, 10 }, juce::ModifierKeys::altModifier);
    EXPECT_FLOAT_EQ (processor.parameter->get(), 0.5f);
}

TEST_F (SliderFixture, TextComesFromTheParameter)
{
    // The slider's text is the parameter's own text for the value, followed by one space.
    EXPECT_EQ (slider.getTextFromValue (0.25), static_cast<juce::AudioProcessorParameter&> (*processor.parameter).getText (0.25f, 1024) + " ");
    EXPECT_NEAR (slider.getValueFromText ("0.75"), 0.75, 1e-6);
}

} // namespace
