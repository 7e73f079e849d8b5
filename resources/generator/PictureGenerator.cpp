/*
 * Computes pictures from formulas and fixed seeds; the font passed in shapes the logo alone.
 * Lattice noise is summed into fractal noise, turned into blend weights by smooth, and used to mix
 * colours pixel by pixel. The landscapes collect their colours on a float canvas that is clamped
 * on conversion, while the logo and the lamp go straight into images with transparency.
 * generateAll runs the painters and encodes their results in memory, leaving the writing of files
 * to its caller.
 */
#include "resources/generator/PictureGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace ksm::pictures
{
namespace
{
    // Channels are not clamped here, so sums may pass 1 until a picture is converted.
    struct Rgb
    {
        float r = 0, g = 0, b = 0;

        Rgb operator+ (Rgb o) const { return { r + o.r, g + o.g, b + o.b }; }
        Rgb operator* (float k) const { return { r * k, g * k, b * k }; }
        Rgb operator* (Rgb o) const { return { r * o.r, g * o.g, b * o.b }; }
    };

    Rgb mix (Rgb a, Rgb b, float t) { return a + (b + a * -1.0f) * t; }

    float clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }

    // Eases from 0 at e0 to 1 at e1 with level ends, and holds those values beyond. smooth (0.36,
    // 0.72, 0.45) has t = 0.25 and gives about 0.156. The two edges must differ, since their
    // distance is the divisor.
    float smooth (float e0, float e1, float v)
    {
        const float t = clamp01 ((v - e0) / (e1 - e0));
        return t * t * (3.0f - 2.0f * t);
    }

    /** Integer lattice hash; the seed keeps the layers of one picture apart. */
    float hashCell (int i, int j, std::uint32_t seed)
    {
        // Unsigned arithmetic wraps, so negative cells work too. The low 24 bits fit a float
        // exactly, and the result runs from 0 to 1 with both ends possible.
        std::uint32_t k = (std::uint32_t) i * 374761393u + (std::uint32_t) j * 668265263u + seed * 0x9e3779b9u;
        k ^= k >> 13;
        k *= 1274126177u;
        k ^= k >> 16;
        return (float) (k & 0xffffffu) / 16777215.0f;
    }

    float valueNoise (float x, float y, std::uint32_t seed)
    {
        // floor rather than truncation keeps the pattern continuous below zero: x = -0.25 lies in
        // cell -1 at 0.75.
        const float fx = std::floor (x), fy = std::floor (y);
        const int i = (int) fx, j = (int) fy;
        float u = x - fx, v = y - fy;
        u = u * u * (3.0f - 2.0f * u);
        v = v * v * (3.0f - 2.0f * v);
        const float a = hashCell (i, j, seed), b = hashCell (i + 1, j, seed);
        const float c = hashCell (i, j + 1, seed), d = hashCell (i + 1, j + 1, seed);
        return (a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v;
    }

    // Adds octaves of halving strength and roughly doubling frequency, then divides by their total
    // weight to stay within 0 to 1; three octaves weigh 0.875. octaves must be at least 1, or this
    // divides zero by zero.
    float fbm (float x, float y, int octaves, std::uint32_t seed)
    {
        float sum = 0.0f, weight = 0.0f, amp = 0.5f;
        for (int o = 0; o < octaves; ++o)
        {
            sum += amp * valueNoise (x, y, seed + (std::uint32_t) o * 131u);
            weight += amp;
            x = x * 2.03f + 17.3f;
            y = y * 2.03f - 5.1f;
            amp *= 0.5f;
        }
        return sum / weight;
    }

    /** Fixed-seed generator for the placement of lights. */
    struct Rng
    {
        std::uint64_t s;

        float next()
        {
            // The top 24 bits are taken because the low bits of such a generator repeat after
            // short periods. Dividing by 2^24 keeps the result below 1.
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            return (float) ((s >> 40) & 0xffffffu) / 16777216.0f;
        }
    };

    /** Float RGB picture, converted to an opaque image at the end. */
    struct Canvas
    {
        int w, h;
        std::vector<Rgb> px;

        Canvas (int width, int height) : w (width), h (height), px ((size_t) (width * height)) {}

        // Pixels lie row by row, and the index is not checked.
        Rgb& at (int x, int y) { return px[(size_t) (y * w + x)]; }

        juce::Image toImage() const
        {
            // The image is created uncleared, since the loop sets each pixel.
            juce::Image img (juce::Image::RGB, w, h, false);
            juce::Image::BitmapData bd (img, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    // A little fixed grain keeps smooth gradients from banding.
                    const float d = (hashCell (x, y, 977u) - 0.5f) / 255.0f;
                    const auto& c = px[(size_t) (y * w + x)];
                    bd.setPixelColour (x, y, juce::Colour::fromFloatRGBA (clamp01 (c.r + d), clamp01 (c.g + d),
                                                                          clamp01 (c.b + d), 1.0f));
                }
            return img;
        }
    };

    // stops must be non-empty and ascending; outside them the end colours hold. Between 0.56 and
    // 0.64, t = 0.60 gives f = 0.5 and an even mix, and the easing flattens the change at each
    // stop.
    Rgb ramp (const std::vector<std::pair<float, Rgb>>& stops, float t)
    {
        if (t <= stops.front().first)
            return stops.front().second;
        for (size_t i = 1; i < stops.size(); ++i)
            if (t <= stops[i].first)
            {
                const float f = (t - stops[i - 1].first) / (stops[i].first - stops[i - 1].first);
                return mix (stops[i - 1].second, stops[i].second, f * f * (3.0f - 2.0f * f));
            }
        return stops.back().second;
    }

    juce::MemoryBlock encode (const juce::Image& img, bool png)
    {
        juce::MemoryBlock mb;
        juce::MemoryOutputStream out (mb, false);
        if (png)
        {
            juce::PNGImageFormat f;
            f.writeImageToStream (img, out);
        }
        else
        {
            juce::JPEGImageFormat f;
            f.setQuality (0.9f);
            f.writeImageToStream (img, out);
        }
        out.flush();
        // The stream may grow its block ahead of the data, so the block is cut to the bytes
        // written.
        mb.setSize (out.getDataSize());
        return mb;
    }
} // namespace

juce::Image cloudsImage()
{
    Canvas c (1800, 1037);
    const Rgb top { 0.36f, 0.44f, 0.57f }, bottom { 0.70f, 0.75f, 0.82f };
    const Rgb cloudDark { 0.52f, 0.57f, 0.66f }, cloudLight { 0.86f, 0.88f, 0.92f };
    for (int y = 0; y < c.h; ++y)
    {
        const float v = (float) y / (float) c.h;
        const Rgb sky = mix (top, bottom, std::pow (v, 0.8f));
        for (int x = 0; x < c.w; ++x)
        {
            const float fx = (float) x / 520.0f, fy = (float) y / 290.0f;
            // This first noise shifts the coordinates of the next one, bending its shapes so they
            // do not follow the lattice.
            const float warp = fbm (fx * 0.7f + 3.1f, fy * 0.7f, 3, 5u);
            const float n = fbm (fx + 1.4f * warp, fy + 0.8f * warp, 5, 1u);
            const float density = smooth (0.36f, 0.72f, n);
            // The v term lowers the light by up to 0.35 down the picture, so clouds darken towards
            // the bottom.
            const float light = smooth (0.25f, 0.8f, fbm (fx * 1.6f + 5.0f, fy * 1.6f - 2.0f, 4, 2u) - 0.35f * v + 0.2f);
            const Rgb cloud = mix (cloudDark, cloudLight, light);
            c.at (x, y) = mix (sky, cloud, 0.85f * density);
        }
    }
    return c.toImage();
}

juce::Image nightImage()
{
    Canvas c (1800, 1151);
    const std::vector<std::pair<float, Rgb>> stops {
        { 0.00f, { 0.06f, 0.05f, 0.15f } }, { 0.35f, { 0.19f, 0.11f, 0.29f } },
        { 0.56f, { 0.55f, 0.26f, 0.30f } }, { 0.64f, { 0.84f, 0.47f, 0.25f } },
        { 0.73f, { 0.33f, 0.17f, 0.18f } }, { 1.00f, { 0.09f, 0.06f, 0.10f } } };
    for (int y = 0; y < c.h; ++y)
    {
        const float v = (float) y / (float) c.h;
        for (int x = 0; x < c.w; ++x)
        {
            // Far shapes, blurred out of focus: a slow brightness swell.
            const float shape = fbm ((float) x / 700.0f, (float) y / 420.0f, 3, 41u);
            // Moves the colour bands up or down by at most 0.03 of the height; ramp holds its end
            // colours when this leaves 0 to 1.
            const float vv = v + (shape - 0.5f) * 0.06f;
            c.at (x, y) = ramp (stops, vv) * (0.85f + 0.3f * shape);
        }
    }

    // Out-of-focus lights: soft discs screened over the dusk.
    const std::array<Rgb, 4> tones { Rgb { 1.0f, 0.55f, 0.18f }, Rgb { 1.0f, 0.72f, 0.30f },
                                     Rgb { 1.0f, 0.88f, 0.60f }, Rgb { 0.95f, 0.38f, 0.15f } };
    Rng rng { 0x4b534d4e49474854ull };
    for (int i = 0; i < 90; ++i)
    {
        // The lights draw from one shared sequence, so adding or removing a draw in this loop
        // changes the lights that follow.
        const float cx = rng.next() * (float) c.w;
        const float cy = (float) c.h * (0.48f + 0.47f * std::pow (rng.next(), 0.7f));
        const float radius = 16.0f + 62.0f * rng.next() * rng.next() + 10.0f * rng.next();
        const Rgb tone = tones[(size_t) std::min (3, (int) (rng.next() * 4.0f))];
        const float strength = 0.10f + 0.38f * rng.next();
        // The box reaches two radii out, clipped to the canvas. At d = 2 the halo is down to about
        // 0.0004, so its edge does not show.
        const int x0 = std::max (0, (int) (cx - 2.0f * radius)), x1 = std::min (c.w - 1, (int) (cx + 2.0f * radius));
        const int y0 = std::max (0, (int) (cy - 2.0f * radius)), y1 = std::min (c.h - 1, (int) (cy + 2.0f * radius));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const float d = std::hypot ((float) x - cx, (float) y - cy) / radius;
                const float disc = (1.0f - smooth (0.72f, 1.0f, d)) * (0.82f + 0.18f * d);
                const float halo = 0.22f * std::exp (-d * d * 1.6f);
                const float a = clamp01 (strength * (disc + halo));
                auto& p = c.at (x, y);
                // Screening brightens without passing 1: a channel at 0.5 under a light of 0.2
                // becomes 1 - 0.5 * 0.8 = 0.6.
                p = { 1.0f - (1.0f - p.r) * (1.0f - tone.r * a), 1.0f - (1.0f - p.g) * (1.0f - tone.g * a),
                      1.0f - (1.0f - p.b) * (1.0f - tone.b * a) };
            }
    }
    return c.toImage();
}

