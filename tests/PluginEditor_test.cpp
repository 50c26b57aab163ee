/*
 * Google Test cases for the processor's editor. They check its layout at several window sizes, and
 * that it follows voice, load and registration changes made on the audio side. They also check
 * that its channel selectors, sequencer strip, overlay, panic and cancel buttons and tuning panel
 * act on the engine, and, in stereo builds, that the reverb room selector switches and restores
 * rooms. The EditorTest fixture prepares the processor and builds the editor from it; renderBlock
 * runs one audio block in the test's own thread. Where the editor picks up a change on its own
 * later, the tests wait with UiDriver::runUntil.
 */
#include <gtest/gtest.h>

#include "PluginEditor.h"
#include "calvor/globals.h"
#include "support/uidriver.h"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

namespace
{
using calvor::test::UiDriver;

// Looks only at the direct children of `parent` and returns the first text button showing `text`,
// or null. The tests use it on the strip, whose step buttons are named by number.
juce::TextButton* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

struct EditorTest : public testing::Test
{
    // 480 samples at 48 kHz make each block 10 ms, so 100 blocks are one second of audio.
    EditorTest() { processor.prepareToPlay (48000.0, 480); }

    /** One host block of the processor, with optional MIDI. */
    juce::AudioBuffer<float> renderBlock (juce::MidiBuffer midi = {}, int samples = 480)
    {
        // Eight channels in the multibus build, two otherwise; the buffer is cleared first so no
        // leftover samples are read back.
        juce::AudioBuffer<float> buffer (CALVOR_MULTIBUS ? 8 : 2, samples);
        buffer.clear();
        processor.processBlock (buffer, midi);
        return buffer;
    }

    calvor::Engine& engine() { return processor.getEngine(); }

