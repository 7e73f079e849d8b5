// The object strip: time axis, lens, verdict marks, zoom, pan, seek and menu.
#include "ui/rows/ObjectStrip.h"

#include "ui/rows/TrackViewHelpers.h"

#include "base/Language.h"
#include "platform/sys/Seams.h"
#include "ui/Globals.h"
#include "ui/TrackFacts.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/PaintHelpers.h"
#include "ui/look/Theme.h"
#include "ui/rows/ObjectTexts.h"
#include "ui/rows/RowMenu.h"
#include "ui/rows/TrackTexts.h"

#include <cmath>

namespace ksm
{
namespace
{
    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

    // Reach of the lens in pixels on each side of the mouse; beyond it nothing is moved.
    constexpr float kBand = 72.0f;

    // Being analysed and not displaced is required; after that one source of confidence is enough:
    // pooled, its own applied value, or a class 2 pair without a weak peak.
    bool reliable (const ObjectInfo& o)
    {
        return o.analysed && ! o.displaced && (o.pooled || o.ownApplied || (o.pair.pairClass == 2 && ! o.pair.weakPeak));
    }

    // Returns 0 for a reliable delay of at most 0.5, 1 for a larger one and 2 for doubtful. Pair
    // measurements come first; a stereo object without pair frames is judged by its L/R lag
    // instead, and a mono one is doubtful.
    int timeVerdict (const ObjectInfo& o)
    {
        if (o.pair.frames >= 1)
            return reliable (o) ? (std::abs (o.appliedDelay) <= 0.5 ? 0 : 1) : 2;
        if (o.channels == 2)
            return (o.analysed && ! o.lr.weakPeak && o.lr.pairClass == 2) ? (std::abs (o.lr.lag) <= 0.5 ? 0 : 1) : 2;
        return 2;
    }

