// The track row's face: glass, glow, flash, selection, lamp tab, name,
// status, work bar, L/R and shift columns, and the veil of an off track.
#include "ui/rows/TrackRow.h"

#include "base/Language.h"
#include "ui/BackgroundBlur.h"
#include "ui/Globals.h"
#include "ui/SmoothProgress.h"
#include "ui/TrackFacts.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/PaintHelpers.h"
#include "ui/look/Theme.h"
#include "ui/rows/DecisionTips.h"
#include "ui/rows/ObjectTexts.h"
#include "ui/rows/RowFaceCache.h"
#include "ui/rows/RowPaint.h"
#include "ui/WorkBar.h"
#include "ui/rows/TrackTexts.h"

#include <cmath>
#include <limits>

namespace ksm
{
namespace
{
    // Replaces the colour's own alpha instead of multiplying it, and clamps, so callers may pass
    // sums that run past 0 or 1: 0.25 gives 64, 1.2 gives 255, a negative value 0.
    juce::Colour at (juce::Colour c, float a)
    {
        const auto alpha = a <= 0.0f ? (juce::uint8) 0 : a >= 1.0f ? (juce::uint8) 255 : (juce::uint8) juce::roundToInt (a * 255.0f);
        return c.withAlpha (alpha);
    }

    // The text starts 6 px into the column and ends 2 px before its width runs out. Widths up to
    // 16 give 8 px, 17 gives 9. Even a closed column thus gets an 8 px box, so callers test colW
    // themselves before they draw.
    juce::Rectangle<int> textBox (int c)
    {
        const int w = colW[(size_t) c] < 17 ? 8 : colW[(size_t) c] - 8;
        return { colX[(size_t) c] + 6, 8, w, 24 };
    }

    // The panel runs 6 px past the column's width, which leaves 8 px between the end of the text
    // box and the panel's right edge. liveRightOfFace repeats this sum, so the two change
    // together.
    void panel (juce::Graphics& g, int c)
    {
        const juce::Rectangle<float> r ((float) colX[(size_t) c], 4.0f, (float) (std::max (colW[(size_t) c], 0) + 6), 32.0f);
        g.setColour (juce::Colour (0x38000000u));
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (juce::Colour (0x24ffffffu));
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
    }

    /** Plain text in fBody with the baseline of fName, cut with an ellipsis. */
    void bodyText (juce::Graphics& g, int c, const juce::String& text, juce::uint32 colour, bool anyWidth = false)
    {
        // A closed column leaves its text no width unless `anyWidth` is set; then the text gets
        // the box's minimum of 8 px.
        const int w = colW[(size_t) c] > 0 || anyWidth ? textBox (c).getWidth() : 0;
        g.setFont (fBody());
        g.setColour (juce::Colour (colour));
        g.drawText (text, juce::Rectangle<int> (colX[(size_t) c] + 6, 8 + baselineDrop (fName(), fBody()), w, 24),
                    juce::Justification::centredLeft, true);
    }

