// Entries that are not regular files of a sane size, standing where the plug-in reads a stop
// definition, its organ configuration or its settings: a named pipe (reading it would wait for a
// writer for ever), a link to a device (reading /dev/zero never ends) and an oversized file.

#include <gtest/gtest.h>

#include "calvor/addsynth.h"
#include "calvor/engine.h"
#include "calvor/globals.h"
#include "calvor/safefile.h"
#include "support/organfixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace
{
using calvor::EngineGlobal;
using calvor::test::ScopedOrgan;

enum class Entry
{
    namedPipe,
    linkToDevice,
    oversizedFile,
};

const char* describe (Entry kind)
{
    switch (kind)
    {
        case Entry::namedPipe:
            return "named pipe";
        case Entry::linkToDevice:
            return "link to /dev/zero";
        case Entry::oversizedFile:
            return "oversized file";
    }
    return "";
}

void makeEntry (const juce::File& path, Entry kind)
{
    path.getParentDirectory().createDirectory();
    path.deleteFile();
    const auto name = path.getFullPathName().toRawUTF8();
    switch (kind)
    {
        case Entry::namedPipe:
            ASSERT_EQ (::mkfifo (name, 0600), 0);
            break;
        case Entry::linkToDevice:
            ASSERT_EQ (::symlink ("/dev/zero", name), 0);
            break;
        case Entry::oversizedFile:
            // Sparse: it takes no space, but its size is one byte over the bound.
            ASSERT_TRUE (path.create().wasOk());
            ASSERT_EQ (::truncate (name, (off_t) calvor::files::maxReadableSize + 1), 0);
            break;
    }
}

/** Runs `action` on a thread of its own and waits for it; false when it is still running after
    the time limit, as a reader blocked on a named pipe would be. A writer is then opened on the
    pipe so that the reader can end. */
bool finishesWithin (int milliseconds, const juce::File& pipe, std::function<void()> action)
{
    auto done = std::make_shared<juce::WaitableEvent> (true);
    std::thread ([done, action] {
        action();
        done->signal();
    }).detach();

    if (done->wait (milliseconds))
        return true;

    const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close (writer);
    done->wait (-1);
    return false;
}

class UnreadableEntries : public testing::TestWithParam<Entry>
{
};

TEST_P (UnreadableEntries, StopDefinitionsAreSkipped)
{
    ScopedOrgan organ ({ { "Kept" } }, "{}");
    const auto folder = organ.home.getDocumentsCalvorFolder();
    const auto binary = folder.getChildFile ("Binary.cv0");
    const auto text = folder.getChildFile ("sub").getChildFile ("Text.json");
    makeEntry (binary, GetParam());
    makeEntry (text, GetParam());

    // Read on their own, they read as empty, like files that cannot be opened.
    calvor::Addsynth fromBinary, fromText;
    juce::Result binaryResult = juce::Result::ok(), textResult = juce::Result::fail ({});
    ASSERT_TRUE (finishesWithin (10000, binary, [&] { binaryResult = fromBinary.readFromFile (binary); })) << describe (GetParam());
    ASSERT_TRUE (finishesWithin (10000, text, [&] { textResult = fromText.readFromFile (text); })) << describe (GetParam());
    EXPECT_EQ (binaryResult.getErrorMessage(), "Failed to read the header");
    EXPECT_TRUE (textResult.wasOk());
    EXPECT_EQ (fromText.fd, 1);

    calvor::Model* model = nullptr;
    ASSERT_TRUE (finishesWithin (30000, binary, [&] { model = calvor::Model::getInstance(); }));
    EXPECT_NE (model->getStopByName ("Kept"), nullptr);
    EXPECT_EQ (model->getStopByName ("Binary"), nullptr);
    EXPECT_EQ (model->getStopByName ("Text"), nullptr);
}

TEST_P (UnreadableEntries, OrganConfigurationGivesNoDivisions)
{
    ScopedOrgan organ ({ { "A" } }, "{}");
    const auto config = organ.home.getDocumentsCalvorFolder().getChildFile ("organ_config.json");
    makeEntry (config, GetParam());
    EngineGlobal::getInstance();

    std::unique_ptr<calvor::Engine> engine;
    ASSERT_TRUE (finishesWithin (30000, config, [&] { engine = std::make_unique<calvor::Engine>(); })) << describe (GetParam());
    EXPECT_EQ (engine->getNumDivisions(), 0);
    EXPECT_EQ (engine->getKeySwitches(), (std::set<int> { 22, 23 }));
}

TEST_P (UnreadableEntries, SettingsCountAsAbsentAndTheNextSaveReplacesThem)
{
    ScopedOrgan organ ({ { "A" } }, "{}");
    const auto settings = juce::File ("~/.config").getChildFile (EngineGlobal::getApplicationName() + ".settings");
    makeEntry (settings, GetParam());

    EngineGlobal* global = nullptr;
    ASSERT_TRUE (finishesWithin (30000, settings, [&] { global = EngineGlobal::getInstance(); })) << describe (GetParam());
    EXPECT_FLOAT_EQ (global->tuningFrequency, 440.0f);
    EXPECT_EQ (global->scale.type, calvor::Scale::EqualTempered);

    global->tuningFrequency = 432.0f;
    ASSERT_TRUE (finishesWithin (30000, settings, [&] { global->saveSettings(); }));
    EXPECT_TRUE (calvor::files::isRegularFileWithin (settings, 4096));
    ScopedOrgan::resetGlobals();
    EXPECT_FLOAT_EQ (EngineGlobal::getInstance()->tuningFrequency, 432.0f);
}

INSTANTIATE_TEST_SUITE_P (Entries, UnreadableEntries, testing::Values (Entry::namedPipe, Entry::linkToDevice, Entry::oversizedFile));

} // namespace
