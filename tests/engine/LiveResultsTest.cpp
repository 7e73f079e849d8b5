// Saved live results on an engine built by hand: the passes a loaded project
// queues again, an older project's finished live result put on its track, the
// end of a pass's listening side, and what a recalculation does to queued passes.
#include "spectral/PhaseFir.h"
#include "spectral/PhaseMeasure.h"
#include "tests/engine/OperationsFixture.h"

namespace
{
using ksmtest::regionKey;
using ksmtest::trackKey;
using Lines = std::vector<std::string>;
using Spans = std::vector<std::pair<juce::int64, juce::int64>>;

// Track 1 has a mono object 1 and a stereo object 2, each with its own row; track 2 has the single
// object 3. The tests use the mono object to see what stereo-only results leave alone, and track 2
// to see that other tracks are not touched.
struct LiveResults : ksmtest::Operations
{
    LiveResults()
    {
        track (1, "Room").rows.resize (2);
        track (2, "Kick");
        object (1, 1);
        object (2, 1).channels = 2;
        object (3, 2);
        // Rows find their objects by region key, so row 0 belongs to the mono object and row 1 to
        // the stereo one.
        state (1).rows[0].region = regionKey (1);
        state (1).rows[1].region = regionKey (2);
        state (1).rows[1].channels = 2;
    }

    // `kind` is the result the track was showing (0 ARA, 1 live, 2 attacks); the two flags tell
    // which passes had stored a result, whether shown or not.
    static ksm::SnapRec snap (int kind, bool live, bool attacks, Spans spans)
    {
        ksm::SnapRec r;
        r.kind = kind;
        r.liveStored = live;
        r.attacksStored = attacks;
        r.heard.spans = std::move (spans);
        return r;
    }

    static std::shared_ptr<const ksm::PhaseFir> filter()
    {
        std::vector<double> angles (4097, 0.0);
        // Bins 1 to 199 are turned, while bin 0 and all from 200 up stay at zero.
        for (size_t k = 1; k < 200; ++k)
            angles[k] = 0.3;
        return ksm::buildPhaseFirFromAngles (angles);
    }
};
} // namespace

TEST_F (LiveResults, ATrackQueuesItsSavedPassesOnceFromItsFirstObject)
{
    // Shown kind 2 with both results stored, so this one record has to yield two jobs. The spans
    // are out of order and overlap: 100 to 200, 150 to 300 and 300 to 400 join into 100 to 400.
    e.savedSnaps["src-1"] = snap (2, true, true, { { 300, 400 }, { 100, 200 }, { 150, 300 } });
    e.savedSnaps["src-2"] = snap (1, true, false, { { 0, 10 } }); // the same track: not used
    e.savedSnaps["src-3"] = snap (0, false, false, {});           // nothing heard, nothing stored
    e.savedSnaps["src-9"] = snap (1, true, false, {});            // no object plays it
    {
        // The Locked functions expect stateLock to be held by the caller; the inner block releases
        // it before the checks.
        const ksm::EngineScopedLock sl (e.stateLock);
        e.queueSavedSnapsLocked();
    }

    ASSERT_EQ (e.maskJobs.size(), 2u);
    const auto& attacks = e.maskJobs[0];
    EXPECT_EQ (attacks.track, trackKey (1));
    EXPECT_EQ (attacks.kind, 2) << "the attack job first";
    // The attack pass takes the whole file range through `all`; the saved spans go to the live job
    // only.
    EXPECT_TRUE (attacks.heard.all);
    EXPECT_TRUE (attacks.heard.spans.empty());
    EXPECT_TRUE (attacks.showResult) << "the track showed its attack result";
    const auto& live = e.maskJobs[1];
    EXPECT_EQ (live.kind, 1);
    EXPECT_EQ (live.heard.spans, (Spans { { 100, 400 } })) << "sorted and merged";
    // Only the job of the kind that was showing may switch the display, so the live result is
    // recomputed in the background.
    EXPECT_FALSE (live.showResult);
    for (const auto& job : e.maskJobs)
    {
        // These jobs come from saved records and not from a listening session, so finishing them
        // must not end one.
        EXPECT_FALSE (job.endsSession);
        EXPECT_EQ (job.heardSeconds, 0.0);
        EXPECT_EQ (job.totalSeconds, 0.0);
    }
    EXPECT_EQ (e.heardMasks.at (trackKey (1)).spans, (Spans { { 100, 400 } }));
    EXPECT_EQ (e.heardMasks.count (trackKey (2)), 0u) << "an empty saved mask is no coverage";
    // The records of src-1, src-2 and src-3 are all taken out, including the two that gave no job;
    // otherwise a later call would look at them again.
    EXPECT_EQ (e.savedSnaps.size(), 1u);
    EXPECT_EQ (e.savedSnaps.count ("src-9"), 1u) << "records of no object wait";
    EXPECT_EQ (lines ("results: "),
               (Lines { "results: 2 track(s) get their saved live / attack results back (recomputed from the saved heard time)" }));
    EXPECT_TRUE (woke());

    // Nothing left to take: no line, no wake.
    forgetSignals();
    // Without this record nothing is left waiting, so the second call has to stay silent.
    e.savedSnaps.erase ("src-9");
    const ksm::EngineScopedLock sl (e.stateLock);
    e.queueSavedSnapsLocked();
    EXPECT_TRUE (lines().empty());
    EXPECT_FALSE (woke());
}

