// The renderer bound to a document: what each block plays, how parameter
// changes, switches, proofs, misses, level and solo shape the output.
#include "render/MeterBank.h"
#include "tests/engine/EngineFixture.h"
#include "tests/render/RenderFixture.h"

using namespace ksmtest::render;
using kplat::host::SignalFault;

namespace
{
// Every test here works on one current renderer: make() builds the track, and slot() and shifted()
// read region, inst and x to find the renderer's state and the expected samples. A test that
// builds its own tracks has to set the members it relies on itself, as the crossfade-length test
// does with region before it calls slot().
struct Renderer : RenderHost
{
    kplat::ara::PlaybackRegion* region = nullptr;
    int inst = -1;
    juce::AudioBuffer<float> x;

    /** One track of `samples` from `at` seconds, prepared with a bus of `bus` channels (0: the track's). */
    void make (const juce::AudioBuffer<float>& samples, double at = 0.0, int bus = 0, int block = 512)
    {
        x = samples;
        inst = track ("Track", samples, at, &region);
        // Preparing comes after the region was handed to the renderer. A region given later is
        // left to the host's signal, as ARegionGivenAfterPreparingIsLeftToTheHost shows, so the
        // order decides whether the render is heard at all.
        prepare (inst, bus > 0 ? bus : samples.getNumChannels(), block);
    }

    // Both sides get the same delay, in samples, and the same polarity, where -1 inverts. Only
    // whole delays are used in these tests, so expected output can be read straight from x without
    // interpolation.
    RenderParams delayed (double d, int polarity = 1) const
    {
        RenderParams p;
        p.delay = p.delayR = d;
        p.polarity = p.polarityR = polarity;
        return p;
    }

    /** x(n - d) on a channel, zeros outside. */
    float shifted (int channel, juce::int64 n, int d) const
    {
        // A negative d looks ahead: with d = -40, output sample n is x[n + 40]. The channel is
        // clamped to the last one of x, so a mono source answers for either side of a stereo bus.
        const auto p = n - d;
        return p >= 0 && p < x.getNumSamples() ? x.getSample (std::min (channel, x.getNumChannels() - 1), (int) p) : 0.0f;
    }

    PlaybackRenderer::Slot& slot() { return renderer (inst).slots.at (region); }
};
} // namespace

TEST_F (Renderer, AWholeDelayAndAPolarityPlayExactly)
{
    make (music (48000));
    publish ({ { region, delayed (10.0, -1) } });
    const auto out = play (inst, 0, 40);
    // Exact equality holds because a whole delay only moves samples. The first ten are zero in
    // shifted(), and the minus sign does no harm there since -0.0f compares equal to 0.0f.
    for (int i = 0; i < 40 * 512; ++i)
        ASSERT_EQ (out.getSample (0, i), -shifted (0, i, 10)) << i;
    EXPECT_EQ (renderer (inst).readMisses, 0);
}

