// The window's construction and lifetime, its keys and clicks, and what it
// does when the host attaches it to a native peer.
#include "tests/ui/WindowFixture.h"

#include "base/Language.h"
#include "platform/sys/HostType.h"
#include "ui/ColumnTable.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/SpecSlider.h"
#include "ui/rows/DecisionTips.h"

namespace
{
using namespace ksmtest::window;
using ksm::KestraneEditor;

// Returns a copy made while stateLock is held. The lock ends with the call, so the caller may read
// the result freely, but it does not follow later changes to the track.
ksm::TrackSettings settingsOf (ksm::AlignmentEngine& e, ksm::ARARegionSequence* track)
{
    const ksm::EngineScopedLock sl (e.stateLock);
    return e.tracks.at (track).settings;
}

/** A peer that offers the given engines and records the one chosen. */
struct FakePeer : KestraneEditor::PeerAccess
{
    explicit FakePeer (juce::StringArray e) : engines (std::move (e)) {}
    juce::StringArray renderingEngines() override { return engines; }
    void useRenderingEngine (int index) override { chosen = index; }
    juce::StringArray engines;
    // Stays -1 until useRenderingEngine is called, so a test can tell "nothing chosen" from a
    // choice of index 0.
    int chosen = -1;
};
} // namespace

TEST (WindowOpening, WithoutAnAraDocumentOnlyTheThemeAndLanguageButtonsShow)
{
    // The counts of log lines below are exact, so lines left by earlier tests must go first.
    ksmtest::clearLog();
    ksm::KestraneProcessor processor;
    auto w = std::make_unique<KestraneEditor> (processor);

    EXPECT_EQ (w->docController, nullptr);
    std::vector<juce::Component*> visible;
    for (auto* c : w->getChildren())
        if (c->isVisible())
            visible.push_back (c);
    const std::vector<juce::Component*> expected { &w->themeBtns[0], &w->themeBtns[1], &w->themeBtns[2], &w->languageBtn };
    // Equal sizes plus the lookup of each expected button make the two sets the same, whatever the
    // order of the children.
    EXPECT_EQ (visible.size(), expected.size());
    for (auto* c : expected)
        EXPECT_TRUE (std::find (visible.begin(), visible.end(), c) != visible.end());
    EXPECT_TRUE (w->columnLabels.isEmpty());
    EXPECT_EQ (w->stopLink.getParentComponent(), nullptr);
    EXPECT_FALSE (w->waitingForData);
    EXPECT_EQ (std::make_pair (w->neededW, w->neededH), std::make_pair (1040, 416));
    EXPECT_EQ (records ("editor: host gave no ARA document -> «ARA не поддерживается» message, audio passes through").size(), 1u);
    EXPECT_EQ (records ("ARA editor view: no").size(), 1u);

    // Undo is used and does nothing; the refresh still runs without a snapshot.
    EXPECT_TRUE (w->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    // The key was used, but no step was taken, so no rebuild is asked for.
    EXPECT_FALSE (w->refreshNow);
    // Set by hand so that the timer callback has a refresh to do. The snapshot count must still
    // stay at 0, as there is no document to read.
    w->refreshNow = true;
    w->timerCallback();
    EXPECT_EQ (w->snapshotCount, 0);

    // A Shift+click on the wordmark is only logged.
    w->mouseDown (pressAt (*w, 40, 40, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (records ("TEST MODE gesture: shift-click received, no ARA document, wave not started").size(), 1u);
}

TEST (WindowOpening, OnADocumentItWaitsForTheHostAndBuildsTheColumnLabels)
{
    HostWindow doc;
    // Building the fixture may already have logged this line, so the test compares the count
    // before and after open() instead of expecting a fixed number.
    const auto walksBefore = records ("document changed: 3 track(s)").size();
    auto& w = doc.open();
    EXPECT_EQ (records ("document changed: 3 track(s)").size(), walksBefore + 1) << "opening shows the engine the document at once";

    ASSERT_EQ (w.docController, &doc.controller());
    EXPECT_TRUE (w.waitingForData);
    EXPECT_TRUE (w.waitLabel.isVisible());
    EXPECT_TRUE (w.waitLabel.getText().contains (ksm::hostNameRu()));
    // The expected text goes through the same translation and host name calls as the window's, so
    // the check does not depend on the language or host left set in this process.
    EXPECT_EQ (w.waitLabel.getText(), ksm::withHostName (ksm::trUi ("Ожидаю данные от Samplitude…")));
    EXPECT_TRUE (w.recalcBtn.isVisible() && w.bypassTab.isVisible());
    EXPECT_FALSE (w.stopLink.isVisible() || w.applyLink.isVisible() || w.cancelLink.isVisible());

    // Eight labels: the confidence column has no title.
    ASSERT_EQ (w.columnLabels.size(), 8);
    std::vector<juce::int64> ids;
    for (auto* label : w.columnLabels)
        ids.push_back ((juce::int64) label->getProperties()["col"]);
    // The ids are compared in the order of the labels, which is not numeric: 4 comes after 9, and
    // 13 before 11.
    EXPECT_EQ (ids, (std::vector<juce::int64> { 1, 2, 5, 7, 9, 4, 13, 11 }));

    // The build name is part of the expected text, so changing it in the editor means changing it
    // here too.
    EXPECT_EQ (records ("editor created build 2026-12-14-r3-kit10y; ARA editor view: yes playbackRenderer 1 editorRenderer 1 owning 'Track 1'").size(),
               1u);
    EXPECT_EQ (records ("editor: initial size ").size(), 1u);
}

TEST (WindowOpening, TheWaitingTextNamesTheRunningHost)
{
    // The override is process-wide and must be in place before the window is opened, because the
    // waiting text is checked straight after open().
    kplat::sys::setHostTypeOverride (juce::PluginHostType::AppleLogic);
    ksm::resetHostName(); // an earlier window of the process named its host already
    {
        HostWindow doc;
        // Passing false selects Russian. It must come before open() so that the window builds its
        // texts in that language.
        const ScopedLanguage russian (false);
        auto& w = doc.open();
        EXPECT_EQ (w.waitLabel.getText(), juce::String::fromUTF8 ("Ожидаю данные от Logic…"));
    }
    // The block above has ended, so the window and the language guard are gone before the real
    // host type returns. The second reset drops the name remembered under the override, which
    // later tests would otherwise see.
    kplat::sys::setHostTypeOverride (std::nullopt);
    ksm::resetHostName();
}

TEST (WindowOpening, TwoWindowsShareTheLookUntilTheLastCloses)
{
    HostWindow doc;
    // Checked before any window is open. It also fails if an earlier test left the look installed.
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &ksm::ksmLaf());
    doc.open (0);
    doc.open (1);
    EXPECT_EQ (ksm::gEditors, 2);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &ksm::ksmLaf());
    EXPECT_TRUE ((bool) ksm::SpecSlider::liveRepaint);

    doc.close (0);
    // The repaint hook and the look follow different rules: the first close clears the hook, while
    // the look stays until gEditors falls to 0.
    EXPECT_FALSE ((bool) ksm::SpecSlider::liveRepaint) << "closing either window clears the hook";
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &ksm::ksmLaf());
    doc.close (1);
    EXPECT_EQ (ksm::gEditors, 0);
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &ksm::ksmLaf());
    EXPECT_EQ (records ("editor destroyed").size(), 2u);
}

