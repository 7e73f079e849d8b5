// The last attempts to give a group member a delay, and leaving the group.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;

class RegroupFallbacks : public RegroupFixture
{
protected:
    /** Tracks with one object each, all in hand-made group 1 unless `automatic`; the first is the reference. */
    void tracks (std::initializer_list<const char*> names, bool automatic = false)
    {
        for (const char* name : names)
        {
            const int i = addTrack (name);
            addObject (i, name, i);
            if (! automatic)
                settings (i).groupSetting = 1;
        }
        settings (0).manualReference = true;
    }

    /** The lines of T's turn that apply a delay or take it out of the group. */
    std::vector<std::string> fallbackLines (const char* name = "T")
    {
        std::vector<std::string> out;
        const std::string prefix = std::string ("   track '") + name + "' ";
        for (const auto& l : regroup())
            if (l.rfind (prefix, 0) == 0 && (l.find (" -> ") != std::string::npos))
                out.push_back (l);
        return out;
    }
};

TEST_F (RegroupFallbacks, AModerateDirectPairGivesItsOwnLag)
{
    tracks ({ "R", "T" });
    setPair (0, 1, measured (33.0, 0.2, 4.0, 1, 40, 40.0));
    EXPECT_EQ (fallbackLines(), std::vector<std::string> { "   track 'T' moderate direct pair -> 33.00 smp" });
    EXPECT_EQ (state (1).delay, 33.0);
    EXPECT_TRUE (state (1).delayApplied);
}

TEST_F (RegroupFallbacks, TheOtherSideOfANamedStereoPairLendsItsDelay)
{
    struct Case
    {
        bool partnerOnTree;
        std::string line;
    };
    const Case cases[] = {
        { true, "   track 'OH R' stereo-pair fallback -> 30.00 smp via 'OH L'" },
        { false, "   track 'OH R' stereo-pair fallback -> 0.00 smp via 'OH L'" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.partnerOnTree);
        reset();
        tracks ({ "Room", "OH L", "OH R" });
        if (k.partnerOnTree)
            setPair (0, 1, measured (30.0, 0.8, 20.0));
        setPair (1, 2, measured (2.0, 0.05, 2.0));

        EXPECT_EQ (fallbackLines ("OH R"), std::vector<std::string> { k.line });
        EXPECT_TRUE (state (2).stereoFallback);
        EXPECT_EQ (state (2).viaTrack, trackKey (1));
    }
}

TEST_F (RegroupFallbacks, ASmearedMemberOnTheTreeLendsItsDelayFromASimilarityOfAQuarter)
{
    struct Case
    {
        double similarity;
        std::string line;
    };
    const Case cases[] = {
        { 0.4, "   track 'T' stereo-pair fallback -> 10.00 smp via 'M'" },
        { 0.24, "   track 'T' best remaining group link -> 14.00 smp via 'M'" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.similarity);
        reset();
        tracks ({ "R", "M", "T" });
        setPair (0, 1, measured (10.0, 0.8, 20.0));
        setPair (1, 2, measured (4.0, k.similarity, 7.0, 1, 40, 50.0));
        EXPECT_EQ (fallbackLines(), std::vector<std::string> { k.line });
        EXPECT_EQ (state (2).stereoFallback, k.similarity >= 0.25);
    }
}

TEST_F (RegroupFallbacks, AMeasuredDelayWithinAQuarterSampleIsInPhaseWhateverItsPolarity)
{
    tracks ({ "R", "T" });
    setPair (0, 1, measured (0.2, 0.2, 6.0, -1, 40, 50.0));
    EXPECT_EQ (fallbackLines(), std::vector<std::string> { "   track 'T' measured delay already in phase -> 0.00 smp" });
    EXPECT_EQ (state (1).polarity, -1);
    EXPECT_TRUE (state (1).inPhase);
}

TEST_F (RegroupFallbacks, TheBestRemainingLinkWeighsSimilarityBeforeSharpness)
{
    // Both members hang on the reference by second-tier links only, so no
    // moderate chain reaches them; neither pair is a stereo candidate.
    tracks ({ "R", "Ma", "Mb", "T" });
    setPair (0, 1, measured (10.0, 0.26, 3.0));
    setPair (0, 2, measured (20.0, 0.26, 3.0));
    setPair (1, 3, measured (5.0, 0.21, 2.0));
    setPair (2, 3, measured (7.0, 0.2, 80.0, 1, 40, 30.0));

    EXPECT_EQ (fallbackLines(), std::vector<std::string> { "   track 'T' best remaining group link -> 15.00 smp via 'Ma'" });
}

TEST_F (RegroupFallbacks, AChancePeakMovesAndFlipsNothing)
{
    // A sharp peak without similarity is what two unrelated recordings give now and then: the
    // member stays where it is, unaligned, whatever lag, polarity or confident windows it shows.
    struct Case
    {
        const char* what;
        double lag;
        int polarity, confidentWindows;
    };
    const Case cases[] = {
        { "inverted near zero lag", 0.1, -1, 0 },
        { "far, with a confident window", 45.5, 1, 1 },
        { "far and inverted, two confident windows", -52.9, -1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        reset();
        tracks ({ "R", "T" });
        auto chance = measured (c.lag, 0.03, 9.0, c.polarity, 40, 50.0);
        chance.confidentWindows = c.confidentWindows;
        setPair (0, 1, chance);
        EXPECT_TRUE (fallbackLines().empty());
        EXPECT_FALSE (state (1).delayApplied);
        EXPECT_EQ (state (1).delay, 0.0);
        EXPECT_EQ (state (1).polarity, 1);
        EXPECT_TRUE (state (1).alignment.grouped) << "a hand-made group keeps it";
    }
}

TEST_F (RegroupFallbacks, ATrackThatCorrelatesWithNoMemberLeavesAnAutomaticGroup)
{
    for (const bool automatic : { true, false })
    {
        SCOPED_TRACE (automatic);
        reset();
        // T plays the file U plays, placed alike: U's pair with the reference joins T automatically.
        tracks ({ "R", "U", "T" }, automatic);
        engine.objects.at (regionKey (2)).audioSource = fileKey (1);
        engine.objects.at (regionKey (2)).sourceId = "file-1";
        setPair (0, 1, measured (12.0, 0.8, 20.0));
        ksm::CacheEntry e;
        e.result = measured (-12.0, 0.8, 20.0);
        cachePair (engine.objects.at (regionKey (1)), engine.objects.at (regionKey (0)), e);

        const auto lines = containing (regroup(), "has no correlation");
        EXPECT_EQ (lines.size(), automatic ? 1u : 0u);
        if (automatic)
        {
            EXPECT_EQ (lines[0], "   track 'T' has no correlation with any group member -> other source, not in this group");
        }
        EXPECT_EQ (state (2).alignment.grouped, ! automatic);
        EXPECT_EQ (state (2).alignment.group, state (0).alignment.group);
    }
}
} // namespace
