// The objects' own delays tested against the summed envelope, the track's
// consensus, the crowd of sure objects and each other.

#include "tests/grouping/RegroupFixture.h"

namespace
{
using namespace regrouptest;

// sureResult fixes the same-source class and clears weakPeak after measuring, so a case can put
// the sharpness on either side of a limit without the pair dropping to a weaker class.
ksm::RobustResult own (double delay, double sharp = 20.0, double confidence = 0.8) { return sureResult (delay, sharp, confidence); }

class RegroupConsensus : public RegroupFixture
{
protected:
    void SetUp() override
    {
        RegroupFixture::SetUp();
        // Runs after the base SetUp and sets refObject, which the helpers below dereference. R's
        // object lasts 60 s, so the 10 s objects placed at 0, 10 and 20 s all lie within it.
        referenceAndMember();
    }

    /** T without objects, and no object pair cached. */
    void clearMember()
    {
        // Hashes and region keys are numbered from the count of objects, so once T's objects are
        // gone the next case hands out the same ones again. A pair left in the cache could then
        // answer for a new object. R's object stays, which keeps refObject valid.
        engine.fullPairCache.clear();
        // erase returns the iterator behind the removed object; stepping on from the erased one
        // would be undefined.
        for (auto it = engine.objects.begin(); it != engine.objects.end();)
            it = it->second.track == trackKey (1) ? engine.objects.erase (it) : std::next (it);
    }

    /** An envelope accumulator whose summed correlation peaks cleanly at lag 0 over five windows. */
    static ksm::EnvAccum envelopeAtZero()
    {
        ksm::EnvAccum e;
        e.range = 120;
        // Index k stands for lag k - range, so 2 * 120 + 1 = 241 entries put lag 0 at index 120.
        // The loop fills the rest with a low ripple between 0.00 and 0.06.
        e.corr.assign (241, 0.0);
        for (size_t k = 0; k < e.corr.size(); ++k)
            e.corr[k] = 0.01 * (double) (k % 7);
        e.corr[120] = 5.0;
        // Equal neighbours keep the peak symmetrical about lag 0, so the expected delay is exactly
        // 0.0.
        e.corr[119] = e.corr[121] = 1.0;
        e.lags.assign (5, 0);
        e.windows = 5;
        return e;
    }

    /** An object whose cached pair also carries the envelope. */
    const Source& withEnvelope (const char* name, int file, double start, ksm::RobustResult r)
    {
        const auto& o = measuredObject (name, file, start, r);
        // The key has to match the one cachePair builds, including the sign of the offset,
        // reference start minus object start. With any difference operator[] would create a second
        // entry, and the measured pair would stay without an envelope.
        auto key = std::make_tuple (o.contentHash, refObject->contentHash, refObject->start - o.start, ksm::kFullWindowKey);
        // Filled in after measuredObject, because cachePair replaces the whole entry.
        engine.fullPairCache[key].envelope = envelopeAtZero();
        return o;
    }
};

TEST_F (RegroupConsensus, AConclusiveEnvelopeRejectsOwnDelaysMoreThan24SamplesAway)
{
    struct Case
    {
        double sharp;
        bool rejected;
    };
    // With the envelope at 0.0, a delay of 24.0 lies on the limit and passes, while 24.5 lies
    // beyond it. Between the cases only the sharpness changes: at 15 the envelope wins, at 20 the
    // object keeps its own delay.
    for (const auto& k : { Case { 15.0, true }, Case { 20.0, false } })
    {
        SCOPED_TRACE (k.sharp);
        clearMember();
        const auto& near = withEnvelope ("near", 1, 0.0, own (24.0, k.sharp));
        const auto& far = withEnvelope ("far", 2, 10.0, own (24.5, k.sharp));

        const auto lines = regroup();
        const auto envelope = containing (lines, "   global envelope");
        // Stops the test here when the line is missing, since the next checks read element 0.
        ASSERT_EQ (envelope.size(), 1u);
        EXPECT_EQ (envelope[0].rfind ("   global envelope (track vs ref): 0.0 smp, prominence ", 0), 0u);
        EXPECT_NE (envelope[0].find (", share 1.00 -> CONCLUSIVE (constrains objects)"), std::string::npos);
        EXPECT_EQ (state (1).envDelay, 0.0);

        const auto flagged = containing (lines, "disagrees with global envelope");
        if (k.rejected)
            EXPECT_EQ (flagged, std::vector<std::string> { "   object 'far' fine delay 24.500 disagrees with global envelope 0.0 "
                                                           "-> track value (flagged)" });
        else
            EXPECT_TRUE (flagged.empty());
        EXPECT_EQ (object (far).envelopeFlagged, k.rejected);
        EXPECT_EQ (object (far).trackRejectedOwn, k.rejected);
        EXPECT_FALSE (object (near).envelopeFlagged);
        // The window's rows carry the mark.
        int rows = 0;
        for (const auto& row : state (1).rows)
        {
            ++rows;
            EXPECT_EQ (row.envelopeFlagged, row.name == "far" && k.rejected) << row.name;
        }
        // Shows that both objects had a row, so the loop cannot pass for want of anything to
        // check.
        EXPECT_EQ (rows, 2);
    }
}

TEST_F (RegroupConsensus, WithoutEnvelopeTheLineSaysNotAvailable)
{
    // The cached pair holds a result but no envelope, so there is nothing to sum.
    measuredObject ("a", 1, 0.0, own (5.0));
    EXPECT_EQ (containing (regroup(), "global envelope"),
               std::vector<std::string> { "   global envelope (track vs ref): n/a" });
}

TEST_F (RegroupConsensus, TheConsensusOverridesFarObjectsOnlyWhenTwoFilesOrASharpPeakBackIt)
{
    struct Case
    {
        const char* what;
        int secondFile;
        double sharp;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { "two files", 2, 20.0,
          { "   object 'far' delay 72.000 contradicts track consensus 12.000 by > 50 smp -> track value" } },
        // The sharp pieces of one file first agree on one delay for the file.
        { "one sharp file", 1, 20.0,
          { "   object 'far' delay 72.000 contradicts track consensus 12.000 by > 50 smp -> track value" } },
        { "one blunt file", 1, 7.9,
          { "   track consensus 12.000 comes from one file with a weak peak (sharp 7.9) -> does NOT override other objects" } },
    };
    // The far object lies 72 - 12 = 60 samples from the consensus in each case, beyond the limit
    // of 50, so only the backing of the consensus decides. A sharpness of 7.9 falls just short of
    // the 8.0 that lets a single file override others.
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        clearMember();
        // The far object's file outweighs the others for the reference's file.
        auto farResult = own (72.0, 20.0);
        // Above the 0.8 that own() gives the other two objects.
        farResult.similarity = 0.9;
        const auto& far = measuredObject ("far", 3, 20.0, farResult);
        measuredObject ("a", 1, 0.0, own (10.0, k.sharp));
        measuredObject ("b", k.secondFile, 10.0, own (12.0, k.sharp));

        const auto lines = regroup();
        // The filter catches the override as well as the refusal, so the exact comparison also
        // shows that no further consensus decision was logged.
        std::vector<std::string> got = containing (lines, "consensus");
        EXPECT_EQ (got, k.lines);
        EXPECT_EQ (object (far).trackRejectedOwn, k.sharp >= 8.0);
    }
}

