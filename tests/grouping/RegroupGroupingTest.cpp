// Which track pairs may join a group, and the groups and references the pass forms.

#include "tests/grouping/RegroupFixture.h"

#include <array>
#include <limits>

namespace
{
using namespace regrouptest;
using ksm::RegroupRun;

class RegroupGrouping : public RegroupFixture
{
protected:
    /** Three tracks that all hear each other clearly. */
    void threeClearTracks (const char* a, const char* b, const char* c)
    {
        for (const char* name : { a, b, c })
        {
            const int i = addTrack (name);
            addObject (i, juce::String (name).toLowerCase(), i);
        }
        setPair (0, 1, measured (3.0, 0.8, 20.0));
        setPair (0, 2, measured (5.0, 0.8, 20.0));
        setPair (1, 2, measured (2.0, 0.8, 20.0));
    }

    /** A kick and a bass heard in each other through a pair with few confident windows: a
        pair between differently named instruments that the names keep apart. */
    void kickAndBassOnAThinPair (int& kick, int& bass)
    {
        kick = addTrack ("Kick");
        bass = addTrack ("Bass");
        addObject (kick, "kick", 1);
        addObject (bass, "bass", 2);
        auto thin = measured (2.0, 0.5, 9.0);
        thin.confidentWindows = 2;
        setPair (kick, bass, thin);
    }

    /** A run through the join rules and the first grouping. */
    std::unique_ptr<RegroupRun> grouped()
    {
        auto run = std::make_unique<RegroupRun> (engine);
        run->startPass();
        run->buildPairMatrix();
        run->groupByPairs();
        return run;
    }

    int group (int i) { return state (i).alignment.group; }
    bool grouped (int i) { return state (i).alignment.grouped; }
};

TEST_F (RegroupGrouping, TheNamesLineIsWrittenWhenItsCountChanges)
{
    int kick = 0, bass = 0;
    kickAndBassOnAThinPair (kick, bass);
    const std::string one = "   names: 1 unsure pair(s) between differently named instruments not joined";
    const std::string none = "   names: 0 unsure pair(s) between differently named instruments not joined";

    regroup();
    EXPECT_TRUE (containing (regroup(), "names:").empty());
    EXPECT_FALSE (grouped (kick));

    state (bass).name = "Kick 2";
    EXPECT_EQ (containing (regroup(), "names:"), std::vector<std::string> { none });
    EXPECT_TRUE (containing (regroup(), "names:").empty());
    EXPECT_TRUE (grouped (kick));

    state (bass).name = "Bass";
    EXPECT_EQ (containing (regroup(), "names:"), std::vector<std::string> { one });
}

TEST_F (RegroupGrouping, EachDocumentWritesItsOwnNamesLine)
{
    int kick = 0, bass = 0;
    kickAndBassOnAThinPair (kick, bass);
    const std::vector<std::string> one { "   names: 1 unsure pair(s) between differently named instruments not joined" };
    EXPECT_EQ (containing (regroup(), "names:"), one);

    // A second document with the same tracks: what the first one logged does not silence it.
    ksm::AlignmentEngine other;
    other.tracks = engine.tracks;
    other.trackOrder = engine.trackOrder;
    other.objects = engine.objects;
    other.pairMatrix = engine.pairMatrix;
    ksmtest::clearLog();
    {
        const ksm::EngineScopedLock sl (other.stateLock);
        ksm::AlignmentEngine::tlsCacheOnly = true;
        other.regroupLocked();
        ksm::AlignmentEngine::tlsCacheOnly = false;
    }
    EXPECT_EQ (containing (ksmtest::logLinesStarting ("   "), "names:"), one);
    EXPECT_TRUE (containing (regroup(), "names:").empty()) << "each says it again only when its count changes";
}

TEST_F (RegroupGrouping, TheSameInstrumentJoinsOnAWeakPairFromASimilarityOfAQuarter)
{
    struct Case
    {
        double similarity;
        const char* secondObject;
        bool joined;
    };
    const Case cases[] = {
        { 0.25, "kick out", true },
        { 0.24, "kick out", false },
        // An object named for another instrument leaves the track without a class.
        { 0.25, "Bass DI", false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.similarity);
        reset();
        const int a = addTrack ("Kick In"), b = addTrack ("Kick Out");
        addObject (a, "kick in", 1);
        addObject (b, k.secondObject, 2);
        // Ambiguous and without envelope: no automatic join would take it.
        setPair (a, b, measured (1.0, k.similarity, 3.0));
        regroup();
        EXPECT_EQ (grouped (a), k.joined);
        EXPECT_EQ (grouped (b), k.joined);
    }
}

TEST_F (RegroupGrouping, AloneTracksStayAloneAndHandMadeGroupsJoinWithoutPairs)
{
    threeClearTracks ("A", "B", "C");
    settings (0).groupSetting = -2;
    regroup();
    EXPECT_FALSE (grouped (0));
    EXPECT_TRUE (grouped (1) && grouped (2));
    EXPECT_NE (group (0), group (1));

    // A hand-made group joins its tracks without any pair; the others stay apart from it.
    engine.pairMatrix.assign (9, ksm::RobustResult {});
    settings (0).groupSetting = 5;
    settings (2).groupSetting = 5;
    regroup();
    EXPECT_TRUE (grouped (0) && grouped (2));
    EXPECT_EQ (group (0), group (2));
    EXPECT_FALSE (grouped (1));
}

TEST_F (RegroupGrouping, AnAloneTrackNeverJoinsAHandMadeGroupWhateverItsNumber)
{
    // An alone track would take 1000 + its index if nothing kept the ranges apart; numbers at
    // the top of the range must not wrap the alone tracks' numbers round onto a hand-made one.
    const int top = std::numeric_limits<int>::max();
    struct Case
    {
        std::array<int, 3> settings;
        int alone;
        bool othersTogether;
    };
    const Case cases[] = {
        { { 1001, -2, 1001 }, 1, true },     { { top, -2, top }, 1, true },       { { top, -2, top - 2 }, 1, false },
        { { -2, top, top - 1 }, 0, false },  { { top - 1, top, -2 }, 2, false }, { { top, -2, -1 }, 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.settings[0]) + " / " + std::to_string (c.settings[1]) + " / "
                      + std::to_string (c.settings[2]));
        threeClearTracks ("A", "B", "C");
        for (int i = 0; i < 3; ++i)
            settings (i).groupSetting = c.settings[(size_t) i];
        regroup();
        const int x = c.alone == 0 ? 1 : 0, y = c.alone == 2 ? 1 : 2;
        EXPECT_EQ (grouped (x) && grouped (y) && group (x) == group (y), c.othersTogether);
        EXPECT_FALSE (grouped (c.alone));
        EXPECT_NE (group (c.alone), group (x));
        EXPECT_NE (group (c.alone), group (y));
        EXPECT_EQ (state (c.alone).delay, 0.0);
    }
}

