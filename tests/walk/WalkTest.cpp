// The document walk through real edit cycles of the stand-in host: what the
// engine mirrors, what it keeps, what it requests and what it logs.
#include "tests/walk/WalkFixture.h"

#include "spectral/PhaseFir.h"

#include <atomic>
#include <map>

using namespace walktest;

namespace
{
// The summary line of a walk that requests an analysis ends with this text. The tests compare it
// with endsWith, so nothing may follow it in the log line.
const std::string kIncremental = " -> incremental analysis in 1 s (only new/changed objects)";
// This tail marks a summary that was logged without an analysis request. It does not prove that
// something was removed: the forced log of an unchanged document and the repeated report of a
// track without objects carry it too.
const std::string kRemovalOnly = " (removal only: pruned, no reanalysis)";

/** Two tracks of two objects each: Kick plays A (mono), Room plays B (stereo). */
struct TwoTracks : Walk
{
    // The host owns what these point to. They are null until build() has run, and a second build()
    // points them at the newer set.
    ara::AudioSource *a = nullptr, *b = nullptr;
    ara::RegionSequence *kick = nullptr, *room = nullptr;
    ara::PlaybackRegion *k1 = nullptr, *k2 = nullptr, *r1 = nullptr, *r2 = nullptr;

    /** The sources' IDs are "A" and "B", followed by `suffix`. */
    void build (const juce::String& suffix = {})
    {
        // The suffix keeps the IDs apart when a test builds twice in one host. report() spells the
        // IDs as plain "A" and "B", so its lists fit a build() without a suffix.
        a = source ("A" + suffix, "a.wav");
        b = source ("B" + suffix, "b.wav", 4.0, 2);
        // Everything is added in one edit cycle, so a single walk meets the finished layout and
        // writes one summary, which is what report() expects.
        host->edit ([&] {
            kick = host->addTrack ("Kick");
            room = host->addTrack ("Room");
            // The three numbers are timeline start, start in the file and length, in seconds. k2
            // below, with 2.0, 2.0 and 1.5, thus plays samples 96000 to 168000 at 48 kHz.
            k1 = host->addRegion (kick, a, 0.0, 0.0, 1.0, juce::String ("k1"));
            k2 = host->addRegion (kick, a, 2.0, 2.0, 1.5, juce::String ("k2"));
            r1 = host->addRegion (room, b, 0.0, 0.0, 2.0, juce::String ("r1"));
            r2 = host->addRegion (room, b, 2.5, 2.5, 1.0); // named after its audio source
        });
    }

    /** The summary line followed by each track's object list, in the engine's track order. */
    Lines report (const std::string& tail, bool kickHasK2 = true) const
    {
        // The key is the host's pointer, so the order depends on addresses and can differ from run
        // to run. Using the same kind of key gives the same order as the engine; the #0 and #1 in
        // the text stay with their tracks even when Room comes first.
        std::map<ara::RegionSequence*, std::pair<std::string, std::string>> byTrack; // order of the engine's map
        std::string kickList = "track 'Kick' objects: " + std::string (kickHasK2 ? "2" : "1") + objectItem (1, "k1", 0.0, 1.0, 1, "A");
        if (kickHasK2)
            kickList += objectItem (2, "k2", 2.0, 1.5, 1, "A");
        const std::string roomList = "track 'Room' objects: 2" + objectItem (1, "r1", 0.0, 2.0, 2, "B")
                                   + objectItem (2, "b.wav", 2.5, 1.0, 2, "B");
        // The trailing blank belongs to the item. With Kick first the summary reads "2 track(s)
        // 'Kick'#0 'Room'#1 , 4 object(s)", including the blank before the comma.
        byTrack[kick] = { "'Kick'#0 ", kickList };
        byTrack[room] = { "'Room'#1 ", roomList };

        std::string summary = "document changed: 2 track(s) ";
        for (const auto& [t, item] : byTrack)
            summary += item.first;
        // Without k2 the count is 3, while both tracks are still listed: a parked object leaves
        // its track in place.
        summary += ", " + std::to_string (kickHasK2 ? 4 : 3) + " object(s)" + tail;
        Lines out { summary };
        for (const auto& [t, item] : byTrack)
            out.push_back (item.second);
        return out;
    }
};
} // namespace

