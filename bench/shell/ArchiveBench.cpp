// What saving and opening a project costs: the document archive of a 100-object
// session with every pair cached and 200 spectral measurements; how long each of
// the engine's state and cache locks is held at most, and the bytes of each block.
#include "engine/ArchiveHold.h"
#include "engine/HeardMask.h"
#include "engine/LiveArchive.h"
#include "shell/ArchiveCacheBlock.h"
#include "platform/host/HostArchive.h"
#include "shell/ArchiveFormat.h"
#include "shell/ArchiveRestore.h"
#include "shell/ArchiveStore.h"
#include "spectral/PhaseMeasure.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>

namespace
{
constexpr int kObjects = 100;

/** The longest hold of each lock since the last reset, in nanoseconds. */
std::array<std::atomic<juce::int64>, (size_t) ksm::LockId::count> longestHold {};

void noteHold (ksm::LockId lock, double seconds)
{
    auto& slot = longestHold[(size_t) lock];
    const auto ns = (juce::int64) (seconds * 1.0e9);
    auto seen = slot.load();
    while (ns > seen && ! slot.compare_exchange_weak (seen, ns)) {}
}

/** Times the archive's lock holds for its lifetime. */
struct HoldTimer
{
    HoldTimer()
    {
        for (auto& h : longestHold)
            h = 0;
        ksm::ArchiveHold::setProbe (noteHold);
    }
    ~HoldTimer() { ksm::ArchiveHold::setProbe (nullptr); }

