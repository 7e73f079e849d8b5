// Two recordings that share no audio, opened in one document as a new user would: two
// drum kits of the hard kit (real samples, eight microphones, each seed its own tempo,
// room and line-up), analysed by the plug-in through the stand-in host. Each kit must be
// a group of its own with its own reference, aligned as when it is alone, no pair across
// them measured in full, and the log must tell the analysis once.

#include "platform/host/DemoSession.h"
#include "platform/host/HardKit.h"
#include "base/SettingsFiles.h"
#include "tests/engine/SessionHarness.h"

#include <gtest/gtest.h>

namespace
{
using kplat::host::DemoSession;
using kplat::host::HardKit;
using ksmtest::SessionHarness;

DemoSession hardKit (juce::uint32 seed, double seconds)
{
    HardKit::Options o;
    o.seed = seed;
    o.seconds = seconds;
    DemoSession::Options d;
    juce::String error;
    if (! HardKit::make (o, d, error))
        ADD_FAILURE() << "the hard kit needs hydrogen-drumkits (scripts/setup.sh installs it): " << error;
    return DemoSession (d);
}

/** What the analysis gave one track. */
struct Result
{
    int group = -1;
    bool reference = false, grouped = false, applied = false;
    double delay = 0.0;
    int polarity = 1;
};

/** The kits opened one after the other in one document and analysed; the results in the order
    of the kits' microphones. */
std::vector<Result> analyse (SessionHarness& h, const std::vector<const DemoSession*>& kits)
{
    h.openKits (kits);
    EXPECT_TRUE (h.settleAndAnalyse());
    std::vector<Result> out;
    const auto all = h.states();
    for (auto* track : h.tracks)
    {
        const auto& t = all.at ((ksm::ARARegionSequence*) track);
        out.push_back ({ t.alignment.group, t.alignment.isReference, t.alignment.grouped, t.delayApplied, t.delay, t.polarity });
    }
    return out;
}

/** Object pairs across the two kits (the first `firstKit` tracks and the others) with a full measurement. */
int crossPairsMeasuredInFull (SessionHarness& h, size_t firstKit)
{
    auto& e = h.engine();
    const ksm::EngineScopedLock sl (e.stateLock);
    std::map<juce::uint64, size_t> kitOf;
    for (const auto& [region, o] : e.objects)
        for (size_t m = 0; m < h.tracks.size(); ++m)
            if (o.track == (ksm::ARARegionSequence*) h.tracks[m])
                kitOf[o.contentHash] = m < firstKit ? 0 : 1;
    int crossing = 0;
    const ksm::EngineScopedLock cl (e.cacheLock);
    for (const auto& [key, entry] : e.fullPairCache)
        crossing += kitOf.at (std::get<0> (key)) != kitOf.at (std::get<1> (key)) ? 1 : 0;
    return crossing;
}

TEST (SeparateKits, EachKitIsAGroupOfItsOwnAlignedAsWhenItIsAlone)
{
    struct Pair
    {
        juce::uint32 first, second;
    };
    for (const auto seeds : { Pair { 1, 2 }, Pair { 3, 4 } })
    {
        SCOPED_TRACE (juce::String (seeds.first) + " and " + juce::String (seeds.second));
        const auto a = hardKit (seeds.first, 12.0), b = hardKit (seeds.second, 12.0);
        std::vector<Result> alone;
        for (const auto* kit : { &a, &b })
        {
            SessionHarness h;
            const auto r = analyse (h, { kit });
            alone.insert (alone.end(), r.begin(), r.end());
        }

        SessionHarness h;
        const auto both = analyse (h, { &a, &b });
        ASSERT_EQ (both.size(), alone.size());
        const size_t firstKit = a.mics().size();
        const int groupA = both.front().group, groupB = both.back().group;
        EXPECT_NE (groupA, groupB);
        for (size_t m = 0; m < both.size(); ++m)
        {
            const auto& mic = (m < firstKit ? a.mics()[m] : b.mics()[m - firstKit]);
            SCOPED_TRACE ((m < firstKit ? "first kit: " : "second kit: ") + mic.name);
            EXPECT_EQ (both[m].group, m < firstKit ? groupA : groupB);
            EXPECT_TRUE (both[m].grouped);
            EXPECT_EQ (both[m].reference, alone[m].reference) << "each kit keeps its own reference";
            EXPECT_EQ (both[m].applied, alone[m].applied);
            EXPECT_EQ (both[m].polarity, alone[m].polarity);
            EXPECT_NEAR (both[m].delay, alone[m].delay, 0.01);
        }
        EXPECT_EQ (crossPairsMeasuredInFull (h, firstKit), 0);
    }
}
} // namespace

namespace
{
TEST (SeparateKits, OneAnalysisOfTwoKitsTellsItsStoryOnce)
{
    const auto a = hardKit (1, 12.0), b = hardKit (2, 12.0);
    SessionHarness h;
    auto& e = h.engine();
    analyse (h, { &a, &b });
    const auto log = ksmtest::logRecords();

    const auto folder = ksm::settingsFolder();
    EXPECT_LT (folder.getChildFile ("log.txt").getSize(), 1 << 20);
    EXPECT_FALSE (folder.getChildFile ("log.old.txt").exists()) << "no rotation: the whole analysis is in the log";

    // One more regroup of the same pairs: each regroup line would be written again, as the
    // analysis wrote it; nothing has changed, so nothing is.
    const auto regroup = [&e] (bool afresh)
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        if (afresh)
            e.regroupLines.clear();
        const int from = (int) ksmtest::logRecords().size();
        ksm::AlignmentEngine::tlsCacheOnly = true;
        e.regroupLocked();
        ksm::AlignmentEngine::tlsCacheOnly = false;
        const auto all = ksmtest::logRecords();
        return std::vector<std::string> (all.begin() + from, all.end());
    };
    EXPECT_EQ (regroup (false), std::vector<std::string>());

    // The same regroup as the first of an analysis tells the whole story of what stands: the
    // analysis wrote every line of it.
    const auto story = regroup (true);
    EXPECT_GT (story.size(), 16u);
    for (const auto& line : story)
        EXPECT_NE (std::find (log.begin(), log.end(), line), log.end()) << line;
}
} // namespace
