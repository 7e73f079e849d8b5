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

/** The lag of the source the track hears loudest in a pair (b relative to a), with the
    track as b (`trackIsB`) or as a. */
const OwnSourceLag& ownSourceOf (const RobustResult& r, bool trackIsB) noexcept;

/** An own-source lag clear enough to decide by: measured, similarity at least 0.2,
    sharpness at least 6. A close microphone's own drum comes out so against the overheads
    on every seed of the hard kit (the hi-hat's as low as 0.23, the kick's 0.22), where cells
    without a source of their own stay below a sharpness of 6. */
bool clearOwnSource (const OwnSourceLag& o) noexcept;

/** The pair's chosen lag follows another source than the track's own: the track's own
    source is clear and lies more than kOwnSourceTolerance away. */
bool followsOtherSource (const RobustResult& r, bool trackIsB) noexcept;

/** The pair as the track's delay must read it: where its chosen lag follows another
    source, the lag and polarity of the track's own source take its place, and the pair
    counts as sure with a clear peak, since that lag rests on a clear measurement of its
    own; how related the two tracks are (similarity, sharpness, windows) stays. Unchanged
    otherwise. */
RobustResult onOwnSource (RobustResult r, bool trackIsB) noexcept;
} // namespace ksm
