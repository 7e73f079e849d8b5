// What the renderer writes to the log, byte for byte, the windows and
// counters behind the lines, their budgets, and the test mode.
#include "spectral/PhaseFir.h"
#include "tests/render/RenderFixture.h"

#include <thread>

using namespace ksmtest::render;
using Lines = std::vector<std::string>;

namespace
{
// Formats with a fixed number of decimals, rounding as printf does, so expected levels are built
// as text to compare with the log: a mean square of 0.03125 gives -15.05 dB and reads "-15.1" at
// one decimal.
std::string fixed (double v, int decimals)
{
    char b[64];
    std::snprintf (b, sizeof (b), "%.*f", decimals, v);
    return b;
}

/** 10·log10 (energy / count) with one decimal, "-inf" at or below floor · count. */
std::string db (double energy, double count, double floor = 1e-12)
{
    // The strict comparison also covers silence and an empty count: 0 > 0 is false, so the result
    // is "-inf" before any logarithm or division is reached. The default floor is a mean square of
    // 1e-12, which is -120 dB.
    return energy > floor * count ? fixed (10.0 * std::log10 (energy / count), 1) : "-inf";
}

// Sums squares in double over the half-open range from..to of one channel. It is not a mean: db()
// does the division by the sample count. The range has to lie inside the buffer, as nothing here
// checks it.
double energy (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    double s = 0.0;
    for (int i = from; i < to; ++i)
        s += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return s;
}

/** A sine of `level` peak at 1 kHz: 48 samples a period, so whole blocks of 3 s hold whole periods. */
juce::AudioBuffer<float> sine (int samples, std::initializer_list<float> levels)
{
    // One channel per entry in levels, so the length of the list decides mono or stereo.
    juce::AudioBuffer<float> b ((int) levels.size(), samples);
    int c = 0;
    for (float level : levels)
    {
        // Phase starts at 0 at sample 0. Over whole periods the mean square is level²/2: 0.5 gives
        // 0.125 (-9.0 dB) and 0.25 gives 0.03125 (-15.1 dB), the numbers the RMS tests expect.
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, level * (float) std::sin (2.0 * M_PI * i / 48.0));
        ++c;
    }
    return b;
}

// Ends each expected "render: region" line below, whatever the case, so the cases spell out only
// what differs.
const std::string kLatency = " latency 0 smp (ARA renderer: same for ON and OFF)";

// Holds the one instance a test plays. make() or the test itself has to set inst before run() is
// called, because run() plays whatever inst refers to.
struct Reports : RenderHost
{
    // Filled in by track(); publish() needs it to tie parameters to this region.
    kplat::ara::PlaybackRegion* region = nullptr;
    // Stays -1 until an instance exists. Tests that build their own tracks assign it directly, so
    // run() and destroyInstance() work for them too.
    int inst = -1;
    // A copy of the source samples, kept so that tests can work out expected levels from it or
    // compare the output with it sample by sample.
    juce::AudioBuffer<float> x;

    // bus 0 means as many channels as the samples have. The region starts at `at` seconds, so
    // playback has to reach that position before the region sounds.
    void make (const juce::AudioBuffer<float>& samples, double at = 0.0, int bus = 0, int block = 512, bool readAhead = false)
    {
        x = samples;
        inst = track ("Drums", samples, at, &region);
        prepare (inst, bus > 0 ? bus : samples.getNumChannels(), block, readAhead);
    }

    /** Plays and writes the audio thread's lines after every block (its queue holds 256). */
    juce::AudioBuffer<float> run (juce::int64 start, int blocks) { return run (start, blocks, Play()); }

    // Takes the options by value, so the hook added here stays out of the caller's Play, which
    // tests reuse for several runs.
    juce::AudioBuffer<float> run (juce::int64 start, int blocks, Play o)
    {
        // The caller's hook is copied out before o.after is replaced. A new hook that called
        // o.after itself would end up calling itself without end.
        auto after = o.after;
        o.after = [after] (int k) {
            // Written before the caller's hook runs, so a hook that searches the log already finds
            // the lines of block k. The tests that note in which block a line appears depend on
            // this order.
            ksm::writeAsyncLogLines();
            if (after)
                after (k);
        };
        return play (inst, start, blocks, o);
    }
};
} // namespace

