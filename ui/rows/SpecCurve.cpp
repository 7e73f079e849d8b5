/*
 * Draws phase curves in degrees, with points evenly spaced along a logarithmic frequency axis. The
 * filter curve is folded into one unbroken line, while the band curve is split wherever
 * neighbouring values jump by more than half a turn and is stroked in short pieces lit by their
 * angle. Both place their points through Geometry and add the same time-driven wobble while a
 * pulse is set. The style needs topDeg different from bottomDeg, because the vertical mapping
 * divides by their difference.
 */
#include "ui/rows/SpecCurve.h"

#include "base/Language.h"
#include "ui/Globals.h"
#include "ui/rows/DecisionTips.h"

#include <cmath>

namespace ksm
{
namespace
{
    const juce::PathStrokeType::JointStyle kJoint = juce::PathStrokeType::curved;
    const juce::PathStrokeType::EndCapStyle kCap = juce::PathStrokeType::rounded;

    struct Geometry
    {
        // Held by reference, so a Geometry must not outlive the style it was made from.
        const SpecCurveStyle& s;
        size_t n;

        // Points sit at the centres of n equal cells: with n 4 and an axis 200 wide, u 0 lies 25
        // from the left edge and u 3 lies 175 from it.
        float xAt (double u) const { return s.x0 + (float) ((u + 0.5) / (double) n) * s.axisWidth; }
        // Runs from 15 Hz to 16 kHz in equal ratios, so the middle of the axis is about 490 Hz,
        // not 8 kHz.
        double freqAt (double u) const { return 15.0 * std::pow (16000.0 / 15.0, (u + 0.5) / (double) n); }
        float yOf (double deg) const
        {
            return s.graphTop + s.graphHeight * (float) ((s.topDeg - deg) / (s.topDeg - s.bottomDeg));
        }
        double wobble (double u) const { return curveWobble (u, s.now, s.pulse); }
    };

    juce::Colour silverToWhite (float amount) { return juce::Colour (kSpecSilver).interpolatedWith (juce::Colours::white, amount); }