// The whole result of the first walk is compared with the layout of build(): log, requests, object
// records and track counters. Nothing has been analysed at this point.
TEST_F (TwoTracks, FirstWalkMirrorsEveryTrackAndObjectAndRequestsTheAnalysis)
{
    // Moving the clock off its starting value shows that lastChangeTime was taken during this walk
    // and not when the plug-in was loaded.
    seam.clock.advance (777);
    build();
    auto& e = engine();

    EXPECT_EQ (takeWalkLines(), report (kIncremental));
    EXPECT_TRUE (e.analysisRequested);
    EXPECT_EQ (e.lastChangeTime, (juce::int32) seam.clock.nowMs32());
    EXPECT_FALSE (e.regroupRequested);
    EXPECT_TRUE (e.threadWasStarted());
    ASSERT_EQ (e.objects.size(), 4u);

    // Positions are in samples at 48 kHz and sourceEnd is exclusive. r2 starts 2.5 s into the file
    // and lasts 1 s: 2.5 * 48000 = 120000, and 120000 + 48000 = 168000.
    const struct { ara::PlaybackRegion* region; const char* name; juce::int64 start, sourceStart, sourceEnd; int channels; }
        expected[] = {
            { k1, "k1", 0, 0, 48000, 1 },
            { k2, "k2", 96000, 96000, 168000, 1 },
            { r1, "r1", 0, 0, 96000, 2 },
            { r2, "b.wav", 120000, 120000, 168000, 2 },
        };
    for (const auto& x : expected)
    {
        SCOPED_TRACE (x.name);
        const auto& o = object (x.region);
        EXPECT_EQ (o.name, x.name);
        EXPECT_EQ (o.start, x.start);
        EXPECT_EQ (o.sourceStart, x.sourceStart);
        EXPECT_EQ (o.sourceEnd, x.sourceEnd);
        EXPECT_EQ (o.length, x.sourceEnd - x.sourceStart);
        EXPECT_EQ (o.channels, x.channels);
        EXPECT_EQ (o.sampleRate, fx::kRate);
        EXPECT_TRUE (o.samplesAccessible);
        EXPECT_FALSE (o.analysed);
        EXPECT_EQ (o.track, x.region->getRegionSequence());
    }

    // stereoCount counts objects, not channels: Room's two regions play a two-channel source,
    // which gives 2.
    const struct { ara::RegionSequence* t; const char* name; int index, objects, stereo; } tracks[] = {
        { kick, "Kick", 0, 2, 0 },
        { room, "Room", 1, 2, 2 },
    };
    for (const auto& x : tracks)
    {
        const auto& t = track (x.t);
        EXPECT_EQ (t.name, x.name);
        EXPECT_EQ (t.index, x.index);
        EXPECT_EQ (t.objectCount, x.objects);
        EXPECT_EQ (t.stereoCount, x.stereo);
        // noResultYet stays false although no object is analysed yet, so it must not be read as
        // "analysis pending".
        EXPECT_FALSE (t.noResultYet || t.pluginAbsent || t.rereadPending || t.needsAnalysis);
    }
}

// analyse() first brings the engine to a settled state with all requests cleared, so a flag or
// line seen afterwards comes from the walk under test.
TEST_F (TwoTracks, AnUnchangedWalkLogsAndRequestsNothingUnlessForcedToLog)
{
    build();
    analyse();
    auto& e = engine();

    // The three ways into a walk share one set of expectations and differ in the log alone. The
    // asynchronous rescan is triggered and then handled at once, because the test does not run a
    // message loop that would deliver it.
    const struct { const char* how; std::function<void()> walk; Lines lines; } cases[] = {
        { "end of an edit cycle", [&] { walk(); }, {} },
        { "asynchronous rescan", [&] { dc().rescan.triggerAsyncUpdate(); dc().rescan.handleUpdateNowIfNeeded(); }, {} },
        { "window rescan (forced log)", [&] { dc().rescanNow(); }, report (kRemovalOnly) },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.how);
        // Dropping an update left over from build() makes the isUpdatePending() check below speak
        // for this walk.
        e.cancelPendingUpdate();
        const auto generation = e.audioGeneration.load();
        k.walk();
        EXPECT_EQ (takeWalkLines(), k.lines);
        EXPECT_FALSE (e.analysisRequested);
        EXPECT_FALSE (e.regroupRequested);
        EXPECT_EQ (e.audioGeneration.load(), generation);
        EXPECT_TRUE (e.isUpdatePending()); // the window and the host hear of every walk
        for (auto* r : { k1, k2, r1, r2 })
            EXPECT_TRUE (object (r).analysed);
    }
}

