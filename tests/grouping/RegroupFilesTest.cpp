// Each object's own result, and the pieces of one recording that share one delay.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;

// Puts pieces of one or more files on T and compares where each sits on the timeline with where it
// starts in its file. Pieces with the same difference can pool their delays; the tests move one
// piece, or leave one unmeasured, to see what it receives.
class RegroupFiles : public RegroupFixture
{
protected:
    void SetUp() override
    {
        RegroupFixture::SetUp();
        referenceAndMember();
    }

    /** A piece of `file` on T whose recording starts `offset` samples off the timeline's. */
    const Source& piece (const char* name, int file, double start, juce::int64 offset = 0)
    {
        auto& o = addObject (track, name, file, start, 10.0);
        // Both ends move together, so the length stays 10 s. A piece at 20.5 s with an offset of
        // 24000 starts at 984000 - 24000 = 960000 in its file, half a second off its siblings'
        // placement.
        o.sourceStart -= offset;
        o.sourceEnd -= offset;
        return o;
    }

    // Takes the delay as T's; cacheDelay negates it, since the stored pair holds the reference's
    // lag. A higher frame count gives the piece more weight.
    void delay (const Source& o, double d, int frames = 40) { cacheDelay (o, *refObject, measured (d, 0.8, 20.0, 1, frames)); }

    /** The pass's lines about objects and files. */
    std::vector<std::string> fileLines()
    {
        std::vector<std::string> out;
        // Matching by prefix keeps each object and file line in logged order, so a comparison with
        // the full list also fails on an unexpected line. Each call runs the pass again.
        for (const auto& l : regroup())
            if (l.rfind ("   object '", 0) == 0 || l.rfind ("   file ", 0) == 0)
                out.push_back (l);
        return out;
    }

    // The order in which referenceAndMember adds the tracks.
    const int ref = 0, track = 1;
};

TEST_F (RegroupFiles, APieceMovedBeyondTheSearchRangeGetsNoShiftAndTheOthersPool)
{
    const auto& p1 = piece ("p1", 1, 0.0);
    const auto& p2 = piece ("p2", 1, 10.0);
    const auto& p3 = piece ("p3", 1, 20.5, 24000);
    // The moved piece measures the same 12.0 as its siblings, so its placement alone costs it the
    // shift.
    for (const auto* p : { &p1, &p2, &p3 })
        delay (*p, 12.0);

    // This call runs the pass, so it has to come before the checks on the objects' state.
    EXPECT_EQ (fileLines(), (std::vector<std::string> {
                                "   object 'p3' placement differs from its sibling pieces by 0.5000 s (24000 smp) vs partner -> "
                                "excluded from file pooling (DISPLACED beyond search range: no shift)",
                                "   file delay 'p1': 2 piece(s), majority 12.000 smp (share 1.00, confident 2)" }));
    EXPECT_TRUE (object (p3).displaced);
    EXPECT_FALSE (object (p3).appliedValid);
    EXPECT_FALSE (object (p3).ownApplied);
    for (const auto* p : { &p1, &p2 })
    {
        EXPECT_TRUE (object (*p).pooled);
        EXPECT_TRUE (object (*p).appliedValid);
        EXPECT_EQ (object (*p).appliedDelay, 12.0);
    }
}

TEST_F (RegroupFiles, APieceMovedWithinTheSearchRangeIsOnlyLeftOutOfThePool)
{
    const auto& p1 = piece ("p1", 1, 0.0);
    const auto& p2 = piece ("p2", 1, 10.0);
    // The start and the offset both grow by 500 samples, so the piece begins at 20 s in its file
    // but 500 / 48000 = 0.0104 s later on the timeline.
    const auto& p3 = piece ("p3", 1, 20.0 + 500.0 / rate, 500);
    for (const auto* p : { &p1, &p2, &p3 })
        delay (*p, 12.0);

    EXPECT_EQ (fileLines()[0], "   object 'p3' placement differs from its sibling pieces by 0.0104 s (500 smp) vs partner -> "
                               "excluded from file pooling");
    EXPECT_FALSE (object (p3).displaced);
    EXPECT_TRUE (object (p3).appliedValid);
    EXPECT_EQ (object (p3).appliedDelay, 12.0);
}

