/*
 * Gives the console one shared look and feel: the constructor writes a fixed colour set into the
 * framework's colour ids and two entries of the current colour scheme, and static accessors hand
 * out one instance and two fonts built once from embedded font data. drawLinearSlider fills bar
 * styles itself and sends every other linear style through drawLinearSliderBackground, which draws
 * a track lit up to the value, and then drawLinearSliderThumb, which uses drawRoundThumb for plain
 * horizontal and vertical sliders. drawCallOutBoxBackground reads its fill and outline from the
 * two scheme entries the constructor sets, so those entries and the call-out look change together.
 */
#include "ui/CustomLookAndFeel.h"

#include <BinaryData.h>

namespace ui
{

namespace
{
// The typeface is built from the bytes in memory, with the byte count converted to size_t; callers
// copy the returned font and give it a height, as DivisionView does with withHeight.
juce::Font makeEmbeddedFont (const char* data, int size)
{
    return juce::Font (juce::Typeface::createSystemTypefaceFor (data, (size_t) size));
}
} // namespace

// These values are only defaults for this look and feel: a component that sets its own colour for
// an id, as the panels do for their buttons, keeps it, because findColour checks the component
// before the look and feel.
CustomLookAndFeel::CustomLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xFF1F1F1F));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xFF333333));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xFF666666));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xFF666666));
    setColour (juce::ComboBox::focusedOutlineColourId, juce::Colour (0xFF666666));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF1F1F1F));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xFFCCCCCC));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xFF33301F));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xFFFFFFFF));
    setColour (juce::Slider::thumbColourId, juce::Colour (0xFFF0F0F0));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentWhite);
    setColour (juce::Slider::trackColourId, juce::Colour (0xFF787878));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xFF3CFFC8));
    setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::white);
    setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonColourId, juce::Colours::grey);
    setColour (juce::TextButton::textColourOffId, juce::Colours::lightgrey);
    setColour (juce::TextButton::buttonOnColourId, juce::Colours::lightgrey);
    setColour (juce::TextButton::textColourOnId, juce::Colours::white);

    // Only the scheme entries change here; the colour ids above are not derived from them again.
    // The call-out background asks the scheme directly.
    auto& scheme = getCurrentColourScheme();
    scheme.setUIColour (ColourScheme::widgetBackground, juce::Colour (0xFF333333));
    scheme.setUIColour (ColourScheme::outline, juce::Colour (0xFF666666));
}

// A function-local static, so it is built on the first call under the language's initialisation
// rules and every caller shares the same colours and drawing overrides.
CustomLookAndFeel& CustomLookAndFeel::getInstance()
{
    static CustomLookAndFeel instance;
    return instance;
}

// Returned by reference to one static, so a caller that changed it instead of copying it would
// change the font for every later caller.
juce::Font& CustomLookAndFeel::getStopButtonFont()
{
    static juce::Font font = makeEmbeddedFont (BinaryData::routedgothicnarrow_ttf, BinaryData::routedgothicnarrow_ttfSize);
    return font;
}

juce::Font& CustomLookAndFeel::getManualLabelFont()
{
    static juce::Font font = makeEmbeddedFont (BinaryData::EBGaramond12AllSC_ttf, BinaryData::EBGaramond12AllSC_ttfSize);
    return font;
}

void CustomLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
    float minSliderPos, float maxSliderPos,
    juce::Slider::SliderStyle style, juce::Slider& slider)
{
    g.fillAll (slider.findColour (juce::Slider::backgroundColourId));

    // Bar styles get a filled block from the start edge to sliderPos: horizontally from x, so x 0
    // and sliderPos 40 give a block 40 wide; vertically from sliderPos downward.
    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical)
    {
        juce::Path bar;
        if (style == juce::Slider::LinearBarVertical)
            bar.addRectangle ((float) x, sliderPos, (float) width, (float) height + 1.0f - sliderPos);
        else
            bar.addRectangle ((float) x, (float) y, sliderPos - (float) x, (float) height);

        // Full saturation when enabled and half when disabled, always at 0.8 alpha.
        const auto colour = slider.findColour (juce::Slider::rotarySliderFillColourId)
                                .withMultipliedSaturation (slider.isEnabled() ? 1.0f : 0.5f)
                                .withMultipliedAlpha (0.8f);
        g.setColour (colour);
        g.fillPath (bar);
        // The frame goes around the whole slider, in the bar colour, 0.1 times the smaller of 15
        // and 0.45 of the shorter side: a 20 by 100 slider gives 0.45 × 20 = 9, so 0.9 pixels, and
        // large sliders stop at 1.5.
        g.drawRect (slider.getLocalBounds().toFloat(),
            juce::jmin (15.0f, 0.45f * (float) juce::jmin (width, height)) * 0.1f);
        return;
    }

    // Background first, so the thumb is painted over the track.
    drawLinearSliderBackground (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
    drawLinearSliderThumb (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
}

void CustomLookAndFeel::drawLinearSliderBackground (juce::Graphics& g, int x, int y, int width, int height, float,
    float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // Position arguments are ignored and everything is read from the slider; with this class's
    // thumb radius of 6, t is 1, a one-pixel track reaching t/2 past each end.
    const auto t = (float) (getSliderThumbRadius (slider) - 5);
    // The lit length follows the slider's skew, while the brightness uses the plain value
    // fraction: on 0 to 1 with skew 0.5, value 0.25 lights half the track but brightness is 0.25 +
    // 0.75 × 0.25 = 0.4375; a zero range gives the dimmest 0.25.
    const auto proportion = (float) slider.valueToProportionOfLength (slider.getValue());

    const auto range = slider.getMaximum() - slider.getMinimum();
    const auto linear = range > 0.0 ? (float) ((slider.getValue() - slider.getMinimum()) / range) : 0.0f;
    const auto litColour = slider.findColour (juce::Slider::rotarySliderFillColourId)
                               .withMultipliedBrightness (0.25f + 0.75f * linear);
    const auto unlitColour = slider.findColour (juce::Slider::trackColourId);

    if (slider.isHorizontal())
    {
        const juce::Rectangle<float> track ((float) x - t / 2.0f, (float) y + (float) height / 2.0f - t / 2.0f,
            (float) width + t, t);
        const auto lit = juce::jmin (track.getWidth(), track.getWidth() * proportion);
        g.setColour (litColour);
        g.fillRect (track.withWidth (lit));
        g.setColour (unlitColour);
        g.fillRect (track.withTrimmedLeft (lit));
    }
    else
    {
        const juce::Rectangle<float> track ((float) x + (float) width / 2.0f - t / 2.0f, (float) y - t / 2.0f, t,
            (float) height + t);
        // On vertical sliders the lit part grows up from the bottom, and the jmin keeps it within
        // the track when the proportion exceeds 1.
        const auto lit = juce::jmin (track.getHeight(), track.getHeight() * proportion);
        g.setColour (litColour);
        g.fillRect (track.withTrimmedTop (track.getHeight() - lit));
        g.setColour (unlitColour);
        g.fillRect (track.withHeight (track.getHeight() - lit));
    }
}

void CustomLookAndFeel::drawLinearSliderThumb (juce::Graphics& g, int x, int y, int width, int height,
    float sliderPos, float minSliderPos, float maxSliderPos,
    juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Radius 6 − 2 = 4 gives an 8-pixel thumb; it is more saturated while focused, hovered,
    // dragged or pressed, and fainter when disabled.
    const auto radius = (float) (getSliderThumbRadius (slider) - 2);
    const bool enabled = slider.isEnabled();
    const bool active = enabled && (slider.isMouseOverOrDragging() || slider.isMouseButtonDown());

    const auto knobColour = slider.findColour (juce::Slider::thumbColourId)
                                .withMultipliedSaturation ((slider.hasKeyboardFocus (false) || active) ? 1.3f : 0.9f)
                                .withMultipliedAlpha (enabled ? 1.0f : 0.7f);

    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearVertical)
    {
        const bool horizontal = style == juce::Slider::LinearHorizontal;
        const auto centreX = horizontal ? sliderPos : (float) x + (float) width * 0.5f;
        const auto centreY = horizontal ? (float) y + (float) height * 0.5f : sliderPos;
        drawRoundThumb (g, centreX - radius, centreY - radius, radius * 2.0f, knobColour, enabled ? 0.8f : 0.3f);
        return;
    }

    // Two- and three-value styles keep the older framework thumb.
    juce::LookAndFeel_V2::drawLinearSliderThumb (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
        slider);
}

void CustomLookAndFeel::drawRoundThumb (juce::Graphics& g, float x, float y, float diameter, juce::Colour colour,
    float outlineThickness)
{
    const auto halfThickness = outlineThickness * 0.5f;

    juce::Path path;
    // The ellipse is inset by half the stroke so the stroke stays inside the square: diameter 8
    // with outline 0.8 gives a 7.2-wide ellipse at x + 0.4, whose stroke reaches x and x + 8.
    path.addEllipse (x + halfThickness, y + halfThickness, diameter - outlineThickness, diameter - outlineThickness);

    juce::DropShadow (juce::Colours::black, 1, {}).drawForPath (g, path);

    g.setColour (colour);
    g.fillPath (path);

    g.setColour (colour.brighter (0.4f));
    g.strokePath (path, juce::PathStrokeType (outlineThickness));
}

void CustomLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
    juce::Image& cachedImage)
{
    // The shadow is rendered only while the image passed in is null, at the box's size then, and
    // later paints reuse it.
    if (cachedImage.isNull())
    {
        cachedImage = juce::Image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
        juce::Graphics shadowGraphics (cachedImage);
        juce::DropShadow (juce::Colours::black.withAlpha (0.8f), 8, { 2, 2 }).drawForPath (shadowGraphics, path);
    }

    // Black at full alpha makes the cached image draw at full opacity.
    g.setColour (juce::Colours::black);
    g.drawImageAt (cachedImage, 0, 0);

    // The fill and outline come from the scheme entries the constructor sets, each at 0.8 alpha.
    const auto& scheme = getCurrentColourScheme();
    g.setColour (scheme.getUIColour (ColourScheme::widgetBackground).withAlpha (0.8f));
    g.fillPath (path);

    g.setColour (scheme.getUIColour (ColourScheme::outline).withAlpha (0.8f));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

} // namespace ui
