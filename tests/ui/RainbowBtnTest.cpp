/*
 * Checks a toggle button that paints itself from pictures rendered in one of two styles, chosen by
 * the global gBowStyle, and kept in a shared cache. A paint notices a changed toggle state and
 * starts a glide; timer callbacks then move the level, and each paint draws the picture for the
 * nearest of 17 steps, rendering it if the cache lacks it. Cache and style outlive a button, so
 * the fixture resets both around its tests. Time comes from a manual clock, so a test advances it,
 * calls the timer callback and paints again, in that order. Pictures are compared with direct
 * renders, a second copy of the formula and stored references.
 */
#include "tests/ui/UiFixture.h"

#include "platform/sys/Seams.h"
#include "ui/look/RainbowBtn.h"
#include "ui/look/RainbowNoise.h"
#include "ui/look/Theme.h"

namespace
{
using namespace ksm;

struct Painter : RainbowBtn
{
    // Paints straight into an image of the button's size times scale. It is a real paint with its
    // side effects: it can start a glide and add to the cache.
    juce::Image draw (float scale, bool highlighted = false)
    {
        return ksmtest::ui::paintWith (getWidth(), getHeight(), scale, [&] (juce::Graphics& g) { paintButton (g, highlighted, false); });
    }
};

class RainbowBtnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Emptied before as well as after, since the tests count cache entries exactly and
        // anything painted earlier would add to them.
        rainbow::resetCache();
        savedStyle = gBowStyle;
    }
    void TearDown() override
    {
        gBowStyle = savedStyle;
        rainbow::resetCache();
    }

    // Counts pixels with any alpha at all, so even the faintest trace counts as drawn.
    static int inked (const juce::Image& img)
    {
        int n = 0;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                n += img.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return n;
    }

    int savedStyle = 0;
    kplat::sys::ScopedManualClock clock;
};

TEST (Rainbow, TheNoiseAndTheRampStayInRangeAndHitTheirStops)
{
    for (int i = 0; i < 2000; ++i)
    {
        // x runs from -50 to about 224 and y from -9 to about 21, so negative coordinates and
        // their rounding are covered too.
        const float x = (float) i * 0.137f - 50.0f, y = (float) (i % 97) * 0.31f - 9.0f;
        const float v = rainbow::clouds (x, y);
        ASSERT_GE (v, 0.0f);
        ASSERT_LE (v, 1.0f);
    }
    // Whole cells interpolate nothing: one octave at a cell corner is its hash.
    EXPECT_FLOAT_EQ (rainbow::valueNoise (3.0f, -2.0f), rainbow::hash01 (3, -2));
    // The third argument changes the hash of the same cell, which gives a second, unrelated
    // pattern.
    EXPECT_NE (rainbow::hash01 (3, -2), rainbow::hash01 (3, -2, 0x235712e1u));

    const auto a = rainbow::auroraColour (0.0f), b = rainbow::auroraColour (0.48f), c = rainbow::auroraColour (1.0f);
    EXPECT_FLOAT_EQ (a[1], 0.55f);
    EXPECT_FLOAT_EQ (b[0], 1.0f);
    EXPECT_FLOAT_EQ (b[1], 0.72f);
    EXPECT_FLOAT_EQ (c[2], 0.85f);
    // Halfway between 0.18 and 0.36, eased: the middle of the two colours.
    const auto mid = rainbow::auroraColour (0.27f);
    // 0.27 is (0.27 - 0.18) / 0.18 = 0.5 of the way, where a symmetric easing also gives 0.5, so
    // red is (0.25 + 0.80) / 2 = 0.525.
    EXPECT_NEAR (mid[0], (0.25f + 0.80f) / 2.0f, 1e-5f);
}

TEST_F (RainbowBtnTest, TheFirstPaintShowsTheStateAtOnceAndAToggleGlidesForSevenTenths)
{
    Painter b;
    b.setSize (60, 40);
    b.setToggleState (true, juce::dontSendNotification);
    b.draw (1.0f);
    EXPECT_EQ (b.level, 1.0f);
    EXPECT_FALSE (b.isTimerRunning());

    b.setToggleState (false, juce::dontSendNotification);
    // Setting the state alone starts nothing; the paint compares it with the level and starts the
    // timer.
    b.draw (1.0f);
    ASSERT_TRUE (b.isTimerRunning());
    int ticks = 0;
    float last = b.level;
    // The limit of 100 ticks keeps a glide that never ends from hanging the test.
    while (b.isTimerRunning() && ticks < 100)
    {
        clock.clock.advance (25);
        b.timerCallback();
        EXPECT_LT (b.level, last);
        last = b.level;
        ++ticks;
    }
    EXPECT_EQ (b.level, 0.0f);
    // 25 ms of a 700 ms glide is 1/28 per tick. Rounding may leave a tiny rest after 28 ticks,
    // which takes one more.
    EXPECT_GE (ticks, 28);
    EXPECT_LE (ticks, 29);

    // A late tick never moves more than a quarter.
    b.setToggleState (true, juce::dontSendNotification);
    b.draw (1.0f);
    // Uncapped, 5000 ms would be more than seven whole glides and the level would jump straight to
    // 1.
    clock.clock.advance (5000);
    b.timerCallback();
    EXPECT_FLOAT_EQ (b.level, 0.25f);
}

