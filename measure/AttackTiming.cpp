/*
 * Measures from the onsets of two signals which one hears them first and by how much, then uses
 * that to confirm or replace a spectral lag. Calls to AttackAcc::add gather per-attack lags and a
 * summed mismatch curve; finish reads the order of the signals from the curve, and attackDelayOf
 * needs that order to pick the lags for its median. applyAttackTime runs both and lets the
 * spectral, attack and low-band lags compete on one score. That score comes from the caller, for
 * which heardSumLow offers a measure of the phase-corrected sum, or else from the accumulated
 * cross-spectrum.
 */
#include "measure/AttackTiming.h"

#include "base/VectorOps.h"

#include "spectral/PhaseCurve.h"
#include "spectral/PhaseFir.h"
#include "spectral/PhaseMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ksm
{
namespace
{
using cd = std::complex<double>;

/** One second-order section, run sample by sample. */
struct Section
{
    // The coefficients are expected already divided by a0, which is why the recursion has no
    // division.
    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double operator() (double in) noexcept
    {
        const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value must move first; otherwise x2 and y2 would just repeat the newest
        // sample.
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        return out;
    }
};

/** 10/ln 10: 10·log10 (x) as a multiple of the natural logarithm, which is cheaper. */
constexpr double kDbPerNeper = 4.3429448190325182765;

/** Onset envelopes of a and b: each signal through two 2 kHz high-pass sections, then
    the level in dB of a centred mean square over one hop (2 ms, at least 8 samples).
    The two signals' filter chains run side by side in one pass. */
void onsetEnvelopes (const float* a, const float* b, size_t n, double fs, live::AttackAcc::Scratch& w)
{
    const double om = 2.0 * M_PI * 2000.0 / fs;
    // This is sin (om) / 2Q with Q = 1/√2, a Butterworth section. Two in a row give a slope of 24
    // dB per octave below 2 kHz, which keeps sustained low notes out of the onset envelope.
    const double alpha = std::sin (om) / std::sqrt (2.0);
    const double cw = std::cos (om);
    const double a0 = 1.0 + alpha;
    const Section hp { (1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0 };

    // The running sums of y² are kept only as far back as the centred means reach:
    // a ring of 2h + 1 of them per signal.
    const long hop = std::max (std::lround (0.002 * fs), 8L);
    const long h = hop / 2;
    const long ln = static_cast<long> (n);
    // At 48 kHz the hop is 96, h is 48 and the ring holds 97 sums. The mean at j needs the sums at
    // j - h and j + h, which lie 2h apart, so a ring one slot shorter would overwrite the lower
    // one with the upper.
    const auto ring = static_cast<size_t> (2 * h + 1);
    w.prefixA.assign (ring, 0.0);
    w.prefixB.assign (ring, 0.0);
    w.ea.resize (n);
    w.eb.resize (n);

    constexpr long chunk = 512;
    double levelA[chunk], levelB[chunk];
    long pending = 0, first = 0; // levels waiting for their logarithm, from sample `first`
    auto flush = [&]
    {
        vec::logs (levelA, levelA, static_cast<size_t> (pending));
        vec::logs (levelB, levelB, static_cast<size_t> (pending));
        for (long t = 0; t < pending; ++t)
        {
            w.ea[static_cast<size_t> (first + t)] = static_cast<float> (kDbPerNeper * levelA[t]);
            w.eb[static_cast<size_t> (first + t)] = static_cast<float> (kDbPerNeper * levelB[t]);
        }
        first += pending;
        pending = 0;
    };
    // The level at j: the mean of y² over j - h .. j + h - 1, clipped to the block.
    auto level = [&] (long j)
    {
        const long lo = std::max (j - h, 0L);
        const long hi = std::min (j + h, ln);
        const auto ul = static_cast<size_t> (lo) % ring, uh = static_cast<size_t> (hi) % ring;
        const double span = static_cast<double> (hi - lo);
        // The offset keeps the logarithm finite: digital silence comes out at -140 dB.
        levelA[pending] = (hi > lo ? (w.prefixA[uh] - w.prefixA[ul]) / span : 0.0) + 1e-14;
        levelB[pending] = (hi > lo ? (w.prefixB[uh] - w.prefixB[ul]) / span : 0.0) + 1e-14;
        if (++pending == chunk)
            flush();
    };

    // Each section carries its own history, so every stage of each signal needs a separate copy.
    Section a1 = hp, a2 = hp, b1 = hp, b2 = hp;
    long next = 0; // the next sample whose level is due
    for (size_t i = 0; i < n; ++i)
    {
        const double ya = a2 (a1 (a[i])), yb = b2 (b1 (b[i]));
        // Slot i holds the sum of the first i squares, so the difference of two slots is the sum
        // over the samples between them. Slot 0 relies on the zero written by the assign above.
        w.prefixA[(i + 1) % ring] = w.prefixA[i % ring] + ya * ya;
        w.prefixB[(i + 1) % ring] = w.prefixB[i % ring] + yb * yb;
        // Sums up to i + 1 are known: the level of j is due once j + h reaches them.
        for (const long known = static_cast<long> (i) + 1; next < ln && std::min (next + h, ln) <= known; ++next)
            level (next);
    }
    for (; next < ln; ++next)
        level (next);
    // Up to 511 levels may still wait in an unfilled batch.
    flush();
}

/** The means of m over [lo1, hi1) and [lo2, hi2) (clipped; 0 when empty), each
    summed in order; the two sums run side by side where both have terms. */
void meansOver (const std::vector<double>& m, long lo1, long hi1, long lo2, long hi2, double& mean1, double& mean2)
{
    const long size = static_cast<long> (m.size());
    lo1 = std::max (lo1, 0L);
    hi1 = std::min (hi1, size);
    lo2 = std::max (lo2, 0L);
    hi2 = std::min (hi2, size);
    const long n1 = std::max (hi1 - lo1, 0L), n2 = std::max (hi2 - lo2, 0L);
    const double* p1 = m.data() + lo1;
    const double* p2 = m.data() + lo2;
    double s1 = 0.0, s2 = 0.0;
    const long both = std::min (n1, n2);
    for (long i = 0; i < both; ++i)
    {
        s1 += p1[i];
        s2 += p2[i];
    }
    for (long i = both; i < n1; ++i)
        s1 += p1[i];
    for (long i = both; i < n2; ++i)
        s2 += p2[i];
    mean1 = n1 > 0 ? s1 / static_cast<double> (n1) : 0.0;
    mean2 = n2 > 0 ? s2 / static_cast<double> (n2) : 0.0;
}

/** The element at `index` of the sorted values of e over [lo, hi) (clipped). */
double orderStat (const std::vector<float>& e, long lo, long hi, double share)
{
    lo = std::max (lo, 0L);
    hi = std::min (hi, static_cast<long> (e.size()));
    if (hi <= lo)
        return 0.0;
    // nth_element reorders its input, so it works on a copy and the envelope keeps its time order.
    std::vector<float> v (e.begin() + lo, e.begin() + hi);
    // A share of 0.8 over 10 values picks index 8, the ninth smallest; the limit keeps a share of
    // 1 inside the vector.
    const auto idx = std::min (static_cast<size_t> (std::floor (share * static_cast<double> (v.size()))), v.size() - 1);
    std::nth_element (v.begin(), v.begin() + static_cast<std::ptrdiff_t> (idx), v.end());
    return v[idx];
}

/** The rising edge of one signal around an attack, normalised between its floor and
    peak, smoothed by a causal 1 ms mean and made non-decreasing. */
std::vector<double> attackCurve (const std::vector<float>& e, long o, long H, long W, double fs)
{
    const long floorLen = std::lround (0.03 * fs);
    // The floor is the median of the first 30 ms of the window, well ahead of the attack. The peak
    // is the 80th percentile from 10 ms after it, so a single spike does not set the scale.
    const double floorV = orderStat (e, o - W, o - W + floorLen, 0.5);
    const long T10 = std::lround (0.01 * fs);
    const double peakV = orderStat (e, o + T10, o + W, 0.8);
    // The lower bound avoids a division by zero on a flat envelope.
    const double span = std::max (peakV - floorV, 1e-6);
    const long avg = std::max (static_cast<long> (0.001 * fs), 1L);

    const long len = 2 * H;
    std::vector<double> v (static_cast<size_t> (len));
    for (long j = 0; j < len; ++j)
    {
        const long idx = o - H + j;
        // Positions outside the envelope count as floor level and so become 0 in the curve.
        const double ev = (idx >= 0 && idx < static_cast<long> (e.size())) ? e[static_cast<size_t> (idx)] : floorV;
        // The clamp leaves room for some overshoot above the peak level but stops a loud spike
        // from dominating the squared distances.
        v[static_cast<size_t> (j)] = std::clamp ((ev - floorV) / span, 0.0, 1.2);
    }
    std::vector<double> curve (static_cast<size_t> (len));
    double run = 0.0, top = -1e9;
    for (long j = 0; j < len; ++j)
    {
        run += v[static_cast<size_t> (j)];
        if (j >= avg)
            run -= v[static_cast<size_t> (j - avg)];
        // The sum is divided by the full length from the start, so the first values ramp up from
        // zero. Keeping the highest mean so far turns the edge into a single rise, and a later dip
        // cannot create a second match.
        top = std::max (top, run / static_cast<double> (avg));
        curve[static_cast<size_t> (j)] = top;
    }
    return curve;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const size_t m = v.size() / 2;
    // An even count averages the two middle values: 1, 2, 3, 10 gives 2.5.
    return v.size() % 2 != 0 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}
} // namespace

namespace live
{
//==============================================================================
void AttackAcc::add (const float* a, const float* b, size_t n, double fs)
{
    // The block must last at least one second. The check stands before `measured` is set, so a run
    // of short blocks alone leaves the result unmeasured; the negated comparison also rejects a
    // NaN rate.
    if (a == nullptr || b == nullptr || ! (fs > 0.0) || static_cast<double> (n) < fs)
        return;
    head.measured = true;

    onsetEnvelopes (a, b, n, fs, scratch);
    const auto& ea = scratch.ea;
    const auto& eb = scratch.eb;
    auto& m = scratch.mean;
    m.resize (n);
    // Attacks are searched in the mean of both envelopes, so a and b are cut at the same position
    // and any offset between them survives in the curves.
    for (size_t j = 0; j < n; ++j)
        m[j] = 0.5 * (static_cast<double> (ea[j]) + static_cast<double> (eb[j]));

    if (costSum.empty() || fs != rate)
    {
        // The grid covers 20 ms to either side and depends on the rate. At 48 kHz the range is 960
        // samples; a step of 2 would give 961 entries with lag 0 at index 480.
        range = static_cast<int> (std::ceil (0.02 * fs));
        size = 2 * (range / step) + 1;
        costSum.assign (static_cast<size_t> (size), 0.0);
        rate = fs;
    }

    const long R = range, J = step, half = range / step;
    const long W = std::lround (0.06 * fs), T40 = std::lround (0.04 * fs), T10 = std::lround (0.01 * fs);
    // The margin at both ends keeps every window inside the block: at 48 kHz it is 2880 + 480 +
    // 960 = 4320 samples, while a curve reaches 3840 to either side of o.
    const long o0 = W + T10 + R;
    const long ln = static_cast<long> (n);
    const long quiet = std::max (static_cast<long> (0.005 * fs), 1L);
    const long next = std::lround (0.15 * fs);
    const long H = W + R;

    std::vector<double> c (static_cast<size_t> (size));
    std::vector<double> evenA, evenB;
    if (2 * o0 < ln)
        for (long o = o0; o + o0 < ln;)
        {
            double after = 0.0, before = 0.0;
            // The level 10 to 40 ms after o is set against the level 10 to 40 ms before it. The 20
            // ms around o are left out because the edge itself lies there, possibly at different
            // times in the two signals. A rise of more than 10 dB counts as an attack.
            meansOver (m, o + T10, o + T40, o - T40, o - T10, after, before);
            if (after - before <= 10.0)
            {
                o += quiet;
                continue;
            }

            // Each curve is normalised by its own floor and peak, so a level difference between
            // the signals does not enter the comparison.
            const auto A = attackCurve (ea, o, H, W, fs);
            const auto B = attackCurve (eb, o, H, W, fs);
            // Every second sample of A from R on. With an even lag step every lag keeps
            // B at one parity, so both sides run over contiguous copies.
            evenA.clear();
            // This takes W points from the middle of the curve. The R samples left on either side
            // are what lets B be shifted by up to the full range without leaving its own curve.
            for (long j = R; j <= R + 2 * W - 2; j += 2)
                evenA.push_back (A[static_cast<size_t> (j)]);
            if (J % 2 == 0)
            {
                evenB.clear();
                // Starting at the parity of R makes evenB[k] equal to B[2k + R % 2]. With R = 221
                // and a step of 2, the lowest lag needs B from 221 - 220 = 1 on, which is
                // evenB[0].
                for (long j = R % 2; j < 2 * H; j += 2)
                    evenB.push_back (B[static_cast<size_t> (j)]);
            }
            if (J == 2)
            {
                // Lag step i starts B one element further on: all steps at once.
                const long first = (R - half * J - R % 2) / 2;
                vec::squaredDistances (evenA.data(), evenB.data() + first, evenA.size(), static_cast<size_t> (size), c.data());
            }
            for (long i = 0; i < size && J != 2; ++i)
            {
                const long shift = (i - half) * J; // B index = j + shift
                if (J % 2 == 0)
                {
                    const long start = (R + shift - R % 2) / 2;
                    c[static_cast<size_t> (i)] = vec::squaredDistance (evenA.data(), evenB.data() + start, evenA.size());
                    continue;
                }
                // With an odd step the parity of B changes from lag to lag, so no contiguous copy
                // fits and B is indexed directly.
                double sum = 0.0;
                for (size_t t = 0; t < evenA.size(); ++t)
                {
                    const double dv = evenA[t] - B[static_cast<size_t> (R + 2 * static_cast<long> (t) + shift)];
                    sum += dv * dv;
                }
                c[static_cast<size_t> (i)] = sum;
            }

            // The mismatch at lag 0 is the yardstick of this attack. If it is practically zero
            // there is nothing to divide by, and the attack adds neither a lag nor a count.
            const double z = c[static_cast<size_t> (half)];
            if (z > 1e-9)
            {
                long p = 0;
                // The strict comparison keeps the most negative lag on a tie.
                for (long i = 1; i < size; ++i)
                    if (c[static_cast<size_t> (i)] < c[static_cast<size_t> (p)])
                        p = i;
                double lag = static_cast<double> ((p - half) * J);
                // The order is counted on the grid lag, before the refinement. A positive lag
                // means B matches later in its curve, so a heard the attack first.
                if (lag > 30.0)
                    ++head.firstInA;
                if (lag <= -31.0)
                    ++head.firstInB;
                if (p > 0 && p < size - 1)
                {
                    const double cm = c[static_cast<size_t> (p - 1)], c0 = c[static_cast<size_t> (p)], cp = c[static_cast<size_t> (p + 1)];
                    const double curvature = cm - 2.0 * c0 + cp;
                    // The vertex of a parabola through three costs refines the lag by at most half
                    // a step. Costs 5, 3, 4 have curvature 3 and give (5 - 4) · 0.5 / 3 = 0.17
                    // steps towards the cheaper neighbour. A minimum at either end of the grid has
                    // no second neighbour and stays as it is.
                    if (curvature > 1e-12)
                        lag += std::clamp ((cm - cp) * 0.5 / curvature, -0.5, 0.5) * J;
                }
                lags.push_back (lag);
                // The strength is 0 when no shift beats lag 0 and approaches 1 as the best match
                // becomes exact.
                strengths.push_back (1.0 - c[static_cast<size_t> (p)] / z);
                positions.push_back (o);
                // Dividing by z makes each attack add exactly 1 at lag 0, so a large mismatch does
                // not outweigh the others.
                for (long i = 0; i < size; ++i)
                    costSum[static_cast<size_t> (i)] += c[static_cast<size_t> (i)] / z;
                ++head.attacks;
            }
            // The jump of 150 ms passes over the rest of this attack, which would otherwise
            // trigger again 5 ms on.
            o += next;
        }
}

AttackSide AttackAcc::finish() const
{
    // The counts come from the running head, which stays untouched, so more blocks can be added
    // after a call. Without attacks the defaults of the remaining fields are returned.
    AttackSide s = head;
    if (s.attacks == 0 || costSum.empty())
        return s;
    const int half = range / step;
    int p = 0;
    for (int i = 1; i < size; ++i)
        if (costSum[static_cast<size_t> (i)] < costSum[static_cast<size_t> (p)])
            p = i;
    s.lag = static_cast<double> (step * (p - half));
    s.error = costSum[static_cast<size_t> (p)] / s.attacks;

    bool found = false;
    double other = 0.0;
    for (int i = 0; i < size; ++i)
    {
        const double l = static_cast<double> (step * (i - half));
        // Lags within 30 samples of zero belong to neither side, and a best lag of 0 has no
        // opposite side at all.
        const bool opposite = (s.lag >= 1.0 && l < -30.0) || (s.lag < 0.0 && l > 30.0);
        if (! opposite)
            continue;
        const double v = costSum[static_cast<size_t> (i)] / s.attacks;
        if (! found || v < other)
            other = v;
        found = true;
    }
    // With no opposite side the two errors are equal, which cannot pass the 1.25 ratio below
    // unless both are 0.
    s.otherSideError = found ? other : s.error;

    const int same = s.lag >= 1.0 ? s.firstInA : s.firstInB;
    const int opp = s.lag >= 1.0 ? s.firstInB : s.firstInA;
    // For example, six attacks with four on the winning side and one on the other pass the count
    // tests, since 4 is at least 3 · 1. An error of 0.6 then needs at least 0.75 on the opposite
    // side.
    s.sure = same > 3 && s.attacks > 4 && std::abs (s.lag) >= 30.0 && same >= 3 * opp && s.error < 0.95
             && s.otherSideError >= 1.25 * s.error;
    return s;
}

//==============================================================================
AttackDelay attackDelayOf (const AttackAcc& acc, const AttackSide& side)
{
    AttackDelay d;
    d.total = static_cast<int> (acc.lags.size());
    if (acc.lags.empty() || ! side.measured)
        return d;
    d.ok = true;

    std::vector<double> used;
    // Once the order is sure, lags of the other sign and lags of exactly 0 are treated as
    // mismatches and dropped. Otherwise all lags stay.
    for (double l : acc.lags)
        if (! side.sure || (side.lag > 0.0 ? l > 0.0 : l < 0.0))
            used.push_back (l);
    if (used.empty())
        return d;

    d.used = static_cast<int> (used.size());
    d.median = median (used);
    std::vector<double> dev;
    for (double l : used)
        dev.push_back (std::abs (l - d.median));
    d.mad = median (dev);
    // The band is 2.5 deviations but at least 30 samples: MAD 5 gives 30, MAD 20 gives 50.
    const double near = std::max (2.5 * d.mad, 30.0);
    int close = 0;
    // The share runs over all lags, including the dropped ones, so discarding many attacks lowers
    // it and can cost the sureness.
    for (double l : acc.lags)
        if (std::abs (l - d.median) <= near)
            ++close;
    d.share = static_cast<double> (close) / d.total;
    // There are two ways to be sure: a sure order with at least six lags, or at least four lags
    // with none dropped, a tighter spread and a clear gap between the two sides.
    d.sure = std::abs (d.median) >= 30.0 && d.share >= 0.6
             && ((side.sure && d.used > 5 && d.mad <= 60.0)
                 || (d.used > 3 && d.used == d.total && d.mad <= 40.0 && side.otherSideError >= 1.25 * side.error));
    return d;
}

namespace
{
    /** How well the cross-spectrum lines up at a lag, over sixth-octave bands from 60 Hz to 4 kHz. */
    double fitScore (const SpecAccum& all, double fs, double lag)
    {
        if (! (fs > 0.0) || all.frames == 0)
            return 0.0;
        const double twoN = all.paddedSize;
        double sumV = 0.0, sumM = 0.0;
        const double step = std::pow (2.0, 1.0 / 6.0);
        for (double f = 60.0;; f *= step)
        {
            double upper = f * step;
            const bool last = upper >= 4000.0;
            if (last)
                upper = 4000.0;
            // Bin 0 is never used. The last band is short, 3840 to 4000 Hz.
            const int k0 = std::max (static_cast<int> (std::ceil (f * twoN / fs)), 1);
            const int k1 = std::min (static_cast<int> (std::floor (upper * twoN / fs)), all.n - 1);
            cd V {};
            for (int k = k0; k <= k1; ++k)
            {
                const double th = 2.0 * M_PI * k * lag / twoN;
                // Turning each bin by the candidate lag makes the bins of a band add in phase when
                // the lag is right.
                V += all.sab[static_cast<size_t> (k)] * cd (std::cos (th), std::sin (th));
                sumM += std::abs (all.sab[static_cast<size_t> (k)]);
            }
            // Taking the magnitude per band ignores phase offsets between bands and also the
            // polarity. The ratio to the plain sum of magnitudes lies between 0 and 1.
            sumV += std::abs (V);
            if (last)
                break;
        }
        return sumM > 0.0 ? sumV / sumM : 0.0;
    }

    /** Level of a + pol·(b moved back by lag) against their uncorrelated sum, from the sums. */
    struct SumLevels
    {
        // Only a reference is kept, so the accumulator must outlive this object.
        explicit SumLevels (const SpecAccum& all) : acc (all)
        {
            for (int k = 1; k < all.n; ++k)
            {
                Sa += all.saa[static_cast<size_t> (k)];
                Sb += all.sbb[static_cast<size_t> (k)];
            }
        }

        double cross (double lag) const
        {
            double P = 0.0;
            for (int k = 1; k < acc.n; ++k)
            {
                const double th = 2.0 * M_PI * k * lag / acc.paddedSize;
                P += (acc.sab[static_cast<size_t> (k)] * cd (std::cos (th), std::sin (th))).real();
            }
            return P;
        }

        double level (double lag, int pol) const
        {
            if (! (Sa > 0.0) || ! (Sb > 0.0))
                return 0.0;
            // The power of the sum is Sa + Sb + 2·pol·P. With Sa = Sb = P and pol = 1 the ratio is
            // 4/2, or +3 dB; with P = 0 it is 0 dB.
            return 10.0 * std::log10 (std::max (2.0 * pol * cross (lag) + Sa + Sb, 1e-30) / (Sa + Sb));
        }

        const SpecAccum& acc;
        double Sa = 0.0, Sb = 0.0;
    };
} // namespace

void applyAttackTime (RobustResult& r, const AttackAcc& acc, const SpecAccum& all, double fs, const AttackScoreFn* score)
{
    r.attackTime = AttackTimeInfo {};
    auto& info = r.attackTime;
    info.checked = true;
    const auto side = acc.finish();
    const auto d = attackDelayOf (acc, side);
    info.attackTotal = d.total;
    info.attackPaired = d.used;
    info.attackMedian = static_cast<float> (d.median);
    info.attackMad = static_cast<float> (d.mad);
    info.sure = d.sure;
    info.gccLag = static_cast<float> (r.lag);
    info.gccPolarity = r.polarity;

    const bool strong = r.similarity >= 0.6 && r.pairClass == 2 && ! r.weakPeak;
    // A strong, very weak or empty result is left as it is, but the attack figures above are
    // already recorded for the log.
    if (r.frames == 0 || r.similarity < 0.3 || all.frames == 0 || strong)
        return;

    const bool gccSure = r.pairClass == 2 && ! r.weakPeak;
    std::vector<Cand> cands;
    // The spectral result has to come first: index 0 means "keep it" in the choice below.
    cands.push_back ({ r.lag, r.polarity, 0, -99.0 });

    if (d.sure)
    {
        double t = d.median;
        // The envelopes are built from squared samples and carry no polarity, so it is taken from
        // a sure spectral result or assumed positive.
        const int pa = gccSure ? r.polarity : 1;
        const auto Z = all.finishBand (fs, all.settings.loHz, all.settings.hiHz, t - 24.0, t + 24.0, false);
        if (Z.sharpness >= 3.5 && t - 23.0 < Z.lag && Z.lag < t + 23.0 && (Z.lag > 0.0) == (t > 0.0) && Z.polarity == pa)
        {
            info.fineGcc = true;
            t = Z.lag;
        }
        cands.push_back ({ t, pa, 1, -99.0 });
    }

    const auto L = all.finishBand (fs, 40.0, 1000.0, -1e9, 1e9, false);
    info.lowBandLag = static_cast<float> (L.lag);
    info.lowBandPolarity = L.polarity;
    // Sure attacks that land on the broadband peak are two measures that agree: one band's
    // peak elsewhere (a room's inverted floor reflection) does not overrule them.
    const bool attacksAgree = cands.size() > 1 && std::abs (cands[1].lag - r.lag) < 3.0 && cands[1].polarity == r.polarity;
    if (L.sharpness >= 4.0 && L.similarity >= 0.2 && ! attacksAgree)
        cands.push_back ({ L.lag, L.polarity, 2, -99.0 });

    info.heardMode = score != nullptr && static_cast<bool> (*score);
    // The margin follows the unit of the score: decibels for the callback, a ratio between 0 and 1
    // for fitScore.
    const double margin = info.heardMode ? 0.05 : 0.005;

    for (size_t i = 0; i < cands.size(); ++i)
    {
        bool shared = false;
        for (size_t j = 0; j < i; ++j)
            if (std::abs (cands[i].lag - cands[j].lag) < 3.0 && cands[i].polarity == cands[j].polarity)
            {
                // Candidates less than 3 samples apart with one polarity share a score, so a near
                // duplicate cannot win on noise and the callback is not run again for it.
                cands[i].score = cands[j].score;
                shared = true;
                break;
            }
        if (! shared)
            cands[i].score = info.heardMode ? (*score) (cands[i].lag, cands[i].polarity) : fitScore (all, fs, cands[i].lag);
    }

    info.scoreGcc = static_cast<float> (cands[0].score);
    for (const auto& c : cands)
    {
        if (c.kind == 1)
            info.scoreAttacks = static_cast<float> (c.score);
        if (c.kind == 2)
            info.scoreLow = static_cast<float> (c.score);
    }

    size_t best = 0;
    // A later candidate has to beat the current best by the margin. With a margin of 0.05, scores
    // 1.00, 1.04 and 1.08 skip the second and pick the third.
    for (size_t i = 1; i < cands.size(); ++i)
        if (cands[i].score > cands[best].score + margin)
            best = i;

    if (best != 0)
    {
        const SumLevels levels (all);
        const auto& b = cands[best];
        info.sumDryDb = static_cast<float> (levels.level (0.0, 1));
        info.sumGccDb = static_cast<float> (levels.level (r.lag, r.polarity));
        info.sumChosenDb = static_cast<float> (levels.level (b.lag, b.polarity));
        const double norm = std::sqrt (levels.Sa * levels.Sb);
        const double coherence = norm > 0.0 ? b.polarity * levels.cross (b.lag) / norm : 0.0;
        // This guard measures the winner on the cross-spectrum, independently of the score. If it
        // fails, r stays unchanged while the levels remain in the info.
        if (! (coherence < -0.15 || info.sumChosenDb < info.sumDryDb - 1.5f))
        {
            r.lag = b.lag;
            // Both lag fields are set so that they do not disagree about the adopted value.
            r.lagBeforeFine = b.lag;
            r.polarity = b.polarity;
            r.pairClass = 2;
            r.weakPeak = false;
            r.confidence = std::max (r.confidence, 0.5);
            info.fromAttacks = b.kind == 1;
            info.fromLowBand = b.kind == 2;
            r.reason = b.kind == 1 ? reasons::kAttackTiming : reasons::kNarrowBand;
        }
    }
    else if (d.sure)
    {
        // The spectral lag won, so sure attacks can only upgrade it, and only if it was unsure,
        // positive and on the same side of zero. The tolerance is 30 samples up to MAD 20 and
        // grows beyond: MAD 30 allows 45.
        if (std::max (1.5 * d.mad, 30.0) >= std::abs (r.lag - d.median) && (r.lag > 0.0) == (d.median > 0.0)
            && r.polarity == 1 && ! gccSure)
        {
            r.pairClass = 2;
            r.weakPeak = false;
            r.confidence = std::max (r.confidence, 0.5);
            info.confirmed = true;
        }
    }
}

//==============================================================================
double heardSumLow (const float* a, const float* b, size_t n, double fs)
{
    // If every candidate ends here they all score -99, none clears the margin and applyAttackTime
    // keeps the spectral lag.
    if (a == nullptr || b == nullptr || n < 16384 || ! (fs > 0.0))
        return -99.0;

    PhaseMeasure measure;
    measure.add (a, b, static_cast<int64_t> (n));
    const auto curve = phaseCurve (measure, fs);
    // The lower limit of 1500 Hz lies above the top of the band summed below, about 1414 Hz, so
    // the correction reaches across that whole band.
    const double upper = std::clamp (std::max (curve.limitHz, 1500.0), 200.0, 20000.0);
    const auto limited = limitCurve (curve, upper, 0.0);
    const auto fir = buildPhaseFir2 (&limited, 1.0, nullptr, 0.0);

    const double lo = 63.0 / 1.4142, hi = 1000.0 * 1.4142;
    const int bins = std::min<int> (static_cast<int> (measure.cross.size()), kPhaseBins);
    double num = 0.0, den = 0.0;
    // Bins are fs / 8192 apart. At 48 kHz that is 5.86 Hz, and the band of about 44.5 to 1414 Hz
    // covers bins 8 to 241.
    for (int i = 1; i <= 4095 && i < bins; ++i)
    {
        const double f = i * fs / 8192.0;
        if (f < lo || f > hi)
            continue;
        // Without a filter the response stays 1 and the plain sum is scored.
        cd H (1.0, 0.0);
        if (fir != nullptr)
        {
            H = {};
            const double w = -2.0 * M_PI * f / fs;
            for (int j = 0; j < static_cast<int> (fir->taps.size()); ++j)
            {
                // The phase is counted from tap kCentre, so a filter with a single 1 there gives H
                // = 1 and its bulk delay does not count as misalignment.
                const double th = w * (j - PhaseFir::kCentre);
                H += static_cast<double> (fir->taps[static_cast<size_t> (j)]) * cd (std::cos (th), std::sin (th));
            }
        }
        const auto iu = static_cast<size_t> (i);
        const double h2 = std::norm (H);
        const double paa = measure.powRef[iu], pbb = measure.powTarget[iu];
        // This is the power of the reference plus the filtered target. The denominator is the same
        // without the cross term, so 0 dB means no gain over an uncorrelated sum.
        num += paa + h2 * pbb + 2.0 * (std::conj (H) * measure.cross[iu]).real();
        den += paa + h2 * pbb;
    }
    return den > 0.0 ? 10.0 * std::log10 (std::max (num, 1e-30) / den) : -99.0;
}

std::string attackTimeSummary (const AttackTimeInfo& info)
{
    // The first matching condition names the outcome, so "GCC kept" is reached only when nothing
    // was confirmed or replaced.
    const char* outcome = info.confirmed     ? "GCC confirmed by the attacks"
                          : info.fromLowBand ? "time from the low band"
                          : ! info.checked   ? "not checked"
                          : info.fromAttacks ? "time from the attacks"
                          : info.sure        ? "GCC kept"
                                             : "GCC kept (attacks not sure)";
    char buf[1024];
    std::snprintf (buf, sizeof (buf),
                   "attacks %d/%d median %.1f MAD %.1f %s | GCC %.2f pol %d, low band %.2f pol %d -> %s%s | %s GCC %.3f "
                   "attacks %.3f low %.3f | sum dry %.2f GCC %.2f chosen %.2f dB",
                   info.attackPaired, info.attackTotal, static_cast<double> (info.attackMedian),
                   static_cast<double> (info.attackMad), info.sure ? "sure" : "not sure", static_cast<double> (info.gccLag),
                   info.gccPolarity, static_cast<double> (info.lowBandLag), info.lowBandPolarity, outcome,
                   info.fineGcc ? " (fine GCC)" : "", info.heardMode ? "heard sum <=1k dB" : "fit",
                   static_cast<double> (info.scoreGcc), static_cast<double> (info.scoreAttacks),
                   static_cast<double> (info.scoreLow), static_cast<double> (info.sumDryDb),
                   static_cast<double> (info.sumGccDb), static_cast<double> (info.sumChosenDb));
    std::string s (buf);
    // snprintf ends the text within the buffer even if it has to cut it; the summary is then
    // limited to 419 characters.
    if (s.size() > 419)
        s.resize (419);
    return s;
}
} // namespace live
} // namespace ksm
