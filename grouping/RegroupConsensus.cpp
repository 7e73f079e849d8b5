// The tests of the objects' own delays against the rest of the track: the
// summed envelope of all object pairs, the track's consensus, the crowd of sure
// objects, and each own delay against the others.
#include "grouping/RegroupRun.h"

#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    using Source = AlignmentEngine::Source;

    juce::String objectLine (const Source& o) { return "   object '" + logName (o.name) + "' "; }

    // Changes only the flags; `applied` keeps its lag, which the log lines and the crowd test
    // still read. The own delays of the turn are not refreshed here, so callers run
    // collectOwnDelays once they are done rejecting.
    void reject (const Source* o)
    {
        auto& x = RegroupRun::edit (o);
        x.ownApplied = false;
        x.trackRejectedOwn = true;
    }

    /** The delay at which the running weight of the sorted points first reaches half their sum. */
    double weightedMedian (std::vector<std::pair<double, double>> points)
    {
        std::sort (points.begin(), points.end());
        double total = 0.0;
        for (const auto& p : points)
            total += p.second;
        if (points.empty())
            return 0.0;
        // Without any weight no point counts more than another, so the smallest delay is returned.
        if (total <= 0.0)
            return points.front().first;
        double running = 0.0;
        for (const auto& p : points)
        {
            running += p.second;
            // For (10, 1), (12, 5) and (90, 2) half the sum is 4; the running weight goes 1, 6 and
            // stops at 12. The outlier at 90 does not pull the result as it would a mean.
            if (running >= 0.5 * total)
                return p.first;
        }
        return points.back().first;
    }
} // namespace

// Adds up the envelope correlations of all object pairs, so that evidence too thin in each single
// pair can show one common peak. Only a confident peak may overrule objects, and it replaces their
// own delay by the track value.
void RegroupRun::checkEnvelope()
{
    auto& t = *turn.t;
    if (! turn.fileMode || t.settings.dynamicShift)
        return;

    EnvAccum sum;
    bool started = false;
    for (const auto* o : turn.trackObjects)
        for (const auto* r : turn.refObjects)
        {
            CacheEntry e;
            if (! engine.cachedEntry (*o, *r, e) || e.envelope.corr.empty())
                continue;
            if (! started)
            {
                sum = e.envelope;
                // Curves can only be added point by point at equal length; the first one found
                // sets the length and others are left out.
                started = true;
            }
            else if (e.envelope.corr.size() == sum.corr.size())
            {
                for (size_t k = 0; k < sum.corr.size(); ++k)
                    sum.corr[k] += e.envelope.corr[k];
                sum.lags.insert (sum.lags.end(), e.envelope.lags.begin(), e.envelope.lags.end());
                sum.windows += e.envelope.windows;
            }
        }

    const auto E = sum.finish();
    // Envelope lags, like the object pairs, are the reference's against the track.
    t.envDelay = E.ok ? reversed (E.lag) : 0.0;
    juce::String line = "   global envelope (track vs ref): ";
    if (E.ok)
        line << juce::String (t.envDelay, 1) << " smp, prominence " << juce::String (E.zScore, 2) << ", share "
             << juce::String (E.share, 2) << (E.confident ? " -> CONCLUSIVE (constrains objects)" : " -> inconclusive (no constraint)");
    else
        line << "n/a";
    logLine (line);

    // A peak that is ok but not confident is still kept in envDelay and logged, but constrains
    // nothing.
    if (! E.confident)
        return;
    for (const auto* o : turn.trackObjects)
    {
        const auto& r = o->applied;
        // The envelope is coarse, so 24 samples of difference are allowed: at 100, an own lag of
        // 120 stays and one of 130 goes. A same-source peak with sharpness of at least 20 is
        // trusted over the envelope at any distance.
        if (! o->ownApplied || std::abs (r.lag - t.envDelay) <= 24.0
            || (r.sharpness >= 20.0 && r.pairClass == pairClasses::kSameSource))
            continue;
        reject (o);
        edit (o).envelopeFlagged = true;
        logLine (objectLine (*o) + "fine delay " + juce::String (r.lag, 3) + " disagrees with global envelope "
             + juce::String (t.envDelay, 1) + " -> track value (flagged)");
    }
    collectOwnDelays();
}

