/*
 * Checks what is read from a track's name alone: a class of instrument, a rank as an overhead and
 * a stereo side. Each test runs a table of names through one function, and many rows pin down
 * which word wins when a name holds several, or where a word must stand alone. The ranks matter
 * beyond this file, as the grouping tests hand them to groupTracks as priorities for choosing the
 * reference.
 */
#include "grouping/NameHints.h"

#include <gtest/gtest.h>

namespace
{
TEST (NameHints, InstrumentClass)
{
    struct Case { const char* name; int cls; };
    // The order of the word checks shows in mixed names: "Bass Drum" is 1 although "Bass DI" is 2,
    // and "Tambourine" is 0 because of the "amb" inside it. A digit ends a word, so "Tom1" counts
    // where "Tomato" does not.
    const Case cases[] = {
        // Room words come first, also inside other words.
        { "Drum Room", 0 }, { "Tambourine", 0 }, { "Chamber", 0 }, { "RM 2", 0 }, { "Комната", 0 },
        { "Ride 2", 1 }, { "Bass Drum", 1 }, { "Kick In", 1 }, { "Tom1", 1 }, { "OH L", 1 }, { "Hi-Hat", 1 },
        { "Бочка", 1 }, { "Овер", 1 },
        { "Tomato", 0 }, // not a whole word
        { "Bassoon", 2 }, { "Bass DI", 2 }, { "Бас", 2 },
        { "Grand Piano", 3 }, { "Rhodes", 3 }, { "Пианино", 3 },
        { "Harmonica", 4 }, { "Harm 1", 4 }, { "Губная гармошка", 4 },
        { "Harmony", 0 }, // the harmonica word is no whole word here
        { "Gtr 2", 5 }, { "Acoustic Guitar", 5 }, { "Гитара", 5 },
        { "Lead Vox", 6 }, { "Вокал", 6 },
        { "Synth Pad", 7 }, { "Cello", 8 }, { "Скрипка", 8 }, { "Alto Sax", 9 }, { "Труба", 9 },
        { "", 0 }, { "Audio 7", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::instrumentClassOfName (c.name), c.cls) << c.name;
}

TEST (NameHints, OverheadRank)
{
    struct Case { const char* name; int rank; };
    // 2 is an overhead that is left or has no side, 1 a right one, 0 no overhead and -1 a room.
    // "Overhead L/R" names both sides and keeps 2. The Russian stem counts in upper and lower
    // case.
    const Case cases[] = {
        { "OH", 2 }, { "OH L", 2 }, { "OH R", 1 }, { "OHR", 1 }, { "OH-R", 1 }, { "ovh_l", 2 }, { "OH2", 2 },
        { "Overhead", 2 }, { "Over L", 2 },
        // A pair named in the plural ranks like one overhead.
        { "Overheads", 2 }, { "OHs", 2 }, { "Overheads R", 1 }, { "OHsR", 1 }, { "Overhead L/R", 2 }, { "ovhs", 2 },
        { "John", 0 }, { "Ohm", 0 }, { "Kick", 0 }, { "Ohss", 0 }, { "Leftovers", 0 }, { "Hangover", 0 },
        { "Room L", -1 }, { "Amb", -1 }, { "Ambience", -1 }, { "Комната", -1 },
        { "овер", 2 }, { "Овер комната", 2 }, // the Russian stem wins over the room word
    };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::overheadNameRank (c.name), c.rank) << c.name;
}

TEST (NameHints, StereoSide)
{
    struct Case { const char* name; char side; };
    // The side is a character, so '1' and '2' are digits while 0 means none. File endings are
    // ignored in either case; in "OH.L" the L stands where an ending would and gives no side.
    const Case cases[] = {
        { "Piano-L.wav", 'L' }, { "Snare_L.WAV", 'L' }, { "Left Mic", 'L' }, { "Gtr L", 'L' },
        { "Guitar R.aif", 'R' }, { "Bass_r", 'R' }, { "Right", 'R' },
        { "Gtr 2", '2' }, { "Take12", '2' }, { "Room 1.wav", '1' },
        { ".a", 0 }, { "", 0 }, { " \t ", 0 }, { "Mic 3", 0 }, { "Kick", 0 }, { "OH.L", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::groups::stereoNameSide (c.name), c.side) << c.name;
}
} // namespace
