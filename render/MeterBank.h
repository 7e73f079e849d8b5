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
    zeroes. Zero at the start; a slot stays with its track while a renderer
    plays that track, and is freed when the track's last renderer lets go. */
struct Bank
{
    static constexpr int kSlots = 192;
    std::array<MeterSlot, kSlots> slots {};
};

extern Bank bank;

/** The key of a track: the identity of its region sequence. */
inline juce::int64 keyOf (const void* track) noexcept { return (juce::int64) reinterpret_cast<std::intptr_t> (track); }

/** The slot of `key`, claimed on first use: the first free slot when the key
    has none yet (a slot taken meanwhile by another key is passed over), its peak
    cleared; -1 when every slot is taken. Any thread; never locks. */
int claim (juce::int64 key) noexcept;

/** The slot of `key`, or -1 when it has none; claims nothing (the window's
    lookup: a track no renderer plays has no level to show). Any thread; never locks. */
int find (juce::int64 key) noexcept;

/** A renderer plays the track `key`: its slot, once claimed, stays until every
    holder has let go. Message thread (takes the holders' lock; never the audio thread). */
void hold (juce::int64 key);

/** One holder of `key` fewer; with none left every slot of it is freed (peak 0,
    then key 0) for another track. Message thread. */
void letGo (juce::int64 key);

/** Frees the slot of `key` when no renderer holds it (a track that a renderer
    played without holding, its region having moved there). Message thread. */
void freeIfUnheld (juce::int64 key);

/** Raises the slot's peak to at least `peak`. Any thread; never locks. */
void raise (int slot, float peak) noexcept;

/** The slot's peak, set to 0 (the window's read). Any thread. */
float take (int slot) noexcept;
} // namespace ksm::meters
