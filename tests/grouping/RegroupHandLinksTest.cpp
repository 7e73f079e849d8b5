// The user's alignment band and hand link.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;

// Runs whole regroup passes on three tracks and checks what a band or a partner chosen by the user
// does to T's delay. A band alone takes that band's lag from T's pair with the reference; a
// partner takes T's lag against the partner and adds the partner's own shift. When the lag is
// missing, the band has no real peak or the partner has no shift, the automatic result stays. The
// tests read both the log line and the track state, and the cases of a table share one engine, so
// each pass meets what the last one left.
class RegroupHandLinks : public RegroupFixture
{
protected:
    /** R (reference), T (the track the user links), P (a member the reference hears at 20 samples). */
    void SetUp() override
    {
        RegroupFixture::SetUp();
        for (const char* name : { "R", "T", "P" })
            addObject (addTrack (name), juce::String (name).toLowerCase(), (int) engine.trackOrder.size());
        // Pins the reference to R, so the pairs each test sets cannot move it and every expected
        // delay stays relative to R.
        settings (0).manualReference = true;
        setPair (0, 2, measured (20.0, 0.8, 20.0));
        // P's own objects are measured, so that a pass that may measure finds nothing to do for it.
        cacheDelay (*engine.objectsOf (trackKey (2)).front(), *engine.objectsOf (trackKey (0)).front(), measured (20.0, 0.8, 20.0));
    }

    std::vector<std::string> handLines (bool cacheOnly = true) { return containing (regroup (cacheOnly), "by hand"); }
};

TEST_F (RegroupHandLinks, ABandAloneAlignsByThatBandOfThePairWithTheReference)
{
    struct Case
    {
        double sharp;
        std::string line;
        bool applied;
    };
    // The band says 7.50 and the whole pair 3.00, so the resulting delay shows which one was used.
    // Both cases have the same low similarity of 0.2; sharpness alone decides, 6.0 being accepted
    // and 4.0 refused.
    const Case cases[] = {
        { 6.0, "   track 'T' by hand: to the reference: low band 40-188 Hz 7.50 smp pol 1 (sim 0.200, sharp 6.0) -> 7.50 smp pol 1", true },
        { 4.0, "   track 'T' by hand: band has no real peak (7.50 smp pol 1, sim 0.200, sharp 4.0) -> not applied, the automatic result stays",
          false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.sharp);
        auto rt = measured (3.0, 0.8, 20.0);
        withBand (rt, 2, 7.5, 0.2, k.sharp, 1, 40.0, 187.5);
        setPair (0, 1, rt);
        // The setting counts from the low band, while the stored bands have the full band at 1:
        // setting 1 reads band 2, which crossCheckKind reports.
        settings (1).alignBand = 1;

        EXPECT_EQ (handLines(), std::vector<std::string> { k.line });
        const auto& t = state (1);
        EXPECT_EQ (t.crossCheckManual, k.applied);
        EXPECT_EQ (t.handNoPeak, ! k.applied);
        EXPECT_TRUE (t.handPartnerName.isEmpty());
        EXPECT_EQ (t.delay, k.applied ? 7.5 : 3.0);
        if (k.applied)
        {
            EXPECT_EQ (t.crossCheckKind, 2);
            EXPECT_EQ (t.crossCheckLowHz, 40.0);
            EXPECT_EQ (t.crossCheckHighHz, 187.5);
            for (const auto& [region, o] : engine.objects)
            {
                if (o.track == trackKey (1))
                {
                    EXPECT_EQ (o.appliedDelay, 7.5);
                }
            }
        }
        else
        {
            // The expected value is 0.2 rounded to float and widened again, which differs from the
            // double 0.2 by more than this comparison allows.
            EXPECT_DOUBLE_EQ (t.handNoPeakSimilarity, (double) 0.2f);
        }
    }
}

TEST_F (RegroupHandLinks, ALinkToAPartnerAddsThePartnersShiftAndPrefersAMuchSharperFullBand)
{
    struct Case
    {
        double fullSharp;
        std::string line;
        double delay;
    };
    // P's own shift is 20. The pair itself says 3.00 at sharpness 10; its full band says 5.00. At
    // sharpness 16 the full band wins, despite its lower similarity, and gives 20 + 5 = 25; at 15
    // it does not, and 20 + 3 = 23 remains.
    const Case cases[] = {
        { 16.0, "   track 'T' by hand: aligned to 'P' (20.00 smp pol 1) + full band 5.00 smp pol 1 (sim 0.200, sharp 16.0) -> 25.00 smp pol 1",
          25.0 },
        { 15.0, "   track 'T' by hand: aligned to 'P' (20.00 smp pol 1) + full band 3.00 smp pol 1 (sim 0.500, sharp 10.0) -> 23.00 smp pol 1",
          23.0 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.fullSharp);
        // T's delay relative to P, stored the way round the matrix keeps it (P has the higher index).
        auto tp = measured (3.0, 0.5, 10.0);
        withBand (tp, 1, 5.0, 0.2, k.fullSharp);
        setPair (2, 1, tp);
        settings (1).linkPartner = "file-2";

        EXPECT_EQ (handLines(), std::vector<std::string> { k.line });
        const auto& t = state (1);
        EXPECT_TRUE (t.crossCheckManual);
        EXPECT_EQ (t.handPartnerName, "P");
        EXPECT_EQ (t.delay, k.delay);
        EXPECT_TRUE (t.viaValid);
        EXPECT_EQ (t.viaTrack, trackKey (2));
        EXPECT_EQ (t.alignment.via, 2);
        // A link without a chosen band reports no band kind, even in the case where the full
        // band's lag was taken.
        EXPECT_EQ (t.crossCheckKind, -1);
    }
}