// The steps build on each other: k2 is parked and restored, then Room loses both its renderers and
// gets one back. Before the first rendererRegion() call all four objects were mirrored although no
// renderer had been reported; having no renderer counts against a region once others have one.
TEST_F (TwoTracks, ObjectsWithoutARendererAreParkedAndComeBackWithTheirAnalysis)
{
    build();
    analyse();
    auto& e = engine();
    auto& c = dc();
    object (k2).appliedDelay = 7.25; // as a regroup would have left it
    // This must be a copy. Parking takes k2 out of the objects map, so a reference to its record
    // could not be used for the later comparisons.
    const auto before = object (k2);

    // Reports the gain or loss of a renderer for the given regions, then runs exactly one walk and
    // returns its lines. A rescan queued by the reports is cancelled, and the old log and requests
    // are cleared, so what the caller sees belongs to that one walk.
    const auto renderer = [&] (std::initializer_list<ara::PlaybackRegion*> regions, bool gained)
    {
        for (auto* r : regions)
            c.rendererRegion (r, gained);
        c.rescan.cancelPendingUpdate();
        takeLog();
        requestsTaken();
        walk();
        return takeWalkLines();
    };

    // A renderer reports three regions: k2 has none.
    auto lines = renderer ({ k1, r1, r2 }, true);
    EXPECT_EQ (lines, cat ({ "document: 1 object(s) in the ARA document have no playback renderer (deleted/undo) -> ignored "
                             "(1 taken out of the window and the analysis, state kept)" },
                           report (kRemovalOnly, false)));
    // Parking moves the record from objects to objectsSeen. The two maps do not hold k2 at the
    // same time, and the content hash goes with it so that the object can return without being
    // read again.
    EXPECT_EQ (e.objects.count (k2), 0u);
    ASSERT_EQ (e.objectsSeen.count (k2), 1u);
    EXPECT_EQ (e.objectsSeen.at (k2).contentHash, before.contentHash);
    // The remaining objects have to be grouped without k2, but their audio is unchanged: a regroup
    // is requested and no analysis.
    EXPECT_TRUE (e.regroupRequested);
    EXPECT_TRUE (e.walkRegroup);
    EXPECT_FALSE (e.analysisRequested);
    EXPECT_EQ (track (kick).objectCount, 1);
    EXPECT_FALSE (track (kick).pluginAbsent);

    // A walk that finds it still parked changes nothing and says nothing.
    walk();
    EXPECT_EQ (takeWalkLines(), Lines {});

    // The renderer takes k2 again: the record is the one it had.
    lines = renderer ({ k2 }, true);
    EXPECT_EQ (lines, cat ({ "document: 1 object(s) have their playback renderer back -> restored with their analysis" },
                           report (kRemovalOnly)));
    EXPECT_EQ (e.objectsSeen.count (k2), 0u);
    const auto& back = object (k2);
    EXPECT_TRUE (back.analysed && back.audioValid);
    // k2 kept its place while parked, so its analysed-at placement still matches and the return
    // does not count as a move.
    EXPECT_FALSE (back.movedSinceAnalysis);
    EXPECT_EQ (back.contentHash, before.contentHash);
    EXPECT_EQ (back.appliedDelay, 7.25);
    EXPECT_EQ (back.analysedStart, before.analysedStart);
    EXPECT_FALSE (e.analysisRequested);
    EXPECT_TRUE (e.regroupRequested);

    // Every region of Room loses its renderer while Kick keeps its own: Room is hidden, once.
    lines = renderer ({ r1, r2 }, false);
    // The prefix ends after the colon, which leaves out the "track 'Room' objects:" lines. The
    // message belongs to the change of pluginAbsent, so the next walk, which finds the track still
    // hidden, does not repeat it.
    EXPECT_EQ (starting (lines, "track 'Room': "), Lines { "track 'Room': plug-in no longer on this track -> hidden from the window" });
    EXPECT_EQ (starting (lines, "document: "),
               Lines { "document: 2 object(s) in the ARA document have no playback renderer (deleted/undo) -> ignored "
                       "(2 taken out of the window and the analysis, state kept)" });
    EXPECT_TRUE (track (room).pluginAbsent);
    EXPECT_TRUE (track (room).noResultYet);
    // r1 and r2 are parked now; k2 left this map when its renderer came back.
    EXPECT_EQ (e.objectsSeen.size(), 2u);

    walk();
    lines = takeWalkLines();
    EXPECT_TRUE (starting (lines, "track 'Room': ").empty());
    // Unlike the silent walk with k2 parked, this one logs again, because Room has no counted
    // object left and such a track is reported on each walk. The part in brackets is gone since
    // nothing was newly taken out.
    EXPECT_EQ (starting (lines, "document: "),
               Lines { "document: 2 object(s) in the ARA document have no playback renderer (deleted/undo) -> ignored" });
    EXPECT_TRUE (track (room).pluginAbsent);

    lines = renderer ({ r1 }, true);
    EXPECT_EQ (starting (lines, "track 'Room': "), Lines { "track 'Room': plug-in back on this track -> shown" });
    EXPECT_FALSE (track (room).pluginAbsent);
    // One renderer is enough to show the track again. r2 stays parked and is not counted.
    EXPECT_EQ (track (room).objectCount, 1);
    EXPECT_EQ (e.objectsSeen.count (r2), 1u);
}

// An object is compared with the place where it was analysed, not just with its place at the
// previous walk. Returning there before the analysis has run therefore clears movedSinceAnalysis.
TEST_F (TwoTracks, AMoveIsAnalysedAgainUnlessTheObjectComesBackToWhereItWasAnalysed)
{
    build();
    analyse();
    auto& e = engine();

    // The order of the steps matters, since each starts from the state the one before left. In the
    // second, the request is still set because nothing has taken the one from the first move. In
    // the last, k1 remains moved but does not ask again: the request comes with the walk that sees
    // the move.
    const struct { const char* what; std::function<void()> edit; bool moved, requested; Lines back; } steps[] = {
        { "moved on the timeline", [&] { host->moveRegion (k1, 0.5); }, true, true, {} },
        { "moved back before the analysis ran", [&] { host->moveRegion (k1, 0.0); }, false, true,
          { "document: 'k1' is back where it was analysed -> no new analysis" } },
        { "back without having moved", [&] { requestsTaken(); walk(); }, false, false, {} },
        { "moved again", [&] { host->moveRegion (k1, 3.0); }, true, true, {} },
        { "an unchanged walk while it waits", [&] { requestsTaken(); walk(); }, true, false, {} },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        s.edit();
        const auto lines = takeWalkLines();
        // The quote in the prefix selects the lines that name an object and leaves out those that
        // start with a count, such as "document: 1 object(s)".
        EXPECT_EQ (starting (lines, "document: '"), s.back);
        const auto& o = object (k1);
        EXPECT_EQ (o.movedSinceAnalysis, s.moved);
        EXPECT_TRUE (o.analysed); // a move keeps the analysis it has
        EXPECT_EQ (e.analysisRequested, s.requested);
        if (s.moved && s.requested)
        {
            ASSERT_FALSE (lines.empty());
            EXPECT_TRUE (juce::String (lines[0]).endsWith (kIncremental));
        }
    }
}

