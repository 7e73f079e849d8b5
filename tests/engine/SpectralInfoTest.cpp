// What a window row shows of an object's spectral state, and the verdict rules of
// the two low-end checks.
#include "engine/AlignmentEngine.h"
#include "engine/LowEndVerdicts.h"
#include "engine/SpectralPass.h"
#include "spectral/PhaseFir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Source = ksm::AlignmentEngine::Source;

// Builds an applied curve with one flat angle, so a test can predict the drawn value at a middle
// point of the graph without knowing how bins map to points.
ksm::PhaseCurve correcting (double degrees)
{
    ksm::PhaseCurve c;
    c.applied = true;
    c.angles.assign ((size_t) ksm::kPhaseBins, degrees * M_PI / 180.0);
    // The end bins stay at zero: the spectrum of a real-valued filter is real at 0 Hz and at half
    // the sample rate, so neither can be turned by an arbitrary angle.
    c.angles.front() = c.angles.back() = 0.0;
    c.maxAbsAngle = degrees * M_PI / 180.0;
    c.confidentBins = 100;
    c.meanCoherence = 0.8;
    return c;
}

TEST (SpecInfo, StatesWeightsAndGraphsFollowTheObject)
{
    const ksm::AlignmentEngine e;
    // An empty filter is enough, as only its presence and its pointer are compared.
    const auto filter = std::make_shared<const ksm::PhaseFir>();
    struct Case
    {
        const char* what;
        juce::uint64 key;
        bool curveApplied;
        double codeUsed;
        bool hasFilter;
        int state;
        bool on;
        double weight;
    };
    // The last three rows share one measured curve, so all show state 1; what differs is whether
    // it counts as playing. Code 0 gives weight 0 even though the curve applies, while code -1
    // leaves the decision to the filter pointer: none gives 0, one in place gives 1.
    const Case cases[] = {
        { "never measured", 0, false, -1.0, false, 0, false, 0.0 },
        { "no reference overlap", 1, false, -1.0, false, 3, false, 0.0 },
        { "a Mid/Side pair", 3, false, -1.0, false, 3, false, 0.0 },
        { "correcting, filter built", 77, true, 102.0, true, 1, true, 1.0 },
        { "correcting, built with the code 0 (off)", 77, true, 0.0, false, 1, false, 0.0 },
        { "correcting, not built and no filter", 77, true, -1.0, false, 1, false, 0.0 },
        { "correcting, not built, a filter in place", 77, true, -1.0, true, 1, true, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Source o;
        o.crossMeasureKey = c.key;
        // Both curves get the same angle, so the expected 30 degrees holds whichever of them the
        // row draws.
        if (c.curveApplied)
            o.crossPhaseCurve = o.crossFilterCurve = correcting (30.0);
        o.crossCodeUsed = c.codeUsed;
        o.crossFir = c.hasFilter ? filter : nullptr;
        ksm::ObjectInfo row;
        e.fillSpecInfo (o, row);
        EXPECT_EQ (row.specState, c.state);
        EXPECT_EQ (row.specApplied, c.on);
        EXPECT_DOUBLE_EQ (row.specAmount, c.weight);
        EXPECT_EQ (row.crossFir, o.crossFir);
        if (c.curveApplied)
        {
            ASSERT_EQ (row.phaseGraphDeg.size(), 48u);
            // The drawn angle is scaled by the weight: 30 degrees at weight 1, 0 at weight 0. The
            // graph still has its 48 points in the second case.
            EXPECT_NEAR (row.phaseGraphDeg[20], 30.0 * c.weight, 1e-3) << "flat at weight 0";
            EXPECT_NEAR (row.specMaxDeg, 30.0 * c.weight, 1e-9);
            ASSERT_NE (row.crossCurve, nullptr);
        }
        else
        {
            EXPECT_TRUE (row.phaseGraphDeg.empty()) << "nothing to draw";
            EXPECT_EQ (row.crossCurve, nullptr);
        }
    }
}

TEST (SpecInfo, TheLimitedCurveMarksAndTheLRPeakFrequencyFollowTheShownCurves)
{
    const ksm::AlignmentEngine e;
    Source o;
    o.crossMeasureKey = o.lrMeasureKey = 77;
    o.crossPhaseCurve = o.crossFilterCurve = correcting (30.0);
    o.lrPhaseCurve = correcting (20.0);
    o.lrPhaseCurve.maxAngleHz = 900.0;
    o.lrFilterCurve = correcting (10.0);
    o.lrFilterCurve.maxAngleHz = 400.0;
    struct Case
    {
        double crossCode, lrCode;
        bool crossSecond, lrSecond;
        double lrMaxHz;
    };
    // The L/R phase curve peaks at 900 Hz and the filter curve at 400 Hz, so lrMaxHz tells which
    // one was used. Codes -1, 0 and 1 give 900; 4000 sets the second mark and gives 400. On the
    // cross side, 102 sets the mark.
    for (const auto& c : { Case { -1.0, -1.0, false, false, 900.0 }, Case { 1.0, 0.0, false, false, 900.0 },
                           Case { 102.0, 1.0, true, false, 900.0 }, Case { 0.0, 4000.0, false, true, 400.0 } })
    {
        SCOPED_TRACE (juce::String (c.crossCode) + " / " + juce::String (c.lrCode));
        o.crossCodeUsed = c.crossCode;
        o.lrCodeUsed = c.lrCode;
        ksm::ObjectInfo row;
        e.fillSpecInfo (o, row);
        EXPECT_EQ (row.crossSecond, c.crossSecond);
        EXPECT_EQ (row.lrSecond, c.lrSecond);
        EXPECT_DOUBLE_EQ (row.lrMaxHz, c.lrMaxHz);
    }
}

TEST (SpecInfo, MeasuredWithoutConfidentBinsIsNotMeasurableElseAlreadyInPhase)
{
    const ksm::AlignmentEngine e;
    Source o;
    o.crossMeasureKey = 99;
    o.crossPhaseCurve.angles.assign ((size_t) ksm::kPhaseBins, 0.0);
    ksm::ObjectInfo row;
    e.fillSpecInfo (o, row);
    EXPECT_EQ (row.specState, 3);
    // Only the confident bin count changes, from none to 12, and that alone moves the state from 3
    // to 2.
    o.crossPhaseCurve.confidentBins = 12;
    e.fillSpecInfo (o, row);
    EXPECT_EQ (row.specState, 2);
}

TEST (SpecInfo, ARefitCurveIsShownOnlyAtANonZeroTrimAndAnUnchangedCurveIsKept)
{
    const ksm::AlignmentEngine e;
    Source o;
    o.crossMeasureKey = 5;
    o.crossPhaseCurve = o.crossFilterCurve = correcting (30.0);
    // The opposite sign makes a mix-up with the 30 degree curve obvious.
    o.crossRefitCurve = correcting (-45.0);
    o.crossCodeUsed = 102.0;
    o.crossFir = std::make_shared<const ksm::PhaseFir>();
    ksm::ObjectInfo row;
    e.fillSpecInfo (o, row);
    EXPECT_NEAR (row.phaseGraphDeg[20], 30.0, 1e-3);
    const auto shown = row.crossCurve;
    // The same row is filled again on purpose: the pointer can only survive if the fill compares
    // the angles with the curve the row already holds.
    e.fillSpecInfo (o, row);
    EXPECT_EQ (row.crossCurve, shown) << "the same angles keep the row's curve";
    o.crossRefitTrim = -3.0;
    e.fillSpecInfo (o, row);
    EXPECT_NEAR (row.phaseGraphDeg[20], -45.0, 1e-3);
    EXPECT_DOUBLE_EQ (row.specFitDelay, -3.0);
}

TEST (SpectralPassFrame, AForcedPassRaisesTheBarWithoutJobsAndAStopOrARunningAnalysisHoldsAnUnforcedOne)
{
    ksm::AlignmentEngine e;
    e.stageBase = 0.2;
    e.overallProgress.store (0.2);
    // Forced with no objects at all, the bar still covers 97 % of what lies above stageBase: 0.2 +
    // 0.8 * 0.97 = 0.976.
    e.spectralPass (true, false);
    EXPECT_NEAR (e.overallProgress.load(), 0.2 + 0.8 * 0.97, 1e-12);

    // Without force a stop or a running analysis leaves everything as it was, though a
    // stereo file waits for its L/R measurement.
    auto* track = reinterpret_cast<ksm::ARARegionSequence*> ((std::uintptr_t) 0x7000);
    // Neither address has an object behind it. Both serve as map keys and must not be
    // dereferenced.
    auto* region = reinterpret_cast<ksm::ARAPlaybackRegion*> ((std::uintptr_t) 0x9000);
    e.tracks[track].name = "Room";
    auto& o = e.objects[region];
    o.track = track;
    o.name = "Room 1";
    o.analysed = true;
    o.channels = 2;
    o.lrStereoByte = 1;
    o.lrShiftMode = 2;
    o.contentHash = 0x1234;
    {
        // Proves that a job really waits; otherwise the unchanged bar below would show nothing.
        // The lock is released before the pass is called.
        const ksm::EngineScopedLock sl (e.stateLock);
        ASSERT_EQ (ksm::spectralpass::buildJobsLocked (e).size(), 1u);
    }
    e.overallProgress.store (0.3);
    // Each flag is cleared before the other is set, so each has to hold the pass back by itself.
    e.cancelFlag.store (true);
    e.spectralPass (false, false);
    e.cancelFlag.store (false);
    e.passRunning.store (true);
    e.spectralPass (false, false);
    e.passRunning.store (false);
    EXPECT_DOUBLE_EQ (e.overallProgress.load(), 0.3);
    EXPECT_DOUBLE_EQ (e.passProgress.load(), -1.0);
}

TEST (LowEndVerdicts, UndoAFlipOnlyForAClearLowGainWithoutMuchLossAbove)
{
    struct Case
    {
        double low, high;
        bool undo;
    };
    // The pairs sit on the limits: a low gain of 0.3 is enough and 0.29 is not. The loss tolerated
    // above depends on the low gain: 1.5 outweighs a loss of 1.0, yet 0.4 does not outweigh 0.2.
    for (const auto& c : { Case { 0.3, 0.0, true }, Case { 0.29, 0.5, false }, Case { 1.5, -1.0, true },
                           Case { 1.5, -1.01, false }, Case { 0.4, -0.2, false } })
        EXPECT_EQ (ksm::lowend::undoFlip (c.low, c.high), c.undo) << c.low << " / " << c.high;
}

TEST (LowEndVerdicts, DroppingComesBeforeLimiting)
{
    struct Case
    {
        double low, high;
        bool drop, limit;
    };
    // A filter is dropped when neither range gains 0.2, and limited when the low end loses 0.3 or
    // more while the range above gains enough to keep it. The last pair loses 0.5 below but gains
    // only 0.1 above, so it is dropped, and limitFilter itself must answer false there.
    for (const auto& c : { Case { 0.19, 0.19, true, false }, Case { 0.2, 0.1, false, false },
                           Case { -0.3, 0.5, false, true }, Case { -0.29, 0.5, false, false },
                           Case { -0.5, 0.1, true, false } })
    {
        EXPECT_EQ (ksm::lowend::dropFilter (c.low, c.high), c.drop) << c.low << " / " << c.high;
        EXPECT_EQ (ksm::lowend::limitFilter (c.low, c.high), c.limit) << c.low << " / " << c.high;
    }
}
} // namespace
