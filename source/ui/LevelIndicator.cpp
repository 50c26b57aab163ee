/*
 * Draws one level meter's peak as a filled bar. A 20 Hz timer copies the meter's atomic peak into
 * `level` and repaints. Paint fills the background, then draws a bar whose length is the level
 * clamped to 0..1, raised to `skew` and scaled to the width or height. The bar's gradient
 * brightens with the level and turns to the peak colour at full scale.
 */
#include "ui/LevelIndicator.h"

#include <cmath>

namespace ui
{

LevelIndicator::LevelIndicator (const calvor::LevelMeter& meter, Orientation o)
    : levelMeter (meter),
      orientation (o)
{
    startTimerHz (20);
}

void LevelIndicator::timerCallback()
{
    level = levelMeter.peak.load();
    repaint();
}

void LevelIndicator::paint (juce::Graphics& g)
{
    g.setColour (backgroundColour);
    g.fillRect (getLocalBounds());

    if (orientation == Orientation::Horizontal)
        paintHorizontal (g);
    else if (orientation == Orientation::Vertical)
        paintVertical (g);
}

float LevelIndicator::getLength (float extent) const
{
    // A level that is not a number clamps to 0 and draws nothing.
    const float clamped = level > 0.0f ? juce::jmin (level, 1.0f) : 0.0f;
    // With skew 0.5, a level of 0.25 gives 0.5, so the bar fills half the extent; skew 1 keeps the
    // bar linear.
    return std::pow (clamped, skew) * extent;
}

void LevelIndicator::paintHorizontal (juce::Graphics& g)
{
    const float length = getLength ((float) getWidth());
    if (length > 0.0f)
    {
        g.setGradientFill (getColourGradient());
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, length, (float) getHeight()));
    }
}

void LevelIndicator::paintVertical (juce::Graphics& g)
{
    const float height = (float) getHeight();
    const float length = getLength (height);
    if (length > 0.0f)
    {
        g.setGradientFill (getColourGradient());
        g.fillRect (juce::Rectangle<float> (0.0f, height - length, (float) getWidth(), length));
    }
}

juce::ColourGradient LevelIndicator::getColourGradient() const
{
    const auto base = level >= 1.0f ? peakColour : meterColour;
    // A level of 0.6 gives brightness 0.8; a negative level gives 0.5.
    const float brightness = level < 0.0f ? 0.5f : juce::jmin (level, 1.0f) * 0.5f + 0.5f;
    const auto c = base.withMultipliedBrightness (brightness);
    const float w = (float) getWidth(), h = (float) getHeight();

    if (orientation == Orientation::Horizontal)
    {
        // The gradient spans the whole component, not the bar, so a short bar shows only `c` and
        // the peak colour appears only past 75% of the width.
        juce::ColourGradient gradient (c, 0.0f, 0.0f, peakColour, w, 0.0f, false);
        gradient.addColour (0.75, c);
        return gradient;
    }
    if (orientation == Orientation::Vertical)
    {
        juce::ColourGradient gradient (peakColour, 0.0f, 0.0f, c, 0.0f, h, false);
        gradient.addColour (0.25, c);
        return gradient;
    }
    return {};
}

} // namespace ui