TEST_F (RainbowBtnTest, SmallButtonsDrawNothingButAreCached)
{
    struct Case { int style, w, h; bool drawn; };
    // Style 1 needs at least 8 px both ways; style 0 needs a width of 10 but draws even at a
    // height of 4.
    const Case cases[] = { { 1, 7, 40, false }, { 1, 40, 7, false }, { 1, 8, 8, true },
                           { 0, 9, 40, false }, { 0, 10, 40, true }, { 0, 40, 4, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.style) + " " + juce::String (c.w) + "x" + juce::String (c.h));
        rainbow::resetCache();
        gBowStyle = c.style;
        Painter b;
        b.setSize (c.w, c.h);
        b.setToggleState (true, juce::dontSendNotification);
        const auto img = b.draw (1.0f);
        EXPECT_EQ (inked (img) > 0, c.drawn);
        EXPECT_EQ (rainbow::cacheSize(), 1u);
        // The key holds step 16 times 16 plus the style, so 256 or 257 here. An empty picture is
        // stored as well, which saves a small button from rendering again at every paint.
        EXPECT_TRUE (rainbow::findCached (c.w, c.h, 16 * 16 + c.style, 1.0f).isValid());
    }
}

TEST_F (RainbowBtnTest, PixelScaleTwoDoublesThePixelsAndAboveFourRendersAtFour)
{
    for (int style : { 0, 1 })
    {
        gBowStyle = style;
        Painter b;
        b.setSize (60, 40);
        b.setToggleState (true, juce::dontSendNotification);
        const auto two = b.draw (2.0f);
        // Takes the size in pixels, not logical units: 60 x 40 at scale 2 is 120 x 80.
        const auto direct = rainbow::renderPicture (120, 80, 2.0f, 16, false, style);
        // At scale 2 the cached picture is drawn one to one.
        for (auto [x, y] : { std::pair { 30, 40 }, { 60, 30 }, { 90, 50 } })
            EXPECT_EQ (two.getPixelAt (x, y).getARGB(), direct.getPixelAt (x, y).getARGB()) << style;
        EXPECT_TRUE (rainbow::findCached (120, 80, 16 * 16 + style, 2.0f).isValid());

        b.draw (5.0f);
        // The scale is capped before the size is worked out: 60 x 40 at 4 gives 240 x 160, which
        // is then stretched to the 300 x 200 pixels painted.
        EXPECT_TRUE (rainbow::findCached (240, 160, 16 * 16 + style, 4.0f).isValid());
        EXPECT_FALSE (rainbow::findCached (300, 200, 16 * 16 + style, 5.0f).isValid());
    }
}

TEST_F (RainbowBtnTest, NightAndTheOtherThemesDrawDifferentPicturesAndHoverIsItsOwnEntry)
{
    Painter b;
    b.setSize (60, 40);
    b.setToggleState (true, juce::dontSendNotification);
    gBowStyle = 1;
    const auto aurora = b.draw (1.0f);
    // The style is read at each paint, so the same button changes picture without a toggle or a
    // glide.
    gBowStyle = 0;
    const auto bow = b.draw (1.0f);
    const auto bowHover = b.draw (1.0f, true);
    EXPECT_EQ (rainbow::cacheSize(), 3u);
    int differ = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            differ += aurora.getPixelAt (x, y).getARGB() != bow.getPixelAt (x, y).getARGB() ? 1 : 0;
    // A quarter of the 60 x 40 = 2400 pixels, so the pictures differ broadly and not just along an
    // edge.
    EXPECT_GT (differ, 600);
    // Hover lifts the bow.
    EXPECT_GT (bowHover.getPixelAt (30, 20).getAlpha(), bow.getPixelAt (30, 20).getAlpha());
}

