// The working pair matrix and the grouping: which track pairs may join, how
// strongly, and the groups and references that groupTracks forms from them.
#include "grouping/RegroupRun.h"

#include "grouping/AutoJoinPair.h"
#include "grouping/CombineResults.h"
#include "grouping/GroupTracks.h"
#include "grouping/NameHints.h"
#include "grouping/ReferenceHints.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace ksm
{
namespace
{
    bool goodEnvelope (const RobustResult& r) noexcept
    {
        return r.env.ok && r.env.confident && r.env.zScore >= 3.5 && r.env.share >= 0.4;
    }

    bool shapeBelow (const RobustResult& r, double limit) noexcept { return r.shapeMeasured && r.shapeCorrelation < limit; }

    /** Envelope shapes differ and nothing else vouches for the pair. */
    bool shapeContradicts (const RobustResult& r) noexcept
    {
        return r.frames > 0 && shapeBelow (r, 0.5) && r.confidentWindows == 0 && ! goodEnvelope (r);
    }

    /** A modest shape match with a thin measurement. */
    bool shapeDoubtful (const RobustResult& r) noexcept
    {
        return r.frames > 0 && shapeBelow (r, 0.7) && r.confidentWindows <= 2 && r.similarity < 0.7
               && (r.similarity < 0.3 || r.sharpness < 6.0 || r.confidentWindows == 0);
    }

    /** Many windows that lock near zero lag without conviction: crosstalk, not a source. */
    bool zeroLagCrosstalk (const RobustResult& r) noexcept
    {
        return r.frames > 0 && r.windows >= 17 && r.confidentWindows <= 1 && std::abs (r.lag) <= 3.0 && r.similarity >= 0.3;
    }

    bool crosstalkUnlessShaped (const RobustResult& r) noexcept
    {
        return zeroLagCrosstalk (r) && ! (r.shapeMeasured && r.shapeCorrelation >= 0.8);
    }

    /** A sure measurement with a clear peak that the join test accepts. */
    bool sureJoin (const RobustResult& r)
    {
        return r.frames > 0 && RegroupRun::surePeak (r) && autoJoinPair (r);
    }

    void raiseJoin (PairResult& c, const RobustResult& from)
    {
        c.similarity = std::max (0.3, from.similarity);
        c.sharpness = std::max (8.0, from.sharpness);
    }
} // namespace

bool RegroupRun::joinable (int i) const
{
    const auto* t = stateOf (i);
    return tracksWithObjects.count (engine.trackOrder[(size_t) i]) != 0 && (t == nullptr || t->settings.groupSetting != -2);
}

void RegroupRun::buildPairMatrix()
{
    const auto nn = (size_t) n * (size_t) n;
    coarseMatrix.assign (nn, PairResult {});
    pairMatrix = engine.pairMatrix;
    pairBlocked.assign (nn, 0);
    pairDoubtful.assign (nn, 0);
    const bool whole = wholeMatrix();

    const auto overridden = [this] (int i) {
        const auto* t = stateOf (i);
        return t != nullptr && t->settings.midSideDetection;
    };
    if (whole)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (auto& r = pairMatrix[(size_t) (i * n + j)]; r.midSidePair && (overridden (i) || overridden (j)))
                    undoMidSide (r);

    // Forced groups. Tracks that must stay alone get ids from 1000 on that no hand-made group
    // uses, so that an alone track never joins one; counted up from there, they stay below
    // 1000 + 2n whatever numbers the hand-made groups carry.
    tracksWithObjects.clear();
    for (const auto& [region, object] : engine.objects)
        if (object.track != nullptr)
            tracksWithObjects.insert (object.track);
    const bool anyObjects = ! tracksWithObjects.empty();
    std::set<int> handMade;
    for (int i = 0; i < n; ++i)
        if (const auto* t = stateOf (i); t != nullptr && t->settings.groupSetting >= 0)
            handMade.insert (t->settings.groupSetting);
    int nextAlone = 1000;
    const auto aloneId = [&]
    {
        while (handMade.count (nextAlone) != 0)
            ++nextAlone;
        return nextAlone++;
    };

    forcedGroup.assign ((size_t) n, -1);
    manualRefFlags.assign ((size_t) n, false);
    for (int i = 0; i < n; ++i)
    {
        const auto* t = stateOf (i);
        if (t == nullptr)
            continue;
        const bool holds = tracksWithObjects.count (engine.trackOrder[(size_t) i]) != 0;
        const int setting = t->settings.groupSetting;
        manualRefFlags[(size_t) i] = t->settings.manualReference && holds && setting != -2;
        if (! anyObjects || ! holds || setting == -2)
            forcedGroup[(size_t) i] = aloneId();
        else if (setting >= 0)
            forcedGroup[(size_t) i] = setting;
    }

    if (whole)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                const auto& x = pairMatrix[(size_t) (i * n + j)];
                auto& c = coarseMatrix[(size_t) (i * n + j)];
                c = { x.lag, x.polarity, x.similarity, x.sharpness, x.frames };
                if (! joinable (i) || ! joinable (j))
                    c.similarity = 0.0;
                if (shapeContradicts (x) || shapeDoubtful (x) || crosstalkUnlessShaped (x))
                {
                    c.similarity = 0.0;
                    pairDoubtful[(size_t) (i * n + j)] = 1;
                }
            }

    // Instrument classes by name; an object named for another instrument makes the class unknown.
    trackClass.assign ((size_t) n, 0);
    for (int i = 0; i < n; ++i)
    {
        const auto* t = stateOf (i);
        int cls = t != nullptr ? instrumentClassOfName (t->name.toStdString()) : 0;
        bool conflict = false;
        for (const auto& [region, object] : engine.objects)
        {
            if (object.track != engine.trackOrder[(size_t) i])
                continue;
            const int c = instrumentClassOfName (object.name.toStdString());
            if (c == 0)
                continue;
            if (cls == 0)
                cls = c;
            else if (c != cls)
                conflict = true;
        }
        trackClass[(size_t) i] = conflict ? 0 : cls;
    }

    int split = 0;
    if (whole)
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
            {
                const auto& x = pairMatrix[(size_t) (a * n + b)];
                const auto& y = pairMatrix[(size_t) (b * n + a)];
                const int ca = trackClass[(size_t) a], cb = trackClass[(size_t) b];
                const bool sameClass = ca != 0 && ca == cb;
                const auto doubtful = [] (const RobustResult& r) { return shapeContradicts (r) || crosstalkUnlessShaped (r); };
                bool block = (doubtful (x) || doubtful (y)) && ! sameClass;
                if (ca != 0 && cb != 0 && ca != cb && x.confidentWindows <= 2 && y.confidentWindows <= 2)
                {
                    block = true;
                    ++split;
                }
                if (block)
                    pairBlocked[(size_t) (a * n + b)] = pairBlocked[(size_t) (b * n + a)] = 1;
            }
    if (split != engine.lastSplit && ! quiet)
    {
        engine.lastSplit = split;
        log ("   names: " + juce::String (split) + " unsure pair(s) between differently named instruments not joined");
    }
}

