#pragma once

#include <memory>
#include <vector>

namespace ksm
{
/** A delay that changes over time: knot positions in samples (ascending) and
    the delay in samples at each knot. No knots means no dynamic curve. Once
    handed to other threads it is held as a shared pointer to a const curve. */
struct DelayCurve
{
    /** Knot positions, samples on the axis of the objects' start and end positions. */
    std::vector<double> times;
    /** Delay at each knot, samples. */
    std::vector<double> delays;

    /** The delay at x: linear between the knots, held outside them, 0 without knots. */
    double valueAt (double x) const noexcept;
};

using DelayCurvePtr = std::shared_ptr<const DelayCurve>;
} // namespace ksm
