// The full analysis inside the plug-in, through the stand-in host: a band
// recorded by six microphones settles, is read in parallel, gets coarse groups
// that are published before the full measurement, and ends with one group
// whose delays and polarities are those of the room.
#include "tests/engine/SessionHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using ksmtest::SessionHarness;
using Stage = ksm::AlignmentEngine::PassStage;

/** The band session is built once: rendering six microphones takes a while. */
const kplat::host::MicSession& band()
{
    // A function-local static, so the rendering happens at the first call and later tests in the
    // process reuse it. The session a harness opens is therefore the one whose delayAgainst and
    // polarityAgainst give the expected values.
    static const auto s = kplat::host::MicSession::band (24.0, 3);
    return s;
}

TEST (FullAnalysisThroughTheHost, SixMicrophonesEndInOneGroupWithTheDelaysOfTheRoom)
{
    SessionHarness h (8);
    h.open (band());
    auto& e = h.engine();
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());

    // One copy of the log, taken after the pass has ended, so the indexes found below all refer to
    // the same vector.
    const auto records = ksmtest::logRecords();
    const auto all = SessionHarness::joined (records);
    // A line that isn't found gives -1. Only build needs a check against 0: each later index must
    // exceed the one before it, so a missing line fails its own comparison.
    const int build = SessionHarness::indexOf (records, "analysis build 2026-12-14-r3-kit10y: 6 object(s) to read, 6 object(s) to re-analyse");
    const int read = SessionHarness::indexOf (records, "analysis: 6 object(s) read in parallel on 6 core(s)");
    const int coarse = SessionHarness::indexOf (records, "analysis: coarse pass done in ");
    const int refine = SessionHarness::indexOf (records, "analysis: full refine of ");
    const int pairs = SessionHarness::indexOf (records, "pairs: cache hit ");
    const int done = SessionHarness::indexOf (records, "=== analysis done, results frozen ===");
    ASSERT_GE (build, 0) << all;
    EXPECT_GT (read, build) << all;
    EXPECT_GT (coarse, read) << all;
    EXPECT_GT (refine, coarse) << all;
    EXPECT_GT (pairs, refine) << all;
    EXPECT_GT (done, pairs) << all;
    EXPECT_EQ (SessionHarness::indexOf (records, "EXCEPTION"), -1) << all;
    EXPECT_EQ (SessionHarness::indexOf (records, "ANALYSIS EXCEPTION"), -1) << all;
    // Six objects make 6 * 5 / 2 = 15 pairs, so no pair may be left out of the coarse result.
    EXPECT_NE (records[(size_t) coarse].find ("15 confident/joined pair(s) of 15; groups and delays applied"), std::string::npos)
        << records[(size_t) coarse];

    // The groups of the coarse estimates were published before any full measurement.
    const int coarseGroups = SessionHarness::indexOf (records, "   regroup: 6 track(s)", read);
    ASSERT_GE (coarseGroups, 0) << all;
    EXPECT_LT (coarseGroups, coarse);
    // Groups count from 0, so a regroup line without " group 1" means that all six tracks already
    // share group 0.
    EXPECT_EQ (records[(size_t) coarseGroups].find (" group 1"), std::string::npos) << "one group from the coarse pass already";

    // One group, one reference, and every member at the room's delay and polarity.
    const int ref = h.referenceMic();
    ASSERT_GE (ref, 0) << all;
    const auto states = h.states();
    const auto& s = band();
    for (size_t m = 0; m < h.tracks.size(); ++m)
    {
        // at() rather than [], so that a track without a state throws instead of being compared as
        // a default one.
        const auto& t = states.at (h.tracks[m]);
        SCOPED_TRACE (t.name.toStdString());
        EXPECT_EQ (t.alignment.group, 0);
        EXPECT_TRUE (t.alignment.grouped);
        EXPECT_EQ (t.alignment.isReference, (int) m == ref);
        if ((int) m == ref)
            continue;
        // The truth is asked relative to the reference the analysis chose. The test doesn't
        // prescribe which microphone that is, only that the others agree with it.
        EXPECT_NEAR (t.delay, s.delayAgainst (m, (size_t) ref), 0.5);
        EXPECT_EQ (t.polarity, s.polarityAgainst (m, (size_t) ref));
        EXPECT_TRUE (t.delayApplied);
        EXPECT_EQ (t.referenceName, s.mics()[(size_t) ref].name);

        // The results log carries the same delay.
        const auto line = "track '" + t.name.toStdString() + "' #";
        // The search starts at the closing line, so a line about this track from earlier in the
        // pass can't be taken for its result. The closing quote and " #" in the prefix keep a name
        // from matching a longer one that begins the same way.
        const int at = SessionHarness::indexOf (records, line, done);
        ASSERT_GE (at, 0);
        const auto& text = records[(size_t) at];
        const auto summary = text.find (" summary ");
        ASSERT_NE (summary, std::string::npos);
        // " summary " is 9 characters long, so the substring starts at the number. stod stops at
        // the first character that isn't part of it: "summary 12.5 x" would give 12.5.
        EXPECT_NEAR (std::stod (text.substr (summary + 9)), s.delayAgainst (m, (size_t) ref), 0.5) << text;
    }

    // The window's snapshot shows the same; the bar is closed and the engine idle. The snapshot
    // only tries the lock, which the engine thread may hold a moment on a loaded machine.
    ksm::AlignmentEngine::Status status;
    std::vector<ksm::AlignmentEngine::TrackEntry> snap;
    ASSERT_TRUE (h.host.pumpUntil ([&] { return e.snapshot (status, snap); }, SessionHarness::kCapMs));
    EXPECT_FALSE (status.busy);
    EXPECT_EQ (status.progress, 1.0);
    for (const auto& [track, t] : snap)
        EXPECT_EQ (t.delay, states.at (track).delay);
    EXPECT_TRUE (e.resultsFrozen);
    EXPECT_FALSE (e.passRunning.load());
    EXPECT_FALSE (e.progressShown.load());
    EXPECT_EQ (e.passStage.load(), (int) Stage::none);
}
} // namespace

