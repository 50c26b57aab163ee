/*
 * Loads the built VST3 bundles through JUCE's hosting classes and checks them as a host would:
 * their description, buses, rendering at several rates and block sizes, side-by-side instances,
 * timers after released instances, pitch, key-switched registrations and multibus routing. main
 * reads the bundle paths into the two file-scope strings before the tests run. Each parameterised
 * case points at one of those strings and skips itself when it is empty. Helpers edit the organ's
 * JSON inside the host's state, render audio with MIDI at the start, and run the message loop
 * until a program-change report arrives.
 */
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "support/autocorrelation.h"

#include <array>
#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
// main fills these from --stereo= and --multibus= only after the test parameters exist, which is
// why PluginFacts keeps a pointer rather than a copy; an empty path makes every test of that build
// skip itself.
juce::String stereoBundle, multibusBundle;

// What one build must report to a host; each value becomes one instance of every HostTest test.
struct PluginFacts
{
    // Serves both as the test-name suffix and in the skip message.
    const char* label;
    const juce::String* bundle;
    const char* name;
    juce::uint32 pluginCode;
    // The expected output channel count is numOutputBuses times channelsPerBus, e.g. 1 × 2 = 2 for
    // stereo and 8 × 1 = 8 for multibus.
    int numOutputBuses;
    int channelsPerBus;
};

// Puts the first character in the highest byte, e.g. "ABCD" gives 0x41424344; going through
// unsigned char keeps characters above 0x7F from sign-extending into the upper bytes, and the
// array size of 5 admits only four-character literals.
constexpr juce::uint32 fourCC (const char (&code)[5])
{
    return ((juce::uint32) (unsigned char) code[0] << 24) | ((juce::uint32) (unsigned char) code[1] << 16)
        | ((juce::uint32) (unsigned char) code[2] << 8) | (juce::uint32) (unsigned char) code[3];
}

// The identifier a VST3 host derives from the component's class ID, which the plug-in builds
// from its manufacturer code and plug-in code.
int expectedUniqueId (juce::uint32 pluginCode)
{
    const std::array<juce::uint32, 4> words { 0xABCDEF01u, 0x9182FAEBu, fourCC ("Orvn"), pluginCode };
    juce::uint32 value = 0;
    // The words are folded in this order, so reordering them changes the result; unsigned
    // arithmetic wraps modulo 2^32 rather than overflowing.
    for (auto w : words)
        value = value * 31 + w;
    // Cast to int because that is the type of PluginDescription::uniqueId, which the test compares
    // against it.
    return (int) value;
}

// The organ's own state inside a VST3 host's state: the component's part begins with the
// plug-in's JSON text, which the wrapper follows with a zero byte and private data of its own.
void editOrganState (juce::AudioPluginInstance& instance, const std::function<void (juce::var&)>& edit)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    // The wrapper's host state is XML in JUCE's binary wrapping; the IComponent element holds the
    // component's state as base-64 text.
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    // ASSERT_* in a void function returns from it, so a state that does not parse fails the test
    // and leaves the instance untouched.
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (bytes.fromBase64Encoding (component->getAllSubText()));
    const auto* begin = static_cast<const char*> (bytes.getData());
    // Without a zero byte, end is the block's end: the whole block is parsed as JSON and nothing
    // follows it.
    const auto* end = std::find (begin, begin + bytes.getSize(), '\0');
    auto organ = juce::JSON::parse (juce::String::fromUTF8 (begin, (int) (end - begin)));
    ASSERT_TRUE (organ.isObject());
    edit (organ);

    const auto text = juce::JSON::toString (organ);
    juce::MemoryBlock rebuilt (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // The tail, from the zero byte on, is copied back unchanged, so only the JSON part can change
    // length.
    rebuilt.append (end, (size_t) (begin + bytes.getSize() - end));
    // Old text goes first so the element holds only the rebuilt encoding.
    component->deleteAllTextElements();
    component->addTextElement (rebuilt.toBase64Encoding());

    juce::MemoryBlock newState;
    juce::AudioProcessor::copyXmlToBinary (*xml, newState);
    // Loading the rebuilt state is what applies the edit: the plug-in reads the changed JSON as it
    // would when a host restores its state.
    instance.setStateInformation (newState.getData(), (int) newState.getSize());
}

void drawStop (juce::AudioPluginInstance& instance, int division, int stop)
{
    editOrganState (instance, [&] (juce::var& organ) {
        // The stop is switched on through the state round trip, not through a parameter.
        organ["divisions"][division]["stops"][stop].getDynamicObject()->setProperty ("enabled", true);
    });
}

