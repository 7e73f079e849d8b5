#pragma once

#include <cmath>

namespace ksm::phasemath
{
/** 170°: above it a partial correction blends towards the phase of the mix. */
inline constexpr double kNearHalfTurn = 2.9670597283903604;
/** 10°: the width of that blend. */
inline constexpr double kBlendWidth = 0.17453292519943295;
inline constexpr double kTwoPi = 2.0 * M_PI;

/** Limits to [0, 1]; NaN gives 0. */
inline double clamp01 (double x) noexcept
{
    if (! (x > 0.0))
        return 0.0;
    return x < 1.0 ? x : 1.0;
}

/** Wraps into [-π, π] with the IEEE remainder. */
inline double wrap (double x) noexcept { return std::remainder (x, kTwoPi); }

/** The smooth step t²(3 - 2t). */
inline double smoothStep (double t) noexcept { return t * t * (3.0 - 2.0 * t); }

/** An angle scaled by a partial weight r. Near ±180° a plain scaling would
    pick an arbitrary side, so there it blends towards the phase that the
    partial mix 1 - r + r·e^(iθ) really has. */
inline double scaleAngle (double theta, double r) noexcept
{
    if (std::abs (theta) <= kNearHalfTurn || r <= 0.0 || r >= 1.0)
        return theta * clamp01 (r);
    const double mixed = std::atan2 (r * std::sin (theta), 1.0 - r + r * std::cos (theta));
    const double t = smoothStep (clamp01 ((std::abs (theta) - kNearHalfTurn) / kBlendWidth));
    return (1.0 - t) * theta * r + t * mixed;
}

/** floor / ceil of a bin position, kept inside [lo, hi] before the conversion. */
inline int floorBin (double x, int lo, int hi) noexcept
{
    if (! (x > lo))
        return lo;
    return x < hi ? (int) std::floor (x) : hi;
}

inline int ceilBin (double x, int lo, int hi) noexcept
{
    if (! (x > lo))
        return lo;
    return x < hi ? (int) std::ceil (x) : hi;
}
} // namespace ksm::phasemath