namespace
{
/** A first analysis of the band, then new audio on one microphone, so that the next pass
    reads, estimates and refines; `atStage` acts inside that pass as it enters the stage. */
struct SecondPass
{
    // The ASSERT macros can't be used in a constructor, so the outcome of the first analysis is
    // kept in `first` for each test to assert. `before` is read only after that analysis, as it is
    // the result a stopped pass must return to.
    explicit SecondPass (Stage stage) : wanted (stage)
    {
        h.open (band());
        first = h.settleAndAnalyse();
        before = h.states();
    }

    // Goes from the track's first playback region through its modification to the source, so the
    // track must have at least one region.
    kplat::ara::AudioSource* sourceOf (size_t mic) const
    {
        return h.tracks[mic]->getPlaybackRegions().front()->getAudioModification()->getAudioSource();
    }

    /** The Mid microphone's audio a little quieter: its objects are read and analysed anew. */
    void changeMid()
    {
        auto* source = sourceOf (1);
        // A copy, so that the host's samples stay as they are until changeSamples hands over the
        // new ones. A gain of 0.9 alters the content but shifts nothing in time, so the delays of
        // the room remain the right answer for the second pass.
        juce::AudioBuffer<float> quieter (*h.host.samplesOf (source));
        quieter.applyGain (0.9f);
        // Installed after the first analysis, so only later passes reach it. It captures `this`,
        // and the tests take it off again before the fixture goes.
        h.engine().onPassStage = [this] (Stage s)
        {
            // `fired` is set before atStage runs and is never reset. A restarted pass enters the
            // same stage again, and without this it would be cancelled each time and never finish.
            if (s == wanted && ! fired)
            {
                fired = true;
                atStage (h.engine());
            }
        };
        // Taken before the change, so that searches from here on skip everything the first
        // analysis logged.
        from = (int) ksmtest::logRecords().size();
        ASSERT_TRUE (h.host.changeSamples (source, quieter));
        // The document walk that follows the change starts the settle delay anew.
        ASSERT_TRUE (h.turns (3));
        // One millisecond more than the delay, since a document that has been quiet for exactly
        // settleMs() doesn't yet count as settled. Advancing before the turns above would be lost,
        // because the walk would then start the delay at the later time.
        h.clock.clock.advance (ksm::AlignmentEngine::settleMs() + 1);
    }

    SessionHarness h { 8 };
    Stage wanted;
    bool first = false, fired = false;
    int from = 0;
    // Track states at the end of the first analysis. The track pointers stay usable as keys
    // because the second pass runs in the same session.
    std::map<ksm::ARARegionSequence*, ksm::TrackState> before;
    // Must be set before changeMid(): calling an empty std::function throws.
    std::function<void (ksm::AlignmentEngine&)> atStage;
};

const Stage kStages[] = { Stage::reading, Stage::coarse, Stage::refining };

// Any stage other than the first two is named "refining", so a stage added to kStages needs its
// own branch here.
const char* nameOf (Stage s)
{
    return s == Stage::reading ? "reading" : (s == Stage::coarse ? "coarse" : "refining");
}
} // namespace

