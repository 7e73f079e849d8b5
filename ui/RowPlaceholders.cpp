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
    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

    /** One object or glued piece of a track, in strip order. */
    struct Piece
    {
        const void* id = nullptr;
        double start = 0.0, length = 0.0;
        juce::String name;
    };

    std::vector<Piece> piecesOf (const TrackState& t)
    {
        std::vector<Piece> out;
        for (const auto& row : t.rows)
        {
            if (row.pieces.empty())
                out.push_back ({ row.region, row.start, row.length, row.name });
            for (const auto& p : row.pieces)
                out.push_back ({ p.region, p.start, p.length, row.name });
        }
        return out;
    }

    /** 1-based index of the piece `id`, 0 none. */
    int pieceById (const std::vector<Piece>& pieces, const void* id)
    {
        for (size_t i = 0; id != nullptr && i < pieces.size(); ++i)
            if (pieces[i].id == id)
                return (int) i + 1;
        return 0;
    }

    int pieceAtSec (const std::vector<Piece>& pieces, double t)
    {
        for (size_t i = 0; t >= 0.0 && i < pieces.size(); ++i)
            if (t >= pieces[i].start && t < pieces[i].start + pieces[i].length)
                return (int) i + 1;
        return 0;
    }
} // namespace

//==============================================================================
TrackRow::TrackRow()
{
    addChildComponent (readout);
    addAndMakeVisible (recalcIcon);
    addChildComponent (solo);
    solo.onClick = [this] {
        if (onSolo)
            onSolo();
    };
}

TrackRow::~TrackRow() { stopTimer(); }

bool TrackRow::retarget()
{
    const auto pieces = piecesOf (ts);
    const int n = (int) pieces.size();
    int index = 0, source = 0;
    if (n >= 2)
    {
        int host = 0;
        for (const auto* r : gHostSel.regions)
            if (const int i = pieceById (pieces, r); i > 0 && (host == 0 || i < host))
                host = i;
        if (host == 0 && gHostSel.regions.empty() && gHostSel.timeStart >= 0.0)
            host = pieceAtSec (pieces, gHostSel.timeStart + 0.0001);
        for (size_t k = 0; host == 0 && k < gHostSel.starts.size(); ++k)
            host = pieceAtSec (pieces, gHostSel.starts[k] + 0.001);

        int strip = 0;
        double stripStamp = -1.0;
        if (const auto c = gClickSel.find (trackKey); c != gClickSel.end())
        {
            strip = pieceAtSec (pieces, c->second.timeSec);
            if (strip == 0)
                strip = pieceById (pieces, c->second.object);
            stripStamp = c->second.stampMs;
        }

        if (host > 0 && ! (strip > 0 && stripStamp > gHostSel.stampMs))
            std::tie (index, source) = std::make_pair (host, 1);
        else if (strip > 0)
            std::tie (index, source) = std::make_pair (strip, 2);
        else if (const int cursor = pieceAtSec (pieces, gPlaySec); cursor > 0)
            std::tie (index, source) = std::make_pair (cursor, 3);
    }

    const void* target = index > 0 ? pieces[(size_t) index - 1].id : nullptr;
    if (trimHold > nowSec() && (heldTarget == nullptr || pieceById (pieces, heldTarget) > 0))
    {
        target = heldTarget;
        source = heldSource;
        index = heldNo;
    }
    else
    {
        heldTarget = target;
        heldSource = source;
        heldNo = index;
        heldName = index > 0 ? pieces[(size_t) index - 1].name : juce::String();
    }
    const bool changed = target != wheelTarget;
    wheelTarget = target;
    wheelSource = source;
    wheelTargetNo = index;
    wheelTargetName = heldName;
    return changed;
}

