// Live listening: a track notes what the host actually played of it, the
// engine thread measures small hints over the freshly heard windows and says
// whether the estimate has settled, and finishing the listening queues the pass
// over the heard time. Also the comparison of a member's ARA delay with its attacks.
#include "engine/AlignmentEngine.h"

#include "platform/ara/Controller.h"
#include "platform/sys/Seams.h"
#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "grouping/CombineResults.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    using Spans = std::vector<std::pair<juce::int64, juce::int64>>;

    /** Reads of windows per session and turn: one turn stays short while the host plays. */
    constexpr int kHintReadsPerTurn = 6;

    // Compares each span of `a` with each of `b`, so the time grows with the product of their
    // lengths. Spans within one list must be disjoint, or shared samples count twice. [0, 100)
    // against [50, 150) and [200, 300) gives 50; spans that merely touch give 0.
    double overlapSamples (const Spans& a, const Spans& b)
    {
        double sum = 0.0;
        for (const auto& [a0, a1] : a)
            for (const auto& [b0, b1] : b)
            {
                const auto lo = juce::jmax (a0, b0), hi = juce::jmin (a1, b1);
                if (hi > lo)
                    sum += (double) (hi - lo);
            }
        return sum;
    }

    // Counts the spans and does not look at `all`. The negated test also turns away a NaN rate:
    // 480000 samples at 48000 give 10 s, any rate not above 0 gives 0.
    double spanSeconds (const araLive::HeardMask& mask, double rate)
    {
        if (! (rate > 0.0))
            return 0.0;
        double sum = 0.0;
        for (const auto& [s, e] : mask.spans)
            sum += (double) (e - s);
        return sum / rate;
    }

    // With this mask denseHeardWindows yields the windows a range could offer if all of it were
    // heard.
    araLive::HeardMask allMask()
    {
        araLive::HeardMask m;
        m.all = true;
        return m;
    }

} // namespace

namespace araLive
{
    // Judges the last four estimates, so the state can fall back. 10.2, 10.6, 11.1, 10.9, all sure
    // and of one polarity, spread 0.9 and give 2; a following 11.8 widens the last four to 1.2 and
    // gives 1.
    int settleStateOf (const Settle& s)
    {
        const auto n = s.values.size();
        if (n == 0)
            return 0;
        // Must come before the loop: n - 4 is unsigned and would wrap around for a shorter
        // history.
        if (n < 4)
            return 1;
        double lo = s.values[n - 4], hi = lo;
        for (size_t i = n - 4; i < n; ++i)
        {
            if (! s.flags[i] || s.kinds[i] != s.kinds[n - 1])
                return 1;
            lo = std::min (lo, s.values[i]);
            hi = std::max (hi, s.values[i]);
        }
        return hi - lo <= 1.0 ? 2 : 1;
    }
} // namespace araLive

//==============================================================================
void AlignmentEngine::recountLiveLocked()
{
    // Counts sessions in state 1; a computing session (state 2) is left out. Call it after every
    // change to liveSessions or to a listenState, as the count is not kept up otherwise.
    int n = 0;
    for (const auto& [track, session] : liveSessions)
        if (session != nullptr && session->listenState.load() == 1)
            ++n;
    liveCount.exchange (n);
}

// Finds the track flagged as reference in the same group. Null for a track that is unknown,
// ungrouped, removed from the window or itself the reference. If several are flagged, the first
// met in `tracks` is taken.
ARARegionSequence* AlignmentEngine::liveRefOfLocked (ARARegionSequence* track) const
{
    const auto it = tracks.find (track);
    if (it == tracks.end())
        return nullptr;
    const auto& a = it->second.alignment;
    if (! a.grouped || a.isReference || it->second.settings.removedFromWindow)
        return nullptr;
    for (const auto& [other, t] : tracks)
        if (other != track && t.alignment.grouped && t.alignment.isReference && t.alignment.group == a.group)
            return other;
    return nullptr;
}

