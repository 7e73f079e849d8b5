#pragma once

#include <atomic>
#include <exception>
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

/** The first failure of the threads of one parallel stage, carried to the thread that waits
    for them: a failure that leaves a thread's function would end the process. */
class FirstFailure
{
public:
    /** Runs fn; what it throws is kept when it is the first failure, and answered with false.
        Any thread. */
    template <typename Fn>
    bool run (Fn&& fn) noexcept
    {
        try
        {
            fn();
            return true;
        }
        catch (...)
        {
            if (! claimed.exchange (true))
            {
                first = std::current_exception();
                failedFlag.store (true);
            }
            return false;
        }
    }

    /** True once a run failed. Any thread. */
    bool failed() const noexcept { return failedFlag.load(); }

    /** Throws the kept failure again; nothing when there is none. The waiting thread, once
        every thread that ran has been joined. */
    void rethrow() const
    {
        if (first != nullptr)
            std::rethrow_exception (first);
    }

private:
    std::atomic<bool> claimed { false }, failedFlag { false };
    std::exception_ptr first;
};

/** Runs job (k) for every k in 0..count-1 on up to `threads` new threads, which take the jobs in
    turn, and returns once every job has ended. A thread that cannot start leaves its share to
    the others; false when none started, and then no job ran. A job that throws ends the
    hand-out: the other threads finish the jobs they hold, and the first failure is thrown
    again on the calling thread once every thread has ended. The calling thread waits. Any
    thread but the audio thread. */
template <typename Job>
bool runJobs (int threads, int count, Job&& job)
{
    std::atomic<int> next { 0 };
    FirstFailure failure;
    std::vector<std::thread> pool;
    {
        const JoinAll joinAll { pool };
        try
        {
            for (int k = 0; k < threads; ++k)
                pool.emplace_back ([&next, &job, &failure, count] {
                    for (int i = next.fetch_add (1); i < count && ! failure.failed(); i = next.fetch_add (1))
                        failure.run ([&job, i] { job (i); });
                });
        }
        catch (...)
        {
            // The threads that started take every job between them.
        }
    }
    failure.rethrow();
    return ! pool.empty();
}

/** runJobs on `threads` threads, or every job on the calling thread when `threads` is 0 or
    no thread could start; either way a job's failure reaches the caller. Any thread but the
    audio thread. */
template <typename Job>
void forEach (int threads, int count, Job&& job)
{
    if (threads > 0 && runJobs (threads, count, job))
        return;
    for (int k = 0; k < count; ++k)
        job (k);
}
} // namespace ksm::workers
