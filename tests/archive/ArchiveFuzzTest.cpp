// The restore against damaged archives: every cut of a real archive and flipped
// bytes through it. No crash, no allocation beyond a small multiple of the bytes
// present, and a section the damage reaches restores nothing of itself while the
// ones before it restore as from the clean archive.
#include "tests/archive/ArchiveFixture.h"
#include "tests/archive/HeapCounter.h"

#include "engine/ArchiveBytes.h"
#include "shell/ArchiveFormat.h"

using namespace archivetest;
using namespace ksm;

namespace
{
/** What a restore left in the holding maps, section by section. */
struct Restored
{
    std::map<juce::String, TrackSettings> settings;
    size_t objects = 0, pairs = 0, thumbnails = 0, snaps = 0, trims = 0, measurements = 0;

    static Restored of (const AlignmentEngine& e)
    {
        return { e.savedSettings,     e.objectCache.size(),         e.fullPairCache.size() + e.coarsePairCache.size(),
                 e.envelopes.size(),  e.savedSnaps.size(),          e.archivedObjectTrims.size(),
                 e.measureCache.size() };
    }
};

/** Bytes at most a restore may hold above what it held before, for an archive of n bytes. */
size_t heapBound (size_t n) { return 8 * n + (size_t (1) << 20); }

struct Offsets
{
    size_t cacheEnd = 0;
    std::array<size_t, (size_t) archive::Section::count> sectionEnd {};
};

Offsets offsetsOf (const juce::MemoryBlock& b)
{
    const auto* d = static_cast<const juce::uint8*> (b.getData());
    std::array<size_t, (size_t) archive::Section::count> starts {};
    for (size_t i = 0; i < starts.size(); ++i)
    {
        std::vector<juce::uint8> t;
        archive::ByteWriter (t).i64 (archive::kSectionTags[i]);
        starts[i] = (size_t) (std::search (d, d + b.getSize(), t.begin(), t.end()) - d);
    }
    Offsets o;
    o.cacheEnd = starts[0];
    for (size_t i = 0; i < starts.size(); ++i)
        o.sectionEnd[i] = i + 1 < starts.size() ? starts[i + 1] : b.getSize();
    return o;
}
} // namespace

TEST_F (ArchiveHost, EveryCutRestoresThePartsBeforeItAndNothingOfTheCutPart)
{
    fillEngine();
    // Without the measurement the archive stays small enough to cut at every byte.
    {
        const EngineScopedLock cl (engine().cacheLock);
        engine().measureCache.clear();
    }
    const auto clean = store();
    const auto at = offsetsOf (clean);
    AlignmentEngine reference;
    ASSERT_TRUE (restoreInto (reference, clean));
    const auto whole = Restored::of (reference);

    for (size_t n = 0; n < clean.getSize(); ++n)
    {
        SCOPED_TRACE (n);
        AlignmentEngine e;
        resetHeapPeak();
        const auto before = heapNow();
        restoreInto (e, juce::MemoryBlock (clean.getData(), n));
        ASSERT_LE (heapPeak() - before, heapBound (n));
        const auto r = Restored::of (e);

        // Settings entries come back whole or not at all, in order.
        for (const auto& [id, s] : r.settings)
            EXPECT_TRUE (whole.settings.count (id) != 0 && whole.settings.at (id).handTrim == s.handTrim);
        EXPECT_EQ (r.objects, n >= at.cacheEnd ? whole.objects : 0u);
        EXPECT_EQ (r.pairs, n >= at.cacheEnd ? whole.pairs : 0u);
        EXPECT_EQ (r.thumbnails, n >= at.sectionEnd[(size_t) archive::Section::thumbnails] ? whole.thumbnails : 0u);
        EXPECT_EQ (r.snaps, n >= at.sectionEnd[(size_t) archive::Section::storedResults] ? whole.snaps : 0u);
        EXPECT_EQ (r.trims, n >= at.sectionEnd[(size_t) archive::Section::objectTrims] ? whole.trims : 0u);
        if (n >= at.sectionEnd[(size_t) archive::Section::groupNames])
        {
            EXPECT_EQ (r.settings, whole.settings);
        }
    }
}

TEST_F (ArchiveHost, FlippedBytesNeverCrashOrOverAllocate)
{
    fillEngine();
    const auto clean = store();
    juce::Random random (7);
    int restoredSomething = 0;
    // Every byte with two patterns, then random multi-byte damage; also in counts and sizes.
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < clean.getSize(); i += (round == 2 ? 97 : (i < 2048 || i > clean.getSize() - 4096 ? 1 : 61)))
        {
            juce::MemoryBlock b (clean);
            auto* d = static_cast<juce::uint8*> (b.getData());
            if (round == 0)
                d[i] ^= 0xFF;
            else if (round == 1)
                d[i] ^= 0x80;
            else
                for (int k = 0; k < 8; ++k)
                    d[(size_t) random.nextInt ((int) b.getSize())] = (juce::uint8) random.nextInt (256);
            AlignmentEngine e;
            resetHeapPeak();
            const auto before = heapNow();
            restoreInto (e, b);
            ASSERT_LE (heapPeak() - before, heapBound (b.getSize())) << "round " << round << " byte " << i;
            restoredSomething += e.savedSettings.empty() ? 0 : 1;
        }
    EXPECT_GT (restoredSomething, 0);
}