TEST (WindowKeys, UndoAndRedoKeysStepTheEngineAndAskForARebuild)
{
    HostWindow doc;
    auto& w = doc.open();
    auto& e = doc.engine();
    auto s = settingsOf (e, doc.tracks[0]);
    s.trackOff = true;
    // This change is the one entry that the first undo below takes back.
    e.setSettings (doc.tracks[0], s);

    const auto cmd = juce::ModifierKeys::commandModifier;
    // The order of the rows matters, since each starts from the undo state the last one left.
    // trackOff begins true, then goes false, true, true (the redo list is empty), false, true. The
    // last two rows use capital letters without Shift, so the letter's case must not matter.
    const struct
    {
        juce::KeyPress key;
        bool steps;
        bool trackOffAfter;
    } steps[] = {
        { juce::KeyPress ('z', cmd, 0), true, false },                                            // undo
        { juce::KeyPress ('z', cmd | juce::ModifierKeys::shiftModifier, 0), true, true },         // redo
        { juce::KeyPress ('y', cmd, 0), false, true },                                            // nothing left to redo
        { juce::KeyPress ('Z', cmd, 0), true, false },                                            // undo again
        { juce::KeyPress ('Y', cmd, 0), true, true },                                             // redo
    };
    for (const auto& step : steps)
    {
        // The three fields are set to the opposite of what a step writes, so a key that steps and
        // a key that does not give different results. A step empties the layout signature, which
        // forces the rows to be laid out again.
        w.refreshNow = false;
        w.fitPending = false;
        w.layoutSignature = "rows";
        // True in the third row as well: the shortcut is used even when there is nothing to redo.
        EXPECT_TRUE (w.keyPressed (step.key));
        EXPECT_EQ (w.refreshNow, step.steps);
        EXPECT_EQ (w.fitPending, step.steps);
        EXPECT_EQ (w.layoutSignature.isEmpty(), step.steps);
        EXPECT_EQ (settingsOf (e, doc.tracks[0]).trackOff, step.trackOffAfter);
    }
    // Without the command key the letter is not taken, so it can go on to another handler.
    EXPECT_FALSE (w.keyPressed (juce::KeyPress ('z', 0, 0)));
}

