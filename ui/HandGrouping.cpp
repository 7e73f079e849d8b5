// Grouping by hand: the selection into one group, tracks into or out of a
// shown group, whole group plans, a broken clasp, and the row drag that
// reorders the list and drops tracks onto groups. Each changes only track
// settings, which the engine regroups from the pairs it already knows, and
// acts on the engine's list as it is; while the engine thread holds its
// state it waits for the next tick that gets it, and the window goes on.
#include "ui/KestraneEditor.h"

#include "base/Log.h"
#include "ui/TrackFacts.h"
#include "ui/look/TrackColours.h"
#include "ui/rows/TrackTexts.h"

#include <algorithm>
#include <cstring>

namespace ksm
{
namespace
{
    bool folderTrackOf (const TrackState& t) { return facts::folderTrack (t, facts::shownTrackCount (t)); }

    /** One more than the largest hand group anywhere in the list (0 when there is none). */
    int newHandId (const TrackList& list)
    {
        // Starting at -1 means that negative settings never raise the result: -2, 0 and 3 give 4,
        // and a list without hand groups gives 0.
        int largest = -1;
        for (const auto& [key, t] : list)
            largest = juce::jmax (largest, t.settings.groupSetting);
        return largest + 1;
    }

    bool holds (const std::vector<KestraneEditor::TrackKey>& keys, KestraneEditor::TrackKey key)
    {
        return std::find (keys.begin(), keys.end(), key) != keys.end();
    }

    /** The engine's list taken under its state lock just now; false while the lock is busy. */
    bool currentList (AlignmentEngine& engine, TrackList& list)
    {
        AlignmentEngine::Status status;
        bool fresh = false;
        // A successful call is not enough; the list must also be reported as fresh, or the caller
        // has to wait.
        return engine.snapshot (status, list, &fresh) && fresh;
    }

