/*
 * Keeps a fixed set of sample lanes that are found by key and recycled least recently used first.
 * A lookup hands out the matching lane or an emptied one; the caller fills it, and later reads
 * copy from it by source position.
 */
#include "render/FilterAhead.h"

#include <algorithm>

namespace ksm
{
int FilterAhead::Lane::serve (juce::int64 from, float* out, int n) const noexcept
{
    if (count <= 0 || n <= 0 || from < start || from >= start + count)
        return 0;
    // With start 100 and count 50, a read of 64 from 130 gets 20; the caller makes the rest.
    const int served = (int) std::min<juce::int64> (n, start + count - from);
    std::copy_n (samples.data() + (from - start), served, out);
    return served;
}

void FilterAhead::prepare (int laneCount, int capacity)
{
    laneCapacity = std::max (capacity, 0);
    lanes.resize ((size_t) std::max (laneCount, 0));
    for (auto& lane : lanes)
    {
        lane.key = {};
        lane.start = 0;
        lane.count = 0;
        lane.used = 0;
        lane.samples.assign ((size_t) laneCapacity, 0.0f);
    }
}

void FilterAhead::forget() noexcept
{
    for (auto& lane : lanes)
    {
        lane.key = {};
        lane.count = 0;
    }
}

FilterAhead::Lane* FilterAhead::laneFor (const Key& key) noexcept
{
    Lane* oldest = nullptr;
    for (auto& lane : lanes)
    {
        if (lane.key == key)
        {
            lane.used = ++clock;
            return &lane;
        }
        // Ties go to the earlier lane.
        if (oldest == nullptr || lane.used < oldest->used)
            oldest = &lane;
    }
    if (oldest != nullptr)
    {
        oldest->key = key;
        oldest->count = 0;
        oldest->used = ++clock;
    }
    return oldest;
}
} // namespace ksm