TEST_F (Renderer, RegionsMapOntoTheBusAndStartWhereTheyStart)
{
    struct Case
    {
        const char* what;
        int sourceChannels, bus;
        const char* map;
    };
    const Case cases[] = {
        { "mono source, stereo bus", 1, 2,
          "renderer channel map: region @0.010 s source 1ch -> output 2ch: out1=src1 out2=src1 (dual mono, unity; host pan applies after)" },
        { "stereo source, mono bus", 2, 1,
          "renderer channel map: region @0.010 s source 2ch -> output 1ch: out1=src1 (extra source channels not played, raw - no M/S decode)" },
        { "stereo on stereo", 2, 2, "renderer channel map: region @0.010 s source 2ch -> output 2ch: out1=src1 out2=src2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshLog();
        // Starts at sample 480, inside the first block.
        make (music (20000, c.sourceChannels), 0.01, c.bus);
        // The map line is expected before any block is played, so it has to come from building and
        // preparing the renderer. Emptying the log first keeps the previous case's line out of the
        // comparison.
        EXPECT_EQ (lines ("renderer channel map:"), (std::vector<std::string> { c.map }));
        const auto out = play (inst, 0, 8, withBus (c.bus));
        for (int ch = 0; ch < c.bus; ++ch)
        {
            EXPECT_EQ (out.getMagnitude (ch, 0, 480), 0.0f) << "silence before the region";
            // 0.01 s at 48000 Hz is 480 samples, so the region's start acts as a delay of 480
            // against the source. A mono source must appear unchanged on both outputs, while the
            // stereo source keeps its channel order.
            for (int i = 480; i < 8 * 512; ++i)
                ASSERT_EQ (out.getSample (ch, i), shifted (c.sourceChannels == 1 ? 0 : ch, i, 480)) << ch << " " << i;
        }
        host.destroyInstance (inst);
    }
}

TEST_F (Renderer, OverlappingRegionsOfATrackAreSummed)
{
    x = music (30000);
    auto* source = host.addSourceFromBuffer ("S", "S", x, kRate);
    auto* t = host.addTrack ("T");
    auto* a = host.addRegion (t, source, 0.0, 0.0, 0.5);
    auto* b = host.addRegion (t, source, 0.25, 0.0, 0.25);
    inst = host.addInstance (t, kplat::ara::roles::playbackRenderer, { a, b });
    prepare (inst, 1);
    const auto out = play (inst, 0, 48);
    // The second region starts at 0.25 s, which is sample 12000, and plays the source from its
    // beginning. At i = 15000 the sum is therefore x[15000] + x[3000]. The first region ends at
    // sample 24000, where the check stops.
    for (int i = 0; i < 24000; i += 3)
        ASSERT_EQ (out.getSample (0, i), i < 12000 ? x.getSample (0, i) : x.getSample (0, i) + x.getSample (0, i - 12000)) << i;
}

TEST_F (Renderer, AParameterChangeCrossfadesOver40msAndOneDuringItWaits)
{
    make (music (96000));
    publish ({ { region, delayed (0.0) } });
    // These four blocks let the renderer take up delay 0 and bring it to sample 2048. Without them
    // the second publish would have no played delay to fade from.
    play (inst, 0, 4);
    publish ({ { region, delayed (10.0) } });
    const auto out = play (inst, 2048, 8);
    ASSERT_EQ (slot().fadeLength, 1920);
    for (int j = 0; j < 1920; j += 5)
    {
        // The weight counts from j + 1, so the first sample already holds 1/1920 of the new delay
        // and the last one, j = 1919, reaches exactly 1. From there on the new delay must be
        // exact. The length is 40 ms at 48000 Hz.
        const float w = (float) (j + 1) / 1920.0f;
        ASSERT_EQ (out.getSample (0, j), shifted (0, 2048 + j, 10) * w + shifted (0, 2048 + j, 0) * (1.0f - w)) << j;
    }
    for (int j = 1920; j < 8 * 512; ++j)
        ASSERT_EQ (out.getSample (0, j), shifted (0, 2048 + j, 10));

    // A change that arrives during a crossfade is not heard until the crossfade ends.
    publish ({ { region, delayed (20.0) } });
    play (inst, 6144, 1);
    publish ({ { region, delayed (30.0) } });
    // One block of the fade to 20 has been played and these two bring it to 1536 of 1920 samples.
    // The fade is still running, so the delay of 30 must only be marked as pending.
    const auto during = play (inst, 6656, 2);
    EXPECT_EQ (slot().params.delay, 20.0);
    EXPECT_TRUE (slot().pendingChange);
    // The old fade needs 384 more samples and these four blocks hold 2048. The fade to 30 can have
    // played at most 1664 of its 1920 samples by their end, which is why fadeLeft must still be
    // above zero.
    const auto after = play (inst, 7680, 4);
    EXPECT_EQ (slot().params.delay, 30.0) << "the newest answer, with a crossfade of its own";
    EXPECT_GT (slot().fadeLeft, 0);

    // Only the exclusion flag or the L/R mode: no crossfade and no "render:" lines.
    auto p = delayed (30.0);
    p.lrMode = 3;
    // The running fade is played out first. Otherwise a fadeLeft above zero after the next publish
    // could be a remainder of it and would say nothing about the lrMode change.
    while (slot().fadeLeft > 0)
        play (inst, 9728, 1);
    freshLog();
    publish ({ { region, p } });
    play (inst, 10240, 1);
    EXPECT_EQ (slot().fadeLeft, 0);
    EXPECT_EQ (slot().params.lrMode, 3);
    EXPECT_TRUE (lines ("render: region").empty());
}

TEST_F (Renderer, TheCrossfadeLengthFollowsTheRate)
{
    struct Case
    {
        double rate;
        int length;
    };
    // 40 ms are 1920 samples at 48000 Hz, but would be only 40 at 1000 Hz, where 64 is expected
    // instead.
    for (const auto& c : { Case { 48000.0, 1920 }, Case { 1000.0, 64 } })
    {
        auto* source = host.addSourceFromBuffer ("S" + juce::String (c.rate), "S", music (8000), c.rate);
        auto* t = host.addTrack ("T");
        auto* r = host.addRegion (t, source, 0.0, 0.0, 8000 / c.rate);
        inst = host.addInstance (t, kplat::ara::roles::playbackRenderer, { r });
        prepare (inst, 1, 64, false, c.rate);
        region = r;
        publish ({ { r, delayed (0.0) } });
        play (inst, 0, 2, withBlock (64));
        publish ({ { r, delayed (3.0) } });
        play (inst, 128, 1, withBlock (64));
        EXPECT_EQ (slot().fadeLength, c.length) << c.rate;
    }
}

TEST_F (Renderer, TheAlignmentSwitchChangesAtOnceOnceTheHostWasHeard)
{
    make (music (48000));
    publish ({ { region, delayed (10.0) } });
    play (inst, 0, 4);
    // The immediate switch depends on the host's audio having been heard. With a silent host the
    // same flag leads to the dry render, as BeforeTheHostWasHeardGlobalOffPlaysTheDryRender
    // checks, so this precondition is asserted before the flag is set.
    ASSERT_TRUE (renderer (inst).hostSeen);
    // The engine answers dry copies while global apply is off; the switch block reuses what it had.
    engine().globalApplyOff = true;
    play (inst, 2048, 2);
    EXPECT_EQ (slot().fadeLeft, 0) << "no 40 ms crossfade";
    EXPECT_TRUE (slot().params.alignmentOff);
}

TEST_F (Renderer, GlobalOffCrossfadesOver15msThenPassesTheHostBitExact)
{
    // Blocks of 1024 samples leave room for the whole 15 ms crossfade, 720 samples at 48000 Hz,
    // inside the first block after the switch. The rest of that block must already be the pure
    // host signal.
    make (music (96000), 0.0, 0, 1024);
    publish ({ { region, delayed (10.0) } });
    play (inst, 0, 4, withBlock (1024));
    engine().globalApplyOff = true;
    const auto out = play (inst, 4096, 6, withBlock (1024));
    for (int j = 0; j < 1024; ++j)
    {
        // The divisor is 721, one more than the length, so the ramp runs from 1/721 to 720/721 and
        // touches neither end. At j = 720 the weight becomes 1 and the old signal is gone.
        const float into = j < 720 ? (float) (j + 1) / 721.0f : 1.0f;
        const float host = shifted (0, 4096 + j, 0), aligned = shifted (0, 4096 + j, 10);
        ASSERT_EQ (out.getSample (0, j), into * host + (1.0f - into) * aligned) << j;
    }
    for (int j = 1024; j < 6 * 1024; ++j)
        ASSERT_EQ (out.getSample (0, j), shifted (0, 4096 + j, 0)) << "bit-exact pass-through at " << j;
    EXPECT_EQ (lines ("renderer output"),
               (std::vector<std::string> { "renderer output: ARA aligned render from the audio files",
                                           "renderer output: HOST SIGNAL PASSED THROUGH (bit-exact = plug-in bypass) [\xd0\x92\xd0\xab\xd0\x9a\xd0\x9b]" }));
    EXPECT_EQ (lines ("renderer:"), (std::vector<std::string> { "renderer: aligned -> host signal crossfade 15.0 ms" }));

    // And back, the other way.
    engine().globalApplyOff = false;
    const auto back = play (inst, 10240, 2, withBlock (1024));
    for (int j = 0; j < 1024; ++j)
    {
        const float into = j < 720 ? (float) (j + 1) / 721.0f : 1.0f;
        ASSERT_EQ (back.getSample (0, j), into * shifted (0, 10240 + j, 10) + (1.0f - into) * shifted (0, 10240 + j, 0));
    }
    EXPECT_EQ (lines ("renderer: host signal -> aligned crossfade 15.0 ms").size(), 1u);

    // A block shorter than 15 ms switches over the whole block.
    engine().globalApplyOff = true;
    // With 256 samples the ramp has the length of the block and the divisor 257, so its last
    // sample still holds 1/257 of the aligned render. The log gives the real length: 256 / 48000
    // is 5.3 ms.
    const auto quick = play (inst, 12288, 1, withBlock (256));
    EXPECT_EQ (quick.getSample (0, 255), shifted (0, 12288 + 255, 0) * (256.0f / 257.0f)
                                             + shifted (0, 12288 + 255, 10) * (1.0f - 256.0f / 257.0f));
    EXPECT_EQ (lines ("renderer: aligned -> host signal crossfade 5.3 ms").size(), 1u);
}

TEST_F (Renderer, BeforeTheHostWasHeardGlobalOffPlaysTheDryRender)
{
    // A silent source makes the host's signal silent too, so nothing counts as heard. hostSeen
    // stays false, and the pass-through must not start although global apply is off.
    juce::AudioBuffer<float> silence (1, 20000);
    silence.clear();
    make (silence);
    engine().globalApplyOff = true;
    play (inst, 0, 4);
    EXPECT_FALSE (renderer (inst).passActive);
    EXPECT_FALSE (renderer (inst).hostSeen);
    EXPECT_EQ (lines ("renderer output:"),
               (std::vector<std::string> { "renderer output: ARA aligned render from the audio files [\xd0\x92\xd0\xab\xd0\x9a\xd0\x9b]" }));
}

TEST_F (Renderer, HalfASecondUnprovenFallsBackToTheHostOnce)
{
    make (music (96000));
    // The host plays something the renderer cannot read.
    // The host plays the track inverted: nothing the renderer reads confirms it.
    juce::AudioBuffer<float> other (x);
    other.applyGain (-1.0f);
    SignalFault fault;
    // The block is replaced by the inverted track at the same position, so time and level match
    // and only the sign differs. The lambda holds a reference to other, so no block may be played
    // through this fault once other is gone.
    fault.replaceWith = [&other] (juce::AudioBuffer<float>& b, juce::int64 at) { b.copyFrom (0, 0, other, 0, (int) at, b.getNumSamples()); };
    host.setInstanceFault (inst, fault);
    const auto out = play (inst, 0, 60);
    // 47 blocks reach 24064 >= 24000 unproven samples; then 15 ms to the host's signal.
    for (int j = 0; j < 46 * 512; j += 9)
        ASSERT_EQ (out.getSample (0, j), x.getSample (0, j)) << j;
    for (int j = 46 * 512 + 720; j < 60 * 512; ++j)
        ASSERT_EQ (out.getSample (0, j), other.getSample (0, j)) << j;
    EXPECT_EQ (lines ("host sync: render PROVEN different"),
               (std::vector<std::string> { "host sync: render PROVEN different from the host audio for 0.5 s -> host signal (crossfade)" }));
    EXPECT_EQ (lines ("host sync: playing the HOST signal").size(), 1u);
    // Whole blocks would bring the count to 47 * 512 = 24064 and further with each later one.
    // Exactly 24000, half a second at 48000 Hz, shows that it is capped.
    EXPECT_EQ (renderer (inst).unprovenSamples, 24000) << "held at the limit";
}

TEST_F (Renderer, TheOutputFollowsAHostThatSwapsTheChannels)
{
    // Each channel has noise of its own on top of the common source. With two equal channels, a
    // host that swaps them could not be told from one that does not.
    make (stereoPair (96000));
    SignalFault fault;
    fault.swapChannels = true;
    host.setInstanceFault (inst, fault);
    // Two consecutive strongly crossed windows of 2048 samples swap the proof's channels.
    int swappedIn = -1;
    auto o = withBlock (512);
    o.after = [&] (int k) {
        if (swappedIn < 0 && renderer (inst).sync.swapped)
            swappedIn = k;
    };
    const auto out = play (inst, 0, 40, o);
    ASSERT_GE (swappedIn, 0);
    // The check begins with the block after the one in which the swap was first noticed, as only
    // from there is the whole block expected to follow the host's channel order.
    for (int j = (swappedIn + 1) * 512; j < 40 * 512; ++j)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (out.getSample (c, j), x.getSample (1 - c, j)) << c << " " << j;
    const auto sync = lines ("host sync @");
    ASSERT_FALSE (sync.empty());
    EXPECT_NE (sync.back().find ("VERIFIED with L/R SWAPPED (host plays file ch 2 on the left; output follows the host)"),
               std::string::npos);
}

TEST_F (Renderer, TheRenderPlaysAtTheHostsOwnLevel)
{
    make (music (96000, 2, 5));
    SignalFault fault;
    fault.gain = kplat::host::HostMix::kMinus6dB;
    host.setInstanceFault (inst, fault);
    const auto out = play (inst, 0, 20);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (renderer (inst).followTarget[(size_t) c], kplat::host::HostMix::kMinus6dB, 1e-4);
        // The first 2048 samples are left out so that the level has settled before it is measured.
        // Both RMS values cover samples 2048 to 10240, so their ratio is the gain alone and not a
        // difference in the music.
        EXPECT_NEAR (rmsOf (out, c, 2048) / rmsOf (x, c, 2048, 20 * 512), kplat::host::HostMix::kMinus6dB, 1e-3);
    }
    EXPECT_EQ (lines ("host level follow:"),
               (std::vector<std::string> {
                   "host level follow: output ch 1 gain -6.0 dB (host pan / object volume applied before the plug-in; the aligned render now plays at the host's own level)",
                   "host level follow: output ch 2 gain -6.0 dB (host pan / object volume applied before the plug-in; the aligned render now plays at the host's own level)" }));
}