    CalvorAudioProcessor processor;
    // Null if createEditor returns some other editor type; the layout test asserts on that before
    // using it.
    std::unique_ptr<CalvorAudioProcessorEditor> editor { dynamic_cast<CalvorAudioProcessorEditor*> (processor.createEditor()) };
};

//==============================================================================
struct WindowLayoutCase
{
    int width, height;
    // The expected height of the divisions' viewport, and the expected left edge of the sequencer
    // strip.
    int viewportHeight;
    int stripX;
};

class EditorLayout : public EditorTest, public testing::WithParamInterface<WindowLayoutCase>
{
};

TEST_P (EditorLayout, HeaderScrolledDivisionsStripKeyboardAndSelectors)
{
    const auto c = GetParam();
    ASSERT_NE (editor, nullptr);
    editor->setSize (c.width, c.height);
    const int w = c.width, h = c.height;

    // The viewport starts under the 30-pixel header and ends where the strip starts, at h − 102:
    // for 1420 by 640, 30 + 508 = 538 = 640 − 102.
    EXPECT_EQ (editor->getViewport().getBounds(), juce::Rectangle<int> (0, 30, w, c.viewportHeight));
    EXPECT_EQ (editor->getOverlay().getBounds(), juce::Rectangle<int> (0, 0, w, h));

    // The division views stack at the heights they ask for at this width.
    int y = 0;
    for (int i = 0; i < editor->getNumDivisionViews(); ++i)
    {
        auto* view = editor->getDivisionView (i);
        EXPECT_EQ (view->getBounds(), juce::Rectangle<int> (0, y, w, view->getEstimatedHeightForWidth (w)));
        y += view->getHeight();
    }
    EXPECT_EQ (editor->getDivisionsContent().getBounds(), juce::Rectangle<int> (0, 0, w, y));

    auto& keyboard = editor->getMidiKeyboard();
    const int kw = juce::jmin (w, (int) keyboard.getTotalKeyboardWidth());
    // The keyboard is centred and 70 pixels tall at the bottom, never wider than the window.
    EXPECT_EQ (keyboard.getBounds(), juce::Rectangle<int> ((w - kw) / 2, h - 70, kw, 70));

    // stripX is 25 more than centring the 1056-pixel strip would give: (1420 − 1056) / 2 + 25 =
    // 207, and (2000 − 1056) / 2 + 25 = 497.
    EXPECT_EQ (editor->getSequencerView().getBounds(), juce::Rectangle<int> (c.stripX, h - 102, 1056, 26));
    // Cancel's place follows the keyboard: at 1420 wide the keyboard starts at 294, so Cancel is
    // at (294 − 120) / 2 = 87.
    EXPECT_EQ (editor->getCancelButton().getBounds(), juce::Rectangle<int> ((keyboard.getX() - 120) / 2, h - 60, 60, 35));

    // x0 centres a 200-pixel block in the space right of the keyboard. At 1420 the keyboard ends
    // at 294 + 832 = 1126, so x0 = 1126 + (1420 − 1126 − 200) / 2 = 1173.
    const int x0 = keyboard.getRight() + (w - keyboard.getRight() - 200) / 2;
    EXPECT_EQ (editor->getMidiControlChannelLabel().getBounds(), juce::Rectangle<int> (x0, h - 70, 100, 20));
    EXPECT_EQ (editor->getMidiControlChannelComboBox().getBounds(), juce::Rectangle<int> (x0 + 105, h - 70, 100, 20));
    EXPECT_EQ (editor->getMidiSwellChannelLabel().getBounds(), juce::Rectangle<int> (x0, h - 45, 100, 20));
    EXPECT_EQ (editor->getMidiSwellChannelComboBox().getBounds(), juce::Rectangle<int> (x0 + 105, h - 45, 100, 20));
    EXPECT_EQ (editor->getPanicButton().getBounds(), juce::Rectangle<int> (w - 90, 5, 50, 20));

    // The header: voices at 150, then (stereo) the reverb controls, then volume and tuning.
#if CALVOR_MULTIBUS
    EXPECT_EQ (editor->getVolumeLabel().getBounds(), juce::Rectangle<int> (241 + 430, 5, 60, 20));
#else
    // Each control starts 5 pixels after the previous one ends (346 + 220 + 5 = 571); the volume
    // label comes 40 pixels after the reverb slider (571 + 100 + 40 = 711).
    EXPECT_EQ (editor->getReverbIrComboBox().getBounds(), juce::Rectangle<int> (346, 5, 220, 20));
    EXPECT_EQ (editor->getReverbSlider().getBounds(), juce::Rectangle<int> (571, 5, 100, 20));
    EXPECT_EQ (editor->getVolumeLabel().getBounds(), juce::Rectangle<int> (711, 5, 60, 20));
#endif
    const int volumeX = editor->getVolumeLabel().getRight() + 5;
    EXPECT_EQ (editor->getVolumeSlider().getBounds(), juce::Rectangle<int> (volumeX, 5, 100, 20));
    // The tuning button is a 24-pixel square at y 3, 40 pixels past the end of the 100-pixel
    // volume slider.
    EXPECT_EQ (editor->getTuningButton().getBounds(), juce::Rectangle<int> (volumeX + 140, 3, 24, 24));
}

// The full-size places, from the initial size up; the viewport ends where the strip begins.
INSTANTIATE_TEST_SUITE_P (Sizes, EditorLayout,
    testing::Values (WindowLayoutCase { 1420, 640, 508, 207 }, WindowLayoutCase { 2000, 1200, 1068, 497 }));

//==============================================================================
struct WindowSize
{
    int width, height;
};

class EditorAtEverySize : public EditorTest, public testing::WithParamInterface<WindowSize>
{
protected:
    juce::Label& labelReading (const juce::String& text)
    {
        // Throws instead of returning null, so a missing label fails the test with its text named.
        auto* label = calvor::test::findChild<juce::Label> (*editor, [&] (juce::Label& l) { return l.getText() == text; });
        if (label == nullptr)
            throw std::runtime_error ("no label " + text.toStdString());
        return *label;
    }

