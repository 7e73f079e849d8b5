/*
 * Builds the plug-in's editor window, connects its buttons to their action methods and ties it to
 * the host's ARA document. The constructor takes docController from the ARA editor view; when that
 * is null it sets up a reduced window, and later methods check for it before touching the engine.
 * Mouse and key handlers change shared state such as selectedTracks and layoutSignature, which
 * syncSelection() or the next tick turns into visible rows. Repainting is driven by a 60 Hz timer
 * and two display-refresh callbacks. What the constructor registers, the destructor has to undo,
 * including the window count behind the shared look-and-feel.
 */
#include "ui/KestraneEditor.h"

#include "base/BuildInfo.h"
#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "platform/sys/HostType.h"
#include "platform/sys/Seams.h"
#include "ui/ColumnTable.h"
#include "ui/SmoothProgress.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/SpecSlider.h"
#include "ui/look/Theme.h"

namespace ksm
{
int gEditors = 0;

namespace
{
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    void setFlag (juce::Component& c, const char* name) { c.getProperties().set (name, true); }

    void smallPill (juce::Component& c)
    {
        for (auto* name : { "small", "pill", "nolamp", "theme" })
            setFlag (c, name);
    }

    /** The native peer as the window asks it. */
    class NativePeer : public KestraneEditor::PeerAccess
    {
    public:
        // Keeps a reference, so the wrapper is good only as long as this peer lives; peer() makes
        // a new one when the window has moved to another.
        explicit NativePeer (juce::ComponentPeer& p) : peer (p) {}
        juce::StringArray renderingEngines() override { return peer.getAvailableRenderingEngines(); }
        void useRenderingEngine (int index) override { peer.setCurrentRenderingEngine (index); }
        juce::ComponentPeer& peer;
    };
} // namespace

KestraneEditor::KestraneEditor (KestraneProcessor& p)
    : juce::AudioProcessorEditor (p), kplat::ara::EditorExtension (&p), proc (p)
{
    // Comes first because the texts set below are already chosen by language.
    initLanguage();
    // A static hook holding this window's address, so the destructor has to clear it.
    SpecSlider::liveRepaint = [this] { repaintGraphRows(); };

    if (auto* view = getARAEditorView())
    {
        view->addListener (this);
        // The cast gives null when the document controller is not this plug-in's own type. Null
        // stands for "no ARA document" throughout the class.
        docController = dynamic_cast<DocumentController*> (view->getDocumentController());
    }

    log ("editor created build " + juce::String (kBuildTag) + "; ARA editor view: " + (docController != nullptr ? "yes" : "no")
         + " playbackRenderer " + (proc.isPlaybackRenderer() ? "1" : "0") + " editorRenderer "
         + (proc.isEditorRenderer() ? "1" : "0") + " owning '" + logName (resolveOwningTrackInfo (nullptr).name) + "'");

    if (docController != nullptr && docController->getDocument() != nullptr)
        docController->rescanNow();

    // Post-increment: the condition holds for the first open window only. The installation has to
    // come before ksmLaf() is attached below.
    if (gEditors++ == 0)
        installKsmLaf();
    setLookAndFeel (&ksmLaf());
    setOpaque (true);

    // false leaves ownership with this class: listContent is a member and must not be deleted by
    // the viewport.
    listViewport.setViewedComponent (&listContent, false);
    listViewport.setVisible (true);
    addAndMakeVisible (listViewport);
    listViewport.onWheel = [this] { onListWheel(); };

    waitLabel.setJustificationType (juce::Justification::centred);
    // The label lies over the list, and clicks have to reach what is beneath it.
    waitLabel.setInterceptsMouseClicks (false, false);
    waitLabel.setColour (juce::Label::textColourId, juce::Colour (0xd9ffffff));
    waitLabel.setMinimumHorizontalScale (1.0f);
    waitLabel.setFont (juce::Font (18.0f));
    waitLabel.setText (withHostName (trUi ("Ожидаю данные от Samplitude…")), juce::dontSendNotification);
    addAndMakeVisible (waitLabel);
    waitingForData = true;

    recalcBtn.setButtonText (trUi ("Пересчитать"));
    recalcBtn.setTooltip (trUi ("Анализ заново."));
    setFlag (recalcBtn, "main");

    for (auto* name : { "main", "pill", "nolamp", "bypasstab" })
        setFlag (bypassTab, name);
    // The clamp keeps an unexpected theme index inside the three colours. The cast to int64 is
    // needed because an opaque ARGB value does not fit a signed 32-bit int.
    bypassTab.getProperties().set ("tabcol", (juce::int64) bypassTabColour()[(size_t) juce::jlimit (0, 2, themeIndex())]);

    groupBtn.setButtonText (trUi ("Сгруппировать"));
    groupBtn.setTooltip (trUi ("Выбранные дорожки — в одну группу"));
    // Added hidden and fully transparent; syncSelection() fades it in once two tracks are
    // selected.
    listContent.addChildComponent (groupBtn);
    groupBtn.setAlpha (0.0f);
    groupBtn.onClick = [this] { groupAction(); };

    // Brings presses on the list's empty ground to mouseDown(). false excludes presses on the rows
    // inside it, which would otherwise clear the selection they have just made.
    listContent.addMouseListener (this, false);
    setWantsKeyboardFocus (true);
    pairLinks.onClaspBroken = [this] (int group) { claspAction (group); };

    if (docController != nullptr)
    {
        addAndMakeVisible (recalcBtn);
        addAndMakeVisible (bypassTab);
        // The tab must not keep a toggle state of its own: whether bypass is on is read from the
        // engine in updateApplyBtn().
        bypassTab.setClickingTogglesState (false);
        bypassTab.onClick = [this] { bypassAction(); };
        updateApplyBtn();
        recalcBtn.onClick = [this] { recalcAction(); };

        buildColumnLabels();
    }
    else
    {
        // Without a document there is no list and nothing to wait for, so the window gets a fixed
        // size instead of the saved one.
        listViewport.setVisible (false);
        waitLabel.setVisible (false);
        waitingForData = false;
        neededW = 1040;
        neededH = 416;
    }

    // The host resizes the window only where the host may (REAPER), within
    // limits and without a resize corner.
    if (kplat::sys::isReaper())
    {
        setResizable (true, false);
        setResizeLimits (1040, 200, 4000, 3000);
    }
    else
        setResizable (false, false);
    // The saved size is the starting value for the layout and afterwards its lower limit. If
    // 1200x500 was saved and the layout leaves 1100x600, the window needs 1200x600.
    const auto saved = savedSize();
    const int savedW = saved.x, savedH = saved.y;
    if (docController != nullptr)
    {
        neededW = savedW;
        neededH = savedH;
    }
    layoutColumns ({});
    if (docController != nullptr)
    {
        neededW = juce::jmax (neededW, savedW);
        neededH = juce::jmax (neededH, savedH);
    }
    fitToContent (true);
    log ("editor: initial size " + juce::String (getWidth()) + "x" + juce::String (getHeight()) + " (needed "
         + juce::String (neededW) + "x" + juce::String (neededH) + ")");

    buildHeaderButtons();
    // Has to follow setLookAndFeel(), because it writes colours into whichever look-and-feel is
    // attached, and buildHeaderButtons(), whose theme buttons it marks.
    applyThemeColours();

    if (docController == nullptr)
    {
        // buildHeaderButtons() has just made most of these visible, so hiding has to come after
        // it. The theme and language buttons stay usable without a document.
        for (auto* c : std::initializer_list<juce::Component*> { &bypassTab, &undoBtn, &redoBtn, &smallerBtn, &largerBtn })
            c->setVisible (false);
        log (utf8 ("editor: host gave no ARA document -> «ARA не поддерживается» message, audio passes through"));
    }
    else
    {
        buildStripLinks();
    }

    // The callbacks start last, when the components and flags they touch have been set up.
    animVBlank = juce::VBlankAttachment (this, [this] { animVBlankTick(); });
    progressVBlank = juce::VBlankAttachment (this, [this] { progressVBlankTick(); });
    startTimerHz (60);
}

void KestraneEditor::buildColumnLabels()
{
    for (const auto& column : columnTable)
    {
        // Columns without a title get no label, so columnLabels can be shorter than columnTable
        // and its indexes do not match the table's.
        if (*column.title == 0)
            continue;
        auto* label = columnLabels.add (new juce::Label());
        label->setText (trUi (column.title), juce::dontSendNotification);
        label->setTooltip (withHostName (trUi (column.tooltip)));
        label->setFont (juce::Font (14.0f));
        label->setColour (juce::Label::textColourId, juce::Colours::lightgrey);
        label->setBorderSize (juce::BorderSize<int> (0));
        label->setJustificationType (juce::Justification::bottomLeft);
        label->setMinimumHorizontalScale (1.0f);
        // languageAction() finds the column again by this id, whatever language the label shows.
        label->getProperties().set ("col", column.id);
        addAndMakeVisible (label);
    }
}

void KestraneEditor::buildHeaderButtons()
{
    for (int i = 0; i < 3; ++i)
    {
        auto& b = themeBtns[(size_t) i];
        b.setButtonText (trUi (kThemes[(size_t) i].name));
        // The active theme is marked through the "themeOn" property in applyThemeColours(), not by
        // a toggle state.
        b.setClickingTogglesState (false);
        b.setTooltip (trUi ("Тема оформления"));
        smallPill (b);
        // i is captured by value, as the loop variable is gone by the time of the click.
        b.onClick = [this, i] { themeAction (i); };
        addAndMakeVisible (b);
    }

    languageBtn.setButtonText (gEnglish ? "EN" : "RU");
    languageBtn.setClickingTogglesState (false);
    smallPill (languageBtn);
    languageBtn.setTooltip (gEnglish ? juce::String ("Language: English (click for Russian)")
                                     : trUi ("Язык: русский (нажмите — английский)"));
    languageBtn.onClick = [this] { languageAction(); };
    addAndMakeVisible (languageBtn);

    for (auto* b : { &smallerBtn, &largerBtn })
    {
        b->setClickingTogglesState (false);
        smallPill (*b);
        addAndMakeVisible (b);
    }
    smallerBtn.setButtonText (utf8 ("\u2212"));
    largerBtn.setButtonText ("+");
    smallerBtn.setTooltip (trUi ("Окно меньше: по открытым дорожкам"));
    largerBtn.setTooltip (trUi ("Окно больше: показать все открытые дорожки"));
    // Snaps to the content's height if that is more than 8 pixels lower, else takes a step of 84.
    // At a height of 600, content of 400 gives 400, while content of 595 gives 516, since a snap
    // of 5 pixels would hardly be noticed.
    smallerBtn.onClick = [this] { heightStep (contentHeight < getHeight() - 8 ? contentHeight : getHeight() - 84); };
    // The mirror case: at a height of 400, content of 600 gives 600, and content of 405 gives 484.
    largerBtn.onClick = [this] { heightStep (getHeight() + 8 < contentHeight ? contentHeight : getHeight() + 84); };

    for (auto* b : { &undoBtn, &redoBtn })
    {
        b->setClickingTogglesState (false);
        smallPill (*b);
        addAndMakeVisible (b);
    }
    undoBtn.setButtonText (utf8 ("↩"));
    redoBtn.setButtonText (utf8 ("↪"));
    undoBtn.setTooltip (gEnglish ? juce::String ("Undo (Ctrl+Z): groups, reference, lamps, names")
                                 : utf8 ("Отменить (Ctrl+Z): группы, опорная, лампочки, имена"));
    redoBtn.setTooltip (gEnglish ? juce::String ("Redo (Ctrl+Y)") : utf8 ("Вернуть (Ctrl+Y)"));
    // The argument means redo, so false is undo.
    undoBtn.onClick = [this] { undoAction (false); };
    redoBtn.onClick = [this] { undoAction (true); };

}

void KestraneEditor::buildStripLinks()
{
    for (auto* link : { &stopLink, &applyLink, &cancelLink })
    {
        setFlag (*link, "small");
        // Added without being made visible, so no link shows until the strip has a use for it.
        addChildComponent (link);
    }
    stopLink.setButtonText (trUi ("Отменить"));
    stopLink.setTooltip (trUi ("Остановить анализ: прежний результат остаётся без изменений."));
    stopLink.onClick = [this] { stopAction(); };
    applyLink.setButtonText (trUi ("Применить"));
    applyLink.onClick = [this] { applyAction(); };
    cancelLink.setButtonText (trUi ("Отменить"));
    cancelLink.onClick = [this] { cancelAction(); };
}

KestraneEditor::~KestraneEditor()
{
    // No tick may run while the parts it works on are being taken down.
    stopTimer();
    if (! queuedActions.empty())
        log ("editor: " + juce::String ((int) queuedActions.size())
             + " action(s) not carried out: the engine was busy until the window closed");
    if (auto* view = getARAEditorView())
        view->removeListener (this);
    // The hook captured this and would otherwise call into a destroyed window.
    SpecSlider::liveRepaint = nullptr;
    // A later window at this address must not inherit this one's progress glide.
    forgetSmoothP (&stripProgress);

    // The rows go from last to first while the look-and-feel and the viewport are still in place.
    while (! rows.isEmpty())
        rows.removeLast();
    rows.clear (true);

    // Detached before the components are destroyed, and the default is reset only by the last
    // window, since others may still be drawing with the shared look.
    setLookAndFeel (nullptr);
    if (--gEditors == 0)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    log ("editor destroyed");
    // listContent is a member the viewport only points to, so it is detached before the members
    // are destroyed in turn.
    listViewport.setViewedComponent (nullptr, false);
}

std::array<juce::Component*, 3> KestraneEditor::tipThemeButtons() const
{
    // The cast removes just the const that this method adds; the buttons stay owned by the window.
    auto& b = const_cast<std::array<GlassBtn, 3>&> (themeBtns);
    return { &b[0], &b[1], &b[2] };
}

KestraneEditor::PeerAccess* KestraneEditor::peer()
{
    // A peer access set from elsewhere takes precedence over the native one. The result belongs to
    // the window and may be replaced at a later call, so fetch it anew instead of keeping it.
    if (peerSeam != nullptr)
        return peerSeam.get();
    auto* native = getPeer();
    if (native == nullptr)
        return nullptr;
    // The wrapper is reused while the native peer is the same object. Its address is compared
    // because a window can be given a new peer when it is attached again.
    if (auto* wrapped = dynamic_cast<NativePeer*> (nativePeer.get()); wrapped == nullptr || &wrapped->peer != native)
        nativePeer = std::make_unique<NativePeer> (*native);
    return nativePeer.get();
}

void KestraneEditor::visibilityChanged()
{
    const bool showing = isShowing();
    // Only the change from hidden to showing counts; repeated calls while the window is showing
    // must not make the list jump.
    if (showing && ! wasShowing)
        focusShown = false;
    wasShowing = showing;
}

void KestraneEditor::parentHierarchyChanged()
{
    // Without a peer nothing is decided, and engineChosen stays false so that a later call can
    // still choose.
    auto* p = peer();
    if (p == nullptr)
        return;

    if (! engineChosen)
    {
        const auto engines = p->renderingEngines();
        const int software = engines.indexOf ("Software Renderer");
        // indexOf() gives -1 when there is no such engine; the peer then keeps its default.
        if (software >= 0)
            p->useRenderingEngine (software);
        log ("editor peer engines: " + engines.joinIntoString (",") + " -> using " + (software >= 0 ? "software" : "default"));
        engineChosen = true;
    }

    if (neededW > 0 && neededH > 0)
    {
        // Tolerates a host window up to 16 pixels short, but never narrower than 1040 or lower
        // than 150. A needed 1200x416 accepts 1184x400; a needed width of 1040 accepts no less
        // than 1040.
        const int okW = juce::jmax (neededW, 1056) - 16, okH = juce::jmax (neededH, 166) - 16;
        if (getWidth() >= okW && getHeight() >= okH)
            return;
        log ("editor: host attached at " + juce::String (getWidth()) + "x" + juce::String (getHeight()) + utf8 (" — fitting to ")
             + juce::String (neededW) + "x" + juce::String (neededH));
        fitToContent (true);
    }
}

void KestraneEditor::mouseDown (const juce::MouseEvent& e)
{
    // A press on empty ground clears the row selection. The y test applies to the window alone,
    // because event coordinates are relative to the component that was hit.
    if (e.eventComponent == &listContent || (e.eventComponent == this && e.y >= 92))
    {
        if (! selectedTracks.empty())
        {
            selectedTracks.clear();
            selectionAnchor = nullptr;
            syncSelection();
        }
        return;
    }
    // What remains is the top left area, up to x 519 and y 79. The strip from 80 to 91 reacts to
    // nothing.
    if (e.eventComponent != this || e.y > 79 || e.x > 519)
        return;

    // Shift counts if either the event or the live keyboard state reports it, so the gesture works
    // when just one of them has it.
    const bool eventShift = e.mods.isShiftDown();
    const bool liveShift = juce::ModifierKeys::currentModifiers.isShiftDown();
    if (! eventShift && ! liveShift)
    {
        logoFlash = 1.0f;
        repaint();
        return;
    }
    if (docController == nullptr)
    {
        log ("TEST MODE gesture: shift-click received, no ARA document, wave not started");
        return;
    }
    auto& engine = docController->engine;
    // exchange() returns the previous state, so wasOn true means the test has just been switched
    // off, and its counter then starts from zero next time.
    const bool wasOn = engine.testOutput.exchange (! engine.testOutput.load());
    if (wasOn)
        engine.testCounter.store (0);
    log (juce::String ("TEST MODE gesture: shift-click received, eventShift ") + (eventShift ? "1" : "0") + " liveShift "
         + (liveShift ? "1" : "0") + ", flag now " + (wasOn ? "OFF" : "ON")
         + ". While the plugin is called: stereo clears output channel 1; a mono instance clears its only output. A host "
           "bypass that does not call the plugin cannot be muted.");
    repaint();
}

bool KestraneEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    // Command is Ctrl on Windows. Ctrl+Z undoes; Ctrl+Y and Ctrl+Shift+Z redo. The key counts as
    // handled even when there is nothing to undo, so it is not passed on.
    if (mods.isCommandDown() && (code == 'Y' || code == 'y' || code == 'Z' || code == 'z'))
    {
        undoAction (code == 'Y' || code == 'y' || mods.isShiftDown());
        return true;
    }

