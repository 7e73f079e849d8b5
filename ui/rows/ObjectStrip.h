#pragma once

#include "engine/TrackState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

namespace ksm
{
/** A track's objects side by side on a time axis, each a small picture of
    its level with marks for its alignment state. A lens magnifies the place
    under the pointer; the wheel zooms, a drag or a sideways wheel pans, a
    click seeks and picks the wheel's object, the menu copies an object's
    settings to the track. Message thread. */
class ObjectStrip : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    ObjectStrip() = default;
    ~ObjectStrip() override;

    TrackState track;
    /** The object whose graph the window shows for this track. */
    const void* shownObjectId = nullptr;
    /** Host play position, seconds; -1 none. */
    double playSec = -1.0;
    ARARegionSequence* trackKey = nullptr;
    /** Pointer x of the last move; negative never moved. */
    float mouseX = -1.0f;
    /** Eased lens strength and its target (1 over an object). */
    float lens = 0.0f, lensTarget = 0.0f;
    /** End of the running zoom or pan. */
    double targetLo = 0.0, targetHi = -1.0;
    bool zooming = false;
    /** Visible time range, seconds; viewHi <= viewLo shows the whole content. */
    double viewLo = 0.0, viewHi = -1.0;
    std::function<void (double, double)> onView;
    std::function<void (double)> onSeek;
    std::function<void (const void*, double)> onObjectClick;
    std::function<void (const void*)> onApplyToAll;
    bool dragging = false;
    int pressX = 0;
    double pressLo = 0.0, pressHi = -1.0;
    /** Index of the object under the pointer; -1 none. */
    int hovered = -1;

    /** When each object was first painted with a thumbnail, seconds; shared by all strips. */
    static std::map<const void*, double>& envSince;

    /** An animated zoom by `factor` (below 1 zooms in) around the time under x. */
    void zoomAt (int x, double factor);

    /** Content range (tmin, tmax), the view, the plot width and the mappings. */
    std::pair<double, double> contentRange() const;
    std::pair<double, double> view() const;
    float plotWidth() const;
    float xOf (double t) const;
    double tOf (float x) const;
    /** The first object under x; -1 none. */
    int hitTest (float x) const;
    /** The lens's mapping of an x and its inverse (identity while the lens is off). */
    float lensX (float x) const;
    float unlensX (float x) const;
    bool lensActive() const;
    /** The smallest span the zoom allows. */
    double minSpan() const;

    /** An object counts as shifted; has the odd format of a mixed track; is doubtful. */
    bool shifted (const ObjectInfo& o) const;
    bool oddFormat (const ObjectInfo& o) const;
    bool doubtful (const ObjectInfo& o) const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    /** Glides the view toward [lo, hi] slid inside the content. Message thread. */
    void glideTo (double lo, double hi);
    void paintObject (juce::Graphics&, const ObjectInfo& o, int index, double now);
    void setView (double lo, double hi);

    JUCE_DECLARE_WEAK_REFERENCEABLE (ObjectStrip)
};
} // namespace ksm
