// The regroup pass end to end on a recorded drum kit: every microphone hears
// every drum, the plug-in analyses the session in the stand-in host as a DAW
// would run it, and each close microphone must come out at its own drum's
// arrival difference.

#include "platform/host/DemoSession.h"
#include "tests/engine/SessionHarness.h"

#include <gtest/gtest.h>

namespace
{
using kplat::host::DemoSession;

/** The kit as a host document of one track per microphone, analysed by the plug-in. */
class Kit : public ksmtest::SessionHarness
{
public:
    explicit Kit (const DemoSession& s)
    {
        const double seconds = (double) s.lengthInSamples() / DemoSession::kSampleRate;
        host.edit ([&] {
            for (size_t m = 0; m < s.mics().size(); ++m)
            {
                const auto& mic = s.mics()[m];
                auto* src = host.addSourceFromBuffer ("kit-" + mic.name, mic.name, s.render (m), DemoSession::kSampleRate);
                auto* track = host.addTrack (mic.name);
                host.addRegion (track, src, 0.0, 0.0, seconds, mic.name);
                tracks.push_back (track);
            }
        });
        host.bindAllTracks();
        turns (3);
        analysed = settleAndAnalyse();
        all = states();
    }

    const ksm::TrackState& state (size_t m) { return all.at (tracks[m]); }

    bool analysed = false;
    std::map<ksm::ARARegionSequence*, ksm::TrackState> all;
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
        ASSERT_TRUE (kit.analysed);

        const int ref = kit.referenceMic();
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
