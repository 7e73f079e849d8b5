// The stages of the full analysis on an engine laid out by hand: what is read
// and how failures are kept, the coarse estimates of new pairs, the parallel
// full measurement with its accounting, and the closing of a pass whose
// objects could not all be read.
#include "engine/FullPass.h"
#include "platform/host/Fixtures.h"
#include "tests/engine/PassFixture.h"
#include "tests/grouping/Matrices.h"

#include <gtest/gtest.h>

namespace
{
namespace fx = kplat::host::fixtures;
using ksmtest::delayed;
using ksmtest::EnginePass;
using ksmtest::regionKey;
using ksmtest::trackKey;

// The key is directed: the third field is the second object's start minus the first one's, so
// keyOf (a, b) and keyOf (b, a) name two different cache entries. For objects starting at samples
// 0 and 48000 the offsets are 48000 and -48000.
ksm::PairKey keyOf (const ksm::EngineSource& a, const ksm::EngineSource& b)
{
    return { a.contentHash, b.contentHash, b.start - a.start };
}

TEST (FullPass, CoarseEstimatesOfEveryNewPairInBothDirections)
{
    EnginePass p;
    p.track (0, "Kick");
    p.track (1, "Room");
    p.track (2, "Tiny");
    const auto kick = fx::signal (6.0, 1, 5);
    p.object (1, 0, kick, 0.0, 48000.0, "kick");
    // The room is the kick 23 samples later at half level and inverted, which gives the tests
    // below their numbers: a lag near +23 seen from the kick and a polarity of -1.
    p.object (2, 1, delayed (kick, 23, -0.5f), 0.0, 48000.0, "room");
    p.object (3, 2, fx::signal (0.9, 1, 6), 1.0, 48000.0, "tiny");
    p.run();

    ASSERT_TRUE (EnginePass::logged ("analysis build 2026-12-14-r3-kit10y: 3 object(s) to read, 3 object(s) to re-analyse (others from cache)"));
    ASSERT_TRUE (EnginePass::logged ("analysis: 3 object(s) read in parallel on 3 core(s)"));
    const auto coarse = ksmtest::logLinesStarting ("analysis: coarse pass done in ");
    ASSERT_EQ (coarse.size(), 1u);
    // Of the three track pairs only kick and room share material. Both pairs with the 0.9 s object
    // stay unconfident, hence 1 of 3.
    EXPECT_NE (coarse[0].find ("1 confident/joined pair(s) of 3; groups and delays applied"), std::string::npos) << coarse[0];

    const auto& a = p.at (1);
    const auto& b = p.at (2);
    const auto& t = p.at (3);
    const ksm::EngineScopedLock cl (p.e.cacheLock);
    // The coarse cache holds one entry per direction, so three objects on three tracks give 3 x 2
    // = 6. A lookup from either side must find its own entry.
    EXPECT_EQ (p.e.coarsePairCache.size(), 6u) << "three pairs, both directions";
    const auto& ab = p.e.coarsePairCache.at (keyOf (a, b)).result;
    const auto& ba = p.e.coarsePairCache.at (keyOf (b, a)).result;
    EXPECT_NEAR (ab.lag, 23.0, 0.5);
    EXPECT_EQ (ab.polarity, -1);
    EXPECT_EQ (ab.pairClass, 2);
    // Seen from the room the kick comes earlier, so the sign of the lag turns while its size
    // stays: about -23 against +23.
    EXPECT_NEAR (ba.lag, -ab.lag, 0.5);
    EXPECT_EQ (ab.windows, 4) << "four one-second windows of a 6 s object";
    EXPECT_EQ (ba.windows, ab.windows);
    EXPECT_EQ (ba.confidentWindows, ab.confidentWindows);
    EXPECT_GT (ab.confidentWindows, 0);
    // The window counts and the shape flag describe the pair and not a direction, so they must be
    // equal both ways. Of the values compared here only the lags change sign, and the shape lag
    // does so exactly, without the half-sample tolerance given to the lag.
    EXPECT_EQ (ba.shapeMeasured, ab.shapeMeasured);
    EXPECT_EQ (ba.shapeLag, -ab.shapeLag);

    // An object shorter than a second has no window: its pairs are stored without frames, class 1.
    const auto& at = p.e.coarsePairCache.at (keyOf (a, t)).result;
    EXPECT_EQ (at.frames, 0);
    EXPECT_EQ (at.windows, 0);
    EXPECT_EQ (at.pairClass, 1);
    EXPECT_EQ (p.e.coarsePairCache.at (keyOf (t, b)).result.pairClass, 1);
}

TEST (FullPass, NothingNewMeansNoCoarseStage)
{
    EnginePass p;
    p.track (0, "Kick");
    p.track (1, "Room");
    const auto kick = fx::signal (4.0, 1, 5);
    // Object n goes on track n - 1: object 1 is the kick itself, object 2 its copy 10 samples
    // later. They would make a pair if anything were new.
    for (int n : { 1, 2 })
    {
        auto& o = p.object (n, n - 1, n == 1 ? kick : delayed (kick, 10), 0.0);
        // Marking both objects as analysed with valid audio is what keeps them off the reading
        // list. Each also gets a hash of its own, so the two do not look like the same content.
        o.analysed = o.audioValid = true;
        o.contentHash = (juce::uint64) n;
    }
    p.run();
    EXPECT_TRUE (EnginePass::logged ("analysis build 2026-12-14-r3-kit10y: 0 object(s) to read, 0 object(s) to re-analyse"));
    EXPECT_FALSE (EnginePass::logged ("analysis: coarse pass done"));
    // Skipping the coarse stage must not end the pass early: it still runs to its close, freezes
    // the results and notes that an analysis has taken place.
    EXPECT_TRUE (EnginePass::logged ("=== analysis done, results frozen ==="));
    EXPECT_TRUE (p.e.analysedOnce);
}

TEST (FullPass, ObjectsOfTwoSampleRatesAreNotComparedWithEachOther)
{
    EnginePass p;
    p.track (0, "Kick");
    p.track (1, "Other");
    p.object (1, 0, fx::signal (4.0, 1, 5), 0.0, 48000.0, "kick");
    // The rate is the only thing that rules this pair out. Both objects last 4 s, long enough for
    // windows, and both start at zero.
    p.object (2, 1, fx::signal (4.0, 1, 6), 0.0, 44100.0, "other");
    p.run();

    EXPECT_TRUE (EnginePass::logged ("   coarse: 'kick' x 'other': sample rates differ (48000 / 44100 Hz) -> not compared"));
    const ksm::EngineScopedLock cl (p.e.cacheLock);
    // A pair refused for its rates leaves nothing behind in either direction. This differs from an
    // object that is too short, whose pairs are stored without frames.
    EXPECT_TRUE (p.e.coarsePairCache.empty());
    EXPECT_TRUE (p.e.fullPairCache.empty());
    EXPECT_FALSE (EnginePass::logged ("   pair 'kick'")) << "no full measurement either";
}

TEST (FullPass, PairsAreMeasuredInParallelOnTheirOwnThreadCount)
{
    struct Case
    {
        int hardware;
        const char* parallelLine; // null: no worker starts
        /** The walk regroups when a step measured something: each pair one by one, or once
            for everything the workers measured before it. */
        int walkRegroups;
    };
    // With 2 hardware threads no worker starts, so the walk measures the three object pairs itself
    // and regroups after each, 3 times. With 16 there is a worker for each pair, the results are
    // ready before the walk, and one regroup covers them all.
    const Case cases[] = {
        { 2, nullptr, 3 },
        { 16, "analysis: 3 full pair(s) measured in parallel on 3 core(s) (16 available)", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hardware);
        EnginePass p (c.hardware);
        p.track (0, "Close");
        p.track (1, "Room");
        // Three takes on one track against one long object on the other: three object pairs.
        const auto whole = fx::signal (12.0, 1, 9);
        // The room runs under all three takes, 40 samples late and at 0.6 of their level, so each
        // take has to find the same delay against it.
        const auto room = delayed (whole, 40, 0.6f);
        for (int k = 0; k < 3; ++k)
        {
            // Take k holds samples k * 192000 up to (k + 1) * 192000 of the 12 s signal, and is
            // placed at 4 * k seconds. Its timeline position therefore equals its position in the
            // source; the last one ends at sample 576000, exactly the end of the signal.
            juce::AudioBuffer<float> take (1, 4 * 48000);
            take.copyFrom (0, 0, whole, 0, k * 4 * 48000, 4 * 48000);
            p.object (1 + k, 0, take, 4.0 * k, 48000.0, "take " + juce::String (k + 1));
        }
        p.object (4, 1, room, 0.0, 48000.0, "room");
        int atWalk = -1, afterWalk = -1;
        // The regroup counter is sampled when the refining stage begins and again when the closing
        // stage begins. The difference is what the walk added, free of the regroups that earlier
        // stages ran.
        p.e.onPassStage = [&] (ksm::AlignmentEngine::PassStage stage)
        {
            if (stage == ksm::AlignmentEngine::PassStage::refining)
                atWalk = p.e.regroupsRun;
            if (stage == ksm::AlignmentEngine::PassStage::closing)
                afterWalk = p.e.regroupsRun;
        };
        p.run();
        EXPECT_EQ (afterWalk - atWalk, c.walkRegroups);

        const auto parallel = ksmtest::logLinesStarting ("analysis: ");
        // The absence of workers cannot be shown by one exact line, since the counts in it vary.
        // The loop therefore looks for the fixed part of the message in each analysis line.
        bool found = false;
        for (const auto& l : parallel)
            found = found || l.find ("full pair(s) measured in parallel") != std::string::npos;
        if (c.parallelLine == nullptr)
            EXPECT_FALSE (found);
        else
            EXPECT_TRUE (EnginePass::logged (c.parallelLine));
        // The refine list counts track pairs, so three takes against one room are a single entry
        // here, while the line checked next counts object pairs in both directions: 3 x 2 = 6
        // hits.
        EXPECT_TRUE (EnginePass::logged ("analysis: full refine of 1 track pair(s) (track to its reference, plus hub candidates if their scores are close); cross-group pairs are not fully analysed"));
        const auto pairs = ksmtest::logLinesStarting ("pairs: cache hit ");
        ASSERT_EQ (pairs.size(), 1u);
        // Measured before they are counted, by the workers or by the walk itself.
        EXPECT_EQ (pairs[0], "pairs: cache hit 6, computed 0, unreadable 0, skipped cross-group or not selected 0, kept coarse 0 "
                             "(robust 60 windows of 3 selected track-to-reference pair(s); dynamic does not open a second window count)");
        const auto& t = p.e.tracks.at (trackKey (1));
        EXPECT_TRUE (t.alignment.grouped);
        // The sign depends on which of the two tracks became the reference, so only the size of
        // the delay is checked.
        EXPECT_NEAR (std::abs (t.delay), 40.0, 0.5);
    }
}

TEST (FullPass, TheCoarseEstimateBringsBackNoJoinTheFullMeasurementRefused)
{
    // Builds a measurement of a given class. Only the same-source class gets a strong peak and
    // confident windows; an envelope is attached only for envZ above zero, so 0.0 means that the
    // result carries none.
    const auto result = [] (int cls, double sim, double sharp, double envZ)
    {
        ksm::RobustResult r;
        r.frames = 40;
        r.pairClass = cls;
        r.weakPeak = cls != ksm::pairClasses::kSameSource;
        r.similarity = sim;
        r.sharpness = sharp;
        r.confidentWindows = cls == ksm::pairClasses::kSameSource ? 2 : 0;
        return envZ > 0.0 ? groupingtest::withEnvelope (r, envZ, 0.9, 4, 0.8) : r;
    };
    // The better one gains 0.06 in similarity over 0.60 and may replace it, the slightly better
    // one gains 0.05 and may not. The limit for swapping one sure result for another lies between
    // these two.
    const auto sure = result (2, 0.6, 20.0, 0.0), sureBetter = result (2, 0.66, 20.0, 0.0), sureLittleBetter = result (2, 0.65, 20.0, 0.0);
    // Class and envelope vary separately here: a result can be unrelated or unsure by its class
    // and still join through a strong envelope. The second of each pair of values is such a
    // result.
    const auto unrelated = result (0, 0.01, 4.0, 2.0), unrelatedJoining = result (0, 0.02, 4.0, 8.0);
    const auto unsure = result (1, 0.2, 5.0, 0.0), unsureJoining = result (1, 0.2, 5.0, 4.0);
    struct Case
    {
        const char* what;
        bool found;
        ksm::RobustResult full, coarse;
        bool replaces;
    };
    // A stored full measurement that did not join the pair stands against a coarse estimate that
    // would join it by its envelope. Only a sure estimate overrules it. An unsure estimate may
    // replace an unsure measurement as long as it brings no join that the measurement lacked.
    const Case cases[] = {
        { "nothing stored", false, {}, unsure, true },
        { "sure, by a clearly better sure estimate", true, sure, sureBetter, true },
        { "sure, by one only 0.05 better", true, sure, sureLittleBetter, false },
        { "unsure, by an unsure estimate", true, unsure, unsure, true },
        { "unsure and joining, by a joining estimate", true, unsureJoining, unsureJoining, true },
        { "unsure, by an estimate that joins", true, unsure, unsureJoining, false },
        { "unrelated, by an unsure estimate", true, unrelated, unsure, false },
        { "unrelated, by an estimate that joins", true, unrelated, unrelatedJoining, false },
        { "unrelated, by a sure estimate", true, unrelated, sure, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ksm::FullPass::coarseReplacesFull (c.found, c.full, c.coarse), c.replaces) << c.what;
}

TEST (FullPass, AnUnreadablePairIsCountedApartAndThePassIsRepeated)
{
    EnginePass p;
    p.track (0, "Close");
    p.track (1, "Room");
    const auto close = fx::signal (12.0, 1, 3);
    auto& a = p.object (1, 0, close, 0.0, 48000.0, "close");
    p.object (2, 1, delayed (close, 17, 0.5f), 0.0, 48000.0, "room");
    // The load and the coarse windows read; the full measurement's reads fail.
    p.doc.host.failReads (a.audioSource, { 24, {}, -1 });
    // Reads of the close object work for the first 24 calls and fail from then on, so the pass
    // gets through loading and the coarse stage before it meets the error.
    p.run();

    const auto pairs = ksmtest::logLinesStarting ("pairs: cache hit ");
    ASSERT_EQ (pairs.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The one object pair counts as 2 unreadable, once for each direction, and neither is taken
    // for a computed result.
    EXPECT_EQ (pairs[0].rfind ("pairs: cache hit 0, computed 0, unreadable 2, ", 0), 0u) << pairs[0];
    EXPECT_TRUE (EnginePass::logged ("=== analysis (some objects not readable yet) ==="));
    const ksm::EngineScopedLock sl (p.e.stateLock);
    EXPECT_TRUE (p.e.analysisRequested) << "tried again after the settle delay";
    // The time of the last change is set to the present, so the settle delay starts afresh and the
    // repeat does not follow at once.
    EXPECT_EQ (p.e.lastChangeTime, (juce::int32) kplat::sys::nowMs32());
    EXPECT_EQ (p.e.analysisRetries, 1);
    // An incomplete pass leaves its results unfrozen although it has ended; otherwise the
    // requested repeat would start from results marked as final.
    EXPECT_FALSE (p.e.resultsFrozen);
    EXPECT_FALSE (p.e.passRunning.load());
    // The coarse estimate still groups the pair.
    EXPECT_TRUE (p.e.tracks.at (trackKey (1)).alignment.grouped);
}

TEST (FullPass, FailedLoadsAreLoggedWithTheirReason)
{
    EnginePass p;
    p.track (0, "Close");
    p.track (1, "Room");
    p.track (2, "Side");
    const auto close = fx::signal (4.0, 1, 3);
    p.object (1, 0, close, 0.0, 48000.0, "close");
    auto& room = p.object (2, 1, delayed (close, 17), 0.0, 48000.0, "room");
    auto& side = p.object (3, 2, delayed (close, 30), 0.0, 48000.0, "side");
    // A count of 0 lets not even the first read through, so this object fails while it is loaded,
    // unlike a failure that sets in only after some good reads.
    p.doc.host.failReads (room.audioSource, { 0, {}, -1 });
    p.doc.host.setSampleAccess (side.audioSource, false);
    p.run();

    // The length in the message is the whole object in samples, 4 s x 48000 = 192000. The two
    // causes have separate texts, so the log tells a failing read from switched-off sample access.
    EXPECT_TRUE (EnginePass::logged ("   object load FAILED (host read error) range 0 len 192000"));
    EXPECT_TRUE (EnginePass::logged ("   object load FAILED (sample access disabled) range 0 len 192000"));
    EXPECT_TRUE (EnginePass::logged ("=== analysis (some objects not readable yet) ==="));
    for (int n : { 2, 3 })
    {
        EXPECT_FALSE (p.at (n).analysed);
        EXPECT_FALSE (p.at (n).audioValid) << "marked unreadable: the next pass reads it again";
    }
    // Two failed loads do not hold back the third object: it counts as analysed and only the
    // others remain open for the repeated pass.
    EXPECT_TRUE (p.at (1).analysed);
    EXPECT_TRUE (p.e.analysisRequested);
}

TEST (FullPass, AudioThatIsNotTheSavedAnalysisIsAnalysedAnew)
{
    EnginePass p;
    p.track (0, "Close");
    p.track (1, "Room");
    const auto close = fx::signal (4.0, 1, 3);
    auto& a = p.object (1, 0, close, 0.0, 48000.0, "close");
    auto& b = p.object (2, 1, delayed (close, 12), 0.0, 48000.0, "room");
    // Both carry the project's analysis; the room's was made of other audio.
    for (auto* o : { &a, &b })
    {
        // Both objects look finished and come from the saved project. The pass still reads them,
        // because their origin in the cache means that the audio has yet to be compared with the
        // saved hash.
        o->analysed = o->fromCache = o->audioValid = true;
        o->contentHash = o->cachedHash = o == &a ? 0x1111 : 0x2222;
    }
    {
        const ksm::EngineScopedLock cl (p.e.cacheLock);
        p.e.fullPairCache[{ 0x1111, 0x2222, 0, 60 }] = {};
        p.e.fullPairCache[{ 0x2222, 0x1111, 0, 60 }] = {};
    }
    // The close object's hash is its audio's: read it once to learn it.
    {
        // Only the hash matters here; the other variables are there because loadObject fills them
        // as well.
        ksm::RobustResult lr;
        bool stereo = false;
        std::shared_ptr<const ksm::SpecAccum> s;
        juce::uint64 h = 0;
        ASSERT_TRUE (p.e.loadObject (a.audioSource, 0, a.length, 48000.0, lr, stereo, h, s));
        // From here on the close object's saved hash is the one its audio yields, so reading
        // confirms it. The room keeps the invented 0x2222, which its audio does not yield.
        a.contentHash = a.cachedHash = h;
        const ksm::EngineScopedLock cl (p.e.cacheLock);
        p.e.fullPairCache.clear();
        // The full cache also keys by direction, so the saved pair needs an entry for each. The
        // start offset is 0 because both objects begin at zero.
        p.e.fullPairCache[{ h, 0x2222, 0, 60 }] = {};
        p.e.fullPairCache[{ 0x2222, h, 0, 60 }] = {};
    }
    // The direct load above is not part of the pass. Clearing the log leaves only lines of the
    // pass for the counts below.
    ksmtest::clearLog();
    p.run();

    // At the start nothing is known to have changed, hence 0 to re-analyse. The mismatch comes out
    // only while the two objects are being read.
    EXPECT_TRUE (EnginePass::logged ("analysis build 2026-12-14-r3-kit10y: 2 object(s) to read, 0 object(s) to re-analyse"));
    EXPECT_TRUE (EnginePass::logged ("analysis: saved project result applied at once; its audio is verified by reading (no re-analysis unless it changed)"));
    EXPECT_TRUE (EnginePass::logged (juce::String::fromUTF8 ("document: audio for 'room' does not match the saved analysis — re-analysing").toStdString()));
    EXPECT_EQ (ksmtest::logLinesStarting ("document: audio for ").size(), 1u) << "the close object's audio is its analysis";
    // The flag is a static member of the engine, so if it stayed set it would outlast this engine
    // and affect later work that consults it.
    EXPECT_FALSE (ksm::AlignmentEngine::tlsCacheOnly) << "the cache-only flag is cleared after the saved result";
    EXPECT_TRUE (EnginePass::logged ("analysis: coarse pass done")) << "the changed object is paired anew";
    const ksm::EngineScopedLock cl (p.e.cacheLock);
    // An object can stand first or second in a key, so both places are searched for the outdated
    // hash. An entry left in either place would describe audio that is gone.
    for (const auto& [key, entry] : p.e.fullPairCache)
    {
        EXPECT_NE (std::get<0> (key), 0x2222u);
        EXPECT_NE (std::get<1> (key), 0x2222u);
    }
    EXPECT_FALSE (p.at (2).fromCache);
    EXPECT_NE (p.at (2).contentHash, 0x2222u);
}

TEST (FullPass, ACutPieceKeepsItsFilesPairsOnlyWithOneForEveryPartner)
{
    for (const bool stored : { true, false })
    {
        SCOPED_TRACE (stored ? "a stored pair with the partner" : "none");
        EnginePass p;
        p.track (0, "Close");
        p.track (1, "Room");
        const auto close = fx::signal (8.0, 1, 3);
        // The partner was analysed; the piece's file was analysed under hash P at timeline start 0.
        auto& room = p.object (2, 1, delayed (close, 12), 0.0, 48000.0, "room");
        // The partner counts as done, so the piece is the only new object and its pair with this
        // partner decides which way the pass goes.
        room.analysed = room.audioValid = true;
        room.contentHash = 0x7777;
        // The object is first made with the whole 8 s and then narrowed to the second half: source
        // samples 192000 to 384000, placed at 4 s. This is what a simple cut leaves behind, and
        // the alias fields say under which hash and start the uncut file was analysed.
        auto& piece = p.object (1, 0, close, 4.0, 48000.0, "piece");
        piece.length = 4 * 48000;
        piece.sourceStart = 4 * 48000;
        piece.sourceEnd = 8 * 48000;
        piece.cutAliasHash = 0x5555;
        piece.cutAliasStart = 0;
        if (stored)
        {
            const ksm::EngineScopedLock cl (p.e.cacheLock);
            p.e.fullPairCache[{ 0x5555, 0x7777, 0, 60 }] = {};
        }
        p.run();

        if (stored)
        {
            EXPECT_TRUE (EnginePass::logged ("   cut piece 'piece': 1 pair entry taken from its file"));
            EXPECT_TRUE (EnginePass::logged ("analysis: 1 piece(s) of a simple cut keep their file's pairs and spectrum (no pair analysis); 0 object(s) still to analyse"));
            EXPECT_FALSE (EnginePass::logged ("analysis: coarse pass done")) << "nothing is left to pair anew";
            const ksm::EngineScopedLock cl (p.e.cacheLock);
            // The entry moves to the piece's own hash and start. The file's offset was 0 - 0 = 0;
            // the piece starts at sample 192000, so the partner's start minus its own is -192000,
            // written here as -4 * 48000.
            EXPECT_EQ (p.e.fullPairCache.count ({ p.at (1).contentHash, 0x7777, -4 * 48000, 60 }), 1u);
        }
        else
        {
            // One partner without a stored pair is enough to give up the shortcut, since a piece
            // that took over only some pairs would stay unmeasured against the rest.
            EXPECT_TRUE (EnginePass::logged ("   cut piece 'piece': 0 pair entries taken from its file - some partner has no stored pair -> analysed normally"));
            EXPECT_FALSE (EnginePass::logged ("analysis: 1 piece(s)"));
            EXPECT_TRUE (EnginePass::logged ("analysis: coarse pass done"));
        }
    }
}

TEST (FullPass, AnEmptyDocumentWaitsForItsObjectsUpTo15Seconds)
{
    EnginePass p;
    p.clock.clock.setMs32 (900'000);
    // The wait is measured from the start of the recalculation. Setting it to the current clock
    // makes the elapsed time exactly 0 on the first run.
    p.e.recalcStartMs = 900'000;
    const std::string waiting = "analysis: recalculation asked while the document has no objects yet -> waiting for Samplitude (up to 15 s)";

    p.run();
    EXPECT_EQ (ksmtest::logLinesStarting (waiting).size(), 1u);
    EXPECT_TRUE (p.e.analysisRequested);
    EXPECT_EQ (p.e.lastChangeTime, 900'000);
    EXPECT_FALSE (p.e.passRunning.load()) << "nothing opened";

    // At 14999 ms elapsed the limit is not reached, so the pass puts itself off once more. The
    // request is cleared by hand first, which proves that this run sets it again.
    p.clock.clock.advance (14'999);
    p.e.analysisRequested = false;
    p.run();
    EXPECT_EQ (ksmtest::logLinesStarting (waiting).size(), 1u) << "logged once per wait";
    EXPECT_TRUE (p.e.analysisRequested);
    EXPECT_EQ (p.e.lastChangeTime, 914'999);

    // One more millisecond makes 15000, and the pass no longer waits even though the document is
    // still empty.
    p.clock.clock.advance (1);
    p.e.analysisRequested = false;
    p.run();
    EXPECT_TRUE (EnginePass::logged ("analysis build 2026-12-14-r3-kit10y: 0 object(s) to read")) << "runs on what there is";
    // The note flag is cleared when the wait ends, so that a later wait can log its message again.
    EXPECT_FALSE (p.e.waitNoteLogged);
}
} // namespace
