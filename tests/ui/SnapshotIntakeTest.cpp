// A snapshot becoming the window's list: dropped tracks and their log line,
// the order with folder groups kept together, the flat list of an analysis,
// the finished bar's hold, the folds after it, and the hand groups' texts.
#include "tests/ui/WindowFixture.h"

#include "ui/SnapshotIntake.h"

namespace
{
using namespace ksmtest::window;
using Status = ksm::AlignmentEngine::Status;

/** A decided member of display group g (hand group when `hand`). */
ksm::TrackList::value_type member (std::uintptr_t k, int index, int g, bool reference = false, int hand = -1)
{
    // The analysis group and the hand setting are separate fields: with the default -1 a track is
    // grouped by the analysis alone, while 0 or more puts it in a hand-made group.
    auto e = entry (k, index, ("T" + std::to_string (k)).c_str());
    e.second.araResult = true;
    e.second.alignment.group = g;
    e.second.alignment.grouped = true;
    e.second.alignment.isReference = reference;
    e.second.settings.groupSetting = hand;
    return e;
}

// Undoes the factor of 16 between a track key's address and its number, so the expected orders
// below can be written as small integers.
std::vector<std::uintptr_t> keysOf (const ksm::TrackList& list)
{
    std::vector<std::uintptr_t> out;
    for (const auto& [k, t] : list)
        out.push_back (reinterpret_cast<std::uintptr_t> (k) / 16);
    return out;
}

// An analysis halfway through. A default Status stands for idle, and the tests below move from
// this one to that to end a run.
Status busy()
{
    Status s;
    s.busy = true;
    s.progress = 0.5;
    return s;
}
} // namespace

// intake edits the list it is given, so each call gets a fresh copy. The same tracks offered twice
// must leave one record, not two.
TEST (SnapshotIntake, TheDroppedTracksAreLoggedOnlyWhenTheyChange)
{
    HostWindow doc;
    auto& w = doc.open();
    ksm::TrackList list { entry (1, 0, "Kick"), entry (2, 1, "Snare"), entry (3, 2, "Hat") };
    auto copy = list;
    w.intake ({}, copy);
    copy = list;
    w.intake ({}, copy);
    EXPECT_EQ (records ("UI: window shows 3 track(s) minus none").size(), 1u);
    EXPECT_EQ (copy.size(), 3u);

    // A track the user took out, then one the plug-in left.
    ksm::TrackList two { entry (1, 0, "Piano"), entry (2, 1, "Bass"), entry (3, 2, "Drums") };
    // A track is dropped for either of two reasons: its key is in the engine's removedTracks, or
    // its own entry says pluginAbsent.
    doc.engine().removedTracks[key (1)] = {};
    two[1].second.pluginAbsent = true;
    w.intake ({}, two);
    doc.engine().removedTracks.clear();
    EXPECT_EQ (w.lastDroppedList, " 'Piano'(removed) 'Bass'(off slot)");
    // The 3 counts the list as it came in, before the two were taken out.
    EXPECT_EQ (records ("UI: window shows 3 track(s) minus 'Piano'(removed) 'Bass'(off slot)").size(), 1u);
    EXPECT_EQ (keysOf (two), (std::vector<std::uintptr_t> { 3 }));
}

TEST (SnapshotIntake, AFolderGroupFollowsItsFirstTrackInTheUsersOrder)
{
    // Group 4 at sorted places 1, 5 and 7 moves to 1, 2 and 3.
    ksm::TrackList list;
    // Each key is its index plus one, so the group at places 1, 5 and 7 has keys 2, 6 and 8.
    for (std::uintptr_t i = 0; i < 8; ++i)
        list.push_back (i == 1 || i == 5 || i == 7 ? member (i + 1, (int) i, 4) : entry (i + 1, (int) i, "lone"));
    auto grouped = list;
    ksm::intake::arrangeSnap (grouped, {}, 8);
    EXPECT_EQ (keysOf (grouped), (std::vector<std::uintptr_t> { 1, 2, 6, 8, 3, 4, 5, 7 }));

    // Among fewer than two shown tracks nothing is a folder: plain index order.
    auto alone = list;
    // Reversed first, so that index order can only come from a real sort. The last argument, 1, is
    // the number of shown tracks.
    std::reverse (alone.begin(), alone.end());
    ksm::intake::arrangeSnap (alone, {}, 1);
    EXPECT_EQ (keysOf (alone), (std::vector<std::uintptr_t> { 1, 2, 3, 4, 5, 6, 7, 8 }));

    // The user's order comes first, the rest after it by index.
    auto ordered = list;
    ksm::intake::arrangeSnap (ordered, { key (5), key (3) }, 8);
    // Keys 5 and 3 lead as the user put them. The rest would run 1, 2, 4, 6, 7, 8, and group 4
    // then draws 6 and 8 up behind 2.
    EXPECT_EQ (keysOf (ordered), (std::vector<std::uintptr_t> { 5, 3, 1, 2, 6, 8, 4, 7 }));
}

