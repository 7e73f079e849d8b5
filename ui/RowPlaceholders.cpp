// The rows' stand-ins.
#include "ui/RowPlaceholders.h"

#include "base/Language.h"
#include "ui/look/KsmLookAndFeel.h"

namespace ksm
{
TrackRow::TrackRow()
{
    addChildComponent (readout);
}

void TrackRow::update (ARARegionSequence* key, const TrackState& state, bool)
{
    trackKey = key;
    ts = state;
    const bool reference = ts.alignment.grouped && ts.alignment.isReference;
    readout.setVisible (ts.araResult && ! ts.settings.removedFromWindow && ! reference && ts.liveState != 1 && ts.progress < 0.0);
    repaint();
}

void TrackRow::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x38ffffff));
    g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 6.0f);
    const int meterH = juce::roundToInt ((float) getHeight() * meterShown);
    g.setColour (juce::Colour (0xff6fb8a0));
    g.fillRect (4, getHeight() - meterH, 14, meterH);
    g.setColour (juce::Colours::white);
    g.setFont (fName());
    g.drawText (ts.name.isNotEmpty() ? ts.name : trUi ("Дорожка"), 28, 0, getWidth() - 36, getHeight(),
                juce::Justification::centredLeft, true);
}
} // namespace ksm
