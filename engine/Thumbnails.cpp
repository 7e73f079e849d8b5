// Object waveforms for the window that the full analysis did not build: from
// the memo of waveforms already made, or by a light read of four short slices
// per column, at most one step every two seconds and never during an analysis.
#include "engine/AlignmentEngine.h"

#include "platform/ara/Controller.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"

namespace ksm
{
namespace
{
    constexpr int kThumbnailColumns = 256;
    constexpr juce::uint32 kThumbnailThrottleMs = 2000;
    constexpr juce::int64 kMaxSlice = 1024;
    /** A key is read at most this many times before it is given up. */
    constexpr int kMaxLightReads = 5;

    // Objects with the same source id and source range get equal keys, so they share one memo
    // entry and one read.
    AlignmentEngine::ObjectKey keyOf (const EngineSource& o) { return { o.sourceId.toStdString(), o.sourceStart, o.sourceEnd }; }
} // namespace

// Works in three stages: jobs are gathered under stateLock, the audio is read without it, and each
// finished waveform is stored under it again. Slow reads therefore do not block other users of the
// lock.
void AlignmentEngine::envPass()
{
    struct Job
    {
        ARAPlaybackRegion* region = nullptr;
        ARAAudioSource* source = nullptr;
        juce::uint64 generation = 0;
        juce::int64 sourceStart = 0, length = 0;
        ObjectKey key;
    };

    const auto now = kplat::sys::nowMs32();
    if (kplat::sys::msSince (now, lastThumbnailPass) < kThumbnailThrottleMs)
        return;
    // Stamped before the lock is tried, so a step that finds the lock taken also waits out the
    // full interval.
    lastThumbnailPass = now;

    std::vector<Job> jobs;
    int fromMemo = 0;
    {
        const EngineScopedTryLock sl (stateLock);
        if (! sl.isLocked() || analysisRequested || passRunning.load())
            return;
        for (auto& [region, o] : objects)
        {
            if (! o.peakEnvelope.empty() || o.audioSource == nullptr || o.length <= 0)
                continue;
            const auto key = keyOf (o);
            // A memo hit costs no read. Otherwise the insert succeeds only for a key not yet
            // tried, which keeps two objects with one key from queueing twice.
            if (const auto memo = envelopes.find (key); memo != envelopes.end() && ! memo->second.first.empty())
            {
                o.peakEnvelope = memo->second.first;
                o.rmsEnvelope = memo->second.second;
                ++fromMemo;
            }
            else if (o.audioSource->isSampleAccessEnabled() && thumbnailTried.insert (key).second)
                jobs.push_back ({ region, o.audioSource, o.sourceGeneration, o.sourceStart, o.length, key });
        }
    }
    if (fromMemo > 0)
        log ("thumbnails: " + juce::String (fromMemo) + " object waveform(s) taken from the thumbnail memo");
    if (jobs.empty())
        return;

    const double started = kplat::sys::nowMsHiRes();
    passProgress.exchange (-1.0);
    passKind.exchange (1);
    int built = 0, unreadable = 0, silent = 0;
    juce::int64 samplesRead = 0;

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        passProgress.exchange ((double) i / (double) jobs.size());
        bool requested;
        {
            const EngineScopedLock sl (stateLock);
            requested = analysisRequested;
        }
        // The current job has not been read yet, so its key is released together with those after
        // it.
        if (threadShouldExit() || requested)
        {
            // Queued again on a later step.
            for (size_t k = i; k < jobs.size(); ++k)
                thumbnailTried.erase (jobs[k].key);
            break;
        }

        const auto& job = jobs[i];
        bool readable = false;
        std::vector<EnvColumn> columns ((size_t) kThumbnailColumns);
        try
        {
            // The source's length comes from the reader: the source itself may be gone by now.
            const auto reader = sourceReaders.open (job.source, job.generation);
            const juce::int64 N = reader != nullptr ? juce::jmax<juce::int64> (reader->lengthInSamples, 0) : 0;
            juce::int64 s = job.sourceStart, len = job.length;
            // The part before the source's beginning is cut off: a start of -100 with length 1000
            // becomes start 0 with length 900.
            if (s < 0)
            {
                len += s;
                s = 0;
            }
            s = juce::jmin (s, N);
            // Limits the length to what the source holds: with 48000 samples, start 47000 and
            // length 4000 leave 1000.
            const juce::int64 L = juce::jmax<juce::int64> (0, juce::jmin (len, N - s));

            readable = L > 0 && reader != nullptr && reader->isValid();
            std::vector<float> mono;
            for (int V = 0; V < kThumbnailColumns && readable; ++V)
            {
                const juce::int64 X = L * V / kThumbnailColumns;
                juce::int64 Y = L * (V + 1) / kThumbnailColumns - X;
                // With fewer than 256 samples some columns come out empty; they still take one
                // sample, read four times, with sum and count growing alike.
                if (Y < 2)
                    Y = 1;
                const juce::int64 Z = juce::jlimit<juce::int64> (1, kMaxSlice, Y / 4);
                // Spreads the slices evenly from the column's first sample to its last. For L =
                // 2560000 a column has 10000 samples, Z is capped at 1024, and the slices begin at
                // X, X + 2992, X + 5984 and X + 8976.
                const juce::int64 starts[4] = { X, X + (Y - Z) / 3, X + 2 * (Y - Z) / 3, X + (Y - Z) };
                auto& col = columns[(size_t) V];
                for (const auto at : starts)
                {
                    if (at + Z > L)
                        continue;
                    if (! readObj (*reader, s + at, (int) Z, mono))
                    {
                        // One failed slice gives up the whole object, since this flag also ends
                        // the column loop.
                        readable = false;
                        break;
                    }
                    samplesRead += Z;
                    for (const float x : mono)
                    {
                        col.peak = juce::jmax (col.peak, std::abs (x));
                        col.sumSquares += (double) x * (double) x;
                        col.count += 1;
                    }
                }
            }
        }
        catch (...)
        {
            readable = false;
        }

        if (readable)
        {
            std::vector<float> peak, rms;
            finishEnv (columns, peak, &rms);
            // The key stays in thumbnailTried, so a silent object is not read again at each step.
            if (peak.empty())
            {
                ++silent;
                continue;
            }
            const EngineScopedLock sl (stateLock);
            envelopes[job.key] = { peak, rms };
            // The object may have been removed or moved during the unlocked read. The memo keeps
            // the waveform anyway, as its key names the stretch that was read; the memo's copy
            // must come before the moves below.
            if (const auto it = objects.find (job.region);
                it != objects.end() && it->second.sourceStart == job.sourceStart && it->second.length == job.length)
            {
                it->second.peakEnvelope = std::move (peak);
                it->second.rmsEnvelope = std::move (rms);
            }
            ++built;
            continue;
        }

        ++unreadable;
        // The counter is compared before it grows, so failures one to four free the key for
        // another try and the fifth leaves it marked.
        if (thumbnailFailures[job.key]++ < kMaxLightReads - 1)
            thumbnailTried.erase (job.key);
    }

    juce::String line ("thumbnails: built " + juce::String (built) + " object waveform(s) by a light read ("
                       + juce::String (kThumbnailColumns) + " columns x 4 slices, "
                       + juce::String ((double) samplesRead / 1000000.0, 2) + " M samples, "
                       + juce::String ((kplat::sys::nowMsHiRes() - started) / 1000.0, 2) + " s)");
    if (unreadable > 0)
        line << ", " << unreadable << " not readable now";
    if (silent > 0)
        line << ", " << silent << " silent";
    log (line);
    // Reached after an early break too, so the progress display does not stay on.
    passKind.exchange (0);
    passProgress.exchange (-1.0);
}
} // namespace ksm
