#pragma once

#include "engine/AlignmentEngine.h"

namespace ksm
{
/** The status strip's way to the engine's live listening: finish the
    track's listening into a live result, or stop it keeping what was heard.
    Message thread. */
void finishLiveListening (AlignmentEngine& engine, ARARegionSequence* track);
void stopLiveListening (AlignmentEngine& engine, ARARegionSequence* track);
} // namespace ksm
