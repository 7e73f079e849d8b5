// Stand-ins for the engine's live listening operations until they land: the
// strip calls them through LiveCalls.h.
#include "ui/LiveCalls.h"

#include "engine/EngineLock.h"

namespace ksm
{
void finishLiveListening (AlignmentEngine&, ARARegionSequence*) {}

void stopLiveListening (AlignmentEngine& engine, ARARegionSequence* track)
{
    {
        const EngineScopedLock sl (engine.stateLock);
        if (engine.liveSessions.count (track) == 0)
            return;
        engine.stopLiveLocked (track);
    }
    engine.triggerUpdate();
}
} // namespace ksm
