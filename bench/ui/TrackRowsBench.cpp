// The paint of the track list's own rows: one track row, one track with its
// L/R rows, a 20-object strip and its graph rows, a strip zoomed into an
// hour-long object, and 32 track rows with their strips, at pixel scales 1 and 2.

#include "ui/BackgroundBlur.h"
#include "ui/Globals.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/LRRow.h"
#include "ui/rows/ObjectStrip.h"
#include "ui/rows/SpecRow.h"
#include "ui/rows/TrackRow.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace ksm;

/** A stereo member of a group of `tracks` tracks, aligned 12 samples late,
    with 20 measured objects carrying waveforms. */
TrackState stereoMember (int tracks, int index)
{
    TrackState t;
    t.name = "Overheads " + juce::String (index + 1);
    t.index = index;
    t.araResult = true;
    t.trackCount = tracks;
    t.alignment.group = 0;
    t.alignment.grouped = true;
    t.referenceName = "Kick In";
    t.delayApplied = true;
    t.delay = t.delayMin = t.delayMax = 12.0;
    t.pair.similarity = 0.8;
    t.pair.sharpness = 12.0;
    t.pair.pairClass = 2;
    t.pair.frames = 200;
    t.stereoCount = 20;
    t.lrState = 3;
    t.lrDelay = 6.0;
    t.lrReferenceChannel = 1;
    t.crossCheckKind = 2;
    for (int k = 0; k < 20; ++k)
    {
        ObjectInfo o;
        o.name = "Take " + juce::String (k + 1) + ".wav";
        o.start = 10.0 * k;
        o.length = 9.5;
        o.channels = 2;
        o.analysed = true;
        o.pair = t.pair;
        o.ownApplied = true;
        o.appliedDelay = 12.0;
        o.specState = 2;
        o.specCoherence = 0.6;
        o.lrObjectState = 3;
        o.region = reinterpret_cast<ARAPlaybackRegion*> ((std::uintptr_t) (index * 1000 + k + 1) * 16);
        for (int c = 0; c < 256; ++c)
            o.thumbnail.push_back (0.5f + 0.4f * (float) std::sin (c * 0.21));
        t.rows.push_back (o);
    }
    return t;
}

void setColumns()
{
    colX = {};
    colW = {};
    colX[1] = 20;
    colW[1] = 180;
    colX[2] = 210;
    colW[2] = 300;
    colX[11] = 530;
    colW[11] = 200;
    colX[13] = 740;
    colW[13] = 150;
}

void paintInto (juce::Image& img, juce::Component& c, float scale, int y)
{
    juce::Graphics g (img);
    g.addTransform (juce::AffineTransform::scale (scale).translated (0.0f, (float) y * scale));
    g.reduceClipRegion (c.getLocalBounds()); // as the list clips each row
    c.paintEntireComponent (g, false);
}

void paintOneRow (benchmark::State& state, bool cached)
{
    setColumns();
    const float scale = (float) state.range (0);
    TrackRow row;
    row.cacheFace = cached;
    row.setBounds (0, 0, 1000, 40);
    row.update (nullptr, stereoMember (8, 1), true);
    juce::Image img (juce::Image::ARGB, (int) (1000 * scale), (int) (40 * scale), true);
    for (auto _ : state)
        paintInto (img, row, scale, 0);
    state.SetLabel ("1000 x 40 at scale " + std::to_string ((int) scale) + (cached ? "" : ", every face layer drawn"));
}