TEST_F (Renderer, AReadMissFadesToSilenceAndBackIn)
{
    struct Case
    {
        double rate;
        int out, in;
    };
    // The fade out lasts 5 ms and the fade in 10 ms. At 44100 Hz these are 220.5 and 441 samples,
    // and the half sample is dropped.
    for (const auto& c : { Case { 48000.0, 240, 480 }, Case { 44100.0, 220, 441 } })
    {
        SCOPED_TRACE (c.rate);
        const auto samples = music (40000);
        auto* source = host.addSourceFromBuffer ("S" + juce::String (c.rate), "S", samples, c.rate);
        auto* t = host.addTrack ("T");
        region = host.addRegion (t, source, 0.0, 0.0, 40000 / c.rate);
        inst = host.addInstance (t, kplat::ara::roles::playbackRenderer, { region });
        prepare (inst, 1, 512, false, c.rate);
        x = samples;
        // Reads touching samples 10300..10310 fail: blocks 20 and 19 or 21 miss.
        host.failReads (source, { -1, { 10300, 10310 }, -1 });
        const auto out = play (inst, 0, 30);
        int first = -1;
        // A missed block is recognised by its last sample: the fade out is shorter than a block,
        // so that sample is already zero while the source's is not. The fade is then expected to
        // start at the first sample of that block.
        for (int k = 0; k < 30 && first < 0; ++k)
            if (out.getSample (0, k * 512 + 511) == 0.0f && x.getSample (0, k * 512 + 511) != 0.0f)
                first = k;
        ASSERT_GE (first, 0);
        const int at = first * 512;
        EXPECT_FLOAT_EQ (out.getSample (0, at), x.getSample (0, at) * (1.0f - 1.0f / c.out));
        EXPECT_EQ (out.getSample (0, at + c.out - 1), 0.0f);
        int back = first + 1;
        while (back < 30 && out.getSample (0, back * 512 + 100) == 0.0f)
            ++back;
        // The fade-in from the first block without a miss.
        EXPECT_FLOAT_EQ (out.getSample (0, back * 512), x.getSample (0, back * 512) * (1.0f / c.in));
        EXPECT_GE (renderer (inst).missFades, 1);
        host.destroyInstance (inst);
    }
}

