/*
 * Turns the insert's settings, last result and phase curve into one little-endian chunk and back.
 * write() copies the shared values under the insert's result lock and streams them after releasing
 * it. read() parses into a separate ProcessorState and returns it only when all its checks pass,
 * so a damaged chunk never reaches the insert; applyTo() then copies in the parts that the chunk's
 * version holds. The field order in write() and read() must stay identical, as the chunk carries
 * no field names.
 */
#include "shell/ProcessorState.h"

#include "spectral/PhaseGraph.h"

#include <cmath>
#include <cstring>

namespace ksm
{
namespace
{
    /** Reads little-endian fields in order; the caller checks the room first. */
    class Fields
    {
    public:
        Fields (const void* data, size_t size) noexcept : bytes (static_cast<const juce::uint8*> (data)), size (size) {}

        size_t left() const noexcept { return size - pos; }
        juce::uint8 u8() noexcept { return bytes[pos++]; }
        bool flag() noexcept { return u8() != 0; }
        juce::int32 i32() noexcept { return (juce::int32) u32(); }
        float f32() noexcept
        {
            // Copies the bit pattern into the float; a cast would convert the integer's value
            // instead.
            const auto bits = u32();
            float v;
            std::memcpy (&v, &bits, sizeof (v));
            return v;
        }
        double f64() noexcept
        {
            const auto bits = juce::ByteOrder::littleEndianInt64 (bytes + pos);
            pos += 8;
            double v;
            std::memcpy (&v, &bits, sizeof (v));
            return v;
        }

    private:
        juce::uint32 u32() noexcept
        {
            const auto v = juce::ByteOrder::littleEndianInt (bytes + pos);
            pos += 4;
            return v;
        }

        const juce::uint8* bytes;
        size_t size, pos = 0;
    };

    size_t layoutBytes (juce::int32 version) noexcept
    {
        // Version 1 uses entry 0, and a version above kVersion uses the entry of kVersion. The
        // version must be at least 1, or the index wraps round.
        return ProcessorState::kLayoutBytes[(size_t) std::min (version, ProcessorState::kVersion) - 1];
    }

