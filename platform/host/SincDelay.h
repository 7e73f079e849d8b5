#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kplat::host
{
/** The host's own fractional delay: a Kaiser-windowed sinc kernel. It is kept
    apart from the plug-in's interpolator on purpose, so that what the host
    plays never shares code with what the plug-in measures or renders. */
class SincDelay
{
public:
    /** Taps on each side of the interpolation point. */
    static constexpr int kHalfTaps = 32;

    /** Kaiser shape parameter of the window. */
    static constexpr double kBeta = 9.0;

    /** Adds `gain` × `in` delayed by `delaySamples` (any real value) to `out`.
        Input outside [0, inLength) counts as silence; output outside
        [0, outLength) is not written. */
    static void addDelayed (const float* in, int inLength, float* out, int outLength,
                            double delaySamples, float gain);

    /** `in` (at `fromRate`) read at `toRate`, as long as the same time; when it
        lowers the rate the kernel widens, so that nothing above the new Nyquist
        folds back. */
    static std::vector<float> resample (const float* in, int inLength, double fromRate, double toRate);

    /** The kernel's value at `t` samples from its centre (0 outside ±kHalfTaps). */
    static double kernel (double t) noexcept;
};
} // namespace kplat::host