TEST_F (Renderer, AHostFortySamplesAheadIsFollowedByTheReadOffset)
{
    make (music (150000));
    SignalFault fault;
    fault.delaySamples = -40;
    host.setInstanceFault (inst, fault);
    const auto out = play (inst, 0, 60);
    EXPECT_EQ (renderer (inst).sync.offset, 40);
    EXPECT_TRUE (renderer (inst).sync.verified);
    // The first 50 blocks are left for the renderer to find and confirm the offset. After that,
    // output sample j must be source sample j + 40.
    for (int j = 50 * 512; j < 60 * 512; ++j)
        ASSERT_NEAR (out.getSample (0, j), shifted (0, j, -40), 1e-6) << j;
    const auto sync = lines ("host sync @");
    ASSERT_FALSE (sync.empty());
    // The text before the first colon and space is cut off, so the comparison covers the verdict
    // and its figures but not the position the line was written for.
    EXPECT_EQ (sync.back().substr (sync.back().find (": ")), ": VERIFIED (render = host audio, same time) corr 1.000 lag 0 smp (L 0, R 0) read offset k 40 smp");
}

TEST_F (Renderer, TheEngineBusyKeepsThePreviousParameters)
{
    make (music (48000));
    publish ({ { region, delayed (7.0) } });
    play (inst, 0, 2);
    // The counter belongs to the engine and may have risen already, so only its growth counts.
    // Three blocks played while the lock is held must add at least three misses.
    const auto misses = engine().renderMissCounter.load();
    {
        ksmtest::LockHolder busy (engine().stateLock);
        play (inst, 1024, 3);
    }
    EXPECT_EQ (slot().params.delay, 7.0);
    EXPECT_GE (engine().renderMissCounter.load() - misses, 3);
}

