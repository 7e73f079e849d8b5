#pragma once

#include "shell/ArchiveFormat.h"
#include "shell/ArchiveStream.h"

#include <optional>
#include <vector>

namespace ksm::archive
{
/** The trailing section after the chain: a CRC-32 of every part before it. Builds that
    read only the chain stop before it, as they stop at any tag they do not expect. */
inline constexpr juce::int64 kChecksTag = tagOf ("KSMCRC01");
/** The last 8 bytes of an archive with checks, after the position of their tag. */
inline constexpr juce::int64 kChecksEndTag = tagOf ("KSMCRCND");
/** The names the checks give the two parts before the chain. */
inline constexpr juce::int64 kSettingsPart = tagOf ("KSMSET00");
inline constexpr juce::int64 kCachePart = tagOf ("KSMCAC00");
/** Parts the checks may name: the settings, the cache and the chain, with room to grow. */
inline constexpr juce::int64 kMaxCheckedParts = 64;

/** CRC-32 (the polynomial of zip and PNG) of n bytes, going on from `crc` (0 to start). Any thread. */
juce::uint32 crc32 (juce::uint32 crc, const void* data, size_t n) noexcept;

/** Writes the trailing section for the parts written. Message thread. */
bool writeChecks (StreamWriter& w, const std::vector<PartCheck>& parts);

/** The trailing section as read: the parts it names, or damage of its own. */
struct Checks
{
    std::vector<PartCheck> parts;
    /** The section is there but its own check fails: the parts are taken as read. */
    bool damaged = false;
    /** Where its tag stands. */
    juce::int64 start = 0;

    /** The check of the part `tag`; null when none. */
    const PartCheck* find (juce::int64 tag) const noexcept;
};

/** Reads the trailing section at the position, when its tag stands there; none otherwise
    (archives of older builds). Message thread. */
std::optional<Checks> readChecks (StreamReader& r);

/** The checks found from the archive's end, for a restore whose frames are lost: where
    each part begins. None when the archive has none, or they are damaged. Message thread. */
std::optional<Checks> checksFromEnd (StreamReader& r);

/** Whether the bytes [first, first + bytes) of the archive, where the restore found a part,
    are those `check` was made of. Reads them again; the position moves. Message thread. */
bool partMatches (StreamReader& r, const PartCheck& check, juce::int64 first, juce::int64 bytes);
} // namespace ksm::archive
