// The track order and pair matrix built from the cached object pairs, the
// window's link of two tracks, and the choice of the track pairs that get a
// full measurement.
#include "engine/AlignmentEngine.h"
#include "tests/engine/EngineFixture.h"
#include "tests/grouping/Matrices.h"
#include "tests/support/LogReader.h"

#include <gtest/gtest.h>

namespace
{
using Engine = ksm::AlignmentEngine;
using ksmtest::regionKey;
using ksmtest::trackKey;
using Pairs = std::set<std::pair<int, int>>;

// A strong relation at the given lag: class 2 with five confident windows. Tests copy it and lower
// single fields to get a weaker or empty result, so a change of these values moves the starting
// point of those cases too.
ksm::RobustResult good (double lag)
{
    ksm::RobustResult r;
    r.lag = lag;
    r.frames = 50;
    r.windows = 20;
    r.pairClass = 2;
    r.weakPeak = false;
    r.similarity = 0.9;
    r.sharpness = 30.0;
    r.confidentWindows = 5;
    return r;
}

/** No trace of a relation: class 0, no confident window, no similarity. */
ksm::RobustResult none()
{
    ksm::RobustResult r;
    r.pairClass = 0;
    return r;
}

/** n tracks T0.. in order with an n x n matrix of no relations; no groups. */
struct Choice
{
    // The log is emptied here, so the line counts of a test start at zero with each new Choice,
    // also with a second one made inside the same test.
    explicit Choice (int count) : n (count)
    {
        ksmtest::clearLog();
        for (int i = 0; i < n; ++i)
        {
            auto& t = e.tracks[trackKey (i)];
            t.name = "T" + juce::String (i);
            t.index = i;
            e.trackOrder.push_back (trackKey (i));
        }
        e.pairMatrix.assign ((size_t) (n * n), none());
    }

    // Writes the one cell in row i, column j and mirrors nothing. The tests pass i < j, since the
    // engine fills the matrix above the diagonal. With n = 4, rel (1, 2) writes cell 1 * 4 + 2 =
    // 6.
    void rel (int i, int j, const ksm::RobustResult& r) { e.pairMatrix[(size_t) (i * n + j)] = r; }

    /** Members of group g; the first is its reference. */
    void group (int g, std::vector<int> members)
    {
        for (size_t k = 0; k < members.size(); ++k)
        {
            auto& a = e.tracks.at (trackKey (members[k])).alignment;
            a.group = g;
            a.grouped = members.size() > 1;
            a.isReference = k == 0;
        }
    }

    // Runs the choice under the state lock and turns the handles into track numbers, the smaller
    // first. The expected sets can then be written as { 0, 2 }, whatever the addresses of the
    // handles are.
    Pairs pairs()
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        Pairs out;
        for (const auto& [a, b] : e.refineTrackPairsLocked())
        {
            const int x = (int) (std::find (e.trackOrder.begin(), e.trackOrder.end(), a) - e.trackOrder.begin());
            const int y = (int) (std::find (e.trackOrder.begin(), e.trackOrder.end(), b) - e.trackOrder.begin());
            out.emplace (std::min (x, y), std::max (x, y));
            // The engine orders a pair by handle and not by track position, so this is checked on
            // the raw handles; the min and max above would hide a swapped pair.
            EXPECT_TRUE (std::less<ksm::ARARegionSequence*>() (a, b)) << "the lower handle first";
        }
        return out;
    }

    int n;
    Engine e;
};

TEST (RefinePairs, NothingForOneTrackOrAStaleMatrix)
{
    Choice one (1);
    EXPECT_TRUE (one.pairs().empty());
    Choice stale (3);
    // Three tracks need 9 cells and 4 are left. The good relation goes to cell 0 * 3 + 1 = 1,
    // which still exists, so it is the wrong size alone that has to stop the choice.
    stale.e.pairMatrix.resize (4);
    stale.rel (0, 1, good (1.0));
    EXPECT_TRUE (stale.pairs().empty());
}

