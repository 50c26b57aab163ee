/*
 * Tests DivisionView and DivisionControlPanel. It checks the knob-row layout and estimated height
 * on generated organs, and the default organ's four views with their names, couplers and colours.
 * It checks how clicks, All off and recalled sequencer steps reach the division and the
 * sequencer's dirty flag. It also checks the control panel's layout, MIDI channel box, tremulant
 * toggle and gain fader. Views show division state only after update(), so several tests change
 * the division directly and check the buttons before and after that call.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "calvor/engine.h"
#include "support/organfixture.h"
#include "support/uidriver.h"
#include "ui/DivisionView.h"

namespace
{
using calvor::test::near;
using calvor::test::UiDriver;
using ui::DivisionView;

//==============================================================================
// Layout on an organ of three divisions with 0, 10 and 15 stops.

juce::String organWithStopCounts (std::initializer_list<int> counts)
{
    // Builds organ JSON with one division per count, named by the count itself, so { 0, 10, 15 }
    // gives divisions "0", "10" and "15" holding that many flute stops named Stop 0, Stop 1 and so
    // on; a comma goes before every division but the first.
    juce::String divisions;
    for (int count : counts)
    {
        juce::StringArray stops;
        for (int i = 0; i < count; ++i)
            stops.add (R"({ "name": "Stop )" + juce::String (i) + R"(", "type": "flute", "pipe": "A" })");
        if (divisions.isNotEmpty())
            divisions << ",";
        divisions << R"({ "name": ")" << count << R"(", "mnemonic": "M", "stops": [ )" << stops.joinIntoString (",")
                  << " ] }";
    }
    return R"({ "divisions": [ )" + divisions + " ] }";
}

// One layout case: the stop count, which is also the division's name, the view width, and the
// expected height and number of knobs per full row.
struct LayoutCase
{
    int stops;
    int width;
    int expectedHeight;
    int firstRowCount;
};

class DivisionViewLayout : public testing::TestWithParam<LayoutCase>
{
};

TEST_P (DivisionViewLayout, RowsOf86PixelKnobsCentredUnderTheHeader)
{
    const auto c = GetParam();
    calvor::test::ScopedOrgan organ ({ { "A" } }, organWithStopCounts ({ 0, 10, 15 }));
    calvor::Engine engine;
    auto* division = engine.getDivisionByName (juce::String (c.stops));
    ASSERT_NE (division, nullptr);

    DivisionView view (division);
    const int height = view.getEstimatedHeightForWidth (c.width);
    EXPECT_EQ (height, c.expectedHeight);

    view.setSize (c.width, height);
    EXPECT_EQ (view.getControlPanel().getBounds(), juce::Rectangle<int> (c.width - 130, 0, 130, height));
    EXPECT_EQ (view.getNameLabel().getBounds(), juce::Rectangle<int> (0, 0, c.width - 130, 30));
    EXPECT_EQ (view.getAllOffButton().getBounds(), juce::Rectangle<int> (c.width - 180, 10, 40, 15));

    // Knobs fill the strip left of the 130-pixel control panel in rows of 86, each row centred,
    // the short last one included. For 15 stops at 1024 the strip is 894: ten knobs start at (894
    // - 860) / 2 = 17, the last five at (894 - 430) / 2 = 232, and the height is 30 + 2 × 86 + 5 =
    // 207.
    const int strip = c.width - 130;
    for (int i = 0; i < view.getNumStopButtons(); ++i)
    {
        const int row = i / juce::jmax (1, c.firstRowCount);
        const int inRow = juce::jmin (c.firstRowCount, c.stops - row * c.firstRowCount);
        const int column = i % juce::jmax (1, c.firstRowCount);
        const juce::Rectangle<int> expected ((strip - inRow * 86) / 2 + column * 86, 30 + row * 86, 86, 86);
        EXPECT_EQ (view.getStopButton (i)->getBounds(), expected) << "stop " << i;
    }
    // Five pixels are left below the last row.
    if (c.stops > 0)
    {
        EXPECT_EQ (view.getStopButton (c.stops - 1)->getBottom(), height - 5);
    }
}

// At 1420 the 1290-pixel strip takes exactly 15 knobs, so 15 stops fit one row. At 302 the
// 172-pixel strip takes two, so 15 stops need eight rows: 30 + 8 × 86 + 5 = 723. No stops leave
// only the 35 pixels of header and margin.
INSTANTIATE_TEST_SUITE_P (Widths, DivisionViewLayout,
    testing::Values (LayoutCase { 0, 1024, 35, 10 }, LayoutCase { 0, 1420, 35, 15 },
        LayoutCase { 10, 1024, 121, 10 }, LayoutCase { 10, 1420, 121, 15 },
        LayoutCase { 15, 1024, 207, 10 }, LayoutCase { 15, 1420, 121, 15 },
        LayoutCase { 15, 302, 723, 2 }));

TEST (DivisionViewNarrow, AnyWidthGivesAFiniteHeightAndALayout)
{
    calvor::test::ScopedOrgan organ ({ { "A" } }, organWithStopCounts ({ 15 }));
    calvor::Engine engine;
    DivisionView view (engine.getDivision (0));

    // Below 216 pixels no whole knob fits beside the control column: one knob per row counts.
    for (int width : { 215, 130, 100, 0, -50 })
    {
        // Each of these widths lays out 15 rows of one knob: 15 × 86 + 35 = 1325.
        EXPECT_EQ (view.getEstimatedHeightForWidth (width), 15 * 86 + 35) << width;
        // Negative widths are clamped to 0 for setSize; the layout must still run and keep all 15
        // buttons.
        view.setSize (juce::jmax (0, width), 15 * 86 + 35);
        EXPECT_EQ (view.getNumStopButtons(), 15);
    }
}

//==============================================================================
// The default organ.

struct DefaultOrganViews : public testing::Test
{
    // One view per division of the engine's default organ, each sized to its estimated height at
    // 1420 pixels.
    DefaultOrganViews()
    {
        for (int i = 0; i < engine.getNumDivisions(); ++i)
        {
            auto* view = views.add (new DivisionView (engine.getDivision (i)));
            view->setSize (1420, view->getEstimatedHeightForWidth (1420));
        }
    }

    juce::StringArray couplerTexts (int view) const
    {
        juce::StringArray texts;
        for (int j = 0; j < views[view]->getNumLinkButtons(); ++j)
            texts.add (views[view]->getLinkButton (j)->getButtonText());
        return texts;
    }

    // Declared before views, so the views are destroyed before the engine whose divisions they
    // were given.
    calvor::Engine engine;
    juce::OwnedArray<DivisionView> views;
};

TEST_F (DefaultOrganViews, NamesCouplersAndBackgrounds)
{
    ASSERT_EQ (views.size(), 4);
    const juce::StringArray names { "Manual III", "Manual II", "Manual I", "Pedal" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (views[i]->getNameLabel().getText(), names[i]);
        EXPECT_EQ (views[i]->getNumStopButtons(), engine.getDivision (i)->getStopsCount());
    }
    EXPECT_EQ (couplerTexts (0), juce::StringArray());
    EXPECT_EQ (couplerTexts (1), juce::StringArray ({ "II + III" }));
    EXPECT_EQ (couplerTexts (3), juce::StringArray ({ "P + I", "P + II", "P + III" }));
    // The pedal's three couplers sit in a row from x = 10, one every 50 pixels.
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ (views[3]->getLinkButton (j)->getBounds(), juce::Rectangle<int> (10 + 50 * j, 10, 40, 15));

    // The swell division stands out with a warmer background.
    EXPECT_EQ (views[0]->getTopColour(), juce::Colour (0xFF40312F));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ (views[i]->getTopColour(), juce::Colour (0xFF312F2F));
    for (int i : { 0, 2 })
    {
        // Pixel (3, 1) near the top-left corner checks that the painted background begins with the
        // top colour, for the swell and for Manual I.
        const auto image = calvor::test::snapshot (*views[i]);
        EXPECT_TRUE (near (image.getPixelAt (3, 1), views[i]->getTopColour(), 3));
    }
}

TEST_F (DefaultOrganViews, AllOffPushesInEveryStopAndLeavesTheSequencerClean)
{
    auto& view = *views[2];
    auto* division = engine.getDivision (2);
    division->enableStop (1, true);
    division->enableStop (4, true);
    // update() makes the buttons show the stops enabled directly on the division; capturing step 0
    // must then leave the dirty flag clear.
    view.update();
    engine.getSequencer().captureStateToStep (0);
    ASSERT_FALSE (engine.getSequencer().dirty.load());

    UiDriver driver (view);
    driver.clickOn (view.getAllOffButton());

    for (int i = 0; i < division->getStopsCount(); ++i)
        EXPECT_FALSE (division->isStopEnabled (i)) << i;
    // All off changes the stops without marking the sequencer dirty, unlike the single clicks in
    // the next test.
    EXPECT_FALSE (engine.getSequencer().dirty.load());
    EXPECT_FALSE (view.getStopButton (1)->getToggleState());
    // The toggle flips at once, but the knob's colour reaches the off colour only over later
    // message-loop turns, so the check waits for it.
    EXPECT_TRUE (UiDriver::runUntil ([&] { return view.getStopButton (1)->getCurrentColour() == ui::details::offColour; }));
}

TEST_F (DefaultOrganViews, KnobAndCouplerClicksChangeTheRegistration)
{
    auto& pedal = *views[3];
    auto* division = engine.getDivision (3);
    // Cleared first so that only the clicks below can set the flag.
    engine.getSequencer().dirty.store (false);

    UiDriver driver (pedal);
    driver.clickOn (*pedal.getLinkButton (1));
    EXPECT_TRUE (division->isLinkEnabled (1));
    EXPECT_TRUE (pedal.getLinkButton (1)->getToggleState());
    EXPECT_TRUE (engine.getSequencer().dirty.load());

    engine.getSequencer().dirty.store (false);
    driver.clickOn (*pedal.getStopButton (0));
    EXPECT_TRUE (division->isStopEnabled (0));
    EXPECT_TRUE (engine.getSequencer().dirty.load());

    pedal.cancelAllLinks();
    EXPECT_FALSE (division->isLinkEnabled (1));
    EXPECT_FALSE (pedal.getLinkButton (1)->getToggleState());
}

TEST_F (DefaultOrganViews, ARecalledStepShowsAtTheNextUpdateWithoutClicks)
{
    auto& sequencer = engine.getSequencer();
    auto* pedal = engine.getDivision (3);
    pedal->enableStop (2, true);
    pedal->enableLink (0, true);
    // Step 3 stores stop 2 and coupler 0 of the pedal switched on; switching them off and updating
    // makes every view show them off before the recall.
    sequencer.captureStateToStep (3);
    pedal->enableStop (2, false);
    pedal->enableLink (0, false);
    for (auto* view : views)
        view->update();

    // Counts click callbacks, to show that update() sets toggle states without producing clicks.
    struct Clicks : juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override { ++count; }
        int count = 0;
    } clicks;
    views[3]->getStopButton (2)->addListener (&clicks);
    views[3]->getLinkButton (0)->addListener (&clicks);

    // Recalling the step changes the division only; the buttons keep their old state until the
    // next update().
    sequencer.setStep (3, false);
    EXPECT_FALSE (views[3]->getStopButton (2)->getToggleState());
    EXPECT_FALSE (views[3]->getLinkButton (0)->getToggleState());

    views[3]->update();
    EXPECT_TRUE (views[3]->getStopButton (2)->getToggleState());
    EXPECT_TRUE (views[3]->getLinkButton (0)->getToggleState());
    EXPECT_EQ (clicks.count, 0);
    EXPECT_FALSE (sequencer.dirty.load());

    // The listener is a local, so it is removed before it goes out of scope while the fixture's
    // buttons live on.
    views[3]->getStopButton (2)->removeListener (&clicks);
    views[3]->getLinkButton (0)->removeListener (&clicks);
}

//==============================================================================
// Control panels.

TEST (DivisionControlPanel, LayoutChannelsAndTremulantOnTheProcessorsDivisions)
{
    CalvorAudioProcessor processor;
    auto& engine = processor.getEngine();
    auto* swell = engine.getDivision (0);
    auto* great = engine.getDivision (2);
    ASSERT_TRUE (swell->hasTremulant);
    ASSERT_FALSE (great->hasTremulant);

    ui::DivisionControlPanel panel (swell);
    panel.setSize (130, 121);
    ASSERT_NE (panel.getGainSlider(), nullptr);
    EXPECT_EQ (panel.getGainSlider()->getBounds(), juce::Rectangle<int> (5, 5, 25, 110));
    EXPECT_EQ (panel.getLevelIndicatorL().getBounds(), juce::Rectangle<int> (8, 10, 2, 100));
    EXPECT_EQ (panel.getLevelIndicatorR().getBounds(), juce::Rectangle<int> (25, 10, 2, 100));
    EXPECT_EQ (panel.getMidiChannelLabel().getBounds(), juce::Rectangle<int> (35, 5, 95, 20));
    EXPECT_EQ (panel.getMidiChannelComboBox().getBounds(), juce::Rectangle<int> (35, 30, 85, 20));
    EXPECT_EQ (panel.getTremulantButton().getBounds(), juce::Rectangle<int> (40, 65, 80, 35));
    EXPECT_TRUE (panel.getTremulantButton().isVisible());

    // The fader's skew puts the default gain at about 71% of its travel, 0.25 at half.
    EXPECT_NEAR (panel.getGainSlider()->valueToProportionOfLength (0.5), 0.7071, 1e-3);
    // Both values fit a proportion of √value: √0.5 ≈ 0.7071, and 0.5² = 0.25.
    EXPECT_NEAR (panel.getGainSlider()->proportionOfLengthToValue (0.5), 0.25, 1e-6);

    auto& channels = panel.getMidiChannelComboBox();
    // Seventeen items whose ids are the channel plus one, so id 17 selects channel 16 and id 1
    // channel 0.
    EXPECT_EQ (channels.getNumItems(), 17);
    EXPECT_EQ (channels.getSelectedId(), swell->midiChannel.load() + 1);
    channels.setSelectedId (17, juce::sendNotificationSync);
    EXPECT_EQ (swell->midiChannel.load(), 16);
    channels.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (swell->midiChannel.load(), 0);

    // Controller 1 switches the tremulant from MIDI; the toggle follows at the next update.
    swell->handleControlMessage (juce::MidiMessage::controllerEvent (1, 1, 100));
    // The panel reads the tremulant state only in update(), so the toggle still shows off here.
    EXPECT_FALSE (panel.getTremulantButton().getToggleState());
    panel.update();
    EXPECT_TRUE (panel.getTremulantButton().getToggleState());

    ui::DivisionControlPanel noTremulant (great);
    noTremulant.setSize (130, 121);
    EXPECT_FALSE (noTremulant.getTremulantButton().isVisible());

    // A channel restored from a state outside 0 to 16 selects nothing.
    great->midiChannel.store (40);
    ui::DivisionControlPanel outOfRange (great);
    EXPECT_EQ (outOfRange.getMidiChannelComboBox().getSelectedId(), 0);
}

TEST (DivisionControlPanel, TremulantToggleClickSwitchesTheDivision)
{
    calvor::Engine engine;
    auto* swell = engine.getDivision (0);
    ui::DivisionControlPanel panel (swell);
    panel.setSize (130, 121);
    engine.getSequencer().dirty.store (false);

    UiDriver driver (panel);
    driver.clickOn (panel.getTremulantButton());
    EXPECT_TRUE (swell->tremulantEnabled.load());
    EXPECT_TRUE (engine.getSequencer().dirty.load());
}

TEST (DivisionControlPanel, ADivisionWithoutAGainParameterHasNoFader)
{
    calvor::Engine engine; // no processor, so no host parameters
    auto* division = engine.getDivision (1);
    ASSERT_EQ (division->gainParameter, nullptr);

    DivisionView view (division);
    view.setSize (1024, view.getEstimatedHeightForWidth (1024));
    EXPECT_EQ (view.getControlPanel().getGainSlider(), nullptr);
    // Painting and updating a view whose panel has no gain slider must still work.
    const auto image = calvor::test::snapshot (view);
    EXPECT_EQ (image.getWidth(), 1024);
    view.update();
}

} // namespace