//==============================================================================
TEST_F (Reports, RegionLinesSayWhatEachRegionGets)
{
    // A filter with a single tap of 1 and zeros elsewhere passes the signal unchanged but for a
    // delay. The lines under test only say whether a filter is there, so its shape does not
    // matter.
    auto fir = std::make_shared<ksm::PhaseFir>();
    fir->taps.assign ((size_t) ksm::PhaseFir::kTaps, 0.0f);
    fir->taps[1024] = 1.0f;
    // The middle knot lies at 24000 samples, the 0.5 s where the region starts, with the value
    // 1.0. The expected line therefore reads 1.00 smp at the region, and 4.0 + 1.0 gives the
    // applied 5.00.
    auto lr = std::make_shared<ksm::DelayCurve> (ksm::DelayCurve { { 0.0, 24000.0, 96000.0 }, { -1.0, 1.0, 2.5 } });
    // A curve of zeros shifts nothing, yet its presence alone has to turn on "(dynamic curve)" and
    // "dynamic yes".
    auto dyn = std::make_shared<ksm::DelayCurve> (ksm::DelayCurve { { 0.0, 96000.0 }, { 0.0, 0.0 } });

    // One set of parameters with the two lines it must produce. globalOff and removed are separate
    // from set because they act on the engine and on the published list, not on the region's
    // parameters.
    struct Case
    {
        const char* what;
        int sourceChannels, bus;
        std::function<void (RenderParams&)> set;
        bool globalOff, removed;
        Lines expected;
    };
    // In expected, the "render: region" line comes first and the "OUTPUT APPLY" line second, the
    // order in which the loop collects them by prefix. Their order in the log itself is not
    // tested.
    const Case cases[] = {
        { "stereo", 2, 2,
          [&] (RenderParams& p) {
              p.delay = -12.5;
              p.polarity = -1;
              p.delayR = -14.25;
              p.lrMode = 1;
              p.crossFir = fir;
              p.lrFir = fir;
          },
          false, false,
          { "render: region @0.500 s ch 2->2 shift L -12.500 pol -1, R -14.250 pol 1 (spectral phase FIR: L yes, R yes) | L/R mode: 2 mics - aligned [ВКЛ]" + kLatency,
            "OUTPUT APPLY @0.500 s buffer ch 2 source ch 2: delay -12.500 smp, polarity -1, ch2 delay -14.250 pol 1, dynamic no, spectral FIR L yes R yes — sent to the output" } },
        { "left channel shifted, curves", 2, 2,
          [&] (RenderParams& p) {
              // The left channel is expected with delayL2's 4.000 and polarityL2's -1, not with
              // this 1.0, while the right channel stays at 0.000 pol 1.
              p.delay = 1.0;
              p.delayL2 = 4.0;
              p.polarityL2 = -1;
              p.delayCurve = dyn;
              p.lrDelayCurve = lr;
              p.curveFlag = 2;
              p.lrMode = 3;
          },
          false, false,
          { "render: region @0.500 s ch 2->2 shift L 4.000 pol -1, R 0.000 pol 1 (dynamic curve) (dynamic L/R curve 3 knots -1.00..2.50 smp, at region 1.00 smp -> applied 5.00 smp) | L/R mode: not determined - untouched [ВКЛ]" + kLatency,
            "OUTPUT APPLY @0.500 s buffer ch 2 source ch 2: delay 4.000 smp, polarity -1, ch2 delay 0.000 pol 1, dynamic yes, spectral FIR L no R no — sent to the output" } },
        { "one-channel buffer", 1, 1, [] (RenderParams& p) { p.delay = p.delayR = 3.0; }, false, false,
          { "render: region @0.500 s ch 1->1 shift L 3.000 pol 1, R 3.000 pol 1 | L/R mode: mono [ВКЛ]" + kLatency,
            "OUTPUT APPLY @0.500 s buffer ch 1 source ch 1: delay 3.000 smp, polarity 1, one channel — same delay, polarity, dynamic curve and FIR as stereo channel 1, dynamic no, spectral FIR L no R no — sent to the output" } },
        { "global off", 2, 2, [] (RenderParams& p) { p.delay = 9.0; }, true, false,
          { "render: region @0.500 s ch 2->2 shift L 0.000 pol 1, R 0.000 pol 1 | L/R mode: mono [Выравнивание: ВЫКЛ - exact dry copy]" + kLatency,
            "OUTPUT APPLY @0.500 s buffer ch 2 source ch 2: delay 0.000 smp, polarity 1, ch2 delay 0.000 pol 1, dynamic no, spectral FIR L no R no — correction not sent (pass-through)" } },
        { "removed", 1, 1, [] (RenderParams&) {}, false, true,
          { "render: region @0.500 s ch 1->1 shift L 0.000 pol 1, R 0.000 pol 1 | L/R mode: not applied (track excluded) [track excluded: host pass-through, this render is discarded]" + kLatency,
            "OUTPUT APPLY @0.500 s buffer ch 1 source ch 1: delay 0.000 smp, polarity 1, one channel — same delay, polarity, dynamic curve and FIR as stereo channel 1, dynamic no, spectral FIR L no R no — correction not sent (pass-through)" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Without an empty log the lines of the previous case would be collected again under the
        // same prefixes.
        freshLog();
        make (music (96000, c.sourceChannels), 0.5, c.bus);
        RenderParams p;
        c.set (p);
        if (c.removed)
            publish ({}); // published, and this region not among them
        else
            publish ({ { region, p } });
        // With this on, the published delay of 9.0 must not show up: the lines report 0.000 and a
        // dry copy.
        engine().globalApplyOff = c.globalOff;
        // 24000 samples is 0.5 s at 48 kHz, so the first block begins exactly where the region
        // does.
        run (24000, 2);
        Lines got = lines ("render: region");
        const auto apply = lines ("OUTPUT APPLY");
        got.insert (got.end(), apply.begin(), apply.end());
        EXPECT_EQ (got, c.expected);
        // The flag belongs to the engine and outlives the instance. Left on, it would turn the
        // next case into a global-off case as well.
        engine().globalApplyOff = false;
        host.destroyInstance (inst);
    }
}

// Checks that a line follows each publication and not each block: three blocks after the first
// publish give one line, and the number in the line goes up with the next publish.
TEST_F (Reports, TheRendererSaysWhenItSeesAChange)
{
    make (music (48000));
    RenderParams p;
    p.delay = p.delayR = -2.0;
    p.polarity = -1;
    publish ({ { region, p } });
    run (0, 3);
    // The same values again. A line is still expected, #3, so the renderer reacts to the new
    // publication and not to a difference in the parameters.
    publish ({ { region, p } });
    // 1536 is 3 · 512, so playback goes on without a jump.
    run (1536, 1);
    EXPECT_EQ (lines ("renderer sees change"),
               (Lines { "renderer sees change #2 track 'Drums' @0.000 s (playing): ВКЛ shift L -2.000 R -2.000 pol -1/1, spectral FIR L no R no",
                        "renderer sees change #3 track 'Drums' @0.000 s (playing): ВКЛ shift L -2.000 R -2.000 pol -1/1, spectral FIR L no R no" }));
}

TEST_F (Reports, ObjectsThatCannotBeRenderedAreNamedWithTheReason)
{
    // A file at another rate than the project.
    auto* other = host.addSourceFromBuffer ("R44", "R44", music (44100), 44100.0);
    auto* t = host.addTrack ("Other rate");
    auto* r = host.addRegion (t, other, 0.0, 0.0, 1.0);
    // Built by hand rather than with make(), because the source has to carry its own rate of 44100
    // Hz.
    inst = host.addInstance (t, kplat::ara::roles::playbackRenderer, { r });
    prepare (inst, 1);
    run (0, 2);
    // A region given after preparing: no reader.
    auto* late = host.addRegion (t, host.addSourceFromBuffer ("L", "L", music (48000), kRate), 0.25, 0.0, 0.5);
    host.giveRegion (inst, late);
    // The late region starts at 0.25 s, which is sample 12000, so the block at 12288 lies inside
    // it. The first region lasts to 1 s and is hit again: two blocks before and this one make its
    // three lines, and the late region adds one.
    run (12288, 1);
    EXPECT_EQ (lines ("renderer: object"),
               (Lines { "renderer: object @0.000 s NOT RENDERED: file 44100 Hz vs project 48000 Hz -> host signal for it",
                        "renderer: object @0.000 s NOT RENDERED: file 44100 Hz vs project 48000 Hz -> host signal for it",
                        "renderer: object @0.000 s NOT RENDERED: file 44100 Hz vs project 48000 Hz -> host signal for it",
                        "renderer: object @0.250 s NOT RENDERED: no reader (object given to the renderer after prepareToPlay) -> host signal for it" }));
}

//==============================================================================
TEST_F (Reports, TheWindowAfterAStartClosesInThe29thBlock)
{
    make (music (96000));
    int closedIn = -1;
    Play o;
    o.after = [&] (int k) {
        if (closedIn < 0 && ! lines ("wet/dry").empty())
            closedIn = k;
    };
    // From 1 s on, inside the region (an object starting in the block would reopen the window with its own text).
    run (48000, 40, o);
    // 300 ms is 14400 samples, and 14400 / 512 = 28.1, so the window fills up in the 29th block,
    // which has index 28.
    EXPECT_EQ (closedIn, 28);
    // The dry render equals the host: the same level, every 50 ms window at 0 dB.
    const double e = energy (x, 0, 48000, 48000 + 29 * 512);
    EXPECT_EQ (lines ("wet/dry"), (Lines { "wet/dry 300 ms after playback start: wet " + db (e, 29 * 512) + " dBFS, dry " + db (e, 29 * 512)
                                           + " dBFS, wet-dry 0.00 dB (50 ms windows 0.00..0.00 dB), raw host blocks 0, read misses 0 (direct reads 0, failed 0)" }));
}

TEST_F (Reports, AJumpOpensAWindowOnlyWhenNoTextIsPending)
{
    make (music (480000));
    // Starts at 512 and not at 0, so the region's own start is not in the block. Ten blocks are
    // 5120 samples, too few to close the window before the jump.
    run (512, 10);              // "playback start" pending
    run (96000, 40);            // a jump meanwhile restarts that window
    // The run before ended at 116480, so this is a jump, and 192000 samples is the 4.000 s in the
    // expected text. The 40 blocks of each run are more than the 29 a window needs.
    run (192000, 40);           // nothing pending: the jump's own text
    const auto got = lines ("wet/dry");
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].rfind ("wet/dry 300 ms after playback start: ", 0), 0u);
    EXPECT_EQ (got[1].rfind ("wet/dry 300 ms after seek / jump to 4.000 s: ", 0), 0u);
}

