#pragma once

#include "measure/RobustResult.h"

#include <vector>

namespace ksm
{
/** The pair correlates more than chance does: frames and a similarity of at least 0.1. A
    sharp peak alone is not enough: a chance peak against a signal two related tracks share
    comes back in both their pairs at their own relative lag. Any thread. */
inline bool hasSimilarity (const RobustResult& r) noexcept { return r.frames > 0 && r.similarity >= 0.1; }

/** True when a third track confirms the delay from `reference` to `track` within
    12 samples: it sits at about the same delay from the reference, or its own
    pairs with both close the triangle (n * n matrix, read with directedPair).
    Every pair it reads must have similarity (hasSimilarity). No pair whose peak follows
    another source than the track's own (followsOtherSource) takes part, so a lag locked
    on another drum's path is not confirmed by pairs that measure that drum too. Any
    thread. */
bool confirmByPeers (int track, int reference, int n, const std::vector<RobustResult>& matrix);

/** True when the reference sounds distant or roomy: the upper median of its
    usable similarities to the other tracks (at least two of them) lies below
    0.45. Any thread. */
bool reverberantReference (int reference, int n, const std::vector<RobustResult>& matrix);
} // namespace ksm
