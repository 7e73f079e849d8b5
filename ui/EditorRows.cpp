// The track list on screen: rebuilt only when the rows' structure changes
// (their signature), otherwise updated in place, with every callback wired
// anew on each snapshot; then laid out, fitted and focused.
#include "ui/KestraneEditor.h"

#include "base/Language.h"
#include "platform/sys/Seams.h"
#include "ui/TrackFacts.h"
#include "ui/rows/ObjectTexts.h"
#include "ui/rows/TrackViewHelpers.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    // Turns an engine snapshot into the rows on screen. updateRows compares the snapshot's
    // signature with the last one and lets rebuildRows recreate the components when it differs;
    // updateEntryRows then walks them by running position and fills them in. Each track takes a
    // track row, two L/R rows if it has stereo objects, four graph rows and, if it has objects, a
    // strip. Creation, signature and walk must agree on that order. Folding, shown objects and
    // time views are kept by track key outside the components, so they survive a rebuild.
    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

    // Gives 0 to 3, the number rebuildRows passes to the SpecRow constructor; updateEntryRows
    // relies on the two matching.
    int kindOf (const SpecRow& spec) { return (spec.lrMode ? 1 : 0) + (spec.dynamicsMode ? 2 : 0); }

    /** A group's reference row in a list of two or more shown tracks. */
    bool referenceMark (const TrackState& t)
    {
        return facts::displayGrouped (t) && facts::shownTrackCount (t) >= 2 && facts::inGroup (t) && facts::isReference (t);
    }

    /** The object row whose region is `object` or whose pieces hold it. */
    const ObjectInfo* rowOf (const TrackState& t, const void* object)
    {
        // The result points into t.rows, so it lives only as long as that snapshot does.
        for (const auto& row : t.rows)
            if (row.region == object
                || std::any_of (row.pieces.begin(), row.pieces.end(), [object] (const auto& p) { return p.region == object; }))
                return &row;
        return nullptr;
    }

    /** A stored limit code as the L/R slider shows it. */
    int sliderCode (int code)
    {
        // Zero and below become 0, 1 to 101 stay, 102 to 999 become 100, and from 1000 up the code
        // stays but is capped: 500 gives 100, 12000 gives 10999.
        if (code <= 0)
            return 0;
        if (code <= 101)
            return code;
        if (code <= 999)
            return 100;
        return juce::jmin (code, 10999);
    }

    /** The measured L/R limit of the longest stereo object row with L/R state 1,
        else 2, else with an L/R curve; 0 when none. */
    double lrAutoLimit (const TrackState& t)
    {
        // Each pass is a weaker choice, tried only when the one before found nothing, so a short
        // row with state 1 beats a long one with state 2.
        for (int pass = 0; pass < 3; ++pass)
        {
            const ObjectInfo* best = nullptr;
            for (const auto& o : t.rows)
            {
                const bool fits = o.channels == 2 && (pass == 0 ? o.lrSpecState == 1 : pass == 1 ? o.lrSpecState == 2 : ! o.lrPhaseGraphDeg.empty());
                // The strict comparison keeps the earlier of two rows of equal length.
                if (fits && (best == nullptr || o.length > best->length))
                    best = &o;
            }
            if (best != nullptr)
                return best->lrSpecLimitHz;
        }
        return 0.0;
    }

} // namespace

// A group counts as a folder with at least two counted members; one in handFolders does so even
// with a single member or none counted.
bool KestraneEditor::folderMember (const TrackState& t) const
{
    if (! facts::folderTrack (t, facts::shownTrackCount (t)))
        return false;
    const int g = facts::group (t);
    const auto count = folderCounts.find (g);
    return (count != folderCounts.end() && count->second > 1) || handFolders.count (g) != 0;
}

bool KestraneEditor::folderCollapsed (const TrackState& t) const
{
    // An id can stay in collapsedFolders after its group stops being a folder; testing membership
    // first keeps such a track from being hidden.
    return folderMember (t) && collapsedFolders.count (facts::group (t)) != 0;
}