    /** Fills `curve` closed along the zero line, fading out toward the zero line. */
    void fillToZero (juce::Graphics& g, const juce::Path& curve, float x1, float x2, float yZero, float yFar,
                     juce::Colour far)
    {
        if (std::abs (yFar - yZero) < 0.5f)
            return;
        juce::Path area (curve);
        // Closes the area back along the zero line, which requires a curve running from x1 to x2.
        area.lineTo (x2, yZero);
        area.lineTo (x1, yZero);
        area.closeSubPath();
        g.setGradientFill (juce::ColourGradient (far.withAlpha (0.0f), 0.0f, yZero, far, 0.0f, yFar, false));
        g.fillPath (area);
    }
} // namespace

std::vector<double> fullTurnsShown (double top, double bottom)
{
    std::vector<double> out;
    // A line must lie more than one degree inside the scale: with a top of 361 the 360 line is
    // left out, with 362 it is included.
    for (double v : { -720.0, -360.0, 360.0, 720.0 })
        if (bottom + 1.0 < v && v < top - 1.0)
            out.push_back (v);
    return out;
}

double curveWobble (double u, double now, double pulse)
{
    if (pulse == 0.0)
        return 0.0;
    // The product of two sines stays within 1, so the curve moves by at most 6 degrees times the
    // pulse.
    return pulse * 6.0 * std::sin (2.1 * u + 23.0 * now) * std::sin (0.37 * u + 9.0 * now);
}

SpecStatusLine specStatusLine (bool inForce, bool spectralOff, int limitCode, float active, int state,
                               double coherence, bool isReference)
{
    // While the filter is being switched off, the text appears only below half strength: at
    // `active` 0.25 its alpha is 0.45, at 0 it is 0.9.
    if (inForce && spectralOff && active < 0.5f)
        return { trUi ("спектр выключен"), (1.0f - 2.0f * active) * 0.9f, false };
    if (! inForce && (spectralOff || limitCode == 0))
        return { trUi ("спектр выключен"), 0xe6 / 255.0f, false };
    if (! inForce)
        return { trUi (groups::spectralNoFilterWhyRu (state, coherence, isReference).c_str()), 0xf2 / 255.0f, true };
    // An empty line: the filter is in force and the curve itself is the message.
    return {};
}

// Reflects the phase instead of wrapping it, so a curve that passes 180 turns back without a jump:
// 270 gives 90. Beyond 150 the peak is rounded by a parabola that meets the straight part with
// equal slope: 200 reflects to 160 and is then eased to about 158.3. Results stay within 165
// either way.
double foldPhase (double v)
{
    double p = std::fmod (v + 180.0, 720.0);
    // fmod keeps the sign of its argument, so negative remainders are moved into 0..720.
    if (p < 0.0)
        p += 720.0;
    double r = p <= 360.0 ? p - 180.0 : 540.0 - p;
    if (r > 150.0)
    {
        const double d = 180.0 - r;
        r = 165.0 - d * d / 60.0;
    }
    else if (r < -150.0)
    {
        const double d = r + 180.0;
        r = d * d / 60.0 - 165.0;
    }
    return r;
}

// Passes through p1 at s 0 and p2 at s 1; p0 and p3 only shape the slopes. The curve may overshoot
// the two values between them.
double catmullRom (double p0, double p1, double p2, double p3, double s)
{
    return 0.5 * (2.0 * p1 + (p2 - p0) * s + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * s * s
                  + (3.0 * p1 - p0 - 3.0 * p2 + p3) * s * s * s);
}

void drawFilterCurve (juce::Graphics& g, const SpecCurveStyle& s, const std::vector<double>& v)
{
    const size_t n = v.size();
    if (n == 0)
        return;
    const Geometry geo { s, n };
    // Indices past either end repeat the end value, which gives the spline its missing neighbours.
    auto at = [&] (long i) { return v[(size_t) juce::jlimit (0L, (long) n - 1, i)]; };

    juce::Path curve;
    auto add = [&] (double u, double value, bool first)
    {
        // The strength is applied before folding: 400 degrees at half strength becomes 200 and is
        // drawn at about 158.
        const juce::Point<float> pt (geo.xAt (u), geo.yOf (foldPhase (s.active * value) + geo.wobble (u)));
        if (first)
            curve.startNewSubPath (pt);
        else
            curve.lineTo (pt);
    };
    for (size_t i = 0; i + 1 < n; ++i)
        for (int j = 0; j < 8; ++j)
        {
            const double t = j / 8.0;
            add ((double) i + t, catmullRom (at ((long) i - 1), v[i], v[i + 1], at ((long) i + 2), t), i == 0 && j == 0);
        }
    // The loop stops short of t 1, so the last point is added here. With a single value this call
    // also starts the path.
    add ((double) n - 1, v[n - 1], n == 1);

    const float top = s.graphTop, bottom = s.graphTop + s.graphHeight, yZero = geo.yOf (0.0);
    const float x1 = geo.xAt (0.0), x2 = geo.xAt ((double) n - 1);
    const auto haze = juce::Colours::white.withAlpha ((juce::uint8) 0x2b);
    {
        juce::Graphics::ScopedSaveState keep (g);
        // The same area is filled twice, clipped above and then below the zero line, because each
        // side needs a gradient running away from that line.
        g.reduceClipRegion (juce::Rectangle<float> (x1 - 1.0f, top, x2 - x1 + 2.0f, yZero - top).toNearestIntEdges());
        fillToZero (g, curve, x1, x2, yZero, top, haze);
    }
    {
        juce::Graphics::ScopedSaveState keep (g);
        g.reduceClipRegion (juce::Rectangle<float> (x1 - 1.0f, yZero, x2 - x1 + 2.0f, bottom - yZero).toNearestIntEdges());
        fillToZero (g, curve, x1, x2, yZero, bottom, haze);
    }

    // The limits keep the zero line's colour stop between the fixed stops at 0.06 and 0.94.
    const double z = juce::jlimit (0.1, 0.9, (double) ((yZero - top) / s.graphHeight));
    struct Stroke
    {
        float width;
        juce::Colour edge, outer, middle;
    };
    auto whiteA = [] (int a) { return juce::Colours::white.withAlpha ((juce::uint8) a); };
    const Stroke strokes[] = {
        { 12.0f, whiteA (0), whiteA (0x17), whiteA (0) },
        { 7.0f, whiteA (0), whiteA (0x2e), whiteA (0x05) },
        { 3.6f, whiteA (0), whiteA (0x42), whiteA (0x0d) },
        { 2.0f, whiteA (0), whiteA (0x52), whiteA (0x1a) },
        { 1.2f, silverToWhite (0.6f).withAlpha (0.0f), juce::Colours::white, silverToWhite (0.35f) },
    };
    for (const auto& st : strokes)
    {
        juce::ColourGradient grad (st.edge, 0.0f, top, st.edge, 0.0f, bottom, false);
        grad.addColour (0.06, st.outer);
        grad.addColour (z, st.middle);
        grad.addColour (0.94, st.outer);
        g.setGradientFill (grad);
        g.strokePath (curve, juce::PathStrokeType (st.width, kJoint, kCap));
    }
}

void drawBandCurve (juce::Graphics& g, const SpecCurveStyle& s, const std::vector<double>& v, double lowerHz,
                    double upperHz, const std::function<double (double)>& rotationAt)
{
    const size_t n = v.size();
    if (n < 2)
        return;
    const Geometry geo { s, n };
    const double range = s.topDeg - s.bottomDeg;
    const float yZero = geo.yOf (0.0);

    auto fade = [&] (double f)
    {
        // Full strength up to two thirds of upperHz: for 900 Hz it is 1 up to 600, 0.5 at 750 and
        // 0 at 900. The lower edge rises from lowerHz to one and a half times it; a lowerHz of 0
        // means no lower edge and avoids the division.
        const double upperFade = juce::jlimit (0.0, 1.0, (upperHz - f) / (upperHz / 3.0));
        const double lowerFade = lowerHz == 0.0 ? 1.0 : juce::jlimit (0.0, 1.0, (f - lowerHz) / (lowerHz / 2.0));
        return upperFade * lowerFade;
    };
    auto valueAt = [&] (size_t i, double t)
    {
        double p0 = v[i == 0 ? 0 : i - 1], p3 = v[std::min (i + 2, n - 1)];
        const double p1 = v[i], p2 = v[i + 1];
        // An outer neighbour on the far side of a wrap would bend the spline toward it, so the
        // near point is used instead.
        if (std::abs (p0 - p1) > 180.0)
            p0 = p1;
        if (std::abs (p3 - p2) > 180.0)
            p3 = p2;
        const double u = (double) i + t, f = geo.freqAt (u);
        // The rotation is added outside the fade and the strength, so it remains at full size
        // where the correction has faded out.
        return fade (f) * s.active * catmullRom (p0, p1, p2, p3, t) + geo.wobble (u) + rotationAt (f);
    };

    std::vector<juce::Point<float>> pts;
    double strengthSum = 0.0;
    int steps = 0;
    // Draws the collected piece at its mean strength and empties the collection. A lone point
    // draws nothing.
    auto closeSegment = [&]
    {
        if (pts.size() >= 2 && steps > 0)
        {
            const float d = (float) (strengthSum / steps);
            juce::Path seg;
            seg.startNewSubPath (pts.front());
            float ySum = pts.front().y;
            for (size_t k = 1; k < pts.size(); ++k)
            {
                seg.lineTo (pts[k]);
                ySum += pts[k].y;
            }
            if (d > 0.02f)
            {
                fillToZero (g, seg, pts.front().x, pts.back().x, yZero, ySum / (float) pts.size(),
                            juce::Colours::white.withAlpha (0.2f * d));
                const float b = 0.6f * d + 0.4f;
                const std::pair<float, float> glows[] = { { 0.13f * d / 3.0f, 7.8f * b + 1.2f },
                                                          { 0.13f * d * 2.0f / 3.0f, 5.2f * b + 1.2f },
                                                          { 0.13f * d, 2.6f * b + 1.2f } };
                for (const auto& [alpha, width] : glows)
                {
                    g.setColour (juce::Colours::white.withAlpha (alpha));
                    g.strokePath (seg, juce::PathStrokeType (width, kJoint, kCap));
                }
            }
            g.setColour (silverToWhite (0.6f * d + 0.25f));
            g.strokePath (seg, juce::PathStrokeType (1.3f, kJoint, kCap));
        }
        pts.clear();
        strengthSum = 0.0;
        steps = 0;
    };

    // With 96 values a piece has 2 steps, with 480 it has 10, so the number of pieces stays near
    // 480.
    const int perSegment = std::max (1, (int) std::lround ((double) n / 48.0));
    bool wrapDrawn = false;
    for (size_t i = 0; i + 1 < n; ++i)
    {
        if (std::abs (v[i + 1] - v[i]) > 180.0)
        {
            closeSegment();
            // From 170 to -170 the short way is +20, so one line runs from 170 to 190 and the
            // other from -190 to -170, showing the wrap at both edges of the turn.
            const double d = std::remainder (v[i + 1] - v[i], 360.0), p = v[i], c = v[i + 1];
            const float xa = geo.xAt ((double) i), xb = geo.xAt ((double) i + 1);
            g.setColour (silverToWhite (0.6f));
            g.drawLine (xa, geo.yOf (s.active * p), xb, geo.yOf (s.active * (p + d)), 1.3f);
            g.drawLine (xa, geo.yOf (s.active * (c - d)), xb, geo.yOf (s.active * c), 1.3f);
            wrapDrawn = true;
            continue;
        }
        double v0 = valueAt (i, 0.0);
        for (int j = 0; j < 10; ++j)
        {
            const double t1 = (j + 1) / 10.0;
            const double v1 = valueAt (i, t1);
            const juce::Point<float> p0 (geo.xAt ((double) i + j / 10.0), geo.yOf (v0));
            const juce::Point<float> p1 (geo.xAt ((double) i + t1), geo.yOf (v1));
            // A step starts a new piece after a wrap, or when its start lies over two scale
            // heights outside: beyond 900 either way for a scale of -180 to 180.
            const bool joins = ! wrapDrawn && v0 > s.bottomDeg - 2.0 * range && v0 < s.topDeg + 2.0 * range;
            if (pts.empty() || ! joins)
            {
                closeSegment();
                pts.push_back (p0);
            }
            pts.push_back (p1);
            const double sparkle = (std::sin (0.09 * (p0.x + p1.x) * 0.5 + 31.0 * s.now) * 0.45 + 0.55) * s.pulse;
            // Strength reaches 1 at a mean angle of 90 degrees; 30 and 60 give 0.5. A pulse lifts
            // weak parts to at most 0.35 times its value.
            strengthSum += std::max (juce::jlimit (0.0, 1.0, (std::abs (v0) + std::abs (v1)) * 0.5 / 90.0), sparkle * 0.35);
            ++steps;
            if (steps == perSegment)
            {
                closeSegment();
                // The next piece starts at the point where this one ended, so changes of
                // brightness leave no gaps.
                pts.push_back (p1);
            }
            wrapDrawn = false;
            v0 = v1;
        }
    }
    closeSegment();
}
} // namespace ksm
