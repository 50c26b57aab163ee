/*
 * Tests the engine's global state: how the tuning frequency and temperament are read from a
 * settings file under ~/.config and written back, what happens to out-of-range, malformed or
 * absurdly nested values, how that file is shared with the standalone wrapper's own properties
 * object, and how processor proxies, stop lookup, the built-in impulse responses and wave
 * generation behave. The singleton reads the file only when EngineGlobal::getInstance creates it,
 * and ScopedOrgan::resetGlobals destroys it and saves it. That is why every test writes the file
 * before calling getInstance and resets the globals before reading the file back.
 */
#include <gtest/gtest.h>

#include "calvor/engine.h"
#include "calvor/globals.h"
#include "support/organfixture.h"

#include <juce_data_structures/juce_data_structures.h>

namespace
{
using calvor::EngineGlobal;
using calvor::test::ScopedOrgan;

// The tests write and inspect this path, so it must be the file EngineGlobal reads; otherwise each
// case would only see the defaults.
juce::File settingsFile()
{
    return juce::File ("~/.config").getChildFile (EngineGlobal::getApplicationName() + ".settings");
}

// Writes the raw PropertiesFile XML by hand, so each value reaches the reader exactly as the given
// string, including text no numeric setter would produce.
void writeSettings (const juce::String& frequency, const juce::String& temperament)
{
    settingsFile().getParentDirectory().createDirectory();
    settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                    "  <VALUE name=\"tuningFrequency\" val=\""
        + frequency + "\"/>\n"
                      "  <VALUE name=\"tuningTemperament\" val=\""
        + temperament + "\"/>\n</PROPERTIES>\n");
}

class GlobalsTest : public testing::Test
{
protected:
    // One stop named "A" in an empty organ; RanksAndImpulseResponses and
    // UpdateStopsGeneratesOnlyWhatNeedsIt look it up.
    ScopedOrgan organ { { { "A" } }, "{}" };
};

TEST_F (GlobalsTest, SettingsOutOfRangeAreIgnored)
{
    struct Case
    {
        const char* frequency;
        const char* temperament;
        float expectedFrequency;
        int expectedType;
    };
    // The frequency is kept only within 350 to 550 and the temperament only within 0 to 10; each
    // one falls back on its own to 440 or 5. For example, "4.3e4294967298" with "0" gives 440 but
    // keeps temperament 0, and "4.0" is accepted as 4 while "2.5" is not.
    const Case cases[] = {
        { "350", "0", 350.0f, 0 },
        { "550", "10", 550.0f, 10 },
        { "349.9", "11", 440.0f, 5 },
        { "550.1", "-1", 440.0f, 5 },
        { "nonsense", "x", 440.0f, 5 },
        { "415", "7", 415.0f, 7 },
        // A frequency is read as the number it says: the framework's own reading wrapped this
        // exponent round to 2, 430 Hz.
        { "4.3e4294967298", "0", 440.0f, 0 },
        { "4.3e2", "0", 430.0f, 0 },
        // A temperament must be a whole number in range, read as a whole.
        { "440", "1e300", 440.0f, 5 },
        { "440", "2.5", 440.0f, 5 },
        { "440", "3 pigs", 440.0f, 5 },
        { "440", "", 440.0f, 5 },
        { "440", "4.0", 440.0f, 4 },
    };

    {
        // With no settings file yet, the defaults are 440 Hz and temperament 5.
        auto* global = EngineGlobal::getInstance();
        EXPECT_FLOAT_EQ (global->tuningFrequency, 440.0f);
        EXPECT_EQ ((int) global->scale.type, 5);
        ScopedOrgan::resetGlobals();
    }

    for (const auto& c : cases)
    {
        // The file is written before getInstance because the values are read only when the
        // singleton is created.
        writeSettings (c.frequency, c.temperament);
        auto* global = EngineGlobal::getInstance();
        EXPECT_FLOAT_EQ (global->tuningFrequency, c.expectedFrequency) << c.frequency;
        EXPECT_EQ ((int) global->scale.type, c.expectedType) << c.temperament;
        ScopedOrgan::resetGlobals();
    }
}

TEST_F (GlobalsTest, SettingsNestedTooDeepCountAsAbsentAndAreReplaced)
{
    // Builds depth opening tags followed by depth closing tags; depth 2 gives "<a><a></a></a>".
    auto nested = [] (int depth) { return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth); };
    auto write = [] (const juce::String& inner) {
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                        "  <VALUE name=\"tuningFrequency\" val=\"415\"/>\n"
                                        "  <VALUE name=\"audioSetup\">"
            + inner + "</VALUE>\n</PROPERTIES>\n");
    };

    // Nested values such as the standalone program's device setup are read as before.
    write (nested (20));
    // Reading 415 shows that the 20-deep value did not stop the file from being read.
    EXPECT_FLOAT_EQ (EngineGlobal::getInstance()->tuningFrequency, 415.0f);
    ScopedOrgan::resetGlobals();

    // Thousands deep: the framework's reader would overflow the stack on it.
    write (nested (100000));
    auto* global = EngineGlobal::getInstance();
    // The 100000-deep file is treated as absent, so the default 440 applies. The save that follows
    // replaces it, and the size check shows the deep value was not written back.
    EXPECT_FLOAT_EQ (global->tuningFrequency, 440.0f);
    global->scale.type = calvor::Scale::Werckmeister;
    global->saveSettings();

    EXPECT_LT (settingsFile().getSize(), 1000);
    // These options must match the name, suffix and folder so that juce::PropertiesFile opens the
    // same file.
    juce::PropertiesFile::Options options;
    options.applicationName = EngineGlobal::getApplicationName();
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    juce::PropertiesFile file (settingsFile(), options);
    EXPECT_EQ (file.getIntValue ("tuningTemperament"), (int) calvor::Scale::Werckmeister);
}