    const bool plain = ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown();
    if (code != juce::KeyPress::escapeKey || ! plain)
        return false;
    // One Esc undoes one layer: the palette first, the row selection on the next press. With
    // neither present, false lets the key travel on.
    if (palette != nullptr)
    {
        closePalette();
        return true;
    }
    if (selectedTracks.empty())
        return false;
    selectedTracks.clear();
    selectionAnchor = nullptr;
    syncSelection();
    return true;
}

void KestraneEditor::undoAction (bool redo)
{
    // If the engine reports that nothing was undone or redone, the window is left as it is.
    if (docController == nullptr || ! docController->engine.undoRedo (redo))
        return;
    // The next tick takes a snapshot and rebuilds every row, then fits.
    refreshNow = true;
    layoutSignature = {};
    fitPending = true;
    repaint();
}

void KestraneEditor::progressVBlankTick()
{
    if (docController == nullptr)
        return;
    if (analysisShown)
    {
        // Repaints only the band around the centred progress area. A width of 1040 gives m = 640,
        // s = 240 and a band from 216 to 824; a width of 500 gives s = 40 and 16 to 484. The
        // limits keep it inside narrow windows.
        const int W = getWidth(), m = juce::jmin (W, 640), s = (W - m + 80) / 2;
        const int x0 = juce::jmax (s - 24, 0), x1 = juce::jmin (W, s + m - 56);
        if (x1 - x0 > 0 && getHeight() > 0)
            repaint (x0, 0, x1 - x0, getHeight());
    }
    else if (listRepaint)
        listViewport.repaint();
}

