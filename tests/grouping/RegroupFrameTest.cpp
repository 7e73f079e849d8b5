// The pass's frame: what happens before the stages, and the two operations
// every stage shares.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;
using ksm::RegroupRun;

// Tests the regroup pass either whole, through regroup(), or stepped by hand up to the call under
// test. The steps build on one another: startPass, the pair matrix, the grouping, the reference
// holders and the trees come first, then one track's turn is opened before applyTrackDelay writes
// to that track and its objects. Results are read back from the engine the run was made on, so
// what one run leaves there is still present for the next run in the same test.
class RegroupFrame : public RegroupFixture
{
protected:
    /** A run that has grouped and built its trees, ready for a track's turn. */
    std::unique_ptr<RegroupRun> prepared()
    {
        auto run = std::make_unique<RegroupRun> (engine);
        // The engine outlives the run, and a case table calls this once per case, so lines kept
        // from the previous run are dropped before the new one starts.
        engine.regroupLines.clear();
        run->startPass();
        run->buildPairMatrix();
        run->groupByPairs();
        run->promoteReferenceHolders();
        run->buildTrees();
        return run;
    }

    // Has to return void because ASSERT_TRUE does; a failed assertion leaves only this helper, and
    // the calling test goes on.
    void openTurn (RegroupRun& run, int i)
    {
        ASSERT_TRUE (run.beginTurn (i));
        run.chooseBasis();
        run.settleTurnFields();
    }
};

TEST_F (RegroupFrame, WithoutTracksOnlyTheStartRunsAndSettingsWaitForTheirTrack)
{
    // An object whose track has no state yet, with settings waiting for its file.
    Source o;
    o.sourceId = "file-9";
    o.region = regionKey (0);
    o.track = trackKey (7);
    engine.objects[o.region] = o;
    ksm::TrackSettings waiting;
    waiting.groupSetting = 4;
    engine.savedSettings["file-9"] = waiting;
    // Keyed by track 7, which was never added: the pass drops this memo but keeps the settings
    // waiting for the same file.
    engine.fileMemos[{ 1, "file-9", trackKey (7) }] = {};

    EXPECT_TRUE (regroup().empty());
    EXPECT_TRUE (engine.fileMemos.empty());
    ASSERT_EQ (engine.savedSettings.count ("file-9"), 1u);
    EXPECT_EQ (engine.savedSettings.at ("file-9").groupSetting, 4);
}

TEST_F (RegroupFrame, RestoredSettingsGoToTheTrackOfTheFirstObjectOfTheirFile)
{
    const int a = addTrack ("Kick"), b = addTrack ("Snare");
    addObject (a, "kick", 1);
    addObject (b, "snare", 1);
    ksm::TrackSettings restored;
    restored.groupSetting = 3;
    restored.linkPartner = "file-2";
    // Both tracks play file 1, but the entry is handed out once and then removed: Kick gets group
    // 3, Snare stays at -1.
    engine.savedSettings["file-1"] = restored;

    regroup();
    EXPECT_TRUE (engine.savedSettings.empty());
    EXPECT_EQ (settings (a).groupSetting, 3);
    EXPECT_EQ (settings (a).linkPartner, "file-2");
    EXPECT_EQ (settings (b).groupSetting, -1);
}

