#pragma once

namespace ksm
{
/** Modified Bessel function of the first kind, order 0: a fixed 30-term
    series, no early stop. Every Kaiser window of the system shares it, the
    renderer's interpolator too. Any thread. */
double bessel0 (double x) noexcept;
} // namespace ksm
