// Fuzz target for the stop definition readers: every input is read as a binary stop definition
// from memory and, written to a file, as a JSON stop definition. A binary read that succeeds must
// survive write and read again unchanged.

#include "calvor/addsynth.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    {
        calvor::Addsynth a;
        juce::MemoryInputStream in (data, size, false);
        if (a.read (in).wasOk())
        {
            juce::MemoryOutputStream first;
            a.write (first);

            calvor::Addsynth b;
            juce::MemoryInputStream again (first.getData(), first.getDataSize(), false);
            if (b.read (again).failed())
                __builtin_trap();

            juce::MemoryOutputStream second;
            b.write (second);
            if (first.getDataSize() != second.getDataSize()
                || std::memcmp (first.getData(), second.getData(), first.getDataSize()) != 0)
                __builtin_trap();
        }
    }

    {
        static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getNonexistentChildFile ("calvor_fuzz", {}, false);
        static const bool ready = folder.createDirectory().wasOk();
        static const auto file = folder.getChildFile ("definition.json");
        // (writing no bytes deletes the file, so an empty input is left to the binary reader)
        if (ready && size > 0 && file.replaceWithData (data, size))
        {
            calvor::Addsynth a;
            if (a.readFromFile (file).failed())
                __builtin_trap();
            a.toVar();
        }
    }
    return 0;
}
