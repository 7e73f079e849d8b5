// The header buttons and the status strip's links, clicked as a user clicks
// them, on a window over the stand-in host.
#include "tests/ui/WindowFixture.h"

#include "base/SettingsFiles.h"
#include "ui/ColumnTable.h"
#include "ui/look/Theme.h"

namespace
{
using namespace ksmtest::window;
using ksmtest::clearLog;

/** A press and release on a button, as the framework hands them over. */
void click (juce::Button& b)
{
    // A button narrower or lower than two pixels would give 0 here, so the point is held at 1 or
    // more: width 1 gives 0, then 1, while width 80 gives 40.
    const int x = juce::jmax (1, b.getWidth() / 2), y = juce::jmax (1, b.getHeight() / 2);
    // Button keeps its mouse handlers protected, but they are public in Component, so the call
    // goes through a base reference and still reaches the button's own override.
    auto& c = static_cast<juce::Component&> (b);
    c.mouseDown (pressAt (b, x, y, juce::ModifierKeys::leftButtonModifier));
    c.mouseUp (pressAt (b, x, y, juce::ModifierKeys::leftButtonModifier));
}

/** The theme in force for a test, and Clouds again after it. */
struct ThemeScope
{
    // Sets the index directly, without writing a theme file. A file found later in the test
    // therefore comes from a click and not from this setup. The bow style has to be set along with
    // the index: it is 1 for theme 1 and 0 for the others.
    explicit ThemeScope (int theme)
    {
        ksm::themeFile().deleteFile();
        ksm::resetThemeIndex();
        ksm::themeIndex() = theme;
        ksm::gBowStyle = theme == 1 ? 1 : 0;
    }
    // Puts back the state of a program with no stored choice, so a theme written by one test
    // cannot leak into the next.
    ~ThemeScope()
    {
        ksm::themeFile().deleteFile();
        ksm::resetThemeIndex();
        ksm::gBowStyle = 0;
    }
};

std::vector<std::string> userLines() { return records ("user: "); }
} // namespace

TEST (ThemeButtons, TheCurrentThemesButtonDoesNothing)
{
    // Declared before the window, so the window is built under this theme and is already gone when
    // the theme is put back.
    const ThemeScope theme (2);
    HostWindow doc;
    auto& w = doc.open();
    click (w.themeBtns[2]);
    // A theme change leaves three traces: a shot to fade from, a fade level and a stored file. All
    // three must be missing here, as well as the index staying at 2.
    EXPECT_FALSE (w.themeFadeShot.isValid());
    EXPECT_EQ (w.themeFadeAlpha, 0.0f);
    EXPECT_FALSE (ksm::themeFile().existsAsFile());
    EXPECT_EQ (ksm::themeIndex(), 2);
}

TEST (ThemeButtons, CloudsToNightStoresAppliesAndFadesFromTheOldLook)
{
    const ThemeScope theme (0);
    HostWindow doc;
    auto& w = doc.open();
    // What the window looked like under Clouds, the shot's source.
    juce::Image before (juce::Image::ARGB, w.getWidth(), w.getHeight(), true);
    {
        juce::Graphics g (before);
        w.paintEntireComponent (g, false);
    }
    click (w.themeBtns[1]);

    EXPECT_EQ (ksm::themeIndex(), 1);
    EXPECT_EQ (ksm::themeFile().loadFileAsString(), "1");
    EXPECT_EQ (ksm::gBowStyle, 1);
    // Exactly one button may carry the mark. A button without the property reads as false, so a
    // missing mark on the new button fails just as a stale mark on the old one does.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ ((bool) w.themeBtns[(size_t) i].getProperties()["themeOn"], i == 1) << i;
    // The colour is above the range of a signed 32-bit int, so both sides are compared as 64-bit
    // values to keep it positive.
    EXPECT_EQ ((juce::int64) w.bypassTab.getProperties()["tabcol"], (juce::int64) 0xff9a4f92);
    EXPECT_EQ (w.themeFadeAlpha, 1.0f);
    ASSERT_TRUE (w.themeFadeShot.isValid());
    EXPECT_EQ (w.themeFadeShot.getWidth(), w.getWidth());
    EXPECT_EQ (w.themeFadeShot.getBounds(), before.getBounds());
    // One pixel in the middle, 40 above the bottom edge, stands for the whole look. The same x and
    // y are read from every picture below, so the point must be one whose colour the theme
    // changes.
    const int x = w.getWidth() / 2, y = w.getHeight() - 40;
    EXPECT_EQ (w.themeFadeShot.getPixelAt (x, y).getARGB(), before.getPixelAt (x, y).getARGB());

    // At full fade the window still looks as before; the fade runs down in
    // 27 steps of 1/27 (a 28th takes the float's last crumb).
    juce::Image during (juce::Image::ARGB, w.getWidth(), w.getHeight(), true);
    {
        juce::Graphics g (during);
        w.paintEntireComponent (g, false);
    }
    EXPECT_EQ (during.getPixelAt (x, y).getARGB(), before.getPixelAt (x, y).getARGB());
    tick (w, 27);
    EXPECT_LT (w.themeFadeAlpha, 1.0e-5f);
    tick (w, 1);
    EXPECT_EQ (w.themeFadeAlpha, 0.0f);
    EXPECT_FALSE (w.themeFadeShot.isValid());
    juce::Image after (juce::Image::ARGB, w.getWidth(), w.getHeight(), true);
    {
        juce::Graphics g (after);
        w.paintEntireComponent (g, false);
    }
    // Shows that the sampled pixel does tell the two themes apart. Without this, the equal pixels
    // checked above would prove nothing about the fade.
    EXPECT_NE (after.getPixelAt (x, y).getARGB(), before.getPixelAt (x, y).getARGB());
}

