/*
 * Turns phase curves into values drawn over a logarithmic frequency axis, and scores how well two
 * phases agree. One route averages the curve's own bin angles per band. The other builds the
 * actual filter, evaluates its response and keeps the result in a cache behind a mutex. A graph
 * from either route can then be made continuous, moved by whole turns and faded out for display.
 * The cache is the one piece of shared mutable state here.
 */
#include "spectral/PhaseGraph.h"

#include "spectral/PhaseFir.h"
#include "spectral/PhaseMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <mutex>

namespace ksm
{
namespace
{
    // 16 kHz / 15 Hz: the span of the logarithmic display axis.
    constexpr double kAxisRatio = 1066.6666666666667;
    constexpr double kAxisLow = 15.0;
    constexpr int kFirPoints = 192;
    // Half a band of 192 on that axis: the geometric centre of a band.
    constexpr double kHalfFirBand = 1.0183228559073287;
    // Reaching this count empties the whole map before the next store, so the size drops from 513
    // to 1 instead of evicting single entries.
    constexpr size_t kCacheLimit = 513;

    // Position 0 gives 15 Hz, 0.5 about 490 Hz and 1 gives 16 kHz.
    double axisHz (double position) { return kAxisLow * std::pow (kAxisRatio, position); }

    struct FirGraphCache
    {
        std::mutex lock;
        std::map<uint64_t, std::vector<float>> entries;
    };

    FirGraphCache& firGraphCache()
    {
        static FirGraphCache cache;
        return cache;
    }

    // Hashes the raw bytes of the angles, the amount and the sample rate, so a change in an
    // angle's last bit makes a new key. The applied flag is left out because phaseGraphFir returns
    // before this for an unapplied curve.
    uint64_t graphKey (const PhaseCurve& c, double amount)
    {
        uint64_t h = 0x14650fb0739d0383ull;
        const auto eat = [&h] (const void* data, size_t n)
        {
            const auto* p = static_cast<const unsigned char*> (data);
            for (size_t i = 0; i < n; ++i)
                h = (h ^ p[i]) * 0x100000001b3ull;
        };
        eat (c.angles.data(), c.angles.size() * sizeof (double));
        eat (&amount, sizeof amount);
        eat (&c.fs, sizeof c.fs);
        return (h ^ (uint64_t) kFirPoints) * 0x9ffaac085635bc91ull;
    }

    double roundHalfAway (double x) { return std::round (x); }

