/*
 * Reorders the vector into bit-reversed order, then merges transforms of doubling length in place,
 * which leaves the result in natural order.
 */
#include "measure/Fft.h"

#include <cmath>

namespace ksm
{
void fft (std::vector<std::complex<double>>& x, bool inverse)
{
    const size_t n = x.size();
    // j counts upwards with its bits mirrored, for n = 8 through 4, 2, 6, 1, 5, 3, 7; swapping
    // only when i < j exchanges each pair once.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double theta = (inverse ? 2.0 : -2.0) * M_PI / static_cast<double> (len);
        const std::complex<double> step (std::cos (theta), std::sin (theta));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (size_t j = 0; j < len / 2; ++j)
            {
                const auto t = w * x[i + j + len / 2];
                x[i + j + len / 2] = x[i + j] - t;
                x[i + j] += t;
                w *= step;
            }
        }
    }

    if (inverse)
        for (auto& v : x)
            v /= static_cast<double> (n);
}
} // namespace ksm