TEST_F (RegroupConsensus, AWeakOwnDelayFarFromTheCrowdOfSureObjectsIsRejected)
{
    struct Case
    {
        double sharp;
        bool rejected;
    };
    // The crowd's centre is (0 + 20) / 2 = 10 without w itself, and 61 - 10 = 51 is just over the
    // limit. Were w counted, the mean would be 27 and w only 34 away.
    for (const auto& k : { Case { 7.0, true }, Case { 8.0, false } })
    {
        SCOPED_TRACE (k.sharp);
        clearMember();
        measuredObject ("a", 1, 0.0, own (0.0));
        measuredObject ("b", 2, 10.0, own (20.0));
        const auto& w = measuredObject ("w", 3, 20.0, own (61.0, k.sharp));

        const auto lines = containing (regroup(), "from the crowd");
        if (k.rejected)
            EXPECT_EQ (lines, std::vector<std::string> { "   object 'w' weak own 61.000 sharp 7.0 is > 50 smp from the crowd "
                                                         "around 10.0 -> track value (not treated as a real object offset)" });
        else
            EXPECT_TRUE (lines.empty());
        EXPECT_EQ (object (w).trackRejectedOwn, k.rejected);
    }
}

TEST_F (RegroupConsensus, AnOwnDelayAwayFromTheOthersIsRejectedWhenItsConfidenceIsClearlyLower)
{
    struct Case
    {
        const char* what;
        double confidence;
        int confidentWindows;
        bool dynamic;
        bool rejected;
    };
    const Case cases[] = {
        { "unsure", 0.2, 5, false, true },
        { "as sure as the others", 0.8, 5, false, false },
        { "confident in most windows", 0.2, 10, false, false },
        { "dynamic shift", 0.2, 5, true, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        clearMember();
        // clearMember leaves the track's settings alone, so each case writes the flag itself.
        settings (1).dynamicShift = k.dynamic;
        measuredObject ("a", 1, 0.0, own (0.0));
        measuredObject ("b", 2, 10.0, own (0.5));
        auto odd = own (10.0, 20.0, k.confidence);
        // Out of the 20 windows that measured() sets; 10 of them are enough to keep the delay
        // despite a confidence of 0.2.
        odd.confidentWindows = k.confidentWindows;
        const auto& c = measuredObject ("c", 3, 20.0, odd);

        const auto lines = regroup();
        const auto deviates = containing (lines, "deviates from consensus");
        if (k.rejected)
            EXPECT_EQ (deviates, std::vector<std::string> { "   object 'c' delay 10.000 deviates from consensus 0.000 -> track value" });
        else
            EXPECT_TRUE (deviates.empty());
        EXPECT_EQ (object (c).trackRejectedOwn, k.rejected);
        // A dynamic shift skips the envelope as well.
        EXPECT_EQ (containing (lines, "global envelope").empty(), k.dynamic);
    }
}

TEST_F (RegroupConsensus, TwoOwnDelaysOfEqualConfidenceNeverDeviate)
{
    measuredObject ("a", 1, 0.0, own (0.0));
    measuredObject ("b", 2, 10.0, own (10.0));
    // The gap of 10 samples is the one that got object c rejected above, but at 0.8 each neither
    // delay is clearly the less confident.
    EXPECT_TRUE (containing (regroup(), "deviates").empty());
}
} // namespace
