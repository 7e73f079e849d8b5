/*
 * Compares names with their numbers read as numbers, thins a delay curve into bounded float
 * arrays, and builds the engine's status and track list for a caller that must not wait for the
 * state lock. snapshot only tries that lock: when it succeeds, it copies the tracks, fills in
 * pending trims, progress, heard spans and held results, sorts with trackLess and caches the
 * outcome. When it fails, it answers from that cache, brought up to date with the pending trims
 * and the atomic progress. pendingTrimLock and progressLock are taken one at a time inside
 * stateLock, and pendingTrimLock also inside snapshotCacheLock.
 */
#include "engine/Snapshot.h"

#include "engine/AlignmentEngine.h"

#include <algorithm>

namespace ksm
{
// Walks both strings in step, one digit run, whitespace run or character per turn, and returns at
// the first difference. "Vox 2" comes before "Vox 10" because 2 < 10, while "a01" and "a1" compare
// as 0, so equal here does not mean identical.
int naturalCompare (const juce::String& a, const juce::String& b)
{
    auto p = a.getCharPointer(), q = b.getCharPointer();
    // Leading whitespace is dropped altogether, unlike inner runs, which still count as one space.
    p = p.findEndOfWhitespace();
    q = q.findEndOfWhitespace();

    for (;;)
    {
        // The name that ends first sorts first, so "Vox" precedes "Vox 1"; 0 needs both to end
        // together.
        if (p.isEmpty() || q.isEmpty())
            return p.isEmpty() ? (q.isEmpty() ? 0 : -1) : 1;

        if (p.isDigit() && q.isDigit())
        {
            // Leading zeros carry no value; then the longer run is the larger number.
            while (*p == '0' && (p + 1).isDigit())
                ++p;
            while (*q == '0' && (q + 1).isDigit())
                ++q;
            // The runs are measured and compared digit by digit, never converted to an integer, so
            // a number of any length cannot overflow. With 120 and 45 the lengths 3 and 2 decide;
            // with 120 and 125 the last digit does.
            auto pe = p, qe = q;
            int lp = 0, lq = 0;
            while (pe.isDigit()) { ++pe; ++lp; }
            while (qe.isDigit()) { ++qe; ++lq; }
            if (lp != lq)
                return lp < lq ? -1 : 1;
            for (; p != pe; ++p, ++q)
                if (*p != *q)
                    return *p < *q ? -1 : 1;
            continue;
        }

        if (p.isWhitespace() && q.isWhitespace())
        {
            p = p.findEndOfWhitespace();
            q = q.findEndOfWhitespace();
            continue;
        }

        // At most one side is whitespace here; it compares as a plain space whatever character it
        // is, so a tab and a space sort alike.
        const auto c1 = p.isWhitespace() ? (juce::juce_wchar) ' ' : juce::CharacterFunctions::toLowerCase (*p);
        const auto c2 = q.isWhitespace() ? (juce::juce_wchar) ' ' : juce::CharacterFunctions::toLowerCase (*q);
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        p = p.isWhitespace() ? p.findEndOfWhitespace() : p + 1;
        q = q.isWhitespace() ? q.findEndOfWhitespace() : q + 1;
    }
}

// The track index decides first and the name only breaks ties. Tracks equal in both are left to
// the stable sort in snapshot, which keeps their map order.
bool AlignmentEngine::trackLess (const TrackEntry& a, const TrackEntry& b)
{
    if (a.second.index != b.second.index)
        return a.second.index < b.second.index;
    return naturalCompare (a.second.name, b.second.name) < 0;
}

// Both outputs are cleared first, so a null or empty curve or an unusable scale yields two empty
// arrays. Otherwise they come out equally long, with times divided by timeScale and delayOffset
// subtracted from the delays.
void AlignmentEngine::packCurve (const DelayCurve* curve, double timeScale, double delayOffset, std::vector<float>& times,
                                 std::vector<float>& delays)
{
    times.clear();
    delays.clear();
    if (curve == nullptr)
        return;
    const size_t n = juce::jmin (curve->times.size(), curve->delays.size());
    // Written as a negated comparison so that a NaN scale is refused along with zero and negative
    // ones.
    if (! (timeScale > 0.0) || n == 0)
        return;

    // Rounding the stride up keeps the strided points at 4096 or fewer. For n = 5000 it is 9095 /
    // 4096 = 2, which gives 2500 points, plus the end point added below.
    const size_t step = n <= 4096 ? 1 : (n + 4095) / 4096;
    times.reserve (n / step + 2);
    delays.reserve (n / step + 2);
    for (size_t i = 0; i < n; i += step)
    {
        times.push_back ((float) (curve->times[i] / timeScale));
        delays.push_back ((float) (curve->delays[i] - delayOffset));
    }
    // The stride can step over the last point, so it is added explicitly to keep the curve's full
    // extent.
    if (step > 1)
    {
        times.push_back ((float) (curve->times[n - 1] / timeScale));
        delays.push_back ((float) (curve->delays[n - 1] - delayOffset));
    }
}

namespace
{
    // Maps a track's finished work into the range lo to hi: with 3 of 4 done between 0.2 and 0.6
    // the result is 0.5. A track with no weight counts as finished and gives hi, which also avoids
    // dividing by zero.
    double stageValue (const TrackProg& rec, double lo, double hi)
    {
        const double frac = rec.weight > 0.0 ? juce::jmin (rec.done / rec.weight, 1.0) : 1.0;
        return lo + (hi - lo) * frac;
    }

