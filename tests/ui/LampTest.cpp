// The photographic lamp: photo choice, recolouring, relighting, the bank's
// decoding and the procedural fallback, and its pictures.
#include "tests/ui/UiFixture.h"

#include "ui/look/Lamp.h"

#include <cmath>

namespace
{
using ksm::lamp::Look;
using ksm::lamp::RGBA;

// The default windowY of 0.35 equals what a lamp reports outside a plug-in window, so a look built
// here can be compared with a lamp painted on its own. The alpha of argb is dropped.
Look lookOf (juce::uint32 argb, bool on, float windowY = 0.35f)
{
    const juce::Colour c (argb);
    Look l;
    l.r = c.getFloatRed(), l.g = c.getFloatGreen(), l.b = c.getFloatBlue();
    l.on = on;
    l.windowY = windowY;
    return l;
}

/** HSV hue 0..1 and saturation of a float colour. */
std::pair<float, float> hueSat (float r, float g, float b)
{
    const float v = std::max ({ r, g, b }), c = v - std::min ({ r, g, b });
    float h = 0.0f;
    // A grey has no chroma to divide by and keeps hue 0. Adding 6 before the fmod wraps negative
    // red hues: for (1, 0, 0.5) the sector is -0.5 + 6 = 5.5, so the hue is 0.917.
    if (c > 1e-6f)
        h = v == r ? std::fmod ((g - b) / c + 6.0f, 6.0f) : v == g ? (b - r) / c + 2.0f : (r - g) / c + 4.0f;
    return { h / 6.0f, v > 0.0f ? c / v : 0.0f };
}

// Hue is a circle, so the shorter way round counts: 0.98 and 0.02 lie 0.04 apart, not 0.96.
float hueDistance (float a, float b)
{
    const float d = std::abs (a - b);
    return std::min (d, 1.0f - d);
}

/** The photo pixel (straight, 0..1) nearest to the normalised offset (fx, fy) from the centre. */
RGBA photoPixel (const ksm::lamp::PhotoSrc& p, float fx, float fy)
{
    const int n = p.size;
    // For n = 64 the offset (0.6, 0) gives floor (51.2) = 51 and 32. Offsets must stay in -1 to
    // just below 1, since 1 would give index n, past the last pixel.
    const int x = (int) std::floor ((float) n * 0.5f * (1.0f + fx)), y = (int) std::floor ((float) n * 0.5f * (1.0f + fy));
    const auto* t = p.rgba + ((size_t) y * (size_t) n + (size_t) x) * 4u;
    return { t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f };
}

/** The normalised radius of that pixel's centre in an n x n image. */
float rhoOf (int n, float fx, float fy)
{
    // Snapping to a pixel moves the point, so the radius is taken from the pixel's centre: for n =
    // 64 and offset (0.6, 0) that is (19.5, 0.5) / 32, a radius of about 0.61.
    const float x = std::floor ((float) n * 0.5f * (1.0f + fx)) + 0.5f - (float) n * 0.5f;
    const float y = std::floor ((float) n * 0.5f * (1.0f + fy)) + 0.5f - (float) n * 0.5f;
    return std::sqrt (x * x + y * y) / ((float) n * 0.5f);
}

// Equality is exact, without tolerance, so both images must come from the same arithmetic. Sizes
// are compared first, which keeps every read inside both images.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;
    return true;
}

TEST (LampPhotos, EachSizeTakesThePhotoThatSuitsIt)
{
    // The pairs 40/41 and 80/81 sit on either side of each switch. A photo is enlarged by at most
    // a quarter (40 / 32 and 80 / 64) before the next one takes over, except for the largest,
    // which serves everything above.
    const struct { int size, photo; } cases[] = { { 1, 32 }, { 40, 32 }, { 41, 64 }, { 80, 64 }, { 81, 128 }, { 400, 128 } };
    for (const auto& c : cases)
    {
        const auto p = ksm::Lamp::photoFor (c.size);
        EXPECT_EQ (p.size, c.photo) << c.size;
        EXPECT_NE (p.rgba, nullptr);
    }
}

