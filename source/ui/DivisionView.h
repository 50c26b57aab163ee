#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "calvor/division.h"
#include "ui/DivisionControlPanel.h"
#include "ui/StopButton.h"

namespace ui
{

/**
    The console's panel for one division: its name, a toggle per coupler and "All OFF" in the
    header, its stop knobs in wrapping rows of 86-pixel cells, and its control column at the
    right edge. It polls the division through `update`; the engine tells it nothing.

    Message thread only. The division must outlive the view.
*/
class DivisionView : public juce::Component
{
public:
    static constexpr int cellSize = 86;
    static constexpr int controlWidth = 130;
    static constexpr int headerHeight = 30;
    /** How much taller a view is than its rows of stop cells. */
    static constexpr int extraHeight = 35;

    explicit DivisionView (calvor::Division* division);

    void populateStopButtons();
    void populateLinkButtons();

    /** Brings knobs, coupler toggles and the tremulant toggle in line with the division. */
    void update();
    /** Pushes in every stop by storing into the drawn flags: the sequencer's dirty flag stays. */
    void cancelAllStops();
    /** Disengages every coupler through the division and shows every toggle off at once. */
    void cancelAllLinks();
    void cancelTremulant();

    /** The height the view needs at a width: 86 per row of knobs plus 35. At least one knob
        counts per row, so any width gives a finite height. */
    int getEstimatedHeightForWidth (int width) const;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The children, for tests and the gallery. */
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    juce::TextButton& getAllOffButton() noexcept { return allOffButton; }
    DivisionControlPanel& getControlPanel() noexcept { return controlPanel; }
    int getNumStopButtons() const noexcept { return stopButtons.size(); }
    StopButton* getStopButton (int index) const noexcept { return stopButtons[index]; }
    int getNumLinkButtons() const noexcept { return linkButtons.size(); }
    juce::TextButton* getLinkButton (int index) const noexcept { return linkButtons[index]; }
    juce::Colour getTopColour() const noexcept { return topColour; }

private:
    static int getKnobsPerRow (int width) noexcept;

    calvor::Division* division;
    juce::Label nameLabel;
    juce::TextButton allOffButton { "All OFF" };
    juce::OwnedArray<juce::TextButton> linkButtons;
    DivisionControlPanel controlPanel;
    juce::OwnedArray<StopButton> stopButtons;
    juce::Colour topColour;
    juce::Colour bottomColour;

    JUCE_DECLARE_NON_COPYABLE (DivisionView)
};

} // namespace ui
