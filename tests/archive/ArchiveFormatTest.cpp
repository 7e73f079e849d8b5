// The archive's fixed bytes and its decoding rules: tags, the packed settings word,
// record images and the analysis-cache block's limits and drop rules.
#include "shell/ArchiveCacheBlock.h"
#include "shell/ArchiveFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace ksm;
using namespace ksm::archive;

namespace
{
// The eight bytes of a value, lowest first, as the archive stores it. Used to look at a tag and to
// overwrite a count in place.
std::vector<juce::uint8> bytesOf (juce::uint64 v)
{
    std::vector<juce::uint8> b;
    ByteWriter (b).u64 (v);
    return b;
}

/** A block holding one object and one pair, written with the given image size and
    record values; patched afterwards where a case needs a reader-side value. */
struct BlockPlan
{
    // Goes into the header and also sets how many bytes each image really takes, so the block
    // agrees with itself even at a size the reader refuses.
    int rrSize = kRobustImageBytes;
    CacheObj object;
    RobustResult pair;
    /** The ID length written; the lowest value writes the ID's own length. */
    juce::int64 idLength = std::numeric_limits<juce::int64>::min();
};

// Writes the block field by field instead of through buildCacheBlock, so a case can hold sizes,
// lengths and records that the real writer would not produce. The order of the calls is the
// layout: a 16-byte header, the object count and object, then the pair count and pair. Other tests
// rely on these offsets.
std::vector<juce::uint8> blockOf (const BlockPlan& s)
{
    std::vector<juce::uint8> b;
    ByteWriter w (b);
    const auto image = [&] (const RobustResult& r)
    {
        std::vector<juce::uint8> full;
        ByteWriter iw (full);
        writeRobustImage (iw, r);
        // An image shorter than the full one is cut at its end, and a longer one is filled up with
        // zeros: 204 keeps the first 204 bytes, 529 adds a single zero.
        w.bytes (full.data(), (size_t) std::min (s.rrSize, (int) full.size()));
        if (s.rrSize > (int) full.size())
            w.zeros ((size_t) (s.rrSize - (int) full.size()));
    };
    w.i32 (kCacheMagic);
    w.i32 (kCacheVersion);
    w.i32 (s.rrSize);
    w.i32 (kPairImageBytes);
    w.i64 (1);
    // Only the length field is changed; the ID's own bytes follow as usual, so a false length
    // disagrees with what comes after it.
    w.i64 (s.idLength != std::numeric_limits<juce::int64>::min() ? s.idLength : (juce::int64) s.object.sourceId.size());
    w.bytes (s.object.sourceId.data(), s.object.sourceId.size());
    w.i64 (s.object.sourceStart);
    w.i64 (s.object.sourceEnd);
    w.u64 (s.object.contentHash);
    w.i32 (s.object.channels);
    image (s.object.loadLr);
    // Both image slots of the object get the same result, so a case's edit holds for either slot,
    // and these tests do not tell which one the reader uses.
    image (s.object.loadLr);
    w.u8 (s.object.stereo ? 1 : 0);
    w.u8 (s.object.multichannelMidSide ? 1 : 0);
    w.i64 (1);
    w.u64 (11);
    w.u64 (22);
    w.i64 (-5);
    w.i32 (kFullWindowKey);
    image (s.pair);
    w.i64 (0);
    w.i32 (120);
    w.i32 (0);
    w.i64 (0);
    w.i64 (0);
    return b;
}

// The starting point for each case: a class 2 pair that is neither weak nor Mid/Side and a mono
// object, which no drop rule touches. A case then changes just what it is about.
BlockPlan plainPlan()
{
    BlockPlan s;
    s.object.sourceId = "src";
    s.object.channels = 1;
    s.object.sourceEnd = 480000;
    s.object.contentHash = 0x1234;
    s.pair.pairClass = 2;
    s.pair.weakPeak = false;
    s.pair.lag = 3.5;
    return s;
}
} // namespace

