#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace ksm::workers
{
/** Most threads that take part in one parallel stage of an analysis. */
inline constexpr int kMaxThreads = 8;

/** How the object reading of a full analysis shares its jobs. */
struct ReadShare
{
    /** Cores named in the log line: the engine thread supervises, cores - 1 threads read. */
    int cores = 1;
    /** False: the engine thread reads every job itself and nothing is logged. */
    bool parallel = false;
};

/** min(max(1, hardware - 1), jobs), capped at kMaxThreads; parallel from two up. Any thread. */
inline ReadShare readShare (int hardwareThreads, int jobs) noexcept
{
    const int spare = hardwareThreads - 1 < 1 ? 1 : hardwareThreads - 1;
    const int c = jobs < spare ? jobs : spare;
    ReadShare s;
    s.parallel = c >= 2;
    s.cores = c < 1 ? 1 : (c > kMaxThreads ? kMaxThreads : c);
    return s;
}

/** Pair threads of a refinement or prefill: min(hardware - 1 (1 below two), jobs, kMaxThreads);
    0 when that is 1 or less, and the engine thread measures alone. Any thread. */
inline int pairThreads (int hardwareThreads, int jobs) noexcept
{
    int n = hardwareThreads < 2 ? 1 : hardwareThreads - 1;
    n = jobs < n ? jobs : n;
    if (n <= 1)
        return 0;
    return n > kMaxThreads ? kMaxThreads : n;
}
/** Joins every thread it was given when it goes, also when a failure leaves the scope: a
    thread still joinable at its destruction would end the process. */
struct JoinAll
{
    std::vector<std::thread>& threads;
    ~JoinAll()
    {
        for (auto& t : threads)
            if (t.joinable())
                t.join();
    }
};

/** Runs job (k) for every k in 0..count-1 on up to `threads` new threads, which take the jobs in
    turn, and returns once every job has ended. A thread that cannot start leaves its share to
    the others; false when none started, and then no job ran. `job` must not throw. The calling
    thread waits. Any thread but the audio thread. */
template <typename Job>
bool runJobs (int threads, int count, Job&& job)
{
    std::atomic<int> next { 0 };
    std::vector<std::thread> pool;
    {
        const JoinAll joinAll { pool };
        try
        {
            for (int k = 0; k < threads; ++k)
                pool.emplace_back ([&next, &job, count] {
                    for (int i = next.fetch_add (1); i < count; i = next.fetch_add (1))
                        job (i);
                });
        }
        catch (...)
        {
            // The threads that started take every job between them.
        }
    }
    return ! pool.empty();
}

/** runJobs on `threads` threads, or every job on the calling thread when `threads` is 0 or
    no thread could start. Any thread but the audio thread. */
template <typename Job>
void forEach (int threads, int count, Job&& job)
{
    if (threads > 0 && runJobs (threads, count, job))
        return;
    for (int k = 0; k < count; ++k)
        job (k);
}
} // namespace ksm::workers
