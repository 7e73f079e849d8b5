/*
 * Stores and finds measured pair relations and turns an entry for (a, b) into one for (b, a), so
 * that a pair need not be measured twice. Full, heard and coarse results lie in separate maps, all
 * guarded by cacheLock and keyed by both content hashes and the distance between the starts.
 * Lookups go through findCached, which reports whether the entry must be mirrored; storeEntry
 * files a new result in both orders. The later methods gather stored or fresh results for tracks
 * and files, and choose the windows to use while a mask is active.
 */
#include "measure/PairCaches.h"

#include "engine/AlignmentEngine.h"
#include "measure/AttackTiming.h"
#include "base/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ksm
{
namespace
{
    /** The relation of b against a, turned into the one of a against b. */
    void mirrorResult (RobustResult& r)
    {
        // Lags are signed from a to b, so a lag of 480 becomes -480 when the objects change
        // places. Values without a direction, such as similarity and sharpness, stay as they are.
        r.lag = -r.lag;
        r.env.lag = -r.env.lag;
        r.plain.lag = -r.plain.lag;
        // The stored count is held to the array's size, so a negative or too large count cannot
        // lead the loop outside it.
        const int alternatives = juce::jlimit (0, (int) r.lagAlternatives.size(), r.lagAlternativeCount);
        for (int i = 0; i < alternatives; ++i)
            r.lagAlternatives[(size_t) i].lag = -r.lagAlternatives[(size_t) i].lag;
        r.attackTime.attackMedian = -r.attackTime.attackMedian;
        r.attackTime.gccLag = -r.attackTime.gccLag;
        r.attackTime.lowBandLag = -r.attackTime.lowBandLag;
        mirrorOwnSources (r);
    }
} // namespace

CacheEntry mirrorEntry (const CacheEntry& e)
{
    CacheEntry m = e;
    mirrorResult (m.result);

    // Only the lag in each window's entry changes sign; the first member of the pair stays, as the
    // windows themselves are the same from either side.
    for (auto& w : m.windowEntries)
        w.second.lag = -w.second.lag;

    std::reverse (m.envelope.corr.begin(), m.envelope.corr.end());
    for (auto& l : m.envelope.lags)
        l = -l;
    return m;
}

namespace
{
    PairKey keyOf (const EngineSource& a, const EngineSource& b)
    {
        // Depends on relative placement only: b starting 480 samples after a gives 480 wherever
        // the two lie on the timeline.
        return { pairHashOf (a), pairHashOf (b), b.start - a.start };
    }

    FullPairKey fullKey (const PairKey& k, juce::int32 windowKey = kFullWindowKey)
    {
        return { std::get<0> (k), std::get<1> (k), std::get<2> (k), windowKey };
    }

    PairKey reversed (const PairKey& k) { return { std::get<1> (k), std::get<0> (k), -std::get<2> (k) }; }

    // The first entry of the full cache with this pair key and any window key.
    const CacheEntry* anyWindowKey (const FullPairCache& cache, const PairKey& k)
    {
        // The window key is the last part of the key, so the smallest possible one leads to the
        // pair's first entry. When the pair has none, lower_bound gives the end or some other
        // pair, and both must be ruled out.
        auto it = cache.lower_bound (fullKey (k, std::numeric_limits<juce::int32>::min()));
        if (it == cache.end() || ! samePair (it->first, k))
            return nullptr;
        return &it->second;
    }

    // A rate of zero or less gives 0 instead of a division by zero.
    double seconds (juce::int64 samples, double rate) { return rate > 0.0 ? (double) samples / rate : 0.0; }

    // The first match wins, so the order matters: failed reads are reported before silence,
    // because a result with missing windows says little about the audio, and the pair class counts
    // only when there are frames.
    juce::String verdictOf (const ObjPairResult& r)
    {
        if (r.readFailures > 0)
            return "host read failures";
        if (r.result.frames <= 0)
            return "silent";
        if (r.result.pairClass == 2)
            return r.result.weakPeak ? "same source, weak peak" : "ok";
        if (r.result.pairClass == 1)
            return "ambiguous";
        return "unrelated";
    }
} // namespace

juce::String pairLogLine (const EngineSource& a, const EngineSource& b, const ObjPairResult& r)
{
    const auto& R = r.result;
    juce::String line;
    line << "   pair '" << a.name << "'@" << juce::String (seconds (a.start, a.sampleRate), 3) << " x '" << b.name << "'@"
         << juce::String (seconds (b.start, b.sampleRate), 3) << ": overlap " << juce::String (r.overlapSeconds, 2)
         << " s, windows " << r.windowsTried << " read-fail " << r.readFailures << " confident " << r.confidentCount;
    if (R.evenOdd)
        line << " consistent(even/odd)";
    if (R.reason == 2)
        line << " [window-majority]";
    else if (R.reason == 1)
        line << " [accepted by consistency]";
    line << " -> delay " << juce::String (R.lag, 3) << " sim " << juce::String (R.similarity, 3) << " sharp "
         << juce::String (R.sharpness, 1) << " [" << verdictOf (r) << "]";
    if (R.attackTime.checked)
        line << " | " << juce::String (live::attackTimeSummary (R.attackTime));

    // Dominance is logged as a whole percentage, rounded to the nearest: 0.834 becomes 83.
    const auto D = (juce::int64) std::llround (R.dominance * 100.0);
    if (R.midSidePair)
        line << " MID/SIDE: sum/diff coherence " << juce::String (R.msSimilarity, 2) << " (level-imbalance baseline "
             << juce::String (R.levelBaseline, 2) << "), sharp " << juce::String (R.msSharpness, 1)
             << ", one channel louder in " << D << " % of band energy; plain result was delay "
             << juce::String (R.plain.lag, 2) << " sim " << juce::String (R.plain.similarity, 2);
    else
    {
        line << " (M/S check: dominance " << D << " %";
        if (R.msSimilarity > 0.0)
            line << ", sum/diff coherence " << juce::String (R.msSimilarity, 2) << " baseline "
                 << juce::String (R.levelBaseline, 2) << " sharp " << juce::String (R.msSharpness, 1);
        line << " -> not M/S)";
    }
    // Writes nothing for a side that was not measured, so the line may show one side only.
    const auto own = [&line] (const char* side, const OwnSourceLag& o) {
        if (o.measured())
            line << " " << side << " " << juce::String (o.lag, 3) << " pol " << o.polarity << " sim " << juce::String (o.similarity, 3)
                 << " sharp " << juce::String (o.sharpness, 1) << " out " << juce::String (o.standout, 2);
    };
    if (R.ownSourceA.measured() || R.ownSourceB.measured())
    {
        line << " | loudest cells:";
        own ("a", R.ownSourceA);
        own ("b", R.ownSourceB);
    }
    return line;
}

//==============================================================================
namespace
{
    /** Where a pair's stored relation lies, and whether it is stored the other way round. */
    struct Found
    {
        // Points into one of the cache maps, so it may be used only while the pair-cache lock is
        // held; null means nothing was found.
        const CacheEntry* entry = nullptr;
        bool mirrored = false;
    };

    /** The pair's entry in the order the caches answer: heard (when masked), full, any window of
        the full cache either way, heard either way. The caller holds the pair-cache lock. */
    Found findCached (const FullPairCache& full, const PairCache& heard, const PairKey& k, bool masked)
    {
        // A masked request prefers its own heard result, but falls through to the full cache when
        // there is none in this order.
        if (masked)
            if (auto it = heard.find (k); it != heard.end())
                return { &it->second, false };
        if (auto it = full.find (fullKey (k)); it != full.end())
            return { &it->second, false };
        // The reversed search with any window key also covers the reversed full-window entry, so
        // that needs no lookup of its own.
        if (! full.empty())
        {
            if (auto* e = anyWindowKey (full, k))
                return { e, false };
            if (auto* e = anyWindowKey (full, reversed (k)))
                return { e, true };
        }
        // Reached by unmasked requests too: a heard result is still used when the full cache knows
        // nothing of the pair.
        if (auto it = heard.find (k); it != heard.end())
            return { &it->second, false };
        if (auto it = heard.find (reversed (k)); it != heard.end())
            return { &it->second, true };
        return {};
    }
} // namespace

namespace
{
    /** Hands the pair's stored entry to `take` (entry, mirrored) under the pair-cache lock;
        false when none is stored. */
    template <typename Take>
    bool withCached (AlignmentEngine& e, const EngineSource& a, const EngineSource& b, Take&& take)
    {
        WindowList unused;
        // Only the answer whether the mask applies matters here; the windows are thrown away.
        const bool masked = e.maskedPairWindows (a, b, unused);

        const EngineScopedLock sl (e.cacheLock);
        const auto found = findCached (e.fullPairCache, e.heardPairCache, keyOf (a, b), masked);
        if (found.entry == nullptr)
            return false;
        // `take` gets a reference into the map and must copy what it needs before it returns, as
        // the lock ends with this function.
        take (*found.entry, found.mirrored);
        return true;
    }
} // namespace

bool AlignmentEngine::cachedEntry (const Source& a, const Source& b, CacheEntry& out)
{
    return withCached (*this, a, b, [&out] (const CacheEntry& e, bool mirrored) { out = mirrored ? mirrorEntry (e) : e; });
}

// Copies and mirrors the result alone, which spares the window entries and the envelope that
// cachedEntry copies as well.
bool AlignmentEngine::cachedResult (const Source& a, const Source& b, RobustResult& out)
{
    return withCached (*this, a, b, [&out] (const CacheEntry& e, bool mirrored)
    {
        out = e.result;
        if (mirrored)
            mirrorResult (out);
    });
}

// Moves a stashed result into the full cache for both orders without reading audio. The stash is
// searched in both orders but only under the full window key, and its entry stays in place.
bool AlignmentEngine::takeStashed (const Source& a, const Source& b, CacheEntry& out)
{
    const auto k = keyOf (a, b);
    CacheEntry entry;
    {
        const EngineScopedLock sl (cacheLock);
        if (auto it = pairStash.find (fullKey (k)); it != pairStash.end())
            entry = it->second;
        else if (auto rit = pairStash.find (fullKey (reversed (k))); rit != pairStash.end())
            entry = mirrorEntry (rit->second);
        else
            return false;

        fullPairCache[fullKey (k)] = entry;
    }
    out = entry;
    // Called after the scope above has released the lock, since storeMirroredLocked takes it
    // itself.
    storeMirroredLocked (a, b, entry, false);

    log ("   pair '" + a.name + "' x '" + b.name + "': taken from this session's earlier full measurement (not read again) -> delay "
         + juce::String (entry.result.lag, 3) + " sim " + juce::String (entry.result.similarity, 3));
    return true;
}

// Writes the lag into entries that already exist and never creates one; false means that the pair
// has no entry in the full cache.
bool AlignmentEngine::storeOwnSourceOfA (const Source& a, const Source& b, const OwnSourceLag& own)
{
    RobustResult sides;
    sides.ownSourceA = own;
    mirrorOwnSources (sides); // the lag of (b, a)'s side b
    bool stored = false;
    const EngineScopedLock sl (cacheLock);
    // Every window key of the pair, either way round, as findCached may answer with any of them.
    const auto put = [this, &stored] (const PairKey& key, OwnSourceLag RobustResult::*side, const OwnSourceLag& value)
    {
        // Begins at the smallest window key and goes on while the pair matches, so each window key
        // of the pair is updated.
        for (auto it = fullPairCache.lower_bound (fullKey (key, std::numeric_limits<juce::int32>::min()));
             it != fullPairCache.end() && samePair (it->first, key); ++it)
        {
            it->second.result.*side = value;
            stored = true;
        }
    };
    put (keyOf (a, b), &RobustResult::ownSourceA, own);
    // In a reversed entry a is the second object, so its value belongs on side b, with the
    // mirrored lag.
    put (reversed (keyOf (a, b)), &RobustResult::ownSourceB, sides.ownSourceB);
    return stored;
}

// Files a fresh measurement and returns it, whether or not it was cached.
CacheEntry AlignmentEngine::storeEntry (const Source& a, const Source& b, const ObjPairResult& r, bool heard, int heardCount)
{
    const CacheEntry entry (r);
    // Overlaps under one second are stored like others but leave no pair line in the log.
    if (r.overlapSeconds >= 1.0)
        log (pairLogLine (a, b, r));

    const auto k = keyOf (a, b);
    if (heard)
    {
        const EngineScopedLock sl (cacheLock);
        heardPairCache[k] = entry;
        log ("      (live: " + juce::String (heardCount) + " heard window(s) of this pair)");
    }
    else if (r.readFailures > 0)
        pairReadFailed = true;
    else
    {
        const EngineScopedLock sl (cacheLock);
        fullPairCache[fullKey (k)] = entry;
    }

    // The reversed order is filled only from a measurement in which every read succeeded.
    if (r.readFailures == 0)
        storeMirroredLocked (a, b, entry, heard);
    return entry;
}

// Takes the pair-cache lock itself. It uses emplace, so an entry already stored for the reversed
// order is kept, whereas storeEntry overwrites the one for the measured order.
void AlignmentEngine::storeMirroredLocked (const Source& a, const Source& b, const CacheEntry& entry, bool heard)
{
    auto m = mirrorEntry (entry);
    const auto rk = reversed (keyOf (a, b));
    const EngineScopedLock sl (cacheLock);
    if (heard)
        heardPairCache.emplace (rk, std::move (m));
    else
        fullPairCache.emplace (fullKey (rk), std::move (m));
}

// Filed in the given order only, with no mirrored copy; analyseEntry consults this map on
// cache-only threads after the other caches.
void AlignmentEngine::storeCoarse (const Source& a, const Source& b, const ObjPairResult& r)
{
    const EngineScopedLock sl (cacheLock);
    coarsePairCache[keyOf (a, b)] = CacheEntry (r);
}

int AlignmentEngine::aliasCutPieceLocked (const Source& piece)
{
    // A zero hash marks a piece that has nothing to take over.
    if (piece.cutAliasHash == 0)
        return 0;
    // A key's offset is b's start minus a's, so a change of start shifts it by opposite amounts on
    // the two sides. With cutAliasStart 1000 and the piece at 1480, dA is -480 and dB is 480:
    // against a b at 2000 the offset goes from 1000 to 520, which is 1000 + dA.
    const juce::int64 dA = piece.cutAliasStart - piece.start;
    const juce::int64 dB = piece.start - piece.cutAliasStart;

    const EngineScopedLock sl (cacheLock);
    // A stereo piece's pairs hear its pair channel, as its file's did.
    const auto from = channelHash (piece.cutAliasHash, piece.pairChannel), to = pairHashOf (piece);
    return aliasEntries (fullPairCache, from, to, dA, dB) + aliasEntries (coarsePairCache, from, to, dA, dB)
           + aliasEntries (heardPairCache, from, to, dA, dB);
}

//==============================================================================
std::vector<const AlignmentEngine::Source*> AlignmentEngine::objectsOf (ARARegionSequence* track) const
{
    // The pointers lead into `objects` and hold only as long as those elements stay there.
    std::vector<const Source*> list;
    for (const auto& [region, object] : objects)
        if (object.track == track && object.analysed)
            list.push_back (&object);

    // Objects with the same start are ordered by source id, so the result does not depend on the
    // order of the region map.
    std::sort (list.begin(), list.end(), [] (const Source* x, const Source* y)
    {
        if (x->start != y->start)
            return x->start < y->start;
        return x->sourceId.toStdString() < y->sourceId.toStdString();
    });
    return list;
}

// Goes through every combination of A and B, and may read audio for pairs that are not cached.
// Pairs without frames are left out, so a position in the result does not tell which pair it came
// from.
std::vector<RobustResult> AlignmentEngine::objectPairs (const std::vector<const Source*>& A, const std::vector<const Source*>& B)
{
    std::vector<RobustResult> out;
    for (const auto* a : A)
        for (const auto* b : B)
        {
            const auto e = analyseEntry (*a, *b);
            if (e.result.frames > 0)
                out.push_back (e.result);
        }
    return out;
}

// Collects stored results for other pieces of the same two files that are placed alike against
// each other. It works from the caches only and measures nothing.
std::vector<AlignmentEngine::FilePairResult> AlignmentEngine::filePairResults (const Source& a, const Source& b)
{
    std::vector<FilePairResult> out;
    // The timeline position where the file's first sample would lie: a piece at 96000 that begins
    // 24000 samples into its file gives 72000. Pieces cut from one placed file therefore share
    // this value.
    const auto fileOffset = [] (const Source& o) { return o.start - o.sourceStart; };
    const auto placement = fileOffset (b) - fileOffset (a);

    // The pieces of each file once, in the map's order, instead of a walk of every object per piece.
    std::vector<const Source*> xs, ys;
    for (const auto& [region, o] : objects)
    {
        if (! o.analysed || o.track == nullptr)
            continue;
        if (o.audioSource == a.audioSource)
            xs.push_back (&o);
        // Tested on its own and not as an alternative, so a piece goes into both lists when a and
        // b use the same audio source.
        if (o.audioSource == b.audioSource)
            ys.push_back (&o);
    }
    for (const auto* xp : xs)
    {
        const auto& x = *xp;
        for (const auto* yp : ys)
        {
            const auto& y = *yp;
            if (y.track == x.track)
                continue;
            // The relative placement may differ by one sample, but not by two or more.
            if (std::abs (placement - (fileOffset (y) - fileOffset (x))) >= 2)
                continue;
            // Pieces that merely touch, one ending where the other starts, do not overlap and are
            // skipped.
            if (juce::jmax (x.start, y.start) >= juce::jmin (x.start + x.length, y.start + y.length))
                continue;

            RobustResult r;
            if (cachedResult (x, y, r) && r.frames > 0)
                out.push_back ({ r, ! (x.track == a.track && y.track == b.track), x.region, y.region });
        }
    }
    return out;
}

//==============================================================================
bool AlignmentEngine::maskedPairWindows (const Source& a, const Source& b, WindowList& out) const
{
    // False means that the mask does not concern this pair: no pass is active, everything is
    // heard, or neither object is on the pass's track. `out` is then left untouched.
    if (maskPassTrack == nullptr || maskPassHeard.all || (a.track != maskPassTrack && b.track != maskPassTrack))
        return false;

    const juce::int64 lo = juce::jmax (a.start, b.start);
    const juce::int64 hi = juce::jmin (a.start + a.length, b.start + b.length);
    out = araLive::denseHeardWindows (lo, hi, a.sampleRate, maskPassHeard, araLive::kMaxDenseWindows);
    // Under one second of overlap the dense windows are the whole answer, even if there are none.
    // The result is still true, because the mask applies.
    if (hi - lo < (juce::int64) a.sampleRate)
        return true;

    const auto grid = windowsOver (lo, hi, a.sampleRate, 60, 5.0);
    if (out.empty())
        out = grid;
    else
        for (const auto& w : grid)
            if (! araLive::insideOneSpan (maskPassHeard, w.first, w.second))
                out.push_back (w);
    return true;
}

WindowList AlignmentEngine::maskedWindows (ARARegionSequence* track, WindowList windows, juce::int64 from, juce::int64 to,
                                           double sampleRate) const
{
    // Windows pass through unchanged unless a mask is active for this very track and leaves
    // something out.
    if (maskPassTrack == nullptr || maskPassTrack != track || maskPassHeard.all)
        return windows;

    if (to > from && sampleRate > 0.0)
    {
        // With a usable range and rate the windows are built anew from the heard spans, at most
        // 120 of them; the given list is the answer when none can be built.
        auto dense = araLive::denseHeardWindows (from, to, sampleRate, maskPassHeard, 120);
        return dense.empty() ? windows : dense;
    }

    // Without a range the given windows are filtered to those lying inside one heard span. If none
    // does, the full list is returned, so a list with windows never comes back empty.
    WindowList inside;
    for (const auto& w : windows)
        if (araLive::insideOneSpan (maskPassHeard, w.first, w.second))
            inside.push_back (w);
    return inside.empty() ? windows : inside;
}

int AlignmentEngine::denseCount (const std::vector<std::pair<juce::int64, juce::int64>>& spans, double sampleRate,
                                 const araLive::HeardMask& mask)
{
    // The set counts a window once even if several spans produce it, so two identical spans add no
    // more than one of them.
    std::set<std::pair<juce::int64, juce::int64>> distinct;
    for (const auto& [s, e] : spans)
        for (const auto& w : araLive::denseHeardWindows (s, e, sampleRate, mask, araLive::kMaxDenseWindows))
            distinct.insert (w);
    return (int) distinct.size();
}
} // namespace ksm
