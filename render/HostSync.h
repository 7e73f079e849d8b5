#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace ksm
{
/** Proves that the renderer reads the same audio, at the same time and on the
    same channels, as the host plays into the plug-in. The first input is the
    host's block; the second the renderer's unaligned read of the same regions,
    128 samples ahead. Both are collected in windows of 2048 samples and
    compared at lags of -128..128: one confident window at lag 0 verifies the
    render; four confident windows at one other lag move the read offset by it;
    two strongly crossed windows flip the left/right swap. The sums run over
    float lanes (AVX2 where the processor has it) and end in double: they equal
    plain double sums to float rounding. Audio thread; the windows are fixed
    arrays, so nothing is allocated. */
class HostSync
{
public:
    static constexpr int kWindow = 2048;
    static constexpr int kHistory = 256;
    static constexpr int kMaxLag = 128;

    /** One channel compared, nothing proved. */
    HostSync() noexcept { reset (1); }

    /** Starts over with `channels` (1 or 2) compared: windows zeroed, offset,
        swap and every verdict cleared. */
    void reset (int channels) noexcept;
    /** The current window starts again without history; nothing else changes. */
    void restart() noexcept;
    /** Appends n samples of both inputs (two channel pointers each; the second
        of each is used only with two channels) and analyses every completed window. */
    void push (const float* const* first, const float* const* second, int n) noexcept;

    // What the renderer reads (and `changed`, which it clears when it logs).
    int channelCount = 1;
    int fill = 0;
    bool historyValid = false;
    juce::int64 offset = 0;
    int lastLag = 0;
    int sameLag = 0;
    int unverifiedRun = 0;
    int windows = 0;
    bool verified = false;
    bool crossed = false;
    double correlation = 0.0;
    double crossCorrelation = 0.0;
    std::array<int, 2> fineLag {};
    bool changed = false;
    bool resetRequested = false;
    bool swapped = false;
    int crossedRun = 0;

private:
    void analyse() noexcept;
    void endWindow() noexcept;

    std::array<std::array<float, kWindow>, 2> firstWindow {};
    std::array<std::array<float, kWindow + kHistory>, 2> secondWindow {};
};
} // namespace ksm