TEST (LampPhotos, ALampRendersAtThePhysicalSizeFromThePhotoOfThatSize)
{
    ksm::Lamp lamp;
    lamp.setSize (20, 20);
    lamp.colour = 0xffd04040;
    lamp.setToggleState (true, juce::dontSendNotification);
    // The lamp stays 20 units wide, so a choice made from that logical size would take the 32
    // photo in both cases. At scale 3 the 60 physical pixels call for the 64 one.
    const struct { float scale; int pixels, photo; } cases[] = { { 2.0f, 40, 32 }, { 3.0f, 60, 64 } };
    for (const auto& c : cases)
    {
        const auto img = ksmtest::ui::paintAt (lamp, c.scale);
        ASSERT_EQ (img.getWidth(), c.pixels);
        const auto photo = ksm::Lamp::photoFor (c.pixels);
        ASSERT_EQ (photo.size, c.photo);
        // The expected image goes through the same renderer with the same look, so any difference
        // comes from the size, photo, colour, state or light height that the lamp passed on.
        const auto expected = ksm::lamp::toImage (ksm::lamp::renderPhoto (c.pixels, c.pixels, lookOf (lamp.colour, true), photo),
                                                  c.pixels, c.pixels);
        EXPECT_TRUE (sameImage (img, expected)) << "scale " << c.scale;
    }
}

TEST (LampPhotos, TheGeneratedPhotosShowTheRendererItsLensCentreAndBezel)
{
    for (const int n : { 32, 64, 128 })
    {
        const auto photo = ksm::Lamp::photoFor (n);
        ASSERT_EQ (photo.size, n);
        // One point 0.6 of the way out to the right for the lens, and one 0.89 of the way down for
        // the bezel.
        const auto lens = photoPixel (photo, 0.6f, 0.0f), bezel = photoPixel (photo, 0.0f, 0.89f);
        const auto centre = photoPixel (photo, 0.0f, 0.0f);
        EXPECT_GT (ksm::lamp::masksOf (lens.r, lens.g, lens.b, rhoOf (n, 0.6f, 0.0f)).lens, 0.5f) << n;
        EXPECT_GT (ksm::lamp::masksOf (centre.r, centre.g, centre.b, rhoOf (n, 0.0f, 0.0f)).hot, 0.5f) << n;
        // The mask gets the snapped radius, not 0.89 itself: the sampled pixel's centre lies at
        // about 0.907 in the 32 photo and 0.883 in the 128 one.
        EXPECT_GT (ksm::lamp::masksOf (bezel.r, bezel.g, bezel.b, rhoOf (n, 0.0f, 0.89f)).rim, 0.5f) << n;

        // A green look gives the lens the look's hue, lit and dark.
        const auto look = lookOf (0xff3fd060, true);
        const float want = hueSat (look.r, look.g, look.b).first;
        for (const bool on : { true, false })
        {
            auto l = look;
            l.on = on;
            const auto px = ksm::lamp::renderPhoto (n, n, l, photo);
            // The same lens pixel that photoPixel picks at (0.6, 0): column 25, 51 or 102 for the
            // three sizes. Rendering at the photo's own size keeps it on nearly the same texel.
            const int x = (int) std::floor (n * 0.5f * 1.6f), y = n / 2;
            const auto& p = px[(size_t) (y * n + x)];
            // Only the hue is compared, because brightness and saturation may differ between lit
            // and dark. 0.02 of the circle is about 7 degrees.
            EXPECT_LT (hueDistance (hueSat (p.r, p.g, p.b).first, want), 0.02f) << n << (on ? " on" : " off");
        }
    }
}

TEST (LampRender, AGreyLensHasNoColourAndAGreyGlowKeepsTheLeastSaturation)
{
    // On the photo: the lens takes the photo's brightness without colour.
    const auto photo = ksm::Lamp::photoFor (64);
    for (const bool on : { true, false })
    {
        const auto px = ksm::lamp::renderPhoto (64, 64, lookOf (0xff808080, on), photo);
        // Row 32, column 51 is the lens pixel 0.6 of the way out.
        const auto& p = px[(size_t) (32 * 64 + 51)];
        EXPECT_GT (p.a, 0.99f);
        EXPECT_NEAR (p.r, p.g, 1e-4f) << on;
        EXPECT_NEAR (p.g, p.b, 1e-4f) << on;
    }

    // On a white photo the centre is all glow: hue 0 at saturation 0.30.
    std::vector<std::uint8_t> white (9 * 9 * 4, 255);
    // PhotoSrc carries a bare pointer into the vector, so white must outlive flat and must not be
    // resized while it is in use.
    const ksm::lamp::PhotoSrc flat { 9, white.data() };
    // An odd size puts a pixel exactly on the centre: pixel 20 of 41 has its middle at 20.5, half
    // the width.
    const auto px = ksm::lamp::renderPhoto (41, 41, lookOf (0xff808080, true), flat);
    const auto& c = px[(size_t) (20 * 41 + 20)];
    const auto [h, s] = hueSat (c.r, c.g, c.b);
    // Saturation 0.30 at hue 0 means that green and blue stand at 0.7 of red, so a grey lamp glows
    // slightly warm.
    EXPECT_NEAR (s, 0.30f, 1e-3f);
    EXPECT_NEAR (h, 0.0f, 1e-4f);
    EXPECT_GT (c.r, c.g);
}

