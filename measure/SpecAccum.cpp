/*
 * Turns two sample streams into a delay, polarity and similarity estimate. Frames that pass a
 * loudness gate are windowed, transformed and added to per-bin power and cross sums, either from
 * raw samples or from ready-made spectra. The finish calls then read those sums without changing
 * them, so one accumulator can be evaluated over several bands or lag ranges, and more frames can
 * be added afterwards. Both phases borrow the same per-thread buffer, whose contents last only
 * until its next use on that thread.
 */
#include "measure/SpecAccum.h"

#include "base/Fft.h"
#include "measure/LoudCells.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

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

/** floor/ceil of a bin position, kept inside int range for any input. */
int clampToInt (double v) noexcept
{
    // The negated test also catches NaN, which would otherwise reach a cast with undefined
    // behaviour.
    if (! (v > -2.0e9))
        return -2000000000;
    if (v > 2.0e9)
        return 2000000000;
    return static_cast<int> (v);
}



/** The periodic Hann window of n values, built once per size and shared. */
const std::vector<double>& hannWindow (int n)
{
    // The lock covers lookup and building, since accumulators may be constructed on several
    // threads. Tables are never erased, so the returned reference stays valid after the lock is
    // released.
    static std::mutex lock;
    static std::map<int, std::unique_ptr<const std::vector<double>>> tables;
    const std::lock_guard<std::mutex> sl (lock);
    auto& t = tables[n];
    if (t == nullptr)
    {
        auto w = std::make_unique<std::vector<double>> (static_cast<size_t> (n));
        // Dividing by n rather than n - 1 makes two windows half a frame apart add up to exactly
        // 1, which suits the N/2 hop.
        for (int i = 0; i < n; ++i)
            (*w)[static_cast<size_t> (i)] = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / static_cast<double> (n));
        t = std::move (w);
    }
    return *t;
}

/** RMS of a frame below the gate. */
bool silent (double sumOfSquares, int n, double gate) noexcept { return std::sqrt (sumOfSquares / n) < gate; }
} // namespace

// The initialisers read members set before them, so the declaration order in the class matters.
// The floor of 2 keeps hop at 1 or more, without which the frame loops would not advance. A frame
// of 8192 gives a transform of 16384, a hop of 4096 and 8193 bins.
SpecAccum::SpecAccum (const AnalysisSettings& s)
    : settings (s),
      n (std::max (s.fftSize, 2)),
      paddedSize (2 * n),
      hop (n / 2),
      window (hannWindow (n)),
      saa (static_cast<size_t> (n) + 1, 0.0),
      sbb (static_cast<size_t> (n) + 1, 0.0),
      sab (static_cast<size_t> (n) + 1, cd {})
{
}

void SpecAccum::reset()
{
    std::fill (saa.begin(), saa.end(), 0.0);
    std::fill (sbb.begin(), sbb.end(), 0.0);
    std::fill (sab.begin(), sab.end(), cd {});
    frames = 0;
}

void SpecAccum::add (const float* a, const float* b, size_t count)
{
    addFrames (a, b, count, nullptr, nullptr);
}

void SpecAccum::addWithSumDiff (SpecAccum& pair, SpecAccum& sumDiff, const float* a, const float* b, size_t count,
                                LoudCells* cells)
{
    // Frames of different lengths cannot share a transform, so the sum and difference are formed
    // as signals and take their own pass.
    if (sumDiff.n != pair.n)
    {
        pair.addFrames (a, b, count, nullptr, cells);
        std::vector<float> s (count), d (count);
        for (size_t i = 0; a != nullptr && b != nullptr && i < count; ++i)
        {
            s[i] = a[i] + b[i];
            d[i] = a[i] - b[i];
        }
        sumDiff.add (s.data(), d.data(), count);
        return;
    }
    pair.addFrames (a, b, count, &sumDiff, cells);
}

