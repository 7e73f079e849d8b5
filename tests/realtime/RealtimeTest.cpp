// What the audio thread may call never allocates, frees or waits there:
// render-parameter queries while the engine publishes, the hand-over of
// released handles, the first try-lock of a new thread, audio-thread log
// lines and the processor's blocks. Allocations and frees are counted per thread (AllocationCounter).

#include "base/Log.h"
#include "base/SettingsFiles.h"
#include "engine/AlignmentEngine.h"
#include "platform/sys/Seams.h"
#include "shell/KestraneProcessor.h"
#include "spectral/PhaseFir.h"
#include "tests/engine/EngineFixture.h"
#include "tests/realtime/AllocationCounter.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
using Engine = ksm::AlignmentEngine;

using ksmtest::key;

/** Filters and curves whose end is counted, and where it happened. */
struct Handles
{
    // `ended` counts every deletion and the last counter just those on a watching thread, so a
    // test can tell that a filter was freed in the wrong place and not merely that it was freed.
    std::atomic<long> made { 0 }, ended { 0 }, endedOnWatchedThreads { 0 };

    // Takes ownership of p. The deleter captures this object, so a Handles must outlive every
    // pointer it gave out.
    template <typename T>
    std::shared_ptr<const T> counted (T* p)
    {
        ++made;
        return std::shared_ptr<const T> (p, [this] (const T* q)
                                         {
                                             // The deleter runs on whichever thread drops the last
                                             // reference, so this flag tells whether a renderer
                                             // was the one to free it.
                                             if (ksmtest::alloc::watching())
                                                 ++endedOnWatchedThreads;
                                             ++ended;
                                             delete q;
                                         });
    }

    std::shared_ptr<const ksm::PhaseFir> fir()
    {
        auto* f = new ksm::PhaseFir();
        f->taps.assign ((size_t) ksm::PhaseFir::kTaps, 0.0f);
        return counted (f);
    }

    std::shared_ptr<const ksm::DelayCurve> curve() { return counted (new ksm::DelayCurve()); }
};

// Checks the counter itself before other tests rely on it, with one pair outside a Watch and three
// inside.
TEST (AllocationCounter, CountsOnlyWatchingThreads)
{
    const auto allocations = ksmtest::alloc::allocations(), frees = ksmtest::alloc::frees();
    // Through volatile pointers, so that the compiler cannot leave out the pairs.
    int* volatile unwatched = new int (1);
    delete unwatched;
    {
        const ksmtest::alloc::Watch watch;
        int* volatile p = new int (2);
        delete p;
        void* volatile m = std::malloc (16);
        std::free (m);
        juce::String text ("a string long enough to need its own heap block");
    }
    // The three are the int, the malloc block and the string's heap block. The string is declared
    // after the Watch and so destroyed before it, which is why its free is counted as well.
    EXPECT_EQ (ksmtest::alloc::allocations() - allocations, 3);
    EXPECT_EQ (ksmtest::alloc::frees() - frees, 3);
}

