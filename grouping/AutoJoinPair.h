#pragma once

#include "measure/RobustResult.h"

namespace ksm
{
/** The envelope z-score a pair the spectra call unrelated needs before its envelope counts:
    chance peaks of two unrelated drum recordings stay below 5, the same performance heard
    through very different microphones reaches 8 and more. */
inline constexpr double kUnrelatedEnvelopeZ = 6.0;

/** True when one measured pair is trustworthy enough to join its two tracks into
    a group by itself. A pair without frames joins on a good envelope alone; an
    unrelated one only on an envelope far above chance whose shape agrees; an
    ambiguous one on a good envelope or envelope shape; a sure one unless its
    envelope or shape speaks against a weak peak. Any thread. */
bool autoJoinPair (const RobustResult& r);
} // namespace ksm
