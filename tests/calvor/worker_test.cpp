/*
 * Exercises the counting semaphore and the job worker. A worker takes jobs by pointer into a fixed
 * ring and runs them one by one on its own thread in posting order; addJob refuses when the ring
 * is full. Jobs posted before start are dropped, purge discards waiting jobs and blocks until the
 * one running returns, and stop may be called any number of times. Each test keeps its jobs alive
 * until they have run or the worker is stopped, and uses a final job that signals a semaphore to
 * know that everything before it has run.
 */
#include "calvor/sema.h"
#include "calvor/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using calvor::Semaphore;
using calvor::Worker;

namespace
{

// Records each run: a counter checks that a job ran exactly once, the shared log checks order, and
// an optional semaphore tells the test when this job has run.
struct LoggingJob final : Worker::Job
{
    void run() override
    {
        runs.fetch_add (1);
        log->push_back (index); // only the worker thread writes the log
        // Usually only the last job posted gets a semaphore; since jobs run in order, its signal
        // means all earlier ones have run.
        if (finished != nullptr)
            finished->notify();
    }

    int index = 0;
    std::vector<int>* log = nullptr;
    Semaphore* finished = nullptr;
    std::atomic<int> runs { 0 };
};

// Runs until released; tells when it has started.
struct BlockingJob final : Worker::Job
{
    void run() override
    {
        started.notify();
        release.wait();
    }

    // started lets the test know the worker thread is inside run(); release holds it there until
    // the test lets go.
    Semaphore started, release;
};

} // namespace

TEST (Semaphore, CountsSignals)
{
    Semaphore s (2);
    EXPECT_EQ (s.count(), 2u);
    s.wait();
    s.wait();
    // The count is now zero, so tryWait fails without blocking.
    EXPECT_FALSE (s.tryWait());

    std::atomic<bool> woke { false };
    std::thread waiter ([&] {
        s.wait();
        woke = true;
    });

    // The pause gives the waiter time to block; woke still false shows that wait holds at zero.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (woke.load());
    s.notify();
    waiter.join();
    EXPECT_TRUE (woke.load());
    EXPECT_EQ (s.count(), 0u);

    s.notify();
    EXPECT_TRUE (s.tryWait());
    EXPECT_EQ (s.count(), 0u);
}

TEST (Worker, RunsEveryJobOnceInPostingOrder)
{
    // Far more jobs than the ring holds, so the producer meets refusals and retries.
    constexpr int count = 20000;
    std::vector<LoggingJob> jobs (count);
    std::vector<int> log;
    log.reserve (count);
    Semaphore finished;

    for (int i = 0; i < count; ++i)
    {
        jobs[(size_t) i].index = i;
        jobs[(size_t) i].log = &log;
    }
    jobs.back().finished = &finished;

    Worker worker;
    worker.start();
    EXPECT_TRUE (worker.isRunning());

    // One producer thread, as the audio thread is; a full ring refuses and the job is posted again.
    std::thread producer ([&] {
        for (auto& job : jobs)
            while (! worker.addJob (&job))
                std::this_thread::yield();
    });

    producer.join();
    // Waiting for the last job before stop makes sure stop cannot cut the run short.
    finished.wait();
    worker.stop();
    EXPECT_FALSE (worker.isRunning());

    ASSERT_EQ (log.size(), (size_t) count);
    for (int i = 0; i < count; ++i)
    {
        ASSERT_EQ (log[(size_t) i], i);
        ASSERT_EQ (jobs[(size_t) i].runs.load(), 1);
    }
}

TEST (Worker, FullRingRefusesAndStartDropsWaitingJobs)
{
    Worker worker;
    std::vector<int> log;
    LoggingJob job;
    job.log = &log;

    // The ring takes 1023 jobs; the 1024th is refused.
    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE (worker.addJob (&job));

    EXPECT_FALSE (worker.addJob (&job));
    EXPECT_TRUE (worker.hasPendingJobs());

    // start empties the ring without running what was in it.
    worker.start();
    EXPECT_FALSE (worker.hasPendingJobs());

    // Jobs run in order, so once this one has run the dropped ones would have run before it.
    Semaphore finished;
    LoggingJob marker;
    marker.index = 7;
    marker.log = &log;
    marker.finished = &finished;
    ASSERT_TRUE (worker.addJob (&marker));
    finished.wait();

    // The marker ran, so any job left in the ring would have run before it; zero runs proves they
    // were dropped.
    EXPECT_EQ (job.runs.load(), 0);
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0], 7);
}

TEST (Worker, StopIsHarmlessWhenNeverStartedOrRepeated)
{
    Worker idle;
    idle.stop();
    EXPECT_FALSE (idle.isRunning());

    Worker worker;
    worker.start();
    worker.stop();
    worker.stop();
    EXPECT_FALSE (worker.isRunning());

    // A stopped worker starts no second thread: posted jobs stay unrun.
    LoggingJob job;
    std::vector<int> log;
    job.log = &log;
    worker.start();
    worker.addJob (&job);
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (job.runs.load(), 0);
}

TEST (Worker, PurgeDropsWaitingJobsAndWaitsForTheRunningOne)
{
    Worker worker;
    worker.start();

    BlockingJob blocker;
    std::vector<int> log;
    std::vector<LoggingJob> waiting (10);
    for (auto& job : waiting)
        job.log = &log;

    worker.addJob (&blocker);
    for (auto& job : waiting)
        worker.addJob (&job);

    // Waiting until the blocker runs keeps the ten jobs queued behind it when the purge begins.
    blocker.started.wait();

    std::atomic<bool> purged { false };
    std::thread purger ([&] {
        worker.purge();
        purged = true;
    });

    // Purge is still blocked after the pause because the blocker has not returned.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (purged.load());

    blocker.release.notify();
    purger.join();
    EXPECT_TRUE (purged.load());
    EXPECT_FALSE (worker.hasPendingJobs());

    // Whatever had not started when the purge began is gone: nothing runs after it.
    std::vector<int> runsAtPurge;
    for (auto& job : waiting)
        runsAtPurge.push_back (job.runs.load());

    Semaphore finished;
    LoggingJob marker;
    marker.log = &log;
    marker.index = 99;
    marker.finished = &finished;
    worker.addJob (&marker);
    finished.wait();

    // Unchanged counts after the marker show that purged jobs never run later.
    for (size_t i = 0; i < waiting.size(); ++i)
        EXPECT_EQ (waiting[i].runs.load(), runsAtPurge[i]);
    EXPECT_EQ (log.back(), 99);
}
