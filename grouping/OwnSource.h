#pragma once

#include "measure/RobustResult.h"

#include <vector>

namespace ksm
{
/** Samples by which a pair's chosen lag may stray from the lag of the track's own source
    and still follow it: another drum's path lies tens of samples away, while two peaks
    of one source's path agree within a fraction of a sample. */
inline constexpr double kOwnSourceTolerance = 3.0;

/** Samples by which a tree path through other members may stray from the lag of the
    track's own source with the reference before the direct pair decides. */
inline constexpr double kTreeOwnSourceTolerance = 1.0;

/** Similarity from which a pair's chosen lag stands whatever its own-source lags say: a pair
    that similar carries nearly all of both tracks' coherent power on that one path, so the
    cells where one side is relatively louder hold a far quieter source (an amplifier its
    partner stands far from), not the one the track hears loudest. Pairs of a close
    microphone and the overheads stay well below it (0.2 to 0.8 on the hard kit). */
inline constexpr double kOneSourceSimilarity = 0.9;

/** The lag of the source the track hears loudest in a pair (b relative to a), with the
    track as b (`trackIsB`) or as a. */
const OwnSourceLag& ownSourceOf (const RobustResult& r, bool trackIsB) noexcept;

/** Peak over the highest peak elsewhere in the search (OwnSourceLag::standout) from which an
    own-source lag stands out from chance: the cells of a measurement without a source of their
    own give two near peaks (a ratio of 1.0 to 1.3), a source of its own a main lobe well above
    the rest. */
inline constexpr float kStandoutFromChance = 1.5f;

/** Sharpness from which an own-source lag stands out whatever its second peak: twice what
    chance reaches over the 20 ms search (about 5), where a strong reflection of the same
    source can come close to the peak. */
inline constexpr float kSharpBeyondChance = 10.0f;

/** An own-source lag that stands out from chance (kStandoutFromChance, kSharpBeyondChance),
    or that a triangle confirms (OwnSourceLag::confirmed, confirmedOnTriangle). Records of older
    builds, which did not measure the second peak, count as before: similarity at least 0.2
    with sharpness at least 6. Any thread. */
bool sharpOwnSource (const OwnSourceLag& o) noexcept;

/** An own-source lag clear enough for a track's delay to follow, where it also reaches the
    track first (sourceToFollow): one that stands out from chance. Records of older builds
    count as before: sharp, or similarity at least 0.3 with sharpness at least 5. */
bool clearOwnSource (const OwnSourceLag& o) noexcept;

/** How track c stands to track x, from the pair x -> c (c relative to x): +1 when c stands
    back from x, -1 when c is nearer the sources the two hear, 0 undecided. Over the cells
    where each hears its loudest source, c hears x's source later by more than it hears its
    own source earlier; with only one side clear, c later on x's source stands back and c
    earlier on its own source is nearer. Any thread. */
int standing (const RobustResult& xToC) noexcept;

/** Samples within which a triangle closes on one source: two measured lags of one path. */
inline constexpr double kTriangleTolerance = 1.0;

/** Whether a triangle through a third track k closes on track t's own-source lag against
    `reference` that does not stand out by itself: the same source's lag through k, from two
    own-source lags that do stand out and agree in polarity, lies within kTriangleTolerance of
    it. Through k's own source (k's own lag against the reference, then k's own lag against t),
    or through the reference's (the reference's own lag against k, then t's own lag against k).
    Two independent estimates of one path agree by chance about once in five hundred over the
    20 ms search. Returns k, or -1. n * n matrix read with directedPair. Any thread. */
int confirmedOnTriangle (int t, int reference, int n, const std::vector<RobustResult>& matrix);

/** The two routes of ownSourceRoutes, as bits. */
namespace routes
{
    /** t's own lag against k plus k's own against r give t's own against r: k hears the source
        t's cells find against it as its own. */
    inline constexpr int kThroughTrack = 1;
    /** k's own lag against t plus t's own against r give k's own against r: t's own lag against
        r lies on k's source (k's source as t's own, or t's own cells holding k's source). */
    inline constexpr int kThroughOther = 2;
} // namespace routes

/** The routes through track k that close on track t's own source (routes::...), from the pairs
    t -> r (r the reference), t -> k and k -> r, each as its pair measured it (measuredByPair), the
    first track as side a; each closes within kTriangleTolerance and in polarity. A lag not measured
    closes nothing. Any thread. */
int ownSourceRoutes (const RobustResult& tToR, const RobustResult& tToK, const RobustResult& kToR) noexcept;

/** The own-source lag `pair` (as the pair measured it) once measured again over the group's
    cells (`grouped`, measured by LoudCells::keepSideAWhere): the lag moves to the grouped one
    where that lies on the pair's path (of its polarity, within kOwnSourceTolerance) and stands
    out from chance, a better measure
    of the same path, and then says how clear it is (similarity, sharpness, standout) as
    measured over those cells; it stays where the fewer cells found another path, or nothing
    that stands out (a lobe of another path, or chance). Either way it is marked overGroup,
    with the pair's own lag kept in pairLag. Not measured stays as it is. Any thread. */
OwnSourceLag overGroupCells (const OwnSourceLag& pair, const OwnSourceLag& grouped) noexcept;

/** Of two measurements over the group's cells, the one to keep: `wider` also narrows the cells
    against members whose source the track's own lag may hold (routes::kThroughOther alone),
    `narrower` does not. Leaving out another source's cells takes a competing peak away and the
    path stands out more; leaving out the track's own source's cells blunts it. So `wider` only
    where it is on the pair's path and, on both counts (sharpness and standout), clearer than
    `narrower` or `narrower` is off the path. Any thread. */
const OwnSourceLag& clearerOverGroup (const OwnSourceLag& pair, const OwnSourceLag& narrower, const OwnSourceLag& wider) noexcept;

/** The loudest source the track's delay in the pair follows: its own where that is clear
    and reaches the track more than a sample before the partner, in a pair less similar than
    kOneSourceSimilarity; null otherwise (a room hears no source of its own, and keeps the
    pair's peak). Any thread. */
const OwnSourceLag* sourceToFollow (const RobustResult& r, bool trackIsB) noexcept;

/** The pair's chosen lag follows another source than the one the track's delay must
    follow (sourceToFollow): that one lies more than kOwnSourceTolerance away. */
bool followsOtherSource (const RobustResult& r, bool trackIsB) noexcept;

/** The pair as the track's delay must read it: where its chosen lag follows another
    source, the lag and polarity of sourceToFollow take its place, and the pair counts as
    sure with a clear peak, since that lag rests on a clear measurement of its own; how
    related the two tracks are (similarity, sharpness, windows) stays. Where the chosen lag
    lies on that source's path already, the lag of sourceToFollow alone takes its place: the
    peak of the whole band is pulled by the other sources, the track's own cells are not.
    Unchanged otherwise. Any thread. */
RobustResult onOwnSource (RobustResult r, bool trackIsB) noexcept;
} // namespace ksm
