/*
 * Builds a division's control column from the division it is given: a gain fader only when the
 * division has a gain parameter, two level bars on the division's left and right meters, a MIDI
 * channel selector tied to the division's channel, and a tremulant toggle that writes straight to
 * the division and is hidden when the division has none. The layout is fixed around faderBounds,
 * and the controls beside the fader are sized from the panel width.
 */
#include "ui/DivisionControlPanel.h"

#include "ui/MidiChannelItems.h"

namespace ui
{

namespace
{
// The fader's place; the bars and the controls beside it are placed from it.
const juce::Rectangle<int> faderBounds { 5, 5, 25, 110 };
} // namespace

// The division must not be null: the level indicators are bound to its meters in the initialiser
// list, before any check.
DivisionControlPanel::DivisionControlPanel (calvor::Division* d)
    : division (d),
      levelIndicatorL (d->levelMeterL, LevelIndicator::Orientation::Vertical),
      levelIndicatorR (d->levelMeterR, LevelIndicator::Orientation::Vertical)
{
    if (division->gainParameter != nullptr)
        gainSlider = std::make_unique<ParameterSlider> (*division->gainParameter, juce::Slider::LinearVertical,
            juce::Slider::NoTextBox);

    midiChannelLabel.setColour (juce::Label::textColourId, juce::Colour (0xFF999999));
    midiChannelLabel.setFont (midiChannelLabel.getFont().withHeight (14.0f));
    addAndMakeVisible (midiChannelLabel);

    attachMidiChannelSelector (midiChannelComboBox, division->midiChannel);
    addAndMakeVisible (midiChannelComboBox);

    tremulantButton.setClickingTogglesState (true);
    tremulantButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF666666));
    tremulantButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFF006633));
    // The state is copied in without notification, so showing it never writes it back; update()
    // does the same on later polls.
    tremulantButton.setToggleState (division->tremulantEnabled.load(), juce::dontSendNotification);
    tremulantButton.onClick = [this] { division->setTremulantEnabled (tremulantButton.getToggleState()); };
    addAndMakeVisible (tremulantButton);
    tremulantButton.setVisible (division->hasTremulant);

    levelIndicatorL.skew = 0.5f;
    addAndMakeVisible (levelIndicatorL);
    levelIndicatorR.skew = 0.5f;
    addAndMakeVisible (levelIndicatorR);
    if (gainSlider != nullptr)
    {
        gainSlider->setSkewFactor (0.5, false);
        addAndMakeVisible (*gainSlider);
    }
}

void DivisionControlPanel::update()
{
    tremulantButton.setToggleState (division->tremulantEnabled.load(), juce::dontSendNotification);
}

void DivisionControlPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF1F1F1F));
}

void DivisionControlPanel::resized()
{
    const int w = getWidth();
    const auto fader = faderBounds;
    if (gainSlider != nullptr)
        gainSlider->setBounds (fader);
    // Bars 2 pixels wide just inside the fader's edges: with the fader from 5 to 30 they sit at x
    // 8 and 25, from y 10, 100 pixels tall.
    levelIndicatorL.setBounds (fader.getX() + 3, 10, 2, fader.getHeight() - 10);
    levelIndicatorR.setBounds (fader.getRight() - 5, 10, 2, fader.getHeight() - 10);
    midiChannelLabel.setBounds (fader.getRight() + 5, 5, w - 35, 20);
    midiChannelComboBox.setBounds (fader.getRight() + 5, 30, w - 45, 20);
    tremulantButton.setBounds (fader.getRight() + 10, 65, w - fader.getRight() - 20, 35);
}

} // namespace ui
