/*
 * Reads windows of an object's audio through the window read cache, and keeps each computed window
 * level in a second map under the same key. Both maps are guarded by windowCacheLock, which is
 * held for a lookup or a store and released while samples are read, copied or measured.
 */
#include "engine/AlignmentEngine.h"

#include "platform/ara/Controller.h"

namespace ksm
{
bool AlignmentEngine::readObj (juce::AudioFormatReader& reader, juce::int64 start, int n, std::vector<float>& mono,
                               std::vector<float>* ch1, std::vector<float>* ch2)
{
    return readChunked (reader, start, n, mono, ch1, ch2, tlsCancel);
}

bool AlignmentEngine::readWin (const Source& object, SourceReader& reader, juce::int64 position, int n,
                               std::vector<float>& out)
{
    return readWinFrom (pairHashOf (object), reader, reader.isValid(), position, n, out, object.pairChannel);
}

// A known level is answered without touching the samples. Otherwise the window is read through
// readWin, which also leaves its samples in the read cache for a later measurement.
bool AlignmentEngine::windowLevel (const Source& object, SourceReader& reader, juce::int64 position, int n, double& level)
{
    const WindowReadCache::Key key { pairHashOf (object), position, (juce::int32) n };
    {
        const EngineScopedLock sl (windowCacheLock);
        if (const auto it = windowLevels.find (key); it != windowLevels.end())
        {
            level = it->second;
            return true;
        }
    }
    std::vector<float> samples;
    if (! readWin (object, reader, position, n, samples))
        return false;
    level = meanSquare (samples.data(), samples.size());
    const EngineScopedLock sl (windowCacheLock);
    windowLevels[key] = level;
    return true;
}

bool AlignmentEngine::readWinFrom (juce::uint64 contentHash, juce::AudioFormatReader& reader, bool valid,
                                   juce::int64 position, int n, std::vector<float>& out, int channel)
{
    // Cancelling is checked before the lookup, so a cancelled thread gets false even for a window
    // that is cached.
    if (tlsCancel != nullptr && tlsCancel->load())
        return false;

    // The key has no channel field, so contentHash must already differ between channels of one
    // source.
    const WindowReadCache::Key key { contentHash, position, (juce::int32) n };
    std::shared_ptr<const std::vector<float>> cached;
    {
        const EngineScopedLock sl (windowCacheLock);
        // The shared pointer keeps the samples alive if another thread evicts the window once the
        // lock is released.
        cached = windowReadCache.find (key);
    }
    if (cached != nullptr)
    {
        out = *cached; // copied outside the lock
        return true;
    }

    // The read runs outside the lock: two workers may read one window at once
    // and the later store replaces the earlier with equal samples.
    if (! valid)
        return false;
    // Channel 1 or 2 is taken alone when the reader has both; in every other case `out` gets the
    // average of the channels.
    if ((channel == 1 || channel == 2) && reader.numChannels >= 2)
    {
        // The left channel is read straight into `out`; the mix has to be given to readObj but is
        // dropped.
        std::vector<float> mix, right;
        if (! readObj (reader, position, n, mix, &out, &right))
            return false;
        if (channel == 2)
            out.swap (right);
    }
    else if (! readObj (reader, position, n, out))
        return false;

    auto copy = std::make_shared<const std::vector<float>> (out);
    const EngineScopedLock sl (windowCacheLock);
    windowReadCache.store (key, std::move (copy));
    return true;
}
} // namespace ksm