    // Looked up with stage - 1, so an index is valid for stages 1 to 5 only. The words go through
    // trUi when they are drawn.
    const char* const stageWords[] = { "ждёт", "читается", "анализ", "готово", "уточняется" };
} // namespace

float TrackRow::tabLevel() const
{
    // The power lifts quiet levels: a meter of 0.1 lights the tab at about 0.28. The inner max is
    // needed because a negative base with a fractional exponent gives NaN, which the limit would
    // not reliably remove.
    return isOff() ? 0.0f : juce::jlimit (0.0f, 1.0f, std::pow (std::max (meterShown, 0.0f), 0.55f));
}

// Repeats the widths T and R from paint and the condition under which the glow is drawn. At rest
// it gives 11, with full hover 20 (the glow passes the 13 px tab), at full meter 30. If the two
// drift apart, paintFace puts panels into its picture that the glow then covers.
float TrackRow::tabReach() const
{
    if (track.progress >= 0.0)
        return 3.0f; // the progress strip
    const float t = tabLevel(), e = edgeHover;
    const float tab = 11.0f + 2.0f * e + 4.0f * t;
    return e > 0.0f || t > 0.02f ? std::max (tab, 20.0f + 10.0f * t) : tab;
}

void TrackRow::paint (juce::Graphics& g)
{
    const auto texts = trackText (track);
    // Cleared on each paint, since only paintColumns sets it again, and only when the hook really
    // fits. Otherwise an old area would outlive its mark.
    crossTipArea = {};
    // The order matters: face, then strip or tab, then panels, then texts. When the face's picture
    // already holds the panels they must not be painted again, because they are translucent and
    // would come out twice as strong.
    const bool panelsDone = paintFace (g);

    const int h = getHeight();
    const bool off = isOff();
    // A progress of 0 or more means work is running, and the strip takes the place of the lamp tab
    // and its glow. A negative value means no progress to show.
    if (track.progress >= 0.0)
        drawStrip (g, h, juce::Colour (trackColour (track)), track.progress, this);
    else
    {
        const float t = tabLevel();
        const auto base = juce::Colour (trackColour (track));
        const auto C = off ? base.withMultipliedSaturation (0.25f).withMultipliedBrightness (0.45f) : base.withMultipliedSaturation (1.12f);
        const auto dark = C.withMultipliedSaturation (0.7f).darker (0.22f);
        const auto light = C.brighter (0.28f + 0.45f * t);
        // The tab's colour slides from the dark shade to the light one: 18 % of the way at rest,
        // all the way at full level. An off track has t = 0 and so stays at the dark end.
        const auto M = dark.interpolatedWith (light, 0.18f + 0.82f * t);
        const float A = 0.7f + 0.3f * t, e = edgeHover;
        if (e > 0.0f || t > 0.02f)
        {
            const float R = 20.0f + 10.0f * t;
            // The stronger of meter and hover wins: hover alone gives 0.38, a level of 0.5 gives
            // 0.57 with or without hover. The far stop is the same hue at alpha 0, so the glow
            // fades without changing colour.
            g.setGradientFill ({ at (C, std::max (0.22f + 0.7f * t, 0.38f * e)), 0.0f, 0.0f, at (C, 0.0f), R, 0.0f, false });
            g.fillRect (0.0f, 0.0f, R, (float) h);
        }
        const float T = 11.0f + 2.0f * e + 4.0f * t;
        juce::Path tab;
        // Only the two right corners are rounded; the left side stays square against the row's
        // edge.
        tab.addRoundedRectangle (0.0f, 1.0f, T, (float) h - 2.0f, 2.5f, 2.5f, false, true, false, true);
        g.setGradientFill ({ at (M.brighter (0.3f + 0.25f * e), A), 0.0f, 0.0f, at (M.darker (0.1f), A), T, 0.0f, false });
        g.fillPath (tab);
        // The highlight goes from about 0.19 at rest to 0.62 under full hover.
        const float hl = (0.42f + 0.2f * e) * (0.45f + 0.55f * std::max (e, t));
        g.setGradientFill ({ at (juce::Colours::white, hl), 0.0f, 1.0f, at (juce::Colours::white, 0.0f), 0.0f, 0.55f * (float) h, false });
        g.fillRect (0.8f, 2.0f, 1.4f, 0.55f * (float) h);
    }

    const auto S = juce::Colour (texts.colour != 0 ? texts.colour : cGrey);
    auto nameOf = [this] {
        auto n = shortTrackName (track.name);
        return n.isEmpty() ? trUi ("Дорожка") : n;
    };
    int N = textBox (1).getWidth();
    // The name gives up the icon's width and a 2 px gap; the min stops at 0, so the width cannot
    // turn negative. paintColumns does the same sum for ordinary rows.
    if (recalcIcon.isVisible())
        N -= std::min (N, recalcIcon.getWidth() + 2);

    if (! panelsDone)
        paintPanels (g);
    // A reference row ends here: it gets its status and the member names, but no work text, work
    // bar, hook, L/R or shift columns.
    if (groupReference())
    {
        paintNameWithRole (g, nameOf(), { colX[1] + 6, 8, N, 24 }, true);
        g.setFont (fStatus());
        const auto box = textBox (2);
        // Two dark copies, shifted down and then down and right, form the shadow. They use the
        // same squeeze limit as the text above them, so the shapes match.
        g.setColour (juce::Colour (0x4c000000u));
        g.drawFittedText (texts.status, box.translated (0, 1), juce::Justification::centredLeft, 1, 0.88f);
        g.setColour (juce::Colour (0x29000000u));
        g.drawFittedText (texts.status, box.translated (1, 2), juce::Justification::centredLeft, 1, 0.88f);
        g.setColour (S.brighter (0.55f));
        g.drawFittedText (texts.status, box, juce::Justification::centredLeft, 1, 0.88f);
        paintMemberNames (g, box, texts.status);
        return;
    }
    paintColumns (g, S.getARGB(), texts.status);
    juce::ignoreUnused (nameOf);
}

bool TrackRow::paintFace (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float W4 = (float) std::max (w - 4, 0);
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The picture is blitted pixel for pixel only at a whole pixel scale; the
    // animated layers would render a new picture on every frame.
    const bool still = cacheFace && w > 0 && h > 0 && listenGlow <= 0.005f && doneFlash <= 0.005f
                       && (selectLevel == 0.0f || selectLevel == 1.0f) && (hover == 0.0f || hover == 1.0f)
                       && scale >= 1.0f && scale <= 4.0f && scale == std::floor (scale);
    // Cleared before the early return, so a live paint leaves the switch to draw itself. It is set
    // again below only when the picture holds the switch.
    spectrumButton.drawnByOwner = false;
    if (! still)
    {
        paintGlass (g, true);
        paintGlowAndFlash (g);
        paintSelection (g);
        return false;
    }

    // The blurred background moves with the row: it joins the picture once
    // the row paints a second time at one place, so a scroll paints it live.
    const juce::Component* window = nullptr;
    // Climbs to the topmost ancestor; `window` stays null for a row without a parent, and then no
    // blur is painted here.
    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
        window = p;
    const bool blurShown = gBgBlur.isValid() && window != nullptr && W4 >= 1.0f;
    const auto spot = blurShown ? window->getLocalPoint (this, juce::Point<int>()) : juce::Point<int>();
    const int editorH = blurShown ? window->getHeight() : 0;
    // The starting values (-1, -1) and height -1 make the first paint count as moved. A row that
    // scrolls from y 80 to 120 paints its blur live once, and the next paint at 120 takes it into
    // the picture.
    const bool blurStill = blurShown && spot == lastBlurAt && editorH == lastBlurEditorH;
    lastBlurAt = spot;
    lastBlurEditorH = editorH;
    // Here the picture is made without blur, so the background goes down first, cut to the same
    // rounded shape as the glass, and shows through the translucent layers.
    if (blurShown && ! blurStill)
    {
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (juce::Rectangle<float> (2.0f, 0.0f, W4, 40.0f), 9.0f);
        g.reduceClipRegion (clip);
        drawBlurBehind (g, *this, 2, W4, 40);
    }

    // Whatever changes the picture's pixels must be in the key. A new input to paintGlass,
    // paintSelection or paintPanels that is missing here would bring up a stale picture, or one
    // belonging to another row.
    rowface::Key key;
    // The place in the window enters the key only together with the blur. Without it, rows that
    // look alike can share one picture wherever they stand.
    if (blurStill)
    {
        key.blurPixels = gBgBlur.getPixelData();
        key.blurW = gBgBlurW;
        key.blurH = gBgBlurH;
        key.rowX = spot.x;
        key.rowY = spot.y;
        key.editorH = editorH;
    }
    key.pixelW = juce::roundToInt ((float) w * scale);
    key.pixelH = juce::roundToInt ((float) h * scale);
    key.scale100 = juce::roundToInt (scale * 100.0f);
    // Two values are enough, because `still` has let only exact 0 and 1 through for hover and
    // selection.
    key.hover = hover == 1.0f ? 1 : 0;
    key.selected = selectLevel == 1.0f ? 1 : 0;
    // The lamp tab and its glow are drawn between the face and the panels:
    // panels they reach are painted after them, live.
    const float reach = tabReach();
    // With no panel shown this stays at the maximum, so the test below passes and the key records
    // three hidden panels.
    int panelLeft = std::numeric_limits<int>::max();
    for (int c : { 1, 2, 4 })
        if (panelShown (c))
            panelLeft = std::min (panelLeft, colX[(size_t) c]);
    // With the leftmost panel at x 24, for example, a resting tab (11) or a hover glow (20) lets
    // the panels into the picture. A full meter (30) does not, and paint draws them over the glow.
    if (reach <= (float) panelLeft)
    {
        key.withPanels = 1;
        for (int i = 0; i < 3; ++i)
        {
            const int c = i == 0 ? 1 : i == 1 ? 2 : 4;
            key.panels[(size_t) (2 * i)] = colX[(size_t) c];
            // The lowest int marks a hidden panel, which keeps it apart from a shown one of
            // whatever width.
            key.panels[(size_t) (2 * i + 1)] = panelShown (c) ? colW[(size_t) c] : std::numeric_limits<int>::min();
        }
    }

    // The spectrum switch at rest joins the picture when nothing painted live
    // between the face and the switch reaches it.
    const auto sb = spectrumButton.getBounds();
    // The switch must also lie wholly inside the row, since the picture ends at the row's bounds
    // and would cut it off.
    const bool switchIn = spectrumButton.atRest() && sb.getX() >= liveRightOfFace (key.withPanels != 0) && sb.getY() >= 0
                          && sb.getRight() <= w && sb.getBottom() <= h && ! sb.isEmpty();
    if (switchIn)
    {
        key.switchX = sb.getX();
        key.switchY = sb.getY();
        key.switchW = sb.getWidth();
        key.switchH = sb.getHeight();
        // The level is keyed in sixteenths, so 0.5 becomes 8. A step of 0 or more also tells the
        // drawing callback below that the switch belongs in the picture.
        key.switchStep = (int) std::nearbyint (16.0f * spectrumButton.level);
        key.bowStyle = gBowStyle;
    }

    // The callback holds `key` by reference, so it must run before this method returns and must
    // not be kept.
    const auto picture = rowface::picture (
        key,
        [this, &key, scale] (juce::Graphics& p) {
            paintGlass (p, key.blurPixels != nullptr);
            paintSelection (p);
            if (key.withPanels != 0)
                paintPanels (p);
            if (key.switchStep >= 0)
            {
                const auto& b = spectrumButton;
                const auto img = rainbow::pictureFor (b.getWidth(), b.getHeight(), scale, b.level, false);
                p.setOpacity (1.0f);
                p.drawImageTransformed (img, rainbow::pictureTransform (img, b.getWidth(), b.getHeight())
                                                 .translated ((float) b.getX(), (float) b.getY()));
            }
        },
        blurStill ? gBgBlur : juce::Image());
    // When the clip misses the switch, this pass does not lay down its part of the picture, so the
    // flag stays false.
    spectrumButton.drawnByOwner = switchIn && g.getClipBounds().intersects (sb);
    juce::Graphics::ScopedSaveState save (g);
    g.setOpacity (1.0f); // images take the current colour's alpha
    // The picture is in physical pixels: at scale 2 a row 400 wide has a picture 800 wide, and
    // halving it here lands each picture pixel on one screen pixel.
    g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / scale));
    return key.withPanels != 0;
}

