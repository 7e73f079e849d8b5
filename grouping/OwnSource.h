#pragma once

#include "measure/RobustResult.h"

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

/** An own-source lag sharp enough to compare tracks by: measured, similarity at least 0.2,
    sharpness at least 6. A close microphone's own drum comes out so against the overheads
    on nearly every seed of the hard kit (the hi-hat's similarity as low as 0.23), where cells
    without a source of their own (a room's) stay below a sharpness of 6. */
bool sharpOwnSource (const OwnSourceLag& o) noexcept;

/** An own-source lag clear enough for a track's delay to follow, where it also reaches the
    track first (sourceToFollow): sharp, or similarity at least 0.3 with sharpness at least 5,
    as a kick's few low bins come out (5.6 at 0.69). */
bool clearOwnSource (const OwnSourceLag& o) noexcept;

/** How track c stands to track x, from the pair x -> c (c relative to x): +1 when c stands
    back from x, -1 when c is nearer the sources the two hear, 0 undecided. Over the cells
    where each hears its loudest source, c hears x's source later by more than it hears its
    own source earlier; with only one side clear, c later on x's source stands back and c
    earlier on its own source is nearer. Any thread. */
int standing (const RobustResult& xToC) noexcept;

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
    related the two tracks are (similarity, sharpness, windows) stays. Unchanged
    otherwise. Any thread. */
RobustResult onOwnSource (RobustResult r, bool trackIsB) noexcept;
} // namespace ksm
