// The delay readout: its text, drag and wheel arithmetic, the wheel's focus
// window on the clock seam, reset, tooltip and plate; and the shared name
// drawing of the rows.
#include "tests/ui/TextFixtures.h"
#include "tests/ui/UiFixture.h"

#include "platform/sys/Seams.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/DelayTablo.h"
#include "ui/SmoothProgress.h"
#include "ui/WorkBar.h"
#include "ui/rows/RowMenu.h"
#include "ui/look/SpecSlider.h"
#include "ui/rows/RowPaint.h"

namespace
{
using namespace ksmtest::ui;

/** A readout whose keyboard focus a test decides (headless, nothing can hold it). */
struct FocusTablo : ksm::DelayTablo
{
    bool focused = false;
    bool ownsFocus() const override { return focused; }
};

// Builds a drag step at height y, which may lie far outside the component. The press position (10,
// 16) matches where the drag test presses. Both time stamps are a default juce::Time, so no real
// clock enters the event.
juce::MouseEvent dragEvent (juce::Component& c, float y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const juce::Point<float> p (10.0f, y);
    const juce::Time now;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             now, { 10.0f, 16.0f }, now, 1, true);
}

TEST (DelayTablo, TheTextHasThreeDecimalsACommaAndATrueMinus)
{
    // -7 samples at 44.1 kHz are -0.1587 ms and round to 0,159. A value that rounds to zero loses
    // its minus, as -0.0004 ms does. The text stops at 99,999 on both sides; -99.9996 ms would
    // otherwise round to 100,000. The literals are split after the minus because a hex escape
    // would swallow the digits that follow it.
    const struct
    {
        double samples, rate;
        const char* ru;
    } cases[] = {
        { 48.0, 48000.0, "1,000 мс" },
        { -7.0, 44100.0, "\xe2\x88\x92" "0,159 мс" },
        { -0.01, 48000.0, "0,000 мс" },
        { -0.0004 * 48.0, 48000.0, "0,000 мс" },
        { -99.9996 * 48.0, 48000.0, "\xe2\x88\x92" "99,999 мс" },
        { 120.0 * 48.0, 48000.0, "99,999 мс" },
    };
    {
        Language ru (false);
        for (const auto& c : cases)
            EXPECT_EQ (ksm::DelayTablo::text (c.samples, c.rate), u8 (c.ru)) << c.samples;
    }
    // num and msT switch their separator with the language; this text does not.
    Language en (true);
    EXPECT_EQ (ksm::DelayTablo::text (48.0, 48000.0), "1,000 ms") << "the comma stays in English";
}

