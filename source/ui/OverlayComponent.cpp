#include "ui/OverlayComponent.h"

namespace ui
{

OverlayComponent::OverlayComponent() = default;

void OverlayComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xCC000000));
}

void OverlayComponent::mouseDown (const juce::MouseEvent&)
{
    // Keeps the press: nothing under the cover sees it.
}

void OverlayComponent::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

} // namespace ui
