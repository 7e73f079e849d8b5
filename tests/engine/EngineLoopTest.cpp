// The engine thread's turns: when each pass runs, in which order, how a failing
// pass is contained, and the change notification after a publish. Turns run on
// the test thread with a stepped clock; the passes are stand-ins that record.
#include "engine/AlignmentEngine.h"
#include "platform/sys/HostType.h"
#include "platform/sys/Seams.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/LogReader.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ksm::AlignmentEngine;
using ksmtest::trackKey;
using Calls = std::vector<std::string>;

// Not 0, because a change time of 0 marks a recalculation, and far enough from the counter's end
// that only the wrap cases cross it.
constexpr juce::uint32 kStart = 50'000'000;

// Turns a key back into its number by trying the 32 track slots in turn; anything else, null
// included, gives -1.
int trackNo (ksm::ARARegionSequence* track)
{
    for (int i = 0; i < 32; ++i)
        if (trackKey (i) == track)
            return i;
    return -1;
}

/** An engine whose passes record their calls; a named pass can throw, and hooks
    run inside a pass as the real one would change the state. */
struct Rig
{
    Rig()
    {
        auto& s = e.passSeam;
        s.fullAnalysis = [this] { step ("analysis"); };
        s.regroupPass = [this] { step ("regroup"); };
        s.lowEndPass = [this] { step ("lowEnd"); return lowEndChanged; };
        s.spectralPass = [this] (bool force, bool) { step (force ? "spectral forced" : "spectral"); };
        s.specLowPass = [this] { step ("specLow"); return specLowChanged; };
        s.envPass = [this] { step ("thumbnails"); };
        s.liveHintStep = [this] { step ("hint"); };
        s.maskPass = [this] (const ksm::MaskJob& job) { step ("mask " + std::to_string (trackNo (job.track))); };
        s.recalculateTrack = [this] (ksm::ARARegionSequence* t) { step ("recalc " + std::to_string (trackNo (t))); };
    }

    // A turn can leave a change notification pending; it is dropped here so that the engine is not
    // destroyed with one outstanding.
    ~Rig() { e.cancelPendingUpdate(); }

    // Records the call first, then runs the hook, then throws. A failing pass therefore still
    // shows in `calls` and has already changed the state, as a real pass would when it breaks
    // halfway.
    void step (const std::string& name)
    {
        calls.push_back (name);
        if (auto h = hooks.find (name); h != hooks.end())
            h->second();
        if (name == throwAt)
        {
            // An int is not a std::exception, so it can only be met by a catch-all handler, whose
            // log lines carry no message.
            if (throwUnknown)
                throw 7;
            // The expected log lines repeat this non-ASCII text, so the message has to reach the
            // log unaltered.
            throw std::runtime_error ("диск пропал «x»");
        }
    }

    /** One turn; the passes it called. */
    Calls turn()
    {
        calls.clear();
        e.runTurn();
        return calls;
    }

    // Pass now() for a document change that has to settle first, or 0 for a recalculation that
    // starts on the next turn. The cast keeps the counter's 32 bits, also for times above the
    // signed range.
    void requestAnalysis (juce::uint32 changeTime)
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.analysisRequested = true;
        e.lastChangeTime = (juce::int32) changeTime;
    }

    void queueJob (int track)
    {
        ksm::MaskJob job;
        job.track = trackKey (track);
        job.kind = 1;
        const ksm::EngineScopedLock sl (e.stateLock);
        e.maskJobs.push_back (job);
    }

    /** What a full analysis does to the flags the loop reads: the pass runs with its bar up. */
    void analysisOpensItsPass()
    {
        // Leaves the pass running, the bar open at 0.4 and one object waiting. If "analysis" is
        // also the throwing step, nothing in the pass tidies up, and the loop has to do it.
        hooks["analysis"] = [this]
        {
            const ksm::EngineScopedLock sl (e.stateLock);
            e.passRunning = true;
            e.publishedValid = true;
            e.openAnalysisBar();
            e.waitingObjects.insert (ksmtest::regionKey (1));
            e.raiseOverallProgress (0.4);
        };
    }

    AlignmentEngine e;
    Calls calls;
    std::map<std::string, std::function<void()>> hooks;
    std::string throwAt;
    bool throwUnknown = false;
    bool lowEndChanged = false, specLowChanged = false;
};

