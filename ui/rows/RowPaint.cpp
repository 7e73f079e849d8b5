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
    // Rounded up, so a text 40.1 wide counts as 41 and is not taken to fit where it would be
    // clipped.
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

// Candidates go through trUi before they are measured, so the width tested is that of the very
// text returned.
juce::String oneNameText (const juce::Font& font, const juce::String& name, int width)
{
    auto s = u8 (groups::shortTrackName (name.toStdString()));
    if (s.isEmpty())
        s = trUi ("Дорожка");
    else
        s = trUi (s.toRawUTF8());
    const int A = std::max (width, 0);
    const auto chars = groups::utf8Chars (s.toStdString());
    // Without any width the first character is returned unmeasured, so the result is not blank for
    // a name that has characters.
    if (width <= 0)
        return chars.empty() ? s : trUi (chars.front().c_str());
    // Six pixels stay free: in a width of 100 a text of 94 is kept whole and one of 95 is cut.
    if (widthOf (font, s) + 6 <= A)
        return s;
    if (chars.empty())
        return s;
    if (chars.size() == 1)
        return trUi (chars.front().c_str());
    // Tries the longest head first, and at each length the form with dots before the bare one. A
    // bare head of k characters therefore wins over a dotted one of k - 1. The loop stops at 1, so
    // the unsigned counter does not wrap.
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
    // Drawn without JUCE's own ellipsis, because oneNameText has already shortened the text.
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
    // With a name 80 wide and a caption 50 wide, both appear from a width of 142, the name alone
    // from 86, and below that the name is shortened.
    if (box.getWidth() >= n + c + 12)
    {
        const int u = n + 6;
        g.setFont (fName());
        drawShadowedFit (g, name, box.withWidth (u), white, 1.0f);
        g.setFont (fCaption());
        // The caption's box starts after the name and its 6 px gap, and is lowered by baselineDrop
        // so that the smaller font sits on the name's baseline.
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

// Ascents of 12.2 and 9.0 give 3; the result is negative when `b` has the larger ascent.
int baselineDrop (const juce::Font& a, const juce::Font& b) { return juce::roundToInt (a.getAscent() - b.getAscent()); }
} // namespace ksm

#include "ui/BackgroundBlur.h"
#include "ui/Globals.h"

namespace ksm
{
void drawBlurBehind (juce::Graphics& g, const juce::Component& row, int inset, float width, int height)
{
    // The fraction is dropped: 300.7 draws 300 pixels, and a width below 1 draws nothing.
    const int destW = (int) width;
    if (! gBgBlur.isValid() || destW <= 0)
        return;
    const juce::Component* window = nullptr;
    // Climbs to the topmost ancestor, because the picture is addressed in that component's
    // coordinates.
    for (auto* p = row.getParentComponent(); p != nullptr; p = p->getParentComponent())
        window = p;
    if (window == nullptr)
        return;
    const auto P = window->getLocalPoint (&row, juce::Point<int>());
    const juce::Rectangle<float> dest ((float) inset, 0.0f, (float) destW, (float) height);
    // The source is the target moved by the row's place in the window: a row at (10, 120) with
    // inset 4 reads from (14, 120).
    drawBgBlur (g, dest.translated ((float) P.x, (float) P.y), window->getHeight(), dest);
}
} // namespace ksm