// The region is analysed, given the results of the later passes by hand, and then cut. Both parts
// must carry those results and remember the uncut range, while their own samples are read again.
TEST_F (Walk, APieceOfAnAnalysedRegionKeepsTheAnalysisOfItsFile)
{
    auto* a = source ("A", "a.wav", 8.0);
    ara::RegionSequence* t = nullptr;
    ara::PlaybackRegion* whole = nullptr;
    host->edit ([&] {
        t = host->addTrack ("Kick");
        whole = host->addRegion (t, a, 1.0, 0.5, 4.0, juce::String ("take"));
    });
    analyse();
    auto& donor = object (whole);
    // Hash and filter are saved before the cut, because the walk after it changes the donor's own
    // record.
    const auto hash = donor.contentHash;
    // Zero stands for "no hash" in these records, so a zero here would let the alias checks below
    // pass without proving anything.
    ASSERT_NE (hash, 0u);
    // What the regroup and the spectral pass leave on an analysed object.
    donor.appliedValid = true;
    // The values differ from those of a fresh record, which is what makes copied and uncopied
    // fields distinguishable below.
    donor.appliedDelay = 12.5;
    donor.crossFir = std::make_shared<ksm::PhaseFir>();
    donor.crossAmount = 0.7;
    donor.objectTrimSet = true;
    donor.objectTrim = 3.0f;
    donor.delayCurve = std::make_shared<ksm::DelayCurve>();
    donor.firTrim = 4.0;
    const auto fir = donor.crossFir;

    // The host splits the take: it keeps the region for the left part and makes one for the right.
    auto* right = host->cutRegion (whole, 3.0);
    ASSERT_NE (right, nullptr);
    const std::string cut = "document: 'take' is a piece of a simple cut (same file, same placement) -> keeps the analysis "
                            "of its file; only its samples are read, no pair / spectrum analysis";
    const auto lines = takeWalkLines();
    // Both parts are called 'take', so the same line appears twice, once for each piece.
    EXPECT_EQ (starting (lines, "document: '"), (Lines { cut, cut }));
    EXPECT_TRUE (juce::String (starting (lines, "document changed")[0]).endsWith (kIncremental));

    // The take covers 1.0 to 5.0 s on the timeline and 0.5 to 4.5 s in the file. Cut at 3.0 s, the
    // right part starts at 3.0 * 48000 = 144000 and, 2 s further into the file, at 24000 + 96000 =
    // 120000. Start minus source start is 24000 for both parts, as it was for the whole.
    const struct { const char* what; ara::PlaybackRegion* region; juce::int64 start, sourceStart, sourceEnd; bool copied; }
        pieces[] = {
            { "left part, its own donor", whole, 48000, 24000, 120000, false },
            { "right part, a new region", right, 144000, 120000, 216000, true },
        };
    for (const auto& p : pieces)
    {
        SCOPED_TRACE (p.what);
        const auto& o = object (p.region);
        EXPECT_EQ (o.start, p.start);
        EXPECT_EQ (o.sourceStart, p.sourceStart);
        EXPECT_EQ (o.sourceEnd, p.sourceEnd);
        EXPECT_EQ (o.cutAliasHash, hash);
        // The alias describes the uncut take, so both pieces hold the same four values, whatever
        // their own range is.
        EXPECT_EQ (o.cutAliasStart, 48000);
        EXPECT_EQ (o.cutAliasSourceStart, 24000);
        EXPECT_EQ (o.cutAliasSourceEnd, 216000);
        EXPECT_FALSE (o.analysed); // its own samples are read again
        EXPECT_TRUE (o.appliedValid);
        EXPECT_EQ (o.appliedDelay, 12.5);
        EXPECT_EQ (o.crossFir, fir); // shared, not copied
        EXPECT_EQ (o.crossAmount, 0.7);
        EXPECT_TRUE (o.objectTrimSet);
        // What belongs to the object itself is not taken over from the donor.
        EXPECT_EQ (o.delayCurve != nullptr, ! p.copied);
        // firTrim stays on the left part because that is the donor's own record; the new region
        // begins at 0.
        EXPECT_EQ (o.firTrim, p.copied ? 0.0 : 4.0);
    }
    EXPECT_TRUE (engine().analysisRequested);

    // The pieces keep their alias; the cut is reported once.
    walk();
    EXPECT_TRUE (starting (takeWalkLines(), "document: '").empty());
    EXPECT_EQ (object (right).cutAliasHash, hash);
}