// The stepped clock makes every wait exact without sleeping, and the JUCE initialiser provides the
// message manager that the engine's asynchronous update relies on.
struct EngineLoop : ::testing::Test
{
    void SetUp() override { clock.clock.setMs32 (kStart); }

    juce::uint32 now() { return kplat::sys::nowMs32(); }

    kplat::sys::ScopedManualClock clock;
    juce::ScopedJuceInitialiser_GUI gui;
};

//==============================================================================
TEST_F (EngineLoop, AnalysisStartsOnceTheDocumentHasSettled)
{
    const auto settle = AlignmentEngine::settleMs();
    struct Case
    {
        const char* what;
        juce::uint32 clockAt;
        bool request;
        bool recalculation; // stores 0 instead of the time of the change
        juce::uint32 wait;
        bool analysed;
    };
    // The delay must be exceeded, not just reached: with 5000 ms, a turn at 5000 leaves the
    // request and one at 5001 takes it. Across the wrap, 0xFFFFFFFF - 100 plus 5001 reads 4900 on
    // the counter, yet the unsigned difference is still 5001. In the last wrap row the counter has
    // wrapped too; only the delay is not exceeded.
    const Case cases[] = {
        { "changed just now", kStart, true, false, 0, false },
        { "settled exactly", kStart, true, false, settle, false },
        { "settled and 1 ms more", kStart, true, false, settle + 1, true },
        { "recalculation: on the next turn", kStart, true, true, 0, true },
        { "settled across the counter's wrap", 0xFFFFFFFFu - 100, true, false, settle + 1, true },
        { "not across the wrap yet", 0xFFFFFFFFu - 100, true, false, settle, false },
        { "nothing requested", kStart, false, false, 10 * settle, false },
    };

    for (const auto& c : cases)
    {
        // The clock is set before the request, because the request stores now() as the time of the
        // change.
        clock.clock.setMs32 (c.clockAt);
        Rig rig;
        if (c.request)
            rig.requestAnalysis (c.recalculation ? 0 : now());
        clock.clock.advance (c.wait);

        const auto calls = rig.turn();
        EXPECT_EQ (calls.size() > 0 && calls.front() == "analysis", c.analysed) << c.what;
        const ksm::EngineScopedLock sl (rig.e.stateLock);
        EXPECT_EQ (rig.e.analysisRequested, c.request && ! c.analysed) << c.what << ": a started analysis is taken up";
    }

    // Once taken up, the request is spent.
    Rig rig;
    // The turn that analyses leaves out the thumbnails; the next one, with the request gone, is
    // back to the two light steps.
    rig.requestAnalysis (0);
    EXPECT_EQ (rig.turn().front(), "analysis");
    EXPECT_EQ (rig.turn(), (Calls { "thumbnails", "hint" }));
}

TEST (EngineSettle, DecidedFromTheHostOncePerProcess)
{
    using HT = juce::PluginHostType;
    EXPECT_EQ (AlignmentEngine::settleMsFor (true), 1000u);
    EXPECT_EQ (AlignmentEngine::settleMsFor (false), 5000u);

    // Each case runs in a fresh process, where nothing has fixed the delay yet.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    struct Case
    {
        const char* what;
        HT::HostType first, later;
        int ms;
    };
    // `later` is a host that would give the other delay if the question were decided again:
    // Samplitude gives 1000, and a switch to Reaper afterwards must not turn that into 5000.
    const Case cases[] = {
        { "Samplitude", HT::MagixSamplitude, HT::Reaper, 1000 },
        { "another host", HT::Reaper, HT::MagixSamplitude, 5000 },
        { "Sequoia is not Samplitude", HT::MagixSequoia, HT::MagixSamplitude, 5000 },
    };
    for (const auto& c : cases)
    {
        // The child process exits with 0 only if all eight threads got the expected delay and the
        // call after the host switch still returns it.
        EXPECT_EXIT (
            {
                kplat::sys::setHostTypeOverride (c.first);
                // Eight threads race to the first decision; all see the same one.
                std::vector<std::thread> racers;
                std::atomic<int> agreed { 0 };
                for (int i = 0; i < 8; ++i)
                    racers.emplace_back ([&] { agreed += AlignmentEngine::settleMs() == (juce::uint32) c.ms ? 1 : 0; });
                for (auto& t : racers)
                    t.join();
                kplat::sys::setHostTypeOverride (c.later);
                const bool kept = AlignmentEngine::settleMs() == (juce::uint32) c.ms;
                std::exit (agreed == 8 && kept ? 0 : 1);
            },
            ::testing::ExitedWithCode (0), "")
            << c.what;
    }
}