// Each stage gets a fresh session with its own first analysis, so a stop in one stage can't
// influence the next. The stop has to undo the results of the pass but not the settings changed
// while it ran, which is why both are compared afterwards.
TEST (FullAnalysisThroughTheHost, AUserStopPutsEveryTrackBackAndKeepsWhatTheUserChanged)
{
    for (const auto stage : kStages)
    {
        SCOPED_TRACE (nameOf (stage));
        SecondPass p (stage);
        ASSERT_TRUE (p.first);
        auto& e = p.h.engine();
        auto* close = p.h.tracks[0];
        auto* side = p.h.tracks[5];
        int regroups = 0;
        e.passSeam.regroupPass = [&] { ++regroups; };

        // The user trims one track and puts another into a group of its own, then stops.
        p.atStage = [&] (ksm::AlignmentEngine& engine)
        {
            // The settings and the stop request are written under one hold of the state lock, so
            // another thread that takes the lock sees all of them or none.
            const ksm::EngineScopedLock sl (engine.stateLock);
            engine.tracks.at (close).settings.handTrim = 2.5f;
            engine.tracks.at (side).settings.groupSetting = 3;
            // The stepped clock doesn't move between the request and its handling, hence the
            // "asked 0.0 s ago" expected below.
            engine.stopRequestMs = (juce::int32) kplat::sys::nowMs32();
            engine.cancelFlag = true;
        };
        p.changeMid();
        ASSERT_TRUE (p.h.waitFor ("results: analysis stopped by the user -> every track back to its previous result", p.from))
            << SessionHarness::joined (ksmtest::logRecords());
        // The log line comes before the follow-up work is over. Two more turns give the engine
        // time to derive the groups again for the changed group setting.
        ASSERT_TRUE (p.h.turns (2));

        const auto records = ksmtest::logRecords();
        EXPECT_GE (SessionHarness::indexOf (records, "analysis: stop request honoured (asked 0.0 s ago)", p.from), 0);
        EXPECT_EQ (SessionHarness::indexOf (records, "=== analysis done", p.from), -1) << "a stopped pass is not dumped";
        EXPECT_EQ (SessionHarness::indexOf (records, "EXCEPTION", p.from), -1);

        const auto after = p.h.states();
        for (const auto& [track, t] : p.before)
        {
            const auto& now = after.at (track);
            SCOPED_TRACE (t.name.toStdString());
            EXPECT_EQ (now.alignment.group, t.alignment.group);
            EXPECT_EQ (now.alignment.isReference, t.alignment.isReference);
            // Compared exactly, without a tolerance: the earlier result is put back, not measured
            // again.
            EXPECT_EQ (now.delay, t.delay);
            EXPECT_EQ (now.polarity, t.polarity);
            EXPECT_EQ (now.referenceName, t.referenceName);
        }
        EXPECT_EQ (after.at (close).settings.handTrim, 2.5f) << "the trim made during the pass stays";
        EXPECT_EQ (after.at (side).settings.groupSetting, 3) << "so does the group choice";
        EXPECT_GE (regroups, 1) << "and the groups are derived again for it";

        const ksm::EngineScopedLock sl (e.stateLock);
        EXPECT_FALSE (e.passRunning.load());
        EXPECT_FALSE (e.analysisRequested);
        EXPECT_FALSE (e.cancelFlag.load());
        EXPECT_TRUE (e.resultsFrozen);
        EXPECT_TRUE (e.waitingObjects.empty());
        EXPECT_FALSE (e.progressShown.load());
        EXPECT_FALSE (e.analysing.load());
        EXPECT_EQ (e.overallProgress.load(), 1.0);
        EXPECT_FALSE (e.publishedValid.load()) << "the renderer follows the restored state";
        // `regroups` is destroyed before `p` and its engine, so the hook that refers to it has to
        // go first.
        e.passSeam.regroupPass = nullptr;
        e.onPassStage = nullptr;
    }
}

