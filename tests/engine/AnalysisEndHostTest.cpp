// The end of the full analysis inside the plug-in, through the stand-in host:
// objects the host cannot read make the pass repeat after a fresh settle delay
// until the sixth result stands anyway; a document that grows while the pass
// waits at a read is analysed again at once, one that shrinks is not; a member
// with nothing to draw is recalculated once; and the live results an older
// project saved go to their tracks.
#include "tests/engine/PassSteps.h"

#include "base/Language.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using ksmtest::recordsFrom;
using ksmtest::SessionHarness;
using ksmtest::sourceOf;
using ksmtest::waitForCount;

const char* const kUnreadable = "=== analysis (some objects not readable yet) ===";
const char* const kDone = "=== analysis done, results frozen ===";
const char* const kBuild = "analysis build ";
const char* const kGrown = "analysis: document changed during this pass — queuing another analysis (overall bar stays up)";
const char* const kNothingToDraw = "': nothing to draw after the analysis (no spectrum curve) -> recalculated automatically once";

/** A kit of five microphones; sessions open the first `n` of them. */
const ksmtest::RenderedKit& kit()
{
    static const ksmtest::RenderedKit k (5, 6.0, 11);
    return k;
}

kplat::ara::RegionSequence* addMic (SessionHarness& h, size_t m) { return ksmtest::addMic (h, kit(), m); }

void openMics (SessionHarness& h, size_t n) { ksmtest::openMics (h, kit(), n); }

/** A file memo no regroup writes, so that its way into the kept memos shows the commit. */
const ksm::FileMemoKey kPlantedMemo { 424242, "planted", nullptr };

} // namespace

