#pragma once

#include "engine/EngineSource.h"
#include "engine/TrackState.h"

#include <map>

namespace ksm::araLive
{
/** Rows of a track that show spectral data: a correction state, a phase graph, or the same
    between the channels of a two-channel row. Any thread. */
int graphRowsOf (const TrackState& state);
} // namespace ksm::araLive
