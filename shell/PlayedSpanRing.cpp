#include "shell/PlayedSpanRing.h"

namespace ksm
{
PlayedSpanRing::PlayedSpanRing (AlignmentEngine& engine) noexcept
    : slots (engine.playedSpanRing), writeCount (engine.ringWrite), readCount (engine.ringRead)
{
}

bool PlayedSpanRing::write (juce::int64 start, juce::int32 length, double sampleRate) noexcept
{
    juce::int32 claimed;
    for (;;)
    {
        // The read count first: the write count loaded after it is never behind it.
        // Acquire: the reader's copy of a slot we may reuse happened before.
        const auto read = readCount.load (std::memory_order_acquire);
        claimed = writeCount.load (std::memory_order_relaxed);
        if ((juce::uint32) claimed - (juce::uint32) read >= kSlots)
        {
            // Full unless the reader moved on in between.
            if (readCount.load (std::memory_order_acquire) == read)
                return false;
            continue;
        }
        const auto next = (juce::int32) ((juce::uint32) claimed + 1u);
        if (writeCount.compare_exchange_weak (claimed, next, std::memory_order_relaxed, std::memory_order_relaxed))
            break;
    }

    const auto slot = (juce::uint32) claimed % kSlots;
    slots[slot] = Span { start, length, sampleRate };
    published[slot].store ((juce::uint32) claimed + 1u, std::memory_order_release);
    return true;
}

bool PlayedSpanRing::take (Span& out) noexcept
{
    const auto read = readCount.load (std::memory_order_relaxed);
    if (read == writeCount.load (std::memory_order_acquire))
        return false;

    const auto slot = (juce::uint32) read % kSlots;
    // A claimed slot whose writer is still filling it waits for the next turn.
    if (published[slot].load (std::memory_order_acquire) != (juce::uint32) read + 1u)
        return false;

    out = slots[slot];
    readCount.store ((juce::int32) ((juce::uint32) read + 1u), std::memory_order_release);
    return true;
}

juce::uint32 PlayedSpanRing::unread() const noexcept
{
    return (juce::uint32) writeCount.load (std::memory_order_acquire) - (juce::uint32) readCount.load (std::memory_order_acquire);
}
} // namespace ksm
