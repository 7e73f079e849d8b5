// One pair measurement, single-threaded: a 5 s window at 48 kHz through the windowed
// analysis, and two 5-minute signals (60 windows of 5 s) through the windowed analysis
// and through the attack-aware pair loop; and eight 3-minute pairs measured on 1 to 8
// threads at once, as the full analysis's workers do.
#include "measure/AttackPairAnalysis.h"
#include "measure/WindowedAnalysis.h"
#include "tests/measure/InMemoryPair.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Synthetic pairs are built before the timing loop starts, so the figures cover analysis alone.
// Windows of kWin samples then go either into a WindowedAnalysis, by add and a closing finish, or
// through measure, which hands both signals and a window list to the in-memory pair loop. Counters
// turn iteration counts into seconds per window or seconds of audio per second.
constexpr double kFs = 48000.0;
constexpr size_t kWin = 5 * 48000;

/** Hits on a noise bed; b hears them 37 samples later with its own noise. */
struct Pair
{
    // A fixed seed repeats the same samples from run to run, which keeps timings comparable.
    explicit Pair (size_t n, unsigned seed = 3)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        a.resize (n);
        b.resize (n);
        double env = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            if (i % 17000 == 0)
                env = 1.0;
            // The decay halves the envelope in about 1386 samples (29 ms), so a hit has sunk into
            // the 0.05 bed well before the next one, 17000 samples (354 ms) later.
            env *= 0.9995;
            a[i] = u (rng) * static_cast<float> (0.6 * env + 0.05);
        }
        // The generator runs on from a's draws, so b's noise differs from a's. The first 37
        // samples of b have no source sample yet and hold noise only.
        for (size_t i = 0; i < n; ++i)
            b[i] = 0.7f * (i >= 37 ? a[i - 37] : 0.0f) + 0.05f * u (rng);
    }
    std::vector<float> a, b;
};

void windowedOneWindow (benchmark::State& state)
{
    const Pair p (kWin);
    for (auto _ : state)
    {
        ksm::WindowedAnalysis wa;
        wa.add (p.a.data(), p.b.data(), kWin, kFs);
        auto r = wa.finish (kFs);
        benchmark::DoNotOptimize (r);
    }
    state.counters["s_per_window"] = benchmark::Counter (static_cast<double> (state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void windowedFiveMinutes (benchmark::State& state)
{
    const size_t windows = 60;
    const Pair p (windows * kWin);
    for (auto _ : state)
    {
        // A new accumulator per iteration, or windows of earlier iterations would pile up in the
        // result.
        ksm::WindowedAnalysis wa;
        for (size_t w = 0; w < windows; ++w)
            wa.add (p.a.data() + w * kWin, p.b.data() + w * kWin, kWin, kFs);
        auto r = wa.finish (kFs);
        benchmark::DoNotOptimize (r);
    }
    const double seconds = 300.0 * static_cast<double> (state.iterations());
    state.counters["realtime_factor"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    // A rate inverted: 60 windows per iteration over the elapsed time, turned over into seconds
    // per window.
    state.counters["s_per_window"] = benchmark::Counter (static_cast<double> (windows * state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

ksm::ObjPairResult measure (const Pair& p, const ksmtest::WindowList& list)
{
    return ksmtest::measureInMemory (p.a, p.b, kFs, list);
}

void attackPairFiveMinutes (benchmark::State& state)
{
    const size_t windows = 60;
    const Pair p (windows * kWin);
    const auto list = ksmtest::consecutiveWindows (windows, kWin);
    for (auto _ : state)
    {
        auto r = measure (p, list);
        benchmark::DoNotOptimize (r);
    }
    const double seconds = 300.0 * static_cast<double> (state.iterations());
    state.counters["realtime_factor"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    state.counters["s_per_window"] = benchmark::Counter (static_cast<double> (windows * state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
/** Eight different 3-minute pairs (36 windows of 5 s each) taken from a shared job
    index by state.range(0) threads. */
void attackPairsOnThreads (benchmark::State& state)
{
    const size_t windows = 36, pairs = 8;
    // Static, so the runs at 1, 2, 4 and 8 threads share one set of about 553 MB. The literals 8
    // and 36 must keep up with pairs and windows, or the workers would index past the data.
    static const auto all = []
    {
        std::vector<Pair> v;
        for (unsigned i = 0; i < 8; ++i)
            v.emplace_back (36 * kWin, 100 + i);
        return v;
    }();
    const auto list = ksmtest::consecutiveWindows (windows, kWin);
    const auto threads = static_cast<size_t> (state.range (0));
    for (auto _ : state)
    {
        std::atomic<size_t> next { 0 };
        std::vector<std::thread> pool;
        for (size_t t = 0; t < threads; ++t)
            pool.emplace_back ([&]
            {
                // The atomic increment gives each pair to exactly one worker; a worker stops once
                // its claim reaches 8.
                for (size_t i = next++; i < pairs; i = next++)
                {
                    auto r = measure (all[i], list);
                    benchmark::DoNotOptimize (r);
                }
            });
        // Joining inside the timed loop makes an iteration last until the slowest worker ends, and
        // keeps next alive while workers refer to it.
        for (auto& t : pool)
            t.join();
    }
    // 36 windows of 5 s make 180 s, so an iteration covers 1440 s of audio; finishing it in 10 s
    // would read as 144.
    const double seconds = 180.0 * static_cast<double> (pairs * state.iterations());
    state.counters["realtime_factor"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (windowedOneWindow)->Unit (benchmark::kMillisecond);
BENCHMARK (windowedFiveMinutes)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (attackPairFiveMinutes)->Unit (benchmark::kMillisecond)->Iterations (3);
// Wall time is needed here: the calling thread mostly waits in join, so its own CPU time would
// miss the workers' load.
BENCHMARK (attackPairsOnThreads)->Arg (1)->Arg (2)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

BENCHMARK_MAIN();
