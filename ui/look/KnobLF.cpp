/*
 * Draws sliders in two styles, a horizontal one as a drum of blue stone that rolls with the value
 * and a rotary one as a metal knob inside a value arc, and sets up their text boxes and layout.
 * drawLinearSlider has renderDrum fill drumImage at physical pixel size, then adds gloss and a
 * frame over it. renderDrum samples a stone texture that is computed on first use and shared from
 * then on through one static pointer; resetLapisTexture clears that pointer so that the next use
 * computes it again.
 */
#include "ui/look/KnobLF.h"

#include "ui/look/Pointer.h"
#include "ui/look/RainbowNoise.h"

#include <cmath>
#include <vector>

namespace ksm
{
namespace
{
    constexpr int kTexW = 1024, kTexH = 112;
    constexpr float kTwoPi = 6.2831853071795864f;

    /** One layer of the stone: octaves of value noise whose x cells wrap with
        the octave's period, so most layers repeat across one turn. */
    struct Layer
    {
        // The three lists are parallel, one entry per octave: there must be at least one, and
        // periods must be above 0 since they are used as a divisor.
        std::vector<float> scales;
        std::vector<int> periods;
        std::vector<float> weights;
        std::uint32_t seed;

        // Blends four hashed cell corners per octave and averages by weight; dividing by wsum
        // means that the weights need not add up to 1.
        float at (float x, float y) const
        {
            float sum = 0.0f, wsum = 0.0f;
            for (size_t k = 0; k < scales.size(); ++k)
            {
                const float u = x * scales[k], v = y * scales[k];
                const float fu = std::floor (u), fv = std::floor (v);
                const int period = periods[k];
                // The remainder of a negative number is negative or zero in C++, hence the second
                // step: with period 6, cell -1 becomes 5, and its right neighbour wraps to 0.
                const int i0 = (((int) fu % period) + period) % period, i1 = (i0 + 1) % period;
                const int j0 = (int) fv;
                const std::uint32_t add = (seed + 17u * (std::uint32_t) k) * 2246822519u;
                const float a = rainbow::smoothstep (u - fu), b = rainbow::smoothstep (v - fv);
                const float top = rainbow::hash01 (i0, j0, add) + (rainbow::hash01 (i1, j0, add) - rainbow::hash01 (i0, j0, add)) * a;
                const float bottom = rainbow::hash01 (i0, j0 + 1, add)
                                     + (rainbow::hash01 (i1, j0 + 1, add) - rainbow::hash01 (i0, j0 + 1, add)) * a;
                sum += weights[k] * (top + (bottom - top) * b);
                wsum += weights[k];
            }
            return sum / wsum;
        }
    };

    float S (float t) { return rainbow::smoothstep (t); }

    struct Col
    {
        float r, g, b;
        Col towards (Col o, float f) const { return { r + (o.r - r) * f, g + (o.g - g) * f, b + (o.b - b) * f }; }
    };

    // Returns the pointer itself by reference so that lapisTexture and resetLapisTexture change
    // the same one; null means that the texture has to be built.
    juce::Image*& keptTexture()
    {
        static juce::Image* kept = nullptr;
        return kept;
    }

    juce::Colour white (int alpha) { return juce::Colours::white.withAlpha ((juce::uint8) alpha); }
    juce::Colour black (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); }
} // namespace

KnobLF::~KnobLF() = default;

