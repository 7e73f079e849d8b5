// Which source a track's delay follows: the lag of the cells where the track hears its
// own drum loudest decides where the pair's peak follows another drum's path.
#include "grouping/OwnSource.h"
#include "grouping/PeerChecks.h"
#include "tests/grouping/Matrices.h"

#include <gtest/gtest.h>

namespace
{
using groupingtest::measured;
using groupingtest::RobustMatrix;

ksm::OwnSourceLag own (float lag, float sim = 0.5f, float sharp = 10.0f, int pol = 1) { return { lag, sim, sharp, pol }; }
} // namespace

TEST (OwnSource, ATrackFollowsItsOwnSourceWhereThatIsClearAndReachesItFirst)
{
    struct Case
    {
        const char* what;
        ksm::OwnSourceLag track;
        bool trackIsB;
        double lag; // the pair's lag after reading it on the track's own source
        int polarity;
        double pairSimilarity = 0.44;
    };
    // The pair peaks at 36 samples (the hats' path); the kick reaches the track 166 samples
    // before the overheads.
    const Case cases[] = {
        { "own drum clear and far from the peak", own (-166.5f), true, -166.5, 1 },
        { "the same with the track as side a", own (166.5f), false, -166.5, 1 },
        { "own drum inverted", own (-140.0f, 0.4f, 9.0f, -1), true, -140.0, -1 },
        { "a kick's blunt but similar cells", own (-166.5f, 0.69f, 5.6f), true, -166.5, 1 },
        { "within three samples of the peak", own (38.5f), true, 36.0, 1 },
        { "too blunt", own (-166.5f, 0.25f, 5.5f), true, 36.0, 1 },
        { "too dissimilar", own (-166.5f, 0.15f, 12.0f), true, 36.0, 1 },
        { "heard later than the partner (a room's cells)", own (21.0f, 0.44f, 8.0f), true, 36.0, 1 },
        { "not measured (an older record)", ksm::OwnSourceLag {}, true, 36.0, 1 },
        // One source heard by both carries a pair that similar; the cells where the track is
        // relatively louder hold a quieter source it stands nearer (an amplifier).
        { "a pair as similar as one source heard by both", own (-166.5f), true, 36.0, 1, 0.93 },
        { "a close microphone's pair with the overheads at its most similar", own (-166.5f), true, -166.5, 1, 0.85 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto r = measured (c.trackIsB ? 36.0 : -36.0, c.pairSimilarity, 35.0);
        r.pairClass = 1;
        r.weakPeak = true;
        (c.trackIsB ? r.ownSourceB : r.ownSourceA) = c.track;
        // The partner's own source never moves the track.
        (c.trackIsB ? r.ownSourceA : r.ownSourceB) = own (c.trackIsB ? -36.0f : 36.0f);
        const bool moves = c.lag != 36.0;
        EXPECT_EQ (ksm::followsOtherSource (r, c.trackIsB), moves);
        const auto read = ksm::onOwnSource (r, c.trackIsB);
        EXPECT_NEAR (c.trackIsB ? read.lag : -read.lag, c.lag, 1e-4);
        EXPECT_EQ (read.polarity, c.polarity);
        EXPECT_EQ (read.pairClass == 2 && ! read.weakPeak, moves);
        EXPECT_EQ (read.similarity, c.pairSimilarity);
    }
}

TEST (OwnSource, StandingComparesBothSidesOwnSources)
{
    struct Case
    {
        const char* what;
        ksm::OwnSourceLag x, c;
        int standing;
    };
    const Case cases[] = {
        { "c later on x's drum than earlier on its own: c stands back", own (120.0f), own (-40.0f), 1 },
        { "c earlier on its own drum than later on x's: c is nearer", own (40.0f), own (-120.0f), -1 },
        { "both within a sample", own (50.0f), own (-49.5f), 0 },
        { "only x clear, c later on it", own (120.0f), own (-40.0f, 0.1f), 1 },
        { "only x clear, c's own lag turns it round", own (30.0f), own (-40.0f, 0.1f), 0 },
        { "only c clear, c earlier on it", own (10.0f, 0.1f), own (-40.0f), -1 },
        { "neither clear", own (120.0f, 0.1f), own (-40.0f, 0.1f), 0 },
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE (t.what);
        auto r = measured (0.0, 0.5, 20.0);
        r.ownSourceA = t.x;
        r.ownSourceB = t.c;
        EXPECT_EQ (ksm::standing (r), t.standing);
    }
    EXPECT_EQ (ksm::standing ({}), 0);
}

// A kick microphone locked onto the hats' path against the overheads (0): the hi-hat
// microphone (2) sits at the same lag, and the kick's pair with it closes the triangle on
// the hats too. Neither measures the kick.
TEST (OwnSource, PairsOnAnotherSourceConfirmNothing)
{
    const auto locked = [] {
        auto r = measured (36.0, 0.44, 35.0);
        r.ownSourceB = own (-166.5f);
        return r;
    };
    const auto hat = [] {
        auto r = measured (40.0, 0.6, 30.0);
        r.ownSourceB = own (40.0f - 80.0f); // the hat reaches its microphone 40 samples before the overheads
        return r;
    };
    {
        RobustMatrix m (3);
        m.set (0, 1, locked()).set (0, 2, measured (40.0, 0.6, 30.0));
        EXPECT_FALSE (ksm::confirmByPeers (1, 0, 3, m.cells)) << "the locked lag itself";
    }
    // Read on its own drum, the kick meets peers that measure other drums.
    auto onKick = ksm::onOwnSource (locked(), true);
    {
        RobustMatrix m (3);
        auto third = hat();
        third.lag = -160.0; // at the kick's lag, but on another source's path than the third's own
        m.set (0, 1, onKick).set (0, 2, third);
        EXPECT_FALSE (ksm::confirmByPeers (1, 0, 3, m.cells)) << "a peer at the same lag on another source";
    }
    {
        RobustMatrix m (3);
        auto q = measured (206.5, 0.5, 20.0); // kick -> hat on the kick's path: closes with the hat's own lag
        m.set (0, 1, onKick).set (0, 2, measured (40.0, 0.6, 30.0)).set (1, 2, q);
        EXPECT_TRUE (ksm::confirmByPeers (1, 0, 3, m.cells)) << "a triangle of pairs that follow their own sources";
        q.ownSourceA = own (100.0f); // the kick reaches the hat microphone 100 samples after its own
        m.set (1, 2, q);
        EXPECT_FALSE (ksm::confirmByPeers (1, 0, 3, m.cells)) << "the kick's pair with the hat follows the hat";
    }
}

namespace
{
/** An own-source lag of this build: its second peak was measured. */
ksm::OwnSourceLag judged (float lag, float sharp, float standout, int pol = 1, float sim = 0.6f)
{
    auto o = own (lag, sim, sharp, pol);
    o.standout = standout;
    return o;
}
} // namespace

// A lag of cells that hold no source of their own stands about as high as the next peak of
// its search (1.0 to 1.3) at a sharpness of about 5; one of a source stands out, or is far
// sharper than chance makes it. Records of older builds keep the gates they were judged by.
TEST (OwnSource, AnOwnLagCountsWhereItStandsOutFromChance)
{
    struct Case
    {
        const char* what;
        ksm::OwnSourceLag lag;
        bool clear;
    };
    auto confirmed = judged (-166.5f, 6.0f, 1.1f);
    confirmed.confirmed = true;
    const Case cases[] = {
        { "noise: two near peaks at chance's sharpness", judged (-166.5f, 6.4f, 1.15f), false },
        { "noise that similar says nothing", judged (-166.5f, 6.4f, 1.15f, 1, 0.93f), false },
        { "a main lobe well above the rest of the search", judged (-166.5f, 7.0f, 1.6f), true },
        { "as sharp as twice chance, with a strong reflection near", judged (-166.5f, 11.0f, 1.2f), true },
        { "a weak lag that a triangle closes on", confirmed, true },
        { "an older record, judged as before", own (-166.5f, 0.3f, 5.5f), true },
        { "an older record too blunt", own (-166.5f, 0.25f, 5.5f), false },
        { "not measured", ksm::OwnSourceLag {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (ksm::clearOwnSource (c.lag), c.clear);
        EXPECT_EQ (ksm::sharpOwnSource (c.lag), c.clear && (c.lag.standout > 0.0f || c.lag.confirmed || c.lag.sharpness >= 6.0f));
    }
}

// Where the pair's peak lies on the track's own drum already, the own cells give the lag: the
// peak of the whole band is pulled by the other drums, the cells where the track is loudest
// are not. Its class stays what the pair measured.
TEST (OwnSource, OnItsOwnPathTheOwnCellsGiveTheLag)
{
    auto r = measured (36.6, 0.46, 20.0);
    r.ownSourceB = judged (36.0f - 72.0f, 16.0f, 2.2f);
    r.ownSourceB.lag = -36.0f; // the kick reaches the track 36 samples before the overheads
    r.lag = -35.4;             // the pair peaks 0.6 samples off it, on the same path
    EXPECT_FALSE (ksm::followsOtherSource (r, true));
    const auto read = ksm::onOwnSource (r, true);
    EXPECT_NEAR (read.lag, -36.0, 1e-4);
    EXPECT_EQ (read.pairClass, r.pairClass);
    EXPECT_EQ (read.weakPeak, r.weakPeak);

    auto inverted = r;
    inverted.ownSourceB.polarity = -1; // another source of the other polarity: not the peak's path
    EXPECT_NEAR (ksm::onOwnSource (inverted, true).lag, -35.4, 1e-9);
}

// A kick microphone whose own cells against the overheads (0) are weak (1): the kick-in
// microphone (2) hears the kick clearly against both, and the lags on the kick add up.
TEST (OwnSource, ATriangleThroughATrackOnTheSameSourceConfirmsAWeakOwnLag)
{
    const auto kit = [] (float kickInToOut, float kickInOwnPolarity)
    {
        RobustMatrix m (3);
        auto weak = measured (72.9, 0.38, 16.0);
        weak.ownSourceB = judged (-135.5f, 9.7f, 1.37f);
        auto kickIn = measured (43.2, 0.4, 20.0);
        kickIn.ownSourceB = judged (-174.3f, 14.0f, 2.4f);
        // Kick Out (1) to Kick In (2): Kick In hears the kick that much earlier.
        auto kicks = measured (-38.8, 0.8, 30.0);
        kicks.ownSourceB = judged (-kickInToOut, 15.0f, 2.5f, (int) kickInOwnPolarity);
        m.set (0, 1, weak).set (0, 2, kickIn).set (1, 2, kicks);
        return m;
    };
    EXPECT_EQ (ksm::confirmedOnTriangle (1, 0, 3, kit (38.8f, 1.0f).cells), 2);
    EXPECT_EQ (ksm::confirmedOnTriangle (1, 0, 3, kit (40.3f, 1.0f).cells), -1) << "the lags miss by 1.5 samples";
    EXPECT_EQ (ksm::confirmedOnTriangle (1, 0, 3, kit (38.8f, -1.0f).cells), -1) << "the paths disagree in polarity";
    {
        auto m = kit (38.8f, 1.0f);
        auto blunt = measured (43.2, 0.4, 20.0);
        blunt.ownSourceB = judged (-174.3f, 6.0f, 1.2f);
        m.set (0, 2, blunt);
        EXPECT_EQ (ksm::confirmedOnTriangle (1, 0, 3, m.cells), -1) << "a third track as weak on the source confirms nothing";
    }
}

// A member hears a track's own source as its own where the route through it on their own
// sources closes on the track's own lag with the reference, either way round; which way
// closes tells the track's source seen from k from k's source in the track's own lag.
TEST (OwnSource, AMemberSharesTheTracksSourceWhereTheRouteThroughItCloses)
{
    // Track t (a tom) against the reference 100 samples; its own source reaches member k 30 later.
    const auto pairOf = [] (ksm::OwnSourceLag a, ksm::OwnSourceLag b = {})
    {
        auto r = measured (0.0, 0.4, 12.0);
        r.ownSourceA = a;
        r.ownSourceB = b;
        return r;
    };
    const auto tToR = pairOf (own (100.0f));
    struct Case
    {
        const char* name;
        ksm::RobustResult tToK, kToR;
        int routes;
    };
    auto grouped = own (71.5f);
    grouped.overGroup = true;
    grouped.pairLag = 70.0f;
    const Case cases[] = {
        { "t's source through k on k's own cells", pairOf (own (30.0f)), pairOf (own (70.6f)), ksm::routes::kThroughTrack },
        { "k's source through t on t's own cells", pairOf (own (55.0f), own (-20.0f)), pairOf (own (120.5f)), ksm::routes::kThroughOther },
        { "both ways: one drum's two microphones", pairOf (own (30.0f), own (29.6f)), pairOf (own (70.6f)),
          ksm::routes::kThroughTrack | ksm::routes::kThroughOther },
        { "another drum's path, 12 samples off", pairOf (own (30.0f), own (-8.0f)), pairOf (own (82.0f)), 0 },
        { "the paths disagree in polarity", pairOf (own (30.0f, 0.5f, 10.0f, -1)), pairOf (own (70.0f)), 0 },
        { "k's own lag not measured", pairOf (own (30.0f)), pairOf ({}), 0 },
        { "the lag a pair measured, not one a group measured since", pairOf (own (30.0f)), pairOf (grouped), ksm::routes::kThroughTrack },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::ownSourceRoutes (tToR, c.tToK, c.kToR), c.routes) << c.name;
    auto silent = pairOf (own (70.0f));
    silent.frames = 0;
    EXPECT_EQ (ksm::ownSourceRoutes (tToR, pairOf (own (30.0f)), silent), 0) << "no frames";
}

TEST (OwnSource, TheGroupsCellsMoveAnOwnLagOnlyWithinItsPathAndWhereTheyStandOut)
{
    const auto pair = judged (-104.9f, 6.0f, 1.3f);
    struct Case
    {
        const char* name;
        ksm::OwnSourceLag grouped;
        float lag, sharpness;
    };
    const Case cases[] = {
        { "within the path, standing out: moves, and says how clear it is", judged (-104.2f, 14.0f, 2.5f), -104.2f, 14.0f },
        { "standing out by its second peak alone", judged (-104.2f, 6.5f, 1.8f), -104.2f, 6.5f },
        { "within the path but at chance: stays", judged (-104.2f, 6.4f, 1.15f), -104.9f, 6.0f },
        { "another lobe: stays", judged (-110.0f, 14.0f, 2.5f), -104.9f, 6.0f },
        { "the other polarity: stays", judged (-104.2f, 14.0f, 2.5f, -1), -104.9f, 6.0f },
        { "nothing measured: stays", {}, -104.9f, 6.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = ksm::overGroupCells (pair, c.grouped);
        EXPECT_EQ (out.lag, c.lag);
        EXPECT_EQ (out.sharpness, c.sharpness);
        EXPECT_TRUE (out.overGroup);
        EXPECT_EQ (out.pairLag, -104.9f);
        EXPECT_EQ (out.polarity, 1);
    }
    // Measured again, it still compares with the lag the pair measured.
    const auto once = ksm::overGroupCells (pair, own (-104.2f));
    const auto twice = ksm::overGroupCells (once, own (-107.5f));
    EXPECT_EQ (twice.pairLag, -104.9f);
    EXPECT_EQ (twice.lag, -107.5f);
    EXPECT_FALSE (ksm::overGroupCells ({}, own (3.0f)).overGroup) << "no own lag to move";
}

// Narrowing a tom's cells against the kick microphone too takes the kick's peak away (both
// counts rise); narrowing a kick's cells against its other microphone blunts its own.
TEST (OwnSource, TheWiderGroupsCellsWinOnlyClearerOnBothCountsOnThePath)
{
    const auto pair = judged (-104.9f, 6.0f, 1.3f);
    const auto onPath = judged (-105.6f, 15.8f, 3.3f);
    struct Case
    {
        const char* name;
        ksm::OwnSourceLag narrower, wider;
        bool widerWins;
    };
    const Case cases[] = {
        { "clearer on both counts", onPath, judged (-106.2f, 21.5f, 3.9f), true },
        { "a nearer second peak", onPath, judged (-106.2f, 21.5f, 3.0f), false },
        { "blunter, its second peak further down", onPath, judged (-106.2f, 12.0f, 3.9f), false },
        { "off the path, however clear", onPath, judged (-92.0f, 40.0f, 5.0f), false },
        { "at chance", judged (-105.6f, 6.0f, 1.2f), judged (-106.2f, 6.2f, 1.3f), false },
        { "the narrower off the path", judged (-92.0f, 40.0f, 5.0f), judged (-106.2f, 12.0f, 1.9f), true },
        { "the narrower at chance", judged (-105.6f, 6.0f, 1.2f), judged (-106.2f, 5.0f, 1.6f), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (&ksm::clearerOverGroup (pair, c.narrower, c.wider) == &c.wider, c.widerWins) << c.name;
}
