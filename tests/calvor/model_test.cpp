/*
 * Checks how calvor::Model collects stop definitions: the embedded resources, then .cv0 and .json
 * files found by walking a folder and its subfolders, each named by its file name without
 * extension. Each test runs under a ScopedHome whose documents folder starts empty. writeBinary
 * puts real Addsynth files there, and hand-written text files cover what the walk must reject or
 * tolerate. Later tests cover duplicate names, a working directory holding an organ configuration,
 * symbolic-link cycles and rebuilding the singleton.
 */
#include <gtest/gtest.h>

#include "calvor/globals.h"
#include "support/scopedhome.h"

#include <BinaryData.h>

namespace
{

// Counts resources whose original name ends in .cv0 or _cv0.json; the Model must load exactly this
// many when no user folder exists.
int countEmbeddedDefinitions()
{
    int count = 0;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String original (BinaryData::originalFilenames[i]);
        count += original.endsWith (".cv0") || original.endsWith ("_cv0.json") ? 1 : 0;
    }
    return count;
}

void writeBinary (const juce::File& file, int noteMin)
{
    file.getParentDirectory().createDirectory();
    calvor::Addsynth synth;
    synth.note_min = noteMin;
    // The file is deleted first because a JUCE FileOutputStream opened on an existing file appends
    // to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    synth.write (out);
}

class ModelTest : public testing::Test
{
protected:
    calvor::test::ScopedHome home;
    // Declared after home so that it is initialised from it; reversing the two members would read
    // the folder before the ScopedHome exists.
    juce::File folder = home.getDocumentsCalvorFolder();
};

TEST_F (ModelTest, OnlyEmbeddedDefinitionsWithoutAFolder)
{
    calvor::Model model;
    EXPECT_EQ (model.synths.size(), countEmbeddedDefinitions());
}

TEST_F (ModelTest, UserFilesAreLoadedFromTheFolderAndItsSubfolders)
{
    writeBinary (folder.getChildFile ("Trumpet 8.cv0"), 40);
    // This file sits two levels down with an upper-case extension, yet it is still found as Oboe.
    writeBinary (folder.getChildFile ("reeds/deep/Oboe.CV0"), 41);
    writeBinary (folder.getChildFile (".hidden/Hidden.cv0"), 42);
    folder.getChildFile ("notes.txt").replaceWithText ("not a stop");
    // Text with the wrong signature is not loaded, so no stop named broken appears.
    folder.getChildFile ("broken.cv0").replaceWithText ("WRONG SIGNATURE");
    folder.getChildFile ("array.json").replaceWithText ("[1, 2, 3]");
    folder.getChildFile ("Organ_Config.json").replaceWithText (R"({"divisions": []})");
    // Only the exact name organ_config.json is kept out as a stop; Organ_Config.json above counts
    // as one.
    folder.getChildFile ("organ_config.json").replaceWithText (R"({"divisions": []})");
    folder.getChildFile ("sub/organ_config.json").create();
    folder.getChildFile ("sub/organ_config.json").replaceWithText ("{}");

    calvor::Model model;
    const auto names = model.getStopNames();
    // The five user stops are Trumpet 8, Oboe, Hidden, array and Organ_Config.
    EXPECT_EQ (names.size(), countEmbeddedDefinitions() + 5);

    for (auto* name : { "Trumpet 8", "Oboe", "Hidden", "array", "Organ_Config" })
        EXPECT_NE (model.getStopByName (name), nullptr) << name;
    for (auto* name : { "broken", "notes", "organ_config" })
        EXPECT_EQ (model.getStopByName (name), nullptr) << name;

    EXPECT_EQ (model.getStopByName ("Oboe")->note_min, 41);

    // A JSON text that is not an object keeps a fresh definition's header; another object
    // (here an organ configuration under another name) gives a pitch ratio of 0/0.
    const auto* array = model.getStopByName ("array");
    EXPECT_EQ (array->note_min, 36);
    EXPECT_EQ (array->note_max, 96);
    EXPECT_EQ (array->fn, 1);
    EXPECT_EQ (array->fd, 1);
    const auto* other = model.getStopByName ("Organ_Config");
    EXPECT_EQ (other->fn, 0);
    EXPECT_EQ (other->fd, 0);
}

TEST_F (ModelTest, FirstOfANameWinsAndLookupIsCaseSensitive)
{
    writeBinary (folder.getChildFile ("flute.cv0"), 50);
    // Both files yield the name flute, and only one entry may survive.
    folder.getChildFile ("flute.json").replaceWithText ("{}");

    calvor::Model model;
    const auto names = model.getStopNames();
    EXPECT_EQ (std::count (names.begin(), names.end(), juce::String ("flute")), 1);
    EXPECT_NE (model.getStopByName ("flute"), nullptr);
    EXPECT_EQ (model.getStopByName ("Flute"), nullptr);

    auto duplicate = std::make_unique<calvor::Addsynth>();
    duplicate->name = "flute";
    const auto before = model.synths.size();
    // A definition whose name is already present is not added, so the count stays the same.
    model.addSynth (std::move (duplicate));
    EXPECT_EQ (model.synths.size(), before);
}

TEST_F (ModelTest, WorkingDirectoryWithAConfigurationIsSearchedInstead)
{
    writeBinary (folder.getChildFile ("FromDocuments.cv0"), 36);
    const auto work = home.getFolder().getChildFile ("work");
    work.getChildFile ("organ_config.json").create();
    work.getChildFile ("organ_config.json").replaceWithText ("{}");
    writeBinary (work.getChildFile ("local/FromWorkingDirectory.cv0"), 36);
    // A working directory holding organ_config.json replaces the documents folder as the place
    // searched, subfolders included.
    work.setAsCurrentWorkingDirectory();

    calvor::Model model;
    EXPECT_NE (model.getStopByName ("FromWorkingDirectory"), nullptr);
    EXPECT_EQ (model.getStopByName ("FromDocuments"), nullptr);
}

TEST_F (ModelTest, SymbolicLinkCyclesEndTheWalk)
{
    writeBinary (folder.getChildFile ("a/Deep.cv0"), 36);
    // a/loop points back at a, so following links would walk a forever; the walk must end and
    // still find Deep.
    ASSERT_TRUE (folder.getChildFile ("a").createSymbolicLink (folder.getChildFile ("a/loop"), true));

    calvor::Model model;
    EXPECT_NE (model.getStopByName ("Deep"), nullptr);
}

TEST_F (ModelTest, SingletonIsBuiltAgainAfterDeletion)
{
    auto* first = calvor::Model::getInstance();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (calvor::Model::getInstance(), first);
    delete first;
    // Deleting the instance clears the stored pointer, so the next getInstance builds a new Model
    // that rescans the folder and finds Later.
    EXPECT_EQ (calvor::Model::getInstanceWithoutCreating(), nullptr);

    writeBinary (folder.getChildFile ("Later.cv0"), 36);
    auto* second = calvor::Model::getInstance();
    EXPECT_NE (second->getStopByName ("Later"), nullptr);
    // Deleted so that no singleton outlives this test.
    delete second;
}

} // namespace