//==============================================================================
TEST_F (EngineLoop, RefitRunsWhenDueOnlyOutsideAnAnalysis)
{
    struct Case
    {
        const char* what;
        std::function<void (Rig&)> setUp;
        Calls calls;
        bool deadlineLeft;
        bool updatePending = false;
    };
    // Sets the deadline relative to the stepped clock; a negative `ms` makes it overdue. A stored
    // 0 means that no refit is scheduled, which is what `deadlineLeft` checks after the turn.
    auto deadlineIn = [this] (Rig& r, juce::int32 ms)
    {
        const ksm::EngineScopedLock sl (r.e.stateLock);
        r.e.refitDeadline = (juce::int32) (now() + (juce::uint32) ms);
    };
    auto regroup = [] (Rig& r)
    {
        const ksm::EngineScopedLock sl (r.e.stateLock);
        r.e.regroupRequested = true;
    };
    // A refit is these three passes in this order; the expectations below are put together from it
    // and from the two light steps in `idle`.
    const Calls refit { "lowEnd", "spectral", "specLow" };
    auto with = [] (Calls a, const Calls& b, const Calls& c = {})
    {
        a.insert (a.end(), b.begin(), b.end());
        a.insert (a.end(), c.begin(), c.end());
        return a;
    };
    const Calls idle { "thumbnails", "hint" };

    // A deadline equal to now is already due, while one 1 ms ahead stays for a later turn. A
    // running pass also leaves the deadline standing, so the refit is put off and not lost.
    const Case cases[] = {
        { "refit due", [&] (Rig& r) { deadlineIn (r, 0); }, with (refit, idle), false },
        { "refit due 1 ms ago", [&] (Rig& r) { deadlineIn (r, -1); }, with (refit, idle), false },
        { "refit not due yet", [&] (Rig& r) { deadlineIn (r, 1); }, idle, true },
        { "refit due while a pass runs", [&] (Rig& r) { deadlineIn (r, 0); r.e.passRunning = true; }, idle, true },
        { "refit and analysis due together",
          [&] (Rig& r)
          {
              // The analysis takes the place of the refit: none of the three passes runs, and the
              // deadline is cleared all the same.
              deadlineIn (r, 0);
              r.requestAnalysis (0);
          },
          { "analysis", "hint" }, false },
        { "regroup limited to known pairs",
          [&] (Rig& r)
          {
              // The flag set during the regroup suppresses the refit that otherwise follows a
              // regroup, even one without a deadline, as the next row shows.
              regroup (r);
              r.hooks["regroup"] = [&r] { r.e.lastRegroupLimited = true; };
          },
          with ({ "regroup" }, idle), false },
        { "regroup that measured", regroup, with ({ "regroup" }, refit, idle), false },
        { "a limited regroup of an earlier turn counts no more",
          [&] (Rig& r)
          {
              // Here the flag is set before the turn and the regroup does not set it again. The
              // refit still follows, so the loop has to reset the flag before it calls the
              // regroup.
              regroup (r);
              r.e.lastRegroupLimited = true;
          },
          with ({ "regroup" }, refit, idle), false },
        { "regroup in a turn with an analysis",
          [&] (Rig& r)
          {
              // The analysis goes first and the regroup follows in the same turn, but this regroup
              // brings no refit with it.
              regroup (r);
              r.requestAnalysis (0);
          },
          { "analysis", "regroup", "hint" }, false },
        { "low end flipped a polarity, a filter changed",
          [&] (Rig& r)
          {
              // With both flags set, a second, unforced spectral pass follows the spectral low-end
              // check, and a change notification is left pending.
              deadlineIn (r, 0);
              r.lowEndChanged = r.specLowChanged = true;
          },
          with (refit, { "spectral" }, idle), false, true },
        { "exit asked during the regroup",
          [&] (Rig& r)
          {
              // The exit request ends the turn right after the regroup: neither the refit nor the
              // light steps run, although the deadline was due and is cleared.
              regroup (r);
              deadlineIn (r, 0);
              r.hooks["regroup"] = [&r] { r.e.signalThreadShouldExit(); };
          },
          { "regroup" }, false },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        c.setUp (rig);
        EXPECT_EQ (rig.turn(), c.calls) << c.what;
        // Declared after the rig, so the lock is released before the engine that owns it is
        // destroyed.
        const ksm::EngineScopedLock sl (rig.e.stateLock);
        EXPECT_EQ (rig.e.refitDeadline != 0, c.deadlineLeft) << c.what;
        EXPECT_EQ (rig.e.isUpdatePending(), c.updatePending) << c.what << ": only a changed polarity regroups and notifies";
    }
}

