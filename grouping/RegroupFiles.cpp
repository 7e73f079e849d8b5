// Each object's own result against the reference, with the files of the track
// matched one to one with the reference's; then the pieces of one file that
// still sit where the recording put them share one pooled measurement and,
// when enough of them agree, one majority delay.
#include "grouping/RegroupRun.h"

#include "grouping/CombineResults.h"
#include "grouping/FileVotes.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    using Source = AlignmentEngine::Source;

    // Lists each file once, in order of first appearance. The position in this list serves as the
    // file's index in the one-to-one matching, and objects without a file are left out.
    std::vector<ARAAudioSource*> filesOf (const std::vector<const Source*>& objects)
    {
        std::vector<ARAAudioSource*> files;
        for (const auto* o : objects)
            if (o->audioSource != nullptr && std::find (files.begin(), files.end(), o->audioSource) == files.end())
                files.push_back (o->audioSource);
        return files;
    }

    std::vector<const Source*> inFile (const std::vector<const Source*>& objects, ARAAudioSource* file)
    {
        std::vector<const Source*> out;
        for (const auto* o : objects)
            if (o->audioSource == file)
                out.push_back (o);
        return out;
    }

    // Overlap in samples; zero or negative means the two do not share any time. Spans 0 to 100 and
    // 150 to 200 give 100 - 150 = -50.
    juce::int64 overlap (const Source& a, const Source& b)
    {
        return std::min (a.start + a.length, b.start + b.length) - std::max (a.start, b.start);
    }

    juce::String objectLine (const Source& o) { return "   object '" + logName (o.name) + "' "; }

    /** One piece of a file with its partner on the reference track. */
    struct Piece
    {
        const Source* object = nullptr;
        /** Its placement against the partner: the two offsets of timeline against file, subtracted. */
        juce::int64 placement = 0;
        /** 0 where its siblings are, 1 moved a little, 2 beyond the search range. */
        int status = 0;
    };
} // namespace

