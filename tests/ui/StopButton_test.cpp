#include <gtest/gtest.h>

#include "calvor/engine.h"
#include "support/uidriver.h"
#include "ui/StopButton.h"

namespace
{
using calvor::test::near;
using calvor::test::UiDriver;
using ui::StopButton;

/** Counts the clicks a button reports, to tell a click from a refresh. */
struct ClickCounter : public juce::Button::Listener
{
    void buttonClicked (juce::Button*) override { ++clicks; }
    int clicks = 0;
};

struct StopButtonTest : public testing::Test
{
    StopButtonTest()
    {
        division = engine.getDivisionByName ("Manual I");
        // "Open Diapason 8", a principal, and "Trumpet 8", a reed.
        principal = 1;
        reed = 11;
    }

    calvor::Engine engine;
    calvor::Division* division = nullptr;
    int principal = 0, reed = 0;
};

TEST_F (StopButtonTest, AClickDrawsTheStopAndTheFaceFadesToYellow)
{
    ASSERT_NE (division, nullptr);
    ASSERT_FALSE (division->isStopEnabled (principal));
    StopButton button (*division, principal);
    button.setSize (86, 86);
    EXPECT_EQ (button.getName(), "Open Diapason\n8");
    EXPECT_EQ (button.getCurrentColour(), ui::details::offColour);

    engine.getSequencer().dirty.store (false);
    UiDriver driver (button);
    driver.click ({ 43, 43 });

    EXPECT_TRUE (button.getToggleState());
    EXPECT_TRUE (division->isStopEnabled (principal));
    EXPECT_TRUE (engine.getSequencer().dirty.load());

    // Ticks of 50 ms: in between the face is neither colour, at the end exactly the target.
    EXPECT_TRUE (button.isFading());
    EXPECT_TRUE (UiDriver::runUntil ([&] { return button.getCurrentColour() != ui::details::offColour; }));
    EXPECT_NE (button.getCurrentColour(), ui::details::onColour);
    EXPECT_TRUE (UiDriver::runUntil ([&] { return button.getCurrentColour() == ui::details::onColour; }));
    EXPECT_FALSE (button.isFading());

    driver.click ({ 43, 43 });
    EXPECT_FALSE (division->isStopEnabled (principal));
    EXPECT_TRUE (UiDriver::runUntil ([&] { return button.getCurrentColour() == ui::details::offColour; }));
}

TEST_F (StopButtonTest, UpdateFollowsTheDivisionWithoutClicking)
{
    StopButton button (*division, principal);
    ClickCounter counter;
    button.addListener (&counter);

    button.update();
    EXPECT_FALSE (button.isFading());

    // A recall on another thread stores the flag; the knob shows it at the next update only.
    division->getStopByIndex (principal)->enabled.store (true);
    EXPECT_FALSE (button.getToggleState());
    button.update();
    EXPECT_TRUE (button.getToggleState());
    EXPECT_TRUE (button.isFading());
    EXPECT_EQ (button.getCurrentColour(), ui::details::offColour);
    EXPECT_EQ (counter.clicks, 0);

    EXPECT_TRUE (UiDriver::runUntil ([&] { return button.getCurrentColour() == ui::details::onColour; }));
    button.removeListener (&counter);
}

struct PaintCase
{
    bool reed;
    bool drawn;
    bool down;
    bool highlighted;
};

class StopButtonPaint : public StopButtonTest, public testing::WithParamInterface<PaintCase>
{
};

// Counts the face's pixels near a colour, inside the face and away from its edge.
int countNear (const juce::Image& image, juce::Colour colour, juce::Point<int> faceCentre)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (juce::Point<int> (x, y).getDistanceFrom (faceCentre) < 30 && near (image.getPixelAt (x, y), colour, 2))
                ++count;
    return count;
}

TEST_P (StopButtonPaint, DiscFaceAndNameColours)
{
    const auto c = GetParam();
    const int index = c.reed ? reed : principal;
    division->enableStop (index, c.drawn);
    StopButton button (*division, index);
    button.setSize (86, 86);

    juce::Image image (juce::Image::ARGB, 86, 86, true);
    {
        juce::Graphics g (image);
        button.paintButton (g, c.highlighted, c.down);
    }

    auto face = c.drawn ? ui::details::onColour : ui::details::offColour;
    if (c.highlighted)
        face = face.brighter (0.4f);
    // Above the name, on the face; pressing moves the face 2 pixels right and down.
    EXPECT_TRUE (near (image.getPixelAt (41, 15), face)) << image.getPixelAt (41, 15).toDisplayString (true);
    // The black disc shows at the lower right only while the knob is not pressed.
    EXPECT_TRUE (near (image.getPixelAt (69, 63), c.down ? face : juce::Colours::black));
    EXPECT_TRUE (near (image.getPixelAt (2, 2), juce::Colours::transparentBlack) && image.getPixelAt (2, 2).getAlpha() == 0);

    const auto text = c.reed ? (c.drawn ? ui::details::textReedOnColour : ui::details::textReedOffColour)
                             : (c.drawn ? ui::details::textFluteOnColour : ui::details::textFluteOffColour);
    const auto otherText = c.reed ? (c.drawn ? ui::details::textReedOffColour : ui::details::textReedOnColour)
                                  : (c.drawn ? ui::details::textFluteOffColour : ui::details::textFluteOnColour);
    const juce::Point<int> centre = c.down ? juce::Point<int> (43, 43) : juce::Point<int> (41, 41);
    EXPECT_GT (countNear (image, text, centre), 20);
    EXPECT_EQ (countNear (image, otherText, centre), 0);
}

INSTANTIATE_TEST_SUITE_P (States, StopButtonPaint,
    testing::Values (PaintCase { false, false, false, false }, PaintCase { false, true, false, false },
        PaintCase { true, false, false, false }, PaintCase { true, true, false, false },
        PaintCase { false, true, true, false }, PaintCase { true, false, false, true },
        PaintCase { false, false, true, true }));

} // namespace
