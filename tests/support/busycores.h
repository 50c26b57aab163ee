#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace calvor::test
{

/**
    Keeps every core busy, as a host's own real-time threads do: one thread per core spinning
    until destruction, at a nice value of -10 where the process may lower it (else at the
    caller's). Pair them with `ScopedLowPriority` on the thread under test, so that the spinners
    always win a core and its threads wait long for one. No real-time class: the spinners would
    freeze every other process of the machine. Test thread only.
*/
class BusyCores
{
public:
    BusyCores();
    ~BusyCores();

    /** The number of spinning threads (one per core). */
    int size() const noexcept { return (int) spinners.size(); }

private:
    std::atomic<bool> running { true };
    std::vector<std::thread> spinners;
};

/**
    Lowers the calling thread's priority below that of `BusyCores`' spinners for its lifetime (the
    highest nice value); threads it starts meanwhile inherit it. Restores the previous value on
    destruction where permitted. The thread it lowers only.
*/
class ScopedLowPriority
{
public:
    ScopedLowPriority();
    ~ScopedLowPriority();

private:
    int previousNice = 0;
};

} // namespace calvor::test
