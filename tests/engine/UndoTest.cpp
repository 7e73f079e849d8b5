// Undo and redo of settings and colours: which pushes open a step and which
// merge, the limit of 60 steps, what a replay counts and restores, and that a
// step never lands on a track made anew at the address of one that went.
#include "tests/engine/OperationsFixture.h"

namespace
{
using ksm::TrackSettings;
using ksmtest::clearLog;
using ksmtest::trackKey;
using Lines = std::vector<std::string>;

struct Undo : ksmtest::Operations
{
    Undo()
    {
        track (1, "Kick");
        track (2, "Snare");
        e.regroupSeam = [] {};
    }

    void setGroup (int n, int group)
    {
        auto s = settings (n);
        s.groupSetting = group;
        e.setSettings (trackKey (n), s);
    }

    /** The group choice track n had in a step. */
    int groupIn (const ksm::UndoStep& step, int n) { return step.at (trackKey (n)).settings.groupSetting; }
};

TEST_F (Undo, PushesCloseTogetherMergeIntoOneStep)
{
    setGroup (1, 1);
    advanceMs (300);
    setGroup (1, 2);
    ASSERT_EQ (e.undoStack.size(), 1u) << "300 ms apart: one step";
    EXPECT_EQ (groupIn (e.undoStack.back(), 1), -1) << "the step keeps the state before the first change";

    // A merge leaves the redo steps alone; a step of its own clears them.
    e.redoStack.push_back (e.snapSettingsLocked());
    advanceMs (300);
    setGroup (1, 3);
    EXPECT_EQ (e.undoStack.size(), 1u);
    EXPECT_EQ (e.redoStack.size(), 1u);
    advanceMs (500);
    setGroup (1, 4);
    ASSERT_EQ (e.undoStack.size(), 2u) << "500 ms after the one before: a new step";
    EXPECT_EQ (groupIn (e.undoStack.back(), 1), 3);
    EXPECT_TRUE (e.redoStack.empty());
}

TEST_F (Undo, AnEmptyStackIsNeverMergedInto)
{
    // The last push was moments ago, but its step is gone.
    setGroup (1, 1);
    e.undoStack.clear();
    advanceMs (100);
    setGroup (1, 2);
    ASSERT_EQ (e.undoStack.size(), 1u);
    EXPECT_EQ (groupIn (e.undoStack.back(), 1), 1);
}

TEST_F (Undo, SixtyStepsAreKept)
{
    for (int k = 0; k <= 60; ++k)
    {
        advanceMs (500);
        setGroup (1, k);
    }
    ASSERT_EQ (e.undoStack.size(), 60u);
    EXPECT_EQ (groupIn (e.undoStack.front(), 1), 0) << "the oldest step went";
    EXPECT_EQ (groupIn (e.undoStack.back(), 1), 59);
}

TEST_F (Undo, UndoAndRedoReplayAWholeStep)
{
    EXPECT_FALSE (e.undoRedo (false));
    EXPECT_FALSE (e.undoRedo (true));
    EXPECT_TRUE (lines().empty());

    setGroup (1, 2);
    forgetSignals();
    ASSERT_TRUE (e.undoRedo (false));
    EXPECT_EQ (settings (1).groupSetting, -1);
    EXPECT_EQ (lines ("user: undo"), (Lines { "user: undo (1 track(s) changed back)" }));
    EXPECT_TRUE (e.undoStack.empty()) << "nothing recorded while the step is replayed";
    EXPECT_EQ (e.redoStack.size(), 1u);
    EXPECT_TRUE (woke()) << "the replay goes through the settings operation";

    clearLog();
    ASSERT_TRUE (e.undoRedo (true));
    EXPECT_EQ (settings (1).groupSetting, 2);
    EXPECT_EQ (lines ("user: redo"), (Lines { "user: redo (1 track(s) changed back)" }));
    EXPECT_EQ (e.undoStack.size(), 1u);
    EXPECT_TRUE (e.redoStack.empty());
}

TEST_F (Undo, AChangeRightAfterAnUndoIsAStepOfItsOwn)
{
    setGroup (1, 2);
    advanceMs (100);
    ASSERT_TRUE (e.undoRedo (false));
    advanceMs (100);
    setGroup (2, 5);

    ASSERT_EQ (e.undoStack.size(), 1u) << "within 400 ms of the undo, yet a new step";
    EXPECT_EQ (groupIn (e.undoStack.back(), 1), -1);
    EXPECT_EQ (groupIn (e.undoStack.back(), 2), -1);
    EXPECT_TRUE (e.redoStack.empty());
    EXPECT_FALSE (e.undoRedo (true));
}

TEST_F (Undo, WhatAReplayCountsAndWhatItRestores)
{
    // A spectral limit is restored but not counted as a track changed back.
    auto s = settings (1);
    s.spectralLimit = 40;
    e.setSettings (trackKey (1), s);
    clearLog();
    ASSERT_TRUE (e.undoRedo (false));
    EXPECT_EQ (settings (1).spectralLimit, 101);
    EXPECT_EQ (lines ("user: undo"), (Lines { "user: undo (0 track(s) changed back)" }));

    // Colour and group name come back with the step, though the settings operation keeps them.
    advanceMs (1000);
    e.setColour (trackKey (2), 0xff336699);
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.pushUndoLocked(); // merges: the rename of a group right after
        settings (2).groupName = "Drums";
    }
    clearLog();
    ASSERT_TRUE (e.undoRedo (false));
    EXPECT_EQ (settings (2).colour, 0u);
    EXPECT_EQ (settings (2).groupName, "");
    EXPECT_EQ (lines ("user: undo"), (Lines { "user: undo (1 track(s) changed back)" }));
    ASSERT_TRUE (e.undoRedo (true));
    EXPECT_EQ (settings (2).colour, 0xff336699u);
    EXPECT_EQ (settings (2).groupName, "Drums");
}

