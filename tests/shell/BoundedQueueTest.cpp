/*
 * Tests the bounded queue first on one thread, for order, the full and empty limits and reuse of
 * its slots, then with several writers and readers at once. Entries go in and out through
 * callbacks that get a reference to the slot, so the tests also watch whether a callback runs at
 * all. Numbered values let the checks recognise lost, repeated or reordered entries.
 */
#include "base/BoundedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
TEST (BoundedQueue, KeepsOrderRefusesWhenFullAndWrapsAround)
{
    ksm::BoundedQueue<int, 8> q;
    int next = 0, expected = 0;
    for (int round = 0; round < 500; ++round)
    {
        // Fill to the brim, a varying part of which was left from the round before.
        while (q.tryPush ([&] (int& v) { v = next; }))
            ++next;
        ASSERT_EQ (q.size(), 8u);
        bool called = false;
        EXPECT_FALSE (q.tryPush ([&] (int&) { called = true; }));
        EXPECT_FALSE (called) << "a full queue does not hand out a slot";

        // Takes 1 to 8 entries in turn, so the start of the next fill keeps moving round the 8
        // slots. Round 0 leaves 7 entries, round 7 empties the queue, and the last round, 499,
        // takes 4 and leaves 4 for the loop below.
        const int take = 1 + round % 8;
        for (int i = 0; i < take; ++i)
            ASSERT_TRUE (q.tryPop ([&] (int& v) { EXPECT_EQ (v, expected++); }));
    }
    while (q.tryPop ([&] (int& v) { EXPECT_EQ (v, expected++); }))
    {
    }
    EXPECT_EQ (expected, next);
    EXPECT_EQ (q.size(), 0u);
    EXPECT_FALSE (q.tryPop ([] (int&) { FAIL() << "nothing is ready"; }));
}

TEST (BoundedQueue, ManyWritersAndReadersPassEveryEntryOnceInEachWritersOrder)
{
    constexpr int writers = 4, readers = 2, perWriter = 50000;
    ksm::BoundedQueue<std::uint64_t, 64> q;
    std::atomic<int> writing { writers };
    std::vector<std::vector<std::uint64_t>> seen (readers);

    std::vector<std::thread> pool;
    for (int w = 0; w < writers; ++w)
        pool.emplace_back ([&, w] {
            // The writer's number goes in the upper 32 bits and its running number in the lower:
            // writer 2, entry 5 becomes 0x200000005.
            for (std::uint64_t i = 0; i < perWriter; ++i)
                while (! q.tryPush ([&] (std::uint64_t& v) { v = ((std::uint64_t) w << 32) | i; }))
                    std::this_thread::yield();
            --writing;
        });
    for (int r = 0; r < readers; ++r)
        pool.emplace_back ([&, r] {
            auto& mine = seen[(size_t) r];
            for (;;)
            {
                // Must be read before the pop. Read after a failed pop, it could turn true because
                // a writer pushed its last entries in between, and the reader would leave them
                // behind.
                const bool done = writing.load() == 0;
                if (! q.tryPop ([&] (std::uint64_t& v) { mine.push_back (v); }) && done)
                    break;
            }
        });
    for (auto& t : pool)
        t.join();

    std::vector<int> count (writers, 0);
    for (const auto& mine : seen)
    {
        // Starts at -1 so that entry 0 passes the greater-than check. Gaps are allowed, since the
        // other reader may have taken the numbers between.
        std::vector<std::int64_t> last (writers, -1);
        for (const auto v : mine)
        {
            const auto w = (size_t) (v >> 32);
            const auto i = (std::int64_t) (v & 0xFFFFFFFFu);
            ASSERT_LT (w, (size_t) writers);
            EXPECT_GT (i, last[w]) << "one reader sees a writer's entries in order";
            last[w] = i;
            ++count[w];
        }
    }
    for (int w = 0; w < writers; ++w)
        EXPECT_EQ (count[(size_t) w], perWriter);
}
} // namespace