TEST_F (RainbowBtnTest, OffIsFaintAndTheGlideRendersOnePicturePerStep)
{
    gBowStyle = 0;
    const auto on = rainbow::renderPicture (60, 40, 1.0f, 16, false, 0);
    const auto off = rainbow::renderPicture (60, 40, 1.0f, 0, false, 0);
    EXPECT_GT (on.getPixelAt (30, 18).getAlpha(), off.getPixelAt (30, 18).getAlpha() + 60);
    EXPECT_GT (off.getPixelAt (30, 18).getAlpha(), 0);

    Painter b;
    b.setSize (60, 40);
    b.setToggleState (false, juce::dontSendNotification);
    // The first paint takes the off state without a glide and caches step 0.
    b.draw (1.0f);
    b.setToggleState (true, juce::dontSendNotification);
    b.draw (1.0f);
    while (b.isTimerRunning())
    {
        clock.clock.advance (25);
        b.timerCallback();
        b.draw (1.0f);
    }
    // A tick moves the level by 1/28, less than the 1/16 between steps, so no step is skipped and
    // all of 0 to 16 get a picture.
    EXPECT_EQ (rainbow::cacheSize(), 17u);
}

TEST_F (RainbowBtnTest, TheCacheEmptiesWhenANewPictureArrivesAt409Entries)
{
    gBowStyle = 1;
    Painter b;
    b.setToggleState (true, juce::dontSendNotification);
    for (int w = 1; w <= 409; ++w)
    {
        // A height of 1 draws nothing in this style, so each width adds a cache entry at almost no
        // cost.
        b.setSize (w, 1);
        b.draw (1.0f);
    }
    EXPECT_EQ (rainbow::cacheSize(), 409u);
    b.setSize (5, 1); // already held: no purge
    b.draw (1.0f);
    EXPECT_EQ (rainbow::cacheSize(), 409u);
    b.setSize (410, 1);
    b.draw (1.0f);
    // The cache is emptied before the new picture goes in, so the picture just painted is the one
    // that remains.
    EXPECT_EQ (rainbow::cacheSize(), 1u);
}

TEST_F (RainbowBtnTest, OnePixelSizeAtTwoScalesKeepsTwoPictures)
{
    // 40 x 20 at scale 2 and 80 x 40 at scale 1 share a pixel size but not a
    // logical one; the bow's band depends on the logical height.
    gBowStyle = 0;
    Painter small, large;
    small.setSize (40, 20);
    large.setSize (80, 40);
    for (auto* b : { &small, &large })
        b->setToggleState (true, juce::dontSendNotification);
    // Both paints make 80 x 40 pixels with the same state, so only the scale can tell their cache
    // entries apart.
    const auto a = small.draw (2.0f);
    const auto c = large.draw (1.0f);
    EXPECT_EQ (rainbow::cacheSize(), 2u);
    EXPECT_EQ (a.getPixelAt (40, 20).getARGB(), rainbow::renderPicture (80, 40, 2.0f, 16, false, 0).getPixelAt (40, 20).getARGB());
    EXPECT_EQ (c.getPixelAt (40, 20).getARGB(), rainbow::renderPicture (80, 40, 1.0f, 16, false, 0).getPixelAt (40, 20).getARGB());
    EXPECT_NE (a.getPixelAt (40, 20).getARGB(), c.getPixelAt (40, 20).getARGB());
}

