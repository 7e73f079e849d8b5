// The user's operations on the plug-in's engine, reached through the stand-in
// host's document controller while the engine thread runs: a setting with
// undo and redo, trims while the engine thread holds its state lock, a stopped
// recalculation, and undo steps across a track the host made at a freed address.
#include "engine/AlignmentEngine.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "platform/sys/Seams.h"
#include "shell/DocumentController.h"
#include "tests/support/LogReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fx = kplat::host::fixtures;
using Lines = std::vector<std::string>;

constexpr juce::uint32 kStart = 90'000'000;

ksm::AlignmentEngine& engineOf (kplat::host::Host& host)
{
    return kplat::ara::getSpecialised<ksm::DocumentController> (host.controller())->engine;
}

Lines linesStarting (const std::string& prefix)
{
    Lines out;
    for (const auto& r : ksmtest::logRecords())
        if (r.rfind (prefix, 0) == 0)
            out.push_back (r);
    return out;
}

/** Two tracks named after their sources, each playing its own signal, made in one edit cycle. */
std::pair<kplat::ara::RegionSequence*, kplat::ara::RegionSequence*> twoTracks (kplat::host::Host& host,
                                                                              const juce::String& first,
                                                                              const juce::String& second, int seed)
{
    std::pair<kplat::ara::RegionSequence*, kplat::ara::RegionSequence*> made;
    host.edit ([&] {
        auto* a = host.addSourceFromBuffer (first.toLowerCase(), first, fx::signal (1.0, 1, seed), fx::kRate);
        auto* b = host.addSourceFromBuffer (second.toLowerCase(), second, fx::signal (1.0, 2, seed + 1), fx::kRate);
        made = { host.addTrack (first), host.addTrack (second) };
        host.addRegion (made.first, a, 0.0, 0.0, 1.0);
        host.addRegion (made.second, b, 0.0, 0.0, 1.0);
    });
    return made;
}

/** Spins until `done` answers true, at most 20 s; what `done` answered last. Any thread. */
bool waitFor (const std::function<bool()>& done)
{
    const auto cap = juce::Time::getMillisecondCounter() + 20000;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > cap)
            return false;
        std::this_thread::yield();
    }
    return true;
}

/** The window's view of the engine: snapshots taken while the message loop runs. */
struct Window
{
    Window (kplat::host::Host& h) : host (h), engine (engineOf (h)) {}

    /** Pumps until a fresh snapshot satisfies `ok`; the last snapshot stays in `tracks`. */
    bool until (const std::function<bool()>& ok)
    {
        return host.pumpUntil ([&] { return engine.snapshot (status, tracks) && ok(); }, 20000);
    }

    /** Track state of the snapshot by name; null when the snapshot has no such track. */
    const ksm::TrackState* find (const juce::String& name) const
    {
        for (const auto& [seq, t] : tracks)
            if (t.name == name)
                return &t;
        return nullptr;
    }

    ksm::ARARegionSequence* key (const juce::String& name) const
    {
        for (const auto& [seq, t] : tracks)
            if (t.name == name)
                return seq;
        return nullptr;
    }

    kplat::host::Host& host;
    ksm::AlignmentEngine& engine;
    ksm::AlignmentEngine::Status status;
    std::vector<ksm::AlignmentEngine::TrackEntry> tracks;
};