TEST (LampRender, TheWindowsLightFollowsTheLampsHeightAndLiftsItsHighlight)
{
    const auto norm = [] (float x, float y, float z) {
        const float n = std::sqrt (x * x + y * y + z * z);
        return std::array<float, 3> { x / n, y / n, z / n };
    };
    // Before normalising, y is -0.38 less the window height, and negative y points up. Normalised
    // it goes from about -0.45 at the top of the window to about -0.88 at the bottom, so a lower
    // lamp is lit more steeply from above.
    const struct { float windowY; std::array<float, 3> want; } cases[] = { { 0.0f, norm (-0.2f, -0.38f, 0.72f) },
                                                                           { 1.0f, norm (-0.2f, -1.38f, 0.72f) } };
    for (const auto& c : cases)
    {
        const auto l = ksm::lamp::windowLight (c.windowY);
        EXPECT_NEAR (l.x, c.want[0], 1e-5f);
        EXPECT_NEAR (l.y, c.want[1], 1e-5f);
        EXPECT_NEAR (l.z, c.want[2], 1e-5f);
    }

    // Where the lamp at the bottom is brighter lies above where the one at the top is.
    const auto photo = ksm::Lamp::photoFor (64);
    const auto top = ksm::lamp::renderPhoto (64, 64, lookOf (0xffd04040, true, 0.0f), photo);
    const auto bottom = ksm::lamp::renderPhoto (64, 64, lookOf (0xffd04040, true, 1.0f), photo);
    // Brightness differences are summed as weights and as weight times row, giving the mean row of
    // the pixels where the bottom lamp is brighter (up) and of those where the top one is (down).
    double upY = 0, upW = 0, downY = 0, downW = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const auto& a = bottom[(size_t) (y * 64 + x)];
            const auto& b = top[(size_t) (y * 64 + x)];
            const double d = (a.r + a.g + a.b) - (b.r + b.g + b.b);
            (d > 0 ? upY : downY) += std::abs (d) * y;
            (d > 0 ? upW : downW) += std::abs (d);
        }
    // Both sums are divisors below. Two identical renders would leave them at zero, so the test
    // stops here instead of comparing NaNs.
    ASSERT_GT (upW, 0.0);
    ASSERT_GT (downW, 0.0);
    // Rows count downwards, so the smaller mean lies higher. The two must be at least two of the
    // 64 rows apart.
    EXPECT_LT (upY / upW, downY / downW - 2.0);
}

TEST (LampRender, PixelsOutsideTheBezelStayTransparent)
{
    ksm::Lamp lamp;
    lamp.setSize (24, 24);
    lamp.colour = 0xff40c060;
    // The 24 unit lamp becomes 24 and 48 pixels, which use the 32 and the 64 photo, so the edge is
    // checked on two photos.
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto img = ksmtest::ui::paintAt (lamp, scale);
        const int n = img.getWidth();
        const auto photo = ksm::Lamp::photoFor (n);
        const int m = photo.size;
        const auto alphaAt = [&] (int x, int y) { return photo.rgba[((size_t) y * (size_t) m + (size_t) x) * 4u + 3u]; };
        int outside = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                // The four texels the pixel samples.
                const float u = std::min ((x + 0.5f) / n, 1.0f) * (m - 1.0001f), v = std::min ((y + 0.5f) / n, 1.0f) * (m - 1.0001f);
                // The factor m - 1.0001 keeps the right-hand neighbour inside the photo: for m =
                // 32 the coordinate stays at or below 30.9999, so x0 is at most 30 and x1 at most
                // 31.
                const int x0 = (int) u, y0 = (int) v, x1 = std::min (x0 + 1, m - 1), y1 = std::min (y0 + 1, m - 1);
                // Only a pixel whose four texels are all fully transparent must stay empty; one
                // that touches the edge may be partly covered. The bytes add up as int, so four
                // times 255 does not wrap to zero.
                if (alphaAt (x0, y0) + alphaAt (x1, y0) + alphaAt (x0, y1) + alphaAt (x1, y1) != 0)
                    continue;
                ++outside;
                ASSERT_EQ (img.getPixelAt (x, y).getARGB(), 0u) << x << "," << y << " at " << scale;
            }
        // Guards against a loop that skipped every pixel. A circle filling the square leaves about
        // 21 percent of it in the corners, well over the tenth asked for.
        EXPECT_GT (outside, n * n / 10) << "the corners lie outside";
        EXPECT_EQ (img.getPixelAt (n / 2, n / 2).getAlpha(), 255);
    }
}

