/*
 * Paints parts of the interface directly into a JUCE graphics context: a waveform picture, a
 * sunken panel and a thin progress strip. The waveform path runs in two steps: the drawing code
 * narrows the clip, passes it with the pixel scale to the sampling code, and turns the returned
 * points into paths. The sampling touches no graphics state, while the strip depends on a clock
 * and on progress smoothed per key, so its look changes from one paint to the next.
 */
#include "ui/look/PaintHelpers.h"

#include "platform/sys/Seams.h"
#include "ui/SmoothProgress.h"
#include "ui/look/Theme.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    /** Beyond this many pixels outside the shown range no stroke of the envelope reaches it. */
    constexpr float kStrokeReach = 8.0f;
} // namespace

ThumbEnvelope thumbEnvelope (juce::Rectangle<float> r, const std::vector<float>& thumb, float scale,
                             const std::function<float (float)>* warp, std::optional<juce::Range<float>> shown)
{
    ThumbEnvelope env;
    const float x = r.getX(), w = r.getWidth(), W = w - 4.0f;
    // Both the interpolation and the column spacing divide the data into intervals, so at least
    // two values are needed; a width of 6 or less leaves no room inside the 2-unit insets.
    if (thumb.size() < 2 || W <= 2.0f)
        return env;

    const float s = juce::jlimit (1.0f, 4.0f, scale);
    // One column per physical pixel: a width of 104 at scale 2 gives W = 100, n = 200 and a half
    // column d of 0.25.
    const int n = std::max ((int) std::lround (W * s), 2);
    const float d = 0.5f / s;
    const int m = (int) thumb.size();
    auto fraction = [&] (float q)
    {
        // A null or empty warp falls back to the linear position across the full width. The clamp
        // keeps the indices derived from the fraction inside the data, whatever the warp returns.
        const float f = warp != nullptr && *warp ? (*warp) (q) : (q - x) / w;
        return juce::jlimit (0.0f, 1.0f, f);
    };

    // The points that can show: one more on each side than the reach needs.
    int first = 0, last = n - 1;
    if (shown.has_value())
    {
        const double step = (double) W / (double) (n - 1), x0 = (double) x + 2.0;
        // The limits n and -1 lie one past the valid indices on purpose: a range wholly right or
        // left of the picture then gives first > last and an empty result. Clamping happens in
        // double, before the cast, so a far-off range cannot overflow int.
        first = (int) juce::jlimit (0.0, (double) n, std::floor (((double) shown->getStart() - kStrokeReach - x0) / step) - 1.0);
        last = (int) juce::jlimit (-1.0, (double) n - 1.0, std::ceil (((double) shown->getEnd() + kStrokeReach - x0) / step) + 1.0);
        if (shown->isEmpty() || first > last)
            return env;
    }

    env.x.resize ((size_t) (last - first + 1));
    env.level.resize ((size_t) (last - first + 1));
    for (int i = first; i <= last; ++i)
    {
        // The position comes from the absolute index i, not from the first shown one, so points
        // stay put while the clip moves.
        const float p = x + 2.0f + (float) i * W / (float) (n - 1);
        const float a = fraction (p - d), b = fraction (p + d);
        // Ordering the two ends lets a warp that runs backwards work too.
        const float lo = std::min (a, b) * (float) (m - 1), hi = std::max (a, b) * (float) (m - 1);
        float v = 0.0f;
        if (hi - lo < 1.0f)
        {
            // Less than one value under the column: interpolate at its middle.
            const float pos = (lo + hi) / 2.0f;
            // Stopping at m - 2 keeps i0 + 1 valid. With 11 values and pos = 10, i0 is 9 and fr is
            // 1, which yields the last value exactly.
            const int i0 = juce::jlimit (0, m - 2, (int) std::floor (pos));
            const float fr = juce::jlimit (0.0f, 1.0f, pos - (float) i0);
            v = thumb[(size_t) i0] + (thumb[(size_t) i0 + 1] - thumb[(size_t) i0]) * fr;
        }
        else
        {
            // Several values: the loudest one the column covers.
            const int from = juce::jlimit (0, m - 1, (int) std::floor (lo));
            // Rounding outwards keeps short peaks visible when zoomed out: lo = 3.2 and hi = 5.1
            // scan values 3 to 6.
            const int to = juce::jlimit (0, m - 1, (int) std::ceil (hi));
            for (int k = from; k <= to; ++k)
                v = std::max (v, thumb[(size_t) k]);
        }
        env.x[(size_t) (i - first)] = p;
        // The floor keeps silence visible as a thin band instead of a collapsed outline.
        env.level[(size_t) (i - first)] = std::max (v, 0.03f);
    }
    return env;
}