    int spectralVerdict (const ObjectInfo& o)
    {
        // Merges the object's own state with its L/R state. A 1 in either wins, and an own state
        // of 0 falls back to the L/R one: own 2 with L/R 1 gives 1.
        const int E = o.specState == 1 ? 1 : o.specState == 0 ? o.lrSpecState : o.lrSpecState == 1 ? 1 : o.specState;
        // The coherence has to come from the measurement that decided the state. If both states
        // are 2, the L/R coherence is used.
        const double C = (E == o.lrSpecState && o.lrSpecState != 0 && o.specState != 1) ? o.lrSpecCoherence : o.specCoherence;
        if (! (o.pair.frames >= 1 || o.channels == 2))
            return 2;
        if (o.analysed && C >= 0.3 && E == 2)
            return 0;
        if (o.analysed && C >= 0.3 && E == 1)
            return 1;
        return 2;
    }
} // namespace

// One global map holds when each region's waveform first appeared, so a fade already played in one
// strip does not start again in another.
std::map<const void*, double>& ObjectStrip::envSince = gEnvSince;

ObjectStrip::~ObjectStrip() { stopTimer(); }

std::pair<double, double> ObjectStrip::contentRange() const
{
    // Neither this range nor the one below can have zero width, because xOf() divides by it.
    // Content without length is widened to one second.
    if (track.rows.empty())
        return { 0.0, 1.0 };
    double tmin = track.rows.front().start, tmax = tmin;
    for (const auto& o : track.rows)
    {
        tmin = std::min (tmin, o.start);
        tmax = std::max (tmax, o.start + o.length);
    }
    if (tmax <= tmin)
        tmax = tmin + 1.0;
    return { tmin, tmax };
}

// A stored view whose end is not above its start means the whole content, and then it follows the
// content as objects change.
std::pair<double, double> ObjectStrip::view() const { return viewHi > viewLo ? std::make_pair (viewLo, viewHi) : contentRange(); }

// The plot leaves 22 pixels on the left and 8 on the right. The minimum width of 31 keeps the
// result at 1 or more, since tOf() divides by it.
float ObjectStrip::plotWidth() const { return (float) (std::max (getWidth(), 31) - 30); }

// Position without the lens: at width 230 the plot has 200 pixels, so 5 s in a view of 0..10 s
// lands at 22 + 100 = 122.
float ObjectStrip::xOf (double t) const
{
    const auto [lo, hi] = view();
    return (float) (22.0 + (t - lo) / (hi - lo) * plotWidth());
}

double ObjectStrip::tOf (float x) const
{
    const auto [lo, hi] = view();
    return lo + (x - 22.0) * (hi - lo) / plotWidth();
}

int ObjectStrip::hitTest (float x) const
{
    // The lens leaves the point under the mouse where it is, so the plain inverse of xOf() is
    // enough here. Where objects overlap, the first in the list wins.
    const double t = tOf (x);
    for (size_t i = 0; i < track.rows.size(); ++i)
        if (track.rows[i].start <= t && t <= track.rows[i].start + track.rows[i].length)
            return (int) i;
    return -1;
}

namespace
{
    // Eases the lens level and scales it to 1.5 at full: level 0.5 gives 0.75.
    float strength (float m) { return 1.5f * m * m * (3.0f - 2.0f * m); }
} // namespace

bool ObjectStrip::lensActive() const { return mouseX >= 0.0f && strength (lens) > 0.001f; }

float ObjectStrip::lensX (float x) const
{
    if (! lensActive())
        return x;
    const float e = strength (lens), u = (x - mouseX) / kBand;
    if (std::abs (u) >= 1.0f)
        return x;
    // Magnifies by 1 + e at the mouse and falls back to the original position at the band's edges,
    // so there is no seam. With e = 1.5, the mouse at 200 and x = 236, u is 0.5 and the result is
    // 200 + 72 * 1.25 / 1.75, about 251.4.
    return mouseX + kBand * u * (1.0f + e) / (1.0f + e * std::abs (u));
}

float ObjectStrip::unlensX (float x) const
{
    if (! lensActive())
        return x;
    const float e = strength (lens), u = (x - mouseX) / kBand;
    if (std::abs (u) >= 1.0f)
        return x;
    // The exact inverse of lensX(): 251.4 from the example there returns to 236. Change both
    // formulas together, or waveforms drift away from their bodies.
    return mouseX + (x - mouseX) / (1.0f + e - e * std::abs (u));
}

bool ObjectStrip::shifted (const ObjectInfo& o) const
{
    const auto& s = track.settings;
    if (s.trackOff)
        return false;
    // An L/R shift inside the object counts even when the track is the reference or stands outside
    // a group; the delay test below excludes both.
    if (o.channels == 2 && o.lrObjectState == 3 && s.alignLR)
        return true;
    return facts::inGroup (track) && ! facts::isReference (track) && track.delayApplied && ! track.inPhase && o.analysed
           && std::abs (o.appliedDelay) > 0.01;
}

bool ObjectStrip::oddFormat (const ObjectInfo& o) const
{
    int mono = 0, stereo = 0;
    for (const auto& x : track.rows)
        (x.channels < 2 ? mono : stereo)++;
    // Marks the objects whose channel format is in the minority. With equal numbers of each, the
    // mono ones are marked; a track with one format has none.
    return mono > 0 && stereo > 0 && ((stereo < mono) != (o.channels < 2));
}

// The dynamicShift setting decides which verdict matters: time when it is on, spectrum otherwise.
bool ObjectStrip::doubtful (const ObjectInfo& o) const
{
    return track.settings.dynamicShift ? timeVerdict (o) == 2 : spectralVerdict (o) == 2;
}

//==============================================================================
void ObjectStrip::paint (juce::Graphics& g)
{
    if (track.rows.empty())
        return;
    const float W = (float) std::max (getWidth(), 31), H = (float) std::max (getHeight(), 26), P = W - 30.0f;
    const auto [lo, hi] = view();
    const double span = hi - lo;
    const double now = nowSec();

    g.setFont (fSmall());
    juce::Graphics::ScopedSaveState save (g);
    // Clips to x from 20 to W - 6. The state is restored when paint() returns, so the marks and
    // the play line are clipped as well.
    g.reduceClipRegion (20, 0, (int) W - 26, getHeight());
    // The object bodies are blended as one layer. It has to end before the edges and marks, which
    // are drawn at their full strength.
    g.beginTransparencyLayer (0.92f);
    for (size_t i = 0; i < track.rows.size(); ++i)
        paintObject (g, track.rows[i], (int) i, now);
    if (lensActive())
    {
        juce::ColourGradient grad (juce::Colours::transparentWhite, mouseX - kBand, 0.0f, juce::Colours::transparentWhite,
                                   mouseX + kBand, 0.0f, false);
        grad.addColour (0.5, juce::Colours::white.withAlpha (0.12f * lens));
        g.setGradientFill (grad);
        g.fillRect (mouseX - kBand, 4.0f, 2.0f * kBand, H - 8.0f);
    }
    g.endTransparencyLayer();

    const auto K = juce::Colour (trackColour (track)).withMultipliedSaturation (1.08f);
    // The reference track of a group with several tracks gets no marks.
    const bool marks = facts::displayGrouped (track) && ! (track.trackCount > 1 && facts::inGroup (track) && facts::isReference (track));
    // Objects too narrow for a dot of their own are summed up in columns of 16 pixels; a plot of
    // 200 pixels has 13.
    const int columns = (int) std::floor (P / 16.0f) + 1;
    std::vector<int> shiftedIn ((size_t) columns, 0), totalIn ((size_t) columns, 0);
    for (const auto& o : track.rows)
    {
        // The same geometry as in paintObject(): 2 pixels of gap, at least 6 pixels wide, then the
        // lens. If they differ, the edges leave the bodies.
        const float x0 = xOf (o.start), w0 = std::max ((float) (o.length / span * P) - 2.0f, 6.0f);
        const float xa = lensX (x0), wd = std::max (lensX (x0 + w0) - xa, 6.0f);
        if (xa + wd >= 20.0f && xa <= W - 6.0f)
        {
            juce::Path edge;
            edge.addRoundedRectangle (xa, 4.0f, std::min (wd / 4.0f, 4.0f), H - 8.0f, 3.0f, 3.0f, true, false, true, false);
            g.setColour (K.withAlpha ((juce::uint8) 0xeb));
            g.fillPath (edge);
            if (wd >= 10.0f)
            {
                g.setColour (K.withAlpha ((juce::uint8) 0xcc));
                g.fillRect (xa + wd - 1.6f, 6.0f, 1.4f, H - 12.0f);
            }
        }
        if (! marks || o.audioMissing)
            continue;
        if (wd >= 9.0f)
        {
            // Green for a shifted object, brown for one left in place. Bodies from 9 to 14 pixels
            // wide get a smaller, centred dot.
            const auto D = juce::Colour (shifted (o) ? 0xff5fd38au : 0xffa0503cu);
            const float s = wd >= 14.0f ? 1.0f : 0.6f;
            const juce::Point<float> c (wd >= 14.0f ? xa + wd - 9.0f : xa + wd / 2.0f, H - 12.0f);
            g.setColour (D.withAlpha ((juce::uint8) 0x59));
            g.fillEllipse (juce::Rectangle<float> (10.0f * s, 10.0f * s).withCentre (c));
            g.setColour (D);
            g.fillEllipse (juce::Rectangle<float> (6.0f * s, 6.0f * s).withCentre (c));
        }
        // Counts by the width and position without the lens, so the bars stay still while the
        // mouse moves. An object the lens has widened can show a dot and be counted too.
        if (w0 < 9.0f && x0 - 22.0f + w0 >= 0.0f && x0 - 22.0f <= P)
        {
            // The object's middle picks the column: x0 = 60 and w0 = 6 give 41 / 16, column 2.
            const auto c = (size_t) juce::jlimit (0, columns - 1, (int) ((x0 - 22.0f + w0 / 2.0f) / 16.0f));
            ++totalIn[c];
            shiftedIn[c] += shifted (o) ? 1 : 0;
        }
    }
    for (int c = 0; marks && c < columns; ++c)
    {
        if (totalIn[(size_t) c] == 0)
            continue;
        const float bx = 16.0f * (float) c + 23.0f;
        const int room = ((int) W - 8) - (int) bx;
        if (room < 2)
            continue;
        const float bw = (float) std::min (room, 14);
        g.setColour (juce::Colour (0x59000000u));
        g.fillRoundedRectangle (bx - 0.5f, H - 9.5f, bw + 1.0f, 4.0f, 2.0f);
        // Share of shifted objects, which splits the bar: 3 of 4 in a bar of 14 pixels give 10.5
        // green and 3.5 brown.
        const float q = (float) shiftedIn[(size_t) c] / (float) totalIn[(size_t) c];
        if (q > 0.0f)
        {
            g.setColour (juce::Colour (0xff5fd38au));
            g.fillRoundedRectangle (bx, H - 9.0f, q * bw, 3.0f, 1.5f);
        }
        if (q < 1.0f)
        {
            g.setColour (juce::Colour (0xffa0503cu));
            g.fillRoundedRectangle (bx + q * bw, H - 9.0f, (1.0f - q) * bw, 3.0f, 1.5f);
        }
    }
    if (lo <= playSec && playSec <= hi)
    {
        // Sent through the lens like the objects, so the line stays on the sound it marks.
        const float X = lensX (xOf (playSec));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
        g.drawLine (X, 4.0f, X, H - 4.0f, 1.4f);
    }
}

void ObjectStrip::paintObject (juce::Graphics& g, const ObjectInfo& o, int index, double now)
{
    const float H = (float) std::max (getHeight(), 26), P = plotWidth();
    const auto [lo, hi] = view();
    const float x0 = xOf (o.start), w0 = std::max ((float) (o.length / (hi - lo) * P) - 2.0f, 6.0f);
    const float xa = lensX (x0), wd = std::max (lensX (x0 + w0) - xa, 6.0f);
    const juce::Rectangle<float> body (xa, 4.0f, wd, H - 8.0f);
    const auto& theme = th();
    g.setColour (juce::Colour (theme.panelColour).withAlpha (0.55f * theme.panelAlpha));
    g.fillRoundedRectangle (body, 4.0f);

    float fade = 0.0f;
    if (o.thumbnail.size() >= 2)
    {
        // try_emplace keeps an existing time, so the fade of 0.6 s runs from the first paint that
        // had a waveform. Losing the waveform erases the entry, and its return fades in again.
        const auto [it, fresh] = envSince.try_emplace (o.region, now);
        const float f = (float) juce::jlimit (0.0, 1.0, (now - it->second) / 0.6);
        // Painting starts the timer itself, as nothing else would drive the fade when the mouse is
        // away.
        if (f < 1.0f && ! isTimerRunning())
            startTimerHz (30);
        fade = f * f * (3.0f - 2.0f * f);
    }
    else
        envSince.erase (o.region);

    const bool selected = o.region != nullptr && o.region == shownObjectId;
    // Turns a screen x into a fraction of the object's length by undoing the lens first, so the
    // waveform is magnified along with the body.
    const std::function<float (float)> warp = [this, x0, w0] (float x) { return (unlensX (x) - x0) / w0; };
    const juce::Colour blue (0xff5468c8u);
    if (! track.heardPartial || track.heardSpans.empty())
        drawThumbBody (g, body, o.thumbnail, blue, fade, selected, &warp);
    else
    {
        // The whole waveform is drawn dim first, then again at full strength inside each heard
        // span.
        drawThumbBody (g, body, o.thumbnail, blue, 0.22f * fade, selected, &warp);
        // An object without length gets an empty list, because the positions below divide by its
        // length.
        for (const auto& [a, b] : o.length > 0.0 ? track.heardSpans : decltype (track.heardSpans) {})
        {
            const double a2 = std::max (a, o.start), b2 = std::min (b, o.start + o.length);
            if (b2 <= a2)
                continue;
            const float xA = lensX (x0 + (float) ((a2 - o.start) / o.length) * w0);
            const float xB = lensX (x0 + (float) ((b2 - o.start) / o.length) * w0);
            if (xB - xA < 0.5f)
                continue;
            juce::Graphics::ScopedSaveState save (g);
            // Rounded outwards, so a span that covers part of a pixel still shows.
            g.reduceClipRegion ((int) std::floor (xA), 4, (int) std::ceil (xB) - (int) std::floor (xA), (int) (H - 8.0f));
            drawThumbBody (g, body, o.thumbnail, blue, fade, selected, &warp);
        }
    }

    if (doubtful (o) && wd >= 24.0f)
    {
        g.setColour (juce::Colour (0xffe2b340u));
        g.fillEllipse (xa + wd - 8.0f, 6.0f, 5.0f, 5.0f);
    }
    if (oddFormat (o))
    {
        {
            // This clip belongs to the inner block alone: the rings below reach 1.6 pixels outside
            // the body and would be cut off.
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (juce::roundToInt (xa + 1.0f), 5, juce::roundToInt (std::max (wd - 2.0f, 0.0f)),
                                juce::roundToInt (std::max (H - 10.0f, 0.0f)));
            const juce::Point<float> c (xa + wd / 2.0f, 4.0f + (H - 8.0f) / 2.0f);
            g.setGradientFill ({ juce::Colour (0x4ce0544au), c.x, c.y, juce::Colour (0x1ae0544au), xa, 4.0f, true });
            g.fillRoundedRectangle (body, 4.0f);
        }
        g.setColour (juce::Colour (0x0ee0544au));
        g.drawRoundedRectangle (xa - 1.6f, 2.4f, std::max (wd + 3.2f, 0.0f), std::max (H - 8.0f + 3.2f, 0.0f), 6.4f, 1.6f);
        g.setColour (juce::Colour (0x14e0544au));
        g.drawRoundedRectangle (xa - 0.8f, 3.2f, std::max (wd + 1.6f, 0.0f), std::max (H - 8.0f + 1.6f, 0.0f), 5.6f, 1.6f);
        g.setColour (juce::Colour (0x29e0544au));
        g.drawRoundedRectangle (xa, 4.0f, wd, std::max (H - 8.0f, 0.0f), 4.8f, 1.6f);
    }
    if (index == hovered)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
        g.fillRoundedRectangle (body, 4.0f);
    }
    const int tw = (int) std::ceil (fSmall().getStringWidthFloat (o.name));
    // The name is drawn when it fits whole with 10 pixels to spare.
    if (tw + 10 <= (int) wd)
    {
        const float ph = (float) std::max ((int) std::ceil (fSmall().getHeight()), 14) + 2.0f;
        g.setColour (juce::Colour (0x80141a26u));
        g.fillRoundedRectangle (xa + 3.0f, 4.0f + (H - 8.0f - ph) / 2.0f, std::min (wd - 6.0f, (float) tw + 14.0f), ph, 3.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xeb));
        g.drawText (o.name, juce::Rectangle<int> ((int) xa + 4, 4, (int) wd - 6, (int) (H - 8.0f)), juce::Justification::centredLeft, true);
    }
}