TEST (AnalysisEndThroughTheHost, UnreadableObjectsRepeatTheAnalysisFiveTimesThenTheResultStands)
{
    SessionHarness h (8);
    openMics (h, 3);
    ksmtest::noAutoRecalculation (h);
    auto& e = h.engine();

    // The memo lands after the pass's last regroup, as the regroup's own memos would.
    e.passSeam.lowEndPass = [&e]
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.fileMemos[kPlantedMemo] = { 3.5, 1, 0, 1, 1 };
        return false;
    };
    const auto keptPlanted = [&e]
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        return e.keptFileMemos.count (kPlantedMemo) != 0;
    };
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.savedLive["kit-2"] = { true, false, true, false, {}, {} };
        // The window's note that audio changed after the analysis, and its offer to update.
        e.audioChangedAfterAnalysis = e.documentGrown = true;
    }

    auto* broken = sourceOf (h.tracks[2]);
    h.host.failReads (broken, { 0, {}, -1 });

    const int from = (int) ksmtest::logRecords().size();
    h.clock.clock.advance (ksm::AlignmentEngine::settleMs() + 1);
    for (int pass = 1; pass <= 6; ++pass)
    {
        SCOPED_TRACE ("pass " + std::to_string (pass));
        ASSERT_TRUE (waitForCount (h, kUnreadable, from, pass)) << SessionHarness::joined (ksmtest::logRecords());
        EXPECT_EQ ((int) recordsFrom (from, kBuild).size(), pass);
        EXPECT_EQ ((int) recordsFrom (from, kDone).size(), 0);
        EXPECT_FALSE (keptPlanted()) << "memos are not committed while an object is unreadable";

        const auto now = kplat::sys::nowMs32();
        {
            const ksm::EngineScopedLock sl (e.stateLock);
            EXPECT_FALSE (e.publishedValid.load()) << "the result is published";
            EXPECT_EQ (e.savedLive.size(), 1u) << "saved live results wait for a readable result";
            if (pass < 6)
            {
                EXPECT_EQ (e.firstAnalysisTime, 0) << "no standing analysis yet";
                EXPECT_TRUE (e.analysisRequested);
                EXPECT_EQ ((juce::uint32) e.lastChangeTime, now) << "the settle delay runs again";
                EXPECT_EQ (e.analysisRetries, pass);
                EXPECT_FALSE (e.resultsFrozen);
                EXPECT_TRUE (e.audioChangedAfterAnalysis);
                EXPECT_GE (e.overallProgress.load(), 0.97);
                EXPECT_TRUE (e.progressShown.load()) << "the bar stays up for the repeat";
            }
        }
        if (pass == 6)
            break;

        // Nothing happens until the settle delay has passed again.
        ASSERT_TRUE (h.turns (3));
        EXPECT_EQ ((int) recordsFrom (from, kBuild).size(), pass);
        h.clock.clock.advance (ksm::AlignmentEngine::settleMs() + 1);
    }

    // The sixth stands, under the same title, and the retries start over.
    ASSERT_TRUE (h.turns (2));
    juce::uint32 first = 0;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        EXPECT_FALSE (e.analysisRequested);
        EXPECT_EQ (e.analysisRetries, 0);
        EXPECT_TRUE (e.resultsFrozen);
        EXPECT_EQ (e.analysisStamp, juce::Time (kplat::sys::wallNow()).formatted ("%d.%m.%Y %H:%M"));
        EXPECT_EQ ((juce::uint32) e.firstAnalysisTime, kplat::sys::nowMs32());
        first = (juce::uint32) e.firstAnalysisTime;
        EXPECT_FALSE (e.progressShown.load()) << "the bar is closed";
        EXPECT_FALSE (e.audioChangedAfterAnalysis) << "a standing result clears the note";
        EXPECT_TRUE (e.documentGrown) << "the offer to update stays until the user recalculates";
    }
    EXPECT_FALSE (keptPlanted());
    EXPECT_EQ (recordsFrom (from, "analysis timing: ").back(),
               "analysis timing: read 0.0 s, pairs 0.0 s, dynamic windows 0.0 s, spectral 0.0 s");

    // Healed: the next analysis reads it, stands with every object readable and commits.
    h.host.failReads (broken, {});
    h.clock.clock.advance (60000);
    const int healed = (int) ksmtest::logRecords().size();
    h.requestAnalysis();
    ASSERT_TRUE (h.waitFor (kDone, healed)) << SessionHarness::joined (ksmtest::logRecords());
    EXPECT_EQ (recordsFrom (healed, kUnreadable).size(), 0u);
    EXPECT_TRUE (keptPlanted());
    const ksm::EngineScopedLock sl (e.stateLock);
    EXPECT_EQ ((juce::uint32) e.firstAnalysisTime, first) << "only the first standing analysis sets it";
    EXPECT_TRUE (e.savedLive.empty()) << "consumed by the readable result";
    EXPECT_TRUE (e.tracks.at (h.tracks[1]).alignment.grouped);
    e.passSeam.lowEndPass = nullptr;
}