void setParameter (juce::AudioPluginInstance& instance, const juce::String& id, float value)
{
    // Sets the normalised value on every parameter whose ID matches; an unknown ID changes nothing
    // and fails nothing.
    for (auto* parameter : instance.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter); withId != nullptr && withId->getParameterID() == id)
            parameter->setValueNotifyingHost (value);
}

/** Renders `seconds` of sound with the given MIDI at the start; returns every output channel. */
juce::AudioBuffer<float> play (juce::AudioPluginInstance& instance, double rate, int block, double seconds, juce::MidiBuffer start)
{
    // Rounds down to whole blocks: 44100 Hz for 1.5 s is 66150 samples, or 129 blocks of 512, so
    // 66048 samples are rendered.
    const int total = (int) (rate * seconds) / block * block;
    juce::AudioBuffer<float> out (instance.getTotalNumOutputChannels(), total);
    juce::AudioBuffer<float> buffer (instance.getTotalNumOutputChannels(), block);
    for (int position = 0; position < total; position += block)
    {
        juce::MidiBuffer midi;
        // The start messages go only to the first block; later blocks get empty MIDI.
        if (position == 0)
            midi = start;
        // The reused buffer still holds the previous block, and the plug-in renders into whatever
        // it is handed.
        buffer.clear();
        instance.processBlock (buffer, midi);
        for (int c = 0; c < out.getNumChannels(); ++c)
            out.copyFrom (c, position, buffer, c, 0, block);
    }
    return out;
}

juce::MidiBuffer oneMessage (const juce::MidiMessage& message)
{
    juce::MidiBuffer midi;
    midi.addEvent (message, 0);
    return midi;
}

/** The plug-in reports a program change from its message thread's timer: waits, running this
    host's message loop, until the host sees `program` as current, for at most two seconds. */
int waitForProgram (juce::AudioPluginInstance& instance, int program)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    // Running the dispatch loop in 20 ms slices lets the plug-in's timer fire on this thread;
    // sleeping would never deliver the report.
    while (instance.getCurrentProgram() != program && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // Returns the program finally seen, so a failed expectation prints both values.
    return instance.getCurrentProgram();
}

double rms (const juce::AudioBuffer<float>& buffer, int channel, int start)
{
    // Starting later skips the attack, e.g. start 4800 at 48000 Hz skips 0.1 s.
    return buffer.getRMSLevel (channel, start, buffer.getNumSamples() - start);
}

class HostTest : public testing::TestWithParam<PluginFacts>
{
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so no test touches an empty path.
    void SetUp() override
    {
        if (GetParam().bundle->isEmpty())
            GTEST_SKIP() << "this build has no " << GetParam().label << " plug-in";
        // Registers the formats that createPluginInstance needs.
        formats.addDefaultFormats();
    }

    juce::PluginDescription describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat format;
        // A build must expose exactly one plug-in type in its bundle.
        format.findAllTypesForFile (found, *GetParam().bundle);
        EXPECT_EQ (found.size(), 1);
        // With nothing found a default description is returned, so the caller's checks fail
        // instead of indexing an empty array.
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (const juce::PluginDescription& description, double rate, int block)
    {
        juce::String error;
        // On failure the instance is null and error holds the reason, which is printed with the
        // expectation.
        auto instance = formats.createPluginInstance (description, rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::AudioPluginFormatManager formats;
};

TEST_P (HostTest, DescriptionMatchesTheBuild)
{
    const auto& facts = GetParam();
    const auto description = describe();

    EXPECT_EQ (description.name, facts.name);
    EXPECT_EQ (description.manufacturerName, "Orvanne");
    EXPECT_EQ (description.version, "0.2.0");
    EXPECT_EQ (description.category, "Instrument|Synth");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, facts.numOutputBuses * facts.channelsPerBus);
    // Compares against the identifier derived from this build's plug-in code.
    EXPECT_EQ (description.uniqueId, expectedUniqueId (facts.pluginCode));
}

TEST_P (HostTest, DeclaresItsBuses)
{
    const auto& facts = GetParam();
    auto instance = instantiate (describe(), 44100.0, 512);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), facts.name);
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), facts.numOutputBuses);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    for (int i = 0; i < facts.numOutputBuses; ++i)
    {
        auto* bus = instance->getBus (false, i);
        EXPECT_EQ (bus->getNumberOfChannels(), facts.channelsPerBus);
        // A single bus is named Output; several are numbered from zero, Output/0 up to Output/7.
        EXPECT_EQ (bus->getName(), facts.numOutputBuses == 1 ? juce::String ("Output") : "Output/" + juce::String (i));
    }
}

