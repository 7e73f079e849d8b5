// The window's size: the target within the screen, growth at once, a shrink
// held back, the loop stop shared by all windows, height-only fits after row
// animations, the height buttons, window.txt and the host that may resize.
#include "tests/ui/WindowFixture.h"

#include "base/SettingsFiles.h"
#include "platform/sys/HostType.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace ksmtest::window;
using ksm::KestraneEditor;
using ksm::KestraneProcessor;

/** An opened window, the analysis it asked for taken back. */
struct FitWindow : HostWindow
{
    // HostWindow is a base, so the host and its document stand before open() runs in this
    // initialiser. The request is taken back because a height-only fit is held while an analysis
    // shows, and the tests here set that state by hand.
    FitWindow() : w (open()) { cancelRequest(); }

    /** A tick of the 60 Hz timer that takes no snapshot. */
    void plainTick()
    {
        // refreshNow is the flag snapshotTick() raises to get a snapshot. Clearing it and giving
        // the counter the same value each time makes every call alike, whatever ticks ran before.
        w.tickN = 1;
        w.refreshNow = false;
        w.timerCallback();
    }

    juce::Point<int> size() const { return { w.getWidth(), w.getHeight() }; }

    // The host owns the window and closes it in ~HostWindow, so the reference holds for the whole
    // life of this struct.
    KestraneEditor& w;
};

/** The screen's limits of the fit: the user area's size less 40 x 80. */
juce::Point<int> limits (const KestraneEditor& w)
{
    // The floors 1080 and 230 apply before the margins, so the limits never drop below 1040 x 150,
    // the smallest size a fit gives. On the fallback screen of 1920 x 1080 they are 1880 x 1000.
    const auto s = w.screenArea();
    return { std::max (s.getWidth(), 1080) - 40, std::max (s.getHeight(), 230) - 80 };
}

// The text "(none)" keeps an absent file apart from an empty one, which a case below writes and
// expects back as "".
juce::String savedText()
{
    return ksm::winSizeFile().existsAsFile() ? ksm::winSizeFile().loadFileAsString() : juce::String ("(none)");
}

/** The height buttons' limit: the primary display's user area less 80, 1000 without a display. */
int heightLimit()
{
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return primary != nullptr ? primary->userArea.getHeight() - 80 : 1000;
}

// Sets the host type for a scope. Leaving it clears the override instead of putting an earlier one
// back, so two of these must not be nested.
struct ScopedHostType
{
    explicit ScopedHostType (juce::PluginHostType::HostType t) { kplat::sys::setHostTypeOverride (t); }
    ~ScopedHostType() { kplat::sys::setHostTypeOverride (std::nullopt); }
};
} // namespace

// Puts a needed size straight into the window and fits it as an initial fit, which resizes in both
// directions at once: 5000 high is followed by 500 without any wait.
TEST (FitTarget, TheNeededSizeBecomesAWindowWithinTheScreen)
{
    FitWindow fw;
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        EXPECT_EQ (fw.w.screenArea(), juce::Rectangle<int> (0, 0, 1920, 1080)) << "headless: the fallback screen";
    }
    const auto [maxW, maxH] = limits (fw.w);
    // The needed size is raised to 1040 x 150 and cut to the screen's limits. Only a height that
    // gets cut adds 16 to the width for the scroll bar: 1100 x 5000 becomes 1116 wide, while 1100
    // x 500 stays 1100.
    const struct
    {
        int neededW, neededH, w, h;
    } cases[] = {
        { 600, 300, 1040, 300 },              // narrower than 1040
        { 1100, 500, 1100, 500 },
        { 1100, 5000, std::min (1116, maxW), maxH }, // too tall: room for the scroll bar
        { 5000, 500, maxW, 500 },
        { 600, 100, 1040, 150 },
    };
    for (const auto& c : cases)
    {
        // The clock stands still, so the opening fit and all the cases would fall within the same
        // five seconds. Without an empty guard the later ones would be refused as a resize loop.
        KestraneEditor::fitLoop = {};
        fw.w.neededW = c.neededW;
        fw.w.neededH = c.neededH;
        ksmtest::clearLog();
        fw.w.fitToContent (true);
        EXPECT_EQ (fw.size(), juce::Point<int> (c.w, c.h)) << c.neededW << "x" << c.neededH;
        EXPECT_EQ (std::make_pair (fw.w.fittedW, fw.w.fittedH), std::make_pair (c.w, c.h));
        EXPECT_EQ (records ("editor: fit -> " + std::to_string (c.w) + "x" + std::to_string (c.h) + " (needed "
                            + std::to_string (c.neededW) + "x" + std::to_string (c.neededH) + ", scale 1.00, initial)")
                       .size(),
                   1u);
    }
    EXPECT_EQ (savedText(), "(none)") << "an initial fit writes no size";
}

