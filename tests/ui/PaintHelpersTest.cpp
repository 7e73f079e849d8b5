#include "tests/ui/UiFixture.h"

#include "platform/sys/Seams.h"
#include "ui/look/PaintHelpers.h"
#include "ui/SmoothProgress.h"
#include "ui/look/Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
using namespace ksm;
using ksmtest::ui::px;

TEST (ThumbEnvelope, FewValuesInterpolateAndManyShowTheLoudestOfEachColumn)
{
    // Two values over 200 px: a straight line between them.
    const auto two = thumbEnvelope ({ 0, 0, 200, 40 }, { 0.2f, 0.8f }, 1.0f, nullptr);
    ASSERT_EQ (two.x.size(), 196u);
    for (size_t i = 0; i < two.x.size(); ++i)
        EXPECT_NEAR (two.level[i], 0.2f + 0.6f * two.x[i] / 200.0f, 1e-4f) << i;

    // 256 values over 20 px: each column covers about 16 values and shows the loudest.
    std::vector<float> many (256, 0.1f);
    many[100] = 0.9f;
    const auto dense = thumbEnvelope ({ 0, 0, 20, 40 }, many, 1.0f, nullptr);
    ASSERT_EQ (dense.x.size(), 16u);
    int loud = 0;
    for (size_t i = 0; i < dense.x.size(); ++i)
    {
        const float lo = (dense.x[i] - 0.5f) / 20.0f * 255.0f, hi = (dense.x[i] + 0.5f) / 20.0f * 255.0f;
        const bool covers = std::floor (lo) <= 100.0f && std::ceil (hi) >= 100.0f;
        EXPECT_FLOAT_EQ (dense.level[i], covers ? 0.9f : 0.1f) << i;
        loud += covers ? 1 : 0;
    }
    EXPECT_GE (loud, 1);

    // Silence keeps a band; a warp picks the part of the object each column shows.
    const auto silent = thumbEnvelope ({ 0, 0, 100, 40 }, std::vector<float> (256, 0.0f), 1.0f, nullptr);
    for (auto v : silent.level)
        EXPECT_EQ (v, 0.03f);
    const std::function<float (float)> start = [] (float) { return 0.0f; };
    const auto warped = thumbEnvelope ({ 0, 0, 100, 40 }, { 0.7f, 0.1f, 0.1f }, 1.0f, &start);
    for (auto v : warped.level)
        EXPECT_FLOAT_EQ (v, 0.7f);

    // Scale 2: twice the points; nothing at all without data or width.
    EXPECT_EQ (thumbEnvelope ({ 0, 0, 200, 40 }, { 0.2f, 0.8f }, 2.0f, nullptr).x.size(), 392u);
    EXPECT_EQ (thumbEnvelope ({ 0, 0, 200, 40 }, { 0.2f, 0.8f }, 7.0f, nullptr).x.size(), 784u);
    EXPECT_TRUE (thumbEnvelope ({ 0, 0, 200, 40 }, { 0.5f }, 1.0f, nullptr).x.empty());
    EXPECT_TRUE (thumbEnvelope ({ 0, 0, 6, 40 }, { 0.5f, 0.5f }, 1.0f, nullptr).x.empty());
    EXPECT_EQ (thumbEnvelope ({ 0, 0, 7, 40 }, { 0.5f, 0.5f }, 1.0f, nullptr).x.size(), 3u);
}

