// A track's settings as the user changes them: what is stored, what is logged,
// when the document is regrouped at once from the cached pairs, and what the
// engine thread is asked to do afterwards.
#include "base/Language.h"
#include "tests/engine/OperationsFixture.h"

#include <functional>
#include <stdexcept>

namespace
{
using ksm::TrackSettings;
using ksmtest::regionKey;
using ksmtest::clearLog;
using ksmtest::trackKey;
using Lines = std::vector<std::string>;

// Fixture of the tests below: two tracks, Kick (1) and Snare (2), and a hook on the engine's
// instant regroup that counts calls, notes the cache flag and can be made to throw. A test edits
// through change(), while direct writes through settings (n) bypass setSettings and serve to
// prepare a state.
struct Settings : ksmtest::Operations
{
    Settings()
    {
        // The language flag is a global, so it is set here and not left to what ran before; the
        // expected lines below contain Russian words.
        ksm::gEnglish = false;
        track (1, "Kick");
        track (2, "Snare");
        // The hook counts and samples the flag before it throws, so a failing regroup is still
        // recorded. The flag has to be read in here because it is down again once setSettings
        // returns.
        e.regroupSeam = [this]
        {
            ++regroups;
            cacheOnlyInRegroup = ksm::AlignmentEngine::tlsCacheOnly;
            if (regroupThrows)
                regroupThrows();
        };
    }

    /** Applies an edited copy of track 1's stored settings. */
    void change (const std::function<void (TrackSettings&)>& edit, int n = 1)
    {
        // `auto` takes a copy, although settings (n) gives access to the stored record itself.
        // Editing in place would leave setSettings no difference between old and new, hence
        // nothing to log or regroup.
        auto s = settings (n);
        edit (s);
        e.setSettings (trackKey (n), s);
    }