TEST_F (Renderer, TheWindowsSoloRampsOtherTracksToSilenceIn20ms)
{
    make (music (48000));
    auto& e = engine();
    // The renderer's own track is put into the set, and it is this track that goes silent: while
    // soloOn is set, the set holds the tracks to be muted, not those to be heard.
    e.soloSet.insert (host.trackOf (inst));
    e.soloOn = true;
    const auto out = play (inst, 0, 3);
    for (int j = 0; j < 960; j += 7)
        ASSERT_NEAR (out.getSample (0, j), x.getSample (0, j) * (1.0f - (float) (j + 1) / 960.0f), 1e-5) << j;
    EXPECT_EQ (out.getMagnitude (0, 960, 3 * 512 - 960), 0.0f);

    // The solo ends while the window holds its lock: the ramp goes on towards the old target.
    e.soloOn = false;
    e.soloSet.clear();
    e.soloOn = true;
    // The set is already empty, but the renderer cannot look at it while the lock is held, so the
    // gain must stay at 0. The thread that plays the block is the one holding the lock, so the
    // test also relies on processBlock not waiting for it.
    e.soloSpin.enter();
    play (inst, 1536, 1);
    EXPECT_EQ (renderer (inst).outputGain, 0.0f);
    e.soloSpin.exit();
    e.soloOn = false;
    const auto back = play (inst, 2048, 3);
    // The way back takes 960 samples, 20 ms, as well: at sample 480 the gain is 481/960, and
    // sample 1000 lies past the ramp and must be exact.
    EXPECT_NEAR (back.getSample (0, 480), x.getSample (0, 2048 + 480) * 481.0f / 960.0f, 1e-5);
    EXPECT_EQ (back.getSample (0, 1000), x.getSample (0, 2048 + 1000));
    EXPECT_EQ (renderer (inst).outputGain, 1.0f);
}

