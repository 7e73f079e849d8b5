// The host's view selection, the window's own track and its focus, the row
// selection with its group button, and play-cursor requests to the host.
#include "ui/KestraneEditor.h"

#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "platform/ara/Model.h"
#include "platform/sys/Seams.h"
#include "ui/FixedText.h"
#include "ui/TrackFacts.h"
#include "ui/rows/GroupPlans.h"

#include <algorithm>
#include <string>

namespace ksm
{
// Shared by the editor windows. Each window with an ARA view listens for itself, so one host
// selection can arrive several times, and a common record is what lets the repeats be recognised.
KestraneEditor::SelectionLog KestraneEditor::selectionLog;

namespace
{
    /** A model colour as ARGB (0 when there is none). */
    juce::uint32 argbOf (const kplat::ara::Color* c)
    {
        if (c == nullptr)
            return 0;
        // Clamped before the shift, since a component outside 0 to 1 would spill into its
        // neighbour's bits. Red 1, green 0.5 and blue 0 give 255, 128 and 0, so 0xffff8000.
        auto channel = [] (float v) { return (juce::uint32) juce::jlimit (0, 255, juce::roundToInt (v * 255.0f)); };
        // Alpha is fixed at ff, which keeps true black (0xff000000) apart from 0, the value for
        // "no colour".
        return 0xff000000u | (channel (c->r) << 16) | (channel (c->g) << 8) | channel (c->b);
    }

    /** The same regions at the same starts over the same time range. */
    bool sameSelection (const HostSel& a, const HostSel& b)
    {
        // The starts are compared exactly, with no tolerance. Tracks and stampMs are left out; the
        // stamp differs from call to call and would make no two selections equal.
        return a.regions == b.regions && a.starts == b.starts && a.timeStart == b.timeStart && a.timeEnd == b.timeEnd;
    }

