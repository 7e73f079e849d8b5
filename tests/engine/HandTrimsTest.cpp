// Hand trims of tracks and objects: the limit, what is logged and scheduled,
// the rows that show them, the split of a glued row, and the pending map that
// holds trims while the state lock is busy.
#include "engine/ObjectRows.h"
#include "tests/engine/OperationsFixture.h"

#include <limits>

namespace
{
using ksm::ObjectInfo;
using ksmtest::regionKey;
using ksmtest::clearLog;
using ksmtest::trackKey;
using Lines = std::vector<std::string>;

struct Trims : ksmtest::Operations
{
    Trims() { track (1, "Kick"); }

    /** A row of track 1 gluing the objects `regions` (one second each, at their object's start). */
    ObjectInfo& gluedRow (std::initializer_list<int> regions)
    {
        ObjectInfo row;
        row.name = juce::String::fromUTF8 ("take · joined");
        for (int n : regions)
        {
            const auto& o = object (n, 1, "take " + juce::String (n));
            // Objects keep their start in samples, row pieces in seconds, hence the division by
            // the rate.
            row.pieces.push_back ({ regionKey (n), (double) o.start / o.sampleRate, 1.0 });
        }
        row.region = row.pieces.front().region;
        row.start = row.pieces.front().start;
        // The row reaches from its first piece to the end of the last, which is one second long:
        // regions 1, 2 and 3 start at 1, 2 and 3 s, so the length is 3 + 1 - 1 = 3. The regions
        // must be passed in order of time for this to hold.
        row.length = row.pieces.back().start + 1.0 - row.start;
        auto& rows = state (1).rows;
        rows.push_back (row);
        return rows.back();
    }

    ObjectInfo& ownRow (int n)
    {
        const auto& o = object (n, 1, "take " + juce::String (n));
        ObjectInfo row;
        row.name = o.name;
        row.region = regionKey (n);
        row.pieces.push_back ({ regionKey (n), (double) o.start / o.sampleRate, 1.0 });
        row.start = row.pieces.front().start;
        row.length = 1.0;
        state (1).rows.push_back (row);
        return state (1).rows.back();
    }