TEST_F (EngineLoop, ARefitWaitsForThePassAndShowsWhileItRuns)
{
    Rig rig;
    {
        const ksm::EngineScopedLock sl (rig.e.stateLock);
        rig.e.refitDeadline = (juce::int32) (now() + 120);
        rig.e.passRunning = true;
    }
    // The deadline lies 120 ms ahead, so it is now 80 ms overdue; only the running pass holds the
    // refit back.
    clock.clock.advance (200);
    EXPECT_EQ (rig.turn(), (Calls { "thumbnails", "hint" }));
    rig.e.passRunning = false;

    std::vector<std::pair<int, double>> shown;
    for (const char* pass : { "lowEnd", "spectral", "specLow" })
        rig.hooks[pass] = [&] { shown.emplace_back (rig.e.passKind.load(), rig.e.passProgress.load()); };
    // A leftover value from some other pass. Each refit pass must see -1.0 with kind 3, so the
    // loop has to reset the progress before the first of them.
    rig.e.passProgress = 0.5;
    EXPECT_EQ (rig.turn(), (Calls { "lowEnd", "spectral", "specLow", "thumbnails", "hint" }));
    EXPECT_EQ (shown, (std::vector<std::pair<int, double>> (3, { 3, -1.0 })));
    EXPECT_EQ (rig.e.passKind.load(), 0);
    EXPECT_EQ (rig.e.passProgress.load(), -1.0);
    EXPECT_EQ (rig.e.refitDeadline, 0);
}

//==============================================================================
TEST_F (EngineLoop, AFailingPassIsLoggedAndTheTurnGoesOn)
{
    struct Case
    {
        const char* what;
        bool analysisTurn;
        const char* throwAt;
        bool unknown;
        std::string line;
        Calls calls;
    };
    const std::string kept = " (caught, host kept alive)";
    // After a failed analysis the requested regroup and both mask jobs still run in the same turn.
    // The thumbnails stay out, as in any turn with an analysis.
    const Calls analysisTurn { "analysis", "regroup", "mask 1", "mask 2", "hint" };
    const Calls plainTurn { "regroup", "lowEnd", "spectral", "specLow", "mask 1", "mask 2", "thumbnails", "hint" };
    // The low-end check, the spectral pass and the spectral low-end check share one guard. A throw
    // in the first skips the other two, while a throw in the last leaves the call list unchanged.
    // Each mask job has its own guard, so job 2 runs after job 1 fails.
    const Case cases[] = {
        { "analysis", true, "analysis", false, "ANALYSIS EXCEPTION: диск пропал «x»", analysisTurn },
        { "analysis, no message", true, "analysis", true, "ANALYSIS EXCEPTION (unknown)", analysisTurn },
        { "regroup: the refit still runs", false, "regroup", false, "EXCEPTION in regroup: диск пропал «x»" + kept, plainTurn },
        { "low-end check", false, "lowEnd", false, "EXCEPTION in spectral pass: диск пропал «x»" + kept,
          { "regroup", "lowEnd", "mask 1", "mask 2", "thumbnails", "hint" } },
        { "spectral low-end check", false, "specLow", true, "EXCEPTION in spectral pass (unknown, caught, host kept alive)",
          plainTurn },
        { "first mask job: the next one runs", false, "mask 1", false, "EXCEPTION in live pass: диск пропал «x»" + kept,
          plainTurn },
        { "thumbnails", false, "thumbnails", false, "EXCEPTION in thumbnails: диск пропал «x»" + kept, plainTurn },
        { "live hint", false, "hint", true, "EXCEPTION in live hint (unknown, caught, host kept alive)", plainTurn },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        {
            const ksm::EngineScopedLock sl (rig.e.stateLock);
            rig.e.regroupRequested = true;
        }
        rig.queueJob (1);
        rig.queueJob (2);
        if (c.analysisTurn)
        {
            rig.requestAnalysis (0);
            rig.analysisOpensItsPass();
        }
        rig.throwAt = c.throwAt;
        rig.throwUnknown = c.unknown;

        // The log is emptied just before the turn, so the comparison below also proves that the
        // passes that did not fail logged nothing.
        ksmtest::clearLog();
        const int violations = rig.e.lockOrder.violations();
        EXPECT_EQ (rig.turn(), c.calls) << c.what;
        EXPECT_EQ (ksmtest::logLines(), (std::vector<std::string> { c.line })) << c.what;
        // An exception unwinds through whatever locks the pass held. Afterwards the thread must
        // hold none, and the order checker must have counted no new violation.
        EXPECT_EQ (rig.e.lockOrder.violations(), violations) << c.what;
        EXPECT_EQ (rig.e.lockOrder.heldByCurrentThread(), 0u) << c.what;

        // The hook left the pass open before the throw, so each of these values was changed by the
        // loop's own clean-up; the progress, for one, went from 0.4 to 1.0.
        if (c.analysisTurn)
        {
            // The pass is over, its last state published, and its bar closed.
            const ksm::EngineScopedLock sl (rig.e.stateLock);
            EXPECT_FALSE (rig.e.passRunning.load()) << c.what;
            EXPECT_TRUE (rig.e.waitingObjects.empty()) << c.what;
            EXPECT_FALSE (rig.e.publishedValid.load()) << c.what << ": the renderer follows the current state";
            EXPECT_FALSE (rig.e.progressShown.load()) << c.what;
            EXPECT_EQ (rig.e.overallProgress.load(), 1.0) << c.what;
            EXPECT_FALSE (rig.e.analysing.load()) << c.what;
        }
        else if (std::string (c.throwAt) == "lowEnd")
        {
            EXPECT_EQ (rig.e.passKind.load(), 0) << c.what;
            EXPECT_EQ (rig.e.passProgress.load(), -1.0) << c.what;
        }
    }
}

