/*
 * Stands between the program and the C library's blocking calls: each wrapper reports to note(),
 * then forwards its arguments and returns the real result. note() adds to one process-wide total,
 * but only if the calling thread's flag is set by a live Watch. Under ThreadSanitizer no wrapper
 * is built, so the total stays 0 and counting() tells tests to skip their checks.
 */
#include "tests/render/LockCounter.h"

#include <atomic>

#if defined(__SANITIZE_THREAD__)
 #define KSM_COUNT_LOCKS 0
#else
 #define KSM_COUNT_LOCKS 1
#endif

#if KSM_COUNT_LOCKS
 #include <dlfcn.h>
 #include <pthread.h>
 #include <semaphore.h>
 #include <time.h>
#endif

namespace ksmtest::locks
{
namespace
{
    thread_local bool watched = false;
    std::atomic<long> counted { 0 };
} // namespace

Watch::Watch() noexcept { watched = true; }
// Clears the flag instead of restoring it, so a thread should hold one Watch at a time.
Watch::~Watch() { watched = false; }
long waits() noexcept { return counted.load(); }
bool counting() noexcept { return KSM_COUNT_LOCKS != 0; }

void note() noexcept
{
    if (watched)
        counted.fetch_add (1, std::memory_order_relaxed);
}
} // namespace ksmtest::locks

#if KSM_COUNT_LOCKS
namespace
{
    /** The C library's own function of that name, looked up once. */
    template <typename Fn>
    Fn library (const char* name) noexcept
    {
        // RTLD_NEXT skips this binary's own definition; finding that one would make the wrapper
        // call itself forever.
        return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
    }
} // namespace

// The call is noted before it is forwarded, so a lock obtained without any wait counts as well.
#define KSM_FORWARD(name, signature, call)                                                                \
    extern "C" int name signature                                                                       \
    {                                                                                                   \
        static const auto real = library<int (*) signature> (#name);                                    \
        ksmtest::locks::note();                                                                         \
        return real call;                                                                               \
    }

KSM_FORWARD (pthread_mutex_lock, (pthread_mutex_t * m), (m))
KSM_FORWARD (pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
KSM_FORWARD (pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
KSM_FORWARD (pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
KSM_FORWARD (pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const struct timespec* t), (l, t))
KSM_FORWARD (pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const struct timespec* t), (l, t))
KSM_FORWARD (pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
KSM_FORWARD (pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
KSM_FORWARD (pthread_spin_lock, (pthread_spinlock_t * s), (s))
KSM_FORWARD (sem_wait, (sem_t * s), (s))
KSM_FORWARD (sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
#endif
