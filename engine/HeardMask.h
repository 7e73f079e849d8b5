#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace ksm::araLive
{
/** Length of a dense heard window, seconds. */
inline constexpr int kDenseWindowSeconds = 5;
/** Shortest heard piece that yields a window, seconds. */
inline constexpr int kMinHeardPieceSeconds = 1;
/** Most windows taken from one span. */
inline constexpr int kMaxDenseWindows = 720;

/** Which parts of a track's timeline were heard: everything, or sorted,
    disjoint, never touching spans [start, end) in timeline samples. */
struct HeardMask
{
    /** The whole time counts as heard; the spans are then ignored. */
    bool all = false;
    std::vector<std::pair<juce::int64, juce::int64>> spans;

    /** Merges [start, start + length) into the spans; a length of 0 or less adds nothing.
        Finds its place by bisection, so a stretch played after the last costs no walk over
        the mask. Any thread, on a mask it alone changes. */
    void add (juce::int64 start, juce::int64 length);

    /** Merges every span of `other` into the spans in one pass over both (spans of either in
        any order are first put in order); never changes `all`. Any thread, on a mask it alone
        changes. */
    void add (const HeardMask& other);

    /** The spans are sorted, disjoint and not touching, none of them empty. Any thread. */
    bool normal() const noexcept;

    /** Puts spans of any order in that form: sorted, merged, empty ones dropped. Linear when
        they already are. Any thread, on a mask it alone changes. */
    void normalise();

    bool operator== (const HeardMask&) const = default;
};

/** The dense windows {start, length} inside [from, to) that the mask allows,
    ascending, thinned evenly to at most maxCount. */
std::vector<std::pair<juce::int64, juce::int64>> denseHeardWindows (juce::int64 from, juce::int64 to, double sampleRate,
                                                                    const HeardMask& mask, int maxCount);

/** True when the window {start, length} lies wholly inside one span of the mask. */
bool insideOneSpan (const HeardMask& mask, juce::int64 start, juce::int64 length) noexcept;

/** A duration in the UI language: seconds, minutes or hours with the next unit below;
    `rounded` rounds 10 minutes and more to whole minutes. Any thread. */
std::string durRu (double seconds, bool rounded);

/** "heard 1 min 23 s of 4 min 10 s" in the UI language; no total part when the total is 0. Any thread. */
std::string heardTextRu (double heardSeconds, double totalSeconds);
} // namespace ksm::araLive