void RegroupRun::groupByPairs()
{
    const bool whole = wholeMatrix();
    const auto at = [this] (int i, int j) -> PairResult& { return coarseMatrix[(size_t) (i * n + j)]; };
    const auto pm = [this] (int i, int j) -> RobustResult& { return pairMatrix[(size_t) (i * n + j)]; };

    if (whole)
    {
        for (size_t k = 0; k < pairBlocked.size(); ++k)
            if (pairBlocked[k])
                coarseMatrix[k].similarity = 0.0;
        for (auto& r : pairMatrix)
            if (zeroLagCrosstalk (r))
                r.similarity = 0.0;
    }

    if (whole && n >= 3)
    {
        const auto larger = [&] (int a, int b) { return std::max (at (a, b).similarity, at (b, a).similarity); };
        std::vector<double> best ((size_t) n, 0.0);
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                if (j != k)
                    best[(size_t) k] = std::max (best[(size_t) k], larger (k, j));

        const auto thin = [] (const RobustResult& r) { return r.confidentWindows <= 2; };
        const auto solid = [] (const RobustResult& r) {
            return r.similarity >= 0.3 && r.confidentWindows >= 1 && r.sharpness >= 6.0;
        };
        std::vector<std::pair<int, int>> cuts;
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
            {
                const double s = larger (a, b);
                if (s > 0.0 && s < 0.7 && thin (pm (a, b)) && thin (pm (b, a)) && ! solid (pm (a, b)) && ! solid (pm (b, a))
                    && s < 0.85 * std::max (best[(size_t) a], best[(size_t) b]))
                    cuts.emplace_back (a, b);
            }
        for (const auto& [a, b] : cuts)
            at (a, b).similarity = at (b, a).similarity = 0.0;

        // A pair measured on few windows loses to a third track that hears one
        // of the two clearly and the other not at all. The "not at all" counts when
        // it rests on many windows; against a pair that is sure neither way, also on
        // as many windows as that pair has (a session too short for many).
        cuts.clear();
        const auto vetoes = [&] (int a, int b, int k) {
            const bool unsure = ! surePeak (pm (a, b)) && ! surePeak (pm (b, a));
            const int need = unsure ? std::min (17, std::max ({ 1, pm (a, b).windows, pm (b, a).windows })) : 17;
            const RobustResult* x = pm (a, k).windows >= need ? &pm (a, k) : (pm (k, a).windows >= need ? &pm (k, a) : nullptr);
            return x != nullptr && x->frames > 0 && x->confidentWindows == 0 && x->similarity < 0.2 && larger (k, b) >= 0.6;
        };
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
            {
                if (larger (a, b) <= 0.0 || pm (a, b).windows > 16 || pm (b, a).windows > 16)
                    continue;
                for (int k = 0; k < n; ++k)
                    if (k != a && k != b && (vetoes (a, b, k) || vetoes (b, a, k)))
                    {
                        cuts.emplace_back (a, b);
                        break;
                    }
            }
        for (const auto& [a, b] : cuts)
            at (a, b).similarity = at (b, a).similarity = 0.0;
    }

    coarseSnapshot = coarseMatrix;

    if (whole)
    {
        const bool anyObjects = ! tracksWithObjects.empty();
        std::vector<std::vector<const Source*>> objectLists ((size_t) n);
        for (int i = 0; i < n; ++i)
            objectLists[(size_t) i] = engine.objectsOf (engine.trackOrder[(size_t) i]);

        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                if (i == j || ! anyObjects || ! joinable (i) || ! joinable (j))
                    continue;
                auto& c = at (i, j);
                const auto& x = pm (i, j);
                const int ci = trackClass[(size_t) i];
                if (pairBlocked[(size_t) (i * n + j)])
                {
                    c.similarity = 0.0;
                    continue;
                }
                // What the screening found doubtful takes more than the envelope or the shape
                // that let it through: only a sure measurement lifts the mark.
                const bool doubtful = pairDoubtful[(size_t) (i * n + j)] != 0;
                const auto joins = [doubtful] (const RobustResult& r) { return doubtful ? sureJoin (r) : autoJoinPair (r); };
                if ((ci != 0 && ci == trackClass[(size_t) j] && x.frames > 0 && x.similarity >= 0.25) || joins (x))
                {
                    raiseJoin (c, x);
                    continue;
                }

                // Cut pieces of the same recordings speak for the tracks they lie on.
                std::vector<RobustResult> kept;
                std::set<std::pair<ARAPlaybackRegion*, ARAPlaybackRegion*>> seen;
                for (const auto* a : objectLists[(size_t) i])
                    for (const auto* b : objectLists[(size_t) j])
                    {
                        if (std::min (a->start + a->length, b->start + b->length) <= std::max (a->start, b->start))
                            continue;
                        for (const auto& f : engine.filePairResults (*a, *b))
                            if (seen.insert ({ f.first, f.second }).second)
                                kept.push_back (f.result);
                    }
                const auto combined = combineResults (kept);
                if (joins (combined))
                    raiseJoin (c, combined);
                else
                    c.similarity = 0.0;
            }
    }

    nameRank.assign ((size_t) n, 0);
    for (int i = 0; i < n; ++i)
    {
        int best = 0;
        bool negative = false;
        const auto consider = [&] (const juce::String& name) {
            const int r = overheadNameRank (name.toStdString());
            best = std::max (best, r);
            negative = negative || r < 0;
        };
        if (const auto* t = stateOf (i))
            consider (t->name);
        for (const auto& [region, object] : engine.objects)
            if (object.track == engine.trackOrder[(size_t) i])
                consider (object.name);
        nameRank[(size_t) i] = best > 0 ? best : (negative ? -1 : 0);
    }

    // Names still win over the audio: their ranks are doubled above the audio's 1.
    for (auto& r : nameRank)
        r = r > 0 ? 2 * r : r;
    alignments = groupedByPairs();
    if (rankDistantListeners())
        alignments = groupedByPairs();
}