// A region counts as a piece when its range lies inside the analysed one and its offset between
// timeline and file is unchanged.
TEST_F (Walk, OnlyAPartOfTheFileAtItsOwnPlacementIsASimpleCut)
{
    auto* a = source ("A", "a.wav", 8.0);
    // Each region starts at 1.0 s, plays the file from 0.5 to 4.5 s and so has an offset of 0.5 s.
    // "start shortened" keeps it (1.5 - 1.0) and is a cut. "slipped" gives 0 and "moved and
    // shortened" 1.5, so neither is. The last keeps the offset but ends at 5.5 s, beyond the
    // analysed range.
    const struct { const char* name; double start, sourceStart, length; bool cut; } cases[] = {
        { "end shortened", 1.0, 0.5, 3.0, true },
        { "start shortened", 1.5, 1.0, 3.5, true },
        { "slipped in the file", 1.0, 1.0, 3.5, false },
        { "moved and shortened", 2.0, 0.5, 3.0, false },
        { "longer than the file's range", 1.0, 0.5, 5.0, false },
    };
    // Filled in the order of cases, so that index i names a region and its case together.
    std::vector<ara::PlaybackRegion*> regions;
    host->edit ([&] {
        for (const auto& k : cases)
        {
            auto* t = host->addTrack (k.name);
            regions.push_back (host->addRegion (t, a, 1.0, 0.5, 4.0, juce::String (k.name)));
        }
    });
    analyse();

    for (size_t i = 0; i < regions.size(); ++i)
    {
        const auto& k = cases[i];
        SCOPED_TRACE (k.name);
        // Taken before setRange(), because the walk at the end of that edit resets the object for
        // a new reading.
        const auto hash = object (regions[i]).contentHash;
        setRange (regions[i], k.start, k.sourceStart, k.length);
        const auto cutLines = starting (takeWalkLines(), "document: '");
        EXPECT_EQ (cutLines.size(), k.cut ? 1u : 0u);
        EXPECT_EQ (object (regions[i]).cutAliasHash, k.cut ? hash : 0u);
        EXPECT_FALSE (object (regions[i]).analysed); // its range changed: read again
    }
}

// Cache entries are keyed by source ID, start and end in the file. A copy on another track at
// another time has the same key as its original and finds the entry that analyse() stored.
TEST_F (Walk, ACopyOfKnownAudioIsFilledFromTheObjectCache)
{
    auto* a = source ("A", "a.wav");
    auto* b = source ("B", "b.wav");
    ara::RegionSequence *ta = nullptr, *tb = nullptr;
    ara::PlaybackRegion *ra = nullptr, *rb = nullptr;
    host->edit ([&] {
        ta = host->addTrack ("Kick");
        tb = host->addTrack ("Room");
        ra = host->addRegion (ta, a, 0.0, 1.0, 2.0, juce::String ("a1"));
        rb = host->addRegion (tb, b, 0.0, 1.0, 2.0, juce::String ("b1"));
    });
    analyse();
    // Access is withdrawn after the analysis, so B has a cache entry although its samples can no
    // longer be read.
    host->withdrawSampleAccess (b);
    takeLog();

    const struct { const char* what; ara::AudioSource* source; ara::PlaybackRegion* original; ara::RegionSequence* onto; bool filled; }
        cases[] = {
            { "readable audio", a, ra, tb, true },
            { "sample access withdrawn", b, rb, ta, false },
        };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        requestsTaken();
        // The copy sits at 5.0 s, not 0.0, but plays the same samples, 48000 to 144000.
        auto* copy = host->addRegion (k.onto, k.source, 5.0, 1.0, 2.0, juce::String ("copy"));
        const auto& o = object (copy);
        // The known hash is noted in both cases. It becomes contentHash, and the object counts as
        // analysed, when the samples are accessible; otherwise the object waits as missing.
        EXPECT_EQ (o.cachedHash, object (k.original).contentHash);
        EXPECT_EQ (o.fromCache, k.filled);
        EXPECT_EQ (o.analysed, k.filled);
        EXPECT_EQ (o.contentHash, k.filled ? object (k.original).contentHash : 0u);
        EXPECT_EQ (o.audioMissing, ! k.filled);
        EXPECT_NE (o.missingSinceMs != 0, k.filled);
        EXPECT_EQ (o.cutAliasHash, 0u);
        EXPECT_TRUE (engine().analysisRequested); // the analysis still reads and verifies the copy
        const auto lines = takeWalkLines();
        ASSERT_FALSE (lines.empty());
        EXPECT_TRUE (juce::String (lines[0]).endsWith (kIncremental)) << lines[0];
    }
}

