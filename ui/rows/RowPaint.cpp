// Names, captions and the work bar as the rows draw them.
#include "ui/rows/RowPaint.h"

#include "base/Language.h"
#include "ui/SmoothProgress.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/GroupPlans.h"

#include <cmath>

namespace ksm
{
namespace
{
    int widthOf (const juce::Font& f, const juce::String& s) { return (int) std::ceil (f.getStringWidthFloat (s)); }

    juce::String u8 (const std::string& s) { return juce::String::fromUTF8 (s.c_str(), (int) s.size()); }
} // namespace

void drawShadowedFit (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, juce::Colour colour, float minScale)
{
    g.setColour (juce::Colour (0xb8000000u));
    g.drawFittedText (text, box.translated (0, 1), juce::Justification::centredLeft, 1, minScale);
    g.setColour (colour);
    g.drawFittedText (text, box, juce::Justification::centredLeft, 1, minScale);
}

juce::String oneNameText (const juce::Font& font, const juce::String& name, int width)
{
    auto s = u8 (groups::shortTrackName (name.toStdString()));
    if (s.isEmpty())
        s = trUi ("Дорожка");
    else
        s = trUi (s.toRawUTF8());
    const int A = std::max (width, 0);
    const auto chars = groups::utf8Chars (s.toStdString());
    if (width <= 0)
        return chars.empty() ? s : trUi (chars.front().c_str());
    if (widthOf (font, s) + 6 <= A)
        return s;
    if (chars.empty())
        return s;
    if (chars.size() == 1)
        return trUi (chars.front().c_str());
    for (size_t k = chars.size() - 1; k >= 1; --k)
    {
        std::string head;
        for (size_t i = 0; i < k; ++i)
            head += chars[i];
        const auto cut = trUi (head.c_str());
        const auto withDots = trUi ((head + "\xe2\x80\xa6").c_str());
        if (widthOf (font, withDots) <= A - 6)
            return withDots;
        if (widthOf (font, cut) <= A - 6)
            return cut;
    }
    return trUi (chars.front().c_str());
}

void oneName (juce::Graphics& g, const juce::String& name, juce::Rectangle<int> box, juce::Colour colour)
{
    const auto text = oneNameText (g.getCurrentFont(), name, box.getWidth());
    g.setColour (juce::Colour (0xb8000000u));
    g.drawText (text, box.translated (0, 1), juce::Justification::centredLeft, false);
    g.setColour (colour);
    g.drawText (text, box, juce::Justification::centredLeft, false);
}

void paintNameWithRole (juce::Graphics& g, const juce::String& name, juce::Rectangle<int> box, bool reference)
{
    const juce::Colour white (0xfff4eef3u);
    if (! reference)
    {
        g.setFont (fName());
        oneName (g, name, box, white);
        return;
    }
    const auto caption = trUi (" · опорная");
    const int n = widthOf (fName(), name), c = widthOf (fCaption(), caption);
    if (box.getWidth() >= n + c + 12)
    {
        const int u = n + 6;
        g.setFont (fName());
        drawShadowedFit (g, name, box.withWidth (u), white, 1.0f);
        g.setFont (fCaption());
        drawShadowedFit (g, caption,
                         { box.getX() + u, box.getY() + baselineDrop (fName(), fCaption()), box.getWidth() - u, box.getHeight() },
                         juce::Colour (0xf2bfe3ffu), 0.88f);
    }
    else if (box.getWidth() >= n + 6)
    {
        g.setFont (fName());
        drawShadowedFit (g, name, box, white, 1.0f);
    }
    else
    {
        g.setFont (fName());
        oneName (g, name, box, white);
    }
}

void drawTrackWorkBar (juce::Graphics& g, juce::Rectangle<int> bar, double value, const void* key)
{
    const float x = (float) bar.getX();
    const float bw = (float) std::max (bar.getWidth(), 8);
    const float bh = (float) std::max (bar.getHeight() - 1, 4);
    const float cy = (float) bar.getY() + 0.5f + (float) std::max (bar.getHeight() - 1, 0) / 2.0f;
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
    g.fillRoundedRectangle (x, cy - bh / 2.0f, bw, bh, bh / 2.0f);
    if (value < 0.0)
        return;
    const float p = (float) smoothP (key, std::min (value, 1.0));
    const float F = bw * p;
    if (x + F <= x + 1.0f)
        return;
    juce::ColourGradient grad (juce::Colour (0xff2a4a78u), x, 0.0f, juce::Colour (0xffd6ecffu), x + F, 0.0f, false);
    grad.addColour (0.72, juce::Colour (0xff6aa8e8u));
    g.setGradientFill (grad);
    g.fillRoundedRectangle (x, cy - bh / 2.0f, F, bh, bh / 2.0f);
}

int baselineDrop (const juce::Font& a, const juce::Font& b) { return juce::roundToInt (a.getAscent() - b.getAscent()); }
} // namespace ksm

#include "ui/Globals.h"

namespace ksm
{
void drawBlurBehind (juce::Graphics& g, const juce::Component& row, int inset, float width, int height)
{
    if (! gBgBlur.isValid())
        return;
    const juce::Component* window = nullptr;
    for (auto* p = row.getParentComponent(); p != nullptr; p = p->getParentComponent())
        window = p;
    if (window == nullptr)
        return;
    const auto P = window->getLocalPoint (&row, juce::Point<int>());
    const double bw = gBgBlurW < 2 ? 1.0 : gBgBlurW, bh = gBgBlurH < 2 ? 1.0 : gBgBlurH;
    const double sx = gBgBlur.getWidth() / bw, sy = gBgBlur.getHeight() / bh;
    const int dy = std::max (0, (gBgBlurH - window->getHeight()) / 2);
    int srcW = juce::roundToInt (sx * width), srcH = juce::roundToInt (sy * height);
    srcW = srcW < 2 ? 1 : srcW;
    srcH = srcH < 2 ? 1 : srcH;
    const int destW = (int) width;
    if (destW <= 0)
        return;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (gBgBlur, inset, 0, destW, height, juce::roundToInt ((P.x + inset) * sx), juce::roundToInt ((P.y + dy) * sy),
                 srcW, srcH);
}
} // namespace ksm
