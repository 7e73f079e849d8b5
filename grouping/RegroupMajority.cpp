// The track's accepted delay: its summary from the own object delays (or its
// direct pair), what each object plays, and then the majority of all measured
// objects, with the files whose objects agree among themselves keeping theirs.
#include "grouping/RegroupRun.h"

#include "grouping/DelayCluster.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    using Source = AlignmentEngine::Source;


    // Turns one object's measurement into a vote. The length is raised to at least 1, so that an
    // object of no length still carries a positive figure, and the polarity is reduced to a sign.
    // Callers must pass measured objects only, since the lag is taken without a look at frames.
    DelayObs voteOf (const Source& o)
    {
        return { o.applied.lag, (double) std::max<juce::int64> (o.length, 1), o.applied.sharpness, RegroupRun::signOf (o.applied.polarity) };
    }
} // namespace

// Settles the delay in two rounds. First the track gets a summary from turn.ownDelays or its
// direct pair, and the objects get their own delay or that summary. Then the measured objects
// vote, and a majority overwrites both the summary and what the objects play, except for files
// that hold to a delay of their own. Without a majority the first round stands, unless the delays
// are too scattered to keep.
void RegroupRun::settleMajority()
{
    auto& t = *turn.t;
    const auto& a = alignments[(size_t) turn.i];
    const auto& objects = turn.trackObjects;

    double weights = 0.0, weighted = 0.0;
    for (const auto* o : objects)
        if (o->ownApplied)
        {
            // Confidence is averaged by measured frames: 300 frames at 0.9 and 100 at 0.5 give 320
            // / 400 = 0.8. With no own delay applied, the pair's confidence stands in.
            const double w = std::max (o->applied.frames, 1);
            weights += w;
            weighted += w * o->applied.confidence;
        }
    t.trackConfidence = weights > 0.0 ? weighted / weights : t.pair.confidence;

    if (! turn.ownDelays.empty())
    {
        auto sorted = turn.ownDelays;
        std::sort (sorted.begin(), sorted.end());
        t.delayMin = sorted.front();
        t.delayMax = sorted.back();
        // This is the median, taking the upper of the two middle values for an even count: 10, 12,
        // 30, 31 gives 30. Sorting a copy leaves turn.ownDelays in its order.
        t.delay = sorted[sorted.size() / 2];
        int sum = 0;
        for (const int p : turn.ownPolarities)
            sum += p;
        // A tie between the polarities counts as positive.
        t.polarity = sum >= 0 ? 1 : -1;
        t.delayApplied = true;
    }
    else if (a.grouped && ! a.isReference && t.pair.pairClass == pairClasses::kSameSource && ! t.pair.weakPeak)
    {
        t.delayMin = t.delayMax = t.delay = t.pair.lag;
        t.polarity = signOf (t.pair.polarity);
        t.delayApplied = true;
    }
    // Testing both ends of the range keeps one distant object from hiding behind a median near
    // zero.
    t.inPhase = t.delayApplied && std::abs (t.delayMin) <= 0.25 && std::abs (t.delayMax) <= 0.25 && t.polarity > 0;

    // Every object is counted here once, whatever earlier stages counted.
    t.ownObjects = t.fallbackObjects = 0;
    for (const auto* o : objects)
    {
        auto& x = edit (o);
        if (x.displaced)
            x.appliedValid = false;
        else if (x.ownApplied)
        {
            x.appliedValid = true;
            x.appliedDelay = x.applied.lag;
            x.appliedPolarity = signOf (x.applied.polarity);
            ++t.ownObjects;
        }
        else if (t.delayApplied)
        {
            x.appliedValid = true;
            x.appliedDelay = t.delay;
            x.appliedPolarity = t.polarity;
            ++t.fallbackObjects;
        }
    }

    std::vector<DelayObs> votes;
    double lo = 0.0, hi = 0.0;
    for (const auto* o : objects)
        if (o->applied.frames > 0)
        {
            // A measurement is enough to vote; the object need not have had its own delay applied.
            votes.push_back (voteOf (*o));
            lo = votes.size() == 1 ? o->applied.lag : std::min (lo, o->applied.lag);
            hi = votes.size() == 1 ? o->applied.lag : std::max (hi, o->applied.lag);
        }
    const auto R = majorityDelayCluster (votes);

    if (! R.ok)
    {
        // Scattered lags on a weak pair mean no shift at all: lags 0 and 250 at similarity 0.30
        // are dropped, while at 0.50 the summary above is kept.
        if (hi - lo > 100.0 && votes.size() >= 2 && t.pair.similarity < 0.45)
        {
            logTrack ("sim " + juce::String (t.pair.similarity, 3) + " object delays " + juce::String (lo, 1) + ".."
                      + juce::String (hi, 1) + " -> no shift (no agreeing majority)");
            t.delayApplied = false;
            // Tells runTurn to leave the later delay searches out for this track.
            turn.noShift = true;
            t.ownObjects = t.fallbackObjects = 0;
            for (const auto* o : objects)
                if (! o->displaced)
                {
                    edit (o).ownApplied = false;
                    edit (o).appliedValid = false;
                }
        }
        return;
    }

    logTrack ("majority delay " + juce::String (R.delay, 2) + " pol " + juce::String (R.polarity) + " (" + juce::String (R.members)
              + " objects, share " + juce::String (R.share, 2) + ")");
    t.delayMin = t.delayMax = t.delay = R.delay;
    t.polarity = R.polarity;
    t.delayApplied = true;
    t.ownObjects = t.fallbackObjects = 0;

    // A file whose every measured object agrees keeps its own delay.
    std::map<ARAAudioSource*, std::pair<double, int>> fileDelay;
    std::map<ARAAudioSource*, int> fileObjects;
    for (const auto* o : objects)
        ++fileObjects[o->audioSource];
    // With a single file there is nothing to set apart, so the track majority covers it.
    if (fileObjects.size() >= 2)
        for (const auto& [file, count] : fileObjects)
        {
            std::vector<DelayObs> fileVotes;
            const Source* single = nullptr;
            for (const auto* o : objects)
                if (o->audioSource == file && o->applied.frames > 0 && ! o->displaced)
                {
                    fileVotes.push_back (voteOf (*o));
                    single = o;
                }
            if (fileVotes.size() >= 2)
            {
                const auto F = majorityDelayCluster (fileVotes);
                // One dissenting object is enough to lose the file's exception: with two of three
                // agreeing, the file follows the track majority.
                if (F.ok && F.members == (int) fileVotes.size())
                    fileDelay[file] = { F.delay, F.polarity };
            }
            else if (fileVotes.size() == 1)
            {
                const auto& r = single->applied;
                // A lone measurement is refused as weak only if both figures are low, so
                // similarity 0.05 with sharpness 8 passes this part. It must also be of the
                // same-source class or carry an even/odd mark.
                if (! (r.similarity < 0.1 && r.sharpness < 5.0)
                    && (r.pairClass == pairClasses::kSameSource || r.evenOdd || r.reason == reasons::kEvenOdd))
                    fileDelay[file] = { r.lag, signOf (r.polarity) };
            }
        }

    std::set<ARAAudioSource*> logged;
    for (const auto* o : objects)
    {
        auto& x = edit (o);
        if (x.displaced)
        {
            x.appliedValid = false;
            continue;
        }
        x.appliedValid = true;
        if (const auto kept = fileDelay.find (x.audioSource); kept != fileDelay.end())
        {
            const auto [D, p] = kept->second;
            if (std::abs (D - R.delay) > 1e-6 && logged.insert (x.audioSource).second)
                logLine ("   file '" + logName (x.name) + "' keeps its own delay " + juce::String (D, 3) + " pol " + juce::String (p)
                     + " (track majority " + juce::String (R.delay, 2) + " not forced)");
            x.appliedDelay = D;
            x.appliedPolarity = p;
            // The file's count includes unmeasured objects, so one measured object beside an
            // unmeasured one is already pooled and shares its delay with it.
            x.pooled = fileObjects[x.audioSource] >= 2;
            x.ownApplied = ! x.pooled;
            ++t.ownObjects;
            continue;
        }
        // The 12 samples decide only what is logged. An object at 105 moves to a majority of 100
        // without a line.
        if (std::abs (x.applied.lag - R.delay) > 12.0 || signOf (x.applied.polarity) != R.polarity)
            logLine ("   object '" + logName (x.name) + "' own " + juce::String (x.applied.lag, 2) + " pol "
                 + juce::String (signOf (x.applied.polarity)) + " -> majority " + juce::String (R.delay, 2) + " pol "
                 + juce::String (R.polarity));
        x.appliedDelay = R.delay;
        x.appliedPolarity = R.polarity;
        x.ownApplied = false;
        x.pooled = true;
        ++t.fallbackObjects;
    }

    if (objects.empty())
        return;
    // Files with their own delay widen the range but not the summary: a majority of 100 and a file
    // at 40 give 40 to 100, with t.delay still 100.
    for (const auto* o : objects)
        if (o->appliedValid)
        {
            t.byWholeFile = t.byWholeFile || o->pooled;
            t.delayMin = std::min (t.delayMin, o->appliedDelay);
            t.delayMax = std::max (t.delayMax, o->appliedDelay);
        }
    // A majority away from an in-phase summary must still shift the track.
    t.inPhase = t.inPhase && std::abs (t.delayMin) <= 0.25 && std::abs (t.delayMax) <= 0.25 && t.polarity > 0;
}
} // namespace ksm
