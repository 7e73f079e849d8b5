#pragma once

#include "measure/RobustResult.h"

#include <vector>

namespace ksm
{
/** A pair good enough for the first round of the spanning tree: frames, a
    spread of at most 24 samples, and a sure clear peak or a good similarity
    with sharpness. Any thread. */
bool isTierOneEdge (const RobustResult& r) noexcept;
/** A weaker pair that the tree may still use when triangles back it up. Any thread. */
bool isTierTwoEdge (const RobustResult& r) noexcept;
/** As for measured pairs, without the spread, class and weak-peak terms. Any thread. */
bool isTierOneEdge (const PairResult& r) noexcept;
/** As for measured pairs, without the spread, class and weak-peak terms. Any thread. */
bool isTierTwoEdge (const PairResult& r) noexcept;

/** The parent of every track in a maximum-similarity spanning tree of the
    group's members rooted at `root` (n * n matrix, read with directedPair);
    -1 for the root and for every track outside its tree. Tier-two pairs enter
    after the tier-one pairs, weighted up or down by how well the triangles they
    close agree. Any thread. */
std::vector<int> maxSimTreeParent (int n, const std::vector<int>& members, int root, const std::vector<RobustResult>& matrix);
/** The same over a band-result matrix. Any thread. */
std::vector<int> maxSimTreeParent (int n, const std::vector<int>& members, int root, const std::vector<PairResult>& matrix);

/** Follows the parents from `track` up to `root`, summing the lags and
    multiplying the polarities of the links; path runs from the track up to and
    including the root. False (delay 0, polarity +1, empty path) when a parent
    is missing, an index lies outside 0..n-1, or n steps do not reach the root.
    Any thread. */
bool treeDelayToRoot (int track, int root, int n, const std::vector<int>& parents, const std::vector<RobustResult>& matrix,
                      double& delay, int& polarity, std::vector<int>& path);
} // namespace ksm
