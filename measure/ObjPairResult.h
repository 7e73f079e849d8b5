#pragma once

#include "measure/RobustResult.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ksm
{
/** One object of a measured pair on the common timeline. */
struct ObjSpan
{
    /** The object's start on the timeline, samples. */
    std::int64_t start = 0;
    /** The sample of its audio source that plays at start. */
    std::int64_t sourceStart = 0;
    /** Length in samples. */
    std::int64_t length = 0;
};

/** One measured object pair (b relative to a). */
struct ObjPairResult
{
    /** The pair's combined result. */
    RobustResult result;
    /** Per window read: its centre on the timeline (samples) and its own result. */
    std::vector<std::pair<double, PairResult>> windowEntries;
    /** The 20 ms envelope accumulator of all windows read. */
    EnvAccum envelope;
    /** Overlap of the two objects on the timeline, seconds. */
    double overlapSeconds = 0.0;
    /** Windows the measurement tried to read. */
    std::int32_t windowsTried = 0;
    /** Windows of which one of the two reads failed. */
    std::int32_t readFailures = 0;
    /** Windows whose own result has similarity ≥ 0.3 and sharpness ≥ 8. */
    std::int32_t confidentCount = 0;
};
} // namespace ksm