// Opens a listening session, resuming from coverage heard before, under the state lock throughout.
// Also returns true when the track is already listening, and then leaves that session as it is.
// Returns false for an unknown or removed track, one with neither group reference nor stereo file,
// or one still computing.
bool AlignmentEngine::startLive (ARARegionSequence* track)
{
    const EngineScopedLock sl (stateLock);
    const auto it = tracks.find (track);
    if (it == tracks.end())
        return false;
    auto& t = it->second;
    const auto name = logName (t.name);

    auto* const partner = liveRefOfLocked (track);
    if (t.settings.removedFromWindow || (partner == nullptr && t.stereoCount < 1))
    {
        log ("live-in-ara: cannot start on '" + name + "' (need a group reference or a stereo file)");
        return false;
    }

    if (const auto old = liveSessions.find (track); old != liveSessions.end() && old->second != nullptr)
    {
        if (old->second->computing)
        {
            log ("live-in-ara: '" + name + "' is already computing the heard result");
            return false;
        }
        if (old->second->listenState.load() == 1)
        {
            log ("live-in-ara: already listening '" + name + "', coverage kept ("
                 + juce::String (old->second->heardSeconds, 1) + " s)");
            return true;
        }
    }

    auto s = std::make_shared<LiveSess>();
    s->track = track;
    s->partner = partner;
    // Without a partner the check above has already ensured a stereo file, so a session has either
    // a partner or this flag.
    s->insideFile = partner == nullptr && t.stereoCount >= 1;
    const int chosen = t.settings.lrReference;
    // A setting of 1 or 2 decides. Otherwise the sign of the known L/R delay does: -3.0 picks
    // channel 2, while 0 or more picks channel 1.
    s->refChannel = (chosen == 1 || chosen == 2) ? chosen : (t.lrDelay < 0.0 ? 2 : 1);
    // The fallback keeps the rate above 0 for the divisions below.
    s->sampleRate = t.sampleRate > 0.0 ? t.sampleRate : 48000.0;
    s->heardRatio = -1.0;

    s->pairSpans = liveSpansLocked (track, partner, s->insideFile);
    {
        // Overlapping pair spans can give the same window twice. The set keeps one of each in
        // ascending order, so the number of candidates is a number of distinct windows.
        std::set<std::pair<juce::int64, juce::int64>> windows;
        const auto all = allMask();
        for (const auto& [a, b] : s->pairSpans)
            for (const auto& w : araLive::denseHeardWindows (a, b, s->sampleRate, all, araLive::kMaxDenseWindows))
                windows.insert (w);
        s->candidateWindows.assign (windows.begin(), windows.end());
    }

    // Objects may overlap on the timeline, so their extents are merged before being measured: [0,
    // 100), [80, 200) and [300, 400) become [0, 200) and [300, 400), 300 samples in total. Sorting
    // first makes it enough to compare with the last merged span. overlapSamples relies on the
    // result being disjoint.
    Spans extents;
    for (const auto& [region, o] : objects)
        if (o.track == track && o.length > 0)
            extents.emplace_back (o.start, o.start + o.length);
    std::sort (extents.begin(), extents.end());
    for (const auto& e : extents)
    {
        if (! s->trackExtent.empty() && e.first <= s->trackExtent.back().second)
            s->trackExtent.back().second = std::max (s->trackExtent.back().second, e.second);
        else
            s->trackExtent.push_back (e);
    }
    double total = 0.0;
    for (const auto& [a, b] : s->trackExtent)
        total += (double) (b - a);
    s->totalSeconds = total / s->sampleRate;
    s->heardSeconds = 0.0;

    // The kept coverage wins even when it is empty; without one the stored live result's heard time.
    const araLive::HeardMask* from = nullptr;
    if (const auto kept = heardMasks.find (track); kept != heardMasks.end())
        from = &kept->second;
    else if (const auto held = holds.find (track); held != holds.end())
        from = &held->second[(size_t) ResultKind::live].heard;
    if (from != nullptr)
    {
        if (from->all)
            s->heard.all = true;
        else
            s->heard.add (*from);
        if (s->heard.all || ! s->heard.spans.empty())
        {
            // Heard time is cut to the track's own extents, so playback over its gaps does not
            // raise the figure.
            s->denseHeard = denseCount (s->pairSpans, s->sampleRate, s->heard);
            s->heardSeconds = overlapSamples (s->trackExtent, s->heard.spans) / s->sampleRate;
        }
    }

    s->lastHeardMs = kplat::sys::nowMsHiRes();
    s->listenState.exchange (1);
    // 30 s of 120 s give 0.25. A track without length gives 0 instead of a division by zero.
    s->heardRatio = s->totalSeconds > 0.0 ? juce::jmin (1.0, s->heardSeconds / s->totalSeconds) : 0.0;

    // The track state gets copies of the session's figures; changing the session later does not
    // change these.
    t.liveState = 1;
    t.liveLrFlag = s->insideFile;
    t.liveNote = {};
    t.liveDenseWindows = s->denseHeard;
    t.liveSpans = (int) s->candidateWindows.size();
    t.heardSeconds = s->heardSeconds;
    t.heardTotal = s->totalSeconds;
    t.liveRatio = s->heardRatio;

    // The session goes into the map once it is complete, and the recount follows because it counts
    // from that map.
    liveSessions[track] = s;
    recountLiveLocked();

    juce::String partnerText;
    // When insideFile is false the partner is not null and its key came from `tracks` under this
    // same lock, so at() finds it.
    if (s->insideFile)
        partnerText = "L/R inside the file";
    else
        partnerText = "vs '" + logName (tracks.at (partner).name) + "'";
    const auto resume = s->heardSeconds > 0.0 ? ": resume, already heard " + juce::String (s->heardSeconds, 1) + " s, "
                                              : juce::String (": ");
    log ("live-in-ara: start listening '" + name + "' " + partnerText + resume + "up to "
         + juce::String ((int) s->candidateWindows.size())
         + " dense 5 s window(s) over the heard time (ARA per-window analysis + ARA rules)");
    return true;
}

