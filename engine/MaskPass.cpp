// The pass over heard or attack windows of one track: its pairs measured
// again under the track's heard mask (or its ARA delay compared with its
// attack timing), regrouped and refitted, stored as a result of its kind
// beside the ARA one; then the whole document goes back to how it was and the
// track shows the new result. The renderer keeps the published parameters meanwhile.
#include "engine/AlignmentEngine.h"

#include "engine/ObjectRows.h"
#include "engine/ThreadScopes.h"
#include "platform/ara/Controller.h"
#include "platform/sys/Seams.h"
#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "grouping/CombineResults.h"
#include "measure/AttackPairAnalysis.h"

#include <cmath>

namespace ksm
{
namespace
{
    using Source = AlignmentEngine::Source;

    // Names for the log only; 0 and any other value read as ARA.
    const char* kindName (int kind) { return kind == 1 ? "live" : (kind == 2 ? "ARA+attacks" : "ARA"); }

    /** The heard-window left/right measurement of one stereo object. */
    struct LRRes
    {
        RobustResult result;
        bool stereo = false;
        std::shared_ptr<const SpecAccum> spectrum;
        std::vector<std::pair<double, double>> points;
    };

    /** Thrown inside the pass when a stop check finds a stop. */
    struct PassStopped
    {
    };

    /** One mask pass from its preparation to its stored result. Engine thread; each stage
        takes stateLock itself where it needs it and never while it reads audio. */
    class MaskPassRun
    {
    public:
        // The job is kept by reference and must outlive the run. The kind is clamped to 0..2
        // because store() uses it as an index into the track's results; a 7 would become 2.
        MaskPassRun (AlignmentEngine& engine, const MaskJob& j)
            : e (engine), job (j), track (j.track), kind (juce::jlimit (0, 2, j.kind)), startMs (kplat::sys::nowMsHiRes())
        {
        }

        /** Takes the active mask and the served parameters; false when the pass cannot run. */
        bool prepare();
        /** Gives back every change of the pass; nothing is stored. */
        void stop();

        // The stages depend on this order: the measurements fill lrResults, the regroup applies
        // them and sets base, araShift and attackPairs, compareAttacks judges those, refit works
        // on the outcome, and store takes the finished state with its label.
        void measureUnderMask();
        void applyMeasurementsAndRegroup();
        /** The live result's status text; the attack comparison makes its own. */
        void makeLabel();
        void compareAttacks();
        void refit();
        void store();

    private:
        bool live() const { return kind == (int) ResultKind::live; }
        bool attacks() const { return kind == (int) ResultKind::araAttacks; }

        // Throwing leaves any depth of loops at once; maskPass catches it and calls stop(). It
        // must not be called inside a catch-all block, which would swallow the stop.
        void stopCheck() const
        {
            if (e.cancelFlag.load() || e.threadShouldExit())
                throw PassStopped {};
        }

        /** The mask pass's own track is a group member with a reference to compare with. */
        bool memberWithReferenceLocked (const TrackState& t) const;
        /** Copies of the track's objects and every other track's, from the table. */
        void copyObjectsLocked();
        /** The status text the result will carry. */
        juce::String liveLabel() const;

        AlignmentEngine& e;
        const MaskJob& job;
        ARARegionSequence* const track;
        const int kind;
        const double startMs;

        // The document before the pass. Both endings, stop() and store(), restore from it.
        AlignmentEngine::PreState pre;
        juce::String name;
        double trackRate = 48000.0;
        // Copies taken in prepare(), so the measuring can walk them without stateLock.
        std::vector<Source> own, others;
        std::map<ARAPlaybackRegion*, LRRes> lrResults;

        // The track's delay and polarity after the regroup, against which the attacks are
        // compared.
        RobustResult base;
        bool araShift = false;
        // First the track's object, second the reference's object that overlaps it.
        std::vector<std::pair<Source, Source>> attackPairs;
        juce::String label;
    };

    // False for an ungrouped track, for a reference and for a track removed from the window, even
    // if the group has a reference.
    bool MaskPassRun::memberWithReferenceLocked (const TrackState& t) const
    {
        const auto& a = t.alignment;
        if (! a.grouped || a.isReference || t.settings.removedFromWindow)
            return false;
        for (const auto& [other, o] : e.tracks)
            if (other != track && o.alignment.grouped && o.alignment.isReference && o.alignment.group == a.group)
                return true;
        return false;
    }

    // Appends to both lists, so it is to run once per pass. Objects not analysed or without a
    // track land in neither.
    void MaskPassRun::copyObjectsLocked()
    {
        for (const auto& [region, o] : e.objects)
            if (o.analysed && o.track != nullptr)
                (o.track == track ? own : others).push_back (o);
    }

