// The L/R row: controls, menu, sunken look and face.
#include "ui/rows/LRRow.h"

#include "base/Language.h"
#include "platform/sys/Seams.h"
#include "ui/Globals.h"
#include "ui/TrackFacts.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/look/PaintHelpers.h"
#include "ui/look/Theme.h"
#include "ui/rows/ObjectTexts.h"
#include "ui/rows/RowMenu.h"

namespace ksm
{
namespace
{
    // Seconds, the unit sunkStart and the 0.45 s animation length are in.
    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

    /** Each channel c becomes 255 - (255 - c) * k, truncated; alpha kept. */
    juce::Colour lighten (juce::Colour c, float k)
    {
        // With k between 0 and 1 the result lies between v and 255, so the cast needs no clamp: v
        // = 55 and k = 0.5 give 255 - 200 * 0.5 = 155.
        auto ch = [k] (juce::uint8 v) { return (juce::uint8) (255.0f - (255.0f - (float) v) * k); };
        return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
    }

    // Draws the text twice, the dark copy first and one pixel lower, so the coloured copy lands on
    // top of its shadow. Both use the same box and minimum squeeze of 0.88, otherwise a long text
    // would wrap or shorten differently in the two copies.
    void shadowedFit (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, juce::Colour colour)
    {
        g.setColour (juce::Colour (0xb8000000u));
        g.drawFittedText (text, box.translated (0, 1), juce::Justification::centredLeft, 1, 0.88f);
        g.setColour (colour);
        g.drawFittedText (text, box, juce::Justification::centredLeft, 1, 0.88f);
    }
} // namespace

LRRow::LRRow()
{
    // addChildComponent leaves a child hidden until it is made visible; tipFree() depends on that
    // state for the trim slider.
    addChildComponent (specSlider);
    specSlider.onChange = [this] (int code) { limitAction (code); };

    addChildComponent (spectrumBtn);
    // A click must not flip the button by itself: the switch state lives in the track's settings,
    // which spectrumAction() changes through a callback.
    spectrumBtn.setClickingTogglesState (false);
    spectrumBtn.onClick = [this] { spectrumAction(); };

    addChildComponent (trimSlider);
    trimSlider.setLookAndFeel (&knobLook);
    trimSlider.setRange (-960.0, 960.0, 0.01);
    trimSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    trimSlider.setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    trimSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 102, 30);
    trimSlider.setTextBoxIsEditable (true);
    trimSlider.setDoubleClickReturnValue (true, 0.0);
    trimSlider.setTooltip (trUi ("Подстройка канала ±20 мс"));
    trimSlider.textFromValueFunction = [] (double v) { return trimText (v); };
    trimSlider.valueFromTextFunction = [] (const juce::String& text) { return readTrimText (text); };
    trimSlider.onValueChange = [this] {
        if (onChannelTrim)
            onChannelTrim ((float) trimSlider.getValue());
    };
}

LRRow::~LRRow()
{
    // The timer stops first, then the slider lets go of knobLook, because JUCE requires that a
    // look is no longer in use when it is destroyed.
    stopTimer();
    trimSlider.setLookAndFeel (nullptr);
}

juce::String LRRow::trimText (double value) { return juce::String (value, 2).replace (".", ",") + trUi (" смп"); }

double LRRow::readTrimText (const juce::String& text)
{
    // A typed or pasted U+2212 is a minus like the hyphen, not a character to drop.
    const auto unified = text.replaceCharacter ((juce::juce_wchar) 0x2212, '-').replaceCharacter (',', '.');
    // The comma has to become a point before the filter runs, or it would be dropped and "1,50"
    // would read as 150. The filter also removes the unit, so trimText() output reads back; text
    // without digits gives 0.
    return unified.retainCharacters ("-0123456789.").getDoubleValue();
}

void LRRow::limitAction (int code)
{
    // The change is made on a copy and handed to onSettings. The row's own track keeps the old
    // value until somebody writes the new settings back.
    auto s = track.settings;
    s.lrSpectralLimit = code;
    if (onSettings)
        onSettings (s);
}

void LRRow::spectrumAction()
{
    if (onSpectrumClick)
    {
        onSpectrumClick();
        return;
    }
    auto s = track.settings;
    s.spectralOff = ! s.spectralOff;
    if (onSettings)
        onSettings (s);
}

void LRRow::menuResult (int item)
{
    // Other results, such as the 0 JUCE gives for a dismissed menu, change nothing. The rest map
    // by subtracting 10, so item 12 stores 2, the right channel.
    if (item < 10 || item > 12)
        return;
    auto s = track.settings;
    s.lrReference = item - 10;
    if (onSettings)
        onSettings (s);
}

void LRRow::mouseDown (const juce::MouseEvent& e)
{
    // Ctrl+click counts as a right click. A track that is removed from the window or not shown in
    // a group gets no menu.
    if (! (e.mods.isRightButtonDown() || e.mods.isCtrlDown()) || track.settings.removedFromWindow || ! facts::displayGrouped (track))
        return;
    // A manual choice can come from the track's state or from its settings. The state's flag wins
    // when picking the channel to tick; with neither set, the automatic item is ticked.
    const bool byHand = track.lrReferenceManual || track.settings.lrReference != 0;
    const int ref = track.lrReferenceManual ? track.lrReferenceChannel : track.settings.lrReference;
    juce::PopupMenu menu;
    menu.addSectionHeader (trUi ("Опорный канал внутри файла"));
    menu.addItem (11, trUi ("L (R сдвигается к L)"), true, byHand && ref == 1);
    menu.addItem (12, trUi ("R (L сдвигается к R)"), true, byHand && ref == 2);
    menu.addItem (10, trUi ("Авто (куда звук приходит раньше)"), true, ! byHand);
    // The result arrives after this method has returned, and the row may be gone by then; the weak
    // reference turns null in that case.
    juce::WeakReference<LRRow> self (this);
    showRowMenu (menu, *this, [self] (int result) {
        if (auto* row = self.get())
            row->menuResult (result);
    });
}