    /** One candidate track of the own-track decision. */
    struct Cat
    {
        ARARegionSequence* key = nullptr;
        std::string name;
        // 0 means not known yet; addRole may fill it in later from the host's model.
        juce::uint32 colour = 0;
        juce::String displayName;
    };
} // namespace

//==============================================================================
void KestraneEditor::onNewSelection (const kplat::ara::ViewSelection& selection)
{
    // Lets the next focusAfterRows() scroll to the focus track again.
    focusShown = false;

    HostSel sel;
    for (auto* region : selection.getPlaybackRegions())
        if (region != nullptr)
        {
            // regions and starts run in parallel: starts[i] belongs to regions[i]. Null regions
            // are skipped for both, so the indexes stay in step.
            sel.regions.push_back (region);
            sel.starts.push_back (region->getStartInPlaybackTime());
        }
    for (auto* track : selection.getRegionSequences())
        sel.tracks.push_back (track);
    const auto range = selection.getTimeRange();
    // Without a range, timeStart and timeEnd keep the defaults of HostSel, which the check further
    // down relies on.
    if (range.has_value())
    {
        sel.timeStart = range->start;
        sel.timeEnd = range->start + range->duration;
    }
    const double nowMs = kplat::sys::nowMsHiRes();
    sel.stampMs = nowMs;

    // This line is both the log text and the key for spotting repeats, so whatever is added to it
    // also changes what counts as the same line.
    juce::String text = "host selection: " + juce::String ((int) selection.getPlaybackRegions().size()) + " object(s), "
                        + juce::String ((int) selection.getRegionSequences().size()) + " track(s)";
    // At most six objects are named, to keep the line short; the count at its start covers the
    // whole selection.
    for (size_t i = 0; i < sel.regions.size() && i < 6; ++i)
    {
        const auto* region = static_cast<const ARAPlaybackRegion*> (sel.regions[i]);
        text << " '" << logName (region->getName()) << "' @" << fixedText (sel.starts[i], 3) << " s";
    }
    if (range.has_value())
        text << " time " << fixedText (range->start, 3) << " +" << fixedText (range->duration, 3) << " s";

    // A line equal to the last one within a second is held back and counted;
    // the selection itself is dropped only when it is the same one again, so
    // takes that share names and starts are not lost.
    auto& sl = selectionLog;
    // Measured from the last line written, as held-back ones do not move lastMs. Equal selections
    // 0, 400, 900 and 1100 ms after the first give one line, two counted repeats, then a new line
    // with "(+2 identical before)".
    const bool recent = nowMs - sl.lastMs <= 1000.0;
    const bool sameText = recent && text == sl.lastText;
    if (sameText && sameSelection (sel, sl.lastSel))
    {
        ++sl.repeats;
        return;
    }
    // Updated even when the line is held back, so the next call is compared with the newest
    // selection and not with the last one logged.
    sl.lastSel = sel;
    if (sameText)
        ++sl.repeats;
    else
    {
        // The count belongs to the line written before this one, whose text may be quite
        // different.
        log (sl.repeats > 0 ? text + " (+" + juce::String (sl.repeats) + " identical before)" : text);
        sl.lastText = text;
        sl.lastMs = nowMs;
        sl.repeats = 0;
    }

    // A selection with neither objects nor a time from 0 up, such as tracks alone, leaves the
    // previous gHostSel in force. The negated comparison also catches a NaN start.
    if (sel.regions.empty() && ! (sel.timeStart >= 0.0))
        return;
    // sel is empty-handed after the move and must not be read below; lastSel holds its own copy.
    // The store comes before the loop so that rows choose with the new selection in place.
    gHostSel = std::move (sel);

    // A wheel burst under way keeps its target (its hold runs out 0.8 s after
    // the last step); every other row chooses again at once.
    const double nowSec = nowMs * 0.001;
    for (auto* c : rows)
        if (auto* row = dynamic_cast<TrackRow*> (c))
        {
            // trimHold is a time in seconds on the same clock as nowSec. One that has run out is
            // cleared before retarget() is asked.
            if (row->trimHold <= nowSec)
                row->trimHold = 0.0;
            if (row->retarget())
            {
                row->refreshTablo (true);
                followWheel (row->trackKey, row);
            }
        }
}

//==============================================================================
KestraneEditor::OwningTrack KestraneEditor::resolveOwningTrackInfo (const TrackList* snapshot) const
{
    // Collects candidate tracks from three sources and lets groups::pickOpenTrack() choose: r from
    // the playback renderer, s from the view selection, e from the editor renderer. Each list
    // holds indexes into cats. They cannot be pointers, because cats grows while the lists are
    // being filled and may move its elements.
    OwningTrack out;
    std::vector<Cat> cats;
    // With a snapshot, its tracks come first and bring their names and colours. Without one, cats
    // starts empty and is filled from the ARA model alone.
    if (snapshot != nullptr)
        for (const auto& [key, t] : *snapshot)
            cats.push_back ({ key, t.name.toStdString(), t.settings.colour, t.name });

    auto addRole = [&] (ARARegionSequence* seq, std::vector<int>& list) {
        if (seq == nullptr)
            return;
        const auto colour = argbOf (seq->getColor());
        const auto* rawName = seq->getName();
        const std::string name = rawName != nullptr ? rawName : "";
        int index = -1;
        for (size_t i = 0; i < cats.size() && index < 0; ++i)
            if (cats[i].key == seq)
                index = (int) i;
        // A sequence missing by key may still be a known track under the same name, but only a
        // single match counts. With two tracks of equal normalised name, matches is 2, index stays
        // -1 and the sequence gets an entry of its own instead of a guess.
        if (index < 0 && ! name.empty())
        {
            int found = -1, matches = 0;
            for (size_t i = 0; i < cats.size(); ++i)
                if (groups::normalised (cats[i].name) == groups::normalised (name))
                {
                    found = (int) i;
                    ++matches;
                }
            if (matches == 1)
                index = found;
        }
        if (index < 0)
        {
            cats.push_back ({ seq, name, colour, juce::String::fromUTF8 (name.c_str()) });
            index = (int) cats.size() - 1;
        }
        // Taken only now, since the push_back above could leave an earlier reference dangling.
        auto& cat = cats[(size_t) index];
        // A colour already known, for example from the snapshot, wins over the model's.
        if (cat.colour == 0 && colour != 0)
            cat.colour = colour;
        out.names.addIfNotAlreadyThere (cat.displayName);
        // Added once per call, so a track with three regions in a renderer appears three times;
        // the lists go to pickOpenTrack() with these repeats.
        list.push_back (index);
    };

    std::vector<int> r, s, e;
    if (const auto* renderer = proc.getPlaybackRenderer())
        for (auto* region : renderer->getPlaybackRegions())
            if (region != nullptr)
                addRole (region->getRegionSequence(), r);
    if (const auto* view = getARAEditorView())
    {
        const auto& sel = view->getViewSelection();
        // Tracks selected directly take precedence. Otherwise they are derived from the selected
        // regions, each track once however many of its regions are selected.
        if (! sel.getRegionSequences().empty())
            for (auto* seq : sel.getRegionSequences())
                addRole (seq, s);
        else
        {
            std::vector<ARARegionSequence*> seen;
            for (auto* region : sel.getPlaybackRegions())
                if (region != nullptr && std::find (seen.begin(), seen.end(), region->getRegionSequence()) == seen.end())
                {
                    seen.push_back (region->getRegionSequence());
                    addRole (seen.back(), s);
                }
        }
    }
    if (const auto* renderer = proc.getEditorRenderer())
    {
        for (auto* region : renderer->getPlaybackRegions())
            if (region != nullptr)
                addRole (region->getRegionSequence(), e);
        // The renderer's whole sequences are a fallback, used only when its regions yielded no
        // track.
        if (e.empty())
            for (auto* seq : renderer->getRegionSequences())
                addRole (seq, e);
    }

    // Union of the three lists, needed only for its size: r = {0, 1}, s = {1} and e = {2} give a
    // count of 3.
    auto u = groups::uniqueList (r);
    for (const auto* list : { &s, &e })
        for (int v : groups::uniqueList (*list))
            if (std::find (u.begin(), u.end(), v) == u.end())
                u.push_back (v);
    out.count = (int) u.size();

    juce::String hostName;
    juce::uint32 hostColour = 0;
    bool colourKnown = false;
    {
        // The three fields are copied under one lock so that name and colour belong together, and
        // the lock is gone before the choice is worked out. colourKnown travels separately from
        // the colour value.
        const juce::ScopedLock lock (proc.hostTrackLock);
        hostName = proc.hostTrackName;
        hostColour = proc.hostTrackColour;
        colourKnown = proc.hostTrackColourValid;
    }

    // Built in the order of cats, so an index returned by the choice fits names, colours and cats
    // alike.
    std::vector<std::string> names;
    std::vector<juce::uint32> colours;
    for (const auto& c : cats)
    {
        names.push_back (c.name);
        colours.push_back (c.colour);
    }
    const auto pick = groups::pickOpenTrack (r, s, e, names, hostName.toStdString(), colours, colourKnown, hostColour);
    out.unresolved = pick.ambiguous;
    // Without a choice, key, name and source keep their defaults, and the caller has just count,
    // names and unresolved to go by.
    if (pick.chosen && pick.index >= 0 && pick.index < (int) cats.size())
    {
        const auto& cat = cats[(size_t) pick.index];
        out.key = cat.key;
        out.name = cat.displayName;
        out.source = juce::String::fromUTF8 (pick.reason.c_str());
    }
    return out;
}

KestraneEditor::TrackKey KestraneEditor::focusStep (const TrackList& list)
{
    // ownTrack stands in only for the check whether a message is due. The return value is what was
    // resolved now and may be null.
    const auto found = resolveOwningTrackInfo (&list);
    const TrackKey key = found.key != nullptr ? found.key : ownTrack;
    // The null test sits inside the predicate, so an unknown key never counts as listed.
    const bool listed = std::any_of (list.begin(), list.end(), [key] (const auto& e) { return key != nullptr && e.first == key; });
    // The tick may come here again and again with the same doubt; owningLogged limits the message
    // to one for this window.
    if (! listed && found.unresolved && ! owningLogged)
    {
        owningLogged = true;
        juce::String names;
        for (const auto& n : found.names)
            names << "'" << logName (n) << "' ";
        log ("editor: this instance has regions from " + juce::String (found.count) + " tracks (" + names
             + "); cannot tell which track the window was opened from");
    }
    return found.key;
}

void KestraneEditor::focusAfterRows()
{
    // Works in two stages: settle which track has the focus, then scroll to its row once. It needs
    // the rows to be built and laid out, since it reads their positions.
    const TrackKey before = focusTrack;
    const auto first = resolveOwningTrackInfo (nullptr);
    TrackKey key = first.key;
    if (key == nullptr)
        key = resolveOwningTrackInfo (nullptr).key;
    if (key != nullptr)
    {
        // The focus moves when the own track changes or when there is no focus yet. With own track
        // A and focus B, resolving A again leaves B alone, while resolving C moves both to C. The
        // comparison needs the old ownTrack, so that is assigned afterwards.
        if (key != ownTrack || focusTrack == nullptr)
            focusTrack = key;
        ownTrack = key;
    }

    if (focusTrack != before)
    {
        focusShown = false;
        // The name is needed for the log line only: first from the resolve above, then from a
        // snapshot, then from another resolve, and at last a placeholder.
        auto name = first.name;
        if (name.isEmpty() && docController != nullptr)
        {
            TrackList list;
            if (snapshotList (list))
                for (const auto& [k, t] : list)
                    if (k == focusTrack)
                        name = t.name;
        }
        if (name.isEmpty())
            name = resolveOwningTrackInfo (nullptr).name;
        if (name.isEmpty())
            name = "(not in the list yet)";
        log ("editor focus track '" + logName (name) + "'"
             + (first.source.isNotEmpty() ? " from " + first.source : juce::String (" from this instance's host track")));
    }

    // focusShown is the latch that keeps later calls from pulling the list back while the user
    // scrolls. A new host selection, a changed focus or the window being shown again releases it.
    if (focusTrack == nullptr || focusShown)
        return;
    for (auto* c : rows)
    {
        auto* row = dynamic_cast<TrackRow*> (c);
        // A row without height has no useful position yet. Skipping it leaves focusShown false, so
        // a later call tries again.
        if (row == nullptr || row->trackKey != focusTrack || row->getHeight() <= 0)
            continue;
        // With keepScroll set, the list stays where it is but the focus still counts as shown.
        if (! keepScroll)
        {
            int top = row->getY();
            // If the group's folder row is visible and higher up, scrolling goes to it, so the
            // track does not appear cut off from its group heading.
            if (const auto folder = folderRows.find (facts::group (row->track));
                folder != folderRows.end() && folder->second != nullptr && folder->second->isVisible())
                top = juce::jmin (top, folder->second->getY());
            // Leaves 8 pixels of air above the target without going negative: a top of 100 scrolls
            // to 92, a top of 8 to 0.
            listViewport.setViewPosition (0, top < 9 ? 0 : top - 8);
        }
        focusShown = true;
        return;
    }
}

//==============================================================================
void KestraneEditor::selectRow (TrackKey t, juce::ModifierKeys mods)
{
    // Hidden rows are left out, so a Shift range cannot select tracks the user does not see.
    std::vector<TrackKey> visible;
    for (auto* c : rows)
        if (auto* row = dynamic_cast<TrackRow*> (c); row != nullptr && row->isVisible())
            visible.push_back (row->trackKey);

    const auto anchorAt = std::find (visible.begin(), visible.end(), selectionAnchor);
    const auto clickedAt = std::find (visible.begin(), visible.end(), t);
    // Shift needs an anchor that is still visible. Without one the click falls through and acts as
    // a Ctrl click or a plain one.
    if (mods.isShiftDown() && selectionAnchor != nullptr && anchorAt != visible.end() && clickedAt != visible.end())
    {
        // minmax puts the two iterators in order, so clicking above the anchor works too; it
        // returns references, which is fine here because both are named locals. The end is
        // exclusive, hence the + 1. The anchor stays put: from row 2, Shift on 5 selects 2 to 5,
        // and Shift on 1 after that selects 1 to 2.
        const auto [from, to] = std::minmax (anchorAt, clickedAt);
        selectedTracks.assign (from, to + 1);
    }
    else if (mods.isCommandDown() || mods.isCtrlDown())
    {
        if (const auto it = std::find (selectedTracks.begin(), selectedTracks.end(), t); it != selectedTracks.end())
            selectedTracks.erase (it);
        else
            selectedTracks.push_back (t);
        // The anchor moves here even when the click has just removed the track from the selection.
        selectionAnchor = t;
    }
    else
    {
        selectedTracks.assign (1, t);
        selectionAnchor = t;
    }
    // Focus brings Esc and the undo keys to keyPressed(). JUCE asserts when a component that is
    // not showing asks for it.
    if (isShowing())
        grabKeyboardFocus();
    syncSelection();
}

void KestraneEditor::syncSelection()
{
    // To be called after a change to selectedTracks, as the rows keep only a copy of their state.
    // Rows whose target changes get a timer to glide there; the others are left idle.
    for (auto* c : rows)
        if (auto* row = dynamic_cast<TrackRow*> (c))
        {
            const bool selected = std::find (selectedTracks.begin(), selectedTracks.end(), row->trackKey) != selectedTracks.end();
            const float target = selected ? 1.0f : 0.0f;
            if (row->selectTarget != target)
            {
                row->selectTarget = target;
                row->startTimerHz (60);
            }
        }

    const auto text = trUi ("Сгруппировать (") + juce::String ((int) selectedTracks.size()) + ")";
    if (groupBtn.getButtonText() != text)
    {
        groupBtn.setButtonText (text);
        groupBtn.repaint();
    }
    groupBtn.getProperties().set ("main", true);

    resized();

    // Grouping takes at least two tracks, so with one or none the button fades out, even though
    // its text still carries the count.
    groupBtn.fadeTo (selectedTracks.size() >= 2 ? 1.0f : 0.0f);
}

//==============================================================================
void KestraneEditor::seekHost (double seconds)
{
    const auto t = fixedText (seconds, 3);
    if (docController == nullptr)
    {
        log ("UI seek " + t + " s not sent: no ARA document");
        return;
    }
    auto* controller = docController->getHostPlaybackController();
    if (controller == nullptr)
    {
        log ("UI seek " + t + " s not sent: host has no playback controller");
        return;
    }
    // This is a request; the host decides whether to move the cursor.
    controller->requestSetPlaybackPosition (seconds);
    // Stored at once without waiting for the host, so until the engine's value is next updated it
    // is the position asked for, not a confirmed one.
    docController->engine.playPositionSeconds.store (seconds);
    log ("UI seek requested " + t + " s (ARA requestSetPlaybackPosition; the host may ignore it)");
}
} // namespace ksm
