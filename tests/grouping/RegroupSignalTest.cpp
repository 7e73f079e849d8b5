// Tracks with nothing to align by: digital silence, or sound that no other track shares.
// They are never a reference, never shifted, and their state says why.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;

class RegroupSignal : public RegroupFixture
{
protected:
    /** R, A and B hear one source; S is the extra track, its pairs with them as given. */
    void kitAndExtra (bool silent, bool handMade)
    {
        for (const char* name : { "R", "A", "B", "S" })
        {
            const int i = addTrack (name);
            addObject (i, name, i);
        }
        setPair (0, 1, measured (10.0, 0.8, 20.0));
        setPair (0, 2, measured (20.0, 0.7, 20.0));
        setPair (1, 2, measured (10.0, 0.7, 20.0));
        if (silent)
            engine.objects.at (regionKey (3)).peakEnvelope.clear(); // what the read leaves of silence
        for (int j = 0; j < 3; ++j)
            setPair (j, 3, silent ? measured (0.0, 0.0, 0.0, 1, 0) : measured (37.0, 0.02, 1.5));
        if (handMade)
            for (int i = 0; i < 4; ++i)
                settings (i).groupSetting = 1;
    }
};

TEST_F (RegroupSignal, ASilentOrUnsharedTrackIsNoReferenceAndNotAligned)
{
    struct Case
    {
        const char* what;
        bool silent, handMade, pinned;
        ksm::NoSignal expected;
    };
    const Case cases[] = {
        { "silent, automatic", true, false, false, ksm::NoSignal::silence },
        { "silent, pinned as reference of a hand-made group", true, true, true, ksm::NoSignal::silence },
        { "noise only, automatic", false, false, false, ksm::NoSignal::nothingShared },
        { "silent, pinned alone in automatic grouping", true, false, true, ksm::NoSignal::silence },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        reset();
        kitAndExtra (c.silent, c.handMade);
        settings (c.pinned ? 3 : 0).manualReference = true;
        regroup();

        const auto& s = state (3);
        EXPECT_EQ (s.noSignal, c.expected);
        EXPECT_FALSE (s.alignment.isReference);
        EXPECT_FALSE (s.delayApplied);
        EXPECT_EQ (s.alignment.grouped, c.handMade) << "set apart unless the user grouped it";
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (state (i).noSignal, ksm::NoSignal::none);
        // The kit keeps a reference of its own, one of its tracks.
        int refs = 0;
        for (int i = 0; i < 3; ++i)
            refs += state (i).alignment.isReference && state (i).alignment.grouped ? 1 : 0;
        EXPECT_EQ (refs, 1);
    }
}

TEST_F (RegroupSignal, AWeakMemberOfAHandMadeGroupIsLeftToTheGroup)
{
    // Sound that shares little is the group's fallbacks' to judge when the user grouped it.
    kitAndExtra (false, true);
    settings (0).manualReference = true;
    regroup();
    EXPECT_EQ (state (3).noSignal, ksm::NoSignal::none);
    EXPECT_TRUE (state (3).alignment.grouped);
}

TEST_F (RegroupSignal, TwoTracksOfWhichOneIsSilent)
{
    for (const char* name : { "Vox", "Spare" })
    {
        const int i = addTrack (name);
        addObject (i, name, i);
    }
    engine.objects.at (regionKey (1)).peakEnvelope.clear();
    setPair (0, 1, measured (0.0, 0.0, 0.0, 1, 0));
    const auto lines = regroup();
    EXPECT_EQ (state (1).noSignal, ksm::NoSignal::silence);
    EXPECT_FALSE (state (1).alignment.isReference);
    EXPECT_EQ (state (0).noSignal, ksm::NoSignal::none);
    EXPECT_EQ (containing (lines, "track 'Spare' holds no signal").size(), 1u);
}

TEST_F (RegroupSignal, AnObjectNotReadYetIsNotCalledSilent)
{
    // A waveform is missing also before the read and when the result came from the cache.
    for (const bool fromCache : { false, true })
    {
        SCOPED_TRACE (fromCache);
        reset();
        kitAndExtra (true, false);
        auto& o = engine.objects.at (regionKey (3));
        o.analysed = fromCache;
        o.fromCache = fromCache;
        regroup();
        EXPECT_EQ (state (3).noSignal, ksm::NoSignal::none);
    }
}
} // namespace
