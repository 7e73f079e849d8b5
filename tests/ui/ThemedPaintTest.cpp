// The window's themed painting probed in pictures: the background cache and
// its blurred miniature, the status strip, the test badge, the wordmark's
// ripple and the overlays.
#include "tests/ui/UiFixture.h"

#include "base/Language.h"
#include "platform/sys/Seams.h"
#include "ui/BackgroundBlur.h"
#include "ui/Overlays.h"
#include "ui/SmoothProgress.h"
#include "ui/StripPaint.h"
#include "ui/ThemedBackground.h"
#include "ui/Wordmark.h"
#include "ui/look/Theme.h"

#include <cmath>

namespace
{
using ksmtest::ui::paintWith;
using ksmtest::ui::px;

/** A picture whose red grows to the right and green downward, in place of the theme's. */
juce::Image gradientPicture (int w, int h)
{
    juce::Image img (juce::Image::RGB, w, h, false);
    // Both channels reach 255 at the last column and row, which is why the divisor is w - 1 and h
    // - 1; a side of one pixel would divide by zero. At 180 wide, column 90 has red 255 * 90 / 179
    // = 128.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelAt (x, y, juce::Colour ((juce::uint8) (255 * x / (w - 1)), (juce::uint8) (255 * y / (h - 1)), (juce::uint8) 40));
    return img;
}

/** The theme pictures replaced for a test, the cache started over. */
struct PictureScope
{
    explicit PictureScope (std::function<juce::Image (int)> pictures)
    {
        ksm::themePictureSeam = std::move (pictures);
        // A cover built from an earlier picture would otherwise be reused for the same theme and
        // size. The assignment also puts the build counter back to zero, from which the tests
        // count.
        ksm::backgroundCache() = {};
    }
    ~PictureScope()
    {
        ksm::themePictureSeam = nullptr;
        // Clearing the cache here as well keeps the replaced picture from reaching a later test
        // that uses the real ones.
        ksm::backgroundCache() = {};
    }
};

juce::Image paintBackground (int theme, int w, int h)
{
    return paintWith (w, h, 1.0f, [&] (juce::Graphics& g) { ksm::paintThemedBackground (g, theme, w, h); });
}

/** A channel under the theme's wash (and the header band above y 92). */
int washed (int channel, int windowChannel, float alpha)
{
    // The alpha is first rounded to a step of 1/255, as an 8-bit colour holds it. For channel 100,
    // window channel 200 and alpha 0.5 the step is 128, and 100 + 100 * 128 / 255 gives 150.
    return juce::roundToInt (channel + (windowChannel - channel) * std::round (alpha * 255.0f) / 255.0f);
}
} // namespace

TEST (ThemedBackground, AnUndecodablePictureLeavesTheBaseFillWithoutWashOrBand)
{
    // An invalid image stands for a failed decode. The painter must then report false yet still
    // cover the window with an opaque fill. The probes at y 5 and 50 lie where the header band
    // would be, those at 150 and 199 below it, so either layer would show up as a changed colour.
    const PictureScope scope ([] (int) { return juce::Image(); });
    bool drawn = true;
    const auto img = paintWith (400, 200, 1.0f, [&] (juce::Graphics& g) { drawn = ksm::paintThemedBackground (g, 0, 400, 200); });
    EXPECT_FALSE (drawn);
    for (auto [x, y] : { std::pair { 5, 5 }, { 200, 50 }, { 399, 150 }, { 10, 199 } })
        EXPECT_EQ (px (img, x, y).getARGB(), 0xff161a24u) << x << "," << y;
    // A failed decode does not count as a build.
    EXPECT_EQ (ksm::backgroundCache().builds, 0);
}

