/*
 * Gives engine tests distinct addresses to use as map keys, and a helper thread that keeps an
 * engine lock occupied until the test lets go of it.
 */
#pragma once

#include "engine/AlignmentEngine.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ksmtest
{
/** Distinct, never dereferenced keys for the engine's pointer-keyed maps. */
template <typename T>
T* key (int n)
{
    static char slots[64];
    return reinterpret_cast<T*> (&slots[n]);
}

inline ksm::ARARegionSequence* trackKey (int n) { return key<ksm::ARARegionSequence> (n); }
// Regions take slots 32 to 63, so region n and track n have different addresses as long as both
// numbers stay below 32.
inline ksm::ARAPlaybackRegion* regionKey (int n) { return key<ksm::ARAPlaybackRegion> (32 + n); }

/** Holds a lock on another thread until released (or until `limitMs` pass). */
class LockHolder
{
public:
    LockHolder (ksm::EngineLock& lock, int limitMs = 10000)
        : worker ([this, &lock, limitMs]
                  {
                      const ksm::EngineScopedLock sl (lock);
                      held = true;
                      std::unique_lock<std::mutex> lk (m);
                      cv.wait_for (lk, std::chrono::milliseconds (limitMs), [this] { return released; });
                  })
    {
        while (! held.load())
            std::this_thread::yield();
    }

    ~LockHolder() { release(); }

    void release()
    {
        {
            std::lock_guard<std::mutex> lk (m);
            released = true;
        }
        cv.notify_all();
        // The check lets the destructor call this again after an explicit release().
        if (worker.joinable())
            worker.join();
    }

private:
    std::atomic<bool> held { false };
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    // Declared last, so that the flags, the mutex and the condition variable exist before the
    // thread that uses them starts.
    std::thread worker;
};
} // namespace ksmtest
