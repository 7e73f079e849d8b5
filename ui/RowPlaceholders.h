#pragma once

// Stand-ins for the list's track rows, L/R rows, object strips, folder rows and
// pair links until the rows land: the members, callbacks and calls the window
// uses, behind their final names, drawn plainly. They take no mouse input of
// their own; whoever drives them fires the callbacks.

#include "engine/TrackState.h"
#include "ui/Globals.h"
#include "ui/look/Chevron.h"
#include "ui/look/JogSlider.h"
#include "ui/look/KsSoloBtn.h"
#include "ui/look/RainbowBtn.h"
#include "ui/look/RecalcIcon.h"
#include "ui/look/SpecSlider.h"
#include "ui/rows/DecisionTips.h"
#include "ui/rows/SpecRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

namespace ksm
{
//==============================================================================
/** One track's row: name, meter strip, delay readout, recalculation icon and
    solo button, with the callbacks through which it reports the user's
    actions. Message thread. */
class TrackRow : public juce::Component, private juce::Timer
{
public:
    TrackRow();
    ~TrackRow() override;

    ARARegionSequence* trackKey = nullptr;
    /** The row's copy of the track's record (its settings copy is what the
        handlers edit before they send it). */
    TrackState ts;
    /** Target of the selection highlight (0 or 1) and the level drawn; a new
        target is animated by the row's timer, which the window starts. */
    float selectMark = 0.0f, selectShown = 0.0f;
    /** The other members of a reference's group, drawn under its name. */
    juce::String memberNames;
    /** The delay readout, the trim it shows (gliding) and the trim it glides to, samples. */
    juce::Component readout;
    float readoutValue = 0.0f, readoutTarget = 0.0f;
    /** The readout has shown a value (a new row's first one comes at once). */
    bool readoutSet = false;
    RecalcIcon recalcIcon;
    /** Until when the row keeps its wheel target, seconds of the clock seam; 0 none. */
    double trimHold = 0.0;
    /** Colour of the row's lamp (ARGB); the window repaints after setting it. */
    juce::uint32 lampColour = 0;
    /** Right margin kept clear of tooltips, pixels. */
    int tipMargin = 0;
    /** The solo button and the mirror of its visibility. */
    KsSoloBtn solo;
    bool soloShown = false;
    /** Level read on the last tick and the level the meter strip shows, 0..1. */
    float meterLevel = 0.0f, meterShown = 0.0f;
    /** The live glow: last tick (seconds), eased level and painted level. */
    double glowStamp = 0.0;
    float glowLevel = 0.0f, glowDrawn = 0.0f;
    /** The result flash: start (seconds, 0 none) and level 0..1. */
    double flashStart = 0.0;
    float flashLevel = 0.0f;

    /** The object the wheel trims (null: the whole track), how it was chosen
        (0 none, 1 host selection, 2 strip click, 3 cursor), its number among
        the track's pieces (1-based) and its name. */
    const void* wheelTarget = nullptr;
    int wheelSource = 0, wheelTargetNo = 0;
    juce::String wheelTargetName;

    std::function<void (TrackSettings)> onSettings;
    std::function<void (float)> onTrim;
    std::function<void (bool)> onBypass;
    std::function<void (bool)> onPalette;
    std::function<void (juce::ModifierKeys)> onSelect;
    std::function<void (const juce::MouseEvent&, int)> onRowDrag;
    std::function<void (juce::PopupMenu&)> onFillMenu;
    std::function<bool (int)> onCommand;
    std::function<void()> onExpand;
    std::function<void()> onFocus;
    std::function<void (int, bool)> onSpectrum;
    std::function<void()> onSolo;

