#pragma once

#include "engine/TrackState.h"
#include "ui/look/TipFree.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace ksm
{
/** The graph row under a track's row. Kind 0 shows the spectral phase
    correction of the track against its reference with the two band edges
    the user drags, kind 1 the same for the L/R relation inside its stereo
    files, kinds 2 and 3 the dynamics graph of the track's delays and of its
    L/R delays, with seek and zoom. The window creates, wires, shows and
    refreshes the rows; a row reaches the engine only through its callbacks.
    Message thread. */
class SpecRow : public juce::Component, public juce::SettableTooltipClient, public TipFree, public juce::Timer
{
public:
    /** A row of kind 0 spectrum, 1 L/R spectrum, 2 dynamics, 3 L/R dynamics. Message thread. */
    explicit SpecRow (int kind);
    ~SpecRow() override;

    /** Phase range of the vertical axis as displayed, degrees (smoothed). */
    float axisTopDeg = 180.0f, axisBottomDeg = -180.0f;
    /** Time of the last axis smoothing step, seconds; negative: take the target at once. */
    double axisTime = -1.0;
    /** The track's state, replaced by the window on every refresh; the band
        edges edit its settings in place. */
    TrackState track;
    /** The row shows the L/R relation inside stereo files. */
    const bool lrMode;
    /** The row's track (its region sequence). */
    const void* trackKey = nullptr;
    /** How strongly the correction band is drawn as active, 0..1, and its animation. */
    float activeAmount = 1.0f, activeFrom = 1.0f, activeTarget = 1.0f;
    double activeStart = 0.0;
    bool activeSet = false;
    /** How far the row is opened (0..1), its target and start; kept by the window. */
    float openAmount = 0.0f, openTarget = 0.0f, openFrom = 0.0f;
    double openStart = 0.0;
    /** Pointer x inside the row, -1 outside. */
    int hoverX = -1;
    /** The hover readout is on (the pointer rested 450 ms). */
    bool readoutShown = false;
    /** Pointer moves and exits; a delayed readout shows only while unchanged. */
    int moveCount = 0;
    /** The row is a dynamics graph. */
    const bool dynamicsMode;
    /** The object the window chose for the graph (last clicked in the strip), or null. */
    const void* shownObjectId = nullptr;
    /** Dynamics time view, seconds; valid only while viewStart < viewEnd. */
    double viewStart = 0.0, viewEnd = -1.0;
    /** Time the wheel zoom keeps in place (set by a click), and its place 0..1 in the view. */
    double anchorTime = -1.0, anchorFraction = 0.5;
    /** Asks the window to move the host's play position, seconds. */
    std::function<void (double)> onSeek;
    /** Reports a new dynamics time view (start, end in seconds). */
    std::function<void (double, double)> onTimeView;
    /** Hands an edited copy of the track's settings to the window. */
    std::function<void (TrackSettings)> onSettings;
    /** Band edge dragged and under the pointer: 0 none, 1 lower, 2 upper. */
    int grabbedEdge = 0, hoverEdge = 0;
    /** Edge positions while dragging, Hz; -1 = that edge is not dragged. */
    double dragLowHz = -1.0, dragHighHz = -1.0;
    /** The smoothed phase graph and realised-filter phase with their keys and times. */
    std::vector<float> shownGraph;
    juce::String shownGraphKey;
    double shownGraphTime = -1.0;
    std::vector<double> firGraph;
    juce::String firGraphKey;
    double firGraphTime = -1.0;

    /** The band edges in force, Hz (lower 0 = from the bottom). Message thread. */
    void edges (double& lowerHz, double& upperHz) const;

    /** Where a tooltip may lie: the right half below the caption. Message thread. */
    juce::Rectangle<int> tipFree() const override;

    /** Sets the band's target activity (0 while the spectrum lamp is off): the
        first time at once, later as a 0.7 s animation. Message thread. */
    void setActiveTarget (float target);

    /** The delayed hover call for move `count`: turns the readout on when the
        pointer has not moved since and is still inside. Message thread. */
    void hoverDue (int count);

    /** One animation step of the band's activity; stops itself at rest. Message thread. */
    void timerCallback() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    /** x of frequency f on the row's axis. Message thread. */
    float freqX (double f) const;

    /** How often the shared paint caches computed a value since their reset. */
    struct CacheMisses
    {
        int refits = 0, filterPhases = 0;
    };
    static CacheMisses paintCacheMisses();

    /** Empties the refit and filter-phase caches that all rows share. Message thread. */
    static void resetPaintCaches();

private:
    double freqAt (float x) const;
    int edgeAt (float x) const;
    void startHoverWait();
    void commitSettings (const TrackSettings& s);
    void dynamicsDown (const juce::MouseEvent&);
    void dynamicsWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&);
    void paintSpectrum (juce::Graphics&, int w, int H);

    friend struct SpecPaint;
};
} // namespace ksm
