#pragma once

#include "engine/AlignmentEngine.h"

namespace ksm
{
/** The key of a group member's low-end memo: its reference, its summary delay to
    1/1000 sample (halves away from zero), and the content hash, timeline start,
    source start and length of every object of the two tracks in the engine's
    object order; never 0. The low-end check and the regroup compute it alike.
    Caller holds stateLock. */
juce::uint64 lowEndMemoKey (const AlignmentEngine& engine, ARARegionSequence* track, ARARegionSequence* reference,
                            double summaryDelay);
} // namespace ksm