//==============================================================================
void ObjectStrip::mouseMove (const juce::MouseEvent& e)
{
    const int i = hitTest (e.position.x);
    if (i != hovered)
    {
        hovered = i;
        repaint();
    }
    mouseX = e.position.x;
    // Over a gap between objects the lens fades out instead of vanishing; the timer moves the
    // level towards this target.
    lensTarget = i >= 0 ? 1.0f : 0.0f;
    if (! isTimerRunning())
        startTimerHz (60);
    repaint();
    const auto tip = i >= 0 ? objText (track, track.rows[(size_t) i], i + 1).tip : juce::String();
    if (tip != getTooltip())
        setTooltip (tip);
}

void ObjectStrip::mouseExit (const juce::MouseEvent&)
{
    if (hovered != -1)
    {
        hovered = -1;
        repaint();
    }
    // mouseX is kept, so the lens shrinks around the place where the mouse left.
    lensTarget = 0.0f;
    if (! isTimerRunning())
        startTimerHz (60);
}

void ObjectStrip::mouseDown (const juce::MouseEvent& e)
{
    dragging = false;
    pressX = e.x;
    // A drag is measured from the view at the press, so rounding and the limits at the ends do not
    // add up from one event to the next.
    std::tie (pressLo, pressHi) = view();
}

