// The byte forms of saved heard time and of older live results, byte by byte:
// what is written, what is read back, and which damaged records are refused;
// and the settle rule of the live hints.
#include "engine/LiveArchive.h"
#include "engine/LiveRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
using Bytes = std::vector<juce::uint8>;
using Spans = std::vector<std::pair<juce::int64, juce::int64>>;
namespace araLive = ksm::araLive;

// Each value becomes eight little-endian bytes, so a list of numbers spells out a record slot by
// slot: slots ({ 1, 0 }) is 16 bytes.
Bytes slots (std::initializer_list<juce::int64> values)
{
    Bytes b;
    for (auto v : values)
        araLive::appendI64 (b, v);
    return b;
}

// The bit pattern travels unchanged in an integer slot, so doubles share the byte order of the
// counts and can be compared exactly after reading. The copy goes through memcpy because reading a
// double through an integer pointer is undefined.
void appendDouble (Bytes& b, double d)
{
    juce::int64 bits;
    std::memcpy (&bits, &d, sizeof d);
    araLive::appendI64 (b, bits);
}

// The reader moves the cursor it is given, so the distance from the start of the buffer tells how
// many bytes it took. A refused form has to leave that distance at 0.
bool readMask (const Bytes& b, araLive::HeardMask& mask, size_t* used = nullptr)
{
    const auto* cursor = b.data();
    const bool ok = araLive::readMask (cursor, b.data() + b.size(), mask);
    if (used != nullptr)
        *used = (size_t) (cursor - b.data());
    return ok;
}

// Works like readMask above. The buffer may hold more than the record, so `used` can be smaller
// than b.size().
bool readBlob (const Bytes& b, araLive::FrozenBlob& blob, size_t* used = nullptr)
{
    const auto* cursor = b.data();
    const bool ok = araLive::readBlob (cursor, b.data() + b.size(), blob);
    if (used != nullptr)
        *used = (size_t) (cursor - b.data());
    return ok;
}

/** The head of an older record that carries a result: flags, lag, polarity, confidence,
    similarity, class and weak flag (56 bytes). */
Bytes blobHead (juce::uint8 flags)
{
    Bytes b = slots ({ (juce::int64) flags | (juce::int64) 0x7f00 }); // the upper bytes are ignored
    appendDouble (b, -12.5);
    // The upper half is filled on purpose: a reader that took all eight bytes as the polarity
    // would not get -1.
    araLive::appendI64 (b, (juce::int64) 0x12345678'ffffffffLL); // low 4 bytes: -1
    appendDouble (b, 0.75);
    appendDouble (b, 0.42);
    araLive::appendI64 (b, 2);
    araLive::appendI64 (b, 1);
    return b;
}
} // namespace

TEST (HeardMaskForm, AllWithoutSpansIsSixteenBytesAndReadsBack)
{
    araLive::HeardMask all;
    all.all = true;
    Bytes b;
    araLive::writeMask (b, all);
    // The first slot is the "all" flag, the second the number of spans.
    EXPECT_EQ (b, slots ({ 1, 0 }));

    araLive::HeardMask back;
    size_t used = 0;
    ASSERT_TRUE (readMask (b, back, &used));
    EXPECT_EQ (used, 16u);
    EXPECT_TRUE (back.all);
    EXPECT_TRUE (back.spans.empty());
}

TEST (HeardMaskForm, SpansRoundTripLittleEndianInTheirStoredOrder)
{
    araLive::HeardMask m;
    m.spans = { { 480000, 720000 }, { -5, 100 } }; // not ascending: kept as stored
    Bytes b;
    araLive::writeMask (b, m);
    // 8 bytes of flag, 8 of count and two spans of 16 each: 48. The first span therefore starts at
    // byte 16, the second at 32.
    ASSERT_EQ (b.size(), 48u);
    EXPECT_EQ (b[16], 0x00);
    EXPECT_EQ (b[17], 0x53); // 480000 = 0x075300
    EXPECT_EQ (b[18], 0x07);
    // In two's complement -5 is fb followed by seven ff bytes; checking the lowest and the highest
    // byte shows that the sign fills the whole slot.
    EXPECT_EQ (b[32], 0xfb); // -5
    EXPECT_EQ (b[39], 0xff);

    araLive::HeardMask back;
    // A span already in the target shows that reading replaces the list and does not append to it.
    back.spans = { { 1, 2 } };
    ASSERT_TRUE (readMask (b, back));
    EXPECT_FALSE (back.all);
    EXPECT_EQ (back.spans, m.spans);

    // Made fit for the mask functions: sorted and merged.
    araLive::HeardMask merged { false, { { 50, 60 }, { 0, 10 }, { 10, 20 } } };
    // { 0, 10 } and { 10, 20 } only touch, yet they become { 0, 20 }; the gap from 20 to 50 keeps
    // { 50, 60 } apart.
    merged.normalise();
    EXPECT_EQ (merged.spans, (Spans { { 0, 20 }, { 50, 60 } }));
}