// Holds what decides the number and order of components, plus folder states and reference marks.
// An open group 2 with three members adds "F2:3o;", and a track adds its key in hex, its object
// count, "s" or "m", and "R" for a reference. Keys follow list order, so reordering tracks also
// forces a rebuild. A change that adds or drops a component per track must show up here.
juce::String KestraneEditor::rowSignature (const TrackList& list) const
{
    juce::String s = flatList ? "A;" : "";
    for (const auto& [g, count] : folderCounts)
        s << "F" << g << ":" << count << (collapsedFolders.count (g) != 0 ? "c" : "o") << ";";
    for (const auto& [key, t] : list)
        s << juce::String::toHexString ((juce::pointer_sized_int) key) << (int) t.rows.size() << (t.stereoCount > 0 ? "s" : "m")
          << (referenceMark (t) ? "R" : "") << ";";
    return s;
}

void KestraneEditor::showObject (SpecRow& spec, const void* object)
{
    // Runs on each snapshot; the early return keeps shownGraphKey as long as the object stays the
    // same.
    if (spec.shownObjectId == object)
        return;
    spec.shownObjectId = object;
    spec.shownGraphKey = {};
}

// Deletes all the rows and creates them anew in the order updateEntryRows expects. Graph opening
// states and delay readouts are saved first and put back by track key, so a rebuild does not
// restart what the user sees. The new rows get their callbacks and track data afterwards, from
// updateRows.
void KestraneEditor::rebuildRows (const TrackList& list)
{
    struct Open
    {
        float shown, target, from;
        double start;
    };
    // Keyed by track and kind, because each track has four graph rows with opening states of their
    // own.
    std::map<std::pair<const void*, int>, Open> opens;
    std::map<const void*, float> readouts;
    for (auto* r : rows)
    {
        if (auto* spec = dynamic_cast<SpecRow*> (r))
            opens[{ spec->trackKey, kindOf (*spec) }] = { spec->openAmount, spec->openTarget, spec->openFrom, spec->openStart };
        else if (auto* row = dynamic_cast<TrackRow*> (r); row != nullptr && row->trackKey != nullptr)
            readouts[row->trackKey] = (float) row->delayTablo.shown;
    }

    // The rows under the drag are about to be deleted, so the drag ends while they still exist.
    if (dragTrack != nullptr)
        cancelRowDrag();

    while (! rows.isEmpty())
        rows.removeLast();
    rows.clear (true);

    rowShadow.setShadowProperties (juce::DropShadow (juce::Colour (0x8c000000), 2, { 1, 1 }));

    for (const auto& [key, t] : list)
    {
        auto* row = new TrackRow();
        rows.add (row);
        row->trackKey = key;
        if (const auto it = readouts.find (key); it != readouts.end())
        {
            row->delayTablo.shown = it->second;
            row->delayTablo.settled = true;
        }
        listContent.addAndMakeVisible (row);
        row->setComponentEffect (&rowShadow);

        // Both L/R rows are created blank; updateLRRow gives them their key and channel.
        for (int channel = 0; t.stereoCount > 0 && channel < 2; ++channel)
        {
            auto* lr = new LRRow();
            rows.add (lr);
            listContent.addAndMakeVisible (lr);
            lr->setComponentEffect (&rowShadow);
        }

        // All four kinds exist for each track and start hidden, so opening or closing a graph
        // needs no rebuild.
        for (int kind = 0; kind < 4; ++kind)
        {
            auto* spec = new SpecRow (kind);
            rows.add (spec);
            spec->setBufferedToImage (true);
            listContent.addChildComponent (spec);
            if (const auto it = opens.find ({ key, kind }); it != opens.end())
            {
                spec->openAmount = it->second.shown;
                spec->openTarget = it->second.target;
                spec->openFrom = it->second.from;
                // The original start time is kept, so an animation caught halfway carries on
                // instead of starting over.
                spec->openStart = it->second.start;
                spec->trackKey = key;
                spec->setVisible (spec->openAmount > 0.0f);
            }
        }

        if (! t.rows.empty())
            listContent.addAndMakeVisible (rows.add (new ObjectStrip()));
    }

    if (anchorTrack == nullptr)
        focusShown = false;
}