// Serves both the live paint and the picture. Hover brightens the glass from two sides: the white
// veil rises from 0 to 0.03 while the black one falls from 0.1 to 0.06.
void TrackRow::paintGlass (juce::Graphics& g, bool withBlur)
{
    const int w = getWidth();
    const float W4 = (float) std::max (w - 4, 0);
    const juce::Rectangle<float> glass (2.0f, 0.0f, W4, 40.0f);
    {
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (glass, 9.0f);
        g.reduceClipRegion (clip);
        if (withBlur)
            drawBlurBehind (g, *this, 2, W4, 40);
        if (0.03f * hover > 0.0f)
        {
            g.setColour (at (juce::Colours::white, 0.03f * hover));
            g.fillRect (glass);
        }
        if (0.1f - 0.04f * hover > 0.0f)
        {
            g.setColour (at (juce::Colours::black, 0.1f - 0.04f * hover));
            g.fillRect (glass);
        }
        // The sheen is clear below y 24: only its band is filled.
        g.setGradientFill ({ juce::Colours::white.withAlpha ((juce::uint8) 0x0f), 0.0f, 0.0f, juce::Colours::white.withAlpha ((juce::uint8) 0), 0.0f, 24.0f, false });
        g.fillRect (glass.withHeight (24.0f));
    }
    // Drawn after the clip is restored, so the rim's outer half is not cut away. The half-pixel
    // offsets centre the line on a pixel row.
    g.setColour (at (juce::Colours::white, 0.08f + 0.06f * hover));
    g.drawRoundedRectangle (2.5f, 0.5f, std::max (W4 - 1.0f, 0.0f), 39.0f, 9.0f, 0.8f);
}