void drawThumbBody (juce::Graphics& g, juce::Rectangle<float> r, const std::vector<float>& thumb, juce::Colour c,
                    float alpha, bool selected, const std::function<float (float)>* warp)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    if (selected)
    {
        g.setColour (c.brighter (0.4f));
        g.drawRoundedRectangle (r, 4.0f, 1.6f);
    }
    else
    {
        g.setColour (juce::Colour (0xb28e97a6u));
        g.drawRoundedRectangle (r, 4.0f, 0.8f);
    }

    juce::Graphics::ScopedSaveState save (g);
    // This must precede the clip query below, since the narrowed bounds also limit which columns
    // are sampled. The rim is already drawn, so it is neither cut by this nor scaled by alpha.
    g.reduceClipRegion ((int) std::lround (x + 1.0f), (int) std::lround (y + 1.0f), (int) std::lround (std::max (w - 2.0f, 0.0f)),
                        (int) std::lround (std::max (h - 2.0f, 0.0f)));
    const juce::Colour body = c.interpolatedWith (juce::Colour (0xff2b3446u), 0.45f);
    if (alpha <= 0.0f)
        return;

    const auto clip = g.getClipBounds().toFloat();
    if (clip.isEmpty())
        return;
    const float s = juce::jlimit (1.0f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto env = thumbEnvelope (r, thumb, s, warp, juce::Range<float> (clip.getX(), clip.getRight()));
    if (env.x.empty())
        return;

    // Level 1 reaches 44 % of the height each way: with h = 50 that is 22, leaving 3 units free at
    // the top and bottom.
    const float yc = y + h / 2.0f, A = 0.44f * h;
    const size_t n = env.x.size();
    juce::Path outline, upper, lower;
    for (size_t i = 0; i < n; ++i)
    {
        const juce::Point<float> top (env.x[i], yc - env.level[i] * A);
        if (i == 0)
        {
            outline.startNewSubPath (top);
            upper.startNewSubPath (top.translated (0.0f, -1.0f));
            lower.startNewSubPath (env.x[i], yc + env.level[i] * A + 1.0f);
        }
        else
        {
            outline.lineTo (top);
            upper.lineTo (top.translated (0.0f, -1.0f));
            lower.lineTo (env.x[i], yc + env.level[i] * A + 1.0f);
        }
    }
    // Returns along the lower edge from right to left to form one closed shape. Where the clip
    // cuts the picture, the vertical closing sides lie beyond the stroke reach and stay unseen.
    for (size_t i = n; i-- > 0;)
        outline.lineTo (env.x[i], yc + env.level[i] * A);
    outline.closeSubPath();

    const juce::PathStrokeType thin (1.0f / s + 0.15f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour (juce::Colours::white.withAlpha (0.55f * alpha));
    g.strokePath (upper, thin);
    g.setColour (juce::Colour (0xff141a26u).withAlpha (0.28f * alpha));
    g.strokePath (lower, thin);
    g.setColour (body.darker (0.35f).withAlpha (0.92f * alpha));
    g.strokePath (outline, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    g.setColour (juce::Colours::white.withAlpha (0.22f * alpha));
    g.fillRect (juce::Rectangle<float> (x + 2.0f, (float) (int) yc, w - 4.0f, 1.0f));
}

void paintSunk (juce::Graphics& g, juce::Rectangle<int> ri, float a)
{
    if (a <= 0.001f)
        return;
    const auto r = ri.toFloat();
    // The shade depth shrinks along with the opacity: a = 0.5 gives 7 units, and the top shade
    // then starts at alpha 0.31.
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight(), D = 14.0f * a;
    const auto black = juce::Colours::black;

    g.setColour (juce::Colour (0xff0e1117u).withAlpha (0.46f * a));
    g.fillRect (r);
    g.setColour (juce::Colour (0xff8a93a3u).withAlpha (0.06f * a));
    g.fillRect (r);

    g.setGradientFill (juce::ColourGradient (black.withAlpha (0.62f * a), 0.0f, y, black.withAlpha (0.0f), 0.0f, y + D, false));
    g.fillRect (juce::Rectangle<float> (x, y, w, std::max (D, 0.0f)));
    g.setGradientFill (juce::ColourGradient (black.withAlpha (0.5f * a), x, 0.0f, black.withAlpha (0.0f), x + D, 0.0f, false));
    g.fillRect (juce::Rectangle<float> (x, y, std::max (D, 0.0f), h));
    g.setGradientFill (juce::ColourGradient (black.withAlpha (0.3f * a), x + w, 0.0f, black.withAlpha (0.0f), x + w - D, 0.0f, false));
    g.fillRect (juce::Rectangle<float> (x + w - D, y, std::max (D, 0.0f), h));
    g.setGradientFill (juce::ColourGradient (black.withAlpha (0.22f * a), 0.0f, y + h, black.withAlpha (0.0f), 0.0f,
                                             y + h - 0.6f * D, false));
    g.fillRect (juce::Rectangle<float> (x, y + h - 0.6f * D, w, std::max (0.6f * D, 0.0f)));

    g.setColour (black.withAlpha (0.55f * a));
    g.fillRect (juce::Rectangle<float> (x, y, w, 1.5f));
    g.setColour (juce::Colours::white.withAlpha (0.1f * a));
    g.fillRect (juce::Rectangle<float> (x, y + h - 1.0f, w, 1.0f));
}

void drawStrip (juce::Graphics& g, int h, juce::Colour c, double progress, const void* key)
{
    // Returns before the smoothing call, so a row without progress does not touch the smoothed
    // value for its key.
    if (progress < 0.0)
    {
        g.setColour (c);
        g.fillRect (0, 0, 3, h);
        return;
    }
    g.setColour (juce::Colour (0x0fffffffu));
    g.fillRect (0, 0, 3, h);

    const float fh = (float) h;
    const float F = fh * (float) smoothP (key, std::min (progress, 1.0));
    const auto& strip = th().stripColours;
    // The gradient spans the whole strip rather than the filled part, so the colour at a given
    // height stays the same as the bar grows.
    juce::ColourGradient fill (juce::Colour (strip[0]), 0.0f, fh, juce::Colour (strip[2]), 0.0f, 0.0f, false);
    fill.addColour (0.55, juce::Colour (strip[1]));
    g.setGradientFill (fill);
    g.fillRect (juce::Rectangle<float> (0.0f, fh - F, 3.0f, F));

    if (F > 0.0f)
    {
        const double t = kplat::sys::nowMsHiRes() / 1000.0 / 1.4;
        const float u = (float) (t - std::floor (t));
        // The band reaches 30 units either side of yc, so it starts just below the strip and ends
        // just above the fill, which hides the jump when u wraps. With h = 40, F = 10 and u = 0.5,
        // yc is 35, the middle of the bar.
        const float yc = fh + 30.0f - (F + 60.0f) * u;
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (0, (int) std::lround (fh - F), 3, (int) std::lround (F));
        juce::ColourGradient shimmer (juce::Colour (0x00ffffffu), 0.0f, yc + 30.0f, juce::Colour (0x00ffffffu), 0.0f, yc - 30.0f, false);
        shimmer.addColour (0.5, juce::Colour (0x47ffffffu));
        g.setGradientFill (shimmer);
        g.fillRect (juce::Rectangle<float> (0.0f, fh - F, 3.0f, F));
    }
}
} // namespace ksm