    std::vector<ksm::ARAPlaybackRegion*> piecesOf (const ObjectInfo& row)
    {
        std::vector<ksm::ARAPlaybackRegion*> out;
        for (const auto& p : row.pieces)
            out.push_back (p.region);
        return out;
    }
};

TEST_F (Trims, ATrackTrimIsClampedToTwoPercentOfTheRate)
{
    struct Case
    {
        double rate;
        float trim, stored;
    };
    // Two percent of 48000 is 960 and of 96000 is 1920, in both directions. At 1000 Hz the same
    // rule would give 20, yet the limit is 960: rates this low are treated like 48000. The last
    // case is inside its limit of 882 and stays as it is.
    const Case cases[] = {
        { 48000.0, 2000.0f, 960.0f },
        { 96000.0, 2000.0f, 1920.0f },
        { 96000.0, -5000.0f, -1920.0f },
        { 1000.0, 2000.0f, 960.0f },
        { 800.0, -2000.0f, -960.0f },
        { 44100.0, 12.5f, 12.5f },
    };
    for (const auto& c : cases)
    {
        // Each case starts again from zero. Otherwise the old value in the log line would change,
        // and a repeated limit such as 960 could count as no change.
        settings (1).handTrim = 0.0f;
        state (1).sampleRate = c.rate;
        forgetSignals();
        e.setTrimNow (trackKey (1), c.trim);
        EXPECT_EQ (settings (1).handTrim, c.stored) << c.rate << " " << c.trim;
        EXPECT_EQ (lines ("trim "), (Lines { "trim 'Kick': 0.000 -> " + juce::String (c.stored, 3).toStdString() + " smp" }));
        EXPECT_TRUE (updated());
        EXPECT_TRUE (woke());
    }
}

TEST_F (Trims, TheSameTrimTwiceDoesNothingTheSecondTime)
{
    e.setTrimNow (trackKey (1), 3.25f);
    e.refitDeadline = 0;
    forgetSignals();

    e.setTrimNow (trackKey (1), 3.25f);
    e.setTrimNow (trackKey (1), 5000.0f);
    e.setTrimNow (trackKey (1), 960.0f); // the limit again
    // The new value is limited before it is compared with the stored one: 5000 becomes 960 and is
    // logged, and the 960 after it is then equal and silent. Only one line results from the three
    // calls.
    EXPECT_EQ (lines ("trim "), (Lines { "trim 'Kick': 3.250 -> 960.000 smp" }));

    // The deadline is cleared by hand so that a refit scheduled by the next call would show.
    e.refitDeadline = 0;
    forgetSignals();
    e.setTrimNow (trackKey (1), 960.0f);
    EXPECT_TRUE (lines().empty());
    EXPECT_EQ (e.refitDeadline, 0) << "no refit";
    EXPECT_FALSE (updated());
    EXPECT_FALSE (woke());

    // Unknown tracks and trims that are no number change nothing.
    e.setTrimNow (trackKey (9), 1.0f);
    e.setTrimNow (trackKey (1), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (settings (1).handTrim, 960.0f);
    // A change made by either call would have to be logged with 960.000 as its old value, so no
    // such line means that the stored trim was left alone.
    EXPECT_EQ (lines ("trim 'Kick': 960.000"), Lines {});
}

TEST_F (Trims, TheRefitIsScheduledOnce120MsAhead)
{
    object (1, 1);
    e.setTrimNow (trackKey (1), 1.0f);
    EXPECT_EQ (e.refitDeadline, (juce::int32) (kStart + 120));

    // Later trims, object trims and a reset keep the deadline the first one set.
    advanceMs (50);
    // These calls come 50 ms after the first. If they moved the deadline it would stand at kStart
    // + 170.
    e.setTrimNow (trackKey (1), 2.0f);
    e.setObjectTrimNow (trackKey (1), regionKey (1), 3.0f);
    e.resetToAuto ({ trackKey (1) }, false);
    EXPECT_EQ (e.refitDeadline, (juce::int32) (kStart + 120));

    // Once the engine thread took it, the next trim schedules anew.
    e.refitDeadline = 0;
    e.setTrimNow (trackKey (1), 4.0f);
    // The clock is still 50 ms past the start, so the new deadline is 50 + 120 = 170 ms after it.
    EXPECT_EQ (e.refitDeadline, (juce::int32) (kStart + 170));
}

TEST_F (Trims, RowsShowTheTrimThatApplies)
{
    auto& own = ownRow (1);
    own.trim = 99.0f; // stale
    ownRow (2);
    e.objects.at (regionKey (2)).objectTrimSet = true;
    // Written straight into the object, past the limit that the trim operations apply. The row has
    // to limit the value itself when it shows it.
    e.objects.at (regionKey (2)).objectTrim = -2000.0f;

    e.setTrimNow (trackKey (1), 7.5f);
    const auto& rows = state (1).rows;
    // Setting the track trim refreshes all rows of the track: the stale 99 gives way to 7.5, while
    // the second row keeps showing its object's own trim instead of the track's.
    EXPECT_EQ (rows[0].trim, 7.5f);
    EXPECT_FALSE (rows[0].objectTrimSet);
    EXPECT_EQ (rows[1].trim, -960.0f) << "its own trim, clamped";
    EXPECT_TRUE (rows[1].objectTrimSet);

    // With the track's lamp off every row shows no trim, whatever is stored.
    settings (1).trackOff = true;
    {
        // The refresh works on rows and settings guarded by the state lock and expects its caller
        // to hold it, as the end of its name says.
        const ksm::EngineScopedLock sl (e.stateLock);
        e.refreshRowTrimsLocked (trackKey (1));
    }
    EXPECT_EQ (rows[0].trim, 0.0f);
    EXPECT_EQ (rows[1].trim, 0.0f);
    // The lamp only silences the value shown. The mark for an own trim stays, so switching the
    // lamp on again can bring the trim back.
    EXPECT_TRUE (rows[1].objectTrimSet);
}

TEST_F (Trims, AnObjectTrimTakesItsObjectOutOfAGluedRow)
{
    gluedRow ({ 1, 2, 3 });
    e.setObjectTrimNow (trackKey (1), regionKey (2), 5.0f);

    const auto& rows = state (1).rows;
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (piecesOf (rows[0]), (std::vector<ksm::ARAPlaybackRegion*> { regionKey (1), regionKey (3) }));
    EXPECT_EQ (rows[0].start, 1.0);
    // The glued row still spans 1 s to 4 s after its middle piece has left: 3 + 1 - 1 = 3. The gap
    // at 2 s is not taken off the length.
    EXPECT_EQ (rows[0].length, 3.0);
    EXPECT_FALSE (rows[0].objectTrimSet);
    EXPECT_EQ (rows[1].region, regionKey (2));
    // The new row takes its name from the object, not from the glued row it came out of.
    EXPECT_EQ (rows[1].name, "take 2");
    EXPECT_EQ (piecesOf (rows[1]), (std::vector<ksm::ARAPlaybackRegion*> { regionKey (2) }));
    EXPECT_EQ (rows[1].start, 2.0);
    EXPECT_EQ (rows[1].length, 1.0);
    EXPECT_EQ (rows[1].trim, 5.0f);
    EXPECT_TRUE (rows[1].objectTrimSet);

    const auto& o = e.objects.at (regionKey (2));
    EXPECT_TRUE (o.objectTrimSet);
    EXPECT_EQ (o.objectTrim, 5.0f);
    EXPECT_EQ (lines ("trim "),
               (Lines { "trim object 'take 2' (1 piece(s), other objects of the track unchanged): 0.000 -> 5.000 smp" }));
    EXPECT_TRUE (updated());
    EXPECT_TRUE (woke());

    // An object with a row of its own splits nothing; the old value is its own trim. There
    // is no equality test: the same value is logged again.
    clearLog();
    e.setObjectTrimNow (trackKey (1), regionKey (2), 5.0f);
    EXPECT_EQ (rows.size(), 2u);
    EXPECT_EQ (lines ("trim "),
               (Lines { "trim object 'take 2' (1 piece(s), other objects of the track unchanged): 5.000 -> 5.000 smp" }));
}

TEST_F (Trims, AnObjectTrimOfAnotherTrackOrAnUnknownObjectDoesNothing)
{
    track (2, "Snare");
    object (1, 2);
    // The object exists but lies on track 2, so naming track 1 with it must fail; the next two
    // calls name an unknown object and an unknown track. The object's trim is looked at afterwards
    // because a wrong match would land there.
    e.setObjectTrimNow (trackKey (1), regionKey (1), 5.0f);
    e.setObjectTrimNow (trackKey (1), regionKey (9), 5.0f);
    e.setObjectTrimNow (trackKey (9), regionKey (1), 5.0f);
    EXPECT_FALSE (e.objects.at (regionKey (1)).objectTrimSet);
    EXPECT_TRUE (lines().empty());
    EXPECT_FALSE (woke());
}

TEST_F (Trims, SplittingAGluedRow)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<int>> rows; // pieces of each row
        int object, index;
        std::vector<std::vector<int>> after;
    };
    // The index is where the split-off row ends up, directly behind the row it left; -1 means that
    // nothing was split. In the third case object 2 leaves row 1, so its own row is index 2. A row
    // with a single piece is never split, since nothing would remain of it.
    const Case cases[] = {
        { "middle piece", { { 1, 2, 3 } }, 2, 1, { { 1, 3 }, { 2 } } },
        { "first piece: the glued row's object moves on", { { 1, 2, 3 } }, 1, 1, { { 2, 3 }, { 1 } } },
        { "second glued row", { { 4 }, { 1, 2 } }, 2, 2, { { 4 }, { 1 }, { 2 } } },
        { "a row of its own", { { 1 }, { 2, 3 } }, 1, -1, { { 1 }, { 2, 3 } } },
        { "in no row", { { 1, 2 } }, 5, -1, { { 1, 2 } } },
        { "no rows", {}, 1, -1, {} },
    };
    for (const auto& c : cases)
    {
        std::vector<ObjectInfo> rows;
        for (const auto& pieces : c.rows)
        {
            ObjectInfo row;
            // Piece n starts at n seconds and lasts half a second, which leaves gaps between the
            // pieces. After object 2 leaves { 1, 2, 3 }, the rest runs from 1 to 3.5, a length of
            // 2.5.
            for (int n : pieces)
                row.pieces.push_back ({ regionKey (n), (double) n, 0.5 });
            row.region = row.pieces.front().region;
            row.start = pieces.front();
            row.length = pieces.back() + 0.5 - pieces.front();
            rows.push_back (row);
        }

        EXPECT_EQ (ksm::wheel::splitPiece (rows, regionKey (c.object)), c.index) << c.what;
        ASSERT_EQ (rows.size(), c.after.size()) << c.what;
        for (size_t i = 0; i < rows.size(); ++i)
        {
            std::vector<ksm::ARAPlaybackRegion*> expected;
            for (int n : c.after[i])
                expected.push_back (regionKey (n));
            EXPECT_EQ (piecesOf (rows[i]), expected) << c.what << " row " << i;
            // A row's object is the one of its first piece. When that piece is taken out, the
            // glued row has to pass on to the next one, or two rows would stand for the same
            // object.
            EXPECT_EQ (rows[i].region, expected.front()) << c.what << " row " << i;
            EXPECT_EQ (rows[i].start, (double) c.after[i].front()) << c.what << " row " << i;
            EXPECT_EQ (rows[i].length, c.after[i].back() + 0.5 - c.after[i].front()) << c.what << " row " << i;
        }
    }
}