// Fills the row's full rectangle, not just the glass. Both 0.005 limits equal those of `still` in
// paintFace: at or below them nothing is drawn here, which is why the cached face can leave this
// step out.
void TrackRow::paintGlowAndFlash (juce::Graphics& g)
{
    const float fw = (float) getWidth(), fh = (float) getHeight();
    const juce::Colour pink (0xffff5ea8u);
    if (const float L = listenGlow; L > 0.005f)
    {
        g.setColour (at (pink, 0.06f + 0.16f * L));
        g.fillRect (0.0f, 0.0f, fw, fh);
        g.setGradientFill ({ at (pink, 0.1f + 0.34f * L), 0.0f, fh / 2.0f, at (pink, 0.0f), 0.55f * fw, fh / 2.0f, false });
        g.fillRect (0.0f, 0.0f, fw, fh);
        g.setGradientFill ({ at (pink, 0.18f * L), fw / 2.0f, 0.0f, at (pink, 0.0f), fw / 2.0f, 6.0f, false });
        g.fillRect (0.0f, 0.0f, fw, 6.0f);
        g.setGradientFill ({ at (pink, 0.18f * L), fw / 2.0f, fh, at (pink, 0.0f), fw / 2.0f, fh - 6.0f, false });
        g.fillRect (0.0f, fh - 6.0f, fw, 6.0f);
    }
    if (const float F = doneFlash; F > 0.005f)
    {
        g.setColour (at (juce::Colour (0xff5aad62u), 0.22f * F));
        g.fillRect (0.0f, 0.0f, fw, fh);
    }
}

