// Plain stand-ins for the track row's delay readout and name painter.
#include "ui/rows/TrackRowPlaceholders.h"

#include "ui/look/KsmLookAndFeel.h"

namespace ksm
{
DelayTablo::DelayTablo() = default;

DelayTablo::~DelayTablo() { stopTimer(); }

juce::String DelayTablo::text (double samples, double rate)
{
    // A rate below 1 counts as 1, so a zero rate cannot divide by zero. 480 samples at 48000 give
    // 10, shown as "10,000 ms"; the clamp keeps the whole part to two digits.
    const double ms = juce::jlimit (-99.999, 99.999, samples * 1000.0 / juce::jmax (rate, 1.0));
    return juce::String (ms, 3).replaceCharacter ('.', ',') + " ms";
}

void DelayTablo::setFromTrack (double newBase, double newTrim, double rate, bool)
{
    base = newBase;
    // A rate of 1000 or less, zero included, is taken as missing and replaced by 48000.
    sampleRate = rate > 1000.0 ? rate : 48000.0;
    // The trim alone is held to the range: with the default limits, base 100 and trim 2000 give
    // 960 and a shown value of 1060.
    trim = juce::jlimit (lo, hi, newTrim);
    shown = base + trim;
    repaint();
}

void DelayTablo::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x24e8f2fc));
    g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f, 3.0f), 6.0f);
    g.setColour (juce::Colour (0xfff5f8ff));
    g.setFont (fName());
    g.drawText (text (shown, sampleRate), getLocalBounds(), juce::Justification::centred, false);
}

void paintNameWithRole (juce::Graphics& g, const juce::String& name, juce::Rectangle<int> box, bool)
{
    g.setFont (fName());
    g.setColour (juce::Colour (0xb8000000));
    g.drawText (name, box.translated (0, 1), juce::Justification::centredLeft, false);
    g.setColour (juce::Colour (0xfff4eef3));
    g.drawText (name, box, juce::Justification::centredLeft, false);
}
} // namespace ksm