TEST_F (LiveResults, AnOlderLiveResultGivesTheTrackItsDelayCurveAndFilter)
{
    ksm::RobustResult r;
    r.lag = -7.5;
    r.polarity = -1;
    r.confidence = 0.6;
    ksm::PhaseCurve curve;
    curve.applied = true;
    curve.angles.assign (4097, 0.1);
    curve.confidentBins = 5;
    const auto fir = filter();
    // A null filter would let the pointer comparisons below pass without proving anything.
    ASSERT_NE (fir, nullptr);

    const ksm::EngineScopedLock sl (e.stateLock);
    e.applyLiveToTrackLocked (trackKey (1), r, curve, fir);
    const auto& t = state (1);
    EXPECT_EQ (t.delay, -7.5);
    // One result holds for the whole track, so the lowest and highest delay collapse to the same
    // value.
    EXPECT_EQ (t.delayMin, -7.5);
    EXPECT_EQ (t.delayMax, -7.5);
    EXPECT_EQ (t.polarity, -1);
    EXPECT_TRUE (t.delayApplied);
    EXPECT_TRUE (t.araResult);
    EXPECT_FALSE (t.inPhase);
    // Neither object has a result of its own; both take the track's, which is why they count as
    // fallback and ownApplied stays false.
    EXPECT_EQ (t.ownObjects, 0);
    EXPECT_EQ (t.fallbackObjects, 2);
    EXPECT_EQ (t.liveRatio, -1.0);
    for (int n : { 1, 2 })
    {
        const auto& o = e.objects.at (regionKey (n));
        EXPECT_EQ (o.appliedDelay, -7.5);
        EXPECT_EQ (o.appliedPolarity, -1);
        EXPECT_TRUE (o.appliedValid);
        EXPECT_FALSE (o.ownApplied);
        // These compare pointers: both channels of each object share the one filter.
        EXPECT_EQ (o.crossFir, fir);
        EXPECT_EQ (o.lrFir, fir);
        EXPECT_EQ (o.crossAmount, 1.0);
        EXPECT_EQ (o.crossPhaseCurve.angles.size(), 4097u);
    }
    EXPECT_EQ (e.objects.at (regionKey (3)).appliedDelay, 0.0) << "another track's object is left";
    for (const auto& row : t.rows)
    {
        EXPECT_EQ (row.appliedDelay, -7.5);
        EXPECT_TRUE (row.analysed);
        // With a filter the state is 1. Without one it is 2 if some bins were confident and 3 if
        // none were, as the cases further down show.
        EXPECT_EQ (row.specState, 1);
        EXPECT_TRUE (row.specApplied);
        EXPECT_FALSE (row.phaseGraphDeg.empty());
    }
    EXPECT_EQ (lines ("live-in-ara: "), (Lines { "live-in-ara: old saved live result on 'Room' delay -7.500 smp pol -1" }));

    // Without a filter the rows say whether anything was coherent.
    struct Case
    {
        int confidentBins, state;
    };
    for (const auto& c : { Case { 5, 2 }, Case { 0, 3 } })
    {
        // Each call overwrites the result before it, so specApplied from the run with a filter has
        // to fall back to false.
        curve.confidentBins = c.confidentBins;
        e.applyLiveToTrackLocked (trackKey (1), r, curve, nullptr);
        EXPECT_EQ (state (1).rows[0].specState, c.state);
        EXPECT_FALSE (state (1).rows[0].specApplied);
    }
    e.applyLiveToTrackLocked (trackKey (7), r, curve, nullptr); // no such track: nothing
}