    int regroups = 0;
    bool cacheOnlyInRegroup = false;
    std::function<void()> regroupThrows;
};

const std::string kApplied = "user: grouping change applied at once from the known pairs";

TEST_F (Settings, AnEqualRecordLogsAndRegroupsNothingButRecordsAndWakes)
{
    // Nothing differs, yet the call still leaves one entry on the undo stack, an update and a
    // wake. The log and the regroup are what depend on a difference.
    e.setSettings (trackKey (1), settings (1));

    EXPECT_TRUE (lines().empty());
    EXPECT_EQ (regroups, 0);
    EXPECT_FALSE (e.regroupRequested);
    EXPECT_EQ (e.undoStack.size(), 1u);
    EXPECT_TRUE (updated());
    EXPECT_TRUE (woke());

    // Within 400 ms it merges into that step, still with the update and the wake.
    advanceMs (100);
    e.setSettings (trackKey (1), settings (1));
    EXPECT_EQ (e.undoStack.size(), 1u);
    EXPECT_TRUE (updated());
    EXPECT_TRUE (woke());

    // A track the engine does not hold: nothing at all.
    advanceMs (1000);
    // By now 1000 ms have passed, more than the 400 ms merge time, so a recorded step could not
    // hide in the first one: the stack would grow to 2.
    e.setSettings (trackKey (9), TrackSettings {});
    EXPECT_EQ (e.undoStack.size(), 1u);
    EXPECT_FALSE (updated());
    EXPECT_FALSE (woke());
    EXPECT_TRUE (lines().empty());
}

TEST_F (Settings, WhatTheCallerCannotSet)
{
    // Written straight into the record, since setSettings does not take these two fields from its
    // caller.
    settings (1).colour = 0xff102030;
    settings (1).groupName = "Drums";
    change ([] (TrackSettings& s)
            {
                s.colour = 0xffffffff;
                s.groupName = "Other";
                s.dynamicShift = true;
                s.alignLR = false;
                s.storedResultOn = true;
                s.resultKind = 2;
            });

    const auto& s = settings (1);
    EXPECT_EQ (s.colour, 0xff102030u);
    EXPECT_EQ (s.groupName, "Drums");
    EXPECT_FALSE (s.dynamicShift);
    EXPECT_TRUE (s.alignLR);
    EXPECT_TRUE (s.storedResultOn) << "every other field is the caller's";
    EXPECT_EQ (s.resultKind, 2);
}

TEST_F (Settings, StoredNormalised)
{
    // Values beyond an end are pulled to that end: the limit -5 becomes 0 and 20000 becomes 10999,
    // the edge 9000 Hz becomes 8000, the band 7 becomes 2.
    change ([] (TrackSettings& s)
            {
                s.spectralLimit = -5;
                s.lrSpectralLimit = 20000;
                s.lowerEdge = -10.0f;
                s.lrLowerEdge = 9000.0f;
                s.alignBand = 7;
            });
    EXPECT_EQ (settings (1).spectralLimit, 0);
    EXPECT_EQ (settings (1).lrSpectralLimit, 10999);
    EXPECT_EQ (settings (1).lowerEdge, 0.0f);
    EXPECT_EQ (settings (1).lrLowerEdge, 8000.0f);
    EXPECT_EQ (settings (1).alignBand, 2);

    // 150 and 999 are within 0 to 10999 but fall between the two scales of a limit: the table
    // below uses coarse values up to 101 and fine ones from 1000. Both drop to 100.
    change ([] (TrackSettings& s)
            {
                s.spectralLimit = 150;
                s.lrSpectralLimit = 999;
                s.alignBand = -1;
            });
    EXPECT_EQ (settings (1).spectralLimit, 100);
    EXPECT_EQ (settings (1).lrSpectralLimit, 100);
    EXPECT_EQ (settings (1).alignBand, 0);
}

TEST_F (Settings, OneLineForEachLoggedChange)
{
    // `before` writes the starting record directly and logs nothing, `edit` goes through
    // setSettings. `regroup` stands for two things: that the hook runs once and that the engine
    // thread is asked to regroup later.
    struct Case
    {
        const char* what;
        std::function<void (TrackSettings&)> before, edit;
        Lines expected;
        bool regroup;
    };
    const auto nothing = [] (TrackSettings&) {};
    // The limits show both scales: coarse 1 and fine 1000 are 200 Hz, coarse 101 and fine 10999
    // are 20000 Hz, and 0 is off. A changed link logs the band line even when the band stays the
    // same. The last row makes its edits in the reverse of the expected order, so the order of the
    // lines must come from the engine.
    const Case cases[] = {
        { "coarse limit", nothing, [] (TrackSettings& s) { s.spectralLimit = 1; },
          { "user: spectral phase limit 200 Hz (value 1) for 'Kick'" }, false },
        { "automatic limit", [] (TrackSettings& s) { s.spectralLimit = 1; }, [] (TrackSettings& s) { s.spectralLimit = 101; },
          { "user: spectral phase limit 20000 Hz (value 101) for 'Kick'" }, false },
        { "limit off", nothing, [] (TrackSettings& s) { s.spectralLimit = 0; },
          { "user: spectral phase limit 0 Hz (value 0) for 'Kick'" }, false },
        { "fine L/R limit", nothing, [] (TrackSettings& s) { s.lrSpectralLimit = 10999; },
          { "user: spectral phase inside stereo file (L/R) 20000 Hz (value 10999) for 'Kick'" }, false },
        { "lower edges", nothing, [] (TrackSettings& s) { s.lrLowerEdge = 120.0f; },
          { "user: spectral phase lower edge 0 Hz, L/R 120 Hz (0 = bottom) for 'Kick'" }, false },
        { "spectrum lamp", nothing, [] (TrackSettings& s) { s.spectralOff = true; },
          { "user: Спектр lamp OFF (spectral correction bypassed) for 'Kick'" }, false },
        { "spectrum lamp on", [] (TrackSettings& s) { s.spectralOff = true; }, [] (TrackSettings& s) { s.spectralOff = false; },
          { "user: Спектр lamp ON for 'Kick'" }, false },
        { "L/R reference", nothing, [] (TrackSettings& s) { s.lrReference = 2; },
          { "user: L/R reference channel inside the file -> R for 'Kick'", kApplied }, true },
        { "group", nothing, [] (TrackSettings& s) { s.groupSetting = 3; },
          { "user: group setting -1 -> 3 (-1 auto, -2 alone, >= 0 hand-made) for 'Kick'", kApplied }, true },
        { "manual reference", nothing, [] (TrackSettings& s) { s.manualReference = true; }, { kApplied }, true },
        { "Mid/Side confirmed", nothing, [] (TrackSettings& s) { s.midSideOverride = true; },
          { "user: Mid/Side CONFIRMED by user («Это M/S») for 'Kick'", kApplied }, true },
        { "Mid/Side back to auto", [] (TrackSettings& s) { s.midSideOverride = true; },
          [] (TrackSettings& s) { s.midSideOverride = false; },
          { "user: Mid/Side back to auto (only with a name hint) for 'Kick'", kApplied }, true },
        { "Mid/Side detection", nothing, [] (TrackSettings& s) { s.midSideDetection = true; },
          { "user: Mid/Side detection OVERRIDDEN (not M/S: normal stereo / A-B) for 'Kick'", kApplied }, true },
        { "band", nothing, [] (TrackSettings& s) { s.alignBand = 1; },
          { "user: alignment band LOW (по басам) for 'Kick' - this track's pair only, no full recalculation", kApplied }, true },
        { "link cleared", [] (TrackSettings& s) { s.linkPartner = "src-7"; s.alignBand = 2; },
          [] (TrackSettings& s) { s.linkPartner.clear(); },
          { "user: hand link to a partner track cleared for 'Kick'",
            "user: alignment band MID+HIGH (по средним и верхам) for 'Kick' - this track's pair only, no full recalculation",
            kApplied }, true },
        { "link set", nothing, [] (TrackSettings& s) { s.linkPartner = "src-7"; },
          { "user: alignment band auto for 'Kick' - this track's pair only, no full recalculation", kApplied }, true },
        { "track lamp", nothing, [] (TrackSettings& s) { s.trackOff = true; },
          { "user: track lamp OFF (processing off, group unchanged) for 'Kick'" }, false },
        { "removed from the window", nothing, [] (TrackSettings& s) { s.removedFromWindow = true; },
          { "user: track lamp OFF (processing off, group unchanged) for 'Kick'" }, false },
        { "track lamp on", [] (TrackSettings& s) { s.trackOff = true; }, [] (TrackSettings& s) { s.trackOff = false; },
          { "user: track lamp ON for 'Kick'" }, false },
        { "unlogged fields", nothing,
          [] (TrackSettings& s) { s.handTrim = 4.0f; s.handPolarity = -1; s.lrPolarityOption = 2; }, {}, false },
        { "in table order, the lamp and the regroup last", nothing,
          [] (TrackSettings& s) { s.trackOff = true; s.groupSetting = -2; s.lowerEdge = 50.0f; s.spectralLimit = 1000; },
          { "user: spectral phase limit 200 Hz (value 1000) for 'Kick'",
            "user: spectral phase lower edge 50 Hz, L/R 0 Hz (0 = bottom) for 'Kick'",
            "user: group setting -1 -> -2 (-1 auto, -2 alone, >= 0 hand-made) for 'Kick'",
            "user: track lamp OFF (processing off, group unchanged) for 'Kick'", kApplied }, true },
    };
    for (const auto& c : cases)
    {
        settings (1) = TrackSettings {};
        c.before (settings (1));
        // The flag outlives the call that raised it, so without this a row that regroups could
        // spoil the next one.
        e.regroupRequested = false;
        regroups = 0;
        forgetSignals();

        change (c.edit);
        EXPECT_EQ (lines ("user: "), c.expected) << c.what;
        EXPECT_EQ (regroups, c.regroup ? 1 : 0) << c.what;
        EXPECT_EQ (e.regroupRequested, c.regroup) << c.what;
        EXPECT_TRUE (updated()) << c.what;
        EXPECT_TRUE (woke()) << c.what;
    }
}

TEST_F (Settings, TheInstantRegroupReadsOnlyTheCaches)
{
    change ([] (TrackSettings& s) { s.groupSetting = 1; });
    // The hook saw the flag up while the regroup ran inside setSettings. Afterwards it must be
    // down, or later work here would be confined to the caches too.
    EXPECT_TRUE (cacheOnlyInRegroup);
    EXPECT_FALSE (ksm::AlignmentEngine::tlsCacheOnly);
    EXPECT_TRUE (e.regroupRequested) << "the engine thread measures the missing pairs";

    // While a pass runs the line says the analysis goes on.
    e.passRunning = true;
    forgetSignals();
    change ([] (TrackSettings& s) { s.groupSetting = 2; });
    EXPECT_EQ (lines ("user: grouping"), (Lines { kApplied + " (analysis keeps running)" }));
}

TEST_F (Settings, AFailingInstantRegroupIsLoggedAndTheChangeStands)
{
    struct Case
    {
        std::function<void()> fail;
        std::string line;
    };
    // One exception with a message, non-ASCII characters included, and one that is not a
    // std::exception: the second has no text to quote and is logged as unknown.
    const Case cases[] = {
        { [] { throw std::runtime_error ("no pairs «x»"); },
          "EXCEPTION in instant regroup: no pairs «x» (caught, host kept alive)" },
        { [] { throw 7; }, "EXCEPTION in instant regroup (unknown, caught, host kept alive)" },
    };
    // Goes up to 1 and then 2, so each case is a real difference; an equal record would not
    // regroup and the throw would not happen.
    int group = 0;
    for (const auto& c : cases)
    {
        regroupThrows = c.fail;
        e.regroupRequested = false;
        forgetSignals();
        advanceMs (1000);

        change ([&] (TrackSettings& s) { s.groupSetting = ++group; });
        EXPECT_EQ (lines ("EXCEPTION"), (Lines { c.line }));
        // The flag must come down on the way out through an exception too.
        EXPECT_FALSE (ksm::AlignmentEngine::tlsCacheOnly) << c.line;
        EXPECT_EQ (settings (1).groupSetting, group);
        EXPECT_TRUE (e.regroupRequested);
        EXPECT_EQ (lines ("user: grouping").size(), 1u);
        EXPECT_TRUE (updated());
        EXPECT_TRUE (woke());
    }
}

TEST_F (Settings, ManualReferenceIsExclusiveInItsGroup)
{
    track (3, "Room");
    track (4, "Overhead");
    // Tracks 1, 2 and 3 share group 0 and track 4 is alone in group 1. Track 2 therefore has to
    // give up its mark to track 1, while track 4 keeps its own.
    for (int n : { 1, 2, 3 })
        state (n).alignment.group = 0;
    state (4).alignment.group = 1;
    settings (2).manualReference = true;
    settings (4).manualReference = true;

    change ([] (TrackSettings& s) { s.manualReference = true; });
    EXPECT_TRUE (settings (1).manualReference);
    EXPECT_FALSE (settings (2).manualReference);
    EXPECT_TRUE (settings (4).manualReference) << "another group";

    // Switching it off touches no other track.
    settings (3).manualReference = true;
    // Tracks 1 and 3 are both marked at this point, a state made by hand, so that a switch-off
    // which cleared other marks would show.
    change ([] (TrackSettings& s) { s.manualReference = false; });
    EXPECT_TRUE (settings (3).manualReference);
    EXPECT_TRUE (settings (4).manualReference);
}

TEST_F (Settings, BandOrLinkLetsTheTrackBeQueuedForMeasurementAgain)
{
    // Both tracks stand as queued already. The band change takes out track 1, whose pair has to be
    // measured anew, and leaves track 2.
    e.remeasureQueued = { trackKey (1), trackKey (2) };
    change ([] (TrackSettings& s) { s.alignBand = 2; });
    EXPECT_EQ (e.remeasureQueued, (std::set<ksm::ARARegionSequence*> { trackKey (2) }));

    // Put back because the band change removed it; otherwise the count below would be 0 whatever
    // the group change does.
    e.remeasureQueued.insert (trackKey (1));
    change ([] (TrackSettings& s) { s.groupSetting = 4; });
    EXPECT_EQ (e.remeasureQueued.count (trackKey (1)), 1u) << "a group change keeps the queue";
}

TEST_F (Settings, NewLimitsLetTheSpectralPassChooseTheAmountsAgain)
{
    // Objects 1 and 2 lie on track 1, object 3 on track 2; the amounts stand for choices already
    // made.
    object (1, 1).crossAmount = 0.4;
    object (2, 1).crossAmount = 0.7;
    object (3, 2).crossAmount = 0.5;

    change ([] (TrackSettings& s) { s.trackOff = true; });
    EXPECT_EQ (e.objects.at (regionKey (1)).crossAmount, 0.4) << "a lamp keeps them";

    change ([] (TrackSettings& s) { s.lowerEdge = 80.0f; });
    // -1 marks an amount as not chosen. Both objects of the track lose theirs, so one new edge
    // reaches the whole track.
    EXPECT_EQ (e.objects.at (regionKey (1)).crossAmount, -1.0);
    EXPECT_EQ (e.objects.at (regionKey (2)).crossAmount, -1.0);
    EXPECT_EQ (e.objects.at (regionKey (3)).crossAmount, 0.5) << "another track";
}
} // namespace
