// The allocation counter's calls for a ThreadSanitizer build, whose runtime
// owns the allocator: nothing is counted there (the normal build counts).
#include "tests/realtime/AllocationCounter.h"

namespace ksmtest::alloc
{
Watch::Watch() noexcept {}
Watch::~Watch() {}
bool watching() noexcept { return false; }
long allocations() noexcept { return 0; }
long frees() noexcept { return 0; }
} // namespace ksmtest::alloc