TEST (DelayTablo, DragStepsAreFourSamplesPerTenPixelsAndStopAtTheRange)
{
    ksm::DelayTablo t;
    std::vector<float> sent;
    t.onChange = [&] (float v) { sent.push_back (v); };
    t.setBounds (0, 0, 100, 32);
    t.mouseDown (mouseAt (t, 10, 16, juce::ModifierKeys::leftButtonModifier));
    ASSERT_TRUE (t.dragging);
    const int y0 = t.dragY;
    // Moving up raises the trim by 0.4 sample per pixel, so 10 pixels give 4.0. Each step is
    // measured from the previous drag position, which dragY follows: the ctrl drag goes from y 6
    // to -4, 10 pixels at 0.02, and adds 0.2 to what is there.
    t.mouseDrag (dragEvent (t, 16.0f - 10.0f));
    EXPECT_DOUBLE_EQ (t.trim, 4.0);
    t.mouseDrag (dragEvent (t, -4.0f, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    EXPECT_NEAR (t.trim, 4.2, 1e-9) << "ctrl: 0.02 per pixel";
    t.mouseDrag (dragEvent (t, -10000.0f));
    EXPECT_DOUBLE_EQ (t.trim, 960.0) << "the range's end";
    ASSERT_EQ (sent.size(), 3u);
    t.mouseDrag (dragEvent (t, -10010.0f));
    EXPECT_EQ (sent.size(), 3u) << "at the bound nothing new is sent";
    t.mouseUp (dragEvent (t, -10010.0f));
    EXPECT_FALSE (t.dragging);
    EXPECT_NE (y0, t.dragY);
}

TEST (DelayTablo, TheWheelTrimsOnlyWithinItsTimeAfterAClick)
{
    // This clock stands still until advanced, so the click and the first wheel steps all fall at 0
    // s.
    kplat::sys::ScopedManualClock clock;
    juce::Component list;
    FocusTablo t;
    list.setBounds (0, 0, 300, 100);
    list.addAndMakeVisible (t);
    t.setBounds (0, 0, 100, 32);
    ScopedHover hover (&t);
    int sent = 0;
    t.onChange = [&] (float) { ++sent; };

    t.focused = true;
    t.mouseWheelMove (mouseAt (t, 10, 16), wheel (0.12f));
    EXPECT_EQ (sent, 0) << "never clicked: the list scrolls";

    t.mouseDown (mouseAt (t, 10, 16, juce::ModifierKeys::leftButtonModifier));
    t.mouseUp (mouseAt (t, 10, 16));
    t.mouseWheelMove (mouseAt (t, 10, 16), wheel (0.12f));
    // A wheel delta of 0.12 is worth 0.5 sample and the step grows with the delta; with ctrl the
    // same 0.12 is worth 0.05.
    EXPECT_DOUBLE_EQ (t.trim, 0.5);
    t.mouseWheelMove (mouseAt (t, 10, 16), wheel (0.36f));
    EXPECT_DOUBLE_EQ (t.trim, 2.0) << "a notch of 0.36 adds 1.5";
    t.mouseWheelMove (mouseAt (t, 10, 16, juce::ModifierKeys::ctrlModifier), wheel (-0.12f));
    EXPECT_DOUBLE_EQ (t.trim, 1.95);

    t.focused = false;
    t.mouseWheelMove (mouseAt (t, 10, 16), wheel (0.12f));
    EXPECT_DOUBLE_EQ (t.trim, 1.95) << "unfocused: the list scrolls";
    t.focused = true;

    // The steps at 0 s did not shorten the click's longer window, or 7 s would already be too
    // late. The step at 7.0 s keeps the wheel until 11.0 s, the one at 10.9 s until 14.9 s, and
    // the next try comes at 15.0 s.
    clock.clock.advance (7000); // 7 s after the click, a step extends the window by 4 s
    t.mouseWheelMove (mouseAt (t, 10, 16), wheel (0.12f));
    EXPECT_DOUBLE_EQ (t.trim, 2.45);
    clock.clock.advance (3900); // 10.9 s after the click, 3.9 s after the last step
    t.mouseWheelMove (mouseAt (t, 10, 16), wheel (0.12f));
    EXPECT_DOUBLE_EQ (t.trim, 2.95);
    clock.clock.advance (4100);
    t.mouseWheelMove (mouseAt (t, 10, 16), wheel (0.12f));
    EXPECT_DOUBLE_EQ (t.trim, 2.95) << "4.1 s after the last step: the list scrolls again";

    ScopedHover elsewhere (&list);
    // Not even a running drag lets the wheel through while the pointer is over the list.
    t.dragging = true;
    t.mouseWheelMove (mouseAt (t, 10, 16), wheel (0.12f));
    EXPECT_DOUBLE_EQ (t.trim, 2.95) << "the pointer must be over the readout itself";
}

TEST (DelayTablo, ADoubleClickResetsAndSendsNothingWhenAlreadyZero)
{
    ksm::DelayTablo t;
    int sent = 0;
    t.onChange = [&] (float) { ++sent; };
    t.mouseDoubleClick (mouseAt (t, 5, 5, {}, 2));
    EXPECT_EQ (sent, 0);
    // applyTrim both stores and sends, so this is the first call and the reset below is the
    // second.
    t.applyTrim (12.5);
    t.mouseDoubleClick (mouseAt (t, 5, 5, {}, 2));
    EXPECT_EQ (sent, 2);
    EXPECT_EQ (t.trim, 0.0);
    t.applyTrim (0.0000001);
    EXPECT_EQ (sent, 2) << "below a millionth of a sample is no change";
}

TEST (DelayTablo, TheTooltipTellsAnalysisTrimTargetAndHint)
{
    Language ru (false);
    ksm::DelayTablo t;
    t.hint = "hint";
    // 0.004 sample is under the 0.005 limit, so the tooltip reports no manual trim. With no target
    // line set, the text starts at the analysis.
    t.setFromTrack (48.0, 0.004, 48000.0, false);
    EXPECT_EQ (t.getTooltip(), u8 ("Анализ 1,000 мс, ручной подстройки нет.\nhint"));
    t.targetLine = "line";
    // shown is the analysis plus the trim, 48 - 24 = 24 samples. The trim is -0.5 ms; the
    // milliseconds carry a true minus, the samples in brackets an ASCII hyphen.
    t.setFromTrack (48.0, -24.0, 48000.0, false);
    EXPECT_EQ (t.getTooltip(), u8 ("line\nАнализ 1,000 мс + ручная подстройка \xe2\x88\x92" "0,500 мс (-24,00 смп). Двойной щелчок "
                                   "или правый щелчок — убрать подстройку.\nhint"));
    EXPECT_DOUBLE_EQ (t.shown, 24.0);
    t.lo = -10.0;
    t.setFromTrack (0.0, -24.0, 500.0, false);
    EXPECT_EQ (t.trim, -10.0) << "clamped to the range";
    EXPECT_EQ (t.sampleRate, 48000.0) << "a rate of 1000 Hz or below reads as 48 kHz";
    // The 7 sent next lies inside the range, so it is the drag that keeps it out; otherwise an
    // update from the track would overwrite the value under the user's hand.
    t.dragging = true;
    t.setFromTrack (0.0, 7.0, 48000.0, false);
    EXPECT_EQ (t.trim, -10.0) << "a drag keeps its own trim";
}

TEST (DelayTablo, ThePlateShowsTheTrimMarkOnlyFromFiveThousandths)
{
    for (float scale : { 1.0f, 2.0f })
    {
        ksm::DelayTablo t;
        t.setBounds (0, 0, 100, 32);
        t.setFromTrack (0.0, 0.004, 48000.0, false);
        const auto plain = paintAt (t, scale);
        t.setFromTrack (0.0, 0.006, 48000.0, false);
        const auto marked = paintAt (t, scale);
        savePng (marked, "delay-tablo-trim-x" + juce::String ((int) scale));
        // The dot sits near the upper right corner, at (93.5, 8.5) in component units, which is
        // pixel (93, 8) at scale 1 and (187, 17) at scale 2.
        const int x = (int) ((100.0f - 1.0f - 8.0f + 2.5f) * scale), y = (int) (8.5f * scale);
        EXPECT_LT (px (plain, x, y).getRed() - px (plain, x, y).getBlue(), 40);
        EXPECT_GT (px (marked, x, y).getRed(), 200);
        EXPECT_LT (px (marked, x, y).getBlue(), 120) << "the amber dot";
    }
}

//==============================================================================
TEST (RowNames, ANameThatFitsExactlyIsWholeAndOnePixelLessIsShortened)
{
    ksm::installKsmLaf();
    Language en (true);
    const auto f = ksm::fName();
    const juce::String name ("Overheads");
    // oneNameText keeps 6 pixels of the width back, so a name n pixels wide needs n + 6. The
    // measured width is rounded up, since a lost fraction could make the fitting case fail.
    const int n = (int) std::ceil (f.getStringWidthFloat (name));
    EXPECT_EQ (ksm::oneNameText (f, name, n + 6), name);
    const auto cut = ksm::oneNameText (f, name, n + 5);
    EXPECT_NE (cut, name);
    EXPECT_TRUE (name.startsWith (cut.upToLastOccurrenceOf (juce::String::fromUTF8 ("\xe2\x80\xa6"), false, false)));
    EXPECT_EQ (ksm::oneNameText (f, name, 0), "O") << "width 0 shows the first character";
    EXPECT_EQ (ksm::oneNameText (f, "", 200), "Track") << "an empty name reads as Track";
}

TEST (RowNames, TheWorkBarFillsToTheProgressAndIsEmptyBelowZero)
{
    kplat::sys::ScopedManualClock clock;
    // The address of key identifies the glide that smoothP keeps and the bar looks up. The loop
    // below gives it 150 steps of 20 ms, 3 s on the manual clock.
    int key = 0;
    // The bar shows the glided progress: let the key's glide arrive first.
    for (int i = 0; i < 150; ++i, clock.clock.advance (20))
        ksm::smoothP (&key, 1.0);
    for (float scale : { 1.0f, 2.0f })
    {
        const auto full = paintWith (100, 10, scale, [&] (juce::Graphics& g) { ksm::drawTrackWorkBar (g, 0, 0, 100, 5, 1.0, &key); });
        const auto empty = paintWith (100, 10, scale, [] (juce::Graphics& g) { ksm::drawTrackWorkBar (g, 0, 0, 100, 5, -1.0, nullptr); });
        const int y = (int) (2.5f * scale);
        EXPECT_GT (px (full, (int) (90 * scale), y).getAlpha(), 200);
        EXPECT_LT (px (empty, (int) (90 * scale), y).getAlpha(), 40);
        EXPECT_GT (px (full, (int) (90 * scale), y).getBlue(), 200) << "light blue toward the end";
    }
    // The glide is kept under a stack address that later code may reuse, so it is dropped before
    // key goes.
    ksm::forgetSmoothP (&key);
}
} // namespace

namespace
{
TEST (DelayTablo, TheKeptGlyphLayoutDrawsWhatDrawTabularDraws)
{
    ksm::installKsmLaf();
    for (float scale : { 1.0f, 2.0f })
        for (const char* value : { "1,000 ms", "\xe2\x88\x92" "99,999 ms", "0,159 ms" })
        {
            const auto s = juce::String::fromUTF8 (value);
            const juce::Rectangle<float> area (0.0f, 3.0f, 99.0f, 26.0f);
            // The reference picture: cell widths are summed to centre the text, then a dark shadow
            // is drawn one pixel lower and the light text over it. A total of 60 would start at
            // (99 - 60) / 2 = 19.5.
            const auto direct = paintWith (100, 32, scale, [&] (juce::Graphics& g) {
                g.setFont (ksm::fName());
                float total = 0.0f;
                for (float c : ksm::tabularCells (g.getCurrentFont(), s, area.getWidth()))
                    total += c;
                const float x0 = (area.getWidth() - total) * 0.5f;
                ksm::drawTabular (g, s, { x0, 4.0f, total, area.getHeight() }, juce::Colour (0x66000000u));
                ksm::drawTabular (g, s, { x0, 3.0f, total, area.getHeight() }, juce::Colour (0xfff5f8ffu));
            });
            // Must outlive both paints, since drawValue keeps its glyphs here. kept ends up with
            // the second image, so the comparison covers the reused layout.
            ksm::DelayTablo::ValueLayout layout;
            juce::Image kept;
            for (int twice = 0; twice < 2; ++twice) // the second paint reuses the layout
                kept = paintWith (100, 32, scale, [&] (juce::Graphics& g) {
                    g.setFont (ksm::fName());
                    ksm::DelayTablo::drawValue (g, s, area, layout);
                });
            // Largest channel difference over the whole picture; up to 2 of 255 passes.
            int worst = 0;
            for (int y = 0; y < direct.getHeight(); ++y)
                for (int x = 0; x < direct.getWidth(); ++x)
                {
                    const auto a = direct.getPixelAt (x, y), b = kept.getPixelAt (x, y);
                    worst = std::max ({ worst, std::abs (a.getAlpha() - b.getAlpha()), std::abs (a.getRed() - b.getRed()),
                                        std::abs (a.getBlue() - b.getBlue()) });
                }
            EXPECT_LE (worst, 2) << value << " at " << scale;
        }
}
} // namespace

namespace
{
TEST (DelayTablo, TheResetItemIsOffBelowFiveThousandthsAndResetsWhenChosen)
{
    juce::PopupMenu caught;
    std::function<void (int)> done;
    // The seam hands the test the menu and its callback in place of showing it, so a choice is
    // made by calling done with an item id.
    ksm::setRowMenuSeam ([&] (const juce::PopupMenu& m, std::function<void (int)> d) {
        caught = m;
        done = std::move (d);
    });
    auto enabled = [&] {
        juce::PopupMenu::MenuItemIterator it (caught);
        return it.next() && it.getItem().isEnabled;
    };
    auto t = std::make_unique<ksm::DelayTablo>();
    t->applyTrim (0.004);
    t->mouseDown (mouseAt (*t, 5, 5, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE (enabled());
    // The limit itself counts as a trim: 0.005 enables the item that 0.004 left off.
    t->applyTrim (0.005);
    t->mouseDown (mouseAt (*t, 5, 5, juce::ModifierKeys::rightButtonModifier));
    EXPECT_TRUE (enabled());
    EXPECT_FALSE (t->dragging) << "a popup press starts no drag";
    done (1);
    EXPECT_EQ (t->trim, 0.0);
    t->mouseDown (mouseAt (*t, 5, 5, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier));
    // Whichever press done came from, its callback belongs to this readout, so it has to notice
    // that the readout is gone before touching it.
    t.reset();
    done (1); // the readout is gone: nothing happens
    // The seam's lambda refers to caught and done, so it must be removed before these locals go
    // out of scope.
    ksm::setRowMenuSeam ({});
}
} // namespace
