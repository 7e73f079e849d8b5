// The head cache's side of the renderer: which head each region needs, the
// queue of head reads and the fill on the read-ahead thread.
#include "render/PlaybackRenderer.h"

#include "base/Log.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace ksm
{
// Works out the span of source samples around the region's start, then, under the lock, queues a
// read of it unless the chain's head covers it or the same job already waits. The source's rate
// must equal the renderer's, so one rate serves for all positions here.
void PlaybackRenderer::queueHead (ARAPlaybackRegion* region)
{
    if (region == nullptr || ! (sampleRate > 0.0))
        return;
    auto* source = region->getAudioSource();
    if (source == nullptr || source->getSampleRate() != sampleRate)
        return;

    // At 48000 Hz a region starting 2 s into the modification gives h = 96000, start = 96000 -
    // 12000 - 1280 = 82720 and end = 96000 + 48000 + 10240 = 154240.
    const auto h = (juce::int64) std::floor (sampleRate * region->getStartInAudioModificationTime() + 0.5);
    auto start = h - (juce::int64) std::floor (0.25 * sampleRate + 0.5) - 1280;
    if (start <= 0)
        start = 0;
    auto end = h + (juce::int64) std::floor (sampleRate + 0.5) + 10240;
    // A region that begins past the last sample ends up with a length of zero or less and queues
    // nothing.
    end = std::min (std::max (end, start), source->getSampleCount());
    const auto length = end - start;
    if (length <= 0 || length > std::numeric_limits<juce::int32>::max())
        return;

    {
        const juce::ScopedLock sl (lock);
        const auto it = chains.find (source);
        const auto* chain = it != chains.end() ? it->second.latest() : nullptr;
        auto* head = chain != nullptr ? chain->head() : nullptr;
        if (head == nullptr || head->covers (start, length))
            return;
        for (const auto& job : headJobs)
            if (job.audioSource == source && job.start == start)
                return;
        std::shared_ptr<ARAAudioSourceReader> reader (
            SourceReaders::openThrough (engine != nullptr ? &engine->sourceReaders : nullptr, source));
        if (reader == nullptr)
            return;
        // The serial ties the job to this chain; useTimeSlice compares it before it stores the
        // samples.
        headJobs.push_back ({ source, std::move (reader), start, (juce::int32) length, chain->serial });
    }
    if (! readAheadThread.isThreadRunning())
        readAheadThread.startThread (juce::Thread::Priority::normal);
    readAheadThread.addTimeSliceClient (&headFill, 0);
    readAheadThread.notify();
}

// Handles at most one job per call: 0 asks for the next call at once, 500 for one in half a
// second. The read runs between two short holds of the lock, so queueHead and chain changes need
// not wait for it.
int PlaybackRenderer::HeadFill::useTimeSlice()
{
    try
    {
        HeadJob job;
        {
            const juce::ScopedLock sl (renderer.lock);
            // Span lists that a read held when they were replaced go now, off the audio thread.
            for (auto& [source, cell] : renderer.chains)
                if (const auto* chain = cell.latest())
                    if (auto* head = chain->head())
                        head->collect();
            if (renderer.headJobs.empty())
                return 500;
            job = std::move (renderer.headJobs.front());
            renderer.headJobs.erase (renderer.headJobs.begin());
        }

        HeadSpan span { job.start, job.length, {} };
        const auto readable = [&job] { return job.reader != nullptr && job.reader->getAudioSource() != nullptr && job.reader->isValid(); };
        bool ok = false;
        if (readable())
        {
            juce::AudioBuffer<float> samples ((int) std::max (1u, job.reader->numChannels), job.length);
            samples.clear();
            // Tested again after the read, so that samples from a reader that went invalid midway
            // are not kept.
            ok = job.reader->read (&samples, 0, job.length, job.start, true, true) && readable();
            if (ok)
                for (int c = 0; c < samples.getNumChannels(); ++c)
                    span.channels.emplace_back (samples.getReadPointer (c), samples.getReadPointer (c) + job.length);
        }
        if (ok)
        {
            // Only into the chain it was read for: a chain made since plays other samples.
            const juce::ScopedLock sl (renderer.lock);
            // If the job was queued for serial 3 and a sample change has since made chain 4, the
            // span is dropped.
            const auto it = renderer.chains.find (job.audioSource);
            const auto* chain = it != renderer.chains.end() ? it->second.latest() : nullptr;
            if (chain != nullptr && chain->serial == job.chain)
                if (auto* head = chain->head())
                    head->addSpan (std::move (span));
        }

        // The job's reader is destroyed on the message thread.
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        // The empty lambda only carries the reader, which dies with the message. callAsync needs a
        // copyable function, and a shared pointer keeps the lambda copyable. Once the message loop
        // is stopping, the reader is freed here instead.
        if (mm != nullptr && ! mm->hasStopMessageBeenSent() && job.reader != nullptr)
            juce::MessageManager::callAsync ([held = std::move (job.reader)] {});
        else
            job.reader.reset();
        return 0;
    }
    catch (const std::exception& e)
    {
        log ("EXCEPTION in head fill: " + juce::String (e.what()) + " (caught, host kept alive)");
    }
    catch (...)
    {
        log ("EXCEPTION in head fill (unknown, caught, host kept alive)");
    }
    return 500;
}
} // namespace ksm
