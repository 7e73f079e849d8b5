#pragma once

#include "render/RealFft.h"

#include <array>
#include <complex>
#include <vector>

namespace ksm
{
/** Applies a 2049-tap phase filter without latency: out[i] = Σ m of
    taps[m] · z[i + 2048 - m] for i < n, where z holds the unfiltered render
    from 1024 samples before the first output to 1024 after the last. Two
    forms: the direct sum (taps in ascending order, in float) and an
    overlap-save convolution through 4096-point transforms in double, whose
    output equals the direct sum to within float rounding; `apply` takes the
    faster one for the block length. The transform form keeps the spectra of
    the last few filters, each checked against its taps before use. */
class PhaseConvolver
{
public:
    static constexpr int kTaps = 2049;
    static constexpr int kFftSize = 4096;
    /** Below this many outputs the direct sum is the faster form (see bench/README.md). */
    static constexpr int kDirectBelow = 80;

    /** Allocates the workspace and builds the transform's tables. Not the audio thread. */
    PhaseConvolver();

    /** The faster form for n. Audio thread: no allocation, no lock. */
    void apply (const float* taps, const float* z, float* out, int n) noexcept
    {
        if (n < kDirectBelow)
            direct (taps, z, out, n);
        else
            transformed (taps, z, out, n);
    }

    /** The direct sum. Any thread. */
    static void direct (const float* taps, const float* z, float* out, int n) noexcept;
    /** The overlap-save form. The owner's thread. */
    void transformed (const float* taps, const float* z, float* out, int n) noexcept;

    /** The static delay's 64-tap kernel and the filter as one convolution:
        out[i] = Σ q of g[q] · raw[i + 2111 - q], g = taps ⊛ kernel, where raw
        holds the source moved by the delay's whole samples, from 1024 + 32
        samples before the first output to 1024 + 31 after the last (n + 2111
        samples). The same as the kernel's render followed by the filter, to
        the rounding of the render to float in between. `fraction` names the
        kernel (its spectrum is kept). The owner's thread. */
    void transformedWithKernel (const float* taps, const double* kernel, double fraction, const float* raw, float* out,
                                int n) noexcept;

    /** Samples of raw a kernel-and-filter convolution of n outputs needs. */
    static constexpr int rawLength (int n) noexcept { return n + kTaps + 62; }
    /** Outputs one transform of the kernel-and-filter convolution gives. */
    static constexpr int kKernelHop = kFftSize - (kTaps + 63) + 1;

private:
    using cd = std::complex<double>;
    static constexpr int kHalf = kFftSize / 2;
    static constexpr int kCached = 4;

    struct Spectrum
    {
        std::vector<float> taps;
        std::vector<cd> bins; // kHalf + 1
        bool valid = false;
    };

    const Spectrum& spectrumOf (const float* taps) noexcept;
    /** Valid outputs of x (`available` samples) through a filter of `span` taps whose
        spectrum is first (times second, when given). */
    void overlapSave (const float* x, int available, int span, const cd* first, const cd* second, float* out, int n) noexcept;
    const std::vector<cd>& kernelSpectrum (const double* kernel, double fraction) noexcept;

    std::array<Spectrum, kCached> cache;
    int nextSlot = 0;
    struct KernelSpectrum
    {
        double fraction = -1.0;
        std::vector<cd> bins;
    };
    std::array<KernelSpectrum, kCached> kernels;
    int nextKernel = 0;
    RealFft fft { kFftSize };
    std::vector<cd> product;
};
} // namespace ksm
