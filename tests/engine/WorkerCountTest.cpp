// How many threads a parallel stage of the analysis uses.
#include "engine/WorkerCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace
{
TEST (WorkerCount, ReadingAndPairThreads)
{
    struct Case
    {
        int hardware, jobs;
        bool parallelRead;
        int readCores, pairThreads;
    };
    const Case cases[] = {
        // One job, or fewer than three hardware threads: the engine thread reads alone.
        { 16, 1, false, 1, 0 },
        { 2, 10, false, 1, 0 },
        { 1, 10, false, 1, 0 },
        { 0, 10, false, 1, 0 },
        // Three hardware threads: one reading thread beside the supervising engine thread.
        { 3, 10, true, 2, 2 },
        // Never more than the jobs, never more than eight.
        { 16, 3, true, 3, 3 },
        { 16, 12, true, 8, 8 },
        { 16, 100, true, 8, 8 },
        { 9, 100, true, 8, 8 },
        { 8, 100, true, 7, 7 },
        { 4, 2, true, 2, 2 },
        { 16, 0, false, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.hardware) + " hardware threads, " + std::to_string (c.jobs) + " jobs");
        const auto read = ksm::workers::readShare (c.hardware, c.jobs);
        EXPECT_EQ (read.parallel, c.parallelRead);
        EXPECT_EQ (read.cores, c.readCores);
        EXPECT_EQ (ksm::workers::pairThreads (c.hardware, c.jobs), c.pairThreads);
    }
}

TEST (WorkerCount, AJobThatThrowsReachesTheCallerOnceEveryThreadHasEnded)
{
    // On threads of their own and on the calling thread alike: the job's own failure, and every
    // job a thread had taken ended before it arrives (a failure leaving a thread would end the
    // process instead).
    for (const int threads : { 4, 0 })
    {
        SCOPED_TRACE (std::to_string (threads) + " threads");
        std::atomic<int> running { 0 }, ran { 0 };
        std::atomic<bool> endedBeforeTheCaller { true };
        try
        {
            ksm::workers::forEach (threads, 64, [&] (int k)
            {
                ++running;
                ++ran;
                if (k == 5)
                {
                    --running;
                    throw std::runtime_error ("out of memory");
                }
                --running;
            });
            ADD_FAILURE() << "nothing arrived";
        }
        catch (const std::runtime_error& failure)
        {
            EXPECT_STREQ (failure.what(), "out of memory");
            endedBeforeTheCaller = running.load() == 0;
        }
        EXPECT_TRUE (endedBeforeTheCaller.load());
        EXPECT_GE (ran.load(), 6);
    }
}
} // namespace
