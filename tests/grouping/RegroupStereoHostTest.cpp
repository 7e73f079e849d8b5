// A stereo overhead file cut into back-to-back pieces, beside a close microphone
// the user set as reference, analysed through the stand-in host: the pieces play
// one delay and one left/right shift, the window shows them as one glued row,
// and a file only shortened since the analysis keeps its delay.

#include "tests/engine/PassSteps.h"

#include "base/Language.h"

#include <gtest/gtest.h>

namespace
{
using kplat::host::MicSession;
using ksmtest::SessionHarness;

/** A drummer with a close microphone and a spaced stereo overhead pair, the right
    capsule farther away than the left, in a room with reflections and noise. */
MicSession overheadSession()
{
    MicSession::Options o;
    o.seconds = 15.0;
    o.seed = 23;
    std::vector<MicSession::Source> sources { { "drums", MicSession::Sound::drums, { 0.0, 0.0, 1.0 }, 0.2 } };
    std::vector<MicSession::Mic> mics {
        { "Close", { { 0.0, 0.4, 1.0 } }, 1, 0.0, -62.0 },
        { "OH", { { -0.3, 1.1, 1.9 }, { 0.5, 1.4, 2.0 } }, 1, 0.0, -60.0 },
    };
    return MicSession (o, std::move (sources), std::move (mics));
}

class RegroupStereoHost : public ::testing::Test
{
protected:
    /** The overhead track's objects, by start. */
    std::vector<ksm::AlignmentEngine::Source> overheadPieces()
    {
        auto& e = h.engine();
        const ksm::EngineScopedLock sl (e.stateLock);
        std::vector<ksm::AlignmentEngine::Source> out;
        for (const auto& [region, o] : e.objects)
            if (o.track == h.tracks[1])
                out.push_back (o);
        std::sort (out.begin(), out.end(), [] (const auto& a, const auto& b) { return a.start < b.start; });
        return out;
    }

    SessionHarness h { 8 };
    const MicSession session = overheadSession();
};

TEST_F (RegroupStereoHost, ACutStereoFilePlaysOneDelayAndOneLeftRightShift)
{
    const bool english = ksm::gEnglish.load();
    ksm::gEnglish.store (true);
    h.open (session);
    auto* whole = h.tracks[1]->getPlaybackRegions()[0];
    auto* middle = h.host.cutRegion (whole, 5.0);
    auto* last = h.host.cutRegion (middle, 10.0);
    for (const int instance : h.host.instances())
        if (h.host.trackOf (instance) == h.tracks[1])
        {
            h.host.giveRegion (instance, middle);
            h.host.giveRegion (instance, last);
        }
    h.turns (2);

    auto& e = h.engine();
    {
        ksm::TrackSettings s;
        {
            const ksm::EngineScopedLock sl (e.stateLock);
            s = e.tracks.at (h.tracks[0]).settings;
            for (auto* t : h.tracks)
                e.autoRecalcTracks.insert (t);
        }
        s.manualReference = true;
        e.setSettings (h.tracks[0], s);
    }
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());

    const double truth = session.delayAgainst (1, 0);
    const double lrTruth = session.arrival (1, 0, 1) - session.arrival (1, 0, 0);
    ASSERT_GT (lrTruth, 5.0) << "the built pair has a real lag";

    const auto check = [&] (const char* when)
    {
        SCOPED_TRACE (when);
        const auto pieces = overheadPieces();
        ASSERT_EQ (pieces.size(), 3u) << SessionHarness::joined (ksmtest::logRecords());
        for (const auto& p : pieces)
        {
            EXPECT_TRUE (p.appliedValid);
            EXPECT_EQ (p.appliedDelay, pieces[0].appliedDelay) << "one delay for the file";
            EXPECT_EQ (p.lr.lag, pieces[0].lr.lag) << "one L/R shift for the file";
            EXPECT_EQ (p.lrShiftMode, 3);
        }
        EXPECT_NEAR (pieces[0].appliedDelay, truth, 0.5);
        EXPECT_NEAR (std::abs (pieces[0].lr.lag), lrTruth, 0.5);

        ksm::AlignmentEngine::Status status;
        std::vector<ksm::AlignmentEngine::TrackEntry> list;
        ASSERT_TRUE (h.host.pumpUntil ([&] { return e.snapshot (status, list); }, SessionHarness::kCapMs));
        const auto oh = std::find_if (list.begin(), list.end(), [&] (const auto& x) { return x.first == h.tracks[1]; });
        ASSERT_NE (oh, list.end());
        ASSERT_EQ (oh->second.rows.size(), 1u);
        EXPECT_TRUE (oh->second.rows[0].name.endsWith (" · joined from 3")) << oh->second.rows[0].name;
        EXPECT_EQ (oh->second.rows[0].pieces.size(), 3u);
    };
    const auto before = overheadPieces();
    check ("after the analysis");
    ASSERT_EQ (before.size(), 3u);

    // A settings edit regroups from the known pairs; nothing of the file's result moves.
    {
        // Both tracks into one hand-made group: the same group, decided by hand.
        const auto from = (int) ksmtest::logRecords().size();
        for (auto* track : h.tracks)
        {
            ksm::TrackSettings s;
            {
                const ksm::EngineScopedLock sl (e.stateLock);
                s = e.tracks.at (track).settings;
            }
            s.groupSetting = 0;
            e.setSettings (track, s);
        }
        h.turns (2);
        EXPECT_FALSE (ksmtest::recordsFrom (from, "   regroup").empty() && ksmtest::recordsFrom (from, "   L/R file").empty());
    }
    check ("after a settings edit");
    EXPECT_EQ (overheadPieces()[1].appliedDelay, before[1].appliedDelay);

    // The last piece shortened: the file keeps the delay the analysis gave it.
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        ASSERT_FALSE (e.keptFileMemos.empty());
        for (auto& [region, o] : e.objects)
            if (o.track == h.tracks[1] && o.start == before[2].start)
            {
                o.length -= 48000;
                o.sourceEnd -= 48000;
            }
        ksm::AlignmentEngine::tlsCacheOnly = true;
        e.regroupLocked();
        ksm::AlignmentEngine::tlsCacheOnly = false;
    }
    for (const auto& p : overheadPieces())
        EXPECT_EQ (p.appliedDelay, before[0].appliedDelay);
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        int seen = 0;
        for (const auto& [key, memo] : e.fileMemos)
            if (key.track == h.tracks[1])
            {
                ++seen;
                EXPECT_EQ (memo.delay, before[0].appliedDelay);
                EXPECT_EQ (memo.sourceEnd, before[2].sourceEnd - 48000) << "the memo follows the shortened file";
                const auto kept = e.keptFileMemos.find (key);
                ASSERT_NE (kept, e.keptFileMemos.end());
                EXPECT_EQ (kept->second.sourceEnd, before[2].sourceEnd) << "the analysis's stays";
            }
        EXPECT_EQ (seen, 1);
    }
    ksm::gEnglish.store (english);
}
} // namespace
