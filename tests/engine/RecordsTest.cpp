/*
 * Fixes what the engine's records hold before anything has set them, how settings are brought into
 * range, and what a copy shares with its original. The defaults are read from freshly made records
 * through a table of predicates, and the engine is constructed without starting its thread. The
 * normalisation test feeds out-of-range values and looks at what remains. The copy test puts the
 * same curve and filter handles into track states, sources and render parameters, then copies,
 * moves or resets the holders and checks who still refers to what.
 */
#include "engine/AlignmentEngine.h"
#include "engine/TrackSettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// The predicate is called only in the loop at the end and refers to the records by reference, so
// they have to be declared before the table and outlive it.
struct DefaultCase
{
    const char* what;
    std::function<bool()> holds;
};

TEST (EngineRecords, DefaultsOfEveryRecord)
{
    // A const object without an initialiser compiles only if its class has its own default
    // constructor or gives every plain member a default. A new member without one can therefore
    // already fail here.
    const ksm::TrackSettings s;
    const ksm::TrackState t;
    const ksm::ObjectInfo row;
    const ksm::AlignmentEngine::Source src;
    const ksm::AlignmentEngine::Status st;
    const ksm::AlignmentEngine::RenderParams rp;

    // Several defaults are markers and not quantities: 101 stands for an automatic limit, -1 for
    // an automatic group or amount, and 1e9 for no second left shift. Code that takes such a value
    // as a real setting would go wrong, so changing one means changing its readers too.
    const DefaultCase cases[] = {
        { "settings: hand trim 0, lamps on", [&] { return s.handTrim == 0.0f && ! s.trackOff && ! s.spectralOff && ! s.removedFromWindow; } },
        { "settings: automatic group", [&] { return s.groupSetting == -1 && ! s.manualReference; } },
        { "settings: polarity choices automatic", [&] { return s.handPolarity == 0 && s.lrPolarityOption == 0 && s.lrReference == 0; } },
        { "settings: channels may align", [&] { return s.alignLR && ! s.dynamicShift; } },
        { "settings: both limits automatic", [&] { return s.spectralLimit == 101 && s.lrSpectralLimit == 101; } },
        { "settings: no edges, colour, names", [&] { return s.lowerEdge == 0.0f && s.lrLowerEdge == 0.0f && s.colour == 0u
                                                            && s.groupName.isEmpty() && s.linkPartner.isEmpty(); } },
        { "settings: ARA result shown", [&] { return ! s.storedResultOn && ! s.storedResultFlag && s.resultKind == 0 && s.alignBand == 0; } },
        { "settings: Mid/Side untouched", [&] { return ! s.midSideOverride && ! s.midSideDetection; } },
        { "track: no group, direct, polarity +1", [&] { return t.alignment.group == -1 && t.alignment.via == -1 && t.alignment.pol == 1
                                                               && ! t.alignment.grouped && ! t.alignment.isReference; } },
        { "track: 48 kHz, polarities +1", [&] { return t.sampleRate == 48000.0 && t.polarity == 1 && t.lrPolarity == 1 && t.viaPolarity == 1; } },
        { "track: no progress, stage 0", [&] { return t.progress == -1.0 && t.progressB == -1.0 && t.stage == 0; } },
        { "track: no hint partner", [&] { return t.hintPartner == -1; } },
        { "track: nothing applied, no rows", [&] { return ! t.delayApplied && t.delay == 0.0 && t.rows.empty() && t.objectCount == 0; } },
        { "track: pair defaults", [&] { return t.pair.polarity == 1 && t.pair.weakPeak && t.pair.pairClass == 0; } },
        { "track: settings defaults", [&] { return t.settings == ksm::TrackSettings {}; } },
        { "row: one channel, polarity +1", [&] { return row.channels == 1 && row.appliedPolarity == 1 && row.pair.polarity == 1
                                                        && row.specPolarity == 1; } },
        { "row: nothing shared, not pending", [&] { return row.crossCurve == nullptr && row.lrCurve == nullptr && row.crossFir == nullptr
                                                           && row.lrFir == nullptr && ! row.pending && row.region == nullptr; } },
        { "row: spectral states not measured", [&] { return row.specState == 0 && row.lrSpecState == 0; } },
        { "source: 48 kHz, one channel", [&] { return src.sampleRate == 48000.0 && src.channels == 1; } },
        { "source: all four amounts automatic", [&] { return src.crossAmount == -1.0 && src.lrAmount == -1.0 && src.crossAmountB == -1.0
                                                             && src.lrAmountB == -1.0; } },
        { "source: not analysed, no hash", [&] { return ! src.analysed && ! src.audioValid && src.contentHash == 0 && src.cutAliasHash == 0; } },
        { "source: applied polarity +1, no curves", [&] { return src.appliedPolarity == 1 && src.delayCurve == nullptr && src.lrCurve == nullptr; } },
        { "status: all clear", [&] { return ! st.busy && ! st.cancelled && ! st.queued && st.statusText.isEmpty() && st.progress == 0.0
                                            && st.removedTracks == 0 && st.rereadTracks == 0 && ! st.waitingForAudio && ! st.noResult
                                            && ! st.updateRunning && ! st.updateOffered; } },
        { "render: no shift, polarity +1", [&] { return rp.delay == 0.0 && rp.delayR == 0.0 && rp.polarity == 1 && rp.polarityR == 1
                                                        && rp.polarityL2 == 1; } },
        { "render: no second left shift", [&] { return rp.delayL2 == 1e9; } },
        { "render: mono, processed, no handles", [&] { return rp.lrMode == 0 && ! rp.alignmentOff && ! rp.removed && rp.crossFir == nullptr
                                                              && rp.lrFir == nullptr && rp.delayCurve == nullptr && rp.curveFlag == 0; } },
    };
    // Expectations and not assertions, so one run names every default that has changed.
    for (const auto& c : cases)
        EXPECT_TRUE (c.holds()) << c.what;
}

