#include "calvor/largepages.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace largepages = calvor::largepages;
using largepages::Block;
using largepages::Range;

namespace
{
constexpr std::size_t mb = std::size_t (1) << 20;

const void* at (std::size_t address) { return reinterpret_cast<const void*> (address); }

bool operator== (const Range& a, const Range& b) { return a.begin == b.begin && a.end == b.end; }
} // namespace

// Only private, writable, anonymous mappings count: the heap and malloc's arenas, not files,
// stacks, shared or read-only memory; lines that are not a mapping are passed over.
TEST (LargePages, AnonymousMappingsOfAMemoryMap)
{
    const char* maps = "55d0c0000000-55d0c0200000 r--p 00000000 08:01 1234 /usr/bin/host\n"
                       "55d0c0200000-55d0c0400000 rw-p 00200000 08:01 1234 /usr/bin/host\n"
                       "55d0c2000000-55d0c3400000 rw-p 00000000 00:00 0                          [heap]\n"
                       "7f0000000000-7f0004000000 rw-p 00000000 00:00 0 \n"
                       "7f0004000000-7f0008000000 ---p 00000000 00:00 0 \n"
                       "7f0010000000-7f0010100000 rw-s 00000000 00:05 77 /dev/shm/x\n"
                       "7f0020000000-7f0020200000 rw-p 00000000 00:00 0\n"
                       "not a mapping\n"
                       "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0                          [stack]";
    const auto mappings = largepages::anonymousMappings (maps);
    const std::vector<Range> expected { { 0x55d0c2000000, 0x55d0c3400000 }, { 0x7f0000000000, 0x7f0004000000 },
        { 0x7f0020000000, 0x7f0020200000 } };
    ASSERT_EQ (mappings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE (mappings[i] == expected[i]) << i;
    EXPECT_TRUE (largepages::anonymousMappings ("").empty());
    EXPECT_TRUE (largepages::anonymousMappings (nullptr).empty());
}

// Each block's 2 MB surroundings, clipped to the mapping that holds it, merged where they meet.
TEST (LargePages, RangesForBlocks)
{
    const std::vector<Range> mappings { { 0x1000, 10 * mb + 0x3000 }, { 20 * mb, 30 * mb } };
    struct Case
    {
        std::vector<Block> blocks;
        std::vector<Range> expected;
    };
    const Case cases[] {
        // Inside a mapping: from the 2 MB boundary below to the one above.
        { { { at (4 * mb + 100), 1000 } }, { { 4 * mb, 6 * mb } } },
        // At a mapping's ends: clipped to it.
        { { { at (0x1000), 64 } }, { { 0x1000, 2 * mb } } },
        { { { at (10 * mb + 0x2000), 64 } }, { { 10 * mb, 10 * mb + 0x3000 } } },
        // Running past its mapping's end: clipped.
        { { { at (29 * mb), 5 * mb } }, { { 28 * mb, 30 * mb } } },
        // Two blocks in one large page, and a third in the next: one range.
        { { { at (4 * mb + 10), 10 }, { at (4 * mb + 5000), 10 }, { at (6 * mb + 1), 10 } }, { { 4 * mb, 8 * mb } } },
        // In two mappings: two ranges, in address order.
        { { { at (21 * mb), 10 }, { at (3 * mb), 10 } }, { { 2 * mb, 4 * mb }, { 20 * mb, 22 * mb } } },
        // Outside every mapping, empty, or null: nothing.
        { { { at (15 * mb), 4096 }, { at (4 * mb), 0 }, { nullptr, 100 } }, {} },
    };
    for (std::size_t c = 0; c < std::size (cases); ++c)
    {
        const auto ranges = largepages::rangesFor (cases[c].blocks, mappings);
        ASSERT_EQ (ranges.size(), cases[c].expected.size()) << "case " << c;
        for (std::size_t i = 0; i < ranges.size(); ++i)
            EXPECT_TRUE (ranges[i] == cases[c].expected[i]) << "case " << c << ", range " << i;
    }
}

// Advising live memory leaves it as it was, whether or not the system has large pages.
TEST (LargePages, AdvisingKeepsTheContents)
{
    std::vector<float> samples (3 * mb / sizeof (float));
    std::iota (samples.begin(), samples.end(), 0.0f);
    const auto copy = samples;
    std::vector<int> small (100, 7);
    const auto advised = largepages::advise ({ { samples.data(), samples.size() * sizeof (float) },
        { small.data(), small.size() * sizeof (int) }, { nullptr, 5 } });
    EXPECT_TRUE (samples == copy);
    EXPECT_EQ (small, std::vector<int> (100, 7));
    EXPECT_EQ (advised % 4096, 0u);
}
