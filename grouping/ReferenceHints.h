#pragma once

#include "measure/RobustResult.h"

#include <vector>

namespace ksm
{
/** True when the tracks hear several sources at different places: among the
    triangles of three tracks whose pairs are all good (similarity at least 0.3,
    sharpness at least 6), at least three and a fifth fail to close within 4
    samples. One source heard by every microphone closes every triangle; drums
    heard by their own close microphones do not, since each pair follows the
    drum that dominates it. n * n matrix, read with directedPair. Any thread. */
bool hearsSeveralSources (int n, const std::vector<RobustResult>& matrix);

/** Per track, 1 when it stands back from every source: each of its partners
    (at least three pairs with frames, similarity at least 0.18 and sharpness at
    least 6) hears what they share earlier than it does, by more than a sample,
    as overheads and room microphones do; 0 otherwise. Any thread. */
std::vector<int> distantListeners (int n, const std::vector<RobustResult>& matrix);
} // namespace ksm
