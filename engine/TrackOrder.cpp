/*
 * Ranks the tracks once, by sorting a copy of the map's entries with trackLess, and then compares
 * two pointers by rank alone, without looking at the tracks again.
 */
#include "engine/TrackOrder.h"

#include "engine/AlignmentEngine.h"

#include <algorithm>
#include <vector>

namespace ksm
{
DocumentOrder::DocumentOrder (const std::map<ARARegionSequence*, TrackState>& tracks)
{
    std::vector<AlignmentEngine::TrackEntry> order (tracks.begin(), tracks.end());
    std::stable_sort (order.begin(), order.end(), AlignmentEngine::trackLess);
    auto ranks = std::make_shared<std::map<ARARegionSequence*, int>>();
    for (size_t i = 0; i < order.size(); ++i)
        (*ranks)[order[i].first] = (int) i;
    rank = std::move (ranks);
}

bool DocumentOrder::operator() (ARARegionSequence* a, ARARegionSequence* b) const
{
    if (rank != nullptr)
    {
        const auto ia = rank->find (a), ib = rank->find (b);
        const bool ra = ia != rank->end(), rb = ib != rank->end();
        if (ra && rb)
            return ia->second < ib->second;
        // A ranked track goes before an unranked one; two unranked ones fall through to pointer
        // order, so the comparison stays consistent for them.
        if (ra != rb)
            return ra;
    }
    return std::less<ARARegionSequence*>() (a, b);
}
} // namespace ksm
