#pragma once

// Counts the blocking lock calls (mutex, read/write lock, condition and
// semaphore waits, spin locks) of threads that watch themselves. The binary
// that links LockCounter.cpp puts its own definitions of those pthread calls
// in front of the C library's; try-locks are not counted.

namespace ksmtest::locks
{
/** While it lives, the calling thread's blocking lock calls are counted. */
struct Watch
{
    Watch() noexcept;
    ~Watch();
    Watch (const Watch&) = delete;
    Watch& operator= (const Watch&) = delete;
};

/** Blocking lock calls counted on watching threads since the start. */
long waits() noexcept;

/** True when this build counts (not under ThreadSanitizer, which has the calls itself). */
bool counting() noexcept;
} // namespace ksmtest::locks