TEST (HeardMaskForm, DamagedFormsAreRefused)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    Bytes twoSpansShort = slots ({ 0, 2, 0, 10, 20 });
    // Five slots are 40 bytes; the resize pads them to 47, one byte short of the 16 + 2 * 16 that
    // two spans need.
    twoSpansShort.resize (16 + 31);
    Bytes huge = slots ({ 0, 1'000'001 });
    // The bytes of all 1,000,001 spans are there as zeros, so a length check would pass and only
    // the limit on the count can refuse this form.
    huge.resize (16 + 16 * (size_t) 1'000'001);
    const Case cases[] = {
        { "shorter than its head", Bytes (15, 0) },
        { "more than a million spans, though all present", huge },
        { "two spans in 31 bytes", twoSpansShort },
        { "a negative count", slots ({ 1, -1, 0, 10 }) },
        // A span whose length a 64-bit number cannot hold.
        { "a span from the lowest to the highest sample", slots ({ 0, 1, std::numeric_limits<juce::int64>::min(),
                                                                  std::numeric_limits<juce::int64>::max() }) },
        { "an end beyond 2^62", slots ({ 0, 2, 0, 10, 20, ((juce::int64) 1 << 62) + 1 }) },
        { "a start below -2^62", slots ({ 0, 1, -((juce::int64) 1 << 62) - 1, 0 }) },
    };
    for (const auto& c : cases)
    {
        araLive::HeardMask mask;
        // Both presets differ from what a cleared or untouched default would show, so a reader
        // that empties the mask or fails to report its position is noticed.
        mask.spans = { { 7, 8 } };
        size_t used = 99;
        EXPECT_FALSE (readMask (c.bytes, mask, &used)) << c.what;
        EXPECT_EQ (used, 0u) << c.what << ": the cursor stays";
        EXPECT_EQ (mask.spans, (Spans { { 7, 8 } })) << c.what << ": the spans stay";
    }
}

TEST (OlderLiveRecord, WithoutAResultItIsEightBytes)
{
    // 0x0b is 1 + 2 + 8; the bit 4 that announces a result is not set. The 777 stands for whatever
    // follows the record and must be left unread.
    Bytes b = slots ({ 0x0b, 777 }); // flagA, flagB, insideFile; no result
    araLive::FrozenBlob blob;
    size_t used = 0;
    ASSERT_TRUE (readBlob (b, blob, &used));
    EXPECT_EQ (used, 8u);
    EXPECT_TRUE (blob.flagA);
    EXPECT_TRUE (blob.flagB);
    EXPECT_FALSE (blob.carriesResult);
    EXPECT_TRUE (blob.insideFile);
}

TEST (OlderLiveRecord, ItsHeadIsFiftySixBytesAndTheRestKeepsAFreshRecordsValues)
{
    // 0x05 is flagA (1) plus the result bit (4), and nothing follows the head.
    auto b = blobHead (0x05);
    araLive::FrozenBlob blob;
    size_t used = 0;
    ASSERT_TRUE (readBlob (b, blob, &used));
    EXPECT_EQ (used, 56u);
    EXPECT_TRUE (blob.flagA);
    EXPECT_FALSE (blob.flagB);
    EXPECT_TRUE (blob.carriesResult);
    EXPECT_FALSE (blob.insideFile);
    EXPECT_EQ (blob.result.lag, -12.5);
    EXPECT_EQ (blob.result.polarity, -1);
    EXPECT_EQ (blob.result.confidence, 0.75);
    EXPECT_EQ (blob.result.similarity, 0.42);
    EXPECT_EQ (blob.result.pairClass, 2);
    EXPECT_TRUE (blob.result.weakPeak);
    EXPECT_FALSE (blob.curve.applied);
    // A rate of 0 would break every curve function; a cut record keeps a fresh curve's.
    EXPECT_EQ (blob.curve.fs, ksm::PhaseCurve().fs);
    EXPECT_GT (blob.curve.fs, 0.0);
    EXPECT_EQ (blob.curve.limitHz, 0.0);
    EXPECT_TRUE (blob.curve.angles.empty());
    EXPECT_TRUE (blob.curve.profile.empty());
    EXPECT_EQ (blob.curve.confidentBins, 0);

    // Cut by one slot, the record ends before its weak flag. The head must be whole, whereas the
    // curve after it may be absent.
    b.resize (48);
    EXPECT_FALSE (readBlob (b, blob)) << "48 bytes are too few for a record with a result";
}

