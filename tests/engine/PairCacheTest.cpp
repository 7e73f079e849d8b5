/*
 * Checks how measured pairs of objects are stored, mirrored, looked up, logged and handed on to
 * cut pieces. A full result is filed under the two content hashes, the second object's start minus
 * the first's, and a window key; the reversed pair is the same measurement with the hashes swapped
 * and the lags turned in sign. The tests fill an engine's caches directly or through storeEntry(),
 * then ask for the pair again, and the objects have no real audio, so a right answer has to come
 * from a cache. The cache-only switch is static, so a test that sets it must put it back.
 */
#include "measure/PairCaches.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/LogReader.h"

#include <gtest/gtest.h>

namespace
{
using Engine = ksm::AlignmentEngine;
using ksmtest::key;
using ksmtest::regionKey;
using ksmtest::trackKey;

// An analysed object of 10 s. The hash and the start are what the cache keys are made from; the
// track and the file matter only to the tests that group objects by them.
Engine::Source object (int n, int track, juce::uint64 hash, juce::int64 start, const juce::String& name,
                       ksm::ARAAudioSource* file = nullptr)
{
    Engine::Source o;
    o.region = regionKey (n);
    o.track = trackKey (track);
    o.contentHash = hash;
    o.start = start;
    o.length = 10 * 48000;
    o.name = name;
    o.analysed = true;
    o.audioSource = file;
    return o;
}

/** A measured pair with a distinct value in every field the mirror turns. */
ksm::ObjPairResult measured (double lag = 7.5)
{
    ksm::ObjPairResult r;
    auto& R = r.result;
    R.lag = lag;
    R.polarity = -1;
    R.similarity = 0.8;
    R.sharpness = 14.0;
    R.frames = 120;
    R.pairClass = 2;
    R.weakPeak = false;
    R.majorityLag = 7.25;
    R.env.lag = 8.0;
    R.plain.lag = 7.0;
    // Two of the three alternatives below count. The third shows that the mirror leaves entries
    // beyond the count alone.
    R.lagAlternativeCount = 2;
    R.lagAlternatives[0].lag = 1.0f;
    R.lagAlternatives[1].lag = 2.0f;
    R.lagAlternatives[2].lag = 3.0f;
    R.attackTime.attackMedian = 6.0f;
    R.attackTime.gccLag = 7.5f;
    R.attackTime.lowBandLag = -4.0f;
    // Not a lag: it keeps its sign in the mirror, unlike the three values above.
    R.attackTime.attackMad = 2.0f;
    // Position first, then the window's values, beginning with its lag. The mirror turns the lag
    // and keeps the position.
    r.windowEntries = { { 100.0, { 7.0, -1, 0.7, 10.0, 20 } }, { 300.0, { 8.0, -1, 0.9, 12.0, 20 } } };
    r.envelope.range = 2;
    // A range of 2 to either side makes 2 * 2 + 1 = 5 values with the middle one at zero shift, so
    // mirroring means reading them backwards.
    r.envelope.corr = { 1.0, 2.0, 3.0, 4.0, 5.0 };
    r.envelope.lags = { 8, 16 };
    r.envelope.windows = 2;
    r.overlapSeconds = 10.0;
    r.windowsTried = 2;
    r.confidentCount = 2;
    return r;
}

// Hash of the first object, hash of the second, start of the second minus start of the first,
// window key. The engine files its own full measurements under 60.
ksm::FullPairKey fk (juce::uint64 a, juce::uint64 b, juce::int64 d, int w = 60) { return { a, b, d, w }; }

TEST (PairCaches, MirrorTurnsEveryLagAndReversesTheEnvelope)
{
    ksm::CacheEntry e (measured());
    e.result.ownSourceA = { 5.5f, 0.4f, 9.0f, 1 };
    e.result.ownSourceA.overGroup = true;
    e.result.ownSourceA.pairLag = 5.0f;
    e.result.ownSourceB = { -2.5f, 0.3f, 7.0f, -1 };
    const auto m = ksm::mirrorEntry (e);
    const auto& R = m.result;
    EXPECT_EQ (R.lag, -7.5);
    EXPECT_EQ (R.env.lag, -8.0);
    EXPECT_EQ (R.plain.lag, -7.0);
    EXPECT_EQ (R.lagAlternatives[0].lag, -1.0f);
    EXPECT_EQ (R.lagAlternatives[1].lag, -2.0f);
    EXPECT_EQ (R.lagAlternatives[2].lag, 3.0f) << "beyond the count: unchanged";
    EXPECT_EQ (R.attackTime.attackMedian, -6.0f);
    EXPECT_EQ (R.attackTime.gccLag, -7.5f);
    EXPECT_EQ (R.attackTime.lowBandLag, 4.0f);
    EXPECT_EQ (R.attackTime.attackMad, 2.0f);
    EXPECT_EQ (R.polarity, -1);
    EXPECT_EQ (R.similarity, 0.8);
    EXPECT_EQ (R.majorityLag, 7.25) << "kept as measured";
    // The sides change places, their lags sign, a group's lag and the pair's alike.
    EXPECT_EQ (R.ownSourceA.lag, 2.5f);
    EXPECT_EQ (R.ownSourceA.polarity, -1);
    EXPECT_FALSE (R.ownSourceA.overGroup);
    EXPECT_EQ (R.ownSourceB.lag, -5.5f);
    EXPECT_TRUE (R.ownSourceB.overGroup);
    EXPECT_EQ (R.ownSourceB.pairLag, -5.0f);
    ASSERT_EQ (m.windowEntries.size(), 2u);
    EXPECT_EQ (m.windowEntries[0].first, 100.0);
    EXPECT_EQ (m.windowEntries[0].second.lag, -7.0);
    EXPECT_EQ (m.windowEntries[1].second.similarity, 0.9);
    EXPECT_EQ (m.envelope.corr, (std::vector<double> { 5.0, 4.0, 3.0, 2.0, 1.0 }));
    // The lags turn their sign but keep their order, while the curve above is reversed.
    EXPECT_EQ (m.envelope.lags, (std::vector<int> { -8, -16 }));
    EXPECT_EQ (m.envelope.range, 2);

    // Mirroring twice gives back the original, so either orientation can be made from the other.
    const auto back = ksm::mirrorEntry (m);
    EXPECT_EQ (back.result.lag, e.result.lag);
    EXPECT_EQ (back.envelope.corr, e.envelope.corr);
}

TEST (PairCaches, StoreKeepsBothOrientations)
{
    Engine e;
    const auto a = object (1, 1, 0xA, 1000, "Kick");
    const auto b = object (2, 2, 0xB, 1480, "Snare");

    // The last two arguments mark a result measured on heard windows and say how many there were.
    // With true and 5, as in StoreRules, it goes into heardPairCache instead.
    const auto stored = e.storeEntry (a, b, measured(), false, 0);
    EXPECT_EQ (stored.result.lag, 7.5);
    ASSERT_EQ (e.fullPairCache.size(), 2u);
    EXPECT_EQ (e.fullPairCache.at (fk (0xA, 0xB, 480)).result.lag, 7.5);
    // The distance is 1480 - 1000 = 480 seen from a, and therefore -480 seen from b.
    const auto& mirror = e.fullPairCache.at (fk (0xB, 0xA, -480));
    EXPECT_EQ (mirror.result.lag, -7.5);
    EXPECT_EQ (mirror.result.polarity, -1);
    EXPECT_EQ (mirror.windowEntries[1].second.lag, -8.0);

    // The reversed pair is answered from the cache, without reading.
    const auto reversed = e.analyseEntry (b, a);
    EXPECT_EQ (reversed.result.lag, -7.5);
    EXPECT_EQ (reversed.result.similarity, 0.8);

    // An existing mirror is never replaced.
    e.storeMirroredLocked (a, b, ksm::CacheEntry (measured (99.0)), false);
    // A replaced mirror would read -99 here.
    EXPECT_EQ (e.fullPairCache.at (fk (0xB, 0xA, -480)).result.lag, -7.5);
}

TEST (PairCaches, AGroupsOwnLagGoesIntoEveryEntryOfThePairEitherWayRound)
{
    Engine e;
    const auto a = object (1, 1, 0xA, 1000, "Tom");
    const auto b = object (2, 2, 0xB, 1480, "Overheads");
    const auto c = object (3, 3, 0xC, 1480, "Kick");
    auto r = measured();
    r.result.ownSourceA = { 5.5f, 0.4f, 9.0f, 1 };
    r.result.ownSourceB = { -2.5f, 0.3f, 7.0f, -1 };
    e.storeEntry (a, b, r, false, 0);
    // The same pair under a second window key and without a mirror, to show that the update is not
    // tied to key 60.
    e.fullPairCache[fk (0xA, 0xB, 480, 12)] = ksm::CacheEntry (r);
    // Shares the first hash and the distance of 480 with the pair above, so only the second hash
    // keeps the two apart.
    e.storeEntry (a, c, r, false, 0);

    auto own = ksm::OwnSourceLag { 104.25f, 0.3f, 8.0f, 1 };
    own.overGroup = true;
    own.pairLag = 104.75f;
    EXPECT_TRUE (e.storeOwnSourceOfA (a, b, own));
    for (const int windows : { 60, 12 })
    {
        const auto& direct = e.fullPairCache.at (fk (0xA, 0xB, 480, windows)).result;
        EXPECT_EQ (direct.ownSourceA.lag, 104.25f) << windows;
        EXPECT_EQ (direct.ownSourceA.pairLag, 104.75f) << windows;
        EXPECT_EQ (direct.ownSourceB.lag, -2.5f) << "the other side stays";
    }
    const auto& mirrored = e.fullPairCache.at (fk (0xB, 0xA, -480)).result;
    // What is side A in the direct entry is side B in the mirror, so the new lag arrives there
    // with its sign turned.
    EXPECT_EQ (mirrored.ownSourceB.lag, -104.25f);
    EXPECT_EQ (mirrored.ownSourceB.pairLag, -104.75f);
    EXPECT_TRUE (mirrored.ownSourceB.overGroup);
    EXPECT_EQ (e.fullPairCache.at (fk (0xA, 0xC, 480)).result.ownSourceA.lag, 5.5f) << "another pair stays";
    EXPECT_FALSE (e.storeOwnSourceOfA (b, c, own)) << "a pair not stored";
}

TEST (PairCaches, MirrorStoredReversedAnswersAndIsFiledUnderTheDirectKey)
{
    Engine e;
    const auto a = object (1, 1, 0xA, 0, "Kick");
    const auto b = object (2, 2, 0xB, 96000, "Snare");
    // Only the reversed orientation is present: 0 - 96000 = -96000.
    e.fullPairCache[fk (0xB, 0xA, -96000)] = ksm::CacheEntry (measured (-3.0));

    ksm::CacheEntry found;
    // Nothing lies under the direct key, so the reversed entry is found and turned on the way out,
    // from -3 to 3.
    ASSERT_TRUE (e.cachedEntry (a, b, found));
    EXPECT_EQ (found.result.lag, 3.0);
    EXPECT_EQ (e.fullPairCache.size(), 1u) << "a look-up stores nothing";

    const auto got = e.analyseEntry (a, b);
    EXPECT_EQ (got.result.lag, 3.0);
    ASSERT_EQ (e.fullPairCache.count (fk (0xA, 0xB, 96000)), 1u) << "the analysis files the mirror";
    EXPECT_EQ (e.fullPairCache.at (fk (0xA, 0xB, 96000)).result.lag, 3.0);
}

TEST (PairCaches, MovingBothObjectsKeepsTheHitMovingOneMisses)
{
    Engine e;
    auto a = object (1, 1, 0xA, 1000, "Kick");
    auto b = object (2, 2, 0xB, 1480, "Snare");
    e.storeEntry (a, b, measured(), false, 0);

    struct Case
    {
        const char* what;
        juce::int64 moveA, moveB;
        bool hit;
    };
    // The key holds the distance, not the positions. Moving both by 48000 keeps 480; moving b by 1
    // makes 481, and moving a alone makes 1480 - 49000 = -47520, and neither is stored.
    const Case cases[] = {
        { "both moved later", 48000, 48000, true },
        { "both moved earlier", -900, -900, true },
        { "only b moved", 0, 1, false },
        { "only a moved", 48000, 0, false },
    };
    for (const auto& c : cases)
    {
        auto ma = a, mb = b;
        ma.start += c.moveA;
        mb.start += c.moveB;
        ksm::CacheEntry out;
        EXPECT_EQ (e.cachedEntry (ma, mb, out), c.hit) << c.what;
        EXPECT_EQ (e.cachedEntry (mb, ma, out), c.hit) << c.what << " (reversed)";
        // The relation alone answers as the whole entry does.
        ksm::RobustResult r;
        EXPECT_EQ (e.cachedResult (ma, mb, r), c.hit) << c.what;
        EXPECT_EQ (e.cachedResult (mb, ma, r), c.hit) << c.what << " (reversed)";
        if (c.hit)
        {
            // Both were last filled by the reversed look-up, so like is compared with like.
            EXPECT_EQ (r.lag, out.result.lag) << c.what;
        }
    }
}

TEST (PairCaches, AnyWindowKeyServesArchivedResults)
{
    Engine e;
    const auto a = object (1, 1, 0xA, 0, "Kick");
    const auto b = object (2, 2, 0xB, 100, "Snare");
    // 59 is not the key the engine files under, so a hit has to come from the hashes and the
    // distance alone.
    e.fullPairCache[fk (0xA, 0xB, 100, 59)] = ksm::CacheEntry (measured (2.0));

    ksm::CacheEntry out;
    ASSERT_TRUE (e.cachedEntry (a, b, out));
    EXPECT_EQ (out.result.lag, 2.0);
    ASSERT_TRUE (e.cachedEntry (b, a, out));
    EXPECT_EQ (out.result.lag, -2.0);
    ksm::RobustResult r;
    ASSERT_TRUE (e.cachedResult (b, a, r));
    EXPECT_EQ (r.lag, -2.0) << "mirrored like the whole entry";

    EXPECT_EQ (e.analyseEntry (b, a).result.lag, -2.0);
    // The archived entry held a against b. The answer for b against a is turned, and its distance
    // becomes -100.
    EXPECT_EQ (e.fullPairCache.at (fk (0xB, 0xA, -100)).result.lag, -2.0) << "filed under key 60";
    EXPECT_EQ (e.fullPairCache.count (fk (0xA, 0xB, 100, 59)), 1u) << "the archived entry stays";
}

TEST (PairCaches, CacheOnlyReturnsTheCoarseResultOrNothing)
{
    Engine e;
    const auto a = object (1, 1, 0xA, 0, "Kick");
    const auto b = object (2, 2, 0xB, 0, "Snare");
    const auto c = object (3, 3, 0xC, 0, "Tom");
    e.storeCoarse (a, b, measured (4.0));

    // From here on an analysis has to answer from what is stored and may not measure.
    Engine::tlsCacheOnly = true;
    // There is no full entry for this pair, so the coarse one is returned.
    const auto coarse = e.analyseEntry (a, b);
    const auto none = e.analyseEntry (a, c);
    e.analyseBoth (a, c);
    // Static, so it would otherwise stay on for the tests that follow.
    Engine::tlsCacheOnly = false;

    EXPECT_EQ (coarse.result.lag, 4.0);
    // A result without frames is how a missing measurement is told from a real one.
    EXPECT_EQ (none.result.frames, 0);
    EXPECT_EQ (none.result.pairClass, 0);
    EXPECT_TRUE (none.windowEntries.empty());
    EXPECT_TRUE (e.fullPairCache.empty()) << "nothing measured, nothing stored";
    EXPECT_EQ (e.coarsePairCache.size(), 1u) << "the coarse pass stores no mirror";
}

TEST (PairCaches, StashedPairIsTakenIntoTheFullCacheOnce)
{
    ksmtest::clearLog();
    Engine e;
    const auto a = object (1, 1, 0xA, 0, "Kick");
    const auto b = object (2, 2, 0xB, 480, "Snare");
    e.pairStash[fk (0xB, 0xA, -480)] = ksm::CacheEntry (measured (-1.25));

    ksm::CacheEntry out;
    // The stash holds only the reversed orientation. It has to be found, turned from -1.25 to 1.25
    // and filed in the full cache both ways round.
    ASSERT_TRUE (e.takeStashed (a, b, out));
    EXPECT_EQ (out.result.lag, 1.25);
    EXPECT_EQ (e.fullPairCache.at (fk (0xA, 0xB, 480)).result.lag, 1.25);
    EXPECT_EQ (e.fullPairCache.at (fk (0xB, 0xA, -480)).result.lag, -1.25);
    EXPECT_EQ (e.pairStash.size(), 1u) << "the stash keeps its copy";
    EXPECT_EQ (ksmtest::logLinesStarting ("   pair '"),
               (std::vector<std::string> { "   pair 'Kick' x 'Snare': taken from this session's earlier full measurement "
                                           "(not read again) -> delay 1.250 sim 0.800" }));

    const auto c = object (3, 3, 0xC, 0, "Tom");
    EXPECT_FALSE (e.takeStashed (a, c, out));
}

TEST (PairCaches, StoreRules)
{
    const auto a = object (1, 1, 0xA, 48000, "Kick");
    const auto b = object (2, 2, 0xB, 96000, "Snare");

    {
        ksmtest::clearLog();
        Engine e;
        auto r = measured();
        r.overlapSeconds = 0.8;
        e.storeEntry (a, b, r, false, 0);
        EXPECT_TRUE (ksmtest::logLinesStarting ("   pair '").empty()) << "under a second of overlap: no line";
        EXPECT_EQ (e.fullPairCache.size(), 2u) << "but stored like any other";
    }
    {
        ksmtest::clearLog();
        Engine e;
        auto r = measured();
        r.readFailures = 1;
        e.storeEntry (a, b, r, false, 0);
        const auto lines = ksmtest::logLinesStarting ("   pair '");
        ASSERT_EQ (lines.size(), 1u);
        EXPECT_NE (lines[0].find (" [host read failures]"), std::string::npos) << lines[0];
        // A full result with a failed read is logged but not kept, so no later look-up can return
        // it. The flag below records that this happened.
        EXPECT_TRUE (e.fullPairCache.empty());
        EXPECT_TRUE (e.pairReadFailed.load());
    }
    {
        ksmtest::clearLog();
        Engine e;
        auto r = measured();
        r.readFailures = 2;
        // The same kind of failure on heard windows: the result is kept and the flag stays down.
        e.storeEntry (a, b, r, true, 5);
        EXPECT_EQ (e.heardPairCache.size(), 1u) << "a heard result with read failures is kept, without its mirror";
        EXPECT_FALSE (e.pairReadFailed.load());
        EXPECT_EQ (ksmtest::logLinesStarting ("      (live: "),
                   (std::vector<std::string> { "      (live: 5 heard window(s) of this pair)" }));
    }
}

TEST (PairCaches, PairLogLineIsByteExact)
{
    const auto a = object (1, 1, 0xA, 48000, "Kick In");
    auto b = object (2, 2, 0xB, 72000, "Room");
    // Each start is shown in seconds at the object's own rate: 72000 / 96000 = 0.750, against
    // 48000 / 48000 = 1.000 for the first object.
    b.sampleRate = 96000.0;

    auto r = measured();
    r.result.evenOdd = true;
    // Selects the [window-majority] text. Reason 1 below gives [accepted by consistency], and 7
    // adds no such text.
    r.result.reason = 2;
    // Shown as a whole percentage: 0.126 becomes 13 %.
    r.result.dominance = 0.126;
    r.readFailures = 0;
    r.windowsTried = 12;
    r.confidentCount = 9;
    r.overlapSeconds = 9.876;
    EXPECT_EQ (ksm::pairLogLine (a, b, r).toStdString(),
               "   pair 'Kick In'@1.000 x 'Room'@0.750: overlap 9.88 s, windows 12 read-fail 0 confident 9 "
               "consistent(even/odd) [window-majority] -> delay 7.500 sim 0.800 sharp 14.0 [ok] (M/S check: dominance 13 % -> not M/S)");

    r.result.evenOdd = false;
    r.result.reason = 1;
    r.result.weakPeak = true;
    r.result.msSimilarity = 0.456;
    r.result.levelBaseline = 0.2;
    // Printed as 5.5, because the nearest double lies just below 5.55. The 1.005 further down
    // becomes 1.00 in the same way.
    r.result.msSharpness = 5.55;
    EXPECT_EQ (ksm::pairLogLine (a, b, r).toStdString(),
               "   pair 'Kick In'@1.000 x 'Room'@0.750: overlap 9.88 s, windows 12 read-fail 0 confident 9 "
               "[accepted by consistency] -> delay 7.500 sim 0.800 sharp 14.0 [same source, weak peak] (M/S check: "
               "dominance 13 %, sum/diff coherence 0.46 baseline 0.20 sharp 5.5 -> not M/S)");

    // Replaces the closing M/S check in brackets with the MID/SIDE text, which also quotes the
    // plain result.
    r.result.midSidePair = true;
    r.result.reason = 7;
    r.result.plain.lag = 1.005;
    r.result.plain.similarity = 0.3;
    // The weak peak is still set, but having no frames comes first, so the tag becomes [silent].
    r.result.frames = 0;
    EXPECT_EQ (ksm::pairLogLine (a, b, r).toStdString(),
               "   pair 'Kick In'@1.000 x 'Room'@0.750: overlap 9.88 s, windows 12 read-fail 0 confident 9 -> delay 7.500 "
               "sim 0.800 sharp 14.0 [silent] MID/SIDE: sum/diff coherence 0.46 (level-imbalance baseline 0.20), sharp 5.5, "
               "one channel louder in 13 % of band energy; plain result was delay 1.00 sim 0.30");
}

TEST (PairCaches, FilePairResultsNeverPairATrackWithItself)
{
    Engine e;
    auto* fileA = key<ksm::ARAAudioSource> (50);
    auto* fileB = key<ksm::ARAAudioSource> (51);

    // fileA on track 1, fileB on tracks 1 and 2; all placed alike.
    auto x = object (1, 1, 0xA, 0, "A on 1", fileA);
    // Its hash differs from that of y1 although the file is the same, so each of the four pairs
    // below gets an entry of its own.
    auto y1 = object (2, 1, 0xB, 48000, "B on 1", fileB);
    auto y2 = object (3, 2, 0xB2, 48000, "B on 2", fileB);
    auto xOther = object (4, 3, 0xA3, 0, "A on 3", fileA);
    for (auto* o : { &x, &y1, &y2, &xOther })
        e.objects[o->region] = *o;
    // Stores x with y1 too, although both are on track 1. Its absence from the results is then the
    // look-up's doing and not a missing entry.
    for (auto* p : { &x, &xOther })
        for (auto* q : { &y1, &y2 })
            e.storeEntry (*p, *q, measured(), false, 0);

    const auto results = e.filePairResults (x, y2);
    // Two objects of each file make four pairs, less the one within track 1.
    ASSERT_EQ (results.size(), 3u);
    for (const auto& r : results)
    {
        EXPECT_NE (e.objects.at (r.first).track, e.objects.at (r.second).track);
        EXPECT_FALSE (r.first == x.region && r.second == y1.region) << "same track";
    }
    EXPECT_EQ (results[0].first, x.region);
    EXPECT_EQ (results[0].second, y2.region);
    EXPECT_FALSE (results[0].otherTracks) << "the asked pair itself";
    EXPECT_TRUE (results[1].otherTracks);

    // A file placed differently (3 samples off) is not the same placement.
    e.objects[y2.region].start += 3;
    EXPECT_EQ (e.filePairResults (x, y2).size(), 1u);
}

TEST (PairCaches, ObjectsOfATrackInOrder)
{
    Engine e;
    auto late = object (1, 1, 1, 9000, "late");
    // Starts level with idA below and has the lower region number, so only the source id can put
    // "a" before "b".
    auto idB = object (2, 1, 2, 100, "b");
    idB.sourceId = "b";
    auto idA = object (3, 1, 3, 100, "a");
    idA.sourceId = "a";
    auto unread = object (4, 1, 4, 0, "unread");
    // Its start of 0 would place it first if unread objects were not left out.
    unread.analysed = false;
    auto other = object (5, 2, 5, 0, "other");
    for (auto* o : { &late, &idB, &idA, &unread, &other })
        e.objects[o->region] = *o;

    std::vector<juce::String> names;
    for (const auto* o : e.objectsOf (trackKey (1)))
        names.push_back (o->name);
    EXPECT_EQ (names, (std::vector<juce::String> { "a", "b", "late" }));

    // One of the three possible pairs is stored. In cache-only mode the other two come back
    // without frames and are dropped.
    e.storeEntry (e.objects[regionKey (3)], e.objects[regionKey (5)], measured (1.0), false, 0);
    Engine::tlsCacheOnly = true;
    const auto pairs = e.objectPairs (e.objectsOf (trackKey (1)), e.objectsOf (trackKey (2)));
    Engine::tlsCacheOnly = false;
    ASSERT_EQ (pairs.size(), 1u) << "only pairs with frames";
    EXPECT_EQ (pairs[0].lag, 1.0);
}

TEST (PairCaches, DirectedPair)
{
    // A 3 by 3 table row by row, in which cell (i, j) is entry i * 3 + j: (1, 2) is entry 5, with
    // lag 15 and similarity 0.5.
    std::vector<ksm::RobustResult> m (9);
    for (int i = 0; i < 9; ++i)
    {
        m[(size_t) i].lag = 10.0 + i;
        m[(size_t) i].similarity = 0.1 * i;
    }
    struct Case { int n, i, j; double lag; double sim; };
    // Only the cells above the diagonal are read. (2, 0) takes entry 2 and turns its lag to -12,
    // where entry 6 would give 16. The diagonal, an index out of range and a size that does not
    // fit the table give an empty result.
    const Case cases[] = {
        { 3, 0, 2, 12.0, 0.2 },
        { 3, 2, 0, -12.0, 0.2 },
        { 3, 1, 2, 15.0, 0.5 },
        { 3, 2, 1, -15.0, 0.5 },
        { 3, 1, 1, 0.0, 0.0 },
        { 3, -1, 1, 0.0, 0.0 },
        { 3, 0, 3, 0.0, 0.0 },
        { 2, 0, 1, 0.0, 0.0 }, // wrong size
    };
    for (const auto& c : cases)
    {
        const auto r = ksm::directedPair (m, c.n, c.i, c.j);
        EXPECT_DOUBLE_EQ (r.lag, c.lag) << c.i << "," << c.j;
        EXPECT_DOUBLE_EQ (r.similarity, c.sim) << c.i << "," << c.j;
    }
}

TEST (PairCaches, CutPieceTakesTheResultsOfItsOrigin)
{
    Engine e;
    const auto origin = object (1, 1, 0xA, 1000, "whole");
    const auto partner = object (2, 2, 0xB, 1480, "partner");
    e.storeEntry (origin, partner, measured(), false, 0);
    e.heardPairCache[{ 0xA, 0xB, 480 }] = ksm::CacheEntry (measured (1.0));
    // The piece starts at 5000 where its origin starts at 1000, so the distance to the partner
    // changes from 480 to -3520. This fills that key beforehand.
    e.fullPairCache[fk (0xAB, 0xB, 480 + 1000 - 5000)] = ksm::CacheEntry (measured (9.0)); // taken already

    auto piece = object (3, 1, 0xAB, 5000, "piece");
    // Names the origin by its hash and start, from which the stored results and the shift of their
    // distances are found.
    piece.cutAliasHash = 0xA;
    piece.cutAliasStart = 1000;

    int inserted;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        inserted = e.aliasCutPieceLocked (piece);
    }
    // The origin has three entries: the full one, its mirror and the heard one. The direct full
    // key is taken already, which leaves two to insert.
    EXPECT_EQ (inserted, 2);
    EXPECT_EQ (e.fullPairCache.at (fk (0xAB, 0xB, 480 + 1000 - 5000)).result.lag, 9.0) << "a taken key keeps its entry";
    // The distance in the mirror moves the other way, to 3520, while the lag stays as it was
    // stored.
    EXPECT_EQ (e.fullPairCache.at (fk (0xB, 0xAB, -480 + 5000 - 1000)).result.lag, -7.5) << "copied as stored";
    EXPECT_EQ (e.heardPairCache.at ({ 0xAB, 0xB, 480 + 1000 - 5000 }).result.lag, 1.0);
    EXPECT_EQ (e.fullPairCache.count (fk (0xA, 0xB, 480)), 1u) << "the origin keeps its results";
}