// Runs three tests from coarse to fine: own delays against their weighted median, weak ones
// against the crowd of sure objects, and each against the rest. Objects rejected by one test no
// longer count as own in the next.
void RegroupRun::checkConsensus()
{
    std::vector<const Source*> own;
    for (const auto* o : turn.trackObjects)
        if (o->ownApplied)
            own.push_back (o);

    if (own.size() >= 2)
    {
        std::vector<std::pair<double, double>> points;
        double total = 0.0;
        for (const auto* o : own)
        {
            // Weighted by frames, with at least 1 so that an object without frames still has a
            // say.
            points.emplace_back (o->applied.lag, (double) std::max (o->applied.frames, 1));
            total += points.back().second;
        }
        const double M = weightedMedian (points);
        double support = 0.0, sharpest = 0.0;
        std::set<ARAAudioSource*> files;
        for (const auto* o : own)
            if (std::abs (o->applied.lag - M) <= 10.0)
            {
                support += (double) std::max (o->applied.frames, 1);
                files.insert (o->audioSource);
                sharpest = std::max (sharpest, o->applied.sharpness);
            }
        // The median speaks for the track only if at least half the weight lies within 10 samples
        // of it. Lags 100, 103 and 300 with 30, 20 and 10 frames give a median of 100 and a
        // support of 50 out of 60, so 300 is rejected.
        if (support >= 0.5 * total)
        {
            // Objects cut from one file are not independent witnesses; if their best peak is weak
            // too, they may share the same error.
            if (files.size() <= 1 && sharpest < 8.0)
                logLine ("   track consensus " + juce::String (M, 3) + " comes from one file with a weak peak (sharp "
                     + juce::String (sharpest, 1) + ") -> does NOT override other objects");
            else
                for (const auto* o : own)
                    if (std::abs (o->applied.lag - M) > 50.0)
                    {
                        reject (o);
                        logLine (objectLine (*o) + "delay " + juce::String (o->applied.lag, 3) + " contradicts track consensus "
                             + juce::String (M, 3) + " by > 50 smp -> track value");
                    }
        }
        collectOwnDelays();
    }

    // The crowd of sure objects, own or not.
    std::vector<double> crowd;
    for (const auto* o : turn.trackObjects)
        if (o->applied.pairClass == pairClasses::kSameSource && o->applied.frames > 0)
            crowd.push_back (o->applied.lag);
    if (crowd.size() >= 2)
    {
        std::vector<double> chosen;
        double chosenSpan = 0.0;
        // Tries every lag as a centre and keeps the one with the most neighbours within 20
        // samples, the narrower span on a tie. For 0, 15, 30 and 200 the centre 15 wins with
        // three.
        for (const double c : crowd)
        {
            std::vector<double> around;
            for (const double v : crowd)
                if (std::abs (v - c) <= 20.0)
                    around.push_back (v);
            const double span = *std::max_element (around.begin(), around.end()) - *std::min_element (around.begin(), around.end());
            if (around.size() > chosen.size() || (around.size() == chosen.size() && span < chosenSpan))
            {
                chosen = around;
                chosenSpan = span;
            }
        }
        double centre = 0.0;
        for (const double v : chosen)
            centre += v;
        centre /= (double) chosen.size();
        // Two sure objects far apart leave a cluster of one, so near is 1 and the crowd decides
        // nothing.
        const auto near = std::count_if (crowd.begin(), crowd.end(), [centre] (double v) { return std::abs (v - centre) <= 20.0; });

        bool rejected = false;
        if (near >= 2)
            for (const auto* o : turn.trackObjects)
                if (o->ownApplied && o->applied.sharpness < 8.0 && std::abs (o->applied.lag - centre) > 50.0)
                {
                    reject (o);
                    rejected = true;
                    logLine (objectLine (*o) + "weak own " + juce::String (o->applied.lag, 3) + " sharp "
                         + juce::String (o->applied.sharpness, 1) + " is > 50 smp from the crowd around " + juce::String (centre, 1)
                         + " -> track value (not treated as a real object offset)");
                }
        if (rejected)
            collectOwnDelays();
    }

    // Each own delay against the others; a confident object is exempt.
    if (turn.ownDelays.size() < 2 || turn.t->settings.dynamicShift)
        return;
    // Gathered again, because the tests above may have taken own delays away.
    own.clear();
    for (const auto* o : turn.trackObjects)
        if (o->ownApplied)
            own.push_back (o);
    std::vector<const Source*> deviating;
    // Each object is left out of the median it is compared with, so a long one cannot confirm
    // itself. Rejections wait until the loop is over, so all are judged against the same set.
    for (const auto* x : own)
    {
        std::vector<std::pair<double, double>> points;
        double strongest = 0.0;
        for (const auto* y : own)
            if (y != x)
            {
                points.emplace_back (y->applied.lag, y->applied.frames * y->applied.confidence);
                strongest = std::max (strongest, y->applied.confidence);
            }
        const double m = weightedMedian (points);
        const auto& r = x->applied;
        // Half the windows must be confident: 5 of 10 exempts the object, 4 of 10 does not.
        if (r.similarity >= 0.6 && 2 * r.confidentWindows >= std::max (r.windows, 1))
            continue;
        // A small deviation of over 1.5 samples counts only if some other object is more than
        // twice as confident: 0.9 overrules 0.4 but not 0.5.
        if (std::abs (r.lag - m) > 1.5 && strongest / 2.0 > r.confidence)
        {
            deviating.push_back (x);
            logLine (objectLine (*x) + "delay " + juce::String (r.lag, 3) + " deviates from consensus " + juce::String (m, 3)
                 + " -> track value");
        }
    }
    // If every own delay deviated, no reference would be left among them, so none is rejected.
    if (deviating.size() < own.size())
        for (const auto* x : deviating)
            reject (x);
    collectOwnDelays();
}
} // namespace ksm
