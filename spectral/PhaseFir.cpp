/*
 * Turns per-bin correction angles into a 2049-tap FIR with a magnitude near 1. A curve is scaled,
 * wrapped, smoothed above 750 Hz and bridged at steep jumps; the resulting phases are inverse
 * transformed, windowed and pulled back towards unit magnitude. The finished filter is then
 * measured, and where it dips the angles are faded to zero and the design runs again. Two curves
 * are summed into one before taking the same path. The window and the smoothing tables are built
 * on first use and only read afterwards.
 */
#include "spectral/PhaseFir.h"

#include "base/Fft.h"
#include "base/Bessel.h"
#include "spectral/PhaseMath.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
using namespace phasemath;

namespace
{
using cd = std::complex<double>;

constexpr int kN = kPhaseFftSize;
constexpr int kNyquist = kPhaseBins - 1; // 4096
constexpr double kKaiserBeta = 6.0;
constexpr int kMagnitudePasses = 3;
constexpr double kMinGain = 0.5, kMaxGain = 2.0;
constexpr int kJumpWidth = 3;
constexpr int kDipWidth = 4;
constexpr double kDipLevel = 0.85;
constexpr int kDipRepairs = 2;
constexpr double kSmoothFromHz = 750.0;

// The static initialiser runs once even when several threads ask for the window at the same time.
// Dividing by the norm gives the centre tap a weight of 1.
const std::vector<double>& kaiserWindow()
{
    static const std::vector<double> w = []
    {
        std::vector<double> v (PhaseFir::kTaps);
        const double norm = bessel0 (kKaiserBeta);
        for (int t = 0; t < PhaseFir::kTaps; ++t)
        {
            const double x = (double) (t - PhaseFir::kCentre) / (PhaseFir::kCentre + 1);
            v[(size_t) t] = bessel0 (kKaiserBeta * std::sqrt (std::max (0.0, 1.0 - x * x))) / norm;
        }
        return v;
    }();
    return w;
}

/** Tap t sits at FFT index (t - 1024) mod 8192. */
size_t centredIndex (int t) { return (size_t) ((t - PhaseFir::kCentre + kN) % kN); }

// Placing the centre tap at index 0 takes the 1024-sample delay out of the result, so the phase of
// each bin is the correction itself. Taps missing from a short vector count as zero.
std::vector<cd> centredSpectrum (const std::vector<float>& taps)
{
    std::vector<cd> r (kN);
    for (int t = 0; t < PhaseFir::kTaps && t < (int) taps.size(); ++t)
        r[centredIndex (t)] = { (double) taps[(size_t) t], 0.0 };
    fft (r, false);
    return r;
}

double roundHalfAway (double x) { return x < 0.0 ? -std::floor (-x + 0.5) : std::floor (x + 0.5); }

/** ln(m) and, for the full twelfth-octave half width, cos and sin of
    π·ln(m) / ln(q): the raised-cosine weight of bin m around bin k is then
    0.5 + 0.5·cos(α_m - α_k) without a cosine per pair. */
struct SmoothingTables
{
    std::vector<double> lnBin, cosA, sinA;

    // Bin 0 has no logarithm and keeps its defaults; the smoothing sums start at bin 1 and do not
    // read it.
    SmoothingTables() : lnBin (kPhaseBins, 0.0), cosA (kPhaseBins, 1.0), sinA (kPhaseBins, 0.0)
    {
        const double lnq = std::log (std::exp2 (1.0 / 12.0));
        for (int m = 1; m < kPhaseBins; ++m)
        {
            lnBin[(size_t) m] = std::log ((double) m);
            const double alpha = M_PI * lnBin[(size_t) m] / lnq;
            cosA[(size_t) m] = std::cos (alpha);
            sinA[(size_t) m] = std::sin (alpha);
        }
    }
};

/** Smooths the phasors above 750 Hz over a raised-cosine band that widens to
    ±1/12 octave at 1500 Hz, so the filter does not chase fine phase detail. */
std::vector<double> smoothAbove750 (const std::vector<double>& a, double fs)
{
    static const SmoothingTables tables;
    std::vector<double> b = a;
    std::vector<cd> phasor (kPhaseBins);
    for (int m = 1; m <= kNyquist; ++m)
        phasor[(size_t) m] = std::polar (1.0, a[(size_t) m]);

    const double hzPerBin = fs / kN;
    for (int k = 1; k <= kNyquist; ++k)
    {
        const double f = k * fs / kN;
        // The half width grows from nothing at 750 Hz to its full size at 1500 Hz. At 48 kHz, bin
        // 256 is 1500 Hz and averages bins 242 to 271.
        const double r = clamp01 ((f - kSmoothFromHz) / kSmoothFromHz);
        if (r <= 0.0)
            continue;
        const double q = std::exp2 (r / 12.0);
        const int lo = ceilBin (f / q / hzPerBin, 1, kNyquist + 1);
        const int hi = floorBin (f * q / hzPerBin, -1, kNyquist);
        // With one or two bins in reach there is nothing useful to average, so the angle copied
        // from the input stays.
        if (hi - lo <= 1)
            continue;

        cd z;
        double wsum = 0.0;
        if (r >= 1.0)
        {
            const double ck = tables.cosA[(size_t) k], sk = tables.sinA[(size_t) k];
            for (int m = lo; m <= hi; ++m)
            {
                const double w = 0.5 + 0.5 * (tables.cosA[(size_t) m] * ck + tables.sinA[(size_t) m] * sk);
                z += w * phasor[(size_t) m];
                wsum += w;
            }
        }
        else
        {
            const double lnq = std::log (q);
            for (int m = lo; m <= hi; ++m)
            {
                // ln(f_m / f) = ln(m / k)
                const double u = std::clamp ((tables.lnBin[(size_t) m] - tables.lnBin[(size_t) k]) / lnq, -1.0, 1.0);
                const double w = 0.5 + 0.5 * std::cos (M_PI * u);
                z += w * phasor[(size_t) m];
                wsum += w;
            }
        }
        // The length of the mean phasor tells how well the neighbours agree. From 0.5 up the
        // averaged angle passes at full scale, 0.2 gives a factor of 0.4, and a sum that nearly
        // cancels has no usable direction and gives zero.
        const double mean = wsum > 0.0 ? std::abs (z) / wsum : 0.0;
        if (wsum > 0.0 && mean > 1e-9)
            b[(size_t) k] = scaleAngle (std::arg (z), std::min (1.0, 2.0 * mean));
        else
            b[(size_t) k] = 0.0;
    }
    return b;
}
} // namespace

