// The group folders of the track list: which groups get a header row, what
// each header shows and does, and the solo inside the plug-in that the
// folders and track rows turn into the renderers' silence set.
#include "ui/KestraneEditor.h"

#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "platform/sys/Seams.h"
#include "ui/TrackFacts.h"
#include "ui/rows/TrackTexts.h"

#include <climits>

namespace ksm
{
namespace
{
    /** What one sync gathers about a group from its folder tracks. */
    struct GroupFacts
    {
        // Only tracks that pass folderTrackOf are counted in these fields; the other tracks of the
        // list leave no trace here.
        int count = 0;
        bool focus = false;
        juce::String referenceName, customName;
        // Starts at INT_MAX so that the first member's index replaces it. Step 3 compares these
        // values to number the folders.
        int smallestIndex = INT_MAX;
        // The reference is left out of spectrumCandidates and spectrumOn but counts for lampOn, so
        // a group can have no spectrum button and still a lit lamp.
        int spectrumCandidates = 0, spectrumOn = 0, lampOn = 0;
        juce::uint32 colour = 0;
        std::vector<const void*> keys;
    };

    bool folderTrackOf (const TrackState& t) { return facts::folderTrack (t, facts::shownTrackCount (t)); }

    /** A stereo file that stands alone with only its own two channels related. */
    bool loneStereoRow (const TrackState& t)
    {
        // The lrState test needs one of the two conditions after it. A track with groupSetting -2
        // stands alone even when shownTrackCount is 5; one with another setting does so only while
        // that count is 0 or 1.
        return t.stereoCount > 0 && (t.lrState == 2 || t.lrState == 3)
               && (t.settings.groupSetting == -2 || facts::shownTrackCount (t) < 2);
    }

    juce::String onOff (bool on) { return on ? "ON" : "OFF"; }

    /** Step 1 of a sync: what each group's folder tracks say. */
    std::map<int, GroupFacts> gather (const TrackList& list, const void* focus, std::map<int, int>& counts, std::set<int>& hand,
                                      int newHandGroupId, int& newHandFolder)
    {
        std::map<int, GroupFacts> gathered;
        // Both are rebuilt from nothing on every grouped sync, so a group that lost its last
        // folder track is absent from them and hasFolder answers false for it.
        counts.clear();
        hand.clear();
        for (const auto& [key, t] : list)
        {
            if (! folderTrackOf (t))
                continue;
            const int g = facts::group (t);
            auto& f = gathered[g];
            ++counts[g];
            ++f.count;
            // The hand number in the settings and the shown group number g are separate values. If
            // a track with setting 3 is shown in group 1, `hand` receives 1, and when 3 is the
            // group just made by hand, newHandFolder becomes 1. Settings below 0 are not hand
            // groups, so a newHandGroupId of -1 matches nothing.
            if (t.settings.groupSetting >= 0)
            {
                hand.insert (g);
                if (t.settings.groupSetting == newHandGroupId)
                    newHandFolder = g;
            }
            if (key == focus)
                f.focus = true;
            if (facts::isReference (t))
                f.referenceName = shortTrackName (t.name);
            f.smallestIndex = juce::jmin (f.smallestIndex, t.index);
            // A removed track or the reference gives the spectrum button nothing to show, so
            // neither may light it or keep it visible.
            if (! t.settings.removedFromWindow && ! facts::isReference (t))
            {
                ++f.spectrumCandidates;
                if (! t.settings.spectralOff)
                    ++f.spectrumOn;
            }
            if (! t.settings.removedFromWindow && ! t.settings.trackOff)
                ++f.lampOn;
            // The reference's name wins, else the first member's.
            if (t.settings.groupName.isNotEmpty() && (f.customName.isEmpty() || facts::isReference (t)))
                f.customName = t.settings.groupName;
            // A value above 0xffffff has something in its top byte: 0xff336699 is taken as it is,
            // while 0x00336699 falls back to the track's colour. Each member overwrites the last
            // one's result, so the final folder track in list order decides the colour.
            const auto gc = groupColour (t);
            f.colour = gc > 0xffffffu ? gc : trackColour (t);
            f.keys.push_back (key);
        }
        return gathered;
    }

