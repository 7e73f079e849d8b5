#pragma once

#include "measure/ObjPairResult.h"

#include <juce_core/juce_core.h>

#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace ksm
{
struct EngineSource;

/** A cached pair result: the first three fields of an ObjPairResult, b
    relative to a. Seen from outside as AlignmentEngine::CacheEntry. */
struct CacheEntry
{
    RobustResult result;
    /** Each measured window: its centre on the timeline (samples) and its own result. */
    std::vector<std::pair<double, PairResult>> windowEntries;
    /** The 20 ms envelope accumulator of the measured windows. */
    EnvAccum envelope;

    CacheEntry() = default;
    /** The cached part of a measured pair. */
    explicit CacheEntry (const ObjPairResult& r) : result (r.result), windowEntries (r.windowEntries), envelope (r.envelope) {}
};

/** The log line of one measured object pair. */
juce::String pairLogLine (const EngineSource& a, const EngineSource& b, const ObjPairResult& r);

/** Window key of every pair this system measures in full (60 windows of 5 s). */
inline constexpr int kFullWindowKey = 60;

/** (hash a, hash b, offset, window key): the key of the full pair cache and the stash. */
using FullPairKey = std::tuple<juce::uint64, juce::uint64, juce::int64, juce::int32>;
/** (hash a, hash b, offset): the key of the heard and coarse pair caches. */
using PairKey = std::tuple<juce::uint64, juce::uint64, juce::int64>;

/** The full key holds the pair key, whatever its window key. Any thread. */
inline bool samePair (const FullPairKey& f, const PairKey& k) noexcept
{
    return std::get<0> (f) == std::get<0> (k) && std::get<1> (f) == std::get<1> (k) && std::get<2> (f) == std::get<2> (k);
}

using FullPairCache = std::map<FullPairKey, CacheEntry>;
using PairCache = std::map<PairKey, CacheEntry>;

/** The entry for (a, b) made from the entry stored for (b, a): every lag
    changes sign and the envelope correlation is reversed. */
CacheEntry mirrorEntry (const CacheEntry& e);

/** The own-source lags of the pair the other way round: the sides change places and
    their lags sign. Any thread. */
inline void mirrorOwnSources (RobustResult& r) noexcept
{
    std::swap (r.ownSourceA, r.ownSourceB);
    for (auto* o : { &r.ownSourceA, &r.ownSourceB })
    {
        o->lag = -o->lag;
        o->pairLag = -o->pairLag;
    }
}
inline void mirrorOwnSources (PairResult&) noexcept {}

/** The relation from track i to track j in a matrix of n * n results of which
    only the entries above the diagonal are filled; the default result for bad
    indices or a matrix of the wrong size. */
template <typename Result>
Result directedPair (const std::vector<Result>& m, int n, int i, int j)
{
    if (i == j || i < 0 || j < 0 || i >= n || j >= n || n < 2 || m.size() != (size_t) n * (size_t) n)
        return Result {};
    if (i < j)
        return m[(size_t) i * (size_t) n + (size_t) j];
    auto r = m[(size_t) j * (size_t) n + (size_t) i];
    r.lag = -r.lag;
    mirrorOwnSources (r);
    return r;
}

/** Copies the entries of a cache that involve the hash `from` under the keys of
    a cut piece: an entry with hash a = from goes to (piece, hash b, offset + dA),
    one with hash b = from to (hash a, piece, offset + dB). Inserts only into free
    keys; returns how many were inserted. */
template <typename Key>
int aliasEntries (std::map<Key, CacheEntry>& cache, juce::uint64 from, juce::uint64 piece, juce::int64 dA, juce::int64 dB)
{
    std::vector<std::pair<Key, CacheEntry>> copies;
    for (const auto& [key, entry] : cache)
    {
        if (std::get<0> (key) == from)
        {
            auto k = key;
            std::get<0> (k) = piece;
            std::get<2> (k) += dA;
            copies.emplace_back (k, entry);
        }
        if (std::get<1> (key) == from)
        {
            auto k = key;
            std::get<1> (k) = piece;
            std::get<2> (k) += dB;
            copies.emplace_back (k, entry);
        }
    }
    int inserted = 0;
    for (auto& [k, e] : copies)
        if (cache.emplace (k, std::move (e)).second)
            ++inserted;
    return inserted;
}
} // namespace ksm
