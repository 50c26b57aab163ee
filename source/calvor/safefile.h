#pragma once

#include <juce_core/juce_core.h>

namespace calvor::files
{

/** The largest stop definition, organ configuration or settings file that is read. The biggest
    of them in practice (a JSON stop definition) is under 100 kB. */
constexpr juce::int64 maxReadableSize = 4 * 1024 * 1024;

/** Any thread. True when the path leads (through any symbolic links) to a regular file of at
    most `maxBytes` bytes. Looks at the file's status only: nothing is opened, so a named pipe or
    a device never blocks or floods the caller. */
bool isRegularFileWithin (const juce::File& file, juce::int64 maxBytes = maxReadableSize);

/** Any thread. The whole content of a regular file of at most `maxBytes` bytes. False, with the
    block left empty, for anything else (missing, a folder, a named pipe, a device, too large,
    unreadable, or grown past the bound while being read). */
bool loadRegularFile (const juce::File& file, juce::MemoryBlock& data, juce::int64 maxBytes = maxReadableSize);

} // namespace calvor::files