// The window starts at 700 and then needs less. A held shrink sets fitRetry and is carried out by
// a later timer tick; a small one is settled on the spot without a resize.
TEST (FitShrink, ADropOfMoreThan48PixelsWaits450MillisecondsAndSmallerDropsAreKept)
{
    const struct
    {
        int drop;
        bool waits;
    } cases[] = { { 100, true }, { 49, true }, { 48, false }, { 1, false } };
    for (const auto& c : cases)
    {
        // A new window for each case starts again with an empty loop guard and no saved size, so
        // the savedText() check sees only this case's write.
        FitWindow fw;
        auto& w = fw.w;
        w.neededW = 600;
        w.neededH = 700;
        w.fitToContent (true);
        ASSERT_EQ (fw.size(), juce::Point<int> (1040, 700));

        w.neededH = 700 - c.drop;
        w.fitToContent (false);
        EXPECT_EQ (fw.size(), juce::Point<int> (1040, 700)) << c.drop;
        EXPECT_EQ (w.fitRetry, c.waits) << c.drop;
        if (! c.waits)
        {
            // fittedH takes the smaller height although the window stays at 700. The fit is
            // thereby settled, and no tick, even two seconds later, shrinks the window.
            EXPECT_EQ (w.fittedH, 700 - c.drop) << "kept and counted as fitted";
            fw.clock.clock.advance (2000);
            fw.plainTick();
            EXPECT_EQ (fw.size(), juce::Point<int> (1040, 700));
            continue;
        }
        // The wait must be exceeded, not just reached: at exactly 450 ms the height is still 700,
        // and at 451 ms the tick shrinks it.
        fw.clock.clock.advance (450);
        fw.plainTick();
        EXPECT_EQ (fw.size().y, 700) << "not before 450 ms";
        fw.clock.clock.advance (1);
        fw.plainTick();
        EXPECT_EQ (fw.size(), juce::Point<int> (1040, 700 - c.drop));
        EXPECT_FALSE (w.fitRetry);
        EXPECT_EQ (savedText(), "1040 " + juce::String (700 - c.drop)) << "a fit of the list is remembered";
    }
}

// The guard allows four resizes within five seconds. The opening fit is the first and the steps to
// 470, 520 and 570 are the other three, so the fit to 700 is the one refused.
TEST (FitGrowth, GrowthIsAtOnceUntilTheFifthResizeInFiveSecondsStopsTheLoop)
{
    FitWindow fw;
    auto& w = fw.w;
    ASSERT_EQ (KestraneEditor::fitLoop.times.size(), 1u) << "the window's opening fit";
    w.neededW = 600;
    for (int step = 1; step <= 3; ++step)
    {
        w.neededH = 420 + 50 * step;
        w.fitToContent (false);
        EXPECT_EQ (fw.size().y, 420 + 50 * step) << "grows at once, step " << step;
        // The 100 ms steps keep all four resizes well within the five seconds; only 300 ms have
        // passed when the fifth is asked for.
        fw.clock.clock.advance (100);
    }
    ksmtest::clearLog();
    w.neededH = 700;
    w.fitToContent (false);
    EXPECT_EQ (fw.size().y, 570) << "the fifth resize does not happen";
    EXPECT_EQ (records ("editor: resize loop stopped (4 resizes in 5 s) - keeping 1040x570").size(), 1u);
    // A refused fit still counts as fitted: fittedH is 700 while the window stays 570 high.
    EXPECT_EQ (w.fittedH, 700);

    w.neededH = 750;
    w.fitToContent (false);
    EXPECT_EQ (fw.size().y, 570);
    EXPECT_EQ (records ("editor: resize loop stopped").size(), 1u) << "one line per 5 s";

    // The clock has to pass five seconds in full before the earlier resizes leave the guard; then
    // growth to 800 goes through at once.
    fw.clock.clock.advance (5001);
    w.neededH = 800;
    w.fitToContent (false);
    EXPECT_EQ (fw.size().y, 800) << "the old resizes aged out";
}