/** One aurora pixel straight from its formulas, as straight colour and alpha. */
juce::PixelARGB auroraPixel (int i, int j, int W, int H, float s, int q, bool highlighted)
{
    using namespace rainbow;
    // Sampled at the pixel's centre in logical units, so the picture has the same shape at each
    // scale; v runs from 0 at the top to 1 at the bottom.
    const float w = (float) W / s, h = (float) H / s, x = ((float) i + 0.5f) / s, y = ((float) j + 0.5f) / s, v = y / h;
    const float M = smoothstep ((float) q / 16.0f), hl = highlighted ? 1.0f : 0.0f;
    // Fades to nothing at all four sides, over 24 % of the width and 30 % of the height: 52.8 and
    // 12 px on a 220 x 40 button.
    const float g = smootherstep (std::min (w - x, x) / (0.24f * w)) * smootherstep (std::min (h - y, y) / (0.3f * h));
    if (g <= 0.0f)
        return juce::Colour::fromFloatRGBA (0, 0, 0, 0).getPixelARGB();
    // Noise around 0.5 shifts the column sideways by up to 0.175 h, 7 px at height 40. The shift
    // shrinks to none at the bottom, so the curtain leans.
    const float xs = x + (clouds (0.5f * x / h, 2.0f) - 0.5f) * (1.0f - v) * 0.35f * h, xn = xs / w;
    // Signed distance from a wavy lower edge at 0.7 of the height, give or take 0.16; negative is
    // above it.
    const float z = v - (0.7f + (clouds (2.6f * xn + 3.0f, 0.4f) - 0.5f) * 0.32f);
    // Below the edge the light drops off quickly, above it slowly. Both branches give 1 at z = 0,
    // so there is no seam.
    const float body = z > 0.0f ? std::exp (-0.5f * (z / 0.09f) * (z / 0.09f)) : std::exp (z / 0.6f);
    const float r = clouds (4.2f * xs / h + 11.0f, 0.2f + 0.3f * v);
    const float rays = 1.1f * r * r + 0.25f, flicker = 0.6f + 0.4f * clouds (3.0f * xn + 7.0f, 1.3f);
    auto c = auroraColour (clamp01 (xn + (clouds (1.6f * xn, 5.0f + 0.5f * v) - 0.5f) * 0.28f));
    const float k = z < 0.0f ? std::min (-z / 0.55f, 1.0f) * 0.45f : 0.0f;
    c[0] += (1.0f - c[0]) * 0.6f * k;
    c[1] *= 1.0f - 0.45f * k;
    c[2] += (0.75f - c[2]) * 0.4f * k;
    // At step 0 M is 0 and the factor 0.16 leaves a faint curtain; at step 16 it is 1.08, hence
    // the clamp. Hover adds 0.06 at any step.
    const float a = clamp01 (body * rays * flicker * (0.92f * M + 0.16f + 0.06f * hl) * g);
    // The glow along the edge scales with M, so it is absent when the button is off.
    const float e = clamp01 (std::exp (-0.5f * (z / 0.05f) * (z / 0.05f)) * 0.1f * M * flicker * rays * g);
    const float alpha = e + a * (1.0f - e);
    // Returns before mixc divides by alpha.
    if (alpha <= 1e-6f)
        return juce::Colour::fromFloatRGBA (0, 0, 0, 0).getPixelARGB();
    // Lays the glow over the curtain and divides by the joint alpha, since fromFloatRGBA wants
    // straight colour; getPixelARGB premultiplies it again.
    auto mixc = [&] (float glow, float curtain) { return (glow * e + curtain * a * (1.0f - e)) / alpha; };
    return juce::Colour::fromFloatRGBA (mixc (1.0f, c[0]), mixc (1.0f, c[1]), mixc (0.92f, c[2]), alpha).getPixelARGB();
}

TEST_F (RainbowBtnTest, TheAuroraIsItsFormulaPixelByPixel)
{
    // Hover is tied to step 9, so one pass covers it along with a step in mid-glide.
    for (float s : { 1.0f, 2.0f })
        for (int q : { 0, 9, 16 })
        {
            const int W = (int) (220 * s), H = (int) (40 * s);
            const auto img = rainbow::renderPicture (W, H, s, q, q == 9, 1);
            const juce::Image::BitmapData bd (img, juce::Image::BitmapData::readOnly);
            for (int j = 0; j < H; j += 3)
                for (int i = 0; i < W; i += 5)
                {
                    // Reads the stored premultiplied value itself. getPixelAt would convert to
                    // straight colour, which loses precision where alpha is low.
                    const auto got = *reinterpret_cast<const juce::PixelARGB*> (bd.getPixelPointer (i, j));
                    // Compared bit for bit, so a change in the renderer's arithmetic, even in
                    // rounding, has to be matched in auroraPixel.
                    ASSERT_EQ (got.getNativeARGB(), auroraPixel (i, j, W, H, s, q, q == 9).getNativeARGB())
                        << i << "," << j << " at scale " << s << " q " << q;
                }
        }
}

TEST_F (RainbowBtnTest, PicturesOfEveryStateMatchTheirReferences)
{
    for (int style : { 1, 0 })
        for (float s : { 1.0f, 2.0f })
            for (int q : { 0, 8, 16 })
                for (bool hl : { false, true })
                {
                    const int W = (int) (220 * s), H = (int) (40 * s);
                    const auto img = rainbow::renderPicture (W, H, s, q, hl, style);
                    const juce::String name = juce::String (style == 1 ? "aurora" : "bow") + "_q" + juce::String (q)
                                              + (hl ? "_hover" : "") + "_x" + juce::String ((int) s);
                    // Saved before the comparison, so the new picture is there to look at when it
                    // does not match.
                    ksmtest::ui::savePng (img, name);
                    ksmtest::ui::expectLikeReference (img, name);
                }
}
} // namespace
