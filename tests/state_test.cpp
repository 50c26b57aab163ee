/*
 * Tests how CalvorAudioProcessor saves and restores its state, what host parameters it exposes,
 * and how its programs behave. Each test first creates a ScopedOrgan with a definition from
 * organWith, then constructs the processor, whose division gain parameters follow that organ's
 * division count. State leaves as JSON text through getStateInformation and returns through
 * setStateInformation. The tests require exact round trips, partial restores into an organ with
 * fewer divisions, and that damaged or out-of-range values are either skipped or read as missing.
 * Programs are sequencer steps, and selecting one first stores the live registration into the
 * current step.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "support/organfixture.h"

#include <initializer_list>
#include <utility>

namespace
{
using calvor::test::ScopedOrgan;

// Builds an organ definition with the given number of divisions, named D0 upwards. Each has a
// tremulant, a link to D0 and two stops, S and T, on pipe A. For example, organWith (2) yields
// divisions D0 and D1.
juce::String organWith (int divisions)
{
    juce::StringArray parts;
    for (int i = 0; i < divisions; ++i)
        parts.add (R"({"name": "D)" + juce::String (i) + R"(", "tremulant": true, "link": ["D0"], "stops": [{"name": "S", "pipe": "A"}, {"name": "T", "pipe": "A"}]})");
    return R"({"divisions": [)" + parts.joinIntoString (", ") + "]}";
}

// Returns the saved state as text. Tests compare these strings for equality, so the output for the
// same state must be identical each time.
juce::String save (CalvorAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block.toString();
}

// Passes the UTF-8 byte count rather than the character count, so the size matches the bytes
// handed over.
void restore (CalvorAudioProcessor& processor, const juce::String& text)
{
    processor.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}

TEST (Parameters, OrderIdentifiersNamesAndSteps)
{
    ScopedOrgan organ ({ { "A" } }, organWith (4));
    CalvorAudioProcessor processor;
    const auto& list = processor.getParameters();
    // Six parameters: the reverb and volume globals, then one gain for each of the four divisions.
    ASSERT_EQ (list.size(), 6);

    const char* ids[] = { "reverb_wet", "volume", "gain_0", "gain_1", "gain_2", "gain_3" };
    const char* names[] = { "Reverb", "Volume", "D0 gain", "D1 gain", "D2 gain", "D3 gain" };
    const float defaults[] = { 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    for (int i = 0; i < 6; ++i)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (list[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), ids[i]);
        EXPECT_EQ (p->getName (100), names[i]);
        EXPECT_FLOAT_EQ (p->get(), defaults[i]);
        // A step of 0.01 means written values snap to the nearest hundredth.
        EXPECT_FLOAT_EQ (p->getNormalisableRange().interval, 0.01f);
    }
    // Two globals come first, so division 2's gain must be the very same object as entry 4 of the
    // host list.
    EXPECT_EQ (processor.getEngine().getDivision (2)->gainParameter, list[4]);

    auto& parameters = processor.getHostParameters();
    // The list mixes an unknown id (gain_7), a bare number, a duplicated id and an entry with no
    // value. None of these may stop the other entries from being read.
    parameters.fromVar (juce::JSON::parse (R"([{"id": "volume", "value": 0.123}, {"id": "gain_7", "value": 1}, 5,
                                               {"id": "reverb_wet", "value": 0.9}, {"id": "reverb_wet", "value": 0.3}, {"id": "gain_1"}])"));
    // 0.123 snaps to 0.12 on the 0.01 grid.
    EXPECT_FLOAT_EQ (parameters.volume->get(), 0.12f);
    // With a duplicated id, the later entry wins.
    EXPECT_FLOAT_EQ (parameters.reverbWet->get(), 0.3f);
    // The entry without a value leaves gain_1 at 0 rather than its 0.5 default.
    EXPECT_FLOAT_EQ (parameters.divisionGains[1]->get(), 0.0f);
}

TEST (PluginState, SavedStateRestoresIntoANewInstanceUnchanged)
{
    ScopedOrgan organ ({ { "A" } }, organWith (2));
    juce::String text;
    {
        CalvorAudioProcessor processor;
        auto& engine = processor.getEngine();
        engine.midiControlChannel = 5;
        engine.midiSwellChannel = 16;
        engine.getDivision (0)->midiChannel = 2;
        engine.getSequencer().setStep (3, true);
        engine.getDivision (1)->enableStop (1, true);
        engine.getDivision (1)->enableLink (0, true);
        engine.getSequencer().captureStateToStep (3);
        engine.getDivision (0)->enableStop (0, true); // live registration differs from the step
        // Selects room 4, which the restored instance must report as its current room.
        engine.postReverbIR (4);
        *processor.getHostParameters().volume = 0.8f;
        text = save (processor);
    }
    // The saved text is a JSON object laid out over several lines.
    EXPECT_TRUE (text.startsWith ("{") && text.containsChar ('\n'));

    CalvorAudioProcessor restored;
    restore (restored, text);
    auto& engine = restored.getEngine();
    EXPECT_EQ (engine.midiControlChannel.load(), 5);
    EXPECT_EQ (engine.midiSwellChannel.load(), 16);
    EXPECT_EQ (engine.getCurrentIR(), 4);
    EXPECT_EQ (engine.getDivision (0)->midiChannel.load(), 2);
    EXPECT_TRUE (engine.getDivision (0)->isStopEnabled (0));
    EXPECT_TRUE (engine.getDivision (1)->isStopEnabled (1));
    EXPECT_EQ (engine.getSequencer().getCurrentStep(), 3);
    EXPECT_FLOAT_EQ (restored.getHostParameters().volume->get(), 0.8f);
    // Saving the restored instance gives identical text, so nothing was dropped or changed on the
    // way through.
    EXPECT_EQ (save (restored), text);
}

TEST (PluginState, StateOfAnotherOrganRestoresWhatFits)
{
    juce::String text;
    {
        ScopedOrgan organ ({ { "A" } }, organWith (4));
        CalvorAudioProcessor processor;
        processor.getEngine().midiControlChannel = 7;
        processor.getEngine().getDivision (0)->midiChannel = 9;
        *processor.getHostParameters().divisionGains[3] = 0.9f;
        text = save (processor);
    }

    ScopedOrgan organ ({ { "A" } }, organWith (3));
    CalvorAudioProcessor processor;
    restore (processor, text);
    // Global settings still restore when the division count differs.
    EXPECT_EQ (processor.getEngine().midiControlChannel.load(), 7);
    EXPECT_EQ (processor.getEngine().getDivision (0)->midiChannel.load(), 0); // division states skipped
    // Every gain keeps its 0.5 default, including those of divisions 0 to 2, which exist in both
    // organs. None of the saved division gains are applied.
    for (auto* gain : processor.getHostParameters().divisionGains)
        EXPECT_FLOAT_EQ (gain->get(), 0.5f);
}

TEST (PluginState, ForeignOrDamagedStatesChangeNothing)
{
    ScopedOrgan organ ({ { "A" } }, organWith (1));
    CalvorAudioProcessor processor;
    processor.getEngine().midiControlChannel = 3;
    *processor.getHostParameters().volume = 0.7f;
    const auto before = save (processor);

    // Covers an empty text, JSON that is not an object, bare values and texts cut off in the
    // middle.
    const juce::String texts[] = { "", "[1, 2, 3]", "42", "not json", "{\"divisions\": ", "\"text\"", "{\"ir\": -" };
    for (const auto& text : texts)
        restore (processor, text);

    // Nesting deep enough to exhaust the stack of a recursive parser.
    restore (processor, "{\"parameters\": " + juce::String::repeatedString ("[", 200000));

    // The bytes 0xff and 0xfe are not valid UTF-8, and they sit inside the key.
    const unsigned char notUtf8[] = { '{', '"', 0xff, 0xfe, '"', ':', ' ', '1', '}' };
    processor.setStateInformation (notUtf8, (int) sizeof (notUtf8));
    // A null pointer with a nonzero size and then a negative size must both be ignored.
    processor.setStateInformation (nullptr, 10);
    processor.setStateInformation (before.toRawUTF8(), -5);

    // The fixed seed makes the 200 random blocks the same on every run.
    juce::Random random (7);
    for (int i = 0; i < 200; ++i)
    {
        // The sizes run from 1 to 200 bytes, never empty.
        juce::MemoryBlock bytes ((size_t) random.nextInt (200) + 1);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
    }

    // A truncated copy of a real state is read only within the size given.
    processor.setStateInformation (before.toRawUTF8(), (int) before.getNumBytesAsUTF8() / 2);

    // After every bad input, the state is byte for byte what it was before.
    EXPECT_EQ (save (processor), before);
}

TEST (PluginState, MissingPartsAndOutOfRangeValues)
{
    ScopedOrgan organ ({ { "A" } }, organWith (1));
    CalvorAudioProcessor processor;
    *processor.getHostParameters().volume = 0.7f;

    // A MIDI channel outside 0 to 16 would never match a message: it counts as missing.
    processor.getEngine().midiControlChannel = 4;
    // 99 and 17 lie above the channel range, and 1e20 and -1e20 lie outside int.
    restore (processor, R"({"midi_ctrl_channel": 99, "ir": 1e20, "midi_swell_channel": -1e20, "divisions": [{"midi_channel": 17}]})");
    // There is no parameters key, so volume keeps its 0.7.
    EXPECT_FLOAT_EQ (processor.getHostParameters().volume->get(), 0.7f);
    // The earlier 4 is not kept: an invalid channel resets to 0, the same as a missing one.
    EXPECT_EQ (processor.getEngine().midiControlChannel.load(), 0);
    EXPECT_EQ (processor.getEngine().getCurrentIR(), 0);
    EXPECT_EQ (processor.getEngine().midiSwellChannel.load(), 0);
    EXPECT_EQ (processor.getEngine().getDivision (0)->midiChannel.load(), 0);
    // Numbers written as text read as the numbers they say, infinite beyond the limits of a
    // literal: the framework's own reading wrapped them round (channel 10, volume 0, a stop off).
    restore (processor, R"({"parameters": [{"id": "volume", "value": "1e2147483648"}], "midi_ctrl_channel": "1e4294967297",
                           "divisions": [{"midi_channel": "1e4294967297", "stops": [{"name": "S", "enabled": "4294967296"}]}]})");
    EXPECT_FLOAT_EQ (processor.getHostParameters().volume->get(), 0.7f);
    EXPECT_EQ (processor.getEngine().midiControlChannel.load(), 0);
    EXPECT_EQ (processor.getEngine().getDivision (0)->midiChannel.load(), 0);
    EXPECT_TRUE (processor.getEngine().getDivision (0)->isStopEnabled (0));
    // 16 and 1 are the edges of the range and are taken as written.
    restore (processor, R"({"midi_ctrl_channel": 16, "midi_swell_channel": 1, "divisions": [{"midi_channel": 16}]})");
    EXPECT_EQ (processor.getEngine().midiControlChannel.load(), 16);
    EXPECT_EQ (processor.getEngine().midiSwellChannel.load(), 1);
    EXPECT_EQ (processor.getEngine().getDivision (0)->midiChannel.load(), 16);

    // A room index outside the rooms counts as missing too (the first room): the console shows
    // the index restored, one past the largest int made its menu overflow.
    ASSERT_GT (processor.getGlobal().irs.size(), 3u);
    // Each pair is a JSON value for the room index and the index expected after the restore. The
    // quoted "2" is read as the number 2, while 12, negatives, huge values and a quoted huge
    // exponent all fall back to room 0.
    for (const auto& [ir, restored] : std::initializer_list<std::pair<const char*, int>> {
             { "3", 3 }, { "12", 0 }, { "-1", 0 }, { "1e20", 0 }, { "100000000000000000000", 0 }, { "\"2\"", 2 },
             { "\"1e4294967296\"", 0 } })
    {
        restore (processor, juce::String (R"({"ir": )") + ir + "}");
        EXPECT_EQ (processor.getEngine().getCurrentIR(), restored) << ir;
    }
    // Shows that a state holding only an out-of-range room still resets the absent control channel
    // to 0, and that the fallback room is saved as 0.
    restore (processor, R"({"ir": 12})");
    EXPECT_EQ (processor.getEngine().midiControlChannel.load(), 0);
    EXPECT_TRUE (save (processor).contains ("\"ir\": 0"));
}

// A number too long to read (more than 18 whole digits) once made the whole state unreadable:
// the project reopened with no stop drawn. Only that value is skipped now.
TEST (PluginState, OneUnreadableValueSkipsOnlyItself)
{
    ScopedOrgan organ ({ { "A" } }, organWith (2));
    juce::String text;
    {
        CalvorAudioProcessor processor;
        auto& engine = processor.getEngine();
        engine.getDivision (0)->midiChannel = 2;
        engine.getSequencer().setStep (3, true);
        engine.getDivision (1)->enableStop (1, true);
        *processor.getHostParameters().reverbWet = 0.4f;
        // The saved state is parsed, and the volume value and swell channel are replaced by marker
        // strings. After toString, the quoted markers are swapped for bare 26-digit and 19-digit
        // literals, so the text carries numbers too long to read.
        auto state = juce::JSON::parse (save (processor));
        for (auto& entry : *state["parameters"].getArray())
            if (entry["id"] == "volume")
                entry.getDynamicObject()->setProperty ("value", "VOLUME");
        state.getDynamicObject()->setProperty ("midi_swell_channel", "SWELL");
        text = juce::JSON::toString (state)
                   .replace ("\"VOLUME\"", "10000000000000000000000000")
                   .replace ("\"SWELL\"", "-9999999999999999999");
    }
    // Confirms both swaps happened, so the test really feeds the long numbers in.
    ASSERT_TRUE (text.contains ("10000000000000000000000000") && text.contains ("-9999999999999999999"));

    CalvorAudioProcessor restored;
    *restored.getHostParameters().volume = 0.7f;
    restored.getEngine().midiSwellChannel = 6;
    restore (restored, text);
    auto& engine = restored.getEngine();
    EXPECT_TRUE (engine.getDivision (1)->isStopEnabled (1));
    EXPECT_EQ (engine.getDivision (0)->midiChannel.load(), 2);
    EXPECT_EQ (engine.getSequencer().getCurrentStep(), 3);
    EXPECT_FLOAT_EQ (restored.getHostParameters().reverbWet->get(), 0.4f);
    EXPECT_FLOAT_EQ (restored.getHostParameters().volume->get(), 0.7f); // skipped
    EXPECT_EQ (engine.midiSwellChannel.load(), 0); // unreadable: as missing
}

// A parameter value that is not a finite number is ignored: taken, it played at full volume and
// was saved as null, so the project reloaded silent.
TEST (PluginState, ParameterValuesThatAreNotFiniteAreIgnored)
{
    ScopedOrgan organ ({ { "A" } }, organWith (1));
    CalvorAudioProcessor processor;
    *processor.getHostParameters().volume = 0.7f;
    *processor.getHostParameters().reverbWet = 0.3f;

    // "nan" and "-inf" arrive as text, and 1e999 is a number literal beyond the range of double.
    restore (processor, R"({"parameters": [{"id": "volume", "value": "nan"}, {"id": "reverb_wet", "value": "-inf"},
                                           {"id": "gain_0", "value": 1e999}]})");
    EXPECT_FLOAT_EQ (processor.getHostParameters().volume->get(), 0.7f);
    EXPECT_FLOAT_EQ (processor.getHostParameters().reverbWet->get(), 0.3f);
    // The third entry is ignored too, leaving gain_0 at its 0.5 default.
    EXPECT_FLOAT_EQ (processor.getHostParameters().divisionGains[0]->get(), 0.5f);

    restore (processor, R"({"parameters": [{"id": "volume", "value": 0.25}, {"id": "reverb_wet", "value": 1e30}]})");
    EXPECT_FLOAT_EQ (processor.getHostParameters().volume->get(), 0.25f);
    // A finite but out-of-range value is taken and clamped to the top of the range, 1.0.
    EXPECT_FLOAT_EQ (processor.getHostParameters().reverbWet->get(), 1.0f);
    // Nothing in the saved text is written as null.
    EXPECT_FALSE (save (processor).contains ("null"));
}

TEST (Programs, SelectingAProgramStoresTheCurrentStepFirst)
{
    ScopedOrgan organ ({ { "A" } }, organWith (1));
    CalvorAudioProcessor processor;
    // 32 programs, numbered 0 to 31.
    EXPECT_EQ (processor.getNumPrograms(), 32);
    auto& division = *processor.getEngine().getDivision (0);

    division.enableStop (0, true);
    // Before moving to step 4, the live registration with stop 0 on is stored into step 0. Step 4
    // itself has the stop off.
    processor.setCurrentProgram (4);
    EXPECT_EQ (processor.getCurrentProgram(), 4);
    EXPECT_FALSE (division.isStopEnabled (0));
    processor.setCurrentProgram (0);
    // Returning to step 0 brings back the registration stored in it.
    EXPECT_TRUE (division.isStopEnabled (0));
    // 32 and -1 fall outside 0 to 31 and are ignored, so the program stays at 0.
    processor.setCurrentProgram (32);
    processor.setCurrentProgram (-1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST (Programs, TheHostsEchoOfAnOlderStepDoesNotUndoANewerOne)
{
    ScopedOrgan organ ({ { "A" } }, organWith (1));
    CalvorAudioProcessor processor;
    auto& sequencer = processor.getEngine().getSequencer();

    processor.setCurrentProgram (1);
    sequencer.setStep (2, false); // a key switch, not yet reported to the host
    processor.setCurrentProgram (1); // the host sending back the step it last heard of
    // The echoed 1 is ignored, and step 2 from the key switch stays current.
    EXPECT_EQ (processor.getCurrentProgram(), 2);

    // Once the step is reported, the host's choices count again.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    processor.setCurrentProgram (0);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

} // namespace