// Builds each pixel in layers: a warped blue base, darker patches, pale veins, then gold flecks on
// top. Later layers cover earlier ones, so the order matters.
juce::Image KnobLF::buildLapisTexture()
{
    // Periods follow from the sampling below. x covers 1024 * 0.005859375 = 6 units per turn, so a
    // scale of 1 needs period 6 and a scale of 2 needs 12. ridge, sampled at 1.5 times x, starts
    // at 9, and the two fleck grids at 31 and 47 times x have 186 and 282. Changing one of these
    // factors means changing its periods too, or a seam shows where the turn closes.
    const Layer warpX { { 1, 2, 4 }, { 6, 12, 24 }, { 0.5f, 0.25f, 0.125f }, 11 };
    const Layer warpY { { 1, 2, 4 }, { 6, 12, 24 }, { 0.5f, 0.25f, 0.125f }, 23 };
    const Layer body { { 1, 2, 4, 8, 16 }, { 6, 12, 24, 48, 96 }, { 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f }, 5 };
    const Layer patches { { 2, 4, 8 }, { 12, 24, 48 }, { 0.5f, 0.25f, 0.125f }, 41 };
    const Layer ridge { { 1, 2, 4, 8 }, { 9, 18, 36, 72 }, { 0.5f, 0.25f, 0.125f, 0.0625f }, 61 };
    const Layer region { { 1, 2 }, { 4, 8 }, { 0.5f, 0.25f }, 71 };
    const Layer fleckMod { { 1, 2, 4 }, { 7, 14, 28 }, { 0.5f, 0.25f, 0.125f }, 83 };
    const Layer fleckA { { 1 }, { 186 }, { 1.0f }, 97 };
    const Layer fleckB { { 1 }, { 282 }, { 1.0f }, 131 };

    juce::Image img (juce::Image::RGB, kTexW, kTexH, false);
    juce::Image::BitmapData bd (img, juce::Image::BitmapData::writeOnly);
    for (int j = 0; j < kTexH; ++j)
        for (int i = 0; i < kTexW; ++i)
        {
            const float x = (float) i * 0.005859375f, y = (float) j * 0.005859375f + 3.7f;
            const float wx = warpX.at (x, y) - 0.5f, wy = warpY.at (x + 3.1f, y + 1.7f) - 0.5f;
            const float m = body.at (x + 1.2f * wx, y + 1.2f * wy);
            const float n = patches.at (x, y);
            const float v = ridge.at (1.5f * x + 2.0f * wx, 1.5f * y + 2.0f * wy);
            const float g = region.at (0.8f * x, 0.8f * y + 9.0f);
            const float a = fleckMod.at (1.3f * x + 5.0f, 1.3f * y);
            const float fa = fleckA.at (31.0f * x, 31.0f * y);
            const float fb = fleckB.at (47.0f * x + 0.37f, 47.0f * y + 0.61f);

            const float s = S ((m - 0.3f) / 0.42f), d = S ((n - 0.55f) / 0.3f);
            const Col base { 0.04f + 0.11f * s, 0.08f + 0.19f * s, 0.33f + 0.45f * s };
            Col c = base.towards ({ base.r * 0.55f, base.g * 0.55f, base.b * 0.7f }, 0.45f * d);

            // Veins follow the contour where the ridge noise crosses 0.5: a core reaching 0.03 to
            // either side plus a quarter-strength halo out to 0.1. The region noise switches them
            // off where g is 0.45 or less. At full strength on the contour this gives 0.55 * 1.25
            // = 0.6875.
            const float e = std::abs (v - 0.5f);
            const float r = std::clamp ((g - 0.45f) * 4.0f, 0.0f, 1.0f);
            const float vein = std::clamp (S (r) * 0.55f * ((1.0f - S (e / 0.03f)) + 0.25f * (1.0f - S (e / 0.1f))), 0.0f, 0.85f);
            c = c.towards ({ 0.8f, 0.84f, 0.92f }, vein);

            // The geometric mean asks both grids to be high at once, which keeps flecks sparse.
            // Where the modulation is lowest the factor is 0.62, so even two values of 1 stay
            // below the 0.68 threshold.
            const float z = (0.62f + 0.5f * S ((a - 0.4f) / 0.35f)) * std::sqrt (fa * fb);
            if (z > 0.68f)
            {
                c = c.towards ({ 0.93f, 0.76f, 0.36f }, S ((z - 0.68f) / 0.08f));
                c = c.towards ({ 1.0f, 0.95f, 0.75f }, 0.8f * S ((z - 0.78f) / 0.06f));
            }
            bd.setPixelColour (i, j, juce::Colour::fromFloatRGBA (rainbow::clamp01 (c.r), rainbow::clamp01 (c.g),
                                                                  rainbow::clamp01 (c.b), 1.0f));
        }
    return img;
}

