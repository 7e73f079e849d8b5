// The model callbacks: what reaches the engine, what is logged, the edit
// lock, the renderer regions and the audio rules.
#include "base/LogText.h"
#include "tests/document/DocFixture.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

using namespace doctest;
using kplat::ara::ContentUpdateScopes;

namespace
{
/** Two sources on one track: a (two regions) and b (one region). Once built,
    the test (the message thread) holds the engine's state lock, so the engine
    thread that the first walk starts cannot take the requests and flags the
    tests read; every callback on this thread still takes the lock. */
struct Callbacks : DocTest
{
    // Set by build() and null before it. The host creates and destroys these model objects, so the
    // pointers are good until the next resetHost() and must be fetched again after it.
    kplat::ara::AudioSource *a = nullptr, *b = nullptr;
    kplat::ara::RegionSequence* track = nullptr;
    kplat::ara::PlaybackRegion *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
    // Engaged from the end of build() until resetHost(). It is optional because the lock belongs
    // to an engine that exists only once the host is made.
    std::optional<ksm::EngineScopedLock> engineHeldOff;

    // Runs even when a failed ASSERT ends the test early, so the lock is released ahead of the
    // host there too. After a test that has already called resetHost() it does nothing more.
    void TearDown() override { resetHost(); }

    /** Lets the engine thread go before the host destroys the plug-in. */
    void resetHost()
    {
        // Must come first: the lock lives inside the engine that goes away with the host, and
        // releasing it afterwards would touch a destroyed object.
        engineHeldOff.reset();
        host.reset();
    }

    // Can be called again within one test, as the table-driven tests do for each case; the old
    // host goes first and every pointer is set anew.
    void build (kplat::host::HostOptions options = {})
    {
        resetHost();
        auto& h = makeHost (options);
        a = source ("A", "a");
        b = source ("B", "b");
        track = h.addTrack ("Kick");
        // One edit for all three regions, so they arrive in a single edit cycle.
        h.edit ([&] {
            r1 = h.addRegion (track, a, 0.0, 0.0, 0.5, juce::String ("r1"));
            r2 = h.addRegion (track, a, 1.0, 1.0, 0.5, juce::String ("r2"));
            r3 = h.addRegion (track, b, 0.0, 0.0, 1.0, juce::String ("r3"));
        });
        // Taken before the flag is cleared, so the engine thread cannot act on the state between
        // the clearing and the test's own steps.
        engineHeldOff.emplace (dc().engine.stateLock);
        dc().engine.analysisRequested = false; // the first walk asked for the new objects
        // Throws away the lines of the setup, so a test compares just what its own calls log.
        takeLog();
    }

    // Throws for a region the engine does not know, which ends the test at that spot instead of
    // creating an empty object as operator[] would.
    ksm::AlignmentEngine::Source& object (kplat::ara::PlaybackRegion* r) { return dc().engine.objects.at (r); }

    /** Marks the objects of `s` as completely analysed. */
    void analysed (kplat::ara::AudioSource* s)
    {
        for (auto& [region, o] : dc().engine.objects)
            if (o.audioSource == s)
                o.analysed = o.audioValid = true;
    }
};
} // namespace