TEST_F (EngineLoop, ANewerRequestKeepsTheBarUpAndTheLightStepsWaiting)
{
    Rig rig;
    rig.analysisOpensItsPass();
    // A copy, because the entry is replaced next and the new hook calls the old one.
    auto firstPass = rig.hooks["analysis"];
    // A document change arrives while the pass runs; the pass ends normally.
    rig.hooks["analysis"] = [&]
    {
        firstPass();
        rig.requestAnalysis (now());
        const ksm::EngineScopedLock sl (rig.e.stateLock);
        rig.e.passRunning = false;
    };
    // The 0 starts the first pass at once; the request made inside it carries the current time and
    // therefore has to settle.
    rig.requestAnalysis (0);
    rig.queueJob (3);

    EXPECT_EQ (rig.turn(), (Calls { "analysis" })) << "no job and no hint while an analysis waits";
    EXPECT_TRUE (rig.e.analysing.load());
    EXPECT_TRUE (rig.e.progressShown.load());
    EXPECT_EQ (rig.e.overallProgress.load(), 0.4);

    // Only 100 ms of the delay have passed. Unlike a settling analysis with no bar up, which lets
    // thumbnails and hints run, this one holds back everything.
    clock.clock.advance (100);
    EXPECT_EQ (rig.turn(), Calls {}) << "still settling: the bar stays, thumbnails and hints wait";
    EXPECT_TRUE (rig.e.analysing.load());

    // The next pass continues the same bar and ends with nothing newer waiting.
    double base = -1.0;
    rig.hooks["analysis"] = [&]
    {
        rig.e.openAnalysisBar();
        base = rig.e.stageBase;
    };
    // Together with the 100 ms above, this puts the turn 101 ms past the delay, counted from the
    // request made inside the first pass.
    clock.clock.advance (AlignmentEngine::settleMs() + 1);
    // The mask job queued before the first turn has waited through two turns and runs now that no
    // analysis is left.
    EXPECT_EQ (rig.turn(), (Calls { "analysis", "mask 3", "hint" }));
    EXPECT_EQ (base, 0.4) << "the second pass starts where the bar stood";
    EXPECT_FALSE (rig.e.analysing.load());
    EXPECT_FALSE (rig.e.progressShown.load());
    EXPECT_EQ (rig.e.overallProgress.load(), 1.0);

    EXPECT_EQ (rig.turn(), (Calls { "thumbnails", "hint" }));
}

