/*
 * Chooses fonts, paints popup menus and tooltips, and works out where a tooltip may go. Fonts that
 * name no family pass through getTypefaceForFont, which hands back an embedded face or falls back
 * to the base class. A tooltip is laid out twice by tipLayout: getTooltipBounds measures it and
 * adds 24 by 14 of padding, then drawTooltip takes the same padding off and lays it out again.
 * Those numbers must change together, or lines break differently from how they were measured.
 */
#include "ui/look/KsmLookAndFeel.h"

#include "resources/EmbeddedResources.h"
#include "ui/look/Pointer.h"
#include "ui/look/TipFree.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    juce::Colour argb (juce::uint32 c) { return juce::Colour (c); }

    // The mask keeps the low byte as alpha over full white, so 0x1a becomes 0x1affffff.
    juce::Colour whiteAlpha (int a) { return juce::Colour ((juce::uint32) (a & 0xff) << 24 | 0x00ffffffu); }

    // A component that lacks the property reads as false, so callers need to set it just on the
    // exceptions.
    bool flag (const juce::Component& c, const char* name)
    {
        return (bool) c.getProperties().getWithDefault (juce::Identifier (name), false);
    }

    // The three points give the shape alone: it is scaled with its proportions kept and centred in
    // the target box. An empty box returns early, since there is nothing to scale to.
    void fillTriangleFitted (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c,
                             juce::Rectangle<float> into)
    {
        if (into.getWidth() <= 0.0f || into.getHeight() <= 0.0f)
            return;
        juce::Path p;
        p.addTriangle (a, b, c);
        g.fillPath (p, p.getTransformToScaleToFit (into, true, juce::Justification::centred));
    }

    /** Lower bound wins over the upper one, as the placement rules ask. */
    int limit (int v, int lo, int hi) { return v < lo ? lo : juce::jmin (v, hi); }
} // namespace

KsmLookAndFeel::KsmLookAndFeel()
{
    setColour (0x1000b00, argb (0xff222838)); // combo box background
    setColour (0x1000c00, argb (0xff3d4660)); // combo box outline
    setColour (0x1000700, argb (0xd012161c)); // popup menu background
    setColour (0x1000100, argb (0xff3a2830)); // text button background
}

juce::Typeface::Ptr KsmLookAndFeel::interRegular()
{
    // Initialised once, which the language makes thread-safe. A null from a failed load is kept as
    // well, so it is not retried and getTypefaceForFont falls through to its next choice.
    static const juce::Typeface::Ptr face = juce::Typeface::createSystemTypefaceFor (kInterRegular, (size_t) kInterRegularSize);
    return face;
}

juce::Typeface::Ptr KsmLookAndFeel::interSemiBold()
{
    static const juce::Typeface::Ptr face = juce::Typeface::createSystemTypefaceFor (kInterSemiBold, (size_t) kInterSemiBoldSize);
    return face;
}

juce::Typeface::Ptr KsmLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    // A font that asks for some other family by name keeps it; the embedded faces stand in for the
    // empty name and the sans-serif placeholder alone.
    if (name.isNotEmpty() && name != juce::Font::getDefaultSansSerifFontName())
        return LookAndFeel_V4::getTypefaceForFont (font);

    // Looked up as face objects: both files name the family "Inter" and the style "Regular".
    const bool bold = juce::StringArray::fromTokens (font.getTypefaceStyle(), false).contains ("bold", true);
    // The style is matched by whole word, so "Bold Italic" counts as bold while "SemiBold" does
    // not. If the bold face is null, the regular one is tried before the base class, which keeps
    // the text in the same family.
    if (bold)
        if (auto f = interSemiBold())
            return f;
    if (auto f = interRegular())
        return f;
    return LookAndFeel_V4::getTypefaceForFont (font);
}