    /** Step 3 of a sync for one folder row: its buttons, numbers, colour, name and fold. */
    void fill (GroupFolderRow& row, int g, const GroupFacts& f, int count, bool soloLit, bool open)
    {
        const bool spectrumShown = f.spectrumCandidates > 0;
        // The row is laid out again only when the visibility really changes, not on each sync.
        if (row.spectrumButton.isVisible() != spectrumShown)
        {
            row.spectrumButton.setVisible (spectrumShown);
            row.resized(); // the solo button sits left of it, or at the edge
        }
        // One member with its spectrum on lights the button for the whole group. The state is set
        // without a notification, so a sync does not count as a click.
        row.spectrumButton.setToggleState (f.spectrumOn > 0, juce::dontSendNotification);

        if (row.soloButton.on != soloLit)
        {
            row.soloButton.on = soloLit;
            row.soloButton.repaint();
        }

        // The group shows as bypassed only when no member is live; with one of five still on, it
        // does not.
        row.groupBypassed = f.lampOn == 0;
        row.groupId = g;
        row.groupTracks = count;
        row.groupKey = f.referenceName;

        row.colour = f.colour;
        if (row.soloButton.colour != f.colour)
        {
            row.soloButton.colour = f.colour;
            row.soloButton.repaint();
        }
        // While the name editor is open the stored name is left alone, so a sync in the middle of
        // typing changes nothing there. The first sync after it closes catches up.
        if (row.renameEditor == nullptr && row.groupName != f.customName)
        {
            row.groupName = f.customName;
            row.repaint();
        }
        // syncSolo searches these keys while the list is flat, when the tracks themselves no
        // longer tell their group.
        row.memberKeys = f.keys;

        // The row and its chevron each hold their own copy of the fold state; they have to be set
        // together here and wherever a click changes it.
        row.open = open;
        row.foldChevron.open = open;
        row.setVisible (true);
        row.repaint();
    }
} // namespace

//==============================================================================
void KestraneEditor::RenameLater::timerCallback()
{
    // The timer ticks at 60 Hz and returns until the due time, so a delay of 250 ms passes in
    // about 15 ticks.
    if (kplat::sys::nowMsHiRes() < dueMs)
        return;
    // Stopped before the rename starts, which makes this a single shot for each new hand group.
    stopTimer();
    // The folder may have been erased or hidden during the wait; then the rename is dropped
    // without a word.
    if (auto* r = row.getComponent(); r != nullptr && r->isVisible())
        r->startRename();
    row = nullptr;
}

// Works from the rows' own copies of the tracks, so no engine lock is needed. The result follows
// row order and the pointers stay owned by `rows`, so they are for use at once and not for
// keeping.
std::vector<TrackRow*> KestraneEditor::memberRows (int group, bool withoutLoneStereo) const
{
    // A hand group of one track sits under its folder without being grouped
    // with others; it is as much a member as the grouped ones.
    std::vector<TrackRow*> out;
    for (auto* r : rows)
        if (auto* row = dynamic_cast<TrackRow*> (r); row != nullptr && row->trackKey != nullptr)
        {
            const auto& t = row->track;
            const bool grouped = facts::displayGrouped (t) && facts::inGroup (t) && facts::group (t) == group;
            const bool member = grouped || (folderMember (t) && facts::group (t) == group);
            // The palette and the spectrum switch ask for the list without lone stereo rows;
            // folding and bypass take every member.
            if (member && ! (withoutLoneStereo && loneStereoRow (t)))
                out.push_back (row);
        }
    return out;
}

// Steps 1 to 5 settle which folders exist before syncSolo runs, because that looks up membership
// in folderRows. With a flat list `gathered` stays empty and folderCounts and handFolders keep the
// values of the last grouped sync.
void KestraneEditor::syncFoldGroups (const TrackList& list, TrackKey focus)
{
    // 1. What each group's folder tracks say (nothing while the list is flat).
    std::map<int, GroupFacts> gathered;
    if (! syncFlat)
        gathered = gather (list, focus, folderCounts, handFolders, newHandGroupId, newHandFolder);

    // 2. The solo choices of the document's last window, once.
    if (! soloRestored && docController != nullptr)
    {
        // This has to come before syncSolo, which writes the current choices back to the engine:
        // run the other way round, the empty sets of a new window would wipe the kept ones.
        // Without a document controller the flag stays unset and a later sync tries again.
        soloRestored = true;
        soloGroups = docController->engine.keptSoloGroups;
        soloTracks = docController->engine.keptSoloTracks;
    }

    // While an analysis shows the list flat no track is grouped: the folders,
    // their states and the solo choices wait for its result unchanged.
    if (! syncFlat)
    {
        auto hasFolder = [this] (int g) {
            // An automatic group needs at least two folder tracks for a header, while a hand group
            // gets one even for a single track.
            const auto it = folderCounts.find (g);
            return (it != folderCounts.end() && it->second > 1) || handFolders.count (g) != 0;
        };

        // 3. Every group with a folder gets its header row, filled.
        for (const auto& [g, f] : gathered)
        {
            if (! hasFolder (g))
            {
                // Forgetting the group here means that it counts as new, and starts folded, if it
                // gets a folder again.
                collapsedFolders.erase (g);
                knownFolders.erase (g);
                continue;
            }
            // The insert succeeds only the first time a folder is seen, so a folder the user has
            // opened is not folded again by later syncs. A new one starts folded unless it holds
            // the focused track or was just made by hand.
            if (knownFolders.insert (g).second && ! f.focus && g != newHandFolder)
                collapsedFolders.insert (g);

            // The lookup creates an empty slot for a new group; an existing row is kept, with its
            // children and any open name editor.
            auto& slot = folderRows[g];
            if (slot == nullptr)
            {
                slot = std::make_unique<GroupFolderRow>();
                auto* made = slot.get();
                made->spectrumButton.setTooltip (trUi ("Спектр для всей группы: радуга яркая — коррекция включена, бледная — выключена"));
                made->soloButton.setTooltip (trUi ("Соло группы: звучат только группы с горящей «S». Работает внутри плагина, "
                                                   "кнопки соло в программе не меняются."));
                // Only starting values: fill puts the group's colour into both later in this same
                // pass.
                made->soloButton.colour = 0xff525e9eu;
                made->colour = 0xff525e9eu;
                // The handlers get a weak pointer, which turns null when the row is deleted.
                // folderRename then falls back to the captured group number, and folderOpenAll
                // does nothing.
                const juce::Component::SafePointer<GroupFolderRow> weak (made);
                made->onRename = [this, g, weak] (const juce::String& name) { folderRename (g, weak.getComponent(), name); };
                made->onDoubleClick = [this, weak] { folderOpenAll (weak.getComponent()); };
                made->onFold = [this, g] { folderToggle (g); };
                // The parent component only shows the row. The unique_ptr in folderRows owns it,
                // so erasing the map entry deletes it.
                listContent.addAndMakeVisible (made);
            }
            auto& row = *slot;

            // Counts the foldered groups that begin earlier in the list. With smallest indices 4,
            // 0 and 7 the numbers are 1, 0 and 2; groups without a folder are passed over and
            // leave no gaps.
            int index = 0;
            for (const auto& [other, o] : gathered)
                if (hasFolder (other) && o.smallestIndex < f.smallestIndex)
                    ++index;
            row.groupNumber = index;

            row.onPalette = [this, g] { folderPalette (g); };
            row.onSpectrum = [this, g] { folderSpectrum (g); };
            row.onBypass = [this, g] { folderBypass (g); };
            row.onSolo = [this, g] { folderSolo (g); };

            fill (row, g, f, folderCounts[g], soloGroups.count (g) != 0, collapsedFolders.count (g) == 0);

            if (g == newHandFolder)
            {
                // Both markers are reset at once, otherwise the next sync would open the folder
                // and start the rename again. -1000 stands for no folder.
                newHandGroupId = -1;
                newHandFolder = -1000;
                collapsedFolders.erase (g);
                row.open = row.foldChevron.open = true;
                // The name editor is left to the timer, so it opens after this sync is over and
                // only if the row still exists.
                renameLater.row = &row;
                renameLater.dueMs = kplat::sys::nowMsHiRes() + 250.0;
                renameLater.startTimerHz (60);
            }
        }

        // 4. Folders whose group has none any more go, and are forgotten.
        for (auto it = folderRows.begin(); it != folderRows.end();)
        {
            if (hasFolder (it->first))
            {
                ++it;
                continue;
            }
            // A group with no folder tracks left is missing from `gathered` and never reaches the
            // clean-up in step 3, so its state is dropped here too.
            knownFolders.erase (it->first);
            collapsedFolders.erase (it->first);
            if (it->second != nullptr)
                it->second->setVisible (false);
            // Erasing destroys the row and yields the next iterator; the old one must not be
            // advanced after this.
            it = folderRows.erase (it);
        }

        // 5. A group solo needs its folder.
        for (auto it = soloGroups.begin(); it != soloGroups.end();)
            it = folderRows.count (*it) != 0 ? std::next (it) : soloGroups.erase (it);
    }

    syncSolo();
}

// Brings the solo buttons in line with soloGroups and soloTracks and works out the silence set
// from the same choices. It also runs while the list is flat, so an active solo goes on working
// during an analysis.
void KestraneEditor::syncSolo()
{
    // Membership of a folder: by the rows' copies, or, while the list is flat,
    // as the last grouped snapshot left the folders.
    auto folderOfRow = [this] (const TrackRow& row) {
        if (syncFlat)
        {
            for (const auto& [g, folder] : folderRows)
                if (folder != nullptr
                    && std::find (folder->memberKeys.begin(), folder->memberKeys.end(), row.trackKey) != folder->memberKeys.end())
                    return g;
            // INT_MIN means that the row is under no folder. It is not a group number that a solo
            // can hold, so the lookup in step 8 finds nothing for such a row.
            return INT_MIN;
        }
        const auto& t = row.track;
        const int g = facts::group (t);
        const bool grouped = (facts::displayGrouped (t) && facts::inGroup (t)) || folderMember (t);
        return grouped && folderRows.count (g) != 0 ? g : INT_MIN;
    };

    // 6. The track rows' own solo buttons.
    std::set<TrackKey> present;
    for (auto* r : rows)
    {
        auto* row = dynamic_cast<TrackRow*> (r);
        if (row == nullptr || row->trackKey == nullptr)
            continue;
        const auto key = row->trackKey;
        present.insert (key);
        // A row under a folder is soloed through the folder's button, so its own is hidden.
        const bool shown = folderOfRow (*row) == INT_MIN && row->track.stereoCount > 0;
        if (row->soloButton.isVisible() != shown)
        {
            row->soloButton.setVisible (shown);
            row->resized();
        }
        const auto colour = trackColour (row->track);
        const bool lit = soloTracks.count (key) != 0;
        if (row->soloButton.colour != colour || row->soloButton.on != lit)
        {
            row->soloButton.colour = colour;
            row->soloButton.on = lit;
            row->soloButton.repaint();
        }
        const auto name = row->track.name;
        // Set again on each sync so that the captured name stays current; trackSolo uses the name
        // only for the log.
        row->onSolo = [this, key, name] { trackSolo (key, name); };
    }

    // 7. A track solo needs its row.
    if (! syncFlat)
        for (auto it = soloTracks.begin(); it != soloTracks.end();)
            it = present.count (*it) != 0 ? std::next (it) : soloTracks.erase (it);

    // 8. Everything that is neither soloed itself nor under a soloed folder goes silent.
    std::set<TrackKey> silence;
    // With no solo at all the set stays empty and nothing is muted. With group 1 soloed, the rows
    // of group 2 and the lone tracks go in, except those soloed themselves.
    if (! soloGroups.empty() || ! soloTracks.empty())
        for (auto* r : rows)
            if (auto* row = dynamic_cast<TrackRow*> (r); row != nullptr && row->trackKey != nullptr)
                if (soloTracks.count (row->trackKey) == 0 && soloGroups.count (folderOfRow (*row)) == 0)
                    silence.insert (row->trackKey);

    // 9. The choices are kept for the document's next window; the set goes to the renderers.
    if (docController != nullptr)
    {
        docController->engine.keptSoloGroups = soloGroups;
        docController->engine.keptSoloTracks = soloTracks;
        handOverSilence (silence);
    }
}

void KestraneEditor::handOverSilence (const std::set<TrackKey>& silence)
{
    // An unchanged set stops here, so the many syncs that alter no solo never take the lock the
    // renderers try.
    if (docController == nullptr || silence == silencedTracks)
        return;
    silencedTracks = silence;
    auto& engine = docController->engine;
    // The new set is built before the lock is taken, because filling it allocates memory.
    std::set<ARARegionSequence*> fresh (silence.begin(), silence.end());
    {
        // Only a swap under the lock: the renderers merely try it.
        const juce::SpinLock::ScopedLockType sl (engine.soloSpin);
        engine.soloSet.swap (fresh);
        // Set under the same lock as the swap, so the flag and the set change together; an empty
        // set turns it off.
        engine.soloOn.store (! engine.soloSet.empty());
    }
    // `fresh` now holds the replaced set and is freed here, outside the lock.
}

//==============================================================================
void KestraneEditor::folderToggle (int g)
{
    // A click has three outcomes. From an open folder with every thumbnail open, the first click
    // folds the tracks and the folder, the second opens the folder with its tracks still folded,
    // and the third lands in this branch and unfolds the tracks.
    if (collapsedFolders.count (g) == 0 && ! rows.isEmpty())
    {
        const auto members = memberRows (g, false);
        const bool someFolded = std::any_of (members.begin(), members.end(),
                                             [this] (TrackRow* m) { return foldedTracks.count (m->trackKey) != 0; });
        if (someFolded)
        {
            for (auto* m : members)
                if (foldedTracks.erase (m->trackKey) != 0)
                    graphsClosed.insert (m->trackKey);
            log ("user: click on group " + juce::String (g) + " -> object thumbnails open");
            rowsAnimating = true;
            refreshNow = true;
            keepScroll = true;
            fitPending = true;
            resized();
            repaint();
            return;
        }
        for (auto* m : members)
        {
            foldedTracks.insert (m->trackKey);
            graphsClosed.erase (m->trackKey);
        }
    }
    fitPending = true;
    rowsAnimating = true;
    refreshNow = true;
    // erase returns 0 when the folder was not collapsed, and then it is collapsed now: one
    // statement toggles the state.
    if (collapsedFolders.erase (g) == 0)
        collapsedFolders.insert (g);
    // The row is brought up to date here, so the chevron is right before the next sync fills it.
    if (const auto it = folderRows.find (g); it != folderRows.end() && it->second != nullptr)
        it->second->open = it->second->foldChevron.open = collapsedFolders.count (g) == 0;
    resized();
    repaint();
}

void KestraneEditor::folderOpenAll (GroupFolderRow* row)
{
    if (row == nullptr)
        return;
    const int g = row->groupId;
    collapsedFolders.erase (g);
    row->open = row->foldChevron.open = true;
    for (auto* m : memberRows (g, false))
    {
        // Unlike the unfolding in folderToggle, this also takes the tracks out of graphsClosed.
        foldedTracks.erase (m->trackKey);
        graphsClosed.erase (m->trackKey);
    }
    log ("user: double click on group " + juce::String (g) + " -> all spectra open");
    rowsAnimating = true;
    refreshNow = true;
    fitPending = true;
    keepScroll = true;
    resized();
    repaint();
}

void KestraneEditor::folderRename (int captured, GroupFolderRow* row, const juce::String& name)
{
    if (docController == nullptr)
        return;
    auto& engine = docController->engine;
    // The row's number is the one filled in by the latest sync; the captured one serves only when
    // the row is gone.
    const int g = row != nullptr ? row->groupId : captured;
    int n = 0;
    {
        // The undo state is pushed before the first name changes and under the same lock, so the
        // whole group's rename is one undo step.
        const EngineScopedLock sl (engine.stateLock);
        engine.pushUndoLocked();
        for (auto& [key, t] : engine.tracks)
            if (facts::displayGrouped (t) && facts::group (t) == g)
            {
                t.settings.groupName = name;
                ++n;
            }
        log ("user: group " + juce::String (g) + " renamed '" + name + "' (" + juce::String (n) + " track(s))");
    }

    for (auto* r : rows)
    {
        auto* tr = dynamic_cast<TrackRow*> (r);
        if (tr == nullptr || tr->trackKey == nullptr || facts::group (tr->track) != g)
            continue;
        // The row's copy takes the name as well, so the window does not depend on the next
        // snapshot to know it.
        tr->track.settings.groupName = name;
        if (n != 0)
            continue;
        // The engine holds no grouped track of this group (it regrouped since):
        // the rows' own tracks take the name, each one undoable.
        const EngineScopedLock sl (engine.stateLock);
        // The track may have left the engine since the row was made, and a track that already has
        // the name needs no undo step.
        const auto it = engine.tracks.find (tr->trackKey);
        if (it != engine.tracks.end() && it->second.settings.groupName != name)
        {
            engine.pushUndoLocked();
            it->second.settings.groupName = name;
            log ("user: group name '" + name + "' for '" + logName (it->second.name) + "'");
        }
    }
    refreshNow = true;
    layoutSignature = {};
}

void KestraneEditor::folderPalette (int g)
{
    // The first member in row order stands for the group in the palette; a group made up only of
    // lone stereo rows opens none.
    const auto members = memberRows (g, true);
    const auto it = folderRows.find (g);
    if (! members.empty() && it != folderRows.end() && it->second != nullptr)
        openPalette (*members.front(), true, it->second.get());
}

void KestraneEditor::folderSpectrum (int g)
{
    if (docController == nullptr)
        return;
    const auto all = memberRows (g, false);
    // A mixed group is switched off first; the spectra go on only when every member had its own
    // off.
    const bool anyOn = std::any_of (all.begin(), all.end(), [] (TrackRow* m) { return ! m->track.settings.spectralOff; });
    for (auto* m : memberRows (g, true))
    {
        // setSettings is handed the row's whole settings, so the change is made in the row's copy
        // first and both sides agree.
        m->track.settings.spectralOff = anyOn;
        docController->engine.setSettings (m->trackKey, m->track.settings);
    }
    if (const auto it = folderRows.find (g); it != folderRows.end() && it->second != nullptr)
        it->second->spectrumButton.setToggleState (! anyOn, juce::dontSendNotification);
    refreshNow = true;
}

void KestraneEditor::folderBypass (int g)
{
    if (docController == nullptr)
        return;
    const auto members = memberRows (g, false);
    // With three members live and one off, the first click turns all four off and the next turns
    // all four on.
    const bool anyOn = std::any_of (members.begin(), members.end(), [] (TrackRow* m) {
        return ! m->track.settings.removedFromWindow && ! m->track.settings.trackOff;
    });
    for (auto* m : members)
    {
        m->track.settings.trackOff = anyOn;
        // Cleared in both directions, so from here on trackOff alone decides whether the member is
        // live.
        m->track.settings.removedFromWindow = false;
        docController->engine.setSettings (m->trackKey, m->track.settings);
        m->repaint();
    }
    refreshNow = true;
}

void KestraneEditor::folderSolo (int g)
{
    // Group solos add up: a second one does not replace the first. Only the choice changes here;
    // the button and the silence set follow when syncSolo runs next.
    if (soloGroups.erase (g) == 0)
        soloGroups.insert (g);
    log ("user: solo " + onOff (soloGroups.count (g) != 0) + " for group " + juce::String (g) + " ("
         + juce::String ((int) soloGroups.size()) + " soloed)");
    refreshNow = true;
    layoutSignature = {};
}

void KestraneEditor::trackSolo (TrackKey key, const juce::String& name)
{
    // Same toggle as for groups: erase returns 0 when the track was not soloed, and then it is
    // added.
    if (soloTracks.erase (key) == 0)
        soloTracks.insert (key);
    log ("user: solo " + onOff (soloTracks.count (key) != 0) + " for track '" + logName (name) + "'");
    refreshNow = true;
    layoutSignature = {};
}
} // namespace ksm
