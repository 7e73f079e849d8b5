#pragma once

// Steps the end-of-analysis and deferred-regroup tests take on a session in the
// stand-in host: waiting for a log line while the bar may stay up, forgetting
// the measured pairs of a track, reaching a track's audio source, and counting
// lines.

#include "tests/engine/SessionHarness.h"

#include "spectral/PhaseFir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace ksmtest
{
/** A kit's microphones with their recordings, rendered once; a test keeps one in a static. */
struct RenderedKit
{
    RenderedKit (int mics, double seconds, juce::uint32 seed)
        : session (kplat::host::MicSession::kit (mics, seconds, seed)), audio (session.renderAll()) {}

    const kplat::host::MicSession session;
    const std::vector<juce::AudioBuffer<float>> audio;
};

/** Four microphones of a short kit, rendered once: a group with members for tests about the
    passes rather than the measurement. */
inline const RenderedKit& shortKit()
{
    static const RenderedKit k (4, 6.0, 11);
    return k;
}

/** Adds microphone m of the kit as its own track with one object of the whole length, in one
    edit cycle; its source's ID is "kit-" and m + 1. */
inline kplat::ara::RegionSequence* addMic (SessionHarness& h, const RenderedKit& kit, size_t m)
{
    kplat::ara::RegionSequence* track = nullptr;
    h.host.edit ([&]
                 {
                     const auto& name = kit.session.mics()[m].name;
                     auto* source = h.host.addSourceFromBuffer ("kit-" + juce::String ((int) m + 1), name, kit.audio[m],
                                                                kplat::host::MicSession::kSampleRate);
                     track = h.host.addTrack (name);
                     h.host.addRegion (track, source, 0.0, 0.0, kit.session.options().seconds, name);
                 });
    return track;
}

/** The kit's first `n` microphones, bound to the plug-in; nothing analysed yet. */
inline void openMics (SessionHarness& h, const RenderedKit& kit, size_t n)
{
    for (size_t m = 0; m < n; ++m)
        h.tracks.push_back (addMic (h, kit, m));
    h.host.bindAllTracks();
    h.turns (3);
}

/** A region's audio source in the host's model. */
inline kplat::ara::AudioSource* sourceOf (kplat::ara::RegionSequence* track, size_t region = 0)
{
    return track->getPlaybackRegions()[region]->getAudioModification()->getAudioSource();
}

/** Records at or after `from` that start with `prefix`. */
inline std::vector<std::string> recordsFrom (int from, const std::string& prefix)
{
    std::vector<std::string> out;
    const auto records = logRecords();
    for (size_t i = (size_t) std::max (from, 0); i < records.size(); ++i)
        if (records[i].rfind (prefix, 0) == 0)
            out.push_back (records[i]);
    return out;
}

/** Pumps until `count` records at or after `from` start with `prefix` and no full analysis runs,
    then lets the engine thread finish its turn. Unlike SessionHarness::waitFor it does not wait
    for the bar to close, which stays up while another pass is due. */
inline bool waitForCount (SessionHarness& h, const std::string& prefix, int from, int count = 1)
{
    auto& e = h.engine();
    const bool seen = h.host.pumpUntil (
        [&]
        {
            e.wake();
            return ! e.passRunning.load() && (int) recordsFrom (from, prefix).size() >= count;
        },
        SessionHarness::kCapMs);
    return seen && h.turns (1);
}

/** Pumps until `done` answers true (up to the harness's cap). */
inline bool pumpUntil (SessionHarness& h, const std::function<bool()>& done)
{
    return h.host.pumpUntil ([&] { h.engine().wake(); return done(); }, SessionHarness::kCapMs);
}

/** Marks every track as recalculated automatically already, so that a test about something
    else sees no automatic recalculation (every member has nothing to draw until phase
    curves are measured). */
inline void noAutoRecalculation (SessionHarness& h)
{
    auto& e = h.engine();
    const ksm::EngineScopedLock sl (e.stateLock);
    for (auto* t : h.tracks)
        e.autoRecalcTracks.insert (t);
}

/** The kit's first `n` microphones, bound to the plug-in and analysed, with no automatic
    recalculation after the analysis. */
inline ::testing::AssertionResult openAndAnalyse (SessionHarness& h, const RenderedKit& kit, size_t n)
{
    openMics (h, kit, n);
    noAutoRecalculation (h);
    if (h.settleAndAnalyse())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << SessionHarness::joined (logRecords());
}

/** The first of the session's tracks that is a member of a group, not its reference; null none. */
inline kplat::ara::RegionSequence* firstMember (SessionHarness& h)
{
    const auto all = h.states();
    for (auto* t : h.tracks)
        if (const auto it = all.find (t); it != all.end() && it->second.alignment.grouped && ! it->second.alignment.isReference)
            return t;
    return nullptr;
}

/** Every region of the session in the engine's map order, which the passes follow. */
inline std::vector<kplat::ara::PlaybackRegion*> inEngineOrder (const SessionHarness& h)
{
    std::vector<kplat::ara::PlaybackRegion*> all;
    for (auto* t : h.tracks)
        for (auto* r : t->getPlaybackRegions())
            all.push_back (r);
    std::sort (all.begin(), all.end(), std::less<>());
    return all;
}

/** Makes every group member a candidate of both low-end checks: taken for inverted, playing a
    filter (one that passes its audio unchanged where it has none), and with no verdict kept. */
inline void candidatesOfBothLowEndChecks (SessionHarness& h)
{
    auto& e = h.engine();
    const auto identity = []
    {
        auto f = std::make_shared<ksm::PhaseFir>();
        f->taps.assign ((size_t) ksm::PhaseFir::kTaps, 0.0f);
        f->taps[(size_t) ksm::PhaseFir::kCentre] = 1.0f;
        return std::shared_ptr<const ksm::PhaseFir> (std::move (f));
    }();
    const ksm::EngineScopedLock sl (e.stateLock);
    e.lowGuards.clear();
    e.specLowGuards.clear();
    for (auto& [region, o] : e.objects)
    {
        const auto& t = e.tracks.at (o.track);
        if (! t.alignment.grouped || t.alignment.isReference)
            continue;
        o.appliedPolarity = -std::abs (o.appliedPolarity);
        if (o.crossFir == nullptr || ! (o.crossCodeUsed > 0.0))
        {
            o.crossFir = identity;
            o.crossCodeUsed = 1.0;
        }
    }
}

/** Drops every full pair result of `track`'s objects and the window reads, so that the next
    prefill finds its pairs missing and reads them again. */
inline void forgetPairsOf (SessionHarness& h, kplat::ara::RegionSequence* track)
{
    auto& e = h.engine();
    const ksm::EngineScopedLock sl (e.stateLock);
    std::set<juce::uint64> hashes;
    for (const auto& [region, o] : e.objects)
        if (o.track == track)
            hashes.insert (o.contentHash);
    {
        const ksm::EngineScopedLock cl (e.cacheLock);
        for (auto* cache : { &e.fullPairCache, &e.pairStash, &e.stopStash })
            for (auto it = cache->begin(); it != cache->end();)
                it = (hashes.count (std::get<0> (it->first)) != 0 || hashes.count (std::get<1> (it->first)) != 0)
                         ? cache->erase (it)
                         : std::next (it);
    }
    const ksm::EngineScopedLock wl (e.windowCacheLock);
    e.windowReadCache.clear();
}
} // namespace ksmtest