// fitLoop is static, so the count runs over all windows: two opening fits and the second window's
// growth to 700 and 800 make four. The first window's own next fit is then the fifth and is
// refused, leaving it at its opening height of 414.
TEST (FitGrowth, TheLoopGuardIsSharedByEveryWindow)
{
    FitWindow fw;
    KestraneProcessor processor;
    auto other = std::make_unique<KestraneEditor> (processor); // a second window, outside ARA
    EXPECT_EQ (KestraneEditor::fitLoop.times.size(), 2u);
    other->neededH = 700;
    other->fitToContent (false);
    other->neededH = 800;
    other->fitToContent (false);
    EXPECT_EQ (KestraneEditor::fitLoop.times.size(), 4u);
    fw.w.neededW = 600;
    fw.w.neededH = 800;
    fw.w.fitToContent (false);
    EXPECT_EQ (fw.size().y, 414) << "the other window's resizes count";
}

// fitPending marks a fit that changes the height only. The steps put one reason to wait after
// another in its way, then remove them all; the flag stays set until the fit is really done.
TEST (FitDeferred, AHeightOnlyFitWaitsForTheAnalysisAndTheRowAnimations)
{
    FitWindow fw;
    auto& w = fw.w;
    w.neededW = 600;
    w.neededH = 700;
    w.fitToContent (true);
    const auto fits = KestraneEditor::fitLoop.times.size();
    // animEndSec is in seconds while the clock seam gives milliseconds. The clock stands still
    // here, so the tests move the animation's end into the past instead of advancing time.
    const double nowSec = kplat::sys::nowMsHiRes() * 0.001;

    w.fitPending = true;
    w.neededH = 500;
    w.analysisShown = true;
    w.fitToContent (false);
    EXPECT_TRUE (w.fitPending) << "kept while the analysis shows";
    w.analysisShown = false;
    w.rowsAnimating = true;
    w.fitToContent (false);
    EXPECT_TRUE (w.fitPending) << "a shrink waits for the animation";
    w.rowsAnimating = false;
    w.animEndSec = nowSec - 0.1;
    w.fitToContent (false);
    EXPECT_TRUE (w.fitPending) << "and 0.25 s after it";
    EXPECT_EQ (fw.size().y, 700);

    // 0.3 s is beyond the 0.25 s of rest, so the fit goes through. It drops 200 pixels at once:
    // the 450 ms hold of ordinary shrinks does not apply to it.
    w.animEndSec = nowSec - 0.3;
    ksmtest::clearLog();
    w.fitToContent (false);
    EXPECT_FALSE (w.fitPending);
    EXPECT_EQ (fw.size(), juce::Point<int> (1040, 500));
    EXPECT_EQ (records ("editor: resized once to 1040x500").size(), 1u);
    EXPECT_EQ (KestraneEditor::fitLoop.times.size(), fits) << "not counted among the fits";
    EXPECT_EQ (savedText(), "(none)") << "nor remembered";

    // The animation flag that held the shrink above is set again, to show that only the direction
    // of the change decides.
    w.fitPending = true;
    w.rowsAnimating = true;
    w.neededH = 900;
    w.fitToContent (false);
    EXPECT_EQ (fw.size().y, 900) << "growth needs no wait";
}

