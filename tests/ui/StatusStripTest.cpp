// The status strip: which mode a snapshot shows, its percentage, the number
// words in both languages, the summary, the empty list's text and the end of
// a watched recalculation.
#include "tests/ui/WindowFixture.h"

#include "ui/StatusStrip.h"

#include <functional>

namespace
{
using namespace ksmtest::window;
using Status = ksm::AlignmentEngine::Status;

// Two tracks of which only the second listens, with three windows heard. Putting it second shows
// that the strip finds the listening track wherever it stands in the list.
ksm::TrackList listening()
{
    ksm::TrackList list { entry (1, 0, "Vox"), entry (2, 1, "Gtr") };
    list[1].second.liveState = 1;
    list[1].second.liveDenseWindows = 3;
    return list;
}
} // namespace

// Modes have an order of precedence: a listening track gives mode 1 although the same snapshot
// also reports a busy analysis, which alone would give mode 2.
TEST (StatusStrip, EachSituationShowsItsMode)
{
    // Each setup runs after the window is open and changes the engine, the status or the list
    // before the single intake. The stop times are worked out there from the current clock, which
    // puts the limit exactly between 3999 ms, still mode 5, and 4000 ms, mode 0. Asking for a stop
    // while nothing ran leaves the strip empty.
    const struct
    {
        const char* what;
        std::function<void (HostWindow&, Status&, ksm::TrackList&)> setup;
        int mode;
    } cases[] = {
        { "nothing to tell", [] (HostWindow&, Status&, ksm::TrackList&) {}, 0 },
        { "a track listens, even while an analysis runs",
          [] (HostWindow&, Status& s, ksm::TrackList& l) { s.busy = true; l = listening(); }, 1 },
        { "an analysis", [] (HostWindow&, Status& s, ksm::TrackList&) { s.busy = true; }, 2 },
        { "a result being computed", [] (HostWindow&, Status&, ksm::TrackList& l) { l[0].second.liveState = 2; }, 3 },
        { "stopped 3999 ms ago",
          [] (HostWindow& d, Status&, ksm::TrackList&) { d.engine().stopHonouredTime = (juce::int32) (kplat::sys::nowMs32() - 3999); }, 5 },
        { "stopped 4000 ms ago",
          [] (HostWindow& d, Status&, ksm::TrackList&) { d.engine().stopHonouredTime = (juce::int32) (kplat::sys::nowMs32() - 4000); }, 0 },
        { "a stop asked for while nothing ran",
          [] (HostWindow& d, Status&, ksm::TrackList&) { d.engine().cancelAnalysis(); }, 0 },
        { "sources changed", [] (HostWindow&, Status& s, ksm::TrackList&) { s.updateOffered = true; }, 6 },
    };
    for (const auto& c : cases)
    {
        HostWindow doc;
        auto& w = doc.open();
        Status status;
        ksm::TrackList list { entry (1, 0, "Vox") };
        c.setup (doc, status, list);
        // The link is made visible first, because a link that was hidden from the start would pass
        // the last check without intake doing anything.
        w.stopLink.setVisible (true); // the plate's stop link never outlives a snapshot
        w.intake (status, list);
        EXPECT_EQ (w.stripMode, c.mode) << c.what;
        // The apply link is hidden only when the strip is empty or shows the stopped notice. The
        // cancel link is narrower: mode 6, changed sources, offers something to apply but has
        // nothing running to cancel.
        EXPECT_EQ (w.applyLink.isVisible(), c.mode != 0 && c.mode != 5) << c.what;
        EXPECT_EQ (w.cancelLink.isVisible(), c.mode >= 1 && c.mode <= 4) << c.what;
        EXPECT_FALSE (w.stopLink.isVisible());
    }
}

TEST (StatusStrip, ALightPassShowsOnlyAfter600Ms)
{
    HostWindow doc;
    auto& w = doc.open();
    // The pass is already running at the first intake, and that snapshot starts the wait. The
    // limit is exclusive: at exactly 600 ms the strip is still empty, and one more millisecond
    // brings up mode 4.
    doc.engine().passKind = 2;
    doc.engine().passProgress = 0.25;
    const int expected[] = { 0, 0, 4 }; // first seen, 600 ms later, 601 ms later
    const juce::uint32 steps[] = { 0, 600, 1 };
    for (int i = 0; i < 3; ++i)
    {
        doc.clock.clock.advance (steps[i]);
        ksm::TrackList list { entry (1, 0, "Vox") };
        w.intake ({}, list);
        EXPECT_EQ (w.stripMode, expected[i]) << i;
    }
    // The percentage glides from 0 toward the pass's 25 %.
    EXPECT_EQ (w.stripRight, "0 %");
    doc.engine().passKind = 0;
    ksm::TrackList list { entry (1, 0, "Vox") };
    w.intake ({}, list);
    // Zero means that no pass is being timed. Without this reset the next light pass would count
    // its 600 ms from the start of the old one and show at once.
    EXPECT_EQ (w.engineBusySince, 0);
}

