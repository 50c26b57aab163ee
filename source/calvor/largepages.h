#pragma once

#include <cstddef>
#include <vector>

namespace calvor
{

/**
    Asks the operating system to back blocks of memory with large pages (Linux's transparent
    huge pages, 2 MB), and to move them there at once.

    Every block the audio thread renders, it touches each sounding voice's three lines and the
    voice itself: for a full organ thousands of 4 KB pages, more than the processor's address
    translation cache holds, so that every block pays for translating them anew. In large pages
    the same lines take a few entries.

    Only what surrounds the given blocks is advised, and only within mappings that are private,
    writable and anonymous (the heap and malloc's arenas, never a file or a stack): from each
    block's 2 MB boundaries, clipped to its mapping. The contents stay as they are; memory of the
    process that shares such a page is moved with it, unchanged. Where the system has no such
    pages, or declines, nothing happens.
*/
namespace largepages
{
struct Block
{
    const void* data = nullptr;
    std::size_t bytes = 0;
};

/** Advises the surroundings of the blocks and collapses them into large pages. Returns the bytes
    advised (0 where nothing could be). Host's thread: reads the process's memory map and may
    take a few milliseconds to move pages; never the audio thread. */
std::size_t advise (const std::vector<Block>& blocks);

/** A range of addresses, [begin, end). */
struct Range
{
    std::size_t begin = 0, end = 0;
};

/** The ranges to advise for blocks within the given mappings (private, writable, anonymous,
    sorted, not overlapping): each block's 2 MB-aligned surroundings clipped to the mapping that
    holds its start, overlapping ranges merged, blocks outside every mapping left out. Any
    thread. */
std::vector<Range> rangesFor (const std::vector<Block>& blocks, const std::vector<Range>& mappings);

/** The private, writable, anonymous mappings of a memory map in the text form of Linux's
    /proc/self/maps, in its order. Any thread. */
std::vector<Range> anonymousMappings (const char* mapsText);
} // namespace largepages

} // namespace calvor