TEST (RefinePairs, TreeEdgesAndTheShortcutOfAChainThatDisagrees)
{
    Choice two (2);
    two.group (0, { 0, 1 });
    two.rel (0, 1, good (10.0));
    EXPECT_EQ (two.pairs(), (Pairs { { 0, 1 } })) << "a pair of two: its tree edge only";

    // 0 <- 1 <- 2 through good edges; 0-2 measured but weak. 10 + 5 against the direct 27 or 27.5.
    for (const double direct : { 27.0, 27.5 })
    {
        SCOPED_TRACE (direct);
        Choice c (3);
        c.group (0, { 0, 1, 2 });
        c.rel (0, 1, good (10.0));
        c.rel (1, 2, good (5.0));
        // Keeps the frames and windows of a good result but drops to class 1 with a weak peak, so
        // that the tree is built from 0-1 and 1-2 and the direct lag is left to contradict it.
        auto weak = good (direct);
        weak.similarity = 0.15;
        weak.sharpness = 3.0;
        weak.pairClass = 1;
        weak.weakPeak = true;
        c.rel (0, 2, weak);
        const auto p = c.pairs();
        // The chain predicts 10 + 5 = 15 samples between 0 and 2. A direct lag of 27 is off by
        // exactly 12 and adds nothing; 27.5 is off by 12.5 and brings in the shortcut.
        EXPECT_EQ (p.count ({ 0, 1 }) + p.count ({ 1, 2 }), 2u);
        EXPECT_EQ (p.count ({ 0, 2 }), direct == 27.5 ? 1u : 0u) << "a shortcut only past 12 samples";
    }
}

TEST (RefinePairs, NoUsableRelationGivesNoHubPair)
{
    Choice c (4);
    EXPECT_TRUE (c.pairs().empty());
}

TEST (RefinePairs, AWeakPairOfTwoUngroupedTracks)
{
    Choice c (3);
    // Built from the defaults, not from good(), so no confident window is claimed. Class 1 lies
    // between none() and good(), and neither track has a group that could ask for the pair.
    ksm::RobustResult weak;
    weak.frames = 5;
    weak.windows = 10;
    weak.similarity = 0.2;
    weak.sharpness = 4.5;
    weak.pairClass = 1;
    c.rel (1, 2, weak);
    EXPECT_EQ (c.pairs().count ({ 1, 2 }), 1u);
}

TEST (RefinePairs, TracksWithoutTraceLoseTheirPairsButNotTheAskedOnes)
{
    // Stops before the number of skipped pairs, so one search finds the line with any count and
    // the full text can be compared separately.
    const std::string line = "refine: separate source(s) with no trace in any other track, not refined: 'T2' 'T3' (";
    // refinePairs holds its pairs with the lower handle first. A pair inserted the other way round
    // would be a different element of the set.
    const auto ordered = [] (ksm::ARARegionSequence* a, ksm::ARARegionSequence* b)
    { return std::less<ksm::ARARegionSequence*>() (a, b) ? std::make_pair (a, b) : std::make_pair (b, a); };

    // T2 and T3 relate to nothing; T2's path to the reference gives it a pair.
    const auto layout = [&] (Choice& c)
    {
        c.group (0, { 0, 1, 2, 3 });
        c.rel (0, 1, good (10.0));
        c.e.tracks.at (trackKey (2)).alignment.path = { 1 };
    };
    Choice c (4);
    layout (c);
    // T2 has no trace, so this pair can only survive because it was asked for by hand.
    c.e.refinePairs.insert (ordered (trackKey (0), trackKey (2)));

    EXPECT_EQ (c.pairs(), (Pairs { { 0, 1 }, { 0, 2 } })) << "the path pair (1, 2) goes, the asked one stays";
    c.pairs();
    ASSERT_EQ (ksmtest::logLinesStarting (line).size(), 1u) << "the same line is logged once";
    EXPECT_EQ (ksmtest::logLinesStarting (line).front(), line + "1 pair(s) skipped)");

    // A path through T1 gives T3 a pair of its own, (1, 3). It is skipped like (1, 2), which
    // raises the count from 1 to 2 and makes the line differ from the one logged before.
    c.e.tracks.at (trackKey (3)).alignment.path = { 1 };
    c.pairs();
    ASSERT_EQ (ksmtest::logLinesStarting (line).size(), 2u) << "another count logs again";
    EXPECT_EQ (ksmtest::logLinesStarting (line).back(), line + "2 pair(s) skipped)");

    // Another document's engine keeps its own memory of the line (the log starts afresh here).
    Choice other (4);
    layout (other);
    other.pairs();
    EXPECT_EQ (ksmtest::logLinesStarting (line).size(), 1u);

    // A track in a hand-made group always has a trace.
    other.e.tracks.at (trackKey (2)).settings.groupSetting = 0;
    // The same path pair that was dropped a moment ago comes back: the group setting alone
    // changed, the matrix still shows no relation for T2.
    EXPECT_EQ (other.pairs().count ({ 1, 2 }), 1u);
}

