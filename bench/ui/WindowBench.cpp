// The window's snapshot tick (engine snapshot, intake, status strip, rows) at
// 32 and 128 tracks of 20 objects, the rows alone rebuilt or updated in place,
// and a paint of the whole 32-track window.
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "platform/sys/Seams.h"
#include "shell/DocumentController.h"
#include "ui/KestraneEditor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace
{
/** A document of `tracks` tracks of 20 objects each, Kestrane on every track,
    the first track's window open, with the clock standing still. */
struct OpenWindow
{
    explicit OpenWindow (int tracks)
    {
        namespace fx = kplat::host::fixtures;
        host.loadPlugIn();
        host.edit ([&] {
            for (int t = 0; t < tracks; ++t)
            {
                const auto name = "Mic " + juce::String (t + 1);
                auto* source = host.addSourceFromBuffer ("src-" + juce::String (t), name, fx::signal (2.0, 1, (juce::uint32) t + 1), fx::kRate);
                auto* track = host.addTrack (name);
                for (int o = 0; o < 20; ++o)
                    host.addRegion (track, source, o * 0.1, o * 0.1, 0.1);
            }
        });
        host.prepare (fx::kRate, 512);
        host.bindAllTracks();
        host.openEditor (0);
        window = dynamic_cast<ksm::KestraneEditor*> (host.editor (0));
        window->stopTimer();
        auto& engine = kplat::ara::getSpecialised<ksm::DocumentController> (host.controller())->engine;
        {
            // The analysis the window's opening asked for would never start: the clock stands
            // still. A regroup from no pairs decides every track and gives it its object rows,
            // so each track shows its row, graph rows and object strip.
            const ksm::EngineScopedLock sl (engine.stateLock);
            engine.analysisRequested = false;
            engine.applyCurrentPairsLocked (true);
        }
        ksm::AlignmentEngine::Status status;
        ksm::TrackList list;
        while (! engine.snapshot (status, list))
            juce::Thread::yield();
        tick();
    }

    /** One snapshot tick; false when the window got no snapshot. */
    bool tick()
    {
        const int before = window->snapshotCount;
        window->refreshNow = true;
        window->timerCallback();
        return window->snapshotCount > before;
    }

    kplat::sys::ScopedManualClock clock;
    kplat::host::Host host;
    ksm::KestraneEditor* window = nullptr;
};

// Built once per size and kept to the end of the process: the host and its
// message thread must not be torn down among the static destructors.
OpenWindow& openWindow (int tracks)
{
    static std::map<int, OpenWindow*> made;
    auto& w = made[tracks];
    if (w == nullptr)
        w = new OpenWindow (tracks);
    return *w;
}

void BM_SnapshotTick (benchmark::State& state)
{
    auto& w = openWindow ((int) state.range (0));
    int refused = 0;
    for (auto _ : state)
        refused += w.tick() ? 0 : 1;
    state.counters["refused"] = refused;
    state.counters["rows"] = w.window->rows.size();
    state.SetLabel (std::to_string (state.range (0)) + " tracks of 20 objects");
}
BENCHMARK (BM_SnapshotTick)->Arg (32)->Arg (128)->Unit (benchmark::kMillisecond);

/** The rows of one accepted snapshot, rebuilt every time or updated in place. */
void rowsBench (benchmark::State& state, bool rebuild)
{
    auto& w = openWindow ((int) state.range (0));
    auto& window = *w.window;
    ksm::AlignmentEngine::Status status;
    ksm::TrackList list;
    while (! window.docController->engine.snapshot (status, list))
        juce::Thread::yield();
    window.intake (status, list);
    for (auto _ : state)
    {
        if (rebuild)
            window.layoutSignature = {};
        window.updateRows (list);
    }
    state.counters["rows"] = window.rows.size();
    state.SetLabel (std::to_string (state.range (0)) + " tracks of 20 objects");
}

void BM_RowsRebuild (benchmark::State& state) { rowsBench (state, true); }
void BM_RowsUpdate (benchmark::State& state) { rowsBench (state, false); }
BENCHMARK (BM_RowsRebuild)->Arg (32)->Arg (128)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RowsUpdate)->Arg (32)->Arg (128)->Unit (benchmark::kMillisecond);

void BM_PaintWindow (benchmark::State& state)
{
    auto& w = openWindow ((int) state.range (0));
    auto& window = *w.window;
    juce::Image picture (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (picture);
        window.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (picture.getPixelAt (0, 0));
    }
    state.SetLabel (std::to_string (window.getWidth()) + " x " + std::to_string (window.getHeight()));
}
BENCHMARK (BM_PaintWindow)->Arg (32)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // The plug-in's log and settings go to a folder of their own, not the user's.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kestrane-window-bench");
    home.createDirectory();
    setenv ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