TEST (LanguageButton, TwoClicksComeBackAndEachSwitchRetextsTheWindow)
{
    const ScopedLanguage russian (false);
    // The folder must exist before the language file can be written into it.
    ksm::settingsFolder().createDirectory();
    ASSERT_TRUE (ksm::langFile().replaceWithText ("ru"));
    HostWindow doc;
    auto& w = doc.open();
    clearLog();
    // "rows" is only a non-empty marker. An action that wants the rows rebuilt empties the
    // signature, so finding the marker again means no rebuild was asked for. The later tests use
    // it the same way.
    w.layoutSignature = "rows";

    click (w.languageBtn);
    EXPECT_TRUE (ksm::gEnglish);
    EXPECT_EQ (ksm::langFile().loadFileAsString(), "en");
    EXPECT_TRUE (w.layoutSignature.isEmpty());
    EXPECT_TRUE (w.refreshNow);
    EXPECT_EQ (w.languageBtn.getButtonText(), "EN");
    EXPECT_EQ (w.recalcBtn.getButtonText(), "Recalculate");
    EXPECT_EQ (w.groupBtn.getButtonText(), "Group");
    EXPECT_EQ (w.bypassTab.getButtonText(), "Bypass");
    EXPECT_EQ (w.applyLink.getButtonText(), "Apply");
    EXPECT_EQ (w.cancelLink.getButtonText(), "Cancel");
    EXPECT_EQ (w.stopLink.getButtonText(), "Cancel");
    const char* themes[] = { "Clouds", "Night", "Air" };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (w.themeBtns[(size_t) i].getButtonText(), themes[i]);
    // With no labels the loop below would pass without checking anything.
    ASSERT_FALSE (w.columnLabels.isEmpty());
    // Labels and table entries are paired by id, through the "col" property, not by position, so
    // the order of either list does not matter.
    for (auto* label : w.columnLabels)
        for (const auto& column : ksm::columnTable)
            if (column.id == (juce::int64) label->getProperties()["col"])
            {
                EXPECT_EQ (label->getText(), juce::String::fromUTF8 (ksm::enFor (column.title))) << column.id;
            }
    // Every text of the window is now free of Cyrillic, tooltips included.
    auto cyrillic = [] (const juce::String& s)
    {
        // Iterating a juce::String gives whole code points, so this half-open range covers the
        // Cyrillic block from 0x400 to 0x4ff; "П", for one, is 0x41f.
        for (auto c : s)
            if (c >= 0x400 && c < 0x500)
                return true;
        return false;
    };
    // Looks at the direct children only and does not descend into nested components.
    for (auto* c : w.getChildren())
    {
        if (auto* b = dynamic_cast<juce::Button*> (c))
        {
            EXPECT_FALSE (cyrillic (b->getButtonText()) || cyrillic (b->getTooltip())) << b->getButtonText();
        }
        if (auto* l = dynamic_cast<juce::Label*> (c))
        {
            EXPECT_FALSE (cyrillic (l->getText()) || cyrillic (l->getTooltip())) << l->getText();
        }
    }
    // The next snapshot rebuilds the rows in English.
    EXPECT_TRUE (snapshotTick (w));

    click (w.languageBtn);
    EXPECT_FALSE (ksm::gEnglish);
    EXPECT_EQ (ksm::langFile().loadFileAsString(), "ru");
    EXPECT_EQ (w.recalcBtn.getButtonText(), juce::String::fromUTF8 ("Пересчитать"));
    EXPECT_EQ (w.languageBtn.getButtonText(), "RU");
    // The log was cleared after the window opened, so these lines come from the two clicks alone,
    // one for each and in click order.
    const auto lines = userLines();
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_NE (lines[0].find ("user: language English"), std::string::npos);
    EXPECT_NE (lines[1].find ("user: language Russian"), std::string::npos);
}