TEST_F (RegroupFrame, ApplyTrackDelayGivesTheTrackAndItsObjectsTheDelay)
{
    const int ref = addTrack ("Ref"), mid = addTrack ("Mid"), mic = addTrack ("Mic");
    addObject (ref, "ref", 1);
    addObject (mid, "mid", 2);
    const auto& micObject = addObject (mic, "mic", 3);
    setPair (ref, mid, measured (4.0, 0.8, 20.0));
    setPair (ref, mic, measured (5.0, 0.8, 20.0));
    setPair (mid, mic, measured (1.0, 0.1, 3.0));
    settings (ref).manualReference = true;

    struct Case
    {
        double delay;
        int pol, via;
        int polarity;
        bool inPhase;
        double objectDelay;
        std::string line;
    };
    // Polarity 0 counts as 1. A delay of 0.20 with polarity 1 is in phase: the track keeps 0.20
    // while its object gets shift 0 and no valid result; -0.25 with polarity -1 is not, so the
    // object is shifted. A via counts only for Mid: the reference itself and index 7, beyond the
    // three tracks, leave viaValid false and the line without a name.
    const Case cases[] = {
        { 1.5, 0, -1, 1, false, 1.5, "   track 'Mic' test -> 1.50 smp" },
        { 0.2, 1, -1, 1, true, 0.0, "   track 'Mic' test -> 0.20 smp" },
        { -0.25, -1, -1, -1, false, -0.25, "   track 'Mic' test -> -0.25 smp" },
        { 3.0, 1, ref, 1, false, 3.0, "   track 'Mic' test -> 3.00 smp" },
        { 3.0, 1, 7, 1, false, 3.0, "   track 'Mic' test -> 3.00 smp" },
        { 3.0, 1, mid, 1, false, 3.0, "   track 'Mic' test -> 3.00 smp via 'Mid'" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.line);
        auto run = prepared();
        openTurn (*run, mic);
        ksmtest::clearLog();
        run->applyTrackDelay (k.delay, k.pol, k.via, "test");

        EXPECT_EQ (ksmtest::logLinesStarting ("   "), std::vector<std::string> { k.line });
        const auto& t = state (mic);
        EXPECT_TRUE (t.delayApplied);
        EXPECT_EQ (t.delay, k.delay);
        EXPECT_EQ (t.delayMin, k.delay);
        EXPECT_EQ (t.delayMax, k.delay);
        EXPECT_EQ (t.polarity, k.polarity);
        EXPECT_EQ (t.inPhase, k.inPhase);
        EXPECT_EQ (t.viaValid, k.via == mid);
        const auto& o = object (micObject);
        EXPECT_EQ (o.appliedValid, ! k.inPhase);
        EXPECT_EQ (o.appliedDelay, k.objectDelay);
        EXPECT_EQ (o.appliedPolarity, k.polarity);
        EXPECT_EQ (o.applied.lag, k.delay);
    }
}

TEST_F (RegroupFrame, ADisplacedObjectKeepsItsResultAndOnlyLosesItsShift)
{
    const int ref = addTrack ("Ref"), mic = addTrack ("Mic");
    addObject (ref, "ref", 1);
    auto& moved = addObject (mic, "moved", 2);
    setPair (ref, mic, measured (5.0, 0.8, 20.0));
    auto run = prepared();
    openTurn (*run, mic);

    // Set only once the turn is open, so that no earlier stage can change these values before
    // applyTrackDelay meets them.
    moved.displaced = true;
    moved.appliedValid = true;
    moved.applied = measured (40.0, 0.5, 9.0);
    run->applyTrackDelay (5.0, 1, -1, "test");

    EXPECT_FALSE (moved.appliedValid);
    EXPECT_EQ (moved.applied.lag, 40.0);
    EXPECT_EQ (state (mic).fallbackObjects, 0);
}

TEST_F (RegroupFrame, TrackDisplayNameJoinsTheShortNameWithTheCleanedObjectName)
{
    struct Case
    {
        const char* track;
        const char* object; // null: no object
        const char* text;
    };
    // Folder and extension go, and a name that already starts with the track's is not doubled:
    // "Kick" with "Kick In 01.wav" gives "Kick In 01". An object name that merely begins the
    // track's name, "Over" in "Overhead", adds nothing. The leading dot of ".hidden" does not
    // start an extension, and "Song 1.2 Lead" shrinks to its end, leaving two spaces.
    const Case cases[] = {
        { "Room", "/x/take.wav", "Room take" },
        { "Kick", "Kick In 01.wav", "Kick In 01" },
        { "Kick", "Kick.wav", "Kick" },
        { " T: 12 ", nullptr, "T12" },
        { "Vox", "Take_3.1.wav", "Vox Take_3.1" },
        { "Vox", "Song 1.2 Lead.wav", "Vox  Lead" },
        { "", "C:\\audio\\.hidden", ".hidden" },
        { "Overhead", "Over", "Overhead" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.text);
        reset();
        const int i = addTrack (juce::CharPointer_UTF8 (k.track));
        if (k.object != nullptr)
            addObject (i, juce::CharPointer_UTF8 (k.object), 1);
        RegroupRun run (engine);
        run.startPass();
        EXPECT_EQ (run.trackDisplayName (i).toStdString(), k.text);
    }
}
} // namespace
