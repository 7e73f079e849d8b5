#include "grouping/OwnSource.h"

#include "measure/PairCaches.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
const OwnSourceLag& ownSourceOf (const RobustResult& r, bool trackIsB) noexcept
{
    return trackIsB ? r.ownSourceB : r.ownSourceA;
}

namespace
{
    /** The second peak was measured: the record is of this build. */
    bool judgedAgainstChance (const OwnSourceLag& o) noexcept { return o.standout > 0.0f; }

    bool standsOut (const OwnSourceLag& o) noexcept
    {
        return o.standout >= kStandoutFromChance || o.sharpness >= kSharpBeyondChance;
    }
} // namespace

bool clearOwnSource (const OwnSourceLag& o) noexcept
{
    if (o.confirmed)
        return o.measured();
    if (judgedAgainstChance (o))
        return o.measured() && standsOut (o);
    return sharpOwnSource (o) || (o.measured() && o.similarity >= 0.3f && o.sharpness >= 5.0f);
}

bool sharpOwnSource (const OwnSourceLag& o) noexcept
{
    if (o.confirmed)
        return o.measured();
    if (judgedAgainstChance (o))
        return o.measured() && standsOut (o);
    return o.measured() && o.similarity >= 0.2f && o.sharpness >= 6.0f;
}

int standing (const RobustResult& p) noexcept
{
    if (p.frames <= 0)
        return 0;
    // Side a is x, side b is c; each lag is c's against x. A side that is not clear still
    // speaks against a verdict of the other that it would turn round.
    const double onX = p.ownSourceA.lag, onC = p.ownSourceB.lag;
    const bool x = sharpOwnSource (p.ownSourceA), c = sharpOwnSource (p.ownSourceB);
    if (x && c)
        return onX + onC > 1.0 ? 1 : (onX + onC < -1.0 ? -1 : 0);
    if (x)
        return onX > 1.0 && onX + std::min (onC, 0.0) > 1.0 ? 1 : 0;
    if (c)
        return onC < -1.0 && onC + std::max (onX, 0.0) < -1.0 ? -1 : 0;
    return 0;
}

const OwnSourceLag* sourceToFollow (const RobustResult& r, bool trackIsB) noexcept
{
    // A track's own drum reaches it before its partner: a track that hears its loudest cells
    // later hears no source of its own (a room), or the partner is not one that stands back.
    const auto& own = ownSourceOf (r, trackIsB);
    const bool first = trackIsB ? own.lag < -1.0f : own.lag > 1.0f;
    return clearOwnSource (own) && first && r.similarity < kOneSourceSimilarity ? &own : nullptr;
}

bool followsOtherSource (const RobustResult& r, bool trackIsB) noexcept
{
    const auto* o = sourceToFollow (r, trackIsB);
    return r.frames > 0 && o != nullptr && std::abs (r.lag - (double) o->lag) > kOwnSourceTolerance;
}

int confirmedOnTriangle (int t, int reference, int n, const std::vector<RobustResult>& matrix)
{
    const auto direct = directedPair (matrix, n, reference, t);
    const auto& own = direct.ownSourceB;
    if (direct.frames <= 0 || ! own.measured())
        return -1;
    const auto agrees = [&own] (const OwnSourceLag& first, const OwnSourceLag& second)
    {
        return clearOwnSource (first) && clearOwnSource (second) && first.polarity * second.polarity == own.polarity
               && std::abs ((double) first.lag + (double) second.lag - (double) own.lag) <= kTriangleTolerance;
    };
    for (int k = 0; k < n; ++k)
    {
        if (k == t || k == reference)
            continue;
        const auto rk = directedPair (matrix, n, reference, k), kt = directedPair (matrix, n, k, t);
        if (rk.frames <= 0 || kt.frames <= 0)
            continue;
        if (agrees (rk.ownSourceB, kt.ownSourceA) || agrees (rk.ownSourceA, kt.ownSourceB))
            return k;
    }
    return -1;
}

int ownSourceRoutes (const RobustResult& tToR, const RobustResult& tToK, const RobustResult& kToR) noexcept
{
    const auto &tr = tToR.ownSourceA, &tk = tToK.ownSourceA, &kt = tToK.ownSourceB, &kr = kToR.ownSourceA;
    if (tToR.frames <= 0 || tToK.frames <= 0 || kToR.frames <= 0)
        return 0;
    const auto closes = [] (const OwnSourceLag& whole, const OwnSourceLag& first, double firstLag, const OwnSourceLag& second)
    {
        return whole.measured() && first.measured() && second.measured() && whole.polarity == first.polarity * second.polarity
               && std::abs ((double) whole.measuredByPair() - firstLag - (double) second.measuredByPair()) <= kTriangleTolerance;
    };
    // k's own lag against t is the pair t -> k's side b, turned round.
    return (closes (tr, tk, tk.measuredByPair(), kr) ? routes::kThroughTrack : 0)
           | (closes (kr, kt, -(double) kt.measuredByPair(), tr) ? routes::kThroughOther : 0);
}

namespace
{
    /** `grouped` measures the path of `pair` (both of one track): of its polarity, within
        kOwnSourceTolerance, and standing out from chance. */
    bool onPathOf (const OwnSourceLag& pair, const OwnSourceLag& grouped) noexcept
    {
        return pair.measured() && grouped.measured() && grouped.polarity == pair.polarity
               && std::abs ((double) grouped.lag - (double) pair.measuredByPair()) <= kOwnSourceTolerance && standsOut (grouped);
    }
} // namespace

OwnSourceLag overGroupCells (const OwnSourceLag& pair, const OwnSourceLag& grouped) noexcept
{
    if (! pair.measured())
        return pair;
    auto out = pair;
    out.overGroup = true;
    out.pairLag = pair.measuredByPair();
    out.lag = out.pairLag;
    if (onPathOf (pair, grouped))
    {
        out.lag = grouped.lag;
        out.similarity = grouped.similarity;
        out.sharpness = grouped.sharpness;
        out.standout = grouped.standout;
    }
    return out;
}

const OwnSourceLag& clearerOverGroup (const OwnSourceLag& pair, const OwnSourceLag& narrower, const OwnSourceLag& wider) noexcept
{
    const bool clearer = wider.sharpness > narrower.sharpness && wider.standout > narrower.standout;
    return onPathOf (pair, wider) && (clearer || ! onPathOf (pair, narrower)) ? wider : narrower;
}

RobustResult onOwnSource (RobustResult r, bool trackIsB) noexcept
{
    if (! followsOtherSource (r, trackIsB))
    {
        // One path: the own cells measure it without the pull of the other sources on the peak.
        if (const auto* o = r.frames > 0 ? sourceToFollow (r, trackIsB) : nullptr; o != nullptr && o->polarity == (r.polarity < 0 ? -1 : 1))
            r.lag = o->lag;
        return r;
    }
    const auto o = *sourceToFollow (r, trackIsB);
    r.lag = o.lag;
    r.polarity = o.polarity;
    // The lag now rests on a clear measurement of the track's own drum, not on the peak
    // of the other source that the pair's verdict describes.
    r.pairClass = pairClasses::kSameSource;
    r.weakPeak = false;
    return r;
}
} // namespace ksm
