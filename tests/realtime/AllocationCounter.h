#pragma once

// Counts what threads that watch themselves allocate and free. The test
// binary that links AllocationCounter.cpp replaces the global operator new and
// delete; threads that do not watch are not counted.

namespace ksmtest::alloc
{
/** While it lives, the calling thread's allocations and frees are counted. */
struct Watch
{
    Watch() noexcept;
    ~Watch();
    Watch (const Watch&) = delete;
    Watch& operator= (const Watch&) = delete;
};

/** True while the calling thread watches itself. */
bool watching() noexcept;

/** Allocations and frees counted on watching threads since the start. */
long allocations() noexcept;
long frees() noexcept;
} // namespace ksmtest::alloc