TEST (ThemedBackground, AWideLowWindowShowsTheVerticalMiddleOfATallerCover)
{
    // Scaled to 1600 wide, this picture needs 1600 * 104 / 180 = 924.4, so 925 rows, far more than
    // the 200 of the window. Only a slice from the middle can be visible.
    const PictureScope scope ([] (int) { return gradientPicture (180, 104); });
    const int W = 1600, H = 200;
    const auto img = paintBackground (0, W, H);
    const auto& c = ksm::backgroundCache();
    EXPECT_EQ (c.sh, juce::jmax ((int) std::ceil (1600.0 * 104 / 180), ksm::userAreaHeight(), H));
    EXPECT_GT (c.sh, H);
    const auto& t = ksm::kThemes[0];
    const juce::Colour window (t.windowColour);
    // Green grows downward; the window's middle row shows the picture's middle.
    const int g = px (img, 800, 150).getGreen();
    // The rows cut off are split evenly between top and bottom. With a cover of 925 rows, window
    // row 150 is cover row 150 + 362 = 512, whose green is 255 * 512 / 925 = 141 before the wash.
    // Row 150 also lies below the header band, which would change the colour again.
    const int expected = washed (255 * (150 + (c.sh - H) / 2) / c.sh, window.getGreen(), t.veilAlpha);
    EXPECT_NEAR (g, expected, 4);
    // The picture fills the full width: red runs from dark to bright.
    EXPECT_LT (px (img, 2, 150).getRed(), 80);
    EXPECT_GT (px (img, W - 3, 150).getRed(), 160);
}

TEST (ThemedBackground, OnlyAWiderWindowATallerOneOrAnotherThemeRebuildsTheCache)
{
    const PictureScope scope ([] (int) { return gradientPicture (180, 104); });
    auto& c = ksm::backgroundCache();
    paintBackground (0, 800, 400);
    ASSERT_EQ (c.builds, 1);
    // Copied out because c refers to the live cache, whose sh may change with a rebuild.
    const int sh = c.sh;
    struct Step
    {
        int theme, w, h, builds;
    };
    // The steps build on one another, since the counter runs on and each size is judged against
    // what the step before left behind. A lower window, or one exactly as tall as the cover,
    // reuses it; one more column, one more row than the cover, or another theme costs one build.
    // The miniature's recorded size has to follow the cover after each step.
    for (const auto& s : { Step { 0, 800, 300, 1 }, Step { 0, 800, sh, 1 }, Step { 0, 801, 300, 2 }, Step { 0, 801, sh + 1, 3 },
                           Step { 1, 801, 300, 4 }, Step { 1, 801, 280, 4 } })
    {
        paintBackground (s.theme, s.w, s.h);
        EXPECT_EQ (c.builds, s.builds) << s.theme << " " << s.w << "x" << s.h;
        EXPECT_EQ (ksm::gBgBlurW, c.sw);
        EXPECT_EQ (ksm::gBgBlurH, c.sh);
    }
    EXPECT_EQ (ksm::gBgBlurW, 801);
    // Whole-number division: 801 / 6 gives a miniature 133 wide, and the remainder is dropped.
    EXPECT_EQ (ksm::gBgBlur.getWidth(), 801 / 6);
    EXPECT_EQ (ksm::gBgBlur.getHeight(), c.sh / 6);
}

TEST (ThemedBackground, TheKeptViewShowsWhatTheLayersDrawnStraightShow)
{
    const auto& t = ksm::kThemes[1];
    // The theme's own picture is used here, since fine detail shows a shift or a scaling
    // difference that a smooth gradient would hide.
    const PictureScope scope ([&] (int) { return juce::ImageCache::getFromMemory (t.background, t.backgroundSize); });
    // The second size keeps the width and is lower, so it is cut from the cover that the first one
    // built. That compares the crop as well as a fresh build.
    for (auto [w, h] : { std::pair { 1040, 600 }, { 1040, 420 }, { 733, 901 } })
    {
        const auto kept = paintBackground (1, w, h);
        const auto straight = paintWith (w, h, 1.0f, [&] (juce::Graphics& g) { ksm::drawBackgroundView (g, 1, w, h); });
        int worst = 0;
        for (int y = 0; y < h; y += 3)
            for (int x = 0; x < w; x += 3)
            {
                const auto a = kept.getPixelAt (x, y), b = straight.getPixelAt (x, y);
                // The largest difference in any colour channel over every third pixel in both
                // directions; a single level is let through as rounding.
                worst = juce::jmax (worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                    std::abs (a.getBlue() - b.getBlue()));
            }
        EXPECT_LE (worst, 1) << w << "x" << h;
    }
}

