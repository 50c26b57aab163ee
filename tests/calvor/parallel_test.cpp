#include <gtest/gtest.h>

#include "calvor/globals.h"
#include "calvor/parallel.h"
#include "support/busycores.h"
#include "support/organfixture.h"

#include <stdexcept>
#include <thread>
#include <vector>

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
