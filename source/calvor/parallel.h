#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace calvor
{

namespace detail
{
/** Lifts the calling thread's nice value to 0 when it is below (a higher priority than normal);
    a higher value stays. On Linux the nice value belongs to the thread. */
inline void leaveRaisedNiceValue() noexcept
{
    errno = 0;
    const int nice = getpriority (PRIO_PROCESS, 0);
    if (errno == 0 && nice < 0)
        setpriority (PRIO_PROCESS, 0, 0);
}

template <typename Work>
void* runWork (void* work) noexcept
{
    leaveRaisedNiceValue();
    (*static_cast<Work*> (work))();
    return nullptr;
}

/** Starts a thread running `work` (which must outlive it) at normal scheduling (the time-sharing
    class, at a nice value of at least 0), whatever the calling thread's class and priority: a
    host may prepare from one of its real-time threads, which a thread it starts would otherwise
    copy. Where the system refuses that class (it may, to a thread of the idle class), the thread
    takes the caller's. False when no thread could be started. */
template <typename Work>
bool startNormalThread (pthread_t& thread, Work& work) noexcept
{
    pthread_attr_t attributes;
    if (pthread_attr_init (&attributes) != 0)
        return false;
    sched_param normal {};
    normal.sched_priority = 0;
    const bool explicitClass = pthread_attr_setinheritsched (&attributes, PTHREAD_EXPLICIT_SCHED) == 0
        && pthread_attr_setschedpolicy (&attributes, SCHED_OTHER) == 0
        && pthread_attr_setschedparam (&attributes, &normal) == 0;
    bool started = explicitClass && pthread_create (&thread, &attributes, &runWork<Work>, &work) == 0;
    pthread_attr_destroy (&attributes);
    if (! started)
        started = pthread_create (&thread, nullptr, &runWork<Work>, &work) == 0;
    return started;
}
} // namespace detail

/**
    Runs job(0) to job(count - 1), each exactly once, on threads started for this call and on the
    calling thread, and returns when every job has finished.

    The jobs are taken from a shared counter by every thread, the caller included, so that all of
    them are done even when no helper thread gets to run (a busy machine) or none can be started.
    Every helper thread is joined before returning: none is ever stopped by force, however long
    the machine keeps it from running. The first exception a job throws is passed on to the caller
    once every thread has finished; the other jobs still run.

    The helper threads run at normal scheduling whatever the caller's (see
    `detail::startNormalThread`): a real-time caller does not make one real-time thread per core
    busy for seconds. The caller's own jobs run at its own priority.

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

    // Fewer threads (or none) may start: the ones running and the caller do the rest.
    std::vector<pthread_t> threads;
    try
    {
        threads.reserve (helpers);
    }
    catch (const std::exception&)
    {
    }
    for (std::size_t t = 0; t < threads.capacity() && t < helpers; ++t)
    {
        pthread_t thread;
        if (! detail::startNormalThread (thread, work))
            break;
        threads.push_back (thread);
    }

    work();
    for (auto thread : threads)
        pthread_join (thread, nullptr);

    if (failure != nullptr)
        std::rethrow_exception (failure);
}

} // namespace calvor
