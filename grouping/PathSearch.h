#pragma once

#include "grouping/GroupingSettings.h"
#include "measure/RobustResult.h"

#include <functional>
#include <vector>

namespace ksm
{
/** One candidate path from a start track to a target track. */
struct PathCand
{
    /** Delay of the target relative to the start along the path, samples. */
    double delay = 0.0;
    /** Product of the steps' polarities. */
    int pol = 1;
    /** The path's track next to the target. */
    int via = -1;
    /** Intermediate tracks. */
    int hops = 0;
    /** Strength of the path. */
    double score = 0.0;
    /** Intermediate tracks, from next to the target to next to the start. */
    std::vector<int> path;
};

/** The result of a path search. */
struct PathShift
{
    /** A delay was found. */
    bool found = false;
    /** The delay is the direct pair's, or start and target are one track. */
    bool direct = false;
    /** Delay of the target relative to the start, samples. */
    double delay = 0.0;
    /** Polarity of the target relative to the start. */
    int pol = 1;
    /** The path's track next to the target; -1 for a direct result. */
    int via = -1;
    /** Intermediate tracks. */
    int hops = 0;
    /** Intermediate tracks, from next to the target to next to the start. */
    std::vector<int> path;
};

/** The relation from one track to another as a path search sees it. */
struct PathEdge
{
    /** Lag of the second track relative to the first, samples. */
    double lag = 0.0;
    /** Polarity; 0 counts as +1. */
    int pol = 1;
    /** Similarity. */
    double sim = 0.0;
    /** Sharpness. */
    double sharp = 0.0;
    /** The pair may be a step of a path. */
    bool accepted = false;
};

/** The relation from track `from` to track `to`; it must answer for any two
    track indices it is asked about. */
using PathEdgeRule = std::function<PathEdge (int from, int to)>;

/** Prefer two-hop paths near a delay: when set, the two-hop candidates within
    `window` samples of `around` (inclusive) are chosen from first. */
struct PathPreference
{
    bool active = false;
    double around = 0.0;
    double window = 48.0;
};

/** Chooses among candidate paths to `target`: candidates through a track that
    sits within 2.5 samples of the target lose nine tenths of their score when
    another one's via track lies more than 8 samples away; the strongest wins
    (the lower via on equal scores) unless one scoring at least 0.7 of it
    disagrees by more than 16 samples. Found and not direct when chosen. Any thread. */
PathShift choosePathCandidate (std::vector<PathCand> candidates, int target, const PathEdgeRule& edge);

/** The delay of `target` relative to `start` through accepted pairs among the
    members: the direct pair, then two-hop, three-hop and (with at least five
    members holding both tracks) longer paths; an ambiguous choice finds
    nothing. Any thread. */
PathShift shiftThroughAcceptedImpl (int start, int target, const std::vector<int>& members, const PathEdgeRule& edge,
                                    const PathPreference& prefer = {});

/** Path search over measured pairs (n * n, read with directedPair): a pair is
    accepted when sure, not weak and with frames; a sure but weak direct pair
    makes the two-hop paths near its lag preferred. Any thread. */
PathShift shiftThroughAccepted (int start, int target, int n, const std::vector<int>& members,
                                const std::vector<RobustResult>& matrix);

/** Path search over band results (n * n, entries above the diagonal): a pair is
    accepted when it reaches the settings' thresholds. Any thread. */
PathShift shiftThroughAccepted (int start, int target, int n, const std::vector<int>& members,
                                const std::vector<PairResult>& matrix, const GroupingSettings& settings);

/** The looser test of a path step that the regroup uses for its moderate paths:
    frames, and either a spread of at most 24 samples with a sure, clear peak or
    a good similarity and sharpness, or a spread of at most 48 samples with a
    usable similarity. Any thread. */
bool moderatePathLink (const RobustResult& r) noexcept;
} // namespace ksm
