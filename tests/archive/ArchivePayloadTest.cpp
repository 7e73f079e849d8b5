// The self-contained payloads: thumbnails, spectral measurements, older live
// results and heard masks, with their limits on outside bytes.
#include "engine/AlignmentEngine.h"
#include "engine/ArchiveBytes.h"
#include "engine/LiveArchive.h"
#include "spectral/PhaseMeasure.h"
#include "tests/archive/ArchiveFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ksm;

namespace
{
// Builds payloads in memory, either through the engine's exporters or byte by byte, then reads
// them back through the matching importer or reader. Round trips pin the stored layout; altered
// copies pin how much survives damage. Engine-level imports go into a separate engine, so what it
// holds can only have come from the bytes.
struct Payloads : ::testing::Test
{
    // Declared before the engine so that JUCE is initialised first and shut down last: members are
    // constructed in order and destroyed in reverse.
    juce::ScopedJuceInitialiser_GUI gui;
    AlignmentEngine engine;

    void SetUp() override { ksmtest::clearLog(); }

    // Writes one thumbnail entry in the importer's layout, with the fixed range 0 to 100 in its
    // key. The peak count is taken from the data, but `rmsCount` is written as given, so a caller
    // can declare a count that disagrees with the bytes that follow.
    static std::vector<juce::uint8> thumbEntry (const char* id, std::vector<juce::uint8> peak, juce::int32 rmsCount,
                                                std::vector<juce::uint8> rms)
    {
        std::vector<juce::uint8> b;
        archive::ByteWriter w (b);
        w.string (id);
        w.i64 (0);
        w.i64 (100);
        w.i32 ((juce::int32) peak.size());
        w.bytes (peak.data(), peak.size());
        w.i32 (rmsCount);
        w.bytes (rms.data(), rms.size());
        return b;
    }

    // The seed goes into the real part of every cross value, so bin k reads seed + k and a test
    // can tell which record, and which bin, it got back.
    static std::shared_ptr<PhaseMeasure> measure (double seed)
    {
        auto m = std::make_shared<PhaseMeasure>();
        for (size_t k = 0; k < (size_t) kPhaseBins; ++k)
        {
            m->cross[k] = { seed + (double) k, -0.5 };
            m->powRef[k] = 2.0;
            m->halfPowTarget[1][k] = 0.25;
        }
        m->frames = 40;
        m->blocks = 2;
        m->halfFrames = { 16, 16 };
        return m;
    }

    /** An engine whose one object carries measurement key 7 (with a nudge) and 9 (without). */
    void withMeasurements()
    {
        EngineSource o;
        o.sourceId = "m";
        o.crossMeasureKey = 7;
        o.lrMeasureKey = 9;
        // The made-up pointer serves here as a distinct map key; the fixture never dereferences
        // it.
        engine.objects[reinterpret_cast<ARAPlaybackRegion*> (0x10)] = o;
        engine.measureCache[7] = measure (1.0);
        engine.measureCache[9] = measure (2.0);
        engine.measureCache[11] = measure (3.0); // no object uses it: not stored
        engine.measureNudge[7] = 0.375;
    }
};
} // namespace

TEST_F (Payloads, ThumbnailValuesAreBytesOfV255RoundedToEven)
{
    engine.envelopes[{ "a", 0, 10 }] = { { 0.5f, 1.5f, -0.25f }, { 1.0f } };
    const auto bytes = engine.exportEnv (1 << 20);
    // count, "a\0", two i64, peak count 3 and its bytes
    ASSERT_GE (bytes.size(), 4u + 2 + 16 + 4 + 3);
    // The peak bytes start at 4 + 2 + 16 + 4 = 26. 0.5 * 255 = 127.5 goes to the even 128, 1.5 is
    // clamped to 255 and -0.25 to 0.
    EXPECT_EQ (bytes[26], 128);
    EXPECT_EQ (bytes[27], 255);
    EXPECT_EQ (bytes[28], 0);

    AlignmentEngine other;
    other.importEnv (bytes.data(), bytes.size());
    const auto& back = other.envelopes.at ({ "a", 0, 10 });
    // The trip is lossy: 128 / 255 = 0.50196, not the 0.5 that went in.
    EXPECT_NEAR (back.first[0], 0.50196f, 1e-5f);
    EXPECT_EQ (back.second, (std::vector<float> { 1.0f }));
    EXPECT_TRUE (archivetest::logged ("archive: restored 1 object thumbnail(s)"));
}