TEST_F (Reports, WithoutHostPositionsEveryBlockIsAJump)
{
    // Blocks longer than the window: each closes the window it opened. (The region lies
    // after the block the host keeps sending: at position 0, a region there would start in every block.)
    make (music (96000), 1.0, 0, 16384);
    Play o = withBlock (16384);
    // The blocks then carry no time, and the renderer sees position 0 each time, hence the "0.000
    // s" in the jump texts.
    o.time = false;
    run (0, 3, o);
    const auto got = lines ("wet/dry");
    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (got[0].rfind ("wet/dry 300 ms after playback start: ", 0), 0u);
    EXPECT_EQ (got[1].rfind ("wet/dry 300 ms after seek / jump to 0.000 s: ", 0), 0u);
    EXPECT_EQ (got[2].rfind ("wet/dry 300 ms after seek / jump to 0.000 s: ", 0), 0u);

    // In short blocks the start's window never closes, and every block after the first is a jump.
    freshLog();
    make (music (96000), 1.0);
    o = withBlock (512);
    o.time = false;
    // 188 blocks are 96256 samples, just past the 96000 at which the summary is due. The first
    // block is the start and the other 187 count as jumps, each reopening the window before it
    // gets its 14400 samples.
    run (0, 188, o);
    EXPECT_TRUE (lines ("wet/dry").empty());
    const auto summary = lines ("output path");
    ASSERT_EQ (summary.size(), 1u);
    EXPECT_NE (summary[0].find (", jumps 187 |"), std::string::npos) << summary[0];
}

