// What the rows' callbacks do: settings, trims, bypass, folding, focus, the
// spectrum switch, time views, object clicks and apply-to-all, and the graph
// following the wheel's target.
#include "ui/KestraneEditor.h"

#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "platform/sys/Seams.h"
#include "ui/FixedText.h"
#include "ui/TrackFacts.h"
#include "ui/rows/TrackViewHelpers.h"

#include <algorithm>

namespace ksm
{
namespace
{
    // Seconds on the clock that trimHold and openStart are measured with.
    double nowSec() { return kplat::sys::nowMsHiRes() * 0.001; }

    // Indexed by a row's heldKind, 0 to 3; the order must match those values.
    const char* const srcName[] = { "none", "host selection", "strip click", "cursor" };

    /** The row of `rows` of this kind whose track is `key`. */
    template <typename Row, typename Fn>
    void forRowsOf (juce::OwnedArray<juce::Component>& rows, const void* key, Fn&& fn)
    {
        // The list mixes row kinds, so the cast picks out the wanted one. The function runs for
        // each match, not just the first.
        for (auto* c : rows)
            if (auto* r = dynamic_cast<Row*> (c); r != nullptr && (const void*) r->trackKey == key)
                fn (*r);
    }

    /** The object row a graph row names for the selected object: L/R graphs
        as their own choice does it; the others the object itself when it has
        a cross result, else the longest with state 1, with state 2, with a curve. */
    const ObjectInfo* namedRow (const SpecRow& spec, const void* object)
    {
        const auto& objects = spec.track.rows;
        if (spec.lrMode)
            return specShownLR (objects, object, -1.0);
        // The selected object wins if it has anything to show, whatever its length.
        for (const auto& o : objects)
            if (o.region == object && (o.specState == 1 || o.specState == 2 || ! o.phaseGraphDeg.empty()))
                return &o;
        // An earlier pass beats length: a 2 s object with state 1 is chosen over a 30 s one with
        // state 2. Among equal lengths the first in the list stays.
        for (int pass = 0; pass < 3; ++pass)
        {
            const ObjectInfo* best = nullptr;
            for (const auto& o : objects)
            {
                const bool fits = pass == 0 ? o.specState == 1 : pass == 1 ? o.specState == 2 : ! o.phaseGraphDeg.empty();
                if (fits && (best == nullptr || o.length > best->length))
                    best = &o;
            }
            if (best != nullptr)
                return best;
        }
        return nullptr;
    }

