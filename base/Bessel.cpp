/*
 * Builds each series term from the one before, so no factorials are needed.
 */
#include "base/Bessel.h"

namespace ksm
{
double bessel0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 30; ++k)
    {
        const double r = x / (2.0 * k);
        // For x = 2 the terms run 1, 1, 1/4, 1/36.
        term *= r * r;
        sum += term;
    }
    return sum;
}
} // namespace ksm
