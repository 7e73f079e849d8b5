// A snapshot becomes the list the window shows: dropped tracks, the flat list
// of an analysis, the order, the colours, the analysis state and the folds.
#include "ui/SnapshotIntake.h"

#include "base/Language.h"
#include "base/Log.h"
#include "platform/sys/Seams.h"
#include "ui/KestraneEditor.h"
#include "ui/TrackFacts.h"

#include <algorithm>
#include <numeric>

namespace ksm
{
namespace intake
{
    // Compacts the list in one pass: kept is the place for the next survivor, and survivors keep
    // their order. A track that is both off its slot and removed is reported as off slot.
    juce::String dropTracks (TrackList& list, const std::map<ARARegionSequence*, TrackSettings>& removed)
    {
        juce::String dropped;
        auto kept = list.begin();
        for (auto it = list.begin(); it != list.end(); ++it)
        {
            const bool off = facts::offSlot (it->second);
            if (off || removed.count (it->first) != 0)
            {
                dropped << " '" << it->second.name << "'" << (off ? "(off slot)" : "(removed)");
                continue;
            }
            // Skips moving an entry onto itself, which could empty its strings and containers.
            if (kept != it)
                *kept = std::move (*it);
            ++kept;
        }
        // What lies behind kept is dropped or moved-from entries.
        list.erase (kept, list.end());
        return dropped;
    }

