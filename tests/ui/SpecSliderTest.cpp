/*
 * Checks a frequency-limit slider from its numbers up to its pixels. Integer codes are turned into
 * hertz, text and track fractions and back, synthetic mouse events then drive a SpecSlider, and
 * painted images are sampled last. SliderFixture records what onChange reports, so a value that
 * changed inside the slider can be told from one that was announced. Timer steps are called by
 * hand, which keeps the animation repeatable. The language flag is global and the live-repaint
 * hook is static, so changes to them must be undone before a test ends.
 */
#include "tests/ui/UiFixture.h"

#include "base/Language.h"
#include "ui/look/SpecLimit.h"
#include "ui/look/SpecSlider.h"

namespace
{
using namespace ksm;
using ksmtest::ui::mouseAt;
using ksmtest::ui::px;

// Sets the global gEnglish for one scope: true gives English, false Russian. The old value goes
// into was before the body overwrites the flag, so nested instances unwind in the right order.
struct English
{
    explicit English (bool on) : was (gEnglish) { gEnglish = on; }
    ~English() { gEnglish = was; }
    bool was;
};

TEST (SpecLimit, CodesReadAsTextWithACommaInBothLanguages)
{
    // Fine codes mean 200 * 100^((code - 1000) / 9999) Hz. Code 3000 is therefore about 502 Hz yet
    // reads 500, and 5375 is about 1500 Hz. Codes 0 and 101 lie outside that grid and read as 20
    // kHz.
    struct Case { int code; const char* ru; const char* en; };
    const Case cases[] = { { 1000, "200 Гц", "200 Hz" },       { 5375, "1,5 кГц", "1,5 kHz" },
                           { 10999, "20 кГц", "20 kHz" },      { 10998, "20 кГц", "20 kHz" },
                           { 101, "20 кГц", "20 kHz" },        { 0, "20 кГц", "20 kHz" },
                           { 3000, "500 Гц", "500 Hz" } };
    for (const auto& c : cases)
    {
        {
            English ru (false);
            EXPECT_EQ (SpecSlider::hzText (c.code), juce::String::fromUTF8 (c.ru)) << c.code;
        }
        English en (true);
        EXPECT_EQ (SpecSlider::hzText (c.code), juce::String::fromUTF8 (c.en)) << c.code;
    }

    // Every code from 995 Hz up to 1000 Hz reads as 1000 Hz.
    English ru (false);
    for (int c = fineLimitCode (995.0); 200.0 * std::pow (100.0, (c - 1000) / 9999.0) < 1000.0; ++c)
        EXPECT_EQ (SpecSlider::hzText (c), juce::String::fromUTF8 ("1000 Гц")) << c;
    // Just below 10 kHz a code may read 10,0 kHz.
    EXPECT_EQ (SpecSlider::hzText (fineLimitCode (9990.0)), juce::String::fromUTF8 ("10,0 кГц"));
}

TEST (SpecLimit, FrequenciesOfCodesAndTheAutoPoint)
{
    EXPECT_EQ (limitAutoPoint (0.0), 1500.0);
    EXPECT_EQ (limitAutoPoint (900.0), 1500.0);
    EXPECT_EQ (limitAutoPoint (30000.0), 20000.0);
    // Zero and negative codes give 0 Hz. Codes 1 to 100 are a coarse scale from 200 Hz to 20 kHz,
    // codes from 1000 the fine one. Both 500, from the gap between them, and 20000, from past the
    // end, give the top.
    EXPECT_EQ (limitCodeHz (0, 0.0), 0.0);
    EXPECT_EQ (limitCodeHz (-5, 0.0), 0.0);
    EXPECT_NEAR (limitCodeHz (1, 0.0), 200.0, 1e-9);
    EXPECT_NEAR (limitCodeHz (100, 0.0), 20000.0, 1e-6);
    EXPECT_NEAR (limitCodeHz (500, 0.0), 20000.0, 1e-6);
    EXPECT_NEAR (limitCodeHz (1000, 0.0), 200.0, 1e-9);
    EXPECT_NEAR (limitCodeHz (20000, 0.0), 20000.0, 1e-6);
    // Auto shows the auto point on the fine grid.
    EXPECT_NEAR (limitCodeHz (101, 3000.0), 3000.0, 1.0);
    // The result is a grid frequency, not the exact auto point. A grid step is about 0.69 Hz at
    // 1500 Hz and 1.4 Hz at 3000 Hz, so rounding to the nearest code stays within the 0.5 and 1.0
    // Hz allowed.
    EXPECT_NEAR (limitCodeHz (101, 0.0), 1500.0, 0.5);
}

// Without a measured limit the track is one logarithmic line; with one, a band around 0.72 stands
// for auto. fracFor and valueAt are opposite directions of one mapping and have to be given the
// same limit to agree.
TEST (SpecLimit, TheScaleHasAnAutoZoneOnlyWithAMeasuredLimit)
{
    SpecSlider s;
    s.setSize (206, 24);
    s.autoHz = 0.0;
    // The line starts at 0.08 and gives 0.92 to the two decades up to 20 kHz: 0.08 + 0.92 *
    // log(7.5) / log(100) is about 0.4825.
    EXPECT_NEAR (s.fracFor (fineLimitCode (1500.0)), 0.4825f, 0.001f);
    EXPECT_EQ (s.fracFor (0), 0.0f);
    EXPECT_NEAR (s.fracFor (1000), 0.08f, 1e-6f);
    EXPECT_NEAR (s.fracFor (10999), 1.0f, 1e-6f);
    EXPECT_NEAR (s.fracFor (101), 1.0f, 1e-6f) << "101 reads as the coarse 100";

    s.autoHz = 3000.0;
    EXPECT_NEAR (s.fracFor (fineLimitCode (3000.0)), 0.72f, 0.001f);
    // Right of the band the scale resumes at 0.76, with 0.24 left for 3 kHz to 20 kHz, so 6000 Hz
    // lands near 0.848.
    EXPECT_NEAR (s.fracFor (fineLimitCode (6000.0)), 0.76f + 0.24f * std::log (2.0f) / std::log (20000.0f / 3000.0f), 0.002f);

    const SpecScale zone { 3000.0 }, line { 0.0 };
    EXPECT_EQ (zone.valueAt (0.02, 3000.0, 0.0), 0);
    EXPECT_EQ (zone.valueAt (0.05, 3000.0, 0.0), 1000);
    EXPECT_EQ (zone.valueAt (0.74, 3000.0, 0.0), kAutoLimitCode);
    EXPECT_EQ (line.valueAt (0.74, 1500.0, 0.0) == kAutoLimitCode, false);
    EXPECT_EQ (zone.valueAt (1.0, 3000.0, 0.0), 10999);
    // The third argument is how close to the right end a position still counts as the end: 0.99 is
    // within 0.02 of 1.0.
    EXPECT_EQ (zone.valueAt (0.99, 3000.0, 0.02), 10999);
    // None of these positions lies in the auto band, where many positions share one code and the
    // way back could not return t.
    for (double t : { 0.1, 0.3, 0.6, 0.8, 0.95 })
    {
        s.autoHz = 3000.0;
        EXPECT_NEAR (s.fracFor (zone.valueAt (t, 3000.0, 0.0)), t, 0.001) << t;
        s.autoHz = 0.0;
        const int c = line.valueAt (t, 1500.0, 0.0);
        EXPECT_GE (c, 1000);
        EXPECT_NEAR (s.fracFor (c), t, 0.001) << t;
    }
}

/** A slider 206 px wide (track length 200), ready to be pressed. */
struct SliderFixture
{
    SpecSlider s;
    std::vector<int> reported;