TEST_F (Callbacks, HostEditsLogAndScheduleOneRescan)
{
    build();
    auto& h = *host;
    auto& c = dc();
    // Cancels the rescan that building left behind, so a pending one in the loop comes from the
    // edit of that case.
    c.rescan.cancelPendingUpdate();

    kplat::ara::PlaybackRegion* added = nullptr;
    // The cases run in order on one document and depend on it: "remove region" removes the region
    // that "region" stored in `added`, which the lambdas capture by reference.
    const struct { const char* what; std::function<void()> edit; Lines lines; } cases[] = {
        { "track", [&] { h.addTrack ("Snare"); }, { "ARA: track added to document" } },
        { "source", [&] { source ("C", "c"); }, { "ARA: audio source added to document" } },
        { "region", [&] { added = h.addRegion (track, b, 2.0, 0.0, 0.5, juce::String ("r4")); }, { "ARA: object added to track" } },
        { "move", [&] { h.moveRegion (r1, 3.0); }, { "ARA: object properties updated 'r1'" } },
        { "source properties",
          [&] {
              kplat::ara::AudioSourceProperties p;
              // ID, rate and sample count repeat what the source already has, so the name is the
              // one thing that changes.
              p.persistentID = "B";
              p.name = "b2";
              p.sampleRate = fx::kRate;
              p.sampleCount = b->getSampleCount();
              h.edit ([&] { h.controller()->updateAudioSourceProperties (b, p); });
          },
          { "ARA: audio source properties updated" } },
        { "remove region", [&] { h.removeRegion (added); },
          { "ARA: willRemovePlaybackRegionFromRegionSequence", "ARA: willDestroyPlaybackRegion" } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        k.edit();
        // Takes the lines out of the log, so the next case starts from an empty one.
        EXPECT_EQ (takeControllerLines(), k.lines);
        EXPECT_TRUE (c.rescan.isUpdatePending());
        // Runs the pending rescan right here instead of waiting for the message loop. The check
        // after it shows that a rescan does not schedule another.
        c.rescan.handleUpdateNowIfNeeded();
        EXPECT_FALSE (c.rescan.isUpdatePending());
    }
}

TEST_F (Callbacks, EditCycleHoldsTheDocumentLockForWriting)
{
    build();
    auto& c = dc();
    EXPECT_TRUE (c.ready);
    EXPECT_TRUE (c.engine.changeCallback);
    EXPECT_TRUE (c.engine.rendererPredicate);
    ASSERT_NE (c.pollSpy, nullptr);

    // Asks from a thread of its own, because the question is whether others are kept out while
    // this thread edits. It must only try: a reader that waited for the lock would block the join
    // below, and with it the edit that has to end first.
    const auto readerGetsIn = [&c]
    {
        bool got = false;
        std::thread reader ([&] {
            got = c.documentLock.tryEnterRead();
            if (got)
                c.documentLock.exitRead();
        });
        reader.join();
        return got;
    };

    EXPECT_TRUE (readerGetsIn());
    // Both start with the opposite of what is expected, so the test also fails if the host never
    // runs the edit.
    bool inside = true, editing = false;
    host->edit ([&] {
        editing = c.editing;
        inside = readerGetsIn();
    });
    EXPECT_TRUE (editing);
    EXPECT_FALSE (inside);
    EXPECT_FALSE (c.editing);
    EXPECT_TRUE (readerGetsIn());
}

TEST_F (Callbacks, RemovalsReachTheEngine)
{
    build();
    auto& h = *host;
    auto& c = dc();
    ASSERT_EQ (c.engine.objects.size(), 3u);
    // Gives r3 a renderer count of 1, so that its removal has an entry to erase.
    c.rendererRegion (r3, true);

    h.removeRegion (r3); // the region leaves its renderer's count too
    EXPECT_EQ (c.engine.objects.count (r3), 0u);
    EXPECT_EQ (c.rendererRegions.count (r3), 0u);

    // Puts the source into pendingSources. Removing the source has to take it out again, or a
    // later notice would carry a pointer to a destroyed source.
    c.engine.changeCallback (a); // waiting for the host notice
    h.removeSource (a);
    // r3 left with its own removal, so an empty map means that r1 and r2 went together with their
    // source.
    EXPECT_TRUE (c.engine.objects.empty());
    EXPECT_EQ (c.pendingSources.count (a), 0u);

    h.removeTrack (track);
    EXPECT_EQ (c.engine.tracks.count (track), 0u);
    for (const auto& l : takeLog())
        EXPECT_EQ (l.rfind ("EXCEPTION", 0), std::string::npos) << l;
}

TEST_F (Callbacks, AnEngineThatThrowsInsideAHostCallbackLeavesTheHostRunning)
{
    build();
    auto& c = dc();
    // The walk asks the predicate about every region; make it throw.
    c.engine.rendererPredicate = [] (ksm::ARAPlaybackRegion*) -> bool { throw std::runtime_error ("walk broke"); };
    // Leaves nothing pending, so the rescan found below was scheduled by addTrack itself, in spite
    // of the failing walk.
    c.rescan.cancelPendingUpdate();

    EXPECT_NO_THROW (host->addTrack ("Snare")); // the cycle's own walk, then the rescan
    EXPECT_TRUE (c.rescan.isUpdatePending());
    // Calls the rescan's body directly. The predicate still throws, and the exception must end in
    // the rescan's own guard, under its own name in the log.
    c.rescan.handleAsyncUpdate();
    EXPECT_EQ (takeControllerLines(),
               (Lines { "ARA: track added to document",
                        "EXCEPTION in didEndEditing: walk broke (caught, host kept alive)",
                        "EXCEPTION in rescan: walk broke (caught, host kept alive)" }));
    EXPECT_FALSE (c.editing) << "the edit lock was given back before the walk";

    // The host goes on editing once the engine behaves again.
    c.engine.rendererPredicate = nullptr;
    EXPECT_NE (host->addTrack ("Room"), nullptr);
    // Kick, Snare and Room: the track added while the walks were failing is picked up by the next
    // one that gets through.
    EXPECT_EQ (c.engine.tracks.size(), 3u);
}

TEST_F (Callbacks, TheRescanOfTheAudioCallbacksIsPartOfTheirGuardedStep)
{
    // A clock whose next read fails stops the callback's step where it
    // stands: the guard catches it, the rescan after the step is skipped with
    // it, and nothing reaches the host.
    struct FailingOnce : kplat::sys::Clock
    {
        bool armed = true;
        juce::uint32 nowMs32() override
        {
            // std::exchange disarms the clock before the throw, so exactly one read fails and
            // later ones, for instance while the host is taken down, get 1000.
            if (std::exchange (armed, false))
                throw std::runtime_error ("clock broke");
            return 1000;
        }
        double nowMsHiRes() override { return 1000.0; }
        juce::int64 wallNow() override { return 0; }
    };
    // Installs the clock for one scope and takes it out again at its end, so the plug-in is not
    // left with a pointer to a local clock.
    struct Installed
    {
        explicit Installed (kplat::sys::Clock& c) { kplat::sys::setClock (&c); }
        ~Installed() { kplat::sys::setClock (nullptr); }
    };

    // The second case withdraws access although its line names didEnableAudioSourceSamplesAccess:
    // ARA reports both directions through that one callback, with a flag.
    const struct { const char* what; std::function<void (kplat::host::Host&, kplat::ara::AudioSource*)> call; const char* line; } cases[] = {
        { "content", [] (auto& h, auto* s) { h.changeSamples (s, fx::signal (2.0, 1, 99), ContentUpdateScopes::everything()); },
          "EXCEPTION in doUpdateAudioSourceContent: clock broke (caught, host kept alive)" },
        { "sample access", [] (auto& h, auto* s) { h.withdrawSampleAccess (s); },
          "EXCEPTION in didEnableAudioSourceSamplesAccess: clock broke (caught, host kept alive)" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        build();
        auto& c = dc();
        c.rescan.cancelPendingUpdate();
        // Declared outside the scope in which it is installed, because `armed` is read after the
        // clock has been taken out.
        FailingOnce clock;
        {
            const Installed installed (clock);
            EXPECT_NO_THROW (k.call (*host, a));
        }
        // Shows that the step did read the clock, so the logged exception is the one planted here.
        EXPECT_FALSE (clock.armed);
        const auto lines = takeControllerLines();
        // Looks for the line among the others, since the callback may have logged before it
        // reached the clock.
        EXPECT_NE (std::find (lines.begin(), lines.end(), k.line), lines.end());
        EXPECT_FALSE (c.rescan.isUpdatePending());
    }
}

TEST (Guarded, ExceptionsAreLoggedWithTheirPlaceAndSwallowed)
{
    // This test has no host fixture behind it, so it starts JUCE itself.
    juce::ScopedJuceInitialiser_GUI gui;
    clearLog();
    // An exception derived from std::exception is logged with its text, anything else, such as the
    // thrown 42, as unknown. A step that does not throw leaves no line, which the null pointer
    // stands for.
    const struct { const char* place; std::function<void()> fn; const char* line; } cases[] = {
        { "willDestroyRegionSequence", [] { throw std::runtime_error ("track map broken"); },
          "EXCEPTION in willDestroyRegionSequence: track map broken (caught, host kept alive)" },
        { "renderer region", [] { throw 42; }, "EXCEPTION in renderer region (unknown, caught, host kept alive)" },
        { "rescan", [] {}, nullptr },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.place);
        // Becomes 1 only if control comes back from guarded() and goes on with the next statement.
        int after = 0;
        EXPECT_NO_THROW ({
            ksm::AlignmentEngine::guarded (k.place, k.fn);
            after = 1;
        });
        EXPECT_EQ (after, 1);
        EXPECT_EQ (takeLog(), k.line != nullptr ? Lines { k.line } : Lines {});
    }
}

TEST_F (Callbacks, RendererRegionsCountAndDecideWhichRegionsCount)
{
    build();
    auto& c = dc();
    const auto& counts = [&c] (auto* r) { return c.engine.rendererPredicate (r); };

    // Before any notice every region counts.
    for (auto* r : { r1, r2, r3 })
        EXPECT_TRUE (counts (r));

    // The steps build on each other. r1 goes 1, 2, 1, 0 and counts until it reaches 0. The first
    // notice already makes r2 and r3 false, though nothing was said about them. Once r1 is at 0 no
    // region counts: the state before any notice, where all of them did, does not come back. A
    // null region changes and logs nothing.
    const struct { kplat::ara::PlaybackRegion* region; bool gained; const char* line; int entry; bool r1, r2, r3; } steps[] = {
        { r1, true, "ARA: renderer got object 'r1' (renderers now 1)", 1, true, false, false },
        { r1, true, "ARA: renderer got object 'r1' (renderers now 2)", 2, true, false, false },
        { r1, false, "ARA: renderer lost object 'r1' (renderers now 1)", 1, true, false, false },
        { r2, false, "ARA: renderer lost object 'r2' (renderers now -1)", 0, true, false, false },
        { r1, false, "ARA: renderer lost object 'r1' (renderers now 0)", 0, false, false, false },
        { r3, true, "ARA: renderer got object 'r3' (renderers now 1)", 1, false, false, true },
        { nullptr, false, nullptr, 0, false, false, true },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.line != nullptr ? s.line : "null region");
        c.rendererRegion (s.region, s.gained);
        EXPECT_EQ (takeControllerLines(), s.line != nullptr ? Lines { s.line } : Lines {});
        if (s.region != nullptr)
        {
            const auto it = c.rendererRegions.find (s.region);
            // A missing entry reads as 0, the value the table uses for it.
            EXPECT_EQ (it != c.rendererRegions.end() ? it->second : 0, s.entry);
            // An entry exists only while its count is positive. The -1 logged for r2 is not kept;
            // if it were, the next gain would bring r2 just to 0.
            EXPECT_EQ (it != c.rendererRegions.end(), s.entry > 0);
        }
        EXPECT_EQ (counts (r1), s.r1);
        EXPECT_EQ (counts (r2), s.r2);
        EXPECT_EQ (counts (r3), s.r3);
    }
    // Still set although r1 has dropped to 0 in between.
    EXPECT_TRUE (c.rendererReported);
}

