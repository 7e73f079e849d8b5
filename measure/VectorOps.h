#pragma once

#include <cstddef>

namespace ksm::vec
{
/** Σ a[i]·b[i] over i < n. Uses AVX2/FMA where the processor has them; the order of
    summation differs from a plain loop only by rounding. */
double dot (const double* a, const double* b, size_t n) noexcept;

/** Σ (a[i] - b[i])² over i < n, summed like dot. */
double squaredDistance (const double* a, const double* b, size_t n) noexcept;
} // namespace ksm::vec