TEST (RefinePairs, AFullRecalculationAsksForEveryPairUpToEightTracks)
{
    for (const int n : { 8, 9 })
    {
        SCOPED_TRACE (n);
        Choice c (n);
        c.group (0, { 0, 1, 2, 3 });
        c.e.fullRecalcPending = true;
        // Eight tracks give 8 * 7 / 2 = 28 pairs. Nine would give 36, but past the limit only 6
        // remain, as many as the group of four has among its own members (4 * 3 / 2).
        EXPECT_EQ (c.pairs().size(), n == 8 ? 28u : 6u);
    }
}

TEST (RefinePairs, ATrackNeverComparedIsPairedWithEveryTrackInTheWindow)
{
    Choice c (4);
    c.rel (0, 1, good (3.0));
    // The hashes tie the objects to the cache keys below. 0xA, 0xB and 0xD each occur in a cached
    // pair, 0xC in none, which makes track 2 the one never compared.
    const juce::uint64 hashes[] = { 0xA, 0xB, 0xC, 0xD };
    for (int i = 0; i < 4; ++i)
    {
        auto& o = c.e.objects[regionKey (i)];
        o.region = regionKey (i);
        o.track = trackKey (i);
        o.contentHash = hashes[i];
        o.name = "take " + juce::String (i);
    }
    {
        const ksm::EngineScopedLock cl (c.e.cacheLock);
        ksm::CacheEntry met;
        met.result = good (3.0);
        c.e.coarsePairCache[{ 0xA, 0xB, 0 }] = met;
        c.e.coarsePairCache[{ 0xA, 0xD, 0 }] = met;
    }
    c.e.tracks.at (trackKey (1)).settings.removedFromWindow = true;

    const auto p = c.pairs();
    EXPECT_EQ (p.count ({ 0, 2 }), 1u);
    EXPECT_EQ (p.count ({ 2, 3 }), 1u);
    EXPECT_EQ (p.count ({ 1, 2 }), 0u) << "not with a track taken out of the window";

    // A hand link names an object of the partner.
    c.e.tracks.at (trackKey (3)).settings.linkPartner = "take 0";
    // Tracks 0 and 3 already have a cached coarse pair, so it is the link that asks for this one.
    // "take 0" is the name of the object on track 0, not of the track itself.
    EXPECT_EQ (c.pairs().count ({ 0, 3 }), 1u);
}