// No hook is installed, so the pass only records its call. The progress must stay at its initial
// 0.0 and not jump to the 1.0 of a closed bar.
TEST_F (EngineLoop, AnAnalysisThatOpenedNoBarLeavesTheEngineIdle)
{
    // The pass waited for the host and returned before opening anything.
    Rig rig;
    rig.requestAnalysis (0);
    EXPECT_EQ (rig.turn(), (Calls { "analysis", "hint" }));
    EXPECT_FALSE (rig.e.analysing.load());
    EXPECT_EQ (rig.e.overallProgress.load(), 0.0) << "no bar was up, so none was closed";
}

//==============================================================================
TEST_F (EngineLoop, MaskJobsRunInQueueOrderWhenNoAnalysisWaits)
{
    {
        Rig rig;
        for (int t : { 3, 1, 2 })
            rig.queueJob (t);
        {
            // Index 1 is the job of track 1, since the queue reads 3, 1, 2. Of the returned
            // tracks, 1 and 2 have jobs and are taken off the set; 4 has none and stays.
            const ksm::EngineScopedLock sl (rig.e.stateLock);
            rig.e.maskJobs[1].showResult = true;
            rig.e.maskJobs[1].heard.add (480, 96000);
            rig.e.returnedToAra = { trackKey (1), trackKey (2), trackKey (4) };
        }
        ksm::MaskJob seen;
        // Replaces the rig's recorder with one that also keeps a copy of the job, so its fields
        // can be checked after the queue has been emptied.
        rig.e.passSeam.maskPass = [&] (const ksm::MaskJob& job)
        {
            rig.step ("mask " + std::to_string (trackNo (job.track)));
            if (job.track == trackKey (1))
                seen = job;
        };
        EXPECT_EQ (rig.turn(), (Calls { "mask 3", "mask 1", "mask 2", "thumbnails", "hint" }));
        EXPECT_TRUE (seen.showResult);
        EXPECT_EQ (seen.heard.spans.size(), 1u) << "the pass gets the job as it was queued";
        EXPECT_TRUE (rig.e.maskJobs.empty());
        EXPECT_EQ (rig.e.returnedToAra, (std::set<ksm::ARARegionSequence*> { trackKey (4) }))
            << "a job's track is no longer one returned to ARA";
    }

    struct Case
    {
        const char* what;
        std::function<void (Rig&)> block;
    };
    // Either condition leaves the job in the queue for a later turn, while thumbnails and hints go
    // on, since no analysis bar is open.
    const Case waits[] = {
        { "an analysis is settling", [this] (Rig& r) { r.requestAnalysis (now()); } },
        { "a pass runs", [] (Rig& r) { r.e.passRunning = true; } },
    };
    for (const auto& c : waits)
    {
        Rig rig;
        rig.queueJob (1);
        c.block (rig);
        EXPECT_EQ (rig.turn(), (Calls { "thumbnails", "hint" })) << c.what;
        EXPECT_EQ (rig.e.maskJobs.size(), 1u) << c.what;
    }

    // Once the analysis has run, the job follows on the same turn.
    Rig rig;
    rig.queueJob (1);
    rig.requestAnalysis (now());
    EXPECT_EQ (rig.turn(), (Calls { "thumbnails", "hint" }));
    clock.clock.advance (AlignmentEngine::settleMs() + 1);
    EXPECT_EQ (rig.turn(), (Calls { "analysis", "mask 1", "hint" }));

    // The exit request is looked at before every job.
    Rig closing;
    for (int t : { 1, 2, 3 })
        closing.queueJob (t);
    // The job in hand is finished and the two behind it stay queued. In contrast to an exit asked
    // during the regroup, the light steps are still called.
    closing.hooks["mask 1"] = [&] { closing.e.signalThreadShouldExit(); };
    EXPECT_EQ (closing.turn(), (Calls { "mask 1", "thumbnails", "hint" })) << "the light steps look at it themselves";
    EXPECT_EQ (closing.e.maskJobs.size(), 2u);
}