void KestraneEditor::animVBlankTick()
{
    if (rowsAnimating)
        animStep();
}

void KestraneEditor::repaintGraphRows()
{
    // rows mixes several row types, so the cast picks the graph rows; those not showing are spared
    // the work.
    for (auto* r : rows)
        if (auto* spec = dynamic_cast<SpecRow*> (r); spec != nullptr && spec->isShowing())
            spec->repaint();
}

void KestraneEditor::onListWheel()
{
    // The list moves under a still pointer, so the tip and the graph readouts would refer to a
    // place that is no longer there.
    tipWindow.hideTip();
    for (auto* r : rows)
        if (auto* spec = dynamic_cast<SpecRow*> (r); spec != nullptr && spec->readoutShown)
        {
            spec->readoutShown = false;
            ++spec->moveCount;
            spec->repaint();
        }
}

void KestraneEditor::updateApplyBtn()
{
    // Without a document the tab shows as off. The state is read from the engine each time, so
    // this may be called at any moment to bring the tab into line.
    const bool off = docController != nullptr && docController->engine.globalApplyOff.load();
    const auto text = trUi ("Байпас");
    if (bypassTab.getButtonText() != text)
    {
        bypassTab.setButtonText (text);
        bypassTab.repaint();
    }
    bypassTab.setTooltip (off ? trUi ("Байпас включён: звучит исходный сигнал.") : trUi ("Байпас выключен: звучит обработка."));
    bypassTab.glowTarget = off ? 1.0f : 0.0f;
    // The timer is started only when the glow still has a visible way to go; otherwise each call
    // would wake it for nothing.
    if (std::abs (bypassTab.glow - bypassTab.glowTarget) > 0.001f)
        bypassTab.startTimerHz (60);
    bypassTab.setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff4eef3));
}

void KestraneEditor::applyThemeColours()
{
    // Clamped because the index is used on the colour tables and on three buttons.
    const int t = juce::jlimit (0, 2, themeIndex());
    bypassTab.getProperties().set ("tabcol", (juce::int64) bypassTabColour()[(size_t) t]);
    bypassTab.repaint();
    for (int i = 0; i < 3; ++i)
    {
        themeBtns[(size_t) i].getProperties().set ("themeOn", i == t);
        themeBtns[(size_t) i].repaint();
    }
    // These colours go into the look-and-feel that the open windows share, so they also reach
    // combo boxes and menus outside this window. With another kind of look-and-feel they are left
    // unset.
    if (auto* laf = dynamic_cast<juce::LookAndFeel_V4*> (&getLookAndFeel()))
    {
        const juce::Colour control (kThemes[(size_t) t].controlColour);
        laf->setColour (juce::ComboBox::backgroundColourId, control);
        laf->setColour (juce::PopupMenu::backgroundColourId, control);
        laf->setColour (juce::TextButton::buttonColourId, control);
    }
    updateApplyBtn();
}
} // namespace ksm