// Applies one snapshot. The signature reads folderCounts and collapsedFolders, so both must
// already fit this list. Columns, fitting and layout come after the rows are filled, because they
// depend on the new contents.
void KestraneEditor::updateRows (TrackList& list)
{
    const auto signature = rowSignature (list);
    rebuildGroupRef (list);
    if (signature != layoutSignature)
    {
        layoutSignature = signature;
        rebuildRows (list);
    }

    int pos = 0;
    for (size_t i = 0; i < list.size() && pos >= 0; ++i)
        pos = updateEntryRows (pos, list, i);
    if (pos < 0)
        layoutSignature = {}; // the rows no longer match the list: the next snapshot rebuilds them

    layoutColumns (list);
    fitToContent (false);
    resized();
    focusAfterRows();
    repaint();
}

// Fills one track's components from position pos and returns the position after them, or -1 when a
// component is not of the expected type. Running past the end of the array also ends in -1, since
// rows[pos] then gives null and the cast fails.
int KestraneEditor::updateEntryRows (int pos, const TrackList& list, size_t entry)
{
    const auto& e = list[entry];
    auto* row = dynamic_cast<TrackRow*> (rows[pos]);
    if (row == nullptr)
        return -1;
    updateTrackRow (*row, list, entry);
    ++pos;

    for (int channel = 1; e.second.stereoCount > 0 && channel <= 2; ++channel, ++pos)
    {
        auto* lr = dynamic_cast<LRRow*> (rows[pos]);
        if (lr == nullptr)
            return -1;
        updateLRRow (*lr, *row, e, channel);
    }
    for (int kind = 0; kind < 4; ++kind, ++pos)
    {
        auto* spec = dynamic_cast<SpecRow*> (rows[pos]);
        // The type alone is not enough here: the four graph rows share one class and differ only
        // in their mode flags.
        if (spec == nullptr || kindOf (*spec) != kind)
            return -1;
        updateSpecRow (*spec, *row, e);
    }
    if (! e.second.rows.empty())
    {
        auto* strip = dynamic_cast<ObjectStrip*> (rows[pos]);
        if (strip == nullptr)
            return -1;
        updateStrip (*strip, e);
        ++pos;
    }
    return pos;
}

// Wires the callbacks and copies the track's state into its row. The lambdas capture the key and
// the row pointer, never the list, which is gone after this snapshot; the pointer holds because
// the row owns the lambdas.
void KestraneEditor::updateTrackRow (TrackRow& row, const TrackList& list, size_t entry)
{
    const auto key = list[entry].first;
    const auto& t = list[entry].second;
    auto* r = &row;

    row.onSettings = [this, key] (const TrackSettings& s) { settingsChanged (key, s); };
    row.retarget();
    row.onTrim = [this, key, r] (float v) { trimChanged (key, *r, v); };

    // A trim just sent stays pending until a snapshot shows it within 0.001 samples: after sending
    // 12.5, a snapshot with 12.0 changes nothing and one with 12.5 clears the keys. Until then
    // updateLRRow leaves the slider alone, so an older value cannot pull it back.
    if (gTrimKey == key)
    {
        // Starting from true drops the pending trim when its object is no longer in the track;
        // otherwise it would wait forever.
        bool echoed = true;
        if (gTrimObj != nullptr)
        {
            if (const auto* o = rowOf (t, gTrimObj))
                echoed = std::abs (o->trim - gTrimLive) < 0.001f;
        }
        else
            echoed = std::abs (t.settings.handTrim - gTrimLive) < 0.001f;
        if (echoed)
        {
            gTrimKey = nullptr;
            gTrimObj = nullptr;
        }
    }

    row.onPalette = [this, r] (bool toRight) { openPalette (*r, toRight, nullptr); };
    row.onSelect = [this, key] (juce::ModifierKeys mods) { selectRow (key, mods); };
    row.onRowDrag = [this, key, r] (const juce::MouseEvent& ev, int phase) { rowDragged (key, *r, ev, phase); };
    row.onFillMenu = [this, key] (juce::PopupMenu& menu) { buildGroupMenu (key, menu); };
    row.onCommand = [this, key] (int id) { return groupMenuPick (key, id); };

    const float mark = std::find (selectedTracks.begin(), selectedTracks.end(), key) != selectedTracks.end() ? 1.0f : 0.0f;
    // The row's timer starts only when the mark changes, not on each snapshot.
    if (mark != row.selectTarget)
    {
        row.selectTarget = mark;
        row.startTimerHz (60);
    }

    row.onExpand = [this, key, r] { expandTrack (key, *r); };
    row.onFocus = [this, key] { focusOn (key); };
    row.onSpectrum = [this, key, r] (int code, bool) { spectrumSwitched (key, *r, code); };

    // A group's reference names the tracks that follow it.
    juce::String members;
    if (facts::inGroup (t) && facts::isReference (t))
        for (size_t j = 0; j < list.size(); ++j)
        {
            const auto& other = list[j].second;
            if (j != entry && facts::inGroup (other) && ! facts::isReference (other) && facts::group (other) == facts::group (t))
                members << (members.isEmpty() ? "" : ", ") << other.name;
        }
    row.memberNames = members;

    row.setVisible (! folderCollapsed (t));
    row.update (key, t, foldedTracks.count (key) == 0);

    juce::String second;
    // The percentage appears only from 0 up to, but not including, 1: 0.426 reads as 43 %, while a
    // finished or negative value leaves the plain text.
    if (analysisShown)
        second = shownProgress >= 0.0 && shownProgress < 1.0
                     ? trUi ("Идёт пересчёт… ") + juce::String (juce::roundToInt (shownProgress * 100.0)) + " %"
                     : trUi ("Идёт пересчёт…");
    else
        second = completionLine.isNotEmpty() ? completionLine : statusText;
    const auto tip = trUi ("Пересчитать дорожку и её группу · правый клик — пересчитать всё") + "\n" + second;
    if (row.recalcIcon.getTooltip() != tip)
        row.recalcIcon.setTooltip (tip);
    if (row.recalcIcon.disabled != analysisShown)
    {
        row.recalcIcon.disabled = analysisShown;
        row.recalcIcon.repaint();
    }
}