TEST_F (Payloads, ABadThumbnailCountEndsThePayloadAndKeepsTheEntriesBefore)
{
    // `count` is the number the second entry declares, `present` the number of bytes really
    // written for it.
    struct Case
    {
        const char* what;
        juce::int32 count;
        size_t present;
    };
    for (const auto c : { Case { "negative", -1, 0 }, Case { "above 4096", 4097, 0 }, Case { "past the end", 50, 3 } })
    {
        SCOPED_TRACE (c.what);
        std::vector<juce::uint8> payload;
        archive::ByteWriter w (payload);
        w.i32 (3);
        const auto good = thumbEntry ("first", { 1, 2 }, 1, { 3 });
        w.bytes (good.data(), good.size());
        const auto bad = thumbEntry ("second", { 4 }, c.count, std::vector<juce::uint8> (c.present, 9));
        w.bytes (bad.data(), bad.size());
        // Well formed, yet lost with the second: without a usable count there, the start of this
        // entry is unknown. Its 32 bytes plus the 3 present still fall short of the 50 declared in
        // the last case.
        const auto third = thumbEntry ("third", { 5 }, 1, { 6 });
        w.bytes (third.data(), third.size());

        ksmtest::clearLog();
        AlignmentEngine e;
        e.importEnv (payload.data(), payload.size());
        EXPECT_EQ (e.envelopes.size(), 1u);
        EXPECT_EQ (e.envelopes.count ({ "first", 0, 100 }), 1u);
        EXPECT_TRUE (archivetest::logged ("archive: 2 object thumbnail(s) of 3 damaged or cut -> dropped, drawn again from the audio"));
    }
}

TEST_F (Payloads, MeasurementRecordsHoldTheirFixedSizeAndNudge)
{
    withMeasurements();
    int records = 0;
    const auto bytes = engine.exportMeas (size_t (1) << 30, records);
    ASSERT_EQ (records, 2);
    // A record is 36 bytes of header and 56 bytes for each of 4097 bins: 36 + 4097 * 56 = 229468.
    ASSERT_EQ (bytes.size(), 2u * 229468u);
    // The record without a nudge carries the quiet NaN pattern at offset 28.
    const std::vector<juce::uint8> nan { 0, 0, 0, 0, 0, 0, 0xF8, 0x7F };
    // Key 9 is the second record, so its nudge lies one whole record further on. The NaN stands
    // for "no nudge", which is why only one nudge comes back below.
    EXPECT_EQ (std::vector<juce::uint8> (bytes.begin() + 229468 + 28, bytes.begin() + 229468 + 36), nan);

    AlignmentEngine other;
    other.importMeas (bytes.data(), bytes.size());
    ASSERT_EQ (other.measureCache.size(), 2u);
    EXPECT_EQ (other.measureNudge.size(), 1u);
    EXPECT_EQ (other.measureNudge.at (7), 0.375);
    const auto& m = *other.measureCache.at (9);
    // Key 9 was built with seed 2, so bin 100 holds 2 + 100.
    EXPECT_EQ (m.cross[100], std::complex<double> (102.0, -0.5));
    EXPECT_EQ (m.halfPowTarget[1][4096], 0.25);
    EXPECT_EQ (m.frames, 40);
    EXPECT_EQ (m.halfFrames[1], 16);
    EXPECT_EQ (m.framesInBlock, 0);

    // The store keeps to the reader's limit: a bound below two records stores one.
    EXPECT_EQ (engine.exportMeas (2 * 229468 - 1, records).size(), 229468u);
    EXPECT_EQ (records, 1);
}

TEST_F (Payloads, ACutOrNotFiniteMeasurementIsDroppedNotZeroFilled)
{
    withMeasurements();
    int records = 0;
    const auto bytes = engine.exportMeas (size_t (1) << 30, records);

    AlignmentEngine cut;
    cut.importMeas (bytes.data(), bytes.size() - 1);
    EXPECT_EQ (cut.measureCache.size(), 1u) << "the first record whole, the cut second dropped";

    auto poisoned = bytes;
    const float inf = INFINITY;
    // Overwrites the first four bytes of bin 5 in the first record, key 7. The record keeps its
    // size, so the reader can still find the next one.
    std::memcpy (poisoned.data() + 36 + 56 * 5, &inf, 4);
    AlignmentEngine bad;
    bad.importMeas (poisoned.data(), poisoned.size());
    EXPECT_EQ (bad.measureCache.count (7), 0u);
    EXPECT_EQ (bad.measureCache.count (9), 1u) << "a record after a dropped one is still read";

    auto otherBins = bytes;
    // Unlike a value that is not finite, this header byte ends the reading: the second record is
    // untouched but is not restored either.
    otherBins[8] = 0x00;
    AlignmentEngine ended;
    ended.importMeas (otherBins.data(), otherBins.size());
    EXPECT_TRUE (ended.measureCache.empty());
}