const juce::Image& KnobLF::lapisTexture()
{
    auto*& kept = keptTexture();
    if (kept == nullptr)
    {
        // storage outlives each reset, so a returned reference stays valid, though its image is
        // replaced at the next build.
        static juce::Image storage;
        storage = buildLapisTexture();
        kept = &storage;
    }
    return *kept;
}

void KnobLF::resetLapisTexture() { keptTexture() = nullptr; }

// bw and K are the drum's width and height in logical units and s the physical pixels per unit. bw
// must be above 0, since half of it is a divisor.
void KnobLF::renderDrum (float bw, float K, float s, double value)
{
    const int W = std::max ((int) std::lround (bw * s), 8), H = std::max ((int) std::lround (K * s), 8);
    if (! drumImage.isValid() || drumImage.getWidth() != W || drumImage.getHeight() != H)
        drumImage = juce::Image (juce::Image::ARGB, W, H, false);

    const auto& tex = lapisTexture();
    const juce::Image::BitmapData src (tex, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (drumImage, juce::Image::BitmapData::writeOnly);

    const float R = bw / 2.0f;
    // One unit of surface travel per 0.4 of value, the step JogSlider makes per pixel of plain
    // drag. At bw = 200, R is 100, so a value of 40 turns the drum by 1 radian.
    const float theta0 = (float) (value / 0.4) / R;
    // Rows are taken at the same scale as columns so that the stone is not stretched: bw = 200 and
    // K = 32 need about 52 of the 112 rows, centred from a t0 of about 30. The cap of 110 takes
    // over on narrow drums and keeps the sampling inside the texture.
    const float n = std::min (K / (kTwoPi * R) * (float) kTexW, 110.0f);
    const float t0 = ((float) kTexH - n) / 2.0f;

    std::vector<float> rowLight ((size_t) H);
    std::vector<int> rowY ((size_t) H);
    std::vector<float> rowF ((size_t) H);
    for (int q = 0; q < H; ++q)
    {
        const float ty = t0 + ((float) q + 0.5f) * n / (float) H;
        const float fy = std::floor (ty);
        // y0 stops at 110 so that the lower neighbour y0 + 1 is at most 111, the last row.
        rowY[(size_t) q] = std::clamp ((int) fy, 0, 110);
        rowF[(size_t) q] = std::clamp (ty - fy, 0.0f, 1.0f);
        rowLight[(size_t) q] = 0.86f + 0.14f * std::sin (3.14159265f * ((float) q + 0.5f) / (float) H);
    }

    for (int c = 0; c < W; ++c)
    {
        // The column's place across the drum is the sine of its surface angle, so the pattern
        // crowds together toward the ends; u = 0.5 is 30 degrees. Staying within 0.999 keeps the
        // cosine above 0 for the pow below.
        const float u = std::clamp (((float) c + 0.5f) / (float) W * 2.0f - 1.0f, -0.999f, 0.999f);
        const float alpha = std::asin (u);
        float tx = std::fmod ((theta0 + alpha) / kTwoPi * (float) kTexW, (float) kTexW);
        // fmod keeps the sign, so negative angles are moved up by one turn; the % in x0 catches a
        // sum that rounds up to exactly 1024.
        if (tx < 0.0f)
            tx += (float) kTexW;
        const float fx0 = std::floor (tx);
        const int x0 = ((int) fx0) % kTexW, x1 = (x0 + 1) % kTexW;
        const float fx = tx - fx0;
        // The second cosine peaks at alpha = -0.5, which pulls the light slightly to the left;
        // 0.22 keeps the ends from going black.
        const float light = 0.22f + 0.78f * std::pow (std::cos (alpha), 0.75f) * (0.9f + 0.1f * std::cos (alpha + 0.5f));

        for (int q = 0; q < H; ++q)
        {
            const int y0 = rowY[(size_t) q], y1 = y0 + 1;
            const float fy = rowF[(size_t) q];
            // These casts rely on buildLapisTexture creating an RGB image; a change of format
            // there must be matched here.
            const auto* p00 = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x0, y0));
            const auto* p10 = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x1, y0));
            const auto* p01 = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x0, y1));
            const auto* p11 = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x1, y1));
            const float k = light * rowLight[(size_t) q];
            auto mixed = [&] (float a, float b, float cc, float d)
            {
                const float top = a + (b - a) * fx, bottom = cc + (d - cc) * fx;
                return (juce::uint8) std::clamp ((top + (bottom - top) * fy) * k, 0.0f, 255.0f);
            };
            auto* out = reinterpret_cast<juce::PixelARGB*> (dst.getPixelPointer (c, q));
            out->setARGB (255, mixed (p00->getRed(), p10->getRed(), p01->getRed(), p11->getRed()),
                          mixed (p00->getGreen(), p10->getGreen(), p01->getGreen(), p11->getGreen()),
                          mixed (p00->getBlue(), p10->getBlue(), p01->getBlue(), p11->getBlue()));
        }
    }
}

