// The regroup pass is built by its own work; until then a regroup keeps every
// track's alignment and rows as they are.
#include "engine/AlignmentEngine.h"

namespace ksm
{
void AlignmentEngine::regroupLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
}
} // namespace ksm