TEST (DrawThumbBody, TheFrameMarksSelectionAndTheEnvelopeSitsAroundTheCentre)
{
    const juce::Colour c (0xff4070c0u);
    for (float scale : { 1.0f, 2.0f })
    {
        const int k = (int) scale;
        auto draw = [&] (bool selected, const std::vector<float>& levels, float alpha) {
            return ksmtest::ui::paintWith (120, 40, scale, [&] (juce::Graphics& g) {
                drawThumbBody (g, { 10, 0, 100, 40 }, levels, c, alpha, selected, nullptr);
            });
        };
        const auto plain = draw (false, std::vector<float> (256, 0.5f), 1.0f);
        const auto selected = draw (true, std::vector<float> (256, 0.5f), 1.0f);
        // The frame's top edge: grey 0xb28e97a6 at 0.8 px, or the brightened colour at 1.6 px.
        const auto pf = px (plain, 60 * k, 0), sf = px (selected, 60 * k, 0);
        EXPECT_NEAR (pf.getRed(), 0x8e, 3);
        EXPECT_NEAR (pf.getBlue(), 0xa6, 3);
        EXPECT_LT (pf.getAlpha(), 0xb2);
        EXPECT_NEAR (sf.getRed(), c.brighter (0.4f).getRed(), 2);
        EXPECT_NEAR (sf.getBlue(), c.brighter (0.4f).getBlue(), 2);
        EXPECT_GT (sf.getAlpha(), pf.getAlpha());

        // Half level: the outline at 20 -/+ 0.5 * 0.44 * 40 = 11.2 and 28.8, nothing between but the centre line.
        auto inkInColumn = [&] (const juce::Image& img, int y0, int y1) {
            int a = 0;
            for (int y = y0 * k; y < y1 * k; ++y)
                a = std::max (a, (int) img.getPixelAt (60 * k, y).getAlpha());
            return a;
        };
        EXPECT_GT (inkInColumn (plain, 10, 13), 100);
        EXPECT_GT (inkInColumn (plain, 28, 31), 100);
        EXPECT_EQ (inkInColumn (plain, 14, 19), 0);
        EXPECT_EQ (inkInColumn (plain, 3, 8), 0);
        EXPECT_GT (inkInColumn (plain, 20, 21), 0); // the centre line

        // Silence collapses to a band of half-height 0.03 * 0.44 * 40 = 0.53 around the centre.
        const auto silent = draw (false, std::vector<float> (256, 0.0f), 1.0f);
        EXPECT_GT (inkInColumn (silent, 19, 22), 100);
        EXPECT_EQ (inkInColumn (silent, 3, 17), 0);
        EXPECT_EQ (inkInColumn (silent, 24, 37), 0);

        // Alpha 0 leaves only the frame.
        const auto frameOnly = draw (false, std::vector<float> (256, 0.5f), 0.0f);
        EXPECT_EQ (inkInColumn (frameOnly, 2, 38), 0);
        EXPECT_GT (px (frameOnly, 60 * k, 0).getAlpha(), 0);

        ksmtest::ui::savePng (plain, "thumb_plain_x" + juce::String (k));
        ksmtest::ui::savePng (selected, "thumb_selected_x" + juce::String (k));
        ksmtest::ui::savePng (silent, "thumb_silent_x" + juce::String (k));
    }
}

TEST (ThumbEnvelope, OnlyThePointsNearTheShownRangeAreMadeTheSameAsTheWholeOnes)
{
    std::vector<float> levels (256);
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = 0.5f + 0.45f * std::sin ((float) i * 0.37f);
    const juce::Rectangle<float> r (-3000.0f, 0.0f, 9000.0f, 40.0f);
    for (float scale : { 1.0f, 2.0f })
    {
        const auto whole = thumbEnvelope (r, levels, scale, nullptr);
        const auto part = thumbEnvelope (r, levels, scale, nullptr, juce::Range<float> (100.0f, 500.0f));
        ASSERT_FALSE (part.x.empty());
        EXPECT_LE (part.x.size(), (size_t) ((400.0f + 2.0f * 9.0f) * scale) + 4) << "what is shown, not the object's length";
        EXPECT_LE (part.x.front(), 100.0f - 8.0f);
        EXPECT_GE (part.x.back(), 500.0f + 8.0f);
        // The very points of the whole envelope, in place.
        const auto at = std::find (whole.x.begin(), whole.x.end(), part.x.front());
        ASSERT_NE (at, whole.x.end());
        const auto offset = (size_t) (at - whole.x.begin());
        for (size_t i = 0; i < part.x.size(); ++i)
        {
            ASSERT_EQ (part.x[i], whole.x[offset + i]) << i;
            ASSERT_EQ (part.level[i], whole.level[offset + i]) << i;
        }
    }
    EXPECT_TRUE (thumbEnvelope (r, levels, 1.0f, nullptr, juce::Range<float> (7000.0f, 7400.0f)).x.empty()) << "beyond the object";
}