TEST_P (HostTest, RendersAtHostRatesAndBlockSizes)
{
    const auto description = describe();

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int block : { 1, 64, 441, 4096 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (block) + " samples");
            // A new instance for each rate and block pair, so nothing carries over between
            // combinations.
            auto instance = instantiate (description, rate, block);
            ASSERT_NE (instance, nullptr);
            instance->enableAllBuses();
            instance->prepareToPlay (rate, block);

            juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), block);
            // About a quarter second, never fewer than four blocks: 44100 / 4 / 4096 gives 2,
            // raised to 4, while a block of 1 at 96000 Hz gives 24000 blocks.
            const int blocks = juce::jmax (4, (int) (rate / 4 / block));
            for (int b = 0; b < blocks; ++b)
            {
                juce::MidiBuffer midi;
                if (b == 0)
                {
                    // Note-on and volume come in the first block and note-off in the last, so
                    // attack, sustain and release all pass the check.
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
                }
                if (b == blocks - 1)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
                buffer.clear();
                instance->processBlock (buffer, midi);

                // The ASSERT stops at the first NaN or infinity instead of reporting every sample.
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    for (int i = 0; i < block; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
            }
            instance->releaseResources();
        }
    }
}

TEST_P (HostTest, TwoInstancesSideBySide)
{
    const auto description = describe();
    auto first = instantiate (description, 48000.0, 256);
    auto second = instantiate (description, 48000.0, 256);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    for (auto* instance : { first.get(), second.get() })
        instance->prepareToPlay (48000.0, 256);

    // One buffer serves both instances in turn, each writing over what the other left.
    juce::AudioBuffer<float> buffer (first->getTotalNumOutputChannels(), 256);
    for (int b = 0; b < 20; ++b)
    {
        for (auto* instance : { first.get(), second.get() })
        {
            juce::MidiBuffer midi;
            // A new key in each block, at offset 10, so both instances keep gaining voices.
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + b, (juce::uint8) 90), 10);
            instance->processBlock (buffer, midi);
        }
    }

    // The first instance is released and destroyed while the second lives on; the second must
    // still take a block afterwards.
    first->releaseResources();
    first.reset();

    juce::MidiBuffer midi;
    second->processBlock (buffer, midi);
    second->releaseResources();
}

// A host that scans in its own process creates and releases an instance first, which shuts the
// plug-in's copy of the framework down; an instance made afterwards must still run its timers.
// Its program-change report is one: a MIDI program change selects the step on the audio thread,
// and the host hears of it only through the plug-in's timer.
TEST_P (HostTest, TimersRunInAnInstanceMadeAfterReleasedOnes)
{
    // Scanned as the framework's own plug-in list does it, then two instances made and released.
    juce::KnownPluginList list;
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    // An in-process scan of the bundle, the first of the instance lifetimes that come before the
    // one under test.
    list.scanAndAddFile (*GetParam().bundle, true, found, format);
    ASSERT_EQ (found.size(), 1);
    const auto description = *found[0];
    for (int round = 0; round < 2; ++round)
    {
        auto released = instantiate (description, 48000.0, 256);
        ASSERT_NE (released, nullptr);
        released->prepareToPlay (48000.0, 256);
        released->releaseResources();
    }

    auto instance = instantiate (description, 48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);
    // Program 0 is the starting step, so a later report of 5 can only come from the program
    // change.
    ASSERT_EQ (instance->getCurrentProgram(), 0);
    // 0.05 s at 48000 Hz rounds down to 9 blocks of 256, and the message goes in the first.
    play (*instance, 48000.0, 256, 0.05, oneMessage (juce::MidiMessage::programChange (1, 5)));

    EXPECT_EQ (waitForProgram (*instance, 5), 5) << "the host did not hear of the program change within 2 s";
    instance->releaseResources();
}

TEST_P (HostTest, OpenDiapasonSoundsAtConcertPitch)
{
    if (GetParam().numOutputBuses != 1)
        GTEST_SKIP() << "measured on the stereo build";

    const auto description = describe();
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto instance = instantiate (description, rate, 512);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rate, 512);
        // With the reverb off, the room's tail cannot disturb the pitch measurement.
        setParameter (*instance, "reverb_wet", 0.0f);
        drawStop (*instance, 0, 0); // Manual III, "Open Diapason 8"

        const auto out = play (*instance, rate, 512, 1.5, oneMessage (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100)));
        // Measures from 0.5 s on; at 44100 Hz that leaves 43998 of the 66048 rendered samples.
        const int start = (int) (0.5 * rate);
        EXPECT_GT (rms (out, 0, start), 1.0e-3);
        // Note 69 must come out at 440 Hz within half a hertz at every rate, so the pitch follows
        // the host's rate.
        EXPECT_NEAR (calvor::test::autocorrelationFundamental (out.getReadPointer (0, start), (size_t) (out.getNumSamples() - start), rate), 440.0, 0.5);
        instance->releaseResources();
    }
}

