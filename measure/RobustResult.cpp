/*
 * Grades a pair's similarity and sharpness into three verdicts by threshold tests whose order
 * matters, since the first match returns.
 */
#include "measure/RobustResult.h"

namespace ksm
{
int pairClassOf (double similarity, double sharpness) noexcept
{
    if (similarity >= 0.3 && sharpness >= 8.0)
        return pairClasses::kSameSource;
    if (similarity < 0.15)
        return pairClasses::kUnrelated;
    if (sharpness >= 4.0 || similarity >= 0.3)
        return pairClasses::kAmbiguous;
    return pairClasses::kUnrelated;
}
} // namespace ksm
