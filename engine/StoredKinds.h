#pragma once

#include "engine/EngineSource.h"
#include "engine/TrackState.h"

#include <map>

namespace ksm::araLive
{
/** The object a window row stands for: the track's object of the row's region, else (a row
    of glued pieces) the track's object named as the row up to `suffix` that starts within
    1 ms of it; null when none. Any thread that owns the map. */
const EngineSource* rowSource (const std::map<ARAPlaybackRegion*, EngineSource>& objects, ARARegionSequence* track,
                               const ObjectInfo& row, const juce::String& suffix);

/** Rows of a track that show spectral data: a correction state, a phase graph, or the same
    between the channels of a two-channel row. Any thread. */
int graphRowsOf (const TrackState& state);
} // namespace ksm::araLive
