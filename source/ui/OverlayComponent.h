#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ui
{

/**
    The translucent black cover the editor lays over its window during sequencer program mode.
    A press on it reaches nothing underneath; releasing the mouse runs `onClick`.

    Message thread only.
*/
class OverlayComponent : public juce::Component
{
public:
    OverlayComponent();

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** Run on every mouse release over the cover; empty at start. */
    std::function<void()> onClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayComponent)
};

} // namespace ui
