// Audio the host changes while a full analysis reads the document, through the
// stand-in host: an object whose samples or range change after its read keeps
// none of what was read of its old audio (hash, left/right result, waveform,
// cache entry), stays marked to be read, also when the user then stops the pass,
// and the next analysis reads what it plays now.
#include "tests/engine/PassSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace
{
using ksmtest::recordsFrom;
using ksmtest::SessionHarness;

const char* const kDone = "=== analysis done, results frozen ===";
constexpr double kRate = kplat::host::MicSession::kSampleRate;

std::optional<ksm::AlignmentEngine::Source> objectOf (ksm::AlignmentEngine& e, ksm::ARAPlaybackRegion* region)
{
    const ksm::EngineScopedLock sl (e.stateLock);
    const auto it = e.objects.find (region);
    return it != e.objects.end() ? std::optional (it->second) : std::nullopt;
}

/** The content hash of what the object plays now, loaded directly. */
juce::uint64 hashOfWhatItPlays (ksm::AlignmentEngine& e, const ksm::AlignmentEngine::Source& o)
{
    ksm::RobustResult lr;
    bool stereo = false;
    juce::uint64 hash = 0;
    std::shared_ptr<const ksm::SpecAccum> spectrum;
    EXPECT_TRUE (e.loadObject (o.audioSource, o.sourceStart, o.length, o.sampleRate, lr, stereo, hash, spectrum));
    return hash;
}
} // namespace

TEST (ChangedAudioThroughTheHost, AudioChangedWhileTheAnalysisReadsStaysMarkedAndTheNextAnalysisReadsIt)
{
    enum class Change
    {
        samples,
        range,
        samplesThenStop
    };
    struct Case
    {
        const char* what;
        Change change;
    };
    const Case cases[] = {
        { "the samples change after the object was read", Change::samples },
        { "the range changes after the object was read", Change::range },
        { "the samples change, then the user stops the pass", Change::samplesThenStop },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Two hardware threads: the engine thread reads alone, one object after the other.
        SessionHarness h (2);
        ksmtest::openMics (h, ksmtest::shortKit(), 3);
        ksmtest::noAutoRecalculation (h);
        auto& e = h.engine();
        const auto order = ksmtest::inEngineOrder (h);
        auto* const changed = order.front();
        auto* const last = order.back();
        const auto mic = (size_t) (std::find (h.tracks.begin(), h.tracks.end(), changed->getRegionSequence()) - h.tracks.begin());

        // The pass waits at a read of the last object; the first one is read by then (or, when
        // the user stops, was analysed by an earlier pass and is not read by this one).
        if (c.change == Change::samplesThenStop)
        {
            ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
        }
        kplat::host::ReadPause pause;
        h.host.setReadHook (last->getAudioSource(), pause.hook());
        const int from = (int) ksmtest::logRecords().size();
        if (c.change == Change::samplesThenStop)
        {
            // The user measures the last track's pairs again, from its audio.
            {
                const ksm::EngineScopedLock wl (e.windowCacheLock);
                e.windowReadCache.clear();
            }
            ASSERT_TRUE (e.recalculateTrack (last->getRegionSequence()));
        }
        else
            h.clock.clock.advance (ksm::AlignmentEngine::settleMs() + 1);
        ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return pause.waiting() > 0; }));

        if (c.change == Change::range)
        {
            h.host.trimRegion (changed, 1.0, 4.0);
            ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return objectOf (e, changed)->sourceStart == (juce::int64) kRate; }));
        }
        else
        {
            auto inverted = ksmtest::shortKit().audio[mic];
            inverted.applyGain (-1.0f);
            ASSERT_TRUE (h.host.changeSamples (changed->getAudioSource(), inverted));
        }
        if (c.change == Change::samplesThenStop)
            e.cancelAnalysis();
        pause.release();

        if (c.change != Change::samplesThenStop)
        {
            // The host's change reached the document walk during the pass: the next analysis
            // follows at once, and reads the object again.
            ASSERT_TRUE (ksmtest::waitForCount (h, kDone, from, 2)) << SessionHarness::joined (recordsFrom (from, ""));
            EXPECT_EQ (recordsFrom (from, "   object load: '").size(), 1u) << SessionHarness::joined (recordsFrom (from, ""));
        }
        else
        {
            // The user's stop puts every track back as it was before the pass, but the object
            // stays marked to be read, without a cache entry for audio it no longer plays.
            ASSERT_TRUE (ksmtest::waitForCount (h, "analysis: stop request honoured", from));
            const auto o = objectOf (e, changed);
            ASSERT_TRUE (o.has_value());
            EXPECT_FALSE (o->analysed) << SessionHarness::joined (recordsFrom (from, ""));
            {
                const ksm::EngineScopedLock sl (e.stateLock);
                EXPECT_EQ (e.objectCache.count ({ o->sourceId.toStdString(), o->sourceStart, o->sourceEnd }), 0u);
            }
            const int next = (int) ksmtest::logRecords().size();
            h.requestAnalysis();
            ASSERT_TRUE (ksmtest::waitForCount (h, kDone, next)) << SessionHarness::joined (recordsFrom (next, ""));
        }

        // What the object now carries is its audio as it plays now.
        const auto o = objectOf (e, changed);
        ASSERT_TRUE (o.has_value());
        EXPECT_TRUE (o->analysed);
        EXPECT_EQ (o->contentHash, hashOfWhatItPlays (e, *o));
        const ksm::EngineScopedLock sl (e.stateLock);
        const auto cached = e.objectCache.find ({ o->sourceId.toStdString(), o->sourceStart, o->sourceEnd });
        ASSERT_NE (cached, e.objectCache.end());
        EXPECT_EQ (cached->second.contentHash, o->contentHash);
    }
}