TEST (StatusStrip, TheListeningTrackNamesItsWindowsAndLetsThemBeApplied)
{
    HostWindow doc;
    auto& w = doc.open();
    // The expected texts are Russian, so the language has to be set before the snapshot is taken,
    // since intake builds the strings.
    const ScopedLanguage russian (false);
    auto list = listening();
    w.intake ({}, list);
    EXPECT_EQ (w.stripMode, 1);
    // The strip remembers the track by its key and not by its position in the list, so it is key 2
    // that is expected for the second entry.
    EXPECT_EQ (w.stripTrack, key (2));
    EXPECT_TRUE (w.stripTitle.endsWith (juce::String::fromUTF8 (" · 3 окна"))) << w.stripTitle;
    EXPECT_EQ (w.stripDetail, juce::String::fromUTF8 ("«Gtr» · звучит прежний"));
    EXPECT_TRUE (w.applyLink.isEnabled());

    list = listening();
    list[1].second.liveDenseWindows = 0;
    w.intake ({}, list);
    // The track still listens, so the strip stays in mode 1 and the link is disabled rather than
    // hidden.
    EXPECT_FALSE (w.applyLink.isEnabled()) << "nothing heard yet";
}

TEST (StatusStrip, ThePercentageIsRoundedDown)
{
    // Values are cut to the range 0 to 1 and then rounded down, so 0.999999 reads 99 % and 100 %
    // is kept for a value that is really full. 1.5 and -0.2 end at 100 % and 0 %.
    const struct
    {
        double shown;
        const char* text;
    } cases[] = { { 0.999999, "99 %" }, { 1.0, "100 %" }, { 1.5, "100 %" }, { -0.2, "0 %" }, { 0.5, "50 %" } };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::strip::percentText (c.shown), c.text) << c.shown;

    HostWindow doc;
    auto& w = doc.open();
    Status status;
    status.busy = true;
    status.progress = 0.999999;
    ksm::TrackList list { entry (1, 0, "Vox") };
    w.intake (status, list);
    // The strip's percentage glides: from 0 at the first look to 100 % once
    // the finished pass has had its 0.6 s.
    EXPECT_EQ (w.stripRight, "0 %");
    // The raw progress is stored at once; only the text glides behind it.
    EXPECT_EQ (w.stripProgress, 0.999999);
    // 45 frames of 17 ms make 765 ms, more than the 0.6 s needed. The status still says 0.999999,
    // which alone would read 99 %, so the 100 % comes from the glide ending on a full value.
    for (int frame = 0; frame < 45; ++frame)
    {
        doc.clock.clock.advance (17);
        w.intake (status, list);
    }
    EXPECT_EQ (w.stripRight, "100 %");
}

TEST (StatusStrip, NumberWordsFollowEachLanguagesRule)
{
    // Russian picks the form by the last digits: 1 and 21 take the first, 2 and 22 the second, 0
    // and 5 the third. 11 and 112 also take the third, because endings from 11 to 14 override the
    // last digit. English has only one and many, so 21 gives windows.
    const struct
    {
        int n;
        const char *window, *object, *en;
    } cases[] = {
        { 1, "окно", "объект", "window" },      { 2, "окна", "объекта", "windows" },  { 5, "окон", "объектов", "windows" },
        { 11, "окон", "объектов", "windows" },  { 21, "окно", "объект", "windows" },  { 22, "окна", "объекта", "windows" },
        { 112, "окон", "объектов", "windows" }, { 0, "окон", "объектов", "windows" },
    };
    for (const auto& c : cases)
    {
        {
            const ScopedLanguage russian (false);
            EXPECT_EQ (ksm::strip::countWord (c.n, "окно", "окна", "окон"), juce::String::fromUTF8 (c.window)) << c.n;
            EXPECT_EQ (ksm::strip::countWord (c.n, "объект", "объекта", "объектов"), juce::String::fromUTF8 (c.object)) << c.n;
        }
        const ScopedLanguage english (true);
        // The Russian forms are passed in English too and serve as the source of the translation.
        // The expected word for objects is made from the one for windows, so windows becomes
        // objects.
        EXPECT_EQ (ksm::strip::countWord (c.n, "окно", "окна", "окон"), c.en) << c.n;
        EXPECT_EQ (ksm::strip::countWord (c.n, "объект", "объекта", "объектов"), juce::String (c.en).replace ("window", "object"))
            << c.n;
    }
}

