#pragma once

// Scopes that set one of the engine's thread-local flags on the calling thread
// and put it back on every way out, exceptions included. Private to the
// engine's sources and the passes it runs (the regroup's).

#include "engine/AlignmentEngine.h"

namespace ksm
{
/** The thread's pair look-ups use stored results only while the scope lives (when `on`). */
struct CacheOnlyScope
{
    explicit CacheOnlyScope (bool on = true) : before (AlignmentEngine::tlsCacheOnly)
    {
        AlignmentEngine::tlsCacheOnly = before || on;
    }
    ~CacheOnlyScope() { AlignmentEngine::tlsCacheOnly = before; }
    const bool before;
};

/** The thread's readers check `flag` while the scope lives. */
struct CancelScope
{
    explicit CancelScope (std::atomic<bool>& flag) : before (AlignmentEngine::tlsCancel) { AlignmentEngine::tlsCancel = &flag; }
    ~CancelScope() { AlignmentEngine::tlsCancel = before; }
    std::atomic<bool>* const before;
};
} // namespace ksm