void KnobLF::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float, float, float,
                               juce::Slider::SliderStyle, juce::Slider& slider)
{
    // The drum is 16 to 32 high, and m centres it in a 40-unit band: a height of 40 gives K = 32
    // and m = 4, a height of 32 gives 24 and 8.
    const float K = height - 8 < 16 ? 16.0f : (float) std::min (height - 8, 32);
    const float m = std::max ((40.0f - K) / 2.0f, 3.0f);
    const float r = std::min (K / 2.0f, 6.0f);
    const float bx = (float) x + 3.0f, by = (float) y + m, bw = (float) width - 6.0f, bh = K;
    const bool hover = slider.isEnabled() && (pointer::isOver (slider) || slider.isMouseButtonDown());

    g.setColour (black (0x14));
    for (float k : { 2.0f, 1.5f, 1.0f, 0.5f })
        g.fillRoundedRectangle (bx - k, by + 0.6f * k, std::max (bw + 2.0f * k, 0.0f), std::max (bh + 2.0f * k, 0.0f), r + k);
    // A drum without width would make renderDrum divide by zero.
    if (bw <= 0.0f)
        return;

    const float s = juce::jlimit (1.0f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    renderDrum (bw, K, s, slider.getValue());

    const juce::Rectangle<float> bar (bx, by, bw, bh);
    {
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (bar, r);
        g.reduceClipRegion (clip);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setOpacity (1.0f); // images take the current colour's alpha
        g.drawImageTransformed (drumImage, juce::AffineTransform::scale (bw / (float) drumImage.getWidth(),
                                                                         bh / (float) drumImage.getHeight())
                                               .translated (bx, by));

        const float cx = bx + 0.36f * bw;
        juce::ColourGradient gloss (white (0), cx - 0.12f * bw, 0.0f, white (0), cx + 0.12f * bw, 0.0f, false);
        gloss.addColour (0.5, white (0x29));
        g.setGradientFill (gloss);
        g.fillRect (bar);

        juce::ColourGradient line (white (0), cx - 0.025f * bw, 0.0f, white (0), cx + 0.025f * bw, 0.0f, false);
        line.addColour (0.5, white (0x38));
        g.setGradientFill (line);
        g.fillRect (juce::Rectangle<float> (bx, by + 0.08f * bh, bw, 0.84f * bh));

        g.setGradientFill (juce::ColourGradient (white (0x24), 0.0f, by, white (0), 0.0f, by + 0.45f * bh, false));
        g.fillRect (bar);
    }

    g.setColour (black (0x99));
    g.drawRoundedRectangle (bx - 0.6f, by - 0.6f, bw + 1.2f, bh + 1.2f, r + 0.6f, 0.8f);
    g.setGradientFill (juce::ColourGradient (white (hover ? 0x8c : 0x61), 0.0f, by + 0.4f, white (hover ? 0x38 : 0x1a),
                                             0.0f, by + bh - 0.4f, false));
    g.drawRoundedRectangle (bx + 0.4f, by + 0.4f, bw - 0.8f, bh - 0.8f, r - 0.4f, 0.8f);
}

void KnobLF::drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float p, float s0, float s1,
                               juce::Slider& slider)
{
    const float cx = (float) x + (float) w / 2.0f, cy = (float) y + (float) h / 2.0f;
    const float r = ((float) std::min (w, h) - 1.0f) / 2.0f, rho = r - 2.5f;
    const bool hover = slider.isEnabled() && (pointer::isOver (slider) || slider.isMouseButtonDown());
    const juce::PathStrokeType::JointStyle curved = juce::PathStrokeType::curved;
    // Angles are in radians clockwise from the top, as addCentredArc takes them: a quarter turn
    // lands at (cx + dist, cy).
    auto at = [&] (float angle, float dist) { return juce::Point<float> (cx + dist * std::sin (angle), cy - dist * std::cos (angle)); };
    auto arc = [&] (float from, float to)
    {
        juce::Path path;
        path.addCentredArc (cx, cy, rho, rho, 0.0f, from, to, true);
        return path;
    };

    const auto track = arc (s0, s1);
    g.setColour (black (0x99));
    g.strokePath (track, juce::PathStrokeType (4.5f, curved, juce::PathStrokeType::rounded));
    g.setColour (white (0x1a));
    g.strokePath (track, juce::PathStrokeType (1.0f, curved, juce::PathStrokeType::rounded));

    g.setColour (white (0x8c));
    g.drawLine (cx, cy - r + 0.5f, cx, cy - r + 4.0f, 1.4f);

    // The value arc grows from the middle of the range, not its start, and min and max put its
    // ends in order on either side. From -2.4 to 2.4, a p of 0.25 gives a = -1.2 and an arc from
    // -1.2 to 0.
    const float a = s0 + p * (s1 - s0), mid = (s0 + s1) / 2.0f;
    if (std::abs (a - mid) > 0.01f)
    {
        const auto value = arc (std::min (a, mid), std::max (a, mid));
        g.setColour (accent.withAlpha ((juce::uint8) (hover ? 0x61 : 0x42)));
        g.strokePath (value, juce::PathStrokeType (8.0f, curved, juce::PathStrokeType::rounded));
        g.setColour (accent);
        g.strokePath (value, juce::PathStrokeType (3.2f, curved, juce::PathStrokeType::rounded));
        const auto dot = at (a, rho);
        g.setColour (white (0xe6));
        g.fillEllipse (dot.x - 2.0f, dot.y - 2.0f, 4.0f, 4.0f);
    }

    const float R = r - 6.5f;
    g.setColour (black (0x80));
    g.fillEllipse (cx - R - 0.5f, cy - R + 1.8f, 2.0f * R + 1.0f, 2.0f * R + 1.0f);
    juce::ColourGradient bodyFill (juce::Colour (0xfff7f8fau), cx - 0.7f * R, cy - 0.9f * R, juce::Colour (0xff5d6472u),
                                   cx + 0.6f * R, cy + R, false);
    bodyFill.addColour (0.5, juce::Colour (0xffb9c0cau));
    g.setGradientFill (bodyFill);
    g.fillEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R);

    const float R2 = 0.8f * R;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe3e7ecu), 0.0f, cy - R2, juce::Colour (0xff98a0acu), 0.0f,
                                             cy + R2, false));
    g.fillEllipse (cx - R2, cy - R2, 2.0f * R2, 2.0f * R2);
    g.setColour (white (0x0d));
    for (int k = 1; k <= 4; ++k)
    {
        const float rr = (float) k * R2 / 4.5f;
        g.drawEllipse (cx - rr, cy - rr, 2.0f * rr, 2.0f * rr, 0.6f);
    }
    const juce::Point<float> shine (cx - 0.4f * R2, cy - 0.8f * R2);
    // Radial: the second point only sets the radius, here the distance to the knob's centre, so
    // the shine has faded out there.
    g.setGradientFill (juce::ColourGradient (white (0x73), shine, white (0), shine + juce::Point<float> (shine.getDistanceFrom ({ cx, cy }), 0.0f), true));
    g.fillEllipse (cx - R2, cy - R2, 2.0f * R2, 2.0f * R2);

    g.setColour (black (0x99));
    g.drawEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R, 1.0f);
    g.setColour (white (hover ? 0xbf : 0x66));
    g.drawEllipse (cx - (R - 1.0f), cy - (R - 1.0f), 2.0f * (R - 1.0f), 2.0f * (R - 1.0f), 0.8f);
    if (hover)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x59));
        g.drawEllipse (cx - (R + 1.5f), cy - (R + 1.5f), 2.0f * (R + 1.5f), 2.0f * (R + 1.5f), 1.2f);
    }

    const auto inner = at (a, 0.3f * R2), outer = at (a, 0.92f * R2);
    g.setColour (juce::Colour (0xff1b2230u));
    g.drawLine ({ inner, outer }, 2.8f);
    g.setColour (accent.withAlpha ((juce::uint8) 0x73));
    g.fillEllipse (outer.x - 3.2f, outer.y - 3.2f, 6.4f, 6.4f);
    g.setColour (accent.brighter (0.5f));
    g.fillEllipse (outer.x - 1.8f, outer.y - 1.8f, 3.6f, 3.6f);
}

