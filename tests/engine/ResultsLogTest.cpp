/*
 * Pins the text of the results log, where each track gives one line followed by one line per
 * analysed row. The first tests build TrackState and ObjectInfo records by hand and compare the
 * formatted lines byte for byte, so a change in wording, spacing or rounding fails them. A table
 * then covers the rules behind the time and spectral words in those lines. The last test runs
 * logResultsLocked on an engine and reads the log back, checking the header, the track order and
 * the lookup of the gate note.
 */
#include "engine/ResultsLog.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/LogReader.h"

#include <gtest/gtest.h>

namespace
{
using ksmtest::regionKey;
using ksmtest::trackKey;

// The alignment fields stay at their defaults, which print as group -1, NOT-ALIGNABLE and role
// solo. No delay is applied, so the summary is a dash.
ksm::TrackState soloTrackWithTrim()
{
    ksm::TrackState t;
    t.name = "Kick In";
    t.index = 2;
    t.settings.handTrim = 3.5f;
    return t;
}

ksm::TrackState manualReference()
{
    ksm::TrackState t;
    t.name = "Snare Top";
    t.index = 0;
    t.alignment.group = 0;
    t.alignment.isReference = true;
    t.alignment.grouped = true;
    t.manualReferenceShown = true;
    t.pair.similarity = 0.987654;
    t.delayApplied = true;
    // Printed with two precisions: -12.346 in the summary and, when there is a hand trim, -12.35
    // in the trim note.
    t.delay = -12.3456;
    t.ownObjects = 2;
    t.fallbackObjects = 1;
    t.spread = 0.456;
    t.settings.groupSetting = 0;
    t.referenceName = "Snare Top";
    t.lrReferenceChannel = 1;
    t.lrReferenceManual = true;
    t.lrState = 3;
    t.lrDelay = 1.25;
    return t;
}

ksm::ObjectInfo monoOwnRow()
{
    ksm::ObjectInfo r;
    r.name = "Kick In";
    r.start = 1.5;
    r.length = 2.25;
    r.analysed = true;
    r.pair.lag = 10.5;
    r.pair.polarity = -1;
    r.pair.similarity = 0.8;
    r.pair.sharpness = 12.34;
    r.pair.spread = 0.5;
    r.pair.pairClass = 2;
    // A pair needs this cleared as well as class 2 to count as sure: the weak pair case further
    // down leaves it at its default and reads uncertain.
    r.pair.weakPeak = false;
    r.pair.frames = 40;
    r.ownApplied = true;
    r.appliedDelay = 10.5;
    r.specState = 1;
    r.specCoherence = 0.5;
    return r;
}

ksm::ObjectInfo stereoPooledRow()
{
    ksm::ObjectInfo r;
    r.name = "OH";
    r.length = 10.0;
    r.channels = 2;
    r.analysed = true;
    r.pooled = true;
    r.hasDynamic = true;
    r.dynMin = -1.5;
    r.dynMax = 2.25;
    r.dynKnots = 12;
    r.lrSpecState = 2;
    r.lrSpecCoherence = 0.4;
    r.lrDynTimes = { 0.0f, 1.0f, 2.0f };
    // These values are relative to the L/R lag. With the lag of 2.0 set below, the range prints as
    // -0.5 + 2.0 = 1.50 to 1.0 + 2.0 = 3.00.
    r.lrDynDelays = { -0.5f, 0.25f, 1.0f };
    r.lr.lag = 2.0;
    r.lr.similarity = 0.654321;
    r.lr.pairClass = 1;
    r.lrApplied = true;
    r.lrAppliedMode = 1;
    r.lrOwnValue = 1.2346;
    return r;
}

TEST (ResultsLog, TrackLinesAreByteExact)
{
    struct Case
    {
        ksm::TrackState track;
        std::string line;
    };
    auto member = manualReference();
    member.alignment.isReference = false;
    member.manualReferenceShown = false;
    // A trim other than 0 adds the HAND TRIM part to the line. -0.125 is exact in binary and lies
    // halfway between two printed values; the expected text has the even one, -0.12.
    member.settings.handTrim = -0.125f;
    member.lrReferenceChannel = 2;
    member.lrReferenceManual = false;

    const Case cases[] = {
        { soloTrackWithTrim(),
          "track 'Kick In' #2 group -1 NOT-ALIGNABLE sim 0.000 summary - own 0 fallback 0 spread 0.00 mode -1 ref '' "
          "L/R ref R(auto) L/R state 0 L/R 0.000 smp role solo | HAND TRIM 3.50 smp (plate = analysis - + hand trim)" },
        { manualReference(),
          "track 'Snare Top' #0 group 0 REFERENCE(manual) sim 0.988 summary -12.346 own 2 fallback 1 spread 0.46 mode 0 "
          "ref 'Snare Top' L/R ref L(manual) L/R state 3 L/R 1.250 smp role group-reference" },
        { member,
          "track 'Snare Top' #0 group 0 sim 0.988 summary -12.346 own 2 fallback 1 spread 0.46 mode 0 ref 'Snare Top' "
          "L/R ref R(auto) L/R state 3 L/R 1.250 smp role member | HAND TRIM -0.12 smp (plate = analysis -12.35 + hand trim)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::resultsTrackLine (c.track).toStdString(), c.line);
}

TEST (ResultsLog, ObjectLinesAreByteExact)
{
    auto plainStereo = ksm::ObjectInfo {};
    plainStereo.name = "Room";
    plainStereo.channels = 2;
    plainStereo.start = 0.0005;
    plainStereo.length = 0.999;
    // Set together with ownApplied to show which one wins: the line gives the displaced reason,
    // not "(own)".
    plainStereo.displaced = true;
    plainStereo.ownApplied = true;

    auto rejected = monoOwnRow();
    rejected.ownApplied = false;
    // The measured 10.500 is still printed as evidence, while the applied value is the track's
    // -3.000. The time state follows the measured pair, so it stays correctable.
    rejected.trackRejectedOwn = true;
    rejected.appliedDelay = -3.0;

    struct Case
    {
        ksm::ObjectInfo row;
        juce::String gate;
        std::string line;
    };
    const Case cases[] = {
        { monoOwnRow(), {},
          "   object 'Kick In' start 1.500 s len 2.25 s ch 1 vsRef delay 10.500 pol -1 sim 0.800 sharp 12.3 iqr 0.50 "
          "verdict 2 -> applied 10.500 (own) time correctable spec correctable" },
        { stereoPooledRow(), "gate open",
          "   object 'OH' start 0.000 s len 10.00 s ch 2 vsRef delay 0.000 pol 1 sim 0.000 sharp 0.0 iqr 0.00 verdict 0 "
          "-> applied 0.000 (pooled: source file) DYNAMIC -1.50..2.25 smp (12 points) dyn-gate gate open time uncertain "
          "spec in-phase LR-DYN 1.50..3.00 smp (3 points) | L/R 2.000 pol 1 sim 0.654 verdict 1 applied (track L/R; own 1.235)" },
        { plainStereo, {},
          "   object 'Room' start 0.001 s len 1.00 s ch 2 vsRef delay 0.000 pol 1 sim 0.000 sharp 0.0 iqr 0.00 verdict 0 "
          "-> applied 0.000 (DISPLACED vs partner: no shift) time uncertain spec uncertain | L/R 0.000 pol 1 sim 0.000 "
          "verdict 0 not-applied" },
        { rejected, {},
          "   object 'Kick In' start 1.500 s len 2.25 s ch 1 vsRef delay 10.500 pol -1 sim 0.800 sharp 12.3 iqr 0.50 "
          "verdict 2 -> applied -3.000 (track; own rejected: off consensus) time correctable spec correctable" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::resultsObjectLine (c.row, c.gate).toStdString(), c.line);
}

TEST (ResultsLog, TimeAndSpectralStates)
{
    struct Case
    {
        const char* what;
        std::function<void (ksm::ObjectInfo&)> setup;
        const char* time;
        const char* spec;
    };
    // With no frames in the pair, the time state is judged from L/R instead. A sure lag of 0.4 is
    // in phase and one of 0.6 is correctable. An applied own delay is judged by its size, so 0.2
    // is in phase without a sure pair. A spectral in-phase needs a coherence of at least 0.3: 0.3
    // passes and 0.29 fails. When both spectra are in phase, the L/R coherence decides, so 0.1
    // outweighs the cross value of 0.9.
    const Case cases[] = {
        { "own pair without frames, L/R not sure", [] (ksm::ObjectInfo& r) { r.lr.pairClass = 1; }, "uncertain", "uncertain" },
        { "own pair without frames, sure L/R of 0.4", [] (ksm::ObjectInfo& r) { r.lr = {}; r.lr.pairClass = 2; r.lr.weakPeak = false; r.lr.lag = 0.4; },
          "in-phase", "uncertain" },
        { "sure pair of 0.6 samples", [] (ksm::ObjectInfo& r) { r.pair.frames = 5; r.pair.pairClass = 2; r.pair.weakPeak = false; r.pair.lag = 0.6; },
          "correctable", "uncertain" },
        { "weak pair", [] (ksm::ObjectInfo& r) { r.pair.frames = 5; r.pair.pairClass = 2; r.pair.lag = 4.0; }, "uncertain", "uncertain" },
        { "own delay applied", [] (ksm::ObjectInfo& r) { r.pair.frames = 5; r.ownApplied = true; r.appliedDelay = 0.2; }, "in-phase", "uncertain" },
        { "not analysed", [] (ksm::ObjectInfo& r) { r.analysed = false; r.pair.frames = 5; r.ownApplied = true; r.specState = 1; r.specCoherence = 1.0; },
          "uncertain", "uncertain" },
        { "cross in phase, coherent", [] (ksm::ObjectInfo& r) { r.specState = 2; r.specCoherence = 0.3; }, "uncertain", "in-phase" },
        { "cross in phase, incoherent", [] (ksm::ObjectInfo& r) { r.specState = 2; r.specCoherence = 0.29; }, "uncertain", "uncertain" },
        { "L/R correctable beats cross in phase", [] (ksm::ObjectInfo& r) { r.specState = 2; r.lrSpecState = 1; r.specCoherence = 0.1; r.lrSpecCoherence = 0.9; },
          "uncertain", "correctable" },
        { "both in phase: L/R coherence", [] (ksm::ObjectInfo& r) { r.specState = 2; r.lrSpecState = 2; r.specCoherence = 0.9; r.lrSpecCoherence = 0.1; },
          "uncertain", "uncertain" },
        { "cross nothing to correct over L/R in phase", [] (ksm::ObjectInfo& r) { r.specState = 3; r.lrSpecState = 2; r.specCoherence = 0.9; },
          "uncertain", "uncertain" },
    };
    for (const auto& c : cases)
    {
        ksm::ObjectInfo r;
        // Set before setup so that the row for an object that wasn't analysed can clear it again.
        // That row has an applied delay and a correctable spectrum, yet both states read
        // uncertain.
        r.analysed = true;
        c.setup (r);
        EXPECT_EQ (ksm::resultsTimeState (r), c.time) << c.what;
        EXPECT_EQ (ksm::resultsSpecState (r), c.spec) << c.what;
    }
}

TEST (ResultsLog, WritesHeaderTracksInOrderAndTheirRows)
{
    ksmtest::clearLog();
    ksm::AlignmentEngine e;
    {
        // logResultsLocked is called with stateLock held. An engine without tracks still writes
        // the header.
        const ksm::EngineScopedLock sl (e.stateLock);
        e.logResultsLocked ("analysis done, results frozen");
    }
    EXPECT_EQ (ksmtest::logLines(), (std::vector<std::string> { "=== analysis done, results frozen ===" }));

    ksmtest::clearLog();
    auto solo = soloTrackWithTrim();
    solo.rows = { monoOwnRow() };
    auto ref = manualReference();
    ref.rows = { stereoPooledRow() };
    e.tracks[trackKey (1)] = solo;
    e.tracks[trackKey (2)] = ref;
    // The log follows this order and not the keys. trackKey (3) has no track behind it and must be
    // passed over without a line.
    e.trackOrder = { trackKey (2), trackKey (3), trackKey (1) };

    // The dyn-gate note comes from the object with the row's name and start.
    auto& other = e.objects[regionKey (1)];
    // Same name as the row and a matching start, but on the other track, so taking this note would
    // mean the lookup ignored the track.
    other.track = trackKey (1);
    other.name = "OH";
    other.dynGateNote = "wrong track";
    auto& oh = e.objects[regionKey (2)];
    oh.track = trackKey (2);
    oh.name = "OH";
    oh.start = 24; // 0.0005 s: within 1 ms of the row
    oh.dynGateNote = "gate open";

    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.logResultsLocked ("settings changed");
    }
    const auto lines = ksmtest::logLines();
    // One header, two tracks and one row for each make five. The assertion stops the test here on
    // a short log, before the indexing below could run past the end.
    ASSERT_EQ (lines.size(), 5u);
    EXPECT_EQ (lines[0], "=== settings changed ===");
    EXPECT_EQ (lines[1], ksm::resultsTrackLine (ref).toStdString());
    EXPECT_EQ (lines[2], ksm::resultsObjectLine (ref.rows[0], "gate open").toStdString());
    EXPECT_EQ (lines[3], ksm::resultsTrackLine (solo).toStdString());
    // No object on this track is named "Kick In", so the row is written with an empty gate note.
    EXPECT_EQ (lines[4], ksm::resultsObjectLine (solo.rows[0], {}).toStdString());
}
} // namespace
