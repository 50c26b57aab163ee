/*
 * Checks by pixel what the shared CustomLookAndFeel instance draws. It covers the slider thumb and
 * its one-pixel track, the lit track colour of a vertical fader at three values, and the dimming
 * of disabled sliders and bars. It also checks the two embedded fonts and the call-out box
 * background. Each test attaches the singleton, paints into an image through paintSlider or the
 * snapshot helper and samples pixels. It then detaches the look and feel before its components go
 * out of scope.
 */
#include <gtest/gtest.h>

#include "support/uidriver.h"
#include "ui/CustomLookAndFeel.h"

namespace
{
using calvor::test::near;
using ui::CustomLookAndFeel;

// Fills the background first so pixels the slider leaves untouched read as that colour; the image
// takes the slider's size, so its bounds must be set before calling.
juce::Image paintSlider (juce::Slider& slider, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, slider.getWidth(), slider.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (background);
    slider.paintEntireComponent (g, true);
    return image;
}

TEST (LookAndFeel, ThumbIsEightPixelsAcrossOnAOnePixelTrack)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&CustomLookAndFeel::getInstance());
    slider.setRange (0.0, 1.0);
    slider.setValue (0.5);
    slider.setBounds (0, 0, 100, 20);
    // A thumb radius of 6 leaves 100 - 12 = 88 pixels of travel, so value 0.5 puts the thumb
    // centre at 6 + 44 = 50, midway through the 30 to 70 window scanned below.
    EXPECT_EQ (CustomLookAndFeel::getInstance().getSliderThumbRadius (slider), 6);

    const auto image = paintSlider (slider, juce::Colours::black);

    // The thumb's centre sits at the value's position along the 88-pixel travel.
    auto lit = [&] (int x, int y) { return image.getPixelAt (x, y).getBrightness() > 0.35f; };
    // A column counts as thumb only when more than two of its 20 rows pass the threshold, which
    // the one-pixel track cannot do; allowing 7 to 9 columns absorbs antialiased edges.
    int columns = 0;
    for (int x = 30; x < 70; ++x)
    {
        int rows = 0;
        for (int y = 0; y < 20; ++y)
            rows += lit (x, y) ? 1 : 0;
        columns += rows > 2 ? 1 : 0;
    }
    EXPECT_GE (columns, 7);
    EXPECT_LE (columns, 9);

    // Away from the thumb the track covers one pixel of height in all.
    for (int x : { 15, 85 })
    {
        // Dividing the column's summed brightness by the full brightness of the track colour gives
        // the track height in pixels, even when antialiasing splits it over two rows; column 15 is
        // on the lit side, column 85 on the unlit grey.
        float coverage = 0.0f;
        for (int y = 0; y < 20; ++y)
            coverage += image.getPixelAt (x, y).getBrightness();
        const float full = x < 50 ? juce::Colour (0xFF3CFFC8).withMultipliedBrightness (0.625f).getBrightness()
                                  : juce::Colour (0xFF787878).getBrightness();
        EXPECT_NEAR (coverage / full, 1.0f, 0.15f) << "column " << x;
    }
    slider.setLookAndFeel (nullptr);
}

struct FaderCase
{
    double value;
    int probeY; // on the track, away from the thumb
    juce::Colour expected;
};

class LookAndFeelFader : public testing::TestWithParam<FaderCase>
{
};

TEST_P (LookAndFeelFader, LitTrackBrightensWithTheValue)
{
    juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&CustomLookAndFeel::getInstance());
    slider.setRange (0.0, 1.0);
    slider.setValue (GetParam().value);
    slider.setBounds (0, 0, 25, 110);

    const auto image = paintSlider (slider, juce::Colours::black);
    // The one-pixel track is the column 12.
    const auto pixel = image.getPixelAt (12, GetParam().probeY);
    EXPECT_TRUE (near (pixel, GetParam().expected, 3)) << pixel.toDisplayString (true).toStdString();
    slider.setLookAndFeel (nullptr);
}

