/*
 * Paints the product wordmark from the embedded picture or, when that does not decode, from
 * strokes and a serif font. drawWordmark picks the route: decodedLogo supplies one picture kept
 * for the process, and while the flash runs rippledLogo makes a shifted copy, using inkSpans to
 * find the letter groups that ripple separately. drawVectorWordmark places its pieces from left to
 * right by measured text width and takes no flash.
 */
#include "ui/Wordmark.h"

#include "resources/EmbeddedResources.h"

#include <cmath>

namespace ksm
{
namespace
{
    constexpr float kScale = 0.82f;

    juce::Rectangle<float> logoArea (const juce::Image& logo)
    {
        return { 24.0f, 12.0f, (float) logo.getWidth() * kScale, (float) logo.getHeight() * kScale };
    }

    /** A bold serif that is installed: the wordmark's own face when present, else a free one. */
    juce::String serifFamily()
    {
        // The installed fonts are searched once and the answer is kept, so later paints skip the
        // scan. The order of the candidates decides: with DejaVu Serif and FreeSerif both
        // installed, DejaVu Serif wins.
        static const juce::String family = []
        {
            const auto names = juce::Font::findAllTypefaceNames();
            for (auto* candidate : { "Georgia", "DejaVu Serif", "Liberation Serif", "FreeSerif" })
                if (names.contains (candidate))
                    return juce::String (candidate);
            return juce::Font::getDefaultSerifFontName();
        }();
        return family;
    }

    /** A stem as a vertical sine line of 24 segments, one period, amplitude 3.6. */
    void sineStem (juce::Path& p, float x, float y, float length)
    {
        p.startNewSubPath (x, y);
        for (int i = 1; i <= 24; ++i)
        {
            const float u = (float) i / 24.0f;
            // At i = 24 the sine is back at zero, so the stem ends straight below its start. For
            // the "k" it runs from y 10.88 to 52.16 and reaches x 25.84 a quarter of the way down.
            p.lineTo (x + 3.6f * std::sin (juce::MathConstants<float>::twoPi * u), y + length * u);
        }
    }

