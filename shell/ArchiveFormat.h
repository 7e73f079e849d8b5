#pragma once

#include "engine/TrackSettings.h"

#include <juce_core/juce_core.h>

#include <array>

namespace ksm::archive
{
/** A section tag: eight ASCII letters read as a big-endian number. */
constexpr juce::int64 tagOf (const char (&letters)[9]) noexcept
{
    juce::uint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | (juce::uint8) letters[i];
    return (juce::int64) v;
}

/** The section chain, in the only order it is written and read. */
enum class Section : int
{
    lowerEdges = 0,
    thumbnails,
    colours,
    liveResults,
    storedResults,
    objectTrims,
    links,
    measurements,
    groupNames,
    count
};

inline constexpr std::array<juce::int64, (size_t) Section::count> kSectionTags {
    tagOf ("KSMLO001"), tagOf ("KSMENV01"), tagOf ("KSMCOL01"), tagOf ("KSMLIV01"), tagOf ("KSMSNP01"),
    tagOf ("KSMOBT01"), tagOf ("KSMLNK01"), tagOf ("KSMMEA01"), tagOf ("KSMGRN01"),
};
/** The tag's letters, for log lines. */
const char* sectionName (Section s) noexcept;

// Limits a reader enforces (and the store keeps to).
inline constexpr juce::int64 kMaxCacheBlockBytes = 2147483647;
inline constexpr juce::int64 kMaxSectionEntries = 100000;
inline constexpr juce::int64 kMaxThumbPayloadBytes = 268435455;
inline constexpr juce::int64 kMaxMeasurePayloadBytes = 1073741823;
inline constexpr juce::int64 kMaxLiveRecordBytes = 4194304;
inline constexpr juce::int64 kMinSnapRecordBytes = 16;
inline constexpr juce::int64 kMaxSnapRecordBytes = 16777216;
inline constexpr double kMaxLowerEdgeHz = 8000.0;
inline constexpr double kMaxTrimSamples = 3840.0;
/** Largest hand-made group number a settings entry may carry; the window numbers its groups
    from 0 up, so anything above is damage. */
inline constexpr juce::int64 kMaxGroupSetting = 1000000;
/** Smallest per-source settings entry: an empty ID and the eight fixed fields. */
inline constexpr juce::int64 kMinSettingsEntryBytes = 1 + 8 + 1 + 8 + 1 + 8 + 1 + 8 + 1;

/** The packed settings word of a track: small settings, its limits in three forms and
    the format markers. The hand-trim marker is added as 2^62 on top of the assembled
    word, so it lands inside the extended L/R limit field (or carries out of it). */
juce::int64 packSettings (const TrackSettings& s) noexcept;

/** What a packed word restores. */
struct UnpackedSettings
{
    int lrReference = 0;
    bool midSideOverride = false;
    int lrPolarityOption = 0;
    int spectralLimit = 101;
    int lrSpectralLimit = 101;
    bool midSideDetection = false;
    bool spectralOff = false;
    /** The entry's f64 hand trim is to be taken. */
    bool trimValid = false;
};

/** Decodes a word in unsigned arithmetic. A word with the extended-limits marker (bit
    34) was written with 2^62 added, which is taken off again (mod 2^64) before the
    extended L/R limit and the bypass bit are read, so a carry into bit 63 comes back
    out; such a word always holds a valid hand trim. Older words are read bit by bit. */
UnpackedSettings unpackSettings (juce::int64 word) noexcept;

/** A stored hand trim or lower edge as the restore takes it: not finite reads as 0,
    then clamped to -limit..limit (edges 0..limit). */
float clampTrim (double samples) noexcept;
float clampEdge (double hz) noexcept;
} // namespace ksm::archive
