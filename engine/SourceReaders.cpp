/*
 * Hands out readers of audio sources while keeping the framework's own readers, and the listener
 * lists they enter, on the message thread. admit gives a source its generation, prepare makes its
 * shared reader, open wraps that for other threads, renew replaces it and retire forbids further
 * ones. All of them meet in the gate, whose lock guards the maps and is not recursive. A replaced
 * or dropped reader is therefore moved out under the lock and let go after it, and the lock is
 * released before one method calls another that takes it.
 */
#include "engine/SourceReaders.h"

#include <juce_events/juce_events.h>

namespace ksm
{
namespace
{
    // Used only inside jassert, which release builds drop, hence maybe_unused. Without a message
    // manager there is no thread to tell apart, so the answer is true.
    [[maybe_unused]] bool onMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm == nullptr || mm->isThisTheMessageThread();
    }

    /** The end of a shared reader: on the message thread, where the framework's reader leaves its
        source's listener list. Off it the reader is handed there; only when the message loop has
        stopped (the process ends) does it go where it is. */
    void destroyOnMessageThread (detail::SharedReader* s)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->isThisTheMessageThread() || mm->hasStopMessageBeenSent())
        {
            delete s;
            return;
        }
        try
        {
            // Held by the message: deleted when it is delivered, or with it when it never is.
            std::shared_ptr<detail::SharedReader> held (s);
            if (! juce::MessageManager::callAsync ([held] {}))
                held.reset();
        }
        catch (...)
        {
            // Out of memory: the reader went here, with the holder that could not be made.
        }
    }

    std::shared_ptr<detail::SharedReader> sharedReaderOf (ARAAudioSource* source)
    {
        jassert (onMessageThread());
        // The custom deleter travels with the pointer, so whichever thread drops the last
        // reference, the reader's end goes through destroyOnMessageThread.
        return std::shared_ptr<detail::SharedReader> (new detail::SharedReader (std::make_unique<ARAAudioSourceReader> (source)),
                                                      destroyOnMessageThread);
    }

    /** A reader of a source never added: made, and later destroyed, under the gate's lock. */
    std::shared_ptr<detail::SharedReader> ownReaderOf (const std::shared_ptr<detail::ReaderGate>& gate, ARAAudioSource* source)
    {
        // The deleter holds the gate itself, so the lock still exists when the reader outlives its
        // SourceReaders. It takes that lock, so the last reference must never be dropped by code
        // already holding it.
        return std::shared_ptr<detail::SharedReader> (new detail::SharedReader (std::make_unique<ARAAudioSourceReader> (source)),
                                                      [gate] (detail::SharedReader* s)
                                                      {
                                                          const std::lock_guard<std::mutex> g (gate->lock);
                                                          delete s;
                                                      });
    }
} // namespace

//==============================================================================
SourceReader::SourceReader (std::shared_ptr<detail::SharedReader> s) : juce::AudioFormatReader (nullptr, "ksm source reader"),
                                                                       shared (std::move (s))
{
    // The facts are copied once; a later change of the source does not reach this reader, and a
    // new one has to be opened.
    const auto& r = *shared->reader;
    sampleRate = r.sampleRate;
    numChannels = r.numChannels;
    lengthInSamples = r.lengthInSamples;
    // Samples arrive as 32-bit floats, written through the int pointers that the base class
    // prescribes.
    bitsPerSample = 32;
    usesFloatingPointData = true;
}

SourceReader::~SourceReader() = default;

bool SourceReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                juce::int64 startSampleInFile, int numSamples)
{
    // Engine readers of one source share a single framework reader, so this lock makes their reads
    // take turns; readers of other sources are not held up.
    const std::lock_guard<std::mutex> g (shared->reading);
    return shared->reader->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
}

bool SourceReader::isValid() const noexcept { return shared->reader->isValid(); }

ARAAudioSource* SourceReader::getAudioSource() const noexcept { return shared->reader->getAudioSource(); }

//==============================================================================
SourceReaders::SourceReaders() : gate (std::make_shared<detail::ReaderGate>()) {}

SourceReaders::~SourceReaders()
{
    // Swapped out under the lock and destroyed after it. Readers already given out hold their own
    // reference and stay usable.
    std::map<const ARAAudioSource*, std::shared_ptr<detail::SharedReader>> dropped;
    {
        const std::lock_guard<std::mutex> g (gate->lock);
        dropped.swap (gate->shared);
    }
}

