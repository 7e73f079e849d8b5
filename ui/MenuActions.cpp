// What the track menu's commands do: move and link tracks through the hand
// grouping actions, unlink, reset one track or all, take tracks out of the
// window and bring them back, switch back to the stored ARA result, set the
// alignment band and start recalculations, each with its "user: " line. The
// start from scratch and its confirmation live in FreshStart.cpp.
#include "ui/KestraneEditor.h"

#include "base/Language.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "platform/sys/Seams.h"
#include "ui/MenuIds.h"
#include "ui/TrackFacts.h"
#include "ui/rows/TrackTexts.h"

#include <algorithm>
#include <set>

namespace ksm
{
namespace
{
    /** Position of the track in the list; -1 when absent. */
    int positionOf (const TrackList& list, const void* key)
    {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].first == key)
                return (int) i;
        return -1;
    }

    /** The group a move item now stands for: the present display group of
        the first of its recorded members that still sits in a folder; -1000
        when none does. */
    int groupNowOf (const TrackList& list, const std::vector<KestraneEditor::TrackKey>& recorded)
    {
        const auto members = facts::groupMembers (list);
        for (auto* key : recorded)
            if (const int i = positionOf (list, key); i >= 0 && members[(size_t) i].grouped)
                return members[(size_t) i].autoGroup;
        return -1000;
    }

    /** The ungroup-all colour of a track once its group's first member has
        kept the group's colour: a contrast, or the palette for none or one
        too near a colour already handed out. */
    juce::uint32 ungroupColour (juce::uint32 c, juce::uint32 contrastWith, const std::vector<juce::uint32>& used)
    {
        const bool nearUsed = std::any_of (used.begin(), used.end(), [c] (juce::uint32 u) { return colours::near (c, u); });
        if (c != 0 && ! nearUsed)
            return c;
        std::vector<colours::UnitColour> units;
        units.reserve (used.size() + 1);
        for (auto u : used)
            units.push_back ({ u, 0 });
        units.push_back ({ 0, contrastWith });
        return colours::assignUnitColours (units).back();
    }
} // namespace

void KestraneEditor::startRecalcWatch (const juce::String& label)
{
    recalcWatchText = label;
    recalcWatchArmed = true;
    recalcWatchSeen = false;
    recalcWatchStart = kplat::sys::nowMsHiRes();
    completionLine = {};
    shownProgress = 0.0;
    repaint();
}

bool KestraneEditor::menuMoveChoice (TrackKey key, int id, std::vector<TrackKey>& tracks, int& group)
{
    const int k = menu::moveItemIndex (id);
    if (id != 550 && id != 551 && (k < 0 || k >= (int) menuGroupIds.size()))
        return false;
    tracks = { key };
    if (selectedTracks.size() >= 2 && std::find (selectedTracks.begin(), selectedTracks.end(), key) != selectedTracks.end())
        tracks = selectedTracks;
    group = id == 550 ? -1 : -2;
    if (k < 0)
        return true;
    // The popup is asynchronous: the group is found again by its members, so a
    // regroup while it was open cannot send the tracks to another group.
    group = menuGroupIds[(size_t) k];
    TrackList list;
    if (snapshotList (list))
        group = groupNowOf (list, menuGroupMembers[(size_t) k]);
    return group != -1000;
}

bool KestraneEditor::groupMenuPick (TrackKey key, int id)
{
    if (id == 501)
    {
        groupAction();
        return true;
    }

    if (const int k = menu::moveItemIndex (id); id == 550 || id == 551 || (k >= 0 && k < (int) menuGroupIds.size()))
    {
        std::vector<TrackKey> tracks;
        int g = -2;
        if (! menuMoveChoice (key, id, tracks, g))
            return true;
        if (k < 0)
            moveToGroup (tracks, g);
        else if (docController != nullptr)
            // The group is found again by its members on the list the move acts on.
            onCurrentList ([this, tracks, members = menuGroupMembers[(size_t) k]] (TrackList& list) {
                if (const int now = groupNowOf (list, members); now != -1000)
                    moveToGroupOn (list, tracks, now);
            });
        return true;
    }

    if (docController == nullptr)
        return id == 528 || id == 529;

    auto& engine = docController->engine;
    const int n = menu::linkItemIndex (id);
    const bool known = n >= 0 || id == 502 || id == 505 || id == 507 || id == 520 || (id >= 528 && id <= 533)
                       || (id >= 540 && id <= 542);
    if (! known)
        return false;

    if (id == 533)
    {
        askStartFromScratch();
        return true;
    }
    if (id == 505)
    {
        docController->rescanNow();
        TrackList list;
        juce::String label = trUi ("Пересчёт дорожки");
        if (snapshotList (list))
            if (const int h = positionOf (list, key); h >= 0)
                label += trUi (" «") + nameText (list[(size_t) h].second) + trUi ("»");
        if (engine.recalculateTrack (key))
            startRecalcWatch (label);
        layoutSignature = {};
        return true;
    }
    if (id == 507)
    {
        log ("user: FULL recalculate (status menu)");
        docController->rescanNow();
        engine.recalculateFull();
        startRecalcWatch (trUi ("Пересчёт всего"));
        layoutSignature = {};
        return true;
    }
    if (id == 520)
    {
        log ("user: switch track to the stored ARA result");
        bool switched = false;
        {
            const EngineScopedLock sl (engine.stateLock);
            switched = engine.switchResultLocked (key, 0, false);
            if (switched)
            {
                // A running pass publishes at its end.
                if (! engine.passRunning.load() && engine.maskPassTrack == nullptr)
                    engine.publishLocked();
                engine.triggerUpdate();
            }
        }
        if (switched)
        {
            foldedTracks.erase (key);
            layoutSignature = {};
        }
        return true;
    }

    // The partner is the track the item named when the menu was built, wherever it sits now.
    auto* partner = n >= 0 && n < (int) menuLinkTracks.size() ? menuLinkTracks[(size_t) n] : nullptr;
    onCurrentList ([this, key, id, partner] (TrackList& list) { menuListCommand (list, key, id, partner); });
    return true;
}