    /** No two of the named controls share a pixel. */
    static void expectApart (const std::vector<std::pair<const char*, juce::Component*>>& controls)
    {
        // Each pair is checked once (j > i); a failure names both controls and their bounds.
        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE (controls[i].second->getBounds().intersects (controls[j].second->getBounds()))
                    << controls[i].first << " " << controls[i].second->getBounds().toString() << " overlaps "
                    << controls[j].first << " " << controls[j].second->getBounds().toString();
    }
};

TEST_P (EditorAtEverySize, EveryControlInsideTheWindowAndNoneOverlapping)
{
    const auto size = GetParam();
    editor->setSize (size.width, size.height);
    ASSERT_EQ (editor->getWidth(), size.width);
    const auto window = editor->getLocalBounds();
    auto& strip = editor->getSequencerView();
    auto& keyboard = editor->getMidiKeyboard();

    // Every direct child of the editor, whatever its type, must lie wholly inside the window.
    for (auto* child : editor->getChildren())
        EXPECT_TRUE (window.contains (child->getBounds())) << child->getName() << " " << typeid (*child).name() << " at " << child->getBounds().toString();
    // ">>" and the step buttons too, which the strip lays out within itself.
    std::vector<std::pair<const char*, juce::Component*>> stripButtons;
    for (auto* button : strip.getChildren())
    {
        // Strip buttons are converted to editor coordinates and must not be empty, since narrowed
        // step buttons could shrink to nothing.
        const auto area = editor->getLocalArea (&strip, button->getBounds());
        EXPECT_TRUE (window.contains (area) && ! area.isEmpty()) << dynamic_cast<juce::Button&> (*button).getButtonText() << " at " << area.toString();
        stripButtons.push_back ({ "strip button", button });
    }
    expectApart (stripButtons);

    std::vector<std::pair<const char*, juce::Component*>> header {
        { "CPU Load:", &labelReading ("CPU Load:") },
        { "load", &editor->getCpuLoadValueLabel() },
        { "Voices:", &labelReading ("Voices:") },
        { "voices", &editor->getVoicesValueLabel() },
        { "Volume:", &editor->getVolumeLabel() },
        { "volume", &editor->getVolumeSlider() },
        { "tuning fork", &editor->getTuningButton() },
        { "PANIC", &editor->getPanicButton() },
    };
#if ! CALVOR_MULTIBUS
    header.push_back ({ "Reverb:", &labelReading ("Reverb:") });
    header.push_back ({ "room", &editor->getReverbIrComboBox() });
    header.push_back ({ "reverb", &editor->getReverbSlider() });
#endif
    expectApart (header);
    EXPECT_GE (editor->getPanicButton().getX() - editor->getTuningButton().getRight(), 10);
    // The header ends by y 30, where the viewport begins.
    for (const auto& [name, control] : header)
        EXPECT_LE (control->getBottom(), 30) << name;

    // The bottom row, the version label included, must not overlap at any size.
    expectApart ({ { "Cancel", &editor->getCancelButton() }, { "keyboard", &keyboard },
        { "Control channel", &editor->getMidiControlChannelLabel() }, { "control selector", &editor->getMidiControlChannelComboBox() },
        { "Swell channel", &editor->getMidiSwellChannelLabel() }, { "swell selector", &editor->getMidiSwellChannelComboBox() },
        { "version", &labelReading (JucePlugin_VersionString) } });

    // The divisions are seen down to the strip; the keyboard shows every key of its range.
    EXPECT_GE (strip.getY(), editor->getViewport().getBottom());
    EXPECT_GE (keyboard.getY(), strip.getBottom());
    // Keys may narrow at small sizes, but never below 12 pixels.
    EXPECT_LE (keyboard.getTotalKeyboardWidth(), (float) keyboard.getWidth());
    EXPECT_GE (keyboard.getKeyWidth(), 12.0f);
}

// From the minimum, 1024 by 600, to the maximum, 4096 by 4096; each case is named by its size,
// such as 1024x600.
INSTANTIATE_TEST_SUITE_P (Sizes, EditorAtEverySize,
    testing::Values (WindowSize { 1024, 600 }, WindowSize { 1100, 600 }, WindowSize { 1252, 640 }, WindowSize { 1251, 640 },
        WindowSize { 1420, 640 }, WindowSize { 2000, 1200 }, WindowSize { 4096, 4096 }),
    [] (const auto& info) { return std::to_string (info.param.width) + "x" + std::to_string (info.param.height); });

TEST_F (EditorTest, AtTheSmallestSizeTheBottomRowGivesWay)
{
    // At this size Cancel no longer follows the full-size formula; it sits 10 pixels from the left
    // edge.
    editor->setSize (1024, 600);

    // "Cancel" and the selectors at the sides, the keyboard on 13-pixel keys between them.
    EXPECT_EQ (editor->getCancelButton().getBounds(), juce::Rectangle<int> (10, 540, 60, 35));
    // 676 is 52 white keys of 13 pixels; the 832 at full size is 52 of 16.
    EXPECT_EQ (editor->getMidiKeyboard().getBounds(), juce::Rectangle<int> (123, 530, 676, 70));
    EXPECT_EQ (editor->getMidiKeyboard().getKeyWidth(), 13.0f);
    EXPECT_EQ (editor->getMidiControlChannelLabel().getBounds(), juce::Rectangle<int> (809, 530, 100, 20));
    EXPECT_EQ (editor->getMidiSwellChannelComboBox().getBounds(), juce::Rectangle<int> (914, 555, 100, 20));
    // The strip 5 pixels from either side, its step buttons a pixel narrower.
    EXPECT_EQ (editor->getSequencerView().getBounds(), juce::Rectangle<int> (5, 498, 1014, 26));
    // The strip spans 1024 − 2 × 5 = 1014 pixels, under its 1056-pixel optimal width; the viewport
    // ends at 30 + 468 = 498, where the strip starts.
    EXPECT_EQ (editor->getViewport().getBounds(), juce::Rectangle<int> (0, 30, 1024, 468));
#if CALVOR_MULTIBUS
    // At this size PANIC sits 16 pixels further left in the multibus build.
    EXPECT_EQ (editor->getPanicButton().getBounds(), juce::Rectangle<int> (934, 5, 50, 20));
#else
    EXPECT_EQ (editor->getPanicButton().getBounds(), juce::Rectangle<int> (950, 5, 50, 20));
#endif

    // Back at full size, the keyboard takes its natural keys again.
    editor->setSize (1420, 640);
    EXPECT_EQ (editor->getMidiKeyboard().getBounds(), juce::Rectangle<int> (294, 570, 832, 70));
}

TEST_F (EditorTest, SizeLimitsAndTheBuildsHeader)
{
    EXPECT_EQ (editor->getWidth(), 1420);
    EXPECT_EQ (editor->getHeight(), 640);
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 1024);
    EXPECT_EQ (constrainer->getMinimumHeight(), 600);
    EXPECT_EQ (constrainer->getMaximumWidth(), 4096);
    EXPECT_EQ (constrainer->getMaximumHeight(), 4096);

