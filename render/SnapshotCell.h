#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace ksm
{
/** A value that one writer replaces whole and any reader may look at without
    a lock: readers announce themselves in a count while they hold the
    current value, and a replaced value is freed by the writer only once no
    reader is inside, so a reader never frees one (as the last holder of a
    shared pointer would) and never sees a half-built one. The writer's calls
    must not overlap (the owner serialises them). */
template <typename T>
class SnapshotCell
{
public:
    SnapshotCell() = default;
    ~SnapshotCell() = default;

    /** The value while it lives (null when none was published). Any thread;
        wait-free, never allocates or frees. */
    class Reader
    {
    public:
        explicit Reader (const SnapshotCell& c) noexcept : cell (c)
        {
            cell.readers.fetch_add (1, std::memory_order_seq_cst);
            value = cell.current.load (std::memory_order_seq_cst);
        }
        ~Reader() { cell.readers.fetch_sub (1, std::memory_order_seq_cst); }
        Reader (const Reader&) = delete;
        Reader& operator= (const Reader&) = delete;

        const T* get() const noexcept { return value; }
        const T* operator->() const noexcept { return value; }

    private:
        const SnapshotCell& cell;
        const T* value = nullptr;
    };

    /** Makes `next` the value; the previous one is freed now if no reader
        holds it, else by a later publish or collect. The writer. */
    void publish (std::unique_ptr<const T> next)
    {
        current.store (next.get(), std::memory_order_seq_cst);
        if (owned != nullptr)
            retired.push_back (std::move (owned));
        owned = std::move (next);
        collect();
    }

    /** Frees the replaced values when no reader is inside. The writer. */
    void collect()
    {
        if (! retired.empty() && readers.load (std::memory_order_seq_cst) == 0)
            retired.clear();
    }

    /** Makes `next` the value and keeps the previous one for takeRetired: a writer that holds a
        lock frees nothing under it. The writer. */
    void replace (std::unique_ptr<const T> next)
    {
        current.store (next.get(), std::memory_order_seq_cst);
        if (owned != nullptr)
            retired.push_back (std::move (owned));
        owned = std::move (next);
    }

    /** The replaced values, handed over to be freed, once no reader is inside; else none. The writer. */
    std::vector<std::unique_ptr<const T>> takeRetired()
    {
        std::vector<std::unique_ptr<const T>> out;
        if (! retired.empty() && readers.load (std::memory_order_seq_cst) == 0)
            out.swap (retired);
        return out;
    }

    /** Replaced values wait to be freed. The writer. */
    bool holdsRetired() const noexcept { return ! retired.empty(); }

    /** The value as the writer sees it. The writer. */
    const T* latest() const noexcept { return owned.get(); }

private:
    std::atomic<const T*> current { nullptr };
    mutable std::atomic<int> readers { 0 };
    std::unique_ptr<const T> owned;
    std::vector<std::unique_ptr<const T>> retired;
};
} // namespace ksm