std::vector<TrackAlignment> RegroupRun::groupedByPairs() const
{
    return groupTracks (n, coarseMatrix, GroupingSettings { 0.3, 6.0 }, forcedGroup, manualRefFlags, coarseSnapshot, nameRank);
}

// Where names say nothing, the audio: when a group's tracks hear several sources, a track
// that hears every partner later than the partner does (overheads, a room) stands back
// from all of them and makes a better reference than any close microphone. Each group
// is read on its own pairs: another recording's tracks in the document share no source
// with it, and their chance pairs would speak for or against its members.
bool RegroupRun::capsulePairOf (int i) const
{
    // Two channels whose pairs hear one capsule each and were measured as a left/right
    // relation of one recording: not a Mid/Side file, whose second channel is no capsule.
    bool any = false;
    for (const auto& [region, o] : engine.objects)
        if (o.track == engine.trackOrder[(size_t) i] && o.analysed)
        {
            if (o.channels != 2 || o.loadLr.midSidePair || o.lrMidSideByte != 0 || o.loadLr.frames <= 0)
                return false;
            any = true;
        }
    return any;
}

bool RegroupRun::rankDistantListeners()
{
    if (pairMatrix.size() != (size_t) n * (size_t) n)
        return false;
    std::map<int, std::vector<int>> groups;
    for (int i = 0; i < n; ++i)
        if (alignments[(size_t) i].grouped)
            groups[alignments[(size_t) i].group].push_back (i);

    bool changed = false;
    std::vector<RobustResult> sub;
    for (const auto& [group, members] : groups)
    {
        const int k = (int) members.size();
        if (k < 3)
            continue;
        // Members in track order, so that each pair keeps its lower track first.
        sub.assign ((size_t) k * (size_t) k, RobustResult {});
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b)
                sub[(size_t) (a * k + b)] = pairMatrix[(size_t) members[(size_t) a] * (size_t) n + (size_t) members[(size_t) b]];
        if (! hearsSeveralSources (k, sub))
            continue;
        std::vector<bool> capsulePairs ((size_t) k, false);
        for (int a = 0; a < k; ++a)
            capsulePairs[(size_t) a] = capsulePairOf (members[(size_t) a]);
        const auto distant = distantListeners (k, sub, capsulePairs);
        for (int a = 0; a < k; ++a)
            if (auto& r = nameRank[(size_t) members[(size_t) a]]; distant[(size_t) a] > 0 && r <= 0)
            {
                r = 1;
                changed = true;
            }
    }
    return changed;
}

