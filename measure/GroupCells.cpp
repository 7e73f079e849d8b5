/*
 * Turns signals into compact per-bin levels and marks the time-frequency cells where one track
 * stands out against others. bandLevels cuts the signals into overlapping windowed frames,
 * transforms two real signals at once and appends one row of levels per frame. groupCells takes
 * such rows by pointer, so tracks must be paired frame by frame and share one width. Because
 * levels are logarithmic, a power ratio there is a plain integer difference, which lets the median
 * be found by counting instead of sorting.
 */
#include "measure/GroupCells.h"

#include "base/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ksm
{
std::uint16_t BandLevels::levelOf (double power) noexcept
{
    // Written as a negation so that NaN gets level 0 along with zero and negative powers.
    if (! (power > 0.0))
        return 0;
    // A power of 1 is 0 dB and becomes 30000; the clamp tops out at 65535, which is 355.35 dB.
    const double hundredths = std::round (100.0 * (10.0 * std::log10 (power) - kFloorDb));
    return (std::uint16_t) std::clamp (hundredths, 0.0, 65535.0);
}

void bandLevels (const SpecAccum& shape, double fs, const float* x, const float* y, size_t n, BandLevels& intoX,
                 BandLevels* intoY)
{
    int kLo = 0, kHi = 0;
    shape.bandBins (fs, shape.settings.loHz, shape.settings.hiHz, kLo, kHi);
    const int width = std::max (kHi - kLo + 1, 0);
    // The width is set even when nothing is appended below, so frames() and frame() have a valid
    // row length.
    intoX.width = width;
    if (intoY != nullptr)
        intoY->width = width;
    const auto N = (size_t) shape.n, L = (size_t) shape.paddedSize;
    if (x == nullptr || width == 0 || fftBitReversal (L) == nullptr)
        return;
    thread_local std::vector<std::complex<double>> z;
    thread_local std::vector<float> silence;
    z.resize (L);
    silence.assign (N, 0.0f);
    // The test on n keeps the unsigned subtraction from wrapping when the signal is shorter than
    // one frame.
    const size_t frames = n >= N ? (n - N) / (size_t) shape.hop + 1 : 0;
    intoX.levels.reserve (intoX.levels.size() + frames * (size_t) width);
    if (intoY != nullptr)
        intoY->levels.reserve (intoY->levels.size() + frames * (size_t) width);
    for (size_t d = 0; d + N <= n; d += (size_t) shape.hop)
    {
        fftLoadPaddedPair (z.data(), L, x + d, y != nullptr ? y + d : silence.data(), shape.window.data());
        fftBitReversedInput (z.data(), L, false);
        for (int i = 0; i < width; ++i)
        {
            // The two real spectra of x + i·y.
            const size_t k = (size_t) (kLo + i);
            // For real x and y, zk + zm is 2X and zk - zm is 2iY, hence the factor 0.25 on the
            // squared magnitudes. The mask wraps L - k back to 0 when k is 0.
            const auto zk = z[k], zm = std::conj (z[(L - k) & (L - 1)]);
            intoX.levels.push_back (BandLevels::levelOf (0.25 * std::norm (zk + zm)));
            if (intoY != nullptr)
                intoY->levels.push_back (BandLevels::levelOf (0.25 * std::norm (zk - zm)));
        }
    }
}

std::vector<char> groupCells (const std::vector<const std::uint16_t*>& track,
                              const std::vector<std::vector<const std::uint16_t*>>& others, int width,
                              const std::vector<char>* inFewer, std::vector<char>* fewer)
{
    const size_t frames = track.size(), w = (size_t) std::max (width, 0);
    std::vector<char> allowed (frames * w, 1);
    // Filled before the early return, so the caller gets a fresh result even with no frames.
    if (fewer != nullptr)
        fewer->assign (frames * w, 1);
    if (frames == 0)
        return allowed;
    // A block of bins at a time, frame after frame, so that every step reads and writes each
    // frame's block in one piece. The median of a bin is the (frames / 2)-th smallest of its
    // level differences (each within ±65535), found exactly by counting their high bits, then
    // the low bits of those in the bucket that holds it.
    constexpr size_t kBlock = 32, kHigh = 256, kLowBits = 9, kLow = size_t { 1 } << kLowBits;
    // Subtracting the least difference makes it an index from 0 to 131070, whose high part is at
    // most 255 and so fits kHigh.
    constexpr int kLeast = -65535;
    std::vector<int> ratios (kBlock * frames);
    std::vector<std::uint32_t> high (kBlock * kHigh), low (kBlock * kLow);
    std::array<size_t, kBlock> bucket {}, below {};
    std::array<int, kBlock> medians {};
    const size_t k = frames / 2;
    for (size_t m = 0; m < others.size(); ++m)
    {
        const auto& other = others[m];
        // A member with another frame count cannot be paired, so it restricts nothing.
        if (other.size() != frames)
            continue;
        char* const alsoInto = fewer != nullptr && inFewer != nullptr && m < inFewer->size() && (*inFewer)[m] != 0 ? fewer->data() : nullptr;
        for (size_t first = 0; first < w; first += kBlock)
        {
            const size_t count = std::min (kBlock, w - first);
            std::fill (high.begin(), high.end(), 0u);
            std::fill (low.begin(), low.end(), 0u);
            for (size_t f = 0; f < frames; ++f)
            {
                int* ratio = ratios.data() + f * kBlock;
                const auto* a = track[f] + first;
                const auto* b = other[f] + first;
                for (size_t i = 0; i < count; ++i)
                {
                    ratio[i] = (int) a[i] - (int) b[i];
                    ++high[i * kHigh + ((size_t) (ratio[i] - kLeast) >> kLowBits)];
                }
            }
            for (size_t i = 0; i < count; ++i)
            {
                size_t at = 0, n = 0;
                // Stops at the bucket holding the zero-based rank k; the counts sum to frames,
                // which exceeds k, so the index stays in range.
                while (n + high[i * kHigh + at] <= k)
                    n += high[i * kHigh + at++];
                bucket[i] = at;
                below[i] = n;
            }
            for (size_t f = 0; f < frames; ++f)
            {
                const int* ratio = ratios.data() + f * kBlock;
                for (size_t i = 0; i < count; ++i)
                {
                    const auto u = (size_t) (ratio[i] - kLeast);
                    if ((u >> kLowBits) == bucket[i])
                        ++low[i * kLow + (u & (kLow - 1))];
                }
            }
            for (size_t i = 0; i < count; ++i)
            {
                size_t at = 0, n = below[i];
                while (n + low[i * kLow + at] <= k)
                    n += low[i * kLow + at++];
                // Joins both parts and removes the offset: bucket 128 with low part 499 is 66035,
                // a difference of 500.
                medians[i] = kLeast + (int) ((bucket[i] << kLowBits) | at);
            }
            for (size_t f = 0; f < frames; ++f)
            {
                const int* ratio = ratios.data() + f * kBlock;
                char* flags = allowed.data() + f * w + first;
                char* also = alsoInto != nullptr ? alsoInto + f * w + first : nullptr;
                for (size_t i = 0; i < count; ++i)
                    if (ratio[i] < medians[i])
                    {
                        flags[i] = 0;
                        if (also != nullptr)
                            also[i] = 0;
                    }
            }
        }
    }
    return allowed;
}
} // namespace ksm