void SpecAccum::addFrames (const float* a, const float* b, size_t count, SpecAccum* sumDiff, LoudCells* cells,
                           LoudCells* alsoCells)
{
    if (a == nullptr || b == nullptr)
        return;
    const auto N = static_cast<size_t> (n);
    const auto L = static_cast<size_t> (paddedSize);
    if (fftBitReversal (L) == nullptr)
        return;
    auto& z = scratchSpectrum();
    z.resize (L);

    // A tail shorter than a frame is dropped, and no frame spans two calls. With N = 8192, 20480
    // samples give frames at 0, 4096, 8192 and 12288.
    for (size_t d = 0; d + N <= count; d += static_cast<size_t> (hop))
    {
        const float* fa = a + d;
        const float* fb = b + d;
        double ea = 0.0, eb = 0.0, es = 0.0, ed = 0.0;
        if (sumDiff == nullptr)
            for (size_t i = 0; i < N; ++i)
            {
                const double va = fa[i], vb = fb[i];
                ea += va * va;
                eb += vb * vb;
            }
        else
            for (size_t i = 0; i < N; ++i)
            {
                // The sum and difference as the float samples they would be.
                const double va = fa[i], vb = fb[i];
                const double vs = static_cast<float> (fa[i] + fb[i]), vd = static_cast<float> (fa[i] - fb[i]);
                ea += va * va;
                eb += vb * vb;
                es += vs * vs;
                ed += vd * vd;
            }
        // The two gates are independent: identical a and b have a zero difference, so with a
        // positive gate the pair takes the frame while the sum/difference side skips it.
        const bool usePair = ! silent (ea, n, settings.silenceRms) && ! silent (eb, n, settings.silenceRms);
        const bool useSumDiff = sumDiff != nullptr && ! silent (es, n, sumDiff->settings.silenceRms)
                                && ! silent (ed, n, sumDiff->settings.silenceRms);
        if (! usePair && ! useSumDiff)
            continue;

        // a in the real part, b in the imaginary part: one transform gives both
        // spectra, and with them the sum and difference spectra A ± B.
        fftLoadPaddedPair (z.data(), L, fa, fb, window.data());
        fftBitReversedInput (z.data(), L, false);
        const FftPairSums none;
        fftAccumulatePair (z.data(), L, usePair ? FftPairSums { saa.data(), sbb.data(), sab.data() } : none,
                           useSumDiff ? FftPairSums { sumDiff->saa.data(), sumDiff->sbb.data(), sumDiff->sab.data() } : none);
        if (usePair)
        {
            // Counted apart from the sum/difference frames, as either side may skip a frame the
            // other takes. The cells see just the frames that entered the pair's sums.
            ++frames;
            if (cells != nullptr)
                cells->add (z.data(), L);
            if (alsoCells != nullptr)
                alsoCells->add (z.data(), L);
        }
        if (useSumDiff)
            ++sumDiff->frames;
    }
}

// Repeats the stepping and the gate of addFrames without transforming anything; a change to either
// there must be made here too, or the starts no longer match the accumulated frames.
std::vector<size_t> SpecAccum::framesTaken (const float* a, const float* b, size_t count) const
{
    std::vector<size_t> starts;
    if (a == nullptr || b == nullptr)
        return starts;
    const auto N = static_cast<size_t> (n);
    for (size_t d = 0; d + N <= count; d += static_cast<size_t> (hop))
    {
        // The sums as addFrames forms them, so that the gate decides alike.
        double ea = 0.0, eb = 0.0;
        for (size_t i = 0; i < N; ++i)
        {
            const double va = a[d + i], vb = b[d + i];
            ea += va * va;
            eb += vb * vb;
        }
        if (! silent (ea, n, settings.silenceRms) && ! silent (eb, n, settings.silenceRms))
            starts.push_back (d);
    }
    return starts;
}

void SpecAccum::addFromHops (const std::vector<HopSpec>& a, const std::vector<HopSpec>& b, LoudCells* cells)
{
    const size_t count = std::min (a.size(), b.size());
    const auto L = static_cast<size_t> (paddedSize);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& ha = a[i];
        const auto& hb = b[i];
        // Entries are matched by index, so a frame with a missing or wrongly sized spectrum is
        // skipped on both sides and later frames stay aligned.
        if (ha.spectrum.size() != L || hb.spectrum.size() != L)
            continue;
        // Written as a negated >= so that a NaN energy is skipped as well.
        if (! (std::sqrt (ha.energy / n) >= settings.silenceRms) || ! (std::sqrt (hb.energy / n) >= settings.silenceRms))
            continue;
        // Bins 0 to N are enough, because the upper half of a real signal's spectrum mirrors the
        // lower.
        fftAccumulateCross (ha.spectrum.data(), hb.spectrum.data(), static_cast<size_t> (n) + 1,
                            { saa.data(), sbb.data(), sab.data() });
        ++frames;
        if (cells != nullptr)
            cells->addSpectra (ha.spectrum.data(), hb.spectrum.data(), static_cast<size_t> (n) + 1);
    }
}