    /** A colour as it shows: the display colour, else the user colour; 0 none. */
    juce::uint32 shownColour (const TrackState& t) { return t.assignedColour != 0 ? t.assignedColour : t.settings.colour; }
} // namespace

//==============================================================================
void KestraneEditor::onCurrentList (std::function<void (TrackList&)> action)
{
    if (docController == nullptr || ! action)
        return;
    // With actions already waiting, a new one goes behind them even if the lock is free now, so
    // the user's steps are applied in the order they were made.
    if (queuedActions.empty())
    {
        TrackList list;
        if (currentList (docController->engine, list))
        {
            action (list);
            return;
        }
    }
    // The engine thread holds the state: the list kept last may be older than the
    // engine's, and its settings written back would undo what changed since.
    queuedActions.push_back (std::move (action));
}

// Works through the waiting actions in order until the queue is empty or the engine is busy.
void KestraneEditor::runQueuedActions()
{
    if (docController == nullptr)
        return;
    while (! queuedActions.empty())
    {
        // Each action gets a list of its own, because the one before it may have changed settings
        // that this one is going to write back.
        TrackList list;
        // The busy case leaves the action at the front of the queue, so nothing is lost or
        // overtaken.
        if (! currentList (docController->engine, list))
            return;
        // Taken out of the queue before it runs, so an action that queues another one cannot
        // disturb the element in use or be run twice.
        auto action = std::move (queuedActions.front());
        queuedActions.erase (queuedActions.begin());
        action (list);
        refreshNow = true;
    }
}

void KestraneEditor::groupAction()
{
    if (docController == nullptr || selectedTracks.size() < 2)
        return;
    // The selection is copied into the action. If that has to wait, it still works on the tracks
    // that were selected at the click.
    onCurrentList ([this, selection = selectedTracks] (TrackList& list) { groupSelectedOn (list, selection); });
}

void KestraneEditor::groupSelectedOn (TrackList& list, const std::vector<TrackKey>& selection)
{
    auto& engine = docController->engine;
    // The first selected track in list order that already has a hand group decides the target:
    // with settings -1, 4 and 2 all three go to group 4. Only a selection without a hand group
    // gets a new number.
    int target = -1;
    for (const auto& [key, t] : list)
        if (holds (selection, key) && t.settings.groupSetting >= 0)
        {
            target = t.settings.groupSetting;
            break;
        }
    if (target < 0)
        target = newHandId (list);

    for (const auto& [key, t] : list)
        if (holds (selection, key))
        {
            // The settings are copied whole and only the two fields changed, since setSettings
            // receives the full set and not a difference.
            auto s = t.settings;
            s.groupSetting = target;
            // A track that had been taken out of the window comes back when it is grouped.
            s.removedFromWindow = false;
            engine.setSettings (key, s);
        }
    log ("user: grouped " + juce::String ((int) selection.size()) + " track(s) by hand (group " + juce::String (target) + ")");

    if (! selectedTracks.empty())
    {
        selectedTracks.clear();
        selectionAnchor = nullptr;
        syncSelection();
    }
    layoutSignature = {};
}

// g is a shown group number when it is 0 or more, -1 asks for a new hand group, and -2 takes the
// tracks out of the groups.
void KestraneEditor::moveToGroup (const std::vector<TrackKey>& tracks, int g)
{
    if (docController == nullptr || tracks.empty())
        return;
    onCurrentList ([this, tracks, g] (TrackList& list) { moveToGroupOn (list, tracks, g); });
}

void KestraneEditor::moveToGroupOn (TrackList& list, const std::vector<TrackKey>& tracks, int g)
{
    auto& engine = docController->engine;

    int target = -2;
    if (g == -1)
    {
        target = newHandId (list);
        // Read by the next grouped sync, which looks for the folder holding this hand number,
        // opens it and starts its rename. The folder's shown number is not known yet, hence -1000.
        newHandGroupId = target;
        newHandFolder = -1000;
    }
    else if (g >= 0)
    {
        auto shownMember = [&] (const TrackList::value_type& e) {
            // The moved tracks are left out, so a hand number that one of them brings along cannot
            // become the target.
            return ! holds (tracks, e.first) && folderTrackOf (e.second) && facts::group (e.second) == g;
        };
        // A shown group that already contains a hand-grouped track lends its number; an automatic
        // one gets a new number from newHandId.
        target = -1;
        for (const auto& e : list)
            if (shownMember (e) && e.second.settings.groupSetting >= 0)
            {
                target = e.second.settings.groupSetting;
                break;
            }
        if (target < 0)
            target = newHandId (list);
        // The whole shown group becomes that hand group, so the moved tracks join all of it.
        for (const auto& e : list)
            if (shownMember (e) && e.second.settings.groupSetting != target)
            {
                auto s = e.second.settings;
                s.groupSetting = target;
                engine.setSettings (e.first, s);
            }
    }

    int n = 0;
    for (const auto& [key, t] : list)
        if (holds (tracks, key) && engine.removedTracks.count (key) == 0)
        {
            auto s = t.settings;
            s.groupSetting = target;
            // The mark is given up on every move, so a track cannot bring a second hand reference
            // into the group it joins.
            s.manualReference = false;
            // Only joining a group brings a removed track back into the window; moving it out of
            // the groups leaves that setting alone.
            if (target != -2)
                s.removedFromWindow = false;
            engine.setSettings (key, s);
            ++n;
        }
    log ("user: moved " + juce::String (n) + " track(s) "
         + (target == -2 ? juce::String ("out of the groups") : "to group " + juce::String (target))
         + " (known pairs only, no analysis)");

    if (! selectedTracks.empty())
    {
        selectedTracks.clear();
        selectionAnchor = nullptr;
        syncSelection();
    }
    layoutSignature = {};
    refreshNow = true;
}

void KestraneEditor::applyGroupModel (const std::vector<int>& plan, TrackKey colourFrom, const char* kind)
{
    if (docController == nullptr)
        return;
    // `kind` is copied into a String because the action may run after this call has returned, when
    // the pointer may no longer be good. A null kind becomes empty text, which is neither a link
    // nor an unlink.
    onCurrentList ([this, plan, colourFrom, kindText = juce::String (kind != nullptr ? kind : "")] (TrackList& list) {
        applyGroupModelOn (list, plan, colourFrom, kindText);
    });
}

void KestraneEditor::applyGroupModelOn (TrackList& list, const std::vector<int>& plan, TrackKey colourFrom, const juce::String& kindText)
{
    // A plan made for another set of tracks is dropped.
    if (plan.size() != list.size())
        return;
    auto& engine = docController->engine;
    const bool linking = kindText == "link";

    // Runs before assignedColour is read just below, so the colour carried over is the one
    // belonging to the groups as they are before the change.
    assignGroupColours (list);
    juce::uint32 colour = 0;
    // If colourFrom is not in the list, this stays -1 and the recolouring further down is skipped.
    int planned = -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].first == colourFrom)
        {
            colour = list[i].second.assignedColour;
            planned = plan[i];
        }

    // Counted for the whole plan before any setting changes. Two marked tracks headed for group 3
    // give a count of 2 and, if moved there, both lose the mark; a single one keeps it when
    // linking.
    std::map<int, int> handReferences;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].second.settings.manualReference && plan[i] >= 0)
            ++handReferences[plan[i]];

    int n = 0;
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& [key, t] = list[i];
        // Tracks whose setting stays the same are not written at all and so keep their hand
        // reference too.
        if (plan[i] == t.settings.groupSetting)
            continue;
        auto s = t.settings;
        s.groupSetting = plan[i];
        // A hand reference survives a link only where it cannot clash with another.
        s.manualReference = linking && plan[i] >= 0 && t.settings.manualReference && handReferences[plan[i]] == 1;
        engine.setSettings (key, s);
        ++n;
    }

    // The whole planned group takes the colour of colourFrom, including members whose setting did
    // not change.
    if (planned >= 0 && colour != 0)
        for (size_t i = 0; i < list.size(); ++i)
            if (plan[i] == planned)
                applyTrackColour (list[i].first, colour);

    if (kindText == "unlink")
    {
        std::vector<juce::uint32> chosen;
        for (size_t i = 0; i < list.size(); ++i)
        {
            const auto& [key, t] = list[i];
            // setSettings went to the engine and not to this list, so the setting read here is
            // still the one from before the change.
            const int was = t.settings.groupSetting;
            const bool decided = facts::displayGrouped (t) && facts::shownTrackCount (t) >= 2;
            // What passes is a track the plan sets to -2 that really left something: a hand group,
            // or an automatic group it was shown in with at least two shown tracks. The others
            // keep their colour.
            if (plan[i] != -2 || was == -2 || (was < 0 && (! decided || ! facts::inGroup (t))))
                continue;
            auto c = contrastColourForUnlink (list, key);
            // The first choice does not know the colours given out in this loop, so it is checked
            // against each of them and replaced when it comes too near one.
            for (const auto other : chosen)
                if (colours::near (c, other))
                    c = colours::contrastAgainst (c, chosen);
            chosen.push_back (c);
            applyTrackColour (key, c);
        }
    }

    log ("user: group change (" + kindText + "): " + juce::String (n) + " track(s) changed");
    if (! selectedTracks.empty())
    {
        selectedTracks.clear();
        selectionAnchor = nullptr;
        syncSelection();
    }
    layoutSignature = {};
}

