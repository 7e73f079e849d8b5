#pragma once

// A microphone session opened in the stand-in host with the plug-in, its
// engine thread driven on a stepped clock: the document settles when the test
// moves the clock, and the test waits (with a generous cap) for the thread.

#include "engine/AlignmentEngine.h"
#include "platform/host/DemoSession.h"
#include "platform/host/Host.h"
#include "platform/host/MicSession.h"
#include "platform/sys/Seams.h"
#include "shell/DocumentController.h"
#include "tests/support/LogReader.h"

#include <string>
#include <vector>

namespace ksmtest
{
class SessionHarness
{
public:
    /** Cap of every wait for the engine thread, ms. */
    static constexpr int kCapMs = 120000;

    explicit SessionHarness (int hardwareThreads = 8, kplat::host::HostOptions options = {}) : host (std::move (options))
    {
        kplat::sys::setHardwareThreads (hardwareThreads);
        clock.clock.setMs32 (50'000'000);
        clearLog();
        host.loadPlugIn (kplat::host::PlugIn::kestrane());
    }

    ~SessionHarness() { kplat::sys::setHardwareThreads (0); }

    ksm::AlignmentEngine& engine()
    {
        return kplat::ara::getSpecialised<ksm::DocumentController> (host.controller())->engine;
    }

    /** Opens the session, binds the plug-in to every track and lets the host's notices arrive. */
    void open (const kplat::host::MicSession& s)
    {
        session = &s;
        tracks = s.addTo (host);
        host.bindAllTracks();
        turns (3);
    }

    /** Opens a demo kit as one track per microphone (one edit cycle), prepared for playback
        when `prepare` is set, binds the plug-in to every track and lets the notices arrive. */
    void openKit (const kplat::host::DemoSession& s, bool prepare = false) { openKits ({ &s }, prepare); }

    /** Opens several demo kits in one document (one edit cycle), the tracks of each kit after
        those of the one before, named after their microphones whatever the other kits call
        theirs; otherwise as openKit. With `backwards` the tracks are made last to first, each
        in its own place of the document, so that the heap lays them out the other way round.
        `tracks` lists them in document order either way. */
    void openKits (const std::vector<const kplat::host::DemoSession*>& kits, bool prepare = false, bool backwards = false)
    {
        using kplat::host::DemoSession;
        struct Place
        {
            size_t kit, mic;
        };
        std::vector<Place> places;
        for (size_t k = 0; k < kits.size(); ++k)
            for (size_t m = 0; m < kits[k]->mics().size(); ++m)
                places.push_back ({ k, m });
        const size_t first = tracks.size();
        tracks.resize (first + places.size(), nullptr);
        host.edit ([&] {
            for (size_t n = 0; n < places.size(); ++n)
            {
                const size_t at = backwards ? places.size() - 1 - n : n;
                const auto& s = *kits[places[at].kit];
                const auto& mic = s.mics()[places[at].mic];
                const double seconds = (double) s.lengthInSamples() / DemoSession::kSampleRate;
                const auto k = places[at].kit;
                const juce::String prefix = k == 0 ? "kit-" : "kit" + juce::String ((int) k + 1) + "-";
                auto* src = host.addSourceFromBuffer (prefix + mic.name, mic.name, s.render (places[at].mic), DemoSession::kSampleRate);
                auto* track = host.addTrack (mic.name, std::nullopt, (int) (first + at));
                host.addRegion (track, src, 0.0, 0.0, seconds, mic.name);
                tracks[first + at] = track;
            }
        });
        if (prepare)
            host.prepare (DemoSession::kSampleRate, 512);
        host.bindAllTracks();
        turns (3);
    }

    /** Runs the message loop until the engine thread has finished `n` more turns. */
    bool turns (int n)
    {
        auto& e = engine();
        const auto target = e.turnsDone() + n;
        return host.pumpUntil ([&] { e.wake(); return e.turnsDone() >= target; }, kCapMs);
    }

    /** Moves the clock past the settle delay and waits until the engine is idle with no
        analysis requested and `doneLine` logged after this call. */
    bool settleAndAnalyse (const std::string& doneLine = "=== analysis done, results frozen ===")
    {
        const auto from = (int) logRecords().size();
        clock.clock.advance (ksm::AlignmentEngine::settleMs() + 1);
        return waitFor (doneLine, from);
    }

    /** Waits until `line` is logged at or after record `from` and the engine is idle. */
    bool waitFor (const std::string& line, int from)
    {
        auto& e = engine();
        return host.pumpUntil (
            [&]
            {
                e.wake();
                if (e.analysing.load())
                    return false;
                const auto records = logRecords();
                for (size_t i = (size_t) std::max (from, 0); i < records.size(); ++i)
                    if (records[i].rfind (line, 0) == 0)
                        return true;
                return false;
            },
            kCapMs);
    }

    /** A request as the window's Recalculate makes it: due on the next turn. */
    void requestAnalysis()
    {
        auto& e = engine();
        const ksm::EngineScopedLock sl (e.stateLock);
        e.analysisRequested = true;
        e.lastChangeTime = 0;
        e.wake();
    }

    /** A copy of every track's state, keyed by track. */
    std::map<ksm::ARARegionSequence*, ksm::TrackState> states()
    {
        auto& e = engine();
        const ksm::EngineScopedLock sl (e.stateLock);
        return e.tracks;
    }

    /** The index of the session's mic whose track is the group's reference; -1 none. */
    int referenceMic()
    {
        const auto all = states();
        for (size_t m = 0; m < tracks.size(); ++m)
            if (const auto it = all.find (tracks[m]); it != all.end() && it->second.alignment.isReference
                && it->second.alignment.grouped)
                return (int) m;
        return -1;
    }

    /** Index of the first log record at or after `from` that starts with `prefix`; -1 none. */
    static int indexOf (const std::vector<std::string>& records, const std::string& prefix, int from = 0)
    {
        for (int i = std::max (0, from); i < (int) records.size(); ++i)
            if (records[(size_t) i].rfind (prefix, 0) == 0)
                return i;
        return -1;
    }

    static std::string joined (const std::vector<std::string>& records)
    {
        std::string out;
        for (const auto& r : records)
            out += r + "\n";
        return out;
    }

    kplat::sys::ScopedManualClock clock;
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    const kplat::host::MicSession* session = nullptr;
    std::vector<kplat::ara::RegionSequence*> tracks;
};
} // namespace ksmtest