// The flags are tested in the order small, main, big and the first one set wins. The button height
// plays no part.
juce::Font KsmLookAndFeel::getTextButtonFont (juce::TextButton& b, int)
{
    if (flag (b, "small"))
        return juce::Font (12.0f, juce::Font::plain);
    if (flag (b, "main"))
        return juce::Font (16.0f, juce::Font::bold);
    if (flag (b, "big"))
        return juce::Font (18.0f, juce::Font::bold);
    return juce::Font (16.0f, juce::Font::plain);
}

void KsmLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const float w = (float) width, h = (float) height;
    g.setGradientFill (juce::ColourGradient (argb (0xd61a2028), 0.0f, 0.0f, argb (0xe60c1016), 0.0f, h, false));
    g.fillRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 8.0f);
    // A sheen over the top of the menu that fades out after 40 percent of the height or 40 units,
    // whichever is less. At height 200 the filled strip is 80 tall but is already clear from 40
    // down.
    g.setGradientFill (juce::ColourGradient (argb (0x12ffffff), 0.0f, 0.0f, argb (0x00ffffff), 0.0f,
                                             juce::jmin (0.4f * h, 40.0f), false));
    g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (0.4f * h, 0.0f), 7.0f);
}

void KsmLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                        bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                        const juce::String& text, const juce::String&, const juce::Drawable* icon,
                                        const juce::Colour* textColour)
{
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth();
    const float h = (float) juce::jmax (area.getHeight(), 0);

    if (isSeparator)
    {
        g.setColour (whiteAlpha (0x1a));
        g.fillRect (juce::Rectangle<float> (x + 10.0f, y + (float) area.getHeight() / 2.0f, juce::jmax (w - 20.0f, 0.0f), 1.0f));
        return;
    }

    if (isHighlighted && isActive)
    {
        g.setColour (whiteAlpha (0x1a));
        g.fillRoundedRectangle (x + 3.0f, y, juce::jmax (w - 6.0f, 0.0f), h, 4.0f);
    }

    // A colour passed by the caller wins over the default for active and inactive items alike.
    const juce::Colour col = textColour != nullptr ? *textColour : argb (isActive ? 0xffe8edf4 : 0xff9aa3b0);
    g.setColour (col);

    // Works out as the width less 20, but not below zero, and is then shared out from the left as
    // mark, text and arrow. An area 168 wide gives 148; a tick takes 14 and a submenu arrow 12,
    // leaving 122 for the text.
    const float usable = juce::jmax (w - 6.0f, 14.0f) - 14.0f;
    float lead = 0.0f;
    if (isTicked)
    {
        lead = juce::jmin (usable, 14.0f);
        fillTriangleFitted (g, { 0.0f, 5.0f }, { 5.0f, 10.0f }, { 12.0f, 0.0f },
                            { x + 12.0f, y + 2.0f, juce::jmax (lead - 4.0f, 0.0f), juce::jmax (h - 4.0f, 0.0f) });
    }
    else if (icon != nullptr)
        lead = juce::jmin (usable, 14.0f);

    float arrow = 0.0f;
    if (hasSubMenu)
    {
        // The arrow gets what the mark has left, so in a very narrow item the parts shrink to zero
        // instead of overlapping.
        arrow = juce::jmin (usable - lead, 12.0f);
        fillTriangleFitted (g, { 0.0f, 0.0f }, { 0.0f, 8.0f }, { 6.0f, 4.0f },
                            { x + 10.0f + usable - arrow + 2.0f, y + 2.0f, juce::jmax (arrow - 4.0f, 0.0f),
                              juce::jmax (h - 4.0f, 0.0f) });
    }

    const float textW = usable - lead - arrow;
    if (textW > 0.0f)
    {
        g.setFont (getPopupMenuFont());
        g.drawText (text, juce::Rectangle<float> (x + 10.0f + lead, y, textW, h), juce::Justification::centredLeft, true);
    }
}

juce::Font KsmLookAndFeel::getPopupMenuFont() { return juce::Font (12.0f, juce::Font::plain); }

void KsmLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int, int& idealWidth,
                                                int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 40;
        idealHeight = 6;
        return;
    }
    const float tw = getPopupMenuFont().getStringWidthFloat (text);
    // Rounding up keeps a fraction of a unit from being cut off: a text 200.2 wide counts as 201
    // and asks for 229.
    idealWidth = juce::jmax ((int) std::ceil (tw), 140) + 28;
    idealHeight = 21;
}

// The background has rounded corners and translucent colours, so the window must let what lies
// behind it show through.
void KsmLookAndFeel::preparePopupMenuWindow (juce::Component& w) { w.setOpaque (false); }

int KsmLookAndFeel::getPopupMenuBorderSize() { return 4; }

juce::Font KsmLookAndFeel::getComboBoxFont (juce::ComboBox&) { return fBody(); }

void KsmLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Starting at 6 and taking 24 off the width leaves 18 free at the right edge: in a box 100
    // wide the label runs from 6 to 82.
    label.setBounds (6, 1, box.getWidth() - 24, box.getHeight() - 2);
    const auto f = getComboBoxFont (box);
    if (label.getFont() != f)
        label.setFont (f);
}

juce::TextLayout KsmLookAndFeel::tipLayout (const juce::String& text, float maxWidth)
{
    juce::AttributedString s;
    s.append (text, juce::Font (14.0f, juce::Font::plain), juce::Colours::white);
    s.setJustification (juce::Justification::centredLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    // The extra unit makes up for the fraction lost when getTooltipBounds turns the width into an
    // int. A layout 200.6 wide gives a tip of 224; drawing then asks for 200, and 201 still holds
    // the same lines.
    layout.createLayout (s, maxWidth + 1.0f);
    return layout;
}

void KsmLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float w = (float) width, h = (float) height;
    g.setGradientFill (juce::ColourGradient (argb (0xe01a2028), 0.0f, 0.0f, argb (0xeb0c1016), 0.0f, h, false));
    g.fillRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 8.0f);
    g.setGradientFill (juce::ColourGradient (argb (0x12ffffff), 0.0f, 0.0f, argb (0x00ffffff), 0.0f, 0.5f * h, false));
    g.fillRoundedRectangle (1.5f, 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 7.0f);
    tipLayout (text, w - 24.0f).draw (g, { 12.0f, 7.0f, w - 24.0f, h - 14.0f });
}

