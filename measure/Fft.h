#pragma once

#include <complex>
#include <vector>

namespace ksm
{
/** In-place radix-2 transform of a power-of-two length L. Forward uses
    e^(-2πi·nk/L); inverse uses e^(+2πi·nk/L) and divides by L. */
void fft (std::vector<std::complex<double>>& x, bool inverse);
} // namespace ksm