// At 0 the probe at row 30 lies above the thumb on the unlit grey; at 0.5 and 1.0 row 100 lies
// below the thumb on the lit part, which reaches full brightness only at 1.0.
INSTANTIATE_TEST_SUITE_P (Values, LookAndFeelFader,
    testing::Values (FaderCase { 0.0, 30, juce::Colour (0xFF787878) },
        FaderCase { 0.5, 100, juce::Colour (0xFF3CFFC8).withMultipliedBrightness (0.625f) },
        FaderCase { 1.0, 100, juce::Colour (0xFF3CFFC8) }));

TEST (LookAndFeel, DisabledSlidersAreDimmed)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&CustomLookAndFeel::getInstance());
    slider.setRange (0.0, 1.0);
    slider.setValue (0.5);
    slider.setBounds (0, 0, 100, 20);
    // Column 50, row 7 falls inside the thumb, which is centred on column 50 for value 0.5.
    const auto enabledThumb = paintSlider (slider, juce::Colours::black).getPixelAt (50, 7);
    slider.setEnabled (false);
    const auto disabledThumb = paintSlider (slider, juce::Colours::black).getPixelAt (50, 7);
    EXPECT_NEAR (disabledThumb.getBrightness() / enabledThumb.getBrightness(), 0.7f, 0.03f);

    juce::Slider bar (juce::Slider::LinearBar, juce::Slider::NoTextBox);
    bar.setLookAndFeel (&CustomLookAndFeel::getInstance());
    bar.setRange (0.0, 1.0);
    bar.setValue (1.0);
    bar.setBounds (0, 0, 100, 20);
    // Painting over transparent black keeps the fill's own alpha readable; a bar at 1.0 is filled
    // at column 50.
    const auto enabledFill = paintSlider (bar, juce::Colours::transparentBlack).getPixelAt (50, 10);
    bar.setEnabled (false);
    const auto disabledFill = paintSlider (bar, juce::Colours::transparentBlack).getPixelAt (50, 10);
    EXPECT_NEAR (enabledFill.getSaturation() * 0.5f, disabledFill.getSaturation(), 0.03f);
    EXPECT_NEAR (enabledFill.getAlpha(), 0.8f * 255.0f, 3.0f);

    slider.setLookAndFeel (nullptr);
    bar.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, EmbeddedFontsAreMadeOnce)
{
    auto& stopFont = CustomLookAndFeel::getStopButtonFont();
    auto& labelFont = CustomLookAndFeel::getManualLabelFont();
    // Equal addresses show that each getter hands back the same font object on every call.
    EXPECT_EQ (&stopFont, &CustomLookAndFeel::getStopButtonFont());
    EXPECT_EQ (&labelFont, &CustomLookAndFeel::getManualLabelFont());
    EXPECT_NE (stopFont.getTypefacePtr(), labelFont.getTypefacePtr());
    EXPECT_NE (stopFont.getTypefaceName(), juce::Font().getTypefacePtr()->getName());
    EXPECT_GT (juce::Font (stopFont).withHeight (14.0f).getStringWidthFloat ("Open Diapason"), 10.0f);
}

TEST (LookAndFeel, CallOutBackgroundUsesTheDarkScheme)
{
    juce::Label content ({}, "x");
    content.setSize (100, 60);
    juce::Component parent;
    parent.setSize (400, 300);
    parent.setLookAndFeel (&CustomLookAndFeel::getInstance());
    juce::CallOutBox box (content, { 150, 10, 20, 20 }, &parent);

    const auto image = calvor::test::snapshot (box);
    const auto centre = image.getPixelAt (box.getWidth() / 2, box.getHeight() / 2 + 10);
    // Widget background 0x333333 at 0.8 over the black of the cached shadow.
    EXPECT_TRUE (near (centre, juce::Colour (0xFF333333).interpolatedWith (juce::Colours::black, 0.2f), 6))
        << centre.toDisplayString (true).toStdString();
    parent.setLookAndFeel (nullptr);
}

} // namespace
