/*
 * Measures delay, polarity and likeness of two signals from many windows. Each add call sums one
 * window's spectra, scales them to a common level and puts them into the whole, half and
 * sum/difference accumulators, keeping the window's own result too. finish hands these to
 * finishAccumulated, which starts from the peak of the whole accumulator and lets the window
 * majority, the two halves, the envelope and the sum/difference pair correct it. Later steps read
 * what earlier ones left in the result, so their order matters. Windows must be added in order, as
 * the halves go by position.
 */
#include "measure/WindowedAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace ksm
{
AnalysisSettings windowedSettings()
{
    return AnalysisSettings {}; // N 8192, 80..8000 Hz, ±20 ms, 16-fold, gate 0.0001
}

// With 10 frames and summed powers of 400 and 100 the gain is 10 / sqrt(40000) = 0.05: the scaled
// sums are 20 and 5, whose geometric mean is 1 and not 10 per frame only after dividing by those
// 10 frames. The negated comparisons also turn away a NaN sum, as NaN is not greater than 0.
double normalisingGain (const SpecAccum& w)
{
    const double ta = std::accumulate (w.saa.begin(), w.saa.end(), 0.0), tb = std::accumulate (w.sbb.begin(), w.sbb.end(), 0.0);
    if (w.frames == 0 || ! (ta > 0.0) || ! (tb > 0.0))
        return 0.0;
    return w.frames / std::sqrt (ta * tb);
}

namespace
{
using cd = std::complex<double>;

double clamp01 (double v) noexcept { return std::clamp (v, 0.0, 1.0); }

bool hasFrames (const PairResult& p) noexcept { return p.frames > 0; }

/** A bounded peak that found no admissible lag keeps its index 0 and value -1, so
    its sharpness is negative: such a lag must never be taken as a result. */
bool foundLag (const PairResult& p) noexcept { return p.sharpness >= 0.0; }

// Searches the settings' whole band with the lag held between lo and hi samples. A narrow range
// may hold no admissible peak, which is why the majority and envelope steps ask foundLag before
// they take the result.
PairResult peakIn (const SpecAccum& acc, double fs, double lo, double hi)
{
    return acc.finishBand (fs, acc.settings.loHz, acc.settings.hiHz, lo, hi, false);
}

PairResult unrestricted (const SpecAccum& acc, double fs) { return peakIn (acc, fs, -1e9, 1e9); }

/** Adds a window's sums scaled to one total level per frame. */
void addNormalised (SpecAccum& into, const SpecAccum& w)
{
    // A window without level adds neither sums nor frames, and add relies on that: an unchanged
    // frame count tells it that the window was left out. Frames are added unscaled, and as a
    // scaled window's level equals its frame count, one with twice the frames weighs twice as
    // much.
    const double g = normalisingGain (w);
    if (g == 0.0)
        return;
    for (size_t k = 0; k < into.saa.size() && k < w.saa.size(); ++k)
    {
        into.sab[k] += g * w.sab[k];
        into.saa[k] += g * w.saa[k];
        into.sbb[k] += g * w.sbb[k];
    }
    into.frames += w.frames;
}

bool debugMidSideWanted()
{
    // Looked up on every combination: a host may set it while the plug-in runs.
    return std::getenv ("KSM_DEBUG_MS") != nullptr;
}

/** The first entry (sorted by lag) at which the running weight reaches share·total. */
template <typename Entry, typename Weight>
const Entry& quantileByWeight (const std::vector<Entry>& sorted, Weight weight, double total, double share)
{
    // The list must not be empty. With weights 1, 1 and 2 and a share of 0.5 the target is 2,
    // which the second entry reaches. The last entry answers when rounding keeps the running sum
    // just below the target.
    double run = 0.0;
    for (const auto& e : sorted)
    {
        run += weight (e);
        if (run >= share * total)
            return e;
    }
    return sorted.back();
}
} // namespace

//==============================================================================
WindowedAnalysis::WindowedAnalysis()
    : all (windowedSettings()), even (windowedSettings()), odd (windowedSettings()), sumDiff (windowedSettings())
{
}

PairResult WindowedAnalysis::add (const float* a, const float* b, size_t n, double fs)
{
    // With a null signal the window is handled as one of no samples. It still gets an entry in
    // windowResults, so that list keeps one result per add call.
    if (a == nullptr || b == nullptr)
        n = 0;
    // The window's own sums, per thread and reused from window to window.
    thread_local SpecAccum W (windowedSettings()), S (windowedSettings());
    // Both accumulators outlive the call, so the sums of this thread's previous window must be
    // cleared first.
    W.reset();
    S.reset();
    // The loud cells are opened before the spectra are summed, because addWithSumDiff is handed
    // them. Their weight is known only once the window has been normalised, so endWindow gets it
    // last.
    loud.beginWindow (W, fs);
    SpecAccum::addWithSumDiff (W, S, a, b, n, &loud);
    addNormalised (sumDiff, S);

    if (n > 0)
    {
        EnvAccum::addBoth (env60, 60.0, env20, 20.0, a, b, n, fs);

        const auto m = envShapeCompare (a, b, n, fs);
        if (m.ok)
        {
            ++shapeWindows;
            shapeCorrelationSum += m.correlation;
            shapePeakRatioMax = std::max (shapePeakRatioMax, m.peakRatio);
            shapeBandsMax = std::max (shapeBandsMax, m.bands);
            // Negative correlations count in the mean correlation but give the lag no weight. Lags
            // 4 and 10 with correlations 0.5 and -0.2 yield a lag of 2.0 / 0.5 = 4 and a mean
            // correlation of 0.15.
            const double w = std::max (m.correlation, 0.0);
            shapeLagSum += m.lag * w;
            shapeWeightSum += w;
        }
    }

    // Taken from this window's sums alone, with the lag practically unbounded. It is stored even
    // for a silent window, and finishAccumulated passes over results without frames.
    const auto p = W.finishBand (fs, 80.0, 8000.0, -1e9, 1e9, false);

    // The parity comes from the results stored so far, so it must be read before push_back. A
    // silent window still takes its turn: if window 1 is silent, window 2 goes to even all the
    // same.
    const bool toEven = windowResults.size() % 2 == 0;
    // The frame count of the whole accumulator moves only if the window had a level. Comparing it
    // before and after keeps the halves and the loud cells to the very windows that the whole
    // contains.
    const int before = all.frames;
    addNormalised (all, W);
    if (all.frames != before)
        addNormalised (toEven ? even : odd, W);
    loud.endWindow (all.frames != before ? normalisingGain (W) : 0.0);

    windowResults.push_back (p);
    return p;
}

void applyShapeStats (RobustResult& r, const WindowedAnalysis& w)
{
    if (w.shapeWindows > 0)
    {
        r.shapeMeasured = true;
        r.shapeCorrelation = w.shapeCorrelationSum / w.shapeWindows;
        // When no window correlated positively there is no weight to divide by, and the lag is 0
        // although shapeMeasured is true.
        r.shapeLag = w.shapeWeightSum > 0.0 ? w.shapeLagSum / w.shapeWeightSum : 0.0;
        r.shapePeakRatio = w.shapePeakRatioMax;
        r.shapeBands = w.shapeBandsMax;
    }
    else
    {
        r.shapeMeasured = false;
        r.shapeCorrelation = r.shapeLag = r.shapePeakRatio = 0.0;
        r.shapeBands = 0;
    }
}

void applyOwnSources (RobustResult& r, const WindowedAnalysis& w, double fs)
{
    fillOwnSources (r, w.loud, w.all.settings, fs);
}

RobustResult WindowedAnalysis::finish (double fs) const
{
    const auto e20 = env20.finish();
    const auto e60 = env60.finish();
    // finishAccumulated builds its result from scratch, so the shape statistics and own sources
    // can only be filled in afterwards.
    auto r = finishAccumulated (all, fs, windowResults, &even, &odd, &e20, &sumDiff, &e60);
    applyShapeStats (r, *this);
    applyOwnSources (r, *this, fs);
    return r;
}

//==============================================================================
double delaySumScore (const SpecAccum& acc, double fs, double lag, int polarity)
{
    // The value for "nothing to score" lies far below any mean cosine, which is between -1 and 1,
    // so a caller that looks for the largest score needs no separate test.
    if (acc.frames == 0 || ! (fs > 0.0) || acc.paddedSize < 4)
        return -1e300;
    int kLo = 0, kHi = 0;
    acc.bandBins (fs, acc.settings.loHz, acc.settings.hiHz, kLo, kHi);
    const double pol = polarity < 0 ? -1.0 : 1.0;
    double sumCw = 0.0, sumW = 0.0;
    for (int k = kLo; k <= kHi; ++k)
    {
        const auto ku = static_cast<size_t> (k);
        const double pa = acc.saa[ku], pb = acc.sbb[ku];
        const double g = std::abs (acc.sab[ku]);
        // Without power on both sides and a cross term the bin has no coherence or phase to speak
        // of, and the division below would have no valid divisor.
        if (! (pa > 0.0 && pb > 0.0 && g > 0.0))
            continue;
        const double phi = std::arg (pol * acc.sab[ku]);
        // A lag of one sample turns bin k by k / paddedSize of a cycle. With a padded size of
        // 16384, bin 1024 and lag 4 that is a quarter turn, so a measured phase of -π/2 comes back
        // to 0 and scores 1. An inverted pair had its half turn removed by pol just before.
        const double c = std::cos (phi + 2.0 * M_PI * (static_cast<double> (k) / acc.paddedSize) * lag);
        // The cap keeps rounding from pushing the coherence above 1. With powers 4 and 1 and a
        // cross magnitude of 1 the coherence is 0.25 and the bin's weight 2 · 0.25 = 0.5.
        const double msc = std::min (g * g / (pa * pb), 1.0);
        const double w = std::sqrt (pa * pb) * msc;
        sumCw += c * w;
        sumW += w;
    }
    return sumW > 0.0 ? sumCw / sumW : -1e300;
}

// Similarity and sharpness are means by frames, while polarity and lag go by frames times
// sharpness, so sharp windows decide them. The lag is a weighted median, which one stray window
// hardly moves: weights 100, 100 and 50 at lags 2, 3 and 40 give lag 3 and, from the quartiles 2
// and 3, a spread of 1. An even polarity vote counts as positive, and a list without frames yields
// a default result.
RobustResult aggregateWindows (const std::vector<PairResult>& list)
{
    RobustResult g;
    double sf = 0.0, sSim = 0.0, sSharp = 0.0, sPolV = 0.0, total = 0.0;
    int frames = 0;
    for (const auto& w : list)
    {
        const double f = w.frames, v = w.frames * w.sharpness;
        frames += w.frames;
        sf += f;
        sSim += f * w.similarity;
        sSharp += f * w.sharpness;
        sPolV += w.polarity * v;
        total += v;
    }
    if (list.empty() || ! (sf > 0.0))
        return g;
    g.frames = frames;
    g.similarity = sSim / sf;
    g.sharpness = sSharp / sf;
    g.polarity = sPolV >= 0.0 ? 1 : -1;

    auto sorted = list;
    std::stable_sort (sorted.begin(), sorted.end(), [] (const PairResult& x, const PairResult& y) { return x.lag < y.lag; });
    auto weight = [] (const PairResult& p) { return p.frames * p.sharpness; };
    const auto& median = quantileByWeight (sorted, weight, total, 0.5);
    const auto& q75 = quantileByWeight (sorted, weight, total, 0.75);
    const auto& q25 = quantileByWeight (sorted, weight, total, 0.25);
    g.lag = median.lag;
    g.spread = q75.lag - q25.lag;
    g.pairClass = pairClassOf (g.similarity, g.sharpness);
    return g;
}

// Offers up to three lags: kind 1 is the unrestricted peak handed in, kind 2 the best low band
// from 40 Hz up to a split, kind 3 the best band from a split to 1000 or 2000 Hz. Bands compete by
// similarity times sharpness, and the winners are measured again before they are stored.
void fillLagAlternatives (RobustResult& r, const SpecAccum& all, double fs, const PairResult& first)
{
    r.lagAlternativeCount = 0;
    if (! (fs > 0.0) || all.frames == 0)
        return;

    auto push = [&r] (const PairResult& p, double lo, double hi, int kind)
    {
        auto& e = r.lagAlternatives[static_cast<size_t> (r.lagAlternativeCount++)];
        e.lag = static_cast<float> (p.lag);
        e.similarity = static_cast<float> (p.similarity);
        e.sharpness = static_cast<float> (p.sharpness);
        e.loHz = static_cast<float> (lo);
        e.hiHz = static_cast<float> (hi);
        e.polarity = p.polarity;
        e.kind = kind;
    };

    if (first.frames > 0)
        push (first, all.settings.loHz, all.settings.hiHz, 1);

    static constexpr double splits[] = { 160, 180, 200, 225, 250, 280, 315, 355, 400, 450, 500, 560, 630, 710, 800 };
    double bestLow = -1.0, bestUp = -1.0;
    double lowSplit = 0.0, upSplit = 0.0, upTop = 0.0;
    for (double split : splits)
    {
        const auto L = all.finishBand (fs, 40.0, split, -1e9, 1e9, true);
        // Splits 160 and 180 serve only as lower edges of the upper band; a low band must reach at
        // least 200 Hz to compete.
        if (split >= 200.0 && L.similarity * L.sharpness > bestLow)
        {
            bestLow = L.similarity * L.sharpness;
            lowSplit = split;
        }
        for (double top : { 1000.0, 2000.0 })
        {
            // The upper band must span at least an octave: with a top of 1000 Hz the last split
            // tried is 500, with 2000 Hz all of them pass.
            if (2.0 * split > top)
                continue;
            const auto U = all.finishBand (fs, split, top, -1e9, 1e9, true);
            if (U.similarity * U.sharpness > bestUp)
            {
                bestUp = U.similarity * U.sharpness;
                upSplit = split;
                upTop = top;
            }
        }
    }

    if (lowSplit > 0.0)
    {
        const auto R = all.finishBand (fs, 40.0, lowSplit, -1e9, 1e9, false);
        if (r.lagAlternativeCount < 3 && R.frames > 0)
            push (R, 40.0, lowSplit, 2);
    }
    if (upSplit > 0.0)
    {
        const auto R = all.finishBand (fs, upSplit, upTop, -1e9, 1e9, false);
        if (r.lagAlternativeCount < 3 && R.frames > 0)
            push (R, upSplit, upTop, 3);
    }
}

//==============================================================================
RobustResult finishAccumulated (const SpecAccum& all, double fs, const std::vector<PairResult>& windows,
                                const SpecAccum* even, const SpecAccum* odd, const EnvResult* env20,
                                const SpecAccum* sumDiff, const EnvResult* env60)
{
    RobustResult r;

    // 1. The plain whole-accumulator peak.
    const PairResult F = unrestricted (all, fs);
    r.lag = F.lag;
    r.polarity = F.polarity;
    r.similarity = F.similarity;
    r.sharpness = F.sharpness;
    r.frames = F.frames;
    r.windows = static_cast<int> (windows.size());
    // The first peak is kept apart because the majority step below judges by its distance from it.
    const double lag0 = F.lag;
    if (F.frames == 0)
        return r;

    // Without similarity the result keeps the likeness and frame count it had, so a peak found in
    // a narrow lag range is still judged by the earlier similarity in the class and confidence
    // steps.
    auto take = [&r] (const PairResult& p, bool withSimilarity)
    {
        r.lag = p.lag;
        r.polarity = p.polarity;
        r.sharpness = p.sharpness;
        if (withSimilarity)
        {
            r.similarity = p.similarity;
            r.frames = p.frames;
        }
    };

    // 2. Window majority.
    double G = 0.0;
    for (const auto& w : windows)
        if (hasFrames (w))
            G += w.similarity * w.sharpness;
    double bestW = 0.0, bestLag = 0.0;
    int bestCount = 0;
    // Each window is tried as the centre of a cluster reaching 3 samples either way, so the cost
    // grows with the square of the window count. With equal weights at lags 10, 12 and 14.5, the
    // centre 12 gathers all three and gives a mean of about 12.17, while 10 gathers two.
    for (const auto& s : windows)
    {
        if (! hasFrames (s))
            continue;
        double W = 0.0, lagSum = 0.0;
        int count = 0;
        for (const auto& w : windows)
            if (hasFrames (w) && std::abs (w.lag - s.lag) <= 3.0)
            {
                const double wt = w.similarity * w.sharpness;
                W += wt;
                lagSum += w.lag * wt;
                ++count;
            }
        // A cluster without weight has no mean: its centre stands for it.
        const double clusterLag = W > 0.0 ? lagSum / W : s.lag;
        const bool heavier = W > bestW + 1e-12;
        const bool tie = std::abs (W - bestW) <= 1e-12;
        // Weights within 1e-12 count as equal; the new cluster then wins only if its centre lies
        // below the best lag so far, which leans towards the lower lag.
        if (heavier || (tie && bestLag > s.lag))
        {
            bestW = W;
            bestLag = clusterLag;
            bestCount = count;
        }
    }
    r.majorityLag = bestLag;
    r.majorityCount = bestCount;
    r.majorityShare = G > 0.0 ? bestW / G : 0.0;

    // A quarter of the weight is enough to search the whole accumulator again around a distant
    // majority. A near one, off by more than 0.15 and up to 3 samples, only shifts the lag, and
    // needs half the weight and 12 windows: 20.0 against a majority of 20.4 becomes 20.4 with all
    // else unchanged.
    if (r.majorityShare >= 0.25 && std::abs (lag0 - r.majorityLag) > 3.0)
    {
        const auto P = peakIn (all, fs, r.majorityLag - 3.0, r.majorityLag + 3.0);
        if (foundLag (P))
        {
            take (P, true);
            r.repeaked = true;
        }
    }
    else if (r.majorityShare >= 0.5 && r.majorityCount >= 12 && std::abs (lag0 - r.majorityLag) > 0.15
             && std::abs (lag0 - r.majorityLag) <= 3.0)
    {
        r.lag = r.majorityLag;
    }

    // 3. Confident windows.
    std::vector<PairResult> confident;
    for (const auto& w : windows)
        if (hasFrames (w) && w.similarity >= 0.3 && w.sharpness >= 8.0)
            confident.push_back (w);
    r.confidentWindows = static_cast<int> (confident.size());

    // 4. Spread of the confident windows of the chosen polarity.
    {
        std::vector<PairResult> P;
        for (const auto& w : confident)
            if (w.polarity == r.polarity)
                P.push_back (w);
        r.spread = 0.0;
        // One window has no spread, so it stays 0; otherwise it is the distance between the
        // weighted quartiles of the lag.
        if (P.size() >= 2)
        {
            std::stable_sort (P.begin(), P.end(), [] (const PairResult& x, const PairResult& y) { return x.lag < y.lag; });
            auto weight = [] (const PairResult& p) { return p.frames * p.sharpness; };
            double T = 0.0;
            for (const auto& p : P)
                T += weight (p);
            r.spread = quantileByWeight (P, weight, T, 0.75).lag - quantileByWeight (P, weight, T, 0.25).lag;
        }
    }

    // 5. Class.
    r.pairClass = pairClassOf (r.similarity, r.sharpness);

    const bool haveEvenOdd = even != nullptr && odd != nullptr && even->frames > 0 && odd->frames > 0;

    // 6. Even/odd consistency.
    if (haveEvenOdd)
    {
        // After a new peak was picked, the halves are searched around that lag only; their free
        // peaks could sit at the one that was just rejected.
        const double lo = r.repeaked ? r.lag - 3.0 : -1e9;
        const double hi = r.repeaked ? r.lag + 3.0 : 1e9;
        const auto E = peakIn (*even, fs, lo, hi);
        const auto O = peakIn (*odd, fs, lo, hi);
        if (std::abs (E.lag - O.lag) <= 1.0 && std::abs (r.lag - E.lag) <= 1.0 && E.polarity == O.polarity
            && E.sharpness >= 4.0 && O.sharpness >= 4.0)
        {
            // Agreement of the halves raises the class only from a similarity of 0.12 up; below
            // that the flag stays false even though their lags match.
            r.evenOdd = r.similarity >= 0.12;
            if (r.evenOdd && r.pairClass != 2)
            {
                r.pairClass = 2;
                r.reason = reasons::kEvenOdd;
            }
        }
        else
        {
            r.evenOdd = false;
        }
    }

    // 7. Majority cluster.
    if (r.pairClass != 2 && r.majorityCount >= 5 && r.majorityShare >= 0.3 && r.similarity >= 0.25)
    {
        r.pairClass = 2;
        r.reason = reasons::kMajorityCluster;
    }

    // 8. Near zero.
    bool skipToEnvelope = false;
    {
        int z = 0;
        double zSharp = 0.0, allSharp = 0.0;
        for (const auto& w : windows)
        {
            if (! hasFrames (w))
                continue;
            allSharp += w.sharpness;
            if (std::abs (w.lag) <= 5.0)
            {
                ++z;
                zSharp += w.sharpness;
            }
        }
        // The share goes by sharpness, not by number: three windows of sharpness 6 near zero and
        // one of 20 elsewhere give 18 / 38, about 0.47, which passes the 0.4 needed below.
        r.nearZeroShare = allSharp > 0.0 ? zSharp / allSharp : 0.0;
        if (z >= 3 && r.nearZeroShare >= 0.4 && r.similarity >= 0.05 && std::abs (r.lag) > 5.0)
        {
            take (peakIn (all, fs, -5.0, 5.0), false);
            r.pairClass = 2;
            r.reason = reasons::kNearZeroWindows;
            r.evenOdd = true;
            skipToEnvelope = true;
        }
    }

    if (! skipToEnvelope)
    {
        // 9. Near zero with even/odd agreement.
        if (even != nullptr && odd != nullptr && r.pairClass != 2 && haveEvenOdd && r.similarity >= 0.1)
        {
            const auto A3 = peakIn (all, fs, -3.0, 3.0);
            const auto E3 = peakIn (*even, fs, -3.0, 3.0);
            const auto O3 = peakIn (*odd, fs, -3.0, 3.0);
            const auto A = unrestricted (all, fs);
            // The peak near zero must hold 60 % of the free peak's sharpness and never less than
            // 3.5: against a free peak of 7 it needs 4.2, against one of 5 the floor of 3.5
            // decides.
            if (A3.sharpness >= 3.5 && A3.sharpness >= 0.6 * A.sharpness && E3.sharpness >= 3.0 && O3.sharpness >= 3.0
                && std::abs (E3.lag - O3.lag) <= 1.0 && E3.polarity == O3.polarity && O3.polarity == A3.polarity)
            {
                take (A3, false);
                r.pairClass = 2;
                r.reason = reasons::kNearZeroEvenOdd;
                r.evenOdd = true;
            }
        }

        // 10. Consensus of the confident windows.
        if (r.pairClass != 2 && confident.size() >= 3 && 2 * confident.size() >= windows.size())
        {
            const auto g = aggregateWindows (confident);
            if (g.pairClass == 2 && g.spread <= 1.5)
            {
                // The consensus replaces the whole result. What is not copied, such as the
                // majority figures and the repeaked flag, returns to its default, and the envelope
                // step below sees those defaults.
                RobustResult c;
                c.lag = g.lag;
                c.polarity = g.polarity;
                c.similarity = g.similarity;
                c.sharpness = g.sharpness;
                c.frames = g.frames;
                c.spread = g.spread;
                c.pairClass = 2;
                c.reason = reasons::kWindowConsensus;
                c.windows = static_cast<int> (windows.size());
                c.confidentWindows = r.confidentWindows;
                c.evenOdd = r.evenOdd;
                r = c;
            }
        }
    }

    // 11. Envelope.
    r.lagBeforeEnvelope = r.lag;
    if (env20 != nullptr)
        r.env = *env20;
    const bool envConfident = env20 != nullptr && env20->confident;
    const bool majorityAgrees = r.majorityShare >= 0.4 && std::abs (r.lag - r.majorityLag) <= 3.0 && std::abs (r.lag) <= 48.0;
    if (envConfident)
    {
        // The envelope moves the lag only when it differs by more than 20 samples and nothing
        // stronger holds it: an agreeing majority, a near-zero decision, or a class 2 peak of
        // sharpness 20 or more. A lag of 10 against an envelope lag of 130 is searched again from
        // 110 to 150.
        if (! majorityAgrees && r.reason != reasons::kNearZeroEvenOdd && r.reason != reasons::kNearZeroWindows
            && std::abs (r.lag - r.env.lag) > 20.0 && ! (r.pairClass == 2 && r.sharpness >= 20.0))
        {
            const auto P = peakIn (all, fs, r.env.lag - 20.0, r.env.lag + 20.0);
            if (foundLag (P))
            {
                take (P, false);
                r.envGuided = true;
                r.repeaked = true;
                r.pairClass = (r.similarity >= 0.1 && r.sharpness >= 6.0) ? 2 : 1;
                // The halves agreed on the lag that has just been given up, so their agreement no
                // longer counts.
                r.evenOdd = false;
            }
        }
    }
    else if (r.pairClass == 2 && std::abs (r.lag) > 48.0 && r.sharpness < 8.0 && ! r.evenOdd)
    {
        r.pairClass = 1;
        r.farWeak = true;
    }

    // 12. Spectral balance of the whole accumulator.
    double dom = 0.0;
    {
        int kLo = 0, kHi = 0;
        all.bandBins (fs, all.settings.loHz, all.settings.hiHz, kLo, kHi);
        double total = 0.0, aDom = 0.0, bDom = 0.0, qu = 0.0, u = 0.0;
        for (int k = kLo; k <= kHi; ++k)
        {
            const double sa = all.saa[static_cast<size_t> (k)], sb = all.sbb[static_cast<size_t> (k)];
            const double P = sa + sb;
            total += P;
            // A bin is one-sided when one power is at least twice the other. Only the larger camp
            // counts: with a total of 10, 6 on one side and 3 on the other give 0.6.
            if (sa >= 2.0 * sb)
                aDom += P;
            else if (sb >= 2.0 * sa)
                bDom += P;
            if (P > 0.0)
            {
                // Weighted as the sum/difference similarity weights its bins: for two
                // signals related by level alone |a+b|² and |a-b|² both come to about
                // saa + sbb, so loud, one-sided bins count as much here as there.
                const double q = (sa - sb) / P;
                qu += q * q * P;
                u += P;
            }
        }
        dom = total > 0.0 ? std::max (aDom, bDom) / total : 0.0;
        r.levelBaseline = u > 0.0 ? qu / u : 0.0;
        r.zeroSharpness = peakIn (all, fs, -2.0, 2.0).sharpness;
    }

    // 13. Diagnostic line.
    const bool haveSumDiff = sumDiff != nullptr && sumDiff->frames > 0;
    if (haveSumDiff && debugMidSideWanted())
    {
        const bool envOk = envConfident || (env60 != nullptr && env60->zScore >= 4.0);
        const auto M = unrestricted (*sumDiff, fs);
        std::fprintf (stderr, "MSDBG sim %.3f msSim %.3f msSharp %.1f msLag %.2f dom %.2f triv %.3f zero %.2f envOk %d\n",
                      r.similarity, M.similarity, M.sharpness, M.lag, dom, r.levelBaseline, r.zeroSharpness,
                      envOk ? 1 : 0);
    }

    // 14. Mid/Side pair.
    r.dominance = dom;
    if (haveSumDiff && r.similarity >= 0.05 && dom >= 0.85
        && (r.pairClass != 2 || (std::abs (r.lag) > 2.0 && (r.sharpness < 8.0 || r.similarity < 0.3))))
    {
        auto M = unrestricted (*sumDiff, fs);
        if (std::abs (M.lag) > 2.0)
            M = peakIn (*sumDiff, fs, -2.0, 2.0);
        r.msSimilarity = M.similarity;
        r.msSharpness = M.sharpness;
        // What the level difference alone explains is taken off: powers of 4 and 1 in every bin
        // give a baseline of 0.36, so a similarity of 0.5 leaves a lift of 0.14.
        const double lift = M.similarity - r.levelBaseline;
        const bool sumDiffPair = (M.similarity >= 0.4 && lift >= 0.09 && M.sharpness >= 12.0 && std::abs (M.lag) <= 2.0)
                                 || (r.sharpness < 8.0 && r.confidentWindows == 0 && M.similarity >= 0.4 && lift >= 0.03
                                     && M.sharpness >= 25.0 && std::abs (M.lag) <= 0.5);
        // Where one signal is much louder in a bin, a+b against a-b has phase 0 or π
        // whatever the delay, so its peak sits at zero by construction: the pair must
        // also line up at zero itself, and a lag that the envelope sees (within the 20
        // samples it agrees to, and away from zero by as much) stays.
        const bool peakAtZero = r.zeroSharpness >= kMidSideZeroSharpness;
        const bool envConfirms = r.pairClass == 2 && envConfident && std::abs (r.lag - r.env.lag) <= 20.0
                                 && std::abs (r.env.lag) > 20.0;
        if (sumDiffPair && peakAtZero && ! envConfirms)
        {
            // The result so far is saved before it is overwritten, so the reading of the two
            // signals themselves stays available beside the Mid/Side one.
            r.plain = { r.lag, r.polarity, r.similarity, r.sharpness, r.frames };
            r.plainClass = r.pairClass;
            const auto Z = peakIn (all, fs, -2.0, 2.0);
            r.lag = Z.lag;
            r.polarity = Z.polarity;
            r.similarity = M.similarity;
            r.sharpness = M.sharpness;
            r.pairClass = 2;
            r.reason = reasons::kMidSide;
            r.midSidePair = true;
            r.evenOdd = true;
            r.envGuided = false;
            r.farWeak = false;
        }
    }

    // 15. Confidence.
    double c = clamp01 ((r.similarity - 0.2) / 0.4) * clamp01 ((r.sharpness - 4.0) / 10.0) / (1.0 + r.spread / 4.0);
    // The base value for similarity 0.4, sharpness 9 and spread 4 is 0.5 · 0.5 / 2 = 0.125;
    // agreeing halves lift it to 0.5. The reasons below likewise only raise it, so a majority
    // share of 0.4 gives at least 0.6.
    if (r.evenOdd)
        c = std::max (c, 0.5);
    switch (r.reason)
    {
        case reasons::kMajorityCluster: c = std::max (c, std::min (1.5 * r.majorityShare, 1.0)); break;
        case reasons::kNearZeroEvenOdd: c = std::max (c, 0.5); break;
        case reasons::kNearZeroWindows: c = std::max (c, std::min (r.nearZeroShare, 1.0)); break;
        case reasons::kMidSide: c = std::max (c, 0.9); break;
        default: break;
    }
    r.confidence = c;

    // 16. Weak peak.
    if (r.pairClass != 2)
        r.weakPeak = true;
    else
        r.weakPeak = ! (r.sharpness >= 10.0 || r.evenOdd || r.reason == reasons::kWindowConsensus
                        || r.reason == reasons::kMajorityCluster || r.reason == reasons::kNearZeroEvenOdd
                        || r.reason == reasons::kNearZeroWindows || r.reason == reasons::kMidSide);

    // 17. Fractional refinement by delay-and-sum scoring.
    r.lagBeforeFine = r.lag;
    if (r.reason != reasons::kMidSide && r.frames > 0)
    {
        const double Y = r.lag;
        const double s0 = delaySumScore (all, fs, Y, r.polarity);
        double best = s0, bestAt = Y;
        for (int k = -10; k <= 10; ++k)
        {
            const double s = delaySumScore (all, fs, Y + 0.05 * k, r.polarity);
            // The small margin keeps mere rounding from moving the lag off its starting point.
            if (s > best + 1e-6)
            {
                best = s;
                bestAt = Y + 0.05 * k;
            }
        }
        // A best score at the edge of the half-sample range is dropped, as the true maximum may
        // lie beyond it, and so is a gain under 0.02. From 0.80 at lag 12.0, a 0.83 at 12.15 moves
        // the lag; a 0.81 does not.
        if (! (std::abs (bestAt - Y) >= 0.499999999 || best < s0 + 0.02))
            r.lag = bestAt;
    }

    // 18. Lag alternatives.
    if (r.reason != reasons::kMidSide)
        fillLagAlternatives (r, all, fs, F);
    return r;
}
} // namespace ksm