    // Each refusal closes the session before anything has been changed, so after false there is
    // nothing to undo. After true the pass has to end in store() or stop(), or the mask would stay
    // active.
    bool MaskPassRun::prepare()
    {
        const EngineScopedLock sl (e.stateLock);
        const auto t = e.tracks.find (track);
        if (t == e.tracks.end() || ! t->second.araResult)
        {
            e.finishMaskSession (job, {});
            return false;
        }
        if (attacks() && ! memberWithReferenceLocked (t->second))
        {
            e.finishMaskSession (job, trUi ("нет опорной дорожки"));
            return false;
        }

        name = t->second.name;
        trackRate = t->second.sampleRate;
        // Has to precede the changes below, or restoring would bring back the pass's own settings
        // instead of the earlier ones.
        pre = e.capturePreLocked();
        e.maskPassTrack = track;
        e.maskPassHeard = job.heard;
        {
            const EngineScopedLock cl (e.cacheLock);
            // Pairs measured under another mask must not answer for this one. cacheLock is taken
            // inside stateLock here, in stop() and in store(); the reverse order elsewhere could
            // deadlock.
            e.heardPairCache.clear();
        }
        e.publishedValid.exchange (true);
        t->second.settings.storedResultOn = false;
        t->second.liveListening = true;
        copyObjectsLocked();

        juce::String coverage = "all ARA windows";
        // For the log only: spans of 48000 and 96000 samples at 48 kHz read as 3.0 s. A rate of 0
        // shows 0.0 and avoids the division.
        if (! job.heard.all)
        {
            double sum = 0.0;
            for (const auto& [s, end] : job.heard.spans)
                sum += (double) (end - s);
            coverage = juce::String (trackRate > 0.0 ? sum / trackRate : 0.0, 1) + " s heard";
        }
        log ("results: " + juce::String (kindName (kind)) + " pass for '" + logName (name) + "' on " + coverage + " ("
             + juce::String ((int) own.size()) + " object(s))");
        return true;
    }

    // First the document, then the mask and its cache, and publishing last, so that what is
    // published is the restored state.
    void MaskPassRun::stop()
    {
        const EngineScopedLock sl (e.stateLock);
        e.restorePreLocked (pre, "analysis stopped");
        e.maskPassTrack = nullptr;
        e.maskPassHeard = {};
        {
            const EngineScopedLock cl (e.cacheLock);
            e.heardPairCache.clear();
        }
        // finishMaskSession clears this flag only for a job that ends its session, so it is
        // cleared here for the others.
        if (const auto t = e.tracks.find (track); t != e.tracks.end())
            t->second.liveListening = false;
        e.finishMaskSession (job, trUi (attacks() ? "сравнение остановлено" : "живой анализ остановлен"));
        e.publishLocked();
        e.triggerUpdate();
    }

    // Works on the copies and holds no stateLock while audio is read. Left/right results wait in
    // lrResults; the object table changes only in the next stage.
    void MaskPassRun::measureUnderMask()
    {
        // Left against right inside each stereo object, over the heard time.
        for (const auto& o : own)
        {
            if (o.channels < 2 || o.audioSource == nullptr)
                continue;
            LRRes r;
            bool loaded = false;
            // The pass's copy says what the host allowed; the source itself may be gone by now.
            if (o.samplesAccessible)
            {
                try
                {
                    juce::uint64 hash = 0;
                    // A null mask stands for the whole object, so the heard spans are handed over
                    // only when they limit anything.
                    loaded = e.loadObject (o.audioSource, o.sourceStart, o.length, o.sampleRate, r.result, r.stereo, hash,
                                           r.spectrum, &r.points, nullptr, nullptr,
                                           e.maskPassHeard.all ? nullptr : &e.maskPassHeard, o.start, o.sourceGeneration);
                }
                catch (...)
                {
                    loaded = false;
                }
            }
            // Outside the try block, whose catch-all would otherwise turn a stop into a mere
            // failed load.
            stopCheck();
            // An object that failed to load gets no entry and keeps the left/right values it has
            // in the table.
            if (loaded)
                lrResults[o.region] = std::move (r);
        }

        // The track's pairs, under the active mask where it governs them.
        for (const auto& a : own)
            for (const auto& b : others)
            {
                e.analyseBoth (a, b);
                stopCheck();
            }
        e.prefillPairs (attacks() ? "ARA with attacks" : "live pass", true);
        stopCheck();
    }