    static void report (benchmark::State& state)
    {
        state.counters["state_hold_ms"] = (double) longestHold[(size_t) ksm::LockId::state].load() / 1.0e6;
        state.counters["cache_hold_ms"] = (double) longestHold[(size_t) ksm::LockId::cache].load() / 1.0e6;
    }
};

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

/** Restores `bytes` into `e` through the stand-in host's archive. */
void restoreInto (ksm::AlignmentEngine& e, const juce::MemoryBlock& bytes)
{
    kplat::host::HostArchive host;
    auto ref = host.create (bytes);
    kplat::ara::ARAInputStream in (host, ref);
    ksm::restoreDocumentArchive (e, in);
}

/** Bytes of each block: the settings and cache blocks, then each section by its tag. */
void reportBlocks (benchmark::State& state, const juce::MemoryBlock& b)
{
    const auto* d = static_cast<const juce::uint8*> (b.getData());
    const auto* end = d + b.getSize();
    std::vector<std::pair<std::string, size_t>> starts;
    for (int i = 0; i < (int) ksm::archive::Section::count; ++i)
    {
        std::array<juce::uint8, 8> tag {};
        for (int k = 0; k < 8; ++k)
            tag[(size_t) k] = (juce::uint8) ((juce::uint64) ksm::archive::kSectionTags[(size_t) i] >> (8 * k));
        const auto* at = std::search (d, end, tag.begin(), tag.end());
        starts.emplace_back (ksm::archive::sectionName ((ksm::archive::Section) i), (size_t) (at - d));
    }
    // The settings block is one count with no entries here (no per-source modifications).
    const size_t settingsBytes = 8;
    state.counters["B_settings"] = (double) settingsBytes;
    state.counters["B_cache"] = (double) (starts.front().second - settingsBytes);
    for (size_t i = 0; i < starts.size(); ++i)
        state.counters["B_" + starts[i].first] =
            (double) ((i + 1 < starts.size() ? starts[i + 1].second : b.getSize()) - starts[i].second);
}

void BM_StoreArchive (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto e = bigEngine();
    juce::MemoryBlock bytes;
    {
        const HoldTimer timer;
        for (auto _ : state)
            bytes = storeOf (*e);
        HoldTimer::report (state);
    }
    state.counters["archive_MB"] = (double) bytes.getSize() / 1.0e6;
    reportBlocks (state, bytes);
    e->shutdown();
}

void BM_RestoreArchive (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto source = bigEngine();
    const auto bytes = storeOf (*source);
    source->shutdown();
    size_t pairs = 0;
    const HoldTimer timer;
    for (auto _ : state)
    {
        ksm::AlignmentEngine e;
        restoreInto (e, bytes);
        pairs = e.fullPairCache.size() + e.coarsePairCache.size();
        e.shutdown();
    }
    state.counters["pairs"] = (double) pairs;
    HoldTimer::report (state);
}

/** A heard mask of n spans of a second each, three seconds apart, shifted by `offset` half seconds. */
ksm::araLive::HeardMask heardSpans (juce::int64 n, juce::int64 offset)
{
    ksm::araLive::HeardMask m;
    m.spans.reserve ((size_t) n);
    for (juce::int64 i = 0; i < n; ++i)
        m.spans.emplace_back (i * 144000 + offset * 24000, i * 144000 + offset * 24000 + 48000);
    return m;
}

// A session resumed from a saved heard mask, and stopped into the kept coverage that already
// holds as many spans between its own: each merge is one pass over both masks.
void BM_MergeHeardMask (benchmark::State& state)
{
    const auto n = state.range (0);
    const auto saved = heardSpans (n, 0), kept = heardSpans (n, 3);
    size_t spans = 0;
    for (auto _ : state)
    {
        ksm::araLive::HeardMask session, coverage = kept;
        session.add (saved);
        coverage.add (session);
        spans = coverage.spans.size();
    }
    state.counters["spans_in"] = (double) (2 * n);
    state.counters["ns_per_span"] = benchmark::Counter ((double) (2 * n), benchmark::Counter::kIsIterationInvariantRate
                                                                            | benchmark::Counter::kInvert);
    state.counters["spans_out"] = (double) spans;
}

/** A damaged archive of about n entries: 0 a settings block counted one more than its
    entries, 1 a colour section counted 2^40, 2 a stored result with n heard spans backwards,
    each overlapping the next. */
juce::MemoryBlock damagedArchive (int kind, juce::int64 n)
{
    using namespace ksm::archive;
    std::vector<juce::uint8> b;
    ByteWriter w (b);
    const auto entries = kind == 0 ? n : 0;
    w.i64 (entries + 1);
    for (juce::int64 i = 0; i < entries; ++i)
    {
        w.string ("source-" + juce::String (i));
        w.f64 (0.0), w.u8 (0), w.i64 (-1), w.u8 (0), w.i64 (0), w.u8 (1), w.i64 (packSettings ({})), w.u8 (0);
    }
    const auto cache = ksm::archive::buildCacheBlock ({}, {});
    w.i64 ((juce::int64) cache.bytes.size());
    w.bytes (cache.bytes.data(), cache.bytes.size());
    for (int s = 0; s < (int) Section::count; ++s)
    {
        w.i64 (kSectionTags[(size_t) s]);
        if (kind == 1 && s == (int) Section::colours)
        {
            w.i64 ((juce::int64) 1 << 40);
            for (juce::int64 i = 0; i < n; ++i)
                w.string ("source-" + juce::String (i)), w.i64 (0xFF336699);
        }
        else if (kind == 2 && s == (int) Section::storedResults)
        {
            std::vector<juce::uint8> record;
            ksm::araLive::appendI64 (record, 1);
            ksm::araLive::appendI64 (record, 1);
            ksm::araLive::appendI64 (record, 0);
            ksm::araLive::appendI64 (record, n);
            for (juce::int64 k = n; k > 0; --k)
                ksm::araLive::appendI64 (record, k * 100), ksm::araLive::appendI64 (record, k * 100 + 150);
            w.i64 (1);
            w.string ("source-0");
            w.i64 ((juce::int64) record.size());
            w.bytes (record.data(), record.size());
        }
        else
            w.i64 (0);
    }
    return { b.data(), b.size() };
}

// Every kind of damage costs about the bytes read: the time per archive byte stays flat
// from a thousand entries to a hundred thousand (heard spans to a million).
void BM_RestoreDamaged (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto bytes = damagedArchive ((int) state.range (0), state.range (1));
    for (auto _ : state)
    {
        ksm::AlignmentEngine e;
        restoreInto (e, bytes);
        e.shutdown();
    }
    state.counters["archive_KB"] = (double) bytes.getSize() / 1000.0;
    state.counters["ns_per_byte"] = benchmark::Counter ((double) bytes.getSize(),
                                                        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_StoreArchive)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_RestoreArchive)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_RestoreDamaged)
    ->Unit (benchmark::kMillisecond)
    ->ArgsProduct ({ { 0, 1 }, { 1000, 10000, 100000 } })
    ->Args ({ 2, 1000 })
    ->Args ({ 2, 100000 })
    ->Args ({ 2, 1000000 });
BENCHMARK (BM_MergeHeardMask)->Unit (benchmark::kMillisecond)->RangeMultiplier (10)->Range (10000, 1000000);
BENCHMARK_MAIN();