TEST (UserOperationsThroughTheHost, EachResultReachesTheSnapshot)
{
    kplat::sys::ScopedManualClock clock;
    clock.clock.setMs32 (kStart);
    juce::ScopedJuceInitialiser_GUI gui;

    // The session is stored and opened again, as a project is.
    kplat::host::Host host;
    ASSERT_TRUE (host.loadPlugIn (kplat::host::PlugIn::kestrane()));
    twoTracks (host, "Kick In", "Room", 21);
    host.bindAllTracks();
    const auto saved = host.session();
    ksmtest::clearLog();
    ASSERT_TRUE (host.reload (saved));

    Window window (host);
    auto& engine = window.engine;
    ASSERT_TRUE (engine.threadWasStarted());
    ASSERT_TRUE (window.until ([&] { return window.find ("Room") != nullptr && window.find ("Kick In") != nullptr; }));
    auto* room = window.key ("Room");

    // A setting, then its undo and redo; the clock stands still, so the load's analysis waits.
    auto s = window.find ("Room")->settings;
    s.groupSetting = 2;
    engine.setSettings (room, s);
    EXPECT_TRUE (window.until ([&] { return window.find ("Room")->settings.groupSetting == 2; }));
    ASSERT_TRUE (engine.undoRedo (false));
    EXPECT_TRUE (window.until ([&] { return window.find ("Room")->settings.groupSetting == -1; }));
    ASSERT_TRUE (engine.undoRedo (true));
    EXPECT_TRUE (window.until ([&] { return window.find ("Room")->settings.groupSetting == 2; }));
    EXPECT_EQ (linesStarting ("user: "),
               (Lines { "user: group setting -1 -> 2 (-1 auto, -2 alone, >= 0 hand-made) for 'Room'",
                        "user: grouping change applied at once from the known pairs",
                        "user: group setting 2 -> -1 (-1 auto, -2 alone, >= 0 hand-made) for 'Room'",
                        "user: grouping change applied at once from the known pairs",
                        "user: undo (1 track(s) changed back)",
                        "user: group setting -1 -> 2 (-1 auto, -2 alone, >= 0 hand-made) for 'Room'",
                        "user: grouping change applied at once from the known pairs",
                        "user: redo (1 track(s) changed back)" }));

    // Trims from the window while the engine thread holds its state lock in a regroup: they
    // wait, the last value wins, and its next turn applies them, the track's first.
    ksm::ARAPlaybackRegion* take = nullptr;
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        for (const auto& [region, o] : engine.objects)
            if (o.track == room)
                take = region;
    }
    ASSERT_NE (take, nullptr);
    // Shared with the stand-in, which may outlive this scope when an assertion fails.
    struct Gate
    {
        std::atomic<bool> holding { false }, letGo { false };
    };
    const auto gate = std::make_shared<Gate>();
    struct LetGoOnExit
    {
        Gate& g;
        ~LetGoOnExit() { g.letGo = true; }
    } letGoOnExit { *gate };
    {
        // The engine thread reads the stand-in only in a turn that regroups: once the requests
        // above are taken and two more turns are done, it may be set.
        ASSERT_TRUE (host.pumpUntil ([&] {
            const ksm::EngineScopedLock sl (engine.stateLock);
            return ! engine.regroupRequested;
        }, 20000));
        const auto turns = engine.turnsDone();
        ASSERT_TRUE (host.pumpUntil ([&] { engine.wake(); return engine.turnsDone() >= turns + 2; }, 20000));

        const ksm::EngineScopedLock sl (engine.stateLock);
        engine.passSeam.regroupPass = [gate, &engine]
        {
            const ksm::EngineScopedLock held (engine.stateLock);
            gate->holding = true;
            waitFor ([&] { return gate->letGo.load(); });
        };
        engine.regroupRequested = true;
    }
    engine.wake();
    ASSERT_TRUE (waitFor ([&] { return gate->holding.load(); }));

    engine.offerTrim (room, nullptr, 2000.0f);
    engine.offerTrim (room, take, 1.5f);
    engine.offerTrim (room, nullptr, 12.5f);
    {
        const ksm::EngineScopedLock pl (engine.pendingTrimLock);
        EXPECT_EQ (engine.pendingTrackTrims.size(), 1u);
        EXPECT_EQ (engine.pendingObjectTrims.size(), 1u);
    }
    // Every writer of the settings needs the lock the engine thread holds: a safe read.
    EXPECT_EQ (engine.tracks.at (room).settings.handTrim, 0.0f) << "nothing applied while the lock is busy";
    gate->letGo = true;

    ASSERT_TRUE (window.until ([&] {
        const ksm::EngineScopedLock pl (engine.pendingTrimLock);
        return engine.pendingTrackTrims.empty() && engine.pendingObjectTrims.empty()
               && window.find ("Room")->settings.handTrim == 12.5f && ! linesStarting ("trim object").empty();
    }));
    EXPECT_EQ (linesStarting ("trim"),
               (Lines { "trim 'Room': 0.000 -> 12.500 smp",
                        "trim object 'Room' (1 piece(s), other objects of the track unchanged): 12.500 -> 1.500 smp" }));
    {
        // The turn that ran the stand-in has ended: the trims were applied at the start of a later one.
        const ksm::EngineScopedLock sl (engine.stateLock);
        engine.passSeam.regroupPass = nullptr;
    }

    // The refit falls due 120 ms after the first trim, on the stepped clock.
    clock.clock.advance (119);
    const auto turnsAt119 = engine.turnsDone();
    ASSERT_TRUE (host.pumpUntil ([&] { engine.wake(); return engine.turnsDone() >= turnsAt119 + 2; }, 20000));
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        EXPECT_NE (engine.refitDeadline, 0) << "not due yet";
    }
    clock.clock.advance (1);
    EXPECT_TRUE (host.pumpUntil ([&] {
        engine.wake();
        const ksm::EngineScopedLock sl (engine.stateLock);
        return engine.refitDeadline == 0;
    }, 20000));

    // A recalculation stopped before the engine thread takes it: the request is undone.
    int marked = -1;
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        marked = engine.recalculate();
        engine.cancelAnalysis();
    }
    EXPECT_EQ (marked, 2) << "neither object was read yet";
    EXPECT_TRUE (window.until ([&] { return window.status.cancelled && ! window.status.queued; }));
    const auto users = linesStarting ("user: ");
    ASSERT_GE (users.size(), 3u);
    EXPECT_EQ (Lines (users.end() - 3, users.end()),
               (Lines { "user: recalculate ALL (" + std::to_string (marked)
                            + " object(s) re-read (changed or suspicious), 0 cached pair(s) dropped of which 0 stale;"
                              " track comparison redone)",
                        "user: queued analysis cancelled", "user: stop analysis requested" }));
    EXPECT_TRUE (linesStarting ("analysis build").empty());

    // Left alone, a recalculation starts the analysis at once, without the settle delay.
    engine.recalculateTrack (room);
    EXPECT_TRUE (host.pumpUntil ([&] { engine.wake(); return ! linesStarting ("analysis build").empty(); }, 20000));
    EXPECT_TRUE (window.until ([&] { return ! window.status.cancelled; }));
    EXPECT_TRUE (linesStarting ("EXCEPTION").empty());
    EXPECT_EQ (engine.lockOrder.violations(), 0);
}

