// The reference tree on a kit's pair matrix: a close microphone's pair with a
// neighbouring close microphone measures the neighbour's drum, so the tree path
// through it lands on that drum's arrival difference while its own sure pair
// with the overhead gives its own.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;
using ksm::RegroupRun;

class RegroupKitTrees : public RegroupFixture
{
protected:
    /** Overhead (the reference), Snare and Kick; the Kick-Snare pair, the strongest of
        the three, measured the snare, so the tree hangs the Kick on the Snare at
        -125 + 37.1 = -87.9 samples. */
    void kit (ksm::RobustResult overheadKick)
    {
        reset();
        for (const char* name : { "Overhead", "Snare", "Kick" })
            addObject (addTrack (name), name, (int) engine.trackOrder.size());
        settings (0).manualReference = true;
        setPair (0, 1, measured (-125.0, 0.75, 50.0));
        setPair (1, 2, measured (37.1, 0.8, 40.0));
        setPair (0, 2, overheadKick);
    }

    /** The Kick's parent after the trees were built and checked. */
    int kickParent()
    {
        RegroupRun run (engine);
        run.startPass();
        run.buildPairMatrix();
        run.groupByPairs();
        run.promoteReferenceHolders();
        run.buildTrees();
        return run.treeParent[2];
    }
};

TEST_F (RegroupKitTrees, ASureDirectPairOutranksATreePathThroughAnotherDrumsMicrophone)
{
    kit (measured (-139.5, 0.7, 45.0));
    const std::string line = "   tree: 'Kick' path via 'Snare' = -87.9 smp differs from its sure direct pair with the reference "
                             "(-139.5 smp, 5 confident windows) -> hangs on the reference directly";
    auto lines = regroup();
    EXPECT_EQ (containing (lines, "   tree: "), std::vector<std::string> { line });
    EXPECT_TRUE (containing (lines, "secondary reference").empty());
    EXPECT_EQ (state (2).pair.lag, -139.5);
    EXPECT_FALSE (state (2).viaValid);
    // Logged once, whatever the passes that find it again.
    EXPECT_TRUE (containing (regroup(), "   tree: ").empty());
    EXPECT_EQ (kickParent(), 0);
}

TEST_F (RegroupKitTrees, WhichDirectPairsTakeThePlaceOfTheTreePath)
{
    struct Case
    {
        const char* what;
        ksm::RobustResult direct;
        int parent;
    };
    auto fewWindows = measured (-139.5, 0.7, 45.0);
    fewWindows.confidentWindows = 2;
    auto oneWindow = measured (-139.5, 0.7, 45.0);
    oneWindow.windows = oneWindow.confidentWindows = 1;
    auto halfConfident = measured (-139.5, 0.7, 45.0);
    halfConfident.windows = 2;
    halfConfident.confidentWindows = 1;
    auto halfAgreeing = halfConfident;
    halfAgreeing.evenOdd = true;
    auto longAgreeing = measured (-139.5, 0.7, 45.0);
    longAgreeing.windows = 4;
    longAgreeing.confidentWindows = 1;
    longAgreeing.evenOdd = true;
    auto weak = measured (-139.5, 0.25, 7.0);
    weak.confidentWindows = 5;
    const Case cases[] = {
        // Agreeing within a sample: nothing to explain, but the member still rests on its own pair.
        { "sure, agreeing", measured (-88.3, 0.7, 45.0), 0 },
        // Too few confident windows to be compared at all.
        { "sure, two confident windows", fewWindows, 1 },
        // A session too short for three windows: its one window, confident, is the whole measurement.
        { "sure, a short session's one confident window", oneWindow, 0 },
        { "sure, one of two windows confident", halfConfident, 1 },
        // ... or whose even and odd windows agree on it; a longer session needs its three.
        { "sure, one of two windows confident, even and odd agree", halfAgreeing, 0 },
        { "sure, one of four windows confident, even and odd agree", longAgreeing, 1 },
        // Not sure: only a path that no lag of the pair supports within 64 samples is re-hung.
        { "weak peak", weak, 1 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        kit (k.direct);
        EXPECT_EQ (kickParent(), k.parent);
    }
}
} // namespace