TEST (ThemedBackground, TheAirThemeAndItsMiniatureAreMirrored)
{
    const PictureScope scope ([] (int) { return gradientPicture (180, 104); });
    const auto clouds = paintBackground (0, 600, 300);
    // Painting theme 2 rebuilds the miniature, and a plain juce::Image copy shares its pixels with
    // the original. createCopy gives the first theme's miniature pixels of its own.
    const auto cloudsBlur = ksm::gBgBlur.createCopy();
    const auto air = paintBackground (2, 600, 300);
    EXPECT_GT (px (air, 20, 200).getRed(), px (clouds, 20, 200).getRed() + 40);
    // The two themes differ only in their washes.
    EXPECT_NEAR (px (air, 20, 200).getRed(), px (clouds, 579, 200).getRed(), 10);
    // In a picture 600 wide, column 579 is the mirror of column 20, because 599 - 20 = 579. The
    // same holds for columns 3 and mw - 4 in the miniature below.
    EXPECT_NEAR (px (air, 579, 200).getRed(), px (clouds, 20, 200).getRed(), 10);
    const int mw = ksm::gBgBlur.getWidth(), my = ksm::gBgBlur.getHeight() / 2;
    EXPECT_GT (px (ksm::gBgBlur, 3, my).getRed(), px (ksm::gBgBlur, mw - 4, my).getRed() + 40);
    EXPECT_LT (px (cloudsBlur, 3, my).getRed(), px (cloudsBlur, mw - 4, my).getRed() - 40);
}

TEST (ThemedBackground, TheRowsReaderFindsInTheMiniatureWhatTheWindowShows)
{
    const PictureScope scope ([] (int) { return gradientPicture (180, 104); });
    const int W = 900, H = 500;
    const auto img = paintBackground (1, W, H);
    ASSERT_TRUE (ksm::gBgBlur.isValid());
    for (auto [x, y] : { std::pair { 150, 120 }, { 450, 300 }, { 800, 460 } })
    {
        // The reader needs the window's height because the cover can be taller than the window and
        // is shown from its middle. At 900 wide the cover has at least 900 * 104 / 180 = 520 rows,
        // so a window of 500 already cuts some off the top. Leaving out that offset would make the
        // green differ, as it grows with the row.
        const auto p = ksm::bgBlurPoint ((float) x, (float) y, H);
        const auto mini = px (ksm::gBgBlur, (int) p.x, (int) p.y);
        const auto shown = px (img, x, y);
        EXPECT_NEAR (mini.getRed(), shown.getRed(), 8) << x << "," << y;
        EXPECT_NEAR (mini.getGreen(), shown.getGreen(), 8) << x << "," << y;
    }
    // A row's glass drawn from the reader shows the same colours as the window under it.
    const juce::Rectangle<float> rowArea (100.0f, 300.0f, 600.0f, 40.0f);
    const auto glass = paintWith (600, 40, 1.0f, [&] (juce::Graphics& g) { ksm::drawBgBlur (g, rowArea, H, { 0.0f, 0.0f, 600.0f, 40.0f }); });
    // Glass pixel (300, 20) belongs to window pixel (400, 320), since the row starts at (100,
    // 300).
    EXPECT_NEAR (px (glass, 300, 20).getGreen(), px (img, 400, 320).getGreen(), 8);
    EXPECT_NEAR (px (glass, 300, 20).getRed(), px (img, 400, 320).getRed(), 8);
}

//==============================================================================
namespace
{
ksm::StripLook look (int mode, double* progress)
{
    ksm::StripLook l;
    l.mode = mode;
    l.title = "Title";
    l.detail = "Detail line";
    // Only the pointer is stored, so the caller's double must outlive the look. Its address is
    // also the key under which the smoothed value is kept, see forgetSmoothP.
    l.progress = progress;
    l.width = 1100;
    l.bypassRight = 560;
    l.applyLeft = 1000;
    return l;
}

juce::Image paintStrip (const ksm::StripLook& l)
{
    return paintWith (l.width, 100, 1.0f, [&] (juce::Graphics& g) { ksm::paintStatusStrip (g, l); });
}

/** Pixels with any ink in a box. */
int inked (const juce::Image& img, juce::Rectangle<int> box)
{
    // Counts whatever has an alpha above zero, so it works only on pictures whose untouched pixels
    // are transparent.
    int n = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            n += img.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return n;
}
} // namespace

