#include <gtest/gtest.h>

#include "support/uidriver.h"
#include "ui/CustomMidiKeyboard.h"

#include <vector>

namespace
{

const juce::Colour white { 0xFFFFFFFF };
const juce::Colour black { 0xFF000000 };
const juce::Colour greyWhite = juce::Colour (0xFFD3D3D3).darker (0.4f);
const juce::Colour greyBlack = juce::Colour (0xFF555555).darker (0.4f);
const juce::Colour switchWhite { 0xFF90EE90 };
const juce::Colour switchBlack = juce::Colour (0xFF90EE90).darker (0.4f);

bool isBlack (int note)
{
    return juce::MidiMessage::isMidiNoteBlack (note);
}

/** The keyboard as the editor sets it up: keys 21 to 108, no scroll buttons, 70 pixels high. */
class KeyboardTest : public testing::Test
{
protected:
    KeyboardTest()
    {
        keyboard.setScrollButtonsVisible (false);
        keyboard.setAvailableRange (21, 108);
        keyboard.setSize ((int) keyboard.getTotalKeyboardWidth(), 70);
        keyboard.setVisible (true);
    }

    /** Where a key shows its fill: low on a white key (below the black keys, above the note
        names), in the bottom eighth of a black key (the framework brightens the rest). */
    juce::Point<int> probeFor (int note) const
    {
        const auto key = keyboard.getRectangleForKey (note);
        return { (int) key.getCentreX(), isBlack (note) ? (int) key.getBottom() - 2 : 52 };
    }

    juce::Colour pixelOf (const juce::Image& image, int note) const
    {
        const auto p = probeFor (note);
        return image.getPixelAt (p.x, p.y);
    }

    juce::Image paint()
    {
        return keyboard.createComponentSnapshot (keyboard.getLocalBounds(), true, 1.0f);
    }

    juce::MidiKeyboardState state;
    CustomMidiKeyboard keyboard { state, juce::KeyboardComponentBase::horizontalKeyboard };
};

TEST_F (KeyboardTest, KeysOutsideThePlayableRangeAreGreyed)
{
    // Built on the framework's full range, nothing is greyed.
    auto image = paint();
    for (int note : { 21, 22, 60, 61, 108 })
        EXPECT_EQ (pixelOf (image, note), isBlack (note) ? black : white) << note;

    struct Case
    {
        int low, high, playableLow, playableHigh;
    };
    const Case cases[] = {
        { 0, 0, 0, 0 }, // no stop drawn: every key from 21 to 108 is greyed
        { 36, 96, 36, 96 },
        { 60, 50, 60, 60 }, // a high bound below the low one is raised to it
        { 21, 108, 21, 108 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.low) + " to " + juce::String (c.high));
        keyboard.setPlayableRange (c.low, c.high);
        image = paint();

        for (int note = 21; note <= 108; ++note)
        {
            const bool playable = c.playableLow <= note && note <= c.playableHigh;
            EXPECT_EQ (keyboard.isNoteWithinPlayableRange (note), playable) << note;
            const auto expected = isBlack (note) ? (playable ? black : greyBlack) : (playable ? white : greyWhite);
            EXPECT_EQ (pixelOf (image, note).getARGB(), expected.getARGB()) << note;
        }
    }
}

TEST_F (KeyboardTest, KeySwitchesAreGreenInsideAndOutsideThePlayableRange)
{
    EXPECT_FALSE (keyboard.isNoteKeySwitch (22));
    keyboard.setKeySwitches ({ 22, 23 });
    EXPECT_TRUE (keyboard.isNoteKeySwitch (22));
    EXPECT_TRUE (keyboard.isNoteKeySwitch (23));
    EXPECT_FALSE (keyboard.isNoteKeySwitch (24));

    for (auto range : { std::pair { 0, 0 }, std::pair { 21, 108 }, std::pair { 36, 96 } })
    {
        SCOPED_TRACE (juce::String (range.first) + " to " + juce::String (range.second));
        keyboard.setPlayableRange (range.first, range.second);
        const auto image = paint();
        EXPECT_EQ (pixelOf (image, 22).getARGB(), switchBlack.getARGB());
        EXPECT_EQ (pixelOf (image, 23).getARGB(), switchWhite.getARGB());
        // Their neighbours follow the range.
        const bool low = range.first <= 21 && 21 <= range.second;
        EXPECT_EQ (pixelOf (image, 21).getARGB(), (low ? white : greyWhite).getARGB());
        EXPECT_EQ (pixelOf (image, 24).getARGB(), (range.first <= 24 && 24 <= range.second ? white : greyWhite).getARGB());
    }

    // A new set replaces the old one.
    keyboard.setKeySwitches ({ 24 });
    keyboard.setPlayableRange (0, 0);
    const auto image = paint();
    EXPECT_EQ (pixelOf (image, 22).getARGB(), greyBlack.getARGB());
    EXPECT_EQ (pixelOf (image, 23).getARGB(), greyWhite.getARGB());
    EXPECT_EQ (pixelOf (image, 24).getARGB(), switchWhite.getARGB());
}

struct NoteRecorder : juce::MidiKeyboardState::Listener
{
    struct Event
    {
        bool on;
        int channel, note;
        bool operator== (const Event& o) const { return on == o.on && channel == o.channel && note == o.note; }
    };

    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float) override { events.push_back ({ true, channel, note }); }
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float) override { events.push_back ({ false, channel, note }); }

    std::vector<Event> events;
};

// The framework's keyboard asks its window whether a point is really on it, so this one needs a
// window: it runs under a virtual X server.
TEST_F (KeyboardTest, ClicksOnGreyedKeysPlayOnChannelOne)
{
    calvor::test::UiDriver window (keyboard);
    NoteRecorder recorder;
    state.addListener (&recorder);
    keyboard.setPlayableRange (0, 0);
    keyboard.setKeySwitches ({ 22, 23 });

    // A white key, a black key and a key switch, all outside the playable range.
    for (int note : { 60, 61, 22 })
    {
        SCOPED_TRACE (note);
        recorder.events.clear();
        const auto where = keyboard.getRectangleForKey (note).getCentre().toInt();

        EXPECT_EQ (window.press (where), &keyboard);
        EXPECT_TRUE (state.isNoteOn (1, note));
        window.release (where);
        EXPECT_FALSE (state.isNoteOn (1, note));

        const std::vector<NoteRecorder::Event> expected { { true, 1, note }, { false, 1, note } };
        EXPECT_EQ (recorder.events, expected);
    }

    state.removeListener (&recorder);
}

} // namespace