//==============================================================================
TEST_F (Reports, ObjectStartsSayWhatLiesBeforeThem)
{
    x = music (480000);
    auto* source = host.addSourceFromBuffer ("S", "S", x, kRate);
    auto* t = host.addTrack ("Drums");
    // First at 1 s; a hole of 1 s; a butt join; one that starts inside the one before.
    auto* a = host.addRegion (t, source, 1.0, 0.0, 1.0);
    auto* b = host.addRegion (t, source, 3.0, 1.0, 1.0);
    auto* c = host.addRegion (t, source, 4.0, 2.0, 1.0);
    auto* d = host.addRegion (t, source, 4.75, 3.0, 1.0);
    inst = host.addInstance (t, kplat::ara::roles::playbackRenderer, { a, b, c, d });
    prepare (inst, 1);
    // 560 blocks reach about 5.97 s, far enough for the last window, which opens at 4.75 s, to
    // close.
    run (0, 560);
    EXPECT_EQ (lines ("object start @"),
               (Lines { "object start @1.000 s, first 300 ms: blocks 29, host signal (unaligned) 0, read misses 0, head in memory NO (served reads 0) -> aligned from the first sample",
                        "object start @3.000 s, first 300 ms: blocks 29, host signal (unaligned) 0, read misses 0, head in memory NO (served reads 0) -> aligned from the first sample",
                        "object start @4.000 s, first 300 ms: blocks 29, host signal (unaligned) 0, read misses 0, head in memory NO (served reads 0) -> aligned from the first sample",
                        "object start @4.750 s, first 300 ms: blocks 29, host signal (unaligned) 0, read misses 0, head in memory NO (served reads 0) -> aligned from the first sample" }));
    Lines texts;
    for (const auto& l : lines ("wet/dry 300 ms after object start"))
        texts.push_back (l.substr (0, l.find (": wet")));
    // Only the text before the levels is compared; the levels depend on the music and are not the
    // point here.
    EXPECT_EQ (texts, (Lines { "wet/dry 300 ms after object start @1.000 s (first object)",
                               "wet/dry 300 ms after object start @3.000 s (HOLE 1000.0 ms before it: silence there)",
                               "wet/dry 300 ms after object start @4.000 s (butt join, no hole)",
                               "wet/dry 300 ms after object start @4.750 s (overlaps the previous object)" }));
}

TEST_F (Reports, AnObjectWhoseHeadIsInMemoryStartsAlignedFromIt)
{
    make (music (240000), 1.0, 1, 512, true);
    auto* head = renderer (inst).chains.begin()->second.latest()->head();
    ASSERT_NE (head, nullptr);
    // The head is filled while the test goes on. Playing before it is there could serve the first
    // reads from elsewhere, and the count of 58 would not hold.
    ASSERT_TRUE (ksmtest::waitUntil ([&] { return head->inMemory (0); }));
    // The region starts at sample 48000, in the 94th block, and its window takes 29 blocks, so 130
    // are enough.
    run (0, 130);
    // 29 blocks, each the render and the plain read from the head.
    EXPECT_EQ (lines ("object start @"),
               (Lines { "object start @1.000 s, first 300 ms: blocks 29, host signal (unaligned) 0, read misses 0, head in memory yes (served reads 58) -> aligned from the first sample" }));
}