void RegroupRun::promoteReferenceHolders()
{
    const auto sourcesOf = [this] (int i) {
        std::set<ARAAudioSource*> s;
        for (const auto& [region, object] : engine.objects)
            if (object.track == engine.trackOrder[(size_t) i] && object.audioSource != nullptr)
                s.insert (object.audioSource);
        return s;
    };

    bool changed = false;
    for (int t = 0; t < n; ++t)
    {
        const auto& a = alignments[(size_t) t];
        if (! a.grouped || a.isReference)
            continue;
        bool pinnedGroup = false;
        for (int j = 0; j < n; ++j)
            pinnedGroup = pinnedGroup || (alignments[(size_t) j].group == a.group && manualRefFlags[(size_t) j]);
        if (pinnedGroup)
            continue;

        std::set<ARAAudioSource*> referenceFiles, otherFiles;
        for (int j = 0; j < n; ++j)
        {
            const auto& b = alignments[(size_t) j];
            if (b.group == a.group)
                continue;
            auto& into = b.grouped && b.isReference ? referenceFiles : otherFiles;
            const auto s = sourcesOf (j);
            into.insert (s.begin(), s.end());
        }
        const auto own = sourcesOf (t);
        const bool holds = ! own.empty() && std::all_of (own.begin(), own.end(), [&] (ARAAudioSource* s) {
            return referenceFiles.count (s) != 0 && otherFiles.count (s) == 0;
        });
        if (! holds)
            continue;
        manualRefFlags[(size_t) t] = true;
        changed = true;
        if (! quiet)
            logFor (engine.trackOrder[(size_t) t], "   track '" + nameOf (t) + "' holds the reference files of another group -> reference of its group");
    }

    if (changed)
        alignments = groupedByPairs();
}
} // namespace ksm
