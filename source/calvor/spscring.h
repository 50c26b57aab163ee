#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace calvor
{

/**
    Fixed single-producer single-consumer ring of 1024 slots.

    The producer writes only `writeIndex`, the consumer only `readIndex`; each side
    publishes its new index with an atomic exchange. The ring is empty when the
    indices are equal and full when the successor of `writeIndex` equals
    `readIndex`, so 1023 items can wait. An item offered to a full ring is dropped.

    One producer thread and one consumer thread at a time, lock-free; neither side
    allocates.
*/
template <typename T>
class SpscRing
{
public:
    static constexpr std::uint64_t capacity = 1024;

    /** Producer side, lock-free. Returns false (and drops the item) when full. */
    bool push (const T& item) noexcept
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        const auto next = successor (w);
        if (next == readIndex.load (std::memory_order_acquire))
            return false;
        slots[(std::size_t) w] = item;
        writeIndex.exchange (next, std::memory_order_acq_rel);
        return true;
    }

    /** Consumer side, lock-free. Returns false when the ring is empty. */
    bool pop (T& item) noexcept
    {
        const auto r = readIndex.load (std::memory_order_relaxed);
        if (r == writeIndex.load (std::memory_order_acquire))
            return false;
        item = slots[(std::size_t) r];
        readIndex.exchange (successor (r), std::memory_order_acq_rel);
        return true;
    }

    /** Either side; a snapshot that may be stale by the time it is used. */
    bool isEmpty() const noexcept
    {
        return readIndex.load (std::memory_order_acquire) == writeIndex.load (std::memory_order_acquire);
    }

    /** Either side; a snapshot of the number of waiting items. */
    std::size_t size() const noexcept
    {
        const auto r = readIndex.load (std::memory_order_acquire);
        const auto w = writeIndex.load (std::memory_order_acquire);
        return (std::size_t) ((w + capacity - r) % capacity);
    }

    /** Consumer side: drops every waiting item. */
    void clear() noexcept
    {
        T item;
        while (pop (item))
        { }
    }

    static constexpr std::uint64_t successor (std::uint64_t index) noexcept
    {
        return index + 1 >= capacity ? 0 : index + 1;
    }

private:
    std::array<T, capacity> slots {};
    alignas (64) std::atomic<std::uint64_t> readIndex { 0 };
    alignas (64) std::atomic<std::uint64_t> writeIndex { 0 };
};

} // namespace calvor
