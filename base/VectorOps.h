#pragma once

#include <cstddef>

namespace ksm::vec
{
/** True when the AVX2/FMA kernels of the pair measurement (these and the FFT's) may run. */
bool fastKernels() noexcept;

/** Makes every kernel take its portable path (for tests of that path); any thread. */
void usePortableKernels (bool on) noexcept;

/** Σ a[i]·b[i] over i < n. Uses AVX2/FMA where the processor has them; the order of
    summation differs from a plain loop only by rounding. */
double dot (const double* a, const double* b, size_t n) noexcept;

/** Σ (a[i] - b[i])² over i < n, summed like dot. */
double squaredDistance (const double* a, const double* b, size_t n) noexcept;

/** out[i] = the natural logarithm of x[i], within 2 units in the last place of
    std::log (positive normal x; others take std::log). A value's logarithm does
    not depend on its place in x. out may be x. Any thread. */
void logs (const double* x, double* out, size_t n) noexcept;

/** out[k] = squaredDistance (a, b + k, n) for k < count, to the last bit, several
    at a time. Any thread. */
void squaredDistances (const double* a, const double* b, size_t n, size_t count, double* out) noexcept;

/** out[l - lagLo] = Σ a[j]·b[j+l] over the j where both lie in [0, m), for lags
    lagLo..lagHi; each equals dot (a + j0, b + j0 + l, length) to the last bit (0
    without overlap). Any thread. */
void laggedDots (const double* a, const double* b, size_t m, int lagLo, int lagHi, double* out) noexcept;
/** y[i] = (float) (gain · Σ h[k]·x[i + taps - 1 - k]) for i < n, the sum in double taken over k
    from 0 up (a multiply, then an add, per tap): an FIR over x[0 .. n + taps - 1). The same to
    the last bit as that loop written plainly, several outputs at a time. Any thread. */
void firFloat (const float* x, const double* h, int taps, int n, double gain, float* y) noexcept;
} // namespace ksm::vec