TEST_F (RegroupGrouping, ZeroLagCrosstalkLosesItsSimilarityUnlessTheShapesMatch)
{
    for (const bool shaped : { false, true })
    {
        SCOPED_TRACE (shaped);
        reset();
        const int a = addTrack ("Amp"), b = addTrack ("Mic");
        addObject (a, "amp", 1);
        addObject (b, "vox", 2);
        auto x = measured (1.5, 0.5, 9.0);
        x.windows = 20;
        x.confidentWindows = 1;
        x.shapeMeasured = shaped;
        x.shapeCorrelation = 0.85;
        setPair (a, b, x);

        RegroupRun run (engine);
        run.startPass();
        run.buildPairMatrix();
        EXPECT_EQ (run.coarseMatrix[1].similarity, shaped ? 0.5 : 0.0);
        run.groupByPairs();
        EXPECT_EQ (run.pairMatrix[1].similarity, 0.0);
        EXPECT_EQ (run.pair (a, b).similarity, 0.0);
        // The engine's own matrix keeps what was measured.
        EXPECT_EQ (engine.pairMatrix[1].similarity, 0.5);
    }
}

TEST_F (RegroupGrouping, AWeakLinkOutshoneByAStrongOneIsCutOnlyAmongThreeOrMore)
{
    for (const int tracks : { 3, 2 })
    {
        SCOPED_TRACE (tracks);
        reset();
        // With two tracks they are A and C; with three B hears A clearly.
        const juce::StringArray names = tracks == 3 ? juce::StringArray { "A", "B", "C" } : juce::StringArray { "A", "C" };
        for (int i = 0; i < tracks; ++i)
            addObject (addTrack (names[i]), names[i], i);
        const int c = tracks - 1;
        setPair (0, c, measured (4.0, 0.5, 5.0));
        if (tracks == 3)
            setPair (0, 1, measured (1.0, 0.9, 30.0));

        RegroupRun run (engine);
        run.startPass();
        run.buildPairMatrix();
        run.groupByPairs();
        EXPECT_EQ (run.coarseSnapshot[(size_t) c].similarity, tracks == 3 ? 0.0 : 0.5);
    }
}

