#pragma once

#include "measure/RobustResult.h"

namespace ksm
{
/** True when one measured pair is trustworthy enough to join its two tracks into
    a group by itself. A pair without frames joins on a good envelope alone, an
    unsure one on a good envelope or envelope shape; a sure one joins unless its
    envelope or shape speaks against a weak peak. Any thread. */
bool autoJoinPair (const RobustResult& r);
} // namespace ksm
