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