void BM_TrackRowPaint (benchmark::State& state) { paintOneRow (state, true); }
BENCHMARK (BM_TrackRowPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

/** The same row with its face drawn layer by layer, as before the face's picture cache. */
void BM_TrackRowPaintLive (benchmark::State& state) { paintOneRow (state, false); }
BENCHMARK (BM_TrackRowPaintLive)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

/** The row inside a window over the window's blurred background, which the
    glass shows through: a row that stays at its place keeps it in its picture. */
void paintOverBlur (benchmark::State& state, bool cached)
{
    setColumns();
    const float scale = (float) state.range (0);
    juce::Image blur (juce::Image::RGB, 1040 / 6, 600 / 6, false);
    for (int y = 0; y < blur.getHeight(); ++y)
        for (int x = 0; x < blur.getWidth(); ++x)
            blur.setPixelAt (x, y, juce::Colour ((juce::uint8) (90 + x / 2), (juce::uint8) (100 + y), (juce::uint8) 140));
    const auto saved = gBgBlur;
    gBgBlur = blur;
    gBgBlurW = 1040;
    gBgBlurH = 600;
    juce::Component window;
    window.setBounds (0, 0, 1040, 600);
    TrackRow row;
    row.cacheFace = cached;
    window.addAndMakeVisible (row);
    row.setBounds (0, 120, 1000, 40);
    row.update (nullptr, stereoMember (8, 1), true);
    juce::Image img (juce::Image::ARGB, (int) (1000 * scale), (int) (40 * scale), true);
    for (auto _ : state)
        paintInto (img, row, scale, 0);
    gBgBlur = saved;
    state.SetLabel ("1000 x 40 over the blurred background at scale " + std::to_string ((int) scale)
                    + (cached ? "" : ", every face layer drawn"));
}

void BM_TrackRowPaintOverBlur (benchmark::State& state) { paintOverBlur (state, true); }
BENCHMARK (BM_TrackRowPaintOverBlur)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void BM_TrackRowPaintOverBlurLive (benchmark::State& state) { paintOverBlur (state, false); }
BENCHMARK (BM_TrackRowPaintOverBlurLive)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

/** One track's rows as the list stacks them. */
struct TrackRows
{
    explicit TrackRows (const TrackState& t)
    {
        row.setBounds (0, 0, 1000, 40);
        row.update (nullptr, t, true);
        for (int c = 0; c < 2; ++c)
        {
            lr[c].track = t;
            lr[c].channel = c + 1;
            lr[c].setBounds (0, 0, 1000, 40);
            lr[c].setSunkTarget (c == 0 ? 1.0f : 0.0f);
        }
        strip.track = t;
        strip.setBounds (0, 0, 1000, 40);
        for (auto* g : { &spectrum, &dynamics })
        {
            g->track = t;
            g->setBounds (0, 0, 1000, 160);
        }
    }
    /** Paints the rows one under another from y; the height they took. */
    int paint (juce::Image& img, float scale, int y, bool graphs)
    {
        paintInto (img, row, scale, y);
        paintInto (img, lr[0], scale, y + 42);
        paintInto (img, lr[1], scale, y + 84);
        paintInto (img, strip, scale, y + 126);
        if (! graphs)
            return 168;
        paintInto (img, spectrum, scale, y + 168);
        paintInto (img, dynamics, scale, y + 330);
        return 492;
    }
    TrackRow row;
    LRRow lr[2];
    ObjectStrip strip;
    SpecRow spectrum { 0 }, dynamics { 2 };
};

void BM_TrackWithItsRows (benchmark::State& state)
{
    setColumns();
    const float scale = (float) state.range (0);
    TrackRows rows (stereoMember (8, 1));
    juce::Image img (juce::Image::ARGB, (int) (1000 * scale), (int) (492 * scale), true);
    for (auto _ : state)
        rows.paint (img, scale, 0, true);
    state.SetLabel ("track row, L and R rows, 20-object strip, spectrum and dynamics rows at scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_TrackWithItsRows)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

/** A strip of one hour-long object zoomed to the 2 s minimum view in its middle, its
    waveform faded in: the paint samples only what is on screen. */
void BM_StripOneHourObject (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    auto t = stereoMember (8, 1);
    t.rows.resize (1);
    auto& o = t.rows.front();
    o.start = 0.0;
    o.length = 3600.0;
    gEnvSince[o.region] = -1000.0; // faded in long ago
    ObjectStrip strip;
    strip.track = t;
    strip.setBounds (0, 0, 1000, 40);
    strip.viewLo = 1799.0;
    strip.viewHi = 1801.0;
    juce::Image img (juce::Image::ARGB, (int) (1000 * scale), (int) (40 * scale), true);
    for (auto _ : state)
        paintInto (img, strip, scale, 0);
    gEnvSince.erase (o.region);
    state.SetLabel ("a one-hour object in a 2 s view, 1000 x 40 at scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_StripOneHourObject)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

void BM_ThirtyTwoTracks (benchmark::State& state)
{
    setColumns();
    const float scale = (float) state.range (0);
    std::vector<std::unique_ptr<TrackRows>> tracks;
    for (int i = 0; i < 32; ++i)
        tracks.push_back (std::make_unique<TrackRows> (stereoMember (32, i)));
    juce::Image img (juce::Image::ARGB, (int) (1000 * scale), (int) (32 * 168 * scale), true);
    for (auto _ : state)
    {
        int y = 0;
        for (auto& t : tracks)
            y += t->paint (img, scale, y, false);
    }
    state.SetLabel ("32 stereo tracks, each with L and R rows and a 20-object strip, at scale " + std::to_string ((int) scale));
}
BENCHMARK (BM_ThirtyTwoTracks)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::installKsmLaf();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