TEST (StatusStrip, TheSummaryCountsAlignedTracksAndTheEmptyListSaysWhy)
{
    HostWindow doc;
    auto& w = doc.open();
    const ScopedLanguage russian (false);
    ksm::TrackList one { entry (1, 0, "Vox") };
    w.intake ({}, one);
    EXPECT_EQ (w.summaryText, juce::String::fromUTF8 ("Дорожек: 1"));
    EXPECT_FALSE (w.waitingForData);
    EXPECT_FALSE (w.waitLabel.isVisible());

    ksm::TrackList three { entry (1, 0, "a"), entry (2, 1, "b"), entry (3, 2, "c") };
    for (auto& [k, t] : three)
        t.araResult = true;
    // Two grouped tracks count as aligned. The third is counted twice, once as impossible to align
    // and once as stereo L/R through its lrState of 3, so the parts need not add up to the number
    // of tracks.
    three[0].second.alignment.grouped = three[1].second.alignment.grouped = true;
    three[2].second.lrState = 3;
    w.intake ({}, three);
    EXPECT_EQ (w.summaryText, juce::String::fromUTF8 ("Дорожек: 3 · выравниваются: 2 · нельзя выровнять: 1 · стерео L/R: 1"));

    // A null text stands for the waiting message, which is built at run time because it depends on
    // the language and on the host's name.
    const struct
    {
        const char* what;
        std::function<void (Status&)> setup;
        const char* text;
    } empty[] = {
        { "nothing yet", [] (Status&) {}, nullptr },
        { "the host's audio timed out", [] (Status& s) { s.waitingForAudio = true; }, "Нет данных — нажмите «Пересчитать»" },
        { "a file is missing", [] (Status& s) { s.rereadTracks = 1; }, "Файл не найден" },
    };
    for (const auto& c : empty)
    {
        Status status;
        c.setup (status);
        ksm::TrackList none;
        w.intake (status, none);
        const auto expected = c.text != nullptr ? juce::String::fromUTF8 (c.text)
                                                : ksm::withHostName (ksm::trUi ("Ожидаю данные от Samplitude…"));
        EXPECT_EQ (w.statusText, expected) << c.what;
        EXPECT_EQ (w.waitLabel.getText(), expected) << c.what;
        EXPECT_TRUE (w.waitingForData && w.waitLabel.isVisible() && w.recalcBtn.isVisible()) << c.what;
        // The tooltip joins the reason and the summary, which for an empty list counts 0 tracks.
        EXPECT_EQ (w.recalcBtn.getTooltip(), expected + "\n" + juce::String::fromUTF8 ("Дорожек: 0")) << c.what;
    }

    // One track left after the user took the other out.
    Status status;
    // A single track gets this hint only because another was removed; the lone track at the start
    // of the test had none.
    status.removedTracks = 1;
    ksm::TrackList left { entry (1, 0, "Vox") };
    w.intake (status, left);
    EXPECT_EQ (w.statusText, juce::String::fromUTF8 ("Нужно 2 дорожки — включите выключенные"));
}

TEST (StatusStrip, AWatchedRecalculationEndsWhenItsPassEndsWithOneLine)
{
    HostWindow doc;
    auto& w = doc.open();
    const ScopedLanguage english (true);
    doc.engine().recalcRereadCount = 21;
    // Puts the window into the state of a watch just begun. Seen has to be cleared each time,
    // since it tells a pass that has ended from one that has not started yet.
    auto arm = [&] {
        w.recalcWatchText = "Recalculation";
        w.recalcWatchArmed = true;
        w.recalcWatchSeen = false;
        w.recalcWatchStart = kplat::sys::nowMsHiRes();
    };
    auto take = [&] (Status s) {
        ksm::TrackList list { entry (1, 0, "Vox"), entry (2, 1, "Gtr") };
        w.intake (s, list);
    };
    Status queued, running, idle;
    queued.queued = queued.updateRunning = true;
    running.busy = running.updateRunning = true;

    // After a first analysis the pass shows as an update, not as an analysis.
    arm();
    // The snapshots follow the life of a pass: queued, running, idle. The watch may end only at
    // the idle one that comes after work was seen.
    take (queued);
    take (running);
    EXPECT_FALSE (w.analysisShown);
    EXPECT_TRUE (w.recalcWatchArmed) << "the watch waits for the pass";
    EXPECT_TRUE (w.stripTitle.startsWith ("Recalculation"));
    take (idle);
    EXPECT_FALSE (w.recalcWatchArmed);
    // A second idle snapshot must not write the line again, hence exactly one record.
    take (idle);
    const auto lines = records ("UI: Recalculation finished at ");
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_NE (lines[0].find (" · re-read 21 objects"), std::string::npos) << lines[0];
    // substr (4) drops the "UI: " prefix, as the window shows the line without it.
    EXPECT_EQ (w.completionLine, juce::String::fromUTF8 (lines[0].substr (4).c_str()));

    // A watch that never sees the engine at work ends after its grace time.
    arm();
    // Idle alone does not end a watch that has seen no work, because the pass may still be about
    // to start. Only kWatchGraceMs later does the same snapshot finish it, and the total rises to
    // two records.
    take (idle);
    EXPECT_TRUE (w.recalcWatchArmed);
    doc.clock.clock.advance ((juce::uint32) ksm::strip::kWatchGraceMs);
    take (idle);
    EXPECT_FALSE (w.recalcWatchArmed);
    EXPECT_EQ (records ("UI: Recalculation finished at ").size(), 2u);
}