    void MaskPassRun::applyMeasurementsAndRegroup()
    {
        const EngineScopedLock sl (e.stateLock);
        for (auto& [region, o] : e.objects)
        {
            if (o.track != track)
                continue;
            // The left/right values change only where a new measurement exists, while the resets
            // below apply to every object of the track.
            if (const auto r = lrResults.find (region); r != lrResults.end())
            {
                o.lr = o.loadLr = r->second.result;
                o.lrStereoByte = r->second.stereo ? 1 : 0;
                o.lrSpectrum = r->second.spectrum;
                o.lrPoints = r->second.points;
                o.windowDelays.clear();
            }
            // The spectral pass measures the object anew.
            o.lrWindowDelays.clear();
            o.crossMeasureKey = 0;
            o.lrMeasureKey = 0;
            o.crossAmount = -1.0;
            o.lrAmount = -1.0;
            o.crossMeasure.reset();
            o.firOffset = 0.0;
        }

        const auto at = std::find (e.trackOrder.begin(), e.trackOrder.end(), track);
        const auto n = e.trackOrder.size();
        // The matrix is flat, n by n in trackOrder; one of another size does not fit this order
        // and is left alone.
        if (at != e.trackOrder.end() && e.pairMatrix.size() == n * n)
        {
            const auto i = (size_t) (at - e.trackOrder.begin());
            for (size_t j = 0; j < n; ++j)
                if (j != i)
                {
                    // A pair lives only in the cell with the smaller index as its row, and
                    // objectPairs gets the tracks in that same order. With n = 4 and this track at
                    // 2, partner 0 goes to cell 2 and partner 3 to cell 11. Pairs of two other
                    // tracks keep their values.
                    const auto lo = std::min (i, j), hi = std::max (i, j);
                    e.pairMatrix[lo * n + hi] = combineResults (e.objectPairs (e.objectsOf (e.trackOrder[lo]),
                                                                               e.objectsOf (e.trackOrder[hi])));
                }
        }

        // A live result is measured for the groups as they are: each grouped track keeps its
        // group and role as a hand-made group through the regroup.
        std::map<ARARegionSequence*, std::pair<int, bool>> choices;
        if (live())
            for (auto& [seq, t] : e.tracks)
            {
                auto& s = t.settings;
                // Saved before the skip below, so each track has its entry to be put back from.
                choices[seq] = { s.groupSetting, s.manualReference };
                if (s.removedFromWindow || s.groupSetting == -2)
                    continue;
                // Group 3 becomes setting 5003 for all of its members, and an ungrouped track gets
                // -1, so the regroup sees the present groups as choices made by hand.
                s.groupSetting = t.alignment.grouped ? t.alignment.group + 5000 : -1;
                s.manualReference = t.alignment.grouped && t.alignment.isReference;
            }
        // Restores the choices on every way out: the early returns below and an exception from the
        // regroup. Declared after the lock and after choices, it is destroyed before both, so it
        // still runs under stateLock with its map alive. For other kinds the map is empty and
        // nothing happens.
        struct PutBack
        {
            AlignmentEngine& e;
            const std::map<ARARegionSequence*, std::pair<int, bool>>& choices;
            ~PutBack()
            {
                for (const auto& [seq, c] : choices)
                    if (const auto t = e.tracks.find (seq); t != e.tracks.end())
                    {
                        t->second.settings.groupSetting = c.first;
                        t->second.settings.manualReference = c.second;
                    }
            }
        } putBack { e, choices };

        // Needs the rebuilt matrix cells and the temporary group settings in place.
        e.regroupLocked();

        if (! attacks())
            return;
        const auto t = e.tracks.find (track);
        if (t == e.tracks.end())
            return;
        const auto& ts = t->second;
        // True only if the ARA result really shifts the track; otherwise the log gives its ARA
        // shift as 0.
        araShift = ! ts.settings.trackOff && ts.alignment.grouped && ! ts.alignment.isReference && ts.delayApplied && ! ts.inPhase;
        // The pair supplies the remaining fields, but lag and polarity are those of the track
        // itself.
        base = ts.pair;
        base.lag = ts.delay;
        base.polarity = ts.polarity;
        // Copied, since the comparison reads them after the lock is gone. The strict tests leave
        // out objects that merely touch, such as 0..100 and 100..200. Without a reference the list
        // stays empty.
        if (auto* ref = e.liveRefOfLocked (track))
            for (const auto* a : e.objectsOf (track))
                for (const auto* b : e.objectsOf (ref))
                    if (a->start < b->start + b->length && b->start < a->start + a->length)
                        attackPairs.emplace_back (*a, *b);
    }

