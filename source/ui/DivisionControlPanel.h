#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "calvor/division.h"
#include "ui/LevelIndicator.h"
#include "ui/ParameterSlider.h"

#include <memory>

namespace ui
{

/**
    The control column at the right of a division view: the division's gain fader with two
    level bars along it, the division's MIDI channel selector and, when the division has one,
    its tremulant toggle.

    A division without a gain parameter (an engine used without its processor) gets no fader.

    Message thread only. The division must outlive the panel.
*/
class DivisionControlPanel : public juce::Component
{
public:
    explicit DivisionControlPanel (calvor::Division* division);

    /** Sets the tremulant toggle from the division. The channel selector is left as it is. */
    void update();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The children, for the view that lays them out and for tests. */
    juce::Label& getMidiChannelLabel() noexcept { return midiChannelLabel; }
    juce::ComboBox& getMidiChannelComboBox() noexcept { return midiChannelComboBox; }
    juce::TextButton& getTremulantButton() noexcept { return tremulantButton; }
    /** Null when the division has no gain parameter. */
    ParameterSlider* getGainSlider() noexcept { return gainSlider.get(); }
    LevelIndicator& getLevelIndicatorL() noexcept { return levelIndicatorL; }
    LevelIndicator& getLevelIndicatorR() noexcept { return levelIndicatorR; }

private:
    calvor::Division* division;
    juce::Label midiChannelLabel { {}, "MIDI channel" };
    juce::ComboBox midiChannelComboBox;
    juce::TextButton tremulantButton { "Tremulant" };
    std::unique_ptr<ParameterSlider> gainSlider;
    LevelIndicator levelIndicatorL;
    LevelIndicator levelIndicatorR;

    JUCE_DECLARE_NON_COPYABLE (DivisionControlPanel)
};

} // namespace ui