void SpecAccum::bandBins (double fs, double loHz, double hiHz, int& kLo, int& kHi) const
{
    if (! (fs > 0.0))
    {
        // First above last is an empty band, so loops from kLo to kHi do not run.
        kLo = 1;
        kHi = 0;
        return;
    }
    // Rounds outwards, but leaves out bin 0 and bin N; finishOver relies on this for its indices.
    // At 48000 Hz with 16384 points, 80 to 8000 Hz gives 27.3 and 2730.7, hence bins 27 to 2731.
    kLo = std::max (clampToInt (std::floor (loHz * paddedSize / fs)), 1);
    kHi = std::min (clampToInt (std::ceil (hiHz * paddedSize / fs)), n - 1);
}

PairResult SpecAccum::finishBand (double fs, double loHz, double hiHz, double minLag, double maxLag,
                                  bool noInterpolation) const
{
    return finishOver (fs, loHz, hiHz, nullptr, minLag, maxLag, noInterpolation);
}

PairResult SpecAccum::finishBins (double fs, double loHz, double hiHz, const std::vector<char>& use, double minLag,
                                  double maxLag) const
{
    if (use.size() < saa.size())
    {
        const std::vector<char> none (saa.size(), 0); // too few flags: no bin is used
        return finishOver (fs, loHz, hiHz, none.data(), minLag, maxLag, false, true);
    }
    return finishOver (fs, loHz, hiHz, use.data(), minLag, maxLag, false, true);
}

