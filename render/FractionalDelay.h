#pragma once

#include "base/Bessel.h"
#include "base/FractionKernel.h"

#include <vector>

namespace ksm
{
/** The renderer's band-limited fractional delay: a 64-tap sinc under a Kaiser
    window of beta 8. Tap t of the kernel for a delay k + f (k whole, 0 <= f < 1)
    weights the source sample x(n - k + 31 - t). */
struct FractionalDelay
{
    static constexpr int kTaps = FractionKernel::kTaps;
    static constexpr int kCentre = FractionKernel::kCentre;
    /** I0(8), the window's normaliser. */
    static constexpr double kI0Beta = FractionKernel::kI0Beta;

    /** The shared series of the system's Kaiser windows. Any thread. */
    static double bessel0 (double x) noexcept { return ksm::bessel0 (x); }

    /** The kernel for the fraction f (0 gives the unit impulse at tap 31). Any thread; no allocation. */
    static void kernel (double f, double* taps) noexcept;

    /** The static path over `count` outputs: out[i] = polarity · Σ t of
        h[t]·s[i + 63 - t], products and sum in double with the taps in
        ascending order, stored as float. Worked tap by tap over tiles of
        outputs (AVX2 where the processor has it): every output is summed in
        the same order as the plain loop, so the result is the same to the bit.
        Any thread; no allocation. */
    static void applyBlock (const double* taps, const float* s, float* out, int count, int polarity) noexcept;
};

/** The kernel table of the time-varying delay. */
struct VarDelay
{
    static constexpr int kRows = 1025;

    /** 1025 rows of 64 floats, row r the kernel for f = r / 1024, row-major;
        built on first use and kept to the end of the process. Any thread; the
        first call allocates, so the renderer asks for it before it plays. */
    static const std::vector<float>& table();
};
} // namespace ksm
