#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <utility>
#include <vector>

namespace ksm
{
/** A window {start, length} in samples; the caller fixes whether start counts
    on the host's timeline or inside an audio source. */
using SampleWindow = std::pair<juce::int64, juce::int64>;
/** Windows in ascending order. */
using WindowList = std::vector<SampleWindow>;

/** Places at most maxCount windows of trunc(max(lengthFactor, 0.25) * minLength)
    samples over [a, b), spread evenly with the first at a and the last ending
    at b; one centred window when only one fits; the whole span when it is not
    longer than a window; none when the span is shorter than trunc(minLength). */
WindowList windowsOver (juce::int64 a, juce::int64 b, double minLength, int maxCount, double lengthFactor);

/** windowsOver, with one window more where those would leave samples of the span between
    them unread (a 12 s span: three windows of 5 s where windowsOver places two), while
    maxCount allows. Any thread. */
WindowList windowsCovering (juce::int64 a, juce::int64 b, double minLength, int maxCount, double lengthFactor);

/** Start value of an object's content hash: its length XOR a fixed seed. */
inline constexpr juce::uint64 kContentHashSeed = 0x14650FB0739D0383ull;
/** The 64-bit FNV prime that every hashed sample is multiplied by. */
inline constexpr juce::uint64 kContentHashPrime = 0x100000001B3ull;

/** The hash of an object of `length` samples before any sample is hashed. */
inline juce::uint64 contentHashStart (juce::int64 length) noexcept
{
    return (juce::uint64) length ^ kContentHashSeed;
}

/** Continues a content hash over n mono samples, whole samples at a time. */
juce::uint64 contentHashAdd (juce::uint64 hash, const float* samples, size_t n) noexcept;

/** Samples read per chunk by readChunked. */
inline constexpr int kReadChunk = 32768;

/** Reads n samples from `start` in chunks of at most kReadChunk, averages all
    channels into `mono` and, when both are given and the reader has two or
    more channels, copies the first two channels out. Before each chunk it
    gives up (false) when `cancel` is set and true; a failed read is false. */
bool readChunked (juce::AudioFormatReader& reader, juce::int64 start, int n, std::vector<float>& mono,
                  std::vector<float>* ch1, std::vector<float>* ch2, const std::atomic<bool>* cancel);
} // namespace ksm
