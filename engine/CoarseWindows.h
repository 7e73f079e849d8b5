#pragma once

#include "measure/SpecAccum.h"

#include <juce_core/juce_core.h>

#include <complex>
#include <map>
#include <tuple>
#include <vector>

namespace ksm
{
/** The windows the coarse all-pairs pass reads once per object and uses for every pair the
    object takes part in: their mono samples and the 16384-point spectra of their 8192-sample
    hops (hop 4096). A real frame's spectrum is its bins 0 to 8192 mirrored, and the pair
    accumulators read only those, so a window keeps just that half. The kept spectra stay
    within a byte budget; a window read beyond it keeps its samples only and is transformed
    again whenever a pair needs it, which gives the same spectra. Engine thread. */
class CoarseWindows
{
public:
    /** (content hash, start in the audio source, length): objects with the same audio at the
        same place in their source share their windows. */
    using Key = std::tuple<juce::uint64, juce::int64, juce::int32>;

    /** Frame length and transform length of a hop. */
    static constexpr int kFrame = 8192;
    static constexpr int kTransform = 2 * kFrame;
    static constexpr int kHop = 4096;

    explicit CoarseWindows (size_t hopBudgetBytes);

    /** Stores a window that was read, replacing one of the same key. */
    void put (const Key& key, std::vector<float> samples);

    /** The window's samples (null when it was not read) and its hops. The spectra are of full
        length, but of a kept window only bins 0 to kFrame are filled, the ones the pair
        accumulators read; `hops` is reused as it stands, so a caller that looks up window
        after window into the same list allocates only once. */
    const std::vector<float>* lookup (const Key& key, std::vector<HopSpec>& hops) const;

    /** The hops of a window: energy of the raw frame and the transform of the Hann-windowed
        frame followed by kFrame zeros, for frames at 0, kHop, ... that fit. Any thread. */
    static std::vector<HopSpec> hopsOf (const std::vector<float>& samples);

    /** The accumulator of (b, a) made from that of (a, b): every frame pair accumulates the
        same products with the two signals swapped, so its sums are the same numbers with the
        auto-spectra exchanged and the cross-spectrum conjugated. Any thread. */
    static SpecAccum reversed (const SpecAccum& ab);

    /** Bytes of spectra kept now, and the most kept at once. */
    size_t hopBytes() const noexcept { return held; }
    size_t peakHopBytes() const noexcept { return peak; }

private:
    struct HalfHop
    {
        double energy = 0.0;
        std::vector<std::complex<double>> bins; // 0 .. kFrame
    };
    struct Window
    {
        std::vector<float> samples;
        bool hopsKept = false;
        std::vector<HalfHop> hops;
    };

    static size_t bytesOf (const std::vector<HalfHop>& hops) noexcept;

    std::map<Key, Window> windows;
    size_t budget, held = 0, peak = 0;
};
} // namespace ksm
