// The user's recalculations at three depths and the stop. Nothing is measured
// here: objects are marked for reading, pair results set aside in the stop
// stash, and an analysis is requested without the settle delay. A stop puts
// back what was set aside.
#include "engine/AlignmentEngine.h"

#include "platform/sys/Seams.h"
#include "base/Log.h"
#include "base/LogText.h"

namespace ksm
{
namespace
{
    using Source = AlignmentEngine::Source;

    // Objects cut from the same source over the same range share one key, so erasing it for one
    // object erases it for the others too.
    std::tuple<std::string, juce::int64, juce::int64> cacheKeyOf (const Source& o)
    {
        return { o.sourceId.toStdString(), o.sourceStart, o.sourceEnd };
    }

    // A content hash of 0 counts as not read, even where analysed is set. Objects whose samples
    // can't be reached are left alone.
    bool changed (const Source& o) { return o.samplesAccessible && (! o.analysed || o.contentHash == 0); }

    // Read and hashed, yet without a waveform, or two channels read without their left/right analysis.
    bool suspicious (const Source& o)
    {
        return o.samplesAccessible && o.analysed && o.contentHash != 0
            && (o.peakEnvelope.empty() || (o.channels == 2 && o.lrStereoByte == 0));
    }

    // The spectral pass measures the object again, it shares filters and curves again, and it is
    // no longer taken for a piece of a cut file.
    void resetSpectral (Source& o)
    {
        o.crossMeasureKey = 0;
        o.lrMeasureKey = 0;
        o.copiedByUser = false;
        o.cutAliasHash = 0;
        o.firOffset = 0.0;
        o.crossMeasure.reset();
    }

    // A changed or suspicious object is read again; a suspicious one was read before, so a stop
    // may keep it as read. True when the object was marked.
    bool markForReading (AlignmentEngine& e, ARAPlaybackRegion* region, Source& o)
    {
        // Judged before analysed is cleared below, because suspicious() holds only for an object
        // that still counts as read.
        const bool isSuspicious = suspicious (o);
        if (! isSuspicious && ! changed (o))
            return false;
        // restoreRereadMarksLocked uses this mark to set analysed again after a stop. An object
        // that is merely changed gets no mark, since it has no complete reading to fall back on.
        if (isSuspicious)
            e.rereadMarks.insert (region);
        o.analysed = false;
        e.objectCache.erase (cacheKeyOf (o));
        return true;
    }

