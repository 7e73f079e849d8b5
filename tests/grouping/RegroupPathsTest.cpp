// Members without an accepted pair to the reference: chains of accepted pairs,
// and weak direct pairs that a third track or one band confirms.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;

/** Accepted for a chain but too smeared to be a tree link. */
ksm::RobustResult smeared (double lag, double sim = 0.8) { return measured (lag, sim, 20.0, 1, 40, 30.0); }

// A chain's shift is the sum of the lags along it, from the reference to the member. The lags in
// these tests are small round numbers, so the logged sum tells which chain was taken.
class RegroupPaths : public RegroupFixture
{
protected:
    /** Tracks with one object each, named as the tracks; the first is the reference. */
    void tracks (std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            addObject (addTrack (name), name, (int) engine.trackOrder.size());
        // Pinning the first track keeps the choice of reference out of the tests; the expected
        // lags are all counted from track 0.
        settings (0).manualReference = true;
    }

    // Runs a regroup on each call, so the states checked afterwards are the ones this pass left.
    std::vector<std::string> pathLines() { return containing (regroup(), "(neighbour path)"); }
};

// The chains give 5 + 7 = 12 via 'Ma' and 30 + 40 = 70 via 'Mb'. The direct lag of 10 is not used
// as the shift, but it lets the 12 through and keeps the 70 out.
TEST_F (RegroupPaths, AWeakSurePairKeepsTheChainsNearItsLagAndTheOthersOut)
{
    tracks ({ "R", "T", "Ma", "Mb" });
    // The direct pair is sure but weak, too weak for its peers to vouch for it.
    auto direct = measured (10.0, 0.12, 3.0);
    direct.pairClass = ksm::pairClasses::kSameSource;
    direct.weakPeak = true;
    setPair (0, 1, direct);
    setPair (0, 2, measured (5.0, 0.8, 20.0));
    setPair (2, 1, smeared (7.0));
    setPair (0, 3, measured (30.0, 0.8, 20.0));
    // The same similarities as the chain via 'Ma', so nothing but the distance from the direct lag
    // separates the two.
    setPair (3, 1, smeared (40.0));

    EXPECT_EQ (pathLines(), std::vector<std::string> {
                                "   track 'T' no accepted direct pair to the reference -> shift 12.000 smp via 'Ma' (neighbour path)" });
    const auto& t = state (1);
    EXPECT_EQ (t.delay, 12.0);
    EXPECT_EQ (t.viaTrack, trackKey (2));
    // viaDelay is the lag of the last step alone, from 'Ma' to the member, while delay is the
    // whole sum.
    EXPECT_EQ (t.viaDelay, 7.0);
    // The path holds the tracks in between, without the reference and the member.
    EXPECT_EQ (t.alignment.path, std::vector<int> { 2 });
}

// The chains give 5 + 7 = 12 and 25 + 7 = 32. A rival with 0.8 of the best score makes the answer
// ambiguous, so no shift is given; at 0.6 it is ignored and the 12 stands.
TEST_F (RegroupPaths, TwoStrongChainsThatDisagreeFindNothing)
{
    struct Case
    {
        double secondSim;
        bool found;
    };
    // Scores 0.48 against 0.8 or 0.6 of it; the chains lie 20 samples apart.
    for (const auto& k : { Case { 0.64, false }, Case { 0.48, true } })
    {
        SCOPED_TRACE (k.secondSim);
        reset();
        tracks ({ "R", "T", "Ma", "Mb" });
        setPair (0, 2, measured (5.0, 0.8, 20.0));
        setPair (2, 1, smeared (7.0));
        setPair (0, 3, measured (25.0, 0.8, 20.0));
        setPair (3, 1, smeared (7.0, k.secondSim));

        const auto lines = pathLines();
        EXPECT_EQ (lines.size(), k.found ? 1u : 0u);
        if (k.found)
        {
            EXPECT_EQ (lines[0], "   track 'T' no accepted direct pair to the reference -> shift 12.000 smp via 'Ma' (neighbour path)");
        }
    }
}

// The chain via 'Ma' has the higher similarities but reaches the track over a lag of 1 sample, so
// its 20 + 1 = 21 is marked down. It then neither wins nor blocks the 20 + 30 = 50 via 'Mb'.
TEST_F (RegroupPaths, AChainArrivingFromRightNextToTheTrackCountsATenth)
{
    tracks ({ "R", "T", "Ma", "Mb" });
    setPair (0, 2, measured (20.0, 0.9, 20.0));
    setPair (2, 1, smeared (1.0, 0.9));
    setPair (0, 3, measured (20.0, 0.8, 20.0));
    setPair (3, 1, smeared (30.0));

    EXPECT_EQ (pathLines(), std::vector<std::string> {
                                "   track 'T' no accepted direct pair to the reference -> shift 50.000 smp via 'Mb' (neighbour path)" });
}