// Must run before poolFiles and followDynamicDelay, which read what it sets. In file mode an
// object takes the result of its matched file pair, or its own measurement when its file has no
// match; otherwise it inherits the delay the track got through another member.
void RegroupRun::giveObjectResults()
{
    auto& t = *turn.t;
    turn.trackObjects = engine.objectsOf (turn.seq);
    if (turn.ref >= 0)
        turn.refObjects = engine.objectsOf (engine.trackOrder[(size_t) turn.ref]);

    if (turn.fileMode && ! turn.trackObjects.empty() && ! turn.refObjects.empty())
    {
        const auto trackFiles = filesOf (turn.trackObjects);
        const auto refFiles = filesOf (turn.refObjects);
        std::vector<BipartiteFileEdge> edges;
        std::map<std::pair<int, int>, RobustResult> results;
        for (int a = 0; a < (int) trackFiles.size(); ++a)
            for (int b = 0; b < (int) refFiles.size(); ++b)
            {
                // All object pairs of the two files are combined into one result, so a file cut
                // into many pieces still enters the matching as one candidate.
                const auto list = engine.objectPairs (inFile (turn.trackObjects, trackFiles[(size_t) a]),
                                                      inFile (turn.refObjects, refFiles[(size_t) b]));
                if (list.empty())
                    continue;
                const auto c = towardsReference (combineResults (list));
                if (c.frames <= 0)
                    continue;
                // The weight favours pairs of the same source tenfold and clear peaks twofold.
                // Similarity 0.5, 20 frames and sharpness 8 give 80; with the same source and a
                // clear peak that becomes 1600. Negative similarity is raised to zero, and the
                // pair then drops out below.
                const double w = std::max (c.similarity, 0.0) * c.frames * c.sharpness
                                 * (c.pairClass == pairClasses::kSameSource ? 10.0 : 1.0) * (c.weakPeak ? 1.0 : 2.0);
                if (w > 0.0)
                {
                    // Result and edge are stored together under the same indices, so that a
                    // matched edge finds its result again below.
                    results[{ a, b }] = c;
                    edges.push_back ({ a, b, c.lag, c.polarity, w });
                }
            }
        const auto match = matchFilesBipartite ((int) trackFiles.size(), (int) refFiles.size(), edges);
        for (size_t a = 0; a < match.size(); ++a)
            if (match[a] >= 0)
            {
                turn.fileResult[trackFiles[a]] = results[{ (int) a, match[a] }];
                turn.filePartner[trackFiles[a]] = refFiles[(size_t) match[a]];
            }
    }

    // Every field is reset before anything is assigned, so nothing from an earlier turn survives
    // on an object that gets no result this time.
    for (const auto* o : turn.trackObjects)
    {
        auto& x = edit (o);
        x.applied = RobustResult {};
        x.ownApplied = x.appliedValid = x.pooled = x.displaced = x.trackRejectedOwn = x.envelopeFlagged = false;
        x.appliedDelay = 0.0;
        x.appliedPolarity = 1;
        x.windowDelays.clear();
        x.delayCurve = nullptr;
        x.curveNote = {};

        if (turn.fileMode)
        {
            const auto known = turn.fileResult.find (x.audioSource);
            // Pieces of a matched file all start from the same file result. An object whose file
            // stayed unmatched, or that has no file, is measured against all reference objects
            // instead.
            x.applied = known != turn.fileResult.end() && x.audioSource != nullptr
                            ? known->second
                            : towardsReference (combineResults (engine.objectPairs ({ o }, turn.refObjects)));
            if (x.applied.pairClass == pairClasses::kSameSource)
            {
                const int pol = signOf (x.applied.polarity);
                for (const auto* r : turn.refObjects)
                {
                    // Only pairs already in the cache contribute windows; a pair without an entry
                    // is skipped and not measured here.
                    CacheEntry e;
                    if (! engine.cachedEntry (x, *r, e))
                        continue;
                    // A window must be similar, sharp and of the same polarity as the applied
                    // result, because one locked onto an opposite peak would bend the delay curve.
                    // Its lag is reversed to match results that went through towardsReference.
                    for (const auto& [centre, w] : e.windowEntries)
                        if (w.frames > 0 && w.similarity >= 0.3 && w.sharpness >= 6.0 && signOf (w.polarity) == pol)
                            x.windowDelays.emplace_back (centre, reversed (w.lag));
                }
                // A result with a weak peak stays in the object's applied field but does not count
                // as its own delay, which leaves poolFiles free to replace it.
                x.ownApplied = ! x.applied.weakPeak;
            }
        }
        else if (t.viaValid && t.delayApplied)
        {
            // The track's pair result is kept for its quality figures, while lag and polarity come
            // from the delay chosen for the track. A track accepted as already in phase leaves
            // appliedValid false.
            x.applied = t.pair;
            x.applied.lag = t.delay;
            x.applied.polarity = t.polarity;
            x.appliedValid = ! t.inPhase;
            x.appliedDelay = t.delay;
            x.appliedPolarity = t.polarity;
            ++t.fallbackObjects;
        }
    }
    collectOwnDelays();
}

