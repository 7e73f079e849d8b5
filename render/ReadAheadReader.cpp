/*
 * Serves audio from a fixed set of memory blocks that a background time slice fills from the
 * source. readSamples stores the position it starts at and copies from the blocks that hold its
 * samples; fillNext takes that position and loads the nearest missing block from there on. The two
 * sides coordinate through atomics: a block's start publishes it, -1 withdraws it, and
 * readersInside shows the fill that a copy may be running. The client is registered once the
 * blocks exist and leaves before they go.
 */
#include "render/ReadAheadReader.h"

namespace ksm
{
ReadAheadReader::ReadAheadReader (juce::AudioFormatReader* sourceReader, juce::TimeSliceThread& timeSliceThread,
                                  int samplesToBuffer)
    : juce::AudioFormatReader (nullptr, sourceReader->getFormatName()), source (sourceReader), thread (timeSliceThread)
{
    sampleRate = source->sampleRate;
    lengthInSamples = source->lengthInSamples;
    numChannels = source->numChannels;
    metadataValues = source->metadataValues;
    bitsPerSample = 32;
    usesFloatingPointData = true;

    // The division drops the remainder and one block is added: 100000 samples give 1 + 3 = 4
    // blocks, and zero or less still gives one.
    const int count = 1 + std::max (samplesToBuffer, 0) / kBlockSamples;
    for (int i = 0; i < count; ++i)
    {
        auto b = std::make_unique<Block>();
        b->buffer.setSize ((int) std::max (1u, numChannels), kBlockSamples);
        b->buffer.clear();
        blocks.push_back (std::move (b));
    }
    thread.addTimeSliceClient (this);
}

ReadAheadReader::~ReadAheadReader()
{
    thread.removeTimeSliceClient (this);
}

// The start is loaded once and handed back in from, since the fill thread may set it to -1 right
// after the test.
const ReadAheadReader::Block* ReadAheadReader::blockContaining (juce::int64 position, juce::int64& from) const noexcept
{
    for (const auto& b : blocks)
    {
        const auto s = b->start.load (std::memory_order_seq_cst);
        if (s >= 0 && position >= s && position < s + kBlockSamples)
        {
            from = s;
            return b.get();
        }
    }
    return nullptr;
}

bool ReadAheadReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    const auto startTime = juce::Time::getMillisecondCounter();
    clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);
    // What lies outside the source is zero already: only the inside is read.
    if (startSampleInFile < 0)
    {
        const auto skip = (int) std::min<juce::int64> (-startSampleInFile, numSamples);
        startOffsetInDestBuffer += skip;
        numSamples -= skip;
        startSampleInFile = 0;
    }
    numSamples = (int) std::max<juce::int64> (0, std::min<juce::int64> (numSamples, lengthInSamples - startSampleInFile));

    // Stored before the first lookup, so that a read that has to wait has already pointed the fill
    // at its place.
    nextReadPosition.store (startSampleInFile);
    bool allRead = true;
    while (numSamples > 0)
    {
        // Counted in before the lookup, while the fill withdraws a block before it looks at the
        // count. In sequentially consistent order at least one side sees the other, so samples are
        // not overwritten during the copy.
        readersInside.fetch_add (1, std::memory_order_seq_cst);
        juce::int64 from = 0;
        if (const auto* block = blockContaining (startSampleInFile, from))
        {
            const int offset = (int) (startSampleInFile - from);
            // A read can cross blocks: 512 samples from 32700 take 68 here and 444 from the next
            // block.
            const int count = std::min (numSamples, kBlockSamples - offset);
            for (int c = 0; c < numDestChannels; ++c)
                if (auto* dest = reinterpret_cast<float*> (destSamples[c]))
                {
                    if (c < (int) numChannels)
                        juce::FloatVectorOperations::copy (dest + startOffsetInDestBuffer,
                                                           block->buffer.getReadPointer (c, offset), count);
                    else
                        juce::FloatVectorOperations::clear (dest + startOffsetInDestBuffer, count);
                }
            allRead = allRead && block->complete.load (std::memory_order_seq_cst);
            readersInside.fetch_sub (1, std::memory_order_seq_cst);
            startOffsetInDestBuffer += count;
            startSampleInFile += count;
            numSamples -= count;
            continue;
        }
        // Left before waiting: the fill would not load the missing block while the count is above
        // zero.
        readersInside.fetch_sub (1, std::memory_order_seq_cst);

        const int timeout = timeoutMs.load();
        if (timeout >= 0 && juce::Time::getMillisecondCounter() >= startTime + (juce::uint32) timeout)
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (auto* dest = reinterpret_cast<float*> (destSamples[c]))
                    juce::FloatVectorOperations::clear (dest + startOffsetInDestBuffer, numSamples);
            return false;
        }
        juce::Thread::yield();
    }
    return allRead;
}

bool ReadAheadReader::fillNext()
{
    // Rounded down to the block grid: position 100000 gives 98304, and four blocks then reach to
    // 229376 if the source is that long.
    const auto wanted = (nextReadPosition.load() / kBlockSamples) * kBlockSamples;
    const auto end = std::min<juce::int64> (lengthInSamples, wanted + (juce::int64) blocks.size() * kBlockSamples);
    const auto inRange = [&] (juce::int64 s) { return s >= wanted && s < end; };

    for (auto p = wanted; p < end; p += kBlockSamples)
    {
        juce::int64 from = 0;
        if (blockContaining (p, from) != nullptr)
            continue;
        // The block to refill: one that holds nothing, else one outside the range.
        Block* victim = nullptr;
        for (auto& b : blocks)
        {
            const auto s = b->start.load();
            if (s < 0 || ! inRange (s))
            {
                victim = b.get();
                if (s < 0)
                    break;
            }
        }
        if (victim == nullptr)
            return false;
        victim->start.store (-1, std::memory_order_seq_cst);
        // A read that found the block before it went is still copying: come back soon.
        if (readersInside.load (std::memory_order_seq_cst) != 0)
            return true;
        const bool ok = source->read (&victim->buffer, 0, kBlockSamples, p, true, true);
        // The start is stored last, so a read that finds the block also finds its samples and
        // flag. A failed read is published too: readSamples then returns false instead of waiting
        // for it.
        victim->complete.store (ok, std::memory_order_seq_cst);
        victim->start.store (p, std::memory_order_seq_cst);
        return true;
    }
    return false;
}

int ReadAheadReader::useTimeSlice()
{
    // Soon after a fill, else a short look every 10 ms for a new position.
    return fillNext() ? 1 : 10;
}
} // namespace ksm
