#pragma once

#include <complex>
#include <vector>

namespace ksm
{
/** In-place radix-2 transform of a power-of-two length L. Forward uses
    e^(-2πi·nk/L); inverse uses e^(+2πi·nk/L) and divides by L. Twiddles come from
    tables built once per size and shared by all threads. A length that is not a
    power of two is left unchanged. */
void fft (std::vector<std::complex<double>>& x, bool inverse);

/** The inverse transform (with the 1/L scaling) of a Hermitian spectrum
    (X[L-k] = conj X[k]), whose result is real, through a half-length transform.
    `spectrum` is used as scratch; out receives L real values. */
void fftRealInverse (std::vector<std::complex<double>>& spectrum, std::vector<double>& out);
} // namespace ksm
