/*
 * Draws a toggle button as a procedural picture and glides its brightness between off and on.
 * Painting rounds the level to one of 17 steps and asks a process-wide cache for the picture,
 * which is rendered pixel by pixel on a miss. The timer moves the level by elapsed time and
 * requests the next paint, until the level meets the toggle state. The renderers work on a float
 * buffer of their own and share nothing, while the cache is a plain map without a lock, so lookups
 * have to stay on one thread.
 */
#include "ui/look/RainbowBtn.h"

#include "platform/sys/Seams.h"
#include "ui/look/RainbowNoise.h"
#include "ui/look/Theme.h"

#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace ksm
{
namespace rainbow
{
    std::array<float, 3> auroraColour (float p)
    {
        struct Stop { float at, r, g, b; };
        static constexpr Stop stops[] = { { 0.00f, 0.10f, 0.55f, 0.55f }, { 0.18f, 0.25f, 0.95f, 0.45f },
                                          { 0.36f, 0.80f, 0.98f, 0.40f }, { 0.48f, 1.00f, 0.72f, 0.30f },
                                          { 0.58f, 1.00f, 0.42f, 0.32f }, { 0.66f, 0.98f, 0.34f, 0.40f },
                                          { 0.72f, 0.40f, 0.92f, 0.55f }, { 0.80f, 1.00f, 0.42f, 0.48f },
                                          { 0.92f, 0.80f, 0.40f, 0.70f }, { 1.00f, 0.50f, 0.38f, 0.85f } };
        // Counts the stops that lie before p. Ending at 8 keeps seg + 1 inside the ten stops. For
        // p = 0.5 the stops 1 to 3 are passed, so seg is 3 and the colour lies between the stops
        // at 0.48 and 0.58.
        int seg = 0;
        for (int i = 1; i <= 8; ++i)
            seg += stops[i].at < p ? 1 : 0;
        const auto& a = stops[seg];
        const auto& b = stops[seg + 1];
        const float t = smoothstep ((p - a.at) / (b.at - a.at));
        return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t };
    }

    namespace
    {
        /** Straight-colour float pixel. */
        struct Px { float r = 0, g = 0, b = 0, a = 0; };

        // Lays a colour over d without premultiplying, so the mix has to be divided by the
        // combined alpha. Half-opaque red over half-opaque blue gives alpha 0.75, red 0.667 and
        // blue 0.333.
        void over (Px& d, float r, float g, float b, float a)
        {
            const float na = a + d.a * (1.0f - a);
            // Two transparent layers would otherwise lead to a division by zero.
            if (na <= 1e-6f)
            {
                d = {};
                return;
            }
            const float keep = d.a * (1.0f - a);
            d = { (r * a + d.r * keep) / na, (g * a + d.g * keep) / na, (b * a + d.b * keep) / na, na };
        }

        float gauss (float z, float sigma) { return std::exp (-0.5f * (z / sigma) * (z / sigma)); }

        void renderAurora (std::vector<Px>& buf, int W, int H, float s, float M, float hl)
        {
            // Shapes are laid out in logical pixels, so the scale changes the sharpness and not
            // the proportions. Below 8 logical pixels either way the buffer stays transparent.
            const float w = (float) W / s, h = (float) H / s;
            if (w < 8.0f || h < 8.0f)
                return;
            const float strength = 0.92f * M + 0.16f + 0.06f * hl;
            // What depends on the column alone.
            std::vector<float> fadeX ((size_t) W), sway ((size_t) W);
            for (int i = 0; i < W; ++i)
            {
                const float x = ((float) i + 0.5f) / s;
                fadeX[(size_t) i] = smootherstep (std::min (w - x, x) / (0.24f * w));
                sway[(size_t) i] = clouds (0.5f * x / h, 2.0f) - 0.5f;
            }
            for (int j = 0; j < H; ++j)
            {
                const float y = ((float) j + 0.5f) / s, v = y / h;
                // The sideways sway is strongest at the top and gone at the bottom. Since sway
                // lies within -0.5..0.5, the shift is at most 0.175 of the height.
                const float swing = (1.0f - v) * 0.35f * h;
                const float fadeY = smootherstep (std::min (h - y, y) / (0.3f * h));
                for (int i = 0; i < W; ++i)
                {
                    const float x = ((float) i + 0.5f) / s;
                    const float g = fadeX[(size_t) i] * fadeY;
                    if (g <= 0.0f)
                        continue;
                    const float xs = x + sway[(size_t) i] * swing, xn = xs / w;
                    // Signed distance from the curtain's wavy lower edge in parts of the height,
                    // negative above it. The edge wanders between 0.54 and 0.86 of the height.
                    const float z = v - (0.7f + (clouds (2.6f * xn + 3.0f, 0.4f) - 0.5f) * 0.32f);
                    // The light ends quickly below the edge and trails off slowly above it: at a
                    // distance of 0.3 about 0.61 is left above, but less than 0.004 below.
                    const float body = z > 0.0f ? gauss (z, 0.09f) : std::exp (z / 0.6f);
                    const float r = clouds (4.2f * xs / h + 11.0f, 0.2f + 0.3f * v);
                    const float rays = 1.1f * r * r + 0.25f;
                    const float flicker = 0.6f + 0.4f * clouds (3.0f * xn + 7.0f, 1.3f);
                    // The noise shifts the hue position by at most 0.14 either way; the clamp
                    // keeps it on the ramp near the button's ends.
                    const float p = clamp01 (xn + (clouds (1.6f * xn, 5.0f + 0.5f * v) - 0.5f) * 0.28f);
                    auto c = auroraColour (p);
                    // Tints the upper part towards purple: k grows with the distance above the
                    // edge and stops at 0.45 from 0.55 of the height on, raising red, cutting
                    // green and pulling blue towards 0.75.
                    const float k = z < 0.0f ? std::min (-z / 0.55f, 1.0f) * 0.45f : 0.0f;
                    c[0] += (1.0f - c[0]) * 0.6f * k;
                    c[1] *= 1.0f - 0.45f * k;
                    c[2] += (0.75f - c[2]) * 0.4f * k;
                    const float a = clamp01 (body * rays * flicker * strength * g);
                    // A thin pale line along the lower edge, scaled by M, so it is absent when the
                    // button is fully off.
                    const float e = clamp01 (gauss (z, 0.05f) * 0.1f * M * flicker * rays * g);
                    auto& d = buf[(size_t) (j * W + i)];
                    over (d, c[0], c[1], c[2], a);
                    over (d, 1.0f, 1.0f, 0.92f, e);
                }
            }
        }

        struct Band { float centre, sigma, weight, r, g, b; };
        constexpr Band kBands[] = { { -0.78f, 0.38f, 1.00f, 1.00f, 0.42f, 0.40f }, { -0.48f, 0.40f, 0.78f, 1.00f, 0.66f, 0.36f },
                                    { -0.22f, 0.38f, 0.92f, 1.00f, 0.94f, 0.46f }, { 0.02f, 0.40f, 0.90f, 0.54f, 0.92f, 0.52f },
                                    { 0.28f, 0.44f, 0.62f, 0.40f, 0.84f, 0.70f }, { 0.58f, 0.50f, 0.50f, 0.44f, 0.68f, 1.00f },
                                    { 0.88f, 0.46f, 0.16f, 0.66f, 0.52f, 0.94f } };

        void renderBow (std::vector<Px>& buf, int W, int H, float s, float M, float hl)
        {
            const float w = (float) W / s, h = (float) H / s;
            // Height of the bow in logical pixels, 8 less than the button but held to 16..32. A
            // button 40 high gets K = 32 and, below, the margin m = 4.
            const float K = h - 8.0f < 16.0f ? 16.0f : std::min (h - 8.0f, 32.0f);
            if (w - 6.0f < 4.0f)
                return;
            const float m = std::max ((40.0f - K) / 2.0f, 3.0f);
            // Overall opacity: 0.096 when off, 0.736 when on, and 0.816 when on and hovered.
            const float S = 0.8f * ((0.04f * M + 0.06f) * hl + 0.8f * M + 0.12f);
            const float Z = 0.16f + 0.04f * hl;
            const float o = 0.35f + 0.65f * M;
            for (int j = 0; j < H; ++j)
            {
                const float y = ((float) j + 0.5f) / s;
                const float fadeY = smootherstep (std::min (h - y, y) / (0.4f * h));
                if (fadeY <= 0.0f)
                    continue;
                // Row position relative to the bow's centre: 0 in the middle, about -1.09 and 1.09
                // at the edges of K. The band centres use the same unit.
                const float n = (y - (m + K / 2.0f)) / (0.46f * K);
                float T = 0.0f, br = 0.0f, bg = 0.0f, bb = 0.0f;
                for (const auto& band : kBands)
                {
                    const float v = band.weight * gauss (n - band.centre, band.sigma);
                    T += v;
                    br += v * band.r;
                    bg += v * band.g;
                    bb += v * band.b;
                }
                // Dividing by the summed weights makes the colour a weighted average, so
                // overlapping bands blend without getting brighter. Far from the bow the sum can
                // underflow to zero, hence the test.
                if (T > 0.0f)
                {
                    br /= T;
                    bg /= T;
                    bb /= T;
                }
                const float a3 = T < 1e-6f ? 0.0f : std::min (0.95f * gauss (n, 0.98f), 1.0f) * S;
                const float k1 = smoothstep ((3.0f - n) / 1.7f) * smoothstep (n - 0.2f);
                const float k2 = std::exp (-0.5f * (n + 0.05f) * (n + 0.05f) / 2.4025f);
                const float py = 0.35f + 0.4f * clamp01 ((y - m) / K);
                for (int i = 0; i < W; ++i)
                {
                    const float x = ((float) i + 0.5f) / s;
                    const float u = clamp01 ((x - 3.0f) / (w - 6.0f));
                    const float t = 0.68f + 0.32f * clouds (4.4f * u + 0.7f, py);
                    // The negative divisor mirrors the ramp: the right end fades over the last
                    // 0.433 of the width, the left end over the first 0.398.
                    const float q = smootherstep ((u - 1.0f) / -0.43332005f) * smootherstep (u / 0.3982969f) * t;
                    Px d;
                    over (d, 0.8f, 0.9f, 1.0f, k1 * q * 0.1f * o);
                    over (d, 0.88f, 0.95f, 1.0f, k2 * q * M * Z);
                    over (d, br, bg, bb, clamp01 (q * a3));
                    // A fixed offset per pixel, at most 0.008 either way, breaks up visible steps
                    // in the soft gradients. The hash depends on the pixel alone, so rendering
                    // again gives the same picture.
                    const float dither = (hash01 (i, j, 0x235712e1u) - 0.5f) * 0.016f * o;
                    d.r = clamp01 (d.r + dither);
                    d.g = clamp01 (d.g + dither);
                    d.b = clamp01 (d.b + dither);
                    // Colour is not premultiplied here, so fading the row needs the alpha alone.
                    d.a *= fadeY;
                    buf[(size_t) (j * W + i)] = d;
                }
            }
        }

        /** Pixel size, style key and pixel scale in hundredths. */
        using Key = std::tuple<int, int, int, int>;

        std::map<Key, juce::Image>& cache()
        {
            static std::map<Key, juce::Image> c;
            return c;
        }
    } // namespace

    juce::Image renderPicture (int W, int H, float s, int q, bool highlighted, int bowStyle)
    {
        // A button without area still gets a valid image of at least one pixel; the renderers are
        // skipped and it stays transparent.
        const int iw = std::max (W, 1), ih = std::max (H, 1);
        std::vector<Px> buf ((size_t) (iw * ih));
        // Eases the brightness step: q = 4 is a quarter of the way and gives M = 0.156.
        const float M = smoothstep (std::min ((float) q / 16.0f, 1.0f));
        const float hl = highlighted ? 1.0f : 0.0f;
        if (W > 0 && H > 0)
        {
            if (bowStyle == 1)
                renderAurora (buf, W, H, s, M, hl);
            else
                renderBow (buf, W, H, s, M, hl);
        }

        juce::Image img (juce::Image::ARGB, iw, ih, true);
        juce::Image::BitmapData bd (img, juce::Image::BitmapData::writeOnly);
        for (int j = 0; j < ih; ++j)
            for (int i = 0; i < iw; ++i)
            {
                // getPixelARGB premultiplies by alpha, which is the form an ARGB image stores; up
                // to here the pixels are straight colour.
                const auto& p = buf[(size_t) (j * iw + i)];
                *reinterpret_cast<juce::PixelARGB*> (bd.getPixelPointer (i, j))
                    = juce::Colour::fromFloatRGBA (p.r, p.g, p.b, p.a).getPixelARGB();
            }
        return img;
    }

    std::size_t cacheSize() { return cache().size(); }

    juce::Image findCached (int W, int H, int style, float s)
    {
        // Never renders. The scale is not clamped here, so it has to be the clamped one that
        // pictureFor used; 1.25 is looked up as 125.
        const auto it = cache().find ({ W, H, style, (int) std::lround (s * 100.0f) });
        return it != cache().end() ? it->second : juce::Image();
    }

    void resetCache() { cache().clear(); }

    juce::Image pictureFor (int width, int height, float scale, float level, bool highlighted)
    {
        const float s = juce::jlimit (1.0f, 4.0f, scale);
        const int W = (int) std::nearbyint ((float) width * s), H = (int) std::nearbyint ((float) height * s);
        const int q = (int) std::nearbyint (16.0f * level);
        // Packs step, hover and style into one number. Step 8, hovered, style 1 gives 128 + 8 + 1
        // = 137. A style of 8 or more would collide with the hover bit.
        const int style = 16 * q + 8 * (highlighted ? 1 : 0) + gBowStyle;

        // The scale is part of the key: the same pixel size at another scale is
        // another logical size and another picture.
        auto& c = cache();
        const Key key { W, H, style, (int) std::lround (s * 100.0f) };
        auto it = c.find (key);
        if (it == c.end())
        {
            // Bounds the memory by dropping everything at once, with no record of age. Pictures
            // already handed out survive, because juce::Image shares its pixels by reference
            // count.
            if (c.size() >= 409)
                c.clear();
            it = c.insert_or_assign (key, renderPicture (W, H, s, q, highlighted, gBowStyle)).first;
        }
        return it->second;
    }

    juce::AffineTransform pictureTransform (const juce::Image& picture, int width, int height)
    {
        // Divides by the real pixel size and not by the scale, since that size was rounded: a
        // width of 33 at scale 1.25 becomes 41 pixels, and 33 / 41 fills the width exactly.
        return juce::AffineTransform::scale ((float) width / (float) std::max (picture.getWidth(), 1),
                                             (float) height / (float) std::max (picture.getHeight(), 1));
    }
} // namespace rainbow

