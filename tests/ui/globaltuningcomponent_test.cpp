#include <gtest/gtest.h>

#include "support/pitch.h"
#include "PluginProcessor.h"
#include "calvor/globals.h"
#include "support/alloccounter.h"
#include "support/uidriver.h"
#include "support/organfixture.h"
#include "ui/GlobalTuningComponent.h"

#include <cmath>
#include <vector>

namespace
{
using calvor::test::findChild;
using calvor::test::ScopedOrgan;
using ui::GlobalTuningComponent;
using BoxPointer = juce::Component::SafePointer<juce::CallOutBox>;

using calvor::test::oneStopOrgan;

bool always (juce::Component&) { return true; }

/** A control of the panel by what a player reads on it; "slider" and "scale box" by type. Only
    the panel's own children count (the slider's text box and the combo box hold labels too). */
juce::Component* partOf (GlobalTuningComponent& panel, const juce::String& name)
{
    if (name == "slider")
        return findChild<juce::Slider> (panel, always);
    if (name == "scale box")
        return findChild<juce::ComboBox> (panel, always);

    for (auto* child : panel.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == name)
            return label;
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == name)
            return button;
    }
    return nullptr;
}

/** Types into the slider's text box and presses return, as a player does. */
void typeFrequency (GlobalTuningComponent& panel, const juce::String& text)
{
    auto* slider = findChild<juce::Slider> (panel, always);
    auto* box = findChild<juce::Label> (*slider, always);
    ASSERT_NE (box, nullptr);
    box->setText (text, juce::sendNotificationSync);
}

/** Picks a temperament from the scale box's menu (the menu itself needs a screen). */
void chooseScale (GlobalTuningComponent& panel, const juce::String& text)
{
    auto* box = findChild<juce::ComboBox> (panel, always);
    for (int i = 0; i < box->getNumItems(); ++i)
        if (box->getItemText (i) == text)
            box->setSelectedId (box->getItemId (i), juce::sendNotificationSync);
}

using calvor::test::measurePitch;

/** One instance of the organ with its only stop drawn, rendered on the test thread. */
struct Instance
{
    Instance()
    {
        processor.prepareToPlay (48000.0, 480);
        *processor.getHostParameters().reverbWet = 0.0f;
        processor.getEngine().getDivision (0)->enableStop (0, true);
    }

    /** Renders `seconds` and returns every output channel summed. */
    std::vector<float> render (double seconds, int noteOn = -1)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (CALVOR_MULTIBUS ? 8 : 2, 480);
        for (int block = 0; block < (int) (seconds * 100.0); ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0 && noteOn >= 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, noteOn, (juce::uint8) 100), 0);
            processor.processBlock (buffer, midi);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                float sum = 0.0f;
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    sum += buffer.getSample (c, i);
                out.push_back (sum);
            }
        }
        return out;
    }

    /** The pitch of A4 played now and held for a second. A host renders all the time, so a
        block goes first: it serves any voice-kill request a tuning change left. */
    double pitchOfA()
    {
        render (0.05);
        const auto recording = render (1.2, 69);
        const std::vector<float> steady (recording.begin() + 9600, recording.end());
        return measurePitch (steady, 48000.0);
    }

    CalvorAudioProcessor processor;
};

/** A fresh home with a one-stop organ (so that rebuilding is quick), and the editor stand-in the
    panel opens on. */
class TuningPanelTest : public testing::Test
{
protected:
    TuningPanelTest()
    {
        parent.setSize (800, 500);
        parent.setVisible (true);
    }

