/*
 * Builds one division panel: the constructor makes one StopButton per stop and one toggle per
 * link, wires "All OFF" and the toggles to the division, and picks a gradient by whether the
 * division has a swell. update() reads the division back into every child, and resized() lays the
 * knobs out with a FlexBox left of the control column, then moves them below the header.
 * getEstimatedHeightForWidth uses the same cell size and knobs-per-row rule, so a parent can size
 * the view before layout.
 */
#include "ui/DivisionView.h"

#include "ui/CustomLookAndFeel.h"

namespace ui
{

DivisionView::DivisionView (calvor::Division* d)
    : division (d),
      nameLabel ({}, d->name),
      controlPanel (d)
{
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setColour (juce::Label::textColourId, juce::Colour (0xFFCCCC99));
    // The shared font is copied before the height is set, so the shared one is left unchanged.
    nameLabel.setFont (juce::Font (CustomLookAndFeel::getManualLabelFont()).withHeight (22.0f));

    addAndMakeVisible (nameLabel);
    addAndMakeVisible (allOffButton);
    allOffButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF666633));
    allOffButton.onClick = [this] { cancelAllStops(); };
    addAndMakeVisible (controlPanel);

    populateStopButtons();
    populateLinkButtons();

    if (division->hasSwell)
    {
        topColour = juce::Colour (0xFF40312F);
        bottomColour = juce::Colour (0xFF241F1F);
    }
    else
    {
        topColour = juce::Colour (0xFF312F2F);
        bottomColour = juce::Colour (0xFF1F1F1F);
    }
}

void DivisionView::populateStopButtons()
{
    // Clearing first makes repeated calls replace the buttons, which the OwnedArray deletes,
    // instead of adding more.
    stopButtons.clear();
    if (division == nullptr)
        return;

    for (int i = 0; i < division->getStopsCount(); ++i)
    {
        auto* button = stopButtons.add (new StopButton (*division, i));
        addAndMakeVisible (button);
    }
}

void DivisionView::populateLinkButtons()
{
    for (int j = 0; j < division->getLinksCount(); ++j)
    {
        auto* link = division->getLinkByIndex (j);
        const auto coupled = link != nullptr && link->division != nullptr ? link->division->mnemonic : juce::String();

        auto* button = new juce::TextButton (division->mnemonic + " + " + coupled);
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (0xFF999999));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (0xFFFFFFFF));
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF333333));
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkgreen);
        button->setClickingTogglesState (true);
        button->setToggleState (link != nullptr && link->enabled.load(), juce::dontSendNotification);
        // The lambda keeps j, so toggle j always drives link j; the button is owned by linkButtons
        // and dies with its lambda.
        button->onClick = [this, j, button] { division->enableLink (j, button->getToggleState()); };

        linkButtons.add (button);
        addAndMakeVisible (button);
    }
}

void DivisionView::cancelAllStops()
{
    // Straight stores into the drawn flags: clearing the registration is not a change the
    // sequencer should count.
    for (int i = 0; i < division->getStopsCount(); ++i)
    {
        if (auto* stop = division->getStopByIndex (i))
            stop->enabled.store (false);
        // Indexing past the array's end yields null, so stops without a button are skipped.
        if (auto* button = stopButtons[i])
            button->update();
    }
}

void DivisionView::cancelAllLinks()
{
    division->cancelAllLinks();
    // No notification, so the toggles' onClick does not call enableLink again.
    for (auto* button : linkButtons)
        button->setToggleState (false, juce::dontSendNotification);
}

void DivisionView::cancelTremulant()
{
    division->setTremulantEnabled (false);
}

void DivisionView::update()
{
    controlPanel.update();
    for (auto* button : stopButtons)
        button->update();
    for (int j = 0; j < linkButtons.size(); ++j)
        linkButtons[j]->setToggleState (division->isLinkEnabled (j), juce::dontSendNotification);
}

int DivisionView::getKnobsPerRow (int width) noexcept
{
    // Example: width 474 gives (474 − 130) / 86 = 4 knobs; any width below 302 gives 1.
    return juce::jmax (1, (width - controlWidth) / cellSize);
}

int DivisionView::getEstimatedHeightForWidth (int width) const
{
    const int perRow = getKnobsPerRow (width);
    const int n = stopButtons.size();
    // Rounds up: 9 knobs at 4 per row make 3 rows, and 3 × 86 + 35 = 293.
    const int rows = n / perRow + (n % perRow > 0 ? 1 : 0);
    return rows * cellSize + extraHeight;
}

void DivisionView::resized()
{
    const int w = getWidth(), h = getHeight();

    nameLabel.setBounds (0, 0, w - controlWidth, headerHeight);
    allOffButton.setBounds (w - 180, 10, 40, 15);
    for (int j = 0; j < linkButtons.size(); ++j)
        linkButtons[j]->setBounds (10 + 50 * j, 10, 40, 15);

    juce::FlexBox flex;
    flex.flexDirection = juce::FlexBox::Direction::row;
    flex.flexWrap = juce::FlexBox::Wrap::wrap;
    flex.alignContent = juce::FlexBox::AlignContent::center;
    flex.alignItems = juce::FlexBox::AlignItems::stretch;
    flex.justifyContent = juce::FlexBox::JustifyContent::center;
    for (auto* button : stopButtons)
        flex.items.add (juce::FlexItem (*button).withWidth ((float) cellSize).withHeight ((float) cellSize));

    // The rectangle is 60 pixels shorter than the rows, so centring puts the first row 30 above
    // its top; the move below brings it under the header.
    const int b = juce::jmax (0, h - headerHeight) - extraHeight;
    // Example: height 293 with three rows gives b = 263 − 35 = 228 and t = 30, a 198-tall
    // rectangle against 258 of rows, so the first row lands at 0 and the move puts it at 30.
    const int t = juce::jmin (b, headerHeight);
    flex.performLayout (juce::Rectangle<int> (0, t, w - controlWidth, b - t));
    for (auto* button : stopButtons)
        button->setTopLeftPosition (button->getPosition().translated (0, headerHeight));

    controlPanel.setBounds (w - controlWidth, 0, controlWidth, h);
}

void DivisionView::paint (juce::Graphics& g)
{
    // A vertical gradient over the view's current height, top colour at the header.
    g.setGradientFill (juce::ColourGradient (topColour, 0.0f, 0.0f, bottomColour, 0.0f, (float) getHeight(), false));
    g.fillRect (getLocalBounds());
}

} // namespace ui