TEST_F (Renderer, ARegionGivenAfterPreparingIsLeftToTheHost)
{
    make (music (48000));
    auto* source = host.addSourceFromBuffer ("L", "L", music (48000, 1, 8), kRate);
    kplat::ara::PlaybackRegion* late = nullptr;
    host.edit ([&] {
        // From here on region points to an object that was removed, so slot() must not be used in
        // the rest of this test.
        host.removeRegion (region);
        late = host.addRegion (host.trackOf (inst), source, 0.0, 0.0, 1.0);
    });
    host.giveRegion (inst, late);
    const auto out = play (inst, 0, 4);
    const auto in = host.instanceInput (inst, 0, 4 * 512);
    for (int j = 0; j < 4 * 512; ++j)
        ASSERT_EQ (out.getSample (0, j), in.getSample (0, j));
    EXPECT_EQ (lines ("renderer: object @").size(), 4u);
}

TEST_F (Renderer, PlayedSpansMetersAndThePlayPositionWhileListening)
{
    make (music (48000));
    auto& e = engine();
    play (inst, 0, 3);
    EXPECT_EQ (dc().playedSpans.unread(), 0u) << "nobody listens";
    e.liveCount = 1;
    play (inst, 1536, 3);
    play (inst, 2560, 1); // the same start again: written once
    // The three blocks at 1536, 2048 and 2560 each leave a span, and the repeat of 2560 adds none.
    // Blocks played before liveCount was raised are not made up for, so the first span taken
    // starts at 1536.
    EXPECT_EQ (dc().playedSpans.unread(), 3u);
    ksm::PlayedSpanRing::Span span;
    ASSERT_TRUE (dc().playedSpans.take (span));
    EXPECT_EQ (span.start, 1536);
    EXPECT_EQ (span.length, 512);
    EXPECT_EQ (span.sampleRate, kRate);
    EXPECT_DOUBLE_EQ (e.playPositionSeconds.load(), 2560 / kRate);

    // The track's meter holds the renderer's peak.
    const int meter = ksm::meters::claim ((juce::int64) reinterpret_cast<std::intptr_t> (host.trackOf (inst)));
    ASSERT_GE (meter, 0);
    // Taking the peak also resets it. This drops what the earlier blocks left behind, so the next
    // take can be compared with the peak of the single block at 3072.
    ksm::meters::take (meter);
    const auto out = play (inst, 3072, 1);
    EXPECT_EQ (ksm::meters::take (meter), out.getMagnitude (0, 0, 512));
}

