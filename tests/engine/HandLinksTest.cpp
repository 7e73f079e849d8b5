// Hand links to a partner track and the reset to the automatic result: what
// they change, what they leave, and what they ask of the engine thread.
#include "tests/engine/OperationsFixture.h"

namespace
{
using ksmtest::regionKey;
using ksmtest::clearLog;
using ksmtest::trackKey;
using Lines = std::vector<std::string>;
using TrackPair = std::pair<ksm::ARARegionSequence*, ksm::ARARegionSequence*>;

// Three tracks, of which only Room has an object with a source ID. The regroup hook counts the
// calls and keeps the cache-only flag as it was at that moment, which cannot be seen from outside
// once the operation has returned.
struct Links : ksmtest::Operations
{
    Links()
    {
        track (1, "Kick");
        track (2, "Room");
        track (3, "Snare");
        object (1, 1);
        // The partner's objects in key order: the first carries no ID, the second does.
        object (2, 2).sourceId = "";
        object (3, 2).sourceId = "room-file";
        object (4, 3).sourceId = "";
        e.regroupSeam = [this]
        {
            ++regroups;
            cacheOnly = ksm::AlignmentEngine::tlsCacheOnly;
        };
    }

    int regroups = 0;
    bool cacheOnly = false;
};

TEST_F (Links, ALinkNamesThePartnerByItsFirstSourceId)
{
    settings (1).alignBand = 2;
    e.setAlignTo (trackKey (1), trackKey (2));

    // Room's first object has no ID and is passed over, so the link takes the ID of the next one.
    // It stores an ID and not the track's key.
    EXPECT_EQ (settings (1).linkPartner, "room-file");
    EXPECT_EQ (settings (1).alignBand, 2) << "the band stays";
    EXPECT_TRUE (e.undoStack.empty()) << "no undo step";
    EXPECT_EQ (e.refinePairs, (std::set<TrackPair> { { trackKey (1), trackKey (2) } }));
    EXPECT_EQ (regroups, 1);
    EXPECT_TRUE (cacheOnly);
    // The regroup saw the flag set, and here it is down again: it has to cover the regroup alone,
    // or the new pair could not be measured later on this thread.
    EXPECT_FALSE (ksm::AlignmentEngine::tlsCacheOnly);
    EXPECT_TRUE (e.regroupRequested);
    EXPECT_EQ (lines ("user: "), (Lines { "user: align track 'Kick' to 'Room' (hand link): this pair is measured now "
                                          "if not cached, then applied; nothing else is re-analysed" }));
    EXPECT_TRUE (updated());
    EXPECT_TRUE (woke());

    // The pair goes in smaller key first, whichever way round the link is made.
    e.setAlignTo (trackKey (2), trackKey (1));
    // The link from Room to Kick is stored as the same ordered pair as before, so the set does not
    // grow and the pair is not queued twice.
    EXPECT_EQ (e.refinePairs.size(), 1u);
}

TEST_F (Links, LinksThatCannotBeMadeChangeNothing)
{
    struct Case
    {
        const char* what;
        int track, partner;
    };
    // Track 9 does not exist, and Snare's only object has no source ID, so there is nothing a link
    // to it could store. All four cases share one engine, which works because none of them may
    // leave a trace.
    const Case cases[] = {
        { "to itself", 1, 1 },
        { "to an unknown track", 1, 9 },
        { "of an unknown track", 9, 2 },
        { "to a partner without a source ID", 1, 3 },
    };
    for (const auto& c : cases)
    {
        e.setAlignTo (trackKey (c.track), trackKey (c.partner));
        EXPECT_EQ (settings (1).linkPartner, "") << c.what;
        EXPECT_TRUE (e.refinePairs.empty()) << c.what;
        EXPECT_EQ (regroups, 0) << c.what;
        EXPECT_FALSE (e.regroupRequested) << c.what;
        EXPECT_TRUE (lines().empty()) << c.what;
        EXPECT_FALSE (woke()) << c.what;
    }
}

TEST_F (Links, AStopAskedBeforeIsKeptOnlyWhileAPassRuns)
{
    for (const bool running : { false, true })
    {
        // With no pass running, an old stop request is dropped so that it cannot end the pass this
        // link asks for. During a pass the request is still meant for that pass and must survive.
        e.passRunning = running;
        e.cancelFlag = true;
        e.setAlignTo (trackKey (1), trackKey (2));
        EXPECT_EQ (e.cancelFlag.load(), running) << running;
    }
}

TEST_F (Links, AResetClearsTheHandMadeChoicesOnly)
{
    for (const bool colours : { false, true })
    {
        // Both tracks get values that differ from the defaults, so a field that is cleared or
        // spared by mistake shows up. Track 2 is the control that the reset must not touch.
        for (int n : { 1, 2 })
        {
            auto& s = settings (n);
            s.groupSetting = 4;
            s.manualReference = true;
            s.linkPartner = "x";
            s.alignBand = 1;
            s.handPolarity = -1;
            s.lrPolarityOption = 2;
            s.handTrim = 12.0f;
            s.colour = 0xff00ff00;
            s.trackOff = s.spectralOff = s.midSideOverride = s.midSideDetection = true;
            s.spectralLimit = 40;
            s.lowerEdge = 90.0f;
            s.lrReference = 2;
            s.groupName = "Drums";
        }
        for (int n : { 1, 2, 3 })
        {
            e.objects.at (regionKey (n)).objectTrimSet = true;
            e.objects.at (regionKey (n)).objectTrim = 3.0f;
        }
        // Track 1 is about to be reset and track 3 is not. The reset has to withdraw only the
        // queued measurement of track 1.
        e.remeasureQueued = { trackKey (1), trackKey (3) };
        regroups = 0;
        forgetSignals();

        // The list names track 1 twice and contains an unknown track. Both are filtered out before
        // counting, so the log speaks of 1 track.
        e.resetToAuto ({ trackKey (1), trackKey (9), trackKey (1) }, colours);

        const auto& s = settings (1);
        EXPECT_EQ (s.groupSetting, -1);
        EXPECT_FALSE (s.manualReference);
        EXPECT_EQ (s.linkPartner, "");
        EXPECT_EQ (s.alignBand, 0);
        EXPECT_EQ (s.handPolarity, 0);
        EXPECT_EQ (s.lrPolarityOption, 0);
        EXPECT_EQ (s.handTrim, 0.0f);
        // The colour goes back to 0 only when the caller asks for it; the other cleared fields do
        // not depend on this argument.
        EXPECT_EQ (s.colour, colours ? 0u : 0xff00ff00u);
        EXPECT_TRUE (s.trackOff && s.spectralOff && s.midSideOverride && s.midSideDetection) << "lamps and Mid/Side stay";
        EXPECT_EQ (s.spectralLimit, 40);
        EXPECT_EQ (s.lowerEdge, 90.0f);
        EXPECT_EQ (s.lrReference, 2);
        EXPECT_EQ (s.groupName, "Drums");
        EXPECT_FALSE (e.objects.at (regionKey (1)).objectTrimSet);
        EXPECT_EQ (e.objects.at (regionKey (1)).objectTrim, 0.0f);

        // Tracks not listed keep everything.
        EXPECT_EQ (settings (2).groupSetting, 4);
        EXPECT_TRUE (e.objects.at (regionKey (2)).objectTrimSet);
        EXPECT_EQ (e.remeasureQueued, (std::set<ksm::ARARegionSequence*> { trackKey (3) }));

        EXPECT_EQ (regroups, 1);
        EXPECT_TRUE (e.undoStack.empty());
        EXPECT_EQ (lines ("user: "), (Lines { "user: reset 1 track(s) to the automatic result (hand group, link, band, "
                                              "polarity, trims cleared) - from the stored pairs, no re-analysis" }));
        EXPECT_TRUE (updated());
        EXPECT_TRUE (woke());
    }
}

TEST_F (Links, AnEmptyResetStillRegroupsAndSchedulesTheRefit)
{
    e.resetToAuto ({}, true);
    EXPECT_EQ (regroups, 1);
    EXPECT_EQ (e.refitDeadline, (juce::int32) (kStart + 120));
    EXPECT_EQ (lines ("user: reset ").size(), 1u);
    // Counting the prefix and then the full start of the line shows that there is one message and
    // that it names 0 tracks.
    EXPECT_EQ (lines ("user: reset 0 track(s)").size(), 1u);
    EXPECT_TRUE (woke());

    // A pending deadline stays.
    advanceMs (60);
    e.resetToAuto ({ trackKey (2) }, false);
    // A deadline set anew would be kStart + 60 + 120 = kStart + 180. It stays at kStart + 120, so
    // repeated operations cannot push the refit further and further away.
    EXPECT_EQ (e.refitDeadline, (juce::int32) (kStart + 120));
}
} // namespace
