/*
 * Checks that a snapshot gives each copied track the number of tracks not removed from the window,
 * and that the track's texts follow it. trackText reads the copy, so a changed setting needs
 * another snapshot to show.
 */
#include "tests/engine/EngineFixture.h"
#include "tests/ui/TextFixtures.h"

#include "engine/AlignmentEngine.h"
#include "ui/rows/TrackTexts.h"

#include <gtest/gtest.h>

namespace
{
using namespace ksm;
using namespace ksmtest::ui;

// The texts speak of the other tracks with the plug-in; the snapshot counts them.
TEST (SnapshotTexts, EveryCopyCarriesTheCountOfTracksInTheWindow)
{
    AlignmentEngine e;
    for (int n : { 1, 2, 3 })
    {
        auto& t = e.tracks[ksmtest::trackKey (n)];
        t.name = "Track " + juce::String (n);
        t.index = n;
        t.objectCount = 1;
        t.araResult = true;
        t.rows.push_back (object ("take.wav", 0.0, 10.0));
    }
    // The removed track keeps its entry: the list has 3, the count is 2.
    e.tracks[ksmtest::trackKey (3)].settings.removedFromWindow = true;

    AlignmentEngine::Status st;
    std::vector<AlignmentEngine::TrackEntry> list;
    ASSERT_TRUE (e.snapshot (st, list));
    ASSERT_EQ (list.size(), 3u);
    for (const auto& [seq, t] : list)
        EXPECT_EQ (t.trackCount, 2);

    Language ru (false);
    EXPECT_EQ (trackText (list[0].second).status, u8 ("другой источник — не связан с группой"));
    // Now the first track is the only one left, and its status changes from unlinked to on its
    // own.
    e.tracks[ksmtest::trackKey (2)].settings.removedFromWindow = true;
    ASSERT_TRUE (e.snapshot (st, list));
    EXPECT_EQ (list[0].second.trackCount, 1);
    EXPECT_EQ (trackText (list[0].second).status, u8 ("Сама по себе"));
    EXPECT_EQ (trackText (list[0].second).shortWord, u8 ("добавьте kestrane на другие дорожки"));
}
} // namespace