TEST_F (EngineLoop, TracksOnTheRemeasureListAreMeasuredAgainWhenNothingElseRuns)
{
    const std::string band =
        "band: the pair record has no band lags (older analysis) -> this track's pairs measured again, nothing else";
    {
        Rig rig;
        // Track 2 is listed before track 1, against their address order, so the expected calls
        // show that the list's own order counts.
        rig.e.remeasureList = { trackKey (2), trackKey (1) };
        rig.e.remeasureQueued = { trackKey (1), trackKey (2) };
        ksmtest::clearLog();
        EXPECT_EQ (rig.turn(), (Calls { "recalc 2", "recalc 1", "thumbnails", "hint" }));
        EXPECT_EQ (ksmtest::logLines(), (std::vector<std::string> { band, band }));
        EXPECT_TRUE (rig.e.remeasureList.empty());
        EXPECT_EQ (rig.e.remeasureQueued.size(), 2u) << "each track is queued once until its settings change";
    }

    struct Case
    {
        const char* what;
        std::function<void (Rig&)> block;
        bool runsNextTurn;
    };
    // A stop holds the measuring back for one turn only, because that turn clears the flag. The
    // other two conditions still stand on the second turn: nothing ends the pass, and the clock
    // does not move.
    const Case waits[] = {
        { "a stop is asked", [] (Rig& r) { r.e.cancelFlag = true; }, true },
        { "a pass runs", [] (Rig& r) { r.e.passRunning = true; }, false },
        { "an analysis is settling", [this] (Rig& r) { r.requestAnalysis (now()); }, false },
    };
    for (const auto& c : waits)
    {
        Rig rig;
        rig.e.remeasureList = { trackKey (1) };
        c.block (rig);
        EXPECT_EQ (rig.turn(), (Calls { "thumbnails", "hint" })) << c.what;
        EXPECT_EQ (rig.e.remeasureList.size(), 1u) << c.what;
        EXPECT_FALSE (rig.e.cancelFlag.load()) << c.what << ": the turn clears a stop";
        // front() is valid here because each of these turns calls at least the light steps.
        EXPECT_EQ (rig.turn().front() == "recalc 1", c.runsNextTurn) << c.what;
    }
}

// Runs the real engine thread. The throwing step has no guard of its own, so its exception gets as
// far as the loop around the turns, which must log it and carry on.
TEST_F (EngineLoop, AFailureOutsideTheGuardedStepsDoesNotEndTheThread)
{
    Rig rig;
    rig.throwAt = "recalc 1";
    {
        const ksm::EngineScopedLock sl (rig.e.stateLock);
        rig.e.remeasureList = { trackKey (1) };
        ksmtest::clearLog();
        rig.e.startThreadLocked();
    }
    // Progress is read from the engine's turn counter and not from the rig's `calls`, which the
    // engine thread is writing. Three more turns show that the loop outlived the failure.
    const auto start = rig.e.turnsDone();
    const bool turnedOn = kplat::sys::pumpUntil ([&] { rig.e.wake(); return rig.e.turnsDone() >= start + 3; }, 20000);
    EXPECT_TRUE (turnedOn);
    EXPECT_TRUE (rig.e.isThreadRunning());
    rig.e.shutdown();
    // Exactly one line, although several turns ran: the track must have left the list before its
    // measuring threw, or each turn would fail again.
    EXPECT_EQ (ksmtest::logLinesStarting ("EXCEPTION in engine loop: "),
               (std::vector<std::string> { "EXCEPTION in engine loop: диск пропал «x» (caught, host kept alive)" }));
}

//==============================================================================
TEST_F (EngineLoop, ChangeNotificationNamesEachSourceOnceByAddressThenNull)
{
    // No turn is run here, so a bare engine without recording passes is enough.
    AlignmentEngine e;
    auto* low = ksmtest::key<ksm::ARAAudioSource> (50);
    auto* high = ksmtest::key<ksm::ARAAudioSource> (51);
    // The object map's order is the reverse of the sources' order.
    e.objects[ksmtest::regionKey (0)].audioSource = high;
    e.objects[ksmtest::regionKey (1)].audioSource = low;
    e.objects[ksmtest::regionKey (2)].audioSource = high;
    e.objects[ksmtest::regionKey (3)].audioSource = nullptr;

    // Called directly, so the notification runs on this thread without a message loop.
    e.handleAsyncUpdate();
    EXPECT_EQ (e.changeCounter.load(), 2) << "counted also without a callback";

    std::vector<ksm::ARAAudioSource*> calls;
    e.changeCallback = [&] (ksm::ARAAudioSource* s) { calls.push_back (s); };
    e.handleAsyncUpdate();
    EXPECT_EQ (calls, (std::vector<ksm::ARAAudioSource*> { low, high, nullptr }));
    // The counter rises by one for the whole notification, not by one for each of the three
    // callbacks.
    EXPECT_EQ (e.changeCounter.load(), 3);
}
} // namespace
