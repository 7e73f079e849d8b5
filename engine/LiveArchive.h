#pragma once

#include "engine/HeardMask.h"
#include "engine/LiveRecords.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace ksm::araLive
{
/** Most spans a stored heard mask may hold. */
inline constexpr juce::int64 kMaxStoredSpans = 1000000;
/** Most angles or band-profile values an older live-result record may hold. */
inline constexpr juce::uint64 kMaxBlobValues = 4096;

/** Appends the value's 8 bytes, least significant first. Any thread. */
void appendI64 (std::vector<juce::uint8>& out, juce::int64 value);

/** Appends the mask as 64-bit little-endian values: heard-all (0 or 1), span count,
    then each span's start and end. Any thread. */
void writeMask (std::vector<juce::uint8>& out, const HeardMask& mask);

/** Most distance of a stored span's start or end from the timeline's origin, samples:
    about 3,000 years at 48 kHz, and the length of any span so bounded stays a 64-bit number. */
inline constexpr juce::int64 kMaxSpanSample = (juce::int64) 1 << 62;

/** Reads a mask written by writeMask, moving the cursor past it. False (cursor and
    mask untouched) for fewer than 16 bytes, a count below 0 or of 1,000,001 or more,
    spans that do not all fit, or a start or end beyond kMaxSpanSample. The spans come
    back in their stored order; whoever turns them into coverage puts them in order with
    HeardMask::normalise. Any thread. */
bool readMask (const juce::uint8*& cursor, const juce::uint8* end, HeardMask& mask);

/** Parses one older live-result record into `blob` (fields it does not carry keep
    a fresh record's values), moving the cursor to the end of what it read. False
    for fewer than 8 bytes, for a record with a result and fewer than 56 bytes, or
    for an angle or band-profile count above 4096. Any thread. */
bool readBlob (const juce::uint8*& cursor, const juce::uint8* end, FrozenBlob& blob);
} // namespace ksm::araLive
