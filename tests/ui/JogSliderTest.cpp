/*
 * Drives JogSlider with made-up mouse and wheel events and checks the value it lands on, then
 * checks how KnobLF paints and lays out sliders. JogFixture joins the two: it attaches the look to
 * a slider, counts value changes and turns a distance in pixels into a press, a drag and a
 * release. Most painting tests call the look's drawing methods directly and read pixels back. They
 * lean on two kinds of kept state: the drum image held by each look, and the stone texture, which
 * is static and outlives a single test.
 */
#include "tests/ui/UiFixture.h"

#include "ui/look/JogSlider.h"
#include "ui/look/KnobLF.h"

namespace
{
using namespace ksm;
using ksmtest::ui::mouseAt;
using ksmtest::ui::px;
using ksmtest::ui::wheel;

struct JogFixture
{
    JogSlider s;
    KnobLF look;
    int changes = 0;

    JogFixture (double lo = -960.0, double hi = 960.0)
    {
        s.setSize (200, 40);
        // An interval of 0 means the framework does no snapping, so any rounding seen in the tests
        // is the slider's own.
        s.setRange (lo, hi, 0.0);
        s.setLookAndFeel (&look);
        s.onValueChange = [this] { ++changes; };
    }
    // Members go in reverse order, so the look is destroyed before the slider. The slider has to
    // let go of it first or it would be left pointing at a dead look.
    ~JogFixture() { s.setLookAndFeel (nullptr); }

