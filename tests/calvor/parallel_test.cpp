#include <gtest/gtest.h>

#include "calvor/globals.h"
#include "calvor/parallel.h"
#include "support/busycores.h"
#include "support/organfixture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace
{
using calvor::EngineGlobal;
using calvor::runInParallel;

TEST (Parallel, RunsEveryJobOnceWhateverTheThreads)
{
    for (const int count : { 0, 1, 2, 7, 300 })
    {
        for (const unsigned threads : { 1u, 3u, 0u })
        {
            std::vector<std::atomic<int>> runs ((size_t) count);
            runInParallel (
                count, [&] (int i) { ++runs[(size_t) i]; }, threads);
            for (int i = 0; i < count; ++i)
                EXPECT_EQ (runs[(size_t) i].load(), 1) << "job " << i << " of " << count << ", " << threads << " threads";
        }
    }
}

TEST (Parallel, AFailingJobReachesTheCallerAfterTheOthersRan)
{
    std::atomic<int> done { 0 };
    EXPECT_THROW (runInParallel (50,
                      [&] (int i) {
                          if (i == 3)
                              throw std::runtime_error ("job");
                          ++done;
                      }),
        std::runtime_error);
    EXPECT_EQ (done.load(), 49);
}

struct SchedulingCase
{
    const char* caller;
    int policy; // the caller's class
    int nice; // and nice value
    int helpersNice;
};

/** Runs `body` on a new thread whose class and nice value are those of the case; false when the
    system does not allow them (a process without the right to raise priorities). */
template <typename Body>
bool runAs (const SchedulingCase& c, Body&& body)
{
    bool allowed = false;
    std::thread caller ([&] {
        sched_param param {};
        param.sched_priority = c.policy == SCHED_OTHER ? 0 : 10;
        allowed = pthread_setschedparam (pthread_self(), c.policy, &param) == 0 && setpriority (PRIO_PROCESS, 0, c.nice) == 0;
        if (allowed)
            body();
    });
    caller.join();
    return allowed;
}

class ParallelScheduling : public testing::TestWithParam<SchedulingCase>
{
};

void PrintTo (const SchedulingCase& c, std::ostream* out)
{
    *out << c.caller;
}

// A host may prepare from one of its real-time threads: the threads started for the work run
// at normal scheduling whatever the caller's, never a real-time thread per core busy for seconds;
// a priority above normal drops to normal, one below stays. The caller keeps its own. A case the
// process may not set up (no right to raise priorities) is reported as skipped.
TEST_P (ParallelScheduling, HelperThreadsRunAtNormalSchedulingWhateverTheCallers)
{
    const auto& c = GetParam();
    constexpr int threads = 4;
    struct Seen
    {
        bool caller;
        int policy, nice;
    };
    std::vector<Seen> seen;
    std::mutex lock;
    std::condition_variable allArrived;

    const bool allowed = runAs (c, [&] {
        const auto callerThread = std::this_thread::get_id();
        // Each job waits for the others, so that every thread takes exactly one.
        runInParallel (
            threads,
            [&] (int) {
                std::unique_lock<std::mutex> held (lock);
                seen.push_back ({ std::this_thread::get_id() == callerThread, sched_getscheduler (0), getpriority (PRIO_PROCESS, 0) });
                allArrived.notify_all();
                allArrived.wait_for (held, std::chrono::seconds (30), [&] { return seen.size() == (size_t) threads; });
            },
            threads);
    });
    if (! allowed)
        GTEST_SKIP() << "not allowed to schedule a thread as " << c.caller;

    ASSERT_EQ (seen.size(), (size_t) threads);
    int helpers = 0;
    for (const auto& s : seen)
    {
        if (s.caller)
        {
            EXPECT_EQ (s.policy, c.policy);
            EXPECT_EQ (s.nice, c.nice);
            continue;
        }
        ++helpers;
        EXPECT_EQ (s.policy, SCHED_OTHER);
        EXPECT_EQ (s.nice, c.helpersNice);
    }
    EXPECT_EQ (helpers, threads - 1);
}

INSTANTIATE_TEST_SUITE_P (Callers,
    ParallelScheduling,
    testing::Values (SchedulingCase { "real-time", SCHED_FIFO, -5, 0 },
        SchedulingCase { "round-robin", SCHED_RR, 0, 0 },
        SchedulingCase { "raised", SCHED_OTHER, -5, 0 },
        SchedulingCase { "lowered", SCHED_OTHER, 10, 10 }),
    [] (const testing::TestParamInfo<SchedulingCase>& info) {
        std::string name = info.param.caller;
        std::replace (name.begin(), name.end(), '-', '_');
        return name;
    });

// The host prepares while its own real-time threads keep every core busy at a higher priority:
// the preparation's threads wait long for a core (here up to seconds), and must be waited for,
// never stopped by force (which aborts the host or leaves a thread running on freed memory).
TEST (Parallel, PreparationRepeatedWhileEveryCoreIsBusy)
{
    calvor::test::ScopedOrgan organ ({ { "A" } }, "{}");
    auto* global = EngineGlobal::getInstance();
    auto* rank = global->getStopByName ("A");
    ASSERT_NE (rank, nullptr);
    global->updateStops (44100.0f);

    bool allDone = true;
    {
        calvor::test::BusyCores busy;
        std::thread host ([&] {
            const calvor::test::ScopedLowPriority below;
            for (int preparation = 0; preparation < 3; ++preparation)
            {
                // A tuning's worth of pipes, then as further instances' preparations find them:
                // the threads start and end with little to do.
                if (preparation == 0)
                    rank->retunePipes (global->scale, 430.0f);
                global->updateStops (44100.0f);
                allDone = allDone && ! global->hasPipesToGenerate();

                std::vector<int> squares (64);
                runInParallel ((int) squares.size(), [&] (int i) { squares[(size_t) i] = i * i; });
                for (int i = 0; i < (int) squares.size(); ++i)
                    allDone = allDone && squares[(size_t) i] == i * i;
            }
        });
        host.join();
    }
    EXPECT_TRUE (allDone);
}

} // namespace
