#pragma once

// An engine whose tracks, objects, pair matrix and pair caches a test sets up
// directly, and the regroup pass run on it with its log lines read back.

#include "engine/AlignmentEngine.h"
#include "grouping/RegroupRun.h"
#include "tests/grouping/Matrices.h"
#include "tests/support/LogReader.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace regrouptest
{
/** Distinct, never dereferenced keys for the engine's pointer-keyed maps. */
template <typename T>
T* fakeKey (int n)
{
    static char slots[4096];
    return reinterpret_cast<T*> (&slots[n]);
}

inline ksm::ARARegionSequence* trackKey (int n) { return fakeKey<ksm::ARARegionSequence> (n); }
inline ksm::ARAPlaybackRegion* regionKey (int n) { return fakeKey<ksm::ARAPlaybackRegion> (1024 + n); }
inline ksm::ARAAudioSource* fileKey (int n) { return fakeKey<ksm::ARAAudioSource> (2048 + n); }

/** A measured pair; the class follows from similarity and sharpness, a sure
    class with a clear peak, 20 windows of which a sure pair has 5 confident. */
inline ksm::RobustResult measured (double lag, double sim, double sharp, int pol = 1, int frames = 40, double spread = 1.0)
{
    auto r = groupingtest::measured (lag, sim, sharp, pol, frames, spread);
    r.windows = 20;
    r.confidentWindows = r.pairClass == ksm::pairClasses::kSameSource ? 5 : 0;
    r.confidence = r.pairClass == ksm::pairClasses::kSameSource ? 0.8 : 0.1;
    return r;
}

/** A sure result with a clear peak at `delay`, whatever its sharpness, with the given confidence. */
inline ksm::RobustResult sureResult (double delay, double sharp = 20.0, double confidence = 0.8)
{
    auto r = measured (delay, 0.8, sharp);
    r.pairClass = ksm::pairClasses::kSameSource;
    r.weakPeak = false;
    r.confidence = confidence;
    return r;
}

/** Adds a band lag alternative to a result. */
inline ksm::RobustResult& withBand (ksm::RobustResult& r, int kind, double lag, double sim, double sharp, int pol = 1,
                                    double loHz = 0.0, double hiHz = 0.0)
{
    auto& a = r.lagAlternatives[(size_t) r.lagAlternativeCount++];
    a.kind = kind;
    a.lag = (float) lag;
    a.similarity = (float) sim;
    a.sharpness = (float) sharp;
    a.polarity = pol;
    a.loHz = (float) loHz;
    a.hiHz = (float) hiHz;
    return r;
}

class RegroupFixture : public ::testing::Test
{
protected:
    using Source = ksm::AlignmentEngine::Source;

    void SetUp() override { ksmtest::clearLog(); }

    /** A track at the end of the engine's order. */
    int addTrack (const juce::String& name)
    {
        const int i = (int) engine.trackOrder.size();
        auto* key = trackKey (i);
        ksm::TrackState t;
        t.name = name;
        t.index = i;
        engine.tracks[key] = t;
        engine.trackOrder.push_back (key);
        resizeMatrix();
        return i;
    }

    /** Back to an engine without tracks, objects, pairs or cached pairs. */
    void reset()
    {
        engine.tracks.clear();
        engine.trackOrder.clear();
        engine.objects.clear();
        engine.pairMatrix.clear();
        engine.fullPairCache.clear();
        engine.regroupLines.clear();
    }

    ksm::TrackState& state (int i) { return engine.tracks.at (trackKey (i)); }
    ksm::TrackSettings& settings (int i) { return state (i).settings; }

    /** An analysed object of track i playing `file` (its file placement by default the timeline's). */
    Source& addObject (int track, const juce::String& name, int file, double startSeconds = 0.0, double seconds = 10.0,
                       double sourceStartSeconds = -1.0)
    {
        const int k = (int) engine.objects.size();
        Source o;
        o.name = name;
        o.sourceId = "file-" + juce::String (file);
        o.audioSource = fileKey (file);
        o.region = regionKey (k);
        o.track = trackKey (track);
        o.sampleRate = rate;
        o.start = (juce::int64) std::llround (startSeconds * rate);
        o.length = (juce::int64) std::llround (seconds * rate);
        o.sourceStart = sourceStartSeconds < 0.0 ? o.start : (juce::int64) std::llround (sourceStartSeconds * rate);
        o.sourceEnd = o.sourceStart + o.length;
        o.analysed = true;
        o.samplesAccessible = true;
        o.contentHash = 0x1000 + (juce::uint64) k;
        // Read audio with sound in it has a waveform; digital silence leaves it empty.
        o.peakEnvelope.assign (256, 0.5f);
        return engine.objects[o.region] = o;
    }

    /** Sets the relation from track a to track b (b's lag relative to a). */
    void setPair (int a, int b, ksm::RobustResult r)
    {
        const int n = (int) engine.trackOrder.size();
        if (a > b)
        {
            r.lag = -r.lag;
            for (int k = 0; k < r.lagAlternativeCount; ++k)
                r.lagAlternatives[(size_t) k].lag = -r.lagAlternatives[(size_t) k].lag;
            std::swap (a, b);
        }
        engine.pairMatrix[(size_t) (a * n + b)] = r;
    }

    /** Caches the pair of two objects, stored as b's result against a. */
    void cachePair (const Source& a, const Source& b, const ksm::CacheEntry& e)
    {
        engine.fullPairCache[{ a.contentHash, b.contentHash, b.start - a.start, ksm::kFullWindowKey }] = e;
    }

    /** Caches a track object's delay D against a reference object (the stored pair
        holds the reference's lag against the track's object, -D). */
    void cacheDelay (const Source& trackObject, const Source& refObject, ksm::RobustResult r)
    {
        ksm::CacheEntry e;
        r.lag = -r.lag;
        e.result = r;
        cachePair (trackObject, refObject, e);
    }

    /** The reference R (index 0) with one long object, and T (index 1), a member of
        its group on a sure pair of the given similarity. */
    void referenceAndMember (double similarity = 0.8, double seconds = 60.0)
    {
        addTrack ("R");
        addTrack ("T");
        refObject = &addObject (0, "r", 100, 0.0, seconds);
        settings (0).manualReference = true;
        setPair (0, 1, measured (12.0, similarity, 20.0));
    }

    /** A 10 s object of T playing `file` from `start`, measured against the reference's object as r says. */
    const Source& measuredObject (const char* name, int file, double start, ksm::RobustResult r)
    {
        const auto& o = addObject (1, name, file, start, 10.0);
        cacheDelay (o, *refObject, r);
        return o;
    }

    /** Runs the pass from the cached pairs only, as the window's operations do,
        and returns the decision lines it logged: all of them, as the first regroup of an
        analysis writes them. */
    std::vector<std::string> regroup (bool cacheOnly = true)
    {
        ksmtest::clearLog();
        const ksm::EngineScopedLock sl (engine.stateLock);
        engine.regroupLines.clear();
        ksm::AlignmentEngine::tlsCacheOnly = cacheOnly;
        engine.regroupLocked();
        ksm::AlignmentEngine::tlsCacheOnly = false;
        return ksmtest::logLinesStarting ("   ");
    }

    /** The logged lines that contain `text`. */
    static std::vector<std::string> containing (const std::vector<std::string>& lines, const std::string& text)
    {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.find (text) != std::string::npos)
                out.push_back (l);
        return out;
    }

    const Source& object (const Source& o) { return engine.objects.at (o.region); }

    static constexpr double rate = 48000.0;
    const Source* refObject = nullptr;
    juce::ScopedJuceInitialiser_GUI gui;
    ksm::AlignmentEngine engine;

private:
    void resizeMatrix()
    {
        const size_t n = engine.trackOrder.size();
        std::vector<ksm::RobustResult> grown (n * n);
        const size_t m = n - 1;
        for (size_t a = 0; a < m; ++a)
            for (size_t b = 0; b < m; ++b)
                grown[a * n + b] = engine.pairMatrix[a * m + b];
        engine.pairMatrix = std::move (grown);
    }
};
} // namespace regrouptest