TEST_F (Undo, Colours)
{
    e.setColour (trackKey (1), 0xff336699);
    EXPECT_EQ (settings (1).colour, 0xff336699u);
    EXPECT_EQ (e.undoStack.size(), 1u);
    EXPECT_EQ (lines ("user: "), (Lines { "user: track colour ff336699 for 'Kick'" }));
    EXPECT_FALSE (updated()) << "a colour is only stored";
    EXPECT_FALSE (woke());

    // The colour already stored, or a track the engine does not hold: nothing.
    advanceMs (1000);
    clearLog();
    e.setColour (trackKey (1), 0xff336699);
    e.setColour (trackKey (9), 0xff000001);
    EXPECT_EQ (e.undoStack.size(), 1u);
    EXPECT_TRUE (lines().empty());

    e.setColour (trackKey (1), 0);
    EXPECT_EQ (lines ("user: "), (Lines { "user: track colour auto for 'Kick'" }));
    EXPECT_EQ (e.undoStack.size(), 2u);
}

TEST_F (Undo, AStepNeverLandsOnATrackMadeAnewAtTheSameAddress)
{
    setGroup (1, 5);
    advanceMs (1000);
    setGroup (1, 6);
    advanceMs (1000);
    setGroup (2, 1);

    // The host removes Kick and makes a new track where it was.
    e.forgetTrack (trackKey (1));
    track (1, "Bass");
    const auto before = settings (1);

    forgetSignals();
    ASSERT_TRUE (e.undoRedo (false)); // Snare's own step
    ASSERT_TRUE (e.undoRedo (false)); // Kick's step
    EXPECT_EQ (settings (1), before) << "Bass keeps its own settings";
    EXPECT_EQ (settings (2).groupSetting, -1);
    EXPECT_EQ (lines ("user: undo"), (Lines { "user: undo (1 track(s) changed back)", "user: undo (0 track(s) changed back)" }));
    for (const auto& line : lines())
        EXPECT_EQ (line.find ("'Bass'"), std::string::npos) << line;

    // The redo steps were taken from the new track: they apply to it.
    ASSERT_TRUE (e.undoRedo (true));
    EXPECT_EQ (settings (1), before);
    EXPECT_EQ (settings (2).groupSetting, -1);
}
} // namespace