TEST_F (RegroupGrouping, AFewWindowPairLosesToAThirdTrackThatHearsOnlyOneOfThem)
{
    threeClearTracks ("A", "B", "K");
    auto few = measured (3.0, 0.8, 20.0);
    few.windows = 10;
    setPair (0, 1, few);
    auto deaf = measured (5.0, 0.1, 2.0);
    deaf.windows = 20;
    setPair (0, 2, deaf);
    setPair (1, 2, measured (2.0, 0.8, 20.0));

    RegroupRun run (engine);
    run.startPass();
    run.buildPairMatrix();
    run.groupByPairs();
    EXPECT_EQ (run.coarseSnapshot[1].similarity, 0.0);
    EXPECT_EQ (run.coarseSnapshot[5].similarity, 0.8);
}

TEST_F (RegroupGrouping, InASessionTooShortForManyWindowsAThirdTrackVetoesAnUnsurePair)
{
    // Every pair rests on four windows. A and B joined on an unsure pair; K hears B clearly and
    // A not at all, over as many windows: the pair is cut. A sure pair needs the long veto.
    struct Case
    {
        const char* what;
        double sim, sharp;
        bool cut;
    };
    const Case cases[] = {
        { "unsure", 0.7, 3.0, true },
        { "sure", 0.8, 20.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        reset();
        threeClearTracks ("A", "B", "K");
        const auto fourWindows = [] (ksm::RobustResult r) { r.windows = 4; return r; };
        setPair (0, 1, fourWindows (measured (3.0, c.sim, c.sharp)));
        setPair (0, 2, fourWindows (measured (5.0, 0.05, 2.0)));
        setPair (1, 2, fourWindows (measured (2.0, 0.8, 20.0)));

        const auto run = grouped();
        EXPECT_EQ (run->coarseSnapshot[1].similarity, c.cut ? 0.0 : c.sim);
        EXPECT_EQ (run->coarseSnapshot[5].similarity, 0.8);
    }
}

TEST_F (RegroupGrouping, ADoubtfulPairTakesASureMeasurementToJoin)
{
    // The screening finds the pair doubtful (its shape matches poorly, no window is
    // confident); a good envelope of an unsure pair does not lift that, a sure pair does.
    struct Case
    {
        const char* what;
        double sim, sharp;
        int confidentWindows;
        bool joins;
    };
    const Case cases[] = {
        { "unsure with a good envelope", 0.25, 5.0, 0, false },
        { "sure", 0.5, 20.0, 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        reset();
        const int a = addTrack ("A"), b = addTrack ("B");
        addObject (a, "a", 1);
        addObject (b, "b", 2);
        auto x = measured (6.0, c.sim, c.sharp);
        x.windows = 4;
        x.confidentWindows = c.confidentWindows;
        setPair (a, b, groupingtest::withEnvelope (x, 4.5, 0.75, 4, 0.55));

        const auto run = grouped();
        ASSERT_EQ (run->coarseSnapshot[1].similarity, 0.0) << "screened";
        EXPECT_EQ (run->alignments[(size_t) b].grouped, c.joins);
    }
}

TEST_F (RegroupGrouping, ATrackHoldingAnotherGroupsReferenceFilesBecomesItsGroupsReference)
{
    // Group one: A (reference) and B. Group two: Overhead and D, which plays A's file.
    for (const char* name : { "A", "B", "Overhead", "D" })
        addTrack (name);
    addObject (0, "a", 1);
    addObject (1, "b", 2);
    addObject (2, "oh", 3);
    addObject (3, "a copy", 1, 20.0);
    setPair (0, 1, measured (3.0, 0.8, 20.0));
    setPair (2, 3, measured (2.0, 0.8, 20.0));
    settings (0).manualReference = true;

    const auto lines = regroup();
    EXPECT_EQ (containing (lines, "holds the reference files"),
               std::vector<std::string> { "   track 'D' holds the reference files of another group -> reference of its group" });
    EXPECT_TRUE (state (3).alignment.isReference);
    EXPECT_FALSE (state (2).alignment.isReference);

    // A group whose reference the user chose is left alone.
    settings (2).manualReference = true;
    EXPECT_TRUE (containing (regroup(), "holds the reference files").empty());
    EXPECT_TRUE (state (2).alignment.isReference);
}
} // namespace
