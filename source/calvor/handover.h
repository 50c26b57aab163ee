#pragma once

#include <atomic>

namespace calvor
{

/**
    Two objects, one in use by the audio thread (the active one) and one that a posting thread
    configures away from it (the spare), with a hand-over at the audio thread's block
    boundaries that neither side ever waits for.

    The posting thread reclaims the spare, configures it and publishes it; at the start of its
    next block the audio thread takes a published spare as its active object (a single
    compare-and-swap) and the object it used so far becomes the spare. A post while another is
    published and not yet taken reclaims that one (the audio thread then keeps its active
    object until the new one is published): the last post wins. A post after the audio thread
    has taken the previous one reclaims the object just retired. Everything the audio thread did
    to an object before retiring it happens before the posting thread's reclaim returns it, and
    everything the posting thread did before publishing happens before the audio thread uses it.

    The whole state is one atomic word: which object is active and whether the other one is
    published. The audio thread's side is lock-free and allocates nothing; posting threads are
    serialised by the caller.
*/
template <typename T>
class Handover
{
public:
    /** The object in use. The audio thread, or the preparing thread while nothing renders. */
    T& active() noexcept { return objects[state.load (std::memory_order_acquire) & activeMask]; }
    const T& active() const noexcept { return objects[state.load (std::memory_order_acquire) & activeMask]; }

    /** Withdraws a published spare that the audio thread has not taken and returns the spare:
        afterwards the audio thread leaves it alone until publish(). The posting thread, one at
        a time; never waits. */
    T& reclaim() noexcept
    {
        unsigned s = state.load (std::memory_order_acquire);

        // A failed exchange means that the audio thread has just taken the published one: the
        // word then holds the new active object and no published flag.
        while ((s & publishedFlag) != 0
            && ! state.compare_exchange_weak (s, s & activeMask, std::memory_order_acq_rel, std::memory_order_acquire))
        {
        }

        return objects[(s & activeMask) ^ 1u];
    }

    /** Offers the spare, as reclaim() returned it, to the audio thread's next take(). The
        posting thread, after reclaim(). */
    void publish() noexcept { state.fetch_or (publishedFlag, std::memory_order_release); }

    /** True while a published spare waits for the audio thread. Any thread; a snapshot. */
    bool isPublished() const noexcept { return (state.load (std::memory_order_acquire) & publishedFlag) != 0; }

    /** Makes a published spare the active object; returns whether it did. The audio thread,
        lock-free. */
    bool take() noexcept
    {
        unsigned s = state.load (std::memory_order_relaxed);

        if ((s & publishedFlag) == 0)
            return false;

        // Fails only when a posting thread reclaims it at this moment.
        return state.compare_exchange_strong (s, (s & activeMask) ^ 1u, std::memory_order_acq_rel, std::memory_order_relaxed);
    }

private:
    static constexpr unsigned activeMask = 1u;
    static constexpr unsigned publishedFlag = 2u;

    T objects[2];
    std::atomic<unsigned> state { 0 };
};

} // namespace calvor