    void TearDown() override
    {
        // Closed boxes are deleted by the message loop.
        for (int i = 0; i < 50 && juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    static GlobalTuningComponent* panelIn (BoxPointer& box)
    {
        return box != nullptr ? dynamic_cast<GlobalTuningComponent*> (box->getChildComponent (0)) : nullptr;
    }

    void click (GlobalTuningComponent& panel, const juce::String& name)
    {
        driver.clickOn (*partOf (panel, name));
    }

    /** Runs the message loop for 30 ms and tells whether the box has gone. The framework also
        dismisses a call-out 200 ms after it opened when the process is not in the foreground
        (as under test), so a box gone this soon after a quick click was closed by the click. */
    static bool closesAtOnce (BoxPointer& box)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        return box == nullptr;
    }

    /** Runs the message loop until the box is gone, however it is closed (at most a second). */
    static void waitUntilClosed (BoxPointer& box)
    {
        for (int i = 0; i < 50 && box != nullptr; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    juce::File settingsFile() const
    {
        return juce::File ("~/.config").getChildFile (calvor::EngineGlobal::getApplicationName() + ".settings");
    }

    ScopedOrgan organ { { { "A" } }, oneStopOrgan };
    calvor::EngineGlobal& global = *calvor::EngineGlobal::getInstance();
    juce::Component parent;
    const juce::Rectangle<int> tuningButton { 700, 3, 24, 24 };
    calvor::test::UiDriver driver { parent };
};

TEST_F (TuningPanelTest, Layout)
{
    GlobalTuningComponent panel { global };

    struct Case
    {
        int width, height;
        const char* part;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        { 240, 144, "Global tuning settings", { 6, 6, 228, 20 } },
        { 240, 144, "Mid-A frequency", { 6, 44, 120, 20 } },
        { 240, 144, "slider", { 126, 44, 108, 20 } },
        { 240, 144, "Scale", { 6, 70, 80, 20 } },
        { 240, 144, "scale box", { 86, 70, 148, 20 } },
        { 240, 144, "Default", { 6, 118, 60, 20 } },
        { 240, 144, "OK", { 108, 118, 60, 20 } },
        { 240, 144, "Cancel", { 174, 118, 60, 20 } },
        // Too small: every piece is at most what is left, never negative.
        { 100, 60, "Global tuning settings", { 6, 6, 88, 20 } },
        { 100, 60, "Mid-A frequency", { 6, 44, 88, 10 } },
        { 100, 60, "slider", { 94, 44, 0, 10 } },
        { 100, 60, "scale box", { 86, 54, 8, 0 } },
        { 100, 60, "Default", { 6, 54, 60, 0 } },
        { 100, 60, "OK", { 66, 54, 0, 0 } },
        { 100, 60, "Cancel", { 66, 54, 28, 0 } },
        { 8, 8, "Global tuning settings", { 6, 6, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.part) + " at " + juce::String (c.width) + "x" + juce::String (c.height));
        panel.setSize (c.width, c.height);
        auto* part = partOf (panel, c.part);
        ASSERT_NE (part, nullptr);
        EXPECT_EQ (part->getBounds(), c.bounds);
    }
}

TEST_F (TuningPanelTest, ShowsTheTuningInForce)
{
    global.tuningFrequency = 432.0f;
    global.scale.type = calvor::Scale::Kirnberger;
    GlobalTuningComponent panel { global };
    panel.setSize (240, 144);

    EXPECT_EQ (panel.getTuningFrequency(), 432.0f);
    EXPECT_EQ (panel.getTuningScaleType(), (int) calvor::Scale::Kirnberger);

    auto& box = *findChild<juce::ComboBox> (panel, always);
    const char* const names[] = { "Pythagorean", "Meantone", "Werckmeister", "Kirnberger", "Well tempered", "Equal tempered",
        "Ahrend", "Vallotti", "Kellner", "Lehman", "Just intonation / C" };
    ASSERT_EQ (box.getNumItems(), 11);
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), names[i]);
    }
    EXPECT_EQ (box.getText(), "Kirnberger");

    auto& slider = *findChild<juce::Slider> (panel, always);
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::IncDecButtons);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxLeft);
    EXPECT_TRUE (slider.isTextBoxEditable());
    EXPECT_EQ (findChild<juce::Label> (slider, always)->getText(), "432Hz");

    auto& title = *dynamic_cast<juce::Label*> (partOf (panel, "Global tuning settings"));
    EXPECT_EQ (title.findColour (juce::Label::textColourId), juce::Colour (0xFFFFFFE0));
    EXPECT_EQ (title.getJustificationType(), juce::Justification::centred);
    EXPECT_FLOAT_EQ (title.getFont().getHeight(), juce::Label().getFont().getHeight() * 1.2f);

    const std::pair<const char*, juce::Colour> buttons[] = { { "Default", { 70, 96, 22 } }, { "OK", { 102, 102, 51 } }, { "Cancel", { 102, 102, 51 } } };
    for (const auto& [text, colour] : buttons)
        EXPECT_EQ (partOf (panel, text)->findColour (juce::TextButton::buttonColourId), colour) << text;

    // Typed values stay within 350 to 550 Hz and on whole hertz.
    const std::pair<const char*, float> typed[] = { { "600", 550.0f }, { "300Hz", 350.0f }, { "437.6", 438.0f }, { "415 Hz", 415.0f } };
    for (const auto& [text, expected] : typed)
    {
        typeFrequency (panel, text);
        EXPECT_EQ (panel.getTuningFrequency(), expected) << text;
    }
    // The slider's buttons step by one hertz.
    panel.setTopLeftPosition (0, 0);
    parent.addAndMakeVisible (panel);
    auto* decrement = findChild<juce::Button> (slider, [] (juce::Button& b) { return b.getButtonText() == "-"; });
    ASSERT_NE (decrement, nullptr);
    driver.clickOn (*decrement);
    EXPECT_EQ (panel.getTuningFrequency(), 414.0f);

    EXPECT_EQ (global.tuningFrequency, 432.0f); // nothing applied
}