// Shading at the top and left edges makes a selected row look pressed in. Each alpha scales with
// selectLevel, so the easing fades all the parts together.
void TrackRow::paintSelection (juce::Graphics& g)
{
    const float W4 = (float) std::max (getWidth() - 4, 0);
    if (const float s = selectLevel; s > 0.0f)
    {
        const auto black = juce::Colours::black;
        g.setColour (at (black, 0.24f * s));
        g.fillRoundedRectangle ({ 2.0f, 0.0f, W4, 40.0f }, 9.0f);
        g.setGradientFill ({ at (black, 0.42f * s), 0.0f, 0.0f, at (black, 0.0f), 0.0f, 9.0f, false });
        g.fillRoundedRectangle (2.0f, 0.0f, W4, 9.0f, 9.0f);
        g.setGradientFill ({ at (black, 0.22f * s), 2.0f, 0.0f, at (black, 0.0f), 10.0f, 0.0f, false });
        g.fillRoundedRectangle (2.0f, 0.0f, 8.0f, 40.0f, 9.0f);
        g.setColour (at (juce::Colours::white, 0.1f * s));
        g.fillRect (10.0f, 39.0f, W4 - 16.0f, 1.0f);
        g.setColour (at (black, 0.35f * s));
        g.drawRoundedRectangle (2.5f, 0.5f, std::max (W4 - 1.0f, 0.0f), 39.0f, 9.0f, 1.0f);
    }
}