// Pins exact bytes, so a change to the layout or to a default setting fails here, even when writer
// and reader change together and round trips still pass.
TEST (ArchiveFormat, GoldenBytes)
{
    // Tags are stored as little-endian integers: the letters come out last to first.
    const auto tag = bytesOf ((juce::uint64) kSectionTags[(size_t) Section::lowerEdges]);
    EXPECT_EQ (std::string (tag.begin(), tag.end()), "100OLMSK");

    const auto empty = buildCacheBlock ({}, {});
    // The 32 bytes are four 4-byte header fields and two 8-byte counts, both zero. It is an ASSERT
    // because the next check reads the first four bytes.
    ASSERT_EQ (empty.bytes.size(), 32u);
    EXPECT_EQ (std::vector<juce::uint8> (empty.bytes.begin(), empty.bytes.begin() + 4),
               (std::vector<juce::uint8> { 0x43, 0x4D, 0x53, 0x4B }));

    // The default limit 101 is 0x65 and appears twice in the low half, at bits 16 and 24. Shifted
    // up by 49 it gives the 0xCA near the top, and the marker's 2^62 adds the leading 0x40.
    EXPECT_EQ ((juce::uint64) packSettings (TrackSettings {}), 0x40CA032E65658080ull);
}

// With the field starting at bit 49, 8191 stays below bit 62 and leaves it to the marker. 8192 is
// 2^62 there already, so adding the marker gives 2^63: bit 62 ends up clear and bit 63 set. The
// same happens to 10999, which is 8192 + 2807. The trim therefore has to be recognised from either
// bit, and the marker taken off before the limit is read. The other settings are checked to show
// that the carry disturbs none of them.
TEST (ArchiveFormat, PackedWordRoundTripsTheLimitsTheTrimMarkerAndTheBypass)
{
    // The marker's 2^62 lands inside the extended L/R field and, from 8192 on, carries into bit 63.
    for (const int lr : { 8191, 8192, 10999, 101, 0 })
        for (const bool off : { false, true })
        {
            SCOPED_TRACE (juce::String (lr) + (off ? " off" : " on"));
            TrackSettings s;
            s.lrSpectralLimit = lr;
            s.spectralOff = off;
            s.spectralLimit = 5000;
            s.lrPolarityOption = 2;
            s.lrReference = 2;
            s.midSideDetection = true;
            const auto u = unpackSettings (packSettings (s));
            EXPECT_EQ (u.lrSpectralLimit, lr);
            EXPECT_EQ (u.spectralOff, off);
            EXPECT_EQ (u.spectralLimit, 5000);
            EXPECT_TRUE (u.trimValid);
            EXPECT_EQ (u.lrPolarityOption, 2);
            EXPECT_EQ (u.lrReference, 2);
            EXPECT_TRUE (u.midSideDetection);
        }
}