RainbowBtn::RainbowBtn() : juce::Button ("spectrum")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

RainbowBtn::~RainbowBtn() { stopTimer(); }

// The exact float comparison with the toggle state holds because the last glide step lands on the
// target itself. Before the first paint the level is -1, which does not count as rest.
bool RainbowBtn::atRest() const
{
    return isVisible() && level >= 0.0f && level == (getToggleState() ? 1.0f : 0.0f) && ! isOver() && ! isDown()
           && ! isTimerRunning() && getAlpha() == 1.0f;
}

void RainbowBtn::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const float target = getToggleState() ? 1.0f : 0.0f;
    // The first paint adopts the toggle state directly, so a new button shows no glide.
    if (level < 0.0f)
        level = target;
    else if (level != target && ! isTimerRunning())
    {
        // Restarting the clock here keeps the idle time since the last glide out of the first
        // step.
        lastTickMs = kplat::sys::nowMsHiRes();
        startTimerHz (40);
    }

    // The flag is cleared by each paint, so the owner has to set it anew every time. It is ignored
    // when the button is no longer at rest, and the button then draws itself.
    const bool owner = std::exchange (drawnByOwner, false);
    if (owner && atRest())
        return;

    // Fetched before the clip test, so even a fully clipped paint fills the cache.
    const auto picture = rainbow::pictureFor (getWidth(), getHeight(), g.getInternalContext().getPhysicalPixelScaleFactor(), level,
                                              highlighted);
    if (g.getClipBounds().isEmpty())
        return;
    g.setOpacity (1.0f); // images take the current colour's alpha
    g.drawImageTransformed (picture, rainbow::pictureTransform (picture, getWidth(), getHeight()));
}

void RainbowBtn::timerCallback()
{
    const double now = kplat::sys::nowMsHiRes();
    // Based on elapsed time, so late ticks do not slow the glide: 25 ms moves the level by about
    // 0.036. After a long stall the jump stops at 0.25, and a clock that runs backwards gives 0.
    const float step = (float) juce::jlimit (0.0, 0.25, (now - lastTickMs) / 1000.0 / 0.7);
    lastTickMs = now;
    const float target = getToggleState() ? 1.0f : 0.0f;
    // min and max stop exactly at the target. A toggle in mid-glide simply turns round from the
    // current level.
    level = level < target ? std::min (level + step, target) : std::max (level - step, target);
    if (level == target)
        stopTimer();
    repaint();
}
} // namespace ksm