std::shared_ptr<const PhaseFir> buildPhaseFirFromAngles (const std::vector<double>& angles)
{
    std::vector<cd> spectrum (kN, cd (1.0, 0.0));
    for (int k = 1; k < kNyquist; ++k)
    {
        const double a = k < (int) angles.size() && std::isfinite (angles[(size_t) k]) ? angles[(size_t) k] : 0.0;
        spectrum[(size_t) k] = std::polar (1.0, a);
        // Conjugate symmetry makes the impulse response real. Bins 0 and 4096 are their own mirror
        // images and stay at 1.
        spectrum[(size_t) (kN - k)] = std::conj (spectrum[(size_t) k]);
    }

    const auto& w = kaiserWindow();
    auto fir = std::make_shared<PhaseFir>();
    fir->taps.assign (PhaseFir::kTaps, 0.0f);
    std::vector<cd> h (kN);
    for (int pass = 0;; ++pass)
    {
        h = spectrum;
        fft (h, true);
        for (int t = 0; t < PhaseFir::kTaps; ++t)
            fir->taps[(size_t) t] = (float) (h[centredIndex (t)].real() * w[(size_t) t]);
        // Leaving here, after the taps are written, gives four designs with three corrections
        // between them, so the returned taps include the last one.
        if (pass == kMagnitudePasses)
            break;

        // Pull the windowed filter's magnitude towards 1; the phase stays.
        const auto r = centredSpectrum (fir->taps);
        // The gain is real and positive, so it cannot turn the phase. A magnitude of 0.8 gives
        // 1.25, while 0.4 gives 2.0 instead of 2.5; the floor of 1e-6 prevents a division by zero.
        for (int k = 0; k < kN; ++k)
            spectrum[(size_t) k] *= std::clamp (1.0 / std::max (std::abs (r[(size_t) k]), 1e-6), kMinGain, kMaxGain);
    }
    return fir;
}