    // Works in two passes: a coarse unwrap over the FFT bins, which supplies the number of whole
    // turns, then an exact evaluation at each point's own frequency, which supplies the angle.
    std::vector<float> firGraph (const PhaseFir& fir, double fs)
    {
        std::vector<float> out ((size_t) kFirPoints, 0.0f);
        const auto response = phaseFirResponse (fir);
        std::vector<double> unwrapped ((size_t) kPhaseBins);
        unwrapped[0] = std::arg (response[0]);
        // Each step takes the shorter way round, so the path is right as long as neighbouring bins
        // differ by less than half a turn.
        for (int k = 1; k < kPhaseBins; ++k)
            unwrapped[(size_t) k] = unwrapped[(size_t) k - 1]
                                    + std::remainder (std::arg (response[(size_t) k]) - std::arg (response[(size_t) k - 1]),
                                                      phasemath::kTwoPi);
        // Bin 0 lies within half a turn, so this is normally 0. An angle of exactly π rounds up to
        // one turn, and the graph then starts near -180° instead of +180°.
        const double m0 = phasemath::kTwoPi * roundHalfAway (unwrapped[0] / phasemath::kTwoPi);

        for (int c = 0; c < kFirPoints; ++c)
        {
            const double f = axisHz ((double) c / kFirPoints) * kHalfFirBand;
            const double u = f * kPhaseFftSize / fs;
            // The cap at 1e9 keeps the conversion to int in range for a tiny sample rate, and the
            // clamp keeps i + 1 a valid index. At 48 kHz point 0 lies at 15.27 Hz, so u is 2.61, i
            // is 2 and t is 0.61.
            const int i = std::clamp ((int) std::floor (std::min (u, 1e9)), 0, kPhaseBins - 2);
            const double t = phasemath::clamp01 (u - i);
            const double pl = (1.0 - t) * unwrapped[(size_t) i] + t * unwrapped[(size_t) i + 1];

            // The exact response at f; the rotating phasor is renormalised against drift.
            const std::complex<double> step = std::polar (1.0, -phasemath::kTwoPi * f / fs);
            // Time zero is the tap at kCentre, so the delay up to that tap does not show as a
            // slope: a lone tap there gives a phase of 0.
            std::complex<double> rot = std::polar (1.0, phasemath::kTwoPi * f * PhaseFir::kCentre / fs);
            std::complex<double> e;
            for (size_t n = 0; n < fir.taps.size(); ++n)
            {
                if (n % 256 == 0)
                    rot = std::polar (1.0, -phasemath::kTwoPi * f * ((double) n - PhaseFir::kCentre) / fs);
                e += (double) fir.taps[n] * rot;
                rot *= step;
            }
            // A response this close to zero has no meaningful angle, so the interpolated bin phase
            // stands in.
            const double theta = std::abs (e) > 1e-9 ? std::arg (e) : pl;
            // Picks the turn that puts theta nearest the coarse path: pl = 7.0 and theta = 0.6
            // give j = 1 and a phase of 6.88.
            const double j = roundHalfAway ((pl - theta) / phasemath::kTwoPi);
            out[(size_t) c] = (float) ((phasemath::kTwoPi * j + theta - m0) * 180.0 / M_PI);
        }
        return out;
    }
} // namespace

// Sums unit phasors rather than angles, so bins at 179° and -179° average to a half turn and not
// to 0. The amount scales the averaged angle afterwards.
std::vector<float> phaseGraph (const PhaseCurve& c, double amount, int)
{
    std::vector<float> out ((size_t) kProfileBands, 0.0f);
    const int n = (int) c.angles.size();
    if (n == 0 || ! (c.fs > 0.0))
        return out;
    for (int g = 0; g < kProfileBands; ++g)
    {
        // Bin 0 is left out. A band's last bin is also the next band's first, since both come from
        // the same edge.
        const int lo = std::max (1, (int) std::floor (axisHz ((double) g / kProfileBands) * kPhaseFftSize / c.fs));
        if (lo > n - 1)
            continue; // the band lies above the curve's last bin
        // Low bands can be narrower than a bin; at 48 kHz band 0 runs from 2.56 to 2.96, so lo and
        // hi are both 2 and that bin is used.
        const int hi = std::max (lo, std::min (n - 1, (int) std::floor (axisHz ((double) (g + 1) / kProfileBands)
                                                                          * kPhaseFftSize / c.fs)));
        std::complex<double> z;
        for (int k = lo; k <= hi; ++k)
            z += std::polar (1.0, c.angles[(size_t) k]);
        if (std::abs (z) > 1e-12)
            out[(size_t) g] = (float) (std::atan2 (z.imag(), z.real()) * amount * 180.0 / M_PI);
    }
    return out;
}

std::vector<float> phaseGraphFir (const PhaseCurve& c, double amount, int)
{
    if (! c.applied || ! (amount > 0.0) || c.angles.empty() || ! (c.fs > 0.0))
        return std::vector<float> ((size_t) kFirPoints, 0.0f);

    const auto key = graphKey (c, amount);
    auto& cache = firGraphCache();
    {
        const std::lock_guard<std::mutex> l (cache.lock);
        if (const auto hit = cache.entries.find (key); hit != cache.entries.end())
            return hit->second;
    }

    // Built with the lock released, so other threads can use the cache meanwhile. Two threads
    // missing the same key both compute it, and the later store replaces the earlier one.
    const auto fir = buildPhaseFir (c, amount);
    auto values = fir != nullptr ? firGraph (*fir, c.fs) : std::vector<float> ((size_t) kFirPoints, 0.0f);

    const std::lock_guard<std::mutex> l (cache.lock);
    if (cache.entries.size() >= kCacheLimit)
        cache.entries.clear();
    cache.entries[key] = values;
    return values;
}

size_t phaseGraphFirCacheSize()
{
    auto& cache = firGraphCache();
    const std::lock_guard<std::mutex> l (cache.lock);
    return cache.entries.size();
}

std::vector<double> displayPhaseDeg (const std::vector<float>& v, double limitHz)
{
    const size_t n = v.size();
    std::vector<double> out (n);
    if (n == 0)
        return out;
    // Without a limit this is 0, which lets the restart near zero in the loop below apply at any
    // frequency.
    const double fadeFrom = limitHz > 0.0 ? 2.0 * limitHz / 3.0 : 0.0;
    const auto hzAt = [n] (size_t i) { return axisHz ((double) i / (double) n); };

    double e = v[0];
    out[0] = e;
    for (size_t i = 1; i < n; ++i)
    {
        // The step is the shortest turn from the running value: 170 followed by -170 gives +20, so
        // e becomes 190.
        const double h = std::remainder ((double) v[i] - e, 360.0);
        e += h;
        // Beyond 150° the direction is ambiguous, so the side nearer zero wins: from 100 to -100
        // the step is +160 and e would be 260, but -100 is taken.
        if (std::abs (std::abs (h) - 180.0) <= 1e-9 || std::abs (h) > 150.0)
        {
            const double other = e > 0.0 ? e - 360.0 : e + 360.0;
            if (std::abs (other) < std::abs (e))
                e = other;
        }
        // Drops accumulated turns when the input itself is back near zero: from 280 to an input of
        // 20, e would be 380 and restarts at 20.
        if (std::abs (v[i]) < 25.0 && std::abs (h) > 90.0 && std::abs (e - v[i]) > 180.0 && fadeFrom <= hzAt (i))
            e = v[i];
        out[i] = e;
    }

    // Whole turns that bring the graph nearest to zero without moving its start beyond half a turn.
    const auto [mn, mx] = std::minmax_element (out.begin(), out.end());
    const double r = std::floor ((*mx + *mn) / 2.0 / 360.0);
    const auto deviation = [&out] (double u)
    {
        double worst = 0.0;
        for (const double x : out)
            worst = std::max (worst, std::abs (x - 360.0 * u));
        return worst;
    };
    const double v0 = v[0];
    double best = 0.0, bestDev = deviation (0.0);
    // A graph from 180 to 400 has r = 0; one turn lowers the worst distance from 400 to 180, so it
    // becomes -180 to 40. Zero turns is the fallback and need not pass the start test.
    for (const double u : { 0.0, r - 2, r - 1, r, r + 1, r + 2, r + 3 })
    {
        if (std::abs (v0 - 360.0 * u) > 180.000000001)
            continue;
        const double dev = deviation (u);
        if (dev < bestDev - 1e-9
            || (std::abs (dev - bestDev) <= 1e-9 && std::abs (v0 - 360.0 * u) < std::abs (v0 - 360.0 * best) - 1e-9))
        {
            best = u;
            bestDev = dev;
        }
    }
    for (auto& x : out)
        x -= 360.0 * best;

    if (! (limitHz > 0.0) || n < 2)
        return out;
    size_t k = n;
    for (size_t i = 0; i < n; ++i)
        if (fadeFrom <= hzAt (i))
        {
            k = i;
            break;
        }
    // With no point in the fade range, or none before it to fade from, the graph stays as it is.
    if (k == n || k == 0)
        return out;
    const double K = out[k - 1];
    const double M = std::round (K / 360.0);
    size_t N = k;
    double O = fadeFrom;
    // A value such as 370 rests on a whole turn, not on a real offset. The fade then starts where
    // the graph first settled within 30° of that turn, which spreads the way down over more
    // points.
    if (M != 0.0 && std::abs (K - 360.0 * M) < 30.0)
    {
        while (N >= 2 && std::abs (out[N - 2] - 360.0 * M) < 30.0)
            --N;
        if (N < k)
            O = hzAt (N - 1);
    }
    for (size_t p = N; p < n; ++p)
    {
        // An earlier start fades evenly along the logarithmic axis, the normal one linearly in Hz.
        // O lies below limitHz, so the divisor is positive.
        double s = N < k ? std::log (hzAt (p) / O) / std::log (limitHz / O)
                         : (hzAt (p) - fadeFrom) / std::max (limitHz - fadeFrom, 1e-9);
        s = phasemath::clamp01 (s);
        // The points are replaced by a fade of the held value K; their own shape is dropped.
        out[p] = (1.0 - s * s * (3.0 - 2.0 * s)) * K;
    }
    return out;
}

void phaseMatch (const std::array<double, 6>& before, const std::array<double, 6>& after,
                 const std::array<double, 6>& coherence, double& beforePct, double& afterPct, double shift,
                 double sampleRate, double weight)
{
    static constexpr double centres[] = { 0.0, 126.49110640673517, 316.22776601683796, 707.1067811865476,
                                          1414.213562373095, 5656.85424949238 };
    double wSum = 0.0, b = 0.0, a = 0.0;
    for (size_t band = 1; band <= 5; ++band)
    {
        // A delay turns the phase in proportion to frequency: 24 samples at 48 kHz move the 707 Hz
        // band by about -127°.
        const double moved = sampleRate > 0.0 ? -360.0 * centres[band] * shift / sampleRate : 0.0;
        const double phi = before[band] + moved;
        const double psi = phi + (after[band] - before[band]) * weight;
        // The floor keeps the weight sum at 0.1 or more, so the division at the end cannot meet
        // zero.
        const double w = std::max (0.02, coherence[band]);
        wSum += w;
        // Maps the angle to a score: 0° gives 1, 90° gives 0.5 and 180° gives 0.
        b += w * (1.0 + std::cos (phi * M_PI / 180.0)) / 2.0;
        a += w * (1.0 + std::cos (psi * M_PI / 180.0)) / 2.0;
    }
    beforePct = 100.0 * b / wSum;
    afterPct = 100.0 * a / wSum;
}
} // namespace ksm