juce::Label* KnobLF::createSliderTextBox (juce::Slider& slider)
{
    auto* l = LookAndFeel_V4::createSliderTextBox (slider);
    const juce::Font font (18.0f, juce::Font::bold);
    if (l->getFont() != font)
        l->setFont (font);
    l->setJustificationType (juce::Justification::centredLeft);
    l->setColour (juce::Label::textColourId, juce::Colour (slider.isHorizontal() ? 0xffeaf8ffu : 0xfff4eef3u));
    l->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    l->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    l->setColour (juce::Label::outlineWhenEditingColourId, accent);
    l->setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xff1b2230u));
    l->setColour (juce::Label::textWhenEditingColourId, juce::Colours::white);
    l->setColour (juce::TextEditor::highlightColourId, accent.withAlpha ((juce::uint8) 0x66));
    l->setMouseCursor (juce::MouseCursor::IBeamCursor);
    return l;
}

juce::Slider::SliderLayout KnobLF::getSliderLayout (juce::Slider& slider)
{
    auto layout = LookAndFeel_V4::getSliderLayout (slider);
    const auto style = slider.getSliderStyle();
    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar)
    {
        // The text box takes the 40-unit band in which drawLinearSlider centres the drum, so both
        // line up.
        layout.textBoxBounds.setY (0);
        layout.textBoxBounds.setHeight (std::max (std::min (slider.getHeight(), 40), 0));
        // Leaves a gap of 4 beside the text box but keeps at least 40 for the drum: a slider 200
        // wide with a text box of 60 gives 136, and one 90 wide gives 40 instead of 26.
        const int tw = std::max (slider.getWidth() - layout.textBoxBounds.getWidth(), 44) - 4;
        layout.sliderBounds = { 0, 0, tw, slider.getHeight() };
    }
    return layout;
}
} // namespace ksm