TEST_F (TuningPanelTest, OkWithUnchangedValuesClosesAndAppliesNothing)
{
    // A note held from MIDI would be cut by a rebuild.
    Instance instance;
    instance.render (0.1, 69);
    ASSERT_GT (instance.processor.getNumberOfActiveVoices(), 0);

    auto box = GlobalTuningComponent::launch (tuningButton, &parent, global);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getParentComponent(), &parent);
    auto* panel = panelIn (box);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getBounds().getWidth(), 240);
    EXPECT_EQ (panel->getBounds().getHeight(), 144);

    click (*panel, "OK");
    EXPECT_TRUE (closesAtOnce (box));

    instance.render (0.1);
    EXPECT_GT (instance.processor.getNumberOfActiveVoices(), 0);
    EXPECT_TRUE (instance.processor.getEngine().getKeyboardState().isNoteOn (1, 69));
    EXPECT_FALSE (settingsFile().exists());
    EXPECT_EQ (global.tuningFrequency, 440.0f);
    EXPECT_EQ (global.scale.type, calvor::Scale::EqualTempered);
}

TEST_F (TuningPanelTest, ATemperamentChangeRebuildsAndSaves)
{
    auto& rank = *global.getStopByName ("A");
    const float a = rank.pipes[69 - rank.noteMin]->getPipeFrequency();
    const float cSharp = rank.pipes[61 - rank.noteMin]->getPipeFrequency();

    auto box = GlobalTuningComponent::launch (tuningButton, &parent, global);
    auto* panel = panelIn (box);
    chooseScale (*panel, "Werckmeister");
    click (*panel, "OK");
    waitUntilClosed (box);

    EXPECT_EQ (global.scale.type, calvor::Scale::Werckmeister);
    EXPECT_EQ (global.tuningFrequency, 440.0f);
    // Every pipe has its new pitch (A keeps its own) and is generated again.
    EXPECT_FLOAT_EQ (rank.pipes[69 - rank.noteMin]->getPipeFrequency(), a);
    EXPECT_GT (std::abs (rank.pipes[61 - rank.noteMin]->getPipeFrequency() - cSharp), 0.1f);
    EXPECT_FALSE (global.hasPipesToGenerate());

    ASSERT_TRUE (settingsFile().existsAsFile());
    juce::PropertiesFile settings (settingsFile(), {});
    EXPECT_EQ (settings.getIntValue ("tuningTemperament", -1), (int) calvor::Scale::Werckmeister);
    EXPECT_EQ (settings.getDoubleValue ("tuningFrequency"), 440.0);
}

TEST_F (TuningPanelTest, DefaultShowsOnlyAndOkAppliesIt)
{
    global.tuningFrequency = 432.0f;
    global.scale.type = calvor::Scale::Kirnberger;

    // "Default" then "Cancel": nothing changes.
    auto box = GlobalTuningComponent::launch (tuningButton, &parent, global);
    auto* panel = panelIn (box);
    click (*panel, "Default");
    EXPECT_EQ (panel->getTuningFrequency(), 440.0f);
    EXPECT_EQ (panel->getTuningScaleType(), (int) calvor::Scale::EqualTempered);
    EXPECT_EQ (global.tuningFrequency, 432.0f);
    click (*panel, "Cancel");
    EXPECT_TRUE (closesAtOnce (box));
    EXPECT_EQ (global.tuningFrequency, 432.0f);
    EXPECT_EQ (global.scale.type, calvor::Scale::Kirnberger);
    EXPECT_FALSE (settingsFile().exists());

    // Opened again it shows the values in force, not the cancelled ones; "Default" then "OK".
    box = GlobalTuningComponent::launch (tuningButton, &parent, global);
    panel = panelIn (box);
    EXPECT_EQ (panel->getTuningFrequency(), 432.0f);
    EXPECT_EQ (panel->getTuningScaleType(), (int) calvor::Scale::Kirnberger);
    click (*panel, "Default");
    click (*panel, "OK");
    waitUntilClosed (box);
    EXPECT_EQ (global.tuningFrequency, 440.0f);
    EXPECT_EQ (global.scale.type, calvor::Scale::EqualTempered);
    EXPECT_TRUE (settingsFile().existsAsFile());
}