TEST_F (RegroupHandLinks, OfTwoMembersPlayingTheLinkedFileTheLaterOneIsThePartner)
{
    // Q plays the same file as P. Every lag differs between the two, so the sum tells them apart:
    // 30 + 4 = 34 through Q, where P would give 20 + 3 = 23.
    const int q = addTrack ("Q");
    addObject (q, "q", 2, 20.0);
    setPair (0, q, measured (30.0, 0.8, 20.0));
    setPair (2, 1, measured (3.0, 0.5, 10.0));
    setPair (q, 1, measured (4.0, 0.5, 10.0));
    settings (1).linkPartner = "file-2";

    const auto lines = handLines();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_NE (lines[0].find ("aligned to 'Q' (30.00 smp pol 1) + full band 4.00 smp"), std::string::npos);
    EXPECT_EQ (state (1).delay, 34.0);
}

TEST_F (RegroupHandLinks, APairWithoutTheBandLagsIsRequestedAndTheAutomaticResultPlays)
{
    struct Case
    {
        bool cacheOnly;
        bool measuredBefore;
        std::string line;
    };
    const Case cases[] = {
        { true, true,
          "   track 'T' by hand: its pair with 'the reference' has no band lags yet (older analysis) -> measured on the analysis thread; "
          "the automatic result plays meanwhile" },
        { false, true,
          "   track 'T' by hand: its pair with 'the reference' has no band lags yet (older analysis) -> this pair measured again; "
          "the automatic result plays meanwhile" },
        { true, false,
          "   track 'T' by hand: its pair with 'P' has no measurement yet -> measured on the analysis thread; the automatic result "
          "plays meanwhile" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.line);
        engine.regroupRequested = false;
        // The engine is not reset between cases, so the requests of the previous case are emptied
        // here; otherwise the counts below would include them.
        engine.remeasureList.clear();
        engine.remeasureQueued.clear();
        // Drops the band set by the earlier cases; the last case must ask for a partner alone.
        settings (1) = {};
        // T hangs on P in the tree (its pair with the reference has too few confident
        // windows to take its place), so no object pair is looked for.
        setPair (1, 2, measured (-2.0, 0.8, 20.0));
        if (k.measuredBefore)
        {
            auto rt = measured (18.0, 0.5, 10.0);
            rt.confidentWindows = 2;
            setPair (0, 1, rt);
            settings (1).alignBand = 2;
        }
        else
        {
            setPair (0, 1, measured (18.0, 0.8, 20.0));
            // Replaces the pair set above with an empty result, which counts as never measured. T
            // now takes its automatic delay from its clear pair with the reference.
            setPair (1, 2, ksm::RobustResult {});
            settings (1).linkPartner = "file-2";
        }

        EXPECT_EQ (handLines (k.cacheOnly), std::vector<std::string> { k.line });
        EXPECT_TRUE (state (1).handPairMissing);
        EXPECT_TRUE (state (1).delayApplied);
        // A cache-only pass may not measure, so it asks for another pass and lists nothing. A pass
        // that may measure lists T's track instead and requests no further pass.
        EXPECT_EQ (engine.regroupRequested, k.cacheOnly);
        EXPECT_EQ (engine.remeasureList.size(), k.cacheOnly ? 0u : 1u);
        if (! k.cacheOnly)
        {
            // The pair is still missing, so this second pass wants it again, yet T must stay
            // listed only once.
            handLines (false);
            EXPECT_EQ (engine.remeasureList, std::vector<ksm::ARARegionSequence*> { trackKey (1) });
        }
    }
}

TEST_F (RegroupHandLinks, APartnerWithoutAShiftOfItsOwnLeavesTheAutomaticResult)
{
    // P joins by a hand-made group only; its pair with T is too smeared for the tree.
    for (int i = 0; i < 3; ++i)
        settings (i).groupSetting = 1;
    // Takes away the 20 samples from SetUp, the only pair that gave P a shift against the
    // reference.
    setPair (0, 2, ksm::RobustResult {});
    setPair (0, 1, measured (6.0, 0.8, 20.0));
    setPair (2, 1, measured (3.0, 0.5, 10.0, 1, 40, 30.0));
    settings (1).linkPartner = "file-2";

    // T's lag of 3.00 against P says nothing about R while P's own shift is unknown, so the 6.00
    // from T's pair with the reference stays.
    EXPECT_EQ (handLines(), std::vector<std::string> {
                                "   track 'T' by hand: partner 'P' has no shift of its own yet -> automatic result meanwhile" });
    EXPECT_FALSE (state (1).crossCheckManual);
    EXPECT_EQ (state (1).delay, 6.0);
}

TEST_F (RegroupHandLinks, AHandLinkedDelayWithinAQuarterSampleIsInPhase)
{
    auto rt = measured (3.0, 0.8, 20.0);
    withBand (rt, 3, 0.2, 0.4, 12.0, 1, 1000.0, 8000.0);
    setPair (0, 1, rt);
    settings (1).alignBand = 2;

    // The line still reports 0.20, but the objects are left unshifted. The automatic lag of 3.00
    // would not be in phase, so the flag comes from the band's result.
    EXPECT_EQ (handLines(), std::vector<std::string> { "   track 'T' by hand: to the reference: mid+high band 1000-8000 Hz 0.20 smp pol 1 "
                                                       "(sim 0.400, sharp 12.0) -> 0.20 smp pol 1" });
    EXPECT_TRUE (state (1).inPhase);
    for (const auto& [region, o] : engine.objects)
        if (o.track == trackKey (1))
        {
            EXPECT_FALSE (o.appliedValid);
            EXPECT_EQ (o.appliedDelay, 0.0);
            EXPECT_EQ (o.appliedPolarity, 1);
        }
}
} // namespace