TEST (BypassTab, TwoClicksLogOffThenOnAndLeaveTheProcessingOn)
{
    const ScopedLanguage english (true);
    HostWindow doc;
    auto& w = doc.open();
    clearLog();
    // The flag and the tab run opposite ways to the word "apply": bypass on means apply off, so
    // the flag is true while the tab glows.
    click (w.bypassTab);
    EXPECT_TRUE (doc.engine().globalApplyOff.load());
    EXPECT_EQ (w.bypassTab.glowTarget, 1.0f);
    EXPECT_EQ (w.bypassTab.getTooltip(), "Bypass on: the original signal plays.");
    click (w.bypassTab);
    EXPECT_FALSE (doc.engine().globalApplyOff.load());
    EXPECT_EQ (w.bypassTab.glowTarget, 0.0f);
    EXPECT_EQ (w.bypassTab.getTooltip(), "Bypass off: the processing plays.");
    const auto lines = userLines();
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_NE (lines[0].find ("user: global apply OFF (exact dry copy: no shift, no L/R, no polarity, no crossfade; latency 0 = same as ON)"),
               std::string::npos);
    EXPECT_NE (lines[1].find ("user: global apply ON (latency 0)"), std::string::npos);
}

TEST (StripLinks, ApplyWhileListeningWithoutATrackDoesNothing)
{
    HostWindow doc;
    auto& w = doc.open();
    clearLog();
    w.stripMode = 1;
    w.stripTrack = nullptr;
    w.layoutSignature = "rows";
    // A JUCE button takes a press only while it is both visible and enabled. Setting both by hand
    // makes sure that the silence checked below comes from the missing track and not from an
    // ignored press.
    w.applyLink.setVisible (true);
    w.applyLink.setEnabled (true);
    click (w.applyLink);
    EXPECT_TRUE (userLines().empty());
    EXPECT_EQ (w.layoutSignature, "rows");

    // The same click with a track now logs and empties the signature, which proves that the link
    // was live the first time.
    w.stripTrack = doc.tracks[1];
    click (w.applyLink);
    ASSERT_EQ (userLines().size(), 1u);
    EXPECT_NE (userLines()[0].find ("user: «Применить» (status strip, live)"), std::string::npos);
    EXPECT_TRUE (w.layoutSignature.isEmpty());
}

TEST (StripLinks, UpdateAnalysisAsksForWhatChanged)
{
    struct Case
    {
        // The first two flags are what is put into the engine; the last two are what the click
        // must ask for. New or changed objects need an analysis, changed groups only a regroup,
        // and both can be asked for at once.
        bool objects, groups;
        const char* line;
        bool analysis, regroup;
    };
    for (const auto& c : { Case { false, true, "user: «Обновить анализ» (sources changed, groups changed)", false, true },
                           Case { true, false, "user: «Обновить анализ» (sources changed, new/changed objects)", true, false },
                           Case { true, true, "user: «Обновить анализ» (sources changed, new/changed objects, groups changed)", true, true } })
    {
        HostWindow doc;
        auto& w = doc.open();
        auto& e = doc.engine();
        // The test reads what the action asked for before any turn takes it.
        e.stopThread (10000);
        doc.cancelRequest();
        {
            const ksm::EngineScopedLock sl (e.stateLock);
            e.audioChangedAfterAnalysis = c.objects;
            e.documentGrown = c.groups;
            // Start values are chosen so that a reset and an untouched field look different. With
            // groups only, cancelled stays true, retries 3 and the time 77; when an analysis is
            // asked for they become false, 0 and 0.
            e.regroupRequested = e.regroupMayMeasure = false;
            e.cancelled = true;
            e.analysisRetries = 3;
            e.lastChangeTime = 77;
        }
        clearLog();
        w.stripMode = 6;
        w.layoutSignature = "rows";
        w.applyLink.setVisible (true);
        w.applyLink.setEnabled (true);
        click (w.applyLink);

        const auto lines = userLines();
        ASSERT_EQ (lines.size(), 1u) << c.line;
        EXPECT_NE (lines[0].find (c.line), std::string::npos) << lines[0];
        const ksm::EngineScopedLock sl (e.stateLock);
        // This flag is not seeded with the others. The groups-only case needs it still false here,
        // so the engine thread has to stay stopped and no earlier request may be pending.
        EXPECT_EQ (e.analysisRequested, c.analysis) << c.line;
        EXPECT_EQ (e.regroupRequested, c.regroup) << c.line;
        EXPECT_EQ (e.regroupMayMeasure, c.regroup) << c.line;
        EXPECT_EQ (e.cancelled, ! c.analysis) << c.line;
        EXPECT_EQ (e.analysisRetries, c.analysis ? 0 : 3) << c.line;
        EXPECT_EQ (e.lastChangeTime, c.analysis ? 0 : 77) << c.line;
        EXPECT_FALSE (e.audioChangedAfterAnalysis);
        EXPECT_FALSE (e.documentGrown);
        EXPECT_TRUE (w.layoutSignature.isEmpty());
    }
}

