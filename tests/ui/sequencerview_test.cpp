#include <gtest/gtest.h>

#include "calvor/engine.h"
#include "support/uidriver.h"
#include "ui/OverlayComponent.h"
#include "ui/SequencerView.h"

namespace
{
using calvor::test::findChild;

juce::TextButton& buttonOf (juce::Component& view, const juce::String& text)
{
    auto* button = findChild<juce::TextButton> (view, [&] (juce::TextButton& b) { return b.getButtonText() == text; });
    if (button == nullptr)
        throw std::runtime_error ("no button " + text.toStdString());
    return *button;
}

struct ModeRecorder : ui::SequencerView::Listener
{
    void onSequencerEnterProgramMode() override { ++entered; }
    void onSequencerLeaveProgramMode() override { ++left; }
    int entered = 0, left = 0;
};

/** The strip on the default organ's engine (32 steps), at its optimal size, with the overlay the
    editor lays below it during program mode. */
class SequencerViewTest : public testing::Test
{
protected:
    SequencerViewTest()
    {
        window.setSize (1200, 300);
        window.setVisible (true);
        window.addChildComponent (overlay);
        overlay.setBounds (window.getLocalBounds());
        overlay.onClick = [this] { view.cancelProgramMode(); };
        window.addAndMakeVisible (view);
        view.setBounds (50, 200, view.getOptimalWidth(), 26);
        view.addListener (&modes);
        view.addListener (&overlaySwitch);
    }

    /** What the editor does on program-mode changes. */
    struct OverlaySwitch : ui::SequencerView::Listener
    {
        explicit OverlaySwitch (juce::Component& c)
            : overlay (c)
        { }
        void onSequencerEnterProgramMode() override { overlay.setVisible (true); }
        void onSequencerLeaveProgramMode() override { overlay.setVisible (false); }
        juce::Component& overlay;
    };

    void click (const juce::String& text) { driver.clickOn (buttonOf (view, text)); }

    std::vector<int> litSteps()
    {
        std::vector<int> lit;
        for (int step = 0; step < sequencer.getNumSteps(); ++step)
            if (buttonOf (view, juce::String (step + 1)).getToggleState())
                lit.push_back (step);
        return lit;
    }

    calvor::Engine engine;
    calvor::Sequencer& sequencer = engine.getSequencer();
    calvor::Division& division = *engine.getDivision (0);
    juce::Component window;
    ui::OverlayComponent overlay;
    ui::SequencerView view { &sequencer };
    ModeRecorder modes;
    OverlaySwitch overlaySwitch { overlay };
    calvor::test::UiDriver driver { window };
};

TEST_F (SequencerViewTest, LayoutOfTheButtons)
{
    EXPECT_EQ (view.getOptimalWidth(), 1056);

    calvor::Sequencer empty (engine, 0);
    ui::SequencerView emptyView (&empty);
    EXPECT_EQ (emptyView.getOptimalWidth(), 160);
    EXPECT_EQ (emptyView.getNumChildComponents(), 3);

    struct Case
    {
        ui::SequencerView* view;
        int width, height;
        juce::String button;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        // Exactly the optimal width: from 0 to 1032, 24 pixels free at the right.
        { &view, 1056, 26, "Set", { 0, 3, 50, 20 } },
        { &view, 1056, 26, "1", { 56, 3, 25, 20 } },
        { &view, 1056, 26, "2", { 84, 3, 25, 20 } },
        { &view, 1056, 26, "32", { 924, 3, 25, 20 } },
        { &view, 1056, 26, "<<", { 955, 3, 37, 20 } },
        { &view, 1056, 26, ">>", { 995, 3, 37, 20 } },
        // Odd spare width: the half is truncated.
        { &view, 1061, 40, "Set", { 2, 3, 50, 34 } },
        { &view, 1061, 40, ">>", { 997, 3, 37, 34 } },
        // Narrower than optimal: the step buttons narrow and everything stays inside.
        { &view, 1025, 26, "Set", { 0, 3, 50, 20 } },
        { &view, 1025, 26, "1", { 56, 3, 24, 20 } },
        { &view, 1025, 26, "32", { 893, 3, 24, 20 } },
        { &view, 1025, 26, ">>", { 963, 3, 37, 20 } },
        { &view, 1014, 26, "2", { 93, 3, 23, 20 } },
        { &view, 1014, 26, ">>", { 942, 3, 37, 20 } },
        // No steps: only the three control buttons.
        { &emptyView, 200, 26, "Set", { 20, 3, 50, 20 } },
        { &emptyView, 200, 26, "<<", { 79, 3, 37, 20 } },
        { &emptyView, 200, 26, ">>", { 119, 3, 37, 20 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button + " at " + juce::String (c.width) + "x" + juce::String (c.height));
        c.view->setSize (c.width, c.height);
        EXPECT_EQ (buttonOf (*c.view, c.button).getBounds(), c.bounds);
    }
}

TEST_F (SequencerViewTest, ButtonTextsAndColours)
{
    for (int step = 0; step < 32; ++step)
    {
        auto& button = buttonOf (view, juce::String (step + 1));
        EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), juce::Colour (64, 51, 51));
        EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), juce::Colour (223, 192, 54));
    }
    for (auto* text : { "Set", "<<", ">>" })
        EXPECT_EQ (buttonOf (view, text).findColour (juce::TextButton::buttonColourId), juce::Colour (70, 96, 22));
}

