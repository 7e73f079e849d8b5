#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace ksm
{
/** The document's read/write lock: the host's edit cycle holds it for
    writing, every playback renderer tries it for reading once per block.
    A reader never waits, locks, allocates or signals anything (the framework's
    read/write lock signals two events, under a mutex, whenever its last reader
    leaves); a writer waits until the readers inside have left and keeps new
    ones out meanwhile. The writing thread may read while it writes. */
class DocumentLock
{
public:
    DocumentLock() noexcept = default;
    ~DocumentLock() { jassert (readers.load() == 0 && depth == 0); }

    /** Enters for reading unless a writer holds or waits for the lock. Any
        thread, the audio thread included: never waits. */
    bool tryEnterRead() const noexcept;
    /** Leaves a read that tryEnterRead granted. Any thread. */
    void exitRead() const noexcept;

    /** Waits until no reader is inside, then holds the lock; nests on the
        writing thread. Not the audio thread. */
    void enterWrite() const noexcept;
    /** Takes the lock for writing when no reader is inside and no other thread writes. Not the audio thread. */
    bool tryEnterWrite() const noexcept;
    /** Leaves one level of writing. The writing thread. */
    void exitWrite() const noexcept;

private:
    bool claimWriter() const noexcept;

    mutable std::atomic<int> readers { 0 };
    mutable std::atomic<bool> writing { false };
    mutable std::atomic<juce::Thread::ThreadID> writer { nullptr };
    mutable int depth = 0; // the writer's own

    JUCE_DECLARE_NON_COPYABLE (DocumentLock)
};
} // namespace ksm
