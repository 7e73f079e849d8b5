// What `align` reads of the plug-in's engine: its window snapshot.
#include "platform/host/EngineProbe.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "shell/DocumentController.h"

#include <gtest/gtest.h>

namespace fx = kplat::host::fixtures;

// No analysis is awaited here: the test writes results into the engine by hand and checks how the
// probe reports them, first for an aligned pair, then for a member that could not be aligned.
TEST (EngineProbe, ReadsTheSnapshotOfTheDocument)
{
    // Declared before the host so that it is destroyed after it; the host needs JUCE running for
    // its whole life.
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    ASSERT_TRUE (host.loadPlugIn (kplat::host::PlugIn::kestrane()));
    // Filled in by the edit below, these pointers are later the keys into both the engine's tracks
    // and the probe's results.
    kplat::ara::RegionSequence *close = nullptr, *room = nullptr;
    host.edit ([&] {
        auto* a = host.addSourceFromBuffer ("a", "Close", fx::signal (1.0, 1, 1), fx::kRate);
        auto* b = host.addSourceFromBuffer ("b", "Room", fx::signal (1.0, 2, 2), fx::kRate);
        close = host.addTrack ("Close");
        room = host.addTrack ("Room");
        host.addRegion (close, a, 0.0, 0.0, 1.0);
        host.addRegion (room, b, 0.0, 0.0, 1.0);
    });

    // While the engine's thread holds its state, a read gives the last snapshot taken.
    kplat::host::AnalysisState state;
    const auto readUntil = [&] (size_t results) {
        return host.pumpUntil ([&] { return kplat::host::EngineProbe::read (host.controller(), state)
                                            && state.results.size() == results; }, 10000);
    };
    ASSERT_TRUE (readUntil (0));
    EXPECT_TRUE (state.results.empty()) << "no track has a result before any grouping";

    auto& engine = kplat::ara::getSpecialised<ksm::DocumentController> (host.controller())->engine;
    {
        // The engine's thread shares this state, so it is changed under the lock. The braces
        // release it before the next read, which has to see a new snapshot.
        const ksm::EngineScopedLock sl (engine.stateLock);
        auto& ref = engine.tracks.at (close);
        ref.alignment.group = 0;
        ref.alignment.isReference = true;
        auto& member = engine.tracks.at (room);
        member.alignment.group = 0;
        // Both tracks become grouped here, which takes the number of results from 0 to the 2
        // awaited below.
        member.alignment.grouped = ref.alignment.grouped = true;
        member.delayApplied = true;
        member.referenceName = "Close";
        member.delay = 10.25;
        member.polarity = -1;
        member.lrDelay = 1.5;
        member.lrReferenceChannel = 2;
        ref.lrReferenceChannel = 1; // a mono track's stale channel is not reported
        member.pair.similarity = 0.93;
    }

    ASSERT_TRUE (readUntil (2));
    const auto& r = state.results.at (room);
    EXPECT_EQ (r.track, "Room");
    EXPECT_EQ (r.groupIndex, 0);
    EXPECT_FALSE (r.reference);
    EXPECT_EQ (r.referenceTrack, "Close");
    EXPECT_EQ (r.delaySamples, 10.25);
    EXPECT_EQ (r.polarity, -1);
    EXPECT_EQ (r.lrShiftSamples, 1.5) << "a stereo track reports its left/right shift";
    EXPECT_EQ (r.referenceChannel, 2) << "and the channel its delay is measured on";
    EXPECT_EQ (r.similarity, 0.93);
    EXPECT_FALSE (r.notAligned);
    const auto& c = state.results.at (close);
    // A reference has no reference of its own, so the name is empty, and being mono it leaves the
    // left/right fields unset instead of reporting zero.
    EXPECT_TRUE (c.reference);
    EXPECT_TRUE (c.referenceTrack.isEmpty());
    EXPECT_FALSE (c.lrShiftSamples.has_value());
    EXPECT_FALSE (c.referenceChannel.has_value());
    EXPECT_FALSE (c.notAligned);

    // A member that found no relation to its reference stays where it is, and says so.
    {
        const ksm::EngineScopedLock sl (engine.stateLock);
        auto& member = engine.tracks.at (room);
        // The track stays in its group, so it keeps its entry in the results; clearing this flag
        // is what turns it into a member that is not aligned.
        member.delayApplied = false;
        member.delay = 0.0;
        member.polarity = 1;
    }
    // The count of results is 2 before and after this change, so it cannot tell a new snapshot
    // from the old one. The wait is for the flag itself.
    ASSERT_TRUE (host.pumpUntil ([&] { return kplat::host::EngineProbe::read (host.controller(), state)
                                              && state.results.at (room).notAligned; }, 10000));
    EXPECT_EQ (state.results.at (room).delaySamples, 0.0);
    EXPECT_EQ (state.results.at (room).polarity, 1);
}