TEST (DrawThumbBody, AnObjectMostlyOffScreenPaintsItsShownPartAsTheWholePictureDoes)
{
    // An object 40 times wider than the picture: painted alone into a narrow image it samples
    // only its shown part, into a wide one all of it; the pixels they share are the same.
    std::vector<float> levels (256);
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = 0.5f + 0.45f * std::sin ((float) i * 0.9f);
    const juce::Colour c (0xff5468c8u);
    const int W = 16000, shownX = 7000, shownW = 400;
    for (float scale : { 1.0f, 2.0f })
    {
        const auto wide = ksmtest::ui::paintWith (W, 40, scale, [&] (juce::Graphics& g) {
            drawThumbBody (g, { 0.0f, 0.0f, (float) W, 40.0f }, levels, c, 1.0f, false, nullptr);
        });
        const auto narrow = ksmtest::ui::paintWith (shownW, 40, scale, [&] (juce::Graphics& g) {
            drawThumbBody (g, { (float) -shownX, 0.0f, (float) W, 40.0f }, levels, c, 1.0f, false, nullptr);
        });
        const int k = (int) scale;
        int differ = 0, ink = 0, worst = 0;
        for (int y = 0; y < 40 * k; ++y)
            for (int x = 0; x < shownW * k; ++x)
            {
                const auto a = narrow.getPixelAt (x, y), b = wide.getPixelAt (x + shownX * k, y);
                // Premultiplied, as painted: the straight colour of a faint pixel magnifies rounding.
                const auto pa = a.getPixelARGB(), pb = b.getPixelARGB();
                const int d = std::max ({ std::abs ((int) pa.getAlpha() - (int) pb.getAlpha()), std::abs ((int) pa.getRed() - (int) pb.getRed()),
                                          std::abs ((int) pa.getGreen() - (int) pb.getGreen()), std::abs ((int) pa.getBlue() - (int) pb.getBlue()) });
                worst = std::max (worst, d);
                differ += d > 3 ? 1 : 0;
                ink += a.getAlpha() > 0 ? 1 : 0;
            }
        EXPECT_EQ (differ, 0) << "scale " << scale << ", worst " << worst;
        EXPECT_GT (ink, 400 * k * k) << "the envelope is there";
    }
}

TEST (DrawThumbBody, APaintLooksUpOnlyTheShownPartOfALongObject)
{
    // A one-hour object in a 2 s view 900 px wide: 1.6 million pixels long, 900 on screen.
    const float length = 900.0f * 3600.0f / 2.0f;
    std::vector<float> levels (256, 0.5f);
    for (float scale : { 1.0f, 2.0f })
    {
        int lookups = 0;
        const std::function<float (float)> warp = [&lookups, length] (float x) {
            ++lookups;
            return (x + 1000.0f) / length;
        };
        ksmtest::ui::paintWith (900, 40, scale, [&] (juce::Graphics& g) {
            drawThumbBody (g, { -1000.0f, 4.0f, length, 32.0f }, levels, juce::Colour (0xff5468c8u), 1.0f, false, &warp);
        });
        EXPECT_GT (lookups, 0);
        EXPECT_LE (lookups, 2 * (int) ((900.0f + 2.0f * 9.0f) * scale) + 8) << "scale " << scale;
    }
}

