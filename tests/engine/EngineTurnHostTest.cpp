// The engine thread inside the plug-in, driven through the stand-in host: a
// session is loaded, the document settles on a stepped clock, and the turn
// that follows analyses, publishes and has the host told what changed.
#include "engine/AlignmentEngine.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "platform/sys/Seams.h"
#include "shell/DocumentController.h"
#include "tests/support/LogReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
namespace fx = kplat::host::fixtures;
using kplat::host::HostEvent;

constexpr juce::uint32 kStart = 80'000'000;

/** Index of the first record at or after `from` that starts with `prefix`; -1 when none. */
int indexOf (const std::vector<std::string>& records, const std::string& prefix, int from = 0)
{
    for (int i = std::max (0, from); i < (int) records.size(); ++i)
        if (records[(size_t) i].rfind (prefix, 0) == 0)
            return i;
    return -1;
}

std::string joined (const std::vector<std::string>& records)
{
    std::string out;
    for (const auto& r : records)
        out += r + "\n";
    return out;
}

TEST (EngineThroughTheHost, ALoadedSessionIsAnalysedOnceItHasSettled)
{
    kplat::sys::ScopedManualClock clock;
    clock.clock.setMs32 (kStart);
    juce::ScopedJuceInitialiser_GUI gui;

    kplat::host::Host host;
    ASSERT_TRUE (host.loadPlugIn (kplat::host::PlugIn::kestrane()));
    host.edit ([&] {
        auto* close = host.addSourceFromBuffer ("close", "Kick In", fx::signal (4.0, 1, 11), fx::kRate);
        auto* room = host.addSourceFromBuffer ("room", "Room", fx::signal (4.0, 2, 12), fx::kRate);
        host.addRegion (host.addTrack ("Kick In"), close, 0.0, 0.0, 4.0);
        host.addRegion (host.addTrack ("Room"), room, 0.0, 0.0, 4.0);
    });
    host.bindAllTracks();
    const auto saved = host.session();

    ksmtest::clearLog();
    ASSERT_TRUE (host.reload (saved));
    auto& engine = kplat::ara::getSpecialised<ksm::DocumentController> (host.controller())->engine;
    ASSERT_TRUE (engine.threadWasStarted());

    // Runs the message loop until the engine thread has finished `n` more turns.
    auto turns = [&] (int n)
    {
        const auto target = engine.turnsDone() + n;
        return host.pumpUntil ([&] { engine.wake(); return engine.turnsDone() >= target; }, 20000);
    };
    auto requested = [&]
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        return engine.analysisRequested;
    };

    // Let the instances' region notices and the host's updates arrive; the clock stands still.
    ASSERT_TRUE (turns (3));
    ASSERT_TRUE (requested());
    const std::string analysisLine =
        "analysis build 2026-12-14-r3-kit10y: 2 object(s) to read, 2 object(s) to re-analyse (others from cache)";

    clock.clock.advance (ksm::AlignmentEngine::settleMs());
    ASSERT_TRUE (turns (3));
    EXPECT_EQ (indexOf (ksmtest::logRecords(), "analysis build"), -1) << "not settled yet:\n" << joined (ksmtest::logRecords());
    EXPECT_TRUE (requested());
    host.clearNotifications();

    clock.clock.advance (1);
    const bool notified = host.pumpUntil (
        [&]
        {
            engine.wake();
            const auto records = ksmtest::logRecords();
            return indexOf (records, "ARA: notify host content changed", indexOf (records, analysisLine)) > 0
                   && ! engine.analysing.load();
        },
        20000);
    const auto records = ksmtest::logRecords();
    ASSERT_TRUE (notified) << joined (records);

    // The walk of the loaded document, then the turn's analysis, then the host is told.
    const int walk = indexOf (records, "document changed: 2 track(s) ");
    const int analysis = indexOf (records, analysisLine);
    const int notice = indexOf (records, "ARA: notify host content changed for 2 object(s)", analysis);
    ASSERT_GE (walk, 0) << joined (records);
    EXPECT_LT (walk, analysis) << joined (records);
    EXPECT_LT (analysis, notice) << joined (records);
    EXPECT_EQ (indexOf (records, "analysis build", analysis + 1), -1) << "one analysis per settled change";
    EXPECT_EQ (indexOf (records, "EXCEPTION"), -1) << joined (records);
    EXPECT_EQ (indexOf (records, "ANALYSIS EXCEPTION"), -1);

    // The bar closed at 1 and the engine is idle again.
    EXPECT_FALSE (requested());
    EXPECT_FALSE (engine.progressShown.load());
    EXPECT_EQ (engine.overallProgress.load(), 1.0);
    // The snapshot only tries the lock, which the engine thread may hold a moment.
    ksm::AlignmentEngine::Status status;
    std::vector<ksm::AlignmentEngine::TrackEntry> tracks;
    ASSERT_TRUE (host.pumpUntil ([&] { return engine.snapshot (status, tracks); }, 20000));
    EXPECT_FALSE (status.busy);
    EXPECT_FALSE (status.queued);

    // At its next poll the host hears of both regions, once each.
    host.poll();
    int regions = 0;
    for (const auto& n : host.receivedNotifications())
        regions += n.kind == HostEvent::Kind::notifyRegion ? 1 : 0;
    EXPECT_EQ (regions, 2);
}
} // namespace
