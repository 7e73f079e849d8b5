#pragma once

#include "grouping/OwnSource.h"
#include "measure/RobustResult.h"

#include <vector>

namespace ksm
{
/** True when the tracks hear several sources at different places: among the
    triangles of three tracks whose pairs are all good (similarity at least 0.3,
    sharpness at least 6), at least three and a tenth fail to close within 4
    samples. One source heard by every microphone closes every triangle; drums
    heard by their own close microphones do not, since each pair follows the
    drum that dominates it. Most triangles of a kit close on its loudest drums
    where every pair is measured on one capsule, so a tenth is already far more than
    a measurement leaves open. Or: in at least three and a tenth of the good pairs whose
    two sides each hear their own loudest source clearly (sharpOwnSource), the two lags lie more
    than 4 samples apart, two sources at two places, whatever the triangles do. n * n
    matrix, read with directedPair. Any thread. */
bool hearsSeveralSources (int n, const std::vector<RobustResult>& matrix);

/** Per track, 1 for the one that stands back from the kit and hears all of it: it stands
    back from at least three partners (standing) and is nearer than none, by both sides'
    own sources standing out from chance and by more than a few samples, except tracks that
    hear no source first against anyone (a room microphone, which hears even its own loudest
    cells after its partners). A pair of capsules in one file (`capsulePairs`, a stereo
    recording of the kit) needs only to stand back from more partners than it is nearer to,
    at least two: a converter's latency on a close microphone moves both of that pair's lags,
    and no latency makes one file hear the kit through two capsules. Among several such, a
    pair of capsules comes first, then one that hears some source first before one that hears
    none (the overheads before a room), then the one whose pairs have the highest upper median
    similarity. 0 for every other track, and for all when none qualifies. n * n matrix, read
    with directedPair; `capsulePairs` empty or n flags. Any thread. */
std::vector<int> distantListeners (int n, const std::vector<RobustResult>& matrix, const std::vector<bool>& capsulePairs = {});
} // namespace ksm
