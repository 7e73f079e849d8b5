// While a track listens live, eight instances render on their own audio
// threads of the stand-in host and feed the played-span ring as they go; the
// live pump drains it meanwhile. No renderer may wait, allocate or free on its
// audio thread for the feed, and what was played reaches the heard mask.
#include "tests/realtime/AllocationCounter.h"
#include "tests/render/LockCounter.h"
#include "tests/render/RenderFixture.h"

using namespace ksmtest::render;

namespace
{
/** An instance whose block, and only its block, is watched. */
class FeedWatchedSlot : public kplat::host::DirectSlot
{
public:
    // The position is fetched before either watch exists, so what the playhead itself locks or
    // allocates is not held against the renderer. Both watches end as the function returns, which
    // leaves the host's own work on this thread outside them too. With no playhead, or one that
    // gives no position, the block still renders with a default position.
    void render (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool offline) override
    {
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
} // namespace

TEST (LiveFeedStress, EightInstancesFeedTheHeardMaskWithoutWaitingOrAllocating)
{
    // Declared first so that it is destroyed last, after the host and everything the host owns.
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::sys::ScopedManualClock clock;
    kplat::host::Host host;
    auto plugIn = kplat::host::PlugIn::kestrane();
    // Replaced before loadPlugIn, so that the instances added below are watched slots.
    plugIn.makeInstance = [] { return std::make_unique<FeedWatchedSlot>(); };
    ASSERT_TRUE (host.loadPlugIn (plugIn));

    constexpr int kInstances = 8;
    const double seconds = 2.0;
    std::vector<kplat::ara::PlaybackRegion*> regions;
    host.edit ([&] {
        for (int i = 0; i < kInstances; ++i)
        {
            // Three seconds of material under a two-second render keeps the regions sounding to
            // the last block; each source has its own seed.
            auto* source = host.addSourceFromBuffer ("S" + juce::String (i), "S", music ((int) (3.0 * kRate), 1, (juce::uint32) i + 1), kRate);
            regions.push_back (host.addRegion (host.addTrack ("T" + juce::String (i)), source, 0.0, 0.0, 3.0));
        }
    });
    for (int i = 0; i < kInstances; ++i)
        ASSERT_GE (host.addInstance (host.document()->getRegionSequences()[(size_t) i], kplat::ara::roles::playbackRenderer,
                                     { regions[(size_t) i] }),
                   0);
    host.prepare (kRate, 256);

    auto& dc = *kplat::ara::getSpecialised<ksm::DocumentController> (host.controller());
    auto& e = dc.engine;
    auto listening = std::make_shared<ksm::LiveSess>();
    listening->sampleRate = kRate;
    auto other = std::make_shared<ksm::LiveSess>();
    other->sampleRate = 44100.0; // another rate hears nothing of these blocks
    {
        // The sessions and their count change under one hold of the lock, and the scope releases
        // it before the pump is started.
        const ksm::EngineScopedLock sl (e.stateLock);
        e.liveSessions[host.document()->getRegionSequences()[0]] = listening;
        e.liveSessions[host.document()->getRegionSequences()[1]] = other;
        e.recountLiveLocked();
    }
    ASSERT_EQ (e.liveCount.load(), 2);
    dc.ensureLivePump();

    // The counters are running totals for the process, so only the differences across the render
    // count.
    const auto allocations = ksmtest::alloc::allocations(), frees = ksmtest::alloc::frees();
    const auto waits = ksmtest::locks::waits();
    kplat::host::RenderOptions o;
    o.mode = kplat::host::RenderOptions::Mode::realtime;
    o.parallel = true;
    o.blockSize = 256;
    o.speed = 4.0;
    o.keepOutput = false;
    const auto result = host.render (0.0, seconds, o);
    ASSERT_TRUE (result.ok) << result.error;
    if (ksmtest::locks::counting())
    {
        EXPECT_EQ (ksmtest::locks::waits() - waits, 0) << "blocking lock calls on the audio threads";
        EXPECT_EQ (ksmtest::alloc::allocations() - allocations, 0) << "allocations on the audio threads";
        EXPECT_EQ (ksmtest::alloc::frees() - frees, 0) << "frees on the audio threads";
    }

    // An empty ring shows only that the spans were taken out, not that they have reached the mask,
    // hence the second wait.
    ASSERT_TRUE (host.pumpUntil ([&] { return dc.playedSpans.unread() == 0; }, 10000));
    ASSERT_TRUE (host.pumpUntil ([&] {
        // The lock is held for one poll at a time, so between polls others can take it and extend
        // the mask.
        const ksm::EngineScopedLock sl (e.stateLock);
        return ! listening->heard.spans.empty() && listening->heard.spans.back().second >= (juce::int64) (seconds * kRate);
    }, 10000));
    const ksm::EngineScopedLock sl (e.stateLock);
    using Spans = std::vector<std::pair<juce::int64, juce::int64>>;
    // The wait above looks only at the end of the last span. Equality also demands a single span
    // from 0, so a block lost on the way would show as a gap.
    EXPECT_EQ (listening->heard.spans, (Spans { { 0, (juce::int64) (seconds * kRate) } }));
    EXPECT_TRUE (other->heard.spans.empty());
}