//==============================================================================
TEST_F (Reports, TheOutputPathSummaryEveryTwoSeconds)
{
    // A dry render equals the host: identical. The summary comes in the block that reaches 96000 samples.
    make (music (200000));
    int in = -1;
    Play o;
    o.after = [&] (int k) {
        if (in < 0 && ! lines ("output path").empty())
            in = k;
    };
    run (0, 190, o);
    // 96000 / 512 = 187.5, so the 188th block, index 187, completes the two seconds. This is also
    // why the line counts 188 blocks.
    EXPECT_EQ (in, 187);
    EXPECT_EQ (lines ("output path"),
               (Lines { "output path @2.0 s (last 2 s, blocks): PROCESSED 188 | fading 0 | HOST signal (render not verified) 0 | HOST signal (read miss) 0 | bypass/ВЫКЛ 0 | sync verified corr 1.000 k 0 | PROCESSED output vs host input: IDENTICAL (-inf dB) | TEST off returned-mute blocks 0 ch 1 mute-ch -1 (aligned render returned) | block proofs 188 | read-ahead primes 0 | calls: realtime 0, OFFLINE 188, block 512, jumps 0 | FIR blocks 0" }));

    // Passed through, nothing processed: no energies to compare.
    freshLog();
    make (music (200000));
    // The same blocks now count under bypass, and "PROCESSED output vs host input" has to read
    // n/a, since nothing was processed.
    engine().globalApplyOff = true;
    run (0, 190);
    EXPECT_EQ (lines ("output path"),
               (Lines { "output path @2.0 s (last 2 s, blocks): PROCESSED 0 | fading 0 | HOST signal (render not verified) 0 | HOST signal (read miss) 0 | bypass/ВЫКЛ 188 | sync verified corr 1.000 k 0 | PROCESSED output vs host input: n/a | TEST off returned-mute blocks 0 ch 1 mute-ch -1 (host signal copied through: global off, mute still applied) | block proofs 0 | read-ahead primes 0 | calls: realtime 0, OFFLINE 188, block 512, jumps 0 | FIR blocks 0" }));
}

TEST_F (Reports, OneReportOfTheFirstThreeSecondsPerStart)
{
    make (sine (600000, { 0.5f, 0.25f }));
    Play stopped;
    stopped.playing = false;
    // The second pass starts at 288000, a whole number of 48-sample periods, so both passes play
    // the same phase and must give the same line.
    for (int start = 0; start < 2; ++start)
    {
        run (start * 288000, 290);
        // The stopped block ends this playback, so the next pass counts as a new start and earns
        // its own report. Without it the second line would depend on the jump alone.
        run (start * 288000 + 290 * 512, 1, stopped);
    }
    // 282 blocks reach 3 s; whole periods, so the mean squares are 0.125 and 0.03125.
    const std::string line = "render RMS first 3 s (dBFS): host input L " + fixed (10.0 * std::log10 (0.125), 1) + " R "
                             + fixed (10.0 * std::log10 (0.03125), 1) + " | plug-in output L " + fixed (10.0 * std::log10 (0.125), 1)
                             + " R " + fixed (10.0 * std::log10 (0.03125), 1)
                             + " | regions 1 [ВКЛ] | read misses 0 | engine busy (old params reused) 0 | spectral FIR blocks 0";
    // 282 blocks are 144384 samples, exactly 3008 periods, so no partial period disturbs the mean
    // squares.
    EXPECT_EQ (lines ("render RMS"), (Lines { line, line }));
    EXPECT_EQ (renderer (inst).firstReports, 2);
}