std::unique_ptr<SourceReader> SourceReaders::open (ARAAudioSource* source, juce::uint64 generation) const
{
    if (source == nullptr)
        return nullptr;
    // Declared outside the locked block, because dropping a source's own reader takes the same
    // lock.
    std::shared_ptr<detail::SharedReader> shared;
    {
        const std::lock_guard<std::mutex> g (gate->lock);
        if (gate->gone.count (source) != 0)
            return nullptr;
        const auto known = gate->generations.find (source);
        // A source never added counts as generation 0, so it opens for 0 or kAnyGeneration and is
        // refused for any other number.
        const juce::uint64 current = known != gate->generations.end() ? known->second : 0;
        if (generation != kAnyGeneration && generation != current)
            return nullptr;
        // An added source whose shared reader has not been made yet gets nothing here: making one
        // is left to the message thread, through prepare or renew.
        if (known == gate->generations.end())
            shared = ownReaderOf (gate, source);
        else if (const auto it = gate->shared.find (source); it != gate->shared.end())
            shared = it->second;
    }
    if (shared == nullptr)
        return nullptr;
    return std::unique_ptr<SourceReader> (new SourceReader (std::move (shared)));
}

juce::uint64 SourceReaders::generationOf (const ARAAudioSource* source) const
{
    const std::lock_guard<std::mutex> g (gate->lock);
    const auto it = gate->generations.find (source);
    return it != gate->generations.end() ? it->second : 0;
}

std::unique_ptr<ARAAudioSourceReader> SourceReaders::openThrough (const SourceReaders* readers, ARAAudioSource* source)
{
    jassert (onMessageThread());
    if (source == nullptr)
        return nullptr;
    // The lock can go before the reader is made: retire runs on this same thread, so the source
    // cannot be removed in between.
    if (readers != nullptr)
    {
        const std::lock_guard<std::mutex> g (readers->gate->lock);
        if (readers->gate->gone.count (source) != 0)
            return nullptr;
    }
    return std::make_unique<ARAAudioSourceReader> (source);
}

void SourceReaders::admit (ARAAudioSource* source)
{
    if (source == nullptr)
        return;
    std::shared_ptr<detail::SharedReader> old;
    {
        const std::lock_guard<std::mutex> g (gate->lock);
        gate->gone.erase (source);
        // Counting up before storing makes the first generation 1 and leaves 0 for sources never
        // added. If a source admitted as 1 is retired and another appears at its address, that one
        // gets 2, and copies that recorded 1 are refused by open.
        gate->generations[source] = ++gate->lastGeneration;
        // A shared reader still stored under this address belongs to the earlier generation and
        // must not serve the new one.
        if (const auto it = gate->shared.find (source); it != gate->shared.end())
        {
            old = std::move (it->second);
            gate->shared.erase (it);
        }
    }
}

void SourceReaders::prepare (ARAAudioSource* source)
{
    if (source == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> g (gate->lock);
        if (gate->generations.count (source) == 0)
            return;
        const auto it = gate->shared.find (source);
        // One the host could not serve when it was made is made again once it may read.
        if (it != gate->shared.end() && (it->second->reader->isValid() || ! source->isSampleAccessEnabled()))
            return;
    }
    // renew takes the gate's lock itself, so it is called only after the block above has released
    // it.
    renew (source);
}

void SourceReaders::renew (ARAAudioSource* source)
{
    if (source == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> g (gate->lock);
        if (gate->generations.count (source) == 0)
            return;
    }
    // Made without the gate's lock, so that open on other threads need not wait for the framework.
    // The generation is checked again afterwards, since the lock was free meanwhile; if the source
    // is gone, the new reader is simply dropped.
    auto fresh = sharedReaderOf (source);
    std::shared_ptr<detail::SharedReader> old;
    {
        const std::lock_guard<std::mutex> g (gate->lock);
        if (gate->generations.count (source) == 0)
            return;
        // Creates an empty slot for a source's first reader, in which case old stays null.
        auto& slot = gate->shared[source];
        old = std::move (slot);
        slot = std::move (fresh);
    }
}

bool SourceReaders::renewIfFactsChanged (ARAAudioSource* source)
{
    if (source == nullptr)
        return false;
    {
        const std::lock_guard<std::mutex> g (gate->lock);
        const auto it = gate->shared.find (source);
        // With no shared reader there is nothing to compare; making the first one is up to
        // prepare.
        if (it == gate->shared.end() || it->second == nullptr)
            return false;
        const auto& r = *it->second->reader;
        if (r.sampleRate == source->getSampleRate() && (int) r.numChannels == source->getChannelCount()
            && r.lengthInSamples == source->getSampleCount())
            return false;
    }
    renew (source);
    return true;
}

// Marking the source gone and erasing its generation and reader happen under one lock, so open
// sees either all of it or none. Readers given out earlier keep the shared reader alive until they
// are dropped.
void SourceReaders::retire (ARAAudioSource* source)
{
    if (source == nullptr)
        return;
    std::shared_ptr<detail::SharedReader> old;
    {
        const std::lock_guard<std::mutex> g (gate->lock);
        gate->gone.insert (source);
        gate->generations.erase (source);
        if (const auto it = gate->shared.find (source); it != gate->shared.end())
        {
            old = std::move (it->second);
            gate->shared.erase (it);
        }
    }
}
} // namespace ksm