    // The multibus window has no reverb controls at all.
    bool hasReverbLabel = false;
    // Only direct children are searched; "Reverb:" must appear exactly when the build is not
    // multibus.
    for (auto* child : editor->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            hasReverbLabel = hasReverbLabel || label->getText() == "Reverb:";
    EXPECT_EQ (hasReverbLabel, ! CALVOR_MULTIBUS);
}

//==============================================================================
TEST_F (EditorTest, RefreshShowsLoadVoicesAndRegistrationChangesMadeElsewhere)
{
    auto* great = engine().getDivisionByName ("Manual I");
    // Stop 1 is drawn so that the note below has something to sound.
    great->enableStop (1, true);
    renderBlock ([] {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        return midi;
    }());
    // The editor updates this label by itself, so the test waits until it shows the processor's
    // count.
    EXPECT_TRUE (UiDriver::runUntil ([&] { return editor->getVoicesValueLabel().getText() == juce::String (processor.getNumberOfActiveVoices()); }));
    EXPECT_GT (processor.getNumberOfActiveVoices(), 0);
    processor.cpuLoad.store (0.379f);
    editor->refresh();
    // 0.379 shows as 37%: the percentage is cut, not rounded.
    EXPECT_EQ (editor->getCpuLoadValueLabel().getText(), "37%");

    // A program change on the audio thread recalls a step; the knobs and couplers follow.
    auto& sequencer = engine().getSequencer();
    auto* pedal = engine().getDivisionByName ("Pedal");
    great->enableStop (1, false);
    great->enableStop (3, true);
    pedal->enableLink (2, true);
    sequencer.captureStateToStep (6);
    great->enableStop (3, false);
    pedal->enableLink (2, false);
    sequencer.captureStateToStep (0);
    // The knob must first show stop 3 off, so the later wait can only succeed through the program
    // change.
    ASSERT_TRUE (UiDriver::runUntil ([&] { return ! editor->getDivisionView (2)->getStopButton (3)->getToggleState(); }));

    juce::MidiBuffer programChange;
    programChange.addEvent (juce::MidiMessage::programChange (1, 6), 0);
    renderBlock (programChange);
    EXPECT_EQ (sequencer.getCurrentStep(), 6);
    EXPECT_TRUE (UiDriver::runUntil ([&] {
        return editor->getDivisionView (2)->getStopButton (3)->getToggleState()
            && editor->getDivisionView (3)->getLinkButton (2)->getToggleState();
    }));
}

TEST_F (EditorTest, KeyboardGreysWhatTheDrawnStopsCannotPlayAndColoursKeySwitches)
{
    auto& keyboard = editor->getMidiKeyboard();
    // Gives the keyboard time to take its first reading of the engine.
    UiDriver::runFor (150);
    // Nothing drawn: nothing playable.
    for (int note : { 21, 60, 108 })
        EXPECT_FALSE (keyboard.isNoteWithinPlayableRange (note)) << note;
    // Notes 22 and 23 are key switches; 24 is an ordinary key.
    EXPECT_TRUE (keyboard.isNoteKeySwitch (22));
    EXPECT_TRUE (keyboard.isNoteKeySwitch (23));
    EXPECT_FALSE (keyboard.isNoteKeySwitch (24));

    auto* great = engine().getDivisionByName ("Manual I");
    great->enableStop (1, true);
    int low = -1, high = -1;
    // The keyboard's playable range must match the division's range exactly: low and high are
    // playable, high + 1 is not.
    great->getAvailableRange (low, high);
    ASSERT_GE (low, 0);
    EXPECT_TRUE (UiDriver::runUntil ([&] { return keyboard.isNoteWithinPlayableRange (low); }));
    EXPECT_TRUE (keyboard.isNoteWithinPlayableRange (high));
    EXPECT_FALSE (keyboard.isNoteWithinPlayableRange (high + 1));
}

TEST_F (EditorTest, ChannelSelectorsAndAControlChannelRestoredFromAState)
{
    // Ids map to channel + 1: id 17 stores channel 16, and id 1 ("All") stores 0, synchronously
    // through the selector's onChange.
    editor->getMidiSwellChannelComboBox().setSelectedId (17, juce::sendNotificationSync);
    EXPECT_EQ (engine().midiSwellChannel.load(), 16);
    editor->getMidiControlChannelComboBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (engine().midiControlChannel.load(), 0);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto json = juce::JSON::parse (state.toString());
    ASSERT_TRUE (json.isObject());
    // The channels are edited in the saved JSON and restored; control channel 5 must then show as
    // id 6.
    json.getDynamicObject()->setProperty ("midi_ctrl_channel", 5);
    json.getDynamicObject()->setProperty ("midi_swell_channel", 3);
    const auto text = juce::JSON::toString (json);
    processor.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());

