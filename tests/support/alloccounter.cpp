/*
 * Replaces the global allocation and deallocation functions so tests can count allocations and
 * make them fail. Every form of operator new goes through allocate or allocateAligned, and every
 * form of delete releases with std::free. The counter state is thread_local, so a
 * ScopedAllocationCounter sees only its own thread's allocations. The failure threshold and the
 * failure tally are shared atomics, so a ScopedAllocationFailure refuses large allocations on
 * every thread.
 */
#include "support/alloccounter.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace
{
// These two are per thread, so allocations made by other threads never reach the count.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
// The size threshold for refusal. While it is at the maximum, only a request of exactly that size
// would be refused.
std::atomic<std::size_t> failingFrom { std::numeric_limits<std::size_t>::max() };
std::atomic<std::size_t> failures { 0 };

void failIfRefused (std::size_t size)
{
    if (size >= failingFrom.load (std::memory_order_relaxed))
    {
        failures.fetch_add (1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
}

// The count is taken before the refusal check, so a refused allocation still counts.
void* allocate (std::size_t size)
{
    if (counting)
        ++allocations;
    failIfRefused (size);
    // A request for 0 bytes still needs its own non-null pointer, so it asks malloc for 1 byte.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (counting)
        ++allocations;
    failIfRefused (size);
    const auto a = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment. For example, 40 bytes at
    // alignment 32 rounds to 64, and 0 bytes becomes 32.
    const auto rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded == 0 ? a : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms turn any bad_alloc into null, including one caused by a refusal.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Memory from both malloc and aligned_alloc is released with free, so every delete form can use
// it.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace calvor::test
{

// Keeps the thread's previous flag so that nested counters restore it. Resetting the count here
// also clears any outer counter's running total.
ScopedAllocationCounter::ScopedAllocationCounter()
    : previous (counting)
{
    allocations = 0;
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = previous;
}

std::size_t ScopedAllocationCounter::getCount() const noexcept
{
    return allocations;
}

ScopedAllocationFailure::ScopedAllocationFailure (std::size_t minimumSize)
{
    // The tally is reset before the threshold is set, so it counts only this scope's refusals.
    failures = 0;
    failingFrom = minimumSize;
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    failingFrom = std::numeric_limits<std::size_t>::max();
}

std::size_t ScopedAllocationFailure::getFailures() const noexcept
{
    return failures.load();
}

} // namespace calvor::test