TEST_F (RegroupFiles, PiecesWhoseFileResultIsBlurredTakeThePoolOfTheirSiblings)
{
    const auto& p1 = piece ("p1", 1, 0.0);
    const auto& p2 = piece ("p2", 1, 10.0);
    const auto& p3 = piece ("p3", 1, 20.0 + 500.0 / rate, 500);
    delay (p1, 12.0);
    delay (p2, 12.0);
    // 500 samples from its siblings' 12.0, exactly the distance the piece was moved, so one delay
    // cannot fit all three pieces.
    delay (p3, 512.0);

    const auto lines = fileLines();
    // Only p1 and p2 appear, each with 2 pairs: p3's placement keeps it out of the pool, and its
    // 512 does not pull the estimate.
    EXPECT_EQ (containing (lines, "pooled estimate"),
               (std::vector<std::string> { "   object 'p1' -> pooled estimate of its source file 12.000 (own 12.000, 2 pair(s))",
                                           "   object 'p2' -> pooled estimate of its source file 12.000 (own 12.000, 2 pair(s))" }));
    EXPECT_TRUE (object (p1).pooled);
    EXPECT_EQ (object (p1).applied.lag, 12.0);
}

TEST_F (RegroupFiles, EqualLengthsAtTwoPlacementsGoToTheSmallerAndOnePieceAloneIsNotPooled)
{
    // The earlier piece sits one second later in its file than the later one.
    const auto& early = piece ("early", 1, 1.0, 48000);
    // Both pieces last 10 s, so length cannot decide. The timeline start minus the file start is 0
    // here and 48000 for the early piece, and the smaller one wins. That leaves one piece at the
    // winning placement, hence no file delay line.
    const auto& late = piece ("late", 1, 10.0);
    delay (early, 12.0);
    delay (late, 12.0);

    EXPECT_EQ (fileLines(), (std::vector<std::string> {
                                "   object 'early' placement differs from its sibling pieces by 1.0000 s (48000 smp) vs partner -> "
                                "excluded from file pooling (DISPLACED beyond search range: no shift)" }));
    EXPECT_TRUE (object (early).displaced);
    EXPECT_FALSE (object (early).appliedValid);
    EXPECT_TRUE (object (late).appliedValid);
}

TEST_F (RegroupFiles, APieceWithoutFramesStillTakesItsFilesMajority)
{
    // File 2 outweighs file 1 for the reference's only file, so file 1's pieces
    // keep results of their own: p3's pair was never measured.
    const auto& q = piece ("q", 2, 30.0);
    // Ten times the 40 frames of the other pieces, which makes file 2 the heavier one.
    delay (q, 12.0, 400);
    const auto& p1 = piece ("p1", 1, 0.0);
    const auto& p2 = piece ("p2", 1, 10.0);
    // No delay is cached for this piece, and the pass runs from the cache only, so its own result
    // stays at 0.000 without frames.
    const auto& p3 = piece ("p3", 1, 20.0);
    delay (p1, 12.0);
    delay (p2, 12.0);

    // p3 counts among the 3 pieces but not among the 2 confident ones, and the share stays at 1.00
    // because it has no measurement to set against the 12.0.
    EXPECT_EQ (fileLines(), (std::vector<std::string> {
                                "   file delay 'p1': 3 piece(s), majority 12.000 smp (share 1.00, confident 2)",
                                "   object 'p3' own 0.000 pol 1 -> file 12.000 pol 1" }));
    EXPECT_TRUE (object (p3).pooled);
    EXPECT_EQ (object (p3).applied.lag, 12.0);
    EXPECT_EQ (object (p3).appliedDelay, 12.0);
}

TEST_F (RegroupFiles, TheReferenceNeverMarksOwnDelays)
{
    const auto& p1 = piece ("p1", 1, 0.0);
    delay (p1, 12.0);
    regroup();
    for (const auto& [region, o] : engine.objects)
        if (o.track == trackKey (ref))
        {
            EXPECT_FALSE (o.ownApplied);
            EXPECT_FALSE (o.appliedValid);
            // No frames means that no result was applied to the reference's object.
            EXPECT_EQ (o.applied.frames, 0);
        }
    // The counterpart on T shows that the pass did mark own delays, so the checks above do not
    // hold merely because nothing ran.
    EXPECT_TRUE (object (p1).ownApplied);
}
} // namespace