void LRRow::resized()
{
    spectrumBtn.setBounds (colX[11], 0, colW[11], 40);
    // Centres a 40 pixel band in a taller row and starts 4 pixels into it: height 40 gives 4,
    // height 60 gives 14.
    const int y0 = (std::max (getHeight(), 40) - 40) / 2 + 4;
    specSlider.setBounds (colX[11] + 36, y0, std::max (colW[11], 68) - 36, 32);
    trimSlider.setBounds (colX[13], 0, colW[13], 40);
}

// The free area runs from 16 pixels right of the trim slider to 14 pixels before the row's right
// edge. It is empty while the slider is hidden.
juce::Rectangle<int> LRRow::tipFree() const
{
    if (! trimSlider.isVisible())
        return {};
    const int x = trimSlider.getRight() + 16;
    return { x, 1, getWidth() - 14 - x, getHeight() - 2 };
}

void LRRow::setSunkTarget (float target)
{
    if (! sunkSet)
    {
        sunkAmount = sunkFrom = sunkTarget = target;
        sunkSet = true;
        return;
    }
    // Repeating the current target must not restart the animation, so the setter can be called on
    // every refresh.
    if (target == sunkTarget)
        return;
    // Starting from the level shown now keeps the look from jumping when the target changes
    // halfway through.
    sunkFrom = sunkAmount;
    sunkTarget = target;
    sunkStart = nowSec();
    startTimerHz (60);
}

void LRRow::timerCallback()
{
    const float u = (float) juce::jlimit (0.0, 1.0, (nowSec() - sunkStart) / 0.45);
    // Smoothstep easing, slow at both ends: a quarter of the time gives 0.0625 * 2.5, about 16 %
    // of the way, and half the time gives 50 %.
    sunkAmount = sunkFrom + (sunkTarget - sunkFrom) * u * u * (3.0f - 2.0f * u);
    if (u >= 1.0f)
    {
        sunkAmount = sunkTarget;
        stopTimer();
    }
    repaint();
}

void LRRow::paint (juce::Graphics& g)
{
    const int w = getWidth(), H = std::max (getHeight(), 40);
    const auto& theme = th();
    const juce::Colour chan (channel == 1 ? 0xff8fb0dcu : 0xffb08ae0u);
    g.setColour (juce::Colour (theme.panelColour).withAlpha (theme.panelAlpha));
    g.fillAll();
    g.setColour (chan.withAlpha ((juce::uint8) 0x1a));
    g.fillAll();
    g.setColour (chan);
    g.fillRect (w - 6, 0, 6, getHeight());
    // Backing boxes for the name and status columns; a column of zero width gets none.
    for (int c : { 1, 2 })
        if (colW[(size_t) c] > 0)
        {
            const juce::Rectangle<float> r ((float) colX[(size_t) c], 4.0f, (float) colW[(size_t) c] + 6.0f, (float) H - 8.0f);
            g.setColour (juce::Colour (0x38000000u));
            g.fillRoundedRectangle (r, 6.0f);
            g.setColour (juce::Colour (0x24ffffffu));
            g.drawRoundedRectangle (r, 6.0f, 1.0f);
        }
    const auto lr = lrText (track, channel);
    drawStrip (g, getHeight(), juce::Colour (lr.colour).withAlpha ((juce::uint8) 0x99), track.progressB, this);

    const int y = (H - 32) / 2 + 4;
    const bool isRef = track.lrReferenceChannel == channel;
    g.setFont (fName());
    shadowedFit (g, trUi ("Канал ") + (channel == 1 ? "L" : "R"), { colX[1] + 6, y, std::max (colW[1], 16) - 8, 24 },
                 juce::Colour (isRef ? 0xd9f4eef3u : 0xfff4eef3u));

    g.setFont (fStatus());
    juce::Colour colour;
    const auto status = statusLine (colour);
    shadowedFit (g, status, { colX[2] + 6, y, std::max (colW[2], 16) - 8, 24 }, colour);
}

juce::String LRRow::statusLine (juce::Colour& colour) const
{
    const bool isRef = track.lrReferenceChannel == channel;
    juce::String status;
    // The order sets the priority: a running analysis (progressB not negative) hides the other
    // texts, and the reference channel's text comes before the measured relation.
    if (track.progressB >= 0.0)
    {
        status = trUi ("Идёт анализ…");
        colour = juce::Colour (0xfff4eef3u);
    }
    else if (isRef)
    {
        status = trUi ("опорный — не сдвигается");
        if (track.lrReferenceManual || track.settings.lrReference != 0)
            status += trUi (" (вручную)");
        colour = juce::Colour (0xffd8d2deu);
    }
    else
    {
        status = lrShort (track, channel);
        if (track.lrState == 3)
            status += trUi (" к ") + (channel == 1 ? "R" : "L");
        // Moves the state's colour about 35 % of the way to white, so it reads as text on the dark
        // box.
        colour = lighten (juce::Colour (lrText (track, channel).colour), 0.6451613f);
    }
    return status;
}

void LRRow::paintOverChildren (juce::Graphics& g) { paintSunk (g, getLocalBounds(), sunkAmount); }
} // namespace ksm
