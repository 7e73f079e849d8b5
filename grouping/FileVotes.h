#pragma once

#include "grouping/VoteRecords.h"

#include <vector>

namespace ksm
{
/** The outcome of a file's delay vote. */
struct FileMajority
{
    /** The confident ballots within 8 samples of the majority delay carry at least 0.6 of their weight. */
    bool ok = false;
    /** Samples. */
    double delay = 0.0;
    /** Weight within 8 samples of the delay over all confident weight, 0..1. */
    double share = 0.0;
    /** Confident ballots: sure, sharpness at least 8 and a positive weight. */
    int confident = 0;
};

/** Matches the files of one track with those of another one to one, heaviest
    edge first (ties by the first file, then the second); edges of no weight
    are never taken. Returns for every first file its matched second file, or
    -1. Any thread. */
std::vector<int> matchFilesBipartite (int firstFiles, int secondFiles, std::vector<BipartiteFileEdge> edges);

/** The weighted median delay of the confident ballots and the weight share
    near it; no majority with fewer than two of them. Any thread. */
FileMajority fileMajorityDelay (std::vector<DelayBallot> ballots);
} // namespace ksm
