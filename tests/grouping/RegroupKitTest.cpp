// The regroup pass end to end on a recorded drum kit: every microphone hears
// every drum, the pairs are measured from the audio through the stand-in host,
// and each close microphone must come out at its own drum's arrival difference.

#include "engine/AlignmentEngine.h"
#include "platform/host/DemoSession.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "tests/support/LogReader.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>


namespace
{
using Engine = ksm::AlignmentEngine;
using kplat::host::DemoSession;
namespace fixtures = kplat::host::fixtures;

/** The kit as a host document of one track per microphone, mirrored into an
    engine whose objects are loaded and whose every pair is measured. */
class Kit
{
public:
    explicit Kit (const DemoSession& s) : session (s)
    {
        EXPECT_TRUE (host.loadPlugIn (fixtures::recordingPlugIn()));
        const double seconds = (double) s.lengthInSamples() / DemoSession::kSampleRate;
        for (size_t m = 0; m < s.mics().size(); ++m)
        {
            const auto& mic = s.mics()[m];
            auto* src = host.addSourceFromBuffer ("kit-" + mic.name, mic.name, s.render (m), DemoSession::kSampleRate);
            auto* track = host.addTrack (mic.name);
            regions.push_back (host.addRegion (track, src, 0.0, 0.0, seconds, mic.name));
            tracks.push_back (track);
        }
        engine.documentChanged (*host.document(), false, false);
        engine.shutdown();
        Engine::tlsCancel = &engine.cancelFlag;
        for (auto& [region, o] : engine.objects)
        {
            ksm::RobustResult lr;
            bool stereo = false;
            juce::uint64 hash = 0;
            std::shared_ptr<const ksm::SpecAccum> spectrum;
            EXPECT_TRUE (engine.loadObject (o.audioSource, o.sourceStart, o.length, o.sampleRate, lr, stereo, hash, spectrum));
            o.contentHash = hash;
            o.analysed = true;
            o.lr = lr;
        }
        std::vector<const Engine::Source*> list;
        for (const auto& [region, o] : engine.objects)
            list.push_back (&o);
        for (size_t a = 0; a < list.size(); ++a)
            for (size_t b = a + 1; b < list.size(); ++b)
                engine.analyseBoth (*list[a], *list[b]);
        Engine::tlsCancel = nullptr;

        const ksm::EngineScopedLock sl (engine.stateLock);
        engine.applyCurrentPairsLocked();
    }

    const ksm::TrackState& state (size_t m) { return engine.tracks.at (tracks[m]); }

    /** The index of the reference the pass chose. */
    int reference()
    {
        for (size_t m = 0; m < tracks.size(); ++m)
            if (state (m).alignment.isReference && state (m).alignment.grouped)
                return (int) m;
        return -1;
    }

    const DemoSession& session;
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::host::Host host;
    Engine engine;
    std::vector<ksm::ARARegionSequence*> tracks;
    std::vector<ksm::ARAPlaybackRegion*> regions;
};

TEST (RegroupKit, EveryCloseMicrophoneComesOutAtItsOwnDrumsArrivalDifference)
{
    for (const juce::uint32 seed : { 1u, 2u, 3u })
    {
        SCOPED_TRACE (seed);
        DemoSession::Options o;
        o.seed = seed;
        const DemoSession s (o);
        Kit kit (s);

        const int ref = kit.reference();
        ASSERT_GE (ref, 0);
        EXPECT_EQ (s.mics()[(size_t) ref].name, "Overhead");
        const int group = kit.state ((size_t) ref).alignment.group;
        for (size_t m = 0; m < s.mics().size(); ++m)
        {
            const auto& mic = s.mics()[m];
            SCOPED_TRACE (mic.name);
            const auto& t = kit.state (m);
            EXPECT_EQ (t.alignment.group, group);
            EXPECT_TRUE (t.alignment.grouped);
            if ((int) m == ref)
                continue;
            EXPECT_TRUE (t.delayApplied);
            EXPECT_EQ (t.polarity, mic.polarity);
            if (mic.isClose())
            {
                EXPECT_NEAR (t.delay, s.expectedDelay (m, (size_t) ref), 0.5);
            }
        }
    }
}
} // namespace