    /** The analysis and correction state of one object, copied onto another
        of the same track: pair results, curves, filters, amounts, the L/R
        values. Identity, position and audio stay. */
    void copyCorrection (const EngineSource& from, EngineSource& to)
    {
        // A field added to the correction state must be added here too, or the copies keep their
        // old value beside the new ones. The function takes no lock; its caller holds stateLock
        // while both objects are in use.
        to.lr = from.lr;
        to.lrStereoByte = from.lrStereoByte;
        to.lrMidSideByte = from.lrMidSideByte;
        to.lrCurve = from.lrCurve;
        to.crossPhaseCurve = from.crossPhaseCurve;
        to.crossRefitCurve = from.crossRefitCurve;
        to.crossFilterCurve = from.crossFilterCurve;
        to.lrPhaseCurve = from.lrPhaseCurve;
        to.lrRefitCurve = from.lrRefitCurve;
        to.lrFilterCurve = from.lrFilterCurve;
        to.crossMeasureKey = from.crossMeasureKey;
        to.lrMeasureKey = from.lrMeasureKey;
        to.crossFirShown = from.crossFirShown;
        to.lrFirShown = from.lrFirShown;
        to.firLeftShown = from.firLeftShown;
        to.firRightShown = from.firRightShown;
        to.handCurveCross = from.handCurveCross;
        to.handCurveLr = from.handCurveLr;
        to.firTrim = from.firTrim;
        to.firTrimValid = from.firTrimValid;
        to.crossFir = from.crossFir;
        to.lrFir = from.lrFir;
        to.crossAmount = from.crossAmount;
        to.lrAmount = from.lrAmount;
        to.crossAmountB = from.crossAmountB;
        to.lrAmountB = from.lrAmountB;
        to.loadLr = from.loadLr;
        to.lrSpectrum = from.lrSpectrum;
        to.lrAppliedMode = from.lrAppliedMode;
        to.applied = from.applied;
        to.ownApplied = from.ownApplied;
        // The validity flag travels with the applied values it describes, so an object without a
        // valid result passes that on as well.
        to.appliedValid = from.appliedValid;
        to.appliedDelay = from.appliedDelay;
        to.appliedPolarity = from.appliedPolarity;
        to.lrShiftMode = from.lrShiftMode;
        to.trackRejectedOwn = from.trackRejectedOwn;
        to.pooled = from.pooled;
        to.displaced = from.displaced;
        to.firOffset = from.firOffset;
        to.crossMeasure = from.crossMeasure;
        to.copiedByUser = true;
    }
} // namespace

void KestraneEditor::settingsChanged (TrackKey key, const TrackSettings& settings)
{
    if (docController != nullptr)
        docController->engine.setSettings (key, settings);
}

void KestraneEditor::trimChanged (TrackKey key, TrackRow& row, float v)
{
    const double now = nowSec();
    // The target is chosen at the start of a wheel gesture and then held, so it cannot jump to
    // another object halfway. Each step extends the hold by 0.8 s: steps at 10.0, 10.5 and 11.2 s
    // are one gesture, and a step at 12.1 s chooses anew. The log line is likewise written once
    // per gesture.
    if (now >= row.trimHold)
    {
        row.retarget();
        // Must follow retarget, since it reads the wheelTarget chosen there.
        followWheel (key, &row);
        log ("wheel: source " + juce::String (srcName[juce::jlimit (0, 3, row.heldKind)]) + ", cursor " + fixedText (gPlaySec, 3)
             + " s -> "
             + (row.wheelTarget != nullptr
                    ? "object " + juce::String (row.heldIndex) + " '" + logName (row.heldName) + "'"
                    : juce::String ("whole track (no object chosen)")));
    }
    // The live value is published before the graphs are repainted below. A null target means the
    // whole track.
    gTrimKey = key;
    gTrimObj = row.wheelTarget;
    gTrimLive = v;
    row.trimHold = now + 0.8;

    // Applied at once while the state is free, else left for the engine's next turn:
    // the window never waits.
    if (docController != nullptr)
        docController->engine.offerTrim (key, row.wheelTarget, v);

    // Graphs that are not on screen are left out, as wheel steps come in quick succession.
    forRowsOf<SpecRow> (rows, key, [] (SpecRow& spec) {
        if (spec.isShowing())
            spec.repaint();
    });
}

void KestraneEditor::bypassChanged (TrackKey key, bool off)
{
    if (docController == nullptr)
        return;
    auto& engine = docController->engine;
    {
        // The lock covers the whole change, so the track and its group members switch together and
        // no reader holding the lock sees half a group switched.
        const EngineScopedLock sl (engine.stateLock);
        const auto it = engine.tracks.find (key);
        if (it == engine.tracks.end())
            return;
        auto& t = it->second;
        t.settings.trackOff = off;
        // A track outside a group changes alone. Within a group the members take the same value,
        // not their own opposite, so a mixed group ends up uniform.
        if (facts::inGroup (t))
            for (auto& [otherKey, other] : engine.tracks)
                if (otherKey != key && facts::inGroup (other) && facts::group (other) == facts::group (t))
                    other.settings.trackOff = off;
        log ("user: group bypass " + juce::String (off ? "on" : "off") + " ('" + logName (t.name) + "' group "
             + juce::String (facts::group (t)) + ", grouping unchanged)");
        engine.triggerUpdate();
    }
    // Called once the lock has been released.
    engine.wake();
}

void KestraneEditor::expandTrack (TrackKey key, TrackRow& row)
{
    // Remembers where the row stands in the visible part of the list, for 1.5 s, so the list can
    // be kept in place while heights change. A row at y 420 with the view scrolled to 300 has the
    // offset 120.
    anchorTrack = key;
    anchorOffset = row.getY() - listViewport.getViewPositionY();
    anchorUntil = kplat::sys::nowMsHiRes() + 1500.0;
    // The erase calls in the conditions do the work. A folded track opens and its graphs open with
    // it; an unfolded track with closed graphs gets the graphs back; a fully open track is folded.
    if (foldedTracks.erase (key) != 0)
        graphsClosed.erase (key);
    else if (graphsClosed.erase (key) == 0)
        foldedTracks.insert (key);
    rowsAnimating = true;
    refreshNow = true;
    keepScroll = true;
}

void KestraneEditor::focusOn (TrackKey key)
{
    // A null key keeps the present focus track, but focusShown is cleared in both cases.
    if (key != nullptr)
        focusTrack = key;
    focusShown = false;
}

void KestraneEditor::spectrumSwitched (TrackKey key, TrackRow& row, int code)
{
    // A negative code switches the spectrum off; 0 and above switch it on.
    const bool off = code < 0;
    // The settings go back whole: they are taken from the engine's list as it is, not from an
    // older copy that would undo what changed since. The rows answer at once.
    juce::Component::SafePointer<TrackRow> rowRef (&row);
    onCurrentList ([this, key, off, rowRef] (TrackList& list) {
        for (const auto& [k, t] : list)
            if (k == key)
            {
                auto s = t.settings;
                // The dynamic shift is cleared whichever way the switch goes, which is why the
                // dynamics graphs close below in both cases.
                s.spectralOff = off;
                s.dynamicShift = false;
                docController->engine.setSettings (key, s);
                // The row gets the same settings the engine got, so its next change starts from
                // them. It is held weakly because it may be deleted before this runs.
                if (auto* r = rowRef.getComponent())
                    r->track.settings = s;
                break;
            }
    });

    forRowsOf<SpecRow> (rows, key, [off] (SpecRow& spec) {
        if (spec.dynamicsMode)
        {
            // A row already closing is left alone, so its animation does not start over. Otherwise
            // closing starts from the present opening: a row half open at 0.5 runs from 0.5 to 0
            // without a jump. A row that has not opened at all is hidden at once.
            if (spec.openTarget != 0.0f)
            {
                spec.openFrom = spec.openAmount;
                spec.openTarget = 0.0f;
                spec.openStart = nowSec();
                spec.setVisible (spec.openAmount > 0.0f);
            }
        }
        else
        {
            // The graph's own copy is changed directly, without waiting for the engine's list.
            spec.track.settings.spectralOff = off;
            spec.setActiveTarget (off ? 0.0f : 1.0f);
        }
        spec.repaint();
    });
    rowsAnimating = true;
    row.repaint();
}

// Just remembers the range; unlike stripViewChanged it passes it to no other row.
void KestraneEditor::graphViewChanged (TrackKey key, double t0, double t1) { timeViews[key] = { t0, t1 }; }

void KestraneEditor::stripViewChanged (TrackKey key, double lo, double hi)
{
    timeViews[key] = { lo, hi };
    forRowsOf<SpecRow> (rows, key, [lo, hi] (SpecRow& spec) {
        // The strip shares its time range with the dynamics graphs; the other graphs keep their
        // view.
        if (! spec.dynamicsMode)
            return;
        spec.viewStart = lo;
        spec.viewEnd = hi;
        spec.repaint();
    });
}

void KestraneEditor::objectClicked (TrackKey key, const void* object, double seconds)
{
    // The selection is stored before the rows choose their targets again, so that choice can take
    // the click into account.
    shownObjects[key] = object;
    clickTimes[key] = seconds;
    gClickSel[key] = { seconds, object, kplat::sys::nowMsHiRes() };

    forRowsOf<TrackRow> (rows, key, [] (TrackRow& row) {
        // Ends a wheel hold still running, so the next wheel step chooses its target anew instead
        // of staying on the former object for up to 0.8 s.
        row.trimHold = 0.0;
        if (row.retarget())
            row.refreshTablo (true);
    });

    juce::String text = trUi ("нет");
    for (auto* c : rows)
    {
        if (auto* spec = dynamic_cast<SpecRow*> (c); spec != nullptr && spec->trackKey == key)
        {
            showObject (*spec, object);
            spec->repaint();
            // The logged values may belong to another object than the clicked one, since namedRow
            // falls back when the clicked one has nothing to show. With several graphs of the
            // track the last one that names an object sets the text; with none it stays "нет".
            if (const auto* o = namedRow (*spec, object))
                text = o->name + " delay " + fixedText (o->appliedDelay, 2) + " smp, " + (spec->lrMode ? "L/R" : "cross") + " max "
                       + fixedText (spec->lrMode ? o->lrSpecMaxDeg : o->specMaxDeg, 0) + " deg, limit "
                       + fixedText (spec->lrMode ? o->lrSpecLimitHz : o->specLimitHz, 0) + " Hz";
        }
        else if (auto* strip = dynamic_cast<ObjectStrip*> (c); strip != nullptr && strip->trackKey == key)
        {
            strip->shownObjectId = object;
            strip->repaint();
        }
    }
    log ("ui: object selected on a track -> graph shows " + text);
}

void KestraneEditor::applyToAll (TrackKey key, const void* object)
{
    if (docController == nullptr || object == nullptr)
        return;
    auto& engine = docController->engine;
    int copied = 0;
    juce::String name;
    {
        const EngineScopedLock sl (engine.stateLock);
        // The pointer serves as a search key and is not followed, so an object that has left the
        // engine meanwhile is simply not found. An object of another track is refused too.
        const auto clicked = engine.objects.find (static_cast<ARAPlaybackRegion*> (const_cast<void*> (object)));
        if (clicked == engine.objects.end() || clicked->second.track != key)
            return;
        // Copied out under the lock, because the log line is written after the lock is released
        // and the entry may be gone by then.
        name = clicked->second.name;
        for (auto& [region, source] : engine.objects)
            if (region != clicked->first && source.track == key)
            {
                copyCorrection (clicked->second, source);
                ++copied;
            }
        // When the clicked object is the only one on its track, nothing is marked, published or
        // logged.
        if (copied > 0)
        {
            // The regroup's left/right file vote leaves the donor and its copies alone.
            clicked->second.copiedByUser = true;
            engine.triggerUpdate();
            // Needs stateLock, which is still held here.
            engine.publishLocked();
        }
    }
    if (copied == 0)
        return;
    log (trUi ("пользователь: настройки объекта '") + logName (name) + trUi ("' применены ко всем объектам дорожки (")
         + juce::String (copied) + trUi (") — задержка, полярность, спектр и L/R"));
    engine.wake();
}

void KestraneEditor::followWheel (TrackKey key, TrackRow* row)
{
    if (row == nullptr)
        return;
    const auto& objects = row->track.rows;
    const void* target = nullptr;
    // With a wheel target the graph goes to the object that holds it. The target may be one piece
    // of a joined object; the graph then shows the whole object, as rows are listed by object and
    // not by piece.
    if (row->wheelTarget != nullptr && ! objects.empty())
    {
        for (const auto& o : objects)
        {
            if (o.region == row->wheelTarget)
                target = o.region;
            else if (std::any_of (o.pieces.begin(), o.pieces.end(), [row] (const auto& p) { return p.region == row->wheelTarget; }))
                target = o.region;
            else
                continue;
            break;
        }
    }
    else
    {
        // Here the wheel moves the whole track. If no object has a trim of its own, they are all
        // alike and the graph stays where it is.
        if (objects.empty() || std::none_of (objects.begin(), objects.end(), [] (const auto& o) { return facts::ownTrim (o); }))
            return;
        const auto shown = shownObjects.find (key);
        const void* current = shown != shownObjects.end() ? shown->second : nullptr;
        // An object without its own trim is already a fitting choice and stays; otherwise the
        // first such object is taken. If A has its own trim and B and C do not, a graph on A moves
        // to B and one on C stays.
        for (const auto& o : objects)
            if (current != nullptr && o.region == current && ! facts::ownTrim (o))
                return;
        for (const auto& o : objects)
            if (! facts::ownTrim (o))
            {
                target = o.region;
                break;
            }
    }
    // Reached with null when the wheel target is not among the row's objects, or when each object
    // has its own trim.
    if (target == nullptr)
        return;
    // Already shown, so there is nothing to store or repaint.
    if (const auto it = shownObjects.find (key); it != shownObjects.end() && it->second == target)
        return;
    // The stored choice, the graphs and the strips change together, so the strip marks the object
    // whose graph is shown.
    shownObjects[key] = target;
    forRowsOf<SpecRow> (rows, key, [target] (SpecRow& spec) {
        showObject (spec, target);
        spec.repaint();
    });
    forRowsOf<ObjectStrip> (rows, key, [target] (ObjectStrip& strip) {
        strip.shownObjectId = target;
        strip.repaint();
    });
}
} // namespace ksm
