#include "support/busycores.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace calvor::test
{

namespace
{
/** setpriority's "process" on Linux is the calling thread when given its thread id. */
int threadId() { return (int) syscall (SYS_gettid); }
} // namespace

BusyCores::BusyCores()
{
    const unsigned cores = std::max (1u, std::thread::hardware_concurrency());
    for (unsigned c = 0; c < cores; ++c)
    {
        spinners.emplace_back ([this] {
            // Lowering the nice value needs the privilege to; without it the spinners keep the
            // caller's and the thread under test lowers itself below them.
            setpriority (PRIO_PROCESS, (id_t) threadId(), -10);
            volatile unsigned sink = 0;
            while (running.load (std::memory_order_relaxed))
                for (int i = 0; i < 1000; ++i)
                    sink = sink + 1;
        });
    }
}

BusyCores::~BusyCores()
{
    running = false;
    for (auto& spinner : spinners)
        spinner.join();
}

ScopedLowPriority::ScopedLowPriority()
{
    previousNice = getpriority (PRIO_PROCESS, (id_t) threadId());
    setpriority (PRIO_PROCESS, (id_t) threadId(), 19);
}

ScopedLowPriority::~ScopedLowPriority()
{
    // Lowering the nice value again needs the privilege to; without it the thread stays low.
    setpriority (PRIO_PROCESS, (id_t) threadId(), previousNice);
}

} // namespace calvor::test
