// The window's rows of a track: one per object in time order, the trim and the
// delay each shows, and the back-to-back pieces of one recording glued into one.

#include "tests/grouping/RegroupFixture.h"

#include "base/Language.h"
#include "spectral/PhaseFir.h"

namespace
{
using namespace regrouptest;
using ksm::RegroupRun;

// The tests write the objects, settings and state of track S by hand and then build its rows, so
// what a row shows can be traced to the fields just set.
class RegroupRows : public RegroupFixture
{
protected:
    void SetUp() override
    {
        RegroupFixture::SetUp();
        addTrack ("S");
    }

    // The language flag is global to the process. Restoring it here also covers a test that stops
    // early on a failed ASSERT.
    void TearDown() override { ksm::gEnglish.store (english); }

    /** Runs only the rows of track S over its objects as they stand. */
    const std::vector<ksm::ObjectInfo>& rows()
    {
        // The stages that decide delays are left out, so the applied values a test wrote into an
        // object are still there when the rows are built. The returned reference points into the
        // engine's state, and the next call changes what it shows.
        RegroupRun run (engine);
        run.startPass();
        run.buildPairMatrix();
        run.groupByPairs();
        run.buildTrees();
        // An ASSERT needs a function returning void, so this one has to be an EXPECT.
        EXPECT_TRUE (run.beginTurn (0));
        run.buildRows();
        return state (0).rows;
    }

