// Writes the 85 embedded stop definitions into a folder (normally resources/): the binary ones as
// "<name>.cv0", the JSON ones as "<name>_cv0.json", through the stop definition's own writers.
//
//   calvor_voicing <folder>

#include "voicing.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: calvor_voicing <folder>\n");
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1])));
    for (const auto& definition : calvor::voicing::definitions())
    {
        const auto bytes = calvor::voicing::fileContents (definition);
        const auto file = folder.getChildFile (definition.fileName());
        if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}
