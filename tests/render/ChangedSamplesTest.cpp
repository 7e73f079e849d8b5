// Audio the host changes under a renderer that plays it, through the stand-in host: from the
// first block after the change the renderer plays the new samples, however it read the old ones
// (straight from the host or through its read-ahead and head cache) and whatever it made of them
// ahead (the phase filter's audio made ahead).
#include "render/PhaseConvolver.h"
#include "tests/render/RenderFixture.h"
#include "tests/support/TestSupport.h"

using namespace ksmtest::render;

namespace
{
struct ChangedSamplesThroughTheHost : RenderHost
{
    /** What a region at 0 plays at project samples [p, p + n) of `x` delayed by `delay` whole
        samples, through `fir` when given: the direct sum over the delayed samples around the span. */
    static std::vector<float> expected (const juce::AudioBuffer<float>& x, juce::int64 p, int n, int delay,
                                        const ksm::PhaseFir* fir)
    {
        const auto at = [&] (juce::int64 m)
        {
            const auto k = m - delay;
            return k >= 0 && k < x.getNumSamples() ? x.getSample (0, (int) k) : 0.0f;
        };
        std::vector<float> out ((size_t) n);
        if (fir == nullptr)
        {
            for (int i = 0; i < n; ++i)
                out[(size_t) i] = at (p + i);
            return out;
        }
        std::vector<float> around ((size_t) n + 2048);
        for (size_t i = 0; i < around.size(); ++i)
            around[i] = at (p - ksm::PhaseFir::kCentre + (juce::int64) i);
        ksm::PhaseConvolver::direct (fir->taps.data(), around.data(), out.data(), n);
        return out;
    }
};
} // namespace

TEST_F (ChangedSamplesThroughTheHost, FromTheFirstBlockAfterAChangeTheRendererPlaysTheNewSamples)
{
    constexpr int kBlock = 512, kBefore = 40, kAfter = 24, kDelay = 37;
    const auto before = music (96000, 1, 7), after = music (96000, 1, 99);
    const auto filter = turningFilter();
    const struct
    {
        bool readAhead, filtered;
    } cases[] = { { false, false }, { false, true }, { true, false }, { true, true } };

    int row = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "read-ahead " << c.readAhead << ", filter " << c.filtered);
        kplat::ara::PlaybackRegion* region = nullptr;
        const int inst = track ("T" + juce::String (row++), before, 0.0, &region);
        RenderParams p;
        p.delay = p.delayR = kDelay;
        if (c.filtered)
            p.crossFir = filter;
        publish ({ { region, p } });
        prepare (inst, 1, kBlock, c.readAhead);
        auto& pr = renderer (inst);
        auto* source = region->getAudioSource();
        if (c.readAhead)
        {
            // The old samples' head is in memory, where a stale render would come from.
            auto* head = dynamic_cast<ksm::HeadCachedReader*> (pr.playReaderOf (source));
            ASSERT_NE (head, nullptr);
            ASSERT_TRUE (ksmtest::waitUntil ([&] { return head->inMemory (0); }));
        }

        const auto old = play (inst, 0, kBefore, withBlock (kBlock));
        const auto oldWanted = expected (before, 0, kBefore * kBlock, kDelay, c.filtered ? filter.get() : nullptr);
        for (int i = 0; i < kBefore * kBlock; ++i)
            ASSERT_NEAR (old.getSample (0, i), oldWanted[(size_t) i], 1e-6) << "before the change, at " << i;

        ASSERT_TRUE (host.changeSamples (source, after));
        const juce::int64 from = (juce::int64) kBefore * kBlock;
        const auto now = play (inst, from, kAfter, withBlock (kBlock));
        const auto wanted = expected (after, from, kAfter * kBlock, kDelay, c.filtered ? filter.get() : nullptr);
        int firstWrong = -1;
        double worst = 0.0;
        for (int i = 0; i < kAfter * kBlock; ++i)
        {
            const double error = std::abs ((double) now.getSample (0, i) - wanted[(size_t) i]);
            if (error > 1e-6 && firstWrong < 0)
                firstWrong = i;
            worst = std::max (worst, error);
        }
        EXPECT_LE (worst, 1e-6) << "first off at project sample " << from + firstWrong;
        if (c.filtered)
        {
            EXPECT_GT (pr.firBlocks, 0);
        }
    }
}