// Fills one L/R row. The track row must be updated first, because its onSettings and onTrim are
// copied from here on.
void KestraneEditor::updateLRRow (LRRow& lr, TrackRow& row, const TrackList::value_type& e, int channel)
{
    const auto key = e.first;
    const auto& t = e.second;
    const auto& s = t.settings;
    auto* r = &row;

    lr.onSettings = row.onSettings;
    lr.specSlider.liveKey = key;
    lr.trackKey = key;
    lr.onChannelTrim = row.onTrim;
    // The raw pointer holds because rebuildRows deletes from the end of the array, so this row
    // goes before the track row it points to.
    lr.onSpectrumClick = [r] { r->spectrumAction(); };
    lr.track = t;
    lr.channel = channel;

    const bool isRef = facts::lrRef (t) == channel;
    lr.setSunkTarget (isRef && ! s.removedFromWindow ? 1.0f : 0.0f);

    auto tip = lrShort (t, channel);
    if (facts::lrRangeKnown (t) && facts::lrRangeHigh (t) - facts::lrRangeLow (t) > 3.0 && t.lrState == 3)
        tip += trUi ("\nплавает");
    if (lr.getTooltip() != tip)
        lr.setTooltip (tip);

    const auto info = specLRInfo (t);
    // The reference channel gets no limit slider; only the other channel is corrected against it.
    const bool sliderShown = info.usable && ! isRef && ! s.removedFromWindow;
    auto& slider = lr.specSlider;
    slider.setVisible (sliderShown);
    slider.setEnabled (info.usable);
    lr.spectrumBtn.setVisible (sliderShown);
    lr.spectrumBtn.setToggleState (! s.spectralOff, juce::dontSendNotification);
    const auto switchTip = trUi ("Спектр: радуга яркая — коррекция включена, бледная — выключена");
    if (lr.spectrumBtn.getTooltip() != switchTip)
        lr.spectrumBtn.setTooltip (switchTip);
    slider.accent = juce::Colour (channel == 1 ? 0xff8fb0dc : 0xffb08ae0);
    slider.summaryState = info.state;
    if (slider.getTooltip() != info.text)
        slider.setTooltip (info.text);
    slider.ghost = s.spectralOff;
    slider.autoHz = lrAutoLimit (t);
    // A snapshot must not move the slider under the user's hand.
    if (! slider.dragging)
        slider.code = sliderCode (s.lrSpectralLimit);

    auto& trim = lr.trimSlider;
    // The trim shows on the non-reference channel when L/R state is 2 or 3 and the track stands
    // outside group alignment: groupSetting is -2, fewer than two tracks are shown, or it is in no
    // group.
    trim.setVisible (! isRef && ! s.removedFromWindow && facts::displayGrouped (t) && t.stereoCount > 0
                     && (t.lrState == 2 || t.lrState == 3)
                     && (s.groupSetting == -2 || facts::shownTrackCount (t) < 2 || ! facts::inGroup (t)));
    // 20 ms either way, in samples: 882 at 44.1 kHz, 960 at 48 kHz. A rate of 1000 or less is
    // taken as unknown and gets 960.
    const double range = t.sampleRate > 1000.0 ? (double) (float) (0.02 * t.sampleRate) : 960.0;
    if (trim.getMaximum() != range)
        trim.setRange (-range, range, 0.01);
    // Leaves the slider alone while it is held and while its last value still waits in gTrimKey.
    if (! trim.isMouseButtonDown() && gTrimKey != key)
        trim.setValue (s.handTrim, juce::dontSendNotification);

    lr.resized();
    lr.repaint();
    lr.setVisible (false);
}

