#pragma once

#include <condition_variable>
#include <mutex>

namespace calvor
{

/**
    A counting semaphore on a mutex and a condition variable. The mutex is held only for a few
    instructions by every operation, so a real-time thread may signal it.
*/
class Semaphore
{
public:
    /** Starts with `count` signals not yet consumed. Any thread. */
    explicit Semaphore (unsigned count = 0);

    /** Adds one signal and wakes one waiter. Any thread. */
    void notify();

    /** Blocks until a signal is there, then consumes it. Any thread but the audio thread. */
    void wait();

    /** Consumes a signal when one is there; never blocks beyond the short lock. Any thread. */
    bool tryWait();

    /** The number of signals not yet consumed. Any thread. */
    unsigned count() const;

private:
    mutable std::mutex mutex;
    std::condition_variable condition;
    unsigned counter;
};

} // namespace calvor
