/*
 * Finds the relation between two objects from the pair caches first, then from the stash, and by
 * reading audio last. analyseEntry does this for one order of a pair, while analyseBoth lets one
 * measurement serve both orders where their windows and sample rates agree. Both measure through
 * measurePair, which thins out the windows of a long overlap, and hand the result to storeEntry.
 * The pair-cache lock is held for lookups and released before measuring, and a cancelled
 * measurement is not stored.
 */
#include "measure/PairAnalysis.h"

#include "measure/AttackPairAnalysis.h"
#include "platform/ara/Controller.h"

#include <limits>

namespace ksm
{
namespace
{
    // The key holds the distance between the two starts, not the starts themselves: a at 1000 and
    // b at 1480 give 480. Moving both objects together therefore keeps their cached result.
    PairKey keyOf (const EngineSource& a, const EngineSource& b) { return { pairHashOf (a), pairHashOf (b), b.start - a.start }; }

    FullPairKey fullKey (const PairKey& k, juce::int32 windowKey = kFullWindowKey)
    {
        return { std::get<0> (k), std::get<1> (k), std::get<2> (k), windowKey };
    }

    // The same pair seen from b: the hashes change places and an offset of 480 becomes -480.
    PairKey reversed (const PairKey& k) { return { std::get<1> (k), std::get<0> (k), -std::get<2> (k) }; }

    // The overlap is on the host's timeline. With the sample rate as the minimum length and a
    // factor of 5, windows last five seconds and an overlap under one second gives none: at 48 kHz
    // that is 240000 samples a window and at least 48000 of overlap.
    WindowList overlapWindows (const EngineSource& a, const EngineSource& b, int maxCount = 60, bool cover = false)
    {
        const auto from = juce::jmax (a.start, b.start), to = juce::jmin (a.start + a.length, b.start + b.length);
        return cover ? windowsCovering (from, to, a.sampleRate, maxCount, 5.0) : windowsOver (from, to, a.sampleRate, maxCount, 5.0);
    }