// Tries places in order of preference and returns the first that suits: the hovered row's free
// area, that of the nearest row, the header spots, the four sides of the control, and last the
// pointer. W and H are the full tip size, padding included.
juce::Rectangle<int> KsmLookAndFeel::getTooltipBounds (const juce::String& text, juce::Point<int> mouse,
                                                       juce::Rectangle<int> parent)
{
    const auto layout = tipLayout (text, 560.0f);
    const int W = (int) (layout.getWidth() + 24.0f);
    const int H = (int) (layout.getHeight() + 14.0f);

    const juce::Rectangle<int> allowed (parent.getX() + 4, parent.getY() + 4, juce::jmax (parent.getWidth() - 8, 0),
                                        juce::jmax (parent.getHeight() - 8, 0));
    const int aL = allowed.getX(), aT = allowed.getY(), aR = allowed.getRight(), aB = allowed.getBottom();

    // The jmax keeps the upper limit from dropping below the lower one, which jlimit requires. A
    // tip larger than the allowed area starts at its top left and is cut to its size. With a
    // parent 800 wide at 0, a tip of 200 can start between 4 and 596.
    auto clampToAllowed = [&] (int x, int y)
    {
        x = juce::jlimit (aL, aL + juce::jmax (allowed.getWidth() - W, 0), x);
        y = juce::jlimit (aT, aT + juce::jmax (allowed.getHeight() - H, 0), y);
        return juce::Rectangle<int> (x, y, juce::jmin (W, allowed.getWidth()), juce::jmin (H, allowed.getHeight()));
    };

    // Puts the tip on the side of the pointer facing the middle of the parent. In a parent 800
    // wide, a pointer at 500 and a tip of 200 give x = 500 - 200 - 12 = 288.
    auto nearPointer = [&]
    {
        const int x = mouse.x > parent.getX() + parent.getWidth() / 2 ? mouse.x - W - 12 : mouse.x + 24;
        const int y = mouse.y > parent.getY() + parent.getHeight() / 2 ? mouse.y - H - 6 : mouse.y + 6;
        return clampToAllowed (x, y);
    };

    auto* hovered = pointer::hovered();
    juce::AudioProcessorEditor* editor = nullptr;
    for (auto* c = hovered; c != nullptr && editor == nullptr; c = c->getParentComponent())
        editor = dynamic_cast<juce::AudioProcessorEditor*> (c);
    // With nothing hovered the loop does not run and editor stays null, so everything below this
    // return may dereference hovered.
    if (editor == nullptr)
        return nearPointer();

    const auto* host = dynamic_cast<const TipHost*> (editor);
    // Free areas are given in the row's own coordinates; the tests below need them in the
    // editor's.
    auto freeArea = [editor] (juce::Component& c, const TipFree& tf) { return editor->getLocalArea (&c, tf.tipFree()); };

    // The hovered row's own free area.
    for (auto* c = hovered; c != nullptr && c != editor; c = c->getParentComponent())
        if (auto* tf = dynamic_cast<const TipFree*> (c))
        {
            const auto f = freeArea (*c, *tf);
            // The tip may be up to 6 taller than the area; being centred, it then sticks out by
            // about 3 above and below.
            if (f.getWidth() >= W && f.getHeight() >= H - 6)
                return clampToAllowed (f.getX(), f.getY() + f.getHeight() / 2 - H / 2);
            // The innermost ancestor with a free area decides. If its area is too small, the
            // search moves on to the neighbours and not further up.
            break;
        }

    // The free area of the nearest row around it.
    juce::Component* listContent = host != nullptr ? host->tipListContent() : nullptr;
    juce::Component* row = hovered;
    // Climbs to the ancestor that sits directly in the list content or the editor, so that its
    // siblings are the rows to compare with.
    while (row != nullptr && row != editor && row->getParentComponent() != listContent
           && row->getParentComponent() != editor)
        row = row->getParentComponent();
    if (auto* rowParent = row != nullptr && row != editor ? row->getParentComponent() : nullptr)
    {
        const auto rb = row->getBounds();
        // Gaps up to 140 count, and 141 doubles as the mark for "none found".
        int bestGap = 141;
        juce::Rectangle<int> best;
        for (auto* c : rowParent->getChildren())
        {
            auto* tf = dynamic_cast<const TipFree*> (c);
            if (c == row || tf == nullptr || ! c->isVisible())
                continue;
            const auto cb = c->getBounds();
            // The vertical distance between the two rows, or 0 when they overlap. A row ending at
            // 140 and one starting at 180 are 40 apart. On equal gaps the earlier child stays
            // chosen.
            const int gap = cb.getBottom() <= rb.getY() ? rb.getY() - cb.getBottom()
                          : (cb.getY() >= rb.getBottom() ? cb.getY() - rb.getBottom() : 0);
            if (gap >= bestGap)
                continue;
            const auto f = freeArea (*c, *tf);
            if (f.getWidth() < W || f.getHeight() < H - 6)
                continue;
            const juce::Rectangle<int> centred (f.getX() + (f.getWidth() - W) / 2, f.getY() + (f.getHeight() - H) / 2, W, H);
            if (! allowed.contains (centred))
                continue;
            bestGap = gap;
            best = f;
        }
        if (bestGap < 141)
        {
            // Centres the tip on the pointer but holds it inside the free area. For an area from
            // 300 to 700, a tip of 200 and a pointer at 650, 550 is pulled back to 500.
            const int x = juce::jmax (best.getX(), juce::jmin (mouse.x - W / 2, best.getRight() - W));
            return clampToAllowed (x, best.getY() + best.getHeight() / 2 - H / 2);
        }
    }

    // Header controls: left of the theme buttons, below Recalculate and the Bypass tab.
    if (host != nullptr && hovered->getParentComponent() == editor)
    {
        const int K = juce::jmax (editor->getWidth() - 8, 0);
        const int w = juce::jmin (K, W), h = juce::jmin (H, 98);
        auto limitX = [&] (int x) { return limit (x, 4, juce::jmax (K - W, 0) + 4); };
        // Keeps a header tip between y 2 and 100: one 40 high can start no lower than 60, and one
        // taller than 98 starts at 2 and is cut to 98.
        auto limitY = [&] (int y) { return limit (y, 2, juce::jmax (98 - H, 0) + 2); };

        const auto themes = host->tipThemeButtons();
        if (themes[0] != nullptr && std::find (themes.begin(), themes.end(), hovered) != themes.end())
        {
            // Placement is measured from the first theme button whichever one is hovered, so tips
            // of equal size appear in the same spot along the group.
            const auto b = themes[0]->getBounds();
            const int x = limitX (b.getX() - W - 8), y = limitY (b.getY() + b.getHeight() / 2 - H / 2);
            if (w > 0 && h > 0)
                return { x, y, w, h };
        }
        else if (hovered == host->tipRecalcButton() || hovered == host->tipBypassTab())
        {
            const auto b = hovered->getBounds();
            const int x = limitX (b.getCentreX() - W / 2), y = limitY (b.getBottom() + 6);
            if (x + w <= K + 4 && y + h <= 100 && w > 0 && h > 0)
                return { x, y, w, h };
        }
    }

    // Around the hovered control, keeping the whole tip.
    const auto b = editor->getLocalArea (hovered, hovered->getLocalBounds());
    const int x = limit (mouse.x - W / 2, aL, juce::jmax (aR - W, aL));
    // The whole tip must lie inside the allowed area, edges included. Below, above, right and left
    // are tried in that order, without cutting the tip.
    auto fits = [&] (int tx, int ty) { return tx >= aL && ty >= aT && tx + W <= aR && ty + H <= aB; };
    if (fits (x, b.getBottom() + 6))
        return { x, b.getBottom() + 6, W, H };
    if (fits (x, b.getY() - H - 6))
        return { x, b.getY() - H - 6, W, H };
    const int sideY = b.getY() + b.getHeight() / 2 - H / 2;
    if (fits (b.getRight() + 8, sideY))
        return { b.getRight() + 8, sideY, W, H };
    if (fits (b.getX() - W - 8, sideY))
        return { b.getX() - W - 8, sideY, W, H };

    return nearPointer();
}

KsmLookAndFeel& ksmLaf()
{
    static KsmLookAndFeel laf;
    return laf;
}

void installKsmLaf()
{
    // The default is switched before the cache is emptied, so faces looked up afterwards resolve
    // through this look.
    juce::LookAndFeel::setDefaultLookAndFeel (&ksmLaf());
    juce::Typeface::clearTypefaceCache();
}

// None of these fonts names a family, so they come out in the embedded faces once this look is the
// default.
juce::Font fName() { return juce::Font (16.0f, juce::Font::bold); }
juce::Font fStatus() { return juce::Font (16.0f, juce::Font::bold); }
juce::Font fCaption() { return juce::Font (14.0f, juce::Font::plain); }
juce::Font fSmall() { return juce::Font (14.0f, juce::Font::plain); }
juce::Font fXS() { return juce::Font (12.0f, juce::Font::plain); }
juce::Font fBody() { return juce::Font (16.0f, juce::Font::plain); }
} // namespace ksm