TEST_F (LiveResults, AnOlderInsideFileResultGoesToTheStereoObjectsOnly)
{
    ksm::RobustResult r;
    r.lag = 0.2;
    r.polarity = 1;
    ksm::PhaseCurve curve;
    curve.applied = true;
    const auto fir = filter();
    // The setting agrees with the argument of the first call only; the second call passes 1
    // against it.
    settings (1).lrReference = 2;

    const ksm::EngineScopedLock sl (e.stateLock);
    // A measurement is put there first so that its removal can be seen.
    e.objects.at (regionKey (2)).lrMeasure = std::make_shared<ksm::PhaseMeasure>();
    e.applyLiveLRToTrackLocked (trackKey (1), r, curve, fir, 2);
    const auto& t = state (1);
    EXPECT_TRUE (t.liveLrFlag);
    EXPECT_EQ (t.lrDelay, 0.2);
    // A delay of 0.2 samples counts as in phase (2); the 3.0 samples of the second call give 3.
    EXPECT_EQ (t.lrState, 2) << "in phase";
    EXPECT_EQ (t.lrReferenceChannel, 2);
    EXPECT_TRUE (t.lrReferenceManual);
    const auto& stereo = e.objects.at (regionKey (2));
    EXPECT_EQ (stereo.lr.lag, 0.2);
    EXPECT_EQ (stereo.crossFir, fir) << "the right channel is the reference";
    EXPECT_EQ (stereo.lrFir, nullptr);
    EXPECT_EQ (stereo.lrAmount, 1.0);
    EXPECT_EQ (stereo.lrCorrectedChannel, 1) << "the left channel is corrected";
    EXPECT_EQ (stereo.lrMeasure, nullptr) << "the object's own measurement no longer stands behind the curve";
    EXPECT_EQ (e.objects.at (regionKey (1)).lr.lag, 0.0) << "a mono object is left";
    EXPECT_EQ (t.rows[1].lrSpecState, 1);
    EXPECT_EQ (t.rows[0].lrSpecState, 0);

    r.lag = 3.0;
    // With the left channel as reference the filter changes sides: crossFir has to be emptied and
    // lrFir filled, or both channels would be corrected. The channel comes from the argument,
    // although the setting still says 2.
    e.applyLiveLRToTrackLocked (trackKey (1), r, curve, fir, 1);
    EXPECT_EQ (state (1).lrState, 3);
    EXPECT_EQ (state (1).lrReferenceChannel, 1);
    EXPECT_EQ (e.objects.at (regionKey (2)).crossFir, nullptr);
    EXPECT_EQ (e.objects.at (regionKey (2)).lrFir, fir);
    EXPECT_EQ (e.objects.at (regionKey (2)).lrCorrectedChannel, 2);
    EXPECT_EQ (lines ("live-in-ara: "), (Lines { "live-in-ara: old saved L/R live result on 'Room' delay 0.200 smp",
                                                 "live-in-ara: old saved L/R live result on 'Room' delay 3.000 smp" }));
}