// The wait is measured from the walk that first meets the missing audio, and the limit is tested
// to the millisecond on both sides.
TEST_F (Walk, MissingAudioShowsATimeoutAfterFifteenSecondsOfWaiting)
{
    // 0xFFFFF000 is 4096 ms before the counter wraps. After 15000 ms the clock reads 10904, so the
    // elapsed time comes out right just with a difference that wraps as well; comparing the two
    // readings directly would fail.
    const juce::uint32 starts[] = { 1000u, 0xFFFFF000u }; // the second wraps the counter while waiting
    const std::string timeout = "document: still waiting for audio after 15 s \xe2\x80\x94 showing timeout, recalc is available";
    int n = 0;
    for (const auto start : starts)
    {
        SCOPED_TRACE (start);
        seam.clock.setMs32 (start);
        // Both rounds run in the same host, so each needs a source ID of its own.
        const auto id = "S" + juce::String (++n);
        auto* s = source (id, id);
        host->withdrawSampleAccess (s);
        auto* t = host->addTrack (id);
        auto* r = host->addRegion (t, s, 0.0, 0.0, 1.0, id);
        EXPECT_TRUE (object (r).audioMissing);
        EXPECT_TRUE (track (t).rereadPending);
        EXPECT_EQ (engine().audioWaitStart, (juce::int32) start);
        takeLog();

        // The values are steps, not totals: the walks happen 14999, 15000 and 20000 ms after the
        // start. The third shows that the line is written again while the timeout lasts.
        const struct { juce::uint32 after; bool timedOut; } steps[] = { { 14999, false }, { 1, true }, { 5000, true } };
        for (const auto& step : steps)
        {
            seam.clock.advance (step.after);
            walk();
            const auto lines = starting (takeWalkLines(), "document: still");
            EXPECT_EQ (lines, step.timedOut ? Lines { timeout } : Lines {});
            EXPECT_EQ (engine().audioWaitTimeout, step.timedOut);
            EXPECT_EQ (track (t).needsAnalysis, step.timedOut);
        }

        // The host delivers again: the wait ends with the next walk.
        host->restoreSampleAccess (s);
        walk();
        EXPECT_FALSE (object (r).audioMissing);
        // Zero means that no wait is running, so a later gap in the audio starts its own 15
        // seconds.
        EXPECT_EQ (engine().audioWaitStart, 0);
        EXPECT_FALSE (engine().audioWaitTimeout);
        EXPECT_FALSE (track (t).needsAnalysis);
        EXPECT_TRUE (starting (takeWalkLines(), "document: still").empty());
    }
}

// The manual clock stands still during a walk and would hide a second reading, hence a clock that
// advances whenever it is read.
TEST_F (Walk, AClockThatMovesOnEveryReadDoesNotEndTheWaitAtOnce)
{
    // Every read is a millisecond later: a walk that read the clock twice
    // would find its wait started after "now" and report the timeout at once.
    struct Ticking : kplat::sys::Clock
    {
        std::atomic<juce::uint32> ms { 0xFFFFFF00u }; // wraps during the test
        juce::uint32 nowMs32() override { return ms++; }
        double nowMsHiRes() override { return 0.0; }
        juce::int64 wallNow() override { return 0; }
    } ticking;
    // Declared after ticking and so destroyed before it: the seam is back on the fixture's clock
    // before the ticking one goes away, also when the test returns early.
    struct Installed
    {
        Installed (kplat::sys::Clock& c, kplat::sys::Clock& back) : restore (back) { kplat::sys::setClock (&c); }
        ~Installed() { kplat::sys::setClock (&restore); }
        kplat::sys::Clock& restore;
    } installed (ticking, seam.clock);

    auto* s = source ("S", "s");
    host->withdrawSampleAccess (s);
    auto* t = host->addTrack ("Waiting");
    auto* r = host->addRegion (t, s, 0.0, 0.0, 1.0, juce::String ("r"));
    for (int i = 0; i < 20; ++i)
        walk();

    EXPECT_TRUE (object (r).audioMissing);
    // Equal values show that the object's and the document's wait start from the same reading,
    // although a second reading would have returned a later time.
    EXPECT_EQ (engine().audioWaitStart, object (r).missingSinceMs) << "one moment per walk";
    EXPECT_FALSE (engine().audioWaitTimeout);
    EXPECT_FALSE (track (t).needsAnalysis);
    EXPECT_TRUE (starting (takeWalkLines(), "document: still").empty());

    // The jump takes the wait past its limit, which shows that the timeout was not merely switched
    // off during the walks above.
    ticking.ms += 15000;
    walk();
    EXPECT_TRUE (engine().audioWaitTimeout);
    EXPECT_EQ (starting (takeWalkLines(), "document: still").size(), 1u);
}

// A missing name and an empty one lead to the same fallback, in the track record as well as in the
// log.
TEST_F (Walk, ASequenceWithoutANameIsShownAsTrack)
{
    auto* a = source ("A", "a.wav");
    const struct { const char* what; std::optional<juce::String> name; } cases[] = {
        { "no name given", std::nullopt },
        { "an empty name", juce::String() },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        auto* t = host->addTrack ("Named");
        host->addRegion (t, a, 0.0, 0.0, 1.0, juce::String ("x"));
        takeLog();
        host->renameTrack (t, k.name);
        // The forced log makes the walk write the object list even if the renaming alone has
        // already been taken in.
        dc().rescanNow();
        EXPECT_EQ (track (t).name, "Track");
        EXPECT_FALSE (starting (takeWalkLines(), "track 'Track' objects: 1").empty());
        host->removeTrack (t);
    }
}