    EXPECT_TRUE (UiDriver::runUntil ([&] { return editor->getMidiControlChannelComboBox().getSelectedId() == 6; }));
    // The swell channel selector keeps what it showed.
    EXPECT_EQ (editor->getMidiSwellChannelComboBox().getSelectedId(), 17);
}

//==============================================================================
TEST_F (EditorTest, SequencerStripStoresInProgramModeBehindTheOverlay)
{
    auto& sequencer = engine().getSequencer();
    auto& strip = editor->getSequencerView();
    auto* set = findButton (strip, "Set");
    auto* step5 = findButton (strip, "5");
    auto* step2 = findButton (strip, "2");
    ASSERT_TRUE (set != nullptr && step5 != nullptr && step2 != nullptr);

    UiDriver driver (*editor);
    // The centre of a component, in editor coordinates, which is the form the driver's clicks
    // take.
    auto at = [&] (juce::Component& c) { return editor->getLocalPoint (&c, c.getLocalBounds().getCentre()); };

    // "Set" shows the overlay; a click on the overlay stores nothing and hides it.
    auto* great = engine().getDivisionByName ("Manual I");
    great->enableStop (4, true);
    driver.click (at (*set));
    EXPECT_TRUE (editor->getOverlay().isVisible());
    // The click lands on the overlay above Cancel, so it only leaves program mode; Cancel itself
    // would clear the registration.
    driver.click (at (editor->getCancelButton())); // covered by the overlay
    EXPECT_FALSE (editor->getOverlay().isVisible());
    EXPECT_TRUE (great->isStopEnabled (4)); // "Cancel" was not reached
    // Step button "5" is step index 4, where nothing has been stored yet.
    EXPECT_FALSE (sequencer.getStep (4).divisions[2].stops[4]);
    EXPECT_EQ (sequencer.getCurrentStep(), 0);

    // "Set" then step 5 stores the registration into step 5 and makes it current.
    driver.click (at (*set));
    driver.click (at (*step5));
    EXPECT_FALSE (editor->getOverlay().isVisible());
    EXPECT_EQ (sequencer.getCurrentStep(), 4);
    EXPECT_TRUE (sequencer.getStep (4).divisions[2].stops[4]);

    // The lit step goes out on a registration change and returns on recall.
    EXPECT_TRUE (UiDriver::runUntil ([&] { return step5->getToggleState(); }));
    // Drawing another stop changes the registration, so the lit step goes out; recalling the step
    // restores what was stored, without stop 5.
    great->enableStop (5, true);
    EXPECT_TRUE (UiDriver::runUntil ([&] { return ! step5->getToggleState(); }));
    driver.click (at (*step5));
    EXPECT_TRUE (UiDriver::runUntil ([&] { return step5->getToggleState(); }));
    EXPECT_FALSE (great->isStopEnabled (5));
}