TEST_F (Payloads, OlderLiveRecords)
{
    // Bits 0 and 1 are the two flags. Bit 2, set in the records below, announces a result; without
    // it the blob is complete after 8 bytes.
    std::vector<juce::uint8> eight { 0x03, 0, 0, 0, 0, 0, 0, 0 };
    araLive::FrozenBlob blob;
    const auto* p = eight.data();
    ASSERT_TRUE (araLive::readBlob (p, eight.data() + 8, blob));
    EXPECT_TRUE (blob.flagA && blob.flagB && ! blob.carriesResult);
    EXPECT_EQ (p, eight.data() + 8);

    std::vector<juce::uint8> record (55, 0);
    record[0] = 0x04;
    // `readBlob` moves the pointer past what it read, so it is set again before each call.
    p = record.data();
    EXPECT_FALSE (araLive::readBlob (p, record.data() + 55, blob));

    // A result with a curve of three angles and a cut profile.
    std::vector<juce::uint8> full;
    archive::ByteWriter w (full);
    w.u8 (0x04);
    w.zeros (7);
    w.f64 (-12.5);
    w.i32 (-1);
    w.zeros (4);
    w.f64 (0.75);
    w.f64 (0.5);
    w.i64 (2);
    w.i64 (0);
    w.i64 (1);
    for (const double v : { 44100.0, 0.6, 1.0, 2.0, 300.0, 8000.0 })
        w.f64 (v);
    w.u64 (3);
    for (const double v : { 0.1, 0.2, 0.3 })
        w.f64 (v);
    // Declares two profile values but writes one. The cut profile does not fail the blob: the
    // missing value comes back as 0.
    w.u64 (2);
    w.f64 (0.5);
    p = full.data();
    ASSERT_TRUE (araLive::readBlob (p, full.data() + full.size(), blob));
    EXPECT_EQ (blob.result.lag, -12.5);
    EXPECT_EQ (blob.result.polarity, -1);
    EXPECT_EQ (blob.result.pairClass, 2);
    EXPECT_FALSE (blob.result.weakPeak);
    EXPECT_TRUE (blob.curve.applied);
    EXPECT_EQ (blob.curve.limitHz, 8000.0);
    EXPECT_EQ (blob.curve.angles, (std::vector<double> { 0.1, 0.2, 0.3 }));
    // No such field was written above; the value equals the number of angles.
    EXPECT_EQ (blob.curve.confidentBins, 3);
    EXPECT_EQ (blob.curve.profile, (std::vector<float> { 0.5f, 0.0f }));

    auto tooMany = full;
    // The angle count lies after 8 flag bytes, 56 of result and 48 for the six doubles: offset
    // 112, low byte first.
    tooMany[112 + 1] = 0x10; // 4099 angles
    tooMany[112] = 0x03;
    p = tooMany.data();
    EXPECT_FALSE (araLive::readBlob (p, tooMany.data() + tooMany.size(), blob));
}

TEST_F (Payloads, HeardMasksAreBoundedAndMergedWhenUsed)
{
    araLive::HeardMask m;
    m.spans = { { 500, 600 }, { 0, 100 }, { 90, 200 }, { 700, 650 } };
    std::vector<juce::uint8> b;
    araLive::writeMask (b, m);
    araLive::HeardMask back;
    const auto* p = b.data();
    ASSERT_TRUE (araLive::readMask (p, b.data() + b.size(), back));
    EXPECT_EQ (p, b.data() + b.size());
    EXPECT_EQ (back.spans, m.spans) << "read back as stored";
    back.normalise();
    // Sorted by start, 0-100 and 90-200 overlap and become 0-200, and the reversed 700-650 is
    // dropped.
    EXPECT_EQ (back.spans, (std::vector<std::pair<juce::int64, juce::int64>> { { 0, 200 }, { 500, 600 } }));

    // At 16 bytes a span, 1 << 60 spans would come to 2^64 bytes, which wraps to 0 in 64 bits, so
    // a plain size product could not catch it. Five spans need 80 bytes where only 16 follow.
    for (const juce::int64 count : { (juce::int64) 1000001, (juce::int64) 1 << 60, (juce::int64) -1, (juce::int64) 5 })
    {
        std::vector<juce::uint8> h;
        araLive::appendI64 (h, 0);
        araLive::appendI64 (h, count);
        araLive::appendI64 (h, 1);
        araLive::appendI64 (h, 2);
        p = h.data();
        EXPECT_FALSE (araLive::readMask (p, h.data() + h.size(), back)) << count;
        // A refused mask leaves the read position where it was.
        EXPECT_EQ (p, h.data());
    }
}