// A document without sequences is believed only after a second look. The first empty walk keeps
// the tracks and starts the confirmation timer; its callback then either removes them or finds
// that a track has returned.
TEST_F (TwoTracks, AnEmptyWalkRemovesNothingUntilTheConfirmationSaysTheDocumentIsEmpty)
{
    const std::string emptyWalk = "document: empty walk (0 sequences) while 2 track(s) are still live \xe2\x80\x94 ignored "
                                  "(not a removal); analysis keeps running";
    const struct { const char* what; bool trackComesBack; } cases[] = {
        { "still empty at the confirmation", false },
        { "a track is back before the confirmation", true },
    };
    int n = 0;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        build (juce::String (++n));
        auto& e = engine();
        // The host drops its sequences without telling the plug-in (a glitch some hosts show during undo):
        // the engine still holds the two tracks when the document comes up empty.
        const auto known = e.tracks;
        host->removeTrack (kick);
        host->removeTrack (room);
        // Removing the tracks made the engine forget them. Putting the saved map back creates the
        // state to test: known tracks facing an empty document.
        e.tracks = known;
        takeLog();

        walk();
        EXPECT_EQ (takeWalkLines(), Lines { emptyWalk });
        EXPECT_TRUE (e.emptyWalkPending);
        EXPECT_EQ (e.tracks.size(), 2u);
        EXPECT_TRUE (dc().emptyConfirm.isTimerRunning());

        ara::RegionSequence* late = nullptr;
        if (k.trackComesBack)
        {
            late = host->addTrack ("Late");
            EXPECT_FALSE (e.emptyWalkPending);
            // The two old tracks are no longer in the document, yet they stay beside "Late": 2 + 1
            // = 3.
            EXPECT_EQ (e.tracks.size(), 3u); // what the walk did not meet is kept
        }
        takeLog();

        // No message loop runs here, so the timer cannot fire by itself and its callback is called
        // directly.
        dc().emptyConfirm.timerCallback(); // as the timer does, 600 ms later
        EXPECT_FALSE (dc().emptyConfirm.isTimerRunning());
        if (k.trackComesBack)
        {
            EXPECT_EQ (takeWalkLines(), Lines {});
            EXPECT_EQ (e.tracks.size(), 3u);
            host->removeTrack (late);
        }
        else
        {
            // With no tracks to list, the blank after "track(s)" and the one before the comma's
            // usual place fall together, leaving "0 track(s) , 0 object(s)".
            EXPECT_EQ (takeWalkLines(), Lines { "document changed: 0 track(s) , 0 object(s)" + kRemovalOnly });
            EXPECT_TRUE (e.tracks.empty());
            EXPECT_TRUE (e.objects.empty());
            EXPECT_FALSE (e.emptyWalkPending);
        }
        // In the second case the map still holds the two tracks the host has removed. They must go
        // before the next use of the engine, which would otherwise count them as live.
        e.tracks.clear();
        takeLog();
    }
}

// The repeated report needs no change in the document: a track with zero objects is enough, and
// each such walk also requests a regroup.
TEST_F (Walk, ATrackWithoutCountedObjectsIsReportedOnEveryWalk)
{
    auto* a = source ("A", "a.wav");
    ara::RegionSequence* empty = nullptr;
    host->edit ([&] {
        auto* kick = host->addTrack ("Kick");
        empty = host->addTrack ("Empty");
        host->addRegion (kick, a, 0.0, 0.0, 1.0, juce::String ("k1"));
    });
    // A track without regions is shown as waiting for objects, not as one the plug-in has left.
    EXPECT_TRUE (starting (takeWalkLines(), "track 'Empty': ").empty());
    EXPECT_FALSE (track (empty).pluginAbsent);
    EXPECT_TRUE (track (empty).noResultYet);
    analyse();
    // Two rounds, with the requests cleared in between, show that the second walk reports and
    // requests by itself.
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        walk();
        const auto lines = takeWalkLines();
        ASSERT_FALSE (starting (lines, "document changed").empty());
        EXPECT_TRUE (juce::String (starting (lines, "document changed")[0]).endsWith (kRemovalOnly));
        EXPECT_EQ (starting (lines, "track 'Empty' objects: "), Lines { "track 'Empty' objects: 0" });
        EXPECT_TRUE (engine().regroupRequested);
        EXPECT_FALSE (engine().analysisRequested);
        EXPECT_FALSE (track (empty).pluginAbsent);
        requestsTaken();
    }
}