void KestraneEditor::menuListCommand (TrackList& list, TrackKey key, int id, TrackKey partner)
{
    auto& engine = docController->engine;
    const int h = positionOf (list, key);
    const auto nameOf = [&list] (int i) { return logName (list[(size_t) i].second.name); };

    if (menu::linkItemIndex (id) >= 0)
    {
        const int p = positionOf (list, partner);
        if (h < 0 || p < 0 || p == h)
            return;
        log ("user: link track '" + nameOf (h) + "' with '" + nameOf (p) + "' (group menu)");
        applyGroupModelOn (list, groups::link (facts::groupMembers (list), h, p), partner, "link");
        engine.ensurePairAndRegroup (key, partner);
        engine.setAlignTo (key, partner);
        startRecalcWatch (trUi ("Связь с «") + shortTrackName (list[(size_t) p].second.name) + trUi ("»"));
        return;
    }

    switch (id)
    {
        case 502:
            if (h < 0)
                return;
            log ("user: unlink track '" + nameOf (h) + "' from its group");
            applyGroupModelOn (list, groups::unlink (facts::groupMembers (list), h), nullptr, "unlink");
            return;

        case 528:
            ungroupAll (list);
            layoutSignature = {};
            return;

        case 529:
            if (h < 0)
                return;
            log (juce::String::fromUTF8 ("user: «Сбросить дорожку» '") + nameOf (h)
                 + "' - back to the automatic result (instant, no new analysis)");
            applyGroupModelOn (list, groups::toAuto (facts::groupMembers (list), h), nullptr, "to auto");
            engine.resetToAuto ({ key }, false);
            layoutSignature = {};
            return;

        case 530:
        {
            log (juce::String::fromUTF8 (
                "user: «Сбросить всё» - every track back to the automatic result (instant, no new analysis)"));
            std::vector<ARARegionSequence*> all;
            for (const auto& entry : list)
                all.push_back (entry.first);
            engine.resetToAuto (all, true);
            layoutSignature = {};
            return;
        }

        case 531:
            if (h >= 0)
            {
                const auto before = list[(size_t) h].second.settings;
                engine.removedTracks[key] = before;
                auto s = before;
                s.trackOff = true;
                s.groupSetting = -2;
                s.removedFromWindow = true;
                engine.setSettings (key, s);
                log (juce::String::fromUTF8 ("user: «Убрать дорожку из окна» '") + nameOf (h)
                     + "' - out of the window and the groups, plays dry");
            }
            layoutSignature = {};
            refreshNow = true;
            return;

        case 532:
        {
            for (const auto& [track, t] : list)
                if (const auto stored = engine.removedTracks.find (track); stored != engine.removedTracks.end())
                    engine.setSettings (track, stored->second);
            // Tracks that left the document meanwhile are counted and forgotten with the rest.
            const int count = (int) engine.removedTracks.size();
            engine.removedTracks.clear();
            log (juce::String::fromUTF8 ("user: «Вернуть убранные дорожки» (") + juce::String (count) + ")");
            layoutSignature = {};
            refreshNow = true;
            return;
        }

        case 540:
        case 541:
        case 542:
            if (h >= 0)
            {
                auto s = list[(size_t) h].second.settings;
                s.alignBand = id - 540;
                engine.setSettings (key, s);
            }
            layoutSignature = {};
            return;

        default:
            return;
    }
}

void KestraneEditor::ungroupAll (TrackList& list)
{
    auto& engine = docController->engine;
    assignGroupColours (list);
    const auto members = facts::groupMembers (list);
    std::vector<juce::uint32> used;
    std::set<int> met;
    int count = 0;
    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& [key, t] = list[i];
        if (t.settings.removedFromWindow)
            continue;
        ++count;
        auto s = t.settings;
        s.groupSetting = -2;
        s.manualReference = false;
        engine.setSettings (key, s);

        juce::uint32 c = t.assignedColour != 0 ? t.assignedColour : t.settings.colour;
        juce::uint32 contrastWith = 0;
        // The group's first member keeps the group's colour; the later ones contrast with it.
        if (members[i].grouped && ! met.insert (members[i].autoGroup).second && c != 0)
        {
            contrastWith = c;
            c = colours::contrastAgainst (c, used);
        }
        c = ungroupColour (c, contrastWith, used);
        applyTrackColour (key, c);
        used.push_back (c);
    }
    log ("user: ungroup all -> " + juce::String (count) + " track(s) stand alone, unique colours");
}
} // namespace ksm
