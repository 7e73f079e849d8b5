#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace ksm
{
/** A fixed-capacity queue that any number of threads may fill and empty
    without a lock or an allocation: every slot carries a turn number that
    says whether it waits for a writer or a reader (the bounded queue of
    D. Vyukov). A writer claims the next slot and fills it in place, a reader
    takes the oldest filled slot in place, so entries leave in the order their
    slots were claimed. The storage is inline and all zero at the start, so a
    queue with static storage needs no construction at run time. Capacity is a
    power of two. */
template <typename T, size_t Capacity>
class BoundedQueue
{
    static_assert (Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    constexpr BoundedQueue() noexcept = default;

    /** Claims a free slot and calls fill (T&) on it; false, without calling
        fill, when the queue is full. Any thread; never waits or allocates. */
    template <typename Fill>
    bool tryPush (Fill&& fill)
    {
        size_t pos = writePos.load (std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[pos & kMask];
            const auto dif = (std::ptrdiff_t) (turnOf (cell, pos) - pos);
            if (dif == 0)
            {
                if (writePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
                {
                    fill (cell.value);
                    setTurn (cell, pos, pos + 1);
                    return true;
                }
            }
            else if (dif < 0)
            {
                return false;
            }
            else
            {
                pos = writePos.load (std::memory_order_relaxed);
            }
        }
    }

    /** Calls take (T&) on the oldest filled slot and frees it; false when
        nothing is ready. Any thread; never waits. */
    template <typename Take>
    bool tryPop (Take&& take)
    {
        size_t pos = readPos.load (std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[pos & kMask];
            const auto dif = (std::ptrdiff_t) (turnOf (cell, pos) - (pos + 1));
            if (dif == 0)
            {
                if (readPos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
                {
                    take (cell.value);
                    setTurn (cell, pos, pos + Capacity);
                    return true;
                }
            }
            else if (dif < 0)
            {
                return false;
            }
            else
            {
                pos = readPos.load (std::memory_order_relaxed);
            }
        }
    }

    /** Slots claimed and not yet taken, as seen at this moment. Any thread. */
    size_t size() const noexcept
    {
        const auto w = writePos.load (std::memory_order_relaxed), r = readPos.load (std::memory_order_relaxed);
        return w >= r ? w - r : 0;
    }

    static constexpr size_t capacity() noexcept { return Capacity; }

private:
    static constexpr size_t kMask = Capacity - 1;

    // A slot's turn is stored relative to its index, so that the all-zero
    // start means "slot i waits for the writer of ticket i".
    struct Cell
    {
        std::atomic<size_t> turn { 0 };
        T value {};
    };

    static size_t turnOf (const Cell& cell, size_t pos) noexcept
    {
        return cell.turn.load (std::memory_order_acquire) + (pos & kMask);
    }

    static void setTurn (Cell& cell, size_t pos, size_t turn) noexcept
    {
        cell.turn.store (turn - (pos & kMask), std::memory_order_release);
    }

    alignas (64) std::atomic<size_t> writePos { 0 };
    alignas (64) std::atomic<size_t> readPos { 0 };
    alignas (64) std::array<Cell, Capacity> cells {};
};
} // namespace ksm