// Must cover whatever paint and paintColumns draw between the face and the children. If something
// there grows and this does not, it ends up painted over a switch that is already in the picture.
int TrackRow::liveRightOfFace (bool panelsInPicture) const
{
    int r = (int) std::ceil (tabReach());
    if (! panelsInPicture)
        for (int c : { 1, 2, 4 })
            if (panelShown (c))
                r = std::max (r, colX[(size_t) c] + std::max (colW[(size_t) c], 0) + 6);
    // The texts: name, badge, status with its hook, the L/R, shift and dash columns.
    for (int c : { 1, 2, 3, 4, 7, 8, 9 })
        r = std::max (r, textBox (c).getRight());
    const int sx = colX[2] + 6;
    // The same width as the status box in paintColumns: a readout 100 px right of `sx` leaves 96,
    // and a very close one still leaves 8.
    if (delayTablo.isVisible())
        r = std::max (r, sx + std::max (delayTablo.getX() - sx, 12) - 4);
    // The same ends as the work bar in paintColumns, including its minimum of 40 px.
    if (track.stage > 0 || track.progress >= 0.0)
    {
        const int x = colX[1] + 6;
        const int right = delayTablo.isVisible() ? delayTablo.getX() - 8 : std::max (colX[1] + 46, getWidth() - 16);
        r = std::max (r, x + (right - x < 41 ? 40 : right - x));
    }
    if (recalcIcon.isVisible()) // painted before the switch
        r = std::max (r, recalcIcon.getRight());
    if (groupReference() && memberNames.isNotEmpty())
        r = std::max (r, memberNamesRight());
    return r + 2; // antialiased edges
}

int TrackRow::memberNamesRight() const
{
    // A reference row shows no readout and no spectrum switch: its names may run up to
    // the right lamp zone, short of what an overlay or a visible button takes.
    int right = getWidth() - 24 - rightInset;
    for (const juce::Component* c : { static_cast<const juce::Component*> (&soloButton), static_cast<const juce::Component*> (&spectrumButton) })
        if (c->isVisible())
            right = std::min (right, c->getX() - 8);
    return right;
}

void TrackRow::paintMemberNames (juce::Graphics& g, juce::Rectangle<int> box, const juce::String& statusLine)
{
    if (memberNames.isEmpty())
        return;
    // Measured from the unsqueezed status text, plus a gap of 8 px.
    const int used = (int) std::ceil (fStatus().getStringWidthFloat (statusLine)) + 8;
    const int left = box.getX() + used;
    const juce::Rectangle<int> names (left, box.getY() + baselineDrop (fStatus(), fCaption()), memberNamesRight() - left,
                                      box.getHeight());
    // Also catches a negative width, when the status line runs past the point where the names must
    // end.
    if (names.getWidth() < 30)
        return;
    const auto text = juce::String::fromUTF8 ("\xc2\xb7 ") + memberNames;
    g.setFont (fCaption());
    g.setColour (juce::Colour (0xb8000000u));
    g.drawFittedText (text, names.translated (0, 1), juce::Justification::centredLeft, 1, 0.88f);
    g.setColour (juce::Colour (0xc8d6dde4u));
    g.drawFittedText (text, names, juce::Justification::centredLeft, 1, 0.88f);
}

bool TrackRow::panelShown (int column) const
{
    // A reference keeps the name panel whatever the column's width; its status and names stand
    // directly on the glass.
    if (groupReference())
        return column == 1;
    return (column == 1 || column == 2 || column == 4) && colW[(size_t) column] > 0;
}

void TrackRow::paintPanels (juce::Graphics& g)
{
    for (int c : { 1, 2, 4 })
        if (panelShown (c))
            panel (g, c);
}

