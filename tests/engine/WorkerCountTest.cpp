// How many threads a parallel stage of the analysis uses.
#include "engine/WorkerCount.h"

#include <gtest/gtest.h>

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
} // namespace