TEST_F (Trims, ARowIsMatchedToItsObject)
{
    track (2, "Snare");
    object (1, 1, "take");
    object (2, 1, "hit");
    object (3, 2, "hit");

    const auto marker = juce::String::fromUTF8 (" · joined");
    ObjectInfo row;
    row.region = regionKey (1);
    EXPECT_EQ (ksm::araLive::rowSource (e.objects, trackKey (1), row, marker), &e.objects.at (regionKey (1)));
    // Matching by the object itself still requires that it lies on the given track.
    EXPECT_EQ (ksm::araLive::rowSource (e.objects, trackKey (2), row, marker), nullptr) << "another track's object";

    // Without its object, by the name before the marker and the start.
    row.region = nullptr;
    row.name = juce::String::fromUTF8 ("hit · joined from 3");
    // Object 2 starts at 2 s, so this start is half a millisecond off and is accepted, while 2.002
    // below is 2 ms off and is refused. The name is cut at the marker first, leaving "hit"; the
    // object of that name on track 2 does not count.
    row.start = 2.0005;
    EXPECT_EQ (ksm::araLive::rowSource (e.objects, trackKey (1), row, marker), &e.objects.at (regionKey (2)));
    row.start = 2.002;
    EXPECT_EQ (ksm::araLive::rowSource (e.objects, trackKey (1), row, marker), nullptr);
}

