#pragma once

#include "measure/RobustResult.h"

#include <vector>

namespace ksm
{
/** One relation for several measured object pairs of one pair of tracks or
    files (all in the same lag direction): a weighted-median lag, frame-weighted
    similarity and sharpness, a weighted polarity vote, and the class and weak
    flag of the sure results when they carry enough of the frames. An empty list
    gives the neutral result (class 1, weak); one entry comes back unchanged.
    Entries that hold no frames at all give similarity, sharpness and confidence
    0. Any thread. */
RobustResult combineResults (const std::vector<RobustResult>& results);
} // namespace ksm