// Sixteen threads query render parameters without pause while this thread publishes 10000 times.
// Each publish makes 8 cross filters, 4 for the odd regions and 1 curve, so 130000 handles pass
// through, and none may be freed on a renderer.
TEST (Realtime, RenderQueriesWhileTheEnginePublishesNeitherAllocateNorFree)
{
    constexpr int renderers = 16, regions = 8, publishes = 10000;
    // Declared before the engine so that it outlives it: the deleters write to its counters.
    Handles handles;
    Engine e;
    auto* trackA = key<ksm::ARARegionSequence> (0);
    auto* trackB = key<ksm::ARARegionSequence> (1);
    std::array<ksm::ARAPlaybackRegion*, regions> regionKeys {};
    {
        // The lock is held from the first change to the end of publishLocked(), so tracks, objects
        // and the published copy change together.
        const ksm::EngineScopedLock sl (e.stateLock);
        for (auto* t : { trackA, trackB })
        {
            auto& track = e.tracks[t];
            track.sampleRate = 48000.0;
            track.alignment.grouped = true;
            track.delayApplied = true;
        }
        for (int i = 0; i < regions; ++i)
        {
            auto* r = regionKeys[(size_t) i] = key<ksm::ARAPlaybackRegion> (8 + i);
            auto& o = e.objects[r];
            o.region = r;
            o.track = i % 2 == 0 ? trackA : trackB;
            // Odd regions get two channels and even ones get one. The publishing loop follows the
            // same split and gives lrFir to odd regions.
            o.channels = 1 + i % 2;
            o.appliedValid = true;
        }
        e.publishLocked();
    }

    std::atomic<bool> publishing { true };
    std::atomic<long> answers { 0 }, changes { 0 };
    std::atomic<long> allocationsThere { 0 }, freesThere { 0 };
    std::vector<std::thread> pool;
    for (int k = 0; k < renderers; ++k)
        pool.emplace_back ([&, k] {
            // Declared before the Watch and so destroyed after it, when a free would go unnoticed.
            // That is why the thread empties these records itself before it takes the final
            // counts.
            std::array<Engine::RenderParams, regions> params {};
            const ksmtest::alloc::Watch watch;
            const auto a0 = ksmtest::alloc::allocations(), f0 = ksmtest::alloc::frees();
            long mine = 0, changed = 0;
            const ksm::PhaseFir* seen[regions] = {};
            while (publishing.load (std::memory_order_relaxed))
                for (int i = 0; i < regions; ++i)
                {
                    // Each thread starts at another region, so with k = 3 the order is 3, 4, and
                    // so on round to 2. For a given thread, slot i still means the same region
                    // every time.
                    auto& p = params[(size_t) ((i + k) % regions)];
                    if (e.getRenderParams (regionKeys[(size_t) ((i + k) % regions)], p))
                    {
                        ++mine;
                        // The old pointer is compared but never followed, because its filter may
                        // be gone by now.
                        if (p.crossFir.get() != seen[i])
                        {
                            seen[i] = p.crossFir.get();
                            ++changed;
                        }
                    }
                }
            // A renderer that lets go of its regions hands their records over too.
            for (auto& p : params)
                while (! ksm::replaceRenderParams (p, {}, e.retiredHandles))
                    std::this_thread::yield();
            // Other threads' counts may interleave; these are this thread's own.
            allocationsThere += ksmtest::alloc::allocations() - a0;
            freesThere += ksmtest::alloc::frees() - f0;
            answers += mine;
            changes += changed;
        });

    // The engine's side: new filters every time, a published copy with
    // curves every other time, now and then the global switch.
    for (int n = 0; n < publishes; ++n)
    {
        // Filters and the curve are built before the lock is taken, which keeps their allocations
        // out of the time the renderers may have to contend with.
        std::array<std::shared_ptr<const ksm::PhaseFir>, regions> cross, lr;
        for (int i = 0; i < regions; ++i)
        {
            cross[(size_t) i] = handles.fir();
            lr[(size_t) i] = i % 2 == 1 ? handles.fir() : nullptr;
        }
        const auto curve = handles.curve();
        const ksm::EngineScopedLock sl (e.stateLock);
        for (int i = 0; i < regions; ++i)
        {
            auto& o = e.objects[regionKeys[(size_t) i]];
            o.crossFir = std::move (cross[(size_t) i]);
            o.lrFir = std::move (lr[(size_t) i]);
            o.appliedDelay = n % 97;
        }
        // True at n = 499, 999 and so on, 20 times in all, and false again at the next publish.
        e.globalApplyOff = n % 500 == 499;
        e.publishLocked();
        if (n % 2 == 1)
        {
            // Edits the published records directly after publishLocked(), still under the same
            // lock. All regions share one curve, so its last reference may be dropped from any of
            // them.
            for (auto& [region, p] : e.published)
                p.delayCurve = p.lrDelayCurve = curve;
            e.publishedValid = true;
        }
    }
    publishing = false;
    for (auto& t : pool)
        t.join();

    EXPECT_EQ (allocationsThere.load(), 0) << "allocations on the renderer threads";
    EXPECT_EQ (freesThere.load(), 0) << "frees on the renderer threads";
    EXPECT_EQ (handles.endedOnWatchedThreads.load(), 0);
    EXPECT_GT (answers.load(), 0);
    // More than one change per renderer on average; without this, zero counts could come from
    // threads that never met a new filter.
    EXPECT_GT (changes.load(), renderers) << "the renderers saw filters come and go";

    // What the engine still holds goes with it; the queue is emptied off the audio thread.
    e.shutdown();
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.objects.clear();
        e.published.clear();
    }
    // Runs on this thread, which does not watch itself, so the frees are allowed here. Afterwards
    // as many handles must have ended as were made.
    e.retiredHandles.drain();
    EXPECT_EQ (e.retiredHandles.pending(), 0u);
    EXPECT_EQ (handles.ended.load(), handles.made.load()) << "every retired handle was freed";
}

