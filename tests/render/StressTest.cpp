// Sixteen instances render on sixteen audio threads of the stand-in host at
// once while the host's edit cycle takes the document's lock: while the engine
// publishes new parameters and filters as fast as it can (global apply and test
// mode flipping), in blocks of 32 samples, from a file's start with a delay that
// reaches before its first sample, and from filtered audio made ahead. No
// renderer may wait for a lock, allocate or free on its audio thread. The same
// suite runs in a ThreadSanitizer build.
#include "spectral/PhaseFir.h"
#include "tests/realtime/AllocationCounter.h"
#include "tests/render/LockCounter.h"
#include "tests/render/RenderFixture.h"

#include <mutex>
#include <thread>

using namespace ksmtest::render;

namespace
{
/** An instance whose block, and only its block, is watched. */
class WatchedSlot : public kplat::host::DirectSlot
{
public:
    void render (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool offline) override
    {
        // The host's own work (its play head, its mix) stays outside.
        juce::AudioPlayHead::PositionInfo pos;
        if (playHead != nullptr)
            if (auto p = playHead->getPosition())
                pos = *p;
        auto* pr = extension()->getPlaybackRenderer();
        const ksmtest::locks::Watch locks;
        const ksmtest::alloc::Watch allocations;
        pr->processBlock (buffer, offline ? juce::AudioProcessor::Realtime::no : juce::AudioProcessor::Realtime::yes, pos);
    }
};

std::shared_ptr<const ksm::PhaseFir> filter (int seed)
{
    std::vector<double> angles (4097);
    for (size_t k = 0; k < angles.size(); ++k)
        angles[k] = 0.5 * std::sin ((double) k / (100.0 + 37.0 * seed));
    return ksm::buildPhaseFirFromAngles (angles);
}
} // namespace

