#include "tests/processor/AllocationProbe.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool watching = false;
thread_local std::size_t largestSeen = 0;
} // namespace

namespace ksmtest
{
AllocationProbe::AllocationProbe()
{
    largestSeen = 0;
    watching = true;
}

AllocationProbe::~AllocationProbe() { watching = false; }

std::size_t AllocationProbe::largest() noexcept { return largestSeen; }
} // namespace ksmtest

void* operator new (std::size_t n)
{
    if (watching && n > largestSeen)
        largestSeen = n;
    if (void* p = std::malloc (n > 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
