#include "grouping/OwnSource.h"

#include <cmath>

namespace ksm
{
const OwnSourceLag& ownSourceOf (const RobustResult& r, bool trackIsB) noexcept
{
    return trackIsB ? r.ownSourceB : r.ownSourceA;
}

bool clearOwnSource (const OwnSourceLag& o) noexcept
{
    return o.measured() && o.similarity >= 0.2f && o.sharpness >= 6.0f;
}

bool followsOtherSource (const RobustResult& r, bool trackIsB) noexcept
{
    const auto& o = ownSourceOf (r, trackIsB);
    return r.frames > 0 && clearOwnSource (o) && std::abs (r.lag - (double) o.lag) > kOwnSourceTolerance;
}

RobustResult onOwnSource (RobustResult r, bool trackIsB) noexcept
{
    if (! followsOtherSource (r, trackIsB))
        return r;
    const auto& o = ownSourceOf (r, trackIsB);
    r.lag = o.lag;
    r.polarity = o.polarity;
    // The lag now rests on a clear measurement of the track's own drum, not on the peak
    // of the other source that the pair's verdict describes.
    r.pairClass = pairClasses::kSameSource;
    r.weakPeak = false;
    return r;
}
} // namespace ksm