    void strokeInk (juce::Graphics& g, const juce::Path& p)
    {
        const juce::PathStrokeType stroke (6.24f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setColour (juce::Colour (0x80000000));
        g.strokePath (p, stroke, juce::AffineTransform::translation (1.2f, 1.2f));
        g.setColour (juce::Colours::white);
        g.strokePath (p, stroke);
    }

    // Returns the unrounded width, so the caller can add up positions without gathering the
    // rounding used for drawing. The shadow is drawn first so that the white text covers it.
    float textPiece (juce::Graphics& g, const juce::Font& font, const juce::String& text, float x)
    {
        g.setFont (font);
        g.setColour (juce::Colour (0x80000000));
        g.drawSingleLineText (text, juce::roundToInt (x) + 1, 53);
        g.setColour (juce::Colours::white);
        g.drawSingleLineText (text, juce::roundToInt (x), 52);
        return font.getStringWidthFloat (text);
    }
} // namespace

std::vector<Span> inkSpans (const juce::Image& logo)
{
    std::vector<Span> spans;
    if (! logo.isValid())
        return spans;
    const juce::Image::BitmapData px (logo, juce::Image::BitmapData::readOnly);
    const int w = logo.getWidth(), h = logo.getHeight();
    Span run;
    bool open = false;
    // The loop runs one column past the image: column w counts as empty and closes a run that
    // touches the right edge.
    for (int x = 0; x <= w; ++x)
    {
        int top = -1, bottom = -1;
        if (x < w)
            for (int y = 0; y < h; ++y)
                if (px.getPixelColour (x, y).getAlpha() >= 0x11)
                {
                    if (top < 0)
                        top = y;
                    bottom = y + 1;
                }
        if (top >= 0)
        {
            if (! open)
                run = { x, x + 1, top, bottom };
            run.x1 = x + 1;
            run.y0 = juce::jmin (run.y0, top);
            run.y1 = juce::jmax (run.y1, bottom);
            open = true;
        }
        else if (open)
        {
            spans.push_back (run);
            open = false;
        }
    }
    return spans;
}

juce::Image rippledLogo (const juce::Image& source, float flash)
{
    const auto logo = source.convertedToFormat (juce::Image::ARGB);
    const int w = logo.getWidth(), h = logo.getHeight();
    juce::Image out (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
    const double p = juce::jmin (1.0, (double) flash), q = 1.0 - p;
    // Top (b) and bottom (a) of the band as shares of a span's height, 0.34 apart. A flash of 0.5
    // gives 0.33 to 0.67; near 1 the band lies above the span and near 0 below it, so it enters
    // and leaves without a jump.
    const double b = 1.34 * q - 0.34, a = 1.34 * q;
    const bool still = q >= 1.0 || q <= 0.0;

    const juce::Image::BitmapData src (logo, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    for (const auto& s : inkSpans (logo))
        for (int y = s.y0; y < s.y1; ++y)
        {
            int dx = 0;
            if (! still)
            {
                const double ry = (double) (y - s.y0) / juce::jmax (1, s.y1 - s.y0 - 1);
                if (b <= ry && ry < a)
                {
                    const double v = std::sin (juce::MathConstants<double>::twoPi * (ry - b) / 0.34);
                    // The sine moves rows in the band's upper half right and in its lower half
                    // left. In a span 41 rows high at flash 0.5, row 16 (ry 0.4) gives about 0.96
                    // and row 24 (ry 0.6) about -0.96.
                    dx = v >= 0.5 ? 1 : v <= -0.5 ? -1 : 0;
                }
            }
            for (int x = s.x0; x < s.x1; ++x)
            {
                const auto* from = reinterpret_cast<const juce::PixelARGB*> (src.getPixelPointer (x, y));
                // Reading from the source and writing to a separate cleared image keeps a shifted
                // row from smearing; the range test drops pixels pushed past the edge.
                if (from->getAlpha() >= 1 && x + dx >= 0 && x + dx < w)
                    *reinterpret_cast<juce::PixelARGB*> (dst.getPixelPointer (x + dx, y)) = *from;
            }
        }
    return out;
}

const juce::Image& decodedLogo()
{
    static const juce::Image logo = []
    {
        auto img = juce::ImageFileFormat::loadFrom (kLogoPng, (size_t) kLogoPngSize);
        return img.isValid() ? img.convertedToFormat (juce::Image::ARGB) : juce::Image();
    }();
    return logo;
}

void drawWordmark (juce::Graphics& g, float flash)
{
    const auto& logo = decodedLogo();
    if (! logo.isValid())
    {
        drawVectorWordmark (g);
        return;
    }
    juce::Graphics::ScopedSaveState save (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (flash > 0.001f ? rippledLogo (logo, flash) : logo, logoArea (logo));
}

void drawVectorWordmark (juce::Graphics& g)
{
    juce::Graphics::ScopedSaveState save (g);
    const juce::Font serif (serifFamily(), "Bold", 44.16f);

    // "k": a rippled stem closed by a cubic bow that forms the arm and leg.
    juce::Path k;
    sineStem (k, 22.24f, 10.88f, 41.28f);
    k.startNewSubPath (38.0f, 26.0f);
    k.cubicTo (26.0f, 32.0f, 26.0f, 38.0f, 39.0f, 52.16f);
    strokeInk (g, k);

    float x = 48.0f;
    x += textPiece (g, serif, "es", x);

    // "t": a shorter rippled stem with its bar.
    juce::Path t;
    // With x at 88 the stem stands at 94, the bar runs from 88 to 102 and "rane" starts at 108.
    const float tx = x + 6.0f;
    sineStem (t, tx, 20.0f, 32.16f);
    t.startNewSubPath (tx - 6.0f, 30.0f);
    t.lineTo (tx + 8.0f, 30.0f);
    strokeInk (g, t);
    x += 20.0f;

    textPiece (g, serif, "rane", x);
}
} // namespace ksm
