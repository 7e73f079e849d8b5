#include "grouping/AutoJoinPair.h"

namespace ksm
{
bool autoJoinPair (const RobustResult& r)
{
    const auto& e = r.env;
    const bool envGood = e.ok && e.confident && e.zScore >= 3.5 && e.share >= 0.4;
    const bool envBad = e.ok && e.windows >= 3 && (e.zScore < 2.0 || e.share < 0.2);
    const bool shapeGood = r.shapeMeasured && r.shapeCorrelation >= 0.62 && (r.shapePeakRatio >= 1.12 || r.shapeBands >= 2);
    const bool shapeBad = r.shapeMeasured && r.shapeCorrelation < 0.28;

    if (r.frames <= 0)
        return envGood;
    // The spectra say unrelated. Over a few windows the envelope of any two drum
    // recordings peaks somewhere now and then, and so does their shape: only a
    // peak far above that, with the shape agreeing, is the same performance.
    if (r.pairClass == pairClasses::kUnrelated)
        return envGood && e.zScore >= kUnrelatedEnvelopeZ && shapeGood;
    if (r.pairClass != pairClasses::kSameSource)
        return envGood || shapeGood;
    if (r.shapeMeasured && r.confidentWindows <= 0 && r.shapeCorrelation < 0.5 && ! envGood)
        return false;
    if ((envBad || shapeBad) && (r.weakPeak || (! r.evenOdd && r.similarity < 0.45)))
        return false;
    return ! shapeBad || envGood || r.sharpness >= 200.0;
}
} // namespace ksm
