/*
 * Settles the polarity by summed weight first and then takes the median delay of the winning side
 * alone, so observations of the losing polarity cannot pull the delay. The range and the count
 * still cover both sides.
 */
#include "grouping/UnifyCommon.h"

#include <algorithm>
#include <cmath>

namespace ksm::unify
{
Common common (std::vector<Obs> obs)
{
    Common out;
    // The negated comparison also drops a NaN weight.
    obs.erase (std::remove_if (obs.begin(), obs.end(), [] (const Obs& o) { return ! (o.weight > 0.0) || ! std::isfinite (o.delay); }),
               obs.end());
    if (obs.empty())
        return out;

    double positive = 0.0, negative = 0.0;
    for (const auto& o : obs)
        (o.polarity >= 0 ? positive : negative) += o.weight;
    out.polarity = negative > positive ? -1 : 1;

    std::vector<Obs> side;
    for (const auto& o : obs)
        if ((o.polarity < 0 ? -1 : 1) == out.polarity)
            side.push_back (o);
    std::sort (side.begin(), side.end(), [] (const Obs& a, const Obs& b) { return a.delay < b.delay; });
    double total = 0.0;
    for (const auto& o : side)
        total += o.weight;
    double run = 0.0;
    out.delay = side.back().delay;
    for (const auto& o : side)
    {
        run += o.weight;
        // This is the lower median: equal weights at delays 10 and 20 give 10, not 15. The 1e-12
        // absorbs rounding in the running sum.
        if (run >= 0.5 * total - 1e-12)
        {
            out.delay = o.delay;
            break;
        }
    }

    const auto [lo, hi] = std::minmax_element (obs.begin(), obs.end(), [] (const Obs& a, const Obs& b) { return a.delay < b.delay; });
    out.range = hi->delay - lo->delay;
    out.count = (int) obs.size();
    out.ok = true;
    return out;
}
} // namespace ksm::unify
