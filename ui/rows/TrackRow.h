#pragma once

#include "engine/TrackState.h"
#include "ui/look/KsSoloBtn.h"
#include "ui/look/RainbowBtn.h"
#include "ui/look/RecalcIcon.h"
#include "ui/look/TipFree.h"
#include "ui/rows/DelayTablo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ksm
{
/** The row of one track in the window's list: the glass face with its lamp
    zones, name, status, work bar and readouts, the recalculate icon, the
    spectrum switch and the delay readout, whose wheel trims the chosen
    object (the wheel target). Holds a value copy of the track's state and
    reports every action through its callbacks. Message thread. */
class TrackRow : public juce::Component,
                 public juce::SettableTooltipClient,
                 public TipFree,
                 public juce::Timer
{
public:
    TrackRow();
    ~TrackRow() override;

    /** Shown edge-zone hover, eased toward its target (1 over a lamp zone). */
    float edgeHover = 0.0f, edgeHoverTarget = 0.0f;
    /** Decaying meter level the lamp tab lights with; the window writes it. */
    float meterShown = 0.0f;
    /** A plain press on a selected row selects on the release. */
    bool selectOnRelease = false;
    /** Shown selection, eased toward selectTarget (0 or 1, set by the window). */
    float selectLevel = 0.0f, selectTarget = 0.0f;
    std::function<void (const juce::ModifierKeys&)> onSelect;
    /** The window's group and track items (500 and up) before the row's own. */
    std::function<void (juce::PopupMenu&)> onFillMenu;
    /** A command for the window: 505 recalculates the track and its group, 507 everything. */
    std::function<bool (int)> onCommand;
    /** A popup click on a lamp zone; always true. */
    std::function<void (bool)> onPalette;
    /** The note on the chosen band or hand link, and its hook mark (2, 3; -1 none). */
    juce::String crossTip;
    int crossMark = -1;
    /** Where the paint drew the hook mark; empty when none. */
    juce::Rectangle<int> crossTipArea;
    /** 1 while the pointer is over the row. */
    float hover = 0.0f;
    /** On a group's reference: the names of its other members, joined by ", "
        (the window sets it); drawn after the status line. Empty elsewhere. */
    juce::String memberNames;
    ARARegionSequence* trackKey = nullptr;
    /** The track's state as the last update brought it. */
    TrackState track;
    /** The track's graph rows are open, as passed to update. */
    bool expanded = false;
    std::function<void (const TrackSettings&)> onSettings;
    /** A new hand trim from the delay readout, samples. */
    std::function<void (float)> onTrim;
    std::function<void()> onExpand;
    /** The object (or glued piece) the readout shows and the wheel trims; null the whole track. */
    const void* wheelTarget = nullptr;
    /** The target chosen last, kept while trimHold lasts (seconds of the clock seam). */
    const void* heldTarget = nullptr;
    double trimHold = 0.0;
    /** The held target's place among the pieces (from 1), how it was chosen
        (0 none, 1 host selection, 2 strip click, 3 play cursor) and its object's name. */
    int heldIndex = 0, heldKind = 0;
    juce::String heldName;
    RecalcIcon recalcIcon;
    /** The ticked polarity entry: 1 auto, 2 as is, 3 invert, 4 invert L only, 5 invert R only. */
    int polarityChoice = 1;
    RainbowBtn spectrumButton;
    /** Switches the spectral correction: -1 off, 0 on; the flag is always false. */
    std::function<void (int, bool)> onSpectrum;
    /** The track's own solo inside the plug-in; hidden until the window shows it. */
    KsSoloBtn soloButton;
    std::function<void()> onSolo;
    DelayTablo delayTablo;
    /** The meter level of this tick, 0..1; the window writes it. */
    float meterLevel = 0.0f;
    /** The live glow drawn and its smoothed level, with the tick it was last
        stepped at (seconds), and the flash after a live result. The window animates them. */
    float listenGlow = 0.0f, listenLevel = 0.0f;
    double glowClock = 0.0;
    float doneFlash = 0.0f;
    /** When live listening ended with the live result shown, seconds; 0 none. */
    double liveEndTime = 0.0;
    int lastLiveState = 0;
    /** Paints the face's still layers from the shared picture cache (the
        same pixels to rounding); false paints every layer directly. */
    bool cacheFace = true;
    /** Pixels at the right end kept free for an overlay of the window. */
    int rightInset = 0;
    /** Row drag: phase 1 while dragging, 2 on every release. */
    std::function<void (const juce::MouseEvent&, int)> onRowDrag;
    /** A plain press in the body: the window makes the track its current one. */
    std::function<void()> onFocus;

    /** Copies the track's state and refreshes texts, children and tooltip. */
    void update (ARARegionSequence* key, const TrackState& state, bool isExpanded);
    /** Chooses the wheel target again; true when it changed. */
    bool retarget();
    /** Hands the target's delay and trim (or the trim on its way) to the readout. */
    void refreshTablo (bool animate);

    /** The actions that hand an edited settings copy to the window. */
    void lampAction();
    void referenceAction();
    void polarityAction (int entry);
    void lrReferenceAction (int item);
    void spectrumAction();
    /** Runs a popup-menu result by its id. */
    void menuResult (int result);
    /** The row's popup menu: the window's items, then reference, L/R and polarity. */
    void fillMenu (juce::PopupMenu& menu);

    /** The point lies on the status area (column 2, column 1 for a group reference). */
    bool overStat (juce::Point<int> p) const;
    /** The point lies in a lamp zone. */
    bool overEdge (juce::Point<int> p) const;
    /** A group reference: decided, two or more tracks, grouped, the reference. */
    bool groupReference() const;
    /** Decided, standing alone with stereo files aligned only inside themselves. */
    bool lrOnlyTrack() const;
    /** Processing off or taken out of the window. */
    bool isOff() const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;
    void timerCallback() override;
    juce::Rectangle<int> tipFree() const override;

    /** One object or glued piece of a track. */
    struct Piece
    {
        const void* id = nullptr;
        double start = 0.0, length = 0.0;
        /** The owning object's index in the track's objects. */
        size_t object = 0;
    };

private:
    /** The settings copy every action starts from, with the handTrim rule applied. */
    TrackSettings editCopy() const;
    void sendSettings (const TrackSettings& s);
    /** The glass face under the lamp tab; true when it drew the column panels too. */
    bool paintFace (juce::Graphics&);
    /** The face's layers: glass tint, sheen and rim (over the blurred
        background when `withBlur`), the live glow and flash, the selection. */
    void paintGlass (juce::Graphics&, bool withBlur);
    void paintGlowAndFlash (juce::Graphics&);
    void paintSelection (juce::Graphics&);
    /** The sunken panels of the name, status and L/R columns. */
    bool panelShown (int column) const;
    void paintPanels (juce::Graphics&);
    /** The x up to which anything painted live between the face and the
        spectrum switch may draw (the panels only when not in the face's picture). */
    int liveRightOfFace (bool panelsInPicture) const;
    /** The lamp tab's brightness and the x up to which the tab, its glow or the progress strip draw. */
    float tabLevel() const;
    float tabReach() const;
    void paintColumns (juce::Graphics&, juce::uint32 statusColour, const juce::String& statusLine);
    /** memberNames after the reference's status line in `box`, up to memberNamesRight(). */
    void paintMemberNames (juce::Graphics&, juce::Rectangle<int> box, const juce::String& statusLine);
    /** Where a reference row's member names must end: the row's free width. */
    int memberNamesRight() const;

    /** Where in the window, and in a window how high, the face was last
        painted over the blurred background. */
    juce::Point<int> lastBlurAt { -1, -1 };
    int lastBlurEditorH = -1;
    /** The press position in whole pixels and what it was on. */
    juce::Point<int> pressAt;
    bool pressOnEdge = false, pressOnStat = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TrackRow)
};

/** The pieces of a track in strip order (an object without pieces is one). Message thread. */
std::vector<TrackRow::Piece> piecesOf (const TrackState& track);

/** The piece `id` of the track: its identity, with its index (from 1) and its
    object's name up to the glued mark; null, 0 and empty when absent. Message thread. */
const void* pieceById (const TrackState& track, const void* id, int& index, juce::String& name);

/** The piece covering time `t` with the latest start; null when none or t < 0. Message thread. */
const void* pieceAtSec (const TrackState& track, double t, int& index, juce::String& name);
} // namespace ksm
