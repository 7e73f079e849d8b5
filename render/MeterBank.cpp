#include "render/MeterBank.h"

#include <cstring>

namespace ksm::meters
{
constinit Bank bank {};

int claim (juce::int64 key) noexcept
{
    if (key == 0)
        return -1;
    for (;;)
    {
        int firstFree = -1;
        for (int i = 0; i < Bank::kSlots; ++i)
        {
            const auto k = bank.slots[(size_t) i].key.load (std::memory_order_acquire);
            if (k == key)
                return i;
            if (k == 0 && firstFree < 0)
                firstFree = i;
        }
        if (firstFree < 0)
            return -1;
        juce::int64 expected = 0;
        if (bank.slots[(size_t) firstFree].key.compare_exchange_strong (expected, key, std::memory_order_acq_rel))
            return firstFree;
        if (expected == key)
            return firstFree;
        // Another track took it first: look again.
    }
}

namespace
{
    juce::uint32 bitsOf (float f) noexcept
    {
        juce::uint32 u;
        std::memcpy (&u, &f, sizeof (u));
        return u;
    }

    float floatOf (juce::uint32 u) noexcept
    {
        float f;
        std::memcpy (&f, &u, sizeof (f));
        return f;
    }
} // namespace

void raise (int slot, float peak) noexcept
{
    if (slot < 0 || slot >= Bank::kSlots || ! (peak > 0.0f))
        return;
    auto& bits = bank.slots[(size_t) slot].peakBits;
    auto old = bits.load (std::memory_order_relaxed);
    while (floatOf (old) < peak && ! bits.compare_exchange_weak (old, bitsOf (peak), std::memory_order_relaxed))
    {
    }
}

float take (int slot) noexcept
{
    if (slot < 0 || slot >= Bank::kSlots)
        return 0.0f;
    return floatOf (bank.slots[(size_t) slot].peakBits.exchange (0, std::memory_order_relaxed));
}
} // namespace ksm::meters