TEST (EngineRecords, EngineMembersStartAsDocumented)
{
    // Constructing the engine must not start the analysis thread; the name is set all the same.
    const ksm::AlignmentEngine e;
    EXPECT_EQ (e.getThreadName(), "kestrane analysis");
    EXPECT_FALSE (e.threadWasStarted());
    // Starts at 1 while the miss counter starts at 0, so a reader that begins with 0 sees a change
    // at once.
    EXPECT_EQ (e.changeCounter.load(), 1);
    EXPECT_EQ (e.renderMissCounter.load(), 0);
    EXPECT_EQ (e.passProgress.load(), -1.0);
    EXPECT_EQ (e.playPositionSeconds.load(), -1.0);
    // This is 2 to the power of 62, far beyond any real sample position, so no playback position
    // is mistaken for the one last played.
    EXPECT_EQ (e.lastPlayedPos.load(), juce::int64 (4611686018427387904LL));
    // Asserted, so the first wrong slot ends the test and the ring does not repeat the same
    // message for every slot.
    for (const auto& span : e.playedSpanRing)
        ASSERT_TRUE (span.start == 0 && span.length == 0 && span.sampleRate == 48000.0);
    EXPECT_FALSE (e.publishedValid.load());
    EXPECT_TRUE (e.objects.empty() && e.tracks.empty() && e.fullPairCache.empty());
    EXPECT_FALSE (e.snapshotCache.valid);
    EXPECT_TRUE (e.statusText.isEmpty());
}

