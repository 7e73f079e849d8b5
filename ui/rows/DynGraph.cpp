/*
 * Paints a track's delay over time as a curve with grid, object captions, playhead and pointer
 * readouts. paintDynRow first turns the track's rows into segments that refer to either the plain
 * or the L/R data, then derives the time and delay ranges and two mapping functions from them.
 * Grid, captions, curve, shading and readouts follow in that order, so later ones cover earlier
 * ones. The readouts get their delay from dynAt, which interpolates the same points the curve is
 * drawn through. No painting state is kept between calls.
 */
#include "ui/rows/DynGraph.h"

#include "base/Language.h"
#include "ui/Globals.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/Theme.h"
#include "ui/rows/DecisionTips.h"
#include "ui/rows/TrackViewHelpers.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    // A view of one object for a single paint. It points into the TrackState's rows, so it must
    // not outlive them or see them change. hasCurve promises at least two times and as many
    // values, and base is the delay the curve's values are added to.
    struct Seg
    {
        const ObjectInfo* object = nullptr;
        const std::vector<float>* times = nullptr;
        const std::vector<float>* values = nullptr;
        double base = 0.0;
        bool hasCurve = false;

        /** The curve covers time p. */
        bool covers (double p) const
        {
            // hasCurve is tested first because front() and back() need a filled vector. The small
            // tolerances keep a time right at an edge inside, although the curve's times are
            // floats and p is a double.
            return hasCurve && object->start <= p + 0.0001 && p <= object->start + object->length + 0.001
                   && times->front() <= p + 0.0001 && p <= times->back() + 0.001;
        }
    };

    // The caption of one object visible in the window. When drawn stays false the caption did not
    // fit, and the hover step near the end shows it in a box instead.
    struct Lab
    {
        int left = 0, width = 0;
        juce::String text;
        bool drawn = false;
    };

    void shadowed (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> r, juce::Colour c,
                   juce::Justification j, bool ellipsis = true)
    {
        g.setColour (juce::Colour (0xb8000000u));
        g.drawText (text, r.translated (0.0f, 1.0f), j, ellipsis);
        g.setColour (c);
        g.drawText (text, r, j, ellipsis);
    }

    // Rounded up, so that a box of this width does not cut the last fraction of a pixel and force
    // an ellipsis.
    int textWidthUp (const juce::Font& f, const juce::String& s) { return (int) std::ceil (f.getStringWidthFloat (s)); }

    juce::String clockText (double t)
    {
        // Rounds to the nearest second and treats negative times as 0: 3725.4 becomes 1:02:05.
        const auto s = (long long) std::floor (std::max (0.0, t) + 0.5);
        return juce::String (s / 3600) + ":" + juce::String ((int) (s / 60 % 60)).paddedLeft ('0', 2) + ":"
               + juce::String ((int) (s % 60)).paddedLeft ('0', 2);
    }

    juce::String delayNumber (double d) { return num (d, std::abs (d) < 10.0 ? 1 : 0); }

    void fillReadoutBox (juce::Graphics& g, float x, float y, float w, float h, float corner, juce::uint32 fillA,
                         juce::uint32 fillB)
    {
        g.setColour (juce::Colour (fillA));
        g.fillRoundedRectangle (x, y, w, h, corner);
        g.setColour (juce::Colour (fillB));
        g.fillRoundedRectangle (x, y, w, h, corner);
        g.setColour (juce::Colour (0x8cffffffu));
        // The outline is moved in by half a pixel on each side so that its stroke stays within the
        // filled box.
        g.drawRoundedRectangle (x + 0.5f, y + 0.5f, std::max (w - 1.0f, 0.0f), h - 1.0f, corner - 0.5f, 0.8f);
    }
} // namespace

float dynAt (const std::vector<float>& times, const std::vector<float>& values, double t)
{
    // Only the part present in both vectors is used, so a difference in length cannot lead to a
    // read past the shorter one.
    const size_t n = std::min (times.size(), values.size());
    if (n == 0)
        return 0.0f;
    // Outside the curve the nearest end value holds; nothing is extrapolated.
    if (t <= times[0])
        return values[0];
    if (n == 1 || t >= times[n - 1])
        return values[n - 1];
    const auto i = (size_t) (std::upper_bound (times.begin(), times.begin() + (long) n, (float) t) - times.begin());
    const size_t j = i - 1;
    if (times[i] == times[j])
        return values[j];
    // Linear between the two neighbours: times 2 and 4 with values 1 and 3 give u = 0.25 and a
    // result of 1.5 at t = 2.5.
    const double u = (t - times[j]) / (double) (times[i] - times[j]);
    return (float) (values[j] + u * (values[i] - values[j]));
}