    /** A count that must be one of two lengths and whose items must fit in the bytes left. */
    bool countFits (juce::int32 count, juce::int32 full, size_t itemBytes, size_t left) noexcept
    {
        // The comparison with the two allowed lengths comes first, so a negative count fails
        // before the cast could turn it into a huge size.
        return (count == 0 || count == full) && (size_t) count * itemBytes <= left;
    }
} // namespace

//==============================================================================
void ProcessorState::write (StereoInsert& insert, float floatA, float floatB, juce::MemoryBlock& dest)
{
    // False means that the chunk replaces whatever dest held instead of being appended.
    juce::MemoryOutputStream out (dest, false);

    // Only finite values go out, so that every chunk written reads back.
    const float trim = insert.trim.load();
    out.writeInt (kVersion);
    out.writeByte (insert.bypass.load() ? 1 : 0);
    out.writeFloat (std::isfinite (trim) ? trim : 0.0f);
    out.writeFloat (floatA);
    out.writeFloat (floatB);

    bool hasResult = false;
    RobustResult r;
    {
        // Flag and result are copied under one lock, so that they belong together; the slower
        // writing happens outside it.
        const juce::ScopedLock sl (insert.resultLock);
        hasResult = insert.hasResult.load();
        r = insert.lastResult;
    }
    // A result whose lag is not finite is marked as absent. Its fields still follow, because this
    // part of the layout has a fixed length.
    out.writeByte (hasResult && std::isfinite (r.lag) ? 1 : 0);
    out.writeDouble (r.lag);
    out.writeInt (r.polarity);
    out.writeDouble (r.similarity);
    out.writeDouble (r.confidence);
    out.writeInt (r.pairClass);
    out.writeByte (r.weakPeak ? 1 : 0);
    out.writeInt (insert.mode.load());

    PhaseCurve c;
    bool graphEmpty = true;
    double lowerEdge = 0.0, upperLimit = 0.0;
    {
        // Curve, graph state and band limits are taken in one locked step so that they describe
        // the same analysis state.
        const juce::ScopedLock sl (insert.resultLock);
        c = insert.curve;
        graphEmpty = insert.graph.empty();
        lowerEdge = insert.lowerEdgeHz;
        upperLimit = insert.upperLimitHz;
    }
    // A curve that is not applied is still saved while the graph has content. Otherwise the chunk
    // ends with this zero flag.
    const bool hasSpectrum = c.applied || ! graphEmpty;
    out.writeByte (hasSpectrum ? 1 : 0);
    if (! hasSpectrum)
        return;

    out.writeByte (c.applied ? 1 : 0);
    out.writeDouble (c.fs);
    out.writeDouble (c.meanCoherence);
    out.writeDouble (c.maxAbsAngle);
    out.writeDouble (c.maxAngleHz);
    out.writeDouble (c.gainDb);
    out.writeInt (c.confidentBins);
    out.writeDouble (c.limitHz);
    out.writeDouble (lowerEdge);
    out.writeDouble (upperLimit);
    // The length goes before the values; read() accepts just 0 or kPhaseBins here, and treats the
    // two counts below in the same way.
    out.writeInt ((int) c.angles.size());
    for (const double v : c.angles)
        out.writeDouble (v);
    out.writeInt ((int) c.profile.size());
    for (const float v : c.profile)
        out.writeFloat (v);

    // The taps are rebuilt from the curve, never copied from the insert's own filter;
    // a curve that is not applied has none.
    const auto filter = buildPhaseFir (StereoInsert::limitedToBand (c, lowerEdge, upperLimit), 1.0);
    // No filter is written as a count of 0, which read() turns back into a null pointer.
    out.writeInt (filter != nullptr ? (int) filter->taps.size() : 0);
    if (filter != nullptr)
        for (const float v : filter->taps)
            out.writeFloat (v);
}

//==============================================================================
std::optional<ProcessorState> ProcessorState::read (const void* data, size_t size, juce::String& damage)
{
    // Cleared first, so that an empty result with an empty text means there was nothing to read,
    // and with a text means damage.
    damage.clear();
    if (data == nullptr || size == 0)
        return std::nullopt;
    auto damaged = [&damage] (const juce::String& why) -> std::optional<ProcessorState> {
        damage = why;
        return std::nullopt;
    };
    if (size < 4)
        return damaged ("a chunk of " + juce::String ((int) size) + " bytes holds no version");

    Fields in (data, size);
    ProcessorState s;
    s.version = in.i32();
    // Must precede layoutBytes(), which uses the version minus one as an index.
    if (s.version < 1)
        return damaged ("unknown version " + juce::String (s.version));
    const auto need = layoutBytes (s.version);
    // This single check stands for the fixed fields that follow, which are read without further
    // tests of the room left.
    if (size < need)
        return damaged ("version " + juce::String (s.version) + " needs " + juce::String ((int) need) + " bytes, the chunk has "
                        + juce::String ((int) size));

    s.bypass = in.flag();
    s.trim = in.f32();
    if (! std::isfinite (s.trim))
        return damaged ("the trim is not a number");
    // Later versions append fields, so an older chunk stops early and the remaining members keep
    // their defaults.
    if (s.version >= 2)
    {
        s.stateFloatA = in.f32();
        s.stateFloatB = in.f32();
    }
    if (s.version >= 3)
    {
        s.hasResult = in.flag();
        s.lag = in.f64();
        s.polarity = in.i32();
        s.similarity = in.f64();
        s.confidence = in.f64();
        s.pairClass = in.i32();
        s.weakPeak = in.flag();
        s.mode = in.i32();
        // Lag and polarity are checked only when a result is present, since write() can store a
        // lag that is not finite behind a zero flag.
        if (s.hasResult && ! std::isfinite (s.lag))
            return damaged ("the result's lag is not a number");
        if (s.hasResult && s.polarity != 1 && s.polarity != -1)
            return damaged ("the result's polarity is " + juce::String (s.polarity));
    }
    if (s.version < 4)
        return s;

    s.hasSpectrum = in.flag();
    if (! s.hasSpectrum)
        return s;
    // Covers the fixed head of the spectral block in one test; the three lists after it have
    // lengths of their own and are checked one by one.
    if (in.left() < kSpectrumHeadBytes)
        return damaged ("the spectral block is cut short");
    auto& c = s.curve;
    c.applied = in.flag();
    c.fs = in.f64();
    c.meanCoherence = in.f64();
    c.maxAbsAngle = in.f64();
    c.maxAngleHz = in.f64();
    c.gainDb = in.f64();
    c.confidentBins = in.i32();
    c.limitHz = in.f64();
    s.lowerEdgeHz = in.f64();
    s.upperLimitHz = in.f64();

    // Every count is checked against the bytes left before anything is allocated.
    juce::int32 count = 0;
    auto countOk = [&] (juce::int32 full, size_t itemBytes) {
        // The count itself takes 4 bytes, so their presence is tested before it is read;
        // countFits() then sees the room left after it.
        if (in.left() < 4)
            return false;
        count = in.i32();
        return countFits (count, full, itemBytes, in.left());
    };
    auto badCount = [&] (const char* what) {
        return damaged (juce::String (what) + " count " + juce::String (count) + " with " + juce::String ((int) in.left())
                        + " bytes left");
    };

    if (! countOk (kPhaseBins, 8))
        return badCount ("angle");
    c.angles.resize ((size_t) count);
    for (auto& v : c.angles)
        v = in.f64();

    if (! countOk (kProfileBands, 4))
        return badCount ("band-profile");
    c.profile.resize ((size_t) count);
    for (auto& v : c.profile)
        v = in.f32();

    if (! countOk (PhaseFir::kTaps, 4))
        return badCount ("tap");
    if (count > 0)
    {
        auto f = std::make_shared<PhaseFir>();
        f->taps.resize ((size_t) count);
        for (auto& v : f->taps)
        {
            v = in.f32();
            // One bad tap rejects the whole chunk, including the settings already parsed, as
            // nothing has been applied yet.
            if (! std::isfinite (v))
                return damaged ("a filter tap is not a number");
        }
        s.fir = std::move (f);
    }
    return s;
}

//==============================================================================
void ProcessorState::applyTo (StereoInsert& insert, float& floatA, float& floatB) const
{
    insert.bypass = bypass;
    insert.trim = trim;
    // A version 1 chunk has no such floats, so the caller's values stay untouched.
    if (version >= 2)
    {
        floatA = stateFloatA;
        floatB = stateFloatB;
    }
    // Without a stored result the insert keeps its present result, mode and status.
    if (version >= 3 && hasResult)
    {
        RobustResult r;
        r.lag = lag;
        r.polarity = polarity;
        r.similarity = similarity;
        r.confidence = confidence;
        r.weakPeak = weakPeak;
        r.pairClass = pairClass;

        // The record is filled before the lock is taken, which keeps the locked part short; the
        // result and its flags then change together for readers that hold the lock.
        const juce::ScopedLock sl (insert.resultLock);
        insert.lastResult = r;
        insert.mode = mode;
        insert.hasResult = true;
        insert.listening = false;
        // A restored result can be applied only if its peak was not weak and the pair was classed
        // as the same source; otherwise it is just shown as the last result.
        insert.resultApplicable = ! weakPeak && pairClass == pairClasses::kSameSource;
        insert.resultSeconds = 0.0;
        // The literal is not plain ASCII, so it has to be decoded as UTF-8 explicitly.
        insert.status = juce::String::fromUTF8 ("выровнено");
    }
    if (version >= 4 && hasSpectrum)
    {
        const juce::ScopedLock sl (insert.resultLock);
        insert.curve = curve;
        // Both members get the same filter, or null when the chunk held no taps, so an earlier
        // filter does not outlive the restored curve.
        insert.fir = insert.audioFir = fir;
        insert.lowerEdgeHz = lowerEdgeHz;
        insert.upperLimitHz = upperLimitHz;
        // The graph is not part of the chunk, so it is computed again from the restored curve.
        insert.graph = phaseGraph (curve, 1.0);
    }
}
} // namespace ksm
