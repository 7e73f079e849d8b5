/*
 * Converts between limit codes, frequencies and slider positions on logarithmic scales from 200 to
 * 20000 Hz. limitPosition and SpecScale::valueAt are inverses outside the snapping ranges, so
 * their constants have to change together.
 */
#include "ui/look/SpecLimit.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    const double kLnDecades = std::log (100.0);

    bool hasZone (double split) { return split > 200.0 && split < 20000.0; }
    double fineHz (int i) { return 200.0 * std::pow (100.0, (double) i / 9999.0); }
    double coarseHz (int c) { return 200.0 * std::pow (100.0, (double) (c - 1) / 99.0); }
} // namespace

double limitAutoPoint (double autoHz) { return std::min (std::max (autoHz, 1500.0), 20000.0); }

int fineLimitCode (double hz)
{
    return 1000 + (int) std::clamp (std::lround (std::log (hz / 200.0) * 9999.0 / kLnDecades), 0L, 9999L);
}

double limitCodeHz (int code, double autoHz)
{
    if (code < 1)
        return 0.0;
    // Goes through the fine code, so auto shows the same frequency as the fine code nearest to it.
    if (code == kAutoLimitCode)
        return fineHz (fineLimitCode (limitAutoPoint (autoHz)) - 1000);
    if (code < 1000)
        return coarseHz (std::min (code, 100));
    return fineHz (std::min (code - 1000, 9999));
}

float limitPosition (double f, double split)
{
    f = std::clamp (f, 200.0, 20000.0);
    if (hasZone (split))
    {
        // With a split at 2000 Hz, 200 Hz maps to 0.08 and 2000 Hz to 0.72; frequencies above it
        // start at 0.76.
        if (split >= f)
            return (float) (0.08 + 0.64 * std::log (f / 200.0) / std::log (split / 200.0));
        return (float) (0.76 + 0.24 * std::log (f / split) / std::log (20000.0 / split));
    }
    return (float) (0.08 + 0.92 * std::log (f / 200.0) / kLnDecades);
}

int SpecScale::valueAt (double t, double autoHz, double tolerance) const
{
    t = std::clamp (t, 0.0, 1.0);
    if (t < 0.048)
        return 0;
    // Positions from 0.048 up to 0.08 count as the scale's lower end, 200 Hz.
    const double tt = std::max (t, 0.08);
    const bool zone = hasZone (split);
    const double r = limitPosition (std::clamp (autoHz, 200.0, 20000.0), split);
    // Tested before the right end, so auto wins when the auto point itself is 20 kHz.
    if (std::abs (tt - r) <= tolerance || (zone && tt >= 0.72 && tt <= 0.76))
        return kAutoLimitCode;
    if (tt >= 1.0 - tolerance)
        return 10999;

    double f;
    if (! zone)
        f = 200.0 * std::pow (100.0, (tt - 0.08) / 0.92);
    else if (tt <= 0.72)
        f = 200.0 * std::pow (split / 200.0, (tt - 0.08) / 0.64);
    else
        f = split * std::pow (20000.0 / split, (tt - 0.76) / 0.24);
    return fineLimitCode (std::clamp (f, 200.0, 20000.0));
}
} // namespace ksm