    // Sorts positions instead of entries, then pulls folder groups together. With a user order of
    // C, A and tracks A, B, C the sort gives C, A, B; if B shares a folder group with C, the
    // result is C, B, A.
    void arrangeSnap (TrackList& list, const std::vector<ARARegionSequence*>& userOrder, int shownTracks)
    {
        const size_t n = list.size();
        if (n < 2)
            return;
        std::vector<long long> key (n);
        for (size_t i = 0; i < n; ++i)
        {
            // The offset puts tracks the user has not ordered behind the ordered ones, as long as
            // the user's order is shorter than 100000.
            const auto at = std::find (userOrder.begin(), userOrder.end(), list[i].first);
            key[i] = at != userOrder.end() ? (long long) (at - userOrder.begin()) : (long long) list[i].second.index + 100000;
        }
        std::vector<size_t> sorted (n);
        std::iota (sorted.begin(), sorted.end(), 0);
        std::stable_sort (sorted.begin(), sorted.end(), [&] (size_t a, size_t b) {
            return key[a] != key[b] ? key[a] < key[b] : list[a].second.index < list[b].second.index;
        });

        std::vector<bool> placed (n, false);
        std::vector<size_t> order;
        order.reserve (n);
        for (size_t s = 0; s < n; ++s)
        {
            const size_t i = sorted[s];
            // Already taken in behind an earlier member of its group.
            if (placed[i])
                continue;
            placed[i] = true;
            order.push_back (i);
            const auto& t = list[i].second;
            if (! facts::folderTrack (t, shownTracks))
                continue;
            // Looking ahead is enough, as everything before s in the sorted order is placed by
            // now.
            for (size_t later = s + 1; later < n; ++later)
            {
                const size_t j = sorted[later];
                const auto& u = list[j].second;
                if (! placed[j] && facts::folderTrack (u, shownTracks) && facts::group (u) == facts::group (t))
                {
                    placed[j] = true;
                    order.push_back (j);
                }
            }
        }

        TrackList arranged;
        arranged.reserve (n);
        // Each position is in order exactly once, so no entry is moved from twice.
        for (auto i : order)
            arranged.push_back (std::move (list[i]));
        list = std::move (arranged);
    }
} // namespace intake

// Takes one snapshot in: filters and orders the list, updates the progress state, then the strip
// and the folds. The flags come before updateStatusStrip(), which reads them, and flatList is
// updated last. Needs a document controller.
void KestraneEditor::intake (const Status& status, TrackList& list)
{
    jassert (docController != nullptr);
    auto& engine = docController->engine;
    shownTracks = facts::shownTrackCount (list);

    const auto before = list.size();
    // Within this method intake:: still means the namespace, since a lookup before :: passes over
    // functions.
    const auto dropped = intake::dropTracks (list, engine.removedTracks);
    // Logged only when the text changes, not on every snapshot.
    if (dropped != lastDroppedList)
    {
        lastDroppedList = dropped;
        log ("UI: window shows " + juce::String ((int) before) + " track(s) minus" + (dropped.isEmpty() ? juce::String (" none") : dropped));
    }

    const bool running = status.busy || status.queued || engine.analysing.load();
    const bool flat = running;
    // Done before the ordering, which reads the grouping from the entries.
    if (flat)
        for (auto& entry : list)
            facts::hideGrouping (entry.second);

    intake::arrangeSnap (list, userOrder, shownTracks);
    assignGroupColours (list);

    if (running)
    {
        if (status.updateRunning)
        {
            analysisShown = false;
            updateShown = true;
        }
        else
            analysisShown = true;
        shownProgress = status.progress;
        // 0 means that no end time for the finished display is set yet.
        glideUntil = 0.0;
    }
    else
    {
        updateShown = false;
        if (analysisShown)
        {
            shownProgress = 1.0;
            const double now = kplat::sys::nowMsHiRes();
            // The finished display lingers: if the first idle snapshot comes at 5000 ms the end
            // time is 5280, and the first snapshot after that turns analysisShown off. It takes
            // further snapshots to get there.
            if (glideUntil == 0.0)
                glideUntil = now + 280.0;
            else if (now > glideUntil)
                analysisShown = false;
        }
    }
    if (gAnaDiagHold != running)
    {
        gAnaDiagHold = running;
        layoutSignature = {};
    }
    // hold includes the lingering display, so the spectrum rows are released only after it ends.
    // Their graph keys are cleared on a change of state only.
    if (const bool hold = analysisShown || status.busy; gSpecHold != hold)
    {
        gSpecHold = hold;
        for (auto* r : rows)
            if (auto* spec = dynamic_cast<SpecRow*> (r))
            {
                spec->shownGraphKey = {};
                spec->firGraphKey = {};
                spec->repaint();
            }
    }

    updateStatusStrip (status, list);

    TrackKey focus = focusTrack;
    if (! list.empty())
    {
        if (auto* found = focusStep (list))
            focus = found;
        else if (ownTrack != nullptr)
            focus = ownTrack;
    }
    syncFlat = flat;
    syncFoldGroups (list, focus);

    if (flat)
    {
        // Repeated for every snapshot of a run, so tracks that arrive during it are folded too.
        for (const auto& entry : list)
            foldedTracks.insert (entry.first);
        folderCounts.clear();
    }
    else if (flatList)
    {
        // flatList still tells of the previous snapshot, so this runs once, on the first snapshot
        // after a run. It leaves the focus track unfolded and its group's folder open.
        for (const auto& entry : list)
            if (entry.first != focusTrack)
                foldedTracks.insert (entry.first);
        if (focusTrack != nullptr)
        {
            foldedTracks.erase (focusTrack);
            for (const auto& entry : list)
                if (entry.first == focusTrack)
                    collapsedFolders.erase (facts::group (entry.second));
            focusShown = false;
            keepScroll = false;
        }
    }

    // Setting flatList any earlier would keep the branch above from seeing the end of a run.
    if (flat != flatList)
    {
        flatList = flat;
        layoutSignature = {};
    }
}

// Builds the text that names each hand group's representative: its first reference track or,
// without one, its first track. If group 2 has tracks at positions 0 and 3 and the latter is the
// reference, the text carries that name and the number 4. The number is a list position, so a new
// order needs a rebuild.
void KestraneEditor::rebuildGroupRef (const TrackList& list)
{
    // Every hand group of the list gets its text, whatever its id.
    gGroupRef.clear();
    std::map<int, int> chosen; // hand group -> list position
    for (int pos = 0; pos < (int) list.size(); ++pos)
    {
        // A negative setting means the track is in no hand group.
        const auto& t = list[(size_t) pos].second;
        const int g = t.settings.groupSetting;
        if (g < 0)
            continue;
        const auto it = chosen.find (g);
        if (it == chosen.end())
            chosen[g] = pos;
        else if (! facts::isReference (list[(size_t) it->second].second) && facts::isReference (t))
            it->second = pos;
    }
    for (const auto& [g, pos] : chosen)
        gGroupRef[g] = trUi ("«") + list[(size_t) pos].second.name + trUi ("» (трек ") + juce::String (pos + 1) + ")";
}
} // namespace ksm