TEST_P (HostTest, KeySwitchesRecallStoredRegistrations)
{
    auto instance = instantiate (describe(), 48000.0, 480);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 480);
    drawStop (*instance, 0, 0);

    // The note sounds for 0.5 s, then its release is rendered for 1 s so the next call starts from
    // silence; the RMS of each channel from 0.1 s on is summed.
    auto loudness = [&] (int note) {
        const auto out = play (*instance, 48000.0, 480, 0.5, oneMessage (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100)));
        play (*instance, 48000.0, 480, 1.0, oneMessage (juce::MidiMessage::noteOff (1, note)));
        double sum = 0.0;
        for (int c = 0; c < out.getNumChannels(); ++c)
            sum += rms (out, c, 4800);
        return sum;
    };

    EXPECT_GT (loudness (60), 1.0e-3);
    // The switching note is rendered on its own, so the step has changed before the next loudness
    // call.
    play (*instance, 48000.0, 480, 0.1, oneMessage (juce::MidiMessage::noteOn (1, 23, (juce::uint8) 100))); // step 2: empty
    EXPECT_LT (loudness (60), 1.0e-6);
    play (*instance, 48000.0, 480, 0.1, oneMessage (juce::MidiMessage::noteOn (1, 22, (juce::uint8) 100))); // back to step 1
    EXPECT_GT (loudness (60), 1.0e-3);
    // The return to step 1 must also reach the host, as program 0.
    EXPECT_EQ (waitForProgram (*instance, 0), 0);
}

TEST_P (HostTest, MultibusPutsEachKeyOnItsChestOutput)
{
    if (GetParam().numOutputBuses != 8)
        GTEST_SKIP() << "multibus build only";

    auto instance = instantiate (describe(), 44100.0, 441);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (44100.0, 441);
    drawStop (*instance, 0, 0);

    struct Case
    {
        int key, output;
    };
    // Each key, with the only output that may carry it.
    for (const auto& c : { Case { 36, 0 }, Case { 65, 4 }, Case { 95, 7 } })
    {
        const auto out = play (*instance, 44100.0, 441, 0.5, oneMessage (juce::MidiMessage::noteOn (1, c.key, (juce::uint8) 100)));
        // Two seconds of release let the key die away before the next case.
        play (*instance, 44100.0, 441, 2.0, oneMessage (juce::MidiMessage::noteOff (1, c.key)));
        for (int channel = 0; channel < 8; ++channel)
        {
            if (channel == c.output)
            {
                // Counted from 4410 samples, 0.1 s at 44100 Hz, past the attack.
                EXPECT_GT (rms (out, channel, 4410), 1.0e-3) << c.key;
            }
            else
            {
                // Every other output must be exactly silent over the whole half second, not merely
                // quiet.
                EXPECT_EQ (rms (out, channel, 0), 0.0) << c.key << " on output " << channel;
            }
        }
    }
}

// The label names each instance, e.g. Builds/HostTest.DeclaresItsBuses/stereo.
INSTANTIATE_TEST_SUITE_P (Builds, HostTest,
    testing::Values (PluginFacts { "stereo", &stereoBundle, "Calvor", fourCC ("E6he"), 1, 2 },
        PluginFacts { "multibus", &multibusBundle, "Calvor-multibus", fourCC ("E6hf"), 8, 1 }),
    [] (const auto& info) { return std::string (info.param.label); });
} // namespace

int main (int argc, char** argv)
{
    // InitGoogleTest takes its own flags out of argv, leaving only this program's options for the
    // loop.
    testing::InitGoogleTest (&argc, argv);

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Relative paths are resolved against the starting directory here, before the working
        // directory changes below; an argument that matches neither prefix is ignored.
        const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (arg.fromFirstOccurrenceOf ("=", false, false));
        if (arg.startsWith ("--stereo="))
            stereoBundle = path.getFullPathName();
        else if (arg.startsWith ("--multibus="))
            multibusBundle = path.getFullPathName();
    }

    // A unique temporary name is made into a directory and set as HOME and as the working
    // directory, so whatever is written under the home directory lands there and is deleted at the
    // end.
    const auto home = juce::File::createTempFile ("calvor-host");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    home.setAsCurrentWorkingDirectory();

    int result = 0;
    {
        // The GUI initialiser provides the message manager; its inner scope shuts the framework
        // down before the directory is deleted.
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
