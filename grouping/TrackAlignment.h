#pragma once

#include <vector>

namespace ksm
{
/** The grouping result of one track: its group, whether it is the group's
    reference, and its delay and polarity relative to that reference. */
struct TrackAlignment
{
    /** Group index in order of first appearance; -1 none. */
    int group = -1;
    /** The track is its group's reference (also set for a track that is alone). */
    bool isReference = false;
    /** The track belongs to a group of two or more tracks. */
    bool grouped = false;
    /** Delay relative to the group reference, samples. */
    double delay = 0.0;
    /** Polarity relative to the reference, +1 or -1. */
    int pol = 1;
    /** 1 for the reference; the similarity behind a member's delay; 0 when none was found. */
    double score = 0.0;
    /** The track next to this one on the path to the reference; -1 for a direct pair. */
    int via = -1;
    /** Intermediate tracks of the path, from next to this track to next to the reference. */
    std::vector<int> path;
};
} // namespace ksm
