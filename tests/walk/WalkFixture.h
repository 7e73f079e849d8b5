#pragma once

// A stand-in host with Kestrane loaded, the clock seam stepped by hand, and
// the engine thread kept out of the engine's state while a test runs.

#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "platform/sys/Seams.h"
#include "shell/DocumentController.h"
#include "base/SettingsFiles.h"
#include "tests/support/LogReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace walktest
{
using Lines = std::vector<std::string>;
using Engine = ksm::AlignmentEngine;
namespace fx = kplat::host::fixtures;
namespace ara = kplat::ara;

/** The log's whole records without their time stamps; the log starts afresh. */
inline Lines takeLog()
{
    auto out = ksmtest::logRecords();
    ksmtest::clearLog();
    return out;
}

/** Only the engine's document, forget and prune lines of `lines`. */
inline Lines walkLinesOf (const Lines& lines)
{
    static const std::vector<std::string> prefixes { "document", "track '", "object removed", "track removed", "pruned" };
    Lines out;
    for (auto& l : lines)
        for (const auto& p : prefixes)
            if (l.rfind (p, 0) == 0)
            {
                out.push_back (l);
                break;
            }
    return out;
}

/** The engine's lines written since the log was last taken; the log starts afresh. */
inline Lines takeWalkLines() { return walkLinesOf (takeLog()); }

/** `a` followed by `b`. */
inline Lines cat (Lines a, const Lines& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** The lines of `lines` that start with `prefix`. */
inline Lines starting (const Lines& lines, const std::string& prefix)
{
    Lines out;
    for (const auto& l : lines)
        if (l.rfind (prefix, 0) == 0)
            out.push_back (l);
    return out;
}

/** The log's object line of one object, as the walk writes it after its track line. */
inline std::string objectItem (int k, const std::string& name, double start, double length, int channels,
                               const std::string& sourceId)
{
    return "\n      object " + std::to_string (k) + " '" + name + "' start " + juce::String (start, 3).toStdString()
         + " s len " + juce::String (length, 3).toStdString() + " s ch " + std::to_string (channels) + " src " + sourceId;
}

/** Kestrane in the stand-in host. The test thread is the message thread and
    holds the engine's state lock from the first edit to the end of the test,
    so the engine thread (whose passes are not built here) cannot touch the
    flags a test reads; every callback on this thread still takes the lock. */
struct Walk : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::sys::ScopedManualClock seam;
    std::unique_ptr<kplat::host::Host> host;
    std::optional<ksm::EngineScopedLock> engineThreadHeldOff;

    void SetUp() override
    {
        host = std::make_unique<kplat::host::Host>();
        ASSERT_TRUE (host->loadPlugIn (kplat::host::PlugIn::kestrane()));
        engineThreadHeldOff.emplace (engine().stateLock);
        takeLog();
    }

    void TearDown() override
    {
        engineThreadHeldOff.reset();
        host.reset();
    }

    ksm::DocumentController& dc() const
    {
        auto* c = ara::getSpecialised<ksm::DocumentController> (host->controller());
        EXPECT_NE (c, nullptr);
        return *c;
    }

    Engine& engine() const { return dc().engine; }
    Engine::Source& object (ara::PlaybackRegion* r) const { return engine().objects.at (r); }
    ksm::TrackState& track (ara::RegionSequence* t) const { return engine().tracks.at (t); }

    /** A mono or stereo source of `seconds` at 48 kHz. */
    ara::AudioSource* source (const juce::String& id, const juce::String& name, double seconds = 4.0, int channels = 1)
    {
        return host->addSourceFromBuffer (id, name, fx::signal (seconds, channels, (juce::uint32) id.hashCode()), fx::kRate);
    }

    /** An edit cycle in which the host changes nothing: it ends in a walk. */
    void walk() { host->edit ([] {}); }

    /** Moves a region inside the file and on the timeline in one edit. */
    void setRange (ara::PlaybackRegion* r, double startInPlayback, double startInSource, double duration)
    {
        ara::PlaybackRegionProperties p;
        p.regionSequence = r->getRegionSequence();
        if (r->getName() != nullptr)
            p.name = std::string (r->getName());
        p.startInPlaybackTime = startInPlayback;
        p.startInModificationTime = startInSource;
        p.durationInPlaybackTime = p.durationInModificationTime = duration;
        host->edit ([&] { host->controller()->updatePlaybackRegionProperties (r, p); });
    }

    /** What a completed full analysis leaves behind: every object that needs it
        read (hash, valid audio, the per-object cache entry), every analysed
        object's analysed-at placement, and the first-analysis time. */
    void analyse()
    {
        auto& e = engine();
        for (auto& [region, o] : e.objects)
        {
            if (! o.analysed || o.fromCache)
            {
                ksm::RobustResult lr;
                bool stereo = false;
                juce::uint64 hash = 0;
                std::shared_ptr<const ksm::SpecAccum> spectrum;
                ASSERT_TRUE (e.loadObject (o.audioSource, o.sourceStart, o.length, o.sampleRate, lr, stereo, hash, spectrum));
                o.contentHash = o.cachedHash = hash;
                o.loadLr = o.lr = lr;
                o.analysed = o.audioValid = true;
                o.audioMissing = o.fromCache = false;
                ksm::CacheObj c;
                c.sourceId = o.sourceId.toStdString();
                c.sourceStart = o.sourceStart;
                c.sourceEnd = o.sourceEnd;
                c.contentHash = hash;
                c.channels = o.channels;
                c.lr = c.loadLr = lr;
                c.stereo = stereo;
                e.objectCache[{ c.sourceId, c.sourceStart, c.sourceEnd }] = c;
            }
            o.movedSinceAnalysis = false;
            o.analysedAtValid = true;
            o.analysedStart = o.start;
            o.analysedSourceStart = o.sourceStart;
            o.analysedSourceEnd = o.sourceEnd;
            o.analysedTrack = o.track;
        }
        e.analysisRequested = e.regroupRequested = e.walkRegroup = false;
        e.analysedOnce = true;
        e.firstAnalysisTime = (juce::int32) kplat::sys::nowMs32();
        e.audioChangedAfterAnalysis = false;
        takeLog();
    }

    /** Clears what the engine loop clears once it has taken a request. */
    void requestsTaken()
    {
        engine().analysisRequested = engine().regroupRequested = engine().walkRegroup = false;
    }
};
} // namespace walktest