TEST (StripLinks, CancelOutsideListeningStopsTheAnalysisAndStopLogsThePlateButton)
{
    HostWindow doc;
    auto& w = doc.open();
    // Mode 1 is in this list on purpose: without a track it counts as analysis too. Only mode 1
    // together with a track, tried after the loop, is cancelled as live listening.
    for (int mode : { 0, 1, 2, 6 })
    {
        clearLog();
        w.stripMode = mode;
        w.stripTrack = nullptr;
        w.layoutSignature = "rows";
        w.cancelLink.setVisible (true);
        click (w.cancelLink);
        EXPECT_EQ (records ("user: «Отменить» (status strip, analysis)").size(), 1u) << mode;
        EXPECT_TRUE (records ("live listening").empty()) << mode;
        EXPECT_TRUE (w.layoutSignature.isEmpty());
    }
    clearLog();
    w.stripMode = 1;
    w.stripTrack = doc.tracks[0];
    click (w.cancelLink);
    EXPECT_EQ (records ("user: «Отменить» (status strip, live listening)").size(), 1u);
    EXPECT_TRUE (records ("(status strip, analysis)").empty());

    clearLog();
    w.stopLink.setVisible (true);
    click (w.stopLink);
    const auto lines = userLines();
    // Only the first line is fixed here; stopping may log more after it, so the count is left
    // open.
    ASSERT_FALSE (lines.empty());
    EXPECT_NE (lines[0].find ("user: stop analysis (plate button)"), std::string::npos);
}

TEST (RecalculateButton, AClickDisablesTheButtonAndRecalculatesOnce)
{
    HostWindow doc;
    auto& w = doc.open();
    // With the thread stopped, nothing can take the request before the test reads it.
    doc.engine().stopThread (10000);
    doc.cancelRequest();
    w.analysisShown = false;
    clearLog();
    click (w.recalcBtn);
    EXPECT_FALSE (w.recalcBtn.isEnabled());
    EXPECT_TRUE (w.analysisShown);
    {
        const ksm::EngineScopedLock sl (doc.engine().stateLock);
        EXPECT_TRUE (doc.engine().analysisRequested);
    }
    // A second click on the disabled button does nothing more.
    click (w.recalcBtn);
    // The first count shows that recalculation was logged once, the second that neither click
    // logged any other user line.
    EXPECT_EQ (records ("user: recalculate ALL (").size(), 1u);
    EXPECT_EQ (userLines().size(), 1u);
}

TEST (UndoButtons, AStepUndoneOrRedoneRebuildsTheRowsAndNothingToUndoChangesNothing)
{
    HostWindow doc;
    auto& w = doc.open();
    auto& e = doc.engine();
    e.stopThread (10000);
    auto reset = [&] {
        w.refreshNow = w.fitPending = false;
        w.layoutSignature = "rows";
    };
    // No step has been made yet, so this click meets an empty history and must leave all three
    // marks as reset set them.
    reset();
    click (w.undoBtn);
    EXPECT_FALSE (w.refreshNow);
    EXPECT_EQ (w.layoutSignature, "rows");
    EXPECT_FALSE (w.fitPending);

    // The settings are copied out under the lock, changed without it and handed back through
    // setSettings, which makes the step that the undo button then takes back.
    ksm::TrackSettings s;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        s = e.tracks.at (doc.tracks[0]).settings;
    }
    s.trackOff = true;
    e.setSettings (doc.tracks[0], s);
    // Reads the engine anew under the lock at each call, so it shows the state after the latest
    // click and not the copy in s.
    auto trackOff = [&] {
        const ksm::EngineScopedLock sl (e.stateLock);
        return e.tracks.at (doc.tracks[0]).settings.trackOff;
    };
    ASSERT_TRUE (trackOff());

    // The order matters: redo has a step to bring back only after the undo. Undo leaves the track
    // on, redo turns it off again.
    for (auto* b : { &w.undoBtn, &w.redoBtn })
    {
        reset();
        click (*b);
        EXPECT_EQ (trackOff(), b == &w.redoBtn);
        EXPECT_TRUE (w.refreshNow);
        EXPECT_TRUE (w.layoutSignature.isEmpty());
        EXPECT_TRUE (w.fitPending);
    }
    reset();
    // The one step has already been redone, so this click finds nothing and must not ask for a
    // refresh.
    click (w.redoBtn);
    EXPECT_FALSE (w.refreshNow);
}
