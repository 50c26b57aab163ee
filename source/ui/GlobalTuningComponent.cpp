#include "ui/GlobalTuningComponent.h"

#include "calvor/globals.h"
#include "calvor/scale.h"

namespace ui
{

namespace
{
/** Stores the tuning, rebuilds every rank and saves the settings, only when the frequency (a NaN
    never equals) or the temperament differs from the process-wide one. */
void applyTuning (calvor::EngineGlobal& global, float frequency, int type)
{
    if (frequency == global.tuningFrequency && type == (int) global.scale.type)
        return;

    global.tuningFrequency = frequency;
    global.scale.type = (calvor::Scale::Type) type;
    global.rebuildRankwaves();
    global.saveSettings();
}
} // namespace

GlobalTuningComponent::GlobalTuningComponent (calvor::EngineGlobal& globalToShow)
    : global (globalToShow)
{
    addAndMakeVisible (titleLabel);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::lightyellow);
    titleLabel.setFont (titleLabel.getFont().withHeight (titleLabel.getFont().getHeight() * 1.2f));

    addAndMakeVisible (frequencyLabel);
    addAndMakeVisible (frequencySlider);
    frequencySlider.setSliderStyle (juce::Slider::IncDecButtons);
    frequencySlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 70, 20);
    frequencySlider.setTextValueSuffix ("Hz");
    frequencySlider.setRange (350.0, 550.0, 1.0);
    frequencySlider.setValue (global.tuningFrequency, juce::dontSendNotification);

    addAndMakeVisible (scaleLabel);
    addAndMakeVisible (scaleComboBox);
    for (int type = 0; type < calvor::Scale::numTypes; ++type)
        scaleComboBox.addItem (calvor::Scale::getNameForType (type), type + 1);
    scaleComboBox.setSelectedId ((int) global.scale.type + 1, juce::sendNotificationAsync);

    addAndMakeVisible (defaultButton);
    defaultButton.onClick = [this] {
        // Shown only; nothing is applied before "OK".
        frequencySlider.setValue (440.0, juce::sendNotificationAsync);
        scaleComboBox.setSelectedId (calvor::Scale::EqualTempered + 1, juce::sendNotificationAsync);
    };
    addAndMakeVisible (okButton);
    okButton.onClick = [this] {
        if (onOk)
            onOk();
    };
    addAndMakeVisible (cancelButton);
    cancelButton.onClick = [this] {
        if (onCancel)
            onCancel();
    };

    defaultButton.setColour (juce::TextButton::buttonColourId, juce::Colour (70, 96, 22));
    okButton.setColour (juce::TextButton::buttonColourId, juce::Colour (102, 102, 51));
    cancelButton.setColour (juce::TextButton::buttonColourId, juce::Colour (102, 102, 51));
}

GlobalTuningComponent::~GlobalTuningComponent() = default;

float GlobalTuningComponent::getTuningFrequency() const
{
    return (float) frequencySlider.getValue();
}

int GlobalTuningComponent::getTuningScaleType() const
{
    return scaleComboBox.getSelectedId() - 1;
}

void GlobalTuningComponent::resized()
{
    auto area = getLocalBounds().reduced (6);

    titleLabel.setBounds (area.removeFromTop (20));
    area.removeFromTop (18);

    auto frequencyRow = area.removeFromTop (20);
    frequencyLabel.setBounds (frequencyRow.removeFromLeft (120));
    frequencySlider.setBounds (frequencyRow.removeFromLeft (110));
    area.removeFromTop (6);

    auto scaleRow = area.removeFromTop (20);
    scaleLabel.setBounds (scaleRow.removeFromLeft (80));
    scaleComboBox.setBounds (scaleRow.removeFromLeft (150));

    auto buttonRow = area.removeFromBottom (20);
    defaultButton.setBounds (buttonRow.removeFromLeft (60));
    cancelButton.setBounds (buttonRow.removeFromRight (60));
    buttonRow.removeFromRight (6);
    okButton.setBounds (buttonRow.removeFromRight (60));
}

juce::Component::SafePointer<juce::CallOutBox> GlobalTuningComponent::launch (juce::Rectangle<int> area, juce::Component* parent, calvor::EngineGlobal& global)
{
    auto panel = std::make_unique<GlobalTuningComponent> (global);
    panel->setSize (240, 144);
    juce::Component::SafePointer<GlobalTuningComponent> safePanel (panel.get());

    // The box owns the panel and is owned by the framework's modal manager, which deletes both
    // once the box's modal state ends: when it is dismissed or closed, or when its parent goes.
    // The actions therefore hold only safe pointers.
    juce::Component::SafePointer<juce::CallOutBox> box (&juce::CallOutBox::launchAsynchronously (std::move (panel), area, parent));

    safePanel->onCancel = [box] {
        if (box != nullptr)
            box->dismiss();
    };
    safePanel->onOk = [box, safePanel] {
        if (box == nullptr || safePanel == nullptr)
            return;

        // Nothing may reach the message loop, which would take the host down with it: what
        // could not be done (no memory) stays undone, pipes not generated stay silent.
        try
        {
            applyTuning (safePanel->global, safePanel->getTuningFrequency(), safePanel->getTuningScaleType());
        }
        catch (...)
        {
        }

        if (box != nullptr)
            box->dismiss();
    };

    return box;
}

void GlobalTuningComponent::closeCallOut (juce::Component::SafePointer<juce::CallOutBox>& box)
{
    if (auto* open = box.getComponent())
    {
        // Ends the modal state now (the box no longer takes input) and hides it; the modal
        // manager deletes it asynchronously. Deleting it here would free it twice.
        open->exitModalState (0);
        open->setVisible (false);
    }

    box = nullptr;
}

} // namespace ui
