#include "grouping/DelayCurve.h"

#include <algorithm>

namespace ksm
{
double DelayCurve::valueAt (double x) const noexcept
{
    const auto n = std::min (times.size(), delays.size());
    if (n == 0)
        return 0.0;
    if (x <= times.front())
        return delays.front();
    if (x >= times[n - 1])
        return delays[n - 1];

    const auto k = (size_t) (std::upper_bound (times.begin(), times.begin() + (std::ptrdiff_t) n, x) - times.begin());
    const double t0 = times[k - 1], t1 = times[k];
    return delays[k - 1] + (delays[k] - delays[k - 1]) * (x - t0) / (t1 - t0);
}
} // namespace ksm
