#pragma once

#include "engine/TrackState.h"

namespace ksm
{
/** The results-log line of one track. */
juce::String resultsTrackLine (const TrackState& track);

/** The results-log line of one object row; dynGate is the note of its object's
    dynamic-curve gate (empty: none). */
juce::String resultsObjectLine (const ObjectInfo& row, const juce::String& dynGate);

/** Which measurement decides a row's time and whether it needs a shift:
    "correctable", "in-phase" or "uncertain". */
juce::String resultsTimeState (const ObjectInfo& row);

/** The row's spectral state: "correctable", "in-phase" or "uncertain". */
juce::String resultsSpecState (const ObjectInfo& row);
} // namespace ksm