TEST_F (TuningPanelTest, OneOkRetunesEveryInstance)
{
    Instance first, second;
    juce::Component otherParent;
    otherParent.setSize (800, 500);
    otherParent.setVisible (true);

    // The other window's panel opened first; the later one is in front.
    auto otherBox = GlobalTuningComponent::launch (tuningButton, &otherParent, global);
    auto box = GlobalTuningComponent::launch (tuningButton, &parent, global);
    auto* panel = panelIn (box);
    typeFrequency (*panel, "415");
    click (*panel, "OK");

    // The other panel keeps the values it opened with.
    ASSERT_NE (otherBox, nullptr);
    EXPECT_EQ (panelIn (otherBox)->getTuningFrequency(), 440.0f);
    GlobalTuningComponent::closeCallOut (otherBox);
    waitUntilClosed (box);

    EXPECT_NEAR (first.pitchOfA(), 415.0, 0.5);
    EXPECT_NEAR (second.pitchOfA(), 415.0, 0.5);
    juce::PropertiesFile settings (settingsFile(), {});
    EXPECT_EQ (settings.getDoubleValue ("tuningFrequency"), 415.0);
}

// Memory running out while "OK" rebuilds the ranks and saves the tuning: nothing may reach the
// message loop, which would take the host down with it. The settings file holds what the
// standalone program keeps there (its device setup and the organ's state), more than the memory
// left allows to read back before saving. The panel closes, the file keeps what it held, the
// pipes that could not be generated stay silent, and the regeneration timer makes them at the new
// pitch once memory is back.
TEST_F (TuningPanelTest, OkWithoutMemoryThrowsNothingAndThePipesFollowLater)
{
    Instance instance;

    juce::PropertiesFile::Options options;
    options.applicationName = calvor::EngineGlobal::getApplicationName();
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    juce::MemoryBlock organState;
    instance.processor.getStateInformation (organState);
    const auto standaloneState = organState.toBase64Encoding();
    {
        juce::PropertiesFile standalone (options);
        standalone.setValue ("audioSetup", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"default\"/>");
        standalone.setValue ("filterState", standaloneState);
        ASSERT_TRUE (standalone.save());
        ASSERT_GT (standalone.getFile().getSize(), 4096);
    }

    auto box = GlobalTuningComponent::launch (tuningButton, &parent, global);
    auto* panel = panelIn (box);
    ASSERT_NE (panel, nullptr);
    typeFrequency (*panel, "415");
    {
        const calvor::test::ScopedAllocationFailure noMemory (4096);
        EXPECT_NO_THROW (click (*panel, "OK"));
        EXPECT_GT (noMemory.getFailures(), 0u);
    }
    EXPECT_TRUE (global.hasPipesToGenerate());
    EXPECT_EQ (global.tuningFrequency, 415.0f);
    waitUntilClosed (box);
    EXPECT_EQ (box, nullptr);
    EXPECT_EQ (juce::PropertiesFile (options).getValue ("filterState"), standaloneState);

    for (int i = 0; i < 150 && global.hasPipesToGenerate(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (global.hasPipesToGenerate());
    EXPECT_NEAR (instance.pitchOfA(), 415.0, 0.5);
}

TEST_F (TuningPanelTest, AParentDeletedWhileThePanelIsOpen)
{
    for (const bool closedByParent : { false, true })
    {
        SCOPED_TRACE (closedByParent ? "closed by the parent's destructor" : "left open");
        auto window = std::make_unique<juce::Component>();
        window->setSize (800, 500);
        window->setVisible (true);
        auto box = GlobalTuningComponent::launch (tuningButton, window.get(), global);
        juce::Component::SafePointer<GlobalTuningComponent> panel (panelIn (box));
        ASSERT_NE (panel, nullptr);

        // A value that "OK" would apply, and the actions as a late click would run them.
        typeFrequency (*panel, "430");
        const auto ok = panel->onOk;
        const auto cancel = panel->onCancel;

        if (closedByParent)
        {
            GlobalTuningComponent::closeCallOut (box);
            EXPECT_EQ (box, nullptr);
            EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        }
        window.reset();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (box, nullptr);
        EXPECT_EQ (panel, nullptr);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

        // With the box gone both actions do nothing.
        ok();
        cancel();
        GlobalTuningComponent::closeCallOut (box);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (global.tuningFrequency, 440.0f);
        EXPECT_FALSE (settingsFile().exists());
    }
}

} // namespace
