#pragma once

#include <juce_core/juce_core.h>

namespace calvor
{

/** Any thread. The organ configuration file: "organ_config.json" in the working directory when
    that file exists there, else in the folder "Calvor" under the user's documents, whether or not
    it exists. Computed afresh at every call. */
juce::File getCustomOrganConfigFile();

} // namespace calvor
