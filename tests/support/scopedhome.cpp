#include "support/scopedhome.h"

#include <cstdlib>

namespace calvor::test
{

namespace
{
const char* const variables[] = { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR" };
}

// Redirects home, the XDG folders and the working directory into a fresh temporary folder. It
// keeps the old values so that the destructor can put them back.
ScopedHome::ScopedHome()
    : folder (juce::File::createTempFile ("calvor-home"))
{
    folder.createDirectory();
    previousWorkingDirectory = juce::File::getCurrentWorkingDirectory();

    // Saves only the variables that are set, so the destructor can tell a variable to restore from
    // one to unset.
    for (auto* name : variables)
    {
        if (const char* value = std::getenv (name))
            previousEnvironment.set (name, value);
    }

    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", folder.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CACHE_HOME", folder.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
    // This variable is unset, not pointed into the folder. The destructor restores any value it
    // had before.
    unsetenv ("XDG_DOCUMENTS_DIR");
    folder.setAsCurrentWorkingDirectory();
}

ScopedHome::~ScopedHome()
{
    // The working directory is moved out of the folder before the folder is deleted.
    previousWorkingDirectory.setAsCurrentWorkingDirectory();

    for (auto* name : variables)
    {
        if (previousEnvironment.containsKey (name))
            setenv (name, previousEnvironment[name].toRawUTF8(), 1);
        else
            unsetenv (name);
    }

    folder.deleteRecursively();
}

juce::File ScopedHome::getDocumentsCalvorFolder() const
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Calvor");
}

} // namespace calvor::test