juce::Image airImage()
{
    const int w = 1800, h = 1350, horizon = h / 2;
    // The upper half is finished on its own canvas first, because the water below samples it as
    // its mirror image.
    Canvas upper (w, horizon);
    const Rgb skyTop { 0.38f, 0.60f, 0.88f }, skyLow { 0.76f, 0.86f, 0.95f };
    const Rgb leafDark { 0.28f, 0.37f, 0.10f }, leafLight { 0.80f, 0.83f, 0.32f };
    for (int y = 0; y < horizon; ++y)
    {
        const float v = (float) y / (float) horizon;
        const Rgb sky = mix (skyTop, skyLow, v);
        for (int x = 0; x < w; ++x)
        {
            const float fx = (float) x, fy = (float) y;
            const float n = fbm (fx / 430.0f, fy / 210.0f, 5, 11u);
            const float cloud = smooth (0.47f, 0.78f, n) * (1.0f - smooth (0.5f, 0.78f, v));
            const float shade = fbm (fx / 260.0f + 4.0f, fy / 140.0f, 3, 12u);
            Rgb p = mix (sky, mix (Rgb { 0.80f, 0.84f, 0.90f }, Rgb { 0.98f, 0.98f, 0.99f }, shade), cloud);

            const float edge = (float) horizon * (0.72f + 0.12f * fbm (fx / 240.0f, 0.5f, 4, 21u));
            // The leaf noise is skipped above the bank. The blend weight is 0 at edge - 6, so the
            // skip leaves no seam.
            if (fy > edge - 6.0f)
            {
                const float f = fbm (fx / 55.0f, fy / 38.0f, 4, 31u);
                const Rgb leaf = mix (leafDark, leafLight, smooth (0.25f, 0.8f, f)) * (1.0f - 0.35f * smooth (0.85f, 1.0f, v));
                p = mix (p, leaf, smooth (edge - 6.0f, edge + 6.0f, fy));
            }
            upper.at (x, y) = p;
        }
    }

    Canvas c (w, h);
    for (int y = 0; y < horizon; ++y)
        for (int x = 0; x < w; ++x)
            c.at (x, y) = upper.at (x, y);

    // The water mirrors the bank with slow ripples and a cool tint.
    const Rgb tint { 0.78f, 0.83f, 0.90f }, lift { 0.02f, 0.04f, 0.07f };
    for (int y = horizon; y < h; ++y)
    {
        const float depth = (float) (y - horizon) / (float) horizon;
        // With horizon 675, row 675 mirrors row 674 and the last row, 1349, mirrors row 0.
        const int my = std::clamp (2 * horizon - 1 - y, 0, horizon - 1);
        for (int x = 0; x < w; ++x)
        {
            const float wave = std::sin ((float) y * 0.11f + 4.0f * valueNoise ((float) x / 90.0f, (float) y / 14.0f, 51u));
            // Ripples shift the sample by 2 pixels at the bank, rising towards 12 at the bottom.
            // The limit of w - 2 keeps the neighbour ix + 1 inside the row.
            const float sx = std::clamp ((float) x + wave * (2.0f + 10.0f * depth), 0.0f, (float) (w - 2));
            const int ix = (int) sx;
            const float fx = sx - (float) ix;
            const Rgb m = mix (upper.at (ix, my), upper.at (ix + 1, my), fx);
            const float glint = 0.04f * smooth (0.6f, 1.0f, wave) * (1.0f - depth);
            c.at (x, y) = m * tint * (1.0f - 0.15f * depth) + lift + Rgb { glint, glint, glint };
        }
    }
    return c.toImage();
}