    // Presses at x = 100 and moves by dx in a single drag event. The release is at the same spot
    // as the drag, so it adds no distance, and the target may lie far outside the slider.
    void jog (int dx, juce::ModifierKeys mods = {})
    {
        const auto m = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
        s.mouseDown (mouseAt (s, 100, 20, m));
        s.mouseDrag (mouseAt (s, 100.0f + (float) dx, 20, m));
        s.mouseUp (mouseAt (s, 100.0f + (float) dx, 20, m));
    }
};

// The grid is hundredths. The tolerance applies after scaling by 100, so it allows an error of
// 1e-9 in the value itself.
bool onGrid (double v) { return std::abs (v * 100.0 - std::round (v * 100.0)) < 1e-7; }

TEST (JogSlider, TenPixelsTurnTheValueByFourOrByAFifthWithShift)
{
    // The rate is 0.4 for each pixel and 0.02 with Shift: 10 pixels give 4.0 or 0.2, and 3 pixels
    // with Shift give 0.06. Alt leaves the rate alone.
    struct Case { int dx; juce::ModifierKeys mods; double delta; };
    const Case cases[] = { { 10, {}, 4.0 }, { -10, {}, -4.0 }, { 10, juce::ModifierKeys::shiftModifier, 0.2 },
                           { 10, juce::ModifierKeys::altModifier, 4.0 },
                           { 3, juce::ModifierKeys::shiftModifier, 0.06 } };
    for (const auto& c : cases)
    {
        JogFixture f;
        // Set silently, so the counter is still 0 when the drag begins and the one change expected
        // below belongs to the drag.
        f.s.setValue (1.23, juce::dontSendNotification);
        f.jog (c.dx, c.mods);
        EXPECT_NEAR (f.s.getValue(), 1.23 + c.delta, 1e-9) << c.dx;
        EXPECT_TRUE (onGrid (f.s.getValue()));
        EXPECT_EQ (f.changes, 1);
        EXPECT_FALSE (f.s.jogging);
    }

    // Off the grid to start with: the first step lands on it.
    JogFixture f;
    f.s.setValue (0.123, juce::dontSendNotification);
    f.jog (1);
    // 0.123 plus one pixel's 0.4 is 0.523, which rounds to 0.52. It is the sum that is rounded,
    // not just the step.
    EXPECT_NEAR (f.s.getValue(), 0.52, 1e-12);
    EXPECT_TRUE (onGrid (f.s.getValue()));
    // And the range holds.
    f.jog (100000);
    // 100000 pixels would add 40000, so the value stops at the upper end exactly.
    EXPECT_EQ (f.s.getValue(), 960.0);
}

TEST (JogSlider, ControlOrTheRightButtonGetTheFrameworksPress)
{
    for (auto mods : { juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier),
                       juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier) })
    {
        JogFixture f;
        f.s.mouseDown (mouseAt (f.s, 100, 20, mods));
        EXPECT_FALSE (f.s.jogging);
        f.s.mouseUp (mouseAt (f.s, 100, 20, mods));
    }
    JogFixture f;
    // A disabled slider must refuse even the plain left press that would otherwise start a jog.
    f.s.setEnabled (false);
    f.s.mouseDown (mouseAt (f.s, 100, 20, juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE (f.s.jogging);
}

TEST (JogSlider, WheelStepsAreHalfASampleAndGrowWithLargeDeltas)
{
    // A delta of 0.12 is worth one step of 0.5 and 0.36 is worth three, so 1.5. A smaller one such
    // as 0.05 still gives a whole step, but zero gives none. Shift makes the step ten times finer.
    // The larger of the two axes wins and keeps its sign: dx of -0.36 beats dy of 0.05 and gives
    // -1.5.
    struct Case { float dy, dx; bool shift; double delta; };
    const Case cases[] = { { 0.12f, 0, false, 0.5 }, { 0.05f, 0, false, 0.5 }, { 0.36f, 0, false, 1.5 },
                           { -0.12f, 0, false, -0.5 }, { 0.12f, 0, true, 0.05 }, { 0.05f, -0.36f, false, -1.5 },
                           { 0.0f, 0.0f, false, 0.0 } };
    for (const auto& c : cases)
    {
        JogFixture f;
        ksmtest::ui::ScopedHover over (&f.s);
        // The held button takes the place of keyboard focus, which this slider does not have as it
        // is in no window.
        auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        if (c.shift)
            mods = mods.withFlags (juce::ModifierKeys::shiftModifier);
        f.s.mouseWheelMove (mouseAt (f.s, 100, 20, mods), wheel (c.dy, false, false, c.dx));
        EXPECT_NEAR (f.s.getValue(), c.delta, 1e-9) << c.dy << " " << c.dx;
    }

    // Not over the slider, or neither a button held nor focus: the wheel goes on to the parent.
    JogFixture f;
    // Each of the two calls lacks one condition: here the button is held but the pointer is not
    // over the slider, below it is over the slider but no button is held.
    f.s.mouseWheelMove (mouseAt (f.s, 100, 20, juce::ModifierKeys::leftButtonModifier), wheel (0.12f));
    EXPECT_EQ (f.s.getValue(), 0.0);
    ksmtest::ui::ScopedHover over (&f.s);
    f.s.mouseWheelMove (mouseAt (f.s, 100, 20), wheel (0.12f));
    EXPECT_EQ (f.s.getValue(), 0.0);
}

TEST (JogSlider, ADoubleClickSetsZeroOrTheNearestEnd)
{
    struct Case { double lo, hi, start, expected; };
    // The target is 0 limited to the range: 5 to 10 gives 5, and -10 to -5 gives -5.
    const Case cases[] = { { -960, 960, 12.34, 0 }, { 5, 10, 7, 5 }, { -10, -5, -7, -5 } };
    for (const auto& c : cases)
    {
        JogFixture f (c.lo, c.hi);
        f.s.setValue (c.start, juce::dontSendNotification);
        f.s.mouseDoubleClick (mouseAt (f.s, 100, 20));
        EXPECT_EQ (f.s.getValue(), c.expected);
    }
}

/** Rows of the bar: the first and last rows whose middle pixel is opaque. */
std::pair<int, int> barRows (const juce::Image& img)
{
    // Both stay at -1 when no row qualifies. Only full opacity counts, so half-transparent edge
    // rows are left out.
    int first = -1, last = -1;
    for (int y = 0; y < img.getHeight(); ++y)
        if (img.getPixelAt (img.getWidth() / 2, y).getAlpha() == 255)
        {
            if (first < 0)
                first = y;
            last = y;
        }
    return { first, last };
}

TEST (KnobLF, TheBarIs32PixelsAtFourOr16AtTwelve)
{
    struct Case { int height, top, bar; };
    // In every case the bar is centred on row 20, whatever the slider's height: 4 + 16, 12 + 8 and
    // 9 + 11 all make 20. At height 20 it therefore ends at row 28, below the slider.
    const Case cases[] = { { 40, 4, 32 }, { 20, 12, 16 }, { 60, 4, 32 }, { 30, 9, 22 } };
    for (const auto& c : cases)
    {
        KnobLF look;
        juce::Slider slider;
        slider.setRange (-960, 960);
        for (float scale : { 1.0f, 2.0f })
        {
            // Painted into a taller picture: below 40 px the bar reaches past the slider.
            const auto img = ksmtest::ui::paintWith (200, 48, scale, [&] (juce::Graphics& g) {
                look.drawLinearSlider (g, 0, 0, 200, c.height, 0, 0, 0, juce::Slider::LinearHorizontal, slider);
            });
            const int k = (int) scale;
            const auto [first, last] = barRows (img);
            EXPECT_EQ (first, c.top * k) << c.height;
            // The last row is inclusive, hence the -1: height 20 at scale 2 gives (12 + 16) * 2 -
            // 1 = 55.
            EXPECT_EQ (last, (c.top + c.bar) * k - 1) << c.height;
            // The drum image is kept in physical pixels, so it grows with the scale. Its logical
            // width is 194 for a slider 200 wide.
            EXPECT_EQ (look.drumImage.getWidth(), 194 * k);
            EXPECT_EQ (look.drumImage.getHeight(), c.bar * k);
            ksmtest::ui::savePng (img, "jog_h" + juce::String (c.height) + "_x" + juce::String (k));
        }
    }
}

TEST (KnobLF, TheStoneUnderTheMiddleFollowsThePointerPixelForPixel)
{
    KnobLF look;
    // A turn of 4.0 (10 px of jog) moves the drum's middle by 10 logical pixels.
    look.renderDrum (194.0f, 32.0f, 1.0f, 0.0);
    // A juce::Image shares its pixels when assigned, and the next render draws into the same
    // image. Only a real copy keeps the first picture.
    const auto before = look.drumImage.createCopy();
    look.renderDrum (194.0f, 32.0f, 1.0f, 4.0);
    const auto& after = look.drumImage;
    double same = 0.0, shifted = 0.0;
    // Stays near the middle column, 97 of 194, and away from the top and bottom rows, because the
    // shift is expected to be pixel for pixel only there.
    for (int y = 4; y < 28; ++y)
        for (int x = 90; x < 100; ++x)
        {
            auto diff = [] (juce::Colour a, juce::Colour b) { return std::abs (a.getBrightness() - b.getBrightness()); };
            same += diff (before.getPixelAt (x, y), after.getPixelAt (x, y));
            shifted += diff (before.getPixelAt (x + 10, y), after.getPixelAt (x, y));
        }
    // A ratio is used instead of equality: the shifted comparison has to fit much better than the
    // unshifted one, though not perfectly.
    EXPECT_LT (shifted, same * 0.35);

    // The image is reused while its size stays.
    const auto* data = look.drumImage.getPixelData();
    // The pointer identifies the pixel storage. A new value at the same size must draw into it
    // again, while the change of height from 32 to 16 needs new storage.
    look.renderDrum (194.0f, 32.0f, 1.0f, 1.0);
    EXPECT_EQ (look.drumImage.getPixelData(), data);
    look.renderDrum (194.0f, 16.0f, 1.0f, 1.0);
    EXPECT_NE (look.drumImage.getPixelData(), data);
}

TEST (KnobLF, TheStoneIsBuiltOnceDeepBlueWithPaleVeinsAndGoldAndRepeatsAcrossOneTurn)
{
    // The texture may already have been built by an earlier test. Dropping it makes this test see
    // a fresh build in any test order.
    KnobLF::resetLapisTexture();
    const auto& a = KnobLF::lapisTexture();
    // Equal addresses show that the second call returned the kept texture and did not build
    // another.
    EXPECT_EQ (&a, &KnobLF::lapisTexture());
    EXPECT_EQ (a.getWidth(), 1024);
    EXPECT_EQ (a.getHeight(), 112);
    EXPECT_EQ (a.getFormat(), juce::Image::RGB);

    int blue = 0, pale = 0, gold = 0;
    std::vector<float> seam, inner;
    for (int y = 0; y < 112; ++y)
    {
        for (int x = 0; x < 1024; ++x)
        {
            const auto c = a.getPixelAt (x, y);
            blue += c.getBlue() > c.getRed() + 40 ? 1 : 0;
            pale += c.getBrightness() > 0.5f && c.getSaturation() < 0.5f ? 1 : 0;
            gold += c.getRed() > 180 && c.getBlue() < c.getRed() - 60 ? 1 : 0;
        }
        // Columns 1023 and 0 become neighbours when the texture wraps. The ordinary neighbours 511
        // and 512 give the measure to compare them with.
        seam.push_back (std::abs (a.getPixelAt (1023, y).getBrightness() - a.getPixelAt (0, y).getBrightness()));
        inner.push_back (std::abs (a.getPixelAt (511, y).getBrightness() - a.getPixelAt (512, y).getBrightness()));
    }
    // 60 percent of the 114688 pixels, that is more than 68812.
    EXPECT_GT (blue, 1024 * 112 * 6 / 10);
    EXPECT_GT (pale, 200);
    EXPECT_GT (gold, 200);
    // Across the seam the stone is about as continuous as between any two columns.
    std::nth_element (seam.begin(), seam.begin() + 56, seam.end());
    std::nth_element (inner.begin(), inner.begin() + 56, inner.end());
    // Index 56 of 112 sorted values is the median, so a few rows with a vein right at the seam do
    // not decide the result. The added 0.01 keeps the limit above zero when the inner columns
    // hardly differ.
    EXPECT_LT (seam[56], 3.0f * inner[56] + 0.01f);

    // A second build must give the same stone, since the reference pictures depend on it. The
    // steps of 7 and 13 compare 16 rows by 79 columns instead of every pixel.
    const auto b = KnobLF::buildLapisTexture();
    for (int y = 0; y < 112; y += 7)
        for (int x = 0; x < 1024; x += 13)
            ASSERT_EQ (a.getPixelAt (x, y).getARGB(), b.getPixelAt (x, y).getARGB());
    ksmtest::ui::savePng (a, "lapis_texture");
}

TEST (KnobLF, TheDrumMatchesItsReferenceAtEveryScale)
{
    for (float scale : { 1.0f, 2.0f })
        for (bool hover : { false, true })
        {
            JogFixture f;
            f.s.setValue (123.45, juce::dontSendNotification);
            ksmtest::ui::ScopedHover h (hover ? &f.s : nullptr);
            const auto img = ksmtest::ui::paintAt (f.s, scale);
            const juce::String name = juce::String ("drum") + (hover ? "_hover" : "") + "_x" + juce::String ((int) scale);
            // Saved before the comparison, so the picture is there to look at when the comparison
            // fails.
            ksmtest::ui::savePng (img, name);
            ksmtest::ui::expectLikeReference (img, name);
        }
}

TEST (KnobLF, TheTextBoxAndLayout)
{
    KnobLF look;
    juce::Slider s (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    s.setLookAndFeel (&look);
    s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 80, 30);
    s.setSize (200, 48);
    const auto layout = look.getSliderLayout (s);
    EXPECT_EQ (layout.textBoxBounds.getY(), 0);
    // The box is 40 high in a slider of 48, in line with the bar, which is centred on row 20.
    EXPECT_EQ (layout.textBoxBounds.getHeight(), 40);
    EXPECT_EQ (layout.textBoxBounds.getWidth(), 80);
    // 200 less the 80 of the box leaves 120, and a gap of 4 makes it 116.
    EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (0, 0, 116, 48));
    s.setSize (100, 20);
    // At a width of 100 the same sum would leave only 16, yet the strip keeps 40.
    EXPECT_EQ (look.getSliderLayout (s).sliderBounds, juce::Rectangle<int> (0, 0, 40, 20));

    // The look hands over a newly made label that the caller owns, so it is held in a unique_ptr.
    std::unique_ptr<juce::Label> box (look.createSliderTextBox (s));
    EXPECT_EQ (box->getFont().getHeight(), 18.0f);
    EXPECT_TRUE (box->getFont().isBold());
    EXPECT_EQ (box->findColour (juce::Label::textColourId).getARGB(), 0xffeaf8ffu);
    EXPECT_EQ (box->findColour (juce::Label::outlineWhenEditingColourId), look.accent);
    EXPECT_EQ (box->findColour (juce::Label::backgroundWhenEditingColourId).getARGB(), 0xff1b2230u);
    EXPECT_TRUE (box->getJustificationType() == juce::Justification::centredLeft);
    box->showEditor(); // the editor takes the label's colours
    ASSERT_NE (box->getCurrentTextEditor(), nullptr);
    EXPECT_EQ (box->getCurrentTextEditor()->findColour (juce::TextEditor::highlightColourId), look.accent.withAlpha ((juce::uint8) 0x66));
    EXPECT_EQ (box->getCurrentTextEditor()->findColour (juce::TextEditor::backgroundColourId).getARGB(), 0xff1b2230u);
    box->hideEditor (true);
    s.setLookAndFeel (nullptr);

    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    std::unique_ptr<juce::Label> knobBox (look.createSliderTextBox (knob));
    EXPECT_EQ (knobBox->findColour (juce::Label::textColourId).getARGB(), 0xfff4eef3u);
}