// The two numbers are parted by exactly one space. A leading plus and letters after the digits are
// tolerated, as in "1200x 600", but a trailing or doubled space or a line break rejects the whole
// text, and so does a side that is too small. A rejected text gives the opening size of 1040 x
// 414.
TEST (WindowSize, TheSavedSizeIsTakenOnlyWhenItIsTwoValidNumbers)
{
    const struct
    {
        const char* text;
        bool taken;
        int w, h;
    } cases[] = {
        { "1200 600", true, 1200, 600 },   { "+1300 700", true, 1300, 700 }, { "1200x 600", true, 1200, 600 },
        { "1200 600 ", false, 0, 0 },      { "500 600", false, 0, 0 },       { "1200 150", false, 0, 0 },
        { "1200  600", false, 0, 0 },      { "1200\n600", false, 0, 0 },     { "", false, 0, 0 },
        { "wide tall", false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        // The order matters: the fixture's constructor deletes window.txt, and the window reads it
        // on opening, so the text has to be written between the two.
        HostWindow hw;
        ksm::winSizeFile().getParentDirectory().createDirectory();
        // The null line-feed argument leaves line ends as they are, so the case with "\n" reaches
        // the file unchanged.
        ksm::winSizeFile().replaceWithText (c.text, false, false, nullptr);
        auto& w = hw.open();
        const int width = c.taken ? c.w : 1040, height = c.taken ? c.h : 414;
        // userHeight 0 means that no height has been chosen, so the list decides the height.
        EXPECT_EQ (w.userHeight, c.taken ? c.h : 0) << c.text;
        EXPECT_EQ (juce::Point<int> (w.getWidth(), w.getHeight()), juce::Point<int> (width, height)) << c.text;
        EXPECT_EQ (records ("editor: initial size " + std::to_string (width) + "x" + std::to_string (height)).size(), 1u) << c.text;
        EXPECT_EQ (savedText(), c.text) << "the opening writes nothing";
    }
}

// Calls the parser directly with texts that would overflow an int or are 90000 characters long.
// Numbers above 16384 are held to it and do not wrap round, leading zeros do not count as size,
// and a negative width gives no size at all.
TEST (WindowSize, TheSavedTextIsReadOnceAndWhatItSaysIsHeldToTheLargestSide)
{
    const struct
    {
        std::string text;
        std::optional<juce::Point<int>> size;
    } cases[] = {
        { "1200 600", juce::Point<int> (1200, 600) },
        { "2147483647 600", juce::Point<int> (16384, 600) },
        { "1200 99999999999999999999", juce::Point<int> (1200, 16384) },
        { "-2147483648 600", std::nullopt },
        { std::string (90000, '7') + " 600", juce::Point<int> (16384, 600) },
        { "1200 600" + std::string (90000, 'x'), juce::Point<int> (1200, 600) },
        { std::string (90000, ' '), std::nullopt },
        { "1200 " + std::string (90000, '0') + "600", juce::Point<int> (1200, 600) },
    };
    for (const auto& c : cases)
    {
        // Cut to 40 characters, since some of the texts would otherwise fill the failure message
        // with 90000.
        SCOPED_TRACE (c.text.substr (0, 40));
        EXPECT_EQ (KestraneEditor::sizeInText (juce::String (c.text)), c.size);
    }

    // A width at the top of the range and a height above the screen's: the window takes the
    // screen's width (the margin for a scroll bar added to the width, not wrapped round).
    HostWindow hw;
    ksm::winSizeFile().getParentDirectory().createDirectory();
    ksm::winSizeFile().replaceWithText ("2147483647 4000", false, false, nullptr);
    auto& w = hw.open();
    // The height from the file is kept as the user's choice even where the screen does not allow
    // it; only the window itself is limited.
    EXPECT_EQ (w.userHeight, 4000);
    EXPECT_EQ (w.getWidth(), juce::jmax (w.screenArea().getWidth(), 1080) - 40);
}

TEST (WindowSize, ASavedSizeThatIsNoRegularFileIsNeverOpenedForReading)
{
    // A FIFO at window.txt: opening it to read waits for a writer, which would hold the window.
    // The writer here connects as soon as anyone opens it to read, so nothing waits for long.
    HostWindow hw;
    const auto path = ksm::winSizeFile();
    path.getParentDirectory().createDirectory();
    // mkfifo fails when the path already exists.
    path.deleteFile();
    ASSERT_EQ (::mkfifo (path.getFullPathName().toRawUTF8(), 0600), 0);
    std::atomic<bool> stop { false }, opened { false };
    std::thread writer ([&] {
        while (! stop.load())
        {
            // Opening a FIFO for writing with O_NONBLOCK fails as long as nobody has it open for
            // reading. A valid descriptor therefore proves that the window opened it, and it also
            // releases a reader that is blocked in its open.
            const int fd = ::open (path.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
            {
                opened = true;
                ::close (fd);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // From here to the join only EXPECT is used: an ASSERT would return while the thread is still
    // joinable, and its destructor would end the process.
    auto& w = hw.open();
    EXPECT_EQ (w.userHeight, 0);
    EXPECT_EQ (juce::Point<int> (w.getWidth(), w.getHeight()), juce::Point<int> (1040, 414));
    // The writer is stopped and joined before the result is read and the FIFO removed, so it
    // cannot touch the path afterwards.
    stop = true;
    writer.join();
    EXPECT_FALSE (opened.load()) << "the window opened the FIFO to read it";
    path.deleteFile();
}

TEST (WindowSize, AFitOfAWindowWithoutADocumentWritesNothing)
{
    // No HostWindow is made here, so the log, the shared guard and the saved size left by earlier
    // tests are cleared by hand.
    ksmtest::clearLog();
    KestraneEditor::fitLoop = {};
    ksm::winSizeFile().deleteFile();
    // Declared before the editor, so that it is destroyed after it; an editor must not outlive its
    // processor.
    KestraneProcessor processor;
    auto w = std::make_unique<KestraneEditor> (processor);
    w->neededH = 800;
    w->fitToContent (false);
    EXPECT_EQ (w->getHeight(), 800);
    EXPECT_EQ (savedText(), "(none)");
}

// A press goes to the height of the open rows unless the window is already within 8 pixels of it
// or past it in that direction; then it moves two rows of 42. So with 900 of content, 891 jumps to
// 900, but 892 goes to 976. The result is held between 150 and the display's limit.
TEST (HeightButtons, EachPressJumpsToTheOpenRowsOrMovesTwoRows)
{
    FitWindow fw;
    auto& w = fw.w;
    const struct
    {
        int height, content;
        bool larger;
        int expected;
    } cases[] = {
        { 500, 900, true, 900 }, { 895, 900, true, 979 }, { 892, 900, true, 976 }, { 891, 900, true, 900 },
        { 979, 900, false, 900 }, { 905, 900, false, 821 }, { 300, 168, false, 168 }, { 200, 100, false, 150 },
        { 960, 1400, true, std::min (1400, heightLimit()) },
    };
    for (const auto& c : cases)
    {
        // Sets the starting height the way a button does. The clock never moves in this loop, so
        // these resizes show that the fit guard does not limit height steps.
        w.heightStep (c.height);
        ASSERT_EQ (w.getHeight(), c.height);
        w.contentHeight = c.content;
        ksmtest::clearLog();
        (c.larger ? w.largerBtn : w.smallerBtn).onClick();
        EXPECT_EQ (w.getHeight(), c.expected) << c.height << (c.larger ? " +" : " -") << " content " << c.content;
        EXPECT_EQ (w.userHeight, c.expected);
        EXPECT_EQ (w.fittedH, c.expected);
        EXPECT_EQ (savedText(), "1040 " + juce::String (c.expected));
        EXPECT_EQ (records ("user: window height " + std::to_string (c.expected)).size(), 1u);
    }
    ksmtest::clearLog();
    w.heightStep (w.getHeight());
    EXPECT_TRUE (records ("user: window height").empty()) << "the same height does nothing";

    // The height the user chose holds for the next fits.
    w.layoutColumns ({});
    // The list is empty and would ask for 414, but a userHeight other than 0 takes its place.
    EXPECT_EQ (w.neededH, w.userHeight);
}

// In REAPER a size set from outside is treated like a choice of the user: it becomes the fitted
// size and the user's height, and is written to window.txt.
TEST (HostResize, InReaperTheHostMayResizeWithinLimitsAndItsSizeIsKept)
{
    // Declared before the window, so the host type is in force while the window is built and until
    // after it has closed.
    const ScopedHostType reaper (juce::PluginHostType::Reaper);
    FitWindow fw;
    auto& w = fw.w;
    ASSERT_TRUE (w.isResizable());
    EXPECT_EQ (w.resizableCorner, nullptr) << "no resize corner";
    auto* limits = w.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (std::make_tuple (limits->getMinimumWidth(), limits->getMinimumHeight(), limits->getMaximumWidth(), limits->getMaximumHeight()),
               std::make_tuple (1040, 200, 4000, 3000));

    // Copied first, because accepting the host's size overwrites both, and the log line names the
    // old ones.
    const int fittedW = w.fittedW, fittedH = w.fittedH;
    // Right after a fit a slightly taller size from the host is only repainted; a second later the
    // 600 ms of that rule are over.
    fw.clock.clock.advance (1000);
    ksmtest::clearLog();
    w.setSize (1300, 700);
    EXPECT_EQ (records ("editor: host set 1300x700 (fitted " + std::to_string (fittedW) + "x" + std::to_string (fittedH) + ") - accepted")
                   .size(),
               1u);
    EXPECT_EQ (std::make_pair (w.fittedW, w.fittedH), std::make_pair (1300, 700));
    EXPECT_EQ (w.userHeight, 700);
    EXPECT_EQ (savedText(), "1300 700");
}

// The counterpart without an override: the window does take the size and logs it, but fittedH,
// userHeight and the saved file stay as they were, so the next fit does not build on it.
TEST (HostResize, ElsewhereTheHostsSizeIsLoggedButNotKept)
{
    FitWindow fw;
    auto& w = fw.w;
    EXPECT_FALSE (w.isResizable());
    fw.clock.clock.advance (1000);
    const int fittedH = w.fittedH;
    w.setSize (1300, 700);
    EXPECT_EQ (records ("editor: host set 1300x700").size(), 1u);
    EXPECT_EQ (w.fittedH, fittedH);
    EXPECT_EQ (w.userHeight, 0);
    EXPECT_EQ (savedText(), "(none)");
}