    // onChange captures this, so a fixture must stay at the address where it was constructed.
    explicit SliderFixture (int code, double autoHz = 0.0)
    {
        s.setSize (206, 24);
        s.code = code;
        s.autoHz = autoHz;
        s.onChange = [this] (int c) { reported.push_back (c); };
    }

    // The track begins 3 px from the left edge, so fraction 0.5 is x = 103.
    float thumbX() { return s.handleFrac() * 200.0f + 3.0f; }
    float autoX() { return s.fracFor (fineLimitCode (limitAutoPoint (s.autoHz))) * 200.0f + 3.0f; }

    void press (float x, juce::ModifierKeys mods = {}) { s.mouseDown (mouseAt (s, x, 12, mods.withFlags (juce::ModifierKeys::leftButtonModifier))); }
    void drag (float x, juce::ModifierKeys mods = {}) { s.mouseDrag (mouseAt (s, x, 12, mods.withFlags (juce::ModifierKeys::leftButtonModifier))); }
    void release (float x) { s.mouseUp (mouseAt (s, x, 12, juce::ModifierKeys::leftButtonModifier)); }

    // Runs the animation without a message loop. The cap of 2000 steps turns an animation that
    // never rests into a failed check instead of a hang.
    void settle()
    {
        for (int i = 0; i < 2000 && s.isTimerRunning(); ++i)
            s.timerCallback();
    }
};

TEST (SpecSlider, APressAwayFromTheThumbJumpsAndOneOnItDragsRelatively)
{
    {
        SliderFixture f (fineLimitCode (800.0));
        const float t0 = f.thumbX();
        f.press (t0 + 10.0f);
        EXPECT_NEAR (f.s.dragT, (t0 + 10.0f - 3.0f) / 200.0f, 1e-6f);
        f.release (t0 + 10.0f);
    }
    // k is the share of the pointer's travel that reaches the slider. A press 7.5 px away still
    // grabs the thumb at full rate; with shift or command even 40 px away starts a relative drag
    // at 0.15, where 20 px of mouse moves the position by 3 px, or 0.015.
    for (auto [offset, mods, k] : { std::tuple { 7.5f, juce::ModifierKeys(), 1.0f },
                                    std::tuple { 40.0f, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0.15f },
                                    std::tuple { 40.0f, juce::ModifierKeys (juce::ModifierKeys::commandModifier), 0.15f } })
    {
        SliderFixture f (fineLimitCode (800.0));
        const float t0 = f.thumbX(), start = f.s.thumb;
        f.press (t0 + offset, mods);
        EXPECT_FLOAT_EQ (f.s.dragT, start);
        f.drag (t0 + offset + 20.0f, mods);
        EXPECT_NEAR (f.s.dragT, start + 20.0f * k / 200.0f, 1e-6f);
        // The pointer may leave the slider: dragging is relative.
        f.drag (t0 + offset + 20.0f - 400.0f, mods);
        // At full rate 0.357 - 1.9 is held at 0. At 0.15 the result is 0.357 - 0.285, about 0.072,
        // and needs no clamping.
        EXPECT_NEAR (f.s.dragT, std::max (0.0f, start + (20.0f - 400.0f) * k / 200.0f), 1e-6f);
    }
}

// The magnet has two thresholds, so a thumb near one of them does not flicker: 5 px after locking
// is still auto, while 6 px after letting go stays free until the distance falls below 4.
TEST (SpecSlider, TheAutoPositionLocksWithinFourPixelsAndLetsGoBeyondNine)
{
    SliderFixture f (fineLimitCode (400.0));
    const float ax = f.autoX();
    f.press (ax - 30.0f); // jumps there
    EXPECT_FALSE (f.s.snapped);
    const float start = f.s.dragT * 200.0f + 3.0f;
    struct Step { float dist; bool snapped; };
    // Distances to auto of the unmagnetised position, approached from the left, then leaving right.
    const Step steps[] = { { -10, false }, { -5, false }, { -3.9f, true }, { 0, true }, { 5, true },
                           { 8.9f, true }, { 9.5f, false }, { 6, false }, { 3, true } };
    float last = start;
    for (const auto& st : steps)
    {
        // While locked, the shown position rests on auto, so last keeps the unmagnetised one and
        // the mouse moves by the difference.
        const float target = ax + st.dist;
        f.drag (f.s.lastMouseX + (target - last));
        last = target;
        EXPECT_EQ (f.s.snapped, st.snapped) << st.dist;
        if (st.snapped)
            EXPECT_EQ (f.s.code, kAutoLimitCode);
        else
            EXPECT_NE (f.s.code, kAutoLimitCode);
    }
    EXPECT_TRUE (f.reported.empty()) << "nothing is reported while dragging";
}

TEST (SpecSlider, ReleasesSnapToAutoAndToTheEndAndLeftOfTheStartSwitchOff)
{
    struct Case { float pos; int expected; };
    // Positions of the magnetised drag as fractions, without an auto zone (auto at about 0.48).
    SliderFixture probe (1000);
    const float autoFrac = probe.s.fracFor (fineLimitCode (1500.0));
    // 4.5 px is outside the drag's 4 px catch but inside the 5 px tolerance of a release, 5 / 200
    // = 0.025. 0.04 lies left of the scale's start at 0.08. The -1 marks the case whose code is
    // computed with valueAt.
    const Case cases[] = { { autoFrac + 4.5f / 200.0f, kAutoLimitCode }, { autoFrac - 4.5f / 200.0f, kAutoLimitCode },
                           { 1.0f - 4.5f / 200.0f, 10999 },                { 0.04f, 0 },
                           { 0.3f, -1 } };
    for (const auto& c : cases)
    {
        SliderFixture f (1000);
        f.press (3.0f + 0.9f * 200.0f); // far from the thumb and from auto
        // The drag state is overwritten so that the release decides from rawPos alone: an earlier
        // lock cannot choose auto, and the mouse-up at 0 does not affect the result.
        f.s.snapped = false;
        f.s.rawPos = c.pos;
        f.release (0.0f);
        if (c.expected >= 0)
            EXPECT_EQ (f.s.code, c.expected) << c.pos;
        else
            EXPECT_EQ (f.s.code, SpecScale {}.valueAt (0.3, 1500.0, 5.0 / 200.0)) << c.pos;
        ASSERT_EQ (f.reported.size(), 1u);
        EXPECT_EQ (f.reported[0], f.s.code);
    }
}

TEST (SpecSlider, ADoubleClickAlwaysReportsAutoAndAnUnchangedReleaseNothing)
{
    // The code is auto already, so this report shows that a double click calls onChange even when
    // the value stays the same.
    SliderFixture f (kAutoLimitCode, 3000.0);
    f.s.mouseDoubleClick (mouseAt (f.s, 50, 12));
    EXPECT_EQ (f.reported, std::vector<int> { kAutoLimitCode });
    EXPECT_TRUE (f.s.animating);

    SliderFixture g (fineLimitCode (800.0));
    const float x = g.thumbX();
    g.press (x);
    g.release (x);
    EXPECT_TRUE (g.reported.empty());
    EXPECT_EQ (g.s.code, fineLimitCode (800.0));

    // The second press of a double click starts no drag.
    SliderFixture h (fineLimitCode (800.0));
    h.s.mouseDown (mouseAt (h.s, 150, 12, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_FALSE (h.s.dragging);

    // A disabled slider takes no input.
    SliderFixture d (fineLimitCode (800.0));
    d.s.setEnabled (false);
    d.press (150);
    d.s.mouseDoubleClick (mouseAt (d.s, 150, 12));
    EXPECT_FALSE (d.s.dragging);
    EXPECT_TRUE (d.reported.empty());
}

TEST (SpecSlider, TheThumbAndTheReadoutGlideAndTheTimerStopsAtRest)
{
    SliderFixture f (fineLimitCode (400.0), 3000.0);
    const void* key = &f;
    f.s.liveKey = key;
    int live = 0;
    // liveRepaint is static and this lambda refers to the local live, so it must be cleared before
    // the test returns, or a later drag would call into a dead stack frame.
    SpecSlider::liveRepaint = [&] { ++live; };

    f.press (f.thumbX());
    EXPECT_EQ (SpecSlider::liveOwner, key);
    f.drag (f.s.lastMouseX + 60.0f);
    f.s.timerCallback();
    EXPECT_EQ (f.s.thumb, f.s.rawPos) << "the thumb follows a drag at once";
    EXPECT_GE (live, 1) << "the graph rows follow a drag";
    f.release (f.s.lastMouseX);
    EXPECT_EQ (SpecSlider::liveOwner, nullptr);

    f.s.code = fineLimitCode (10000.0);
    f.s.animating = true;
    const float target = f.s.fracFor (f.s.code);
    const float before = f.s.thumb;
    const double hzBefore = f.s.hzShown;
    // One step closes 30 % of the thumb's remaining distance. hzShown is multiplied by (target /
    // shown)^0.16, so it glides evenly in pitch rather than in hertz.
    f.s.timerCallback();
    EXPECT_NEAR (f.s.thumb, before + 0.3f * (target - before), 1e-5f);
    EXPECT_NEAR (f.s.hzShown, hzBefore * std::pow (limitCodeHz (f.s.code, 3000.0) / hzBefore, 0.16), 1e-6);
    f.settle();
    EXPECT_FALSE (f.s.isTimerRunning());
    EXPECT_EQ (f.s.thumb, target);
    EXPECT_EQ (f.s.dragBlend, 1.0f);
    EXPECT_NEAR (f.s.aboveAuto, 1.0f, 1e-6f) << "right of the auto zone";
    SpecSlider::liveRepaint = nullptr;
}

TEST (SpecSlider, TheReadoutNamesTheState)
{
    English ru (false);
    SliderFixture f (0, 3000.0);
    EXPECT_EQ (f.s.readoutText(), juce::String::fromUTF8 ("выкл."));
    f.s.code = fineLimitCode (1500.0);
    f.s.handleFrac();
    EXPECT_EQ (f.s.readoutText(), juce::String::fromUTF8 ("до 1,5 кГц"));
    f.s.code = kAutoLimitCode;
    f.s.handleFrac();
    EXPECT_EQ (f.s.readoutText(), juce::String::fromUTF8 ("авто 3,0 кГц"));
    f.s.summaryState = 1;
    EXPECT_EQ (f.s.readoutText(), juce::String::fromUTF8 ("не нужен"));
    f.s.summaryState = 0;
    f.s.setEnabled (false);
    EXPECT_EQ (f.s.readoutText(), juce::String::fromUTF8 ("—"));
    f.s.ghost = true;
    EXPECT_EQ (f.s.readoutText(), juce::String::fromUTF8 ("авто 3,0 кГц"));
    English en (true);
    f.s.code = 0;
    EXPECT_EQ (f.s.readoutText(), "off");
}

TEST (SpecSlider, PaintingShowsTheFillThumbAndOutlineByState)
{
    English ru (false);
    for (float scale : { 1.0f, 2.0f })
    {
        const int k = (int) scale;
        // Paints a fresh slider with the limit at 3000 Hz and saves the picture under its state
        // and scale. The sample positions below are slider pixels times k.
        auto paint = [&] (int code, bool enabled, bool ghost, const char* name)
        {
            SliderFixture f (code, 3000.0);
            f.s.setEnabled (enabled);
            f.s.ghost = ghost;
            const auto img = ksmtest::ui::paintAt (f.s, scale);
            ksmtest::ui::savePng (img, juce::String ("specslider_") + name + "_x" + juce::String (k));
            return img;
        };
        const auto off = paint (0, true, false, "off");
        const auto on = paint (fineLimitCode (8000.0), true, false, "8k");
        const auto autoOn = paint (kAutoLimitCode, true, false, "auto");
        const auto disabled = paint (fineLimitCode (8000.0), false, false, "disabled");
        const auto ghost = paint (fineLimitCode (8000.0), false, true, "ghost");

        // Off: no fill and no thumb; the pill keeps its dark base and grey outline.
        const auto base = px (off, 120 * k, 12 * k);
        EXPECT_LT (base.getBrightness(), 0.25f);
        EXPECT_NEAR (px (off, 103 * k, 3 * k).getRed(), 0x6e, 24);
        // On: the fill is bright left of the thumb, the outline takes the accent.
        EXPECT_GT (px (on, 120 * k, 16 * k).getBrightness(), base.getBrightness() + 0.2f);
        EXPECT_GT (px (on, 103 * k, 3 * k).getBlue(), px (on, 103 * k, 3 * k).getRed());
        // Disabled: grey outline, no fill.
        EXPECT_LT (px (disabled, 120 * k, 16 * k).getBrightness(), 0.3f);
        // Ghost: the active look at 38 %.
        EXPECT_NEAR (px (ghost, 60 * k, 12 * k).getAlpha(), 0.38f * 255.0f, 6.0f);
        // Both pictures come from a disabled slider at 8 kHz; only the ghost flag differs.
        EXPECT_GT (px (ghost, 120 * k, 16 * k).getBrightness(), px (disabled, 120 * k, 16 * k).getBrightness());
        // Auto at 3 kHz: the thumb sits at 0.72, so the fill ends there.
        const int thumbX = (int) (0.72f * 204.0f + 1.0f);
        EXPECT_GT (px (autoOn, (thumbX - 30) * k, 16 * k).getBrightness(), px (autoOn, (thumbX + 30) * k, 16 * k).getBrightness());
    }
}

TEST (SpecSlider, TabularDigitsTakeEqualCellsAndShrinkToFit)
{
    const juce::Font font (12.0f, juce::Font::bold);
    // 200 px is ample, so cells keep their natural widths: digits share the width of the widest
    // one and the comma keeps its own.
    const auto ones = tabularCells (font, "11,1", 200.0f), eights = tabularCells (font, "88,8", 200.0f);
    ASSERT_EQ (ones.size(), 4u);
    EXPECT_EQ (ones[0], eights[0]);
    EXPECT_EQ (ones[3], eights[3]);
    EXPECT_FLOAT_EQ (ones[2], font.getStringWidthFloat (","));
    float widest = 0.0f;
    for (auto d : juce::String ("0123456789"))
        widest = std::max (widest, font.getStringWidthFloat (juce::String::charToString (d)));
    EXPECT_FLOAT_EQ (ones[0], widest);

    // Five bold digits need more than 10 px, so the cells shrink until they add up to the width
    // given.
    const auto squeezed = tabularCells (font, "12345", 10.0f);
    float sum = 0.0f;
    for (auto w : squeezed)
        sum += w;
    EXPECT_NEAR (sum, 10.0f, 1e-4f);
}
} // namespace