TEST_F (Renderer, ATracksMeterIsFreedWithItsLastRendererSoThatNewTracksKeepGettingOne)
{
    namespace meters = ksm::meters;
    x = music (4096);
    // More distinct tracks than the bank has slots, all alive, each played and left by its renderer in turn.
    for (int t = 0; t < meters::Bank::kSlots + 16; ++t)
    {
        SCOPED_TRACE (t);
        kplat::ara::PlaybackRegion* r = nullptr;
        const int i = track ("T" + juce::String (t), x, 0.0, &r);
        prepare (i, 1);
        const auto key = meters::keyOf (host.trackOf (i));
        const auto out = play (i, 0, 1);
        const int slot = meters::find (key);
        ASSERT_GE (slot, 0) << "the track got a meter";
        EXPECT_EQ (meters::take (slot), out.getMagnitude (0, 0, 512));
        host.destroyInstance (i);
        EXPECT_EQ (meters::find (key), -1) << "its renderer gone, the track's slot is free";
    }

    // Two renderers on one track: the meter stays until the second goes; a region taken away lets go too.
    kplat::ara::PlaybackRegion* shared = nullptr;
    const int first = track ("Shared", x, 0.0, &shared);
    const int second = host.addInstance (host.trackOf (first), kplat::ara::roles::playbackRenderer, { shared });
    prepare (first, 1);
    prepare (second, 1);
    const auto key = meters::keyOf (host.trackOf (first));
    play (first, 0, 1);
    ASSERT_GE (meters::find (key), 0);
    host.destroyInstance (first);
    EXPECT_GE (meters::find (key), 0);
    play (second, 512, 1);
    // The second renderer stays alive here and only loses its region. That must free the meter
    // just as destroying the renderer does.
    host.takeRegion (second, shared);
    EXPECT_EQ (meters::find (key), -1);
}