TEST_F (SequencerViewTest, TheCurrentStepIsLitOnlyWhileTheRegistrationIsUnchanged)
{
    // A new sequencer is dirty: its current step is lit when the view is built and goes out at
    // the first refresh.
    ASSERT_TRUE (sequencer.dirty.load());
    EXPECT_EQ (litSteps(), std::vector<int> { 0 });
    view.update();
    EXPECT_TRUE (litSteps().empty());

    sequencer.setStep (3, false); // as a program change from MIDI would
    view.update();
    EXPECT_EQ (litSteps(), std::vector<int> { 3 });

    division.enableStop (0, true);
    view.update();
    EXPECT_TRUE (litSteps().empty());

    sequencer.captureStateToStep (9);
    view.update();
    EXPECT_EQ (litSteps(), std::vector<int> { 9 });
}

TEST_F (SequencerViewTest, AStepClickRecallsWithoutStoring)
{
    sequencer.setStep (0, false);
    division.enableStop (0, true);

    // Clicking the lit step while the registration has changed restores the stored one.
    click ("1");
    EXPECT_FALSE (division.isStopEnabled (0));
    EXPECT_FALSE (sequencer.dirty.load());

    division.enableStop (1, true);
    click ("5");
    EXPECT_EQ (sequencer.currentStep.load(), 4);
    EXPECT_FALSE (division.isStopEnabled (1));
    EXPECT_FALSE (sequencer.getStep (0).divisions[0].stops[1]); // nothing was stored on leaving step 1

    // The click itself does not toggle the button; the next refresh lights it.
    EXPECT_EQ (litSteps(), std::vector<int> { 0 });
    view.update();
    EXPECT_EQ (litSteps(), std::vector<int> { 4 });
    EXPECT_EQ (modes.entered + modes.left, 0);
}

TEST_F (SequencerViewTest, ProgramModeStoresIntoTheNextStepClicked)
{
    sequencer.setStep (2, false);
    division.enableStop (0, true);

    click ("Set");
    EXPECT_EQ (modes.entered, 1);
    EXPECT_TRUE (overlay.isVisible());
    for (auto* text : { "Set", "<<", ">>" })
        EXPECT_FALSE (buttonOf (view, text).isEnabled()) << text;
    EXPECT_TRUE (buttonOf (view, "5").isEnabled());

    // The disabled buttons cannot be clicked.
    click (">>");
    click ("Set");
    EXPECT_EQ (sequencer.currentStep.load(), 2);
    EXPECT_EQ (modes.entered, 1);

    click ("5");
    EXPECT_TRUE (sequencer.getStep (4).divisions[0].stops[0]);
    EXPECT_FALSE (sequencer.getStep (2).divisions[0].stops[0]);
    EXPECT_EQ (sequencer.currentStep.load(), 4);
    EXPECT_TRUE (division.isStopEnabled (0));
    EXPECT_EQ (modes.left, 1);
    EXPECT_FALSE (overlay.isVisible());
    for (auto* text : { "Set", "<<", ">>" })
        EXPECT_TRUE (buttonOf (view, text).isEnabled()) << text;
    view.update();
    EXPECT_EQ (litSteps(), std::vector<int> { 4 });

    // Program mode ended: the next step click recalls.
    click ("3");
    EXPECT_EQ (sequencer.currentStep.load(), 2);
    EXPECT_FALSE (division.isStopEnabled (0));
    EXPECT_TRUE (sequencer.getStep (4).divisions[0].stops[0]);
}

