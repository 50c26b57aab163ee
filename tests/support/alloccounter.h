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

} // namespace calvor::test