TEST (SnapshotIntake, AnAnalysisShowsTheListFlatAndRebuildsTheRowsOnce)
{
    HostWindow doc;
    auto& w = doc.open();
    const ksm::TrackList grouped { member (1, 0, 0, true), member (2, 1, 0), entry (3, 2, "lone") };

    auto list = grouped;
    // Any non-empty text will do here: intake empties the signature when the list goes flat.
    w.layoutSignature = "rows";
    w.intake (busy(), list);
    EXPECT_TRUE (w.flatList);
    EXPECT_TRUE (w.analysisShown);
    EXPECT_EQ (w.shownProgress, 0.5);
    EXPECT_TRUE (w.layoutSignature.isEmpty());
    for (const auto& [k, t] : list)
        EXPECT_FALSE (t.araResult || t.alignment.grouped || t.alignment.isReference);
    EXPECT_EQ (w.foldedTracks.size(), 3u) << "every track shows its track row alone";

    list = grouped;
    w.layoutSignature = "rows";
    w.intake (busy(), list);
    EXPECT_EQ (w.layoutSignature, "rows") << "cleared once, when the list went flat";

    // Queued, or running as seen by the engine's own flag, is flat too.
    Status queued;
    queued.queued = true;
    // The last intake wiped the group facts from its list, so without a fresh copy the check below
    // would pass whatever intake did.
    list = grouped;
    w.intake (queued, list);
    EXPECT_FALSE (list[0].second.araResult);
}

TEST (SnapshotIntake, TheFinishedBarStaysAtFullFor280MsThenOnlyTheFocusTrackOpens)
{
    HostWindow doc;
    auto& w = doc.open();
    const ksm::TrackList grouped { member (1, 0, 3, true), member (2, 1, 3), member (3, 2, 5, true), member (4, 3, 5) };
    w.focusTrack = key (2);
    w.collapsedFolders = { 3, 5 };

    auto list = grouped;
    // The hold starts when a shown analysis ends, so a busy snapshot has to come before the idle
    // one.
    w.intake (busy(), list);
    list = grouped;
    w.intake ({}, list);
    EXPECT_TRUE (w.analysisShown);
    EXPECT_EQ (w.shownProgress, 1.0);
    EXPECT_FALSE (w.flatList);
    // The focus track, key 2, belongs to group 3: it alone is unfolded and folder 3 alone opens,
    // while folder 5 stays closed.
    EXPECT_EQ (w.foldedTracks, (std::set<ksm::ARARegionSequence*> { key (1), key (3), key (4) }));
    EXPECT_EQ (w.collapsedFolders, (std::set<int> { 5 })) << "the focus track's folder opens";
    EXPECT_EQ (list[0].second.araResult, true) << "the groups are back";

    doc.clock.clock.advance (280);
    list = grouped;
    w.intake ({}, list);
    EXPECT_TRUE (w.analysisShown) << "280 ms are not past yet";
    // The limit is inclusive: the bar still stands at 280 ms and goes at 281.
    doc.clock.clock.advance (1);
    list = grouped;
    w.intake ({}, list);
    EXPECT_FALSE (w.analysisShown);

    // Without a focus track every track stays folded.
    w.focusTrack = nullptr;
    // Emptied so that the four folds counted below come from this second run and not from the
    // first.
    w.foldedTracks.clear();
    list = grouped;
    w.intake (busy(), list);
    list = grouped;
    w.intake ({}, list);
    EXPECT_EQ (w.foldedTracks.size(), 4u);
}

TEST (SnapshotIntake, AnUpdateAfterTheFirstAnalysisShowsAsAnUpdate)
{
    HostWindow doc;
    auto& w = doc.open();
    auto status = busy();
    status.updateRunning = true;
    ksm::TrackList list { entry (1, 0, "a") };
    w.intake (status, list);
    EXPECT_FALSE (w.analysisShown);
    EXPECT_TRUE (w.updateShown);
    list = { entry (1, 0, "a") };
    w.intake ({}, list);
    // The clock has not moved since the busy snapshot, so an update ends at once, without the
    // finished bar's 280 ms hold.
    EXPECT_FALSE (w.updateShown);
}

TEST (SnapshotIntake, EveryHandGroupNamesItsReferenceOrFirstMember)
{
    // Hand group 0 has a reference, its second member; hand group 9 has none, so its first member
    // gives the name. The number in the text is the index plus one: Room at index 2 is track 3.
    ksm::TrackList list { member (1, 0, 0, false, 0), member (2, 1, 0, true, 0), member (3, 2, 1, false, 9),
                          member (4, 3, 1, false, 9), entry (5, 4, "lone") };
    list[1].second.name = "Kick";
    list[2].second.name = "Room";
    const ksmtest::window::ScopedLanguage russian (false);
    ksm::KestraneEditor::rebuildGroupRef (list);
    EXPECT_EQ (ksm::gGroupRef[0], juce::String::fromUTF8 ("«Kick» (трек 2)"));
    EXPECT_EQ (ksm::gGroupRef[9], juce::String::fromUTF8 ("«Room» (трек 3)")) << "a hand group past the eighth";
    // Names are filed under the hand setting, not the analysis group: the members of hand group 9
    // have analysis group 1, yet nothing is stored under 1.
    EXPECT_TRUE (ksm::gGroupRef[1].isEmpty());
    EXPECT_EQ (ksm::gGroupRef.count (0) + ksm::gGroupRef.count (9), 2u);

    const ksmtest::window::ScopedLanguage english (true);
    // The stored texts are finished strings, so a change of language needs another rebuild.
    ksm::KestraneEditor::rebuildGroupRef (list);
    EXPECT_EQ (ksm::gGroupRef[9], juce::String::fromUTF8 ("«Room» (track 3)"));
}