// Moves the session's coverage to heardMasks, drops the session and clears the track's live
// display. The caller holds the state lock. Without a session it still resets the display and the
// count.
void AlignmentEngine::stopLiveLocked (ARARegionSequence* track)
{
    jassert (stateLock.isHeldByCurrentThread());
    const auto it = liveSessions.find (track);
    if (it != liveSessions.end())
    {
        // The session began from the kept coverage, so joining the two loses nothing heard.
        if (it->second != nullptr)
        {
            // Creates the entry even if nothing was heard. From then on startLive begins from this
            // entry and no longer from the stored live result's heard time.
            auto& kept = heardMasks[track];
            const auto& heard = it->second->heard;
            // HeardMask::add leaves `all` alone, so the flag has to be joined separately.
            kept.all = kept.all || heard.all;
            kept.add (heard);
        }
        // A hint step at work may still hold the session through its own shared pointer; the erase
        // ends the map's share.
        liveSessions.erase (it);
    }
    if (const auto t = tracks.find (track); t != tracks.end())
    {
        t->second.liveRatio = -1.0;
        t->second.liveState = 0;
    }
    recountLiveLocked();
}

void AlignmentEngine::stopLive (ARARegionSequence* track)
{
    // The figures for the log are copied out before stopLiveLocked erases the session. The update
    // and the log line come after the lock is released.
    double seconds = 0.0;
    int windows = 0;
    {
        const EngineScopedLock sl (stateLock);
        const auto it = liveSessions.find (track);
        if (it == liveSessions.end())
            return;
        if (it->second != nullptr)
        {
            seconds = it->second->heardSeconds;
            windows = it->second->denseHeard;
        }
        stopLiveLocked (track);
    }
    triggerUpdate();
    log ("live-in-ara: listening stopped, coverage kept (" + juce::String (seconds, 1) + " s, " + juce::String (windows)
         + " window(s))");
}

// Ends listening by queueing a pass over the heard time. The session stays in liveSessions, marked
// as computing, and the job carries endsSession. A second call while it computes does nothing, so
// one session does not queue two passes.
void AlignmentEngine::finishLive (ARARegionSequence* track)
{
    const EngineScopedLock sl (stateLock);
    const auto it = liveSessions.find (track);
    if (it == liveSessions.end() || it->second == nullptr || it->second->computing)
        return;
    // A copy of the shared pointer, so that `s` stays valid even after stopLiveLocked erases the
    // map entry.
    const auto session = it->second;
    auto& s = *session;
    const auto t = tracks.find (track);

    // No dense window was heard, so there is nothing to measure: no job is queued and the coverage
    // is kept for a later start. The note survives the stop, because stopLiveLocked does not touch
    // liveNote.
    if (s.denseHeard < 1)
    {
        if (t != tracks.end())
            t->second.liveNote = trUi ("прослушано слишком мало (нужно хотя бы несколько секунд подряд) — прежний результат на месте");
        stopLiveLocked (track);
        triggerUpdate();
        log (juce::String::fromUTF8 ("live-in-ara: «Готово» with nothing heard -> previous result kept"));
        return;
    }

    MaskJob job;
    job.track = track;
    job.kind = (int) ResultKind::live;
    // The job gets its own copy of the mask, so later changes to the session do not alter what is
    // measured.
    job.heard = s.heard;
    job.showResult = true;
    job.endsSession = true;
    job.heardSeconds = s.heardSeconds;
    job.totalSeconds = s.totalSeconds;
    maskJobs.push_back (std::move (job));
    // `computing` makes startLive and finishLive refuse the track. State 2 takes the session out
    // of the live count and stops the hint reads, which check it before each window.
    s.computing = true;
    s.listenState.exchange (2);

    if (t != tracks.end())
    {
        t->second.liveState = 2;
        t->second.liveListening = true;
        t->second.liveNote = trUi ("считаю живой анализ по прослушанному…");
        log (juce::String::fromUTF8 ("live-in-ara: «Готово» on '") + logName (t->second.name) + "': heard "
             + juce::String (s.denseHeard) + "/" + juce::String ((int) s.candidateWindows.size()) + " dense window(s), "
             + juce::String (spanSeconds (s.heard, s.sampleRate), 1) + " s -> ARA per-window analysis on the heard time");
    }

    recountLiveLocked();
    wake();
    triggerUpdate();
}