void TrackRow::refreshTablo (bool glide)
{
    const ObjectInfo* o = nullptr;
    for (const auto& row : ts.rows)
        if (wheelTarget != nullptr
            && (row.region == wheelTarget
                || std::any_of (row.pieces.begin(), row.pieces.end(), [this] (const auto& p) { return p.region == wheelTarget; })))
        {
            o = &row;
            break;
        }
    float e = o != nullptr ? o->trim : ts.settings.handTrim;
    if (gTrimKey == trackKey && gTrimObj == wheelTarget)
        e = gTrimLive;
    readoutTarget = e;
    if ((! glide || ! readoutSet) && readoutValue != e)
    {
        readoutValue = e;
        repaint();
    }
    else if (readoutValue != e)
        startTimerHz (60);
    readoutSet = true;
}

void TrackRow::update (ARARegionSequence* key, const TrackState& state, bool)
{
    trackKey = key;
    ts = state;
    const bool shows = facts::showsReadout (ts);
    readout.setVisible (shows);
    refreshTablo (shows);
    repaint();
}

void TrackRow::spectrumClick()
{
    if (onSpectrum)
    {
        onSpectrum (ts.settings.spectralOff ? 0 : -1, false);
        return;
    }
    auto s = ts.settings;
    s.spectralOff = ! s.spectralOff;
    if (onSettings)
        onSettings (s);
}

void TrackRow::timerCallback()
{
    const float d = selectMark - selectShown;
    selectShown = std::abs (d) < 0.04f ? selectMark : selectShown + 0.22f * d;
    const float r = readoutTarget - readoutValue;
    readoutValue = std::abs (r) < 0.01f ? readoutTarget : readoutValue + 0.25f * r;
    repaint();
    if (selectShown == selectMark && readoutValue == readoutTarget)
        stopTimer();
}

void TrackRow::resized()
{
    readout.setBounds (juce::jmax (0, colX[2] + colW[2] - 100), 8, 96, 24);
    recalcIcon.setBounds (juce::jmax (0, getWidth() - 36), 10, 20, 20);
    solo.setBounds (juce::jmax (0, getWidth() - 62), 10, 22, 20);
}

void TrackRow::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x38ffffff).interpolatedWith (juce::Colour (0x60ffffff), selectShown));
    g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 6.0f);
    const int meterH = juce::roundToInt ((float) getHeight() * meterShown);
    g.setColour (juce::Colour (0xff6fb8a0));
    g.fillRect (4, getHeight() - meterH, 14, meterH);
    g.setColour (juce::Colours::white);
    g.setFont (fName());
    const int nameX = juce::jmax (28, colX[1] + 6);
    g.drawText (nameText (ts), nameX, 0, juce::jmax (0, colW[1] - 6), getHeight(), juce::Justification::centredLeft, true);
    if (colW[2] > 0)
    {
        const auto text = trackText (ts);
        g.setColour (juce::Colour (text.colour != 0 ? text.colour : 0xffffffff));
        g.setFont (fStatus());
        g.drawText (text.status, colX[2], 0, colW[2], getHeight(), juce::Justification::centredLeft, true);
    }
    if (readout.isVisible())
    {
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        g.setFont (fSmall());
        g.drawText (juce::String (readoutValue, 2), readout.getBounds(), juce::Justification::centredRight, false);
    }
}

//==============================================================================
LRRow::LRRow()
{
    addChildComponent (specSlider);
    addChildComponent (spectrumBtn);
    addChildComponent (trimSlider);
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

void LRRow::timerCallback()
{
    const double a = juce::jlimit (0.0, 1.0, (nowSec() - refGlow.start) / 0.25);
    refGlow.shown = refGlow.from + (refGlow.target - refGlow.from) * (float) a;
    repaint();
    if (a >= 1.0)
        stopTimer();
}

void LRRow::resized()
{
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
    if (hi <= lo)
    {
        lo = 0.0;
        hi = 0.0;
        for (const auto& o : ts.rows)
            hi = std::max (hi, o.start + o.length);
    }
    const int x0 = juce::jmax (28, colX[1]), w = getWidth() - x0 - 8;
    if (hi <= lo || w <= 0)
        return;
    for (const auto& o : ts.rows)
    {
        const float a = (float) ((o.start - lo) / (hi - lo)), b = (float) ((o.start + o.length - lo) / (hi - lo));
        g.setColour (juce::Colour (o.region == shownObject ? 0xa0ffffff : 0x60ffffff));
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
