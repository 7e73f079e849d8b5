/*
 * Fills the caller's buffer with a windowed sinc shifted by the fraction, one tap per whole-sample
 * offset.
 */
#include "base/FractionKernel.h"

#include "base/Bessel.h"

#include <cmath>

namespace ksm
{
void FractionKernel::taps (double f, double* out) noexcept
{
    // The general path would leave rounding residue from sin at whole offsets; this branch gives
    // exact zeros.
    if (f == 0.0)
    {
        for (int t = 0; t < kTaps; ++t)
            out[t] = t == kCentre ? 1.0 : 0.0;
        return;
    }
    for (int t = 0; t < kTaps; ++t)
    {
        const double u = (double) (t - kCentre) - f;
        const double sinc = std::abs (u) < 1e-12 ? 1.0 : std::sin (M_PI * u) / (M_PI * u);
        const double r = u / 32.0;
        const double w = std::abs (r) < 1.0 ? bessel0 (8.0 * std::sqrt (1.0 - r * r)) / kI0Beta : 0.0;
        out[t] = sinc * w;
    }
}
} // namespace ksm
