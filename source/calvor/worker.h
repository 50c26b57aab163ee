#pragma once

#include <memory>

namespace calvor
{

/**
    A background thread that runs jobs posted by one producer thread, in posting order, one at
    a time. Posting is lock-free apart from the semaphore's short lock and never allocates; the
    thread sleeps on the semaphore between jobs.
*/
class Worker
{
public:
    /** Work to be done on the worker thread. The worker never owns or deletes a job: the
        poster keeps it alive until it has run or has been purged. */
    class Job
    {
    public:
        /** Runs on the worker thread. */
        virtual void run() = 0;
        virtual ~Job() = default;
    };

    /** No thread yet, empty ring. Any thread. */
    Worker();

    /** Stops the thread as stop() does. The owner's thread. */
    ~Worker();

    /** Drops the jobs still waiting, then starts the thread unless it was started before.
        The owner's thread. Throws std::system_error when no thread can be made. */
    void start();

    /** Tells the thread to end and waits for it; the jobs still waiting never run. Does nothing
        when the thread was never started. The owner's thread. */
    void stop();

    /** Queues a job and wakes the thread. Returns false, dropping the job, when 1023 jobs are
        already waiting. The posting thread (the audio thread), lock-free but for the wake-up. */
    bool addJob (Job* job);

    /** True while posted jobs wait to be run. Any thread; a snapshot. */
    bool hasPendingJobs() const noexcept;

    /** True between start() and stop(). Any thread. */
    bool isRunning() const noexcept;

    /** Drops every waiting job without running it and waits for a job under way to finish:
        afterwards no job posted before the call runs or is running. Any thread but the worker
        thread; it blocks for as long as the job under way takes. */
    void purge();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace calvor
