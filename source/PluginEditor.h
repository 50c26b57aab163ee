#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"
#include "ui/CustomMidiKeyboard.h"
#include "ui/DivisionView.h"
#include "ui/LevelIndicator.h"
#include "ui/OverlayComponent.h"
#include "ui/ParameterSlider.h"
#include "ui/SequencerView.h"

/**
    The organ console: a header with load, voices, reverb (stereo build), volume, tuning and
    panic; the division views in a vertical scroll; the sequencer strip; "Cancel", the on-screen
    keyboard and the control and swell channel selectors at the bottom.

    It holds no state of its own: it polls the processor and its engine ten times a second and
    changes them through their operations and atomics. Message thread only.
*/
class CalvorAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer, private ui::SequencerView::Listener
{
public:
    explicit CalvorAudioProcessorEditor (CalvorAudioProcessor&);
    ~CalvorAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** One poll of the engine, as the timer runs it. */
    void refresh();

    //==============================================================================
    // The children, for tests.
    juce::Viewport& getViewport() noexcept { return viewport; }
    juce::Component& getDivisionsContent() noexcept { return divisionsContent; }
    int getNumDivisionViews() const noexcept { return divisionViews.size(); }
    ui::DivisionView* getDivisionView (int index) const noexcept { return divisionViews[index]; }
    CustomMidiKeyboard& getMidiKeyboard() noexcept { return midiKeyboard; }
    ui::OverlayComponent& getOverlay() noexcept { return overlay; }
    ui::SequencerView& getSequencerView() noexcept { return sequencerView; }
    juce::Label& getCpuLoadValueLabel() noexcept { return cpuLoadValueLabel; }
    juce::Label& getVoicesValueLabel() noexcept { return voicesValueLabel; }
#if ! CALVOR_MULTIBUS
    juce::ComboBox& getReverbIrComboBox() noexcept
    {
        return reverbIrComboBox;
    }
    ui::ParameterSlider& getReverbSlider() noexcept { return reverbSlider; }
#endif
    juce::Label& getVolumeLabel() noexcept
    {
        return volumeLabel;
    }
    ui::ParameterSlider& getVolumeSlider() noexcept { return volumeSlider; }
    juce::DrawableButton& getTuningButton() noexcept { return tuningButton; }
    juce::TextButton& getPanicButton() noexcept { return panicButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    juce::ComboBox& getMidiControlChannelComboBox() noexcept { return midiControlChannelComboBox; }
    juce::ComboBox& getMidiSwellChannelComboBox() noexcept { return midiSwellChannelComboBox; }
    juce::Label& getMidiControlChannelLabel() noexcept { return midiControlChannelLabel; }
    juce::Label& getMidiSwellChannelLabel() noexcept { return midiSwellChannelLabel; }
    /** The open tuning panel's call-out box, or null. */
    juce::CallOutBox* getTuningCallOut() const noexcept { return tuningCallOut.getComponent(); }

private:
    void timerCallback() override { refresh(); }
    void onSequencerEnterProgramMode() override;
    void onSequencerLeaveProgramMode() override;

    void populateDivisions();
    void updateMeters();
    void updateDivisionViews();
    void updateSequencerView();
    void updateMidiKeyboardRange();
    void updateMidiKeyboardKeySwitches();
    void updateMidiControlChannel();
    void showTuningPanel();
    void cancelRegistration();

    CalvorAudioProcessor& processor;
    juce::Viewport viewport;
    juce::Component divisionsContent;
    juce::OwnedArray<ui::DivisionView> divisionViews;
    CustomMidiKeyboard midiKeyboard;
    ui::OverlayComponent overlay;
    ui::SequencerView sequencerView;
    juce::Label versionLabel;
    juce::Label cpuLoadLabel;
    juce::Label cpuLoadValueLabel;
    juce::Label voicesLabel;
    juce::Label voicesValueLabel;
#if ! CALVOR_MULTIBUS
    juce::Label reverbLabel;
    juce::ComboBox reverbIrComboBox;
    ui::ParameterSlider reverbSlider;
#endif
    juce::Label volumeLabel;
    ui::ParameterSlider volumeSlider;
    ui::LevelIndicator levelIndicatorL;
    ui::LevelIndicator levelIndicatorR;
    juce::DrawableButton tuningButton;
    juce::TextButton panicButton;
    juce::TextButton cancelButton;
    juce::Label midiControlChannelLabel;
    juce::ComboBox midiControlChannelComboBox;
    juce::Label midiSwellChannelLabel;
    juce::ComboBox midiSwellChannelComboBox;

    juce::Component::SafePointer<juce::CallOutBox> tuningCallOut;
    /** The keyboard's key width where the window leaves room for it; narrower windows narrow it. */
    const float naturalKeyWidth;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalvorAudioProcessorEditor)
};
