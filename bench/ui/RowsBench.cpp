// What the window's refresh spends on texts and graph rows: every text one
// snapshot builds, and the paint of a spectrum row with its caches warm or cold.

#include "base/Language.h"
#include "spectral/PhaseCurve.h"
#include "ui/Globals.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/ObjectTexts.h"
#include "ui/rows/SpecRow.h"
#include "ui/rows/TrackViewHelpers.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace ksm;

/** A snapshot of a session: groups of four tracks (a reference, two aligned
    members, one stereo room pair), every eighth track outside any group,
    each with `objects` objects with spectral results. */
std::vector<TrackState> session (int tracks, int objects)
{
    std::vector<TrackState> list;
    for (int i = 0; i < tracks; ++i)
    {
        TrackState t;
        t.name = "Track " + juce::String (i + 1);
        t.index = i;
        t.araResult = true;
        t.trackCount = tracks;
        t.objectCount = objects;
        // Over eight tracks: 0 and 4 are references, 1, 2, 5 and 6 aligned members, 3 a stereo
        // pair, and 7 is both stereo and lone. A reference is never lone, as its index is a
        // multiple of four.
        const bool lone = i % 8 == 7, reference = i % 4 == 0, stereo = i % 4 == 3;
        t.alignment.group = lone ? -1 : i / 4;
        t.alignment.grouped = ! lone;
        t.alignment.isReference = reference && ! lone;
        // Names count from 1 while indices count from 0: track index 6 gives 6 / 4 * 4 + 1 = 5,
        // and "Track 5" is index 4, the reference of its group.
        t.referenceName = "Track " + juce::String ((i / 4) * 4 + 1);
        t.hintName = "Track 1";
        t.peerPair.similarity = 0.3;
        t.peerPair.sharpness = 5.0;
        t.delayApplied = ! lone;
        // Index 6 gets a delay of 16 with a maximum of 18 and a spread of 2, as 6 divides by
        // three; index 5 gets 15 for both and a spread of 0.2. The texts so meet both a single
        // delay and a range.
        t.delay = t.delayMin = reference ? 0.0 : 10.0 + i;
        t.delayMax = t.delay + (i % 3 == 0 ? 2.0 : 0.0);
        t.spread = i % 3 == 0 ? 2.0 : 0.2;
        t.ownObjects = objects / 2;
        t.pair.similarity = 0.7;
        t.pair.sharpness = 11.0;
        t.pair.pairClass = 2;
        t.pair.weakPeak = false;
        t.pair.frames = 200;
        t.stereoCount = stereo ? objects : 0;
        t.lrState = stereo ? 3 : 0;
        t.lrDelay = 6.0;
        t.lrReferenceChannel = 1;
        for (int k = 0; k < objects; ++k)
        {
            ObjectInfo o;
            o.name = "Take " + juce::String (k + 1) + ".wav";
            o.start = 10.0 * k;
            o.length = 9.5;
            o.channels = stereo ? 2 : 1;
            o.analysed = true;
            o.pair = t.pair;
            o.ownApplied = k % 2 == 0;
            o.appliedDelay = t.delay;
            // Every third object, starting with the first, has its correction applied; the others
            // carry the second state, so the tooltips do not all take the same path.
            o.specState = k % 3 == 0 ? 1 : 2;
            o.specApplied = o.specState == 1;
            o.specCoherence = 0.6;
            o.specLimitHz = 4000.0;
            o.lrSpecState = stereo ? 1 : 0;
            o.lr.lag = stereo ? 6.0 : 0.0;
            o.lrObjectState = stereo ? 3 : 0;
            // A made-up key that is never null, as k + 1 starts at 1, and unique up to 1000
            // objects per track. Object 0 of track 2 becomes 2001 * 16 = 32016. It must not be
            // dereferenced.
            o.region = reinterpret_cast<ARAPlaybackRegion*> ((std::uintptr_t) (i * 1000 + k + 1) * 16);
            t.rows.push_back (o);
        }
        list.push_back (std::move (t));
    }
    return list;
}

/** The texts a track row shows and measures, without its objects' tooltips. */
size_t rowTexts (const TrackState& t)
{
    // The lengths are summed and returned so that every text built has a use and none can be
    // optimised away.
    size_t n = 0;
    const auto tt = trackText (t);
    n += (size_t) (tt.status.length() + tt.shortWord.length() + tt.tip.length());
    n += (size_t) nameText (t).length() + (size_t) groupBoxText (t, 1).length();
    n += (size_t) delText (t).length() + (size_t) lrColText (t, -1).length();
    n += (size_t) specSummary (t, false, t.settings.spectralLimit).text.length();
    if (t.stereoCount > 0)
    {
        // Channels are numbered 1 and 2, and only tracks with stereo objects reach these texts.
        for (int ch : { 1, 2 })
            n += (size_t) (lrText (t, ch).line.length() + lrShort (t, ch).length());
        n += (size_t) specLRInfo (t).text.length();
    }
    return n;
}