TEST (PairCaches, HeardMaskGovernsThePairsOfItsTrack)
{
    Engine e;
    auto a = object (1, 1, 0xA, 0, "listening");
    auto b = object (2, 2, 0xB, 0, "partner");
    auto c = object (3, 3, 0xC, 0, "elsewhere");
    a.length = b.length = c.length = 60 * 48000;

    // A marker that is no window of the grid. Finding it unchanged shows that a refusal leaves the
    // list alone.
    ksm::WindowList w { { 1, 1 } };
    EXPECT_FALSE (e.maskedPairWindows (a, b, w)) << "no pass over heard windows";
    EXPECT_EQ (w, (ksm::WindowList { { 1, 1 } }));

    e.maskPassTrack = trackKey (1);
    // A start and a length, not a start and an end.
    e.maskPassHeard.add (10 * 48000, 12 * 48000); // 10 s .. 22 s heard
    EXPECT_FALSE (e.maskedPairWindows (b, c, w)) << "another track's pair";

    ASSERT_TRUE (e.maskedPairWindows (a, b, w));
    ASSERT_GE (w.size(), 2u);
    // Two 5 s windows fit into the 12 s heard. The 2 s left over are split evenly, so the first
    // starts at 10 + 1 = 11 s and the second ends at 21 s.
    EXPECT_EQ (w[0], (ksm::SampleWindow { 11 * 48000, 5 * 48000 }));
    EXPECT_EQ (w[1], (ksm::SampleWindow { 16 * 48000, 5 * 48000 }));
    const auto grid = ksm::windowsOver (0, 60 * 48000, 48000.0, 60, 5.0);
    size_t outside = 0;
    for (const auto& g : grid)
        outside += ksm::araLive::insideOneSpan (e.maskPassHeard, g.first, g.second) ? 0 : 1;
    EXPECT_EQ (w.size(), 2 + outside) << "then the grid windows outside heard time";

    // Heard spans that miss the overlap: the ordinary grid, into the heard cache.
    auto late = object (4, 2, 0xD, 40 * 48000, "late");
    // Runs from 40 s to 50 s, while the heard span ends at 22 s.
    late.length = 10 * 48000;
    ASSERT_TRUE (e.maskedPairWindows (a, late, w));
    EXPECT_EQ (w, ksm::windowsOver (40 * 48000, 50 * 48000, 48000.0, 60, 5.0));

    e.maskPassHeard.all = true;
    EXPECT_FALSE (e.maskedPairWindows (a, b, w)) << "a mask that covers everything governs nothing";
}
} // namespace