TEST (StripPaint, TheWorkModesDrawNoPlate)
{
    // With a manual clock the time moves only when a test advances it, so the smoothed progress
    // does not depend on how fast the test runs.
    kplat::sys::ScopedManualClock clock;
    for (int mode : { 1, 2, 3, 4, 5, 6 })
    {
        // A negative value means that there is no progress to show.
        double progress = -1.0;
        auto l = look (mode, &progress);
        l.applyLeft = l.bypassRight + 34 + 100; // too narrow for a bar
        const auto s = ksm::stripGeometry (l);
        const auto img = paintStrip (l);
        // The plate's lower edge, below every text.
        const bool plate = inked (img, { s.L + 40, 86, 200, 2 }) > 0;
        EXPECT_EQ (plate, mode != 2 && mode != 4) << mode;
    }
}

TEST (StripPaint, ANarrowLowerLineHasNoRightTextNorBarAndKeepsItsDetailPlace)
{
    kplat::sys::ScopedManualClock clock;
    double progress = 0.5;
    // The two gaps lie on either side of the limit: 160 left for the line is still too little for
    // the bar and the right-hand text, 161 is enough.
    for (int applyGap : { 170, 171 })
    {
        auto l = look (2, &progress);
        l.right = "right";
        const int X = l.bypassRight + 34;
        l.applyLeft = X + applyGap; // D = gap - 10: 160, then 161
        const auto s = ksm::stripGeometry (l);
        const auto img = paintStrip (l);
        const bool wide = applyGap == 171;
        EXPECT_EQ (s.progressShown, wide);
        // The detail moves up by two and grows by three when the bar is shown: it covers rows 64
        // to 86 with it and 66 to 85 without it.
        EXPECT_EQ (s.detail.getY(), wide ? 64 : 66);
        EXPECT_EQ (s.detail.getHeight(), wide ? 23 : 20);
        EXPECT_EQ (inked (img, { X, 54, 100, 9 }) > 0, wide) << applyGap;
        // The right-hand text may take half of what the line leaves after 20 pixels, at most 300.
        // With s.B at 161 that is 141 / 2 = 70.
        const int RW = juce::jmin (300, (s.B - 20) / 2);
        EXPECT_EQ (inked (img, { X + s.B - 20 - RW, 36, RW, 18 }) > 0, wide) << applyGap;
    }
    // The smoothed value is kept by address. Without this, another local placed at the same
    // address later could start from the old value.
    ksm::forgetSmoothP (&progress);
}

TEST (StripPaint, ThePercentIsTheWholeSmoothedPercent)
{
    struct Case
    {
        double shown;
        const char* text;
    };
    // The percent is cut, not rounded, so 0.999 stays at 99 and 100 appears only when all is done.
    // The cut needs a little tolerance: in doubles 0.29 * 100 is 28.999999999999996 and 0.57 * 100
    // falls just short of 57, which a bare cast would show as 28 and 56.
    for (const auto& c : { Case { 0.29, "29 %" }, Case { 0.57, "57 %" }, Case { 0.0, "0 %" }, Case { 0.999, "99 %" }, Case { 1.0, "100 %" } })
        EXPECT_EQ (ksm::stripPercent (c.shown), juce::String (c.text)) << c.shown;
}

