/*
 * Turns pointer and wheel input on a graph row into band edge edits, seeks and time view changes,
 * and maps frequency to x and back on a log axis. In the spectrum modes a press records the edge
 * under the pointer, dragging holds provisional edges in dragLowHz and dragHighHz, and the release
 * writes them into a settings copy for onSettings. edges() prefers the provisional values, so hit
 * tests and the picture follow a drag before anything is stored. In the dynamics modes a press
 * seeks and leaves the anchor around which later wheel zooms scale the view.
 */
#include "ui/rows/SpecRow.h"

#include "platform/sys/Seams.h"
#include "ui/Globals.h"
#include "ui/look/SpecLimit.h"
#include "ui/rows/TrackViewHelpers.h"

#include <cmath>

namespace ksm
{
namespace
{
    const double kLnAxis = std::log (16000.0 / 15.0);

    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

    /** The upper edge a code stands for on the axis. */
    double codeUpperHz (int code)
    {
        // Codes from 1000 up are a fine scale of 9999 steps, lower ones a coarse scale of 1..100;
        // both run logarithmically from 200 Hz to 20 kHz. Code 50 gives k = 49/99 and about 1954
        // Hz; code 100 gives 20 kHz, cut to the axis end at 16 kHz.
        const double k = code >= 1000 ? std::min (code - 1000, 9999) / 9999.0 : (std::min (code, 100) - 1) / 99.0;
        return std::min (200.0 * std::pow (100.0, k), 16000.0);
    }
} // namespace

SpecRow::SpecRow (int kind) : lrMode ((kind & 1) != 0), dynamicsMode (kind >= 2) {}

SpecRow::~SpecRow()
{
    stopTimer();
    onSeek = nullptr;
    onTimeView = nullptr;
    onSettings = nullptr;
}

float SpecRow::freqX (double f) const
{
    // The axis starts 66 px into column 1 and ends 22 px before the right border, hence 88.
    // SpecPaint::xOf uses the same numbers; if they differ, handles are drawn away from where
    // edgeAt finds them.
    const int x0 = colX[1] + 66, w = getWidth() - colX[1] - 88;
    return (float) x0 + (float) (std::log (f / 15.0) * w / kLnAxis);
}

double SpecRow::freqAt (float x) const
{
    const int w = getWidth() - colX[1] - 88;
    const double u = juce::jlimit (0.0, 1.0, (x - colX[1] - 66) / (double) std::max (w, 1));
    return 15.0 * std::pow (16000.0 / 15.0, u);
}

void SpecRow::edges (double& lowerHz, double& upperHz) const
{
    const auto& s = track.settings;
    const auto* shown = lrMode ? specShownLR (track.rows, shownObjectId, gPlaySec)
                               : specShown (track.rows, shownObjectId, gPlaySec);
    auto limitOf = [this] (const ObjectInfo& o) { return lrMode ? o.lrSpecLimitHz : o.specLimitHz; };
    double autoHz = shown != nullptr ? limitOf (*shown) : 0.0;
    // An object without a limit of its own borrows the largest limit among the track's objects.
    if (shown == nullptr || autoHz <= 0.0)
    {
        autoHz = 0.0;
        for (const auto& o : track.rows)
            autoHz = std::max (autoHz, limitOf (o));
    }

    int code = lrMode ? s.lrSpectralLimit : s.spectralLimit;
    if (code <= 0 || code == kAutoLimitCode)
        code = fineLimitCode (std::min (std::max (autoHz, 1500.0), 20000.0));

    // The two tests differ because 0 Hz is a valid dragged lower edge, while -1 marks an edge that
    // is not dragged.
    upperHz = dragHighHz > 0.0 ? dragHighHz : codeUpperHz (code);
    lowerHz = dragLowHz >= 0.0 ? dragLowHz : (double) (lrMode ? s.lrLowerEdge : s.lowerEdge);
}

int SpecRow::edgeAt (float x) const
{
    double lo, hi;
    edges (lo, hi);
    // A lower edge of 0 has no logarithm, so it sits at the start of the axis.
    const float xLo = lo > 0.0 ? freqX (lo) : (float) (colX[1] + 66);
    const float xHi = std::min (freqX (hi), (float) (getWidth() - 22));
    const float dLow = std::abs (x - xLo), dHigh = std::abs (x - xHi);
    if (dLow <= 8.0f && dLow <= dHigh)
        return 1;
    if (dHigh <= 8.0f)
        return 2;
    return 0;
}

juce::Rectangle<int> SpecRow::tipFree() const { return { getWidth() / 2, 26, getWidth() / 2 - 48, 58 }; }

void SpecRow::setActiveTarget (float target)
{
    if (! activeSet)
    {
        activeSet = true;
        activeAmount = activeFrom = activeTarget = target;
        return;
    }
    if (target == activeTarget)
        return;
    // Starting from the amount now on screen keeps a change of target in mid-animation free of a
    // jump.
    activeFrom = activeAmount;
    activeTarget = target;
    activeStart = nowSec();
    startTimerHz (60);
}

void SpecRow::timerCallback()
{
    const double t = juce::jlimit (0.0, 1.0, (nowSec() - activeStart) / 0.7);
    // Cubic ease-out: at half time 1 - 0.5³ = 0.875 of the way is done.
    activeAmount = activeFrom + (activeTarget - activeFrom) * (float) (1.0 - std::pow (1.0 - t, 3.0));
    if (t >= 1.0)
    {
        activeAmount = activeTarget;
        stopTimer();
    }
    repaint();
}

void SpecRow::startHoverWait()
{
    const bool wasOn = readoutShown;
    readoutShown = false;
    // Each delayed call carries its own count, so after a run of moves just the last one still
    // matches in hoverDue. The SafePointer turns null if the row is deleted during the wait.
    const int count = ++moveCount;
    juce::Timer::callAfterDelay (450, [row = juce::Component::SafePointer<SpecRow> (this), count]
                                 {
                                     if (row != nullptr)
                                         row->hoverDue (count);
                                 });
    if (wasOn || hoverEdge != 0)
        repaint();
}

void SpecRow::hoverDue (int count)
{
    if (count != moveCount || hoverX < 0)
        return;
    readoutShown = true;
    repaint();
}

void SpecRow::mouseMove (const juce::MouseEvent& e)
{
    hoverX = e.x;
    const int edge = dynamicsMode ? 0 : edgeAt ((float) e.x);
    if (edge != hoverEdge)
    {
        hoverEdge = edge;
        setMouseCursor (edge != 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
    }
    startHoverWait();
}

void SpecRow::mouseExit (const juce::MouseEvent&)
{
    hoverX = -1;
    readoutShown = false;
    // Makes a pending hover call stale.
    ++moveCount;
    hoverEdge = 0;
    repaint();
}

void SpecRow::mouseDown (const juce::MouseEvent& e)
{
    if (dynamicsMode)
    {
        dynamicsDown (e);
        return;
    }
    grabbedEdge = edgeAt ((float) e.x);
    dragLowHz = dragHighHz = -1.0;
}

void SpecRow::mouseDrag (const juce::MouseEvent& e)
{
    if (dynamicsMode || grabbedEdge == 0)
        return;
    // edges() would return the dragged values, so they are set aside while the stored edges are
    // read, then put back.
    const double keepLow = dragLowHz, keepHigh = dragHighHz;
    dragLowHz = dragHighHz = -1.0;
    double lo, hi;
    edges (lo, hi);
    dragLowHz = keepLow;
    dragHighHz = keepHigh;

    const double f = freqAt ((float) e.x);
    // Below 20 Hz the lower edge snaps to 0; otherwise it stays at or under half the upper one, so
    // 8000 Hz caps it at 4000.
    if (grabbedEdge == 1)
        dragLowHz = f < 20.0 ? 0.0 : std::min (f, 0.5 * (dragHighHz > 0.0 ? dragHighHz : hi));
    else
    {
        // The same octave of distance seen from above: a lower edge of 300 Hz holds the upper one
        // at 600 or more, and 200 Hz is the floor.
        const double least = std::max (2.0 * (dragLowHz > 0.0 ? dragLowHz : lo), 200.0);
        dragHighHz = f < least ? least : std::min (f, 16000.0);
    }
    hoverX = e.x;
    repaint();
}

void SpecRow::commitSettings (const TrackSettings& s)
{
    grabbedEdge = 0;
    // With the drag values cleared, edges() reads the settings again, so the local copy is updated
    // too and the row shows the edit without waiting for a refresh.
    dragLowHz = dragHighHz = -1.0;
    track.settings = s;
    if (onSettings)
        onSettings (s);
    repaint();
}

void SpecRow::mouseUp (const juce::MouseEvent&)
{
    if (dynamicsMode || grabbedEdge == 0)
        return;
    auto s = track.settings;
    if (grabbedEdge == 2 && dragHighHz > 0.0)
        (lrMode ? s.lrSpectralLimit : s.spectralLimit) = fineLimitCode (std::max (std::min (dragHighHz, 20000.0), 200.0));
    if (grabbedEdge == 1 && dragLowHz >= 0.0)
        (lrMode ? s.lrLowerEdge : s.lowerEdge) = (float) std::round (dragLowHz);
    commitSettings (s);
}

void SpecRow::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (dynamicsMode)
        return;
    const int edge = edgeAt ((float) e.x);
    if (edge == 0)
        return;
    auto s = track.settings;
    if (edge == 1)
        (lrMode ? s.lrLowerEdge : s.lowerEdge) = 0.0f;
    else
        (lrMode ? s.lrSpectralLimit : s.spectralLimit) = kAutoLimitCode;
    commitSettings (s);
}

void SpecRow::dynamicsDown (const juce::MouseEvent& e)
{
    if (! onSeek)
        return;
    double lo = 0.0, hi = 0.0;
    bool any = false;
    for (const auto& o : track.rows)
    {
        const auto& times = lrMode ? o.lrDynTimes : o.dynTimes;
        if (times.size() < 2)
            continue;
        // The first usable object seeds the range; later ones widen it.
        lo = any ? std::min (lo, (double) times.front()) : times.front();
        hi = any ? std::max (hi, (double) times.back()) : times.back();
        any = true;
    }
    const int left = colX[1] + 26, w = getWidth();
    // At least 34 px right of the graph's left side leaves a divisor of 8 or more below.
    if (! any || hi <= lo || w - left < 34 || e.x < left || e.x > w - 26)
        return;
    const bool valid = viewStart < viewEnd;
    const double vs = valid ? viewStart : lo, ve = valid ? viewEnd : hi;
    const double fraction = (e.x - left) / (double) (w - left - 26);
    const double t = vs + fraction * (ve - vs);
    anchorTime = t;
    anchorFraction = fraction;
    onSeek (t);
}

void SpecRow::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (dynamicsMode)
        dynamicsWheel (e, wheel);
    else
        juce::Component::mouseWheelMove (e, wheel);
}