TEST (LampRender, WithEveryDecodeFailingTheProceduralLampIsDrawnFromFourPixelsUp)
{
    // Must stay in scope for the whole test, since the paints below rely on photoFor finding no
    // photo: size 0 and a null pointer.
    const ksm::lamp::ScopedFailingDecodes failing;
    EXPECT_EQ (ksm::Lamp::photoFor (20).size, 0);
    EXPECT_EQ (ksm::Lamp::photoFor (200).rgba, nullptr);

    ksm::Lamp lamp;
    lamp.colour = 0xffd04040;
    lamp.setToggleState (true, juce::dontSendNotification);
    lamp.setSize (20, 20);
    const auto look = lookOf (lamp.colour, true);
    const auto img = ksmtest::ui::paintAt (lamp, 1.0f);
    EXPECT_TRUE (sameImage (img, ksm::lamp::toImage (ksm::lamp::renderProcedural (20, 20, look), 20, 20)));

    // Each pixel is the alpha-weighted mean of four samples.
    const auto px = ksm::lamp::renderProcedural (20, 20, look);
    // All three points lie well inside the disc, because the colour check divides by the summed
    // alpha, which must not be zero.
    for (const auto& [x, y] : { std::pair { 10, 10 }, std::pair { 4, 13 }, std::pair { 15, 6 } })
    {
        float a = 0, r = 0;
        for (const float ox : { -0.25f, 0.25f })
            for (const float oy : { -0.25f, 0.25f })
            {
                // The samples lie a quarter pixel to either side of the index, so pixel (10, 10)
                // is taken at 9.75 and 10.25 in both directions.
                const auto s = ksm::lamp::sample (x + ox, y + oy, 20, 20, look);
                a += s.a, r += s.r * s.a;
            }
        const auto& p = px[(size_t) (y * 20 + x)];
        // Alpha is averaged over all four samples, but colour only over what is visible. With
        // alphas 1, 1, 0, 0 the pixel has alpha 0.5 and the full colour of the two covered
        // samples, so edges do not darken.
        EXPECT_NEAR (p.a, a / 4.0f, 1e-5f);
        EXPECT_NEAR (p.r, r / a, 1e-5f);
    }
    EXPECT_GT (img.getPixelAt (10, 10).getAlpha(), 200);

    // Below 4 physical pixels nothing is drawn; at twice the scale it is.
    lamp.setSize (3, 3);
    // The limit counts physical pixels: 3 units at scale 1 are 3 pixels and stay empty, while at
    // scale 2 they are 6 and the lamp appears.
    const auto tiny = ksmtest::ui::paintAt (lamp, 1.0f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ (tiny.getPixelAt (x, y).getAlpha(), 0);
    const auto doubled = ksmtest::ui::paintAt (lamp, 2.0f);
    EXPECT_GT (doubled.getPixelAt (3, 3).getAlpha(), 0);
}

TEST (LampPhotos, DecodedPixelsComeOutWithStraightAlpha)
{
    juce::Image rgb (juce::Image::RGB, 1, 1, true);
    rgb.setPixelAt (0, 0, juce::Colour (0xff102030));
    juce::Image argb (juce::Image::ARGB, 3, 1, true);
    argb.setPixelAt (0, 0, juce::Colour (0x80ff8040));
    argb.setPixelAt (1, 0, juce::Colour (0x00ffffff));
    argb.setPixelAt (2, 0, juce::Colour (0xff204060));
    juce::Image mono (juce::Image::SingleChannel, 1, 1, true);
    mono.setPixelAt (0, 0, juce::Colour (0x5a000000));

    // An RGB image has no alpha, so 255 is filled in. A single-channel image repeats its one byte
    // in all four places.
    EXPECT_EQ (ksm::lamp::straightRgba (rgb), (std::vector<std::uint8_t> { 0x10, 0x20, 0x30, 255 }));
    EXPECT_EQ (ksm::lamp::straightRgba (mono), (std::vector<std::uint8_t> { 0x5a, 0x5a, 0x5a, 0x5a }));

    // Premultiplied bytes come back by integer division, at most 255.
    const juce::Image::BitmapData bd (argb, juce::Image::BitmapData::readOnly);
    // The expected bytes are worked out from the stored pixel because premultiplying loses
    // precision: a stored green of 64 at alpha 128 comes back as 64 * 255 / 128 = 127, not the 128
    // that was set.
    const auto& half = *reinterpret_cast<const juce::PixelARGB*> (bd.getPixelPointer (0, 0));
    const auto un = [&] (int c) { return (std::uint8_t) std::min (255, c * 255 / half.getAlpha()); };
    const auto out = ksm::lamp::straightRgba (argb);
    EXPECT_EQ (std::vector<std::uint8_t> (out.begin(), out.begin() + 4),
               (std::vector<std::uint8_t> { un (half.getRed()), un (half.getGreen()), un (half.getBlue()), half.getAlpha() }));
    // With alpha 0 there is nothing to divide by. The white set there is lost and four zeros come
    // out.
    EXPECT_EQ (std::vector<std::uint8_t> (out.begin() + 4, out.begin() + 8), (std::vector<std::uint8_t> { 0, 0, 0, 0 }));
    EXPECT_EQ (std::vector<std::uint8_t> (out.begin() + 8, out.end()), (std::vector<std::uint8_t> { 0x20, 0x40, 0x60, 255 }));
}

TEST (LampPictures, RedGreenAndGreyLampsLitAndDarkAtScalesOneAndTwo)
{
    const struct { const char* name; juce::uint32 colour; } colours[] = { { "red", 0xffd04040 }, { "green", 0xff3fd060 }, { "grey", 0xff808080 } };
    ksm::Lamp lamp;
    lamp.setSize (24, 24);
    // A sheet of them on the window's dark glass, enlarged four times for the eye.
    juce::Image sheet (juce::Image::ARGB, 6 * 200, 2 * 200, true);
    juce::Graphics sg (sheet);
    sg.fillAll (juce::Colour (0xff283040));
    // Low quality takes the nearest pixel, so the enlarged pixels stay sharp blocks.
    sg.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    int cell = 0;
    // Scale is the outermost loop, so each scale fills one row of six cells, three colours lit and
    // dark: cell 7 lands in column 1 of row 1.
    for (const float scale : { 1.0f, 2.0f })
        for (const auto& c : colours)
            for (const bool on : { true, false })
            {
                lamp.colour = c.colour;
                lamp.setToggleState (on, juce::dontSendNotification);
                const auto img = ksmtest::ui::paintAt (lamp, scale);
                const auto name = juce::String ("lamp_") + c.name + (on ? "_on" : "_off") + "_x" + juce::String ((int) scale);
                ksmtest::ui::savePng (img, name);
                ksmtest::ui::expectLikeReference (img, name);
                // Both scales fill the same 192 pixel square with a margin of 4: the 24 pixel
                // image is enlarged eight times, the 48 pixel one four times.
                sg.drawImage (img, (cell % 6) * 200 + 4, (cell / 6) * 200 + 4, 192, 192, 0, 0, img.getWidth(), img.getHeight());
                ++cell;

                // The lens (halfway out to the right) in the lamp's hue, lit brighter than dark.
                const int n = img.getWidth();
                const auto lens = img.getPixelAt ((int) (n * 0.8f), n / 2), centre = img.getPixelAt (n / 2, n / 2);
                EXPECT_EQ (lens.getAlpha(), 255) << name;
                // Grey has no meaningful hue, so for that lamp a near-zero saturation is checked
                // instead.
                if (c.colour != 0xff808080)
                    EXPECT_LT (hueDistance (lens.getHue(), juce::Colour (c.colour).getHue()), 0.03f) << name;
                else
                    EXPECT_LT (lens.getSaturation(), 0.02f) << name;
                // Checks both directions: a lit centre must be brighter than 0.6 and a dark one
                // must not be.
                EXPECT_EQ (centre.getBrightness() > 0.6f, on) << name << " centre " << centre.toDisplayString (true);
            }
    ksmtest::ui::savePng (sheet, "lamp_sheet");
}
} // namespace
