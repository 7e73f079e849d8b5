// Operations of the engine that later work builds in full: passes of the
// engine thread and the spectral fill of a row.
// Each does the least its callers here rely on, behind its final signature.
#include "engine/AlignmentEngine.h"

#include "platform/ara/Controller.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace ksm
{
bool AlignmentEngine::lowEndPass() { return false; }

void AlignmentEngine::spectralPass (bool force, bool)
{
    // Publishes as the pass does when it ends, so a refit reaches the renderer.
    const EngineScopedLock sl (stateLock);
    if (! force && (cancelFlag.load() || passRunning.load()))
        return;
    publishLocked();
    triggerUpdate();
}

bool AlignmentEngine::specLowPass() { return false; }

void AlignmentEngine::fillSpecInfo (const Source& object, ObjectInfo& row) const
{
    row.crossFir = object.crossFir;
    row.lrFir = object.lrFir;
    row.specState = object.crossMeasureKey == 1 ? 3 : 0;
}
} // namespace ksm
