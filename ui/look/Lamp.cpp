/*
 * Paints a round lamp button, either from a decoded photo that is recoloured and relit, or from
 * formulas when no photo could be decoded. Lamp::paintButton gathers colour, state, hover and
 * height in the window into a Look; renderImage then picks the renderer and toImage turns the
 * pixels into a JUCE image. Between those steps colours are straight, not premultiplied, floats
 * from 0 to 1. The photos are decoded on first use and shared by all lamps, while the lamp picture
 * itself is rendered anew at each paint.
 */
#include "ui/look/Lamp.h"

#include "resources/EmbeddedResources.h"
#include "ui/KestraneEditor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace ksm
{
namespace lamp
{
    namespace
    {
        float clamp01 (float t) { return std::clamp (t, 0.0f, 1.0f); }

        // A smooth step from 0 to 1 that clamps its input, so ss (0.25) is 0.156 and ss (0.5) is
        // 0.5. Callers write ss ((x - start) / width): ss ((rho - 0.8) / 0.12) begins to rise at
        // 0.8 and is full at 0.92.
        float ss (float t)
        {
            const float u = clamp01 (t);
            return u * u * (3.0f - 2.0f * u);
        }

        Vec3 normalised (Vec3 v)
        {
            // The small addend turns a zero vector into zero instead of a division by zero.
            const float n = std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z) + 1e-8f;
            return { v.x / n, v.y / n, v.z / n };
        }

        float dot (Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

        struct Rgb
        {
            float r = 0.0f, g = 0.0f, b = 0.0f;
        };

        Rgb mix (Rgb a, Rgb b, float t) { return { a.r + t * (b.r - a.r), a.g + t * (b.g - a.g), a.b + t * (b.b - a.b) }; }

        Rgb hsv (float h, float s, float v)
        {
            const float h6 = (h - std::floor (h)) * 6.0f;
            // A tiny negative hue can round up to 1 and make h6 equal 6. Sector 5 with f = 1 then
            // gives the same red as hue 0.
            const int i = std::min ((int) h6, 5);
            const float f = h6 - (float) i;
            const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
            switch (i)
            {
                case 0: return { v, t, p };
                case 1: return { q, v, p };
                case 2: return { p, v, t };
                case 3: return { p, q, v };
                case 4: return { t, p, v };
                default: return { v, p, q };
            }
        }

        float maxOf (Rgb c) { return std::max ({ c.r, c.g, c.b }); }
        float minOf (Rgb c) { return std::min ({ c.r, c.g, c.b }); }
        float saturationOf (Rgb c)
        {
            const float v = maxOf (c);
            return v > 1e-8f ? (v - minOf (c)) / v : 0.0f;
        }

        /** The look's hue 0..1 and saturation. */
        std::pair<float, float> hueSat (const Look& look)
        {
            const float V = std::max ({ look.r, look.g, look.b });
            const float C = V - std::min ({ look.r, look.g, look.b });
            const float S = V > 1e-8f ? C / V : 0.0f;
            float h = 0.0f;
            if (C >= 1e-8f)
            {
                // Comparing floats exactly is sound here because V is a copy of one of the three.
                // Adding 6 keeps the red sector positive: (g - b) / C of -0.5 becomes 5.5, a hue
                // of 0.917. Greys skip this block and keep hue 0.
                if (V == look.r)
                    h = std::fmod ((look.g - look.b) / C + 6.0f, 6.0f);
                else if (V == look.g)
                    h = (look.b - look.r) / C + 2.0f;
                else
                    h = (look.r - look.g) / C + 4.0f;
            }
            h /= 6.0f;
            h -= std::floor (h);
            return { h, S };
        }

        /** "Over" compositing of straight colours. */
        void over (RGBA& d, Rgb c, float a)
        {
            // Straight colours must be weighted by their alphas and divided by the resulting one.
            // Laying 0.5 over 0.5 gives A = 0.75, with the new colour counting two thirds and the
            // old one a third.
            const float A = a + d.a * (1.0f - a);
            if (A <= 1e-6f)
            {
                d = {};
                return;
            }
            const float keep = d.a * (1.0f - a);
            d = { (c.r * a + d.r * keep) / A, (c.g * a + d.g * keep) / A, (c.b * a + d.b * keep) / A, A };
        }

        //======================================================================
        /** The decoded photos, one per size (32, 64, 128); a failed decode leaves its size empty. */
        struct Bank
        {
            std::array<std::vector<std::uint8_t>, 3> bytes;
            std::array<PhotoSrc, 3> src;

            explicit Bank (bool failing)
            {
                const std::array<std::pair<const char*, int>, 3> data { { { lamp_on_32_data, lamp_on_32_dataSize },
                                                                          { lamp_on_64_data, lamp_on_64_dataSize },
                                                                          { lamp_on_128_data, lamp_on_128_dataSize } } };
                for (size_t i = 0; i < 3; ++i)
                {
                    // An invalid image leaves src empty, which present() reports and photoFor
                    // skips.
                    const auto img = failing ? juce::Image()
                                             : juce::ImageFileFormat::loadFrom (data[i].first, (size_t) data[i].second);
                    if (! img.isValid())
                        continue;
                    bytes[i] = straightRgba (img);
                    // The pointer refers to this Bank's own buffer, so a Bank must stay where it
                    // was built and its bytes must not change. The width alone is stored as the
                    // size and renderPhoto uses it for rows too, so a photo needs to be square.
                    src[i] = { img.getWidth(), bytes[i].data() };
                }
            }
        };

        // A count and not a flag, so that scopes can nest: photos come back when the last one
        // ends.
        std::atomic<int> failingScopes { 0 };

        const Bank& bank()
        {
            // The two banks are separate statics, so a failing scope does not discard photos
            // already decoded. References to either stay good until the process ends.
            if (failingScopes.load() > 0)
            {
                static const Bank failed (true);
                return failed;
            }
            static const Bank real (false);
            return real;
        }

        bool present (const PhotoSrc& p) { return p.rgba != nullptr && p.size > 0; }
    } // namespace

    ScopedFailingDecodes::ScopedFailingDecodes() { ++failingScopes; }
    ScopedFailingDecodes::~ScopedFailingDecodes() { --failingScopes; }

    std::vector<std::uint8_t> straightRgba (const juce::Image& image)
    {
        const int n = image.getWidth(), rows = image.getHeight();
        std::vector<std::uint8_t> out ((size_t) n * (size_t) rows * 4u, 0);
        if (n <= 0 || rows <= 0)
            return out;
        const juce::Image::BitmapData bd (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < n; ++x)
            {
                auto* o = out.data() + ((size_t) y * (size_t) n + (size_t) x) * 4u;
                // Going through the pixel pointer and the JUCE pixel classes leaves line stride
                // and channel order to the library.
                const auto* p = bd.getPixelPointer (x, y);
                if (image.getFormat() == juce::Image::SingleChannel)
                {
                    o[0] = o[1] = o[2] = o[3] = p[0];
                }
                else if (image.getFormat() == juce::Image::RGB)
                {
                    const auto& c = *reinterpret_cast<const juce::PixelRGB*> (p);
                    o[0] = c.getRed(), o[1] = c.getGreen(), o[2] = c.getBlue(), o[3] = 255;
                }
                else
                {
                    const auto& c = *reinterpret_cast<const juce::PixelARGB*> (p);
                    const int a = c.getAlpha();
                    // Fully transparent pixels keep the zeros of the buffer, which also avoids
                    // dividing by zero below.
                    if (a == 0)
                        continue;
                    // Undoes the premultiplication: 64 at alpha 128 becomes 127. The min guards
                    // against a channel larger than its alpha, which would overflow the byte.
                    const auto un = [a] (int v) { return (std::uint8_t) (a == 255 ? v : std::min (255, v * 255 / a)); };
                    o[0] = un (c.getRed()), o[1] = un (c.getGreen()), o[2] = un (c.getBlue()), o[3] = (std::uint8_t) a;
                }
            }
        return out;
    }

    // Y grows downwards, so the negative y means light from above. The lower a lamp sits in the
    // window, the more steeply the light falls on it: y goes from -0.38 at the top to -1.38 at the
    // bottom before normalising.
    Vec3 windowLight (float windowY) { return normalised ({ -0.2f, -(0.38f + windowY), 0.72f }); }

    // Sorts a photo pixel into soft regions by colour and by distance rho from the middle, 1 being
    // the edge. The lens is where red outweighs green and blue, hot is a bright pale middle, and
    // rim and centre are built from those two, hence the order. A mid grey at rho 0.9 has no red
    // excess, so lens and hot are 0, rim is 1 and centre is 0.
    Masks masksOf (float r, float g, float b, float rho)
    {
        const Rgb c { r, g, b };
        const float sigma = saturationOf (c);
        const float Y = 0.299f * r + 0.587f * g + 0.114f * b;
        const float delta = r - std::max (g, b);
        Masks m;
        m.lens = clamp01 (std::max ((1.0f - ss ((rho - 0.8f) / 0.12f)) * ss ((rho - 0.38f) / 0.14f)
                                        * ss ((delta - 0.03f) / 0.12f) * ss ((sigma - 0.07f) / 0.13f),
                                    ss ((delta - 0.06f) / 0.19f) * ss ((sigma - 0.1f) / 0.22f)));
        m.hot = clamp01 ((1.0f - ss ((rho - 0.42f) / 0.22f)) * ss ((Y - 0.68f) / 0.22f) * clamp01 (1.0f - 1.25f * sigma));
        m.rim = clamp01 ((1.0f - 0.5f * m.hot) * ss ((rho - 0.76f) / 0.08f) * (1.0f - m.lens));
        m.centre = clamp01 (std::max ((1.0f - ss ((rho - 0.48f) / 0.12f)) * (1.0f - m.lens), m.hot));
        return m;
    }

    std::vector<RGBA> renderPhoto (int W, int H, const Look& look, const PhotoSrc& photo)
    {
        std::vector<RGBA> out ((size_t) std::max (W, 0) * (size_t) std::max (H, 0));
        if (W <= 0 || H <= 0 || ! present (photo))
            return out;

        const auto [hue, Sl] = hueSat (look);
        const float hover = clamp01 (look.hover);
        const float kh = hover * (look.on ? 0.07f : 0.04f);
        const float qs = look.on ? 0.2f : 0.1f;
        // L0 stands for the light already in the photo and L1 for the one wanted; step 9 divides
        // the first out and puts the second in. H0 and H1 lie halfway between each light and a
        // viewer straight ahead, and place the highlights.
        const Vec3 L0 = normalised ({ -0.4f, -0.55f, 2.0f });
        const Vec3 L1 = windowLight (look.windowY);
        const Vec3 H0 = normalised ({ L0.x, L0.y, L0.z + 1.0f });
        const Vec3 H1 = normalised ({ L1.x, L1.y, L1.z + 1.0f });
        const float R = std::max ((float) std::min (W, H) * 0.5f, 1e-6f);
        const int n = photo.size;
        // Slightly less than n - 1, so the right and lower neighbours exist: for 64 texels u stays
        // below 63, x0 is at most 62 and x1 at most 63. The clamps further down cover a photo of
        // one texel, where span is negative.
        const float span = (float) n - 1.0001f;

        // Adds one texel weighted by its alpha, so the colour of transparent texels does not bleed
        // into the edge. The sum is divided by A afterwards to become straight again.
        const auto texel = [&] (int x, int y, float w, float& a, Rgb& pre) {
            const auto* t = photo.rgba + ((size_t) y * (size_t) n + (size_t) x) * 4u;
            const float ta = (float) t[3] / 255.0f * w;
            a += ta;
            pre.r += (float) t[0] / 255.0f * ta, pre.g += (float) t[1] / 255.0f * ta, pre.b += (float) t[2] / 255.0f * ta;
        };

        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j)
            {
                // 1. Bilinear sample with premultiplied alpha.
                const float u = std::min (((float) j + 0.5f) / (float) W, 1.0f) * span;
                const float v = std::min (((float) i + 0.5f) / (float) H, 1.0f) * span;
                const int x0 = std::clamp ((int) std::floor (u), 0, n - 1), y0 = std::clamp ((int) std::floor (v), 0, n - 1);
                const int x1 = std::min (x0 + 1, n - 1), y1 = std::min (y0 + 1, n - 1);
                const float fx = u - (float) x0, fy = v - (float) y0;
                float A = 0.0f;
                Rgb c;
                texel (x0, y0, (1.0f - fx) * (1.0f - fy), A, c);
                texel (x1, y0, fx * (1.0f - fy), A, c);
                texel (x0, y1, (1.0f - fx) * fy, A, c);
                texel (x1, y1, fx * fy, A, c);
                if (A > 1e-6f)
                    c = { c.r / A, c.g / A, c.b / A };
                auto& o = out[(size_t) i * (size_t) W + (size_t) j];
                if (A < 1e-4f)
                {
                    o = { c.r, c.g, c.b, A };
                    continue;
                }

                // 3-5. Geometry, measures and masks.
                const float dx = (float) j + 0.5f - (float) W * 0.5f, dy = (float) i + 0.5f - (float) H * 0.5f;
                const float rho = std::sqrt (dx * dx + dy * dy) / R;
                const float nx = dx / R, ny = dy / R;
                const float V = maxOf (c), sigma = saturationOf (c);
                // Taken from the photo's own colour before any recolouring; measured later, the
                // masks would shift with the look.
                const auto m = masksOf (c.r, c.g, c.b, rho);

                // 6. The lens takes the look's hue.
                if (m.lens > 1e-4f)
                    c = mix (c, hsv (hue, clamp01 (sigma / 0.92f * Sl * 1.05f), clamp01 (V)), m.lens);

                // 7. The centre glows, or turns to dark glass.
                if (look.on)
                {
                    if (m.centre > 1e-4f)
                    {
                        // A soft spot around the point where a dome would mirror the window's
                        // light. It pales and brightens the glow there.
                        const float e = std::exp (-((nx - H1.x) * (nx - H1.x) + (ny - H1.y) * (ny - H1.y)) / 0.055f);
                        const float s = std::clamp ((0.62f + 0.33f * ss (std::min (1.0f, rho / 0.42f))) * Sl * (1.0f - 0.16f * e),
                                                    0.30f, 0.92f);
                        // The glow is brightest in the middle and falls by 0.16 until rho 0.48,
                        // while the saturation above rises outwards, so the middle looks both
                        // paler and lighter.
                        const float val = std::clamp (0.94f - 0.16f * ss (std::min (1.0f, rho / 0.48f)) + 0.03f * e, 0.72f, 0.95f);
                        c = mix (c, hsv (hue, s, val), m.centre);
                    }
                }
                else
                {
                    if (m.centre > 1e-4f)
                    {
                        const float uu = ss ((rho - 0.18f) / 0.32f);
                        const float e = std::exp (-((nx - H1.x) * (nx - H1.x) + (ny - H1.y) * (ny - H1.y)) / 0.05f);
                        const Rgb glass { 0.05f + 0.04f * uu + 0.22f * e, 0.048f + 0.04f * uu + 0.22f * e,
                                          0.052f + 0.045f * uu + 0.2f * e };
                        c = mix (c, glass, m.centre);
                    }
                    if (m.lens > 1e-4f)
                    {
                        // Measured again because c has been recoloured since V and sigma were
                        // taken. The unlit lens keeps the look's hue at 42 percent of its
                        // brightness.
                        const float V2 = maxOf (c), s2 = V2 > 1e-8f ? saturationOf (c) : 0.0f;
                        c = mix (c, hsv (hue, clamp01 (s2 / 0.92f * Sl * 0.9f), clamp01 (0.42f * V2)), m.lens);
                    }
                    const float k = 1.0f - 0.06f * m.rim;
                    c = { c.r * k, c.g * k, c.b * k };
                }

                // 8. Hover lightens.
                if (hover > 1e-4f)
                    c = { c.r + (1.0f - c.r) * kh, c.g + (1.0f - c.g) * kh, c.b + (1.0f - c.b) * kh };

                // 9. Relit as a dome under the window's light.
                const float r2 = nx * nx + ny * ny;
                // Near and beyond the circle's edge the dome has no usable normal, so those pixels
                // keep their colour as it is.
                if (r2 < 0.98f)
                {
                    const Vec3 N { nx, ny, std::sqrt (std::max (1.0f - r2, 0.0f)) };
                    const float d0 = clamp01 (dot (N, L0)), d1 = clamp01 (dot (N, L1));
                    // Replaces one shading by the other. With d0 = 1 and d1 = 0.5 the pixel is
                    // scaled by 0.81 / 1.0; with equal light it stays practically unchanged.
                    const float ratio = (0.62f + 0.38f * d1) / (0.62f + 0.38f * d0 + 1e-5f);
                    // Part of the highlight under L0 is subtracted, so where both highlights fall
                    // together just 0.4 of the new one is added to the photo.
                    const float p = clamp01 (std::pow (clamp01 (dot (N, H1)), 48.0f) - 0.6f * std::pow (clamp01 (dot (N, H0)), 48.0f));
                    const float l = (0.55f * m.rim + (1.0f - m.rim) * qs) * p;
                    // Darkens the side turned away from the light by up to 20 percent, most
                    // strongly at the rim.
                    const float f = 1.0f - 0.2f * (1.0f - d1) * (0.35f + 0.65f * std::min (1.0f, rho));
                    c = { f * (c.r * ratio + l), f * (c.g * ratio + l), f * (c.b * ratio + l) };
                }
                o = { clamp01 (c.r), clamp01 (c.g), clamp01 (c.b), A };
            }
        return out;
    }

    // Builds the colour of one point by laying halo, shadow, bezel and lens over each other from
    // back to front. x and y are pixel indices and may be fractional; half a pixel is added here,
    // so callers must not add it. With look.on false, the look's colour has no influence.
    RGBA sample (float x, float y, int W, int H, const Look& look)
    {
        const float M = (float) std::min (W, H), R = M * 0.5f;
        const float cx = (float) W * 0.5f, cy = (float) H * 0.5f - 0.015f * M;
        const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
        const float d = std::sqrt (dx * dx + dy * dy);
        // The inner and outer radius of the bezel: for a lamp 100 pixels across, R is 50 and the
        // ring runs from 27.25 to 36.
        const float ri = 0.545f * R, ro = 0.72f * R, B = ro;
        const float h = clamp01 (look.hover);
        const Rgb lookC { look.r, look.g, look.b };
        RGBA acc;

        // 1. Halo.
        {
            const float rho = d / std::max (1.0f, 0.998f * R);
            float a;
            Rgb c;
            if (look.on)
            {
                // The first factor brings the halo to zero at rho 0.98, so it does not end in a
                // hard line at the image border.
                a = (1.0f - ss ((rho - 0.72f) / 0.26f)) * std::exp (-3.8f * rho * rho) * (0.52f + 0.14f * h);
                c = lookC;
            }
            else
            {
                a = (1.0f - ss ((rho - 0.7f) * 4.0f)) * 0.07f * std::exp (-9.0f * rho * rho);
                c = { 0.12f, 0.13f, 0.15f };
            }
            if (a > 1e-4f)
                over (acc, c, std::min (1.0f, a));
        }

        // 2. Drop shadow.
        if (d < 1.25f * B)
        {
            const float qx = dx / (0.92f * B), qy = (dy - 0.18f * B) / (0.42f * B);
            // The last factor reaches zero at 1.2 B, inside the 1.25 B limit above, so skipping
            // the points beyond leaves no visible step.
            const float a = clamp01 (0.28f * std::exp (-1.6f * (qx * qx + qy * qy)) * ss ((1.2f * B - d) / (0.5f * B)));
            over (acc, { 0.02f, 0.02f, 0.03f }, a);
        }

        // 3. Metal bezel.
        {
            // Both edges are blended over 1.7 pixels whatever the lamp's size. At d = ri the bezel
            // covers half, and the lens uses the complement of the same step, so the two meet
            // without a gap.
            const float cover = ss ((d - ri + 0.85f) / 1.7f) * (1.0f - ss ((d - ro + 0.85f) / 1.7f));
            if (cover > 1e-4f)
            {
                const float u = clamp01 ((d - ri) / std::max (ro - ri, 1e-4f));
                // Tilts the normal across the ring like a rounded tube: towards the middle on the
                // inside, flat at u = 0.44, outwards beyond. The limit of 0.96 leaves the z part
                // above zero.
                const float q = std::clamp ((u - 0.44f) * 2.2f, -0.96f, 0.96f);
                const float ux = dx / std::max (d, 1e-4f), uy = dy / std::max (d, 1e-4f);
                const Vec3 N { ux * q, uy * q, std::sqrt (std::max (1.0f - q * q, 0.0f)) };
                const float a = clamp01 (0.35f * N.x + 0.55f * N.y + 0.25f * N.z);
                const float k = clamp01 (-0.4f * N.x - 0.72f * N.y + 0.56f * N.z);
                const float s = clamp01 (-0.226746306f * N.x - 0.408143342f * N.y + 0.884310544f * N.z);
                const float s70 = std::pow (s, 70.0f), s10 = std::pow (s, 10.0f);
                const float th = std::atan2 (uy, ux);
                // The first term is one gleam at the upper left; the second repeats four times
                // around the ring, like the streaks on turned metal.
                const float g1 = std::pow (clamp01 (std::cos (th + 2.55f)), 18.0f);
                const float g2 = std::pow (std::abs (std::sin (2.0f * th + 0.85f)), 3.2f);
                const float shade = 0.06f + 0.38f * k + 0.08f * a + 0.16f * g2;
                // Darkens both edges of the ring, down to 0.34 at the lens and 0.7 at the outside.
                const float E = 1.0f - 0.66f * ss ((0.26f - u) / 0.26f) - 0.3f * ss ((u - 0.7f) / 0.3f);
                const auto ch = [E] (float base, float hi, float sp) { return clamp01 (E * (base + (1.0f - base) * hi + sp)); };
                Rgb c { ch (0.07f + 0.51f * shade, 0.95f * s70 + 0.72f * g1, 0.09f * s10),
                        ch (0.075f + 0.525f * shade, 0.96f * s70 + 0.74f * g1, 0.1044f * s10),
                        ch (0.09f + 0.57f * shade, s70 + 0.8f * g1, 0.14f * s10) };
                c.r += (1.0f - c.r) * 0.06f * h;
                c.g += (1.0f - c.g) * 0.06f * h;
                c.b += (1.0f - c.b) * 0.07f * h;
                over (acc, c, cover);
            }
        }

        // 4. Lens.
        {
            const float cover = 1.0f - ss ((d - ri + 0.85f) / 1.7f);
            if (cover > 1e-4f)
            {
                const float rI = std::max (ri, 1e-4f);
                const float lx = dx / rI, ly = dy / rI, rl = d / rI;
                // Treats the lens as a dome: nz is 1 in the middle and 0 at its edge, and f runs
                // the other way to brighten the edge.
                const float nz = std::sqrt (std::max (1.0f - rl * rl, 0.0f));
                const float f = std::pow (clamp01 (1.0f - nz), 1.65f);
                Rgb c;
                float glossK;
                if (look.on)
                {
                    const float lambda = std::max (0.299f * look.r + 0.587f * look.g + 0.114f * look.b, 0.001f);
                    // Dark colours are lifted further towards white than light ones: a luminance
                    // of 0.5 gives 0.39, and pure white would give 0.18.
                    const float pk = (1.0f - lambda) * 0.42f + 0.18f;
                    const Rgb pale { look.r + pk * (1.0f - look.r), look.g + pk * (1.0f - look.g), look.b + pk * (1.0f - look.b) };
                    const Rgb dark { 0.42f * look.r, 0.42f * look.g, 0.42f * look.b };
                    // The full colour shows in the middle, and towards the edge the mix moves to
                    // the darker version, down to a weight of 0.38.
                    const float w = 0.62f * nz + 0.38f;
                    const float sh = 0.82f + 0.18f * nz;
                    const Rgb body { (w * look.r + (1.0f - w) * dark.r) * sh, (w * look.g + (1.0f - w) * dark.g) * sh,
                                     (w * look.b + (1.0f - w) * dark.b) * sh };
                    const float core = 0.7f * std::exp (-3.4f * (lx * lx + (ly + 0.16f) * (ly + 0.16f) + (nz - 0.72f) * (nz - 0.72f)))
                                     + 0.18f * f;
                    const float inner = 0.22f * ss ((0.78f - rl) / 0.16f) * ss ((0.92f - rl) / 0.12f);
                    c = { clamp01 (body.r + core * (pale.r - body.r) + inner * pale.r),
                          clamp01 (body.g + core * (pale.g - body.g) + inner * pale.g),
                          clamp01 (body.b + core * (pale.b - body.b) + inner * pale.b) };
                    glossK = 1.0f;
                }
                else
                {
                    c = { 0.055f + 0.05f * nz + 0.1f * f, 0.06f + 0.05f * nz + 0.11f * f, 0.075f + 0.06f * nz + 0.13f * f };
                    glossK = 0.72f;
                }
                // Two reflections, a small one at the upper left and a wide, fainter one near the
                // top. They are blended towards white below, and the clamp holds the sum where
                // they overlap.
                const float ax = (lx + 0.3f) / 0.2f, ay = (ly + 0.4f) / 0.145f;
                const float bx = (lx + 0.04f) / 0.52f, by = (ly + 0.58f) / 0.2f;
                const float gl = (std::exp (-(ax * ax + ay * ay)) * (0.92f + 0.08f * h)
                                  + std::exp (-(bx * bx + by * by)) * (0.26f + 0.08f * h))
                               * glossK;
                c = { clamp01 (c.r + gl * (1.0f - c.r)), clamp01 (c.g + gl * (1.0f - c.g)), clamp01 (c.b + gl * (1.0f - c.b)) };
                over (acc, c, cover);
            }
        }
        return acc;
    }

    std::vector<RGBA> renderProcedural (int W, int H, const Look& look)
    {
        std::vector<RGBA> out ((size_t) std::max (W, 0) * (size_t) std::max (H, 0));
        // Sizes under 4 pixels give a fully transparent picture of the requested size.
        if (W < 4 || H < 4)
            return out;
        // Four points per pixel smooth the edges. The offsets are centred on zero because sample
        // adds the half pixel itself.
        static constexpr float offs[4][2] = { { -0.25f, -0.25f }, { 0.25f, -0.25f }, { -0.25f, 0.25f }, { 0.25f, 0.25f } };
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j)
            {
                float a = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f;
                for (const auto& o : offs)
                {
                    const auto s = sample ((float) j + o[0], (float) i + o[1], W, H, look);
                    a += s.a, r += s.r * s.a, g += s.g * s.a, b += s.b * s.a;
                }
                const float mean = a * 0.25f;
                auto& p = out[(size_t) i * (size_t) W + (size_t) j];
                // Dividing by the summed alpha keeps the hue at edges: two opaque red points and
                // two clear ones give full red at alpha 0.5, not a darkened red.
                p = mean > 1e-6f ? RGBA { r / a, g / a, b / a, mean } : RGBA { r, g, b, mean };
            }
        return out;
    }

    juce::Image toImage (const std::vector<RGBA>& px, int W, int H)
    {
        // At least 1 x 1 and cleared, so bad sizes or too few pixels still return a valid,
        // transparent image.
        juce::Image img (juce::Image::ARGB, std::max (W, 1), std::max (H, 1), true);
        if (W <= 0 || H <= 0 || px.size() < (size_t) W * (size_t) H)
            return img;
        juce::Image::BitmapData bd (img, juce::Image::BitmapData::writeOnly);
        const auto byte = [] (float v) { return (juce::uint8) std::lround (clamp01 (v) * 255.0f); };
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j)
            {
                const auto& p = px[(size_t) i * (size_t) W + (size_t) j];
                juce::PixelARGB pix (byte (p.a), byte (p.r), byte (p.g), byte (p.b));
                // JUCE's ARGB images hold premultiplied pixels, so this must happen before the
                // pixel is stored.
                pix.premultiply();
                *reinterpret_cast<juce::PixelARGB*> (bd.getPixelPointer (j, i)) = pix;
            }
        return img;
    }

    juce::Image renderImage (int W, int H, const Look& look)
    {
        // The longer side picks the photo, so neither direction is stretched more than needed. An
        // empty photo sends the lamp to the formulas.
        const auto photo = Lamp::photoFor (std::max (W, H));
        if (present (photo))
            return toImage (renderPhoto (W, H, look, photo), W, H);
        return toImage (renderProcedural (W, H, look), W, H);
    }
} // namespace lamp

