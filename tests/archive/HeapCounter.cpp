// Counting replacements of the global allocation functions, so that a test can
// bound what reading outside bytes costs.
#include "tests/archive/HeapCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<size_t> now { 0 }, peak { 0 };

/** Each block carries its size in front, kept at the strictest alignment. */
constexpr size_t kHeader = alignof (std::max_align_t);

void* take (size_t n)
{
    auto* p = static_cast<unsigned char*> (std::malloc (n + kHeader));
    if (p == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<size_t*> (p) = n;
    const auto held = now.fetch_add (n) + n;
    auto seen = peak.load();
    while (held > seen && ! peak.compare_exchange_weak (seen, held)) {}
    return p + kHeader;
}

void give (void* q) noexcept
{
    if (q == nullptr)
        return;
    auto* p = static_cast<unsigned char*> (q) - kHeader;
    now.fetch_sub (*reinterpret_cast<size_t*> (p));
    std::free (p);
}
} // namespace

void* operator new (size_t n) { return take (n); }
void* operator new[] (size_t n) { return take (n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept
{
    try { return take (n); } catch (...) { return nullptr; }
}
void* operator new[] (size_t n, const std::nothrow_t&) noexcept
{
    try { return take (n); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { give (p); }
void operator delete[] (void* p) noexcept { give (p); }
void operator delete (void* p, size_t) noexcept { give (p); }
void operator delete[] (void* p, size_t) noexcept { give (p); }

namespace archivetest
{
size_t heapNow() noexcept { return now.load(); }
size_t heapPeak() noexcept { return peak.load(); }
void resetHeapPeak() noexcept { peak.store (now.load()); }
} // namespace archivetest
