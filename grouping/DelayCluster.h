#pragma once

#include <vector>

namespace ksm
{
/** One vote for a delay. */
struct DelayObs
{
    /** The voted delay, samples. */
    double delay = 0.0;
    /** How much the vote counts (an object's length, a piece's confidence). */
    double confidence = 0.0;
    /** A second weight factor (the sharpness behind the vote); counts as at least 1. */
    double multiplicity = 1.0;
    /** +1 or -1. */
    int polarity = 1;
};

/** The heaviest group of consistent delay votes. */
struct DelayCluster
{
    /** At least two votes agree and they carry at least 0.45 of the confidence. */
    bool ok = false;
    /** The cluster's delay with the sign the sign vote chose, samples. */
    double delay = 0.0;
    /** The cluster's confidence over all positive confidence. */
    double share = 0.0;
    /** +1 or -1. */
    int polarity = 1;
    /** Votes in the cluster. */
    int members = 0;
    /** The sign vote tied on count and confidence and kept the positive sign. */
    bool tieKeptPositive = false;
    /** How the sign was chosen; "" when no vote ran. */
    const char* reason = "";
};

/** Clusters the votes within 12 samples of each other (a delay beyond 20
    samples also takes votes of about its mirrored size, measured with the wrong
    sign), takes the heaviest, chooses its sign by count and then by confidence,
    and returns the weighted mean of its folded delays near their weighted
    median. Fewer than two votes or no positive confidence give the default.
    Any thread. */
DelayCluster majorityDelayCluster (const std::vector<DelayObs>& votes);
} // namespace ksm