TEST_F (Callbacks, ContentChangesMarkObjectsForReadingWhenTheSamplesChanged)
{
    // The last case reports a change that leaves the samples as they were: it must log the notice
    // and schedule a rescan, but keep the analysis.
    const struct { const char* what; ContentUpdateScopes scopes; Lines lines; bool reread; } cases[] = {
        { "samples", ContentUpdateScopes::everything(),
          { "ARA: audio source content changed 'a' (samples)",
            "document: audio source content changed \xE2\x80\x94 2 object(s) will be re-read (saved cache not trusted)" },
          true },
        { "samples only", ContentUpdateScopes::samplesOnly(),
          { "ARA: audio source content changed 'a' (samples)",
            "document: audio source content changed \xE2\x80\x94 2 object(s) will be re-read (saved cache not trusted)" },
          true },
        { "signal kept", ContentUpdateScopes (ContentUpdateScopes::kSamplesUnchanged),
          { "ARA: audio source content changed 'a'" }, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        build();
        auto& c = dc();
        analysed (a);
        analysed (b);
        // Set by hand, so that the check below can see a re-read clear it and a change without new
        // samples leave it alone.
        object (r1).movedSinceAnalysis = true;
        // One cached result for each source, keyed by source ID and range. When a's samples
        // change, its entry must go and the one of b must stay.
        c.engine.objectCache[{ "A", object (r1).sourceStart, object (r1).sourceEnd }] = {};
        c.engine.objectCache[{ "B", object (r3).sourceStart, object (r3).sourceEnd }] = {};
        // The memos differ in nothing but the source ID, so dropping one of them has to go by that
        // ID.
        ksm::FileMemoKey memoA, memoB;
        memoA.sourceId = "A";
        memoB.sourceId = "B";
        c.engine.keptFileMemos[memoA] = {};
        c.engine.keptFileMemos[memoB] = {};
        const auto generation = c.engine.audioGeneration.load();
        c.rescan.cancelPendingUpdate();

        ASSERT_TRUE (host->changeSamples (a, fx::signal (2.0, 1, 99), k.scopes));
        EXPECT_EQ (takeControllerLines(), k.lines);
        // Holds in all three cases, also when nothing will be read again.
        EXPECT_TRUE (c.rescan.isUpdatePending());

        EXPECT_EQ (object (r1).analysed, ! k.reread);
        EXPECT_EQ (object (r2).audioValid, ! k.reread);
        EXPECT_EQ (object (r1).movedSinceAnalysis, ! k.reread);
        EXPECT_TRUE (object (r3).analysed); // another source
        EXPECT_EQ (c.engine.objectCache.size(), k.reread ? 1u : 2u);
        EXPECT_EQ (c.engine.keptFileMemos.size(), k.reread ? 1u : 2u);
        EXPECT_EQ (c.engine.keptFileMemos.count (memoB), 1u);
        EXPECT_EQ (c.engine.changedSources.count (a), k.reread ? 1u : 0u);
        EXPECT_EQ (c.engine.analysisRequested, k.reread);
        // Rises by 1 for the change as a whole, not once for each of the two objects.
        EXPECT_EQ (c.engine.audioGeneration.load(), generation + (k.reread ? 1 : 0));
    }
}

TEST_F (Callbacks, SampleAccessKeepsCompleteAnalysesAndRereadsTheRest)
{
    const std::string dash = " \xE2\x80\x94 ";
    const std::string kept = dash + "host offline/online only: analysis kept, nothing re-read";
    // In the last case the source has no objects: the log reports 0 of them, and regained access
    // asks for no analysis, because there is nothing to read.
    const struct { const char* what; bool analysedFirst; bool withObjects; Lines lines; bool request; } cases[] = {
        { "analysed", true, true,
          { "ARA: sample access disabled 'a'", "document: sample access disabled for 2 object(s)" + kept,
            "ARA: sample access enabled 'a'", "document: sample access enabled for 2 object(s)" + kept },
          false },
        { "not analysed", false, true,
          { "ARA: sample access disabled 'a'",
            "document: sample access disabled for 2 object(s)" + dash + "file not found, others not blocked",
            "ARA: sample access enabled 'a'", "document: sample access enabled for 2 object(s)" + dash + "will re-read and verify" },
          true },
        { "no objects", false, false,
          { "ARA: sample access disabled 'a'",
            "document: sample access disabled for 0 object(s)" + dash + "file not found, others not blocked",
            "ARA: sample access enabled 'a'", "document: sample access enabled for 0 object(s)" + dash + "will re-read and verify" },
          false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        // Installed before build(), so the plug-in runs on the manual clock from its start.
        kplat::sys::ScopedManualClock seam;
        build();
        auto& c = dc();
        if (! k.withObjects)
        {
            host->removeRegion (r1);
            host->removeRegion (r2);
            c.engine.analysisRequested = false; // whatever the walks made of the removals
        }
        if (k.analysedFirst)
            analysed (a);
        // Drops what the region removals above logged, so the comparison covers the two access
        // changes alone.
        takeLog();

        host->withdrawSampleAccess (a);
        if (k.withObjects)
        {
            EXPECT_FALSE (object (r1).samplesAccessible);
            // An object is in one of two states while its file is away: kept offline if its
            // analysis was complete, otherwise marked as missing with the time of the loss.
            EXPECT_EQ (object (r1).keptOffline, k.analysedFirst);
            EXPECT_EQ (object (r2).audioMissing, ! k.analysedFirst);
            EXPECT_EQ (object (r2).missingSinceMs, k.analysedFirst ? 0 : (juce::int32) seam.clock.nowMs32());
        }
        // Losing access asks for no analysis in any of the cases; the request can only come with
        // the return.
        EXPECT_FALSE (c.engine.analysisRequested);
        // Moves time on between loss and return, so the lastChangeTime checked below must be the
        // moment of the return.
        seam.clock.advance (1000);

        const auto generation = c.engine.audioGeneration.load();
        host->restoreSampleAccess (a);
        // Covers both calls, since nothing took the lines after the withdrawal.
        EXPECT_EQ (takeControllerLines(), k.lines);
        EXPECT_EQ (c.engine.analysisRequested, k.request);
        EXPECT_EQ (c.engine.audioGeneration.load(), generation + (k.request ? 1 : 0));
        if (k.request)
        {
            EXPECT_EQ (c.engine.lastChangeTime, (juce::int32) seam.clock.nowMs32());
        }
        if (k.withObjects)
        {
            EXPECT_TRUE (object (r1).samplesAccessible);
            EXPECT_EQ (object (r1).analysed, k.analysedFirst);
            EXPECT_FALSE (object (r1).keptOffline);
            EXPECT_FALSE (object (r2).audioMissing);
            EXPECT_EQ (object (r2).missingSinceMs, 0);
        }
        EXPECT_TRUE (object (r3).samplesAccessible); // another source
        // Takes the host down while the manual clock is still installed; the clock goes at the end
        // of this pass, before the next build() would do it.
        resetHost();
    }
}

TEST_F (Callbacks, SampleChangesLongAfterTheFirstAnalysisAreOnlyFlagged)
{
    const std::string red = "document: audio changed after the analysis -> not analysed automatically (red note in the window)";
    // The limit is 30000 ms inclusive: at 30000 the change is still analysed, at 30001 it is only
    // flagged. In the wrap cases the first analysis lies 4096 ms before the 32-bit counter starts
    // over, so 30001 ms later the clock reads 25905. The age must come from the difference modulo
    // 2^32, not from comparing the two readings.
    const struct { const char* what; juce::uint32 firstAt; juce::uint32 after; bool once; bool userUpdate; bool flagged; } cases[] = {
        { "30000 ms", 5000, 30000, true, false, false },
        { "30001 ms", 5000, 30001, true, false, true },
        { "30001 ms across the counter's wrap", 0xFFFFF000u, 30001, true, false, true },
        { "30000 ms across the counter's wrap", 0xFFFFF000u, 30000, true, false, false },
        { "no analysis yet", 5000, 90000, false, false, false },
        { "the user asked for an update", 5000, 90000, true, true, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        kplat::sys::ScopedManualClock seam;
        seam.clock.setMs32 (k.firstAt);
        build();
        auto& c = dc();
        analysed (a);
        c.engine.analysedOnce = k.once;
        // Stored as a signed value: 0xFFFFF000 becomes -4096, and 25905 - (-4096) is again 30001.
        c.engine.firstAnalysisTime = k.once ? (juce::int32) k.firstAt : 0;
        c.engine.updateRequested = k.userUpdate;
        c.engine.analysisRequested = false;

        seam.clock.advance (k.after);
        ASSERT_TRUE (host->changeSamples (a, fx::signal (2.0, 1, 7)));
        const auto lines = takeControllerLines();
        // Counts one line instead of comparing the whole log, because the callback's usual lines
        // are there in both outcomes.
        EXPECT_EQ (std::count (lines.begin(), lines.end(), red), k.flagged ? 1 : 0);
        EXPECT_EQ (c.engine.audioChangedAfterAnalysis, k.flagged);
        // A change is either flagged or analysed, not both.
        EXPECT_EQ (c.engine.analysisRequested, ! k.flagged);
        if (! k.flagged)
        {
            EXPECT_EQ (c.engine.lastChangeTime, (juce::int32) seam.clock.nowMs32());
        }
        EXPECT_FALSE (object (r1).analysed); // re-read either way
        resetHost();
    }
}

TEST_F (Callbacks, AWalkThatLeavesAnEmptyDocumentPendingStartsTheConfirmation)
{
    build();
    auto& c = dc();
    EXPECT_FALSE (c.emptyConfirm.isTimerRunning());

    // The host drops its only sequence while the engine still holds the track.
    const auto known = c.engine.tracks;
    host->removeTrack (track);
    c.engine.tracks = known;
    // An empty edit is enough: the walk at the end of the cycle finds no sequence in the document
    // while the engine still lists one.
    host->edit ([] {});
    // The track is not dropped at once. The walk only marks the empty document as pending and
    // starts the timer.
    EXPECT_TRUE (c.engine.emptyWalkPending);
    EXPECT_TRUE (c.emptyConfirm.isTimerRunning());
    EXPECT_EQ (c.emptyConfirm.getTimerInterval(), 600);

    c.emptyConfirm.timerCallback(); // as the timer would, 600 ms later
    EXPECT_FALSE (c.emptyConfirm.isTimerRunning());
    EXPECT_FALSE (c.engine.emptyWalkPending);
    // The document was still empty at the second look, so now the engine lets its tracks go.
    EXPECT_TRUE (c.engine.tracks.empty());
}

TEST (LogName, LineBreaksCannotStartARecord)
{
    // Line breaks turn into a backslash and a letter, while a backslash already in the name is
    // left single. The literals with the umlaut are split because a hex escape takes every hex
    // digit after it and would swallow the "be" of "ber".
    const struct { const char* in; const char* out; } cases[] = {
        { "Kick In", "Kick In" },
        { "Gesang \xC3\xBC" "ber 'Mitte' \\ 50%", "Gesang \xC3\xBC" "ber 'Mitte' \\ 50%" },
        { "a\nb", "a\\nb" },
        { "a\r\n2026-01-01 00:00:00 ARA: forged", "a\\r\\n2026-01-01 00:00:00 ARA: forged" },
        { "\r", "\\r" },
        { "", "" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (ksm::logName (k.in).toStdString(), std::string (k.out)) << k.in;
    // A null name gives an empty one. The cast picks the overload for C strings.
    EXPECT_EQ (ksm::logName ((const char*) nullptr), "");
}

TEST_F (Callbacks, AHostNameWithALineBreakStaysInItsOwnRecord)
{
    build();
    kplat::ara::PlaybackRegionProperties p;
    p.regionSequence = track;
    // The text after the break looks like a record with a time and an ARA prefix, so written raw
    // it could pass for one.
    p.name = "r1\n2026-01-01 00:00:00 ARA: forged";
    p.startInPlaybackTime = 0.0;
    p.durationInPlaybackTime = p.durationInModificationTime = 0.5;
    host->edit ([&] { host->controller()->updatePlaybackRegionProperties (r1, p); });
    // A second path to the log that prints the same stored name, so both callers are shown to
    // escape it.
    dc().rendererRegion (r1, true);

    EXPECT_EQ (takeControllerLines(), (Lines { "ARA: object properties updated 'r1\\n2026-01-01 00:00:00 ARA: forged'",
                                              "ARA: renderer got object 'r1\\n2026-01-01 00:00:00 ARA: forged' (renderers now 1)" }));
}
