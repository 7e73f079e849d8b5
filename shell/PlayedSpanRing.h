#pragma once

#include "engine/AlignmentEngine.h"

#include <array>
#include <atomic>

namespace ksm
{
/** The played-span ring of one engine as its writers and its reader use it.

    Every playback renderer writes on its own audio thread, and several may
    write at once, so a writer claims a slot by advancing the engine's
    `ringWrite` with a compare-and-swap (only while fewer than 128 entries are
    unread), fills the engine's slot and then publishes it with the slot's
    sequence number. The one reader (the live pump, under the engine's state
    lock) takes an entry only once its slot is published, so a span is never
    read half-written, and advances `ringRead` after copying it out, so a
    writer never overwrites an unread span. A full ring drops the span. The
    two counts only ever grow (wrapping). */
class PlayedSpanRing
{
public:
    using Span = AlignmentEngine::PlayedSpan;
    static constexpr juce::uint32 kSlots = 128;

    /** A ring over the engine's slots and counts. */
    explicit PlayedSpanRing (AlignmentEngine& engine) noexcept;

    /** Writes one span; false when 128 entries are unread (the span is dropped).
        Any thread; never blocks, never allocates. */
    bool write (juce::int64 start, juce::int32 length, double sampleRate) noexcept;

    /** Takes the oldest published entry; false when the ring is empty or the
        oldest claimed slot is not published yet. The reader's thread only. */
    bool take (Span& out) noexcept;

    /** Entries claimed and not yet taken. */
    juce::uint32 unread() const noexcept;

private:
    std::array<Span, 128>& slots;
    std::atomic<juce::int32>& writeCount;
    std::atomic<juce::int32>& readCount;
    /** Per slot: the claimed count plus one once its span is in place. */
    std::array<std::atomic<juce::uint32>, kSlots> published {};

    JUCE_DECLARE_NON_COPYABLE (PlayedSpanRing)
};
} // namespace ksm