// Whitens the cross spectrum, weights each bin by its coherence, transforms back to a finely
// sampled correlation and picks the highest absolute value in the allowed lags. With no frames it
// returns the default result.
PairResult SpecAccum::finishOver (double fs, double loHz, double hiHz, const char* use, double minLag, double maxLag,
                                  bool noInterpolation, bool standout) const
{
    PairResult r;
    r.frames = frames;
    if (frames == 0)
        return r;

    int kLo = 0, kHi = 0;
    bandBins (fs, loHz, hiHz, kLo, kHi);

    // A transform C times longer samples the correlation at C points per sample, so from here to
    // the final division lags count in steps of 1/C sample.
    const int C = noInterpolation ? 1 : std::max (settings.interpolation, 1);
    const size_t L = static_cast<size_t> (paddedSize) * static_cast<size_t> (C);
    const size_t h = L / 2;

    // The whitened spectrum X is nonzero only on the band and its mirror and Hermitian,
    // so its real inverse is a half-length transform of z[m] = E[m] + i·O[m] with
    // E[m] = (X[m] + X[m+h])/2 and O[m] = (X[m] - X[m+h])·e^(2πim/L)/2. Only the band's
    // entries are written, straight to their bit-reversed places.
    const cd* roots = fftUnitRoots (L);
    const std::uint32_t* rev = fftBitReversal (h);
    auto& z = scratchSpectrum();
    z.assign (h, cd {});

    double sumEMsc = 0.0, sumE = 0.0;
    for (int k = kLo; k <= kHi && roots != nullptr && rev != nullptr; ++k)
    {
        const auto ku = static_cast<size_t> (k);
        const double pa = saa[ku], pb = sbb[ku];
        if (! (pa > 0.0 && pb > 0.0) || (use != nullptr && use[ku] == 0))
            continue;
        const double g = std::hypot (sab[ku].real(), sab[ku].imag());
        // Dividing by g keeps only the phase, and msc then scales it: powers 4 and 1 with g = 1.6
        // give 2.56 / 4 = 0.64. A single frame gives 1 in every bin whatever the signals, so
        // similarity means little until several frames are summed.
        const double msc = g * g / (pa * pb);
        const double vr = g > 0.0 ? sab[ku].real() * (msc / g) : 0.0;
        const double vi = g > 0.0 ? sab[ku].imag() * (msc / g) : 0.0;
        const double wr = roots[ku].real(), wi = roots[ku].imag(); // e^(-2πik/L)

        // X[k] = v at m = k: E += v/2, O += v·conj(w)/2.
        const double o1r = 0.5 * (vr * wr + vi * wi), o1i = 0.5 * (vi * wr - vr * wi);
        // Added rather than assigned, because with C = 1 the places k and h - k of different bins
        // can coincide. Both stay within 1 to h - 1 since k runs from 1 to N - 1 and h is at least
        // N.
        z[rev[ku]] += cd (0.5 * vr - o1i, 0.5 * vi + o1r);
        // X[L-k] = conj v at m = h-k: E += conj(v)/2, O += conj(v)·w/2.
        const double o2r = 0.5 * (vr * wr + vi * wi), o2i = 0.5 * (vr * wi - vi * wr);
        z[rev[h - ku]] += cd (0.5 * vr - o2i, -0.5 * vi + o2r);

        const double e = std::sqrt (pa * pb);
        sumEMsc += e * msc;
        sumE += e;
    }
    // Weighting by e lets loud bins dominate: 0.64 at weight 2 and 0.1 at weight 1 give 1.38 / 3 =
    // 0.46.
    r.similarity = sumE > 0.0 ? sumEMsc / sumE : 0.0;

    fftBitReversedInput (z.data(), h, true);
    const double scale = 1.0 / static_cast<double> (h);

    const auto Ls = static_cast<long long> (L);
    auto at = [&] (long long j)
    {
        // Negative lags wrap to the end, and the second modulo is needed because % keeps the sign:
        // j = -1 becomes L - 1, an odd index, read from the imaginary part of the last entry.
        const auto idx = static_cast<size_t> (((j % Ls) + Ls) % Ls);
        const cd v = z[idx / 2];
        return ((idx & 1u) == 0 ? v.real() : v.imag()) * scale;
    };

    const double lagSpan = std::ceil (settings.maxLagMs * 0.001 * fs);
    // 20 ms at 48000 Hz is 960 samples, so with C = 16 the scan covers 15360 steps either side.
    const long long D = std::min<long long> (static_cast<long long> (C) * clampToInt (lagSpan), Ls);
    const double lo = minLag * C, hi = maxLag * C;
    double best = -1.0, sum = 0.0;
    long long p = 0;
    for (long long j = -D; j <= D; ++j)
    {
        const double v = std::abs (at (j));
        // The mean runs over the whole scan even when the peak is confined to [lo, hi], so
        // sharpness stays comparable between restricted and free searches. On equal peaks the
        // lowest lag wins.
        sum += v;
        const auto jd = static_cast<double> (j);
        if (jd >= lo && jd <= hi && v > best)
        {
            best = v;
            p = j;
        }
    }

    const double ym = std::abs (at (p - 1)), yp = std::abs (at (p + 1));
    const double curvature = ym - 2.0 * best + yp;
    double delta = 0.0;
    if (curvature != 0.0)
    {
        // Vertex of the parabola through the peak and its neighbours: 0.8, 1.0 and 0.9 give -0.05
        // / -0.3 = 0.17 of a step towards the higher side. A peak cut off by the lag bounds need
        // not be a local maximum, so shifts beyond half a step, and NaN, are dropped.
        delta = (ym - yp) * 0.5 / curvature;
        if (! (std::abs (delta) <= 0.5))
            delta = 0.0;
    }
    r.lag = (static_cast<double> (p) + delta) / C;
    // The search used absolute values, so the sign is read back here; a negative peak means b is
    // inverted.
    r.polarity = at (p) >= 0.0 ? 1 : -1;
    const long long count = 2 * D + 1;
    r.sharpness = best / (sum / static_cast<double> (count < 2 ? 1 : count) + 1e-30);
    if (standout && best > 0.0)
    {
        // The main lobe of a whitened correlation over the band spans a few samples either side.
        const long long lobe = static_cast<long long> (std::ceil (kStandoutLobe * C));
        // Looks beyond [lo, hi] too, so a restricted peak with a higher one elsewhere gets a
        // standout below 1.
        double other = 0.0;
        for (long long j = -D; j <= D; ++j)
            if (j < p - lobe || j > p + lobe)
                other = std::max (other, std::abs (at (j)));
        // The fixed 1e3 stands in for an infinite ratio when nothing remains outside the lobe.
        r.standout = other > 0.0 ? best / other : 1e3;
    }
    return r;
}
} // namespace ksm
