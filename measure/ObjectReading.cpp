/*
 * Places analysis windows over a range of samples, hashes sample data and reads audio in chunks
 * into a mono mix with optional copies of the first two channels. Both public window functions
 * share placeWindows and differ only in whether a remainder earns one more window. The functions
 * keep no state between calls; a hash over several blocks is carried on by passing the last value
 * back in.
 */
#include "measure/ObjectReading.h"

#include <cstring>
#include <sched.h>

namespace ksm
{
namespace
{
    WindowList placeWindows (juce::int64 a, juce::int64 b, double minLength, int maxCount, double lengthFactor, bool cover)
    {
        WindowList out;
        const juce::int64 span = b - a;
        // A range shorter than minLength gets no window at all, so callers must handle an empty
        // list.
        if (span < (juce::int64) minLength)
            return out;

        const auto w = (juce::int64) (juce::jmax (lengthFactor, 0.25) * minLength);
        // A window of no samples (a sample rate of 0) or a limit of no windows places nothing.
        if (w < 1 || maxCount < 1)
            return out;

        if (w >= span)
        {
            out.push_back ({ a, span });
            return out;
        }

        // For 12 s at 48 kHz with 5 s windows, plain placing gives 2 windows, at 0 and 336000,
        // with a gap of 2 s; covering gives 3, at 0, 168000 and 336000, which overlap. Once
        // maxCount limits the count, covering can leave gaps too.
        const auto count = juce::jmin (span / w + (cover && span % w != 0 ? 1 : 0), (juce::int64) maxCount);
        if (count < 1)
            return out;
        // A lone window sits in the middle; the division by count - 1 below also needs at least
        // two.
        if (count == 1)
        {
            out.push_back ({ a + (span - w) / 2, w });
            return out;
        }

        out.reserve ((size_t) count);
        // The first window starts at a and the last ends exactly at b. Multiplying before dividing
        // keeps rounding errors from adding up.
        for (juce::int64 i = 0; i < count; ++i)
            out.push_back ({ a + (i * (span - w)) / (count - 1), w });
        return out;
    }
} // namespace

WindowList windowsOver (juce::int64 a, juce::int64 b, double minLength, int maxCount, double lengthFactor)
{
    return placeWindows (a, b, minLength, maxCount, lengthFactor, false);
}

WindowList windowsCovering (juce::int64 a, juce::int64 b, double minLength, int maxCount, double lengthFactor)
{
    return placeWindows (a, b, minLength, maxCount, lengthFactor, true);
}

// Works on the bit patterns in order, so 0.0 and -0.0 hash differently, and hashing two blocks in
// turn equals hashing them joined.
juce::uint64 contentHashAdd (juce::uint64 hash, const float* samples, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
    {
        juce::uint32 bits;
        std::memcpy (&bits, samples + i, sizeof bits);
        hash = (hash ^ (juce::uint64) bits) * kContentHashPrime;
    }
    return hash;
}

// Returns false on a cancel or a failed read, with the outputs filled only up to that chunk. ch1
// and ch2 are written only if both are given and the reader has two channels or more; otherwise
// they keep their old content.
bool readChunked (juce::AudioFormatReader& reader, juce::int64 start, int n, std::vector<float>& mono,
                  std::vector<float>* ch1, std::vector<float>* ch2, const std::atomic<bool>* cancel)
{
    const int channels = (int) reader.numChannels;
    const bool copyOut = channels >= 2 && ch1 != nullptr && ch2 != nullptr;

    // The zeros matter, as the channels are added onto them.
    mono.assign ((size_t) juce::jmax (n, 0), 0.0f);
    if (copyOut)
    {
        ch1->assign (mono.size(), 0.0f);
        ch2->assign (mono.size(), 0.0f);
    }
    if (n < 1)
        return true;

    juce::AudioBuffer<float> buffer (juce::jmax (channels, 1), juce::jmin (n, kReadChunk));
    buffer.clear();
    const float divisor = (float) juce::jmax (channels, 1);

    for (int p = 0; p < n; p += kReadChunk)
    {
        if (cancel != nullptr && cancel->load())
            return false;

        const int m = juce::jmin (n - p, kReadChunk);
        if (! reader.read (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start + p, m))
            return false;

        // Offers other threads a turn after each chunk of a long read.
        sched_yield();

        float* out = mono.data() + p;
        for (int c = 0; c < channels; ++c)
        {
            const float* in = buffer.getReadPointer (c);
            // The mix is the mean of all channels: 0.5 and 0.1 give 0.3.
            for (int k = 0; k < m; ++k)
                out[k] += in[k] / divisor;
        }

        if (copyOut)
        {
            std::memcpy (ch1->data() + p, buffer.getReadPointer (0), (size_t) m * sizeof (float));
            std::memcpy (ch2->data() + p, buffer.getReadPointer (1), (size_t) m * sizeof (float));
        }
    }
    return true;
}
} // namespace ksm