TEST (AnalysisEndThroughTheHost, ADocumentThatGrowsDuringThePassIsAnalysedAgainAtOnce)
{
    struct Case
    {
        const char* what;
        bool add; // else a region goes
    };
    for (const auto& c : { Case { "a microphone added", true }, Case { "a region removed", false } })
    {
        SCOPED_TRACE (c.what);
        SessionHarness h (8);
        openMics (h, 4);
        ksmtest::noAutoRecalculation (h);
        auto& e = h.engine();
        ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
        const auto first = e.firstAnalysisTime;
        ASSERT_NE (first, 0);

        // The user recalculates Mic 2; its pairs are measured again and wait at a read of its
        // audio while the host edits the document.
        kplat::host::ReadPause pause;
        h.host.setReadHook (sourceOf (h.tracks[1]), pause.hook());
        {
            const ksm::EngineScopedLock wl (e.windowCacheLock);
            e.windowReadCache.clear();
        }
        h.clock.clock.advance (2000);
        const int from = (int) ksmtest::logRecords().size();
        ASSERT_TRUE (e.recalculateTrack (h.tracks[1]));
        ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return pause.waiting() > 0; }));
        ASSERT_TRUE (e.passRunning.load());

        const auto grownBefore = e.growthCount.load();
        if (c.add)
        {
            auto* added = addMic (h, 4);
            h.tracks.push_back (added);
            h.host.addInstance (added, kplat::ara::roles::all, added->getPlaybackRegions());
            ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return e.growthCount.load() != grownBefore; }));
        }
        else
        {
            h.host.removeRegion (h.tracks[3]->getPlaybackRegions().front());
            ASSERT_TRUE (ksmtest::pumpUntil (h, [&]
                                             {
                                                 const ksm::EngineScopedLock sl (e.stateLock);
                                                 return e.objects.size() == 3;
                                             }));
            EXPECT_EQ (e.growthCount.load(), grownBefore) << "a removal is no growth";
        }
        pause.release();

        if (c.add)
        {
            // The clock stands still: the repeat does not wait for the settle delay.
            ASSERT_TRUE (waitForCount (h, kDone, from, 2)) << SessionHarness::joined (ksmtest::logRecords());
            const auto records = ksmtest::logRecords();
            const int grown = SessionHarness::indexOf (records, kGrown, from);
            ASSERT_GE (grown, 0) << SessionHarness::joined (records);
            EXPECT_EQ (SessionHarness::indexOf (records, kDone, from), grown + 1) << "then the pass's own result is dumped";
            const int again = SessionHarness::indexOf (records, kBuild, grown);
            ASSERT_GT (again, grown);
            EXPECT_EQ (records[(size_t) again],
                       "analysis build 2026-12-14-r3-kit10y: 1 object(s) to read, 1 object(s) to re-analyse (others from cache)");
        }
        else
        {
            ASSERT_TRUE (waitForCount (h, kDone, from)) << SessionHarness::joined (ksmtest::logRecords());
            ASSERT_TRUE (h.turns (3));
            EXPECT_EQ (recordsFrom (from, kGrown).size(), 0u);
            EXPECT_EQ (recordsFrom (from, kBuild).size(), 1u) << "a removal repeats nothing";
        }

        const ksm::EngineScopedLock sl (e.stateLock);
        EXPECT_TRUE (e.resultsFrozen);
        EXPECT_EQ (e.firstAnalysisTime, first) << "only the first standing analysis sets it";
        EXPECT_FALSE (e.analysisRequested);
    }
}

namespace
{
/** The kit's first four microphones analysed, with phase curves drawn for every member but
    those named: a stand-in for the spectral pass, which draws the rows' curves. */
struct Drawn
{
    explicit Drawn (std::set<juce::String> curveless) : without (std::move (curveless))
    {
        openMics (h, 4);
        auto& e = h.engine();
        e.passSeam.spectralPass = [this, &e] (bool, bool)
        {
            const ksm::EngineScopedLock sl (e.stateLock);
            int drawnNow = 0;
            for (auto& [track, t] : e.tracks)
            {
                if (onSpectral)
                    onSpectral (track, t);
                if (! t.alignment.grouped || t.alignment.isReference || without.count (t.name) != 0)
                    continue;
                if (drawnAtMost >= 0 && drawnNow++ >= drawnAtMost)
                    continue;
                for (auto& row : t.rows)
                {
                    row.specState = 1;
                    row.phaseGraphDeg = { 0.0f, 12.0f, 4.0f };
                }
            }
            e.publishLocked();
        };
    }

    ~Drawn() { h.engine().passSeam.spectralPass = nullptr; }

    /** Tracks recalculated automatically, in log order. */
    std::vector<std::string> recalculated (int from) const
    {
        std::vector<std::string> out;
        for (const auto& r : recordsFrom (from, "track '"))
            if (const auto end = r.find (kNothingToDraw); end != std::string::npos)
                out.push_back (r.substr (7, end - 7));
        return out;
    }

    kplat::ara::RegionSequence* track (const juce::String& name) const
    {
        for (auto* t : h.tracks)
            if (t->getName() == name)
                return t;
        return nullptr;
    }

