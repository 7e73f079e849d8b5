// What «Готово» costs the live insert's thread: the final measurement of a
// long recording, and one live hint as the recording grows.
#include "shell/StereoInsert.h"
#include "tests/processor/TwoMics.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double kRate = 48000.0;

const ksmtest::TwoMics& fiveMinutes()
{
    static const auto m = ksmtest::twoMics (300.0, 20, -1, 17);
    return m;
}

void BM_FinalMeasurementFiveMinutes (benchmark::State& state)
{
    const auto& m = fiveMinutes();
    double lag = 0.0;
    bool spectrum = false;
    for (auto _ : state)
    {
        const auto r = ksm::StereoInsert::measureFinal (m.a.data(), m.b.data(), (juce::int64) m.a.size(), kRate);
        lag = r->result.lag;
        spectrum = r->curve.applied;
        benchmark::DoNotOptimize (r->filter);
    }
    state.counters["lag"] = lag;
    state.counters["spectrum"] = spectrum ? 1.0 : 0.0;
    state.counters["xRealTime"] = benchmark::Counter (300.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_FinalMeasurementFiveMinutes)->Unit (benchmark::kSecond)->Iterations (1);

/** One hint: a 5 s block added to the accumulator of the blocks heard before, then combined. */
void BM_HintAfterOneMinute (benchmark::State& state)
{
    const auto& m = fiveMinutes();
    const auto block = (size_t) (5.0 * kRate);
    ksm::live::HintAcc heard;
    for (size_t w = 0; w < 12; ++w)
        heard.analysis.add (m.b.data() + w * block, m.a.data() + w * block, block, kRate);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto acc = std::make_unique<ksm::live::HintAcc> (heard);
        state.ResumeTiming();
        acc->analysis.add (m.b.data() + 12 * block, m.a.data() + 12 * block, block, kRate);
        const auto r = acc->analysis.finish (kRate);
        benchmark::DoNotOptimize (r.lag);
        state.PauseTiming();
        acc.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_HintAfterOneMinute)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