// Trims are matched by source ID and by the number of shared samples; the place on the timeline
// plays no part.
TEST_F (Walk, ANewObjectGetsTheArchivedTrimThatOverlapsItMost)
{
    auto* a = source ("A", "a.wav", 8.0);
    auto* t = host->addTrack ("Kick");
    // The object plays samples [48000, 96000) of A.
    const struct { const char* what; std::vector<ksm::SavedObjTrim> trims; std::optional<float> got; } cases[] = {
        { "the larger of two overlaps", { { "A", 47520, 48480, 1.5f }, { "A", 95040, 200000, -2.25f }, { "B", 48000, 96000, 7.0f } }, -2.25f },
        { "equal overlaps: the first", { { "A", 47040, 48000 + 960, 4.0f }, { "A", 95040, 96000, 5.0f } }, 4.0f },
        { "a range that only touches", { { "A", 0, 48000, 9.0f }, { "A", 96000, 120000, 9.0f } }, std::nullopt },
        { "another file's trim", { { "B", 48000, 96000, 7.0f } }, std::nullopt },
    };
    int n = 0;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        // The list must be in place before the region is added, since the trim is looked up when
        // the walk meets the object for the first time.
        engine().archivedObjectTrims = k.trims;
        ++n;
        // The regions lie 10 s apart on the timeline but all play the file from 1.0 to 2.0 s, so
        // the same trim ranges apply to each.
        auto* r = host->addRegion (t, a, 10.0 * n, 1.0, 1.0, juce::String ("k") + juce::String (n));
        const auto& o = object (r);
        EXPECT_EQ (o.objectTrimSet, k.got.has_value());
        EXPECT_EQ (o.objectTrim, k.got.value_or (0.0f));
        const auto lines = starting (takeWalkLines(), "document: '");
        const Lines restored { "document: 'k" + std::to_string (n) + "' hand trim of the object restored: "
                               + juce::String ((double) k.got.value_or (0.0f), 3).toStdString() + " smp" };
        EXPECT_EQ (lines, k.got ? restored : Lines {});
        EXPECT_EQ (engine().archivedObjectTrims.size(), k.trims.size()); // the list is left as it was
    }
}

// Up to and including 30000 ms after the first analysis, growth requests an analysis. Later it
// sets a flag for the window, unless the user has already asked for an update.
TEST_F (Walk, ADocumentThatGrowsLongAfterTheFirstAnalysisIsOnlyFlagged)
{
    auto* a = source ("A", "a.wav");
    auto* t = host->addTrack ("Kick");
    host->addRegion (t, a, 0.0, 0.0, 1.0, juce::String ("k1"));
    const std::string grown = "document grown after the analysis -> NOT analysed automatically; the window asks to update the analysis";
    const struct { juce::uint32 after; bool userUpdate; bool flagged; } cases[] = {
        { 30000, false, false },
        { 30001, false, true },
        { 30001, true, false },
    };
    double at = 1.0;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (std::to_string (k.after) + (k.userUpdate ? " with an update asked for" : ""));
        // This also sets the first-analysis time to now, so each case counts its delay afresh
        // instead of adding to the previous ones.
        analyse();
        engine().updateRequested = k.userUpdate;
        seam.clock.advance (k.after);
        const auto generation = engine().audioGeneration.load();
        host->addRegion (t, a, at += 2.0, 0.0, 1.0, juce::String ("late"));
        const auto lines = takeWalkLines();
        EXPECT_EQ (starting (lines, "document grown"), k.flagged ? Lines { grown } : Lines {});
        EXPECT_EQ (engine().audioChangedAfterAnalysis, k.flagged);
        EXPECT_EQ (engine().analysisRequested, ! k.flagged);
        // The generation rises by one in the flagged case too: the audio has changed even if
        // nobody analyses it yet.
        EXPECT_EQ (engine().audioGeneration.load(), generation + 1);
        if (! k.flagged)
        {
            EXPECT_EQ (engine().lastChangeTime, (juce::int32) seam.clock.nowMs32());
        }
    }
}

// Source ID, track name and region name each carry a line break followed by text shaped like a
// time stamp and a record. In the log the breaks must appear as the visible characters \r and \n.
TEST_F (Walk, HostNamesCannotStartALogRecordOfTheirOwn)
{
    auto* a = host->addSourceFromBuffer ("A\r\n2026-01-01 00:00:00 document: forged source", "a",
                                         fx::signal (2.0, 1, 5), fx::kRate);
    ara::RegionSequence* t = nullptr;
    host->edit ([&] {
        t = host->addTrack ("Kick\n2026-01-01 00:00:00 document: forged track");
        host->addRegion (t, a, 0.0, 0.0, 1.0, juce::String ("k1\r2026-01-01 00:00:00 document: forged object"));
    });
    // Taking the log empties it, so the full list is kept for the raw checks at the end and the
    // walk's lines are filtered from it.
    const auto all = takeLog();
    const auto lines = walkLinesOf (all);
    // Exactly one summary and one track record; a break that got through would add a record or cut
    // one short.
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_EQ (lines[0], "document changed: 1 track(s) 'Kick\\n2026-01-01 00:00:00 document: forged track'#0 , 1 object(s)"
                             + kIncremental);
    EXPECT_EQ (lines[1], "track 'Kick\\n2026-01-01 00:00:00 document: forged track' objects: 1"
                             + objectItem (1, "k1\\r2026-01-01 00:00:00 document: forged object", 0.0, 1.0, 1,
                                           "A\\r\\n2026-01-01 00:00:00 document: forged source"));
    // Every record is whole: no stray line break, none starting with a forged text.
    for (auto l : all)
    {
        // The records come without their time stamps, so a forged one would begin directly with
        // this text.
        EXPECT_EQ (l.rfind ("document: forged", 0), std::string::npos) << l;
        // The walk itself puts a line break before each object item. Those are removed first, one
        // per pass, so that any break still found afterwards must come from a host name.
        for (size_t at; (at = l.find ("\n      object ")) != std::string::npos;)
            l.erase (at, 1);
        EXPECT_EQ (l.find_first_of ("\r\n"), std::string::npos) << l;
    }
}
