#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>

namespace
{
juce::String stereoBundle, multibusBundle;

struct PluginFacts
{
    const char* label;
    const juce::String* bundle;
    const char* name;
    juce::uint32 pluginCode;
    int numOutputBuses;
    int channelsPerBus;
};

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
    for (auto w : words)
        value = value * 31 + w;
    return (int) value;
}

class HostTest : public testing::TestWithParam<PluginFacts>
{
protected:
    void SetUp() override
    {
        if (GetParam().bundle->isEmpty())
            GTEST_SKIP() << "this build has no " << GetParam().label << " plug-in";
        formats.addDefaultFormats();
    }

    juce::PluginDescription describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat format;
        format.findAllTypesForFile (found, *GetParam().bundle);
        EXPECT_EQ (found.size(), 1);
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (const juce::PluginDescription& description, double rate, int block)
    {
        juce::String error;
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
            auto instance = instantiate (description, rate, block);
            ASSERT_NE (instance, nullptr);
            instance->enableAllBuses();
            instance->prepareToPlay (rate, block);

            juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), block);
            const int blocks = juce::jmax (4, (int) (rate / 4 / block));
            for (int b = 0; b < blocks; ++b)
            {
                juce::MidiBuffer midi;
                if (b == 0)
                {
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
                }
                if (b == blocks - 1)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
                buffer.clear();
                instance->processBlock (buffer, midi);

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

    juce::AudioBuffer<float> buffer (first->getTotalNumOutputChannels(), 256);
    for (int b = 0; b < 20; ++b)
    {
        for (auto* instance : { first.get(), second.get() })
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + b, (juce::uint8) 90), 10);
            instance->processBlock (buffer, midi);
        }
    }

    first->releaseResources();
    first.reset();

    juce::MidiBuffer midi;
    second->processBlock (buffer, midi);
    second->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Builds, HostTest,
                          testing::Values (PluginFacts { "stereo", &stereoBundle, "Calvor", fourCC ("E6he"), 1, 2 },
                                           PluginFacts { "multibus", &multibusBundle, "Calvor-multibus", fourCC ("E6hf"), 8, 1 }),
                          [] (const auto& info) { return std::string (info.param.label); });
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (arg.fromFirstOccurrenceOf ("=", false, false));
        if (arg.startsWith ("--stereo="))
            stereoBundle = path.getFullPathName();
        else if (arg.startsWith ("--multibus="))
            multibusBundle = path.getFullPathName();
    }

    const auto home = juce::File::createTempFile ("calvor-host");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    home.setAsCurrentWorkingDirectory();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