void ObjectStrip::mouseDrag (const juce::MouseEvent& e)
{
    // Moves under 5 pixels still count as a click. Once a drag has begun, coming back within 5
    // pixels does not end it, and mouseUp() will not seek.
    if (std::abs (e.x - pressX) < 5 || track.rows.empty())
        return;
    dragging = true;
    const auto [tmin, tmax] = contentRange();
    // Pixels into seconds: 100 pixels on a plot of 200 with 10 s in view move the view 5 s
    // earlier.
    const double shift = (e.x - pressX) * (pressHi - pressLo) / plotWidth();
    double lo = pressLo - shift, hi = pressHi - shift;
    slideInside (lo, hi, tmin, tmax);
    if (onView)
        onView (lo, hi);
    viewLo = lo;
    viewHi = hi;
    repaint();
}

void ObjectStrip::mouseUp (const juce::MouseEvent& e)
{
    if (dragging)
    {
        dragging = false;
        return;
    }
    const int i = hitTest (e.position.x);
    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown())
    {
        if (i < 0 || track.rows.size() < 2 || ! onApplyToAll)
            return;
        // The region is remembered instead of the row index, because the list may change while the
        // menu is open.
        const void* id = track.rows[(size_t) i].region;
        juce::PopupMenu menu;
        menu.addItem (1, trUi ("Применить настройки этого объекта ко всем объектам дорожки"));
        juce::WeakReference<ObjectStrip> self (this);
        showRowMenu (menu, *this, [self, id] (int result) {
            if (result == 1 && self != nullptr && self->onApplyToAll)
                self->onApplyToAll (id);
        });
        return;
    }
    const auto [lo, hi] = view();
    // A click in the side margins seeks to the nearest end of the view.
    const double t = juce::jlimit (lo, hi, tOf (e.position.x));
    if (onObjectClick)
        onObjectClick (i >= 0 ? (const void*) track.rows[(size_t) i].region : nullptr, t);
    if (onSeek)
        onSeek (t);
}