//==============================================================================
Lamp::Lamp (const juce::String& name) : juce::Button (name) {}

Lamp::~Lamp() = default;

// Picks the smallest photo that suits the size, allowing some enlargement: 32 serves up to 40 and
// 64 up to 80. A missing one passes the request on, so size 30 without the 32 photo gets the 64.
// Past both tests the largest present is taken, and with none left the empty s[0] tells the caller
// so.
lamp::PhotoSrc Lamp::photoFor (int size)
{
    const auto& s = lamp::bank().src;
    if (size <= 40 && lamp::present (s[0]))
        return s[0];
    if (size <= 80 && lamp::present (s[1]))
        return s[1];
    for (size_t i = 3; i-- > 0;)
        if (lamp::present (s[i]))
            return s[i];
    return s[0];
}

float Lamp::windowY() const
{
    const auto* w = findParentComponentOfClass<KestraneEditor>();
    if (w == nullptr)
        return 0.35f;
    // The lamp's centre as a share of the window's height: at 150 in a window 600 high it is 0.25.
    // The max avoids dividing by zero before the window has a size.
    const auto centre = w->getLocalPoint (this, getLocalBounds().toFloat().getCentre());
    return lamp::clamp01 (centre.y / (float) std::max (w->getHeight(), 1));
}

