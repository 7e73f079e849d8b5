/*
 * Finds the object a strip row stands for, first by its region and then by track, name and start
 * time.
 */
#include "engine/ObjectRows.h"

#include <cmath>

namespace ksm::araLive
{
namespace
{
    // A row stands for an object whose start lies closer than this, seconds.
    constexpr double kStartTolerance = 0.001;
} // namespace

const EngineSource* rowSource (const std::map<ARAPlaybackRegion*, EngineSource>& objects, ARARegionSequence* track,
                               const ObjectInfo& row, const juce::String& marker)
{
    if (row.region != nullptr)
        if (const auto it = objects.find (row.region); it != objects.end() && it->second.track == track)
            return &it->second;

    // An empty marker, or one the name lacks, leaves the name whole.
    const int cut = marker.isEmpty() ? -1 : row.name.indexOf (marker);
    const auto name = cut >= 0 ? row.name.substring (0, cut) : row.name;
    // Without a positive rate 48000 is assumed: a start of 96000 is 2.0 s and matches a row at
    // 2.0005, not one at 2.002.
    for (const auto& [region, o] : objects)
        if (o.track == track && o.name == name
            && std::abs ((double) o.start / (o.sampleRate > 0.0 ? o.sampleRate : 48000.0) - row.start) < kStartTolerance)
            return &o;
    return nullptr;
}
} // namespace ksm::araLive