void ObjectStrip::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& w)
{
    if (track.rows.empty())
        return;
    const float d = w.deltaY != 0.0f ? w.deltaY : w.deltaX;
    const bool cmd = e.mods.isCtrlDown() || e.mods.isCommandDown();
    // Vertical wheel movement or Ctrl/Command zooms; Shift or purely horizontal movement pans.
    if (! e.mods.isShiftDown() && (cmd || w.deltaY != 0.0f || w.deltaX == 0.0f))
    {
        // The exponential makes opposite turns cancel out: 0.25 scales the span by about 0.67, and
        // -0.25 by the inverse.
        zoomAt (e.x, std::exp (-1.6 * d));
        return;
    }
    const auto [tmin, tmax] = contentRange();
    const auto [vlo, vhi] = view();
    // With everything in view there is nothing to pan, so this zooms in to 40 % first.
    if (! zooming && vhi - vlo >= 0.999 * (tmax - tmin))
        zoomAt (e.x, 0.4);
    double lo = vlo, hi = vhi;
    // Continues from where a running glide will end, so quick wheel steps add up instead of being
    // lost.
    if (zooming && targetHi > targetLo)
        std::tie (lo, hi) = std::make_pair (targetLo, targetHi);
    const double shift = (hi - lo) * d * -0.35;
    glideTo (lo + shift, hi + shift);
}

