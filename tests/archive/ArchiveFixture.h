#pragma once

// A stand-in host with Kestrane on a two-file document whose engine holds
// something of every kind the archive carries, and a restore into a fresh engine.

#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "shell/ArchiveRestore.h"
#include "shell/DocumentController.h"
#include "spectral/PhaseMeasure.h"
#include "tests/support/LogReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace archivetest
{
namespace fx = kplat::host::fixtures;

/** True when some log line since the last clear contains `text`. */
inline bool logged (const std::string& text)
{
    // Each line is searched on its own, so text that spans two lines is not found, and an empty
    // text matches as soon as there is one line.
    for (const auto& l : ksmtest::logLines())
        if (l.find (text) != std::string::npos)
            return true;
    return false;
}

/** Restores `bytes` into `engine` through the host's archive stand-in; the result of the restore. */
inline bool restoreInto (ksm::AlignmentEngine& engine, const juce::MemoryBlock& bytes, juce::int64 refuseReadsAt = -1)
{
    // The archive and its stream are locals, so the restore has to finish reading before this
    // function returns.
    kplat::host::HostArchive archive;
    archive.refuseReadsAt (refuseReadsAt);
    auto ref = archive.create (bytes);
    kplat::ara::ARAInputStream in (archive, ref);
    return ksm::restoreDocumentArchive (engine, in);
}

struct ArchiveHost : ::testing::Test
{
    // Declared first so that it is destroyed last: the host below still has JUCE running while it
    // is torn down.
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<kplat::host::Host> host;
    kplat::ara::RegionSequence *kick = nullptr, *over = nullptr;

    void SetUp() override
    {
        ksmtest::clearLog();
        host = std::make_unique<kplat::host::Host>();
        // A fatal failure here ends SetUp and GoogleTest then skips the test body, so no test runs
        // on a host without its plug-in.
        ASSERT_TRUE (host->loadPlugIn (kplat::host::PlugIn::kestrane()));
        auto* a = host->addSourceFromBuffer ("id-a", "Kick", fx::signal (1.0, 1, 1), fx::kRate);
        auto* b = host->addSourceFromBuffer ("id-b", "Over", fx::signal (1.0, 2, 2), fx::kRate);
        kick = host->addTrack ("Kick");
        over = host->addTrack ("Over");
        host->edit ([&] {
            host->addRegion (kick, a, 0.0, 0.0, 1.0, juce::String ("r1"));
            host->addRegion (over, b, 0.0, 0.0, 1.0, juce::String ("r2"));
        });
        host->bindAllTracks();
    }

    // The cast result is dereferenced unchecked, so this and engine() are for use only once SetUp
    // has loaded the plug-in.
    ksm::DocumentController& dc() const { return *kplat::ara::getSpecialised<ksm::DocumentController> (host->controller()); }
    ksm::AlignmentEngine& engine() const { return dc().engine; }

    /** Non-default settings on both tracks and an entry in every cache and section. */
    void fillEngine()
    {
        auto& e = engine();
        // Held to the end of the function; cacheLock is taken inside it further down, so the order
        // here is state first, then cache.
        const ksm::EngineScopedLock sl (e.stateLock);
        // The indexing below would quietly add a missing track. A failure returns from fillEngine
        // only, not from the test that called it.
        ASSERT_EQ (e.tracks.size(), 2u);
        auto& k = e.tracks[kick].settings;
        k.handTrim = 12.5f;
        k.trackOff = true;
        k.groupSetting = 3;
        k.manualReference = true;
        k.handPolarity = -1;
        k.lrPolarityOption = 2;
        k.spectralOff = true;
        k.removedFromWindow = true;
        k.lrReference = 2;
        k.spectralLimit = 5000;
        k.lrSpectralLimit = 8192;
        k.midSideOverride = true;
        k.midSideDetection = true;
        k.lowerEdge = 40.0f;
        k.lrLowerEdge = 90.0f;
        k.colour = 0xFF336699u;
        k.groupName = "Drums";
        k.alignBand = 1;
        k.linkPartner = "id-b";
        k.resultKind = 1;
        auto& o = e.tracks[over].settings;
        // Unlike the first track, small limits: 44 is also what a legacy step 3 decodes to, and 0
        // must stay distinct from the default.
        o.spectralLimit = 44;
        o.lrSpectralLimit = 0;

        e.holds[kick][(size_t) ksm::ResultKind::live].valid = true;
        e.heardMasks[kick].add (1000, 4000);
        e.heardMasks[kick].add (48000, 96000);

        for (auto& [region, obj] : e.objects)
        {
            obj.analysed = true;
            // The same two hashes key the pair caches below, so the cached pairs belong to these
            // objects.
            obj.contentHash = obj.sourceId == "id-a" ? 0xAAAAu : 0xBBBBu;
            obj.loadLr.lag = obj.sourceId == "id-a" ? 0.0 : 2.5;
            obj.loadLr.pairClass = 2;
            obj.lrStereoByte = obj.channels == 2 ? 1 : 0;
            if (obj.sourceId == "id-a")
            {
                obj.objectTrimSet = true;
                obj.objectTrim = -7.25f;
                // Matches the key of the entries in measureCache and measureNudge below.
                obj.crossMeasureKey = 77;
            }
        }
        e.envelopes[{ "id-a", 0, 48000 }] = { std::vector<float> (256, 0.25f), std::vector<float> (256, 0.125f) };
        ksm::SnapRec waiting;
        waiting.kind = 2;
        waiting.attacksStored = true;
        // No source in the document has this ID, so the result is stored without an object to go
        // with it.
        e.savedSnaps["id-z"] = waiting;

        const ksm::EngineScopedLock cl (e.cacheLock);
        ksm::CacheEntry full;
        full.result.lag = 31.25;
        full.result.pairClass = 2;
        full.windowEntries = { { 24000.0, ksm::PairResult { 31.0, 1, 0.9, 20.0, 8 } } };
        full.envelope.corr = { 0.5, 1.0, 0.5 };
        full.envelope.lags = { 32 };
        full.envelope.windows = 1;
        e.fullPairCache[{ 0xAAAAu, 0xBBBBu, 0, ksm::kFullWindowKey }] = full;
        ksm::CacheEntry coarse;
        coarse.result.lag = 30.0;
        coarse.result.pairClass = 1;
        e.coarsePairCache[{ 0xAAAAu, 0xBBBBu, 0 }] = coarse;
        auto m = std::make_shared<ksm::PhaseMeasure>();
        m->frames = 5;
        m->powRef[3] = 1.5;
        e.measureCache[77] = m;
        e.measureNudge[77] = -0.5;
    }

    juce::MemoryBlock store()
    {
        const auto s = host->storeArchive();
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; after a failure the bytes are still returned.
        EXPECT_TRUE (s.ok);
        return s.bytes;
    }
};
} // namespace archivetest