TEST (WindowKeys, EscapeClosesThePopupFirstThenClearsTheSelection)
{
    HostWindow doc;
    auto& w = doc.open();
    w.selectedTracks = { doc.tracks[0], doc.tracks[1] };
    w.selectionAnchor = doc.tracks[0];
    // The popup's state is put together by hand: the palette, its catcher as a child, and a
    // dismiss callback. The callback is empty but set, so the test can see Escape clear it.
    w.palette = std::make_unique<ksm::ColourPalette>();
    w.addAndMakeVisible (w.paletteCatcher);
    w.paletteCatcher.onDismiss = [] {};
    const juce::KeyPress escape (juce::KeyPress::escapeKey);

    EXPECT_TRUE (w.keyPressed (escape));
    EXPECT_TRUE (w.palette->closing);
    EXPECT_EQ (w.paletteCatcher.getParentComponent(), nullptr);
    EXPECT_FALSE ((bool) w.paletteCatcher.onDismiss);
    // The first Escape deals with the popup alone. The palette object also stays alive, as it
    // still has to fade.
    EXPECT_EQ (w.selectedTracks.size(), 2u);
    const double started = w.palette->fadeStart;
    // Time must move here, or a fade started again by the second Escape would have the same
    // fadeStart and go unnoticed.
    doc.clock.clock.advance (50);
    EXPECT_TRUE (w.keyPressed (escape)) << "a second Escape while it fades is used";
    EXPECT_EQ (w.palette->fadeStart, started);

    // Removing the palette stands for the end of the fade. From here Escape reaches the selection.
    w.palette.reset();
    // Shift+Escape is a different key press and is refused, leaving the selection for the plain
    // Escape on the next line.
    EXPECT_FALSE (w.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (w.keyPressed (escape));
    EXPECT_TRUE (w.selectedTracks.empty());
    EXPECT_EQ (w.selectionAnchor, nullptr);
    // With no popup and no selection left, Escape is not used and may pass on.
    EXPECT_FALSE (w.keyPressed (escape));
}

TEST (WindowClicks, OnlyAPressOnTheListOrBelowTheHeaderClearsTheSelection)
{
    HostWindow doc;
    auto& w = doc.open();
    // The header limit is y 92 on the window itself: 85 keeps the selection and 92 clears it. On
    // the list content even y 5 clears it, while a press that belongs to a button never counts,
    // though 100 is past the limit.
    const struct
    {
        juce::Component* target;
        int y;
        bool clears;
    } presses[] = { { &w, 85, false }, { &w, 92, true }, { &w.listContent, 5, true }, { &w.recalcBtn, 100, false } };
    for (const auto& p : presses)
    {
        w.selectedTracks = { doc.tracks[0] };
        w.mouseDown (pressAt (*p.target, 600, p.y));
        EXPECT_EQ (w.selectedTracks.empty(), p.clears) << "y " << p.y;
    }
}

TEST (WindowClicks, ShiftClicksOnTheWordmarkSwitchTheTestOutputOnAndOff)
{
    HostWindow doc;
    auto& w = doc.open();
    auto& e = doc.engine();
    // A value other than 0 shows that switching on leaves the counter alone and switching off sets
    // it to 0.
    e.testCounter = 7;

    w.mouseDown (pressAt (w, 100, 40, juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE (e.testOutput.load());
    EXPECT_EQ (e.testCounter.load(), 7);
    // 519 still lies on the wordmark, and the press at 520 further down does not.
    w.mouseDown (pressAt (w, 519, 79, juce::ModifierKeys::shiftModifier));
    EXPECT_FALSE (e.testOutput.load());
    EXPECT_EQ (e.testCounter.load(), 0);

    // The event carries Shift while the live keyboard state does not, so the switch must go by the
    // event's own modifiers.
    const auto lines = records ("TEST MODE gesture: shift-click received, eventShift 1 liveShift 0, flag now ");
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_NE (lines[0].find ("flag now ON. While the plugin is called"), std::string::npos);
    EXPECT_NE (lines[1].find ("flag now OFF."), std::string::npos);

    // A plain click ripples the wordmark; one outside it does nothing.
    w.mouseDown (pressAt (w, 520, 40));
    EXPECT_EQ (w.logoFlash, 0.0f);
    w.mouseDown (pressAt (w, 100, 40));
    EXPECT_EQ (w.logoFlash, 1.0f);
    EXPECT_FALSE (e.testOutput.load());
}

TEST (WindowPeer, AHostAttachingItTooSmallGetsItFittedOnce)
{
    HostWindow doc;
    auto& w = doc.open();
    // The needed height is 300. A height of 284 is 16 short and is left alone; 283 is 17 short and
    // is fitted. Width 1035 is fitted although it exceeds the needed 1000, and 1040 passes.
    const struct
    {
        int w, h;
        bool fits;
    } attaches[] = { { 1035, 400, true }, { 1040, 284, false }, { 1040, 283, true } };
    w.peerSeam = std::make_unique<FakePeer> (juce::StringArray());
    for (const auto& a : attaches)
    {
        ksmtest::clearLog();
        w.setSize (a.w, a.h);
        // Set after setSize, so that nothing done during the resize can replace the values the
        // attach is to see.
        w.neededW = 1000;
        w.neededH = 300;
        w.parentHierarchyChanged();
        const auto line = "editor: host attached at " + std::to_string (a.w) + "x" + std::to_string (a.h) + " — fitting to 1000x300";
        EXPECT_EQ (records (line).size(), a.fits ? 1u : 0u) << a.w << "x" << a.h;
        // The log names the needed 1000x300, but the window ends 1040 wide: the width does not go
        // down to the needed 1000.
        if (a.fits)
            EXPECT_EQ (std::make_pair (w.getWidth(), w.getHeight()), std::make_pair (1040, 300));
        else
            EXPECT_EQ (std::make_pair (w.getWidth(), w.getHeight()), std::make_pair (a.w, a.h));
    }
}

TEST (WindowPeer, TheSoftwareRendererIsChosenOncePerWindow)
{
    HostWindow doc;
    auto& w = doc.open (0);
    // The window owns the peer through peerSeam. The raw pointer is kept to read the choice, and
    // is good only while the window holds that peer.
    auto* peer = new FakePeer ({ "OpenGL Renderer", "Software Renderer" });
    w.peerSeam.reset (peer);
    w.parentHierarchyChanged();
    // Index 1 is the place of "Software Renderer" in the offered list.
    EXPECT_EQ (peer->chosen, 1);
    EXPECT_TRUE (w.engineChosen);
    w.parentHierarchyChanged();
    EXPECT_EQ (records ("editor peer engines: OpenGL Renderer,Software Renderer -> using software").size(), 1u);

    auto& other = doc.open (1);
    other.peerSeam = std::make_unique<FakePeer> (juce::StringArray { "Direct2D" });
    snapshotTick (other); // a snapshot tick asks again while no engine is chosen
    EXPECT_EQ (records ("editor peer engines: Direct2D -> using default").size(), 1u);
    // The shorter prefix matches the lines of both windows. Two in all means that the first
    // window's second attach logged nothing, under any engine name.
    EXPECT_EQ (records ("editor peer engines:").size(), 2u);
}