    // Carries both the timeline start and the source start, which are needed to turn a timeline
    // window into a position in the audio source.
    ObjSpan spanOf (const EngineSource& o) { return { o.start, o.sourceStart, o.length }; }
} // namespace

ObjPairResult AlignmentEngine::measurePair (const Source& a, const Source& b, const WindowList& windows, bool fallback,
                                            bool choose)
{
    // Both readers are held to the end of the call because the callbacks below keep raw pointers
    // to them.
    const auto readerA = sourceReaders.open (a.audioSource, a.sourceGeneration);
    const auto readerB = sourceReaders.open (b.audioSource, b.sourceGeneration);

    auto reader = [this] (const Source& o, SourceReader* r)
    {
        return [this, &o, r] (std::int64_t position, std::int64_t length, std::vector<float>& out)
        {
            // A missing reader or a length that does not fit an int counts as a failed read; the
            // range check must come before the cast.
            return r != nullptr && length > 0 && length <= std::numeric_limits<int>::max()
                   && readWin (o, *r, position, (int) length, out);
        };
    };
    auto readA = reader (a, readerA.get());
    auto readB = reader (b, readerB.get());

    const int cap = longTakeWindows;
    // All windows are used when the caller asks for no choice, when the cap is below 1 (no cap),
    // or when they already fit it.
    if (! choose || cap < 1 || windows.size() <= (size_t) cap)
        return live::analyseObjectPairAtk (spanOf (a), spanOf (b), a.sampleRate, windows, readA, readB, fallback);
    return live::analyseObjectPairAtk (spanOf (a), spanOf (b), a.sampleRate, spreadOver (windows, a, b, readerA.get(), readerB.get()),
                                       readA, readB, fallback);
}

WindowList AlignmentEngine::spreadOver (const WindowList& windows, const Source& a, const Source& b, SourceReader* readerA,
                                        SourceReader* readerB)
{
    const int cap = longTakeWindows;
    if (cap < 1 || windows.size() <= (size_t) cap)
        return windows;
    // Both objects' level in every window decides which windows are empty; a window that cannot
    // be read counts as empty, and is read again (and counted as failed) only when it is chosen.
    // Each object's windows are read for their level once, whatever the number of its pairs.
    const auto levelsOf = [this, &windows] (const Source& o, SourceReader* r)
    {
        std::vector<double> levels;
        for (const auto& [s, len] : windows)
        {
            double level = 0.0;
            // Window starts are timeline positions and the reader wants source positions. For an
            // object at 96000 whose source start is 24000, a window at 144000 is read at 144000 +
            // 24000 - 96000 = 72000.
            const bool readable = r != nullptr && len > 0 && len <= std::numeric_limits<int>::max()
                                  && windowLevel (o, *r, s + o.sourceStart - o.start, (int) len, level);
            // One level is added for each window, readable or not, so that an index means the same
            // window in both level lists.
            levels.push_back (readable ? level : 0.0);
        }
        return levels;
    };
    const auto levelA = levelsOf (a, readerA), levelB = levelsOf (b, readerB);
    return spreadWindows (windows, sharedFullness (levelA, levelB), cap);
}

WindowList AlignmentEngine::pairWindows (const Source& a, const Source& b, SourceReader* readerA, SourceReader* readerB)
{
    return spreadOver (overlapWindows (a, b), a, b, readerA, readerB);
}

WindowList AlignmentEngine::cellWindows (const Source& a, const Source& b, SourceReader* readerA, SourceReader* readerB)
{
    // A cap below 1 means the usual 60, and a larger one is held to 60.
    const int cap = longTakeWindows < 1 ? 60 : juce::jmin (longTakeWindows, 60);
    // More windows than the cap are thinned by level. Otherwise the covering form is used, which
    // may add a window to close gaps: a 12 s overlap gets three windows instead of two when the
    // cap allows it.
    if (auto all = overlapWindows (a, b); all.size() > (size_t) cap)
        return spreadOver (all, a, b, readerA, readerB);
    return overlapWindows (a, b, cap, true);
}

// Looks for an exact entry, then for the reversed pair, and measures when neither the caches nor
// the stash can answer. When the mask applies, the heard cache is used instead of the full one, so
// results from different window sets stay apart.
AlignmentEngine::CacheEntry AlignmentEngine::analyseEntry (const Source& a, const Source& b)
{
    WindowList heard;
    const bool masked = maskedPairWindows (a, b, heard);
    const auto k = keyOf (a, b);
    const auto rk = reversed (k);

    {
        const EngineScopedLock sl (cacheLock);
        if (masked)
        {
            if (auto it = heardPairCache.find (k); it != heardPairCache.end())
                return it->second;
            if (auto it = heardPairCache.find (rk); it != heardPairCache.end())
            {
                // The mirrored copy is stored under the asked order, so the next request finds it
                // at the first lookup.
                auto m = mirrorEntry (it->second);
                heardPairCache[k] = m;
                return m;
            }
        }
        else
        {
            if (auto it = fullPairCache.find (fullKey (k)); it != fullPairCache.end())
                return it->second;
            if (auto it = fullPairCache.find (fullKey (rk)); it != fullPairCache.end())
            {
                auto m = mirrorEntry (it->second);
                fullPairCache[fullKey (k)] = m;
                return m;
            }
            // Starting from the smallest window key finds the pair's first entry whatever its
            // window key is; samePair then rejects the entry of a different pair that lower_bound
            // may land on.
            const auto lowest = std::numeric_limits<juce::int32>::min();
            if (auto it = fullPairCache.lower_bound (fullKey (k, lowest)); it != fullPairCache.end() && samePair (it->first, k))
                return it->second;
            if (auto it = fullPairCache.lower_bound (fullKey (rk, lowest)); it != fullPairCache.end() && samePair (it->first, rk))
            {
                auto m = mirrorEntry (it->second);
                fullPairCache[fullKey (k)] = m;
                return m;
            }
        }
    }

    // The stash holds full measurements, so a masked request passes it by.
    if (! masked)
    {
        CacheEntry stashed;
        if (takeStashed (a, b, stashed))
            return stashed;
    }

    // Threads that may not read audio fall back to a coarse result, looked up in the given order
    // only, and otherwise get an empty entry.
    if (tlsCacheOnly)
    {
        const EngineScopedLock sl (cacheLock);
        if (auto it = coarsePairCache.find (k); it != coarsePairCache.end())
            return it->second;
        return {};
    }

    // Windows that come from the mask are all measured; only the full overlap may be thinned to
    // longTakeWindows.
    const auto r = masked ? measurePair (a, b, heard, false) : measurePair (a, b, overlapWindows (a, b), false, true);
    // A cancelled read returns false just as a failed one does, so the result may be partial: it
    // is not stored and the failure flag is cleared.
    if (cancelFlag.load())
    {
        pairReadFailed = false;
        return {};
    }
    return storeEntry (a, b, r, masked, (int) heard.size());
}

// Prepares a pair for requests in either order. One measurement is enough because storeEntry also
// files the mirrored result, provided no read failed.
void AlignmentEngine::analyseBoth (const Source& a, const Source& b)
{
    WindowList w1, w2;
    const bool m1 = maskedPairWindows (a, b, w1);
    const bool m2 = maskedPairWindows (b, a, w2);

    // Cache-only threads measure nothing; analyseEntry answers them from the caches.
    if (! tlsCacheOnly && ! m1 && ! m2 && a.sampleRate == b.sampleRate)
    {
        CacheEntry found;
        if (! cachedEntry (a, b, found) && ! cachedEntry (b, a, found))
        {
            // takeStashed has already filled the full cache for both orders, so nothing is left to
            // do.
            if (takeStashed (a, b, found))
                return;
            const auto r = measurePair (a, b, overlapWindows (a, b), true, true);
            if (cancelFlag.load())
            {
                pairReadFailed = false;
                return;
            }
            storeEntry (a, b, r, false, 0);
            return;
        }
    }

    if (! tlsCacheOnly && m1 && m2)
    {
        // Only the heard cache is asked here, in a scope of its own so that the lock is free again
        // before the measurement.
        bool found;
        {
            const EngineScopedLock sl (cacheLock);
            const auto k = keyOf (a, b);
            found = heardPairCache.count (k) != 0 || heardPairCache.count (reversed (k)) != 0;
        }
        // The windows are compared because one measurement can stand for both orders only if both
        // would use the same ones.
        if (w1 == w2 && ! found && a.sampleRate == b.sampleRate)
        {
            const auto r = measurePair (a, b, w1, true);
            if (cancelFlag.load())
            {
                pairReadFailed = false;
                return;
            }
            storeEntry (a, b, r, true, (int) w1.size());
            return;
        }
    }

    // Reached when a result is already cached, on cache-only threads, and when the two orders
    // differ in windows or sample rate.
    analyseEntry (a, b);
}
} // namespace ksm