    // What every recalculation asks of the engine loop: an analysis at once, nothing cancelled.
    void requestAtOnce (AlignmentEngine& e)
    {
        e.audioChangedAfterAnalysis = e.documentGrown = e.cancelled = false;
        e.analysisRequested = true;
        e.lastChangeTime = 0;
        e.overallProgress.exchange (0.0);
        e.analysisRetries = 0;
    }
} // namespace

//==============================================================================
void AlignmentEngine::preemptLocked (const char* what)
{
    jassert (stateLock.isHeldByCurrentThread());
    // With no pass running there is nothing to interrupt, and the request the caller sets is
    // enough.
    if (! passRunning.load())
        return;
    // Raised before cancelFlag, so that a pass which sees the cancel can already find the restart
    // request.
    restartRequested.exchange (true);
    cancelFlag.exchange (true);
    log ("user: " + juce::String (what) + " while an analysis runs -> that pass stops now and the new one starts at once");
}

// Hashes the track's audio, moves each cached pair that involves one of those hashes into
// stopStash, and requests an analysis. Pairs between other audio stay in the cache. Returns false
// for an unknown track.
bool AlignmentEngine::recalculateTrack (ARARegionSequence* track)
{
    int count = 0;
    juce::String name;
    {
        const EngineScopedLock sl (stateLock);
        preemptLocked ("recalculate track");
        const auto t = tracks.find (track);
        if (t == tracks.end())
            return false;
        // Copied under the lock, because the log line that uses it is written after the lock is
        // released.
        name = logName (t->second.name);

        for (const auto& pair : refineTrackPairsLocked())
            if (pair.first == track || pair.second == track)
                refinePairs.insert (pair);

        std::set<juce::uint64> hashes;
        for (auto& [region, o] : objects)
            if (o.track == track)
            {
                // pairChannelFor can choose channel 0, 1 or 2, and a cached pair may date from
                // another choice than the present one, so the hashes of all three are gathered.
                for (const int c : { 0, 1, 2 })
                    hashes.insert (channelHash (o.contentHash, c));
                count += markForReading (*this, region, o) ? 1 : 0;
            }

        {
            const EngineScopedLock cl (cacheLock);
            for (auto it = fullPairCache.begin(); it != fullPairCache.end();)
            {
                // The match goes by audio, not by track: if another track holds an object with the
                // same content hash, that object's pairs are set aside as well.
                if (hashes.count (std::get<0> (it->first)) != 0 || hashes.count (std::get<1> (it->first)) != 0)
                {
                    // An entry already in the stash stays, so after two recalculations in a row a
                    // stop brings back the result from before the first.
                    stopStash.try_emplace (it->first, it->second);
                    it = fullPairCache.erase (it);
                }
                else
                    ++it;
            }
        }

        for (auto it = keptFileMemos.begin(); it != keptFileMemos.end();)
            it = it->first.track == track ? keptFileMemos.erase (it) : std::next (it);

        recalcStartMs = (juce::int32) kplat::sys::nowMs32();
        for (auto& [region, o] : objects)
            if (o.track == track)
                resetSpectral (o);
        requestAtOnce (*this);
    }
    returnLiveToAraForRecalc ({ track });

    log ("user: recalculate TRACK '" + name + "' (1 track(s), " + juce::String (count)
         + " object(s) re-read (changed or suspicious), its pairs compared again; other tracks from cache)");
    // Stored before wake(), so that the woken thread can already read the new count.
    recalcRereadCount.exchange (count);
    wake();
    return true;
}

// Sets every cached pair aside but reads only changed or suspicious objects again. The returned
// count can therefore be 0 although an analysis was requested.
int AlignmentEngine::recalculate()
{
    int count = 0, dropped = 0, stale = 0;
    std::set<ARARegionSequence*> all;
    {
        const EngineScopedLock sl (stateLock);
        preemptLocked ("recalculate ALL");
        for (const auto& pair : refineTrackPairsLocked())
            refinePairs.insert (pair);

        recalcStartMs = (juce::int32) kplat::sys::nowMs32();
        for (auto& [region, o] : objects)
            resetSpectral (o);
        requestAtOnce (*this);
        keptFileMemos.clear();

        // Needed only to count stale pairs for the log; the cache is emptied whatever the hashes
        // say. With ten cached pairs, two of them holding a hash no object has any more, dropped
        // is 10 and stale is 2.
        std::set<juce::uint64> hashes;
        for (auto& [region, o] : objects)
        {
            for (const int c : { 0, 1, 2 })
                hashes.insert (channelHash (o.contentHash, c));
            count += markForReading (*this, region, o) ? 1 : 0;
        }

        {
            const EngineScopedLock cl (cacheLock);
            for (const auto& [key, entry] : fullPairCache)
            {
                stopStash.try_emplace (key, entry);
                ++dropped;
                // Stale: a pair of audio the document no longer holds.
                if (hashes.count (std::get<0> (key)) == 0 || hashes.count (std::get<1> (key)) == 0)
                    ++stale;
            }
            fullPairCache.clear();
        }

        for (const auto& [track, t] : tracks)
            all.insert (track);
    }
    returnLiveToAraForRecalc (all);

    log ("user: recalculate ALL (" + juce::String (count) + " object(s) re-read (changed or suspicious), "
         + juce::String (dropped) + " cached pair(s) dropped of which " + juce::String (stale)
         + " stale; track comparison redone)");
    recalcRereadCount.exchange (count);
    wake();
    return count;
}

// The deepest of the three: every object with accessible samples is read again, whether it changed
// or not, and both caches are emptied. Returns the number of objects marked.
int AlignmentEngine::recalculateFull()
{
    int count = 0;
    std::set<ARARegionSequence*> all;
    {
        const EngineScopedLock sl (stateLock);
        preemptLocked ("full recalculate");
        requestAtOnce (*this);
        keptFileMemos.clear();
        for (const auto& pair : refineTrackPairsLocked())
            refinePairs.insert (pair);

        for (auto& [region, o] : objects)
        {
            // An object that can't be read now keeps its analysed state.
            if (! o.samplesAccessible)
                continue;
            // Must come before analysed is cleared, or no object would qualify. Only an object
            // with an earlier reading is remembered, so that a stop can count it as read again.
            if (o.analysed && o.contentHash != 0)
                rereadMarks.insert (region);
            o.analysed = false;
            objectCache.erase (cacheKeyOf (o));
            ++count;
        }

        fullRecalcPending = true;
        recalcStartMs = (juce::int32) kplat::sys::nowMs32();
        for (auto& [region, o] : objects)
            resetSpectral (o);
        // Also drops the entries of the objects skipped above and of source ranges no object uses
        // any more.
        objectCache.clear();

        {
            const EngineScopedLock cl (cacheLock);
            for (const auto& [key, entry] : fullPairCache)
                stopStash.try_emplace (key, entry);
            fullPairCache.clear();
        }

        recalcRereadCount.exchange (count);
        for (const auto& [track, t] : tracks)
            all.insert (track);
    }
    returnLiveToAraForRecalc (all);

    log ("user: recalculate FULL (menu): cache dropped, " + juce::String (count) + " object(s) re-read");
    wake();
    return count;
}

//==============================================================================
void AlignmentEngine::cancelAnalysis()
{
    {
        const EngineScopedLock sl (stateLock);
        // A request that is still queued is withdrawn here and what its recalculation set aside is
        // put back. A pass already running is not undone here; it is told to stop by cancelFlag
        // below.
        if (analysisRequested && ! passRunning.load())
        {
            analysisRequested = false;
            cancelled = true;
            // Takes cacheLock while stateLock is held, the same order as in the recalculations.
            // Taking the two the other way round elsewhere could deadlock.
            restoreCacheStash();
            restoreRereadMarksLocked();
            restoreRecalcKindsLocked();
            if (! publishedValid.load())
                publishLocked();
            log ("user: queued analysis cancelled");
        }

        maskJobs.clear();
        std::vector<ARARegionSequence*> listening;
        // The tracks are copied out first, so that stopping a session may change liveSessions
        // without upsetting the loop.
        for (const auto& [track, session] : liveSessions)
            listening.push_back (track);
        for (auto* track : listening)
            stopLiveLocked (track);
    }

    // Stored before the flag is raised, so that whoever sees the cancel can already read the time
    // of the request.
    stopRequestMs.exchange ((juce::int32) kplat::sys::nowMs32());
    cancelFlag.exchange (true);
    log ("user: stop analysis requested");
    wake();
    triggerUpdate();
}

// With five stashed pairs of which two were measured again meanwhile, three go back and the log
// says 3. Takes cacheLock itself.
void AlignmentEngine::restoreCacheStash()
{
    int restored = 0;
    {
        const EngineScopedLock cl (cacheLock);
        // Pairs measured again since the stash was made keep their new result.
        for (auto& [key, entry] : stopStash)
            if (fullPairCache.try_emplace (key, entry).second)
                ++restored;
        // Emptied so that the next recalculation can stash current results; a leftover entry would
        // block them, as stashing doesn't overwrite.
        stopStash.clear();
    }
    if (restored > 0)
        log ("pairs: " + juce::String (restored) + " cached pair result(s) restored after the stop");
}

void AlignmentEngine::restoreRereadMarksLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    int kept = 0;
    // The marks are used only as keys, so a region that has left the document since is simply
    // passed over.
    for (auto* region : rereadMarks)
        if (const auto it = objects.find (region); it != objects.end())
        {
            auto& o = it->second;
            // An object read again before the stop is analysed already and isn't counted. One that
            // lost its track or its audio stays unread.
            if (! o.analysed && o.track != nullptr && ! o.audioMissing)
            {
                o.analysed = true;
                ++kept;
            }
        }
    rereadMarks.clear();
    if (kept > 0)
        log ("objects: " + juce::String (kept) + " object(s) a stopped recalc had marked are kept as read (not read again)");
}

void AlignmentEngine::restoreRecalcKindsLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    // Switches a track back only when its remembered kind is not ara and differs from the present
    // setting. Tracks that are gone are skipped, and the list is emptied either way.
    for (const auto& [track, kind] : recalcKinds)
        if (const auto t = tracks.find (track); t != tracks.end())
            if (kind != ResultKind::ara && (int) kind != t->second.settings.resultKind)
                switchResultLocked (track, (juce::int32) kind, false);
    recalcKinds.clear();
}
} // namespace ksm
