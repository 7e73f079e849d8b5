// The host's own mix: what each instance hears, computed by hand.
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"

#include <gtest/gtest.h>

using namespace kplat;
using namespace kplat::host;

namespace
{
struct HostMixing : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    Host host;
    ara::AudioSource* mono = nullptr;
    ara::AudioSource* stereo = nullptr;
    juce::AudioBuffer<float> monoSamples = fixtures::ramp (48000, 1);
    juce::AudioBuffer<float> stereoSamples = fixtures::ramp (24000, 2, 3.0e-4f);

    void SetUp() override
    {
        ASSERT_TRUE (host.loadPlugIn (fixtures::recordingPlugIn()));
        host.prepare (fixtures::kRate, 256);
        mono = host.addSourceFromBuffer ("M", "m", monoSamples, fixtures::kRate);
        stereo = host.addSourceFromBuffer ("S", "s", stereoSamples, fixtures::kRate);
    }
};
} // namespace

TEST_F (HostMixing, OffsetRegionsAndMonoOnStereoMatchTheMixByHand)
{
    // Mono from 0.1 s (source from 0.2 s) for 0.3 s; stereo from 0.25 s for 0.4 s,
    // but its source ends after 0.5 s.
    auto* t = host.addTrack ("T");
    host.addRegion (t, mono, 0.1, 0.2, 0.3);
    host.addRegion (t, stereo, 0.25, 0.0, 0.4);

    // The window runs from 4000 to 44000. It opens 800 samples before the first region, covers the
    // overlap from 12000 to 19200, and ends well after the last region stops at 31200, so silence
    // is checked at both ends.
    const juce::int64 start = 4000;
    const int n = 40000;
    const auto got = host.hostSignal (t, start, n);
    ASSERT_EQ (got.getNumChannels(), 2);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            const juce::int64 p = start + i;
            float expected = 0.0f;
            // Seconds times 48000: 0.1 s is 4800, 0.3 s is 14400 and 0.2 s is 9600. Timeline
            // sample 4800 thus reads source sample 9600, and the last one, 19199, reads 23999.
            if (p >= 4800 && p < 4800 + 14400)
                expected += monoSamples.getSample (0, (int) (p - 4800 + 9600)); // dual mono
            if (p >= 12000 && p < 12000 + 19200 && p - 12000 < 24000)
                expected += stereoSamples.getSample (c, (int) (p - 12000));
            // Exact equality is possible because at most two values are added, and the order of
            // two floats does not change their sum.
            ASSERT_EQ (got.getSample (c, i), expected) << "channel " << c << " sample " << p;
        }

    // A track of mono files alone stays mono; the master sums to stereo.
    auto* m = host.addTrack ("Mono");
    host.addRegion (m, mono, 0.0, 0.0, 1.0);
    EXPECT_EQ (host.hostSignal (m, 0, 10).getNumChannels(), 1);
    const auto mix = host.hostMix (start, n);
    ASSERT_EQ (mix.getNumChannels(), 2);
    const auto alone = host.hostSignal (m, start, n);
    // The mono track's single channel feeds the right side of the master too, hence channel 1
    // against channel 0. Every 97th sample is checked.
    for (int i = 0; i < n; i += 97)
        EXPECT_EQ (mix.getSample (1, i), got.getSample (1, i) + alone.getSample (0, i));
}

TEST_F (HostMixing, PerInstanceFaultsAreExact)
{
    auto* t = host.addTrack ("T");
    host.addRegion (t, stereo, 0.0, 0.0, 0.5);
    const int inst = host.addInstance (t, ara::roles::playbackRenderer, t->getPlaybackRegions());
    ASSERT_GE (inst, 0);
    const juce::int64 start = 1000;
    const int n = 2000;
    // Starts 7 samples early to leave room for the delay case. Index i + 7 is position start + i,
    // so plain[7] is position 1000, while plain[0] is 993, which an instance delayed by 7 hears at
    // i = 0.
    const auto plain = host.hostSignal (t, start - 7, n + 7);

    struct Case
    {
        const char* what;
        SignalFault fault;
        std::function<float (int c, int i)> expected;
    };
    SignalFault delay;
    delay.delaySamples = 7;
    SignalFault swap;
    swap.swapChannels = true;
    SignalFault gain;
    gain.gain = HostMix::kMinus6dB;
    SignalFault silence;
    silence.silence = true;
    SignalFault replaced;
    // Writes the absolute timeline position, plus 0.25 on the second channel, so a wrong
    // blockStart or mixed-up channels would show. The values stay small enough for a float to hold
    // exactly.
    replaced.replaceWith = [] (juce::AudioBuffer<float>& b, juce::int64 blockStart) {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, (float) (blockStart + i) + 0.25f * (float) c);
    };

    const Case cases[] = {
        { "none", {}, [&] (int c, int i) { return plain.getSample (c, i + 7); } },
        { "delay 7", delay, [&] (int c, int i) { return plain.getSample (c, i); } },
        { "swap", swap, [&] (int c, int i) { return plain.getSample (1 - c, i + 7); } },
        { "-6 dB", gain, [&] (int c, int i) { return plain.getSample (c, i + 7) * HostMix::kMinus6dB; } },
        { "silence", silence, [] (int, int) { return 0.0f; } },
        { "replaced", replaced, [&] (int c, int i) { return (float) (start + i) + 0.25f * (float) c; } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        // Replaces the previous fault as a whole. The loop never clears it in between, and the
        // swap case, for one, expects no trace of the delay before it.
        host.setInstanceFault (inst, k.fault);
        const auto heard = host.instanceInput (inst, start, n);
        ASSERT_EQ (heard.getNumChannels(), 2);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (heard.getSample (c, i), k.expected (c, i)) << "channel " << c << " sample " << i;

    }
    // A default fault restores the plain signal: position 1000 is plain[7] again.
    host.setInstanceFault (inst, {});
    EXPECT_EQ (host.instanceInput (inst, start, 1).getSample (0, 0), plain.getSample (0, 7));
}

TEST_F (HostMixing, AnInstanceHearsItsFaultWhileTheHostRenders)
{
    // A track whose instance has no renderer role: the output is its input.
    auto* t = host.addTrack ("T");
    host.addRegion (t, mono, 0.0, 0.0, 1.0);
    const int inst = host.addInstance (t, ara::roles::editorView, {});
    SignalFault f;
    f.delaySamples = 3;
    f.gain = 0.5f;
    host.setInstanceFault (inst, f);
    // 0.05 s is 2400 samples, more than one 256-sample block, so the delay has to carry over block
    // edges.
    const auto result = host.render (0.0, 0.05);
    ASSERT_TRUE (result.ok);
    const auto& out = result.outputs.at (inst);
    // Nothing precedes position 0, so the first three samples are silent; after that sample 10,
    // for example, is half of source sample 7.
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), i < 3 ? 0.0f : 0.5f * monoSamples.getSample (0, i - 3)) << i;
    // Only one instance was rendered, so the sum must equal its output.
    EXPECT_EQ (Host::alignedSum (result).getSample (0, 10), out.getSample (0, 10));
}
