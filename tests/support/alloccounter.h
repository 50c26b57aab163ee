#pragma once

#include <cstddef>

namespace calvor::test
{

/** Counts calls of the global operator new made on the calling thread while it lives. The test
    program replaces the global allocation functions to do this. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getCount() const noexcept;

private:
    bool previous;
};

/** While it lives, every call of the global operator new for at least `minimumSize` bytes fails
    with std::bad_alloc, on every thread, as when memory runs out. Test thread only, one at a
    time. */
class ScopedAllocationFailure
{
public:
    explicit ScopedAllocationFailure (std::size_t minimumSize);
    ~ScopedAllocationFailure();

    /** The allocations refused so far. */
    std::size_t getFailures() const noexcept;
};

} // namespace calvor::test