TEST (TrackSettingsRecord, NormalisationOfLimitsEdgesAndBand)
{
    struct Case { int code; int stored; };
    // The codes have two valid ranges with a gap between them. 0 to 100 and the automatic 101 stay
    // as they are, and 102 to 999 fall back to 100. From 1000 a code is kept up to 10999, where
    // 20000 ends as well; -5 becomes 0.
    const Case codes[] = { { 500, 100 }, { 20000, 10999 }, { -5, 0 }, { 0, 0 }, { 1, 1 }, { 101, 101 },
                           { 102, 100 }, { 150, 100 }, { 999, 100 }, { 1000, 1000 }, { 10999, 10999 } };
    for (const auto& c : codes)
        EXPECT_EQ (ksm::normaliseLimitCode (c.code), c.stored) << c.code;

    ksm::TrackSettings s;
    // Each field gets a value outside its range. The limits follow the codes above, the edges are
    // held between 0 and 8000, and the band between 0 and 2.
    s.spectralLimit = 500;
    s.lrSpectralLimit = 20000;
    s.lowerEdge = -10.0f;
    s.lrLowerEdge = 9000.0f;
    s.alignBand = 7;
    ksm::normaliseSettings (s);
    EXPECT_EQ (s.spectralLimit, 100);
    EXPECT_EQ (s.lrSpectralLimit, 10999);
    EXPECT_EQ (s.lowerEdge, 0.0f);
    EXPECT_EQ (s.lrLowerEdge, 8000.0f);
    EXPECT_EQ (s.alignBand, 2);
    // The lower end of the band needs a call of its own, since one field can only hold one bad
    // value at a time.
    s.alignBand = -1;
    ksm::normaliseSettings (s);
    EXPECT_EQ (s.alignBand, 0);
}

TEST (EngineRecords, CopiesShareCurveAndFilterHandles)
{
    // The handles point to const objects, so holders can share one curve without being able to
    // change it for each other through the handle.
    auto curve = std::make_shared<const ksm::PhaseCurve>();
    auto fir = std::make_shared<const ksm::PhaseFir>();
    auto delays = std::make_shared<const ksm::DelayCurve>();

    ksm::TrackState t;
    for (int i = 0; i < 3; ++i)
    {
        ksm::ObjectInfo row;
        row.name = "row " + juce::String (i);
        row.crossCurve = curve;
        row.lrFir = fir;
        t.rows.push_back (row);
    }
    ksm::TrackState copy = t;
    ASSERT_EQ (copy.rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (copy.rows[i].crossCurve.get(), curve.get());
        EXPECT_EQ (copy.rows[i].lrFir.get(), fir.get());
        // The vector is copied element by element: the rows are separate objects, although their
        // handles lead to the same curve and filter.
        EXPECT_NE (&copy.rows[i], &t.rows[i]);
    }
    copy.rows[0].name = "changed";
    EXPECT_EQ (t.rows[0].name, "row 0") << "rows are copied by value";

    ksm::AlignmentEngine::Source s;
    s.crossFir = fir;
    s.delayCurve = delays;
    // This curve is a member and not a handle, so a copy of the source gets its own angles.
    s.crossPhaseCurve.angles = { 0.5, 0.25 };
    // Not const, because it is moved from below. Moving a const object would copy it and leave its
    // handles filled.
    auto sc = s;
    EXPECT_EQ (sc.crossFir.get(), fir.get());
    EXPECT_EQ (sc.delayCurve.get(), delays.get());
    EXPECT_EQ (sc.crossPhaseCurve.angles, s.crossPhaseCurve.angles) << "embedded curves are copied";

    // Relies on the source having a real move constructor. A destructor or copy constructor
    // declared in the class would suppress the implicit one, and this line would silently copy. A
    // shared_ptr that was moved from is guaranteed to be null, so reading sc afterwards is well
    // defined.
    auto moved = std::move (sc);
    EXPECT_EQ (moved.crossFir.get(), fir.get());
    EXPECT_EQ (sc.crossFir, nullptr) << "a move takes the handles over";
    EXPECT_EQ (sc.delayCurve, nullptr);

    ksm::AlignmentEngine::RenderParams p;
    p.crossFir = fir;
    p.delayCurve = delays;
    // Taken before the reset, so it holds its own reference and keeps the filter when p lets go of
    // it.
    const auto pc = p;
    EXPECT_EQ (pc.crossFir.get(), fir.get());
    EXPECT_EQ (pc.delayCurve.get(), delays.get());
    ksm::resetRenderParams (p);
    EXPECT_EQ (p.crossFir, nullptr);
    EXPECT_EQ (pc.crossFir.get(), fir.get()) << "resetting one record leaves its copies alone";
}
} // namespace