// Draws white text on a transparent image; if the typeface cannot be made, the image comes back
// blank.
juce::Image logoImage (const juce::MemoryBlock& semiBold)
{
    juce::Image img (juce::Image::ARGB, 209, 78, true);
    auto face = juce::Typeface::createSystemTypefaceFor (semiBold.getData(), semiBold.getSize());
    if (face == nullptr)
        return img;

    juce::Font font (face);
    font.setHeight (74.0f);
    font.setExtraKerningFactor (0.04f);

    juce::GlyphArrangement probe;
    probe.addLineOfText (font, "KESTRANE", 0.0f, 0.0f);
    const auto wide = probe.getBoundingBox (0, -1, true);
    // The unscaled text is measured to fit it into 195 pixels, with 0.7 as the widest scale: a
    // width of 300 gives 0.65, while 250 would give 0.78 and is held at 0.7.
    font.setHorizontalScale (std::min (0.7f, 195.0f / wide.getWidth()));

    juce::GlyphArrangement ga;
    ga.addLineOfText (font, "KESTRANE", 0.0f, 0.0f);
    const auto box = ga.getBoundingBox (0, -1, true);
    // Centres the measured glyph box, not the baseline, in the 209 by 78 image.
    ga.moveRangeOfGlyphs (0, -1, 104.5f - box.getCentreX(), 39.0f - box.getCentreY());

    juce::Graphics g (img);
    g.setColour (juce::Colours::white);
    ga.draw (g);
    return img;
}

