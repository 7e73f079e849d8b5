#pragma once

#include "base/BoundedQueue.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>

namespace ksm
{
/** Where shared handles released on the audio thread go, so that their last
    reference (and the memory behind a phase filter or a delay curve) is never
    given up there: a fixed-size lock-free queue of entries of up to four
    handles each, emptied off the audio thread by drain. The engine drains its
    queue at the start of every engine-thread turn, in its message-thread
    update, on every publish and at shutdown. */
class RetireQueue
{
public:
    static constexpr size_t kCapacity = 2048;
    static constexpr size_t kHandlesPerEntry = 4;

    /** The handles of one hand-over. */
    class Entry
    {
    public:
        /** Moves the handle in; a null handle is skipped. Never frees. */
        template <typename T>
        void take (std::shared_ptr<T>& handle) noexcept
        {
            if (handle == nullptr)
                return;
            jassert (count < kHandlesPerEntry);
            if (count < kHandlesPerEntry)
                handles[count++] = std::move (handle);
        }

    private:
        friend class RetireQueue;
        std::array<std::shared_ptr<const void>, kHandlesPerEntry> handles {};
        size_t count = 0;
    };

    /** Makes the queue's storage. Not the audio thread. */
    RetireQueue();
    /** Frees whatever is still queued. */
    ~RetireQueue();

    /** Lets fill (Entry&) move up to four handles into one entry. All or
        nothing: when the queue is full fill is not called and the handles stay
        where they are, to be kept and handed over again next block. Any thread,
        the audio thread included: never locks, allocates or frees. */
    template <typename Fill>
    bool retire (Fill&& fill) noexcept
    {
        if (queue->tryPush ([&] (Entry& e) { fill (e); }))
            return true;
        refused.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    /** Hands one handle over; false, leaving it as it is, when the queue is full. Any thread. */
    template <typename T>
    bool retire (std::shared_ptr<T>& handle) noexcept
    {
        return handle == nullptr || retire ([&] (Entry& e) { e.take (handle); });
    }

    /** Releases every queued handle (freeing what nobody else holds); returns
        the handles released. Any thread but the audio thread. */
    int drain() noexcept;

    /** Entries waiting for the next drain. Any thread. */
    size_t pending() const noexcept { return queue->size(); }
    /** Hand-overs refused because the queue was full. Any thread. */
    int refusals() const noexcept { return refused.load (std::memory_order_relaxed); }

private:
    std::unique_ptr<BoundedQueue<Entry, kCapacity>> queue;
    std::atomic<int> refused { 0 };

    JUCE_DECLARE_NON_COPYABLE (RetireQueue)
};
} // namespace ksm