TEST (UserOperationsThroughTheHost, AnUndoStepNeverReachesATrackMadeAtAFreedAddress)
{
    kplat::sys::ScopedManualClock clock;
    clock.clock.setMs32 (kStart);
    juce::ScopedJuceInitialiser_GUI gui;

    kplat::host::HostOptions options;
    options.reuseAddresses = true;
    kplat::host::Host host (options);
    ASSERT_TRUE (host.loadPlugIn (kplat::host::PlugIn::kestrane()));
    const auto [kick, room] = twoTracks (host, "Kick", "Room", 31);
    Window window (host);
    auto& engine = window.engine;
    ASSERT_TRUE (window.until ([&] { return window.find ("Kick") != nullptr && window.find ("Room") != nullptr; }));

    auto edit = [&] (ksm::ARARegionSequence* track, int group)
    {
        ksm::TrackSettings s;
        {
            const ksm::EngineScopedLock sl (engine.stateLock);
            s = engine.tracks.at (track).settings;
        }
        s.groupSetting = group;
        engine.setSettings (track, s);
        clock.clock.advance (1000);
    };
    edit (kick, 5);
    edit (kick, 6);

    // The host removes Kick and gives its address to a new track.
    auto* c = host.addSourceFromBuffer ("c", "Bass", fx::signal (1.0, 3, 33), fx::kRate);
    host.removeTrack (kick);
    ksm::ARARegionSequence* bass = nullptr;
    host.edit ([&] {
        bass = host.addTrack ("Bass");
        host.addRegion (bass, c, 0.0, 0.0, 1.0);
    });
    ASSERT_EQ (bass, kick) << "the host reused the address";
    ASSERT_TRUE (window.until ([&] { return window.find ("Bass") != nullptr && window.find ("Kick") == nullptr; }));
    edit (room, 1);

    ksmtest::clearLog();
    ASSERT_TRUE (engine.undoRedo (false)); // Room's step
    ASSERT_TRUE (engine.undoRedo (false)); // the step of Kick's second change
    EXPECT_TRUE (window.until ([&] { return window.find ("Room")->settings.groupSetting == -1; }));
    EXPECT_EQ (window.find ("Bass")->settings.groupSetting, -1) << "Kick's group never lands on Bass";
    EXPECT_EQ (linesStarting ("user: "),
               (Lines { "user: group setting 1 -> -1 (-1 auto, -2 alone, >= 0 hand-made) for 'Room'",
                        "user: grouping change applied at once from the known pairs",
                        "user: undo (1 track(s) changed back)", "user: undo (0 track(s) changed back)" }));
}
} // namespace
