// Writes the tuning-button images and the application icons into a folder (normally resources/).
//
//   calvor_artwork <folder>

#include "artwork.h"

#include <cstdio>

int main (int argc, char** argv)
{
    // Exactly one argument, the folder, is accepted; anything else exits with 2, apart from the 1
    // used for a failed write.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: calvor_artwork <folder>\n");
        return 2;
    }

    // A relative path is resolved against the current working directory.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1])));
    // The text is written without a byte-order mark and with "\n" line endings on every platform.
    auto writeText = [&] (const char* name, const juce::String& text) { return folder.getChildFile (name).replaceWithText (text, false, false, "\n"); };

    bool ok = writeText ("tuning-fork.svg", calvor::artwork::tuningForkImage())
        && writeText ("tuning-fork-hover.svg", calvor::artwork::tuningForkHoverImage());

    // This writes icon256.png and icon64.png.
    for (const int size : { 256, 64 })
    {
        const auto png = calvor::artwork::toPng (calvor::artwork::drawIcon (size));
        // The && short-circuits, so after one failure no further file is written.
        ok = ok && folder.getChildFile ("icon" + juce::String (size) + ".png").replaceWithData (png.getData(), png.getSize());
    }

    if (! ok)
    {
        std::fprintf (stderr, "cannot write into %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