TEST (PaintSunk, TheFillAndShadesScaleWithOpacity)
{
    auto draw = [] (float a) {
        return ksmtest::ui::paintWith (100, 60, 1.0f, [a] (juce::Graphics& g) { paintSunk (g, { 0, 0, 100, 60 }, a); });
    };
    const auto full = draw (1.0f), half = draw (0.5f);
    // The centre: 0.46 then 0.06 over it.
    EXPECT_NEAR (px (full, 50, 30).getAlpha(), (1.0 - (1.0 - 0.46) * (1.0 - 0.06)) * 255.0, 2.0);
    // The top shade spans 14 px at opacity 1, 7 px at 0.5.
    EXPECT_GT (px (full, 50, 12).getAlpha(), px (full, 50, 30).getAlpha() + 2);
    EXPECT_NEAR (px (full, 50, 15).getAlpha(), px (full, 50, 30).getAlpha(), 1);
    EXPECT_GT (px (half, 50, 5).getAlpha(), px (half, 50, 30).getAlpha() + 2);
    EXPECT_NEAR (px (half, 50, 8).getAlpha(), px (half, 50, 30).getAlpha(), 1);
    // Dark top edge, light bottom edge.
    EXPECT_GT (px (full, 50, 0).getAlpha(), 200);
    EXPECT_GT (px (full, 50, 59).getBrightness(), px (full, 50, 55).getBrightness());

    const auto none = draw (0.001f);
    EXPECT_EQ (px (none, 50, 30).getAlpha(), 0);
    ksmtest::ui::savePng (full, "sunk_full");
    ksmtest::ui::savePng (half, "sunk_half");
}

TEST (DrawStrip, FlatWithoutProgressElseABarInTheThemesColours)
{
    themeIndex() = 0;
    kplat::sys::ScopedManualClock clock;
    const juce::Colour flat (0xff336699u);
    // The strip shows the glided progress: a draw with progress first glides
    // its own key for ten shimmer periods, which leaves the shimmer's phase
    // where the test put it.
    auto draw = [&] (double p, float scale = 1.0f) {
        double key = p;
        for (int i = 0; p > 0.0 && i < 700; ++i)
        {
            smoothP (&key, p);
            clock.clock.advance (20);
        }
        auto img = ksmtest::ui::paintWith (3, 100, scale, [&] (juce::Graphics& g) { drawStrip (g, 100, flat, p, &key); });
        forgetSmoothP (&key);
        return img;
    };
    const auto none = draw (-1.0);
    for (int y : { 0, 50, 99 })
        EXPECT_EQ (px (none, 1, y).getARGB(), flat.getARGB());

    const auto zero = draw (0.0);
    for (int y : { 0, 50, 99 })
        EXPECT_EQ (px (zero, 1, y).getARGB(), 0x0fffffffu);

    // At 0.5 the lower half fills in the strip colours, first at the bottom.
    const auto half = draw (0.5);
    EXPECT_EQ (px (half, 1, 20).getARGB(), 0x0fffffffu);
    const auto bottom = px (half, 1, 99);
    const juce::Colour first (th().stripColours[0]);
    EXPECT_NEAR (bottom.getRed(), first.getRed(), 8);
    EXPECT_NEAR (bottom.getBlue(), first.getBlue(), 8);

    // Beyond 1 fills as 1.
    const auto over = draw (1.7), one = draw (1.0);
    for (int y = 0; y < 100; ++y)
        ASSERT_EQ (px (over, 1, y).getARGB(), px (one, 1, y).getARGB()) << y;

    // The shimmer moves with the clock and passes every 1.4 s.
    clock.clock.advance (700);
    const auto later = draw (1.0);
    clock.clock.advance (1400);
    const auto period = draw (1.0);
    bool moved = false;
    for (int y = 0; y < 100; ++y)
    {
        moved |= px (later, 1, y).getARGB() != px (one, 1, y).getARGB();
        ASSERT_EQ (px (period, 1, y).getARGB(), px (later, 1, y).getARGB()) << y;
    }
    EXPECT_TRUE (moved);
    ksmtest::ui::savePng (draw (0.6, 2.0f), "strip_60_x2");
}
} // namespace