TEST_F (Trims, WhileTheStateLockIsBusyTrimsWaitAndTheLastValueIsApplied)
{
    object (1, 1, "take 1");
    {
        ksmtest::LockHolder busy (e.stateLock);
        // With the state lock held elsewhere, an offer must neither block nor get lost, so it goes
        // into a pending map and wakes the engine. The maps have one slot per track and per
        // object, and a later offer overwrites an earlier one: 5 then 7 leaves 7.
        e.offerTrim (trackKey (1), regionKey (1), 3.0f);
        e.offerTrim (trackKey (1), nullptr, 5.0f);
        e.offerTrim (trackKey (1), nullptr, 7.0f);
        e.offerTrim (trackKey (1), regionKey (1), 4.0f);
        EXPECT_TRUE (woke());

        // The pending maps have a lock of their own. That is what lets offers be stored while the
        // state lock is taken.
        const ksm::EngineScopedLock pl (e.pendingTrimLock);
        EXPECT_EQ (e.pendingTrackTrims, (std::map<ksm::ARARegionSequence*, float> { { trackKey (1), 7.0f } }));
        EXPECT_EQ (e.pendingObjectTrims.size(), 1u);
        EXPECT_EQ (e.pendingObjectTrims.begin()->second, 4.0f);
    }
    EXPECT_EQ (settings (1).handTrim, 0.0f) << "nothing applied while the lock was held";
    EXPECT_TRUE (lines().empty());

    // The engine thread's turn: once each, the track before the object.
    e.applyPendingTrims();
    // The order matters for the log below: an object without its own trim goes by the track's, so
    // its old value reads 7.000. Had the object come first, as it was offered, it would read
    // 0.000.
    EXPECT_EQ (settings (1).handTrim, 7.0f);
    EXPECT_EQ (e.objects.at (regionKey (1)).objectTrim, 4.0f);
    EXPECT_EQ (lines ("trim"),
               (Lines { "trim 'Kick': 0.000 -> 7.000 smp",
                        "trim object 'take 1' (1 piece(s), other objects of the track unchanged): 7.000 -> 4.000 smp" }));
    EXPECT_TRUE (e.pendingTrackTrims.empty());
    EXPECT_TRUE (e.pendingObjectTrims.empty());

    clearLog();
    // A second turn finds the maps empty and does nothing, so a waiting trim is applied exactly
    // once.
    e.applyPendingTrims();
    EXPECT_TRUE (lines().empty());
    EXPECT_EQ (e.lockOrder.violations(), 0);

    // With the lock free a trim applies at once.
    e.offerTrim (trackKey (1), nullptr, 8.0f);
    EXPECT_EQ (settings (1).handTrim, 8.0f);
    EXPECT_TRUE (e.pendingTrackTrims.empty());
}

