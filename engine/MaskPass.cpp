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
} // namespace

void AlignmentEngine::finishMaskSession (const MaskJob& job, const juce::String& text)
{
    jassert (stateLock.isHeldByCurrentThread());
    if (job.endsSession)
        if (const auto s = liveSessions.find (job.track); s != liveSessions.end() && s->second != nullptr)
        {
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
    recountLiveLocked();
}

void AlignmentEngine::maskPass (const MaskJob& job)
{
    const double startMs = kplat::sys::nowMsHiRes();
    const int kind = juce::jlimit (0, 2, job.kind);
    auto* const track = job.track;
    const CancelScope readersStop (cancelFlag);

    PreState pre;
    juce::String name;
    double trackRate = 48000.0;
    std::vector<Source> own, others;
    {
        const EngineScopedLock sl (stateLock);
        const auto t = tracks.find (track);
        if (t == tracks.end() || ! t->second.araResult)
        {
            finishMaskSession (job, {});
            return;
        }
        if (kind == (int) ResultKind::araAttacks)
        {
            const auto& a = t->second.alignment;
            const bool member = a.grouped && ! a.isReference && ! t->second.settings.removedFromWindow;
            bool reference = false;
            for (const auto& [other, o] : tracks)
                if (other != track && o.alignment.grouped && o.alignment.isReference && o.alignment.group == a.group)
                    reference = true;
            if (! member || ! reference)
            {
                finishMaskSession (job, trUi ("нет опорной дорожки"));
                return;
            }
        }

        name = t->second.name;
        trackRate = t->second.sampleRate;
        pre = capturePreLocked();
        maskPassTrack = track;
        maskPassHeard = job.heard;
        {
            const EngineScopedLock cl (cacheLock);
            heardPairCache.clear();
        }
        publishedValid.exchange (true);
        t->second.settings.storedResultOn = false;
        t->second.liveListening = true;
        for (const auto& [region, o] : objects)
            if (o.analysed && o.track != nullptr)
                (o.track == track ? own : others).push_back (o);

        juce::String coverage = "all ARA windows";
        if (! job.heard.all)
        {
            double sum = 0.0;
            for (const auto& [s, e] : job.heard.spans)
                sum += (double) (e - s);
            coverage = juce::String (trackRate > 0.0 ? sum / trackRate : 0.0, 1) + " s heard";
        }
        log ("results: " + juce::String (kindName (kind)) + " pass for '" + logName (name) + "' on " + coverage + " ("
             + juce::String ((int) own.size()) + " object(s))");
    }
    triggerUpdate();

    // Every change the pass made goes back; nothing of it is stored.
    auto stopRoutine = [&]
    {
        const EngineScopedLock sl (stateLock);
        restorePreLocked (pre, "analysis stopped");
        maskPassTrack = nullptr;
        maskPassHeard = {};
        {
            const EngineScopedLock cl (cacheLock);
            heardPairCache.clear();
        }
        if (const auto t = tracks.find (track); t != tracks.end())
            t->second.liveListening = false;
        finishMaskSession (job, trUi (kind == (int) ResultKind::araAttacks ? "сравнение остановлено" : "живой анализ остановлен"));
        publishLocked();
        triggerUpdate();
    };
    auto stopCheck = [&]
    {
        if (cancelFlag.load() || threadShouldExit())
            throw PassStopped {};
    };

    try
    {
        runMaskPassBody (job, kind, name, startMs, own, others, pre, stopCheck);
    }
    catch (const PassStopped&)
    {
        stopRoutine();
    }
    catch (...)
    {
        // A failing pass must not leave the active mask, the served parameters or a
        // computing session behind: the track could never listen again.
        stopRoutine();
        throw;
    }
}

void AlignmentEngine::runMaskPassBody (const MaskJob& job, int kind, const juce::String& name, double startMs,
                                       const std::vector<Source>& own, const std::vector<Source>& others,
                                       const PreState& pre, const std::function<void()>& stopCheck)
{
    auto* const track = job.track;
    const bool live = kind == (int) ResultKind::live;
    const bool attacks = kind == (int) ResultKind::araAttacks;

    // 1. Left against right inside each stereo object, over the heard time.
    std::map<ARAPlaybackRegion*, LRRes> lrResults;
    for (const auto& o : own)
    {
        if (o.channels < 2 || o.audioSource == nullptr)
            continue;
        LRRes r;
        bool loaded = false;
        if (o.audioSource->isSampleAccessEnabled())
        {
            try
            {
                juce::uint64 hash = 0;
                loaded = loadObject (o.audioSource, o.sourceStart, o.length, o.sampleRate, r.result, r.stereo, hash,
                                     r.spectrum, &r.points, nullptr, nullptr, maskPassHeard.all ? nullptr : &maskPassHeard,
                                     o.start);
            }
            catch (...)
            {
                loaded = false;
            }
        }
        stopCheck();
        if (loaded)
            lrResults[o.region] = std::move (r);
    }

    // 2. The track's pairs, under the active mask where it governs them.
    for (const auto& a : own)
        for (const auto& b : others)
        {
            analyseBoth (a, b);
            stopCheck();
        }
    prefillPairs (attacks ? "ARA with attacks" : "live pass", true);
    stopCheck();

    // 3. The measurements go in, and the groups are derived again.
    RobustResult base;
    bool araShift = false;
    std::vector<std::pair<Source, Source>> attackPairs;
    {
        const EngineScopedLock sl (stateLock);
        for (auto& [region, o] : objects)
        {
            if (o.track != track)
                continue;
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

        const auto at = std::find (trackOrder.begin(), trackOrder.end(), track);
        const auto n = trackOrder.size();
        if (at != trackOrder.end() && pairMatrix.size() == n * n)
        {
            const auto i = (size_t) (at - trackOrder.begin());
            for (size_t j = 0; j < n; ++j)
            {
                if (j == i)
                    continue;
                const auto lo = std::min (i, j), hi = std::max (i, j);
                pairMatrix[lo * n + hi] = combineResults (objectPairs (objectsOf (trackOrder[lo]), objectsOf (trackOrder[hi])));
            }
        }

        // A live result is measured for the groups as they are: each grouped track keeps its
        // group and role as a hand-made group through the regroup.
        std::map<ARARegionSequence*, std::pair<int, bool>> choices;
        if (live)
            for (auto& [seq, t] : tracks)
            {
                auto& s = t.settings;
                choices[seq] = { s.groupSetting, s.manualReference };
                if (s.removedFromWindow || s.groupSetting == -2)
                    continue;
                if (t.alignment.grouped)
                {
                    s.groupSetting = t.alignment.group + 5000;
                    s.manualReference = t.alignment.isReference;
                }
                else
                {
                    s.groupSetting = -1;
                    s.manualReference = false;
                }
            }
        struct PutBack
        {
            AlignmentEngine& e;
            std::map<ARARegionSequence*, std::pair<int, bool>>& choices;
            ~PutBack()
            {
                for (const auto& [seq, c] : choices)
                    if (const auto t = e.tracks.find (seq); t != e.tracks.end())
                    {
                        t->second.settings.groupSetting = c.first;
                        t->second.settings.manualReference = c.second;
                    }
            }
        } putBack { *this, choices };

        regroupLocked();

        if (attacks)
            if (const auto t = tracks.find (track); t != tracks.end())
            {
                const auto& ts = t->second;
                araShift = ! ts.settings.trackOff && ts.alignment.grouped && ! ts.alignment.isReference && ts.delayApplied
                           && ! ts.inPhase;
                base = ts.pair;
                base.lag = ts.delay;
                base.polarity = ts.polarity;
                if (auto* ref = liveRefOfLocked (track))
                    for (const auto* a : objectsOf (track))
                        for (const auto* b : objectsOf (ref))
                            if (a->start < b->start + b->length && b->start < a->start + a->length)
                                attackPairs.emplace_back (*a, *b);
            }
    }

    // 4. The status text the result will carry.
    juce::String label;
    if (live)
    {
        if (! (job.heardSeconds > 0.0))
            label = trUi ("живой анализ");
        else
        {
            const auto text = std::string (gEnglish.load() ? "live analysis: " : "живой анализ: ")
                              + araLive::heardTextRu (job.heardSeconds, job.totalSeconds);
            label = trUi (text.c_str());
        }
    }

    // 5. The ARA delay against the attack timing.
    if (attacks)
    {
        std::vector<std::vector<float>> refWindows, trackWindows;
        double rate = 48000.0;
        for (const auto& [a, b] : attackPairs)
        {
            ARAAudioSourceReader ra (a.audioSource), rb (b.audioSource);
            if (! ra.isValid() || ! rb.isValid())
                continue;
            const auto lo = juce::jmax (a.start, b.start), hi = juce::jmin (a.start + a.length, b.start + b.length);
            rate = a.sampleRate;
            for (const auto& [s, len] : windowsOver (lo, hi, a.sampleRate, 60, 5.0))
            {
                std::vector<float> bs, as;
                if (! readObj (rb, b.sourceStart + s - b.start, (int) len, bs))
                    continue;
                if (! readObj (ra, s + a.sourceStart - a.start, (int) len, as))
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

        label = trUi ("ARA с учётом ударов: ")
                + (v.accepted ? juce::String (v.lag, 1) + trUi (" смп по ударам") : v.text + trUi (" — как ARA"));

        if (v.accepted)
        {
            const EngineScopedLock sl (stateLock);
            if (const auto t = tracks.find (track); t != tracks.end())
            {
                auto& ts = t->second;
                ts.delay = ts.delayMin = ts.delayMax = v.lag;
                ts.polarity = v.polarity;
                ts.delayApplied = true;
                ts.inPhase = v.polarity > 0 && std::abs (v.lag) <= 0.25;
                for (auto& [region, o] : objects)
                    if (o.track == track && (o.ownApplied || o.applied.pairClass == 2))
                    {
                        o.ownApplied = true;
                        o.appliedValid = true;
                        o.appliedDelay = v.lag;
                        o.appliedPolarity = v.polarity;
                        o.delayCurve.reset();
                    }
                for (auto& row : ts.rows)
                {
                    row.appliedDelay = v.lag;
                    row.appliedPolarity = v.polarity;
                }
            }
        }
    }

    // 6. The phase filters over the heard time.
    passSeam.spectralPass ? passSeam.spectralPass (true, false) : spectralPass (true, false);
    stopCheck();

    // 7. Stored beside the other kinds; the document goes back to how it was.
    const EngineScopedLock sl (stateLock);
    // Every row's spectral summary from its object, as the spectral pass left them.
    const auto joined = trUi (" · склеено");
    for (auto& [seq, t] : tracks)
        for (auto& row : t.rows)
            if (const auto* o = araLive::rowSource (objects, seq, row, joined))
                fillSpecInfo (*o, row);
    auto hold = captureHoldLocked (track);
    hold.heard = job.heard;
    hold.label = label;
    hold.valid = true;
    hold.state.settings.storedResultOn = false;

    restorePreLocked (pre, nullptr);
    maskPassTrack = nullptr;
    maskPassHeard = {};
    {
        const EngineScopedLock cl (cacheLock);
        heardPairCache.clear();
    }

    log ("results: " + juce::String (kindName (kind)) + " result of '" + logName (name) + "' stored: shift "
         + juce::String (hold.state.delay, 3) + " smp, " + juce::String (hold.graphRows) + " object(s) with a graph, "
         + juce::String ((kplat::sys::nowMsHiRes() - startMs) / 1000.0, 1) + " s");

    const auto t = tracks.find (track);
    if (t != tracks.end())
    {
        holds[track][(size_t) kind] = std::move (hold);
        t->second.liveListening = false;
        const bool returned = returnedToAra.count (track) != 0;
        if (job.showResult && ! returned)
            switchResultLocked (track, kind, false);
        else if (returned && t->second.settings.resultKind != 0)
            switchResultLocked (track, 0, true);
    }
    returnedToAra.erase (track);
    finishMaskSession (job, label);
    publishLocked();
    triggerUpdate();
}
} // namespace ksm
