/*
 * Merges several measured pairs into one relation. It first picks a working set, the same-source
 * results when they hold at least 30 % of the frames and otherwise all results, and draws
 * averages, votes, a median lag and its spread from that set. The class follows from these, the
 * weak flag from class and spread, so the order of the steps matters. A mid-side share, counted
 * over all results and not just the set, can then overwrite most of these values. The shape fields
 * come last, again from the set alone.
 */
#include "grouping/CombineResults.h"

#include <algorithm>

namespace ksm
{
namespace
{
    bool isMidSide (const RobustResult& r) noexcept { return r.reason == reasons::kMidSide || r.midSidePair; }

    /** The lag at which the running weight frames * sharpness first reaches q of
        the whole; entries sorted by lag. With no weight at all that is the
        smallest lag. */
    double weightedLagQuantile (const std::vector<const RobustResult*>& byLag, double total, double q)
    {
        // Lags 10, 12 and 40 with weights 1, 2 and 1 have the total 4. The median needs a running
        // weight of 2 and gives 12; the quartiles need 1 and 3 and give 10 and 12, so the spread
        // is 2.
        double run = 0.0;
        for (const auto* r : byLag)
        {
            run += (double) r->frames * r->sharpness;
            if (run >= q * total)
                return r->lag;
        }
        return byLag.back()->lag;
    }
} // namespace

RobustResult combineResults (const std::vector<RobustResult>& results)
{
    RobustResult out;
    if (results.empty())
    {
        out.pairClass = pairClasses::kAmbiguous;
        return out;
    }
    if (results.size() == 1)
        return results.front();

    // Frame shares are compared in whole numbers: 30 % of the frames is exactly enough.
    const auto atLeastThreeTenths = [] (long long part, long long whole) { return 10 * part >= 3 * whole; };
    long long allFrames = 0, sureFrames = 0;
    for (const auto& r : results)
    {
        allFrames += r.frames;
        if (r.pairClass == pairClasses::kSameSource)
            sureFrames += r.frames;
    }

    // These point into the caller's list, so they hold only as long as that list is not changed
    // during the call.
    std::vector<const RobustResult*> set;
    for (const auto& r : results)
        if (r.pairClass == pairClasses::kSameSource)
            set.push_back (&r);
    const bool sureSubset = ! set.empty() && atLeastThreeTenths (sureFrames, allFrames);
    if (! sureSubset)
    {
        set.clear();
        for (const auto& r : results)
            set.push_back (&r);
    }

    double frames = 0.0, simSum = 0.0, sharpSum = 0.0, confSum = 0.0, polVote = 0.0, weight = 0.0;
    for (const auto* r : set)
    {
        out.windows += r->windows;
        out.confidentWindows += r->confidentWindows;
        out.frames += r->frames;
        out.evenOdd = out.evenOdd || r->evenOdd;
        frames += r->frames;
        simSum += r->frames * r->similarity;
        sharpSum += r->frames * r->sharpness;
        confSum += r->frames * r->confidence;
        // Sharp peaks outvote long blurred ones: 100 frames at sharpness 2 for -1 lose to 50
        // frames at sharpness 10 for +1. A sum of exactly 0 gives +1.
        polVote += (double) r->polarity * r->frames * r->sharpness;
        weight += (double) r->frames * r->sharpness;
    }
    // Entries without frames carry no similarity worth weighing.
    out.similarity = frames > 0.0 ? simSum / frames : 0.0;
    out.sharpness = frames > 0.0 ? sharpSum / frames : 0.0;
    out.polarity = polVote >= 0.0 ? 1 : -1;

    auto byLag = set;
    std::sort (byLag.begin(), byLag.end(), [] (auto* a, auto* b) { return a->lag < b->lag; });
    out.lag = weightedLagQuantile (byLag, weight, 0.5);
    out.spread = set.size() == 1 ? set.front()->spread
                                 : std::max (0.0, weightedLagQuantile (byLag, weight, 0.75) - weightedLagQuantile (byLag, weight, 0.25));

    if (sureSubset)
        out.pairClass = pairClasses::kSameSource;
    else if (out.frames == 0)
        out.pairClass = pairClasses::kAmbiguous;
    else
        out.pairClass = pairClassOf (out.similarity, out.sharpness);
    out.reason = sureSubset ? reasons::kSureSubset : reasons::kPlainPeak;

    bool allWeak = true;
    for (const auto* r : set)
        allWeak = allWeak && r->weakPeak;
    out.weakPeak = out.pairClass != pairClasses::kSameSource || out.spread > 2.0 || (sureSubset && allWeak);
    // Disagreement between the lags lowers the confidence: a mean of 0.8 with a spread of 4
    // samples becomes 0.8 / 2 = 0.4.
    out.confidence = (frames > 0.0 ? confSum / frames : 0.0) / (1.0 + 0.25 * out.spread);

    long long msFrames = 0;
    for (const auto& r : results)
        if (isMidSide (r))
            msFrames += r.frames;
    if (msFrames > 0 && atLeastThreeTenths (msFrames, allFrames))
    {
        // Mid-side entries are weighted by frames alone, without the sharpness used for the lag
        // and the polarity above. The division below relies on msFrames being positive.
        double lagSum = 0.0, msSim = 0.0, msSharp = 0.0, msPol = 0.0;
        for (const auto& r : results)
        {
            if (! isMidSide (r))
                continue;
            lagSum += r.frames * r.lag;
            msSim += r.frames * r.similarity;
            msSharp += r.frames * r.sharpness;
            msPol += (double) r.polarity * r.frames;
        }
        out.lag = lagSum / (double) msFrames;
        out.similarity = msSim / (double) msFrames;
        out.sharpness = msSharp / (double) msFrames;
        out.polarity = msPol >= 0.0 ? 1 : -1;
        out.msSimilarity = out.similarity;
        out.spread = 0.0;
        // The spread penalty is already in this value, so clearing the spread above does not undo
        // it; the floor of 0.5 does the lifting.
        out.confidence = std::max (0.5, out.confidence);
        out.pairClass = pairClasses::kSameSource;
        out.evenOdd = true;
        out.reason = reasons::kMidSide;
        out.weakPeak = false;
    }

    double scoreSum = 0.0, lagWeight = 0.0, lagSum = 0.0;
    int shapes = 0;
    for (const auto* r : set)
    {
        if (! r->shapeMeasured)
            continue;
        ++shapes;
        scoreSum += r->shapeCorrelation;
        // A negative correlation still pulls the mean score down but gets no say in the lag.
        // Scores of 0.6 and -0.2 average 0.2, and the lag is the first entry's.
        const double w = std::max (r->shapeCorrelation, 0.0);
        lagWeight += w;
        lagSum += w * r->shapeLag;
        // The first measured entry replaces the field's initial value, so that value cannot win
        // the maximum.
        out.shapePeakRatio = shapes == 1 ? r->shapePeakRatio : std::max (out.shapePeakRatio, r->shapePeakRatio);
        out.shapeBands = shapes == 1 ? r->shapeBands : std::max (out.shapeBands, r->shapeBands);
    }
    if (shapes > 0)
    {
        out.shapeMeasured = true;
        out.shapeCorrelation = scoreSum / shapes;
        out.shapeLag = lagWeight > 0.0 ? lagSum / lagWeight : 0.0;
    }
    return out;
}
} // namespace ksm
