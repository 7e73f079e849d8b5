/*
 * Turns the summed spectra of a reference and a target into one correction angle per frequency
 * bin, chosen so that the two add up louder. The parameterised fit weights each bin by how
 * reliable its phase is, drops octaves that gain nothing and fades the edges of what remains. The
 * two-argument fit also tries wider settings and adopts them in octaves where both halves of the
 * material confirm them. limitCurve fades a finished curve to a band, and refitCurve fits again
 * after a delay change without new audio. Throughout, an angle is subtracted from the phase of the
 * cross spectrum, and a curve that is not applied after a fit has zero angles.
 */
#include "spectral/PhaseCurve.h"

#include "spectral/PhaseMath.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace ksm
{
using namespace phasemath;

namespace
{
using cd = std::complex<double>;

constexpr int kLastBin = kPhaseBins - 1;   // 4096, Nyquist
// Bin 0 and Nyquist are left out because the spectrum of a real signal is real there and can hold
// no phase other than 0 or 180°.
constexpr int kTopFitted = kLastBin - 1;   // 4095
constexpr double kProfileRatio = 1066.6666666666667; // 16000 / 15
constexpr double kProfileLowHz = 15.0;
constexpr double kOctaveStartHz = 15.0;
constexpr double kKeepDb = 0.05;
constexpr double kRefitMinAngle = 0.017453292519943295; // 1°

bool usableRate (double fs) { return std::isfinite (fs) && fs > 0.0; }

double binHz (int k, double fs) { return (double) k * fs / kPhaseFftSize; }

// The neutral result has arrays of full size, so callers can index it like a fitted one.
PhaseCurve zeroCurve (double fs)
{
    PhaseCurve c;
    c.fs = fs;
    c.angles.assign (kPhaseBins, 0.0);
    c.profile.assign (kProfileBands, 0.0f);
    return c;
}

/** Bins lo .. hi of the octave f0 .. f1; hi < lo when it holds none. */
void octaveBins (double f0, double f1, double fs, int& lo, int& hi)
{
    lo = ceilBin (f0 * kPhaseFftSize / fs, 1, kPhaseBins);
    hi = floorBin (f1 * kPhaseFftSize / fs, -1, kTopFitted);
}

/** Level of reference + corrected target over reference + target in bins lo .. hi. */
double correctionGainDb (const PhaseMeasure& m, const std::vector<double>& angles, int lo, int hi)
{
    // The power of a sum is both powers plus twice the real part of the cross spectrum. With
    // powers of 1 and a cross value at 90° that is 2 before and 4 after a 90° correction, a gain
    // of 3 dB. Sums that are not positive give 0 instead of an invalid logarithm.
    double s = 0.0, u = 0.0, v = 0.0;
    for (int k = lo; k <= hi; ++k)
    {
        const auto x = m.cross[(size_t) k];
        s += m.powRef[(size_t) k] + m.powTarget[(size_t) k];
        u += x.real();
        v += (x * std::polar (1.0, -angles[(size_t) k])).real();
    }
    const double after = s + 2.0 * v, before = s + 2.0 * u;
    if (after > 0.0 && before > 0.0)
        return 10.0 * std::log10 (after / before);
    return 0.0;
}

void recomputeMaxAngle (PhaseCurve& c)
{
    // Needed whenever angles were cleared after the fit, as the old maximum may sit in a bin that
    // is now zero. Among equal angles the lowest frequency wins.
    c.maxAbsAngle = 0.0;
    const int n = (int) c.angles.size();
    for (int k = 1; k < std::min (n, kPhaseBins - 1); ++k)
    {
        const double a = std::abs (c.angles[(size_t) k]);
        if (a > c.maxAbsAngle)
        {
            c.maxAbsAngle = a;
            c.maxAngleHz = binHz (k, c.fs);
        }
    }
}

/** Lower and upper limit factors of one frequency. */
double limitFactor (double f, double upperHz, double lowerHz)
{
    // The upper limit fades over its top third: with 9000 Hz the factor is 1 up to 6000, 0.5 at
    // 7500 and 0 from 9000. A lower limit of 100 Hz gives 0 up to 100 and 1 from 150. Zero is not
    // symmetric: a lower limit of 0 lets everything through, an upper limit of 0 nothing.
    const double up = upperHz > 0.0 ? clamp01 ((upperHz - f) / (upperHz / 3.0)) : 0.0;
    const double low = lowerHz > 0.0 ? clamp01 ((f - lowerHz) / (0.5 * lowerHz)) : 1.0;
    return up * low;
}

// Running sums over a group of bins: x and xc are the cross spectrum before and after correction,
// u and v twice their real parts. Thus p + u is the power of the plain sum and p + v that of the
// corrected one.
struct BandSums
{
    cd x, xc;
    double u = 0.0, v = 0.0, pr = 0.0, pt = 0.0, p = 0.0;
};

double sumGainDb (double u, double v, double p)
{
    // Written as a negation so that a NaN also yields 0 dB. The small floors below keep the
    // logarithm finite when the signals cancel completely.
    if (! (p > 0.0))
        return 0.0;
    return 10.0 * std::log10 (std::max (v + p, 1e-12) / std::max (u + p, 1e-12));
}

int bandOf (double f)
{
    // Bands include their lower edge and exclude their upper one, so a frequency on an inner edge
    // belongs to the band above it.
    if (f < kBandEdges.front() || f >= kBandEdges.back())
        return -1;
    for (int b = 0; b < 6; ++b)
        if (f < kBandEdges[(size_t) b + 1])
            return b;
    return -1;
}
} // namespace

PhaseCurve phaseCurve (const PhaseMeasure& m, double fs, const PhaseCurveParams& p)
{
    // The rate is a divisor in the bin calculations, so an unusable one yields a neutral curve at
    // 48 kHz.
    if (! usableRate (fs))
        return zeroCurve (48000.0);

    PhaseCurve c = zeroCurve (fs);
    // The sizes are checked before any bin is read; fewer than four frames count as too little to
    // fit.
    if (m.frames < 4 || (int) m.cross.size() < kPhaseBins || (int) m.powRef.size() < kPhaseBins
        || (int) m.powTarget.size() < kPhaseBins || (int) m.blockPhasors.size() < kPhaseBins)
        return c;

    // Bins more than 70 dB below the strongest shared one are ignored. Taking the weaker of the
    // two powers keeps a sound present in only one signal from raising this floor.
    double floorPow = 0.0;
    for (int k = 0; k < kPhaseBins; ++k)
        floorPow = std::max (floorPow, std::min (m.powRef[(size_t) k], m.powTarget[(size_t) k]));
    floorPow *= 1e-7;

    // Per-bin coherence and weighted unit phasor.
    std::vector<double> coh (kPhaseBins, 0.0);
    std::vector<cd> weighted (kPhaseBins);
    // Agreement between blocks says little with one or two of them, so it then counts as perfect
    // and coherence alone decides.
    const bool fewBlocks = m.blocks < 3;
    for (int k = 1; k <= kTopFitted; ++k)
    {
        const double pr = m.powRef[(size_t) k], pt = m.powTarget[(size_t) k];
        const cd x = m.cross[(size_t) k];
        const double ax = std::abs (x);
        if (pr <= 0.0 || pt <= 0.0 || std::min (pr, pt) < floorPow || ! (ax > 0.0))
            continue;
        // Squared coherence: 1 when the target follows the reference with a fixed gain and phase,
        // near 0 when the two are unrelated.
        const double ck = (ax * ax) / (pr * pt);
        const double sk = fewBlocks ? 1.0 : std::abs (m.blockPhasors[(size_t) k]) / m.blocks;
        coh[(size_t) k] = ck;
        // The phasor's direction is the phase and its length the reliability, not the level, so a
        // loud bin does not outweigh its quieter neighbours in the smoothing below.
        weighted[(size_t) k] = clamp01 ((ck - p.cohMin) / p.cohRamp) * clamp01 ((sk - p.consMin) / p.consRamp) * (x / ax);
    }

    const int halfWidth = std::max (0, p.smoothBins / 2);
    double cohSum = 0.0;
    int fitted = 0;
    for (int k = 1; k <= kTopFitted; ++k)
    {
        const double f = binHz (k, fs);
        // Fades in over the 15 Hz above lowHz and out over the taperHz below highHz.
        const double gate = clamp01 ((f - p.lowHz) / 15.0) * clamp01 ((p.highHz - f) / p.taperHz);
        if (gate <= 0.0)
            continue;

        const int j0 = std::max (k - halfWidth, 0), j1 = std::min (k + halfWidth, kLastBin);
        cd s;
        for (int j = j0; j <= j1; ++j)
            s += weighted[(size_t) j];
        // Neighbouring phasors that cancel have no meaningful direction; the bin keeps its angle
        // of 0.
        if (std::abs (s) < 1e-9)
            continue;

        const double mag = std::abs (s) / (j1 - j0 + 1);
        cohSum += coh[(size_t) k];
        ++fitted;
        if (mag > 0.05)
            ++c.confidentBins;

        // The magnitude that earns full confidence depends on frequency: normLow up to 125 Hz,
        // sliding to normMid at 250 Hz, constant to 1000 Hz, then sliding to 0.3 at 2000 Hz.
        const double norm = p.normLow - (p.normLow - p.normMid) * clamp01 ((f - 125.0) / 125.0)
                            + (0.3 - p.normMid) * clamp01 ((f - 1000.0) / 1000.0);
        const double conf = gate * clamp01 (mag / norm);
        const double theta = std::atan2 (s.imag(), s.real());
        const double a = wrap (scaleAngle (theta, conf));
        c.angles[(size_t) k] = a;

        c.angleWeight += conf;
        // Uses the unscaled phase, so angleSum divided by angleWeight is the confidence-weighted
        // mean of the measured angle.
        c.angleSum += conf * std::abs (theta);
        if (std::abs (a) > c.maxAbsAngle)
        {
            c.maxAbsAngle = std::abs (a);
            c.maxAngleHz = f;
        }
    }

    // Octaves whose correction does not raise the summed level are dropped.
    for (double f0 = kOctaveStartHz; f0 < p.highHz; f0 *= 2.0)
    {
        // The last octave is cut off at highHz.
        const double f1 = std::min (2.0 * f0, p.highHz);
        int lo, hi;
        octaveBins (f0, f1, fs, lo, hi);
        if (hi < lo)
            continue;
        double u = 0.0, v = 0.0, pw = 0.0;
        for (int k = lo; k <= hi; ++k)
        {
            const cd x = m.cross[(size_t) k];
            u += x.real();
            v += (x * std::polar (1.0, -c.angles[(size_t) k])).real();
            pw += m.powRef[(size_t) k] + m.powTarget[(size_t) k];
        }
        // Requires a gain of at least 0.05 dB. With pw = 2 and u = 0, v = 0.01 gives 0.043 dB and
        // the octave is cleared, while v = 0.02 gives 0.086 dB and it stays. The sign checks come
        // first so that the ratio is one of real powers.
        const bool keep = v > u && 2.0 * v + pw > 0.0 && 2.0 * u + pw > 0.0
                          && 10.0 * std::log10 (std::max (2.0 * v + pw, 1e-18) / std::max (2.0 * u + pw, 1e-18)) >= kKeepDb;
        if (keep)
            c.topKeptHz = f1;
        else
            std::fill (c.angles.begin() + lo, c.angles.begin() + hi + 1, 0.0);
    }

    // The largest angle found during the fit may have been in an octave that was just cleared.
    recomputeMaxAngle (c);

    // Coherence profile and the trusted upper limit.
    const double consWeightFew = clamp01 ((1.0 - p.consMin) / p.consRamp);
    int topBand = -1;
    for (int g = 0; g < kProfileBands; ++g)
    {
        const double fa = kProfileLowHz * std::pow (kProfileRatio, (double) g / kProfileBands);
        const double fb = kProfileLowHz * std::pow (kProfileRatio, (double) (g + 1) / kProfileBands);
        const int lo = floorBin (fa * kPhaseFftSize / fs, 1, kTopFitted);
        // Low bands can be narrower than one bin; taking at least lo gives each band a bin and
        // keeps the division below valid.
        const int hi = std::max (lo, floorBin (fb * kPhaseFftSize / fs, -1, kTopFitted));
        double sum = 0.0;
        for (int k = lo; k <= hi; ++k)
        {
            const double w = m.blocks > 2 ? clamp01 ((std::abs (m.blockPhasors[(size_t) k]) / m.blocks - p.consMin) / p.consRamp)
                                          : consWeightFew;
            sum += clamp01 ((coh[(size_t) k] - p.cohMin) / p.cohRamp) * w;
        }
        c.profile[(size_t) g] = (float) (sum / (hi - lo + 1));
        // The highest band that reaches 0.3 sets the limit, even if bands below it do not.
        if ((double) c.profile[(size_t) g] >= 0.3)
            topBand = g;
    }
    c.limitHz = topBand >= 0 ? kProfileLowHz * std::pow (kProfileRatio, (double) (topBand + 1) / kProfileBands) : 0.0;
    c.meanCoherence = fitted > 0 ? cohSum / fitted : 0.0;
    // A kept octave proved its gain, so the limit is raised to include it when the profile ends
    // lower.
    if (c.topKeptHz > 0.0)
        c.limitHz = c.limitHz > 0.0 ? std::max (c.limitHz, c.topKeptHz) : c.topKeptHz;

    // Band and overall statistics of the kept correction.
    std::array<BandSums, 6> bands {};
    BandSums all;
    for (int k = 1; k <= kTopFitted; ++k)
    {
        const double f = binHz (k, fs);
        const cd x = m.cross[(size_t) k];
        const double a = c.angles[(size_t) k];
        const cd xc = x * std::polar (1.0, -a);
        const double pr = m.powRef[(size_t) k], pt = m.powTarget[(size_t) k];
        if (const int b = bandOf (f); b >= 0)
        {
            auto& s = bands[(size_t) b];
            s.x += x;
            s.xc += xc;
            s.u += 2.0 * x.real();
            s.v += 2.0 * xc.real();
            s.pr += pr;
            s.pt += pt;
            s.p += pr + pt;
        }
        // Only bins that are actually corrected count towards the overall gain; untouched ones
        // would dilute it. The band figures above include them.
        if (f >= p.lowHz && f <= p.highHz && a != 0.0)
        {
            all.u += 2.0 * x.real();
            all.v += 2.0 * xc.real();
            all.p += pr + pt;
        }
    }
    for (size_t b = 0; b < 6; ++b)
    {
        const auto& s = bands[b];
        c.bandPhaseBefore[b] = std::atan2 (s.x.imag(), s.x.real()) * 180.0 / M_PI;
        c.bandPhaseAfter[b] = std::atan2 (s.xc.imag(), s.xc.real()) * 180.0 / M_PI;
        // The cross values are added as complex numbers first, so a phase that turns within the
        // band lowers this coherence even if each bin is coherent.
        c.bandCoherence[b] = s.pr > 0.0 && s.pt > 0.0 ? std::norm (s.x) / (s.pr * s.pt) : 0.0;
        c.bandGainDb[b] = sumGainDb (s.u, s.v, s.p);
    }
    c.gainDb = sumGainDb (all.u, all.v, all.p);

    // confidentBins was counted before octaves were dropped, so it shows that reliable bins
    // existed, while gainDb shows that what remains is worth applying.
    c.applied = c.gainDb > kKeepDb && c.confidentBins > 0;
    if (! c.applied)
    {
        // The angles are cleared, but gain, profile and band figures stay as a record of what was
        // measured.
        std::fill (c.angles.begin(), c.angles.end(), 0.0);
        return c;
    }

    // Runs last, so the gain figures describe the curve before its edges were extended.
    smoothPhaseEdges (c);
    return c;
}

// Cleared octaves leave steps in the curve. Each run of non-zero angles gets a fade into the gaps
// beside it, then the gaps are held to a slope of 120° per octave. The bins inside the runs are
// not changed.
void smoothPhaseEdges (PhaseCurve& c)
{
    const int n = (int) c.angles.size();
    if (n < 3)
        return;
    const int top = std::min (n - 2, kTopFitted);
    const double fs = c.fs;
    auto freq = [fs] (int k) { return std::max (binHz (k, fs), 1e-6); };
    constexpr double kSlopePerOctave = kTwoPi / 3.0; // 120°

    struct Run { int s, e; };
    std::vector<Run> runs;
    for (int k = 1; k <= top; ++k)
    {
        if (c.angles[(size_t) k] == 0.0)
            continue;
        if (! runs.empty() && runs.back().e == k - 1)
            runs.back().e = k;
        else
            runs.push_back ({ k, k });
    }

    std::vector<double> out = c.angles;
    const auto& in = c.angles;
    for (size_t r = 0; r < runs.size(); ++r)
    {
        const int s = runs[r].s, e = runs[r].e;
        // The gap on each side reaches to the neighbouring run or the end of the range. Between
        // two runs the fade below the upper one is written last and replaces the fade above the
        // lower one; the second pass then eases the jump this leaves.
        const int below = r == 0 ? 1 : runs[r - 1].e + 1;
        const int above = r + 1 == runs.size() ? top : runs[r + 1].s - 1;
        const double as = in[(size_t) s], ae = in[(size_t) e];
        // The fade widens with the angle but is at least half an octave. A run that starts at 800
        // Hz with 120° fades over one octave, from 400 Hz up.
        const double os = std::max (0.5, std::abs (as) / kSlopePerOctave);
        const double oe = std::max (0.5, std::abs (ae) / kSlopePerOctave);

        const double fs0 = freq (s), fl = fs0 / std::exp2 (os);
        for (int k = below; k <= s - 1; ++k)
        {
            const double f = freq (k);
            if (f < fl)
                out[(size_t) k] = 0.0;
            else
                out[(size_t) k] = as * smoothStep (clamp01 (std::log (f / fl) / std::max (std::log (fs0 / fl), 1e-9)));
        }

        const double fe = freq (e), fh = fe * std::exp2 (oe);
        for (int k = e + 1; k <= above; ++k)
        {
            const double f = freq (k);
            if (f >= fh)
                out[(size_t) k] = 0.0;
            else
                out[(size_t) k] = ae * (1.0 - smoothStep (clamp01 (std::log (f / fe) / std::max (std::log (fh / fe), 1e-9))));
        }
    }

    auto pull = [] (double value, double prev, double step)
    {
        if (value > prev + step)
            return prev + step;
        if (value < prev - step)
            return prev - step;
        return value;
    };
    for (size_t r = 0; r < runs.size(); ++r)
    {
        const int s = runs[r].s, e = runs[r].e;
        const int below = r == 0 ? 1 : runs[r - 1].e + 1;
        const int above = r + 1 == runs.size() ? top : runs[r + 1].s - 1;
        // Walks outwards from the run, so each bin is held against a neighbour that has already
        // been limited. The allowed step shrinks with frequency: 120° from bin 1 to 2, but about
        // 1.7° from bin 100 to 101.
        for (int k = e; k < above; ++k)
            out[(size_t) k + 1] = pull (out[(size_t) k + 1], out[(size_t) k],
                                        kSlopePerOctave * std::abs (std::log2 (freq (k + 1) / freq (k))));
        for (int k = s; k > below; --k)
            out[(size_t) k - 1] = pull (out[(size_t) k - 1], out[(size_t) k],
                                        kSlopePerOctave * std::abs (std::log2 (freq (k) / freq (k - 1))));
    }

    c.angles = std::move (out);
    // The faded bins have no confidence of their own, so every bin that is not zero now weighs 1
    // and the mean becomes a plain average.
    c.maxAbsAngle = 0.0;
    c.angleWeight = 0.0;
    c.angleSum = 0.0;
    for (int k = 1; k <= top; ++k)
    {
        const double a = std::abs (c.angles[(size_t) k]);
        if (a > c.maxAbsAngle)
        {
            c.maxAbsAngle = a;
            c.maxAngleHz = freq (k);
        }
        if (a > 1e-9)
        {
            c.angleWeight += 1.0;
            c.angleSum += a;
        }
    }
}

PhaseCurve phaseCurve (const PhaseMeasure& m, double fs)
{
    const auto normalParams = PhaseCurveParams::normal();
    const auto wideParams = PhaseCurveParams::wide();

    PhaseCurve normal = phaseCurve (m, fs, normalParams);
    // The wide fit is confirmed on halves of the material, so each half needs enough frames for a
    // fit of its own.
    if (! normal.applied || m.halfFrames[0] < 8 || m.halfFrames[1] < 8)
        return normal;
    const PhaseCurve wide = phaseCurve (m, fs, wideParams);
    if (! wide.applied)
        return normal;

    const PhaseMeasure h0 = m.half (0), h1 = m.half (1);
    const PhaseCurve n0 = phaseCurve (h0, fs, normalParams), w0 = phaseCurve (h0, fs, wideParams);
    const PhaseCurve n1 = phaseCurve (h1, fs, normalParams), w1 = phaseCurve (h1, fs, wideParams);
    // A fit that is not applied corrects nothing and so scores 0 dB.
    auto gain = [] (const PhaseCurve& c, const PhaseMeasure& h, int lo, int hi)
    { return c.applied ? correctionGainDb (h, c.angles, lo, hi) : 0.0; };

    // Each half's fits are judged on the other half.
    std::vector<int> marks (kPhaseBins, 0);
    int widened = 0;
    for (int j = 0; j <= 10; ++j)
    {
        const double f0 = kOctaveStartHz * std::exp2 (j);
        int lo, hi;
        octaveBins (f0, 2.0 * f0, fs, lo, hi);
        if (hi < lo)
            continue;
        // The wide fit must win by 0.05 dB in both directions: against 0.40 dB it needs 0.45. A
        // fit that merely follows the noise of one half gains nothing on the other.
        if (gain (w0, h1, lo, hi) >= gain (n0, h1, lo, hi) + kKeepDb
            && gain (w1, h0, lo, hi) >= gain (n1, h0, lo, hi) + kKeepDb)
        {
            std::fill (marks.begin() + lo, marks.begin() + hi + 1, 1);
            ++widened;
        }
    }
    if (widened == 0)
        return normal;

    // With running totals, the marks in bins a to b are prefix[b + 1] - prefix[a], at the same
    // cost however wide the window is.
    std::vector<int> prefix (kPhaseBins + 1, 0);
    for (int k = 0; k < kPhaseBins; ++k)
        prefix[(size_t) k + 1] = prefix[(size_t) k] + marks[(size_t) k];

    PhaseCurve result = normal;
    for (int k = 1; k <= kTopFitted; ++k)
    {
        const int h = std::max (2, k / 8);
        const int a = std::max (k - h, 0), b = std::min (k + h, kLastBin);
        // The share of marked bins nearby, which turns the hard octave borders into a crossfade.
        // At bin 800 the window reaches 100 bins each way, so 50 marked bins of 201 give about
        // 0.25.
        const double w = (double) (prefix[(size_t) b + 1] - prefix[(size_t) a]) / (b - a + 1);
        if (w > 0.0)
        {
            const double nk = normal.angles[(size_t) k];
            // Blends along the shorter way round: from 170° towards -170° with w = 0.25 the
            // difference wraps to 20° and the result is 175°, not 85°.
            result.angles[(size_t) k] = wrap (nk + w * wrap (wide.angles[(size_t) k] - nk));
        }
    }
    // Only the largest angle is refreshed after blending; gainDb and the band figures remain those
    // of the normal fit.
    result.maxAbsAngle = 0.0;
    for (int k = 1; k <= kTopFitted; ++k)
    {
        const double v = std::abs (result.angles[(size_t) k]);
        if (v > result.maxAbsAngle)
        {
            result.maxAbsAngle = v;
            result.maxAngleHz = binHz (k, fs);
        }
    }
    result.topKeptHz = std::max (normal.topKeptHz, wide.topKeptHz);
    result.widenedOctaves = widened;
    return result;
}

PhaseCurve limitCurve (const PhaseCurve& c, double upperHz, double lowerHz)
{
    PhaseCurve out = c;
    if (! c.applied)
        return out;

    const int n = (int) out.angles.size();
    for (int i = 1; i < n; ++i)
    {
        const double f = binHz (i, c.fs);
        // Scales the input's angle, not one already limited, and leaves bin 0 as it is.
        out.angles[(size_t) i] = wrap (scaleAngle (c.angles[(size_t) i], limitFactor (f, upperHz, lowerHz)));
    }

    out.maxAbsAngle = 0.0;
    out.maxAngleHz = 0.0;
    for (int i = 1; i < n; ++i)
    {
        const double a = std::abs (out.angles[(size_t) i]);
        if (a > out.maxAbsAngle)
        {
            out.maxAbsAngle = a;
            out.maxAngleHz = binHz (i, c.fs);
        }
    }

    static constexpr std::array<double, 6> kBandCentres { 34.64101615137755, 126.49110640673517, 316.22776601683796,
                                                          707.1067811865476, 1414.213562373095, 5656.85424949238 };
    for (size_t b = 0; b < 6; ++b)
    {
        // The spectra are not available here, so the band figures are estimates scaled by the
        // factor at one frequency per band. At 0.5, a gain of 2 dB becomes 1 dB and a phase
        // corrected from 40° to 10° becomes 25°.
        const double k = upperHz > 0.0 ? limitFactor (kBandCentres[b], upperHz, lowerHz) : 0.0;
        out.bandPhaseAfter[b] = c.bandPhaseBefore[b] + (c.bandPhaseAfter[b] - c.bandPhaseBefore[b]) * k;
        out.bandGainDb[b] = k * c.bandGainDb[b];
    }
    return out;
}

PhaseCurve refitCurve (const PhaseMeasure& m, double d, double fs)
{
    if (d == 0.0)
        return phaseCurve (m, fs);
    // A delay that is not finite cannot be turned into angles, so the answer is a neutral curve.
    if (! std::isfinite (d))
        return zeroCurve (usableRate (fs) ? fs : 48000.0);

    // The delay change is applied to the stored spectra, so no audio is needed.
    const PhaseCurve c = phaseCurve (rotateMeasure (m, d), fs);
    if (! c.applied)
        return c;

    // Above h a delay error of d samples turns the phase by more than half a turn.
    const double h = fs / (2.0 * std::abs (d));
    PhaseCurve r = limitCurve (c, h, 0.0);
    r.limitHz = std::min (h, c.limitHz);
    r.topKeptHz = std::min (h, c.topKeptHz);
    // When no angle reaches 1° after limiting, the curve counts as not applied, and its angles are
    // cleared to match.
    if (r.maxAbsAngle < kRefitMinAngle)
    {
        r.applied = false;
        std::fill (r.angles.begin(), r.angles.end(), 0.0);
    }
    return r;
}
} // namespace ksm
