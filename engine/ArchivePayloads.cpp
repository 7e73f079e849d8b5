// The two payloads the engine builds and parses for the document archive: the
// thumbnail memo and the spectral measurements. Both are read as hostile bytes:
// every count is checked against what is left before anything is allocated.
#include "engine/AlignmentEngine.h"

#include "engine/ArchiveBytes.h"
#include "engine/ArchiveHold.h"
#include "spectral/PhaseMeasure.h"
#include "base/Log.h"

#include <cmath>

namespace ksm
{
namespace
{
    /** Most values per thumbnail vector, and most entries read from one payload. */
    constexpr juce::int32 kMaxThumbValues = 4096;
    constexpr int kMaxThumbEntries = 200000;
    /** Bytes of one measurement record: key, five counters, nudge, 14 floats per bin. */
    constexpr size_t kMeasureRecordBytes = 8 + 4 * 5 + 8 + (size_t) kPhaseBins * 14 * 4;
    // With kPhaseBins at 4097 a record takes 36 header bytes plus 4097 * 56 = 229468. A changed
    // bin count or field list stops the build here, because importMeas would no longer match
    // records already stored.
    static_assert (kMeasureRecordBytes == 229468);
    // Written in place of a nudge when measureNudge has none for the key. importMeas recognises it
    // with isnan and then stores no nudge.
    constexpr juce::uint64 kQuietNaN = 0x7FF8000000000000ull;

    // Maps 0..1 to a byte: 0.5 gives 127.5, rounded to 128, and reads back as 128 / 255 = 0.502.
    // Values outside the range are clamped, so 1.2 (306) becomes 255.
    juce::uint8 thumbByte (float v) noexcept
    {
        // Only NaN differs from itself. It has to go before the cast, since converting NaN to an
        // integer type is undefined.
        if (! (v == v))
            return 0;
        const float scaled = std::nearbyint (v * 255.0f); // ties to even in the default rounding mode
        return (juce::uint8) juce::jlimit (0.0f, 255.0f, scaled);
    }

    /** Reads a thumbnail vector: false (nothing read) for a count below 0, above the
        limit or past the end, which ends the payload. */
    bool thumbVector (archive::ByteCursor& c, std::vector<float>& out)
    {
        juce::int32 n = 0;
        // Each value takes one byte, so a count larger than the bytes left cannot be real. The
        // negative test comes before the cast to size_t, which would turn -1 into a huge count,
        // and all tests come before the resize.
        if (! c.i32 (n) || n < 0 || n > kMaxThumbValues || (size_t) n > c.left())
            return false;
        out.resize ((size_t) n);
        for (auto& v : out)
        {
            juce::uint8 b = 0;
            c.u8 (b);
            v = (float) b / 255.0f;
        }
        return true;
    }

    // Indexes every vector up to kPhaseBins without looking at its size, so the measure must
    // already have full-sized vectors.
    bool allFinite (const PhaseMeasure& m) noexcept
    {
        const auto finite = [] (double v) { return std::isfinite (v); };
        for (int k = 0; k < kPhaseBins; ++k)
        {
            if (! finite (m.cross[(size_t) k].real()) || ! finite (m.cross[(size_t) k].imag()) || ! finite (m.powRef[(size_t) k])
                || ! finite (m.powTarget[(size_t) k]) || ! finite (m.blockPhasors[(size_t) k].real())
                || ! finite (m.blockPhasors[(size_t) k].imag()))
                return false;
            for (int h = 0; h < 2; ++h)
                if (! finite (m.halfCross[(size_t) h][(size_t) k].real()) || ! finite (m.halfCross[(size_t) h][(size_t) k].imag())
                    || ! finite (m.halfPowRef[(size_t) h][(size_t) k]) || ! finite (m.halfPowTarget[(size_t) h][(size_t) k]))
                    return false;
        }
        return true;
    }

