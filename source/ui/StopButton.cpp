/*
 * Draws one stop's knob and keeps it matched to the division. A click toggles the button, whose
 * handler then sets the division's flag; update() copies the division's flag back when it was
 * changed elsewhere. Either path sets a target colour and starts a 20 Hz timer whose ticks blend
 * the face toward it. paintButton draws a black disc, the coloured face offset over it, and the
 * stop's name.
 */
#include "ui/StopButton.h"

#include "ui/CustomLookAndFeel.h"

namespace ui
{

// With no stop at `index` the button is unnamed and `stop` is null, which paintButton checks
// before reading the stop's type.
StopButton::StopButton (calvor::Division& d, int index)
    : juce::Button (d.getStopByIndex (index) != nullptr ? d.getStopByIndex (index)->name : juce::String()),
      division (d),
      stopIndex (index),
      stop (d.getStopByIndex (index))
{
    setClickingTogglesState (true);
    setToggleState (division.isStopEnabled (stopIndex), juce::dontSendNotification);
    // The knob starts at rest, already on its final colour, with no fade.
    targetColour = currentColour = getToggleState() ? details::onColour : details::offColour;

    onClick = [this] {
        targetColour = getToggleState() ? details::onColour : details::offColour;
        startFade();
        // The division is told after the toggle, so it receives the state the click produced.
        division.enableStop (stopIndex, getToggleState());
    };
}

void StopButton::startFade()
{
    startTimerHz (20);
}

void StopButton::update()
{
    const bool drawn = division.isStopEnabled (stopIndex);
    // When the knob already shows the flag, nothing changes and nothing repaints.
    if (drawn == getToggleState())
        return;

    setToggleState (drawn, juce::dontSendNotification);
    targetColour = drawn ? details::onColour : details::offColour;
    startFade();
}

void StopButton::timerCallback()
{
    // Each tick moves the face a quarter of the remaining way toward the target.
    currentColour = currentColour.interpolatedWith (targetColour, 0.25f);

    if (currentColour.getRed() == targetColour.getRed() || currentColour.getGreen() == targetColour.getGreen()
        || currentColour.getBlue() == targetColour.getBlue())
    {
        currentColour = targetColour;
        stopTimer();
    }
    repaint();
}

void StopButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY();
    const int dw = juce::jmax (0, bounds.getWidth() - 2 * margin);
    const int dh = juce::jmax (0, bounds.getHeight() - 2 * margin);

    g.setColour (juce::Colours::black);
    g.fillEllipse ((float) (x + margin), (float) (y + margin), (float) dw, (float) dh);

    // The face is drawn 2 pixels right and down from the black disc, 4 while pressed, and 8 pixels
    // smaller, so the disc shows as a rim and shadow.
    const int shift = down ? 4 : 2;
    g.setColour (highlighted ? currentColour.brighter (0.4f) : currentColour);
    g.fillEllipse ((float) (x + margin + shift), (float) (y + margin + shift), (float) (dw - 8), (float) (dh - 8));

    const bool reed = stop != nullptr && stop->type == calvor::Stop::Reed;
    const bool on = getToggleState();
    if (reed)
        g.setColour (on ? details::textReedOnColour : details::textReedOffColour);
    else
        g.setColour (on ? details::textFluteOnColour : details::textFluteOffColour);

    g.setFont (juce::Font (CustomLookAndFeel::getStopButtonFont()).withHeight (14.0f));
    g.drawMultiLineText (getName(), x + margin + shift, y + margin + shift + dh / 2 - 8, dw - 10,
        juce::Justification::centred, 0.0f);
}

} // namespace ui
