#pragma once

#include <juce_core/juce_core.h>

namespace calvor::test
{

/** Points HOME, the XDG folders and the working directory at a fresh temporary folder for its
    lifetime, and restores them afterwards. Message thread (test thread) only. */
class ScopedHome
{
public:
    ScopedHome();
    ~ScopedHome();

    const juce::File& getFolder() const noexcept { return folder; }
    /** The Calvor folder under the user's documents (not created). */
    juce::File getDocumentsCalvorFolder() const;

private:
    juce::File folder;
    juce::File previousWorkingDirectory;
    juce::StringPairArray previousEnvironment;
};

} // namespace calvor::test
