#include "measure/SpecAccum.h"

#include "measure/Fft.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
using cd = std::complex<double>;

/** Per-thread scratch of the frame and correlation transforms. */
std::vector<cd>& scratchSpectrum()
{
    thread_local std::vector<cd> buf;
    return buf;
}

std::vector<double>& scratchReal()
{
    thread_local std::vector<double> buf;
    return buf;
}

/** floor/ceil of a bin position, kept inside int range for any input. */
int clampToInt (double v) noexcept
{
    if (! (v > -2.0e9))
        return -2000000000;
    if (v > 2.0e9)
        return 2000000000;
    return static_cast<int> (v);
}

inline void accumulateBin (double& saa, double& sbb, cd& sab, cd A, cd B) noexcept
{
    sab += std::conj (A) * B;
    saa += A.real() * A.real() + A.imag() * A.imag();
    sbb += B.real() * B.real() + B.imag() * B.imag();
}
} // namespace

SpecAccum::SpecAccum (const AnalysisSettings& s)
    : settings (s),
      n (std::max (s.fftSize, 2)),
      paddedSize (2 * n),
      hop (n / 2),
      window (static_cast<size_t> (n)),
      saa (static_cast<size_t> (n) + 1, 0.0),
      sbb (static_cast<size_t> (n) + 1, 0.0),
      sab (static_cast<size_t> (n) + 1, cd {})
{
    for (int i = 0; i < n; ++i)
        window[static_cast<size_t> (i)] = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / static_cast<double> (n));
}

void SpecAccum::add (const float* a, const float* b, size_t count)
{
    if (a == nullptr || b == nullptr)
        return;
    const auto N = static_cast<size_t> (n);
    const auto L = static_cast<size_t> (paddedSize);
    auto& z = scratchSpectrum();

    for (size_t d = 0; d + N <= count; d += static_cast<size_t> (hop))
    {
        double ea = 0.0, eb = 0.0;
        for (size_t i = 0; i < N; ++i)
        {
            const double va = a[d + i], vb = b[d + i];
            ea += va * va;
            eb += vb * vb;
        }
        if (std::sqrt (ea / n) < settings.silenceRms || std::sqrt (eb / n) < settings.silenceRms)
            continue;

        // a in the real part, b in the imaginary part: one transform gives both spectra.
        z.assign (L, cd {});
        for (size_t i = 0; i < N; ++i)
            z[i] = { a[d + i] * window[i], b[d + i] * window[i] };
        fft (z, false);

        for (size_t k = 0; k <= N; ++k)
        {
            const cd zk = z[k];
            const cd zm = std::conj (z[(L - k) & (L - 1)]);
            const cd A = (zk + zm) * 0.5;
            const cd diff = (zk - zm) * 0.5;
            const cd B (diff.imag(), -diff.real());
            accumulateBin (saa[k], sbb[k], sab[k], A, B);
        }
        ++frames;
    }
}

void SpecAccum::addFromHops (const std::vector<HopSpec>& a, const std::vector<HopSpec>& b)
{
    const size_t count = std::min (a.size(), b.size());
    const auto L = static_cast<size_t> (paddedSize);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& ha = a[i];
        const auto& hb = b[i];
        if (ha.spectrum.size() != L || hb.spectrum.size() != L)
            continue;
        if (! (std::sqrt (ha.energy / n) >= settings.silenceRms) || ! (std::sqrt (hb.energy / n) >= settings.silenceRms))
            continue;
        for (size_t k = 0; k <= static_cast<size_t> (n); ++k)
            accumulateBin (saa[k], sbb[k], sab[k], ha.spectrum[k], hb.spectrum[k]);
        ++frames;
    }
}

void SpecAccum::bandBins (double fs, double loHz, double hiHz, int& kLo, int& kHi) const
{
    if (! (fs > 0.0))
    {
        kLo = 1;
        kHi = 0;
        return;
    }
    kLo = std::max (clampToInt (std::floor (loHz * paddedSize / fs)), 1);
    kHi = std::min (clampToInt (std::ceil (hiHz * paddedSize / fs)), n - 1);
}

PairResult SpecAccum::finishBand (double fs, double loHz, double hiHz, double minLag, double maxLag,
                                  bool noInterpolation) const
{
    PairResult r;
    r.frames = frames;
    if (frames == 0)
        return r;

    int kLo = 0, kHi = 0;
    bandBins (fs, loHz, hiHz, kLo, kHi);

    const int C = noInterpolation ? 1 : std::max (settings.interpolation, 1);
    const size_t L = static_cast<size_t> (paddedSize) * static_cast<size_t> (C);
    auto& X = scratchSpectrum();
    X.assign (L, cd {});

    double sumEMsc = 0.0, sumE = 0.0;
    for (int k = kLo; k <= kHi; ++k)
    {
        const auto ku = static_cast<size_t> (k);
        const double pa = saa[ku], pb = sbb[ku];
        if (! (pa > 0.0 && pb > 0.0))
            continue;
        const double g = std::hypot (sab[ku].real(), sab[ku].imag());
        const double msc = g * g / (pa * pb);
        const cd v = g > 0.0 ? sab[ku] * (msc / g) : cd {};
        X[ku] = v;
        X[L - ku] = std::conj (v);
        const double e = std::sqrt (pa * pb);
        sumEMsc += e * msc;
        sumE += e;
    }
    r.similarity = sumE > 0.0 ? sumEMsc / sumE : 0.0;

    auto& rr = scratchReal();
    fftRealInverse (X, rr);

    const auto Ls = static_cast<long long> (L);
    auto at = [&] (long long j) { return rr[static_cast<size_t> (((j % Ls) + Ls) % Ls)]; };

    const double lagSpan = std::ceil (settings.maxLagMs * 0.001 * fs);
    const long long D = std::min<long long> (static_cast<long long> (C) * clampToInt (lagSpan), Ls);
    const double lo = minLag * C, hi = maxLag * C;
    double best = -1.0, sum = 0.0;
    long long p = 0;
    for (long long j = -D; j <= D; ++j)
    {
        const double v = std::abs (at (j));
        sum += v;
        const auto jd = static_cast<double> (j);
        if (jd >= lo && jd <= hi && v > best)
        {
            best = v;
            p = j;
        }
    }

    const double ym = std::abs (at (p - 1)), yp = std::abs (at (p + 1));
    const double h = ym - 2.0 * best + yp;
    double delta = 0.0;
    if (h != 0.0)
    {
        delta = (ym - yp) * 0.5 / h;
        if (! (std::abs (delta) <= 0.5))
            delta = 0.0;
    }
    r.lag = (static_cast<double> (p) + delta) / C;
    r.polarity = at (p) >= 0.0 ? 1 : -1;
    const long long count = 2 * D + 1;
    r.sharpness = best / (sum / static_cast<double> (count < 2 ? 1 : count) + 1e-30);
    return r;
}
} // namespace ksm
