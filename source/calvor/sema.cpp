/*
 * Implements a counting semaphore: every operation changes counter only under the mutex, and wait
 * sleeps on the condition variable until the count is positive.
 */
#include "calvor/sema.h"

namespace calvor
{

Semaphore::Semaphore (unsigned count)
    : counter (count)
{
}

void Semaphore::notify()
{
    const std::lock_guard<std::mutex> lock (mutex);
    ++counter;
    condition.notify_one();
}

void Semaphore::wait()
{
    std::unique_lock<std::mutex> lock (mutex);
    // The predicate also covers a notify that came before the wait and any spurious wakeup.
    condition.wait (lock, [this] { return counter > 0; });
    --counter;
}

bool Semaphore::tryWait()
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (counter == 0)
        return false;

    --counter;
    return true;
}

unsigned Semaphore::count() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return counter;
}

} // namespace calvor
