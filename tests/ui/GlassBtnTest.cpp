// Glass buttons, the fading button and tooltip window, and the click catcher.
#include "tests/ui/UiFixture.h"

#include "platform/sys/Seams.h"
#include "ui/look/ClickCatcher.h"
#include "ui/look/Fades.h"
#include "ui/look/GlassBtn.h"
#include "ui/look/Theme.h"

namespace
{
// A button's kind and look are chosen through component properties, not setters. This switches on
// each given name; properties that carry a value, such as tabcol, are set separately.
void flag (juce::Component& c, std::initializer_list<const char*> names)
{
    for (auto* n : names)
        c.getProperties().set (n, true);
}

TEST (GlassGlow, TheGlowEasesAFifthOfTheWayAndSnapsNearTheTarget)
{
    ksm::GlassBtn b;
    b.setGlowTarget (0.3f);
    ASSERT_TRUE (b.isTimerRunning());
    // Calling the timer's callback by hand makes each step exact and independent of real time. One
    // step covers 22 % of the distance: 0.22 * 0.3 = 0.066.
    b.timerCallback();
    EXPECT_NEAR (b.glow, 0.066f, 1e-6f);
    // Each tick leaves 78 % of the distance. After 11 ticks in all, 0.3 * 0.78^11 = 0.0195
    // remains, which is below 0.02, so the 12th tick snaps to the target and stops the timer. The
    // limit of 100 ticks keeps a glow that never settles from hanging the test.
    for (int ticks = 0; b.isTimerRunning() && ticks < 100; ++ticks)
    {
        // The distance must be taken before the tick, because the snap is decided by how far away
        // the glow was when the tick began.
        const float d = 0.3f - b.glow;
        b.timerCallback();
        if (b.glow == 0.3f)
            EXPECT_LT (d, 0.02f) << "snaps only from within 0.02";
        else
        {
            EXPECT_GE (d, 0.02f);
            EXPECT_NEAR (b.glow, 0.3f - 0.78f * d, 1e-6f);
        }
    }
    EXPECT_EQ (b.glow, 0.3f);
    EXPECT_FALSE (b.isTimerRunning());

    b.setGlowTarget (0.3005f);
    EXPECT_FALSE (b.isTimerRunning()) << "a target within 0.001 starts nothing";
}

TEST (GlassLayout, PressedLitLampAndTextFollowTheProperties)
{
    ksm::GlassBtn plain;
    plain.setSize (120, 30);
    plain.setButtonText ("Plain");
    // A held button is pressed in by p = 0.45: the text moves down by that many pixels and dims to
    // 0.86 - 0.16 * 0.45 = 0.788. Hovering without a press brightens it to 0.98 instead.
    const auto held = plain.layoutFor (false, true, 1.0f);
    EXPECT_FLOAT_EQ (held.p, 0.45f);
    EXPECT_FLOAT_EQ (held.q, 0.55f);
    EXPECT_EQ (held.textArea, juce::Rectangle<float> (0.0f, 0.45f, 120.0f, 30.0f));
    EXPECT_FLOAT_EQ (held.textAlpha, 0.86f - 0.16f * 0.45f);
    EXPECT_FLOAT_EQ (plain.layoutFor (true, false, 1.0f).textAlpha, 0.98f);

    ksm::GlassBtn pill;
    pill.setSize (140, 30);
    pill.setButtonText ("Lamp");
    flag (pill, { "pill" });
    // 0.49 and 0.5 pin the switching point: the lamp is on below half glow and off from half glow
    // upwards. A lamp that is on has a resting hover level of 0.55, one that is off has 0.
    const struct { float glow; bool on; float hover; } glows[] = { { 0.0f, true, 0.55f }, { 0.49f, true, 0.55f }, { 0.5f, false, 0.0f }, { 1.0f, false, 0.0f } };
    for (const auto& c : glows)
    {
        pill.glow = c.glow;
        // At scale 2 the lamp still measures 18 logical units, and only its pixel size doubles to
        // 36.
        const auto l = pill.layoutFor (false, false, 2.0f);
        EXPECT_EQ (l.lampArea.getWidth(), 18.0f) << "min (30 - 4 - 8, 18)";
        EXPECT_EQ (l.lampPixels, 36);
        EXPECT_EQ (l.lampOn, c.on) << c.glow;
        EXPECT_EQ (l.lampHover, c.hover) << c.glow;
        EXPECT_FLOAT_EQ (l.p, c.glow) << "a pill's lit level is its glow";
        EXPECT_FLOAT_EQ (l.textArea.getX(), l.lampArea.getRight() + 8.0f);
        // The lamp's top is 5 plus the glow, so a fully lit pill has its lamp one unit lower than
        // a resting one.
        EXPECT_FLOAT_EQ (l.lampArea.getY(), 13.0f + 1.0f - 9.0f + c.glow);
    }
    // The loop has left the glow at 1, so the lamp is off here, and yet the pointer raises its
    // hover level to 1.
    EXPECT_EQ (pill.layoutFor (true, false, 1.0f).lampHover, 1.0f);

    flag (pill, { "nolamp" });
    // The glow goes back to 0 first, since a lit level shifts the content and the text area is
    // compared exactly. The pill flag is still set; nolamp takes the lamp away and gives its space
    // to the text.
    pill.glow = 0.0f;
    const auto bare = pill.layoutFor (false, false, 1.0f);
    EXPECT_TRUE (bare.lampArea.isEmpty());
    EXPECT_EQ (bare.textArea, pill.getLocalBounds().toFloat()) << "the text spans the button";

    ksm::GlassBtn theme;
    theme.setSize (80, 21);
    flag (theme, { "theme" });
    EXPECT_FLOAT_EQ (theme.layoutFor (false, false, 1.0f).textAlpha, 0.62f);
    EXPECT_FLOAT_EQ (theme.layoutFor (false, false, 1.0f).p, 0.0f);
    // themeOn alone lights the button, without any glow: p goes from 0 to 1 and the text from 0.62
    // to 0.95, or to 1 under the pointer.
    theme.getProperties().set ("themeOn", true);
    EXPECT_FLOAT_EQ (theme.layoutFor (false, false, 1.0f).textAlpha, 0.95f);
    EXPECT_FLOAT_EQ (theme.layoutFor (true, false, 1.0f).textAlpha, 1.0f);
    EXPECT_FLOAT_EQ (theme.layoutFor (false, false, 1.0f).p, 1.0f) << "the current theme's button is lit";

    ksm::GlassBtn tab;
    tab.setSize (120, 40);
    flag (tab, { "pill", "nolamp", "bypasstab" });
    // The tab's text is inset by 6 on the left and right: 120 - 2 * 6 = 108.
    EXPECT_EQ (tab.layoutFor (false, false, 1.0f).textArea, juce::Rectangle<float> (6.0f, 0.0f, 108.0f, 40.0f));
    EXPECT_EQ (tab.layoutFor (false, false, 1.0f).tabColour, juce::Colour (0xff7a96d6)) << "without tabcol";
}

TEST (GlassPaint, AHeldButtonsShadowShrinksToFiftyFivePercent)
{
    ksm::GlassBtn b;
    b.setSize (120, 30);
    b.setButtonText ("Hold");
    // Below the plate only the drop shadow paints.
    const auto shadowAlpha = [&] (bool down) {
        // No background is filled, so the alpha read here comes from the button's own painting
        // alone.
        const auto img = ksmtest::ui::paintWith (120, 30, 1.0f, [&] (juce::Graphics& g) { b.paintButton (g, false, down); });
        return (float) img.getPixelAt (60, 28).getAlpha();
    };
    const float up = shadowAlpha (false), held = shadowAlpha (true);
    // The ratio below divides by this alpha. Alpha is a whole number from 0 to 255, so a value
    // near 0 would make the ratio meaningless, and the test stops here instead.
    ASSERT_GT (up, 4.0f);
    EXPECT_NEAR (held / up, 0.55f, 0.12f);
}

TEST (GlassPaint, ADisabledButtonDrawsAtHalfOpacity)
{
    juce::Component parent;
    ksm::GlassBtn b;
    parent.setSize (120, 30);
    parent.addAndMakeVisible (b);
    b.setBounds (0, 0, 120, 30);
    b.setButtonText ("Off");
    const auto draw = [&] { return ksmtest::ui::paintWith (120, 30, 1.0f, [&] (juce::Graphics& g) { b.paintButton (g, false, false); }); };
    const auto on = draw();
    // The button itself is never disabled. A JUCE component counts as disabled when its parent is,
    // and painting has to respect that inherited state as well.
    parent.setEnabled (false);
    const auto off = draw();
    // The points are spread over the button, with (60, 28) in the drop shadow, so the halving has
    // to reach the shadow too. The tolerance of 2 alpha levels covers rounding.
    for (const auto& [x, y] : { std::pair { 60, 8 }, std::pair { 60, 28 }, std::pair { 10, 20 } })
        EXPECT_NEAR (off.getPixelAt (x, y).getAlpha(), on.getPixelAt (x, y).getAlpha() * 0.5f, 2.0f) << x << "," << y;
}

TEST (GlassPaint, TheBypassTabsEndTabsTakeTheThemesColour)
{
    const juce::uint32 want[] = { 0xff4f6fb4, 0xff9a4f92, 0xff2f80c0 };
    for (int t = 0; t < 3; ++t)
    {
        EXPECT_EQ (ksm::bypassTabColour()[(size_t) t], want[t]);
        ksm::GlassBtn tab;
        tab.setSize (120, 40);
        tab.setButtonText ("Bypass");
        flag (tab, { "pill", "nolamp", "bypasstab", "main" });
        // The colour goes in as a 64-bit integer because values from 0x80000000 up, which includes
        // any opaque colour, do not fit a signed 32-bit int.
        tab.getProperties().set ("tabcol", (juce::int64) want[t]);
        EXPECT_EQ (tab.layoutFor (false, false, 1.0f).tabColour, juce::Colour (want[t]));
        const auto img = ksmtest::ui::paintWith (120, 40, 1.0f, [&] (juce::Graphics& g) { tab.paintButton (g, false, false); });
        // Columns near the left and right ends of the 120 wide tab, away from the caption in the
        // middle.
        for (const int x : { 3, 116 })
        {
            const auto c = img.getPixelAt (x, 18);
            // Hue is a circle from 0 to 1, so the shorter way round counts: 0.98 and 0.01 are 0.03
            // apart, not 0.97.
            const float d = std::abs (c.getHue() - juce::Colour (want[t]).getHue());
            EXPECT_LT (std::min (d, 1.0f - d), 0.04f) << t << " at " << x;
            // A nearly grey pixel can have any hue by accident, so the hue match only means
            // something together with some saturation.
            EXPECT_GT (c.getSaturation(), 0.2f);
        }
    }
}

TEST (GlassPictures, EveryKindInItsStatesAtScalesOneAndTwo)
{
    // Rows of the sheet are kinds and columns are states. The lamp check further down depends on
    // this order: pill is row 1, rest is column 0 and lit is column 3.
    struct Kind
    {
        const char* name;
        std::initializer_list<const char*> flags;
        int w, h;
    };
    const Kind kinds[] = { { "plain", { "main" }, 130, 34 },      { "pill", { "pill", "main" }, 150, 30 },
                           { "nolamp", { "pill", "nolamp" }, 130, 30 }, { "theme", { "theme", "small" }, 90, 21 },
                           { "bypass", { "pill", "nolamp", "bypasstab", "main" }, 140, 40 } };
    struct State
    {
        const char* name;
        bool highlighted, down, disabled;
        float glow;
        bool themeOn;
    };
    const State states[] = { { "rest", false, false, false, 0.0f, false }, { "hover", true, false, false, 0.0f, false },
                             { "down", false, true, false, 0.0f, false },  { "lit", false, false, false, 1.0f, true },
                             { "disabled", false, false, true, 0.0f, false } };
    for (const float scale : { 1.0f, 2.0f })
    {
        // The cell has to hold the largest button plus its margin of 6: 150 + 6 = 156 of 160
        // across, 40 + 6 = 46 of 48 down.
        const int cw = 160, ch = 48;
        auto sheet = ksmtest::ui::paintWith (cw * 5, ch * 5, scale, [&] (juce::Graphics& g) {
            g.fillAll (juce::Colour (0xff34405a));
            for (size_t k = 0; k < std::size (kinds); ++k)
                for (size_t s = 0; s < std::size (states); ++s)
                {
                    // A fresh parent and button per cell keep properties and glow from leaking
                    // into the next one. The parent exists so that the disabled state can be
                    // inherited from it.
                    juce::Component parent;
                    ksm::GlassBtn b;
                    parent.addAndMakeVisible (b);
                    b.setSize (kinds[k].w, kinds[k].h);
                    b.setButtonText (kinds[k].name + juce::String (" ") + states[s].name);
                    flag (b, kinds[k].flags);
                    b.getProperties().set ("tabcol", (juce::int64) 0xff4f6fb4);
                    b.getProperties().set ("themeOn", states[s].themeOn);
                    b.glow = states[s].glow;
                    parent.setEnabled (! states[s].disabled);
                    // Restores the origin at the end of each cell. Without it the offsets would
                    // add up and later buttons would land outside the sheet.
                    juce::Graphics::ScopedSaveState keep (g);
                    g.setOrigin ((int) s * cw + 6, (int) k * ch + 6);
                    b.paintButton (g, states[s].highlighted, states[s].down);
                }
        });
        ksmtest::ui::savePng (sheet, "glass_buttons_x" + juce::String ((int) scale));
        // The lit pill's lamp lens is dark, the resting one's lit green.
        const auto lampAt = [&] (int state) {
            juce::Component parent;
            ksm::GlassBtn b;
            b.setSize (150, 30);
            b.setButtonText (juce::String ("pill ") + states[state].name);
            flag (b, { "pill", "main" });
            b.glow = states[state].glow;
            const auto area = b.layoutFor (false, false, scale).lampArea;
            return area.getCentre() + juce::Point<float> (0.3f * area.getWidth(), 0.0f);
        };
        // Layout positions are logical, the image is in pixels. The pill row starts at y 6 + 48 =
        // 54, which is pixel 108 at scale 2, and the lit column is three cells further right.
        const auto restLamp = lampAt (0) * scale + juce::Point<float> (6.0f, 6.0f + ch) * scale;
        const auto litLamp = lampAt (3) * scale + juce::Point<float> (6.0f + 3 * cw, 6.0f + ch) * scale;
        const auto rest = sheet.getPixelAt ((int) restLamp.x, (int) restLamp.y), lit = sheet.getPixelAt ((int) litLamp.x, (int) litLamp.y);
        EXPECT_GT (rest.getGreen(), rest.getRed() + 40) << rest.toDisplayString (true);
        EXPECT_LT (lit.getBrightness(), rest.getBrightness());
    }
}

//==============================================================================
TEST (FadeButton, AskedTwiceToFadeOutItFadesOnceAndHidesAtTheEnd)
{
    // Time moves only through advance, so the fades below are at exact points when their timer
    // callback is called by hand.
    kplat::sys::ScopedManualClock clock;
    ksm::FadeBtn b;
    b.setAlpha (0.0f);
    b.setVisible (false);
    // Fading in has to show the button at once, otherwise the fade would run unseen. 180 ms is the
    // full duration.
    b.fadeTo (1.0f);
    EXPECT_TRUE (b.isVisible());
    EXPECT_TRUE (b.fader.isTimerRunning());
    clock.clock.advance (180);
    b.fader.timerCallback();
    EXPECT_FLOAT_EQ (b.alpha, 1.0f);
    EXPECT_FALSE (b.fader.isTimerRunning());

    b.fadeTo (0.0f);
    const double started = b.fadeStart;
    // 45 + 45 ms is half of the 180 ms. Had the second request at 45 ms restarted the fade, the
    // alpha at this point would still be well above 0.5.
    clock.clock.advance (45);
    b.fader.timerCallback();
    b.fadeTo (0.0f);
    EXPECT_EQ (b.fadeStart, started) << "the second ask starts nothing";
    clock.clock.advance (45);
    b.fader.timerCallback();
    EXPECT_NEAR (b.alpha, 0.5f, 1e-5f) << "smoothstep at half time";
    // The component stores its alpha in 8 bits, so it is compared more loosely than the button's
    // own float.
    EXPECT_NEAR (b.getAlpha(), 0.5f, 0.003f);
    EXPECT_TRUE (b.isVisible());
    clock.clock.advance (90);
    b.fader.timerCallback();
    EXPECT_EQ (b.alpha, 0.0f);
    EXPECT_FALSE (b.isVisible());
    EXPECT_FALSE (b.fader.isTimerRunning());
}

TEST (FadeTipWindow, ItFadesInOverASixthOfASecondAndIsOpaqueWhileHidden)
{
    kplat::sys::ScopedManualClock clock;
    juce::Component window;
    window.setSize (400, 300);
    ksm::FadeTip tip (&window, 900);
    EXPECT_EQ (tip.getParentComponent(), &window);
    tip.setVisible (true);
    EXPECT_EQ (tip.getAlpha(), 0.0f);
    EXPECT_TRUE (tip.fader.isTimerRunning());
    // The times add up to 40, 80 and 160 ms of a 160 ms fade that slows towards its end: 1 - (1 -
    // 40 / 160)^2 = 0.4375, then 1 - 0.5^2 = 0.75, then 1.
    const struct { juce::uint32 ms; float alpha; } steps[] = { { 40, 1.0f - 0.75f * 0.75f }, { 40, 0.75f }, { 80, 1.0f } };
    for (const auto& s : steps)
    {
        clock.clock.advance (s.ms);
        tip.fader.timerCallback();
        EXPECT_NEAR (tip.getAlpha(), s.alpha, 0.003f);
    }
    EXPECT_FALSE (tip.fader.isTimerRunning());

    tip.setVisible (false);
    tip.setVisible (true);
    // 40 ms into the fade the window is about 0.44 opaque, so the full alpha expected after hiding
    // can only come from a reset.
    clock.clock.advance (40);
    tip.fader.timerCallback();
    tip.setVisible (false);
    EXPECT_EQ (tip.getAlpha(), 1.0f) << "hidden mid-fade it is opaque again";
    EXPECT_FALSE (tip.fader.isTimerRunning());
}

//==============================================================================
TEST (ClickCatcherKeys, APressOrAPlainEscapeDismissesAndNothingElse)
{
    ksm::ClickCatcher c;
    c.setSize (100, 100);
    int dismissed = 0;
    EXPECT_FALSE (c.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))) << "no function: not handled";
    // A press without a function set must pass quietly; calling an empty std::function would
    // throw.
    c.mouseDown (ksmtest::ui::mouseAt (c, 5, 5));
    c.onDismiss = [&] { ++dismissed; };

    // Escape counts only without modifiers. On Windows and Linux JUCE's commandModifier is the
    // same flag as ctrlModifier, on macOS it is a key of its own, so both are listed.
    const struct { juce::KeyPress key; bool handled; } keys[] = {
        { juce::KeyPress (juce::KeyPress::escapeKey), true },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::commandModifier, 0), false },
        { juce::KeyPress ('a'), false },
        { juce::KeyPress (juce::KeyPress::returnKey), false },
    };
    for (const auto& k : keys)
    {
        const int before = dismissed;
        EXPECT_EQ (c.keyPressed (k.key), k.handled) << k.key.getTextDescription();
        EXPECT_EQ (dismissed - before, k.handled ? 1 : 0) << k.key.getTextDescription();
    }

    // Any of the three mouse buttons dismisses, exactly once per press.
    for (const auto mods : { juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::rightButtonModifier,
                             juce::ModifierKeys::middleButtonModifier })
    {
        const int before = dismissed;
        c.mouseDown (ksmtest::ui::mouseAt (c, 50, 50, juce::ModifierKeys (mods)));
        EXPECT_EQ (dismissed, before + 1);
    }
}
} // namespace