    juce::String MaskPassRun::liveLabel() const
    {
        if (! (job.heardSeconds > 0.0))
            return trUi ("живой анализ");
        const auto text = std::string (gEnglish.load() ? "live analysis: " : "живой анализ: ")
                          + araLive::heardTextRu (job.heardSeconds, job.totalSeconds);
        return trUi (text.c_str());
    }

    // For the attack kind compareAttacks sets the label later; for plain ARA it stays empty.
    void MaskPassRun::makeLabel()
    {
        if (live())
            label = liveLabel();
    }

    // Reads the windows and judges them without stateLock, then takes it only to write an accepted
    // lag into the track.
    void MaskPassRun::compareAttacks()
    {
        if (! attacks())
            return;

        std::vector<std::vector<float>> refWindows, trackWindows;
        double rate = 48000.0;
        for (const auto& [a, b] : attackPairs)
        {
            const auto ra = e.sourceReaders.open (a.audioSource, a.sourceGeneration);
            const auto rb = e.sourceReaders.open (b.audioSource, b.sourceGeneration);
            if (ra == nullptr || rb == nullptr || ! ra->isValid() || ! rb->isValid())
                continue;
            const auto lo = juce::jmax (a.start, b.start), hi = juce::jmin (a.start + a.length, b.start + b.length);
            rate = a.sampleRate;
            for (const auto& [s, len] : windowsOver (lo, hi, a.sampleRate, 60, 5.0))
            {
                std::vector<float> bs, as;
                // Both reads must succeed before either window is stored, because the two lists
                // are matched by index: a window missing from one would pair all later ones
                // wrongly.
                if (! AlignmentEngine::readObj (*rb, b.sourceStart + s - b.start, (int) len, bs))
                    continue;
                if (! AlignmentEngine::readObj (*ra, s + a.sourceStart - a.start, (int) len, as))
                    continue;
                refWindows.push_back (std::move (bs));
                trackWindows.push_back (std::move (as));
            }
            stopCheck();
        }

        const auto v = live::araWithAttacks (refWindows, trackWindows, rate, base, araShift);
        log ("attacks: '" + logName (name) + "' ARA " + juce::String (araShift ? base.lag : 0.0, 3) + " smp pol "
             + juce::String (base.polarity) + " | attacks " + juce::String (v.delay.used) + "/" + juce::String (v.delay.total)
             + " median " + juce::String (v.delay.median, 1) + " MAD " + juce::String (v.delay.mad, 1)
             + (v.delay.sure ? " sure" : " not sure") + " | " + v.text
             + (v.accepted ? " -> " + juce::String (v.lag, 3) + " smp" + (v.fineGcc ? " (fine GCC)" : "")
                           : juce::String (" -> ARA kept"))
             + " | sum dry " + juce::String (v.scoreDry, 2) + " ARA " + juce::String (v.scoreAra, 2) + " attacks "
             + juce::String (v.scoreChosen, 2) + " dB on " + juce::String (juce::roundToInt (v.seconds)) + " s");

        // The verdict's own text is not translated.
        label = trUi ("ARA с учётом ударов: ")
                + (v.accepted ? juce::String (v.lag, 1) + trUi (" смп по ударам") : v.text + trUi (" — как ARA"));
        // Refused, the track keeps its ARA values. Refit and store still follow, so a result of
        // this kind exists either way and its label tells why.
        if (! v.accepted)
            return;

        const EngineScopedLock sl (e.stateLock);
        // Looked up again, since the track may have gone while the lock was released.
        const auto t = e.tracks.find (track);
        if (t == e.tracks.end())
            return;
        auto& ts = t->second;
        // One lag now holds for the whole track, so the range shrinks to a single value.
        ts.delay = ts.delayMin = ts.delayMax = v.lag;
        ts.polarity = v.polarity;
        ts.delayApplied = true;
        // In phase means not inverted and within a quarter sample: a lag of 0.2 with polarity 1
        // passes, -0.3 does not.
        ts.inPhase = v.polarity > 0 && std::abs (v.lag) <= 0.25;
        // Objects that carry no delay of their own and are not of pair class 2 keep what they
        // have.
        for (auto& [region, o] : e.objects)
            if (o.track == track && (o.ownApplied || o.applied.pairClass == 2))
            {
                o.ownApplied = true;
                o.appliedValid = true;
                o.appliedDelay = v.lag;
                o.appliedPolarity = v.polarity;
                // A curve of changing delays would contradict the single lag set above.
                o.delayCurve.reset();
            }
        for (auto& row : ts.rows)
        {
            row.appliedDelay = v.lag;
            row.appliedPolarity = v.polarity;
        }
    }