// Copies the track into a graph row and decides whether it should be open. Only the target is set
// here; animStep moves openAmount towards it on later ticks.
void KestraneEditor::updateSpecRow (SpecRow& spec, TrackRow& row, const TrackList::value_type& e)
{
    const auto key = e.first;
    const auto& t = e.second;
    spec.track = t;
    spec.trackKey = key;
    showObject (spec, shownObjects[key]);
    spec.onSettings = row.onSettings;

    float target = 0.0f;
    // A graph opens only if its track is unfolded, its graphs are not closed and its folder is not
    // collapsed. Dynamics rows keep target 0 here.
    if (foldedTracks.count (key) == 0 && graphsClosed.count (key) == 0 && ! folderCollapsed (t) && ! spec.dynamicsMode)
        target = (spec.lrMode ? specRowVisibleLR (t) : specRowVisible (t)) ? 1.0f : 0.0f;
    if (! spec.dynamicsMode)
        spec.setActiveTarget (t.settings.spectralOff ? 0.0f : 1.0f);
    if (target != spec.openTarget)
    {
        // Starts from the present height, so reversing halfway does not jump: closing at 0.6
        // passes 0.3 after 0.1 s.
        spec.openFrom = spec.openAmount;
        spec.openTarget = target;
        spec.openStart = nowSec();
    }
    // A closing row stays visible until its height reaches 0, when animStep hides it.
    spec.setVisible (target == 1.0f || spec.openAmount > 0.0f);
    if (std::abs (spec.openAmount - spec.openTarget) > 0.004f)
        rowsAnimating = true;
    // An empty or reversed range is ignored, and the row keeps the view it had.
    if (const auto view = timeViews.find (key); view != timeViews.end() && view->second.second > view->second.first)
    {
        spec.viewStart = view->second.first;
        spec.viewEnd = view->second.second;
    }

    spec.onSeek = [this] (double seconds) { seekHost (seconds); };
    spec.onTimeView = [this, key] (double t0, double t1) { graphViewChanged (key, t0, t1); };
    spec.repaint();

    const auto tip = trUi (spec.dynamicsMode ? "Динамика" : "Фаза по частотам");
    if (spec.getTooltip() != tip)
        spec.setTooltip (tip);
}

// Hands the strip its track, play position, chosen object and time view, the last two from the
// same maps the graph rows use, so both show the same object and range.
void KestraneEditor::updateStrip (ObjectStrip& strip, const TrackList::value_type& e)
{
    const auto key = e.first;
    strip.track = e.second;
    strip.trackKey = key;
    strip.playSec = gPlaySec;
    strip.shownObjectId = shownObjects[key];
    if (const auto view = timeViews.find (key); view != timeViews.end())
    {
        strip.viewLo = view->second.first;
        strip.viewHi = view->second.second;
    }
    strip.onView = [this, key] (double lo, double hi) { stripViewChanged (key, lo, hi); };
    strip.onSeek = [this] (double seconds) { seekHost (seconds); };
    strip.onObjectClick = [this, key] (const void* object, double seconds) { objectClicked (key, object, seconds); };
    strip.onApplyToAll = [this, key] (const void* object) { applyToAll (key, object); };
    // Folding the track or collapsing its folder hides the strip; closing only the graphs leaves
    // it in place.
    strip.setVisible (foldedTracks.count (key) == 0 && ! folderCollapsed (e.second));
    strip.repaint();
}
} // namespace ksm