void TrackRow::paintColumns (juce::Graphics& g, juce::uint32 statusColour, const juce::String& statusLine)
{
    const int w = getWidth(), h = getHeight();
    const auto S = juce::Colour (statusColour);

    int N = textBox (1).getWidth();
    if (recalcIcon.isVisible())
        N -= std::min (N, recalcIcon.getWidth() + 2);
    const auto& s = track.settings;
    // The result's kind counts only while the stored result is switched on; otherwise no badge is
    // drawn.
    const int shownKind = s.storedResultOn ? s.resultKind : 0;
    if (shownKind == 1 || shownKind == 2)
    {
        const auto badge = trUi (shownKind == 1 ? "живой" : "ARA с ударами");
        g.setFont (fSmall());
        // The badge sits at the right end and the name gets the rest. With N = 120 and a badge
        // text 34 px wide, b is 40 and the name keeps 76 after the 4 px gap. A badge wider than N
        // takes all of it and leaves the name 0.
        const int b = std::min (N, (int) std::ceil (fSmall().getStringWidthFloat (badge)) + 6);
        const juce::Rectangle<int> box (colX[1] + 6 + N - b, 8, b, 24);
        g.setColour (juce::Colour (0xb8000000u));
        g.drawFittedText (badge, box.translated (0, 1), juce::Justification::centredRight, 1, 0.88f);
        g.setColour (juce::Colour (0xc8d6dde4u));
        g.drawFittedText (badge, box, juce::Justification::centredRight, 1, 0.88f);
        N -= b;
        N -= std::min (N, 4);
    }
    auto name = shortTrackName (track.name);
    paintNameWithRole (g, name.isEmpty() ? trUi ("Дорожка") : name, { colX[1] + 6, 8, N, 24 }, false);

    const int sx = colX[2] + 6;
    const juce::Rectangle<int> status (sx, 8, delayTablo.isVisible() ? std::max (delayTablo.getX() - sx, 12) - 4 : textBox (2).getWidth(), 24);
    g.setFont (fStatus());

    juce::String work;
    const bool analysed = facts::displayGrouped (track);
    // Stage 4 counts as work only while progress runs on a track with no grouped result to show
    // yet; otherwise its status line stays.
    if (track.stage == 1 || track.stage == 2 || track.stage == 3 || track.stage == 5 || (track.stage == 4 && track.progress >= 0.0 && ! analysed))
    {
        if (track.progress >= 0.0)
        {
            const double p = smoothP (this, std::min (track.progress, 1.0));
            // The small addition makes up for binary rounding before the floor: 100 * 0.29 comes
            // out just below 29 and would show as 28 %. Negative values show 0, and the cap keeps
            // 100 the highest.
            work = juce::String (p < 0.0 ? 0 : (int) std::floor (std::min (100.0, 100.0 * p) + 0.000001)) + " %";
        }
        else if (track.stage == 3)
            work = juce::String::charToString ((juce::juce_wchar) 0x2026);
        else if (track.stage != 4)
            work = trUi (stageWords[track.stage - 1]);
    }
    // The work text takes the place of the status line, and the hook goes with it, since its
    // position is measured from that line.
    if (work.isNotEmpty())
        drawShadowedFit (g, work, status, juce::Colour (0xffd8d2deu));
    else
    {
        drawShadowedFit (g, statusLine, status, S.brighter (0.55f));
        if (crossMark == 2 || crossMark == 3)
        {
            const int L = (int) std::ceil (fStatus().getStringWidthFloat (statusLine));
            // The text starts at colX[2] + 6, so the hook's slot begins 6 px after it. With the
            // column at 200 and a text of 60, X is 272 and the status box must reach 290, or the
            // mark is left out.
            const int X = colX[2] + L + 12;
            if (X + 18 <= status.getRight())
            {
                crossTipArea = { X + 4, 13, 16, 14 };
                const float x0 = (float) X + 6.0f;
                juce::Path hook;
                // Mark 2 runs flat and then drops at its right end; mark 3 is its mirror image,
                // rising from the left into the flat part.
                if (crossMark == 2)
                {
                    hook.startNewSubPath (x0, 17.5f);
                    hook.lineTo (x0 + 5.4f, 17.5f);
                    hook.quadraticTo (x0 + 8.64f, 17.5f, x0 + 12.0f, 24.5f);
                }
                else
                {
                    hook.startNewSubPath (x0, 24.5f);
                    hook.quadraticTo (x0 + 3.36f, 17.5f, x0 + 6.6f, 17.5f);
                    hook.lineTo (x0 + 12.0f, 17.5f);
                }
                const auto c = S.brighter (0.55f);
                g.setColour (c.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (c.getAlpha() * 0.85f))));
                g.strokePath (hook, juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            }
        }
    }

    if (track.stage > 0 || track.progress >= 0.0)
    {
        const int x = colX[1] + 6;
        const int right = delayTablo.isVisible() ? delayTablo.getX() - 8 : std::max (colX[1] + 46, w - 16);
        const int bw = right - x < 41 ? 40 : right - x;
        // Running progress wins over the stage. Without it, stage 4 hands over a full bar, stage 1
        // passes -1, and the other stages an empty one.
        const double value = track.progress >= 0.0 ? track.progress : track.stage == 4 ? 1.0 : track.stage == 1 ? -1.0 : 0.0;
        drawTrackWorkBar (g, x, h - 7, bw, 5, value, this);
    }

    if (colW[4] > 0)
    {
        g.setFont (fSmall());
        drawShadowedFit (g, lrColText (track, -1), textBox (4), juce::Colour (0xfff4eef3u));
    }

    const bool working = track.progress >= 0.0;
    // A first run has no earlier numbers, so the open shift columns get dashes. A repeated run on
    // an analysed track goes on below and keeps showing its delay.
    if (working && ! analysed)
    {
        for (int c : { 3, 7, 8, 9 })
            if (colW[(size_t) c] > 0)
                bodyText (g, c, juce::String::fromUTF8 ("\xe2\x80\x94"), 0xffc8c4ccu);
        return;
    }
    if (! working && ! analysed)
        return;
    // A track outside a group, with stereo files and lrState 2 or 3, shows the delay between its
    // own channels. The sign is dropped because the side marked 0 already names the reference
    // channel. It returns even with the column closed, so no pair delay appears instead.
    if (track.stereoCount > 0 && (track.lrState == 2 || track.lrState == 3)
        && (s.groupSetting == -2 || track.trackCount < 2 || ! facts::inGroup (track)))
    {
        if (colW[7] > 0)
        {
            const auto D = msT (std::abs (track.lrDelay), track.sampleRate);
            bodyText (g, 7, track.lrReferenceChannel == 1 ? trUi ("L 0 · R ") + D : trUi ("L ") + D + trUi (" · R 0"), 0xfff4eef3u);
        }
        return;
    }
    if (track.trackCount < 2)
        return;
    if (! facts::inGroup (track))
    {
        // The closest pair of a track with nothing to align by is chance: no delay to show.
        if (track.peerPair.frames > 0 && track.noSignal == NoSignal::none)
            bodyText (g, 7, msT (track.peerPair.lag, track.sampleRate), 0xffc8c4ccu, true);
        return;
    }
    if (facts::isReference (track))
    {
        if (colW[7] > 0)
            bodyText (g, 7, delText (track), 0xfff4eef3u);
        return;
    }
    // The delay is measured but not applied, so the pair's lag appears in the dimmer grey, and
    // even in a closed column, unlike the applied delay below.
    if (! track.delayApplied)
    {
        if (track.pair.frames > 0 && track.noSignal == NoSignal::none)
            bodyText (g, 7, msT (track.pair.lag, track.sampleRate), 0xffc8c4ccu, true);
        return;
    }
    if (colW[7] > 0)
        bodyText (g, 7, delText (track), 0xfff4eef3u);
}

void TrackRow::paintOverChildren (juce::Graphics& g)
{
    if (isOff())
    {
        // Painted after the children, so the buttons and the readout are dimmed too. The left 18
        // px stay clear, which keeps the lamp tab out of the veil.
        g.setColour (juce::Colour (0x47161a24u));
        g.fillRect (18, 0, std::max (getWidth() - 18, 0), getHeight());
    }
}
} // namespace ksm