juce::String dynNoteCaption (const juce::String& note)
{
    // Keys are searched for anywhere in the note, in this order, and the first hit wins, so a note
    // holding both "measured" and "flat" gets the caption of "measured".
    static const std::pair<const char*, const char*> captions[] = {
        { "measured", "по измерениям" },
        { "incoherent", "случайный разброс — прямая на сдвиге" },
        { "within noise", "шум файла — прямая" },
        { "flat", "движения нет" },
        { "too few", "мало точек" },
        { "slow wander", "медленный дрейф — прямая" },
    };
    for (const auto& [key, ru] : captions)
        if (note.contains (key))
            return trUi (ru);
    // An unknown note is shown as it came. An empty one stays empty, which lets the caller leave
    // out the dash before it.
    return note;
}

void paintDynRow (juce::Graphics& g, const TrackState& t, bool lrMode, int hoverX, int width, int height, double t0,
                  double t1)
{
    const auto& theme = th();
    g.setColour (juce::Colour (theme.panelColour).withAlpha (juce::jlimit (0.0f, 1.0f, theme.panelAlpha * 0.8f)));
    g.fillRect (0, 0, width, height);
    if (width < 56)
        return;

    // The layout is computed for at least 130 by 114 pixels, which keeps the plot at 20 by 24 or
    // more, so the mappings never work with a zero or negative size. In a smaller row the rest
    // runs over the edge.
    const int H = std::max (height, 114), W = std::max (width, 130);
    // Plot width, plot height and plot bottom. The plot starts at x = 94 and y = 64, so 64 + Q
    // equals B and 94 + P equals W - 16; the fixed numbers below depend on this.
    const int P = W - 110, Q = H - 90, B = H - 26;
    const juce::Colour platinum (kDynPlatinum);
    const auto small = fSmall();

    g.setColour (juce::Colour (0x8c000000u));
    g.fillRoundedRectangle (8.0f, 2.0f, (float) (width - 16), 22.0f, 6.0f);
    g.setColour (juce::Colour (0x38000000u));
    g.fillRoundedRectangle (8.0f, 64.0f, (float) (width - 16), (float) (H - 90), 6.0f);

    for (const auto& [dy, alpha] : { std::pair { 0.0f, 0.95f }, std::pair { 4.0f, 0.55f } })
    {
        juce::Path wave;
        wave.startNewSubPath (12.0f, 11.0f + dy);
        wave.cubicTo (18.0f, 6.0f + dy, 24.0f, 16.0f + dy, 30.0f, 10.0f + dy);
        g.setColour (platinum.withAlpha (alpha));
        g.strokePath (wave, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setFont (fBody());
    shadowed (g, (lrMode ? plain ("L/R · ") : juce::String()) + trUi ("Динамика"),
              { 36.0f, 2.0f, (float) (width - 48), 20.0f }, platinum, juce::Justification::centredLeft);

    std::vector<Seg> segs;
    segs.reserve (t.rows.size());
    double tMin = 0.0, tMax = 0.0, dMin = 0.0, dMax = 0.0;
    bool anyCurve = false;
    for (size_t i = 0; i < t.rows.size(); ++i)
    {
        const auto& o = t.rows[i];
        Seg s { &o, lrMode ? &o.lrDynTimes : &o.dynTimes, lrMode ? &o.lrDynDelays : &o.dynDelays,
                lrMode ? o.lr.lag : o.appliedDelay, false };
        s.hasCurve = s.times->size() >= 2 && s.values->size() == s.times->size();
        // The time range spans every object, with or without a curve, while the delay range below
        // comes from curve points alone.
        tMin = i == 0 ? o.start : std::min (tMin, o.start);
        tMax = i == 0 ? o.start + o.length : std::max (tMax, o.start + o.length);
        if (s.hasCurve)
            for (float v : *s.values)
            {
                // Points are compared as full delays, base included, because objects with
                // different bases share one axis.
                const double d = s.base + v;
                dMin = anyCurve ? std::min (dMin, d) : d;
                dMax = anyCurve ? std::max (dMax, d) : d;
                anyCurve = true;
            }
        segs.push_back (s);
    }

    g.setFont (small);
    if (t.rows.empty())
    {
        shadowed (g, trUi ("Объектов на дорожке нет"), { 94.0f, (float) (56 + Q / 2), (float) P, 18.0f },
                  juce::Colour (0xd9d3d3d3u), juce::Justification::centred);
        return;
    }

    // The caller's window is used when t1 is greater than t0, otherwise the whole extent of the
    // objects, or one second if that has no length. In each case tb ends up above ta, which xOf
    // divides by.
    const double tb = t1 > t0 ? t1 : (tMax > tMin ? tMax : tMin + 1.0);
    const double ta = t0 < t1 ? t0 : tMin;
    double lo, hi;
    // A spread under 8 samples is widened to 8 around its middle, so tiny movements do not fill
    // the height: 2 to 4 gives an axis from −1 to 7. Without any curve the axis runs from −4 to 4.
    if (dMax - dMin < 8.0)
    {
        const double c = (dMin + dMax) / 2.0;
        lo = c - 4.0;
        hi = c + 4.0;
    }
    else
    {
        // The margin is 12 % of the spread but at least one sample: 0 to 20 gives an axis from
        // −2.4 to 22.4.
        const double pad = std::max (0.12 * (dMax - dMin), 1.0);
        lo = dMin - pad;
        hi = dMax + pad;
    }
    auto xOf = [&] (double tt) { return 94.0 + (tt - ta) * P / (tb - ta); };
    // Measured up from the bottom edge, so a larger delay lies higher.
    auto yOf = [&] (double d) { return B - (d - lo) * Q / (hi - lo); };

    const juce::Colour textColour (0xfff4eef3u);
    shadowed (g, trUi ("задержка, смп"), { 8.0f, 66.0f, 78.0f, 16.0f }, textColour, juce::Justification::centredLeft);

    if (lo <= 0.0 && 0.0 <= hi)
    {
        g.setColour (juce::Colour (0x1affffffu));
        g.fillRect (94, (int) yOf (0.0), P, 1);
    }
    for (int k = 0; k <= 4; ++k)
    {
        const double v = lo + k * (hi - lo) / 4.0;
        const int y = (int) yOf (v);
        // Leaves out lines that would bring their number up into the axis caption, which ends at y
        // = 82.
        if (y < 82)
            continue;
        g.setColour (juce::Colour (0x0fffffffu));
        g.fillRect (94, y, P, 1);
        g.setColour (textColour);
        g.drawText (num (v, 1), 8, y - 8, 76, 16, juce::Justification::centredRight, true);
    }

    int lastEnd = 86;
    for (int k = 0; k <= 4; ++k)
    {
        const double tt = ta + k * (tb - ta) / 4.0;
        const double x = xOf (tt);
        g.setColour (juce::Colour (0x0fffffffu));
        g.fillRect ((int) x, 64, 1, Q);
        const auto label = clockText (tt);
        const int w = textWidthUp (small, label) + 6;
        int left = (int) x - w / 2;
        // Pushes a label that would pass the plot's right edge back to the left.
        if (left + w > W - 16)
            left = W - 16 - w;
        // A label starting less than 6 pixels after the previous one is dropped, while its grid
        // line, already drawn, stays.
        if (left < lastEnd + 6)
            continue;
        g.setColour (textColour);
        g.drawText (label, left, H - 24, w, 18, juce::Justification::centredLeft, true);
        lastEnd = left + w;
    }

    std::vector<Lab> labs;
    int labelEnd = 8;
    for (const auto& s : segs)
    {
        const auto& o = *s.object;
        // Only the part of the object inside the window counts, so a caption starts at the
        // window's left edge when the object began earlier.
        const double a = std::max (o.start, ta), b = std::min (o.start + o.length, tb);
        if (b <= a)
            continue;
        const int x1 = (int) xOf (a);
        int w = (int) xOf (b) - x1;
        if (w < 2)
            w = 1;
        const auto caption = dynNoteCaption (lrMode ? o.lrDynNote : o.dynGateNote);
        Lab lab { x1, w, o.name + (caption.isNotEmpty() ? plain (" — ") + caption : juce::String()), false };
        const int tw = textWidthUp (small, lab.text);
        // A caption is drawn only if it fits its object with 14 pixels to spare and starts clear
        // of the last one drawn. It is added to labs either way, so the hover step can find it.
        if (tw + 14 <= w && x1 >= labelEnd)
        {
            shadowed (g, lab.text, { (float) x1, 24.0f, (float) w, 36.0f }, juce::Colours::white,
                      juce::Justification::centredLeft);
            lab.drawn = true;
            labelEnd = x1 + tw + 14;
        }
        labs.push_back (std::move (lab));
    }

    {
        juce::Graphics::ScopedSaveState save (g);
        // Curve points outside the window are not filtered out, so this clip is what keeps the
        // lines off the axis texts. It ends with the block, leaving the readouts below unclipped.
        g.reduceClipRegion (94, 66, P, H - 94);

        std::vector<const Seg*> order;
        for (const auto& s : segs)
            if (s.hasCurve)
                order.push_back (&s);
        // The path is built from left to right, so objects must come in order of time; the stable
        // sort keeps row order for equal starts. The pointers stay valid because segs no longer
        // grows.
        std::stable_sort (order.begin(), order.end(),
                          [] (const Seg* a, const Seg* b) { return a->object->start < b->object->start; });

        juce::Path path;
        // open means the path has a starting point, segment that it has at least one line. Both
        // are cleared together with the path in finish.
        bool open = false, segment = false, havePrev = false;
        double prevT = 0.0;
        const juce::PathStrokeType glow (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        const juce::PathStrokeType core (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        auto finish = [&]
        {
            // A path with a single point has no line and is dropped. Otherwise the wide faint
            // stroke goes first and the thin bright one on top.
            if (segment)
            {
                g.setColour (platinum.withAlpha ((juce::uint8) 0x38));
                g.strokePath (path, glow);
                g.setColour (platinum.interpolatedWith (juce::Colours::white, 0.7f));
                g.strokePath (path, core);
            }
            path.clear();
            open = segment = false;
        };

        juce::String prevFile;
        for (const auto* s : order)
        {
            const auto file = gluedFileName (s->object->name);
            // Neighbouring objects with the same glued file name continue one line, even across a
            // gap between them. A different name ends the path, so separate files are not joined.
            if (file != prevFile)
            {
                finish();
                havePrev = false;
            }
            prevFile = file;
            for (size_t i = 0; i < s->times->size(); ++i)
            {
                const double tt = (*s->times)[i];
                // Overlapping objects can step back in time. A step back of more than a
                // millisecond, such as 5.0 to 4.9, starts a new path instead of drawing a line
                // backwards.
                if (open && havePrev && prevT - tt > 0.001)
                    finish();
                const auto px = (float) xOf (tt), py = (float) yOf (s->base + (*s->values)[i]);
                if (open)
                {
                    path.lineTo (px, py);
                    segment = true;
                }
                else
                {
                    path.startNewSubPath (px, py);
                    open = true;
                }
                prevT = tt;
                havePrev = true;
            }
        }
        // Strokes the last path, which no later change of file would end.
        finish();

        // Darkens the parts of the window that heardSpans leaves open. It comes after the curve,
        // so the curve is dimmed there too.
        if (t.heardPartial && tb > ta)
        {
            // A sorted copy, since the track is const and the sweep below needs the spans in order
            // of their start.
            auto spans = t.heardSpans;
            std::sort (spans.begin(), spans.end());
            std::vector<std::pair<double, double>> gaps;
            double cursor = ta;
            for (const auto& [s0, s1] : spans)
            {
                const double a = std::max (s0, ta), b = std::min (s1, tb);
                if (b <= a)
                    continue;
                if (a > cursor)
                    gaps.emplace_back (cursor, a);
                // The maximum handles overlapping and nested spans. In a window of 0 to 10, spans
                // 2 to 4 and 3 to 6 leave the gaps 0 to 2 and 6 to 10; without spans the whole
                // window is one gap.
                cursor = std::max (cursor, b);
            }
            if (tb > cursor)
                gaps.emplace_back (cursor, tb);
            g.setColour (juce::Colour (0x7a000000u));
            for (const auto& [a, b] : gaps)
            {
                const double w = xOf (b) - xOf (a);
                if (w >= 0.5)
                    g.fillRect ((float) xOf (a), 64.0f, (float) w, (float) Q);
            }
        }
    }

    if (hoverX >= 0)
        for (const auto& lab : labs)
            if (! lab.drawn && lab.left <= hoverX && hoverX < lab.left + lab.width)
            {
                const int bw = std::min (textWidthUp (small, lab.text) + 22, width - 16);
                // The box follows the pointer until it would pass the right edge: in a row 300
                // wide, a box of 200 with the pointer at 250 starts at 92 and ends at 292.
                const int bl = std::min (std::max (width - bw, 16) - 8, hoverX + 8);
                fillReadoutBox (g, (float) bl, 24.0f, (float) bw, 22.0f, 6.0f, 0x47d9f3ff, 0x381a2a3a);
                shadowed (g, lab.text, { (float) (bl + 8), 24.0f, (float) (bw - 16), 22.0f }, juce::Colours::white,
                          juce::Justification::centredLeft);
                break;
            }

    const juce::Colour accent (theme.accentColour);
    // Returns the first segment in row order that covers the time, so where objects overlap the
    // earlier row gives the readout. Between curves it returns null and no value is shown.
    auto findSeg = [&] (double p) -> const Seg*
    {
        for (const auto& s : segs)
            if (s.covers (p))
                return &s;
        return nullptr;
    };
    auto msOf = [&] (double d) { return d * 1000.0 / std::max (t.sampleRate, 1.0); };

    // A negative play position draws no playhead.
    const double p = gPlaySec;
    if (p >= 0.0 && ta - 0.001 <= p && p <= tb + 0.001)
    {
        // The test above lets the position lie a millisecond outside the window, so it is limited
        // here to keep the line on the plot.
        const int lx = (int) xOf (juce::jlimit (ta, tb, p));
        g.setColour (juce::Colour (0x8cffffffu));
        g.fillRect (lx, 64, 1, Q);
        if (const auto* s = findSeg (p))
        {
            const double d = s->base + dynAt (*s->times, *s->values, p), ms = msOf (d);
            // The plus is added by hand for zero and above; a negative number brings its own sign.
            const auto text = trUi ("сейчас ") + (d >= 0.0 ? "+" : "") + delayNumber (d) + trUi (" смп · ")
                              + (ms >= 0.0 ? "+" : "") + num (ms, 2) + trUi (" мс");
            shadowed (g, text, { (float) (W - 226), 65.0f, 206.0f, 12.0f }, juce::Colours::white,
                      juce::Justification::centredRight);
            g.setColour (accent);
            g.fillEllipse ((float) lx - 3.5f, (float) yOf (d) - 3.5f, 7.0f, 7.0f);
        }
    }

    if (94 <= hoverX && hoverX <= W - 16)
    {
        g.setColour (juce::Colour (0x59ffffffu));
        g.fillRect (hoverX, 64, 1, Q);
        // The inverse of xOf: with P = 400 and a window of 0 to 20 seconds, a pointer at x = 194
        // gives 5 seconds.
        const double th2 = ta + (hoverX - 94) * (tb - ta) / P;
        if (const auto* s = findSeg (th2))
        {
            const double d = s->base + dynAt (*s->times, *s->values, th2), ms = msOf (d);
            g.setColour (accent);
            g.fillEllipse ((float) hoverX - 3.0f, (float) yOf (d) - 3.0f, 6.0f, 6.0f);
            const auto text = num (th2, 2) + trUi (" с · ") + delayNumber (d) + trUi (" смп · ") + num (ms, 2)
                              + trUi (" мс");
            const int tw = (int) small.getStringWidthFloat (text);
            const int bw = tw + 14;
            // Stops the box at the plot's right edge when the pointer comes close to it.
            const int bl = std::min (hoverX + 8, W - 16 - bw);
            fillReadoutBox (g, (float) bl, 68.0f, (float) bw, 18.0f, 5.0f, 0x42d9f3ff, 0x331a2a3a);
            g.setColour (textColour);
            g.drawText (text, bl + 7, 68, tw + 4, 18, juce::Justification::centredLeft, true);
        }
    }
}
} // namespace ksm
