#pragma once

#include "shell/StereoInsert.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace ksm
{
/** The processor's plug-in state: a little-endian chunk holding the live
    insert's settings, the processor's two state floats, the insert's last
    result and its spectral correction. Version 4 is written; versions 1 to 3
    hold a prefix of its layout and later versions read as version 4.

    A chunk is read whole into this record before anything is applied, so a
    damaged one changes nothing. Message thread. */
struct ProcessorState
{
    /** The version written. */
    static constexpr juce::int32 kVersion = 4;
    /** Bytes of each version's fixed layout: versions 1, 2, 3 and 4 on. */
    static constexpr size_t kLayoutBytes[] = { 9, 17, 55, 56 };
    /** Bytes of the spectral block's fixed fields, before the angle count. */
    static constexpr size_t kSpectrumHeadBytes = 69;

    juce::int32 version = 0;
    bool bypass = false;
    float trim = 0.0f;
    float stateFloatA = 0.0f, stateFloatB = 0.0f;
    bool hasResult = false;
    double lag = 0.0;
    juce::int32 polarity = 1;
    double similarity = 0.0;
    double confidence = 0.0;
    juce::int32 pairClass = 0;
    bool weakPeak = true;
    juce::int32 mode = 0;
    bool hasSpectrum = false;
    /** The stored part of the insert's curve; everything else at its defaults. */
    PhaseCurve curve;
    double lowerEdgeHz = 0.0, upperLimitHz = 0.0;
    /** The stored taps as a filter; null for none. */
    std::shared_ptr<const PhaseFir> fir;

    /** Writes the current version-4 chunk of the insert and the two floats
        into `dest`, which ends up exactly as long as the chunk. Message thread. */
    static void write (StereoInsert& insert, float stateFloatA, float stateFloatB, juce::MemoryBlock& dest);

    /** Reads a chunk of any version. Nothing for an empty block; nothing with
        `damage` set to the reason when the chunk is damaged: shorter than its
        version's layout, a version below 1, counts other than the lengths of
        a curve and a filter or beyond the bytes present, a polarity other
        than ±1, or a trim, lag or tap that is not finite. Any thread. */
    static std::optional<ProcessorState> read (const void* data, size_t size, juce::String& damage);

    /** Applies what the chunk's version carries to the insert and the floats;
        the caller then publishes with StereoInsert::applyParams. Message thread. */
    void applyTo (StereoInsert& insert, float& stateFloatA, float& stateFloatB) const;
};
} // namespace ksm
