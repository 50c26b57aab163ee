#include "calvor/worker.h"

#include "calvor/sema.h"
#include "calvor/spscring.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace calvor
{

struct Worker::Impl
{
    ~Impl()
    {
        stop();
    }

    void stop()
    {
        if (thread == nullptr)
            return;

        running = false;
        semaphore.notify();

        if (thread->joinable())
            thread->join();
    }

    void purge()
    {
        // The worker takes jobs out of the ring and runs them under this lock, so holding it
        // makes this thread the ring's only reader and waits for a job under way; the flag keeps
        // the worker from starting the waiting jobs in the meantime.
        purging.fetch_add (1);
        {
            const std::lock_guard<std::mutex> lock (consumer);
            jobs.clear();
        }
        purging.fetch_sub (1);

        // A job posted while the flag was up may have had its signal consumed.
        semaphore.notify();
    }

    void loop()
    {
        while (running)
        {
            semaphore.wait();

            // Every job waiting when woken is run, so a signal consumed without a job never
            // strands a later one.
            while (running && purging.load() == 0)
            {
                const std::lock_guard<std::mutex> lock (consumer);
                Job* job = nullptr;

                if (purging.load() != 0 || ! jobs.pop (job))
                    break;

                job->run();
            }
        }
    }

    SpscRing<Job*> jobs;
    Semaphore semaphore { 0 };
    std::atomic<bool> running { false };
    std::atomic<int> purging { 0 };
    std::mutex consumer;
    std::unique_ptr<std::thread> thread;
};

Worker::Worker()
    : impl (std::make_unique<Impl>())
{
}

Worker::~Worker() = default;

void Worker::start()
{
    impl->purge();

    if (impl->thread != nullptr)
        return;

    impl->running = true;
    Impl* const self = impl.get();
    impl->thread = std::make_unique<std::thread> ([self] { self->loop(); });
}

void Worker::stop()
{
    impl->stop();
}

bool Worker::addJob (Job* job)
{
    const bool queued = impl->jobs.push (job);
    impl->semaphore.notify();
    return queued;
}

bool Worker::hasPendingJobs() const noexcept
{
    return ! impl->jobs.isEmpty();
}

bool Worker::isRunning() const noexcept
{
    return impl->running;
}

void Worker::purge()
{
    impl->purge();
}

} // namespace calvor