TEST (KnobLF, TheRotaryKnobShowsItsValueArcInTheAccent)
{
    KnobLF look;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // The track runs clockwise over 270 degrees, from 1.25 pi to 2.75 pi. Its middle, 2 pi, points
    // straight up, which is where position 0.5 lies.
    const float s0 = juce::MathConstants<float>::pi * 1.25f, s1 = juce::MathConstants<float>::pi * 2.75f;
    for (float scale : { 1.0f, 2.0f })
    {
        const int k = (int) scale;
        auto draw = [&] (float p) {
            return ksmtest::ui::paintWith (60, 60, scale, [&] (juce::Graphics& g) { look.drawRotarySlider (g, 0, 0, 60, 60, p, s0, s1, knob); });
        };
        const auto centred = draw (0.5f), right = draw (1.0f);
        // At the top of the track, right of the middle: the value arc in the accent only when turned.
        const auto arcPoint = [&] (const juce::Image& img) {
            // 2.3 pi is 54 degrees right of the top, so a turn to 1.0 passes it and 0.5 does not
            // reach it. With a radius of 27 the point is about (51.8, 14.1), which is pixel (51,
            // 14) at scale 1 and (103, 28) at scale 2.
            const float a = juce::MathConstants<float>::pi * 2.3f, rho = 29.5f - 2.5f;
            return img.getPixelAt ((int) ((30.0f + rho * std::sin (a)) * k), (int) ((30.0f - rho * std::cos (a)) * k));
        };
        EXPECT_GT (arcPoint (right).getBlue(), 200);
        EXPECT_LT (arcPoint (centred).getBlue(), 120);
        ksmtest::ui::savePng (right, "rotary_x" + juce::String (k));
    }
}
} // namespace
