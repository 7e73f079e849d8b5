/*
 * Measures a pair again within one frequency band when its broadband result is poor, and
 * separately builds a result for the coarse pass. The fallback sums signal a's spectral energy per
 * band, widens the strongest band and has the accumulator evaluate only that range. The caller's
 * result is replaced only if the narrow measurement passes its own thresholds; otherwise it stays
 * untouched. The coarse path skips band selection and uses the accumulator's configured range.
 */
#include "measure/BleedFallback.h"

#include <algorithm>

namespace ksm
{
int bleedBandOf (const SpecAccum& all, double fs)
{
    std::array<double, kBleedBandEdges.size() - 1> energy {};
    if (fs > 0.0)
        for (int k = 1; k <= all.n && static_cast<size_t> (k) < all.saa.size(); ++k)
        {
            // Bins below 15 Hz or from 8000 Hz up match no band and add nothing.
            const double f = k * fs / all.paddedSize;
            for (size_t b = 0; b + 1 < kBleedBandEdges.size(); ++b)
                if (f >= kBleedBandEdges[b] && f < kBleedBandEdges[b + 1])
                {
                    energy[b] += all.saa[static_cast<size_t> (k)];
                    break;
                }
        }
    int best = 0;
    // The strict comparison lets the lower band win a tie.
    for (size_t b = 1; b < energy.size(); ++b)
        if (energy[b] > energy[static_cast<size_t> (best)])
            best = static_cast<int> (b);
    return best;
}

std::pair<double, double> bleedBandRange (int band)
{
    const auto b = static_cast<size_t> (std::clamp (band, 0, static_cast<int> (kBleedBandEdges.size()) - 2));
    // Band 0 gives 40..100 Hz and band 5 gives 1600..8000 Hz.
    return { std::max (kBleedBandEdges[b] / 1.25, 40.0), std::min (kBleedBandEdges[b + 1] * 1.25, 8000.0) };
}

void maybeApplyBleedAccum (RobustResult& r, const SpecAccum& all, double fs)
{
    const bool good = r.pairClass == pairClasses::kSameSource && ! r.weakPeak && r.frames > 0;
    // Both values must be low to give up: a sharp peak with little similarity is still retried.
    const bool hopeless = r.similarity < 0.1 && r.sharpness < 5.0;
    if (good || r.frames == 0 || hopeless)
        return;

    const int band = bleedBandOf (all, fs);
    const auto [lo, hi] = bleedBandRange (band);
    const auto B = all.finishBand (fs, lo, hi, -1e9, 1e9, false);
    if (B.frames < 1 || B.similarity < 0.3 || B.sharpness < 8.0)
        return;

    // Fields not set below, attackTime among them, return to their defaults on adoption.
    RobustResult n;
    n.lag = B.lag;
    n.polarity = B.polarity;
    n.similarity = B.similarity;
    n.sharpness = B.sharpness;
    n.frames = B.frames;
    n.spread = 0.0;
    // At the acceptance limits, 0.3 and 8, this gives 0.25 * 0.4 = 0.1; it reaches 1 from 0.6 and
    // 14.
    n.confidence = std::clamp ((B.similarity - 0.2) / 0.4, 0.0, 1.0) * std::clamp ((B.sharpness - 4.0) / 10.0, 0.0, 1.0);
    n.weakPeak = false;
    n.pairClass = pairClasses::kSameSource;
    n.confidentWindows = 0;
    n.evenOdd = false;
    n.reason = reasons::kNarrowBand;
    n.bleedBand = band;
    n.bleedLoHz = lo;
    n.bleedHiHz = hi;
    n.windows = r.windows;
    n.env = r.env;
    n.shapeMeasured = r.shapeMeasured;
    n.shapeCorrelation = r.shapeCorrelation;
    n.shapeLag = r.shapeLag;
    n.shapePeakRatio = r.shapePeakRatio;
    n.shapeBands = r.shapeBands;
    // What each side hears loudest does not depend on the band chosen here.
    n.ownSourceA = r.ownSourceA;
    n.ownSourceB = r.ownSourceB;
    r = n;
}

void fillCoarseResult (ObjPairResult& out, const SpecAccum& acc, const EnvAccum& env, double fs)
{
    const auto P = acc.finishBand (fs, acc.settings.loHz, acc.settings.hiHz, -1e9, 1e9, false);
    RobustResult r;
    r.lag = P.lag;
    r.polarity = P.polarity;
    r.similarity = P.similarity;
    r.sharpness = P.sharpness;
    r.frames = P.frames;
    r.windows = out.windowsTried - out.readFailures;
    r.pairClass = P.frames == 0 ? pairClasses::kAmbiguous : pairClassOf (P.similarity, P.sharpness);
    r.weakPeak = P.sharpness < 10.0 || r.pairClass != pairClasses::kSameSource;
    r.env = env.finish();
    out.result = r;
    out.envelope = env;
    // Sharpness 9 counts here although weakPeak is set below 10; a higher existing count is kept.
    if (P.similarity >= 0.3 && P.sharpness >= 8.0)
        out.confidentCount = std::max (out.confidentCount, 1);
}
} // namespace ksm