    SessionHarness h { 8 };
    std::set<juce::String> without;
    /** When set, only this many of the members not named draw, the first ones in the engine's order. */
    int drawnAtMost = -1;
    std::function<void (ksm::ARARegionSequence*, ksm::TrackState&)> onSpectral;
};
} // namespace

TEST (AnalysisEndThroughTheHost, AMemberWithNothingToDrawIsRecalculatedOnceEver)
{
    Drawn d ({ "Mic 3" });
    const int from = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (d.h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    EXPECT_EQ (d.recalculated (from), std::vector<std::string> { "Mic 3" });
    EXPECT_EQ (recordsFrom (from, "user: recalculate TRACK 'Mic 3'").size(), 1u);
    EXPECT_EQ (recordsFrom (from, kBuild).size(), 2u) << "the recalculation's analysis followed at once";
    EXPECT_EQ (recordsFrom (from, kDone).size(), 2u);

    // Still nothing to draw after later analyses: never again.
    const int later = (int) ksmtest::logRecords().size();
    d.h.requestAnalysis();
    ASSERT_TRUE (d.h.waitFor (kDone, later));
    ASSERT_TRUE (d.h.turns (3));
    EXPECT_TRUE (d.recalculated (later).empty());
    EXPECT_EQ (recordsFrom (later, kBuild).size(), 1u);
}

TEST (AnalysisEndThroughTheHost, ASecondMemberWithNothingToDrawWaitsForTheNextAnalysis)
{
    // One member draws, two do not: they are recalculated one analysis after the other, each once.
    Drawn d ({});
    d.drawnAtMost = 1;
    const int from = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (d.h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    ASSERT_TRUE (d.h.turns (5));

    const auto records = ksmtest::logRecords();
    const auto names = d.recalculated (from);
    EXPECT_EQ (names.size(), 2u) << "the two members without a curve";
    EXPECT_EQ (std::set<std::string> (names.begin(), names.end()).size(), names.size()) << "each once";
    EXPECT_EQ (recordsFrom (from, kBuild).size(), 3u) << "one analysis each, then rest";
    // One per analysis: line k follows dump k and comes before dump k + 1.
    std::vector<int> dumps, lines;
    for (int i = from; i < (int) records.size(); ++i)
    {
        if (records[(size_t) i] == kDone)
            dumps.push_back (i);
        if (records[(size_t) i].find (kNothingToDraw) != std::string::npos)
            lines.push_back (i);
    }
    ASSERT_EQ (dumps.size(), 3u);
    ASSERT_EQ (lines.size(), 2u);
    for (size_t k = 0; k < lines.size(); ++k)
    {
        EXPECT_GT (lines[k], dumps[k]);
        EXPECT_LT (lines[k], dumps[k + 1]);
    }
}

TEST (AnalysisEndThroughTheHost, WhenNoMemberDrawsNoneIsRecalculated)
{
    // Nothing drawn anywhere singles out no failed track: measuring each member again would only
    // spend an analysis per member and move delays the pass already settled.
    Drawn d ({ "Mic 1", "Mic 2", "Mic 3", "Mic 4" });
    const int from = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (d.h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    ASSERT_TRUE (d.h.turns (3));
    EXPECT_TRUE (d.recalculated (from).empty());
    EXPECT_EQ (recordsFrom (from, kBuild).size(), 1u);
    const ksm::EngineScopedLock sl (d.h.engine().stateLock);
    EXPECT_TRUE (d.h.engine().autoRecalcTracks.empty()) << "each member keeps its one chance for later";
}

TEST (AnalysisEndThroughTheHost, OnlyAGroupMemberShowingItsAraResultIsRecalculated)
{
    struct Case
    {
        const char* what;
        std::function<void (ksm::TrackState&)> makeIt; // applied to Mic 3 before the pass
        std::function<void (ksm::TrackState&)> asShown; // applied to Mic 3 once the rows are built
    };
    const auto none = [] (ksm::TrackState&) {};
    const Case cases[] = {
        { "set alone", [] (ksm::TrackState& t) { t.settings.groupSetting = -2; }, none },
        { "removed from the window", [] (ksm::TrackState& t) { t.settings.removedFromWindow = true; }, none },
        { "showing a live result", none, [] (ksm::TrackState& t) { t.settings.storedResultOn = true; } },
        { "holding a live result", none, [] (ksm::TrackState& t) { t.settings.storedResultFlag = true; } },
        // No relation to its reference: it has nothing to draw for that reason, and a new pass finds the same.
        { "left unaligned", none, [] (ksm::TrackState& t) { t.delayApplied = false; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every member but Mic 3 draws; the reference never draws.
        Drawn d ({ "Mic 3" });
        auto& e = d.h.engine();
        auto* mic3 = d.track ("Mic 3");
        {
            const ksm::EngineScopedLock sl (e.stateLock);
            c.makeIt (e.tracks.at (mic3));
        }
        d.onSpectral = [&] (ksm::ARARegionSequence* track, ksm::TrackState& t)
        {
            if (track == mic3)
                c.asShown (t);
        };
        const int from = (int) ksmtest::logRecords().size();
        ASSERT_TRUE (d.h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
        ASSERT_TRUE (d.h.turns (2));
        EXPECT_TRUE (d.recalculated (from).empty());
        EXPECT_EQ (recordsFrom (from, kBuild).size(), 1u);
        EXPECT_GE (d.h.referenceMic(), 0);
    }
}

TEST (AnalysisEndThroughTheHost, AnOlderProjectsLiveResultsGoOneToEachTrack)
{
    SessionHarness h (8);
    openMics (h, 3);
    ksmtest::noAutoRecalculation (h);
    auto& e = h.engine();

    // Mic 2 plays two files: the blob of each lies under its file's ID.
    const juce::String second = "kit-2-second-half";
    kplat::ara::PlaybackRegion* tailRegion = nullptr;
    h.host.edit ([&]
                 {
                     juce::AudioBuffer<float> tail (1, kit().audio[1].getNumSamples() / 2);
                     tail.copyFrom (0, 0, kit().audio[1], 0, tail.getNumSamples(), tail.getNumSamples());
                     auto* source = h.host.addSourceFromBuffer (second, "Mic 2 tail", tail, kplat::host::MicSession::kSampleRate);
                     tailRegion = h.host.addRegion (h.tracks[1], source, kit().session.options().seconds, 0.0,
                                                    kit().session.options().seconds / 2, juce::String ("Mic 2 tail"));
                 });
    for (const int id : h.host.instances())
        if (h.host.trackOf (id) == h.tracks[1])
            h.host.giveRegion (id, tailRegion);
    ASSERT_TRUE (h.turns (3));
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        ASSERT_EQ (e.objects.size(), 4u);
    }

    const auto blob = [] (double lag, bool insideFile, bool carries)
    {
        ksm::araLive::FrozenBlob b;
        b.flagA = true;
        b.carriesResult = carries;
        b.insideFile = insideFile;
        b.result.lag = lag;
        return b;
    };
    juce::String firstFile;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        e.savedLive["kit-2"] = blob (1.5, false, true);
        e.savedLive[second] = blob (7.25, false, true);
        e.savedLive["kit-3"] = blob (2.0, true, true);
        e.savedLive["kit-1"] = blob (9.0, false, false);
        e.savedLive["a file no object plays"] = blob (4.0, false, true);
        for (const auto& [region, o] : e.objects)
            if (o.track == h.tracks[1])
            {
                firstFile = o.sourceId;
                break;
            }
    }
    ASSERT_TRUE (firstFile.isNotEmpty());

    const int from = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());

    // Mic 2 takes the blob of its first object in the table; the other goes with it.
    const auto lines = recordsFrom (from, "live-in-ara: ");
    const std::string mic2 = "live-in-ara: old saved live result on 'Mic 2' delay "
                           + std::string (firstFile == "kit-2" ? "1.500" : "7.250") + " smp pol 1";
    EXPECT_EQ (std::set<std::string> (lines.begin(), lines.end()),
               (std::set<std::string> { mic2, "live-in-ara: old saved L/R live result on 'Mic 3' delay 2.000 smp" }));
    EXPECT_EQ (lines.size(), 2u);

    const ksm::EngineScopedLock sl (e.stateLock);
    EXPECT_TRUE (e.savedLive.empty()) << "blobs no object matched are dropped";
    for (auto* t : { h.tracks[1], h.tracks[2] })
    {
        const auto& s = e.tracks.at (t).settings;
        EXPECT_EQ (s.resultKind, 1);
        EXPECT_TRUE (s.storedResultOn);
        EXPECT_FALSE (s.storedResultFlag);
        const auto& slots = e.holds.at (t);
        EXPECT_TRUE (slots[0].valid) << "the ARA result kept beside it";
        EXPECT_EQ (slots[1].label, ksm::trUi ("живой анализ (из проекта)"));
    }
    // A blob without a result is consumed without effect.
    EXPECT_EQ (e.tracks.at (h.tracks[0]).settings.resultKind, 0);
    EXPECT_FALSE (e.tracks.at (h.tracks[0]).settings.storedResultOn);
}

namespace
{
/** What the window shows of a track's result. */
struct Shown
{
    int group = -1;
    bool reference = false;
    juce::String referenceName;
    double delay = 0.0;
    int polarity = 1;

    bool operator== (const Shown&) const = default;
    friend std::ostream& operator<< (std::ostream& os, const Shown& s)
    {
        return os << "group " << s.group << (s.reference ? " reference" : " -> ") << s.referenceName << " delay " << s.delay
                  << " pol " << s.polarity;
    }
};

std::map<std::string, Shown> shown (SessionHarness& h)
{
    std::map<std::string, Shown> out;
    for (const auto& [track, t] : h.states())
        out[t.name.toStdString()] = { t.alignment.group, t.alignment.isReference, t.referenceName, t.delay, t.polarity };
    return out;
}

int pairLines (int from)
{
    int n = 0;
    for (const auto& r : recordsFrom (from, "   pair '"))
        n += r.find ("'@") != std::string::npos ? 1 : 0;
    return n;
}
} // namespace

/** Four microphones of which the overheads are a spaced pair to one side of the kit: the file's
    left and right lie 79 samples apart. */
const kplat::host::MicSession& spacedPair()
{
    using M = kplat::host::MicSession;
    static const M s = []
    {
        M::Options o;
        o.seconds = 16.0;
        o.seed = 2;
        return M (o, { { "Kit", M::Sound::drums, { 0.0, 0.0, 1.0 }, 0.15 }, { "Amp", M::Sound::plucks, { 3.0, -1.5, 0.6 }, 0.05 } },
                  { { "Close", { { 0.3, 0.0, 1.0 } }, 1, 0.0, -62.0 },
                    { "Mid", { { 1.2, 0.6, 1.2 } }, 1, 0.0, -60.0 },
                    { "Overheads", { { -1.4, 0.3, 2.2 }, { 0.4, 0.3, 2.2 } }, 1, 0.0, -60.0 },
                    { "Room", { { 3.5, 2.0, 1.5 } }, -1, 0.0, -58.0 } });
    }();
    return s;
}

// A saved project reopened is verified by reading and stands as saved: every object and pair
// it measured comes back from the archive and nothing is measured again. The kit of eight
// changes its reference in its closing regroup after the last pairs were measured, so its
// result rests on pairs to the new reference that were never measured in full; the spaced
// pair's file holds a left/right lag that older archives did not keep.
TEST (AnalysisEndThroughTheHost, AReopenedSessionMeasuresNothingAgainAndShowsWhatItSaved)
{
    static const ksmtest::RenderedKit eight (8, 20.0, 1);
    struct Case
    {
        const char* what;
        const kplat::host::MicSession& session;
    };
    for (const auto& c : { Case { "kit of eight", eight.session }, Case { "spaced pair", spacedPair() } })
    {
        SCOPED_TRACE (c.what);
        SessionHarness h (8);
        h.open (c.session);
        ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
        const auto before = shown (h);
        const auto saved = h.host.session();
        ASSERT_TRUE (saved.archiveOk);
        const auto stored = recordsFrom (0, "archive: stored analysis cache: ");
        ASSERT_EQ (stored.size(), 1u);

        const auto from = (int) ksmtest::logRecords().size();
        ASSERT_TRUE (h.host.reload (saved));
        h.turns (3);
        ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
        const auto all = SessionHarness::joined (ksmtest::logRecords());
        const auto restored = recordsFrom (from, "archive: restored analysis cache: ");
        ASSERT_EQ (restored.size(), 1u) << all;
        const auto counts = [] (const std::string& line, const std::string& prefix)
        { return line.substr (prefix.size(), line.find (" pair(s)") - prefix.size()); };
        EXPECT_EQ (counts (restored[0], "archive: restored analysis cache: "), counts (stored[0], "archive: stored analysis cache: "));
        EXPECT_EQ (recordsFrom (from, "analysis: saved project result applied at once").size(), 1u) << all;
        const auto objects = std::to_string (c.session.mics().size());
        EXPECT_EQ (recordsFrom (from, "analysis build 2026-12-14-r3-kit10y: " + objects + " object(s) to read, 0 object(s) to re-analyse")
                       .size(),
                   1u)
            << all;
        EXPECT_EQ (pairLines (from), 0) << all;
        EXPECT_EQ (shown (h), before);
    }
}

namespace
{
/** Every own lag of a stored pair that its group's cells measured again: (key, side) -> (lag, the pair's own). */
std::map<std::pair<ksm::FullPairKey, int>, std::pair<float, float>> overGroupLags (SessionHarness& h)
{
    std::map<std::pair<ksm::FullPairKey, int>, std::pair<float, float>> out;
    auto& e = h.engine();
    const ksm::EngineScopedLock cl (e.cacheLock);
    for (const auto& [key, entry] : e.fullPairCache)
        for (const int side : { 0, 1 })
            if (const auto& o = side == 0 ? entry.result.ownSourceA : entry.result.ownSourceB; o.overGroup)
                out[{ key, side }] = { o.lag, o.pairLag };
    return out;
}
} // namespace

// A member's own lag measured again over its group's cells stays with its pair: a reopened
// project reads it back as it was stored and shows what it showed, and another pass over the
// same audio measures none of them again.
TEST (AnalysisEndThroughTheHost, OwnLagsOverTheGroupsCellsStayWithTheirPairs)
{
    static const ksmtest::RenderedKit eight (8, 20.0, 1);
    SessionHarness h (8);
    h.open (eight.session);
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    ASSERT_FALSE (recordsFrom (0, "group cells (closing regroup): ").empty()) << SessionHarness::joined (ksmtest::logRecords());
    const auto measured = overGroupLags (h);
    ASSERT_FALSE (measured.empty());
    EXPECT_TRUE (std::any_of (measured.begin(), measured.end(), [] (const auto& m) { return m.second.first != m.second.second; }))
        << "some own lag of the kit moves within its path";
    const auto before = shown (h);
    const auto saved = h.host.session();
    ASSERT_TRUE (saved.archiveOk);

    // (This kit's second pass may take another reference, whose pairs are then measured anew.)
    const int again = (int) ksmtest::logRecords().size();
    h.requestAnalysis();
    ASSERT_TRUE (h.waitFor ("=== analysis done, results frozen ===", again)) << SessionHarness::joined (ksmtest::logRecords());
    const auto after = overGroupLags (h);
    for (const auto& [key, lags] : measured)
    {
        const auto it = after.find (key);
        ASSERT_NE (it, after.end());
        EXPECT_EQ (it->second, lags);
    }

    ASSERT_TRUE (h.host.reload (saved));
    h.turns (3);
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    EXPECT_EQ (overGroupLags (h), measured);
    EXPECT_EQ (shown (h), before);
}