TEST (FullAnalysisThroughTheHost, ANewerRequestRestartsThePassAtOnce)
{
    for (const auto stage : kStages)
    {
        SCOPED_TRACE (nameOf (stage));
        SecondPass p (stage);
        ASSERT_TRUE (p.first);
        // cancelFlag ends the pass, as it does for a user stop. restartRequested makes the
        // difference: the engine begins a new analysis instead of putting the old results back.
        p.atStage = [] (ksm::AlignmentEngine& engine)
        {
            engine.restartRequested = true;
            engine.cancelFlag = true;
        };
        p.changeMid();
        // The stopped pass writes no closing line, so the first one after p.from belongs to the
        // restarted pass.
        ASSERT_TRUE (p.h.waitFor ("=== analysis done, results frozen ===", p.from))
            << SessionHarness::joined (ksmtest::logRecords());

        const auto records = ksmtest::logRecords();
        const int stopped = SessionHarness::indexOf (
            records, "analysis: stopped for the newer request; the new analysis starts now (what was published so far keeps playing)",
            p.from);
        ASSERT_GE (stopped, 0) << SessionHarness::joined (records);
        // The clock stood still: the new pass did not wait for the settle delay.
        const int again = SessionHarness::indexOf (records, "analysis build ", stopped);
        ASSERT_GT (again, stopped);
        EXPECT_EQ (SessionHarness::indexOf (records, "results: analysis stopped by the user", p.from), -1);

        const int ref = p.h.referenceMic();
        ASSERT_GE (ref, 0);
        const auto after = p.h.states();
        for (size_t m = 0; m < p.h.tracks.size(); ++m)
            if ((int) m != ref)
            {
                EXPECT_NEAR (after.at (p.h.tracks[m]).delay, band().delayAgainst (m, (size_t) ref), 0.5);
            }
        p.h.engine().onPassStage = nullptr;
    }
}

TEST (FullAnalysisThroughTheHost, ClosingDuringAPassLeavesItWithoutRestoring)
{
    for (const auto stage : kStages)
    {
        SCOPED_TRACE (nameOf (stage));
        SecondPass p (stage);
        ASSERT_TRUE (p.first);
        // signalThreadShouldExit only sets a flag and doesn't wait, so the pass can call it on its
        // own thread and leaves when it next checks.
        p.atStage = [] (ksm::AlignmentEngine& engine) { engine.signalThreadShouldExit(); };
        p.changeMid();
        auto& e = p.h.engine();
        // Waits for the thread itself to end, not for a log line, so the log and the flags read
        // below are final.
        ASSERT_TRUE (p.h.host.pumpUntil ([&] { return ! e.isThreadRunning(); }, SessionHarness::kCapMs));

        const auto records = ksmtest::logRecords();
        EXPECT_GE (SessionHarness::indexOf (records, "analysis interrupted before the end; waiting flags cleared", p.from), 0)
            << SessionHarness::joined (records);
        EXPECT_EQ (SessionHarness::indexOf (records, "results: analysis stopped", p.from), -1);
        EXPECT_EQ (SessionHarness::indexOf (records, "=== analysis done", p.from), -1);
        const ksm::EngineScopedLock sl (e.stateLock);
        EXPECT_FALSE (e.passRunning.load());
        EXPECT_FALSE (e.publishedValid.load());
        EXPECT_TRUE (e.waitingObjects.empty());
        e.onPassStage = nullptr;
    }
}