void SpecRow::dynamicsWheel (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (track.rows.empty())
        return;
    double lo = track.rows.front().start, hi = lo + track.rows.front().length;
    for (const auto& o : track.rows)
    {
        lo = std::min (lo, o.start);
        hi = std::max (hi, o.start + o.length);
    }
    if (hi <= lo)
        return;
    const bool valid = viewStart < viewEnd;
    double vs = valid ? viewStart : lo, ve = valid ? viewEnd : hi;
    const double span = ve - vs;
    const auto keepInside = [&] { slideInside (vs, ve, lo, hi); };

    if (e.mods.isShiftDown())
    {
        const double shift = -0.25 * wheel.deltaY * span;
        vs += shift;
        ve += shift;
        keepInside();
    }
    else
    {
        const int left = colX[1] + 26;
        // Without a clicked time the zoom holds the time under the pointer, which is then kept as
        // the anchor for the next steps.
        const double anchor = anchorTime >= 0.0
                                  ? anchorTime
                                  : vs + juce::jlimit (0.0, 1.0, (e.x - left) / (double) (std::max (getWidth() - left, 34) - 26)) * span;
        const double length = std::min (std::max (span * (wheel.deltaY > 0.0f ? 0.8 : 1.25), 0.5), hi - lo);
        // Puts the anchor back at its fraction of the view: view 0..10, anchor 4 at 0.4, zooming
        // in gives length 8 and 0.8..8.8, where 4 is again at 0.4.
        vs = anchor - anchorFraction * length;
        ve = vs + length;
        keepInside();
        anchorTime = anchor;
    }
    viewStart = vs;
    viewEnd = ve;
    if (onTimeView)
        onTimeView (vs, ve);
    repaint();
}
} // namespace ksm
