#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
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

/** Building blocks for transforms whose input is written straight into place.
    rev(i) for i < n (n a power of two, at least 1); null otherwise. Shared, never freed. */
const std::uint32_t* fftBitReversal (size_t n);

/** The transform of x[0..n) whose input already stands in bit-reversed order
    (x[rev(i)] holds input i); the output is in natural order and not scaled. */
void fftBitReversedInput (std::complex<double>* x, size_t n, bool inverse);

/** e^(-2πi·k/n) for k < n/2 (n a power of two, at least 2); null otherwise. */
const std::complex<double>* fftUnitRoots (size_t n);

/** The input of a transform of L points (a power of two) in bit-reversed order:
    x[i] = (a[i]·window[i], b[i]·window[i]) for i < L/2, zeros from there on. Any thread. */
void fftLoadPaddedPair (std::complex<double>* z, size_t L, const float* a, const float* b, const double* window);

/** Power and cross sums of one accumulator, bins 0..L/2; saa null: not summed. */
struct FftPairSums
{
    double* saa = nullptr;
    double* sbb = nullptr;
    std::complex<double>* sab = nullptr;
};

/** Adds |a[k]|², |b[k]|² and conj(a[k])·b[k] into `sums` for k < count (all three
    sums given). Any thread. */
void fftAccumulateCross (const std::complex<double>* a, const std::complex<double>* b, size_t count, const FftPairSums& sums);

/** Adds, for bins k = 0..L/2 of the transform z of two real signals packed as
    a + i·b, with A and B their spectra: |A|², |B|² and conj(A)·B into `pair`, and
    the same for A + B against A - B into `sumDiff`. Any thread. */
void fftAccumulatePair (const std::complex<double>* z, size_t L, const FftPairSums& pair, const FftPairSums& sumDiff);
} // namespace ksm