//==============================================================================
TEST_F (EditorTest, PanicReleasesEveryVoiceAfterTheNextBlockAndCancelClearsTheRegistration)
{
    auto* great = engine().getDivisionByName ("Manual I");
    auto* swell = engine().getDivision (0);
    great->enableStop (1, true);
    great->enableLink (0, true);
    swell->setTremulantEnabled (true);
    juce::MidiBuffer chord;
    for (int note : { 48, 55, 60 })
        chord.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
    renderBlock (chord);
    ASSERT_GT (processor.getNumberOfActiveVoices(), 0);

    UiDriver driver (*editor);
    driver.clickOn (editor->getPanicButton());
    // Panic only raises a request; the blocks that follow release the voices.
    EXPECT_TRUE (processor.allNotesOffRequested.load());
    // Up to 400 blocks, four seconds of audio, for the release tails to end.
    for (int i = 0; i < 400 && processor.getNumberOfActiveVoices() > 0; ++i)
        renderBlock();
    EXPECT_EQ (processor.getNumberOfActiveVoices(), 0);
    EXPECT_FALSE (engine().getKeyboardState().isNoteOn (1, 60));

    driver.clickOn (editor->getCancelButton());
    for (int d = 0; d < engine().getNumDivisions(); ++d)
    {
        auto* division = engine().getDivision (d);
        for (int i = 0; i < division->getStopsCount(); ++i)
            EXPECT_FALSE (division->isStopEnabled (i));
        for (int j = 0; j < division->getLinksCount(); ++j)
            EXPECT_FALSE (division->isLinkEnabled (j));
        EXPECT_FALSE (division->tremulantEnabled.load());
    }
    // The knob view follows the cleared link too.
    EXPECT_FALSE (editor->getDivisionView (2)->getLinkButton (0)->getToggleState());
}

//==============================================================================
TEST_F (EditorTest, TuningPanelOpensFromTheButtonAndClosesWithTheWindow)
{
    UiDriver driver (*editor);
    driver.clickOn (editor->getTuningButton());
    ASSERT_NE (editor->getTuningCallOut(), nullptr);
    juce::Component::SafePointer<juce::CallOutBox> box (editor->getTuningCallOut());

    // The host closes the window while the panel is open: nothing is left pointing into it.
    editor.reset();
    // Deleting the editor, the panel's parent, must take the box with it; after 100 ms the safe
    // pointer is null.
    UiDriver::runFor (100);
    EXPECT_EQ (box.getComponent(), nullptr);
}

