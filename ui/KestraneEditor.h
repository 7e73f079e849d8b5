#pragma once

#include "platform/ara/Roles.h"
#include "shell/DocumentController.h"
#include "shell/KestraneProcessor.h"
#include "ui/look/ClickCatcher.h"
#include "ui/look/ColourPalette.h"
#include "ui/look/Fades.h"
#include "ui/look/GlassBtn.h"
#include "ui/Globals.h"
#include "ui/rows/DecisionTips.h"
#include "ui/rows/GroupFolderRow.h"
#include "ui/rows/LRRow.h"
#include "ui/rows/ObjectStrip.h"
#include "ui/rows/PairLinks.h"
#include "ui/rows/SpecRow.h"
#include "ui/rows/TrackRow.h"
#include "ui/look/SmoothViewport.h"
#include "ui/look/TextLinkButton.h"
#include "ui/look/TipFree.h"
#include "ui/look/TrackColours.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace ksm
{
/** Number of open windows in the process. The first installs the window's
    look and feel as the Desktop's default; the last removes it. Message thread. */
extern int gEditors;

/** The plug-in window. On an ARA document it follows the document's engine
    at 60 Hz and shows its track list and status strip; outside ARA it shows
    only the theme and language buttons over a note that the plug-in works as
    an ARA plug-in only. Message thread: every member, unless it says otherwise. */
class KestraneEditor : public juce::AudioProcessorEditor,
                       public kplat::ara::EditorExtension,
                       public juce::Timer,
                       public kplat::ara::EditorView::Listener,
                       public TipHost
{
public:
    /** A track's key: its region sequence, used only as a key. */
    using TrackKey = ARARegionSequence*;
    using Status = AlignmentEngine::Status;

    /** What the window asks of its native peer. Headless there is none, so a
        test stands one in through peerSeam. */
    struct PeerAccess
    {
        virtual ~PeerAccess() = default;
        /** The peer's rendering engines by name. */
        virtual juce::StringArray renderingEngines() = 0;
        /** Switches the peer to the engine of that index. */
        virtual void useRenderingEngine (int index) = 0;
    };

    /** The window's decision about its own host track. */
    struct OwningTrack
    {
        /** The decided track; null when nothing decided. */
        TrackKey key = nullptr;
        /** Its name, and the rule that decided (both empty when undecided). */
        juce::String name, source;
        /** Distinct tracks the instance's three ARA roles name, and their names in the order met. */
        int count = 0;
        juce::StringArray names;
        /** Several candidates were named and neither the host's track name nor its colour picked one. */
        bool unresolved = false;
    };

    /** The statics of fitToContent, shared by every window of the process:
        a fit is running, the times of the resizes fits made in the last 5 s,
        and the time of the last loop-stop line (milliseconds of the clock seam). */
    struct FitLoop
    {
        bool inFit = false;
        std::vector<double> times;
        double lastLog = -1.0e15;
    };
    static FitLoop fitLoop;

    /** The repeat suppression of the host-selection log, shared by every
        window: the last line and when it was written (milliseconds of the
        clock seam), the lines held back since, and the selection last heard. */
    struct SelectionLog
    {
        juce::String lastText;
        double lastMs = 0.0;
        int repeats = 0;
        HostSel lastSel;
    };
    static SelectionLog selectionLog;

    /** Builds the window on the processor; finds the document controller
        through the processor's ARA editor view. */
    explicit KestraneEditor (KestraneProcessor& processor);
    ~KestraneEditor() override;

    //==========================================================================
    // Framework callbacks

    /** A press on the empty list or below the header clears the selection; a
        click on the wordmark ripples it, with Shift it switches the test output. */
    void mouseDown (const juce::MouseEvent&) override;
    /** Re-arms the scroll to the focus track each time the window shows again. */
    void visibilityChanged() override;
    /** With a native peer: chooses the rendering engine once, and fits a window
        the host attached smaller than it needs. */
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    /** Undo, redo and Escape; true when the key was used. */
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    /** The window's ARA side. */
    kplat::ara::EditorExtension& getARAClientExtensions() noexcept { return *this; }
    /** The 60 Hz refresh: meters, animations, fades and play position on every
        tick, an engine snapshot every 16th tick or after an action. */
    void timerCallback() override;
    /** The host's view selection. */
    void onNewSelection (const kplat::ara::ViewSelection&) override;

    juce::Component* tipListContent() const override { return const_cast<juce::Component*> (&listContent); }
    std::array<juce::Component*, 3> tipThemeButtons() const override;
    juce::Component* tipRecalcButton() const override { return const_cast<GlassBtn*> (&recalcBtn); }
    juce::Component* tipBypassTab() const override { return const_cast<GlassBtn*> (&bypassTab); }

    //==========================================================================
    // Refresh

    /** Ends a row drag without a drop: no drop line, target or rectangle, the normal cursor. */
    void cancelRowDrag();
    /** One step of the graph rows' open and close animation, then a layout. */
    void animStep();
    /** Takes an accepted snapshot: drops, orders and colours the list, decides
        the analysis state, writes the status strip, folds around an analysis. */
    void intake (const Status& status, TrackList& list);
    /** The status strip, the recalculation watch, the summary and the waiting text. */
    void updateStatusStrip (const Status& status, const TrackList& list);
    /** Rebuilds the rows when the list's structure changed, else updates them;
        then lays out and fits. */
    void updateRows (TrackList& list);
    /** gGroupRef for every hand group of the list. */
    static void rebuildGroupRef (const TrackList& list);
    /** The rectangle of the status strip in window coordinates; may be empty. */
    juce::Rectangle<int> statusStripArea() const;
    /** Repaints the status strip when it is not empty. */
    void repaintStatusStrip();
    /** The bodies of the two vertical-blank callbacks. */
    void progressVBlankTick();
    void animVBlankTick();
    /** Repaints every showing graph row; the limit slider calls it while a limit changes. */
    void repaintGraphRows();
    /** Before the list scrolls on a wheel: the tooltip and the graph rows' hover readouts go. */
    void onListWheel();

    //==========================================================================
    // Layout, size, buttons

    /** The list's columns and the size it needs. */
    void layoutColumns (const TrackList& list);
    /** Fits the window to what the list needs, within the screen. */
    void fitToContent (bool initial);
    /** x of the large Recalculate button of width d + 38 left of the Bypass tab at bx. */
    static int recalcButtonX (int bx, int d);
    /** The screen area the window fits into (1920 x 1080 without a display). */
    juce::Rectangle<int> screenArea() const;
    /** The size saved in window.txt, or 720 x 320 (userHeight set when valid); only a regular
        file of at most 1 MiB is read. Message thread. */
    juce::Point<int> savedSize();
    /** The size a window.txt text holds, each side held to 16384 px; none unless it is two
        blank-separated numbers of at least 600 and 200. Linear in the text; any thread. */
    static std::optional<juce::Point<int>> sizeInText (const juce::String& text);
    /** Writes window.txt with a width and height. */
    static void writeWindowSize (int w, int h);
    /** The Bypass tab's text, tooltip and lamp. */
    void updateApplyBtn();
    /** The theme's button properties and control colours. */
    void applyThemeColours();

    //==========================================================================
    // Host selection, own track, folders (called at their place in the refresh)

    /** The window's own host track, from this instance's ARA roles and the
        host's track name and colour; the snapshot (may be null) gives the candidates. */
    OwningTrack resolveOwningTrackInfo (const TrackList* snapshot) const;
    /** The first focus step of a snapshot; the track it found, or null. */
    TrackKey focusStep (const TrackList& list);
    /** The focus step after the rows are laid out: own and focus track, its
        log line, the scroll to the focus row. */
    void focusAfterRows();
    /** Brings the group folders in line with the list. */
    void syncFoldGroups (const TrackList& list, TrackKey focus);
    /** The track sits under a folder header: a folder track whose group has a folder. */
    bool folderMember (const TrackState& t) const;
    /** A collapsed folder hides this track's rows. */
    bool folderCollapsed (const TrackState& t) const;
    /** A click on track row `key` with these modifiers: plain, Cmd/Ctrl toggle, Shift range. */
    void selectRow (TrackKey key, juce::ModifierKeys mods);
    /** The selection's marks and the group button. */
    void syncSelection();
    /** Asks the host to move its play cursor, seconds. */
    void seekHost (double seconds);

    //==========================================================================
    // Row callbacks (wired on every snapshot)

    void settingsChanged (TrackKey key, const TrackSettings& settings);
    /** A new trim from the row's readout or wheel, or from an L/R row's slider; never waits. */
    void trimChanged (TrackKey key, TrackRow& row, float trim);
    /** Processing of the track's group off (true) or on; grouping unchanged. */
    void bypassChanged (TrackKey key, bool off);
    /** Folded -> open, graphs closed -> open, open -> folded; the row stays in place. */
    void expandTrack (TrackKey key, TrackRow& row);
    void focusOn (TrackKey key);
    /** The spectral correction off (negative code) or on. */
    void spectrumSwitched (TrackKey key, TrackRow& row, int code);
    void graphViewChanged (TrackKey key, double t0, double t1);
    void stripViewChanged (TrackKey key, double lo, double hi);
    void objectClicked (TrackKey key, const void* object, double seconds);
    /** Copies one object's analysis and correction to every other object of its track. */
    void applyToAll (TrackKey key, const void* object);
    /** Keeps a row whose wheel target changed in view. */
    void followWheel (TrackKey key, TrackRow* row);

    // Row callbacks whose handlers come with the menus, colours and hand grouping.
    void openPalette (TrackRow& row, bool toRight, juce::Component* anchor);
    void rowDragged (TrackKey key, TrackRow& row, const juce::MouseEvent& e, int phase);
    void buildGroupMenu (TrackKey key, juce::PopupMenu& menu);
    bool groupMenuPick (TrackKey key, int id);

    // The track menu's actions and the colour popup's answers.
    /** The engine's track list to look at: a copy taken now when the state lock is free, else
        the one the engine kept last. False without an engine or any copy. Never waits.
        Message thread. */
    bool snapshotList (TrackList& list);
    /** Runs an action that writes what it read from the track list (whole settings copies, a
        new group's number) on the engine's list as it is: at once when the state lock is free
        and no earlier action waits, else at the first tick that gets the lock, in order. The
        window never waits for the engine. Message thread. */
    void onCurrentList (std::function<void (TrackList&)> action);
    /** The queued actions, each on a list taken then, while the state lock is free. Message thread. */
    void runQueuedActions();
    /** Actions waiting for the state lock, oldest first. */
    std::vector<std::function<void (TrackList&)>> queuedActions;
    /** Stores a track colour (ARGB, 0 automatic) in the engine and shows it in every row of the track at once. */
    void applyTrackColour (TrackKey key, juce::uint32 colour);
    /** The colour popup's close step: the click catcher goes and the popup fades out. */
    void closePalette();
    /** The popup's chosen colour for paletteTrack and its linked group members; then the close step. */
    void paletteApplied (juce::uint32 colour);
    /** Arms the status strip's recalculation watch under a label. */
    void startRecalcWatch (const juce::String& label);
    /** The tracks and the group a move item (550, 551, 560 + k) stands for now: the
        selection when it holds the track, else the track; false when the item's group is gone. */
    bool menuMoveChoice (TrackKey key, int id, std::vector<TrackKey>& tracks, int& group);
    /** Opens the start-from-scratch confirmation; returns at once. */
    void askStartFromScratch();
    /** The answer of the start-from-scratch confirmation (1 the first button, 0 Cancel or dismissed). */
    void startFromScratch (int answer);
    /** Every shown track of the snapshot list alone, the first member of each group in its colour, the others contrasting. */
    void ungroupAll (TrackList& list);
    /** The track menu's commands that act on the list (502, 528 to 532, 540 to 542, 600 + n
        with its partner), on the list as it is. */
    void menuListCommand (TrackList& list, TrackKey key, int id, TrackKey partner);

    /** Button actions. */
    void themeAction (int index);
    void languageAction();
    void undoAction (bool redo);
    void recalcAction();
    void bypassAction();
    void stopAction();
    void applyAction();
    void cancelAction();
    void heightStep (int askedHeight);
    /** The selected tracks into one hand group (the group button). */
    void groupAction();
    /** A group's bracket clasp was broken: its members leave it. */
    void claspAction (int group);

    //==========================================================================
    // Group folders, solo and hand grouping (GroupFolders.cpp, HandGrouping.cpp)

    /** Tracks into shown group `group` (a display group), a new hand group (-1)
        or out of the groups (-2 or below); known pairs only, no analysis. */
    void moveToGroup (const std::vector<TrackKey>& tracks, int group);
    /** A group plan, one choice per entry of the engine's list; the planned group
        of `colourFrom` (may be null) takes its colour; `kind` (may be null) names it in the log. */
    void applyGroupModel (const std::vector<int>& plan, TrackKey colourFrom, const char* kind);
    /** The hand-grouping actions on a list as it is (onCurrentList hands it over). */
    void groupSelectedOn (TrackList& list, const std::vector<TrackKey>& selection);
    void moveToGroupOn (TrackList& list, const std::vector<TrackKey>& tracks, int group);
    void applyGroupModelOn (TrackList& list, const std::vector<int>& plan, TrackKey colourFrom, const juce::String& kind);
    void claspOn (TrackList& list, int group);
    /** A folder's actions: fold cycle, open all, rename, spectrum, lamp and solo; and a track's solo. */
    void folderToggle (int group);
    void folderOpenAll (GroupFolderRow* row);
    void folderRename (int group, GroupFolderRow* row, const juce::String& name);
    void folderPalette (int group);
    void folderSpectrum (int group);
    void folderBypass (int group);
    void folderSolo (int group);
    void trackSolo (TrackKey key, const juce::String& name);
    /** The track rows under folder `group`, in row order; without the lone stereo rows when asked. */
    std::vector<TrackRow*> memberRows (int group, bool withoutLoneStereo) const;
    /** The solo steps of a folder sync: the track rows' solo buttons, the silence set, the kept choices. */
    void syncSolo();
    /** Hands a silence set to the renderers when it differs from the last one. */
    void handOverSilence (const std::set<TrackKey>& silence);

    /** The rename a new hand group's folder starts 250 ms (clock seam) after it first shows. */
    struct RenameLater : juce::Timer
    {
        juce::Component::SafePointer<GroupFolderRow> row;
        double dueMs = 0.0;
        void timerCallback() override;
    };
    RenameLater renameLater;
    /** The snapshot being synced shows the list flat (an analysis runs): folders and solo stay as they were. */
    bool syncFlat = false;

    //==========================================================================
    // Members, in declaration order

    KestraneProcessor& proc;
    /** Null: the window has no ARA document. Fixed at construction. */
    DocumentController* docController = nullptr;
    TrackKey ownTrack = nullptr, focusTrack = nullptr;
    bool focusShown = false;
    TrackKey anchorTrack = nullptr;
    int anchorOffset = 0;
    double anchorUntil = 0.0;
    std::map<TrackKey, const void*> shownObjects;
    std::map<TrackKey, double> clickTimes;
    std::map<TrackKey, std::pair<double, double>> timeViews;
    float logoFlash = 0.0f;
    juce::OwnedArray<juce::Component> rows;
    juce::DropShadowEffect rowShadow;
    std::map<int, std::unique_ptr<GroupFolderRow>> folderRows;
    std::set<int> collapsedFolders, knownFolders, soloGroups;
    std::set<TrackKey> soloTracks;
    /** The silenced set last handed to the engine. */
    std::set<TrackKey> silencedTracks;
    bool soloRestored = false;
    juce::String lastDroppedList = "?";
    std::map<int, int> folderCounts;
    SmoothViewport listViewport;
    juce::Component listContent;
    PairLinks pairLinks;
    juce::String summaryText, statusText;
    juce::String recalcWatchText, completionLine;
    bool recalcWatchArmed = false, recalcWatchSeen = false;
    /** When the watch was armed, milliseconds of the high-resolution clock. */
    double recalcWatchStart = 0.0;
    std::set<TrackKey> foldedTracks, graphsClosed;
    bool wasShowing = false, owningLogged = false;
    juce::String layoutSignature;
    juce::Image themeFadeShot;
    float themeFadeAlpha = 0.0f;
    GlassBtn languageBtn, undoBtn, redoBtn, smallerBtn, largerBtn;
    int userHeight = 0, contentHeight = 0;
    std::array<GlassBtn, 3> themeBtns;
    std::unique_ptr<ColourPalette> palette;
    ClickCatcher paletteCatcher;
    TrackKey paletteTrack = nullptr;
    std::vector<TrackKey> selectedTracks;
    TrackKey selectionAnchor = nullptr;
    std::set<int> handFolders;
    int newHandGroupId = -1, newHandFolder = -1000;
    std::vector<int> menuGroupIds;
    /** What the last built menu's items stood for: the member tracks of each move item's
        group, and the list's tracks by position for the link items. */
    std::vector<std::vector<TrackKey>> menuGroupMembers;
    std::vector<TrackKey> menuLinkTracks;
    /** Stands in for the confirmation box while set (headless tests): takes the answer's callback. */
    std::function<void (std::function<void (int)>)> confirmSeam;
    int dropGroup = -1000;
    juce::Rectangle<int> dropRect;
    juce::uint32 dropColour = 0;
    std::vector<TrackKey> userOrder;
    TrackKey dragTrack = nullptr;
    int dropLineY = -1;
    FadeBtn groupBtn;
    GlassBtn recalcBtn;
    GlassBtn bypassTab;
    juce::Label waitLabel;
    bool waitingForData = true;
    /** Fit bookkeeping: the size a fit last applied, the size last seen from the host. */
    int fittedW = 0, fittedH = 0, hostW = 0, hostH = 0;
    bool fitRetry = false;
    int fitRetryW = 0, fitRetryH = 0;
    double fitRetryMs = 0.0;
    bool fitFromRetry = false, ownResize = false, fittedOnce = false;
    double lastFitMs = 0.0;
    /** The progress the window shows, 0..1. */
    double shownProgress = 0.0;
    bool analysisShown = false, listRepaint = false, rowsAnimating = false, refreshNow = false, fitPending = false;
    /** The engine reports work after the document's first analysis (an update). */
    bool updateShown = false;
    /** The last snapshot showed the list flat (an analysis ran). */
    bool flatList = false;
    /** A user action asked the next focus step not to move the view. */
    bool keepScroll = false;
    /** The document's tracks not taken out of the window, as the last snapshot counted them. */
    int shownTracks = 0;
    /** This window's ticks; every 16th takes a snapshot. */
    int tickN = 0;
    /** Play position at which the graph rows were last repainted, seconds. */
    double drawnPlaySec = -2.0;
    /** Until when the finished bar stays at 100 %, high-resolution ms; 0 not holding. */
    double glideUntil = 0.0;
    /** Snapshots this window accepted. */
    int snapshotCount = 0;
    /** Since when a light pass runs, millisecond counter; 0 idle. */
    juce::int32 engineBusySince = 0;
    juce::OwnedArray<juce::Label> columnLabels;
    FadeTip tipWindow { this, 900 };
    /** End of the last graph-row animation, seconds; -1 none. */
    double animEndSec = -1.0;
    juce::VBlankAttachment animVBlank;
    int neededW = 600, neededH = 200;
    TextLinkButton applyLink, cancelLink;
    TrackKey stripTrack = nullptr;
    juce::String stripTitle, stripName;
    int stripMode = 0;
    juce::String stripDetail;
    double stripProgress = -1.0;
    juce::String stripRight;
    double stripProgressB = -1.0;
    int settleState = 0;
    float settleGlow = 0.0f;
    TextLinkButton stopLink;
    bool engineChosen = false;
    juce::VBlankAttachment progressVBlank;
    /** Stands in for the native peer while set. */
    std::unique_ptr<PeerAccess> peerSeam;

private:
    /** What the status strip is to show for a snapshot. */
    struct StripChoice
    {
        int mode = 0;
        juce::String title, detail;
        /** The pending or listening track's name as the texts use it, and as the strip keeps it. */
        juce::String name, stripName;
        /** The mode's progress; negative none. */
        double progress = -1.0;
        /** The listening track, its heard windows and its settle state. */
        TrackKey liveKey = nullptr;
        int windows = 0, settle = 0;
    };
    StripChoice chooseStrip (const Status& status, const TrackList& list);
    void placeStripLinks (const StripChoice& choice);
    /** Ends the recalculation watch once its pass is over. */
    void endRecalcWatch (const Status& status);
    /** The summary, the empty list's text and the Recalculate button. */
    void writeListTexts (const Status& status, const TrackList& list);

    /** Parts of the construction: a header label per titled column, the
        theme, language, height and undo buttons, the status strip's links. */
    void buildColumnLabels();
    void buildHeaderButtons();
    void buildStripLinks();

    /** The peer to ask: peerSeam, else the native peer wrapped, else null. */
    PeerAccess* peer();
    std::unique_ptr<PeerAccess> nativePeer;

    /** The rows' structure as text: the flat mark, the folders, each track's key, objects and kind. */
    juce::String rowSignature (const TrackList& list) const;
    /** New rows for the list, carrying the graph rows' open states and the readouts' values. */
    void rebuildRows (const TrackList& list);
    /** The rows of one entry from position `pos` on, their states and callbacks; the next position. */
    int updateEntryRows (int pos, const TrackList& list, size_t entry);
    void updateTrackRow (TrackRow& row, const TrackList& list, size_t entry);
    void updateLRRow (LRRow& lr, TrackRow& row, const TrackList::value_type& entry, int channel);
    void updateSpecRow (SpecRow& spec, TrackRow& row, const TrackList::value_type& entry);
    void updateStrip (ObjectStrip& strip, const TrackList::value_type& entry);
    /** Gives a graph row a new object to show. */
    static void showObject (SpecRow& spec, const void* object);

    /** Parts of resized: the header and bottom bar; the rows from y 0 (the
        height they take); anchoring; the group button; the pair-link data. */
    void placeHeader (int W, int H);
    int placeRows (int w);
    void keepAnchor();
    void placeGroupBtn();
    void fillPairLinks (int w, int height);
    /** A resize the host made after a fit; true when only a repaint is due. */
    bool judgeHostResize (int W, int H);
    /** Sets the bounds as the window's own resize, and books it. */
    void ownSetBounds (int x, int y, int w, int h);
    /** Resizes now, counted among the fits. */
    void resizeNow (int W, int H, bool initial);

    /** Meters of the track rows and folder rows from the renderers' bank. */
    void readMeters();
    /** The live glow and result flash of the track rows. */
    void stepGlow (double nowSec);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestraneEditor)
};
} // namespace ksm