//==============================================================================
TEST_F (Reports, TestModeClearsOneOutputAndReportsIt)
{
    struct Case
    {
        const char* what;
        int channels;
        // cleared is the output channel that must be silent; word is the value testCounter must
        // hold while the flag is on: 1 for stereo, 2 for mono.
        int cleared, word;
        std::string on, off;
    };
    // The RMS in the lines is taken before the mute, so the right channel still reads -15.1
    // although its output is zero. A mono block has no right channel and reads -inf there.
    const Case cases[] = {
        { "stereo", 2, 1, 1,
          "TEST MODE playback renderer sees flag ON — returning the aligned render, mute applied | pre-mute RMS L -9.0 R -15.1 ch 2 | will clear output channel 1 (right)",
          "TEST MODE playback renderer sees flag OFF — returning the aligned render, mute applied | pre-mute RMS L -9.0 R -15.1 ch 2 | will clear output channel 1 (right)" },
        { "mono", 1, 0, 2,
          "TEST MODE playback renderer sees flag ON — returning the aligned render, mute applied | pre-mute RMS L -9.0 R -inf ch 1 | mono buffer: will clear the only output",
          "TEST MODE playback renderer sees flag OFF — returning the aligned render, mute applied | pre-mute RMS L -9.0 R -inf ch 1 | mono buffer: will clear the only output" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshLog();
        // Blocks of 480 samples: ten whole periods, so every block's level is exact.
        x = sine (96000, c.channels == 2 ? std::initializer_list<float> { 0.5f, 0.25f } : std::initializer_list<float> { 0.5f });
        inst = track ("Drums", x, 0.0, &region);
        prepare (inst, c.channels, 480);
        const auto blocks = withBlock (480);
        auto& e = engine();
        // Two blocks with the flag off, to show that the counter stays 0 until the test mode is
        // on.
        run (0, 2, blocks);
        EXPECT_EQ (e.testCounter.load(), 0);
        e.testOutput = true;
        const auto on = run (960, 3, blocks);
        EXPECT_EQ (on.getMagnitude (c.cleared, 0, on.getNumSamples()), 0.0f);
        if (c.channels == 2)
        {
            // The other channel must go on sounding: its peak is 0.5, well above 0.4.
            EXPECT_GT (on.getMagnitude (0, 0, on.getNumSamples()), 0.4f);
        }
        EXPECT_EQ (e.testCounter.load(), c.word);
        EXPECT_EQ (renderer (inst).muteChannel, c.cleared);
        // 1 stands for the aligned render being returned; the test below expects 2 when the host's
        // signal is passed through.
        EXPECT_EQ (e.rendererOutputState.load(), 1);
        e.testOutput = false;
        run (2400, 1, blocks);
        EXPECT_EQ (e.testCounter.load(), 0) << "zero in the block after the flag went off";
        run (2880, 2, blocks);
        // Three blocks with the flag on and three with it off give two lines in all, one per
        // switch and not one per block.
        EXPECT_EQ (lines ("TEST MODE"), (Lines { c.on, c.off }));
        host.destroyInstance (inst);
    }
}

TEST_F (Reports, TestModeAlsoClearsTheHostSignalItReturns)
{
    make (sine (96000, { 0.5f, 0.25f }), 0.0, 0, 480);
    auto& e = engine();
    e.globalApplyOff = true;
    e.testOutput = true;
    const auto passed = run (0, 4, withBlock (480));
    EXPECT_EQ (passed.getMagnitude (1, 0, 4 * 480), 0.0f);
    // Compared for equality, because the channel that is not muted must pass through bit for bit.
    EXPECT_EQ (passed.getSample (0, 1000), x.getSample (0, 1000));
    EXPECT_EQ (e.testCounter.load(), 1);
    EXPECT_EQ (e.rendererOutputState.load(), 2);
    EXPECT_EQ (lines ("TEST MODE"),
               (Lines { "TEST MODE playback renderer sees flag ON — returning the host signal, mute still applied (global off) | pre-mute RMS L -9.0 R -15.1 ch 2 | will clear output channel 1 (right)" }));

    // A block longer than the host's copy: the host's buffer as it came, with the mute.
    juce::AudioBuffer<float> huge (2, renderer (inst).hostInput.getNumSamples() + 1);
    for (int c = 0; c < 2; ++c)
        huge.copyFrom (c, 0, x, c, 0, huge.getNumSamples());
    juce::AudioPlayHead::PositionInfo pos;
    pos.setTimeInSamples (0);
    pos.setIsPlaying (true);
    // Called directly, since run() would play blocks of the prepared size. The position therefore
    // has to be filled in by hand.
    renderer (inst).processBlock (huge, juce::AudioProcessor::Realtime::no, pos);
    EXPECT_EQ (huge.getMagnitude (1, 0, huge.getNumSamples()), 0.0f);
    EXPECT_EQ (huge.getSample (0, 777), x.getSample (0, 777));
}

//==============================================================================
TEST_F (Reports, EveryFamilyStopsAtItsBudget)
{
    // drive has to produce more lines than cap, or the budget is never reached, and has to leave
    // inst set, because the loop destroys it afterwards.
    struct Family
    {
        const char* what;
        std::function<void()> drive;
        // The counts of all prefixes are added up, so "host sync" and "host level follow" share
        // the one budget of 60.
        std::vector<std::string> prefixes;
        size_t cap;
    };
    const auto plain = [this] (int blockSize) {
        make (music (2 * 48000), 0.0, 0, blockSize);
    };
    const Family families[] = {
        { "host sync", [&] {
              plain (512);
              // The host flips its polarity every 4096 samples: the verdict changes again and again.
              kplat::host::SignalFault f;
              // The sign changes every 8 blocks of 512: samples 0 to 4095 stay as they are, 4096
              // to 8191 are inverted, and so on. A pass of 180 blocks has 22 such changes, and
              // twelve passes far exceed 60.
              f.replaceWith = [] (juce::AudioBuffer<float>& b, juce::int64 at) {
                  if ((at / 4096) % 2 == 1)
                      b.applyGain (-1.0f);
              };
              host.setInstanceFault (inst, f);
              Play o;
              for (int pass = 0; pass < 12; ++pass)
                  run (0, 180, o);
          },
          { "host sync", "host level follow" }, 60 },
        { "NOT RENDERED", [&] {
              plain (512);
              auto* late = host.addRegion (host.trackOf (inst), host.addSourceFromBuffer ("L", "L", music (48000), kRate), 0.0, 0.0, 1.0);
              host.giveRegion (inst, late);
              // Each block inside the region without a reader asks for a line, so 20 blocks are
              // well over the cap of 8.
              run (0, 20);
          },
          { "renderer: object" }, 8 },
        { "wet/dry", [&] {
              plain (16384);
              Play o = withBlock (16384);
              o.time = false;
              // Without time and with blocks longer than 300 ms, each block closes a window of its
              // own: 410 windows against a cap of 400.
              run (0, 410, o);
          },
          { "wet/dry" }, 400 },
        { "object start", [&] {
              // 410 objects half a second apart: each window ends before the next object starts.
              x = music (48000);
              auto* source = host.addSourceFromBuffer ("S", "S", x, kRate);
              auto* t = host.addTrack ("Many");
              std::vector<kplat::ara::PlaybackRegion*> regions;
              host.edit ([&] {
                  for (int i = 0; i < 410; ++i)
                      regions.push_back (host.addRegion (t, source, i / 2.0, 0.0, 0.1));
              });
              inst = host.addInstance (t, kplat::ara::roles::playbackRenderer, regions);
              prepare (inst, 1, 4096);
              // The last object starts at 204.5 s and its window ends at 9830400 samples, or 2400
              // blocks. The division gives 2402, and the 8 blocks on top leave room.
              run (0, 410 * 24000 / 4096 + 8, withBlock (4096));
          },
          { "object start @" }, 400 },
        { "first 3 s", [&] {
              plain (4096);
              Play stopped = withBlock (4096);
              stopped.playing = false;
              for (int start = 0; start < 10; ++start)
              {
                  // 36 blocks of 4096 are 147456 samples, just past the 144000 of 3 s, so each
                  // start completes its report. Ten starts then meet a cap of 8.
                  run (0, 36, withBlock (4096));
                  run (0, 1, stopped);
              }
          },
          { "render RMS" }, 8 },
    };
    for (const auto& f : families)
    {
        SCOPED_TRACE (f.what);
        freshLog();
        f.drive();
        size_t count = 0;
        for (const auto& prefix : f.prefixes)
            count += lines (prefix).size();
        EXPECT_EQ (count, f.cap);
        host.destroyInstance (inst);
    }
}

//==============================================================================
TEST_F (Reports, AMonoBlockReadsOneChannelOnly)
{
    make (sine (200000, { 0.5f }));
    // What a stereo block left in the second channel of the host's copy must not count.
    auto& stale = renderer (inst).hostInput;
    for (int i = 0; i < stale.getNumSamples(); ++i)
        stale.setSample (1, i, 0.9f);
    auto o = withBlock (512);
    o.input = [] (juce::AudioBuffer<float>& b, juce::int64) { b.clear(); }; // the host is silent
    // One block more than the 29 that close the window, so the wet/dry line is there to be
    // checked.
    run (0, 30, o);
    // A silent host is no unproven audio, and the window's dry side is silence.
    EXPECT_EQ (renderer (inst).unprovenSamples, 0);
    const auto got = lines ("wet/dry");
    ASSERT_EQ (got.size(), 1u);
    // Any share of the stale 0.9 in the sum would lift the dry level above -inf.
    EXPECT_NE (got[0].find (", dry -inf dBFS"), std::string::npos) << got[0];
}

TEST_F (Reports, APostponedSwitchIsLoggedOnce)
{
    make (music (480000));
    auto& e = engine();
    e.globalApplyOff = true;
    // Starts in pass-through, so that turning the flag off again is a real switch from the host's
    // signal to the render.
    run (0, 4);
    // Back on while the reads fail: the switch waits, its lines once.
    host.failReads (host.trackOf (inst)->getPlaybackRegions()[0]->getAudioSource(), { -1, { 0, 480000 }, 20 });
    e.globalApplyOff = false;
    const auto waiting = run (2048, 12);
    const auto in = host.instanceInput (inst, 2048, 12 * 512);
    // Sample 300 lies in the first block after the flag changed, where the switch is still waiting
    // for its reads.
    EXPECT_EQ (waiting.getSample (0, 300), in.getSample (0, 300)) << "the host's signal goes on meanwhile";
    EXPECT_EQ (lines ("renderer output"),
               (Lines { "renderer output: HOST SIGNAL PASSED THROUGH (bit-exact = plug-in bypass) [ВЫКЛ]",
                        "renderer output: ARA aligned render from the audio files" }));
    // The crossfade lasts one block: 512 / 48000 s = 10.7 ms.
    EXPECT_EQ (lines ("renderer:"), (Lines { "renderer: host signal -> aligned postponed (render not ready)",
                                            "renderer: host signal -> aligned crossfade 10.7 ms" }));

    // The document lock busy (the host edits): postponed again, without repeating a line.
    e.globalApplyOff = true;
    run (8192, 2);
    e.globalApplyOff = false;
    // Cleared after the pass-through blocks, so their line does not appear among those expected
    // after the lock is released.
    freshLog();
    std::atomic<bool> holding { false }, release { false };
    std::thread editor ([&] {
        dc().documentLock.enterWrite();
        holding = true;
        while (! release.load())
            std::this_thread::yield();
        dc().documentLock.exitWrite();
    });
    // Playing has to wait until the other thread really holds the lock; otherwise the first blocks
    // could render and switch before it is busy.
    ASSERT_TRUE (ksmtest::waitUntil ([&] { return holding.load(); }));
    // release is set only after this returns, so a renderer that waited for the lock would hang
    // here. It has to give up on the block and pass the host's signal on.
    run (9216, 5);
    release = true;
    editor.join();
    // Continues at 9216 + 5 · 512 = 11776. With the lock free the switch goes through, and no
    // second "postponed" line is expected.
    run (11776, 2);
    EXPECT_EQ (lines ("renderer output"), (Lines { "renderer output: ARA aligned render from the audio files" }));
    EXPECT_EQ (lines ("renderer:"), (Lines { "renderer: host signal -> aligned crossfade 10.7 ms" }));
}

TEST_F (Reports, TheUnprovenCountIsHeldAtItsLimit)
{
    make (music (200000));
    kplat::host::SignalFault f;
    f.replaceWith = [] (juce::AudioBuffer<float>& b, juce::int64) { b.applyGain (-1.0f); };
    host.setInstanceFault (inst, f);
    // One normal block first, so the renderer is already running when the counter is set by hand.
    run (0, 1);
    // Twelve hours of unproven audio at 48 kHz would have passed the largest int32.
    renderer (inst).unprovenSamples = std::numeric_limits<int>::max() - 100;
    const auto out = run (512, 4);
    // 24000 samples is half a second at 48 kHz. The count comes down to this limit and stays there
    // over four more blocks.
    EXPECT_EQ (renderer (inst).unprovenSamples, 24000);
    const auto in = host.instanceInput (inst, 512, 2048);
    EXPECT_EQ (out.getSample (0, 1500), in.getSample (0, 1500)) << "still the host's signal";
}

TEST_F (Reports, WithoutARateTheHostSignalPassesAndNothingIsReported)
{
    // NaN needs its own case: it compares false with everything, so a check such as rate <= 0
    // alone would let it through.
    for (double rate : { 0.0, -48000.0, std::nan ("") })
    {
        SCOPED_TRACE (rate);
        freshLog();
        make (music (48000));
        // make() has already prepared the instance with a valid rate; this second call replaces it
        // with the bad one.
        renderer (inst).prepareToPlay (rate, 512, 1, juce::AudioProcessor::ProcessingPrecision::singlePrecision,
                                       kplat::ara::Renderer::AlwaysNonRealtime::yes);
        engine().testOutput = true;
        // 200 blocks would be enough at 48 kHz for the wet/dry window (29 blocks) and the
        // two-second summary (188 blocks), so a missing line is not just a run cut short. The test
        // flag is on too, and still nothing may be muted.
        const auto out = run (0, 200);
        const auto in = host.instanceInput (inst, 0, 200 * 512);
        for (int i = 0; i < 200 * 512; i += 3)
            ASSERT_EQ (out.getSample (0, i), in.getSample (0, i));
        for (const char* prefix : { "renderer output", "renderer:", "renderer sees", "render: region", "render RMS", "output path",
                                    "wet/dry", "host sync", "TEST MODE", "OUTPUT APPLY", "object start" })
            EXPECT_TRUE (lines (prefix).empty()) << prefix;
        // The flag lives in the engine, so it is put back before the next rate builds a new
        // instance.
        engine().testOutput = false;
        host.destroyInstance (inst);
    }
}

TEST_F (Reports, AnEmptyBlockHasNoLevel)
{
    make (music (48000));
    engine().testOutput = true;
    // One channel and no samples. A mean over zero samples would be 0 / 0, so the level has to be
    // set to 0 without dividing, and the line then reads -inf.
    juce::AudioBuffer<float> empty (1, 0);
    juce::AudioPlayHead::PositionInfo pos;
    pos.setTimeInSamples (0);
    pos.setIsPlaying (true);
    renderer (inst).processBlock (empty, juce::AudioProcessor::Realtime::no, pos);
    EXPECT_EQ (renderer (inst).preMuteRms[0], 0.0);
    EXPECT_EQ (lines ("TEST MODE"),
               (Lines { "TEST MODE playback renderer sees flag ON — returning the aligned render, mute applied | pre-mute RMS L -inf R -inf ch 1 | mono buffer: will clear the only output" }));
}