TEST (RenderStress, SixteenInstancesOnTheirOwnThreadsNeverWaitAllocateOrFree)
{
    const struct
    {
        const char* what;
        int block;
        /** The engine publishes new parameters and filters as fast as it can. */
        bool publishing;
        /** Otherwise every region plays this delay, through the first filter. */
        double delay;
    } rows[] = {
        { "while the engine publishes", 256, true, 0.0 },
        { "in blocks of 32 samples while the engine publishes", 32, true, 0.0 },
        { "at a file's start, the delay reaching before its first sample", 256, false, 2400.5 },
        { "from filtered audio made ahead", 64, false, -3.25 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        juce::ScopedJuceInitialiser_GUI gui;
        kplat::sys::ScopedManualClock clock;
        kplat::host::Host host;
        auto plugIn = kplat::host::PlugIn::kestrane();
        plugIn.makeInstance = [] { return std::make_unique<WatchedSlot>(); };
        ASSERT_TRUE (host.loadPlugIn (plugIn));

        constexpr int kInstances = 16;
        const double seconds = row.block < 64 ? 1.5 : 3.0;
        std::vector<kplat::ara::PlaybackRegion*> regions;
        host.edit ([&] {
            for (int i = 0; i < kInstances; ++i)
            {
                const int channels = 1 + i % 2;
                auto* source = host.addSourceFromBuffer ("S" + juce::String (i), "S",
                                                         music ((int) (3.0 * kRate), channels, (juce::uint32) i + 1), kRate);
                auto* t = host.addTrack ("T" + juce::String (i));
                // Two objects per track: one from the file's start, one starting later.
                regions.push_back (host.addRegion (t, source, 0.0, 0.0, 1.4));
                regions.push_back (host.addRegion (t, source, 1.5 + 0.01 * i, 1.0, 1.2));
            }
        });
        for (int i = 0; i < kInstances; ++i)
            ASSERT_GE (host.addInstance (host.document()->getRegionSequences()[(size_t) i],
                                         kplat::ara::roles::playbackRenderer,
                                         { regions[(size_t) (2 * i)], regions[(size_t) (2 * i + 1)] }),
                       0);
        host.prepare (kRate, row.block);

        auto& dc = *kplat::ara::getSpecialised<ksm::DocumentController> (host.controller());
        auto& e = dc.engine;
        std::atomic<bool> done { false };
        std::atomic<long> publishes { 0 }, edits { 0 };
        const std::shared_ptr<const ksm::PhaseFir> kept[3] = { filter (1), filter (2), filter (3) };

        const auto publish = [&] (int n)
        {
            // Now and then a filter of its own, so that handles leave the renderers for good.
            const auto fresh = n % 8 == 0 ? filter (4 + n % 5) : kept[(size_t) (n % 3)];
            const ksm::EngineScopedLock sl (e.stateLock);
            e.retiredHandles.drain();
            for (size_t r = 0; r < regions.size(); ++r)
            {
                RenderParams p;
                if (row.publishing)
                {
                    p.delay = p.delayR = -0.25 * (double) ((n + (int) r) % 40);
                    p.polarity = (n / 7) % 2 == 0 ? 1 : -1;
                    // (The lock is free longest while a new filter is built, after publish 8k + 7: that one filters.)
                    p.crossFir = n % 4 == 1 ? nullptr : fresh;
                    p.lrFir = r % 2 == 1 ? fresh : nullptr;
                }
                else
                {
                    p.delay = p.delayR = row.delay;
                    p.crossFir = p.lrFir = kept[0];
                }
                e.published[regions[r]] = p;
            }
            e.publishedValid = true;
            ++e.changeCounter;
            if (row.publishing)
            {
                e.globalApplyOff = n % 97 == 50;
                e.testOutput = n % 61 == 30;
            }
            ++publishes;
        };
        publish (0);
        std::thread publisher ([&] {
            for (int n = 1; row.publishing && ! done.load(); ++n)
            {
                publish (n);
                std::this_thread::yield();
            }
        });
        std::thread editor ([&] {
            while (! done.load())
            {
                dc.documentLock.enterWrite();
                dc.documentLock.exitWrite();
                ++edits;
                for (int i = 0; i < 200; ++i)
                    std::this_thread::yield();
            }
        });

        const auto allocations = ksmtest::alloc::allocations(), frees = ksmtest::alloc::frees();
        const auto waits = ksmtest::locks::waits();
        kplat::host::RenderOptions o;
        o.mode = kplat::host::RenderOptions::Mode::realtime;
        o.parallel = true;
        o.blockSize = row.block;
        // Slow enough that a loaded machine still schedules a few edits during the render.
        o.speed = 1.5;
        const auto result = host.render (0.0, seconds, o);
        done = true;
        publisher.join();
        editor.join();

        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.blocks, (int) std::ceil (seconds * kRate / row.block));
        if (row.publishing)
        {
            EXPECT_GT (publishes.load(), 100);
        }
        // The editor's write lock waits for every block's read to end, so a loaded machine may
        // schedule only a few edits: what counts is that edits happened during the render.
        EXPECT_GT (edits.load(), 0);
        if (ksmtest::locks::counting())
        {
            EXPECT_EQ (ksmtest::locks::waits() - waits, 0) << "blocking lock calls on the audio threads";
            EXPECT_EQ (ksmtest::alloc::allocations() - allocations, 0) << "allocations on the audio threads";
            EXPECT_EQ (ksmtest::alloc::frees() - frees, 0) << "frees on the audio threads";
        }
        for (int id : host.instances())
        {
            const auto& out = result.outputs.at (id);
            EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.05f) << "instance " << id << " played";
            auto& pr = *host.extension (id)->getPlaybackRenderer<PlaybackRenderer>();
            EXPECT_GT (pr.firBlocks, 0) << "instance " << id << " filtered";
            if (! row.publishing && row.delay < 0.0)
            {
                EXPECT_GT (pr.aheadServed, 0) << "instance " << id << " played audio filtered ahead";
            }
        }

        // What the renderers handed over is freed off their threads.
        host.edit ([&] {});
        e.shutdown();
        const ksm::EngineScopedLock sl (e.stateLock);
        e.published.clear();
        e.retiredHandles.drain();
        EXPECT_EQ (e.retiredHandles.refusals(), 0);
    }
}

TEST (LockCounter, CountsBlockingLocksOfWatchingThreadsOnly)
{
    if (! ksmtest::locks::counting())
        GTEST_SKIP() << "ThreadSanitizer has the lock calls itself";
    std::mutex m;
    const auto before = ksmtest::locks::waits();
    m.lock();
    m.unlock();
    {
        const ksmtest::locks::Watch watch;
        m.lock();
        m.unlock();
        EXPECT_TRUE (m.try_lock());
        m.unlock();
        juce::CriticalSection cs;
        const juce::ScopedLock sl (cs);
    }
    EXPECT_EQ (ksmtest::locks::waits() - before, 2);
}