TEST_F (RegroupPaths, LongerChainsNameEveryTrackOnTheWay)
{
    // The UTF-8 bytes of the right arrow that the log puts between track names.
    const std::string arrow = " \xe2\x86\x92 ";
    struct Case
    {
        int hops;
        std::string line;
    };
    // The names run from the member back towards the reference, so 'A', the track next to 'T',
    // comes first. The sums are 1 + 2 + 3 = 6 and 1 + 4 + 2 + 3 = 10.
    const Case cases[] = {
        { 2, "   track 'T' no accepted direct pair to the reference -> shift 6.000 smp via 'A" + arrow + "B' (neighbour path)" },
        { 3, "   track 'T' no accepted direct pair to the reference -> shift 10.000 smp via 'A" + arrow + "B" + arrow
                 + "C' (neighbour path)" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.hops);
        reset();
        tracks ({ "R", "T", "A", "B", "C" });
        // R -> (C ->) B -> A -> T, each step accepted, nothing shorter.
        const int first = k.hops == 2 ? 3 : 4;
        // With two tracks on the way the reference joins at 'B' (index 3) and 'C' stays unpaired;
        // with three it joins at 'C' (index 4).
        setPair (0, first, measured (1.0, 0.8, 20.0));
        if (k.hops == 3)
            setPair (4, 3, measured (4.0, 0.8, 20.0));
        setPair (3, 2, measured (2.0, 0.8, 20.0));
        setPair (2, 1, smeared (3.0));

        EXPECT_EQ (pathLines(), std::vector<std::string> { k.line });
        EXPECT_EQ ((int) state (1).alignment.path.size(), k.hops);
    }
}

// The tree path through 'M' is 20 + 5 = 25, far from the direct 50. A second lag of the direct
// pair, at 24 or 27, confirms the path and becomes the delay itself, not the 25. At 40 it is 15
// samples off and confirms nothing.
TEST_F (RegroupPaths, AWeakDirectPairIsCrossCheckedByAThirdTracksTreePath)
{
    struct Case
    {
        int kind;
        double lag;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { 1, 24.0,
          { "   track 'T' weak direct pair (50.00 smp pol 1, sharp 4.0) cross-checked via 'M': direct accumulated full band 24.00 smp "
            "pol 1 (sharp 8.0) agrees with the path 25.00 smp pol 1 (err 1.00)",
            "   track 'T' weak pair, cross-checked -> 24.00 smp" } },
        { 2, 27.0,
          { "   track 'T' weak direct pair (50.00 smp pol 1, sharp 4.0) cross-checked via 'M': direct low band 40-188 Hz 27.00 smp "
            "pol 1 (sharp 8.0) agrees with the path 25.00 smp pol 1 (err 2.00)",
            "   track 'T' weak pair, cross-checked -> 27.00 smp" } },
        { 1, 40.0, { "   track 'T' weak direct pair: no lag agrees with a third track, no confident band -> previous rules" } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.lag);
        reset();
        tracks ({ "R", "T", "M" });
        auto direct = measured (50.0, 0.2, 4.0);
        direct.confidentWindows = 3;
        // The kind says which measurement the extra lag comes from: the log names 1 as the
        // accumulated full band and 2 as the low band.
        withBand (direct, k.kind, k.lag, 0.3, 8.0, 1, 40.0, 187.5);
        setPair (0, 1, direct);
        setPair (0, 2, measured (20.0, 0.8, 20.0));
        // M hears T, but with a weak, smeared peak: no chain and no tree link, only lags to compare.
        auto heard = measured (5.0, 0.25, 9.0, 1, 40, 30.0);
        heard.confidentWindows = 3;
        setPair (2, 1, heard);

        EXPECT_EQ (containing (regroup(), "weak "), k.lines);
        // Two expected lines mean the check succeeded; otherwise the name has to be empty.
        EXPECT_EQ (state (1).crossCheckName, k.lines.size() == 2 ? "M" : "");
        if (k.lines.size() == 2)
        {
            EXPECT_EQ (state (1).crossCheckKind, k.kind);
            EXPECT_EQ (state (1).delay, k.lag);
        }
    }
}

// The low band says 10. A mid band at 12 is close enough for the track to be aligned, and it takes
// the mid band's lag; at 14 the two bands contradict each other and nothing is logged or aligned
// by them.
TEST_F (RegroupPaths, WithoutAThirdTrackOneConfidentBandAlignsTheTrack)
{
    struct Case
    {
        double midLag;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { 12.0,
          { "   track 'T' weak direct pair (50.00 smp pol 1, sharp 4.0), no third track -> aligned by the mid band 1000-8000 Hz alone: "
            "12.00 smp pol 1 (sim 0.500, sharp 10.0)",
            "   track 'T' weak pair, one confident band -> 12.00 smp" } },
        { 14.0, {} },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.midLag);
        reset();
        tracks ({ "R", "T" });
        // Grouped by hand, so the two tracks share a group however weak their pair is.
        settings (0).groupSetting = settings (1).groupSetting = 1;
        auto direct = measured (50.0, 0.2, 4.0);
        withBand (direct, 2, 10.0, 0.4, 12.0, 1, 40.0, 187.5);
        withBand (direct, 3, k.midLag, 0.5, 10.0, 1, 1000.0, 8000.0);
        setPair (0, 1, direct);

        EXPECT_EQ (containing (regroup(), "weak "), k.lines);
        if (! k.lines.empty())
        {
            EXPECT_EQ (state (1).crossCheckKind, 3);
            EXPECT_EQ (state (1).crossCheckLowHz, 1000.0);
        }
    }
}
} // namespace
