/*
 * Writes heard masks as bytes and reads them back, and parses older live-result records. Both
 * readers fill a local object through their own byte cursor and hand over to the caller at the
 * end, so refused input leaves the caller's cursor and object alone. Stored counts are checked
 * before they size a container.
 */
#include "engine/LiveArchive.h"

#include "engine/ArchiveBytes.h"


namespace ksm::araLive
{
void appendI64 (std::vector<juce::uint8>& out, juce::int64 value) { archive::ByteWriter (out).i64 (value); }

void writeMask (std::vector<juce::uint8>& out, const HeardMask& mask)
{
    archive::ByteWriter w (out);
    // Each value takes 8 bytes, so a mask with n spans takes 16 + 16n: two spans make 48 bytes.
    w.i64 (mask.all ? 1 : 0);
    w.i64 ((juce::int64) mask.spans.size());
    for (const auto& [start, end] : mask.spans)
    {
        w.i64 (start);
        w.i64 (end);
    }
}

bool readMask (const juce::uint8*& cursor, const juce::uint8* end, HeardMask& mask)
{
    if (cursor == nullptr || end < cursor)
        return false;
    archive::ByteCursor c (cursor, end);
    juce::int64 all = 0, count = 0;
    if (! c.i64 (all) || ! c.i64 (count))
        return false;
    // The count is checked against the bytes present before anything is allocated.
    if (count < 0 || count >= kMaxStoredSpans + 1 || (juce::uint64) count > c.left() / 16)
        return false;

    HeardMask read;
    read.all = all != 0;
    read.spans.reserve ((size_t) count);
    const auto inRange = [] (juce::int64 v) { return v >= -kMaxSpanSample && v <= kMaxSpanSample; };
    for (juce::int64 i = 0; i < count; ++i)
    {
        juce::int64 a = 0, b = 0;
        // The count check above ensured 16 bytes for each span, so these two reads need no test of
        // their own.
        c.i64 (a);
        c.i64 (b);
        if (! inRange (a) || ! inRange (b))
            return false;
        read.spans.emplace_back (a, b);
    }
    mask = std::move (read);
    cursor = c.position();
    return true;
}

bool readBlob (const juce::uint8*& cursor, const juce::uint8* end, FrozenBlob& blob)
{
    if (cursor == nullptr || end < cursor || end - cursor < 8)
        return false;
    archive::ByteCursor c (cursor, end);
    // One byte of the 8-byte header is used, bits 0 to 3: a value of 5 sets flagA and
    // carriesResult.
    const auto flags = cursor[0];
    FrozenBlob b;
    b.flagA = (flags & 1) != 0;
    b.flagB = (flags & 2) != 0;
    b.carriesResult = (flags & 4) != 0;
    b.insideFile = (flags & 8) != 0;
    if (! b.carriesResult)
    {
        cursor += 8;
        blob = std::move (b);
        return true;
    }
    // The 56 bytes reach through the weak-peak value: 8 header, 8 lag, 4 polarity, 4 skipped, then
    // four values of 8. What follows may be absent.
    if (end - cursor < 56)
        return false;

    c.skip (8);
    juce::int32 polarity = 0;
    juce::int64 pairClass = 0, weak = 0, applied = 0;
    c.f64 (b.result.lag);
    c.i32 (polarity);
    c.skip (4);
    c.f64 (b.result.confidence);
    c.f64 (b.result.similarity);
    c.i64 (pairClass);
    b.result.polarity = polarity;
    b.result.pairClass = (int) pairClass;
    if (c.i64 (weak))
        b.result.weakPeak = weak != 0;
    if (c.i64 (applied))
        b.curve.applied = applied != 0;
    c.f64 (b.curve.fs);
    c.f64 (b.curve.meanCoherence);
    c.f64 (b.curve.maxAbsAngle);
    c.f64 (b.curve.gainDb);
    c.f64 (b.curve.maxAngleHz);
    c.f64 (b.curve.limitHz);

    juce::uint64 angles = 0;
    c.u64 (angles);
    if (angles > kMaxBlobValues)
        return false;
    b.curve.angles.assign ((size_t) angles, 0.0);
    for (auto& a : b.curve.angles)
        c.f64 (a);
    // The bin count is derived from the angles. With none it is 0, which frozenSpecState shows as
    // 3 unless a filter is applied.
    b.curve.confidentBins = (juce::int32) angles;

    juce::uint64 profile = 0;
    c.u64 (profile);
    if (profile > kMaxBlobValues)
        return false;
    b.curve.profile.assign ((size_t) profile, 0.0f);
    for (auto& v : b.curve.profile)
    {
        double d = 0.0;
        c.f64 (d);
        v = (float) d;
    }
    cursor = c.position();
    blob = std::move (b);
    return true;
}
} // namespace ksm::araLive