    // Runs without stateLock held here. A seam function, when set, replaces the engine's own
    // spectral pass and gets the same arguments.
    void MaskPassRun::refit()
    {
        e.passSeam.spectralPass ? e.passSeam.spectralPass (true, false) : e.spectralPass (true, false);
        // The last point at which a stop can still discard the pass; store() does not check again.
        stopCheck();
    }

    void MaskPassRun::store()
    {
        const EngineScopedLock sl (e.stateLock);
        // Every row's spectral summary from its object, as the spectral pass left them.
        const auto joined = trUi (" · склеено");
        for (auto& [seq, t] : e.tracks)
            for (auto& row : t.rows)
                if (const auto* o = araLive::rowSource (e.objects, seq, row, joined))
                    e.fillSpecInfo (*o, row);

        // Captured after the rows have their spectral summaries and before the restore below,
        // which wipes the pass's state from the document.
        auto hold = e.captureHoldLocked (track);
        hold.heard = job.heard;
        hold.label = label;
        hold.valid = true;
        hold.state.settings.storedResultOn = false;

        e.restorePreLocked (pre, nullptr);
        e.maskPassTrack = nullptr;
        e.maskPassHeard = {};
        {
            const EngineScopedLock cl (e.cacheLock);
            e.heardPairCache.clear();
        }

        log ("results: " + juce::String (kindName (kind)) + " result of '" + logName (name) + "' stored: shift "
             + juce::String (hold.state.delay, 3) + " smp, " + juce::String (hold.graphRows) + " object(s) with a graph, "
             + juce::String ((kplat::sys::nowMsHiRes() - startMs) / 1000.0, 1) + " s");

        // If the track has gone meanwhile, the captured result is simply dropped.
        if (const auto t = e.tracks.find (track); t != e.tracks.end())
        {
            // Replaces an earlier result of the same kind; results of the other kinds stay.
            e.holds[track][(size_t) kind] = std::move (hold);
            t->second.liveListening = false;
            // A recalculation asked for meanwhile wants the track on ARA.
            const bool returned = e.returnedToAra.count (track) != 0;
            // Three outcomes: the new result is shown if the job wants it and no return to ARA was
            // asked for; after such a request a track showing another kind is switched to 0;
            // otherwise the track keeps showing what it did.
            if (job.showResult && ! returned)
                e.switchResultLocked (track, kind, false);
            else if (returned && t->second.settings.resultKind != 0)
                e.switchResultLocked (track, 0, true);
        }
        // The request is used up once it has been read above, and must not affect the next pass.
        e.returnedToAra.erase (track);
        e.finishMaskSession (job, label);
        e.publishLocked();
        e.triggerUpdate();
    }
} // namespace

// Every ending of a pass comes through here. The text becomes the track's note in each case, while
// the live state is reset only for a job that ends its session. A job that does not leaves the
// session in place.
void AlignmentEngine::finishMaskSession (const MaskJob& job, const juce::String& text)
{
    jassert (stateLock.isHeldByCurrentThread());
    if (job.endsSession)
        if (const auto s = liveSessions.find (job.track); s != liveSessions.end() && s->second != nullptr)
        {
            // Has to come before the erase, after which the iterator is no longer valid.
            s->second->computing = false;
            liveSessions.erase (s);
        }
    if (const auto t = tracks.find (job.track); t != tracks.end())
    {
        t->second.liveNote = text;
        if (job.endsSession)
        {
            t->second.liveState = 0;
            t->second.liveRatio = -1.0;
            t->second.liveListening = false;
        }
    }
    // Counted last, when the finished session has already left the map.
    recountLiveLocked();
}

// Runs the stages in order. A refused prepare() needs no clean-up; from then on every way out
// passes through store() or stop().
void AlignmentEngine::maskPass (const MaskJob& job)
{
    // Lives until the function returns, so it spans every stage that reads audio.
    const CancelScope readersStop (cancelFlag);
    MaskPassRun run (*this, job);
    if (! run.prepare())
        return;
    triggerUpdate();

    try
    {
        run.measureUnderMask();
        run.applyMeasurementsAndRegroup();
        run.makeLabel();
        run.compareAttacks();
        run.refit();
        run.store();
    }
    catch (const PassStopped&)
    {
        // A stop is a normal ending: the changes are undone and nothing is thrown on to the
        // caller.
        run.stop();
    }
    catch (...)
    {
        // A failing pass must not leave the active mask, the served parameters or a
        // computing session behind: the track could never listen again.
        run.stop();
        throw;
    }
}
} // namespace ksm