TEST_F (SequencerViewTest, ACoverClickLeavesProgramModeWithoutStoring)
{
    sequencer.setStep (6, false);
    division.enableStop (0, true);

    click ("Set");
    ASSERT_TRUE (overlay.isVisible());
    // The strip lies above the cover; everywhere else the cover takes the click.
    EXPECT_EQ (driver.click ({ 10, 10 }), &overlay);

    EXPECT_EQ (modes.left, 1);
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (sequencer.currentStep.load(), 6);
    EXPECT_TRUE (division.isStopEnabled (0));
    for (int step = 0; step < 32; ++step)
        EXPECT_FALSE (sequencer.getStep (step).divisions[0].stops[0]) << step;
    EXPECT_TRUE (buttonOf (view, "Set").isEnabled());
}

TEST_F (SequencerViewTest, BackwardAndForwardStepAndStore)
{
    division.enableStop (0, true);
    click (">>");
    EXPECT_EQ (sequencer.currentStep.load(), 1);
    EXPECT_TRUE (sequencer.getStep (0).divisions[0].stops[0]);
    EXPECT_FALSE (division.isStopEnabled (0));

    click ("<<");
    EXPECT_EQ (sequencer.currentStep.load(), 0);
    EXPECT_TRUE (division.isStopEnabled (0));
    click ("<<"); // already the first
    EXPECT_EQ (sequencer.currentStep.load(), 0);
}

TEST_F (SequencerViewTest, ListenersAreToldOnceEachAndOnEveryCancel)
{
    view.addListener (&modes); // already registered
    view.addListener (nullptr);

    view.enterProgramMode();
    EXPECT_EQ (modes.entered, 1);
    view.cancelProgramMode();
    view.cancelProgramMode(); // told also when program mode was not on
    EXPECT_EQ (modes.left, 2);

    view.removeListener (&modes);
    view.enterProgramMode();
    EXPECT_EQ (modes.entered, 1);
}

TEST (Overlay, PaintsTranslucentBlackAndTakesClicks)
{
    ui::OverlayComponent overlay;
    overlay.setSize (40, 30);
    juce::Image image (juce::Image::ARGB, 40, 30, true);
    {
        juce::Graphics g (image);
        overlay.paintEntireComponent (g, false);
    }
    for (auto p : { juce::Point { 0, 0 }, juce::Point { 20, 15 }, juce::Point { 39, 29 } })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), 0xCC000000u);

    // Over another control: the press and release stay with the cover, and only the release
    // runs its action (none set is fine too).
    juce::Component window;
    window.setSize (100, 100);
    window.setVisible (true);
    juce::TextButton under ("under");
    int underClicks = 0, coverClicks = 0;
    under.onClick = [&] { ++underClicks; };
    window.addAndMakeVisible (under);
    under.setBounds (10, 10, 50, 20);
    window.addAndMakeVisible (overlay);
    overlay.setBounds (window.getLocalBounds());
    calvor::test::UiDriver driver (window);

    driver.click ({ 30, 20 });
    EXPECT_EQ (underClicks, 0);

    overlay.onClick = [&] { ++coverClicks; };
    EXPECT_EQ (driver.press ({ 30, 20 }), &overlay);
    EXPECT_EQ (coverClicks, 0);
    driver.release ({ 30, 20 });
    EXPECT_EQ (coverClicks, 1);
    EXPECT_EQ (underClicks, 0);
}

} // namespace