// Queues a pass with attacks over the whole time, so it needs neither a session nor heard
// coverage. It does need a group reference: a track with just a stereo file is refused. True means
// queued, not finished.
bool AlignmentEngine::compareAttacks (ARARegionSequence* track)
{
    const EngineScopedLock sl (stateLock);
    const auto t = tracks.find (track);
    if (t == tracks.end())
        return false;
    const auto name = logName (t->second.name);
    if (liveRefOfLocked (track) == nullptr)
    {
        log ("attacks: '" + name + "' has no group reference");
        return false;
    }

    MaskJob job;
    job.track = track;
    job.kind = (int) ResultKind::araAttacks;
    job.heard.all = true;
    job.showResult = true;
    maskJobs.push_back (std::move (job));
    t->second.liveNote = trUi ("считаю ARA с учётом ударов…");
    log ("attacks: ARA with attacks queued for '" + name + "'");
    wake();
    triggerUpdate();
    return true;
}

//==============================================================================
void AlignmentEngine::liveHintStep()
{
    // What the step needs is copied under the lock, then the audio is read with the lock released.
    // `heard` is a snapshot, while the pairs are shared pointers: marks in `done`, the accumulated
    // analysis and a `dropped` set elsewhere are common to all holders.
    struct Work
    {
        std::shared_ptr<LiveSess> session;
        araLive::HeardMask heard;
        std::vector<std::shared_ptr<LiveSess::HintPair>> pairs;
    };
    std::vector<Work> work;
    {
        const EngineScopedLock sl (stateLock);
        for (const auto& [track, session] : liveSessions)
        {
            // Hints compare two tracks, so sessions inside one file get none. Those without a
            // heard dense window wait.
            if (session == nullptr || session->listenState.load() != 1 || session->insideFile
                || session->partner == nullptr || session->denseHeard <= 0)
                continue;
            auto& s = *session;
            if (! s.hintsBuilt)
            {
                // Set before the search and whatever it finds, so the pairs are built once per
                // session. An object analysed afterwards gets no pair until a new session starts.
                s.hintsBuilt = true;
                const auto all = allMask();
                for (const auto& [ra, S] : objects)
                {
                    if (S.track != s.track || ! S.analysed || S.audioSource == nullptr)
                        continue;
                    for (const auto& [rb, P] : objects)
                    {
                        // Equal rates are required because one window, counted in samples, is read
                        // from both objects and analysed at a single rate.
                        if (P.track != s.partner || ! P.analysed || P.audioSource == nullptr || P.sampleRate != S.sampleRate)
                            continue;
                        auto pair = std::make_shared<LiveSess::HintPair>();
                        // Windows come from the stretch both objects share. At 48 kHz, objects
                        // over [0, 480000) and [240000, 720000) share [240000, 480000), which is 5
                        // s. A pair without any window is not kept.
                        pair->windows = araLive::denseHeardWindows (juce::jmax (S.start, P.start),
                                                                    juce::jmin (S.start + S.length, P.start + P.length),
                                                                    S.sampleRate, all, araLive::kMaxDenseWindows);
                        if (pair->windows.empty())
                            continue;
                        pair->trackObject = S;
                        pair->refObject = P;
                        pair->done.assign (pair->windows.size(), 0);
                        s.hintPairs.push_back (std::move (pair));
                    }
                }
            }
            work.push_back ({ session, s.heard, s.hintPairs });
        }
    }

    // Sessions stay alive through the work list; nothing below takes the lock.
    std::vector<float> a, b;
    for (auto& [session, heard, pairs] : work)
    {
        auto& s = *session;
        int reads = 0;
        for (auto& pair : pairs)
        {
            // The limit of six reads is shared by all pairs of a session, so earlier pairs are
            // served first and later ones get their turn once those have no heard window left to
            // read.
            if (reads >= kHintReadsPerTurn || pair->windows.empty() || pair->dropped.load())
                continue;
            // A source the host removed, or one it made at its address since, gives no reader.
            const auto readerT = sourceReaders.open (pair->trackObject.audioSource, pair->trackObject.sourceGeneration);
            const auto readerR = sourceReaders.open (pair->refObject.audioSource, pair->refObject.sourceGeneration);
            if (readerT == nullptr || readerR == nullptr || ! readerT->isValid() || ! readerR->isValid())
                continue;

            const auto& T = pair->trackObject;
            const auto& R = pair->refObject;
            for (size_t i = 0; i < pair->windows.size() && reads < kHintReadsPerTurn; ++i)
            {
                if (pair->done[i] != 0)
                    continue;
                const auto [ws, wl] = pair->windows[i];
                // A window straddling a gap between heard spans waits for more to be heard.
                if (! heard.all && ! araLive::insideOneSpan (heard, ws, wl))
                    continue;
                // Checked before each window, so a stop or an analysis ends the whole step
                // quickly, other sessions included. Windows already read stay in pair->acc and
                // count in the next turn that reads something.
                if (threadShouldExit() || analysing.load() || s.listenState.load() != 1)
                    return;
                // Marked before the read, so a window that fails to read is not tried again. A
                // failure does not use up the limit either.
                pair->done[i] = 1;
                const int n = (int) wl;
                // Turns a timeline position into a source position for each object: with start
                // 96000 and sourceStart 1000, a window at 144000 is read from 49000.
                if (readObj (*readerT, ws - T.start + T.sourceStart, n, a)
                    && readObj (*readerR, ws - R.start + R.sourceStart, n, b))
                {
                    // The two reads may differ in length; the shorter one bounds what is analysed.
                    const auto m = std::min (a.size(), b.size());
                    pair->acc.add (a.data(), b.data(), m, T.sampleRate);
                    ++pair->reads;
                    ++reads;
                }
            }
        }

        // Without new audio no estimate is added. Otherwise repeats of one estimate would fill the
        // last four and look settled.
        if (reads <= 0)
            continue;
        std::vector<RobustResult> results;
        // Takes in each pair read since the session began, not just those of this turn, and leaves
        // out dropped pairs and results without frames.
        for (const auto& pair : pairs)
            if (pair->reads > 0 && ! pair->dropped.load())
                if (auto r = pair->acc.finish (pair->trackObject.sampleRate); r.frames > 0)
                    results.push_back (r);
        if (results.empty())
            continue;
        const auto combined = combineResults (results);
        // The pair's lag is the partner against the track: its negation is the track's delay.
        s.settle.add (-combined.lag, combined.polarity, combined.pairClass == 2);
        // A turn adds one estimate per session at most, so state 2 takes at least four turns with
        // reads. The history is changed here without the lock; the atomic carries the outcome to
        // other threads.
        s.settleState.exchange (araLive::settleStateOf (s.settle));
        triggerUpdate();
    }
}
} // namespace ksm