TEST (StripPaint, WithoutAProgressTheRightSideShowsItsTextAndTheBarOnlyItsFaintTrack)
{
    kplat::sys::ScopedManualClock clock;
    double none = -1.0, half = 0.5;
    // Mode 4 draws no plate, so the alpha read in the bar's place is that of the track alone.
    auto l = look (4, &none);
    l.right = "waiting";
    const auto s = ksm::stripGeometry (l);
    ASSERT_TRUE (s.progressShown);
    const auto img = paintStrip (l);
    const int RW = juce::jmin (300, (s.B - 20) / 2);
    EXPECT_GT (inked (img, { s.X + s.B - 20 - RW, 36, RW, 18 }), 20);
    const auto track = px (img, s.X + 20, 58);
    EXPECT_NEAR (track.getAlpha(), 0x1a, 2);

    // With a progress the bar's filled part is opaque blue, from the smoothed value.
    auto withProgress = look (4, &half);
    // The smoothed value moves by the time passed between calls, so each step has to ask for it
    // and then advance the clock. 600 steps of 17 make 10200 on the clock, enough to bring it to
    // the half before the strip is painted.
    for (int i = 0; i < 600; ++i)
    {
        ksm::smoothP (&half, half);
        clock.clock.advance (17);
    }
    const auto filled = paintStrip (withProgress);
    // X + 20 lies well inside the filled half of the bar, so an opaque pixel here is the fill and
    // not the faint track.
    EXPECT_EQ (px (filled, s.X + 20, 58).getAlpha(), 255);
    EXPECT_GT (px (filled, s.X + 20, 58).getBlue(), px (filled, s.X + 20, 58).getRed());
    ksm::forgetSmoothP (&none);

    // The strip in its three looks over the theme, for a look by eye.
    const auto& t = ksm::kThemes[0];
    const PictureScope scope ([&] (int) { return juce::ImageCache::getFromMemory (t.background, t.backgroundSize); });
    for (int mode : { 2, 1, 6 })
    {
        auto l = look (mode, &half);
        l.right = "12 s";
        // The settle label belongs to mode 1 only; other modes ignore the state, as the geometry
        // test shows for mode 3.
        l.settleState = mode == 1 ? 2 : 0;
        l.settleGlow = 1.0f;
        l.title = mode == 6 ? juce::String ("Sources changed") : juce::String ("Analysing 7 tracks");
        ksmtest::ui::savePng (paintWith (1100, 100, 1.0f, [&] (juce::Graphics& g) {
                                  ksm::paintThemedBackground (g, 0, 1100, 100);
                                  ksm::paintStatusStrip (g, l);
                              }),
                              "strip_mode_" + juce::String (mode));
    }
    // Released only after the saved pictures, which still paint with this progress.
    ksm::forgetSmoothP (&half);
}

TEST (StripPaint, TheLowerLineStartsAtLeastFortyWideAndTheSettleLabelTakesItsShare)
{
    double none = -1.0;
    struct Case
    {
        int mode, settle, applyFromX, lower, label;
    };
    // applyFromX: the Apply link's left edge relative to X.
    for (const auto& c : { Case { 2, 0, -300, 40, 0 }, Case { 1, 0, 0, 40, 0 }, Case { 1, 0, 500, 490, 0 },
                           Case { 1, 1, 500, 490 - 170 - 6, 170 }, Case { 1, 2, 100, 90 - 45 - 6, 45 }, Case { 1, 1, -50, 40 - 20 - 6, 20 },
                           Case { 3, 2, 500, 490, 0 } })
    {
        auto l = look (c.mode, &none);
        l.settleState = c.settle;
        // X has to be known before the Apply link can be placed relative to it, so the geometry is
        // worked out twice. This holds only as long as X does not depend on applyLeft.
        l.applyLeft = ksm::stripGeometry (l).X + c.applyFromX;
        const auto s = ksm::stripGeometry (l);
        // The lower line is max (50, applyFromX) - 10: 490 for 500, and 40 for anything up to 50,
        // even when the link lies left of X. In mode 1 a settle state then takes half of it for
        // the label, at most 170, and 6 for a gap. So 90 gives a label of 45 and leaves 39, while
        // 490 gives 170 and leaves 314.
        EXPECT_EQ (s.lowerW, c.lower) << c.mode << "/" << c.settle << "/" << c.applyFromX;
        EXPECT_EQ (s.settleW, c.label) << c.mode << "/" << c.settle << "/" << c.applyFromX;
        if (c.label > 0)
        {
            // The label ends exactly where the lower line would have ended without it.
            EXPECT_EQ (s.settleX + s.settleW, s.X + juce::jmax (50, c.applyFromX) - 10);
        }
    }
}

