// The host pulls blocks through each instance the way a DAW does: the echo
// renderer's output must be the host's own signal, and the play head must
// say what the host means.
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"

#include <gtest/gtest.h>

using namespace kplat;
using namespace kplat::host;
using fixtures::EchoRenderer;

namespace
{
// These tests render through one prepared instance on a track with a mono and a stereo region, and
// compare both the audio and what the renderer noted about each block. SetUp does the work in the
// order the host needs: load, sources, track, regions, instance, prepare. The renderer's block
// list grows over a test's renders, so a test that renders twice has to look past the earlier
// blocks.
struct HostRender : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Declared after gui, so it is built once JUCE is up and destroyed before JUCE goes down.
    Host host;
    ara::RegionSequence* track = nullptr;
    int inst = -1;

    void SetUp() override
    {
        ASSERT_TRUE (host.loadPlugIn (fixtures::recordingPlugIn()));
        auto* mono = host.addSourceFromBuffer ("M", "mono", fixtures::signal (2.0, 1, 4), fixtures::kRate);
        auto* stereo = host.addSourceFromBuffer ("S", "stereo", fixtures::signal (2.0, 2, 5), fixtures::kRate);
        track = host.addTrack ("Drums");
        // Two regions, one starting inside a block and overlapping the other.
        auto* r1 = host.addRegion (track, mono, 0.0, 0.25, 1.5);
        // 1.0001 s is sample 48004.8, between two samples and inside the block that covers 47616
        // to 48127. The region overlaps r1 until 1.5 s and ends at 2.9001 s, so a 3 s render ends
        // in silence.
        auto* r2 = host.addRegion (track, stereo, 1.0001, 0.0, 1.9);
        inst = host.addInstance (track, ara::roles::playbackRenderer | ara::roles::editorView, { r1, r2 });
        ASSERT_GE (inst, 0);
        host.prepare (fixtures::kRate, 512);
    }

    EchoRenderer& echo() { return *host.extension (inst)->getPlaybackRenderer<EchoRenderer>(); }

    // Buffers of different shape give a huge difference instead of being read out of bounds, so a
    // wrong channel count or length fails the comparison too.
    static float maxDiff (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return 1.0e9f;
        float d = 0.0f;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                d = std::max (d, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return d;
    }
};
} // namespace

TEST_F (HostRender, EchoOutputEqualsTheHostSignalOfflineAndRealtime)
{
    struct Case
    {
        const char* what;
        RenderOptions::Mode mode;
        bool realtime;
    };
    const Case cases[] = { { "offline", RenderOptions::Mode::offline, false },
                           { "paced realtime", RenderOptions::Mode::realtime, true } };

    const auto expected = host.hostSignal (track, 0, 3 * 48000);
    ASSERT_EQ (expected.getNumChannels(), 2);
    ASSERT_GT (expected.getMagnitude (1, 47000, 2000), 0.0f); // the stereo region is heard

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Where this case's blocks begin, since the second case finds those of the first still in
        // the list.
        const size_t before = echo().blocks().size();
        RenderOptions o;
        o.mode = c.mode;
        o.blockSize = 512;
        o.speed = 16.0; // paced, but not in real time
        const auto result = host.render (0.0, 3.0, o);
        ASSERT_TRUE (result.ok) << result.error;
        ASSERT_EQ (result.outputs.count (inst), 1u);
        // Exactly zero, with no tolerance: the echo must match the host's signal sample for sample
        // in both modes.
        EXPECT_EQ (maxDiff (result.outputs.at (inst), expected), 0.0f);

        const auto blocks = echo().blocks();
        // Rounded up: 144000 / 512 is 281.25, so 282 blocks.
        ASSERT_EQ (blocks.size() - before, (size_t) ((144000 + 511) / 512));
        for (size_t k = before; k < blocks.size(); ++k)
        {
            const auto& b = blocks[k];
            ASSERT_TRUE (b.timeInSamples.has_value());
            EXPECT_EQ (*b.timeInSamples, (juce::int64) (k - before) * 512);
            EXPECT_DOUBLE_EQ (b.timeInSeconds.value_or (-1.0), (double) (k - before) * 512 / 48000.0);
            EXPECT_TRUE (b.playing);
            EXPECT_EQ (b.realtime, c.realtime);
            EXPECT_FALSE (b.readFailed);
        }
        // 281 full blocks cover 143872 samples, which leaves 128 for the last.
        EXPECT_EQ (blocks.back().samples, 144000 - 281 * 512); // the last block is short
    }
}

TEST_F (HostRender, PlayHeadWithoutTimeAndStoppedBlocks)
{
    RenderOptions o;
    o.reportTime = false;
    // The second argument is a length, not an end: this plays 0.1 s from 0.5 s.
    host.render (0.5, 0.1, o);
    auto blocks = echo().blocks();
    // Without this the loop would pass on an empty list.
    ASSERT_FALSE (blocks.empty());
    for (const auto& b : blocks)
    {
        EXPECT_FALSE (b.timeInSamples.has_value());
        EXPECT_FALSE (b.timeInSeconds.has_value());
        EXPECT_TRUE (b.playing);
    }

    host.seek (1.25);
    const auto idle = host.idleBlocks (3);
    ASSERT_TRUE (idle.ok);
    blocks = echo().blocks();
    ASSERT_GE (blocks.size(), 3u);
    // Only the last three are the idle ones; the blocks of the render above come before them.
    for (size_t k = blocks.size() - 3; k < blocks.size(); ++k)
    {
        EXPECT_FALSE (blocks[k].playing);
        // 1.25 s * 48000 = 60000, the same for all three blocks, because time does not advance
        // while stopped.
        EXPECT_EQ (blocks[k].timeInSamples.value_or (-1), 60000); // stopped where the host stands
    }
    EXPECT_TRUE (idle.outputs.empty());
}

