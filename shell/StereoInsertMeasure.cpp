// The insert's own measurements: the settle rule of its hints and the final
// measurement of delay, polarity and phase.
#include "shell/StereoInsert.h"

#include "measure/ObjectReading.h"

#include "base/FractionKernel.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ksm
{
namespace
{
    constexpr int kKernelTaps = FractionKernel::kTaps;

    // An empty function means "do not stop"; calling it would throw.
    bool stopped (const std::function<bool()>& stop) { return stop && stop(); }
} // namespace

juce::uint32 StereoInsert::settleStateOf (const araLive::Settle& settle)
{
    const size_t n = settle.values.size();
    if (n == 0)
        return 0;
    // Fewer than four estimates cannot settle, however well they agree.
    if (n < 4)
        return 1;
    const int kind = settle.kinds[n - 1];
    double lo = settle.values[n - 1], hi = lo;
    // Only the last four count, so an early outlier stops mattering once four newer ones follow.
    // Lags of 12.1, 11.6, 11.4 and 12.3 span 0.9 and settle.
    for (size_t i = n - 4; i < n; ++i)
    {
        if (! settle.flags[i] || settle.kinds[i] != kind)
            return 1;
        lo = std::min (lo, settle.values[i]);
        hi = std::max (hi, settle.values[i]);
    }
    return hi - lo <= 1.0 ? 2 : 1;
}

std::optional<live::AraStyle> StereoInsert::measureFinal (const float* a, const float* b, juce::int64 n, double fs,
                                                          const std::function<bool()>& stop)
{
    live::AraStyle out;
    if (a == nullptr || b == nullptr || n <= 0 || fs <= 0.0 || (double) n < fs)
    {
        out.verdict = juce::String::fromUTF8 ("мало материала");
        return out;
    }

    // The delay: B against A over at most 60 windows of 5 s.
    auto acc = std::make_unique<WindowedAnalysis>();
    for (const auto& [start, length] : windowsOver (0, n, fs, 60, 5.0))
    {
        if (stopped (stop))
            return std::nullopt;
        ++out.windows;
        if (start < 0 || start + length > n)
            continue;
        // B goes in first, so the lag comes out with the opposite sign and is negated after finish
        // to become B's delay relative to A.
        acc->add (b + start, a + start, (size_t) length, fs);
    }
    out.result = acc->finish (fs);
    acc.reset();
    out.result.lag = -out.result.lag;
    const auto& r = out.result;

    // A weak peak is still accepted when the windows agree: a spread of 1.5 passes, 2.5 does not.
    out.applied = r.pairClass == pairClasses::kSameSource && (! r.weakPeak || r.spread <= 2.0);
    if (! out.applied)
    {
        out.verdict = juce::String::fromUTF8 (r.pairClass == pairClasses::kUnrelated ? "нельзя выровнять"
                                                                                      : "не уверен — оставлено как было");
        return out;
    }
    out.verdict = juce::String::fromUTF8 (r.weakPeak ? "выровнено (правило дорожки)" : "выровнено");

    // The phase: B moved by its fractional lag onto A, polarity corrected.
    const double s = -r.lag;
    // floor keeps the fraction in 0 to 1 for negative shifts too: a lag of 10.25 gives s = -10.25,
    // whole = -11 and a fraction of 0.75.
    const auto whole = (juce::int64) std::floor (s);
    const auto kernel = FractionKernel::of (s - (double) whole);
    const auto pol = (double) r.polarity;
    auto pm = std::make_shared<PhaseMeasure>();
    std::vector<float> moved;
    for (const auto& [start, length] : windowsOver (0, n, fs, 12, 5.0))
    {
        if (stopped (stop))
            return std::nullopt;
        // A window that would need samples of B before the recording's start is skipped whole.
        // With whole = -11, a window starting at 0 gives s0 = -21 and is left out.
        const juce::int64 s0 = start - whole - 32;
        if (s0 < 0)
            continue;
        moved.assign ((size_t) length, 0.0f);
        for (juce::int64 j = 0; j < length; ++j)
        {
            double sum = 0.0;
            const juce::int64 top = s0 + j + kKernelTaps - 1;   // B[top - m] meets K[m]
            for (int m = 0; m < kKernelTaps; ++m)
            {
                const juce::int64 at = top - m;
                // Only the upper end needs a check: s0 is not negative and top - m never falls
                // below s0 + j. Samples past the end count as zero.
                if (at < n)
                    sum += kernel[(size_t) m] * (double) b[at];
            }
            // Undoing an inverted polarity here keeps its half turn out of the measured phase.
            moved[(size_t) j] = (float) (pol * sum);
        }
        pm->add (a + start, moved.data(), length);
    }
    out.curve = phaseCurve (*pm, fs);
    // Kept even when the curve is not applied, since a refit at another trim starts from this
    // measurement.
    out.measure = std::move (pm);
    if (out.curve.applied)
        out.filter = buildPhaseFir (out.curve, 1.0);
    return out;
}
} // namespace ksm