TEST (StripPaint, TheSettleLabelIsDrawnOnlyWhenThereIsOne)
{
    double none = -1.0;
    for (int settle : { 0, 1, 2 })
    {
        auto l = look (1, &none);
        // With no detail text, bright pixels in the lower line can come only from the label.
        l.detail = {};
        l.settleState = settle;
        const auto s = ksm::stripGeometry (l);
        const auto img = paintStrip (l);
        // X cancels out, which leaves applyLeft - 10 = 990; the label's box is searched over the
        // 170 columns before it.
        const int right = s.X + (l.applyLeft - s.X - 10);
        // The plate is translucent; the label's ink is bright on it.
        int bright = 0;
        for (int y = 66; y < 86; ++y)
            for (int x = right - 170; x < right; ++x)
                bright += px (img, x, y).getAlpha() > 0x80 ? 1 : 0;
        EXPECT_EQ (bright > 0, settle != 0) << settle;
    }
}

//==============================================================================
TEST (TestBadge, TheBadgeNeverStartsLeftOf204AndSitsUnderTheTabWhileThereIsRoom)
{
    for (int kind : { 1, 2, 3 })
    {
        EXPECT_TRUE (ksm::testBadgeText (kind).contains ("Shift")) << kind;
        for (const auto& tab : { juce::Rectangle<int> (20, 24, 60, 40), juce::Rectangle<int> (220, 24, 120, 40),
                                 juce::Rectangle<int> (500, 24, 120, 40), juce::Rectangle<int> (980, 24, 120, 40) })
            for (int width : { 300, 720, 1100 })
            {
                const auto box = ksm::testBadgeBox (kind, tab, width);
                EXPECT_GE (box.getX(), 204) << kind << " " << tab.toString() << " " << width;
                EXPECT_EQ (box.getY(), tab.getBottom() + 6);
                const int centred = tab.getCentreX() - box.getWidth() / 2;
                // Centring is required only where the badge fits between 204 and 8 pixels before
                // the window's edge. The tab at x 20 has its centre at 50, so its badge can never
                // be centred and only the left limit and the row apply.
                if (centred >= 204 && centred + box.getWidth() + 8 <= width)
                {
                    EXPECT_EQ (box.getX(), centred);
                }
            }
    }
    const juce::Rectangle<int> tab (500, 24, 120, 40);
    const auto box = ksm::testBadgeBox (3, tab, 1100);
    const auto img = paintWith (1100, 100, 1.0f, [&] (juce::Graphics& g) { ksm::paintTestBadge (g, 3, tab, 1100); });
    // Six pixels inside the left edge shows the badge's red fill; three pixels outside it nothing
    // may be painted.
    const auto fill = px (img, box.getX() + 6, box.getCentreY());
    EXPECT_GT (fill.getRed(), 0xb0);
    EXPECT_LT (fill.getGreen(), 0x50);
    EXPECT_EQ (px (img, box.getX() - 3, box.getCentreY()).getAlpha(), 0);
}

TEST (TestBadge, EachTestWordHasItsText)
{
    const bool was = ksm::gEnglish;
    ksm::gEnglish = true;
    EXPECT_EQ (ksm::testBadgeText (1), juce::String::fromUTF8 ("TEST: right channel off · Shift+logo — undo"));
    EXPECT_EQ (ksm::testBadgeText (2), juce::String::fromUTF8 ("TEST: track mono output off · Shift+logo — undo"));
    EXPECT_EQ (ksm::testBadgeText (3), juce::String::fromUTF8 ("TEST: right channel and mono output off · Shift+logo — undo"));
    ksm::gEnglish = was;
}