double ObjectStrip::minSpan() const
{
    const auto [tmin, tmax] = contentRange();
    const double total = tmax - tmin;
    double shortest = total;
    for (const auto& o : track.rows)
        if (o.length > 0.0)
            shortest = std::min (shortest, o.length);
    // The closest zoom lets the shortest object fill 90 pixels, but never needs more than 2 s: 0.5
    // s on a plot of 200 pixels gives about 1.11 s. The next line sets a floor of 0.05 s.
    const double v = std::min (shortest * plotWidth() / 90.0, 2.0);
    return v < 0.05 ? 0.05 : std::min (std::max (total, 0.05), v);
}

void ObjectStrip::zoomAt (int x, double factor)
{
    if (track.rows.empty())
        return;
    auto [lo, hi] = view();
    if (zooming && targetHi > targetLo)
        std::tie (lo, hi) = std::make_pair (targetLo, targetHi);
    const auto [tmin, tmax] = contentRange();
    const double span = hi - lo, total = tmax - tmin, least = minSpan();
    const double a = juce::jlimit (0.0, 1.0, (x - 22.0) / plotWidth());
    const double anchor = lo + a * span;
    const double newSpan = factor * span < least ? least : std::min (factor * span, total);
    // Keeps the time under the mouse in place: with 0..10 s, the mouse at 3 s and factor 0.5, the
    // new view is 1.5..6.5 s, and 3 s is still at 30 %.
    const double newLo = anchor - (anchor - lo) * newSpan / span;
    glideTo (newLo, newLo + newSpan);
}

