/*
 * Converts a track's settings to and from one 64-bit word and bounds numbers read from an archive.
 * Packing writes the spectral limit in three encodings, coarse, 8-bit and 14-bit; unpacking starts
 * from the coarse one and lets marker bits replace it with a finer one. The restore takes an
 * entry's separate trim, clamped, only when the unpacked word marks it valid. No function here
 * keeps state between calls.
 */
#include "shell/ArchiveFormat.h"

#include <cmath>

namespace ksm::archive
{
namespace
{
    constexpr juce::uint64 kMarker62 = juce::uint64 (1) << 62;

    // The count must stay below 64, since a shift by the full width is undefined.
    juce::uint64 bits (juce::uint64 w, int from, int count) noexcept { return (w >> from) & ((juce::uint64 (1) << count) - 1); }

    // Not monotonic: 500 packs as 150, but 1200 packs as 100.
    juce::uint64 eightBit (int v) noexcept { return (juce::uint64) (v > 999 ? 100 : juce::jlimit (0, 150, v)); }

    // Values from 102 to 999 fold to 100, so 120 comes back as 100 while 1200 survives. The cap of
    // 10999 fits the 14 bits each field has.
    juce::uint64 extended (int v) noexcept
    {
        if (v <= 0)
            return 0;
        if (v <= 101)
            return (juce::uint64) v;
        if (v <= 999)
            return 100;
        return (juce::uint64) std::min (v, 10999);
    }

    // A 14-bit field can hold up to 16383, so a damaged word is folded and capped here as in
    // packing.
    int decodeExtended (juce::uint64 v) noexcept
    {
        if (v <= 101)
            return (int) v;
        if (v <= 999)
            return 100;
        return (int) std::min<juce::uint64> (v, 10999);
    }
} // namespace

const char* sectionName (Section s) noexcept
{
    // Must keep the order of Section and grow with it: the bounds check below uses the enum's
    // count, not this array's size.
    static const char* const names[] = { "KSMLO001", "KSMENV01", "KSMCOL01", "KSMLIV01", "KSMSNP01",
                                         "KSMOBT01", "KSMLNK01", "KSMMEA01", "KSMGRN01" };
    const auto i = (int) s;
    return i >= 0 && i < (int) Section::count ? names[i] : "?";
}

juce::int64 packSettings (const TrackSettings& s) noexcept
{
    const int limit = s.spectralLimit;
    // For example, 44 gives 56 / 25 = 2 and 101 gives 113 / 25 = 4.
    const juce::uint64 legacy = limit < -36 ? 0 : (juce::uint64) juce::jlimit (0, 4, (limit + 12) / 25);

    juce::uint64 w = 0;
    w |= (juce::uint64) (s.lrReference & 7);
    w |= (juce::uint64) (s.midSideOverride ? 1 : 0) << 3;
    w |= (juce::uint64) (s.dynamicShift ? 1 : 0) << 4;
    w |= legacy << 5;
    w |= (juce::uint64) (s.lrPolarityOption & 3) << 8;
    w |= juce::uint64 (1) << 15;
    w |= eightBit (s.spectralLimit) << 16;
    w |= eightBit (s.lrSpectralLimit) << 24;
    w |= (juce::uint64) (s.midSideDetection ? 1 : 0) << 32;
    w |= juce::uint64 (1) << 33;
    w |= juce::uint64 (1) << 34;
    w |= extended (s.spectralLimit) << 35;
    w |= extended (s.lrSpectralLimit) << 49;
    w |= (juce::uint64) (s.spectralOff ? 1 : 0) << 63;
    // Archives already written carry the trim marker this way; unsigned, so the carry wraps.
    return (juce::int64) (w + kMarker62);
}

UnpackedSettings unpackSettings (juce::int64 word) noexcept
{
    const auto w = (juce::uint64) word;
    UnpackedSettings u;
    u.lrReference = (int) bits (w, 0, 3);
    u.midSideOverride = bits (w, 3, 1) != 0;
    const auto option = (int) bits (w, 8, 2);
    u.lrPolarityOption = option == 3 ? 0 : option;

    const auto legacy = (int) bits (w, 5, 3);
    int spectrumLimit = legacy >= 5 ? 0 : 25 * legacy;
    int lr = 101;
    if (bits (w, 15, 1) != 0)
    {
        spectrumLimit = (int) std::min<juce::uint64> (bits (w, 16, 8), 150);
        lr = (int) std::min<juce::uint64> (bits (w, 24, 8), 150);
        u.midSideDetection = bits (w, 32, 1) != 0;
    }
    // Without this marker a limit keeps only three states: 0 stays 0, 75 becomes 44 and 120
    // becomes 101.
    if (bits (w, 33, 1) == 0)
    {
        if (spectrumLimit != 0)
            spectrumLimit = spectrumLimit < 101 ? 44 : 101;
        if (lr != 0)
            lr = lr < 101 ? 44 : 101;
    }
    // Adding 2^62 leaves the lower bits alone, so this marker can be tested before the
    // subtraction.
    if (bits (w, 34, 1) != 0)
    {
        // In the field at bit 49 the added 2^62 counts as 8192: a limit of 101 stands there as
        // 8293, and one of 9000 carries into bit 63 and flips it until this subtraction.
        const auto plain = w - kMarker62;
        spectrumLimit = decodeExtended (bits (plain, 35, 14));
        lr = decodeExtended (bits (plain, 49, 14));
        u.spectralOff = bits (plain, 63, 1) != 0;
        u.trimValid = true;
    }
    else
    {
        u.spectralOff = bits (w, 63, 1) != 0;
        u.trimValid = bits (w, 62, 1) != 0;
    }
    u.spectralLimit = spectrumLimit;
    u.lrSpectralLimit = lr;
    return u;
}

float clampTrim (double samples) noexcept
{
    // Tested before the clamp because NaN fails every comparison and would pass through it.
    if (! std::isfinite (samples))
        return 0.0f;
    return (float) juce::jlimit (-kMaxTrimSamples, kMaxTrimSamples, samples);
}

float clampEdge (double hz) noexcept
{
    if (! std::isfinite (hz))
        return 0.0f;
    return (float) juce::jlimit (0.0, kMaxLowerEdgeHz, hz);
}
} // namespace ksm::archive
