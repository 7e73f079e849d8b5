// One pair measurement, single-threaded: a 5 s window at 48 kHz through the windowed
// analysis, and two 5-minute signals (60 windows of 5 s) through the windowed analysis
// and through the attack-aware pair loop.
#include "measure/AttackPairAnalysis.h"
#include "measure/WindowedAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kFs = 48000.0;
constexpr size_t kWin = 5 * 48000;

/** Hits on a noise bed; b hears them 37 samples later with its own noise. */
struct Pair
{
    explicit Pair (size_t n)
    {
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        a.resize (n);
        b.resize (n);
        double env = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            if (i % 17000 == 0)
                env = 1.0;
            env *= 0.9995;
            a[i] = u (rng) * static_cast<float> (0.6 * env + 0.05);
        }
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
        ksm::WindowedAnalysis wa;
        for (size_t w = 0; w < windows; ++w)
            wa.add (p.a.data() + w * kWin, p.b.data() + w * kWin, kWin, kFs);
        auto r = wa.finish (kFs);
        benchmark::DoNotOptimize (r);
    }
    const double seconds = 300.0 * static_cast<double> (state.iterations());
    state.counters["realtime_factor"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    state.counters["s_per_window"] = benchmark::Counter (static_cast<double> (windows * state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void attackPairFiveMinutes (benchmark::State& state)
{
    const size_t windows = 60;
    const Pair p (windows * kWin);
    std::vector<std::pair<std::int64_t, std::int64_t>> list;
    for (size_t w = 0; w < windows; ++w)
        list.emplace_back (static_cast<std::int64_t> (w * kWin), static_cast<std::int64_t> (kWin));
    auto reader = [] (const std::vector<float>& src)
    {
        return [&src] (std::int64_t pos, std::int64_t len, std::vector<float>& out)
        {
            if (pos < 0 || pos + len > static_cast<std::int64_t> (src.size()))
                return false;
            out.assign (src.begin() + pos, src.begin() + pos + len);
            return true;
        };
    };
    const ksm::ObjSpan span { 0, 0, static_cast<std::int64_t> (p.a.size()) };
    for (auto _ : state)
    {
        auto r = ksm::live::analyseObjectPairAtk (span, span, kFs, list, reader (p.a), reader (p.b), true);
        benchmark::DoNotOptimize (r);
    }
    const double seconds = 300.0 * static_cast<double> (state.iterations());
    state.counters["realtime_factor"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    state.counters["s_per_window"] = benchmark::Counter (static_cast<double> (windows * state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (windowedOneWindow)->Unit (benchmark::kMillisecond);
BENCHMARK (windowedFiveMinutes)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (attackPairFiveMinutes)->Unit (benchmark::kMillisecond)->Iterations (3);

BENCHMARK_MAIN();
