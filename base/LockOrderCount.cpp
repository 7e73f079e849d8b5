/*
 * Keeps one process-wide atomic tally; relaxed order suffices because the number publishes no
 * other data.
 */
#include "base/LockOrderCount.h"

#include <atomic>

namespace ksm
{
namespace
{
    std::atomic<int> violations { 0 };
}

void countLockOrderViolation() noexcept { violations.fetch_add (1, std::memory_order_relaxed); }

int lockOrderViolations() noexcept { return violations.load (std::memory_order_relaxed); }
} // namespace ksm
