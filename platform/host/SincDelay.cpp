#include "platform/host/SincDelay.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kplat::host
{
namespace
{
    double besselI0 (double x) noexcept
    {
        // Power series; 40 terms is far past double precision for beta <= 12.
        double sum = 1.0, term = 1.0;
        const double q = x * x * 0.25;
        for (int k = 1; k < 40; ++k)
        {
            term *= q / (static_cast<double> (k) * k);
            sum += term;
        }
        return sum;
    }
} // namespace

double SincDelay::kernel (double t) noexcept
{
    const double half = kHalfTaps;
    if (std::abs (t) >= half)
        return 0.0;

    const double x = juce::MathConstants<double>::pi * t;
    const double sinc = std::abs (t) < 1.0e-12 ? 1.0 : std::sin (x) / x;
    const double r = t / half;
    static const double norm = 1.0 / besselI0 (kBeta);
    return sinc * besselI0 (kBeta * std::sqrt (1.0 - r * r)) * norm;
}

void SincDelay::addDelayed (const float* in, int inLength, float* out, int outLength,
                            double delaySamples, float gain)
{
    if (in == nullptr || out == nullptr || inLength <= 0 || outLength <= 0 || ! std::isfinite (delaySamples))
        return;

    // out[i] = sum over m of in[m] * kernel (i - delay - m). The fractional part
    // is the same for every i, so the taps are computed once.
    const double whole = std::floor (delaySamples);
    const double frac = delaySamples - whole;
    const auto shift = static_cast<juce::int64> (whole);

    // m = i - shift - j for j in [-H+1, H]; its kernel argument is j - frac.
    constexpr int kTaps = 2 * kHalfTaps;
    std::array<float, kTaps> taps {};
    for (int idx = 0; idx < kTaps; ++idx)
    {
        const int j = idx - kHalfTaps + 1;
        taps[(size_t) idx] = static_cast<float> (kernel (j - frac) * gain);
    }

    for (int i = 0; i < outLength; ++i)
    {
        const juce::int64 centre = i - shift;
        const juce::int64 mLow = centre - kHalfTaps;      // j = H
        const juce::int64 mHigh = centre + kHalfTaps - 1; // j = -H+1
        if (mHigh < 0 || mLow >= inLength)
            continue;

        double acc = 0.0;
        for (int idx = 0; idx < kTaps; ++idx)
        {
            const juce::int64 m = centre - (idx - kHalfTaps + 1);
            if (m >= 0 && m < inLength)
                acc += static_cast<double> (in[m]) * taps[(size_t) idx];
        }
        out[i] += static_cast<float> (acc);
    }
}

std::vector<float> SincDelay::resample (const float* in, int inLength, double fromRate, double toRate)
{
    if (in == nullptr || inLength <= 0 || ! (fromRate > 0.0) || ! (toRate > 0.0))
        return {};
    const double step = fromRate / toRate;           // input samples per output sample
    const double cut = std::min (1.0, toRate / fromRate); // the kernel's bandwidth, in the input's Nyquist
    const double reach = kHalfTaps / cut;
    // Every output sample has its own phase: the kernel is read from a table, linearly
    // between points 1/4096 sample apart (off by less than 1e-7).
    constexpr int kSteps = 4096;
    static const std::vector<double> table = [] {
        std::vector<double> t ((size_t) (kHalfTaps * kSteps + 2));
        for (size_t k = 0; k < t.size(); ++k)
            t[k] = kernel ((double) k / kSteps);
        return t;
    }();
    const auto lookup = [] (double t) {
        const double at = std::abs (t) * kSteps;
        const auto k = (size_t) at;
        if (k + 1 >= table.size())
            return 0.0;
        return table[k] + (table[k + 1] - table[k]) * (at - (double) k);
    };
    std::vector<float> out ((size_t) std::floor ((inLength - 1) / step) + 1);
    for (size_t k = 0; k < out.size(); ++k)
    {
        const double x = (double) k * step;
        const auto first = (juce::int64) std::max (0.0, std::ceil (x - reach));
        const auto last = (juce::int64) std::min ((double) inLength - 1.0, std::floor (x + reach));
        double acc = 0.0;
        for (auto m = first; m <= last; ++m)
            acc += in[m] * lookup ((x - (double) m) * cut);
        out[k] = (float) (acc * cut);
    }
    return out;
}
} // namespace kplat::host
