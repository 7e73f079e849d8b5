#include "render/MeterBank.h"

#include <cstring>
#include <map>
#include <mutex>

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
        auto& slot = bank.slots[(size_t) firstFree];
        if (slot.key.compare_exchange_strong (expected, key, std::memory_order_acq_rel))
        {
            // A raise by the slot's previous track can land between its release's two stores.
            slot.peakBits.store (0, std::memory_order_relaxed);
            return firstFree;
        }
        if (expected == key)
            return firstFree;
        // Another track took it first: look again.
    }
}

int find (juce::int64 key) noexcept
{
    if (key != 0)
        for (int i = 0; i < Bank::kSlots; ++i)
            if (bank.slots[(size_t) i].key.load (std::memory_order_acquire) == key)
                return i;
    return -1;
}

namespace
{
    // How many renderers hold each track. Only the renderers' lifecycle touches it.
    std::mutex holdersLock;
    std::map<juce::int64, int>& holders()
    {
        static std::map<juce::int64, int> counts;
        return counts;
    }

    void release (juce::int64 key) noexcept
    {
        // Every slot of the key: two claims that race a release can each take one.
        for (auto& slot : bank.slots)
        {
            if (slot.key.load (std::memory_order_acquire) != key)
                continue;
            // The peak first: once the key is 0 another track may claim the slot and raise it.
            slot.peakBits.store (0, std::memory_order_relaxed);
            auto expected = key;
            slot.key.compare_exchange_strong (expected, 0, std::memory_order_acq_rel);
        }
    }
} // namespace

void hold (juce::int64 key)
{
    if (key == 0)
        return;
    const std::lock_guard<std::mutex> sl (holdersLock);
    ++holders()[key];
}

void letGo (juce::int64 key)
{
    if (key == 0)
        return;
    const std::lock_guard<std::mutex> sl (holdersLock);
    auto& counts = holders();
    const auto it = counts.find (key);
    if (it != counts.end() && --it->second > 0)
        return;
    if (it != counts.end())
        counts.erase (it);
    release (key);
}

void freeIfUnheld (juce::int64 key)
{
    if (key == 0)
        return;
    const std::lock_guard<std::mutex> sl (holdersLock);
    if (holders().count (key) == 0)
        release (key);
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