    // A row that stands for an object while the pass has not built the track's rows yet.
    ObjectInfo temporaryRow (const EngineSource& o)
    {
        ObjectInfo row;
        row.name = o.name;
        const double rate = o.sampleRate > 0.0 ? o.sampleRate : 48000.0;
        row.start = (double) o.start / rate;
        row.length = (double) o.length / rate;
        row.channels = o.channels;
        row.region = o.region;
        row.pending = true;
        row.samplesAccessible = true;
        return row;
    }
} // namespace

// Returns false only when the state lock was busy and nothing has been cached yet; the outputs are
// then left untouched. freshOut tells a newly built result from a cached one.
bool AlignmentEngine::snapshot (Status& status, std::vector<TrackEntry>& tracksOut, bool* freshOut) const
{
    bool fresh = false;
    if (freshOut != nullptr)
        *freshOut = false;
    {
        // A try-lock, so the caller never waits here while another thread holds the engine's
        // state.
        const EngineScopedTryLock sl (stateLock);
        if (sl.isLocked())
        {
            fresh = true;
            // Collected in a local and handed to status only at the end, once removedTracks has
            // been counted.
            Status st;
            const bool running = passRunning.load();
            st.busy = running || progressShown.load();
            st.cancelled = cancelled;
            st.queued = analysisRequested;
            st.statusText = statusText;
            st.progress = overallProgress.load();
            st.updateOffered = audioChangedAfterAnalysis || documentGrown;
            st.waitingForAudio = audioWaitTimeout;
            // A first analysis is not reported as an update: something must have been analysed
            // before.
            st.updateRunning = (running || analysisRequested) && analysedOnce;

            for (const auto& [seq, t] : tracks)
            {
                if (t.settings.removedFromWindow)
                    ++st.removedTracks;
                if (t.rereadPending)
                    ++st.rereadTracks;
                if (t.noResultYet || t.objectCount == 0)
                    st.noResult = true;
            }
            if (tracks.empty())
                st.noResult = true;

            tracksOut.clear();
            for (const auto& entry : tracks)
                tracksOut.push_back (entry);

            {
                // A trim still pending replaces the one in the copied settings, so the caller sees
                // the latest value before the engine's own track holds it.
                const EngineScopedLock pl (pendingTrimLock);
                for (auto& [seq, t] : tracksOut)
                    if (auto it = pendingTrackTrims.find (seq); it != pendingTrackTrims.end())
                        t.settings.handTrim = it->second;
            }

            {
                const EngineScopedLock gl (progressLock);
                const bool requested = analysisRequested;
                for (auto& [seq, t] : tracksOut)
                {
                    // -1 means no progress to show; the branches below replace it only for tracks
                    // they concern.
                    t.progress = -1.0;
                    t.progressB = -1.0;
                    t.stage = (t.rereadPending || t.noResultYet) ? 1 : 0;
                    const bool removed = t.settings.removedFromWindow;
                    // The null test keeps a track with a null key from matching an unset half of
                    // the pair.
                    const bool comparing = seq != nullptr && (comparingTracks.first == seq || comparingTracks.second == seq);
                    auto rec = trackProgress.find (seq);

                    // With no pass running or requested, only pair refinement can still give a
                    // track progress.
                    if (! running && ! requested)
                    {
                        if (pairRefineMode && rec != trackProgress.end() && ! removed)
                        {
                            auto& r = rec->second;
                            // shownMax is a high-water mark kept in the engine's own record, so
                            // progress never steps back between snapshots, even if the stage range
                            // or the weights change.
                            r.shownMax = juce::jmax (r.shownMax, stageValue (r, stageLo, stageHi));
                            t.progress = juce::jmin (r.shownMax, 1.0);
                            t.stage = t.progress >= 0.999 ? 4 : (comparing ? 3 : 1);
                        }
                        continue;
                    }
                    if (removed)
                        continue;

                    std::vector<const Source*> own;
                    int waiting = 0;
                    for (const auto& [region, o] : objects)
                        if (o.track == seq)
                        {
                            own.push_back (&o);
                            waiting += waitingObjects.count (region) != 0 ? 1 : 0;
                        }
                    const int n = (int) own.size();
                    // A requested pass that has not started counts all the track's objects as
                    // waiting; a running one counts just those still in waitingObjects. Of five
                    // objects with two waiting, n = 5 and m = 2, and the track takes the partial
                    // branch below. With none waiting it is skipped and keeps its finished rows.
                    const int m = (requested && ! running) ? n : waiting;
                    if (running && m == 0)
                        continue;

                    std::stable_sort (own.begin(), own.end(), [] (const Source* x, const Source* y) { return x->start < y->start; });

                    // The whole track is to be analysed, so it gets overall progress and, where
                    // its row count does not match, placeholder rows.
                    if (! running || n <= m)
                    {
                        t.progress = 0.0;
                        if (t.stereoCount > 0)
                            t.progressB = 0.0;
                        // Rows from an earlier pass stay when their number still fits; otherwise
                        // each object gets a temporary row, in order of start.
                        if ((int) t.rows.size() != n)
                        {
                            t.rows.clear();
                            for (const auto* o : own)
                                t.rows.push_back (temporaryRow (*o));
                            t.objectCount = n;
                        }
                        if (rec != trackProgress.end())
                        {
                            auto& r = rec->second;
                            r.shownMax = juce::jmax (r.shownMax, stageValue (r, stageLo, stageHi));
                            t.progress = juce::jmin (r.shownMax, 1.0);
                            if (r.unitsTotal > 0.0)
                                t.progressB = juce::jlimit (0.0, 1.0, r.unitsDone / r.unitsTotal);
                            if (r.stage > 0)
                                t.stage = r.stage;
                        }
                        // What is happening now outranks the stage recorded for the track: loading
                        // first, then comparing, then the wait for a first or repeated read. Only
                        // after these does progress decide.
                        if (seq != nullptr && loadingTrack == seq)
                            t.stage = 2;
                        else if (comparing)
                            t.stage = 3;
                        else if (t.rereadPending || t.noResultYet)
                            t.stage = 1;
                        else if (t.progress >= 0.999)
                            t.stage = 4;
                        else if (t.progress >= 0.0 && t.stage == 0)
                            t.stage = 1;
                    }
                    else
                    {
                        // Only some objects are waiting: existing rows stay with their results and
                        // are flagged, and a waiting object without a row gets a temporary one.
                        // The set of regions already present prevents duplicates.
                        std::set<ARAPlaybackRegion*> shown;
                        for (auto& row : t.rows)
                        {
                            row.pending = waitingObjects.count (row.region) != 0;
                            shown.insert (row.region);
                        }
                        for (const auto* o : own)
                            if (waitingObjects.count (o->region) != 0 && shown.count (o->region) == 0)
                                t.rows.push_back (temporaryRow (*o));
                        // The added rows went to the end, so order by start is restored; rows with
                        // equal starts keep their order.
                        std::stable_sort (t.rows.begin(), t.rows.end(),
                                          [] (const ObjectInfo& x, const ObjectInfo& y) { return x.start < y.start; });
                        t.objectCount = (int) t.rows.size();
                    }
                }
            }

            for (auto& [seq, t] : tracksOut)
            {
                for (auto& row : t.rows)
                    if (const auto o = objects.find (row.region); o != objects.end())
                        row.thumbnail = o->second.peakEnvelope;
                // Points into engine state, so it may be used only while stateLock is held. A live
                // session's mask comes first, then a stored one, then that of the held live
                // result.
                const araLive::HeardMask* mask = nullptr;
                if (auto s = liveSessions.find (seq); s != liveSessions.end() && s->second != nullptr)
                {
                    const auto& sess = *s->second;
                    t.liveState = sess.listenState.load();
                    t.liveLrFlag = sess.insideFile;
                    t.liveDenseWindows = sess.denseHeard;
                    t.liveSpans = (int) sess.candidateWindows.size();
                    t.heardSeconds = sess.heardSeconds;
                    t.heardTotal = sess.totalSeconds;
                    t.liveSettle = sess.settleState.load();
                    // While listening, the heard share replaces the analysis progress; a negative
                    // ratio means there is none to use.
                    if (t.liveState == 1 && sess.heardRatio >= 0.0)
                        t.progress = sess.heardRatio;
                    mask = &sess.heard;
                }
                else if (auto h = heardMasks.find (seq); h != heardMasks.end())
                    mask = &h->second;
                else if (auto hold = holds.find (seq); hold != holds.end())
                    mask = &hold->second[(size_t) ResultKind::live].heard;

                static const araLive::HeardMask none;
                const auto& heard = mask != nullptr ? *mask : none;
                // While listening, a track is partial until everything was heard, even with no
                // span yet. Otherwise it is partial only if some spans were heard but not all.
                t.heardPartial = (t.liveState == 1 || heard.all) ? ! heard.all : ! heard.spans.empty();
                const double rate = t.sampleRate > 0.0 ? t.sampleRate : 48000.0;
                t.heardSpans.clear();
                // Spans are kept in samples and handed out in seconds: 48000 to 96000 at 48 kHz
                // becomes 1.0 to 2.0.
                if (! heard.all && ! heard.spans.empty())
                    for (const auto& [s0, s1] : heard.spans)
                        t.heardSpans.emplace_back ((double) s0 / rate, (double) s1 / rate);
                // Without a heard time already set, it is summed from the spans.
                if (t.liveState != 1 && t.heardPartial && t.heardSeconds <= 0.0)
                {
                    double sum = 0.0;
                    for (const auto& [s0, s1] : heard.spans)
                        sum += (double) (s1 - s0);
                    t.heardSeconds = sum / rate;
                }

                if (auto hold = holds.find (seq); hold == holds.end())
                    t.holdAra = true;
                else
                {
                    const auto& slots = hold->second;
                    t.holdAra = t.settings.resultKind == 0 || slots[0].valid;
                    t.holdLive = slots[1].valid;
                    t.holdAttacks = slots[2].valid;
                }
                // Has to follow the slot checks above, as for this result kind araResult overrides
                // whatever they set.
                if (t.settings.resultKind == 0)
                    t.holdAra = t.araResult;
            }

            std::stable_sort (tracksOut.begin(), tracksOut.end(), trackLess);
            // Removed tracks stay in the list but are left out of the count, which is the same on
            // every entry.
            const int shown = (int) tracks.size() - st.removedTracks;
            for (auto& [seq, t] : tracksOut)
                t.trackCount = shown;
            status = st;
        }
    }

    // The state lock is released before the cache lock is taken.
    const EngineScopedLock cl (snapshotCacheLock);
    if (fresh)
    {
        snapshotCache.status = status;
        snapshotCache.tracks = tracksOut;
        snapshotCache.valid = true;
        if (freshOut != nullptr)
            *freshOut = true;
        return true;
    }

    if (! snapshotCache.valid)
        return false;
    status = snapshotCache.status;
    tracksOut = snapshotCache.tracks;
    {
        // The cached copy may predate the newest trims, so they are laid over it again.
        const EngineScopedLock pl (pendingTrimLock);
        for (auto& [seq, t] : tracksOut)
            if (auto it = pendingTrackTrims.find (seq); it != pendingTrackTrims.end())
                t.settings.handTrim = it->second;
    }
    // These atomics can be read without stateLock. busy is only ever raised here; a cached true
    // stays until the next fresh snapshot.
    status.progress = overallProgress.load();
    if (analysing.load() || progressShown.load())
        status.busy = true;
    return true;
}
} // namespace ksm