TEST_F (GlobalsTest, TuningIsSavedAtShutdownAndReadBack)
{
    auto* global = EngineGlobal::getInstance();
    global->tuningFrequency = 432.0f;
    global->scale.type = calvor::Scale::Werckmeister;
    // Nothing is saved explicitly; the values reach the file only through the save at shutdown.
    ScopedOrgan::resetGlobals();

    EXPECT_TRUE (settingsFile().existsAsFile());
    auto* again = EngineGlobal::getInstance();
    EXPECT_FLOAT_EQ (again->tuningFrequency, 432.0f);
    EXPECT_EQ (again->scale.type, calvor::Scale::Werckmeister);
}

TEST_F (GlobalsTest, TheStandaloneWrappersKeysSurviveAndSoDoOurs)
{
    // The wrapper's own object on the same file, with its device setup.
    juce::PropertiesFile::Options options;
    options.applicationName = EngineGlobal::getApplicationName();
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    options.osxLibrarySubFolder = "Application Support";
    // The wrapper keeps its own copy of the file and saves a stale one after the state's save.
    // Finding both JACK and 466 afterwards shows that the shutdown save keeps keys it does not
    // own.
    juce::ApplicationProperties wrapper;
    wrapper.setStorageParameters (options);
    wrapper.getUserSettings()->setValue ("audioSetup", "<DEVICESETUP deviceType=\"ALSA\"/>");
    wrapper.saveIfNeeded();

    auto* global = EngineGlobal::getInstance();
    global->tuningFrequency = 466.0f;
    global->saveSettings();

    // The wrapper saves its stale copy again; the state saves last, at shutdown.
    wrapper.getUserSettings()->setValue ("audioSetup", "<DEVICESETUP deviceType=\"JACK\"/>");
    wrapper.saveIfNeeded();
    wrapper.closeFiles();
    ScopedOrgan::resetGlobals();

    juce::PropertiesFile file (settingsFile(), options);
    EXPECT_EQ (file.getValue ("audioSetup"), "<DEVICESETUP deviceType=\"JACK\"/>");
    EXPECT_EQ (file.getDoubleValue ("tuningFrequency"), 466.0);
    // The temperament was never changed, so the default 5 is what gets saved.
    EXPECT_EQ (file.getIntValue ("tuningTemperament"), 5);
}

TEST_F (GlobalsTest, ProcessorsAreRegisteredOnce)
{
    struct Proxy : EngineGlobal::ProcessorProxy
    {
        juce::AudioProcessor* getAudioProcessor() override { return nullptr; }
        calvor::Engine& getEngine() override { return *static_cast<calvor::Engine*> (nullptr); }
        void killAllVoices() override { ++kills; }
        int getNumberOfActiveVoices() override { return 0; }
        int kills = 0;
    } proxy;

    auto* global = EngineGlobal::getInstance();
    global->registerProcessorProxy (&proxy);
    // A second registration of the same proxy adds no entry. The single kill after
    // rebuildRankwaves confirms that each voice is stopped only once.
    global->registerProcessorProxy (&proxy);
    EXPECT_EQ (global->processors.size(), 1);

    global->rebuildRankwaves();
    EXPECT_EQ (proxy.kills, 1);

    global->unregisterProcessorProxy (&proxy);
    EXPECT_TRUE (global->processors.isEmpty());
}

TEST_F (GlobalsTest, RanksAndImpulseResponses)
{
    auto* global = EngineGlobal::getInstance();
    EXPECT_NE (global->getStopByName ("A"), nullptr);
    EXPECT_EQ (global->getStopByName ("a"), nullptr);
    EXPECT_TRUE (global->getAllStopNames().contains ("A"));

    ASSERT_EQ (global->irs.size(), 10u);
    EXPECT_EQ (global->irs[0].name, "York Guildhall Council Chamber");
    EXPECT_FALSE (global->irs[6].zeroDelay);
    EXPECT_FLOAT_EQ (global->irs[9].gain, 0.3f);
    for (const auto& ir : global->irs)
    {
        EXPECT_EQ (ir.buffer.getNumChannels(), 2) << ir.name;
        // Every impulse response must be stereo, at least the minimum length, and not silent.
        EXPECT_GE (ir.buffer.getNumSamples(), EngineGlobal::minimumIRLength) << ir.name;
        EXPECT_GT (ir.buffer.getMagnitude (0, 0, ir.buffer.getNumSamples()), 0.0f) << ir.name;
    }
}

TEST_F (GlobalsTest, UpdateStopsGeneratesOnlyWhatNeedsIt)
{
    auto* global = EngineGlobal::getInstance();
    auto* rank = global->getStopByName ("A");
    // Before updateStops generates the waves, triggering note 60 yields no pipe.
    EXPECT_EQ (rank->trigger (60).pipe, nullptr); // no wave yet

    global->updateStops (44100.0f);
    EXPECT_NE (rank->trigger (60).pipe, nullptr);
    const auto* wave = rank->pipes[0]->wave.data();
    global->updateStops (44100.0f);
    // A second update at the same rate leaves the wave buffer at the same address, so nothing was
    // regenerated.
    EXPECT_EQ (rank->pipes[0]->wave.data(), wave);
}

} // namespace