TEST_F (Trims, ATrimAppliedAtOnceOutrunsAnOlderOneStillWaiting)
{
    // 2 waits while the state is busy, 3 finds it free: the engine's next turn
    // must not put the older value back.
    object (1, 1, "take 1");
    {
        ksmtest::LockHolder busy (e.stateLock);
        e.offerTrim (trackKey (1), nullptr, 2.0f);
        e.offerTrim (trackKey (1), regionKey (1), 2.0f);
    }
    // The lock is free now, so both trims go in directly. They also have to remove the waiting
    // values for the same track and object; with those left, the next turn would write 2 over 3.
    e.offerTrim (trackKey (1), nullptr, 3.0f);
    e.offerTrim (trackKey (1), regionKey (1), 3.0f);
    e.applyPendingTrims();
    EXPECT_EQ (settings (1).handTrim, 3.0f);
    EXPECT_EQ (e.objects.at (regionKey (1)).objectTrim, 3.0f);
}

TEST_F (Trims, AStopCheckAppliesTheWaitingTrimsFirst)
{
    // The value is placed in the map by hand because an offer would find the state lock free and
    // apply it at once, leaving nothing for the stop check to pick up.
    e.pendingTrackTrims[trackKey (1)] = 2.0f;
    EXPECT_FALSE (e.passStopCheck());
    EXPECT_EQ (settings (1).handTrim, 2.0f);

    e.pendingTrackTrims[trackKey (1)] = 3.0f;
    e.cancelFlag = true;
    // The trims are applied before the answer is given, so a pass that is about to stop does not
    // leave a waiting value behind.
    EXPECT_TRUE (e.passStopCheck());
    EXPECT_EQ (settings (1).handTrim, 3.0f) << "also when the pass stops";
}
} // namespace
