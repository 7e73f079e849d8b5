#pragma once

#include <array>

namespace ksm
{
/** The system's band-limited fractional delay: a 64-tap sinc under a Kaiser
    window of beta 8, centred on tap 31. Tap t of the kernel for a fraction f
    (0 <= f < 1) weights the sample 31 - t places after the output's. */
struct FractionKernel
{
    static constexpr int kTaps = 64;
    static constexpr int kCentre = 31;
    /** I0(8), the window's normaliser. */
    static constexpr double kI0Beta = 427.56411572180474;

    /** Writes the 64 taps for the fraction f (0 gives the unit impulse at tap 31).
        Any thread; no allocation. */
    static void taps (double f, double* out) noexcept;

    /** The same taps as an array. Any thread; no allocation. */
    static std::array<double, kTaps> of (double f) noexcept
    {
        std::array<double, kTaps> k {};
        taps (f, k.data());
        return k;
    }
};
} // namespace ksm