void KestraneEditor::claspAction (int g)
{
    if (docController == nullptr)
        return;
    onCurrentList ([this, g] (TrackList& list) { claspOn (list, g); });
}

void KestraneEditor::claspOn (TrackList& list, int g)
{
    auto& engine = docController->engine;
    assignGroupColours (list);

    std::vector<size_t> members;
    std::vector<juce::uint32> inUse;
    // Splits the list in two: the shown members of the group, and the colours of everything else,
    // which the new colours must stand apart from. A member removed from the window falls into the
    // second part and keeps its settings.
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& t = list[i].second;
        if (facts::displayGrouped (t) && facts::inGroup (t) && facts::group (t) == g && ! t.settings.removedFromWindow)
            members.push_back (i);
        else if (const auto c = shownColour (t); c != 0)
            inUse.push_back (c);
    }
    if (members.empty())
        return;

    // Taken before the loop as the base from which the other members' colours are contrasted.
    const auto first = shownColour (list[members.front()].second);
    for (const auto i : members)
    {
        const auto& [key, t] = list[i];
        auto s = t.settings;
        // -2 makes each track stand alone, so the automatic grouping does not simply join them
        // again.
        s.groupSetting = -2;
        s.manualReference = false;
        // Written inside the loop, member by member; the list itself is not altered, so the
        // collected indices stay valid.
        engine.setSettings (key, s);
        // The first keeps its colour; every other one gets a colour of its own.
        const auto c = i == members.front()
                           ? first
                           : colours::contrastAgainst (first != 0 ? first : colours::defaultPalette()[0], inUse);
        // 0 means no colour, which can happen only for the first member when it showed none; it is
        // then left without one.
        if (c != 0)
        {
            applyTrackColour (key, c);
            // Each colour given out counts as used from now on. With members A, B and C, B is
            // contrasted with A's colour, and C with those of both A and B.
            inUse.push_back (c);
        }
    }
    log ("user: group clasp broken by hand -> " + juce::String ((int) members.size())
         + " track(s) stand alone, unique colours (none switched off)");
    layoutSignature = {};
}

