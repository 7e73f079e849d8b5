/*
 * Lists a measured pair's delay choices in one form, its own lag at the front.
 */
#include "grouping/LagCandidates.h"

#include <algorithm>

namespace ksm
{
std::vector<LagCand> lagCandidates (const RobustResult& r)
{
    std::vector<LagCand> out;
    if (r.frames <= 0)
        return out;

    // A stored polarity of 0 becomes +1, as LagCand holds a sign.
    out.push_back ({ r.lag, r.similarity, r.sharpness, 0.0, 0.0, r.polarity == 0 ? 1 : r.polarity, 0, -1 });
    // Clamping keeps the loop inside the array whatever count is stored.
    const auto count = std::clamp (r.lagAlternativeCount, 0, (int) r.lagAlternatives.size());
    for (int i = 0; i < count; ++i)
    {
        const auto& a = r.lagAlternatives[(size_t) i];
        out.push_back ({ a.lag, a.similarity, a.sharpness, a.loHz, a.hiHz, a.polarity == 0 ? 1 : a.polarity, a.kind, -1 });
    }
    return out;
}
} // namespace ksm