TEST (OlderLiveRecord, TheCurveAndItsCoherencesReadUpToWhatIsThere)
{
    auto b = blobHead (0x06);
    // The curve part starts with its applied flag, then six doubles in the order of the checks
    // below, then the counted angles and the counted coherences.
    araLive::appendI64 (b, 1);
    for (double v : { 44100.0, 0.8, 1.5, 2.25, 880.0, 12000.0 })
        appendDouble (b, v);
    araLive::appendI64 (b, 2);
    appendDouble (b, 0.1);
    appendDouble (b, -0.2);
    // Three coherences are announced but only two follow, so the record ends inside its list. That
    // is accepted, and the missing one reads as 0.
    araLive::appendI64 (b, 3);
    appendDouble (b, 0.5);
    appendDouble (b, 0.25);

    araLive::FrozenBlob blob;
    size_t used = 0;
    ASSERT_TRUE (readBlob (b, blob, &used));
    EXPECT_EQ (used, b.size());
    EXPECT_TRUE (blob.curve.applied);
    EXPECT_EQ (blob.curve.fs, 44100.0);
    EXPECT_EQ (blob.curve.meanCoherence, 0.8);
    EXPECT_EQ (blob.curve.maxAbsAngle, 1.5);
    EXPECT_EQ (blob.curve.gainDb, 2.25);
    EXPECT_EQ (blob.curve.maxAngleHz, 880.0);
    EXPECT_EQ (blob.curve.limitHz, 12000.0);
    EXPECT_EQ (blob.curve.angles, (std::vector<double> { 0.1, -0.2 }));
    // The record has no slot for this number, so it has to come from what was read.
    EXPECT_EQ (blob.curve.confidentBins, 2);
    EXPECT_EQ (blob.curve.profile, (std::vector<float> { 0.5f, 0.25f, 0.0f })) << "the third value is missing";
}

TEST (OlderLiveRecord, CountsOutsideTheirRangeAreRefused)
{
    struct Case
    {
        const char* what;
        juce::int64 angles, coherences;
    };
    const Case cases[] = {
        { "4097 angles", 4097, 0 },
        { "a negative angle count", -1, 0 },
        { "4097 coherences", 0, 4097 },
        { "a negative coherence count", 0, -3 },
    };
    for (const auto& c : cases)
    {
        auto b = blobHead (0x05);
        // Seven zero slots stand for the applied flag and the six curve numbers, which puts the
        // angle count at byte 56 + 56 = 112.
        for (int i = 0; i < 7; ++i)
            araLive::appendI64 (b, 0);
        araLive::appendI64 (b, c.angles);
        // A bad angle count has to be refused by itself; the coherence count is only reached
        // directly when there are no angles.
        if (c.angles == 0)
            araLive::appendI64 (b, c.coherences);
        araLive::FrozenBlob blob;
        EXPECT_FALSE (readBlob (b, blob)) << c.what;
    }

    // 4096 of each is the most a record holds.
    auto b = blobHead (0x05);
    for (int i = 0; i < 7; ++i)
        araLive::appendI64 (b, 0);
    // No angle follows the count, yet the list still gets its full announced length of 4096.
    araLive::appendI64 (b, 4096);
    araLive::FrozenBlob blob;
    ASSERT_TRUE (readBlob (b, blob));
    EXPECT_EQ (blob.curve.angles.size(), 4096u);
}

TEST (LiveSettle, FourSureEstimatesOfOnePolarityWithinOneSampleSettle)
{
    struct Case
    {
        const char* what;
        std::vector<double> values;
        std::vector<int> polarities;
        std::vector<bool> sure;
        int state;
    };
    // State 0 means no estimate, 1 not settled yet, 2 settled. In the case with the other polarity
    // the last four values are 10.5, 10.25, 11 and 10.5, a spread of only 0.75, so the sign alone
    // holds it at 1.
    const Case cases[] = {
        { "no estimate", {}, {}, {}, 0 },
        { "three estimates", { 10, 10, 10 }, { 1, 1, 1 }, { true, true, true }, 1 },
        { "spread of exactly one sample", { 10, 10.5, 10.25, 11 }, { 1, 1, 1, 1 }, { true, true, true, true }, 2 },
        { "spread of 1.01", { 10, 10.5, 10.25, 11.01 }, { 1, 1, 1, 1 }, { true, true, true, true }, 1 },
        { "one not sure", { 10, 10.5, 10.25, 11 }, { 1, 1, 1, 1 }, { true, false, true, true }, 1 },
        { "a fifth of the other polarity", { 10, 10.5, 10.25, 11, 10.5 }, { 1, 1, 1, 1, -1 }, { true, true, true, true, true }, 1 },
        { "only the last four count", { 40, 10, 10.5, 10.25, 11 }, { -1, 1, 1, 1, 1 }, { false, true, true, true, true }, 2 },
    };
    for (const auto& c : cases)
    {
        araLive::Settle s;
        // Estimates go in oldest first. The order matters because only the newest four are judged:
        // an early 40 drops out once four later ones have arrived.
        for (size_t i = 0; i < c.values.size(); ++i)
            s.add (c.values[i], c.polarities[i], c.sure[i]);
        EXPECT_EQ (araLive::settleStateOf (s), c.state) << c.what;
    }
}