    // exportMeas indexes each vector up to kPhaseBins and writes records of one fixed size, so a
    // measure with any other vector length must be left out beforehand.
    bool wellFormed (const PhaseMeasure& m) noexcept
    {
        const auto bins = (size_t) kPhaseBins;
        bool ok = m.cross.size() == bins && m.powRef.size() == bins && m.powTarget.size() == bins
                  && m.blockPhasors.size() == bins;
        for (int h = 0; h < 2; ++h)
            ok = ok && m.halfCross[(size_t) h].size() == bins && m.halfPowRef[(size_t) h].size() == bins
                 && m.halfPowTarget[(size_t) h].size() == bins;
        return ok;
    }
} // namespace

// Layout: an int32 entry count, then per entry the id with its zero byte, two int64, and two
// vectors, each an int32 count followed by one byte per value. The count is written as 0 first and
// patched at the end, because the loop may stop early at the byte budget or the entry limit. Only
// whole entries are written.
std::vector<juce::uint8> AlignmentEngine::exportEnv (size_t maxBytes) const
{
    std::vector<juce::uint8> out;
    out.reserve (256);
    archive::ByteWriter w (out);
    w.i32 (0);
    juce::int32 count = 0;

    const ArchiveHold sl (stateLock);
    for (const auto& [key, env] : envelopes)
    {
        const auto& [peak, rms] = env;
        // Longer vectors are cut to the limit thumbVector accepts; a larger count would make
        // importEnv give up on this entry and all after it.
        const auto n1 = std::min (peak.size(), (size_t) kMaxThumbValues), n2 = std::min (rms.size(), (size_t) kMaxThumbValues);
        // The size test below adds the id, its zero byte, 16 bytes for the two int64, 8 for the
        // two counts and the values. A 10-byte id with two vectors of 100 needs 10 + 1 + 16 + 8 +
        // 200 = 235 bytes.
        const auto& id = std::get<0> (key);
        // The reader takes a string up to its first zero byte.
        if (id.find ('\0') != std::string::npos || count >= kMaxThumbEntries
            || out.size() + id.size() + 1 + 16 + 8 + n1 + n2 > maxBytes)
            break;
        w.string (juce::String::fromUTF8 (id.c_str(), (int) id.size()));
        w.i64 (std::get<1> (key));
        w.i64 (std::get<2> (key));
        w.i32 ((juce::int32) n1);
        for (size_t i = 0; i < n1; ++i)
            w.u8 (thumbByte (peak[i]));
        w.i32 ((juce::int32) n2);
        for (size_t i = 0; i < n2; ++i)
            w.u8 (thumbByte (rms[i]));
        ++count;
    }
    // Overwrites the four placeholder bytes in the writer's little-endian order: 300 becomes 2C 01
    // 00 00.
    for (int i = 0; i < 4; ++i)
        out[(size_t) i] = (juce::uint8) ((juce::uint32) count >> (8 * i));
    return out;
}

// Entries are stored as they are parsed, replacing an envelope with the same key, so those before
// a damaged one are kept. A null pointer or a payload under four bytes leaves count at 0 and
// restores nothing.
void AlignmentEngine::importEnv (const juce::uint8* bytes, size_t length)
{
    archive::ByteCursor c (bytes, bytes + (bytes != nullptr ? length : 0));
    juce::int32 count = 0;
    c.i32 (count);
    int done = 0;

    const ArchiveHold sl (stateLock);
    while (done < kMaxThumbEntries && done < count && c.left() > 0)
    {
        juce::String id;
        juce::int64 start = 0, end = 0;
        std::vector<float> peak, rms;
        if (! c.string (id))
            break;
        // These reads go unchecked: if one fails, fewer than 8 bytes are left, too few for the two
        // vector counts that follow, so a thumbVector call fails and the entry is not stored.
        c.i64 (start);
        c.i64 (end);
        if (! thumbVector (c, peak))
            break;
        if (! thumbVector (c, rms))
            break;
        envelopes[{ id.toStdString(), start, end }] = { std::move (peak), std::move (rms) };
        ++done;
    }
    log ("archive: restored " + juce::String (done) + " object thumbnail(s)");
    if (count > done)
        log ("archive: " + juce::String (count - done) + " object thumbnail(s) of " + juce::String (count)
             + (done < kMaxThumbEntries ? " damaged or cut" : " above the limit") + " -> dropped, drawn again from the audio");
}

//==============================================================================
std::vector<juce::uint8> AlignmentEngine::exportMeas (size_t maxBytes, int& records) const
{
    // A set, so a measurement shared by several objects is written once, and in ascending key
    // order.
    std::set<juce::uint64> keys;
    {
        const ArchiveHold sl (stateLock);
        for (const auto& [region, o] : objects)
            for (const auto k : { o.crossMeasureKey, o.lrMeasureKey })
                if (k > 1)
                    keys.insert (k);
    }
    // The shared pointers keep the measurements alive after cacheLock is released, so the long
    // encoding below runs without a lock. stateLock is released before cacheLock is taken; the two
    // are not nested here.
    std::vector<std::tuple<juce::uint64, std::shared_ptr<const PhaseMeasure>, double>> picked;
    {
        const ArchiveHold cl (cacheLock);
        for (const auto k : keys)
        {
            const auto m = measureCache.find (k);
            if (m == measureCache.end() || m->second == nullptr || ! wellFormed (*m->second))
                continue;
            const auto n = measureNudge.find (k);
            double nudge;
            if (n != measureNudge.end())
                nudge = n->second;
            else
                std::memcpy (&nudge, &kQuietNaN, 8);
            picked.emplace_back (k, m->second, nudge);
        }
    }

    std::vector<juce::uint8> out;
    out.reserve (std::max<size_t> (256, std::min (maxBytes, picked.size() * kMeasureRecordBytes)));
    archive::ByteWriter w (out);
    records = 0;
    for (const auto& [key, m, nudge] : picked)
    {
        // Stops before a record that would pass the budget: 500000 bytes hold two records
        // (458936), and records then reports 2.
        if (out.size() + kMeasureRecordBytes > maxBytes)
            break;
        w.u64 (key);
        w.i32 (kPhaseBins);
        w.i32 (m->frames);
        w.i32 (m->blocks);
        w.i32 (m->halfFrames[0]);
        w.i32 (m->halfFrames[1]);
        w.f64 (nudge);
        // Fourteen floats per bin, six for the whole and four for each half. importMeas reads them
        // in exactly this order.
        for (size_t k = 0; k < (size_t) kPhaseBins; ++k)
        {
            w.f32 ((float) m->cross[k].real());
            w.f32 ((float) m->cross[k].imag());
            w.f32 ((float) m->powRef[k]);
            w.f32 ((float) m->powTarget[k]);
            w.f32 ((float) m->blockPhasors[k].real());
            w.f32 ((float) m->blockPhasors[k].imag());
            for (size_t h = 0; h < 2; ++h)
            {
                w.f32 ((float) m->halfCross[h][k].real());
                w.f32 ((float) m->halfCross[h][k].imag());
                w.f32 ((float) m->halfPowRef[h][k]);
                w.f32 ((float) m->halfPowTarget[h][k]);
            }
        }
        ++records;
    }
    return out;
}

// There is no record count; records simply follow each other to the end. A different bin count
// ends the reading, since the length of such a record, and so the start of the next, is not known.
void AlignmentEngine::importMeas (const juce::uint8* bytes, size_t length)
{
    archive::ByteCursor c (bytes, bytes + (bytes != nullptr ? length : 0));
    int kept = 0, dropped = 0;
    while (c.left() > 0)
    {
        // Key and bin count take 12 bytes, so the rest of the record needs 229468 - 12 = 229456.
        // Once that is checked, no read below can fail, and their results are ignored.
        juce::uint64 key = 0;
        juce::int32 bins = 0;
        if (! c.u64 (key) || ! c.i32 (bins) || bins != kPhaseBins)
            break;
        // A record cut by the end is not filled up with zeros: it is dropped.
        if (c.left() < kMeasureRecordBytes - 12)
        {
            ++dropped;
            break;
        }
        auto m = std::make_shared<PhaseMeasure>();
        double nudge = 0.0;
        c.i32 (m->frames);
        c.i32 (m->blocks);
        c.i32 (m->halfFrames[0]);
        c.i32 (m->halfFrames[1]);
        c.f64 (nudge);
        const auto f = [&c]
        {
            float v = 0.0f;
            c.f32 (v);
            return (double) v;
        };
        for (size_t k = 0; k < (size_t) kPhaseBins; ++k)
        {
            // Each declarator is evaluated before the next, so the real part is read first, as it
            // was written.
            const auto cr = f(), ci = f();
            m->cross[k] = { cr, ci };
            m->powRef[k] = f();
            m->powTarget[k] = f();
            const auto pr = f(), pi = f();
            m->blockPhasors[k] = { pr, pi };
            for (size_t h = 0; h < 2; ++h)
            {
                const auto hr = f(), hi = f();
                m->halfCross[h][k] = { hr, hi };
                m->halfPowRef[h][k] = f();
                m->halfPowTarget[h][k] = f();
            }
        }
        // A NaN nudge is allowed, as it means none; an infinite one is damage. The cursor already
        // stands at the next record, so the loop can go on.
        if (! allFinite (*m) || std::isinf (nudge))
        {
            ++dropped;
            continue;
        }
        // The lock is taken per record and only for storing, not while parsing. A record without a
        // nudge leaves measureNudge as it is.
        const ArchiveHold cl (cacheLock);
        measureCache[key] = std::move (m);
        if (! std::isnan (nudge))
            measureNudge[key] = nudge;
        ++kept;
    }
    if (dropped > 0)
        log ("archive: " + juce::String (dropped) + " spectral measurement(s) damaged (cut or not finite) -> measured again");
    log ("archive: restored " + juce::String (kept) + " spectral measurement(s) - their audio is not read again");
}
} // namespace ksm
