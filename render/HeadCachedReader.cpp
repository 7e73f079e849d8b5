/*
 * Serves reads from short stretches of audio held in memory and passes the rest to a read-ahead
 * reader behind it. New stretches arrive by publishing a whole new list, while readers take the
 * current one through a SnapshotCell reader, so a published list is not edited in place. A read
 * that starts in memory also prods the reader behind, so that it can begin buffering before the
 * stretch ends.
 */
#include "render/HeadCachedReader.h"

namespace ksm
{
HeadCachedReader::HeadCachedReader (std::unique_ptr<ReadAheadReader> buffered)
    : juce::AudioFormatReader (nullptr, "ksm head cache"), bufferedReader (std::move (buffered))
{
    sampleRate = bufferedReader->sampleRate;
    lengthInSamples = bufferedReader->lengthInSamples;
    numChannels = bufferedReader->numChannels;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    // AudioFormatReader passes samples as int pointers even when they hold floats, hence the cast.
    for (int c = 0; c < 8; ++c)
        nudgeChannels[c] = reinterpret_cast<int*> (nudge[c]);
}

HeadCachedReader::~HeadCachedReader() = default;

void HeadCachedReader::setTimeouts (int ms) noexcept
{
    timeoutMs.store (ms);
    bufferedReader->setReadTimeout (ms);
}

void HeadCachedReader::addSpan (HeadSpan&& span)
{
    auto next = std::make_unique<SpanList>();
    if (const auto* old = spans.latest())
        for (const auto& s : *old)
            if (! (s.start >= span.start && s.start + s.length <= span.start + span.length))
                next->push_back (s);
    // One removal is enough, because no published list exceeds kMaxSpans.
    if ((int) next->size() >= kMaxSpans)
        next->erase (next->begin());
    next->push_back (std::move (span));
    spans.publish (std::move (next));
}

void HeadCachedReader::collect() { spans.collect(); }

bool HeadCachedReader::covers (juce::int64 start, juce::int64 length) const
{
    // One span must cover the whole range; two that only cover it together do not count.
    if (const auto* list = spans.latest())
        for (const auto& s : *list)
            if (s.start <= start && start + length <= s.start + s.length)
                return true;
    return false;
}

bool HeadCachedReader::inMemory (juce::int64 position) const noexcept
{
    const SnapshotCell<SpanList>::Reader list (spans);
    if (list.get() != nullptr)
        for (const auto& s : *list.get())
            if (s.contains (position))
                return true;
    return false;
}

HeadCachedReader::SpanList HeadCachedReader::spansNow() const
{
    const SnapshotCell<SpanList>::Reader list (spans);
    return list.get() != nullptr ? *list.get() : SpanList();
}

bool HeadCachedReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                    juce::int64 startSampleInFile, int numSamples)
{
    int served = 0;
    if (numSamples > 0)
    {
        const SnapshotCell<SpanList>::Reader list (spans);
        if (list.get() != nullptr)
            for (const auto& s : *list.get())
            {
                if (! s.contains (startSampleInFile))
                    continue;
                // A span of 48000 from 0 gives a read of 512 at 47900 its first 100 samples; the
                // other 412 come from the reader behind.
                served = (int) std::min<juce::int64> (numSamples, s.start + s.length - startSampleInFile);
                const auto from = (size_t) (startSampleInFile - s.start);
                for (int c = 0; c < numDestChannels; ++c)
                    if (auto* dest = reinterpret_cast<float*> (destChannels[c]))
                    {
                        // Destination channels beyond the span's last repeat that last one, so a
                        // mono head fills both sides of a stereo read. contains() has ruled out an
                        // empty channel list.
                        const auto& src = s.channels[(size_t) std::min (c, (int) s.channels.size() - 1)];
                        juce::FloatVectorOperations::copy (dest + startOffsetInDestBuffer, src.data() + from, served);
                    }
                break;
            }
    }
    if (served <= 0)
        return bufferedReader->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                            numSamples);

    servedReads.fetch_add (1);
    // Starts the buffering there without waiting for it.
    bufferedReader->setReadTimeout (0);
    bufferedReader->readSamples (nudgeChannels, (int) std::min (numChannels, 8u), 0, startSampleInFile, 16);
    // The wanted timeout must be back before the remainder is read, or that read would not wait
    // either.
    bufferedReader->setReadTimeout (timeoutMs.load());
    if (served < numSamples)
        return bufferedReader->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer + served,
                                            startSampleInFile + served, numSamples - served);
    return true;
}
} // namespace ksm