//==============================================================================
void KestraneEditor::rowDragged (TrackKey key, TrackRow& row, const juce::MouseEvent& e, int phase)
{
    // The visible track rows in row order, with their bounds in window coordinates.
    std::vector<std::pair<TrackRow*, juce::Rectangle<int>>> visible;
    // Phase 1 comes with each move of a drag and only updates the drop marks; phase 2 is the
    // release, which changes the order and perhaps the group. Bounds are converted to window
    // coordinates so that they compare directly with the pointer.
    for (auto* r : rows)
        if (auto* tr = dynamic_cast<TrackRow*> (r); tr != nullptr && tr->isVisible() && tr->trackKey != nullptr)
            visible.emplace_back (tr, getLocalArea (tr, tr->getLocalBounds()));

    // The whole list in row order: the rows of collapsed folders keep their places.
    auto fillOrder = [this] {
        // Does nothing once an order exists, so an earlier drag's result is built upon and not
        // replaced.
        if (! userOrder.empty())
            return;
        for (auto* r : rows)
            if (auto* tr = dynamic_cast<TrackRow*> (r); tr != nullptr && tr->trackKey != nullptr)
                userOrder.push_back (tr->trackKey);
    };

    if (phase == 1)
    {
        // Only the first move of a drag gets here; the later ones find dragTrack already set.
        if (dragTrack == nullptr)
        {
            dragTrack = key;
            dropLineY = -1;
            fillOrder();
            setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        }
        const auto at = e.getEventRelativeTo (this).position.roundToInt();

        int line = -1;
        // The line goes to the top of the first row whose middle lies below the pointer. With rows
        // at 0 to 40 and 40 to 80 and the pointer at 30, the middles are 20 and 60, so the line is
        // at 40.
        for (const auto& [tr, b] : visible)
            if (b.getY() + b.getHeight() / 2 > at.y)
            {
                line = b.getY();
                break;
            }
        // Below the last middle no row matches and the line goes under the last row. With no
        // visible rows it stays -1, and a release then moves nothing.
        if (line < 0 && ! visible.empty())
            line = visible.back().second.getBottom();

        // -1000 means that no group is under the pointer and the drop only reorders. -2 is a real
        // target: a track outside the folders, which takes the dragged one out of its group.
        int group = -1000;
        juce::Rectangle<int> rect;
        juce::uint32 colour = 0;
        bool found = false;
        for (const auto& [tr, b] : visible)
            if (tr->trackKey != key && b.contains (at))
            {
                group = folderTrackOf (tr->track) ? facts::group (tr->track) : -2;
                colour = trackColour (tr->track);
                rect = b;
                found = true;
                break;
            }
        // Folder headers are tried only when no track row is under the pointer; this lets a track
        // be dropped on a collapsed group.
        if (! found)
            for (const auto& [g, folder] : folderRows)
                if (folder != nullptr && folder->isVisible())
                    if (const auto b = getLocalArea (folder.get(), folder->getLocalBounds()); b.contains (at))
                    {
                        group = folder->groupId;
                        colour = folder->colour;
                        rect = b;
                        break;
                    }
        // Onto its own group (or a lone track onto another lone one) moves nothing.
        const int own = folderTrackOf (row.track) ? facts::group (row.track) : -2;
        if (group == own)
        {
            group = -1000;
            rect = {};
            colour = 0;
        }

        // Mouse moves that change neither the line nor the target cause no repaint.
        if (line == dropLineY && group == dropGroup && rect == dropRect)
            return;
        dropLineY = line;
        dropGroup = group;
        dropRect = rect;
        dropColour = colour;
        repaint();
        return;
    }
    if (phase != 2)
        return;

    // Needs a preceding move that found a line, so a plain click and release leaves the order
    // alone.
    if (dragTrack != nullptr && dropLineY >= 0)
    {
        const auto dragged = dragTrack;
        const int group = dropGroup;
        fillOrder();
        // Removed before the new place is looked up: erasing invalidates iterators into the
        // vector, and the track must end up in it just once.
        userOrder.erase (std::remove (userOrder.begin(), userOrder.end(), dragged), userOrder.end());
        auto place = userOrder.end();
        // Finds the first other visible row whose middle is at or below the line. For a line at 40
        // and middles at 20 and 60, that is the second row, and the track goes in front of it. The
        // place is then looked up in the full order, where rows of collapsed folders count too;
        // with no such row the track goes to the end.
        for (const auto& [tr, b] : visible)
            if (tr->trackKey != dragged && b.getY() + b.getHeight() / 2 >= dropLineY)
            {
                place = std::find (userOrder.begin(), userOrder.end(), tr->trackKey);
                break;
            }
        userOrder.insert (place, dragged);
        log ("user: dragged a track to a new place in the list");
        layoutSignature = {};

        if (group != -1000)
        {
            // Dragging a row outside the selection moves that row alone, whatever else is
            // selected.
            if (selectedTracks.size() >= 2 && holds (selectedTracks, dragged))
            {
                // The selection travels together, right after the dragged track.
                std::vector<TrackKey> others;
                for (auto* k : selectedTracks)
                    if (k != dragged)
                        others.push_back (k);
                // From the order A B C D with B dragged and D also selected, D is taken out and
                // put back behind B, giving A B D C.
                userOrder.erase (std::remove_if (userOrder.begin(), userOrder.end(), [&] (TrackKey k) { return holds (others, k); }),
                                 userOrder.end());
                const auto after = std::find (userOrder.begin(), userOrder.end(), dragged);
                userOrder.insert (after == userOrder.end() ? after : std::next (after), others.begin(), others.end());
                const auto selection = selectedTracks;
                moveToGroup (selection, group);
            }
            else
                moveToGroup ({ dragged }, group);
        }
    }
    // Reached on every release, whether or not anything was dropped, so the next drag starts
    // without old marks.
    cancelRowDrag();
}
} // namespace ksm
