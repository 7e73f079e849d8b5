/*
 * Checks the group plans, the folder and track names, and the choice of the track a window opens
 * on, as plain functions without a window. A plan holds one hand setting per track in list order:
 * -1 leaves the track to the automatic grouping, -2 sets it apart, 0 and up name a hand group. The
 * tests compare whole plans, so a change to a track the call was not about shows too. The last
 * test covers the step before, where the track states of a list are turned into the members that
 * plans are made from.
 */
#include "tests/ui/TextFixtures.h"

#include "ui/TrackFacts.h"
#include "ui/rows/GroupPlans.h"

#include <gtest/gtest.h>

namespace
{
using namespace ksm::groups;
using ksmtest::ui::Language;

// No automatic group, not grouped and not removed, so the hand settings alone decide the plan.
std::vector<Member> members (std::vector<int> settings)
{
    std::vector<Member> m;
    for (int s : settings)
        m.push_back ({ s, -1, false, false });
    return m;
}

TEST (GroupPlans, PlansDissolveGroupsLeftWithOneTrack)
{
    // Track 0 is set apart with -2. Track 1 would be the only one left in hand group 0, so it
    // falls back to -1.
    EXPECT_EQ (unlink (members ({ 0, 0, -1 }), 0), (Plan { -2, -1, -1 }));
    EXPECT_EQ (toAuto (members ({ -1, 2, 2 }), 2), (Plan { -1, -1, -1 }));
    // Here two tracks stay behind in group 1, enough for the group to live on.
    EXPECT_EQ (toAuto (members ({ 1, 1, 1 }), 0), (Plan { -1, 1, 1 }));
    EXPECT_EQ (allAuto (members ({ 3, -2, 0 })), (Plan { -1, -1, -1 }));
    EXPECT_EQ (current (members ({ 3, -2, 0 })), (Plan { 3, -2, 0 }));

    // Out of range or a track linked to itself: the settings as they are.
    EXPECT_EQ (unlink (members ({ 0, 0 }), 2), (Plan { 0, 0 }));
    EXPECT_EQ (link (members ({ 0, 0, -1 }), 1, 1), (Plan { 0, 0, -1 }));
    EXPECT_EQ (link (members ({ 0, 0, -1 }), 0, 3), (Plan { 0, 0, -1 }));
}

TEST (GroupPlans, LinkTakesThePartnersAutomaticGroupIntoANewOne)
{
    // Track 0 is linked to track 1, whose automatic group 5 also holds track 2. The new id is one
    // past the highest in use, 3 + 1 = 4, and all three take it. Track 3 was alone in hand group
    // 3, which dissolves to -1.
    auto m = members ({ -1, -1, -1, 3 });
    m[1] = { -1, 5, true, false };
    m[2] = { -1, 5, true, false };
    EXPECT_EQ (link (m, 0, 1), (Plan { 4, 4, 4, -1 }));

    // A removed group-mate stays where it is; so does one of another group.
    m[2].removed = true;
    EXPECT_EQ (link (m, 0, 1), (Plan { 4, 4, -1, -1 }));
    // Track 2 is back in the window but in automatic group 6, so it no longer comes along with
    // track 1.
    m[2] = { -1, 6, true, false };
    EXPECT_EQ (link (m, 0, 1), (Plan { 4, 4, -1, -1 }));

    // The partner's hand group is joined; the group the track leaves dissolves.
    EXPECT_EQ (link (members ({ 1, 2, 2, 1 }), 0, 1), (Plan { 2, 2, 2, -1 }));
    // Nothing hand-made yet: the new group is 0.
    EXPECT_EQ (link (members ({ -1, -1 }), 1, 0), (Plan { 0, 0 }));
}

TEST (GroupPlans, UniqueListKeepsFirstSeenOrder)
{
    // Negative settings name no group and are dropped; the later 3 and 0 are repeats.
    EXPECT_EQ (uniqueList ({ 3, -1, 3, 0, 2, 0 }), (std::vector<int> { 3, 0, 2 }));
    EXPECT_TRUE (uniqueList ({ -1, -5 }).empty());
}

TEST (GroupPlans, FolderNamesRunThroughTheAlphabet)
{
    // The index starts at 0 and a name past the last letter shows index + 1. English letters end
    // at index 25, so 26 gives 27. The Russian row runs to index 26, and Ж at 6 before З at 7
    // means Ё is left out.
    struct Case
    {
        int n;
        const char *en, *ru;
    };
    const Case cases[] = {
        { 0, "Group A", "Группа А" },  { 7, "Group H", "Группа З" },   { 8, "Group I", "Группа И" },
        { 25, "Group Z", "Группа Ю" }, { 26, "Group 27", "Группа Я" }, { 27, "Group 28", "Группа 28" },
    };
    for (const auto& c : cases)
    {
        {
            // The inner scope ends the English setting before the Russian one begins.
            Language en (true);
            EXPECT_EQ (groupFolderText (c.n), c.en);
        }
        Language ru (false);
        EXPECT_EQ (groupFolderText (c.n), c.ru);
    }
}

TEST (GroupPlans, ShortNamesTrimAndFoldGenericTrackNames)
{
    // A name is shortened only when T: is followed by nothing but digits and spaces. With a letter
    // after the number, or no number at all, it is merely trimmed.
    const std::pair<const char*, const char*> cases[] = {
        { "  Lead Vox \t", "Lead Vox" }, { "T: 12", "T12" }, { "T:7", "T7" }, { "T: 1a", "T: 1a" },
        { "T:", "T:" },                  { "\r\nT:\t 3 \n", "T3" },          { "Tx: 4", "Tx: 4" }, { "", "" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (shortTrackName (in), out) << "'" << in << "'";
}

TEST (GroupPlans, Utf8CharsSplitByLeadBytes)
{
    EXPECT_EQ (utf8Chars ("Жx"), (std::vector<std::string> { "Ж", "x" }));
    EXPECT_EQ (utf8Chars ("a→"), (std::vector<std::string> { "a", "→" }));
    // 0xd0 announces a two-byte character whose second byte is missing. The lone byte must come
    // out as its own piece, without a read past the end.
    const std::string cut = std::string ("b") + (char) 0xd0;
    EXPECT_EQ (utf8Chars (cut), (std::vector<std::string> { "b", std::string (1, (char) 0xd0) }));
}

TEST (GroupPlans, OpenTrackFollowsTheRolesThenTheNameThenTheColour)
{
    const std::vector<std::string> names { "lead vox 2", "Lead Vox", "Drums" };
    const std::vector<juce::uint32> colours { 0xff102030, 0xffa0b0c0, 0xff405060 };

    // A single playback candidate settles the matter, even though the host's name belongs to track
    // 1.
    auto pick = pickOpenTrack ({ 2 }, { 0, 1 }, {}, names, "Lead Vox", colours, true, 0);
    EXPECT_TRUE (pick.chosen);
    EXPECT_EQ (pick.index, 2);
    EXPECT_EQ (pick.reason, "ARA PlaybackRenderer");

    // With two candidates the name decides, and the exact match at 1 beats track 0, which only
    // contains it.
    pick = pickOpenTrack ({ 0, 1 }, {}, {}, names, "Lead Vox", colours, false, 0);
    EXPECT_EQ (pick.index, 1);
    EXPECT_EQ (pick.reason, "VST3 IInfoListener name 'Lead Vox'");

    // The exact match is not a candidate here, so track 0 wins although it differs in case and has
    // a number after the name.
    pick = pickOpenTrack ({}, { 2, 0 }, {}, names, "Lead Vox", colours, false, 0);
    EXPECT_EQ (pick.index, 0) << "the partial match";

    pick = pickOpenTrack ({ 0, 2 }, {}, {}, names, "", colours, true, 0xffa5b3c8);
    EXPECT_FALSE (pick.chosen);
    EXPECT_TRUE (pick.ambiguous) << "no name, and no candidate near the host colour";
    // Track 1's colour is only 5, 3 and 8 steps from the host's in red, green and blue, so near is
    // enough and equality is not needed.
    pick = pickOpenTrack ({ 0, 1 }, {}, {}, names, "", colours, true, 0xffa5b3c8);
    EXPECT_EQ (pick.index, 1);
    EXPECT_EQ (pick.reason, "VST3 IInfoListener colour");

    pick = pickOpenTrack ({}, {}, { 2 }, names, "", colours, false, 0);
    EXPECT_EQ (pick.reason, "ARA EditorRenderer");
    pick = pickOpenTrack ({}, {}, {}, { "Only" }, "", {}, false, 0);
    EXPECT_EQ (pick.reason, "document (single track)");

    // Both names contain Vox, so the name cannot decide. Only when the host itself listed the two
    // does that count as ambiguous.
    const std::vector<std::string> two { "Vox A", "Vox B" };
    pick = pickOpenTrack ({}, {}, {}, two, "Vox", {}, false, 0);
    EXPECT_FALSE (pick.chosen);
    EXPECT_FALSE (pick.ambiguous) << "the whole document is no list of the host's roles";
    pick = pickOpenTrack ({}, {}, { 0, 1 }, two, "Vox", {}, false, 0);
    EXPECT_FALSE (pick.chosen);
    EXPECT_TRUE (pick.ambiguous);
}
} // namespace

TEST (GroupPlans, MembersFollowTheirGroupOnlyWhenTheFolderRuleHolds)
{
    auto track = [] (int setting, int group, bool decided, bool grouped) {
        ksm::TrackState t;
        t.settings.groupSetting = setting;
        t.alignment.group = group;
        t.alignment.grouped = grouped;
        t.araResult = decided;
        return t;
    };
    ksm::TrackList list;
    // Keys count up from 1, so each is distinct and none is null.
    const auto add = [&] (ksm::TrackState t) { list.emplace_back (reinterpret_cast<ksm::ARARegionSequence*> (list.size() + 1), t); };
    add (track (-1, 0, true, true));   // grouped by the analysis
    add (track (3, 3, true, false));   // a hand-made group
    add (track (-1, 0, false, true));  // not decided yet
    auto lrOnly = track (-2, 0, true, true);
    lrOnly.stereoCount = 1;
    lrOnly.lrState = 2;                // a stereo file set alone relates only its channels
    add (lrOnly);
    auto removed = track (-1, 0, true, true);
    removed.settings.removedFromWindow = true;
    add (removed);

    const auto members = ksm::facts::groupMembers (list);
    ASSERT_EQ (members.size(), list.size());
    // A hand group is followed even when the analysis did not group the track, and a removed track
    // still follows its own, since removal is reported in a separate field. Not being decided, or
    // relating only its own channels, breaks the tie.
    const bool follows[] = { true, true, false, false, true };
    for (size_t i = 0; i < members.size(); ++i)
    {
        EXPECT_EQ (members[i].setting, list[i].second.settings.groupSetting) << i;
        EXPECT_EQ (members[i].autoGroup, list[i].second.alignment.group) << i;
        EXPECT_EQ (members[i].grouped, follows[i]) << i;
        EXPECT_EQ (members[i].removed, list[i].second.settings.removedFromWindow) << i;
    }

    // One track left in the window follows no group.
    ksm::TrackList alone { list.front() };
    // The same track followed its group in the list of five, so the answer depends on the list and
    // not on the track alone.
    EXPECT_FALSE (ksm::facts::groupMembers (alone).front().grouped);
}