// Words given bit by bit show how older forms decode, which a round trip through the present
// writer cannot show.
TEST (ArchiveFormat, PackedWordDecodingTable)
{
    struct Case
    {
        const char* what;
        juce::uint64 word;
        int spectrumLimit, lr;
        bool trimValid;
        int polarityOption;
    };
    // These rows go through packSettings, so they check writer and reader together: 20000 comes
    // back as 10999 and 500 as 100, without telling which side sets the bound.
    const auto limitWord = [] (int limit)
    {
        TrackSettings s;
        s.spectralLimit = limit;
        return (juce::uint64) packSettings (s);
    };
    // Bit 15 says that the 8-bit limits at bits 16 and 24 are present; without it the limit comes
    // from the step at bit 5. Bit 33 marks the current scale: with it 60 and 120 are read as they
    // are, without it they become 44 and 101. In the row with the trim marker alone, L/R must give
    // 0; a marker left in the field would read as 8192.
    const Case cases[] = {
        { "legacy step 3, no markers", 3u << 5, 44, 101, false, 0 },
        { "legacy step 5 or more gives 0", 5u << 5, 0, 101, false, 0 },
        { "8-bit limits on the older scale", (1u << 15) | (60u << 16) | (120u << 24), 44, 101, false, 0 },
        { "8-bit limits on the current scale", (1u << 15) | (60u << 16) | (120u << 24) | (1ull << 33), 60, 120, false, 0 },
        { "trim marker alone", (1ull << 62) | (1u << 15) | (1ull << 33), 0, 0, true, 0 },
        { "polarity option 3 reads as 0", (3u << 8), 0, 101, false, 0 },
        { "written for 5000", limitWord (5000), 5000, 101, true, 0 },
        { "written for 20000", limitWord (20000), 10999, 101, true, 0 },
        { "written for 500", limitWord (500), 100, 101, true, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto u = unpackSettings ((juce::int64) c.word);
        EXPECT_EQ (u.spectralLimit, c.spectrumLimit);
        EXPECT_EQ (u.lrSpectralLimit, c.lr);
        EXPECT_EQ (u.trimValid, c.trimValid);
        EXPECT_EQ (u.lrPolarityOption, c.polarityOption);
    }
}

// Values past a bound go to that bound, but a value that is not finite counts as damage and gives
// 0: an infinite edge becomes 0, not the upper bound 8000. NaN needs a case of its own, because
// each comparison with it is false and a plain clamp can let it through.
TEST (ArchiveFormat, TrimsAndEdgesAreClampedAndNaNReadsAsZero)
{
    EXPECT_EQ (clampTrim (5000.0), 3840.0f);
    EXPECT_EQ (clampTrim (-5000.0), -3840.0f);
    EXPECT_EQ (clampTrim (12.5), 12.5f);
    EXPECT_EQ (clampTrim (std::nan ("")), 0.0f);
    EXPECT_EQ (clampEdge (-3.0), 0.0f);
    EXPECT_EQ (clampEdge (9000.0), 8000.0f);
    EXPECT_EQ (clampEdge (INFINITY), 0.0f);
}

// Fills the record with values unlike each other, writes it, reads it back and writes it again.
// Equal bytes show that the reader loses nothing the writer stored, including fields with no check
// of their own. A field the writer leaves out would pass that comparison, so the checks on single
// fields are needed too. A new field belongs in both the setup and the checks.
TEST (ArchiveFormat, RobustImageRoundTripsEveryField)
{
    RobustResult r;
    r.lag = 1.25, r.polarity = -1, r.similarity = 0.5, r.sharpness = 9.5, r.frames = 77, r.spread = 0.75, r.windows = 12;
    r.confidence = 0.8, r.weakPeak = false, r.pairClass = 2, r.confidentWindows = 9, r.evenOdd = true, r.reason = 4;
    r.majorityLag = 2.5, r.majorityShare = 0.6, r.nearZeroShare = 0.1, r.majorityCount = 5, r.repeaked = true;
    r.env = { true, true, -3.5, 4.5, 0.4, 6 };
    r.envGuided = r.farWeak = true, r.midSidePair = false, r.msSimilarity = 0.3, r.msSharpness = 7.0, r.dominance = 0.7;
    r.zeroSharpness = 3.0, r.levelBaseline = 0.2, r.lagBeforeEnvelope = 8.0, r.plain = { -2.0, -1, 0.45, 6.5, 33 };
    r.plainClass = 1, r.lagBeforeFine = 1.0, r.attackOrder = { true, true, 4, 3, 1, 16.0, 0.25, 0.5 };
    r.shapeMeasured = true, r.shapeCorrelation = 0.9, r.shapeLag = -4.0, r.shapePeakRatio = 2.0, r.shapeBands = 3;
    r.bleedBand = 2, r.bleedLoHz = 100.0, r.bleedHiHz = 400.0;
    // Slot 2 is the last one within the count of 3 set below, so a reader that stops early loses
    // it.
    r.lagAlternatives[2] = { 1.5f, 0.25f, 3.0f, 40.0f, 800.0f, -1, 2 };
    r.lagAlternativeCount = 3;
    r.attackTime = { true, true, true, true, true, true, true, 10, 8, -1, 1, 1.5f, 0.5f, 2.5f, -3.0f, -2.0f, -1.0f, 0.1f, 0.2f, 0.3f, 7.5f };
    r.ownSourceA = { -219.75f, 0.35f, 14.5f, -1 };
    r.ownSourceB = { 77.25f, 0.22f, 6.5f, 1 };
    r.ownSourceA.standout = 2.5f;
    r.ownSourceB.standout = 1.25f;
    // A lag a group measured again, with the pair's own beside it.
    r.ownSourceB.overGroup = true;
    // Differs from the lag of 77.25 on purpose: measuredByPair has to return this one once a group
    // has replaced the lag.
    r.ownSourceB.pairLag = 77.75f;

    std::vector<juce::uint8> b;
    ByteWriter w (b);
    writeRobustImage (w, r);
    // The read below is told to expect 528 bytes, so the test must stop if the writer produced
    // fewer.
    ASSERT_EQ (b.size(), 528u);
    const auto back = readRobustImage (b.data(), 528);

    std::vector<juce::uint8> again;
    ByteWriter w2 (again);
    writeRobustImage (w2, back);
    EXPECT_EQ (again, b);
    EXPECT_EQ (back.attackTime.lowBandLag, 7.5f);
    EXPECT_EQ (back.lagAlternatives[2].kind, 2);
    EXPECT_EQ (back.plain.frames, 33);
    // The own-source lags share the image with every other field without touching one.
    EXPECT_EQ (back.ownSourceA.lag, -219.75f);
    EXPECT_EQ (back.ownSourceA.similarity, 0.35f);
    EXPECT_EQ (back.ownSourceA.sharpness, 14.5f);
    EXPECT_EQ (back.ownSourceA.polarity, -1);
    EXPECT_EQ (back.ownSourceB.lag, 77.25f);
    EXPECT_EQ (back.ownSourceB.similarity, 0.22f);
    EXPECT_EQ (back.ownSourceB.sharpness, 6.5f);
    EXPECT_EQ (back.ownSourceB.polarity, 1);
    EXPECT_EQ (back.ownSourceA.standout, 2.5f);
    EXPECT_EQ (back.ownSourceB.standout, 1.25f);
    EXPECT_FALSE (back.ownSourceA.overGroup);
    EXPECT_TRUE (back.ownSourceB.overGroup);
    EXPECT_EQ (back.ownSourceB.pairLag, 77.75f);
    EXPECT_EQ (back.ownSourceB.measuredByPair(), 77.75f);
    EXPECT_EQ (back.polarity, -1);
    EXPECT_EQ (back.frames, 77);
    EXPECT_EQ (back.windows, 12);
    EXPECT_FALSE (back.weakPeak);
    EXPECT_EQ (back.pairClass, 2);
    EXPECT_EQ (back.reason, 4);
    EXPECT_EQ (back.env.windows, 6);
    EXPECT_EQ (back.plain.polarity, -1);
    EXPECT_EQ (back.plainClass, 1);
    EXPECT_EQ (back.shapeBands, 3);
    EXPECT_EQ (back.bleedBand, 2);
}

// Images written before the own-source lags hold zeros in their bytes: those records read
// as not measured, every other field as stored; a damaged polarity byte reads so too.
TEST (ArchiveFormat, OlderImagesReadTheirOwnSourcesAsNotMeasured)
{
    // The own sources are left at their defaults, so this image stands for one written without
    // them.
    RobustResult r;
    r.lag = -219.5, r.polarity = -1, r.similarity = 0.55, r.sharpness = 15.0, r.frames = 40, r.pairClass = 2;
    std::vector<juce::uint8> older;
    ByteWriter w (older);
    writeRobustImage (w, r);
    // 528 is the full image and 200 the shortest a cache block accepts. The buffer is the same for
    // both; only the size passed in limits what may be read.
    for (const int size : { 528, 200 })
    {
        SCOPED_TRACE (size);
        const auto back = readRobustImage (older.data(), size);
        EXPECT_FALSE (back.ownSourceA.measured());
        EXPECT_FALSE (back.ownSourceB.measured());
        EXPECT_FALSE (back.ownSourceA.overGroup || back.ownSourceB.overGroup);
        EXPECT_EQ (back.lag, -219.5);
        EXPECT_EQ (back.polarity, -1);
        EXPECT_EQ (back.similarity, 0.55);
        EXPECT_EQ (back.frames, 40);
    }

    r.ownSourceA = { 3.0f, 0.4f, 9.0f, 1 };
    r.ownSourceB = { -2.0f, 0.3f, 8.0f, -1 };
    std::vector<juce::uint8> damaged;
    ByteWriter w2 (damaged);
    writeRobustImage (w2, r);
    // Byte 65 holds source A's polarity, and 7 is neither 1 nor -1. The whole of A then reads as
    // not measured, its lag of 3.0 back at 0, while B next to it keeps its values.
    damaged[65] = 7;
    const auto back = readRobustImage (damaged.data(), 528);
    EXPECT_FALSE (back.ownSourceA.measured());
    EXPECT_EQ (back.ownSourceA.lag, 0.0f);
    EXPECT_EQ (back.ownSourceB.polarity, -1);
    EXPECT_EQ (back.ownSourceB.lag, -2.0f);
}

// An image size is accepted from 200 to 528 bytes, both included. The blocks are written with
// images of just the stated size, so 199 and 529 are refused for the size itself and not for
// missing bytes.
TEST (ArchiveFormat, CacheBlockHeaderAndImageSizeLimits)
{
    struct Case
    {
        int rrSize;
        bool intact;
    };
    for (const auto c : { Case { 199, false }, Case { 200, true }, Case { 204, true }, Case { 528, true }, Case { 529, false } })
    {
        SCOPED_TRACE (c.rrSize);
        auto s = plainPlan();
        s.rrSize = c.rrSize;
        s.object.loadLr.levelBaseline = 0.5; // bytes 200..207: cut by an image of 204
        s.object.loadLr.dominance = 0.25;    // bytes 184..191: inside every accepted image
        const auto block = blockOf (s);
        const auto p = parseCacheBlock (block.data(), block.size());
        EXPECT_EQ (p.intact, c.intact);
        // A refused block has no records to compare.
        if (! c.intact)
            continue;
        ASSERT_EQ (p.objects.size(), 1u);
        EXPECT_EQ (p.objects[0].loadLr.dominance, 0.25);
        // A field counts only when all its bytes are there. At 204 just four of the eight bytes of
        // levelBaseline are present, so it keeps its default instead of a number made from half a
        // value.
        EXPECT_EQ (p.objects[0].loadLr.levelBaseline, c.rrSize >= 208 ? 0.5 : RobustResult {}.levelBaseline);
        // The pair lies behind the object's two images, so finding it shows that the reader steps
        // by the size in the header and not by its own.
        EXPECT_EQ (p.pairs.size(), 1u);
    }
}

// Separates two outcomes. A record that breaks a rule is left out while the block stays intact,
// and an object and a pair are judged apart, so losing one keeps the other. A length that cannot
// be true makes the whole block damaged, and neither list has anything in it.
TEST (ArchiveFormat, CacheBlockDropRules)
{
    struct Case
    {
        const char* what;
        std::function<void (BlockPlan&)> edit;
        size_t objects, pairs;
        bool intact = true;
    };
    // The cases sit on both sides of each limit: dominance 0 against 0.001, an L/R lag of 12.0
    // kept against 12.5 dropped, and for a weak pair in a 400-byte image, reason 4 dropped against
    // reason 7 kept.
    const Case cases[] = {
        { "plain", [] (BlockPlan&) {}, 1, 1 },
        { "pair class 1, dominance 0", [] (BlockPlan& s) { s.pair.pairClass = 1; s.pair.dominance = 0.0; }, 1, 0 },
        { "pair class 1, dominance 0.001", [] (BlockPlan& s) { s.pair.pairClass = 1; s.pair.dominance = 0.001; }, 1, 1 },
        { "Mid/Side pair", [] (BlockPlan& s) { s.pair.midSidePair = true; }, 1, 0 },
        { "weak, reason 4, image 400", [] (BlockPlan& s) { s.rrSize = 400; s.pair.weakPeak = true; s.pair.reason = 4; }, 1, 0 },
        { "weak, reason 7, image 400", [] (BlockPlan& s) { s.rrSize = 400; s.pair.weakPeak = true; s.pair.reason = 7; }, 1, 1 },
        { "stereo lag 12.0", [] (BlockPlan& s) { s.object.channels = 2; s.object.stereo = true; s.object.loadLr.lag = 12.0; }, 1, 1 },
        { "stereo lag 12.5", [] (BlockPlan& s) { s.object.channels = 2; s.object.stereo = true; s.object.loadLr.lag = 12.5; }, 0, 1 },
        { "multichannel Mid/Side", [] (BlockPlan& s) { s.object.multichannelMidSide = true; }, 0, 1 },
        { "negative ID length", [] (BlockPlan& s) { s.idLength = -1000; }, 0, 0, false },
        { "ID longer than the block", [] (BlockPlan& s) { s.idLength = 1 << 20; }, 0, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = plainPlan();
        c.edit (s);
        const auto block = blockOf (s);
        const auto p = parseCacheBlock (block.data(), block.size());
        EXPECT_EQ (p.intact, c.intact);
        EXPECT_EQ (p.objects.size(), c.objects);
        EXPECT_EQ (p.pairs.size(), c.pairs);
    }
}

// A count must be checked against the bytes left before anything is reserved for it. 2^60 records
// of 16 bytes or more come to at least 2^64 bytes, which a 64-bit size cannot hold, so multiplying
// count by size would wrap.
TEST (ArchiveFormat, CacheBlockCountsBeyondTheBytesAreDamageNotAllocation)
{
    auto block = blockOf (plainPlan());
    // Offsets of the two counts in the block from blockOf. The object count follows the 16-byte
    // header. The pair count follows the one object: ID length, the three letters of "src", start,
    // end, hash, channels, two images and two flag bytes, which puts it at 1121. A change to
    // blockOf or to the ID moves it.
    for (const auto at : { 16, 24 + 8 + 3 + 8 + 8 + 8 + 4 + 2 * 528 + 2 })
    {
        // A fresh copy each time, so only one of the two counts is wrong.
        auto b = block;
        const auto huge = bytesOf ((juce::uint64) 1 << 60);
        std::copy (huge.begin(), huge.end(), b.begin() + at);
        EXPECT_FALSE (parseCacheBlock (b.data(), b.size()).intact) << at;
    }
    // Every cut of the block is damage, never a crash.
    for (size_t n = 0; n < block.size(); ++n)
        EXPECT_FALSE (parseCacheBlock (block.data(), n).intact) << n;
    // Shows that the cuts above failed for their missing bytes and not for something wrong in the
    // block itself.
    EXPECT_TRUE (parseCacheBlock (block.data(), block.size()).intact);
}

// Records this build measured come back as they were stored, also those the rules for older
// records would drop: a reopened project measures none of them again.
TEST (ArchiveFormat, RecordsOfThisBuildComeBackWhole)
{
    struct Case
    {
        const char* what;
        std::function<void (CacheObj&, RobustResult&)> edit;
    };
    // Several of these break the rules in CacheBlockDropRules: dominance 0 with class 1, a
    // Mid/Side pair, an L/R lag far beyond 12. There the records come from blockOf, here from
    // buildCacheBlock, and these must be kept.
    const Case cases[] = {
        { "pair class 1, dominance 0", [] (CacheObj&, RobustResult& r) { r.pairClass = 1; r.dominance = 0.0; } },
        { "Mid/Side pair", [] (CacheObj&, RobustResult& r) { r.midSidePair = true; r.reason = 7; } },
        { "spaced stereo pair, L/R lag 79.5", [] (CacheObj& o, RobustResult&) { o.channels = 2; o.stereo = true; o.loadLr.lag = -79.5; } },
        { "Mid/Side stereo file", [] (CacheObj& o, RobustResult&) { o.channels = 2; o.stereo = true; o.loadLr.midSidePair = true; } },
        { "Mid/Side in a multichannel file", [] (CacheObj& o, RobustResult&) { o.channels = 4; o.multichannelMidSide = true; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CacheObj o;
        o.sourceId = "src";
        o.sourceEnd = 48000;
        o.contentHash = 7;
        CachePair p;
        p.entry.result.pairClass = 2;
        p.entry.windowEntries.push_back ({ 48000.0, PairResult { 1.0, 1, 0.5, 4.0, 10 } });
        p.entry.envelope.corr = { 0.1, 0.2, 0.3 };
        // A negative lag and lists of different lengths, so the sign and each list's own count
        // have to survive.
        p.entry.envelope.lags = { 8, -16 };
        c.edit (o, p.entry.result);
        const auto built = buildCacheBlock ({ o }, { p });
        const auto parsed = parseCacheBlock (built.bytes.data(), built.bytes.size());
        ASSERT_TRUE (parsed.intact);
        ASSERT_EQ (parsed.objects.size(), 1u);
        ASSERT_EQ (parsed.pairs.size(), 1u);
        // Compared with the edited input rather than fixed numbers, so one set of checks serves
        // each case.
        EXPECT_EQ (parsed.objects[0].loadLr.lag, o.loadLr.lag);
        EXPECT_EQ (parsed.objects[0].loadLr.midSidePair, o.loadLr.midSidePair);
        EXPECT_EQ (parsed.objects[0].multichannelMidSide, o.multichannelMidSide);
        EXPECT_EQ (parsed.pairs[0].entry.result.dominance, p.entry.result.dominance);
        EXPECT_EQ (parsed.pairs[0].entry.result.midSidePair, p.entry.result.midSidePair);
        EXPECT_EQ (parsed.pairs[0].entry.windowEntries[0].second.frames, 10);
        EXPECT_EQ (parsed.pairs[0].entry.envelope.lags, (std::vector<int> { 8, -16 }));
    }
}

// A number that is not finite would reach the pair matrix and every delay built on it: the
// record goes, the rest of the block stays.
TEST (ArchiveFormat, RecordsWithANumberThatIsNotFiniteAreDropped)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        std::function<void (CacheObj&, CacheEntry&)> edit;
        size_t objects, pairs;
    };
    // The bad number is put in the pair's result, an alternative lag, a window, the envelope or
    // the object, since a check on the main lag alone would let the others through. Each case
    // spoils one record and expects just that one to be missing.
    const Case cases[] = {
        { "clean", [] (CacheObj&, CacheEntry&) {}, 1, 2 },
        { "NaN lag", [&] (CacheObj&, CacheEntry& e) { e.result.lag = nan; }, 1, 1 },
        { "infinite similarity", [&] (CacheObj&, CacheEntry& e) { e.result.similarity = inf; }, 1, 1 },
        { "-infinite sharpness", [&] (CacheObj&, CacheEntry& e) { e.result.sharpness = -inf; }, 1, 1 },
        { "NaN alternative lag", [&] (CacheObj&, CacheEntry& e) { e.result.lagAlternatives[2].lag = (float) nan; }, 1, 1 },
        { "NaN window lag", [&] (CacheObj&, CacheEntry& e) { e.windowEntries[0].second.lag = nan; }, 1, 1 },
        { "infinite window centre", [&] (CacheObj&, CacheEntry& e) { e.windowEntries[0].first = inf; }, 1, 1 },
        { "NaN envelope correlation", [&] (CacheObj&, CacheEntry& e) { e.envelope.corr[1] = nan; }, 1, 1 },
        { "object with a NaN L/R lag", [&] (CacheObj& o, CacheEntry&) { o.loadLr.lag = nan; }, 0, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CacheObj o;
        o.sourceId = "src";
        o.contentHash = 7;
        // The damaged pair is written before the clean one, so the reader has to step over it
        // correctly to reach the clean one.
        CachePair damaged, clean;
        for (auto* p : { &damaged, &clean })
        {
            p->entry.result.pairClass = 2;
            p->entry.result.lag = 4.0;
            p->entry.windowEntries.push_back ({ 48000.0, PairResult { 4.0, 1, 0.5, 9.0, 10 } });
            p->entry.envelope.corr = { 0.1, 0.2, 0.3 };
        }
        // Marks the clean pair, so the last check can tell which of the two came back.
        clean.offset = 1;
        c.edit (o, damaged.entry);
        const auto built = buildCacheBlock ({ o }, { damaged, clean });
        const auto parsed = parseCacheBlock (built.bytes.data(), built.bytes.size());
        // Still intact: a bad number costs its record, not the block.
        ASSERT_TRUE (parsed.intact);
        EXPECT_EQ (parsed.objects.size(), c.objects);
        EXPECT_EQ (parsed.pairs.size(), c.pairs);
        // Three records go in, one object and two pairs, so the counter must equal what is
        // missing. For a NaN lag that is 3 - 1 - 1 = 1, and for the clean case 0.
        EXPECT_EQ (parsed.notFinite, (int) (3 - c.objects - c.pairs));
        if (! parsed.pairs.empty())
        {
            EXPECT_EQ (parsed.pairs.back().offset, 1);
        }
    }
}
