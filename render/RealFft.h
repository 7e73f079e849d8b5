#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace ksm
{
/** Transforms of real signals of one power-of-two length through the
    system's half-length complex transform, in double, with the workspace and
    tables made at construction: no allocation or lock per call. */
class RealFft
{
public:
    using cd = std::complex<double>;

    /** For signals of `size` samples (a power of two, at least 4). Not the audio thread. */
    explicit RealFft (int size);

    int size() const noexcept { return length; }

    /** Bins 0 .. size/2 of x[0 .. count), zero beyond count (count <= size). The owner's thread. */
    void forward (const float* x, int count, cd* bins) noexcept;
    void forward (const double* x, int count, cd* bins) noexcept;
    /** The real signal (size values, scaled by 1/size) of a spectrum given in bins 0 .. size/2. The owner's thread. */
    void inverse (const cd* bins, double* y) noexcept;
    /** The same signal unscaled, in the transform's own workspace (valid until the
        next call): multiply by unscaledFactor() when reading it. The owner's thread. */
    const double* inverseUnscaled (const cd* bins) noexcept;
    double unscaledFactor() const noexcept { return 1.0 / (double) half; }

private:
    template <typename T>
    void load (const T* x, int count) noexcept;
    void split (cd* bins) noexcept;

    int length, half;
    std::vector<cd> work;
    const std::uint32_t* rev = nullptr;
    const cd* roots = nullptr;
};
} // namespace ksm