// The objects' tooltips, kept apart from rowTexts so that the difference between the two
// benchmarks shows their cost. Objects are numbered from 1.
size_t objectTexts (const TrackState& t)
{
    size_t n = 0;
    for (size_t k = 0; k < t.rows.size(); ++k)
        n += (size_t) objText (t, t.rows[k], (int) k + 1).tip.length();
    return n;
}

void BM_RowTexts (benchmark::State& state)
{
    // The snapshot is built once, before the loop; only the text building is timed.
    const auto list = session ((int) state.range (0), 20);
    for (auto _ : state)
    {
        size_t n = 0;
        for (const auto& t : list)
            n += rowTexts (t);
        benchmark::DoNotOptimize (n);
    }
    state.SetLabel (std::to_string (state.range (0)) + " tracks x 20 objects, row texts");
}
BENCHMARK (BM_RowTexts)->Arg (32)->Arg (128)->Unit (benchmark::kMicrosecond);

void BM_EverySnapshotText (benchmark::State& state)
{
    // With 128 tracks of 20 objects, one iteration builds 2560 tooltips on top of the row texts.
    const auto list = session ((int) state.range (0), 20);
    for (auto _ : state)
    {
        size_t n = 0;
        for (const auto& t : list)
            n += rowTexts (t) + objectTexts (t);
        benchmark::DoNotOptimize (n);
    }
    state.SetLabel (std::to_string (state.range (0)) + " tracks x 20 objects, with every object's tooltip");
}
BENCHMARK (BM_EverySnapshotText)->Arg (32)->Arg (128)->Unit (benchmark::kMicrosecond);

/** A 900 x 160 spectrum row whose object is refitted at a hand trim. */
struct PaintedRow
{
    PaintedRow() : row (0), image (juce::Image::ARGB, 900, 160, true)
    {
        // The column positions live outside this struct, so the value stays set after the row is
        // gone.
        colX[1] = 68;
        // Two tracks of one object each: index 0 is the reference, and index 1, used here, is an
        // aligned member with a correction applied to its object.
        auto list = session (2, 1);
        row.track = list[1];
        auto& o = row.track.rows[0];
        o.phaseGraphDeg.assign (48, 20.0f);
        o.specProfile.assign (48, 0.6f);
        o.specAmount = 1.0;
        o.specMeasure = measure();
        // The hand trim that calls for a refit; the cache-miss benchmark repeats the same 0.5 when
        // it asks whether the refit applied.
        o.trim = 0.5f;
        row.trackKey = &row;
        row.setBounds (0, 0, 900, 160);
    }

    // Runs once for each PaintedRow, before any timed loop. The fixed seed gives every row the
    // same measure.
    static std::shared_ptr<const PhaseMeasure> measure()
    {
        juce::Random rnd (3);
        // 96000 samples are 2 s at 48 kHz. Both start as zeros, and b[0] stays zero because the
        // all-pass below needs a previous sample and starts at 1.
        std::vector<float> a (96000), b (96000);
        for (auto& v : a)
            v = rnd.nextFloat() * 2.0f - 1.0f;
        // A first-order all-pass: a phase turn that grows with frequency.
        for (size_t i = 1; i < a.size(); ++i)
            b[i] = -0.5f * a[i] + a[i - 1] + 0.5f * b[i - 1];
        auto m = std::make_shared<PhaseMeasure>();
        m->add (a.data(), b.data(), (int64_t) a.size());
        return m;
    }

    // Paints straight into the image, without a window or a message loop. The image is not cleared
    // between paints, so each one draws over the last.
    void paint()
    {
        juce::Graphics g (image);
        row.paintEntireComponent (g, false);
    }

    SpecRow row;
    juce::Image image;
};

void BM_SpectrumRowPaintCacheHit (benchmark::State& state)
{
    PaintedRow p;
    // This first paint fills the caches outside the timed loop; without it the first iteration
    // would be a miss.
    p.paint();
    for (auto _ : state)
        p.paint();
    state.SetLabel ("900 x 160, refit and filter phase from the caches");
}
BENCHMARK (BM_SpectrumRowPaintCacheHit)->Unit (benchmark::kMillisecond);

void BM_SpectrumRowPaintCacheMiss (benchmark::State& state)
{
    PaintedRow p;
    for (auto _ : state)
    {
        // Caches are shared by all rows, not held by one, so a new row alone would not make a
        // paint cold. The reset is part of the measured time.
        SpecRow::resetPaintCaches();
        p.paint();
    }
    // Computed once more after the loop, only for the label: it tells whether the timed paints had
    // a refit that applied or one that was turned down.
    const bool applied = refitCurve (*p.row.track.rows[0].specMeasure, 0.5, 48000.0).applied;
    state.SetLabel (std::string ("900 x 160, refit computed on every paint (refit ") + (applied ? "applied)" : "not applied)"));
}
BENCHMARK (BM_SpectrumRowPaintCacheMiss)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // Written out instead of BENCHMARK_MAIN because JUCE and the look-and-feel must be ready
    // before a benchmark creates a component, and gui must outlive them all.
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::installKsmLaf();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The default is cleared while JUCE is still up; gui shuts it down on return, and by then it
    // should no longer point to the installed look-and-feel.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