TEST_F (HostRender, RolesAndPrepareArguments)
{
    auto* ext = host.extension (inst);
    EXPECT_TRUE (ext->isPlaybackRenderer());
    EXPECT_FALSE (ext->isEditorRenderer());
    EXPECT_TRUE (ext->isEditorView());
    EXPECT_TRUE (ext->hasRole());

    const auto& p = echo().prepared();
    // One call, from the prepare in SetUp.
    EXPECT_EQ (p.calls, 1);
    EXPECT_EQ (p.sampleRate, 48000.0);
    EXPECT_EQ (p.maxBlock, 512);
    EXPECT_EQ (p.channels, 2); // the track's widest source
    EXPECT_EQ (p.precision, juce::AudioProcessor::ProcessingPrecision::singlePrecision);
    EXPECT_EQ (p.alwaysNonRealtime, ara::Renderer::AlwaysNonRealtime::no);

    // An instance without roles is still bound to the document; binding and having a role are
    // separate things.
    const int bare = host.addInstance (track, ara::roles::none, {});
    ASSERT_GE (bare, 0);
    EXPECT_TRUE (host.extension (bare)->isBound());
    EXPECT_FALSE (host.extension (bare)->hasRole());
}

TEST_F (HostRender, RegionsGivenAndTakenReachTheRenderer)
{
    auto* r1 = echo().getPlaybackRegions()[0];
    host.takeRegion (inst, r1);
    host.giveRegion (inst, r1);
    // The first two are the regions handed over when the instance was made. The regions were added
    // without a name, so nothing follows the space.
    EXPECT_EQ (echo().regionCalls(), (std::vector<std::string> { "add ", "add ", "remove ", "add " }));
    // Taken out, its span is silent in the renderer's output.
    host.takeRegion (inst, r1);
    // The first 0.5 s, 24000 samples, holds r1 alone, as r2 starts after 1 s. Any sound there
    // would come from the region taken out.
    const auto result = host.render (0.0, 0.5);
    EXPECT_EQ (result.outputs.at (inst).getMagnitude (0, 0, 24000), 0.0f);
}

TEST_F (HostRender, AFailingHostReadIsSeenByTheRenderer)
{
    auto* r1 = echo().getPlaybackRegions()[0];
    host.failReads (r1->getAudioSource(), { 2, {}, 1 });
    // Exactly four full blocks, 2048 samples, and all of them before r2 starts, so the mono source
    // is the only one played.
    host.render (0.0, 512 * 4 / 48000.0);
    const auto blocks = echo().blocks();
    ASSERT_EQ (blocks.size(), 4u);
    EXPECT_FALSE (blocks[0].readFailed);
    EXPECT_FALSE (blocks[1].readFailed);
    EXPECT_TRUE (blocks[2].readFailed);
    EXPECT_FALSE (blocks[3].readFailed); // one failure, then normal again
}

// Not on the fixture, whose SetUp would load the recording plug-in; loadPlugIn without an argument
// brings in Kestrane itself.
TEST (HostWithKestrane, TheAudioUnitPlaysEachTrackThroughItsRoles)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Host host;
    ASSERT_TRUE (host.loadPlugIn());
    ASSERT_NE (host.entry(), nullptr);
    EXPECT_EQ (host.entry()->getPlugInName(), "Kestrane");

    auto* mono = host.addSourceFromBuffer ("M", "mono", fixtures::signal (1.0, 1, 4), fixtures::kRate);
    auto* stereo = host.addSourceFromBuffer ("S", "stereo", fixtures::signal (1.0, 2, 5), fixtures::kRate);
    auto* t1 = host.addTrack ("Mono");
    auto* t2 = host.addTrack ("Stereo");
    host.addRegion (t1, mono, 0.1, 0.0, 0.8);
    host.addRegion (t2, stereo, 0.0, 0.0, 1.0);
    host.bindAllTracks();
    host.prepare (fixtures::kRate, 512);
    ASSERT_EQ (host.instances().size(), 2u);
    // Instances follow the order of the tracks, and each is as wide as its own track's source, not
    // as the widest in the document.
    EXPECT_EQ (host.channelsOf (host.instances()[0]), 1);
    EXPECT_EQ (host.channelsOf (host.instances()[1]), 2);
    for (int id : host.instances())
    {
        EXPECT_TRUE (host.extension (id)->isPlaybackRenderer());
        EXPECT_TRUE (host.extension (id)->isEditorRenderer());
        EXPECT_TRUE (host.extension (id)->isEditorView());
    }

    const auto result = host.render (0.0, 1.0);
    ASSERT_TRUE (result.ok);
    for (int id : host.instances())
    {
        const auto& out = result.outputs.at (id);
        // What the host feeds the instance is the measure: with nothing edited, the plug-in's
        // output must equal it exactly.
        const auto in = host.instanceInput (id, 0, 48000);
        ASSERT_EQ (out.getNumChannels(), in.getNumChannels());
        // Every seventh sample is enough to show a difference, and ASSERT ends the test at the
        // first one instead of reporting thousands.
        for (int c = 0; c < in.getNumChannels(); ++c)
            for (int i = 0; i < 48000; i += 7)
                ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << "instance " << id << " channel " << c;
    }

    // A round trip: the state read from an instance and set again must read back identical.
    const auto state = host.classInfo (host.instances()[0]);
    host.setClassInfo (host.instances()[0], state);
    EXPECT_EQ (host.classInfo (host.instances()[0]), state);
}