// Works on the results of giveObjectResults and overwrites them in two steps: unsure or deviating
// pieces first take the pooled measurement, then a majority, if there is one, sets the same delay
// and polarity on all pooled pieces. With dynamic shift on, the pieces keep the results they have.
void RegroupRun::poolFiles()
{
    if (! turn.fileMode || turn.t->settings.dynamicShift)
        return;

    for (auto* file : filesOf (turn.trackObjects))
    {
        const auto objects = inFile (turn.trackObjects, file);
        std::vector<Piece> pieces;
        for (const auto* o : objects)
        {
            // The partner is the reference object with the longest overlap. Starting from zero
            // excludes objects that merely touch, and on equal overlaps the earlier one stays.
            const Source* partner = nullptr;
            juce::int64 longest = 0;
            for (const auto* r : turn.refObjects)
                if (const auto ov = overlap (*o, *r); ov > longest)
                {
                    longest = ov;
                    partner = r;
                }
            if (partner == nullptr)
                continue;
            // Cutting a recording moves a piece's start and its position in the file by the same
            // amount, so this value stays constant until someone moves the piece. Offsets of 1000
            // - 200 = 800 and 900 - 150 = 750 give a placement of 50.
            pieces.push_back ({ o, (o->start - o->sourceStart) - (partner->start - partner->sourceStart), 0 });
        }
        if (pieces.empty())
            continue;

        if (pieces.size() >= 2)
        {
            // Finds the placement that holds the most material, counted in length and not in
            // pieces. With lengths 3000 and 2000 at placement 0 and 4000 at placement 500, the
            // sums are 5000 and 4000, so 0 wins.
            juce::int64 placed = 0;
            double heaviest = -1.0;
            for (const auto& p : pieces)
            {
                double sum = 0.0;
                for (const auto& q : pieces)
                    if (std::abs (q.placement - p.placement) <= 1)
                        sum += (double) q.object->length;
                // On equal sums the smaller placement wins, so the outcome does not depend on the
                // order of the pieces.
                if (sum > heaviest + 1e-9 || (std::abs (sum - heaviest) <= 1e-9 && p.placement < placed))
                {
                    heaviest = std::max (heaviest, sum);
                    placed = p.placement;
                }
            }
            const double fs = objects.front()->sampleRate > 0.0 ? objects.front()->sampleRate : 48000.0;
            // Two hundredths of a second, which is 960 samples at 48000. A piece off by up to one
            // sample counts as in place, from 2 to 960 as moved a little, and beyond that as
            // displaced.
            const auto range = (juce::int64) std::ceil (0.02 * fs);
            for (auto& p : pieces)
            {
                const auto off = std::abs (p.placement - placed);
                p.status = off <= 1 ? 0 : (off > range ? 2 : 1);
            }
        }

        // Such a piece exists whenever the list is not empty: a lone piece keeps status 0, and the
        // winning placement above was taken from one of the pieces. The dereference in the loop
        // depends on this.
        const auto first = std::find_if (pieces.begin(), pieces.end(), [] (const Piece& p) { return p.status == 0; });
        std::vector<const Source*> pooled;
        for (const auto& p : pieces)
        {
            if (p.status == 0)
            {
                pooled.push_back (p.object);
                continue;
            }
            const auto diff = p.placement - first->placement;
            const double rate = p.object->sampleRate > 0.0 ? p.object->sampleRate : 48000.0;
            logLine (objectLine (*p.object) + "placement differs from its sibling pieces by " + juce::String ((double) diff / rate, 4)
                 + " s (" + juce::String (diff) + " smp) vs partner -> excluded from file pooling"
                 + (p.status == 2 ? " (DISPLACED beyond search range: no shift)" : ""));
            // A piece moved only a little is left out of the pool but keeps its own result. A
            // displaced one also gives up its own delay.
            if (p.status == 2)
            {
                edit (p.object).displaced = true;
                edit (p.object).ownApplied = false;
            }
        }
        if (pooled.empty())
            continue;

        const auto partner = turn.filePartner.find (file);
        // Without a matched partner file the pool is measured against all the reference objects.
        const auto refList = partner != turn.filePartner.end() ? inFile (turn.refObjects, partner->second) : turn.refObjects;
        auto pairList = engine.objectPairs (pooled, refList);
        int sameFile = 0;
        // Different piece and reference combinations can return the same pair of regions, so the
        // set lets each pair into the pool just once and keeps it from being weighted twice.
        std::set<std::pair<ARAPlaybackRegion*, ARAPlaybackRegion*>> seen;
        for (const auto* p : pooled)
            for (const auto* q : refList)
            {
                if (overlap (*p, *q) <= 0)
                    continue;
                for (const auto& f : engine.filePairResults (*p, *q))
                    if (f.otherTracks && seen.insert ({ f.first, f.second }).second)
                    {
                        pairList.push_back (f.result);
                        ++sameFile;
                    }
            }
        // Pooling takes at least two witnesses. A single piece with no same-file pair on another
        // track has nothing to share and keeps its result.
        if ((int) pooled.size() + sameFile < 2)
            continue;

        const auto pool = towardsReference (combineResults (pairList));
        const auto firstName = logName (pooled.front()->name);
        if (sameFile > 0)
            logLine ("   file pool for '" + firstName + "': " + juce::String ((int) pooled.size()) + " piece(s) here + "
                 + juce::String (sameFile) + " same-file pair(s) on other tracks -> " + juce::String (pool.lag, 3));

        // The ballots copy each piece's lag before the pooled estimate can replace it, so the
        // majority rests on the earlier results and not on repeats of the pool.
        std::vector<DelayBallot> ballots;
        int positive = 0, negative = 0;
        for (const auto* p : pooled)
        {
            const auto& r = p->applied;
            const bool reliable = surePeak (r);
            // The weight is sharpness times frames, with floors of 1: sharpness 8 over 20 frames
            // gives 160, while a piece without frames still gets 1.
            ballots.push_back ({ r.lag, std::max (std::max (r.sharpness, 1.0) * r.frames, 1.0), r.sharpness, reliable });
            // Polarity is voted on separately, and only by sure and sharp results, as a faint peak
            // can easily have the wrong sign.
            if (reliable && r.sharpness >= 8.0)
                ++(r.polarity >= 0 ? positive : negative);
        }

        // A pool without a sure peak replaces nothing here, but the majority vote below still
        // takes place.
        if (surePeak (pool))
            for (const auto* p : pooled)
            {
                auto& x = edit (p);
                if (x.applied.frames <= 0)
                    continue;
                const double own = x.applied.lag;
                // A piece that has a delay of its own within 3 samples of the pool keeps its finer
                // value at this step.
                if (x.ownApplied && std::abs (own - pool.lag) <= 3.0)
                    continue;
                // A pool of modest sharpness may correct a piece only nearby. With a pool at 120
                // and sharpness 7, a piece at 60 is 60 samples away and keeps its own lag, while
                // one at 80 takes the pool's.
                if (pool.sharpness < 8.0 && std::abs (own - pool.lag) > 50.0)
                {
                    logLine (objectLine (x) + "not pooled, own " + juce::String (own, 3) + ": pooled " + juce::String (pool.lag, 3)
                         + " has a weak peak (sharp " + juce::String (pool.sharpness, 1) + ")");
                    continue;
                }
                logLine (objectLine (x) + "-> pooled estimate of its source file " + juce::String (pool.lag, 3) + " (own "
                     + juce::String (own, 3) + ", " + juce::String ((int) pairList.size()) + " pair(s))");
                x.applied = pool;
                x.pooled = x.ownApplied = true;
            }

        const auto majority = fileMajorityDelay (ballots);
        if (! majority.ok)
            continue;
        // A tie, including no polarity votes at all, counts as positive.
        const int filePol = positive >= negative ? 1 : -1;
        logLine ("   file delay '" + firstName + "': " + juce::String ((int) pooled.size()) + " piece(s), majority "
             + juce::String (majority.delay, 3) + " smp (share " + juce::String (majority.share, 2) + ", confident "
             + juce::String (majority.confident) + ")");
        // This reaches every pooled piece, including those that kept their own lag above, so the
        // pieces stay aligned with one another. The tolerance of 0.05 only decides whether a line
        // is logged; the assignment happens regardless.
        for (const auto* p : pooled)
        {
            auto& x = edit (p);
            if (! (std::abs (x.applied.lag - majority.delay) <= 0.05 && signOf (x.applied.polarity) == filePol))
                logLine (objectLine (x) + "own " + juce::String (x.applied.lag, 3) + " pol " + juce::String (signOf (x.applied.polarity))
                     + " -> file " + juce::String (majority.delay, 3) + " pol " + juce::String (filePol));
            x.applied.lag = majority.delay;
            x.applied.polarity = filePol;
            x.pooled = x.ownApplied = true;
        }
    }
    // giveObjectResults already collected once, but the pooling has since changed lags, polarities
    // and flags, so the collection has to be repeated.
    collectOwnDelays();
}
} // namespace ksm