TEST (RefinePairs, AJoinOnTheCoarseEnvelopeAndShapeAloneIsMeasuredInFull)
{
    // Unrelated by the spectra (too weak for a tree edge or a hub pair), joined on its envelope
    // and shape: the full measurement decides whether the join stands.
    auto unrelated = none();
    unrelated.frames = 40;
    unrelated.windows = 4;
    unrelated.similarity = 0.05;
    unrelated.sharpness = 4.5;
    // The two results differ in a single argument, 8.0 against 4.0. That alone decides whether the
    // pair counts as joined.
    const auto joined = groupingtest::withEnvelope (unrelated, 8.0, 1.0, 4, 0.8);
    const auto notJoined = groupingtest::withEnvelope (unrelated, 4.0, 1.0, 4, 0.8);

    struct Case
    {
        const char* what;
        ksm::RobustResult pair;
        // measuredInFull puts the result into the full cache as well; chosen is whether the pair
        // is then expected among those to measure.
        bool measuredInFull, chosen;
    };
    const Case cases[] = {
        { "joined on the coarse pass alone", joined, false, true },
        { "joined, measured in full already", joined, true, false },
        { "not joined", notJoined, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Choice x (2);
        x.group (0, { 0, 1 });
        x.rel (0, 1, c.pair);
        for (int i = 0; i < 2; ++i)
        {
            auto& o = x.e.objects[regionKey (i)];
            o.region = regionKey (i);
            o.track = trackKey (i);
            // Gives 0xA and 0xB, the hashes used in the cache keys below.
            o.contentHash = 0xA + (juce::uint64) i;
            o.analysed = true;
        }
        {
            const ksm::EngineScopedLock cl (x.e.cacheLock);
            ksm::CacheEntry met;
            met.result = c.pair;
            // All three cases need this coarse entry. Without it both tracks would count as never
            // compared and be paired for that reason, even in the case that is not joined.
            x.e.coarsePairCache[{ 0xA, 0xB, 0 }] = met;
            if (c.measuredInFull)
                x.e.fullPairCache[{ 0xB, 0xA, 0, ksm::kFullWindowKey }] = met;
        }
        EXPECT_EQ (x.pairs().count ({ 0, 1 }), c.chosen ? 1u : 0u);
    }
}

//==============================================================================
TEST (PairMatrix, BuiltFromTheCachedPairsInWindowOrder)
{
    Engine e;
    // The kicks share index 1, so their names must decide between them. The expected order 2, 1, 0
    // is the reverse of the order of insertion, so keeping the tracks as they were added would
    // fail.
    const char* names[] = { "Room", "Kick 10", "Kick 9" };
    for (int i = 0; i < 3; ++i)
    {
        auto& t = e.tracks[trackKey (i)];
        t.name = names[i];
        t.index = i == 0 ? 5 : 1;
    }
    auto add = [&] (int n, int track, juce::uint64 hash, bool loaded)
    {
        auto& o = e.objects[regionKey (n)];
        o.region = regionKey (n);
        o.track = trackKey (track);
        o.contentHash = hash;
        o.analysed = loaded;
        o.length = 48000;
    };
    add (1, 1, 0xA, true);
    add (2, 2, 0xB, true);
    add (3, 0, 0xC, false); // not read: the room has no loaded object
    {
        const ksm::EngineScopedLock cl (e.cacheLock);
        auto coarse = good (7.0);
        // The key starts with 0xB because "Kick 9" comes first in the window. The lags 7.0, -3.0
        // and later 6.5 all differ, so the value in the cell tells which cache it came from.
        e.coarsePairCache[{ 0xB, 0xA, 0 }].result = coarse;
        auto empty = good (-3.0);
        empty.frames = 0;
        e.fullPairCache[{ 0xB, 0xA, 0, 60 }].result = empty;
    }

    const ksm::EngineScopedLock sl (e.stateLock);
    e.applyCurrentPairsLocked (false);
    // Index 1 before 5; "Kick 9" before "Kick 10" in natural order.
    ASSERT_EQ (e.trackOrder, (std::vector<ksm::ARARegionSequence*> { trackKey (2), trackKey (1), trackKey (0) }));
    ASSERT_EQ (e.pairMatrix.size(), 9u);
    // Cells are row * 3 + column: 1 is Kick 9 with Kick 10, 2 and 5 are the kicks with the room,
    // and 3 is the mirror of 1.
    EXPECT_EQ (e.pairMatrix[1].lag, 7.0) << "a full result without frames falls back to the coarse one";
    EXPECT_EQ (e.pairMatrix[2].pairClass, 1) << "no loaded object: the combined default";
    EXPECT_EQ (e.pairMatrix[5].pairClass, 1);
    EXPECT_EQ (e.pairMatrix[3].pairClass, 0) << "below the diagonal stays default";

    {
        // The cache lock is taken while the state lock is still held. Code that needs both must
        // keep this order, or two threads could wait for each other.
        const ksm::EngineScopedLock cl (e.cacheLock);
        auto full = good (6.5);
        e.fullPairCache[{ 0xB, 0xA, 0, 60 }].result = full;
    }
    e.applyCurrentPairsLocked (false);
    EXPECT_EQ (e.pairMatrix[1].lag, 6.5) << "the full result first";
    // The full result of 6.5 is still cached; the argument makes the engine pass over it.
    e.applyCurrentPairsLocked (true);
    EXPECT_EQ (e.pairMatrix[1].lag, 7.0) << "the coarse estimates alone";
}

TEST (PairMatrix, ALinkOfTwoTracksIsRecordedOnce)
{
    ksmtest::clearLog();
    Engine e;
    e.tracks[trackKey (1)].name = "A";
    e.tracks[trackKey (2)].name = "B";
    const std::string line = "link: pair measured if not cached, groups re-derived at once";

    // Both directions of the same link: the set keeps one pair, while each call is logged and asks
    // for a regroup.
    e.ensurePairAndRegroup (trackKey (2), trackKey (1));
    e.ensurePairAndRegroup (trackKey (1), trackKey (2));
    EXPECT_EQ (e.refinePairs.size(), 1u);
    EXPECT_TRUE (std::less<ksm::ARARegionSequence*>() (e.refinePairs.begin()->first, e.refinePairs.begin()->second));
    EXPECT_TRUE (e.regroupRequested);
    EXPECT_EQ (ksmtest::logLinesStarting (line).size(), 2u);

    // Lowered by hand, so that a refused call which still raised it would show. Track 9 was never
    // added to the engine.
    e.regroupRequested = false;
    e.ensurePairAndRegroup (trackKey (1), trackKey (1));
    e.ensurePairAndRegroup (trackKey (1), trackKey (9));
    EXPECT_EQ (ksmtest::logLinesStarting (line).size(), 2u) << "nothing for one track or an unknown one";
    EXPECT_FALSE (e.regroupRequested);
}
} // namespace
