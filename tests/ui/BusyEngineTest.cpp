// The window while the engine thread holds its state for a long turn: it builds
// menus, opens the colour popup and ticks from the copy the engine kept, never
// waiting; an action that writes what it reads from the list waits for the
// first tick that finds the state free and then acts on the list as it is.
#include "tests/ui/MenuFixture.h"

#include "tests/support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
using namespace ksmtest::menu;
using ksmtest::window::snapshotTick;

/** The engine thread in a long turn: it holds the state lock for at least `holdMs`, and
    beyond that until the test lets go (at most 20 s); `during` runs under the lock first. */
class LongTurn
{
public:
    LongTurn (ksm::AlignmentEngine& e, int holdMs, std::function<void()> during = {})
    {
        thread = std::thread ([this, &e, holdMs, during] {
            const ksm::EngineScopedLock sl (e.stateLock);
            held = true;
            if (during)
                during();
            const auto start = std::chrono::steady_clock::now();
            const auto elapsed = [start] { return std::chrono::steady_clock::now() - start; };
            while ((elapsed() < std::chrono::milliseconds (holdMs) || ! letGo.load()) && elapsed() < std::chrono::seconds (20))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            over = true;
        });
        while (! held.load())
            std::this_thread::yield();
    }
    ~LongTurn() { end(); }

    /** The turn is still on: whatever the message thread did since it began, it did without waiting for it. */
    bool stillOn() const { return ! over.load(); }
    void end()
    {
        letGo = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> held { false }, letGo { false }, over { false };
    std::thread thread;
};

/** Four tracks: 0 and 1 a group shown in folder 0, 2 and 3 alone, as the last snapshot kept them. */
struct Busy : MenuWindow
{
    Busy() : MenuWindow (4)
    {
        group (0, 0, true);
        group (1, 0);
        folder (0, 0);
        EXPECT_TRUE (ksmtest::window::freshTick (w));
    }

    ksm::TrackRow& row (size_t t)
    {
        for (auto* r : w.rows)
            if (auto* tr = dynamic_cast<ksm::TrackRow*> (r); tr != nullptr && tr->trackKey == key (t))
                return *tr;
        ADD_FAILURE() << "no row for track " << t;
        return *ksmtest::rows::rowsOf<ksm::TrackRow> (w).front();
    }
};
} // namespace

TEST (BusyEngine, AMenuTheColourPopupAndTicksGoOnFromTheKeptCopyWhileTheEngineHoldsItsStateForTwoSeconds)
{
    Busy b;
    const int snapshotsBefore = b.w.snapshotCount;
    LongTurn turn (b.engine(), 2000);

    const auto menu = b.menuOf (1);
    b.w.openPalette (b.row (1), true, nullptr);
    for (int i = 0; i < 40; ++i)
        ksmtest::window::tick (b.w);
    ASSERT_TRUE (snapshotTick (b.w));
    b.w.moveToGroup ({ b.key (2) }, 0);

    EXPECT_TRUE (turn.stillOn()) << "the message thread waited for the engine's state";
    turn.end();

    // What was built came from the kept copy: the track's group, its folder, its colour popup.
    const auto items = allItems (menu);
    const auto folderItem = std::find_if (items.begin(), items.end(), [] (const Item& i) { return i.id == 560; });
    ASSERT_NE (folderItem, items.end()) << "the move-to-group item of folder 0";
    EXPECT_TRUE (folderItem->ticked) << "the track sits in that group";
    ASSERT_NE (b.w.palette, nullptr);
    EXPECT_TRUE (b.w.palette->linked) << "a group's member gets the group's colour";
    EXPECT_GT (b.w.snapshotCount, snapshotsBefore + 2) << "the ticks took snapshots";
    EXPECT_EQ (b.settings (2).groupSetting, -1) << "the move waits for the state";
    EXPECT_EQ (b.w.queuedActions.size(), 1u);

    // The first tick that finds the state free moves the track.
    ksmtest::window::drain (b.w);
    EXPECT_GE (b.settings (2).groupSetting, 0);
    EXPECT_EQ (b.settings (2).groupSetting, b.settings (0).groupSetting) << "into the shown group with its members";
}

TEST (BusyEngine, AnActionWaitingForTheStateActsOnTheListAsItIsWhenItRuns)
{
    Busy b;
    b.edit (3, [] (ksm::TrackSettings& s) { s.groupSetting = 2; });
    ASSERT_TRUE (ksmtest::window::freshTick (b.w)) << "the kept copy has hand group 2";

    // Meanwhile the engine thread does away with hand group 2.
    LongTurn turn (b.engine(), 100, [&b] { b.engine().tracks.at (b.key (3)).settings.groupSetting = -1; });
    b.w.moveToGroup ({ b.key (2) }, -1);
    EXPECT_TRUE (turn.stillOn());
    EXPECT_EQ (b.w.queuedActions.size(), 1u);
    turn.end();

    ksmtest::window::drain (b.w);
    EXPECT_EQ (b.settings (2).groupSetting, 0) << "a new hand group takes the first free number of the list as it is";
    EXPECT_EQ (b.settings (3).groupSetting, -1) << "nothing is written back from the older copy";
}

TEST (BusyEngine, QueuedActionsRunInTheirOrderAndAClosedWindowSaysWhatItDropped)
{
    ksmtest::clearLog();
    {
        Busy b;
        {
            LongTurn turn (b.engine(), 50);
            b.w.moveToGroup ({ b.key (2) }, -1);
            b.w.moveToGroup ({ b.key (3) }, -2);
            b.w.groupMenuPick (b.key (2), 541);
            EXPECT_EQ (b.w.queuedActions.size(), 3u);
        }
        ksmtest::window::drain (b.w);
        EXPECT_EQ (b.settings (2).alignBand, 1) << "the band item ran after the move";
        EXPECT_GE (b.settings (2).groupSetting, 0);
        EXPECT_EQ (b.settings (3).groupSetting, -2);

        LongTurn turn (b.engine(), 50);
        b.w.moveToGroup ({ b.key (2) }, -2);
        b.close();
    }
    EXPECT_EQ (ksmtest::window::records ("editor: 1 action(s) not carried out: the engine was busy until the window closed").size(), 1u);
}