void Lamp::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    // Rendering at the screen's own pixel scale keeps the lamp sharp; the upper limit of 4 bounds
    // the work. A 30 x 30 button at scale 2 is rendered at 60 x 60.
    const float s = juce::jlimit (1.0f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int W = std::max (1, (int) std::lround ((float) getWidth() * s));
    const int H = std::max (1, (int) std::lround ((float) getHeight() * s));
    const juce::Colour c (colour);
    lamp::Look look;
    look.r = c.getFloatRed(), look.g = c.getFloatGreen(), look.b = c.getFloatBlue();
    look.on = getToggleState();
    look.hover = highlighted ? 1.0f : 0.0f;
    look.windowY = windowY();

    const auto img = lamp::renderImage (W, H, look);
    // Scales the picture back to the button's size. Rounding can make the two ratios differ
    // slightly, so the smaller one is used and the rest is split evenly by ox and oy.
    const float k = std::min ((float) getWidth() / (float) W, (float) getHeight() / (float) H);
    const float ox = ((float) getWidth() - (float) W * k) * 0.5f, oy = ((float) getHeight() - (float) H * k) * 0.5f;
    // Images are drawn with the context's current opacity, so it is set to full first.
    g.setOpacity (1.0f);
    g.drawImageTransformed (img, juce::AffineTransform::scale (k).translated (ox, oy));
}
} // namespace ksm
