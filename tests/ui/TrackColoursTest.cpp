/*
 * Checks how tracks come by their colours, from the distance test and the HSV conversion up to
 * whole track lists. Expected values are worked out by hand or come from a second, slower search
 * written here, whose result assignUnitColours must equal exactly, so the order in which
 * candidates are tried is part of what is checked. The list tests build their tracks with plain
 * helpers, let assignGroupColours write into the list and read assignedColour back. The contrast
 * tests call contrastAgainst directly, and the unlink tests compare against it with the set of
 * used colours they expect.
 */
#include "tests/ui/UiFixture.h"

#include "ui/look/TrackColours.h"

namespace
{
using namespace ksm;
using namespace ksm::colours;

// The pointer serves as an identity: index 0 gives address 64, index 1 gives 128. Nothing lives
// there, so it may be compared but must not be dereferenced. The + 1 keeps index 0 from turning
// into a null pointer.
ARARegionSequence* seqOf (int i) { return reinterpret_cast<ARARegionSequence*> ((std::uintptr_t) (i + 1) * 64); }

// The defaults make a lone track without a user colour: group -1, not grouped, colour 0. araResult
// is set because isLinked refuses a track without a result, so grouped tracks would otherwise fall
// apart into single units.
TrackState track (int index, int group = -1, bool inGroup = false, juce::uint32 colour = 0)
{
    TrackState t;
    t.index = index;
    t.araResult = true;
    t.alignment.group = group;
    t.alignment.grouped = inGroup;
    t.settings.colour = colour;
    return t;
}

// The key follows the position in the vector, not the track's own index. A list may therefore hold
// track 3 first under seqOf (0), which lets a test tell list order from index order.
TrackList listOf (std::vector<TrackState> tracks)
{
    TrackList list;
    for (size_t i = 0; i < tracks.size(); ++i)
        list.emplace_back (seqOf ((int) i), std::move (tracks[i]));
    return list;
}

bool nearAnyOf (juce::uint32 c, const std::vector<juce::uint32>& used)
{
    // An empty list of used colours gives false, so the first candidate of a search is then free.
    return std::any_of (used.begin(), used.end(), [c] (auto u) { return near (c, u); });
}

TEST (TrackColours, NearnessAndHsvFollowTheirFormulas)
{
    EXPECT_TRUE (near (0xff000000u, 0xff000000u));
    // 2 * 67^2 = 8978 < 9075 <= 2 * 68^2.
    EXPECT_TRUE (near (0xff000000u, 0xff430000u));
    // 0x43 is 67 and 0x44 is 68, so this is the first red difference past the limit: 2 * 68^2 =
    // 9248.
    EXPECT_FALSE (near (0xff000000u, 0xff440000u));
    // 4 * 47^2 = 8836 near; 4 * 48^2 = 9216 not. Alpha is ignored.
    EXPECT_TRUE (near (0x00000000u, 0xff002f00u));
    EXPECT_FALSE (near (0xff000000u, 0xff003000u));

    EXPECT_EQ (fromHsv (0.0, 1.0, 1.0), 0xffff0000u);
    // Hue is a fraction of the full turn, not degrees, so a third of the turn is pure green.
    EXPECT_EQ (fromHsv (1.0 / 3.0, 1.0, 1.0), 0xff00ff00u);
    EXPECT_EQ (fromHsv (0.5, 0.5, 0.5), 0xff408080u); // 63.75 rounds to 64, 127.5 to 128
    for (auto c : defaultPalette())
    {
        double h, s, v;
        toHsv (c, h, s, v);
        const auto back = fromHsv (h, s, v);
        EXPECT_TRUE (near (back, c)) << std::hex << c;
        // near is coarse, since it lets red alone differ by 67, so the blue byte is also held to
        // one step of rounding error.
        EXPECT_LE (std::abs ((int) (back & 0xff) - (int) (c & 0xff)), 1);
    }
    double h, s, v;
    // A grey has no spread between its channels, so the usual hue formula would divide zero by
    // zero. Hue and saturation must come out as exactly 0.
    toHsv (0xff808080u, h, s, v);
    EXPECT_EQ (h, 0.0);
    EXPECT_EQ (s, 0.0);
}

TEST (TrackColours, ThirteenLoneTracksTakeThePaletteInOrderThenAGoldenRatioHue)
{
    // A default unit has neither a fixed colour nor one to contrast with, so it goes straight to
    // the palette. Twelve use up the palette, and the thirteenth is the first that needs a
    // computed hue.
    std::vector<UnitColour> units (13);
    const auto out = assignUnitColours (units);
    ASSERT_EQ (out.size(), 13u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ (out[i], defaultPalette()[i]) << i;
    const std::vector<juce::uint32> first12 (out.begin(), out.begin() + 12);
    EXPECT_FALSE (nearAnyOf (out[12], first12));
    // Every golden hue at the first stage's saturations and values is near a
    // palette colour, so the thirteenth takes the first free one of the softer
    // golden-ratio hues.
    auto firstFree = [&] (double offset, bool skip, std::vector<double> sats, std::vector<double> vals) {
        for (int k = 0; k < 180; ++k)
        {
            // The 12 is the index of the thirteenth unit. With offset 0.61 and k 0 this is 132 *
            // 0.381966 + 0.61 = 51.0295, so the search starts at hue 0.0295; with offset 0.07 it
            // starts at 0.4895.
            const double hue = std::fmod ((11 * 12 + k) * 0.381966 + offset, 1.0);
            // The first sixty tries of the first stage leave out the hues between 0.2 and 0.47.
            // From k 60 on they are allowed again.
            if (skip && k <= 59 && hue > 0.2 && hue < 0.47)
                continue;
            for (double sat : sats)
                for (double val : vals)
                    if (! nearAnyOf (fromHsv (hue, sat, val), first12))
                        return fromHsv (hue, sat, val);
        }
        // 0 can stand for "none free" because fromHsv gives opaque colours, whose alpha byte is
        // 0xff.
        return 0u;
    };
    EXPECT_EQ (firstFree (0.61, true, { 0.36, 0.46, 0.28, 0.52 }, { 0.70, 0.62, 0.56, 0.76 }), 0u);
    const auto softer = firstFree (0.07, false, { 0.40, 0.55, 0.62 }, { 0.80, 0.58, 0.50, 0.70 });
    EXPECT_NE (softer, 0u);
    EXPECT_EQ (out[12], softer);

    // Many units: every one gets a colour, none 0, and the same units the same colours.
    const auto big = assignUnitColours (std::vector<UnitColour> (200));
    EXPECT_TRUE (std::none_of (big.begin(), big.end(), [] (auto c) { return c == 0 || (c >> 24) != 0xff; }));
    EXPECT_EQ (big, assignUnitColours (std::vector<UnitColour> (200)));
}

/** The colour choice written out plainly, stage by stage, every candidate
    tested against every used colour: what the remembering stages must match. */
std::vector<juce::uint32> plainAssign (const std::vector<UnitColour>& units)
{
    // A 0 in out marks a unit that has no colour yet. used grows with each choice, so the order of
    // the loops below decides which colours a later unit has to avoid.
    std::vector<juce::uint32> out (units.size(), 0), used;
    // The fixed colours are entered before anything is chosen, so one on the last unit already
    // blocks the palette for the first. They are not tested against each other: equal ones both
    // stay.
    for (size_t u = 0; u < units.size(); ++u)
        if (units[u].fixedColour != 0)
            used.push_back (out[u] = units[u].fixedColour);
    // The out[u] == 0 test lets a fixed colour win on a unit that also asks for a contrast.
    for (size_t u = 0; u < units.size(); ++u)
        if (out[u] == 0 && units[u].contrastWith != 0)
            used.push_back (out[u] = contrastAgainst (units[u].contrastWith, used));
    // The cursor lives across units, so each palette search goes on behind the last colour taken
    // instead of starting over.
    size_t cursor = 0;
    auto hue = [] (size_t u, int k, double offset) {
        // Each unit begins 11 steps further along the sequence than the one before. Unit 1 at k 0
        // with offset 0.61 gives 4.8116, so hue 0.8116.
        const double v = (double) (11 * (int) u + k) * 0.381966 + offset;
        return v - std::floor (v);
    };
    for (size_t u = 0; u < units.size(); ++u)
    {
        if (out[u] != 0)
            continue;
        juce::uint32 c = 0;
        for (size_t k = 0; k < 12 && c == 0; ++k)
            if (const auto p = defaultPalette()[(cursor + k) % 12]; ! nearAnyOf (p, used))
            {
                c = p;
                // With the cursor at 11 and k at 2, entry 13 % 12 = 1 is taken and the cursor
                // moves to 14 % 12 = 2.
                cursor = (cursor + k + 1) % 12;
            }
        for (int k = 0; k < 180 && c == 0; ++k)
        {
            const double h = hue (u, k, 0.61);
            if (k <= 59 && h > 0.2 && h < 0.47)
                continue;
            // Saturation is the outer loop and value the inner one. The loops run on after a hit,
            // so the c == 0 test is what keeps the first free colour.
            for (double sat : { 0.36, 0.46, 0.28, 0.52 })
                for (double val : { 0.70, 0.62, 0.56, 0.76 })
                    if (c == 0 && ! nearAnyOf (fromHsv (h, sat, val), used))
                        c = fromHsv (h, sat, val);
        }
        for (int k = 0; k < 180 && c == 0; ++k)
            for (double sat : { 0.40, 0.55, 0.62 })
                for (double val : { 0.80, 0.58, 0.50, 0.70 })
                    if (c == 0 && ! nearAnyOf (fromHsv (hue (u, k, 0.07), sat, val), used))
                        c = fromHsv (hue (u, k, 0.07), sat, val);
        // Reached when both hue stages found nothing free. Of 360 hues it takes the one whose
        // nearest used colour lies farthest away.
        if (c == 0)
        {
            long long best = -1;
            for (int d = 0; d < 360; ++d)
            {
                // The hue number also varies saturation and value: d 0 gives 0.40 and 0.55, d 1
                // gives 0.58 and 0.80, d 3 gives 0.40 and 0.80.
                const auto g = fromHsv (d / 360.0, d % 3 == 0 ? 0.40 : 0.58, d % 2 == 0 ? 0.55 : 0.80);
                // The start lies far above the largest possible distance, 9 * 255^2 = 585225, so
                // the first used colour always lowers it.
                long long score = 1LL << 30;
                for (auto x : used)
                {
                    const int dr = (int) ((g >> 16) & 0xff) - (int) ((x >> 16) & 0xff);
                    const int dg = (int) ((g >> 8) & 0xff) - (int) ((x >> 8) & 0xff);
                    const int db = (int) (g & 0xff) - (int) (x & 0xff);
                    score = std::min (score, (long long) (2 * dr * dr + 4 * dg * dg + 3 * db * db));
                }
                // The strict comparison keeps the lowest d on a tie. With >= the last one would
                // win and the result could differ from assignUnitColours.
                if (score > best)
                {
                    best = score;
                    c = g;
                }
            }
        }
        used.push_back (out[u] = c);
    }
    return out;
}

TEST (TrackColours, TheRememberingStagesChooseExactlyWhatThePlainSearchChooses)
{
    std::vector<std::vector<UnitColour>> configs;
    configs.push_back (std::vector<UnitColour> (300));
    configs.push_back ({ { 0xff525e9eu, 0 }, {}, { 0, 0xff101010u }, {}, { 0xffb4c686u, 0 }, {}, {}, { 0, 0xffe0e0e0u } });
    std::vector<UnitColour> mixed (150);
    for (size_t i = 0; i < mixed.size(); i += 7)
        mixed[i].fixedColour = fromHsv ((double) i / 150.0, 0.5, 0.7);
    // Unit 14 is hit by both loops (2 * 7 and 3 + 11), so the case of a fixed colour together with
    // a contrast is covered too.
    for (size_t i = 3; i < mixed.size(); i += 11)
        mixed[i].contrastWith = fromHsv ((double) i / 150.0, 0.3, 0.4);
    configs.push_back (mixed);
    // The sizes around the palette's end: 12 units just fill it, 13 overrun it by one, and 0 must
    // give an empty result.
    for (size_t n : { 0u, 1u, 12u, 13u, 40u })
        configs.push_back (std::vector<UnitColour> (n));
    for (const auto& units : configs)
        EXPECT_EQ (assignUnitColours (units), plainAssign (units)) << units.size() << " units";
}

TEST (TrackColours, UserColoursAreKeptEvenWhenSharedAndThePaletteSkipsNearOnes)
{
    const juce::uint32 mine = defaultPalette()[0];
    const auto out = assignUnitColours ({ { mine, 0 }, {}, { mine, 0 }, {} });
    EXPECT_EQ (out[0], mine);
    EXPECT_EQ (out[2], mine);
    EXPECT_EQ (out[1], defaultPalette()[1]);
    EXPECT_EQ (out[3], defaultPalette()[2]);

    // A contrast unit is served before the palette and contrasts with its colour.
    const auto withContrast = assignUnitColours ({ {}, { 0, 0xff202020u } });
    // The used list is empty here although the unit stands second: contrast units are served
    // first, and no unit has a fixed colour.
    EXPECT_EQ (withContrast[1], contrastAgainst (0xff202020u, {}));
    EXPECT_EQ (withContrast[0], defaultPalette()[0]);
}

TEST (TrackColours, LinkedGroupsShareAColourAndLoneTracksGetTheirOwn)
{
    // The list order differs from the index order on purpose. Group 0 ranks by its lowest index,
    // 1, so it comes after the lone track 0 and takes the second palette colour.
    auto list = listOf ({ track (3, 0, true), track (1, 0, true), track (2, 1, true, 0xff112233u), track (4, 1, true),
                          track (0, -1, false) });
    assignGroupColours (list);
    // Units in index order: lone track 0, group 0 (tracks 1 and 3), group 1 (2 and 4, with the user's colour).
    EXPECT_EQ (list[4].second.assignedColour, defaultPalette()[0]);
    EXPECT_EQ (list[1].second.assignedColour, defaultPalette()[1]);
    EXPECT_EQ (list[0].second.assignedColour, defaultPalette()[1]);
    EXPECT_EQ (list[2].second.assignedColour, 0xff112233u);
    EXPECT_EQ (list[3].second.assignedColour, 0xff112233u);

    // Two groups whose users chose the same colour both keep it.
    auto same = listOf ({ track (0, 0, true, 0xff6070a0u), track (1, 0, true), track (2, 1, true, 0xff6070a0u), track (3, 1, true),
                          track (4) });
    assignGroupColours (same);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (same[(size_t) i].second.assignedColour, 0xff6070a0u);
    EXPECT_FALSE (near (same[4].second.assignedColour, 0xff6070a0u));
}

TEST (TrackColours, WhoIsLinked)
{
    struct Case { const char* what; bool analysed; int tracks, setting; bool inGroup; int stereo, lrState; bool linked; };
    // The rows can be read in pairs. The two with setting -2 differ only in lrState: 3 leaves the
    // track unlinked, 4 keeps it linked.
    const Case cases[] = {
        { "grouped", true, 2, -1, true, 0, 0, true },
        { "hand group, not aligned", true, 2, 3, false, 0, 0, true },
        { "automatic, not in a group", true, 2, -1, false, 0, 0, false },
        { "alone in the document", true, 1, 3, true, 0, 0, false },
        { "not analysed", false, 2, -1, true, 0, 0, false },
        { "stereo aligned inside, set alone", true, 2, -2, true, 2, 3, false },
        { "stereo aligned inside, hand group, not aligned", true, 2, 4, false, 2, 3, false },
        { "stereo in phase inside, grouped", true, 2, -1, true, 2, 2, true },
        { "stereo, different sources, set alone", true, 2, -2, true, 2, 4, true },
    };
    for (const auto& c : cases)
    {
        TrackState t = track (0, 0, c.inGroup);
        t.araResult = c.analysed;
        t.settings.groupSetting = c.setting;
        t.stereoCount = c.stereo;
        t.lrState = c.lrState;
        EXPECT_EQ (isLinked (t, c.tracks), c.linked) << c.what;
    }

    // Tracks taken out of the window do not count.
    auto list = listOf ({ track (0, 0, true), track (1, 0, true) });
    // One track remains in the count, which is the "alone in the document" case above, so the two
    // no longer share a unit although both still carry group 0.
    list[1].second.settings.removedFromWindow = true;
    EXPECT_EQ (trackCount (list), 1);
    assignGroupColours (list);
    EXPECT_NE (list[0].second.assignedColour, list[1].second.assignedColour);
}

TEST (TrackColours, AStereoFileThatOnlyRelatesItsChannelsStandsAlone)
{
    auto list = listOf ({ track (0, 0, true), track (1, 0, true), track (2, 0, true) });
    // The third track still says it is grouped in group 0, so only lrState 3 together with setting
    // -2 can split it off. A stereoCount of 1 is enough for that.
    list[2].second.stereoCount = 1;
    list[2].second.lrState = 3;
    list[2].second.settings.groupSetting = -2;
    assignGroupColours (list);
    EXPECT_EQ (list[0].second.assignedColour, list[1].second.assignedColour);
    EXPECT_NE (list[2].second.assignedColour, list[0].second.assignedColour);
}

TEST (TrackColours, AContrastLiesAroundTheOppositeHue)
{
    // Near black: saturation 0.55 and value 0.72 at the opposite of hue 0.
    EXPECT_EQ (contrastAgainst (0xff050505u, {}), fromHsv (0.5, 0.55, 0.72));

    // A strong colour: the opposite hue at its own saturation and value.
    double h, s, v;
    // A red with hue 0, saturation 128 / 192 = 0.667 and value 192 / 255 = 0.753. The tolerance of
    // 0.01 below covers the rounding to bytes.
    toHsv (0xffc04040u, h, s, v);
    const auto c = contrastAgainst (0xffc04040u, {});
    double hc, sc, vc;
    toHsv (c, hc, sc, vc);
    EXPECT_NEAR (hc, 0.5, 0.01);
    EXPECT_NEAR (sc, s, 0.01);
    EXPECT_NEAR (vc, v, 0.01);

    // The best candidate taken: the next one is chosen.
    const auto next = contrastAgainst (0xffc04040u, { c });
    EXPECT_NE (next, c);
    EXPECT_FALSE (near (next, c));

    // Every one of the 144 candidates near a used colour: the plain opposite hue.
    std::vector<juce::uint32> everything;
    // The grid is fine enough in hue, saturation and value to leave no candidate free, which
    // forces the fallback.
    for (int hue = 0; hue < 96; ++hue)
        for (double sat = 0.3; sat <= 1.0; sat += 0.1)
            for (double val = 0.45; val <= 0.93; val += 0.08)
                everything.push_back (fromHsv (hue / 96.0, sat, val));
    for (auto [base, plain] : { std::pair { 0xff050505u, fromHsv (0.5, 0.55, 0.72) },
                                std::pair { 0xffc04040u, fromHsv (std::fmod (h + 0.5, 1.0), s, v) } })
    {
        const auto fallback = contrastAgainst (base, everything);
        EXPECT_EQ (fallback, plain);
        EXPECT_TRUE (nearAnyOf (fallback, everything)) << "only the fallback hands out a near colour";
    }
}

TEST (TrackColours, AnUnlinkedTrackContrastsWithItsColourAndCountsEachGroupOnce)
{
    // Without any colour the track contrasts with the first palette colour.
    auto bare = listOf ({ track (0), track (1) });
    // The second track has no colour either, so it adds nothing to the colours to avoid.
    EXPECT_EQ (contrastColourForUnlink (bare, seqOf (0)), contrastAgainst (defaultPalette()[0], {}));

    // Its assigned colour comes before its user colour.
    auto coloured = listOf ({ track (0, -1, false, 0xff102030u), track (1) });
    coloured[0].second.assignedColour = 0xffa05050u;
    EXPECT_EQ (contrastColourForUnlink (coloured, seqOf (0)), contrastAgainst (0xffa05050u, {}));

    // A group counts by its first member: a later member's own colour is not avoided.
    const juce::uint32 base = 0xffc04040u, first = 0xff50a0a0u;
    // The colour chosen when only first is avoided. Giving this same colour to a third track shows
    // whether that track counts: if it does, the answer has to change.
    const auto expected = contrastAgainst (base, { first });
    auto grouped = listOf ({ track (0, -1, false, base), track (1, 5, true, first), track (2, 5, true, expected) });
    EXPECT_EQ (contrastColourForUnlink (grouped, seqOf (0)), expected);
    // A lone track with that colour is avoided.
    auto lone = listOf ({ track (0, -1, false, base), track (1, 5, true, first), track (2, -1, false, expected) });
    EXPECT_NE (contrastColourForUnlink (lone, seqOf (0)), expected);
}
} // namespace
