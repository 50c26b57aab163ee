#include "calvor/globals.h"

namespace calvor
{

juce::File getCustomOrganConfigFile()
{
    static constexpr const char* fileName = "organ_config.json";

    const auto local = juce::File::getCurrentWorkingDirectory().getChildFile (fileName);
    if (local.existsAsFile())
        return local;

    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Calvor")
        .getChildFile (fileName);
}

} // namespace calvor