namespace
{
/** A kit heard by eight microphones, built once. */
const kplat::host::MicSession& kit()
{
    static const auto s = kplat::host::MicSession::kit (8, 30.0, 1);
    return s;
}

/** Index of the first record from `from` on that holds `text`; -1 none. */
int indexHolding (const std::vector<std::string>& records, const std::string& text, int from = 0)
{
    // A negative `from`, such as the -1 of an earlier search that found nothing, starts at the
    // first record.
    for (int i = std::max (from, 0); i < (int) records.size(); ++i)
        if (records[(size_t) i].find (text) != std::string::npos)
            return i;
    return -1;
}

/** The "   pair '" lines logged from record `from` up to the next line that starts with `until`. */
int pairLinesBetween (const std::vector<std::string>& records, int from, const std::string& until)
{
    int count = 0;
    // The `until` line ends the count and isn't part of it. Two pair lines followed by the regroup
    // line give 2; without an `until` line the count runs to the end of the log.
    for (int i = std::max (from, 0); i < (int) records.size() && records[(size_t) i].rfind (until, 0) != 0; ++i)
        count += records[(size_t) i].rfind ("   pair '", 0) == 0 ? 1 : 0;
    return count;
}

TEST (FullAnalysisThroughTheHost, TheClosingRegroupFindsItsReferencePairsMeasuredOnThePairThreads)
{
    // The same kit analysed twice: once as the pass runs, once with the regroup left to measure
    // its reference pairs itself, one after the other under the lock.
    std::map<std::string, ksm::TrackState> filled, alone;
    int filledCount = -1;
    // The order matters: the run with the parallel fill sets filledCount, and the run without it
    // is compared with that number.
    for (const bool fill : { true, false })
    {
        SessionHarness h (8);
        if (! fill)
            h.engine().passSeam.fillReferencePairs = [] (const char*) { return 0; };
        h.open (kit());
        ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());

        const auto records = ksmtest::logRecords();
        const auto all = SessionHarness::joined (records);
        const int closing = indexHolding (records, "dynamic windows skipped");
        ASSERT_GE (closing, 0) << all;
        const int line = indexHolding (records, "before the closing regroup", closing);
        const bool announced = line >= 0 && records[(size_t) line].find ("reference pair(s) measured in parallel on ") != std::string::npos;
        // With the fill, counting starts after its announcement; without it there is none, so
        // counting starts at the "dynamic windows skipped" line. Both end at the regroup's own
        // line, which keeps pair lines from earlier in the pass out of the count.
        const int measuredInRegroup = pairLinesBetween (records, fill ? line + 1 : closing, "   regroup: 8 track(s)");
        if (fill)
        {
            ASSERT_TRUE (announced) << all;
            // Skips the 10 characters of "analysis: " and reads the number after them: "analysis:
            // 7 reference pair(s)" gives 7.
            filledCount = std::stoi (records[(size_t) line].substr (std::string ("analysis: ").size()));
            // Every pair the regroup asked for was among those measured before it.
            EXPECT_EQ (measuredInRegroup, filledCount) << all;
        }
        else
        {
            EXPECT_FALSE (announced) << all;
            EXPECT_EQ (measuredInRegroup, filledCount) << "the regroup measures the same pairs itself\n" << all;
        }
        // Keyed by name, because the two runs are separate sessions and their track pointers have
        // nothing in common.
        for (const auto& [track, t] : h.states())
            (fill ? filled : alone)[t.name.toStdString()] = t;
    }
    // With no pairs at all the two counts would agree trivially and the comparison would show
    // nothing.
    EXPECT_GT (filledCount, 0) << "the kit's closing regroup rests members on direct pairs";

    ASSERT_EQ (filled.size(), alone.size());
    for (const auto& [name, a] : alone)
    {
        SCOPED_TRACE (name);
        const auto& f = filled.at (name);
        EXPECT_EQ (f.alignment.group, a.alignment.group);
        EXPECT_EQ (f.alignment.isReference, a.alignment.isReference);
        EXPECT_EQ (f.referenceName, a.referenceName);
        EXPECT_EQ (f.polarity, a.polarity);
        EXPECT_NEAR (f.delay, a.delay, 1e-9);
        EXPECT_NEAR (f.pair.similarity, a.pair.similarity, 1e-9);
    }
}
} // namespace

namespace
{
// Runs the same kit with one thread and with nine and compares the coarse pair caches entry by
// entry. How the pairs are shared out among the threads must not alter any of the compared values.
TEST (FullAnalysisThroughTheHost, TheCoarsePassGivesOnThePairThreadsWhatItGivesOnOne)
{
    std::vector<ksm::PairCache> caches;
    for (const int threads : { 1, 9 })
    {
        SessionHarness h (threads);
        h.open (kit());
        ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
        auto& e = h.engine();
        // Held while the cache is copied. The copy is needed because the engine goes with its
        // harness at the end of each round.
        const ksm::EngineScopedLock cl (e.cacheLock);
        caches.push_back (e.coarsePairCache);
    }
    // The caches are in the order of the loop: first the one from a single thread, then the one
    // from nine.
    const auto& alone = caches[0];
    const auto& shared = caches[1];
    EXPECT_EQ (alone.size(), 8u * 7u) << "every object pair in both directions";
    ASSERT_EQ (alone.size(), shared.size());
    for (const auto& [key, a] : alone)
    {
        // As the sizes are equal, finding every key of one cache in the other proves that both
        // hold the same pairs.
        const auto it = shared.find (key);
        ASSERT_NE (it, shared.end());
        const auto& x = a.result;
        const auto& y = it->second.result;
        // Exact equality on purpose: a tolerance would hide a result that depends on the order in
        // which threads finish.
        EXPECT_EQ (x.lag, y.lag);
        EXPECT_EQ (x.polarity, y.polarity);
        EXPECT_EQ (x.similarity, y.similarity);
        EXPECT_EQ (x.sharpness, y.sharpness);
        EXPECT_EQ (x.frames, y.frames);
        EXPECT_EQ (x.confidentWindows, y.confidentWindows);
        EXPECT_EQ (x.pairClass, y.pairClass);
        EXPECT_EQ (x.shapeCorrelation, y.shapeCorrelation);
        EXPECT_EQ (x.env.lag, y.env.lag);
    }
}
} // namespace
