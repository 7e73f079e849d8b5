#pragma once

#include "grouping/GroupingSettings.h"
#include "grouping/TrackAlignment.h"
#include "measure/SpecAccum.h"

#include <vector>

namespace ksm
{
/** Groups n tracks that hear the same source, chooses each group's reference
    and gives every member its delay and polarity relative to it.

    `joined` is the n * n matrix (entries above the diagonal) in which the caller
    has decided the pairs: a pair the settings accept joins. `measured` holds the
    same pairs as measured; a weak pair of it joins when one of its tracks has
    another usable link. `measured` of another size than `joined` is replaced by
    `joined`. `forcedGroups` (empty, or one id per track; negative leaves the
    track to the pair tests) joins tracks of equal non-negative ids and keeps
    them from every other join. `pinned` (empty or one flag per track) marks the
    user's reference; the last pinned member of a group is its reference.
    `priorities` rank the reference candidates (higher first, negative avoided;
    tracks past its end have none). A member that neither joins the reference
    directly nor reaches it through accepted pairs keeps delay 0 and score 0.
    Returns one alignment per track, empty for n <= 0. Any thread. */
std::vector<TrackAlignment> groupTracks (int n, const std::vector<PairResult>& joined, const GroupingSettings& settings,
                                         const std::vector<int>& forcedGroups, const std::vector<bool>& pinned,
                                         const std::vector<PairResult>& measured, const std::vector<int>& priorities);
} // namespace ksm
