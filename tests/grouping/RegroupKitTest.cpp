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
        openKit (s);
        analysed = settleAndAnalyse();
        all = states();
    }

    const ksm::TrackState& state (size_t m) { return all.at (tracks[m]); }

    /** The coarse estimate of b's lag against a (their first objects); false without one. */
    bool coarseLag (size_t a, size_t b, double& lag)
    {
        auto& e = engine();
        const ksm::EngineScopedLock sl (e.stateLock);
        const auto first = [&] (size_t m) -> const ksm::AlignmentEngine::Source* {
            for (const auto& [region, o] : e.objects)
                if (o.track == (ksm::ARARegionSequence*) tracks[m])
                    return &o;
            return nullptr;
        };
        const auto *x = first (a), *y = first (b);
        if (x == nullptr || y == nullptr)
            return false;
        const ksm::EngineScopedLock cl (e.cacheLock);
        const auto it = e.coarsePairCache.find ({ x->contentHash, y->contentHash, y->start - x->start });
        if (it == e.coarsePairCache.end())
            return false;
        lag = it->second.result.lag;
        return it->second.result.frames > 0;
    }

    bool analysed = false;
    std::map<ksm::ARARegionSequence*, ksm::TrackState> all;
};

/** One group with an overhead as reference; every close microphone at its own drum's arrival difference, within `tolerance`. */
void expectAligned (const DemoSession& s, Kit& kit, double tolerance)
{
    ASSERT_TRUE (kit.analysed);
    const int ref = kit.referenceMic();
    ASSERT_GE (ref, 0);
    EXPECT_TRUE (s.mics()[(size_t) ref].name.startsWith ("Overhead")) << s.mics()[(size_t) ref].name;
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
            EXPECT_NEAR (t.delay, s.expectedDelay (m, (size_t) ref), tolerance);
        }
    }
}

TEST (RegroupKit, EveryCloseMicrophoneComesOutAtItsOwnDrumsArrivalDifference)
{
    for (const juce::uint32 seed : { 1u, 2u, 3u })
    {
        SCOPED_TRACE (seed);
        DemoSession::Options o;
        o.seed = seed;
        const DemoSession s (o);
        Kit kit (s);
        expectAligned (s, kit, 0.5);
    }
}

//==============================================================================
// Kits in which pairs lock onto bleed: a close microphone's pair with another
// close microphone, or even with the overheads, measures the other drum's
// arrival difference with a similarity and sharpness like a right answer.

enum class LineUp
{
    /** The kick microphone before the front head without the shell shading it: it hears the hi-hat and the snare. */
    openKick,
    /** The overhead pair low over the hi-hat, the kick microphone between the kick and the hi-hat. */
    hatOverheads,
    /** Eight tracks: the overhead's two capsules as two mono files. */
    splitOverheads,
};

std::vector<DemoSession::Mic> lineUp (LineUp which)
{
    const auto drums = DemoSession::kit();
    auto mics = DemoSession::layout (drums);
    const auto overhead = std::find_if (mics.begin(), mics.end(), [] (const auto& m) { return m.name == "Overhead"; });
    switch (which)
    {
        case LineUp::openKick:
            mics[0] = DemoSession::closeMic ("Kick", 0, drums, { 0.05, 0.32, 0.05 });
            break;
        case LineUp::hatOverheads:
        {
            mics[0] = DemoSession::closeMic ("Kick", 0, drums, { 0.25, 0.0, 0.3 });
            const DemoSession::Point at { 2.75, 1.8, 1.5 };
            overhead->capsules = { DemoSession::capsuleAt ("L", at, { -0.5, 0.0, -0.85 }, false, drums),
                                   DemoSession::capsuleAt ("R", at, { 0.5, 0.0, -0.85 }, false, drums) };
            break;
        }
        case LineUp::splitOverheads:
        {
            DemoSession::Mic left = *overhead, right = *overhead;
            left.name = "Overhead L";
            left.capsules = { overhead->capsules[0] };
            right.name = "Overhead R";
            right.capsules = { overhead->capsules[1] };
            *overhead = left;
            mics.insert (overhead + 1, right);
            break;
        }
    }
    return mics;
}

TEST (RegroupKit, BleedLockedPairsLeaveEveryCloseMicrophoneAtItsOwnDrum)
{
    struct Case
    {
        LineUp lineUp;
        juce::uint32 seed;
        /** A close microphone whose pair with the reference locks onto this other drum (-1: none asked). */
        const char* lockedMic;
        int lockedDrum;
    };
    // Without the fix: openKick 1 puts the hi-hat 55 samples off through the kick, hatOverheads 1
    // the snare 52 through the kick and 3 the kick 52 through the snare; splitOverheads 2 leaves
    // the tom on the floor tom's arrival difference, which its own pairs with both overheads give.
    const Case cases[] = {
        { LineUp::openKick, 1, nullptr, -1 },
        { LineUp::hatOverheads, 1, nullptr, -1 },
        { LineUp::hatOverheads, 3, nullptr, -1 },
        { LineUp::splitOverheads, 2, "Tom", 4 },
        { LineUp::splitOverheads, 3, nullptr, -1 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE ("line-up " + std::to_string ((int) k.lineUp) + ", seed " + std::to_string (k.seed));
        DemoSession::Options o;
        o.seed = k.seed;
        o.lineUp = lineUp (k.lineUp);
        const DemoSession s (o);
        Kit kit (s);
        expectAligned (s, kit, 0.5);

        if (k.lockedMic != nullptr)
        {
            // The hard case is really there: the pair's estimate locked onto the other drum.
            const int ref = kit.referenceMic();
            ASSERT_GE (ref, 0);
            const auto m = (size_t) (std::find_if (s.mics().begin(), s.mics().end(), [&] (const auto& x) { return x.name == k.lockedMic; })
                                     - s.mics().begin());
            ASSERT_LT (m, s.mics().size());
            double lag = 0.0;
            ASSERT_TRUE (kit.coarseLag ((size_t) ref, m, lag));
            const auto drum = (size_t) k.lockedDrum;
            EXPECT_NEAR (lag, s.mics()[m].arrival (drum) - s.mics()[(size_t) ref].arrival (drum), 1.0);
            EXPECT_GT (std::abs (lag - s.expectedDelay (m, (size_t) ref)), 20.0);
        }
    }
}
} // namespace