#if ! CALVOR_MULTIBUS
// The chord is held for 50 blocks (0.5 s) and released. Then 150 blocks (1.5 s) pass before the
// left-channel RMS of 20 blocks (0.2 s) is averaged. `afterRelease` runs just after the release,
// and the stop is pushed in at the end so the next call starts the same way.
float tailLevel (EditorTest& test, std::function<void()> afterRelease = {})
{
    // A short chord, released, then the reverb's level a second and a half later.
    auto* great = test.engine().getDivisionByName ("Manual I");
    great->enableStop (1, true);
    juce::MidiBuffer on, off;
    for (int note : { 48, 60, 64, 67 })
    {
        on.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
        off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    }
    test.renderBlock (on);
    for (int i = 0; i < 50; ++i)
        test.renderBlock();
    test.renderBlock (off);
    if (afterRelease)
        afterRelease();
    for (int i = 0; i < 150; ++i)
        test.renderBlock();
    double sum = 0.0;
    for (int i = 0; i < 20; ++i)
    {
        auto block = test.renderBlock();
        sum += block.getRMSLevel (0, 0, block.getNumSamples());
    }
    great->enableStop (1, false);
    return (float) (sum / 20.0);
}

TEST_F (EditorTest, ImpulseResponseSelectorSwitchesTheRoom)
{
    auto& selector = editor->getReverbIrComboBox();
    auto* global = calvor::EngineGlobal::getInstance();
    // One entry per room; each entry's id is the room index + 1.
    ASSERT_EQ (selector.getNumItems(), (int) global->irs.size());
    EXPECT_EQ (selector.getSelectedId(), engine().getCurrentIR() + 1);

    int longest = 0, shortest = 0;
    for (int i = 0; i < (int) global->irs.size(); ++i)
    {
        // The comparisons are strict, so on a tie the lower index is kept.
        if (global->irs[(size_t) i].buffer.getNumSamples() > global->irs[(size_t) longest].buffer.getNumSamples())
            longest = i;
        if (global->irs[(size_t) i].buffer.getNumSamples() < global->irs[(size_t) shortest].buffer.getNumSamples())
            shortest = i;
    }

    selector.setSelectedId (shortest + 1, juce::sendNotificationSync);
    EXPECT_EQ (engine().getCurrentIR(), shortest);
    const float shortTail = tailLevel (*this);

    selector.setSelectedId (longest + 1, juce::sendNotificationSync);
    EXPECT_EQ (engine().getCurrentIR(), longest);
    const float longTail = tailLevel (*this);
    // The longest room's tail must be more than four times the shortest's.
    EXPECT_GT (longTail, shortTail * 4.0f) << longTail << " " << shortTail;

    // A new window selects the entry already current, which queues no switch: the room's tail
    // goes on as if no window had opened.
    std::unique_ptr<CalvorAudioProcessorEditor> second;
    const float withNewWindow = tailLevel (*this, [&] {
        second = std::make_unique<CalvorAudioProcessorEditor> (processor);
        UiDriver::runFor (100);
    });
    // Within 30% of the tail measured with no new window.
    EXPECT_NEAR (withNewWindow / longTail, 1.0f, 0.3f);
}

// A saved room index outside the rooms restores as none saved: the first room, which a new
// window shows selected (one past the largest int overflowed as the selector's entry number).
TEST_F (EditorTest, AnImpulseResponseIndexOutsideTheRoomsRestoresTheFirstRoom)
{
    for (const char* saved : { "99", "-1", "2147483647", "100000000000000000000" })
    {
        SCOPED_TRACE (saved);
        engine().setReverbIR (4);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        // The replace needs the state text to hold exactly the text "ir": 4; the next assertion
        // catches a text the replace left unchanged.
        const auto text = state.toString().replace ("\"ir\": 4", juce::String ("\"ir\": ") + saved);
        ASSERT_TRUE (text.contains (saved));
        processor.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
        // One block lets the restored room index take effect in the engine.
        renderBlock();
        EXPECT_EQ (engine().getCurrentIR(), 0);

        CalvorAudioProcessorEditor fresh (processor);
        UiDriver::runFor (100); // the selector's first change notification arrives
        EXPECT_EQ (fresh.getReverbIrComboBox().getSelectedId(), 1);
        EXPECT_EQ (engine().getCurrentIR(), 0);

        // Afterwards the selector still switches rooms: id 3 is room 2.
        fresh.getReverbIrComboBox().setSelectedId (3, juce::sendNotificationSync);
        EXPECT_EQ (engine().getCurrentIR(), 2);
    }
}
#endif

} // namespace
