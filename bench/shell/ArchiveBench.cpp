// What saving and opening a project costs: the document archive of a 100-object
// session with every pair cached and 200 spectral measurements.
#include "platform/host/HostArchive.h"
#include "shell/ArchiveRestore.h"
#include "shell/ArchiveStore.h"
#include "spectral/PhaseMeasure.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kObjects = 100;

/** An engine holding what a long analysis of 100 objects leaves behind. */
std::unique_ptr<ksm::AlignmentEngine> bigEngine()
{
    auto e = std::make_unique<ksm::AlignmentEngine>();
    auto measure = std::make_shared<ksm::PhaseMeasure>();
    measure->frames = 400;
    for (int i = 0; i < kObjects; ++i)
    {
        ksm::EngineSource o;
        o.sourceId = "source-" + juce::String (i);
        o.sourceEnd = 48000 * 180;
        o.contentHash = 0x1000u + (juce::uint64) i;
        o.channels = 1;
        o.analysed = true;
        o.crossMeasureKey = 10u + 2u * (juce::uint64) i;
        o.lrMeasureKey = 11u + 2u * (juce::uint64) i;
        e->objects[reinterpret_cast<ksm::ARAPlaybackRegion*> ((uintptr_t) (16 * (i + 1)))] = o;
        e->measureCache[o.crossMeasureKey] = measure;
        e->measureCache[o.lrMeasureKey] = measure;
        e->envelopes[{ o.sourceId.toStdString(), 0, o.sourceEnd }] = { std::vector<float> (256, 0.5f), std::vector<float> (256, 0.25f) };
    }
    ksm::CacheEntry entry;
    entry.result.pairClass = 2;
    for (int w = 0; w < 36; ++w)
        entry.windowEntries.push_back ({ 240000.0 * w, ksm::PairResult { 12.0, 1, 0.8, 14.0, 20 } });
    entry.envelope.corr.assign (241, 0.25);
    entry.envelope.lags.assign (36, 8);
    for (int a = 0; a < kObjects; ++a)
        for (int b = a + 1; b < kObjects; ++b)
        {
            e->fullPairCache[{ 0x1000u + (juce::uint64) a, 0x1000u + (juce::uint64) b, 0, ksm::kFullWindowKey }] = entry;
            e->coarsePairCache[{ 0x1000u + (juce::uint64) a, 0x1000u + (juce::uint64) b, 0 }] = entry;
        }
    return e;
}

juce::MemoryBlock storeOf (ksm::AlignmentEngine& e)
{
    kplat::host::HostArchive host;
    auto ref = host.create();
    kplat::ara::ARAOutputStream out (host, ref);
    ksm::storeDocumentArchive (e, out, nullptr);
    return host.bytes (ref);
}

void BM_StoreArchive (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto e = bigEngine();
    size_t bytes = 0;
    for (auto _ : state)
        bytes = storeOf (*e).getSize();
    state.counters["archive_MB"] = (double) bytes / 1.0e6;
    e->shutdown();
}

void BM_RestoreArchive (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto source = bigEngine();
    const auto bytes = storeOf (*source);
    source->shutdown();
    size_t pairs = 0;
    for (auto _ : state)
    {
        ksm::AlignmentEngine e;
        kplat::host::HostArchive host;
        auto ref = host.create (bytes);
        kplat::ara::ARAInputStream in (host, ref);
        ksm::restoreDocumentArchive (e, in);
        pairs = e.fullPairCache.size() + e.coarsePairCache.size();
        e.shutdown();
    }
    state.counters["pairs"] = (double) pairs;
}
} // namespace

BENCHMARK (BM_StoreArchive)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_RestoreArchive)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_MAIN();
