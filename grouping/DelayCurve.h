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

/** Two knots at t0 and t1 (t0 + 1 when t1 is not after t0), both at `delay`. Any thread. */
DelayCurve flatDelayCurve (double t0, double t1, double delay);

/** The part of the curve over [a, b]: knots at a and b with the curve's values
    there and every knot more than one sample inside; no knots when a is not
    before b or the curve has none. Any thread. */
DelayCurve sliceDelayCurve (const DelayCurve& curve, double a, double b);

/** The upper median of the absolute steps between successive knot delays;
    0 below two knots. Any thread. */
double curveStepScatter (const DelayCurve& curve);

/** Makes the curve reach back to a and out to b by holding its end delays;
    a curve without knots stays as it is. Any thread. */
void extendDelayHold (DelayCurve& curve, double a, double b);
} // namespace ksm