// A thread's first use of a lock is where per-thread bookkeeping could allocate, so the
// measurement needs a thread that has touched neither engine.
TEST (Realtime, TheFirstTryLockOfANewThreadAllocatesNothing)
{
    Engine a, b;
    // Starting at -1 means that a body that never ran cannot pass for a count of zero.
    long allocated = -1, freed = -1;
    bool gotBoth = false;
    std::thread ([&] {
        const ksmtest::alloc::Watch watch;
        const auto a0 = ksmtest::alloc::allocations(), f0 = ksmtest::alloc::frees();
        {
            // The inner block ends before the counts are read, so unlocking is measured too.
            const ksm::EngineScopedTryLock first (a.stateLock);
            const ksm::EngineScopedTryLock second (b.cacheLock);
            // Only the cache lock of b is taken, so its state lock must not be reported as held
            // merely because that of a is.
            gotBoth = first.isLocked() && second.isLocked() && a.stateLock.isHeldByCurrentThread()
                   && ! b.stateLock.isHeldByCurrentThread();
        }
        allocated = ksmtest::alloc::allocations() - a0;
        freed = ksmtest::alloc::frees() - f0;
    }).join();
    EXPECT_TRUE (gotBoth);
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (freed, 0);
}

TEST (Realtime, AudioThreadLogLinesNeitherAllocateNorFree)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Removes lines of earlier tests, which could otherwise satisfy the text checks below.
    ksm::settingsFolder().getChildFile ("log.txt").deleteFile();
    // Built on this thread because constructing a juce::String allocates. The watched thread just
    // passes it on.
    const juce::String prepared ("renderer: a line built before the block");
    long allocated = -1, freed = -1;
    std::thread ([&] {
        const ksmtest::alloc::Watch watch;
        const auto a0 = ksmtest::alloc::allocations(), f0 = ksmtest::alloc::frees();
        char buffer[64];
        for (int i = 0; i < 50; ++i)
        {
            std::snprintf (buffer, sizeof (buffer), "renderer: block %d", i);
            ksm::logAsync (buffer);
            ksm::logAsync (prepared);
        }
        allocated = ksmtest::alloc::allocations() - a0;
        freed = ksmtest::alloc::frees() - f0;
    }).join();
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (freed, 0);

    // Writes out what the watched thread queued. This step may allocate, so it stays outside the
    // measurement.
    ksm::writeAsyncLogLines();
    const auto text = ksm::settingsFolder().getChildFile ("log.txt").loadFileAsString();
    // The line ending is part of the search, so that "block 1" below cannot match "block 10".
    EXPECT_TRUE (text.contains ("renderer: block 49\r\n"));
    EXPECT_EQ (text.indexOf ("renderer: block 0\r\n") < text.indexOf ("renderer: block 1\r\n"), true);
}

TEST (Realtime, TheProcessorsBlocksNeitherAllocateNorFree)
{
    // The first block hands its line to the message thread; later blocks pass
    // the input through. Neither may touch the allocator.
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::KestraneProcessor processor;
    // Preparation may allocate, so it happens here, before the watched thread starts.
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    long allocated = -1, freed = -1;
    std::thread ([&] {
        const ksmtest::alloc::Watch watch;
        const auto a0 = ksmtest::alloc::allocations(), f0 = ksmtest::alloc::frees();
        for (int i = 0; i < 20; ++i)
        {
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.25f);
            processor.processBlock (buffer, midi);
        }
        allocated = ksmtest::alloc::allocations() - a0;
        freed = ksmtest::alloc::frees() - f0;
    }).join();
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (freed, 0);
    // Shows that the logging path of the first block was among the calls measured.
    EXPECT_TRUE (processor.firstBlockLogged.load());
}
} // namespace
