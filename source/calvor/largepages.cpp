/*
 * Turns caller-given memory blocks into huge-page advice: `advise` reads /proc/self/maps,
 * `anonymousMappings` keeps only the private, writable, anonymous mappings, and `rangesFor` widens
 * each block to 2 MB boundaries, clips it to its mapping and merges overlaps. Each resulting range
 * is then advised with MADV_HUGEPAGE and asked to collapse at once. Built without Linux huge-page
 * support, `advise` touches nothing and returns 0.
 */
#include "calvor/largepages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace calvor::largepages
{

namespace
{
constexpr std::size_t largePage = std::size_t (2) << 20;

std::size_t downToPage (std::size_t a) noexcept { return a & ~(largePage - 1); }

std::size_t upToPage (std::size_t a) noexcept
{
    // Saturates rather than wrapping: an address within one page of the top rounds to the last
    // page boundary, not 0; otherwise 0x300001 rounds up to 0x400000.
    return a > ~(largePage - 1) ? ~(largePage - 1) : (a + largePage - 1) & ~(largePage - 1);
}
} // namespace

std::vector<Range> anonymousMappings (const char* mapsText)
{
    std::vector<Range> mappings;
    if (mapsText == nullptr)
        return mappings;

    for (const char* line = mapsText; *line != '\0';)
    {
        const char* end = std::strchr (line, '\n');
        // A last line without a newline takes the rest of the text, and `line` then lands on the
        // terminating NUL, which ends the loop.
        const std::string text (line, end != nullptr ? (std::size_t) (end - line) : std::strlen (line));
        line = end != nullptr ? end + 1 : line + text.size();

        // start-end perms offset major:minor inode [path]
        std::uintmax_t begin = 0, finish = 0, offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        char perms[5] {};
        int consumed = 0;
        // A line yielding fewer than seven fields is skipped; %n records where the path starts,
        // past the white space after the inode.
        if (std::sscanf (text.c_str(), "%jx-%jx %4s %jx %x:%x %ju %n", &begin, &finish, perms, &offset, &major, &minor,
                &inode, &consumed)
            < 7)
            continue;
        // Clamped so that `substr` never starts past the end of the line.
        const std::string path = text.substr (std::min ((std::size_t) consumed, text.size()));
        // The heap and malloc's anonymous mappings; no file, no stack, no device.
        const bool anonymous = inode == 0 && (path.empty() || path == "[heap]");
        if (anonymous && std::strcmp (perms, "rw-p") == 0 && begin < finish)
            mappings.push_back ({ (std::size_t) begin, (std::size_t) finish });
    }
    return mappings;
}

std::vector<Range> rangesFor (const std::vector<Block>& blocks, const std::vector<Range>& mappings)
{
    std::vector<Range> ranges;
    for (const auto& block : blocks)
    {
        if (block.data == nullptr || block.bytes == 0)
            continue;
        const auto start = (std::size_t) (std::uintptr_t) block.data;
        // Needs `mappings` sorted: finds the first mapping whose end lies beyond `start`, which
        // holds the block only if `start` is also at or past its begin.
        const auto mapping = std::upper_bound (mappings.begin(), mappings.end(), start,
            [] (std::size_t a, const Range& m) { return a < m.end; });
        if (mapping == mappings.end() || start < mapping->begin)
            continue;
        const auto last = start + std::min (block.bytes, mapping->end - start);
        // With start 0x300100, 0x100 bytes and mapping [0x280000, 0x700000), this gives [0x280000,
        // 0x400000).
        ranges.push_back ({ std::max (mapping->begin, downToPage (start)), std::min (mapping->end, upToPage (last)) });
    }

    std::sort (ranges.begin(), ranges.end(), [] (const Range& a, const Range& b) { return a.begin < b.begin; });
    std::vector<Range> merged;
    for (const auto& r : ranges)
    {
        // Overlapping or touching ranges are joined, so no address is advised twice.
        if (! merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max (merged.back().end, r.end);
        else
            merged.push_back (r);
    }
    return merged;
}

std::size_t advise (const std::vector<Block>& blocks)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    std::string maps;
    if (auto* file = std::fopen ("/proc/self/maps", "r"))
    {
        char chunk[4096];
        for (std::size_t n; (n = std::fread (chunk, 1, sizeof chunk, file)) > 0;)
            maps.append (chunk, n);
        std::fclose (file);
    }

#ifdef MADV_COLLAPSE
    constexpr int collapse = MADV_COLLAPSE;
#else
    constexpr int collapse = 25; // Linux 6.1 and later
#endif

    std::size_t advised = 0;
    for (const auto& r : rangesFor (blocks, anonymousMappings (maps.c_str())))
    {
        auto* address = reinterpret_cast<void*> (r.begin);
        // A range the kernel refuses is neither counted nor collapsed.
        if (madvise (address, r.end - r.begin, MADV_HUGEPAGE) != 0)
            continue;
        advised += r.end - r.begin;
        // Moves the pages now rather than whenever the kernel's background collapse comes by;
        // an older kernel refuses, and the advice alone still serves pages touched later.
        madvise (address, r.end - r.begin, collapse);
    }
    return advised;
#else
    (void) blocks;
    return 0;
#endif
}

} // namespace calvor::largepages