void ObjectStrip::glideTo (double lo, double hi)
{
    // Slid back inside the content, keeping the span where it fits.
    const auto [tmin, tmax] = contentRange();
    slideInside (lo, hi, tmin, tmax);
    targetLo = lo;
    targetHi = hi;
    zooming = true;
    startTimerHz (60);
}

void ObjectStrip::setView (double lo, double hi)
{
    viewLo = lo;
    viewHi = hi;
}

void ObjectStrip::timerCallback()
{
    const double now = nowSec();
    bool fresh = false;
    // The map is shared, so a young fade in another strip keeps this timer running too.
    for (const auto& [id, since] : envSince)
        fresh = fresh || now - since < 0.6;
    if (zooming)
    {
        const auto [tmin, tmax] = contentRange();
        const auto [clo, chi] = view();
        // Each tick covers a quarter of the remaining distance, which would never quite arrive;
        // the test below ends the glide once the error is under 0.2 % of the target span.
        double nlo = clo + (targetLo - clo) * 0.25, nhi = chi + (targetHi - chi) * 0.25;
        if ((targetHi - targetLo) * 0.002 > std::abs (nlo - targetLo) + std::abs (nhi - targetHi))
        {
            zooming = false;
            nlo = targetLo;
            nhi = targetHi;
        }
        if (! zooming && nlo <= tmin + 1e-9 && nhi >= tmax - 1e-9)
        {
            // Stores the "whole content" marker instead of the numbers, so the view keeps
            // following the content; the callback still gets the real range.
            setView (0.0, -1.0);
            if (onView)
                onView (tmin, tmax);
        }
        else
        {
            setView (nlo, nhi);
            if (onView)
                onView (nlo, nhi);
        }
    }
    if (lens != lensTarget)
    {
        // Snapping to the target makes the two values exactly equal, which the stop condition
        // below needs.
        if (std::abs (lensTarget - lens) < 0.02f)
            lens = lensTarget;
        else
            lens += (lensTarget - lens) * 0.28f;
    }
    // The fades, the glide and the lens share one timer, so it stops when all three are done.
    if (! fresh && ! zooming && lens == lensTarget)
        stopTimer();
    repaint();
}
} // namespace ksm
