// Two recordings that share no audio, opened in one document as a new user would: two
// drum kits of the hard kit (real samples, eight microphones, each seed its own tempo,
// room and line-up), analysed by the plug-in through the stand-in host. Each kit must be
// a group of its own with its own reference, aligned as when it is alone, no pair across
// them measured in full, and the log must tell the analysis once. One document gives one
// result, however the heap lays out its tracks.

#include "platform/host/DemoSession.h"
#include "platform/host/HardKit.h"
#include "base/SettingsFiles.h"
#include "tests/engine/SessionHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

namespace
{
using kplat::host::DemoSession;
using kplat::host::HardKit;
using ksmtest::SessionHarness;

DemoSession hardKit (juce::uint32 seed, double seconds, HardKit::Naming naming = HardKit::Naming::generated)
{
    HardKit::Options o;
    o.seed = seed;
    o.seconds = seconds;
    o.naming = naming;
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
                for (const int c : { 0, 1, 2 }) // a stereo reference's partners are measured against both channels
                    kitOf[ksm::channelHash (o.contentHash, c)] = m < firstKit ? 0 : 1;
    int crossing = 0;
    const ksm::EngineScopedLock cl (e.cacheLock);
    for (const auto& [key, entry] : e.fullPairCache)
        crossing += kitOf.at (std::get<0> (key)) != kitOf.at (std::get<1> (key)) ? 1 : 0;
    return crossing;
}

/** A kit's analysis when it is alone in its document, made once for the whole file. */
const std::vector<Result>& aloneResults (juce::uint32 seed, double seconds, HardKit::Naming naming = HardKit::Naming::generated)
{
    static std::map<std::tuple<juce::uint32, double, HardKit::Naming>, std::vector<Result>> made;
    auto& r = made[{ seed, seconds, naming }];
    if (r.empty())
    {
        const auto kit = hardKit (seed, seconds, naming);
        SessionHarness h;
        r = analyse (h, { &kit });
    }
    return r;
}

/** The index of the reference among `results[from, from + n)`; -1 none. */
int referenceOf (const std::vector<Result>& results, size_t from, size_t n)
{
    for (size_t m = 0; m < n; ++m)
        if (results[from + m].reference && results[from + m].grouped)
            return (int) m;
    return -1;
}

// Each microphone against its own kit's truth: in the document of both kits a close mic is
// as near its drum's arrival difference as when its kit is alone, and everything else as alone.
// With neutral names both kits' "Audio 1" ... leave the reference to the audio, which reads
// each kit on its own pairs.
TEST (SeparateKits, EachKitIsAGroupOfItsOwnAlignedAsWhenItIsAlone)
{
    struct Case
    {
        juce::uint32 first, second;
        double seconds;
        HardKit::Naming naming;
    };
    const auto neutral = HardKit::Naming::neutral, generated = HardKit::Naming::generated;
    for (const auto c : { Case { 3, 4, 12.0, generated }, Case { 1, 2, 8.0, generated }, Case { 1, 2, 12.0, neutral } })
    {
        SCOPED_TRACE (juce::String (c.first) + " and " + juce::String (c.second) + ", " + juce::String (c.seconds) + " s"
                      + (c.naming == neutral ? ", neutral names" : ""));
        const auto a = hardKit (c.first, c.seconds, c.naming), b = hardKit (c.second, c.seconds, c.naming);
        const std::pair<const DemoSession*, const std::vector<Result>*> kits[] = {
            { &a, &aloneResults (c.first, c.seconds, c.naming) }, { &b, &aloneResults (c.second, c.seconds, c.naming) }
        };
        SessionHarness h;
        const auto both = analyse (h, { &a, &b });
        ASSERT_EQ (both.size(), a.mics().size() + b.mics().size());
        const size_t firstKit = a.mics().size();
        EXPECT_NE (both.front().group, both.back().group);

        for (size_t k = 0; k < 2; ++k)
        {
            const auto& kit = *kits[k].first;
            const auto& alone = *kits[k].second;
            const size_t from = k == 0 ? 0 : firstKit, n = kit.mics().size();
            ASSERT_EQ (alone.size(), n);
            const int ref = referenceOf (both, from, n);
            ASSERT_GE (ref, 0) << "kit " << k + 1 << " has a reference of its own";
            EXPECT_EQ (ref, referenceOf (alone, 0, n)) << "kit " << k + 1 << " keeps the reference it has alone";
            for (size_t m = 0; m < n; ++m)
            {
                const auto& mic = kit.mics()[m];
                const auto& was = alone[m];
                const auto& is = both[from + m];
                SCOPED_TRACE ("kit " + juce::String ((int) k + 1) + ": " + mic.name);
                EXPECT_TRUE (is.grouped);
                EXPECT_EQ (is.group, both[from].group) << "one group per kit";
                EXPECT_EQ (is.applied, was.applied);
                const int rightPolarity = mic.polarity * kit.mics()[(size_t) ref].polarity;
                if (was.polarity == rightPolarity)
                    EXPECT_EQ (is.polarity, was.polarity);
                else
                    EXPECT_TRUE (is.polarity == was.polarity || is.polarity == rightPolarity);
                if (mic.isClose())
                {
                    const double truth = kit.expectedDelay (m, (size_t) ref);
                    EXPECT_LE (std::abs (is.delay - truth), std::abs (was.delay - truth) + 0.05)
                        << "truth " << truth << ", alone " << was.delay << ", with the other kit " << is.delay;
                }
                else
                    EXPECT_NEAR (is.delay, was.delay, 0.05);
            }
        }
        EXPECT_EQ (crossPairsMeasuredInFull (h, firstKit), 0);
    }
}

// The same document gives the same result however the heap lays out its tracks: a pair
// measured the other way round can lock on another path (kit 3's Tom against the Overheads).
TEST (SeparateKits, OneDocumentGivesOneResultWhereverItsTracksLie)
{
    const auto kit = hardKit (3, 12.0);
    const auto& alone = aloneResults (3, 12.0);
    SessionHarness h;
    h.openKits ({ &kit }, false, true);
    ASSERT_TRUE (h.settleAndAnalyse());
    const auto all = h.states();
    ASSERT_EQ (h.tracks.size(), alone.size());
    for (size_t m = 0; m < alone.size(); ++m)
    {
        SCOPED_TRACE (kit.mics()[m].name);
        const auto& t = all.at ((ksm::ARARegionSequence*) h.tracks[m]);
        EXPECT_EQ (t.alignment.isReference, alone[m].reference);
        EXPECT_EQ (t.polarity, alone[m].polarity);
        EXPECT_NEAR (t.delay, alone[m].delay, 1e-6);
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