//==============================================================================
TEST (Wordmark, AFullFlashLeavesTheLogoAndAHalfOneShiftsOnlyTheMiddleThirdOfEachLetterGroup)
{
    const auto& logo = ksm::decodedLogo();
    ASSERT_TRUE (logo.isValid());
    const auto spans = ksm::inkSpans (logo);
    // At least two groups are needed to show that the ripple is measured over each group's own
    // height and not over the whole logo.
    ASSERT_GE (spans.size(), 2u);

    auto sameRow = [] (const juce::Image& a, const juce::Image& b, const ksm::Span& s, int y)
    {
        for (int x = s.x0; x < s.x1; ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
        return true;
    };
    // A level of 1 must give back the logo pixel for pixel within the groups, so the ripple's end
    // leaves no visible jump.
    const auto full = ksm::rippledLogo (logo, 1.0f);
    for (const auto& s : spans)
        for (int y = s.y0; y < s.y1; ++y)
            EXPECT_TRUE (sameRow (full, logo, s, y)) << s.x0 << " row " << y;

    const auto half = ksm::rippledLogo (logo, 0.5f);
    int shifted = 0;
    for (const auto& s : spans)
        for (int y = s.y0; y < s.y1; ++y)
        {
            // Interior columns only: an edge column may take a neighbour's pixel.
            ksm::Span inner { s.x0 + 1, s.x1 - 1, s.y0, s.y1 };
            // Rows that equal the logo were not shifted and need no check. A group of one or two
            // columns has no interior left and is passed over.
            if (inner.x1 <= inner.x0 || sameRow (half, logo, inner, y))
                continue;
            ++shifted;
            // Runs from 0 in the group's first row to 1 in its last. In a group of 31 rows, rows
            // 10 to 20 lie between 1/3 and 2/3 and may shift. jmax keeps a group of a single row
            // from dividing by zero, and the small tolerance admits rows that fall exactly on a
            // third.
            const double ry = (double) (y - s.y0) / juce::jmax (1, s.y1 - s.y0 - 1);
            EXPECT_GE (ry, 1.0 / 3.0 - 1.0e-9) << s.x0 << " row " << y;
            EXPECT_LT (ry, 2.0 / 3.0 + 1.0e-9) << s.x0 << " row " << y;
        }
    // Without this, a ripple that moves nothing at all would pass the loop above.
    EXPECT_GT (shifted, 0);
}

TEST (Wordmark, TheLogoHoldsInkInItsPlaceAndTheVectorMarkDrawsInTheSameArea)
{
    for (bool vector : { false, true })
    {
        const auto img = paintWith (260, 92, 1.0f, [&] (juce::Graphics& g) { vector ? ksm::drawVectorWordmark (g) : ksm::drawWordmark (g, 0.0f); });
        // Only pixels with alpha above 0x40 count, so faint edges are left out. Nothing stronger
        // may fall outside columns 10 to 209 and rows 4 to 69.
        int inside = 0, outside = 0;
        for (int y = 0; y < 92; ++y)
            for (int x = 0; x < 260; ++x)
                if (img.getPixelAt (x, y).getAlpha() > 0x40)
                    (juce::Rectangle<int> (10, 4, 200, 66).contains (x, y) ? inside : outside)++;
        EXPECT_GT (inside, 300) << vector;
        EXPECT_EQ (outside, 0) << vector;
    }
}

//==============================================================================
namespace
{
juce::Image paintVeil (int w, int h)
{
    return paintWith (w, h, 1.0f, [&] (juce::Graphics& g) { ksm::paintAraVeil (g, w, h); });
}

/** Rows or columns of a picture that hold white ink. */
juce::Range<int> whiteRows (const juce::Image& img)
{
    // The end is one past the last bright row, and gaps between lines of text are included: ink in
    // rows 122 and 269 gives 122..270. Without ink both stay at -1 and the result is the empty
    // range 0..0.
    int lo = -1, hi = -1;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt (x, y).getBrightness() > 0.5f)
            {
                lo = lo < 0 ? y : lo;
                hi = y + 1;
                break;
            }
    return { juce::jmax (0, lo), juce::jmax (0, hi) };
}

juce::Range<int> whiteColumns (const juce::Image& img, juce::Range<int> rows)
{
    // lo starts at the width and hi at 0, so a picture without ink leaves them crossed; the jmin
    // at the end turns that into the empty range 0..0.
    int lo = img.getWidth(), hi = 0;
    for (int y = rows.getStart(); y < rows.getEnd(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt (x, y).getBrightness() > 0.5f)
            {
                lo = juce::jmin (lo, x);
                hi = juce::jmax (hi, x + 1);
            }
    return { juce::jmin (lo, hi), hi };
}
} // namespace

TEST (Overlays, TheNoteOutsideAraFitsItsBoxes)
{
    const auto v = ksm::veilLayout (720, 300);
    EXPECT_EQ (v.m, 148);
    EXPECT_EQ (v.title, juce::Rectangle<int> (40, 122, 640, 40));
    EXPECT_EQ (v.body, juce::Rectangle<int> (40, 174, 640, 96));

    const auto img = paintVeil (720, 300);
    // A corner away from the text shows the plain veil, dark and translucent.
    EXPECT_EQ (px (img, 3, 3).getARGB(), 0xcc05070cu);
    const auto rows = whiteRows (img);
    EXPECT_GE (rows.getStart(), 122);
    EXPECT_LE (rows.getEnd(), 270);
    // Text lines under the title, in the body's box.
    EXPECT_GE (rows.getEnd(), 174 + 28);

    // At a height of 100 the note is left out entirely, while the veil still covers the window.
    const auto low = paintVeil (720, 100);
    EXPECT_TRUE (whiteRows (low).isEmpty());
    EXPECT_EQ (px (low, 360, 50).getARGB(), 0xcc05070cu);
}

TEST (Overlays, AWideWindowKeepsTheBody640WideAndCentred)
{
    const auto v = ksm::veilLayout (1200, 400);
    EXPECT_EQ (v.body.getWidth(), 640);
    EXPECT_EQ (v.body.getCentreX(), 600);
    // The body is the window's width less 40 on either side, up to 640: 600 gives 520, while 720
    // and 1200 both give 640.
    EXPECT_EQ (ksm::veilLayout (600, 400).body.getWidth(), 520);

    const auto img = paintVeil (1200, 400);
    const auto cols = whiteColumns (img, { v.body.getY(), v.body.getBottom() });
    EXPECT_GE (cols.getStart(), v.body.getX());
    EXPECT_LE (cols.getEnd(), v.body.getRight());
    // The ink's middle may be off by up to 20, as lines of text seldom fill their box evenly on
    // both sides.
    EXPECT_NEAR ((cols.getStart() + cols.getEnd()) / 2, 600, 20);
}

TEST (Overlays, DropMarksShowOnlyWhileTheButtonIsHeldAndTakingOutIsGrey)
{
    ksm::DropMarks d;
    d.dragging = true;
    d.lineY = 40;
    d.target = { 20, 60, 300, 40 };
    d.colour = 0xffff2020;
    // The marks are captured by reference, so each call paints them as they stand at that moment.
    auto paint = [&] { return paintWith (400, 120, 1.0f, [&] (juce::Graphics& g) { ksm::paintDropMarks (g, d, 400); }); };
    d.buttonDown = false;
    EXPECT_TRUE (whiteRows (paint()).isEmpty());
    EXPECT_EQ (px (paint(), 100, 40).getAlpha(), 0);

    d.buttonDown = true;
    auto img = paint();
    EXPECT_GT (px (img, 100, 40).getAlpha(), 0x40);
    // The outline's left edge at x + 2, halfway down.
    auto edge = px (img, 22, 80);
    // The mark's own colour shows as long as no group value asks for grey.
    EXPECT_GT (edge.getRed(), edge.getGreen() + 60);

    // A group of -2 means taking out: the outline ignores the mark's colour and turns grey, with
    // its three channels close together.
    d.group = -2;
    img = paint();
    edge = px (img, 22, 80);
    EXPECT_GT (edge.getRed(), 0x90);
    EXPECT_GE (edge.getBlue(), edge.getRed());
    EXPECT_LT (std::abs (edge.getRed() - edge.getGreen()), 10);

    // A line position of -1 hides the outline too, although the button is still held and the
    // target is unchanged.
    d.lineY = -1;
    EXPECT_EQ (px (paint(), 22, 80).getAlpha(), 0);
}

TEST (Overlays, TheThemeFadeIsASmoothstepOfItsLevel)
{
    // The shot is half as large as the window in both directions, so the probe at (60, 30) is
    // covered only if the shot is stretched to the full size.
    juce::Image shot (juce::Image::ARGB, 40, 20, true);
    shot.clear (shot.getBounds(), juce::Colours::white);
    for (float f : { 0.0f, 0.25f, 0.5f, 1.0f })
    {
        const auto img = paintWith (80, 40, 1.0f, [&] (juce::Graphics& g) { ksm::paintThemeFade (g, shot, f, 80, 40); });
        // The shot is opaque white, so the alpha equals the fade itself: f * f * (3 - 2f) gives
        // 0.156 at 0.25, an alpha of about 40, and exactly a half at 0.5.
        EXPECT_NEAR (px (img, 60, 30).getAlpha(), 255.0f * f * f * (3.0f - 2.0f * f), 2.0f) << f;
    }
}
