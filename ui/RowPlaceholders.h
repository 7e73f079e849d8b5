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
#include "ui/rows/TrackRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

namespace ksm
{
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
