// The spectral pass fits one curve and designs one filter per object; these
// are the costs that decide how long it takes after a hand trim.
#include "spectral/PhaseCurve.h"
#include "spectral/PhaseFir.h"
#include "spectral/PhaseMeasure.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// Rate shared by the noise length, the all-pass design and the curve fits; 5 s are 240000 samples.
constexpr double kRate = 48000.0;

// Linear congruential generator on 64 bits, where overflow wraps by definition. The same seed
// gives the same samples, so every run measures the same signal.
std::vector<float> noise (size_t n, uint64_t seed)
{
    std::vector<float> v (n);
    for (auto& x : v)
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits fit a double exactly; divided by 2^53 they lie from 0 up to 1, and the
        // shift centres them on zero.
        x = (float) ((double) (seed >> 11) / 9007199254740992.0 - 0.5);
    }
    return v;
}

/** b = a through second-order all-pass sections at 120 Hz, 900 Hz and 4 kHz. */
std::vector<float> rotated (const std::vector<float>& a)
{
    // The samples stay double through all three sections and are rounded to float once, on return.
    std::vector<double> y (a.begin(), a.end());
    for (auto [f0, q] : { std::pair { 120.0, 0.7 }, std::pair { 900.0, 1.0 }, std::pair { 4000.0, 0.8 } })
    {
        const double w0 = 2.0 * M_PI * f0 / kRate, alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0);
        const double b0 = (1.0 - alpha) / (1.0 + alpha), b1 = -2.0 * c / (1.0 + alpha);
        // Each section starts from silence and filters the previous section's output in place.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : y)
        {
            // The feedback coefficients are the forward ones in reverse order (b0, b1, 1 against
            // 1, b1, b0), which keeps the gain at 1 for every frequency and turns only the phase.
            // Changing one side alone would colour the level too.
            const double in = v, out = b0 * in + b1 * x1 + x2 - b1 * y1 - b0 * y2;
            x2 = x1; x1 = in; y2 = y1; y1 = out;
            v = out;
        }
    }
    return std::vector<float> (y.begin(), y.end());
}

/** The measure of a 5 s pair at 48 kHz. */
const ksm::PhaseMeasure& fiveSecondMeasure()
{
    // Built on the first call and then shared; callers fetch it before their timed loop, so its
    // cost stays out of the results.
    static const ksm::PhaseMeasure m = []
    {
        const auto a = noise ((size_t) (5.0 * kRate), 1);
        const auto b = rotated (a);
        ksm::PhaseMeasure pm;
        pm.add (a.data(), b.data(), (int64_t) a.size());
        return pm;
    }();
    return m;
}

void BM_PhaseMeasureAdd5s (benchmark::State& state)
{
    const auto a = noise ((size_t) (5.0 * kRate), 1);
    const auto b = rotated (a);
    for (auto _ : state)
    {
        // A new measure each time, so no iteration adds to the frames of the one before.
        ksm::PhaseMeasure m;
        m.add (a.data(), b.data(), (int64_t) a.size());
        benchmark::DoNotOptimize (m.frames);
    }
}
BENCHMARK (BM_PhaseMeasureAdd5s)->Unit (benchmark::kMillisecond);

void BM_PhaseCurve5s (benchmark::State& state)
{
    const auto& m = fiveSecondMeasure();
    for (auto _ : state)
    {
        auto c = ksm::phaseCurve (m, kRate);
        benchmark::DoNotOptimize (c.angles.data());
    }
}
BENCHMARK (BM_PhaseCurve5s)->Unit (benchmark::kMillisecond);

void BM_BuildPhaseFir2 (benchmark::State& state)
{
    // Curve and limit are prepared once, so the loop times the filter design alone.
    const auto curve = ksm::phaseCurve (fiveSecondMeasure(), kRate);
    const auto limited = ksm::limitCurve (curve, curve.limitHz, 0.0);
    for (auto _ : state)
    {
        auto fir = ksm::buildPhaseFir2 (&limited, 1.0, nullptr, 0.0);
        benchmark::DoNotOptimize (fir.get());
    }
}
BENCHMARK (BM_BuildPhaseFir2)->Unit (benchmark::kMillisecond);

void BM_RefitCurve (benchmark::State& state)
{
    const auto& m = fiveSecondMeasure();
    for (auto _ : state)
    {
        auto c = ksm::refitCurve (m, 2.5, kRate);
        benchmark::DoNotOptimize (c.angles.data());
    }
}
BENCHMARK (BM_RefitCurve)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