namespace ksm
{
// Puts the listed tracks back on their ARA result before a recalculation, in two stages: first
// remember each track's kind and keep pending passes from showing, then stop listening and switch
// track by track.
void AlignmentEngine::returnLiveToAraForRecalc (const std::set<ARARegionSequence*>& list)
{
    {
        // This stage covers the whole list under one lock, before any track is switched. The lock
        // is released between tracks later, and a pass finishing there could otherwise bring a
        // live result back on a track already switched.
        const EngineScopedLock sl (stateLock);
        // A kind remembered by an earlier recalculation that has not run yet stays: that track
        // shows ARA by now, and a stop must still bring its own kind back.
        for (auto* track : list)
            if (const auto t = tracks.find (track); t != tracks.end() && t->second.settings.resultKind != 0)
                recalcKinds.try_emplace (track, (ResultKind) t->second.settings.resultKind);

        for (auto* track : list)
        {
            // A pass already running on the track is noted in returnedToAra, besides the change to
            // queued jobs below. The null test matters because maskPassTrack may be null, which a
            // null entry in the list would match.
            if (track != nullptr && track == maskPassTrack)
                returnedToAra.insert (track);
            // The jobs stay queued and lose just their wish to be shown.
            for (auto& job : maskJobs)
                if (job.track == track)
                    job.showResult = false;
        }
    }

    // One lock per track, so that a running mask pass may store its result in between.
    for (auto* track : list)
    {
        const EngineScopedLock sl (stateLock);
        const auto t = tracks.find (track);
        if (t == tracks.end() || ! (t->second.settings.storedResultOn || t->second.settings.storedResultFlag))
            continue;
        // Stopping first moves the heard time into heardMasks, so a later start can resume from
        // it.
        stopLiveLocked (track);
        switchResultLocked (track, (int) ResultKind::ara, true);
        // While a pass runs the renderer keeps the published parameters until the pass publishes.
        if (! publishedValid.load())
            publishLocked();
        triggerUpdate();
    }
}
} // namespace ksm
