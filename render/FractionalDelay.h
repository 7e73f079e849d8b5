#pragma once

namespace ksm
{
/** The renderer's fractional-delay interpolator. For now only its Kaiser-window
    helper, which every Kaiser window of the system shares. */
class FractionalDelay
{
public:
    /** Modified Bessel function of the first kind, order 0: a fixed 30-term
        series, no early stop. */
    static double bessel0 (double x) noexcept;
};
} // namespace ksm