TEST_F (LiveResults, APassEndsItsSessionOnlyWhenItsJobSaysSo)
{
    // The test keeps its own pointer, so the session can still be inspected after the engine has
    // dropped it.
    auto listening = std::make_shared<ksm::LiveSess>();
    listening->computing = true;
    listening->listenState = 2;
    auto other = std::make_shared<ksm::LiveSess>();
    e.liveSessions[trackKey (1)] = listening;
    e.liveSessions[trackKey (2)] = other;
    state (1).liveState = 2;
    state (1).liveListening = true;

    ksm::MaskJob attacks;
    attacks.track = trackKey (1);
    attacks.kind = 2;
    const ksm::EngineScopedLock sl (e.stateLock);
    // endsSession is not set on this job, so only the note changes; the session and the track's
    // live state stay for the live job that is still to come.
    e.finishMaskSession (attacks, "stopped");
    EXPECT_EQ (e.liveSessions.count (trackKey (1)), 1u) << "an attack job never ends a session";
    EXPECT_EQ (state (1).liveNote, "stopped");
    EXPECT_EQ (state (1).liveState, 2);
    // The session of track 1 is already computing and no longer counts as listening.
    EXPECT_EQ (e.liveCount.load(), 1) << "recounted: only the other session listens";

    ksm::MaskJob live = attacks;
    live.kind = 1;
    // The flag decides here: the session is removed, its computing mark cleared and the track's
    // live fields set back to idle, while the session of track 2 still counts.
    live.endsSession = true;
    e.finishMaskSession (live, "done");
    EXPECT_EQ (e.liveSessions.count (trackKey (1)), 0u);
    EXPECT_FALSE (listening->computing);
    EXPECT_EQ (state (1).liveState, 0);
    EXPECT_EQ (state (1).liveRatio, -1.0);
    EXPECT_FALSE (state (1).liveListening);
    EXPECT_EQ (state (1).liveNote, "done");
    EXPECT_EQ (e.liveCount.load(), 1);
}

TEST_F (LiveResults, ARecalculationMakesQueuedPassesShowAraAndKeepsTheKindsOfAnEarlierOne)
{
    ksm::MaskJob job;
    job.track = trackKey (1);
    job.kind = 1;
    job.showResult = true;
    // Two copies of one job; the second is then moved to track 2 to serve as the control.
    e.maskJobs = { job, job };
    e.maskJobs[1].track = trackKey (2);
    e.maskPassTrack = trackKey (1);
    e.holds[trackKey (1)][1].valid = true;
    settings (1).resultKind = 1;
    settings (1).storedResultOn = true;
    state (1).araResult = true;

    // Called without holding stateLock, unlike the functions ending in Locked above.
    e.returnLiveToAraForRecalc ({ trackKey (1) });
    EXPECT_FALSE (e.maskJobs[0].showResult);
    EXPECT_TRUE (e.maskJobs[1].showResult) << "another track's job is left";
    EXPECT_EQ (e.returnedToAra, (std::set<ksm::ARARegionSequence*> { trackKey (1) }));
    EXPECT_EQ (settings (1).resultKind, 0);
    // The kind has to be noted before resultKind goes to 0, since afterwards the setting no longer
    // tells what was showing.
    EXPECT_EQ (e.recalcKinds.at (trackKey (1)), ksm::ResultKind::live);
    EXPECT_TRUE (updated());

    // A second recalculation before the first ran: the track shows ARA now, yet a stop must
    // still bring its live result back.
    e.returnLiveToAraForRecalc ({ trackKey (1), trackKey (2) });
    // Track 1 now has resultKind 0; storing that would overwrite the remembered live kind. Track 2
    // showed no live or attack result and gets no entry.
    EXPECT_EQ (e.recalcKinds, (std::map<ksm::ARARegionSequence*, ksm::ResultKind> { { trackKey (1), ksm::ResultKind::live } }));
    EXPECT_FALSE (updated()) << "nothing to switch, nothing to tell";
    e.maskPassTrack = nullptr;
}