// Width must be above zero because the fade divides by it. An index j marks the step from bin j -
// 1 to j, so a single index zeroes both bins; bin 0 is left alone.
void bridgeAt (std::vector<double>& a, std::vector<int> indices, int width)
{
    const int n = (int) a.size();
    if (n < 3 || indices.empty())
        return;

    std::sort (indices.begin(), indices.end());
    indices.erase (std::unique (indices.begin(), indices.end()), indices.end());

    // Unwrapped once, before any bridge writes to the angles, so that every fade starts from the
    // original phase.
    std::vector<double> unwrapped ((size_t) n);
    unwrapped[0] = a[0];
    for (int i = 1; i < n; ++i)
        unwrapped[(size_t) i] = unwrapped[(size_t) i - 1] + wrap (a[(size_t) i] - a[(size_t) i - 1]);

    auto bridge = [&] (int i1, int i2)
    {
        const int lo = std::max (i1, 2);
        const int hi = std::max (i2, lo);
        if (lo > n - 1)
            return;
        int s0 = lo - width - 1;
        if (s0 < 2)
            s0 = 1;
        const int s1 = std::min (hi + width, n - 1);
        if (s0 > s1)
            return;
        // Zero correction is any whole turn, so each side fades to the one nearest its inner edge.
        // An unwrapped 6.0 rad moves on to 6.28 instead of swinging back through 3 to 0.
        const double turnsLeft = roundHalfAway (unwrapped[(size_t) lo - 1] / kTwoPi);
        const double turnsRight = roundHalfAway (unwrapped[(size_t) std::min (hi, n - 1)] / kTwoPi);
        for (int m = s0; m <= s1; ++m)
        {
            if (m >= lo && m < hi)
            {
                a[(size_t) m] = 0.0;
                continue;
            }
            const bool left = m < lo;
            const int d = left ? lo - 1 - m : m - hi;
            const double e = smoothStep (clamp01 ((double) d / width));
            const double target = kTwoPi * (left ? turnsLeft : turnsRight);
            a[(size_t) m] = wrap (e * unwrapped[(size_t) m] + (1.0 - e) * target);
        }
    };

    int first = indices.front(), last = first;
    for (size_t i = 1; i < indices.size(); ++i)
    {
        // Indices this close would have overlapping fades, so they share one bridge that is zero
        // in between. With width 3, jumps at 10 and 17 merge; 10 and 18 stay apart, writing up to
        // bin 13 and from bin 14.
        if (indices[i] <= last + 2 * width + 1)
        {
            last = indices[i];
            continue;
        }
        bridge (first, last);
        first = last = indices[i];
    }
    bridge (first, last);
}

std::vector<double> phaseFirAngles (const PhaseCurve& curve, double amount)
{
    std::vector<double> a (kPhaseBins, 0.0);
    const int n = std::min ((int) curve.angles.size(), kPhaseBins);
    for (int k = 1; k < n; ++k)
    {
        // Wrapping comes after scaling: 3.0 rad times 1.5 is 4.5, which becomes -1.78.
        const double v = wrap (curve.angles[(size_t) k] * amount);
        a[(size_t) k] = std::isfinite (v) ? v : 0.0;
    }

    if (curve.fs > 0.0 && std::isfinite (curve.fs))
        a = smoothAbove750 (a, curve.fs);

    // Jumps are sought in the smoothed angles, which are the ones the filter is designed from. A
    // step of more than 90° between neighbouring bins counts.
    std::vector<int> jumps;
    for (int j = 2; j <= kNyquist; ++j)
        if (std::abs (wrap (a[(size_t) j] - a[(size_t) j - 1])) > M_PI / 2.0)
            jumps.push_back (j);
    bridgeAt (a, jumps, kJumpWidth);
    return a;
}

std::shared_ptr<const PhaseFir> buildPhaseFir (const PhaseCurve& curve, double amount)
{
    // The negated comparison also turns away a NaN amount.
    if (! (amount > 0.0) || ! std::isfinite (amount) || ! curve.applied)
        return nullptr;

    auto a = phaseFirAngles (curve, amount);
    auto fir = buildPhaseFirFromAngles (a);

    // Where the windowed design dips, give up the correction locally.
    for (int repair = 0; repair < kDipRepairs; ++repair)
    {
        const auto r = phaseFirResponse (*fir);
        std::vector<int> dips;
        for (int k = 2; k <= kNyquist; ++k)
            if (std::abs (r[(size_t) k]) < kDipLevel)
                dips.push_back (k);
        if (dips.empty())
            break;
        bridgeAt (a, std::move (dips), kDipWidth);
        fir = buildPhaseFirFromAngles (a);
    }
    return fir;
}

std::shared_ptr<const PhaseFir> buildPhaseFir2 (const PhaseCurve* cross, double crossAmount,
                                                const PhaseCurve* lr, double lrAmount)
{
    const bool useX = cross != nullptr && crossAmount > 0.0 && cross->applied;
    const bool useY = lr != nullptr && lrAmount > 0.0 && lr->applied;
    if (! useX && ! useY)
        return nullptr;

    // The sum may exceed π, since phaseFirAngles wraps it later. The amounts are already applied
    // here, hence the amount of 1.0 in the final call. With the fixed rate, smoothing starts above
    // bin 128 whatever rate the curves were fitted for.
    PhaseCurve combined;
    combined.angles.assign (kPhaseBins, 0.0);
    combined.applied = true;
    // Fixed: it only places the smoothing threshold.
    combined.fs = 48000.0;
    for (size_t k = 0; k < (size_t) kPhaseBins; ++k)
    {
        double v = 0.0;
        if (useX && k < cross->angles.size())
            v += cross->angles[k] * crossAmount;
        if (useY && k < lr->angles.size())
            v += lr->angles[k] * lrAmount;
        combined.angles[k] = v;
    }
    return buildPhaseFir (combined, 1.0);
}

std::vector<std::complex<double>> phaseFirResponse (const PhaseFir& fir)
{
    return centredSpectrum (fir.taps);
}
} // namespace ksm