namespace
{
using MeterSlots = Renderer;

// find() gives back a single slot and so cannot show that a key sits in two. This counts every
// slot that holds the key.
int slotsOf (juce::int64 key)
{
    int n = 0;
    for (const auto& slot : ksm::meters::bank.slots)
        n += slot.key.load() == key ? 1 : 0;
    return n;
}
} // namespace

TEST_F (MeterSlots, ANewTrackStartsFromSilenceWhenTheSlotsLastPeakCameAfterItsRelease)
{
    namespace meters = ksm::meters;
    x = music (4096);
    const int loud = track ("Loud", x);
    prepare (loud, 1);
    play (loud, 0, 1);
    const int slot = meters::find (meters::keyOf (host.trackOf (loud)));
    ASSERT_GE (slot, 0);
    host.destroyInstance (loud);
    ASSERT_EQ (meters::find (meters::keyOf (host.trackOf (loud))), -1);
    // The freed track's renderer raised its peak between the release's two stores.
    meters::raise (slot, 0.9f);

    juce::AudioBuffer<float> silence (1, 4096);
    silence.clear();
    const int quiet = track ("Quiet", silence);
    prepare (quiet, 1);
    play (quiet, 0, 1);
    // The quiet track has to land in the very slot that was raised to 0.9. In another slot the
    // silence checked next would prove nothing about a leftover peak.
    ASSERT_EQ (meters::find (meters::keyOf (host.trackOf (quiet))), slot) << "the first free slot";
    EXPECT_EQ (meters::take (slot), 0.0f) << "a silent track shows no level";
}

TEST_F (MeterSlots, EverySlotOfATrackIsFreedWithItsLastRenderer)
{
    namespace meters = ksm::meters;
    x = music (4096);
    const int i = track ("Twice", x);
    prepare (i, 1);
    play (i, 0, 1);
    const auto key = meters::keyOf (host.trackOf (i));
    ASSERT_EQ (slotsOf (key), 1);
    // Two claims that raced a release each took a slot for the track.
    int spare = -1;
    // A key of 0 marks a free slot. The search runs from the end of the bank, while claims take
    // the first free slot, so the second entry is normally far from the one the renderer claimed.
    for (int k = meters::Bank::kSlots - 1; k >= 0 && spare < 0; --k)
        if (meters::bank.slots[(size_t) k].key.load() == 0)
            spare = k;
    ASSERT_GE (spare, 0);
    meters::bank.slots[(size_t) spare].key = key;

    host.destroyInstance (i);
    // A release that stopped at the first match would leave one of the two entries behind and the
    // count at 1.
    EXPECT_EQ (slotsOf (key), 0) << "no slot is lost to a track that has gone";
}

TEST_F (Renderer, ItsLifeIsInTheLog)
{
    x = music (20000);
    auto* source = host.addSourceFromBuffer ("S", "S", x, kRate);
    auto* t = host.addTrack ("T");
    auto* r = host.addRegion (t, source, 0.0, 0.0, 0.4, juce::String ("Snare"));
    // Emptied after the track and region exist and before the instance does, so that the lines
    // compared below are those of the instance alone. Their order matters: the region is given up
    // before the renderer is destroyed.
    freshLog();
    inst = host.addInstance (t, kplat::ara::roles::playbackRenderer, { r });
    host.destroyInstance (inst);
    const auto got = lines ("ARA: ");
    EXPECT_EQ (got, (std::vector<std::string> { "ARA: playback renderer created", "ARA: renderer got object 'Snare' (renderers now 1)",
                                                "ARA: renderer lost object 'Snare' (renderers now 0)", "ARA: playback renderer destroyed" }));
}