    /** Re-chooses the wheel target from the host selection, a newer strip
        click and the play cursor, keeping the current one while trimHold
        lasts; true when it changed. */
    bool retarget();
    /** Puts the wheel target's trim into the readout (a trim on its way to
        the engine shows as sent); with glide the shown value moves there
        over the next ticks, else at once. */
    void refreshTablo (bool glide);
    /** Takes the track's record; the readout shows for a decided member. */
    void update (ARARegionSequence* key, const TrackState& state, bool open);
    /** The spectrum button's action: onSpectrum with -1 (correction on) or 0,
        else the copy with spectralOff toggled through onSettings. */
    void spectrumClick();
    /** Starts the 60 Hz animation of the selection highlight toward selectMark. */
    void animateMark() { startTimerHz (60); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    const void* heldTarget = nullptr;
    int heldSource = 0, heldNo = 0;
    juce::String heldName;
};

//==============================================================================
/** One channel of a stereo track: its reference glow, spectral-limit slider,
    spectrum switch and channel-trim slider. Message thread. */
class LRRow : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    LRRow();
    ~LRRow() override;

    /** An eased value: shown, animated from, target, animation start (seconds). */
    struct Glow
    {
        float shown = 0.0f, from = 0.0f, target = 0.0f;
        double start = 0.0;
        bool initialised = false;
    };

    ARARegionSequence* trackKey = nullptr;
    /** 1 left, 2 right. */
    int channel = 1;
    TrackState ts;
    /** Lit while this channel is the file's reference channel. */
    Glow refGlow;
    SpecSlider specSlider;
    RainbowBtn spectrumBtn;
    JogSlider trimSlider;

    std::function<void (TrackSettings)> onSettings;
    /** Called with the channel-trim slider's value when it moves. */
    std::function<void (float)> onTrim;
    /** Called by the spectrum switch. */
    std::function<void()> onSpectrumClick;

    /** Starts the glow's 60 Hz animation. */
    void startGlow() { startTimerHz (60); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
};

//==============================================================================
/** A track's objects on a time axis. Message thread. */
class ObjectStrip : public juce::Component
{
public:
    ARARegionSequence* trackKey = nullptr;
    TrackState ts;
    /** Play position, seconds; -1 none. */
    double playSec = -1.0;
    /** The object whose graph the track shows; null automatic. */
    const void* shownObject = nullptr;
    /** Visible time range, seconds; hi ≤ lo shows the whole track. */
    double viewLo = 0.0, viewHi = -1.0;

    std::function<void (double, double)> onView;
    std::function<void (double)> onSeek;
    std::function<void (const void*, double)> onObjectClick;
    std::function<void (const void*)> onApplyToAll;

    void paint (juce::Graphics&) override;
};

//==============================================================================
/** A group's folder header. Message thread. */
class GroupFolderRow : public juce::Component
{
public:
    GroupFolderRow();

    int group = -1, memberCount = 0, folderIndex = 0;
    bool allOff = false, open = true;
    juce::String referenceName, customName;
    juce::uint32 groupColour = 0;
    std::vector<juce::uint32> memberColours;
    /** The loudest member's shown level, 0..1. */
    float folderMeter = 0.0f;
    RainbowBtn spectrumBtn;
    KsSoloBtn solo;
    Chevron fold;

    std::function<void()> onToggle, onOpenAll, onBypass, onPalette, onSpectrum, onSolo;
    std::function<void (const juce::String&)> onRename;

    /** Opens the inline rename editor (the stand-in has none). */
    void startRename() {}

    void paint (juce::Graphics&) override;
};

//==============================================================================
/** The bracket strip of linked rows; it takes no clicks. The window's layout
    fills its three lists, y in list-content coordinates. Message thread. */
class PairLinks : public juce::Component
{
public:
    struct Span
    {
        int top = 0, bottom = 0;
        juce::uint32 colour = 0;
    };
    struct Band
    {
        int top = 0, bottom = 0;
        juce::uint32 colour = 0;
        bool groupColoured = false;
        juce::String label;
    };
    struct Hook
    {
        int refY = 0, refTop = 0, refBottom = 0;
        float x = 14.0f;
        std::vector<int> memberYs;
        juce::uint32 colour = 0;
        int group = -1;
    };

    PairLinks() { setInterceptsMouseClicks (false, false); }

    std::vector<Span> spans;
    std::vector<Band> bands;
    std::vector<Hook> hooks;
    /** Called with the group whose clasp the user broke. */
    std::function<void (int)> onClaspBroken;

    void paint (juce::Graphics&) override;
};
} // namespace ksm
