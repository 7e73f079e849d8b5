#pragma once

namespace ksm
{
/** Counts one lock taken against the order its owner declares (the engine's
    lock-order checker reports here). Any thread; never locks or allocates. */
void countLockOrderViolation() noexcept;

/** Lock-order violations counted in this process so far, by every engine. Any thread. */
int lockOrderViolations() noexcept;
} // namespace ksm
