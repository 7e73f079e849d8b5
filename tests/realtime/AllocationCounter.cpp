/*
 * Replaces the malloc family and the global operator new and delete for the whole executable,
 * counts the calls made on watching threads, and passes each one on to glibc. Most entry points go
 * through allocate() and release(); calloc and realloc count for themselves and call their own
 * glibc functions. A thread-local flag, set while a Watch lives, decides whether a call counts,
 * and two atomic totals are shared by all threads. The totals are not reset, so callers take a
 * reading before and after and compare.
 */
#include "tests/realtime/AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <new>

// glibc's own allocator, under the names it exports for code that replaces malloc.
extern "C" void* __libc_malloc (std::size_t);
// The replacements must call these names: calling plain malloc from inside them would lead
// straight back here and recurse without end.
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void __libc_free (void*);

namespace ksmtest::alloc
{
namespace
{
    // Zero-initialised and in the executable itself: reading it allocates nothing.
    thread_local bool watched = false;
    // Constant-initialised, so allocations made before main() find them ready.
    std::atomic<long> allocated { 0 }, freed { 0 };

    // Relaxed order is enough, because the number alone matters and no other data is published
    // through it.
    void countAllocation() noexcept
    {
        if (watched)
            allocated.fetch_add (1, std::memory_order_relaxed);
    }

    // Freeing a null pointer releases nothing, so it is not counted.
    void countFree (void* p) noexcept
    {
        if (p != nullptr && watched)
            freed.fetch_add (1, std::memory_order_relaxed);
    }

    // Returns null on failure and leaves it to the caller to throw or report. A request for 0
    // bytes becomes 1, since operator new must return a non-null pointer even then.
    void* allocate (std::size_t n, std::size_t align = 0) noexcept
    {
        countAllocation();
        if (n == 0)
            n = 1;
        return align > alignof (std::max_align_t) ? __libc_memalign (align, n) : __libc_malloc (n);
    }

    // Serves aligned blocks too, because glibc's free also takes what memalign returned.
    void release (void* p) noexcept
    {
        countFree (p);
        __libc_free (p);
    }
} // namespace

// The flag is a plain bool, not a depth, so a thread should hold one Watch at a time: the end of
// an inner one stops the counting for an outer one.
Watch::Watch() noexcept { watched = true; }
Watch::~Watch() { watched = false; }
bool watching() noexcept { return watched; }
long allocations() noexcept { return allocated.load(); }
long frees() noexcept { return freed.load(); }
} // namespace ksmtest::alloc

using ksmtest::alloc::allocate;
using ksmtest::alloc::release;

// JUCE's heap blocks and C code allocate through malloc: count those too.
extern "C"
{
void* malloc (std::size_t n) { return allocate (n); }
void free (void* p) { release (p); }
void* calloc (std::size_t count, std::size_t n)
{
    ksmtest::alloc::countAllocation();
    return __libc_calloc (count, n);
}
void* realloc (void* p, std::size_t n)
{
    // A realloc counts as one allocation plus, for a non-null block, one free, even if glibc grows
    // the block where it stands.
    ksmtest::alloc::countAllocation();
    ksmtest::alloc::countFree (p);
    return __libc_realloc (p, n);
}
void* memalign (std::size_t align, std::size_t n) { return allocate (n, align); }
void* aligned_alloc (std::size_t align, std::size_t n) { return allocate (n, align); }
int posix_memalign (void** out, std::size_t align, std::size_t n)
{
    *out = allocate (n, align);
    // posix_memalign reports failure by its return value, not through errno.
    return *out != nullptr ? 0 : ENOMEM;
}
}

void* operator new (std::size_t n)
{
    if (void* p = allocate (n))
        return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array is counted once.
void* operator new[] (std::size_t n) { return operator new (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a)
{
    if (void* p = allocate (n, (std::size_t) a))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t n, std::align_val_t a) { return operator new (n, a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, (std::size_t) a); }

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
// The size is not needed, as glibc finds it from the block itself.
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