    bool english = ksm::gEnglish.load();
};

// Gluing joins the rows and leaves the two objects as they are, so the second language starts from
// the same input. Lengths add up to 10 + 5 = 15 seconds, and the source end is that of the last
// piece.
TEST_F (RegroupRows, BackToBackPiecesOfOneRecordingGlueInBothLanguages)
{
    addObject (0, "take", 1, 0.0, 10.0);
    addObject (0, "take", 1, 10.0, 5.0);
    for (const bool en : { true, false })
    {
        SCOPED_TRACE (en);
        ksm::gEnglish.store (en);
        const auto& r = rows();
        ASSERT_EQ (r.size(), 1u);
        EXPECT_EQ (r[0].name, juce::String::fromUTF8 (en ? "take · joined from 2" : "take · склеено из 2"));
        EXPECT_EQ (r[0].pieces.size(), 2u);
        EXPECT_EQ (r[0].gluedCount, 2);
        EXPECT_DOUBLE_EQ (r[0].length, 15.0);
        EXPECT_EQ (r[0].sourceEnd, (juce::int64) (15.0 * rate));
    }
}

// Each case changes one property of the second piece. A gap of 48 samples, 1 ms at 48 kHz, still
// glues; 96 samples do not.
TEST_F (RegroupRows, PiecesThatDoNotContinueEachOtherStayApart)
{
    struct Case
    {
        const char* what;
        std::function<void (Source&)> change;
        size_t rows;
    };
    const Case cases[] = {
        { "untouched", [] (Source&) {}, 1 },
        { "moved 1 ms", [] (Source& o) { o.start += 48; }, 1 },
        { "moved 2 ms", [] (Source& o) { o.start += 96; }, 2 },
        { "own trim 0.5", [] (Source& o) { o.objectTrimSet = true; o.objectTrim = 0.5f; }, 2 },
        { "another file of the same name", [] (Source& o) { o.sourceId = "file-9"; }, 2 },
        { "other channels", [] (Source& o) { o.channels = 2; }, 2 },
        { "renamed", [] (Source& o) { o.name = "other"; }, 2 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        engine.objects.clear();
        addObject (0, "take", 1, 0.0, 10.0);
        k.change (addObject (0, "take", 1, 10.0, 10.0));
        const auto& r = rows();
        EXPECT_EQ (r.size(), k.rows);
        for (const auto& row : r)
            EXPECT_EQ (row.gluedCount, k.rows == 1 ? 2 : 1);
    }
    // The untouched pair again, which glued above, so the missing rate is the sole difference.
    engine.objects.clear();
    addObject (0, "take", 1, 0.0, 10.0);
    addObject (0, "take", 1, 10.0, 10.0);
    state (0).sampleRate = 0.0;
    EXPECT_EQ (rows().size(), 2u) << "no rate, no gluing";
}

// The trim is limited to 20 ms at the track's rate: 960 samples at 48 kHz and 882 at 44.1 kHz.
// Without a rate the 48 kHz limit applies.
TEST_F (RegroupRows, TheShownDelayAndTrim)
{
    auto& o = addObject (0, "o", 1);
    o.appliedValid = true;
    o.appliedDelay = 3.5;
    o.firOffset = 0.2;
    o.crossFir = std::make_shared<const ksm::PhaseFir>();
    settings (0).handTrim = 5000.0f;

    settings (0).trackOff = true;
    EXPECT_DOUBLE_EQ (rows()[0].appliedDelay, 3.5);
    EXPECT_EQ (rows()[0].trim, 0.0f);

    settings (0).trackOff = false;
    // The filter's offset is part of the shown delay, 3.5 + 0.2 = 3.7, unless the track or its
    // spectral stage is switched off.
    EXPECT_DOUBLE_EQ (rows()[0].appliedDelay, 3.7);
    EXPECT_EQ (rows()[0].trim, 960.0f);
    settings (0).spectralOff = true;
    EXPECT_DOUBLE_EQ (rows()[0].appliedDelay, 3.5);
    settings (0).spectralOff = false;

    settings (0).handTrim = 1000.0f;
    state (0).sampleRate = 44100.0;
    EXPECT_EQ (rows()[0].trim, 882.0f);
    state (0).sampleRate = 0.0;
    EXPECT_EQ (rows()[0].trim, 960.0f);
    settings (0).handTrim = -5000.0f;
    EXPECT_EQ (rows()[0].trim, -960.0f);

    // The object still stores 3.5, but without a valid result the row shows no delay and normal
    // polarity.
    o.appliedValid = false;
    EXPECT_EQ (rows()[0].appliedDelay, 0.0);
    EXPECT_EQ (rows()[0].appliedPolarity, 1);
}

// The shifted rows have lags 5, 1 and 2, whose median is 2. The fourth, with mode 2, is not shown
// as shifted.
TEST_F (RegroupRows, TheTrackLeftRightShiftIsTheUpperMedianOfShiftedRows)
{
    const double lags[] = { 5.0, 1.0, 2.0, 0.1 };
    const int status[] = { 3, 3, 3, 2 };
    for (int k = 0; k < 4; ++k)
    {
        // Each object has its own name and file, so the back-to-back objects stay four rows and
        // r[3] is the last one.
        auto& o = addObject (0, ("o" + std::to_string (k)).c_str(), k + 1, 10.0 * k, 10.0);
        o.channels = 2;
        o.lr.lag = lags[k];
        o.lrShiftMode = status[k];
    }
    const auto& r = rows();
    EXPECT_DOUBLE_EQ (state (0).lrDelay, 2.0);
    EXPECT_TRUE (r[0].lrApplied);
    EXPECT_FALSE (r[3].lrApplied);

    engine.objects.clear();
    state (0).lrDelay = 7.0;
    EXPECT_TRUE (rows().empty());
    EXPECT_EQ (state (0).lrDelay, 7.0) << "a track without objects keeps its value";
}

TEST_F (RegroupRows, ATrackWithoutStateIsCountedNotCreated)
{
    addObject (0, "o", 1);
    addTrack ("gone");
    // The track order still lists the key, so the regroup meets a track it has no state for and
    // must not add one by looking it up.
    engine.tracks.erase (trackKey (1));
    regroup();
    EXPECT_EQ (engine.tracks.size(), 1u);
    EXPECT_EQ (state (0).groupSize, 2) << "a track without state counts as shown";
}

// The new knot at 10.0004 s lies within 1 ms of the one at 10, so it brings its value, 3, while
// the old time stays. The knot at 11.002 is 2 ms from 11 and is added as a fourth.
TEST_F (RegroupRows, MergedCurvesReplaceAKnotWithinAMillisecond)
{
    std::vector<float> times { 9.0f, 10.0f }, values { 1.0f, 2.0f };
    RegroupRun::mergeCurve (times, values, { 10.0004f, 11.0f }, { 3.0f, 4.0f });
    EXPECT_EQ (times, (std::vector<float> { 9.0f, 10.0f, 11.0f }));
    EXPECT_EQ (values, (std::vector<float> { 1.0f, 3.0f, 4.0f }));
    RegroupRun::mergeCurve (times, values, { 11.002f }, { 5.0f });
    EXPECT_EQ (times.size(), 4u);
}
} // namespace
