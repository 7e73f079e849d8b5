#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace ksm::meters
{
/** One meter: the track it belongs to and the highest peak since the window last took it. */
struct MeterSlot
{
    /** The identity (pointer value) of a region sequence; 0 = free. */
    std::atomic<juce::int64> key { 0 };
    /** The peak as the bit pattern of a float, so that it can be exchanged atomically. */
    std::atomic<juce::uint32> peakBits { 0 };
};

/** The process-wide level meters: every renderer writes, the window reads and
    zeroes. Zero at the start; a slot once claimed stays with its track. */
struct Bank
{
    static constexpr int kSlots = 192;
    std::array<MeterSlot, kSlots> slots {};
};

extern Bank bank;

/** The slot of `key`, claimed on first use: the first free slot when the key
    has none yet (a slot taken meanwhile by another key is passed over); -1 when
    every slot is taken. Any thread; never locks. */
int claim (juce::int64 key) noexcept;

/** Raises the slot's peak to at least `peak`. Any thread; never locks. */
void raise (int slot, float peak) noexcept;

/** The slot's peak, set to 0 (the window's read). Any thread. */
float take (int slot) noexcept;
} // namespace ksm::meters