// Samples a 4 by 4 grid in each pixel, in coordinates from -1 to 1 across the image. Samples
// beyond radius 0.98 are dropped, those beyond 0.80 form the ring and the rest the lens.
juce::Image lampImage (int size)
{
    juce::Image img (juce::Image::ARGB, size, size, true);
    juce::Image::BitmapData bd (img, juce::Image::BitmapData::writeOnly);
    const float half = (float) size * 0.5f;
    const float lx = -0.62f, ly = -0.78f; // light from the upper left
    constexpr int ss = 4;

    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            Rgb sum;
            int covered = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx)
                {
                    const float dx = ((float) x + ((float) sx + 0.5f) / ss - half) / half;
                    const float dy = ((float) y + ((float) sy + 0.5f) / ss - half) / half;
                    const float r = std::sqrt (dx * dx + dy * dy);
                    if (r > 0.98f)
                        continue;
                    ++covered;
                    Rgb p;
                    if (r > 0.80f)
                    {
                        // Brushed metal ring, bevelled: outer half faces out, inner half in.
                        const float t = (r - 0.80f) / 0.18f;
                        const float tilt = (t - 0.5f) * 1.6f;
                        const float facing = -(dx / r * lx + dy / r * ly) * tilt;
                        // The hash depends on the angle alone, so each streak runs straight across
                        // the ring; it changes the brightness by at most 0.02.
                        const float brushed = 0.04f * (hashCell ((int) (std::atan2 (dy, dx) * 40.0f), 0, 7u) - 0.5f);
                        float v = 0.60f + 0.32f * facing + brushed;
                        if (t < 0.08f || t > 0.93f)
                            v *= 0.45f;
                        p = Rgb { 0.95f, 0.97f, 1.0f } * clamp01 (v);
                    }
                    else
                    {
                        const float q = r / 0.80f;
                        const Rgb lens = mix (Rgb { 0.86f, 0.05f, 0.04f }, Rgb { 0.38f, 0.01f, 0.01f }, smooth (0.35f, 1.0f, q));
                        // The fourth power gives a flat, bright centre with a quick fall: about
                        // 0.94 at q = 0.15, but 0.37 at q = 0.3.
                        const float hot = std::exp (-(q / 0.3f) * (q / 0.3f) * (q / 0.3f) * (q / 0.3f));
                        const float bloom = 0.22f * std::exp (-(q / 0.62f) * (q / 0.62f));
                        p = mix (lens + Rgb { bloom, bloom * 0.25f, bloom * 0.15f }, Rgb { 1.0f, 0.93f, 0.78f }, 0.95f * hot);
                        const float ex = dx + 0.30f, ey = dy + 0.36f;
                        // The smaller divisor for ey makes the highlight an ellipse, wider than it
                        // is high.
                        const float spec = 0.45f * std::exp (-(ex * ex / 0.018f + ey * ey / 0.007f));
                        p = p + Rgb { spec, spec, spec };
                    }
                    sum = sum + p;
                }
            if (covered == 0)
                continue;
            // Colour is averaged over the covered samples alone and coverage goes into alpha.
            // Dividing by 16 instead would darken the rim, as alpha fades it already.
            const Rgb avg = sum * (1.0f / (float) covered);
            bd.setPixelColour (x, y, juce::Colour::fromFloatRGBA (clamp01 (avg.r), clamp01 (avg.g), clamp01 (avg.b),
                                                                  (float) covered / (float) (ss * ss)));
        }
    return img;
}

// The landscapes are opaque and go to JPEG; the logo and the lamps need their alpha, which JPEG
// cannot hold, so they go to PNG.
std::vector<Picture> generateAll (const juce::MemoryBlock& semiBold)
{
    std::vector<Picture> out;
    out.push_back ({ "clouds.jpg", encode (cloudsImage(), false) });
    out.push_back ({ "night.jpg", encode (nightImage(), false) });
    out.push_back ({ "air.jpg", encode (airImage(), false) });
    out.push_back ({ "logo.png", encode (logoImage (semiBold), true) });
    for (int size : { 32, 64, 128 })
        out.push_back ({ "lamp_on_" + juce::String (size) + ".png", encode (lampImage (size), true) });
    return out;
}
} // namespace ksm::pictures
