/*
 * Checks the drift graph: value lookup in a delay curve, the caption chosen for a note, and the
 * painted row. The picture tests build a track, paint it into an off-screen image through one
 * helper, then read brightness or exact colour at pixels worked out from the plot's geometry. The
 * play position and the theme are shared global state, so each picture test resets them before
 * painting. The last test also compares its image with a reference.
 */
#include "tests/ui/TextFixtures.h"
#include "tests/ui/UiFixture.h"

#include "ui/Globals.h"
#include "ui/look/Theme.h"
#include "ui/rows/DynGraph.h"

namespace
{
using namespace ksm;
using namespace ksmtest::ui;

/** A drummer's room mic drifting against the kit over two glued pieces of
    one take and a third object without a curve. */
TrackState driftingRoom()
{
    // Curve values are offsets on top of appliedDelay: 30 - 6 = 24 samples is the lowest total and
    // 30 + 12 = 42 the highest. The objects cover 0 .. 20, 20 .. 35 and 36 .. 40 s, so the time
    // axis spans 40 s. Changing any of these moves the pixel positions the tests below rely on.
    TrackState t;
    t.name = "Room";
    t.sampleRate = 48000.0;
    auto a = object ("Room take · склеено", 0.0, 20.0);
    a.appliedDelay = 30.0;
    a.dynTimes = { 0.5f, 5.0f, 10.0f, 15.0f, 19.5f };
    a.dynDelays = { -6.0f, -2.0f, 3.0f, 8.0f, 10.0f };
    a.dynGateNote = "measured";
    auto b = object ("Room take", 20.0, 15.0);
    b.appliedDelay = 30.0;
    b.dynTimes = { 20.5f, 27.0f, 34.5f };
    b.dynDelays = { 10.0f, 12.0f, 9.0f };
    b.dynGateNote = "too few points, static kept";
    auto c = object ("Fill", 36.0, 4.0);
    c.appliedDelay = 31.0;
    c.dynGateNote = "no coverage";
    t.rows = { a, b, c };
    t.objectCount = 3;
    return t;
}

// With the default t0 = 0 and t1 = -1 the end lies before the start, and the row shows the track's
// whole time range. A hoverX of -1 means no pointer.
juce::Image dynPicture (const TrackState& t, int hoverX, int width = 900, int height = 160, double t0 = 0.0,
                        double t1 = -1.0)
{
    return paintWith (width, height, 1.0f, [&] (juce::Graphics& g)
                      {
                          // An opaque background gives a defined brightness to pixels the row
                          // leaves alone or covers only partly.
                          g.fillAll (juce::Colour (0xff1c2230u));
                          paintDynRow (g, t, false, hoverX, width, height, t0, t1);
                      });
}

// Counts pixels strictly brighter than level, so a result of 0 means no light text or line reaches
// into the rectangle.
int brightIn (const juce::Image& img, juce::Rectangle<int> r, float level = 0.6f)
{
    int n = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            n += px (img, x, y).getPerceivedBrightness() > level ? 1 : 0;
    return n;
}

// Puts the shared play position and theme into a known state, and clears the play position again
// when the test's scope ends, even if a failed ASSERT leaves it early.
struct Reset
{
    Reset()
    {
        gPlaySec = -1.0;
        resetThemeIndex();
    }
    ~Reset() { gPlaySec = -1.0; }
};

TEST (DynGraph, CurveValueBetweenKnots)
{
    // Two knots share time 2, which makes a jump: 1.5 gives 10 + 0.5 * 10 = 15, exactly 2 already
    // takes the later value 50, and 3 gives 50 - 0.5 * 20 = 40. Before the first and after the
    // last knot the end values hold.
    const std::vector<float> times { 1.0f, 2.0f, 2.0f, 4.0f }, values { 10.0f, 20.0f, 50.0f, 30.0f };
    const std::pair<double, float> cases[] = { { 0.0, 10.0f }, { 1.0, 10.0f }, { 1.5, 15.0f }, { 2.0, 50.0f },
                                               { 3.0, 40.0f }, { 4.0, 30.0f }, { 9.0, 30.0f } };
    for (const auto& [t, v] : cases)
        EXPECT_FLOAT_EQ (dynAt (times, values, t), v) << t;

    // An empty curve gives 0, and a single knot holds its value on both sides.
    EXPECT_EQ (dynAt ({}, {}, 1.0), 0.0f);
    EXPECT_EQ (dynAt ({ 3.0f }, { 7.0f }, -5.0), 7.0f);
    EXPECT_EQ (dynAt ({ 3.0f }, { 7.0f }, 50.0), 7.0f);
    // Two knots at one time: the earlier one's value.
    EXPECT_EQ (dynAt ({ 0.0f, 1.0f, 1.0f, 2.0f }, { 0.0f, 5.0f, 9.0f, 9.0f }, 0.9999999), 4.9999995f);
    EXPECT_EQ (dynAt ({ 0.0f, 1.0f, 1.0f }, { 0.0f, 5.0f, 9.0f }, 1.0), 9.0f) << "at the last time, the last value";
}

TEST (DynGraph, NotesBecomeCaptions)
{
    // false selects Russian and true English. A note without a known keyword, such as "no
    // coverage", passes through untranslated.
    Language ru (false);
    EXPECT_EQ (dynNoteCaption ("too few points, static kept"), u8 ("мало точек"));
    EXPECT_EQ (dynNoteCaption ("measured; slow wander"), u8 ("по измерениям")) << "the first keyword of the list";
    EXPECT_EQ (dynNoteCaption ("no coverage"), "no coverage");
    EXPECT_EQ (dynNoteCaption (""), "");
    Language en (true);
    EXPECT_EQ (dynNoteCaption ("within noise"), "file noise — a straight line");
}

TEST (DynGraph, NarrowRowPaintsOnlyItsBackground)
{
    Reset reset;
    // The plot starts at x 94 and ends 16 px before the right edge, so a width of 55 leaves it no
    // room, pointer or not.
    const auto img = dynPicture (driftingRoom(), 20, 55);
    const auto bg = px (img, 0, 0);
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            ASSERT_EQ (px (img, x, y), bg) << x << "," << y;
}

TEST (DynGraph, TrackWithoutObjectsSaysSoAndDrawsNoAxes)
{
    Reset reset;
    Language ru (false);
    const auto img = dynPicture (TrackState(), -1);
    EXPECT_GT (brightIn (img, { 300, 91, 380, 18 }), 30) << "\"Объектов на дорожке нет\"";
    EXPECT_EQ (brightIn (img, { 8, 66, 78, 16 }), 0) << "no axis caption";
    EXPECT_EQ (brightIn (img, { 94, 136, 800, 18 }), 0) << "no time labels";
}

TEST (DynGraph, NoFirstTimeLabelAndTheLastEndsAtTheRightEdge)
{
    Reset reset;
    auto t = driftingRoom();
    const auto img = dynPicture (t, -1);
    const int H = 160;
    // The delay grid's lowest label ends at x 84 and y 142; the first time label would lie around x 94.
    EXPECT_EQ (brightIn (img, { 86, 143, 30, 10 }), 0) << "the label of the first line never shows";
    // 10 s lies at 94 + 10 * 790 / 40 = 291.5, inside this rectangle.
    EXPECT_GT (brightIn (img, { 270, H - 24, 60, 18 }), 10) << "the second one does";
    EXPECT_GT (brightIn (img, { 820, H - 24, 64, 18 }), 10);
    EXPECT_EQ (brightIn (img, { 885, H - 24, 15, 18 }), 0) << "ends at W - 16";
}

TEST (DynGraph, UnheardTimeIsDarkened)
{
    Reset reset;
    auto t = driftingRoom();
    const auto lit = dynPicture (t, -1);
    t.heardPartial = true;
    const auto dark = dynPicture (t, -1);
    EXPECT_LT (px (dark, 600, 120).getPerceivedBrightness() + 0.02f, px (lit, 600, 120).getPerceivedBrightness())
        << "no spans: the whole plot";
    // The spans are deliberately out of order. Together they leave 12 .. 18 s and everything after
    // 30 s unheard.
    t.heardSpans = { { 18.0, 30.0 }, { 0.0, 10.0 }, { 10.0, 12.0 } };
    const auto some = dynPicture (t, -1);
    // 40 s over 790 px: 5 s lies at x 193, 15 s at x 390, 35 s at x 785.
    EXPECT_EQ (px (some, 193, 120), px (lit, 193, 120)) << "touching spans leave no gap";
    EXPECT_LT (px (some, 390, 120).getPerceivedBrightness() + 0.02f, px (lit, 390, 120).getPerceivedBrightness());
    EXPECT_LT (px (some, 785, 120).getPerceivedBrightness() + 0.02f, px (lit, 785, 120).getPerceivedBrightness());
}

TEST (DynGraph, PointerWithoutACurveDrawsItsLineOnly)
{
    Reset reset;
    TrackState t;
    t.rows = { object ("Fill", 0.0, 10.0) };
    const auto plain = dynPicture (t, -1);
    const auto hovered = dynPicture (t, 400);
    EXPECT_GT (px (hovered, 400, 120).getPerceivedBrightness(), px (plain, 400, 120).getPerceivedBrightness() + 0.1f);
    EXPECT_EQ (px (hovered, 430, 77), px (plain, 430, 77)) << "no read-out box";
}

TEST (DynGraph, DynamicsPictureShowsCurvesPlayPositionAndReadouts)
{
    Reset reset;
    Language en (true);
    gPlaySec = 10.0;
    auto t = driftingRoom();
    t.heardPartial = true;
    t.heardSpans = { { 0.0, 30.0 } };
    const int hover = 600;
    const auto img = dynPicture (t, hover);
    savePng (img, "dynamics-row");

    // Delays run from 24 to 42 samples: padded 2.16 each side, over y 134 .. 64.
    auto yOf = [] (double d) { return 134.0 - (d - (24.0 - 2.16)) * 70.0 / (18.0 + 4.32); };
    auto xOf = [] (double s) { return 94.0 + s * 790.0 / 40.0; };
    // The curve's core is platinum mixed toward white.
    juce::Colour core;
    // At 5 s the total is 30 - 2 = 28 samples, about y 115. Searching two rows either way allows
    // for antialiasing; core starts as transparent black with brightness 0, so the brightest pixel
    // wins.
    for (int y = juce::roundToInt (yOf (28.0)) - 2; y <= juce::roundToInt (yOf (28.0)) + 2; ++y)
        if (px (img, (int) xOf (5.0), y).getPerceivedBrightness() > core.getPerceivedBrightness())
            core = px (img, (int) xOf (5.0), y);
    EXPECT_GT (core.getPerceivedBrightness(), 0.75f) << core.toDisplayString (true);
    EXPECT_GT (core.getRed(), core.getBlue());
    // The play position's line and its dot on the curve at 10 s (33 samples).
    EXPECT_GT (px (img, (int) xOf (10.0), 70).getPerceivedBrightness(), 0.4f);
    // 33 is the middle of the padded range 21.84 .. 44.16, so the dot sits at y 99. Both alphas
    // are set to 255 to compare only red, green and blue.
    const auto dot = px (img, (int) xOf (10.0), juce::roundToInt (yOf (33.0)));
    EXPECT_EQ (dot.withAlpha ((juce::uint8) 255), juce::Colour (th().accentColour).withAlpha ((juce::uint8) 255));
    // The pointer's read-out box sits right of the pointer.
    EXPECT_GT (brightIn (img, { hover + 10, 70, 120, 14 }), 20);
    // Time not heard (30 .. 40 s) is dark; heard time is not.
    EXPECT_LT (px (img, (int) xOf (37.0), 100).getPerceivedBrightness(),
               px (img, (int) xOf (25.0), 100).getPerceivedBrightness());
    expectLikeReference (img, "dynamics-row", 12);
}
} // namespace
