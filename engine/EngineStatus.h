#pragma once

#include <juce_core/juce_core.h>

namespace ksm
{
/** The header of a window snapshot. Seen from outside as AlignmentEngine::Status. */
struct EngineStatus
{
    /** A pass is running or its progress bar is still up. */
    bool busy = false;
    /** The user stopped the last pass. */
    bool cancelled = false;
    /** An analysis is requested and waits for the document to settle. */
    bool queued = false;
    juce::String statusText;
    /** Overall progress of the running pass, 0..1. */
    double progress = 0.0;
    /** Tracks taken out of the window. */
    int removedTracks = 0;
    /** Tracks with objects to read again. */
    int rereadTracks = 0;
    /** Objects marked to be read again have waited 15 s or more. */
    bool waitingForAudio = false;
    /** Some track has no result yet or no object, or there is no track. */
    bool noResult = false;
    /** A pass runs or is requested after a first full analysis. */
    bool updateRunning = false;
    /** The window offers a new analysis. */
    bool updateOffered = false;
};
} // namespace ksm
