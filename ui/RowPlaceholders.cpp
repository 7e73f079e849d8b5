// The rows' stand-ins.
#include "ui/RowPlaceholders.h"

#include "base/Language.h"
#include "platform/sys/Seams.h"
#include "ui/TrackFacts.h"
#include "ui/look/KsmLookAndFeel.h"
#include "ui/rows/GroupPlans.h"
#include "ui/rows/TrackTexts.h"

#include <algorithm>
#include <tuple>

namespace ksm
{
namespace
{
    // Seconds on the platform seam's clock. Whoever sets refGlow.start has to take it from the
    // same clock, as timerCallback() subtracts the two.
    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

} // namespace

//==============================================================================
LRRow::LRRow()
{
    // All three controls start hidden; the owner shows the ones the row needs.
    addChildComponent (specSlider);
    addChildComponent (spectrumBtn);
    addChildComponent (trimSlider);
    // A click does not flip the switch. It is only reported, so the handler of onSpectrumClick has
    // to set the new state.
    spectrumBtn.setClickingTogglesState (false);
    spectrumBtn.onClick = [this] {
        if (onSpectrumClick)
            onSpectrumClick();
    };
    trimSlider.onValueChange = [this] {
        if (onTrim)
            onTrim ((float) trimSlider.getValue());
    };
}

LRRow::~LRRow() { stopTimer(); }

// Eases linearly over 0.25 s: from 0 to 1, 0.1 s after the start, a is 0.4 and so is shown.
// startGlow() only starts the timer, so from, target and start must be set before it.
void LRRow::timerCallback()
{
    const double a = juce::jlimit (0.0, 1.0, (nowSec() - refGlow.start) / 0.25);
    refGlow.shown = refGlow.from + (refGlow.target - refGlow.from) * (float) a;
    repaint();
    // At 1 the target itself has been stored and a repaint asked for, so the timer can end.
    if (a >= 1.0)
        stopTimer();
}

void LRRow::resized()
{
    // With colX[11] at 500 the controls span 500-660, 664-704 and 708-756. The column is read only
    // here, so a change of colX needs another resized().
    specSlider.setBounds (juce::jmax (0, colX[11]), 8, 160, 24);
    spectrumBtn.setBounds (juce::jmax (0, colX[11]) + 164, 8, 40, 24);
    trimSlider.setBounds (juce::jmax (0, colX[11]) + 208, 8, 48, 24);
}

void LRRow::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x28ffffff).interpolatedWith (juce::Colour (0x50ffffff), refGlow.shown));
    g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 6.0f);
    g.setColour (juce::Colours::white);
    g.setFont (fSmall());
    g.drawText (channel == 1 ? "L" : "R", juce::jmax (28, colX[1] + 6), 0, 24, getHeight(), juce::Justification::centredLeft);
}

//==============================================================================
void ObjectStrip::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x20ffffff));
    g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 4.0f);
    double lo = viewLo, hi = viewHi;
    // An empty or reversed range, such as the default 0 to -1, becomes 0 to the end of the object
    // that ends last.
    if (hi <= lo)
    {
        lo = 0.0;
        hi = 0.0;
        for (const auto& o : ts.rows)
            hi = std::max (hi, o.start + o.length);
    }
    const int x0 = juce::jmax (28, colX[1]), w = getWidth() - x0 - 8;
    // Without objects hi stays 0 and only the background is drawn; this also keeps the division
    // below from a zero range.
    if (hi <= lo || w <= 0)
        return;
    for (const auto& o : ts.rows)
    {
        // Start and end as fractions of the range. In a view of 10-30 s, an object at 15 s lasting
        // 5 s gives 0.25 and 0.5; with w at 400 it is drawn 100 px in and 98 px wide.
        const float a = (float) ((o.start - lo) / (hi - lo)), b = (float) ((o.start + o.length - lo) / (hi - lo));
        g.setColour (juce::Colour (o.region == shownObject ? 0xa0ffffff : 0x60ffffff));
        // The 2 px taken off separate neighbours that touch, and the minimum of 2 px keeps a very
        // short object visible.
        g.fillRoundedRectangle ((float) x0 + a * (float) w, 6.0f, juce::jmax (2.0f, (b - a) * (float) w - 2.0f),
                                (float) getHeight() - 12.0f, 3.0f);
    }
}

//==============================================================================
GroupFolderRow::GroupFolderRow()
{
    fold.setName ("fold");
    addChildComponent (spectrumBtn);
    addAndMakeVisible (solo);
    addAndMakeVisible (fold);
}

void GroupFolderRow::paint (juce::Graphics& g)
{
    // Colour 0 means none is set and gives grey. withAlpha() replaces the alpha stored in the
    // colour.
    g.setColour (juce::Colour (groupColour != 0 ? groupColour : 0xff8e8c96).withAlpha (0.35f));
    g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 6.0f);
    g.setColour (juce::Colours::white);
    g.setFont (fStatus());
    g.drawText (customName.isNotEmpty() ? customName : juce::String::fromUTF8 (groups::groupFolderText (folderIndex).c_str()),
                44, 0, juce::jmax (0, getWidth() - 52), getHeight(), juce::Justification::centredLeft, true);
}

//==============================================================================
void PairLinks::paint (juce::Graphics& g)
{
    // Bands come first, so that the spans and hooks lie on top of them.
    for (const auto& b : bands)
    {
        g.setColour (juce::Colour (b.colour).withAlpha (0.10f));
        g.fillRect (0, b.top, getWidth(), b.bottom - b.top);
    }
    for (const auto& s : spans)
    {
        g.setColour (juce::Colour (s.colour).withAlpha (0.8f));
        g.fillRect (6, s.top, 2, s.bottom - s.top);
    }
    for (const auto& h : hooks)
    {
        g.setColour (juce::Colour (h.colour));
        // The bracket starts as a point at the reference and grows to cover the members: a refY of
        // 50 with members at 20 and 90 gives a line from 20 to 90.
        int lo = h.refY, hi = h.refY;
        for (int y : h.memberYs)
        {
            lo = std::min (lo, y);
            hi = std::max (hi, y);
            g.drawHorizontalLine (y, h.x, h.x + 6.0f);
        }
        g.drawVerticalLine ((int) h.x, (float) lo, (float) hi);
        g.drawHorizontalLine (h.refY, h.x, h.x + 6.0f);
    }
}
} // namespace ksm
