#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace calvor
{

/**
    Runs job(0) to job(count - 1), each exactly once, on threads started for this call and on the
    calling thread, and returns when every job has finished.

    The jobs are taken from a shared counter by every thread, the caller included, so that all of
    them are done even when no helper thread gets to run (a busy machine) or none can be started.
    Every helper thread is joined before returning: none is ever stopped by force, however long
    the machine keeps it from running. The first exception a job throws is passed on to the caller
    once every thread has finished; the other jobs still run.

    At most `maxThreads` threads in all (0: one per core). Any thread but the audio thread: it
    starts threads and blocks until the work is done.
*/
template <typename Job>
void runInParallel (int count, Job&& job, unsigned maxThreads = 0)
{
    if (count <= 0)
        return;

    std::atomic<int> next { 0 };
    std::exception_ptr failure;
    std::mutex failureLock;

    auto work = [&]() noexcept {
        for (int i; (i = next.fetch_add (1)) < count;)
        {
            try
            {
                job (i);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock (failureLock);
                if (failure == nullptr)
                    failure = std::current_exception();
            }
        }
    };

    const unsigned cores = maxThreads != 0 ? maxThreads : std::max (1u, std::thread::hardware_concurrency());
    const auto helpers = (std::size_t) std::min ((unsigned) count, cores) - 1;

    std::vector<std::thread> threads;
    try
    {
        threads.reserve (helpers);
        for (std::size_t t = 0; t < helpers; ++t)
            threads.emplace_back (work);
    }
    catch (const std::exception&)
    {
        // Fewer threads (or none) could be started: the ones running and the caller do the rest.
    }

    work();
    for (auto& thread : threads)
        thread.join();

    if (failure != nullptr)
        std::rethrow_exception (failure);
}

} // namespace calvor
