/*
 * Turns cached analysis results into a block of bytes and back. The templates pairFields and
 * robustFields fix each field's offset once, and the Io object passed in decides whether a walk
 * over the fields writes, reads or tests for finite numbers. buildCacheBlock writes a header, then
 * the objects behind their count, then the pairs behind theirs. parseCacheBlock walks the same
 * order, checks counts against the bytes left, and sorts out records that are not finite or that
 * fail the rules for unmarked ones. The offsets are the stored format: moving one makes existing
 * blocks read wrongly.
 */
#include "shell/ArchiveCacheBlock.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace ksm::archive
{
namespace
{
    /** Puts or gets each field of an image at its offset; `size` bounds the reads. */
    struct ImageOut
    {
        juce::uint8* p;
        void f64 (int at, const double& v) const
        {
            // The bit pattern goes out low byte first by shifting, so the image does not depend on
            // the byte order of the machine.
            juce::uint64 u;
            std::memcpy (&u, &v, 8);
            for (int i = 0; i < 8; ++i)
                p[at + i] = (juce::uint8) (u >> (8 * i));
        }
        void f32 (int at, const float& v) const
        {
            juce::uint32 u;
            std::memcpy (&u, &v, 4);
            for (int i = 0; i < 4; ++i)
                p[at + i] = (juce::uint8) (u >> (8 * i));
        }
        void i32 (int at, const int& v) const
        {
            const auto u = (juce::uint32) v;
            for (int i = 0; i < 4; ++i)
                p[at + i] = (juce::uint8) (u >> (8 * i));
        }
        void u8 (int at, const bool& v) const { p[at] = v ? 1 : 0; }
        // Clamped before the cast so that a large value cannot wrap round to the other sign: 200
        // is stored as 127, and -1 as 0xFF.
        void s8 (int at, const int& v) const { p[at] = (juce::uint8) (juce::int8) juce::jlimit (-128, 127, v); }
    };

    // Reads a field when it lies wholly inside `size`, and otherwise leaves the target untouched,
    // so a short image keeps the defaults of the result it is read into. With size 200, the f64 at
    // 192 just fits, while the one at 200 would need 208 bytes and is passed over.
    struct ImageIn
    {
        const juce::uint8* p;
        int size;
        bool fits (int at, int n) const noexcept { return at + n <= size; }
        // Does no bounds check of its own; callers ask fits() first. `n` may be at most 8.
        juce::uint64 raw (int at, int n) const noexcept
        {
            juce::uint64 u = 0;
            for (int i = 0; i < n; ++i)
                u |= (juce::uint64) p[at + i] << (8 * i);
            return u;
        }
        void f64 (int at, double& v) const
        {
            if (! fits (at, 8))
                return;
            const auto u = raw (at, 8);
            std::memcpy (&v, &u, 8);
        }
        void f32 (int at, float& v) const
        {
            if (! fits (at, 4))
                return;
            const auto u = (juce::uint32) raw (at, 4);
            std::memcpy (&v, &u, 4);
        }
        void i32 (int at, int& v) const
        {
            // The step through a signed 32-bit type brings the sign back: 0xFFFFFFFF reads as -1.
            if (fits (at, 4))
                v = (int) (juce::int32) (juce::uint32) raw (at, 4);
        }
        void u8 (int at, bool& v) const
        {
            // Any non-zero byte reads as true, although ImageOut writes just 0 or 1. Rules that
            // care about the exact byte must look at the image itself.
            if (fits (at, 1))
                v = p[at] != 0;
        }
        void s8 (int at, int& v) const
        {
            if (fits (at, 1))
                v = (int) (juce::int8) p[at];
        }
    };

    /** The PairResult fields at `base`. */
    template <typename Io, typename P>
    void pairFields (const Io& io, int base, P& r)
    {
        // Leaves bytes 12 to 15 and 36 to 39 after `base` unused, which makes up the 40 bytes of a
        // pair image. `P` is const when writing or checking and non-const when reading, so one
        // list serves them all.
        io.f64 (base + 0, r.lag);
        io.i32 (base + 8, r.polarity);
        io.f64 (base + 16, r.similarity);
        io.f64 (base + 24, r.sharpness);
        io.i32 (base + 32, r.frames);
    }

    /** The own-source lags live in padding bytes, which every older writer left zero: an
        older image reads as not measured (polarity 0), and older readers skip them. */
    template <typename Io, typename R>
    void ownSourceFields (const Io& io, R& r)
    {
        // Each offset falls in a gap that robustFields leaves. For example, polarity takes bytes 8
        // to 11 and similarity starts at 16, so ownSourceA.lag has 12 to 15 to itself. Bytes 228
        // and 252 are the same two gaps inside the pair image at 216.
        io.f32 (12, r.ownSourceA.lag);
        io.f32 (36, r.ownSourceA.similarity);
        io.f32 (52, r.ownSourceA.sharpness);
        io.f32 (84, r.ownSourceB.lag);
        io.f32 (156, r.ownSourceB.similarity);
        io.f32 (164, r.ownSourceB.sharpness);
        io.s8 (65, r.ownSourceA.polarity);
        io.s8 (66, r.ownSourceB.polarity);
        io.f32 (260, r.ownSourceA.standout);
        io.f32 (348, r.ownSourceB.standout);
        io.u8 (77, r.ownSourceA.overGroup);
        io.u8 (78, r.ownSourceB.overGroup);
        io.f32 (228, r.ownSourceA.pairLag);
        io.f32 (252, r.ownSourceB.pairLag);
    }

    /** The one layout of a RobustResult image, for writing and reading alike. */
    template <typename Io, typename R>
    void robustFields (const Io& io, R& r)
    {
        // A new field needs bytes that neither this list nor ownSourceFields uses, and must also
        // stay off byte 163, which holds the mark of kOwnRecordAt.
        pairFields (io, 0, r); // a RobustResult image starts as a PairResult's
        io.f64 (40, r.spread);
        io.i32 (48, r.windows);
        io.f64 (56, r.confidence);
        io.u8 (64, r.weakPeak);
        io.i32 (68, r.pairClass);
        io.i32 (72, r.confidentWindows);
        io.u8 (76, r.evenOdd);
        io.i32 (80, r.reason);
        io.f64 (88, r.majorityLag);
        io.f64 (96, r.majorityShare);
        io.f64 (104, r.nearZeroShare);
        io.i32 (112, r.majorityCount);
        io.u8 (116, r.repeaked);
        io.u8 (120, r.env.ok);
        io.u8 (121, r.env.confident);
        io.f64 (128, r.env.lag);
        io.f64 (136, r.env.zScore);
        io.f64 (144, r.env.share);
        io.i32 (152, r.env.windows);
        io.u8 (160, r.envGuided);
        io.u8 (161, r.farWeak);
        io.u8 (162, r.midSidePair);
        io.f64 (168, r.msSimilarity);
        io.f64 (176, r.msSharpness);
        io.f64 (184, r.dominance);
        io.f64 (192, r.zeroSharpness);
        io.f64 (200, r.levelBaseline);
        io.f64 (208, r.lagBeforeEnvelope);
        pairFields (io, 216, r.plain);
        io.i32 (256, r.plainClass);
        io.f64 (264, r.lagBeforeFine);
        io.u8 (272, r.attackOrder.measured);
        io.u8 (273, r.attackOrder.sure);
        io.i32 (276, r.attackOrder.attacks);
        io.i32 (280, r.attackOrder.firstInA);
        io.i32 (284, r.attackOrder.firstInB);
        io.f64 (288, r.attackOrder.lag);
        io.f64 (296, r.attackOrder.error);
        io.f64 (304, r.attackOrder.otherSideError);
        io.u8 (312, r.shapeMeasured);
        io.f64 (320, r.shapeCorrelation);
        io.f64 (328, r.shapeLag);
        io.f64 (336, r.shapePeakRatio);
        io.i32 (344, r.shapeBands);
        io.i32 (352, r.bleedBand);
        io.f64 (360, r.bleedLoHz);
        io.f64 (368, r.bleedHiHz);
        for (int i = 0; i < 3; ++i)
        {
            auto& a = r.lagAlternatives[(size_t) i];
            // Seven 4-byte fields make 28 bytes, so the three alternatives start at 376, 404 and
            // 432 and end at 460, where their count follows. All three are stored, whatever the
            // count says.
            const int b = 376 + 28 * i;
            io.f32 (b + 0, a.lag);
            io.f32 (b + 4, a.similarity);
            io.f32 (b + 8, a.sharpness);
            io.f32 (b + 12, a.loHz);
            io.f32 (b + 16, a.hiHz);
            io.i32 (b + 20, a.polarity);
            io.i32 (b + 24, a.kind);
        }
        io.i32 (460, r.lagAlternativeCount);
        auto& t = r.attackTime;
        io.u8 (464, t.checked);
        io.u8 (465, t.sure);
        io.u8 (466, t.fromAttacks);
        io.u8 (467, t.fineGcc);
        io.u8 (468, t.confirmed);
        io.u8 (469, t.heardMode);
        io.u8 (470, t.fromLowBand);
        io.i32 (472, t.attackTotal);
        io.i32 (476, t.attackPaired);
        io.i32 (480, t.gccPolarity);
        io.i32 (484, t.lowBandPolarity);
        io.f32 (488, t.attackMedian);
        io.f32 (492, t.attackMad);
        io.f32 (496, t.gccLag);
        io.f32 (500, t.sumDryDb);
        io.f32 (504, t.sumGccDb);
        io.f32 (508, t.sumChosenDb);
        io.f32 (512, t.scoreGcc);
        io.f32 (516, t.scoreAttacks);
        io.f32 (520, t.scoreLow);
        // Ends at byte 528, the full image length. A field placed after it needs a larger
        // kRobustImageBytes.
        io.f32 (524, t.lowBandLag);
        ownSourceFields (io, r);
    }

    /** Clears `ok` at the first field that is not a finite number. */
    struct FiniteCheck
    {
        // A pointer, because the checker is passed by const reference and its methods are const,
        // yet they must change the caller's flag.
        bool* ok;
        void f64 (int, const double& v) const { *ok = *ok && std::isfinite (v); }
        void f32 (int, const float& v) const { *ok = *ok && std::isfinite (v); }
        void i32 (int, const int&) const {}
        void u8 (int, const bool&) const {}
        void s8 (int, const int&) const {}
    };

    // Walks the same field list as the writer and reader, so a floating-point field added there is
    // checked here without further work.
    bool allFinite (const RobustResult& r)
    {
        bool ok = true;
        robustFields (FiniteCheck { &ok }, r);
        return ok;
    }

    // Covers the result, each window's centre and image, and the envelope's correlations. The
    // envelope's lags are stored as integers and need no test.
    bool allFinite (const CacheEntry& e)
    {
        bool ok = allFinite (e.result);
        for (const auto& [centre, w] : e.windowEntries)
        {
            ok = ok && std::isfinite (centre);
            pairFields (FiniteCheck { &ok }, 0, w);
        }
        for (const auto v : e.envelope.corr)
            ok = ok && std::isfinite (v);
        return ok;
    }

    /** A padding byte of every image this build writes into the block. Older blocks hold 0
        there; a record that carries it was measured as it stands and is kept whole, where
        the rules for older records would drop it (Mid/Side flags, far stereo lags, a
        dominance of 0). */
    constexpr int kOwnRecordAt = 163;

    // Differs from writeRobustImage in the mark alone. The mark is set after the fields are
    // written, and no field uses that byte.
    void writeOwnImage (ByteWriter& w, const RobustResult& r)
    {
        std::array<juce::uint8, kRobustImageBytes> image {};
        robustFields (ImageOut { image.data() }, r);
        image[(size_t) kOwnRecordAt] = 1;
        w.bytes (image.data(), image.size());
    }

    // The size test comes first because an image of 163 bytes or fewer does not reach the mark.
    bool ownRecord (const juce::uint8* image, int size) noexcept { return size > kOwnRecordAt && image[kOwnRecordAt] == 1; }

    // Bytes of an object record without its id text and its two images: id length, start, end,
    // hash, channels and two flag bytes, 38 in all. The parser uses it as the smallest possible
    // record, so it must change together with the record.
    constexpr size_t kObjectFixedBytes = 8 + 8 + 8 + 8 + 4 + 2;
    // Bytes of a pair record without its result image and lists: two hashes, offset and window key
    // (28), the window count (8), envelope range and windows (8), and the two list counts (16), 60
    // in all.
    constexpr size_t kPairFixedBytes = 8 + 8 + 8 + 4 + 8 + 4 + 4 + 8 + 8;
} // namespace

void writeRobustImage (ByteWriter& w, const RobustResult& r)
{
    std::array<juce::uint8, kRobustImageBytes> image {};
    robustFields (ImageOut { image.data() }, r);
    w.bytes (image.data(), image.size());
}

RobustResult readRobustImage (const juce::uint8* image, int size)
{
    // A `size` above 528 is cut to 528 and a negative one to 0, which leaves the defaults. The
    // caller must own that many readable bytes.
    RobustResult r;
    robustFields (ImageIn { image, juce::jlimit (0, (int) kRobustImageBytes, size) }, r);
    // Later code indexes the alternatives by this count.
    r.lagAlternativeCount = juce::jlimit (0, 3, r.lagAlternativeCount);
    // A polarity byte other than +1 or -1 (damage) leaves that side not measured.
    for (auto* o : { &r.ownSourceA, &r.ownSourceB })
        if (o->polarity != 1 && o->polarity != -1)
            *o = OwnSourceLag {};
    return r;
}

void writePairImage (ByteWriter& w, const PairResult& r)
{
    std::array<juce::uint8, kPairImageBytes> image {};
    pairFields (ImageOut { image.data() }, 0, r);
    w.bytes (image.data(), image.size());
}

PairResult readPairImage (const juce::uint8* image)
{
    PairResult r;
    // There is no length to check against here: the caller must make sure that 40 bytes can be
    // read at `image`.
    pairFields (ImageIn { image, kPairImageBytes }, 0, r);
    return r;
}

//==============================================================================
BuiltCache buildCacheBlock (const std::vector<CacheObj>& objects, const std::vector<CachePair>& pairs, size_t maxBytes)
{
    BuiltCache b;
    ByteWriter w (b.bytes);
    w.i32 (kCacheMagic);
    w.i32 (kCacheVersion);
    w.i32 (kRobustImageBytes);
    w.i32 (kPairImageBytes);
    const auto objectCountAt = w.size();
    // Holds the place of the object count, which is not known until the loop has decided which
    // records fit.
    w.i64 (0);

    for (const auto& o : objects)
    {
        // An id of 36 bytes needs 38 + 36 + 1056 = 1130 bytes. The extra 8 in the test below keeps
        // room for the pair count, which is written even when no pair fits. A record that is too
        // big is skipped rather than ending the loop, since a later, smaller one may still fit.
        const auto need = kObjectFixedBytes + o.sourceId.size() + 2 * (size_t) kRobustImageBytes;
        if (b.objects >= kMaxCacheObjects || w.size() + need + 8 > maxBytes)
        {
            ++b.leftOut;
            continue;
        }
        w.i64 ((juce::int64) o.sourceId.size());
        w.bytes (o.sourceId.data(), o.sourceId.size());
        w.i64 (o.sourceStart);
        w.i64 (o.sourceEnd);
        w.u64 (o.contentHash);
        w.i32 (o.channels);
        // Both slots carry the load-time analysis.
        writeOwnImage (w, o.loadLr);
        // The parser reads the first slot into lr and this one into loadLr, so after a round trip
        // both hold loadLr, and o.lr is not stored.
        writeOwnImage (w, o.loadLr);
        w.u8 (o.stereo ? 1 : 0);
        w.u8 (o.multichannelMidSide ? 1 : 0);
        ++b.objects;
    }
    const auto pairCountAt = w.size();
    w.i64 (0);

    for (const auto& p : pairs)
    {
        const auto& e = p.entry;
        // A window takes 48 bytes: 8 for its centre and 40 for its image. With 10 windows, 100
        // correlations and 100 lags the record needs 60 + 528 + 480 + 800 + 400 = 2268 bytes. The
        // list limits tested below are the parser's own: it gives up the whole block on a list
        // over them, so one such entry would cost all the others.
        const auto need = kPairFixedBytes + (size_t) kRobustImageBytes + 48 * e.windowEntries.size()
                          + 8 * e.envelope.corr.size() + 4 * e.envelope.lags.size();
        if (b.pairs >= kMaxCachePairs || (juce::int64) e.windowEntries.size() > kMaxPairWindows
            || (juce::int64) e.envelope.corr.size() > kMaxEnvValues || (juce::int64) e.envelope.lags.size() > kMaxEnvValues
            || w.size() + need > maxBytes)
        {
            ++b.leftOut;
            continue;
        }
        w.u64 (p.hashA);
        w.u64 (p.hashB);
        w.i64 (p.offset);
        w.i32 (p.windowKey);
        writeOwnImage (w, e.result);
        w.i64 ((juce::int64) e.windowEntries.size());
        for (const auto& [centre, r] : e.windowEntries)
        {
            w.f64 (centre);
            writePairImage (w, r);
        }
        w.i32 (e.envelope.range);
        w.i32 (e.envelope.windows);
        w.i64 ((juce::int64) e.envelope.corr.size());
        for (const auto v : e.envelope.corr)
            w.f64 (v);
        w.i64 ((juce::int64) e.envelope.lags.size());
        for (const auto v : e.envelope.lags)
            w.i32 (v);
        ++b.pairs;
    }

    // Overwrites the 8 zero bytes kept at `at`, low byte first, without changing the block's
    // length.
    const auto put = [&b] (size_t at, juce::int64 v)
    {
        for (int i = 0; i < 8; ++i)
            b.bytes[at + (size_t) i] = (juce::uint8) ((juce::uint64) v >> (8 * i));
    };
    put (objectCountAt, b.objects);
    put (pairCountAt, b.pairs);
    return b;
}

ParsedCache parseCacheBlock (const juce::uint8* bytes, size_t length)
{
    // Records gather in local vectors and move into `out` at the very end, so an early return
    // leaves intact false and both lists empty. notFinite may already have counted some.
    ParsedCache out;
    if (bytes == nullptr)
        return out;
    ByteCursor c (bytes, bytes + length);

    juce::int32 magic = 0, version = 0, rrSize = 0, prSize = 0;
    juce::int64 objectCount = 0;
    // The result image may have any length from 200 to 528, and the block's own length is used
    // from here on. The pair image must match exactly.
    if (! c.i32 (magic) || magic != kCacheMagic || ! c.i32 (version) || version != kCacheVersion || ! c.i32 (rrSize)
        || rrSize < kMinRobustImageBytes || rrSize > kRobustImageBytes || ! c.i32 (prSize) || prSize != kPairImageBytes
        || ! c.i64 (objectCount) || objectCount < 0 || objectCount > kMaxCacheObjects)
        return out;
    const auto rr = (size_t) rrSize;

    // No count is trusted beyond the records the bytes left could hold.
    if ((juce::uint64) objectCount > c.left() / (kObjectFixedBytes + 2 * rr))
        return out;
    std::vector<CacheObj> objects;
    objects.reserve ((size_t) objectCount);
    for (juce::int64 i = 0; i < objectCount; ++i)
    {
        juce::int64 idLength = 0;
        if (! c.i64 (idLength) || idLength < 0 || (juce::uint64) idLength > c.left())
            return out;
        CacheObj o;
        o.sourceId.assign (reinterpret_cast<const char*> (c.position()), (size_t) idLength);
        c.skip ((size_t) idLength);
        // One test covers everything after the id, so the reads below need no check each.
        if (c.left() < 8 + 8 + 8 + 4 + 2 * rr + 2)
            return out;
        c.i64 (o.sourceStart);
        c.i64 (o.sourceEnd);
        c.u64 (o.contentHash);
        c.i32 (o.channels);
        // Kept from before the skip because the drop rules look at raw bytes of both images.
        const auto* first = c.position();
        const auto* second = first + rr;
        o.lr = readRobustImage (first, rrSize);
        o.loadLr = readRobustImage (second, rrSize);
        c.skip (2 * rr);
        juce::uint8 stereo = 0, ms = 0;
        c.u8 (stereo);
        c.u8 (ms);
        o.stereo = (stereo & 1) != 0;
        o.multichannelMidSide = (ms & 1) != 0;

        // Applies when the second image lacks the mark. Byte 162 is midSidePair, in range because
        // rrSize is at least 200. The lag rule needs a full-size image: an unmarked two-channel
        // stereo object with a lag of 12.5 is dropped at 528 bytes but passes this rule at 400.
        const bool drop = ! ownRecord (second, rrSize)
                          && (first[162] != 0 || o.multichannelMidSide || (second[162] & 1) != 0
                              || (rrSize == kRobustImageBytes && o.channels == 2 && o.stereo && std::abs (o.loadLr.lag) > 12.0));
        // Finiteness is tested first, so a record that fails both tests is counted. One dropped by
        // the rules alone is not. Either way the cursor is already past it and parsing goes on.
        if (! allFinite (o.lr) || ! allFinite (o.loadLr))
            ++out.notFinite;
        else if (! drop)
            objects.push_back (std::move (o));
    }

    juce::int64 pairCount = 0;
    if (! c.i64 (pairCount) || pairCount < 0 || pairCount > kMaxCachePairs
        || (juce::uint64) pairCount > c.left() / (kPairFixedBytes + rr))
        return out;
    std::vector<CachePair> pairs;
    pairs.reserve ((size_t) pairCount);
    for (juce::int64 i = 0; i < pairCount; ++i)
    {
        CachePair p;
        // Covers the 28 bytes of keys, the image and the window count. The lists after them are
        // checked one by one.
        if (c.left() < 28 + rr + 8)
            return out;
        c.u64 (p.hashA);
        c.u64 (p.hashB);
        c.i64 (p.offset);
        c.i32 (p.windowKey);
        const auto* image = c.position();
        p.entry.result = readRobustImage (image, rrSize);
        c.skip (rr);

        juce::int64 windows = 0;
        c.i64 (windows);
        // The division by 48 also guarantees the 40 bytes that readPairImage takes unchecked in
        // the loop below.
        if (windows < 0 || windows > kMaxPairWindows || (juce::uint64) windows > c.left() / 48)
            return out;
        p.entry.windowEntries.resize ((size_t) windows);
        for (auto& [centre, r] : p.entry.windowEntries)
        {
            c.f64 (centre);
            r = readPairImage (c.position());
            c.skip (kPairImageBytes);
        }

        juce::int64 corr = 0, lags = 0;
        if (! c.i32 (p.entry.envelope.range) || ! c.i32 (p.entry.envelope.windows) || ! c.i64 (corr) || corr < 0
            || corr > kMaxEnvValues || (juce::uint64) corr > c.left() / 8)
            return out;
        p.entry.envelope.corr.resize ((size_t) corr);
        for (auto& v : p.entry.envelope.corr)
            c.f64 (v);
        // The lag count is read and bounded by itself; nothing here requires it to equal the
        // correlation count.
        if (! c.i64 (lags) || lags < 0 || lags > kMaxEnvValues || (juce::uint64) lags > c.left() / 4)
            return out;
        p.entry.envelope.lags.resize ((size_t) lags);
        for (auto& v : p.entry.envelope.lags)
        {
            juce::int32 l = 0;
            c.i32 (l);
            v = l;
        }

        const auto& r = p.entry.result;
        // True for a shortened image whose weakPeak byte is exactly 1 and whose reason is not 7.
        const bool weakCut = rrSize < kRobustImageBytes && r.weakPeak && image[64] == 1 && r.reason != 7;
        // A marked record is kept whatever its values. An unmarked one must pass weakCut, have
        // byte 162 at zero, and be of class 2 or have a dominance other than 0: class 1 with
        // dominance 0 is dropped, class 2 with dominance 0 stays.
        const bool keep = ownRecord (image, rrSize) || (! weakCut && image[162] == 0 && (r.pairClass == 2 || r.dominance != 0.0));
        if (! allFinite (p.entry))
            ++out.notFinite;
        else if (keep)
            pairs.push_back (std::move (p));
    }

    // Reached when every record was read in full, even if some were dropped. Bytes after the last
    // pair are not looked at.
    out.intact = true;
    out.objects = std::move (objects);
    out.pairs = std::move (pairs);
    return out;
}
} // namespace ksm::archive
