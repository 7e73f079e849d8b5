// Store and restore through the stand-in host: every holding map and cache comes
// back, the host's refusals end the store or restore with false, and bad sizes
// cost only their own part.
#include "tests/archive/ArchiveFixture.h"

#include "engine/ArchiveBytes.h"
#include "shell/ArchiveFormat.h"

using namespace archivetest;
using namespace ksm;
using ksm::archive::Section;

// Fills the fixture's engine, has the host store it to bytes and restores those bytes into a
// separate AlignmentEngine, whose maps, caches and log lines are then checked. Later tests reuse
// such a store as a clean base and refuse access at a chosen byte or overwrite chosen fields in a
// copy, finding a section by searching for the bytes of its tag. The last test writes an archive
// field by field, which also shows the layout: settings, analysis cache, then a chain of tagged
// sections read in order.
TEST_F (ArchiveHost, RoundTripRestoresEveryHoldingMapAndCache)
{
    fillEngine();
    const auto bytes = store();
    // The 2 pairs are the sum over both pair caches: the size checks below find one entry in
    // fullPairCache and one in coarsePairCache.
    EXPECT_TRUE (logged ("archive: stored analysis cache: 2 object(s), 2 pair(s), "));
    EXPECT_TRUE (logged ("archive: stored 1 spectral measurement(s), 229468 bytes"));

    AlignmentEngine fresh;
    // Drops the lines of the store, so that the log checks at the end match what the restore
    // wrote.
    ksmtest::clearLog();
    ASSERT_TRUE (restoreInto (fresh, bytes));

    ASSERT_EQ (fresh.savedSettings.size(), 2u);
    const auto& k = fresh.savedSettings.at ("id-a");
    EXPECT_EQ (k.handTrim, 12.5f);
    EXPECT_TRUE (k.trackOff && k.manualReference && k.spectralOff && k.removedFromWindow);
    EXPECT_TRUE (k.midSideOverride && k.midSideDetection && k.alignLR);
    EXPECT_EQ (k.groupSetting, 3);
    EXPECT_EQ (k.handPolarity, -1);
    EXPECT_EQ (k.lrPolarityOption, 2);
    EXPECT_EQ (k.lrReference, 2);
    EXPECT_EQ (k.spectralLimit, 5000);
    EXPECT_EQ (k.lrSpectralLimit, 8192);
    EXPECT_EQ (k.lowerEdge, 40.0f);
    EXPECT_EQ (k.lrLowerEdge, 90.0f);
    EXPECT_EQ (k.colour, 0xFF336699u);
    EXPECT_EQ (k.groupName, "Drums");
    EXPECT_EQ (k.alignBand, 1);
    EXPECT_EQ (k.linkPartner, "id-b");
    EXPECT_EQ (k.resultKind, 0) << "the shown kind travels in the stored results";
    // This single 0 stays 0, unlike the entry 'old' in the hand-built archive, whose two limits
    // are both 0 and both come back as 101.
    EXPECT_EQ (fresh.savedSettings.at ("id-b").lrSpectralLimit, 0);

    ASSERT_EQ (fresh.objectCache.size(), 2u);
    // The key is the source ID with the start and end of the range inside the source.
    EXPECT_EQ (fresh.objectCache.at ({ "id-b", 0, 48000 }).loadLr.lag, 2.5);
    EXPECT_TRUE (fresh.objectCache.at ({ "id-b", 0, 48000 }).stereo);
    ASSERT_EQ (fresh.fullPairCache.size(), 1u);
    const auto& full = fresh.fullPairCache.begin()->second;
    EXPECT_EQ (full.result.lag, 31.25);
    EXPECT_EQ (full.windowEntries.size(), 1u);
    EXPECT_EQ (full.envelope.lags, std::vector<int> { 32 });
    ASSERT_EQ (fresh.coarsePairCache.size(), 1u);
    // Differs from the 31.25 of the full entry, so a mix-up of the two caches would show.
    EXPECT_EQ (fresh.coarsePairCache.begin()->second.result.lag, 30.0);

    EXPECT_EQ (fresh.envelopes.size(), 1u);
    ASSERT_EQ (fresh.measureCache.count (77), 1u);
    EXPECT_EQ (fresh.measureCache.at (77)->powRef[3], 1.5);
    EXPECT_EQ (fresh.measureNudge.at (77), -0.5);

    ASSERT_EQ (fresh.savedSnaps.size(), 2u);
    const auto& snap = fresh.savedSnaps.at ("id-a");
    EXPECT_EQ (snap.kind, 1);
    EXPECT_TRUE (snap.liveStored);
    // The extra parentheses keep the commas inside the type and the braces from splitting the
    // macro's arguments.
    EXPECT_EQ (snap.heard.spans, (std::vector<std::pair<juce::int64, juce::int64>> { { 1000, 5000 }, { 48000, 144000 } }));
    // 'id-z' has no entry in savedSettings, which holds just 'id-a' and 'id-b': a stored result
    // comes back without settings for its ID.
    EXPECT_EQ (fresh.savedSnaps.at ("id-z").kind, 2);

    ASSERT_EQ (fresh.archivedObjectTrims.size(), 1u);
    EXPECT_EQ (fresh.archivedObjectTrims[0].trim, -7.25f);
    EXPECT_TRUE (fresh.savedLive.empty());

    EXPECT_TRUE (logged ("archive: restore 2 source setting(s), "));
    // The text starts in the middle of the record, after the quoted source ID; logged() is given a
    // part of a line.
    EXPECT_TRUE (logged ("' keeps an old spectrum 0 on L/R -> measured and shown, not applied (sound as before)"));
    EXPECT_TRUE (logged ("archive: restored analysis cache: 2 object(s), 2 pair(s)"));
    EXPECT_TRUE (logged ("archive: track colours restored (1 source(s) with a user colour)"));
    EXPECT_TRUE (logged ("archive: hand alignment band / link restored for 1 source(s)"));
    EXPECT_TRUE (logged ("archive: group names restored (1 source(s))"));
}

// The store copies large caches out a few hundred pairs per hold: every pair must
// still come back once, with its own result.
TEST_F (ArchiveHost, ThousandsOfCachedPairsComeBackEachOnce)
{
    fillEngine();
    {
        // The inner scope gives cacheLock back before store() runs.
        const EngineScopedLock cl (engine().cacheLock);
        // With b above a, 40 values make 40 * 39 / 2 = 780 pairs. Each goes into both caches, so
        // 1560 entries join the 2 from fillEngine(), which gives the 1562 in the log line below.
        for (juce::uint64 a = 0; a < 40; ++a)
            for (juce::uint64 b = a + 1; b < 40; ++b)
            {
                CacheEntry e;
                // Unique for each pair because b stays below 100: a = 3 and b = 17 give 317. An
                // entry that came back under another pair's key would carry a wrong lag.
                e.result.lag = (double) (a * 100 + b);
                e.result.pairClass = 1;
                engine().fullPairCache[{ 0x100 + a, 0x100 + b, 0, kFullWindowKey }] = e;
                // The full cache already has its own copy, so changing e is harmless there. The
                // coarse entry of the same pair gets the negative lag, -317 for the pair above,
                // and since no lag is 0 the two caches cannot be confused.
                e.result.lag = -e.result.lag;
                engine().coarsePairCache[{ 0x100 + a, 0x100 + b, 3 }] = e;
            }
    }
    const auto bytes = store();
    EXPECT_TRUE (logged ("archive: stored analysis cache: 2 object(s), 1562 pair(s), "));

    AlignmentEngine fresh;
    ASSERT_TRUE (restoreInto (fresh, bytes));
    // Flattens a cache into keys and lags in the map's iteration order, so that one comparison
    // finds a lost, an extra and a swapped pair. The other fields of an entry are not compared.
    const auto lagsOf = [] (const auto& cache)
    {
        // decltype (cache) is a reference to const, which has no nested key_type; decay_t strips
        // it down to the map type first.
        std::vector<std::pair<typename std::decay_t<decltype (cache)>::key_type, double>> v;
        for (const auto& [k, e] : cache)
            v.emplace_back (k, e.result.lag);
        return v;
    };
    EXPECT_EQ (lagsOf (fresh.fullPairCache), lagsOf (engine().fullPairCache));
    EXPECT_EQ (lagsOf (fresh.coarsePairCache), lagsOf (engine().coarsePairCache));
}

TEST_F (ArchiveHost, AnEmptyArchiveRestoresNothingAndSucceeds)
{
    AlignmentEngine fresh;
    // No bytes at all is a valid archive with nothing in it, so the result is true and not the
    // false of a refused read.
    EXPECT_TRUE (restoreInto (fresh, {}));
    EXPECT_TRUE (logged ("archive: restore 0 source setting(s), 0 byte(s) left of 0 -> no analysis cache in this archive"));
    EXPECT_TRUE (fresh.savedSettings.empty());
}

TEST_F (ArchiveHost, AnEmptyEngineWritesA32ByteCacheBlock)
{
    {
        // With no object marked as analysed and the object cache cleared, the block has no
        // entries, and the 32 bytes are what it takes by itself.
        const EngineScopedLock sl (engine().stateLock);
        for (auto& [r, o] : engine().objects)
            o.analysed = false;
        engine().objectCache.clear();
    }
    store();
    EXPECT_TRUE (logged ("archive: stored analysis cache: 0 object(s), 0 pair(s), 32 bytes"));
}

TEST_F (ArchiveHost, RefusedWritesAndReadsEndWithFalse)
{
    fillEngine();
    const auto clean = store();

    // The count of sources is an i64 and fills bytes 0 to 7. Refusing from byte 8 lets it through
    // and stops the store at the first field of the first source.
    host->refuseArchiveWritesAt (8);
    const auto cut = host->storeArchive();
    EXPECT_FALSE (cut.ok);
    EXPECT_EQ (cut.bytes.getSize(), 8u) << "only the per-source count";
    EXPECT_TRUE (logged ("archive: store stopped: the host refused the settings of 'id-a'"));
    host->refuseArchiveWritesAt (-1);

    // A refusal inside the link section: what came before stays restored.
    const auto tag = ksm::archive::kSectionTags[(size_t) ksm::archive::Section::links];
    std::vector<juce::uint8> tagBytes;
    // Writes the tag with the same i64 call that a hand-built archive uses, so the search pattern
    // has the archive's byte order.
    ksm::archive::ByteWriter (tagBytes).i64 (tag);
    const auto* data = static_cast<const juce::uint8*> (clean.getData());
    const auto at = std::search (data, data + clean.getSize(), tagBytes.begin(), tagBytes.end()) - data;
    // std::search returns the end when it finds nothing, which would make the offset equal to the
    // size.
    ASSERT_LT (at, (long) clean.getSize());
    AlignmentEngine fresh;
    // The tag takes 8 bytes and the section's i64 count the next 8, so a refusal at 12 falls in
    // the middle of the count, before any link is read.
    EXPECT_FALSE (restoreInto (fresh, clean, at + 12));
    EXPECT_EQ (fresh.archivedObjectTrims.size(), 1u);
    EXPECT_EQ (fresh.savedSettings.at ("id-a").linkPartner, "");
    // The measurements come after the links in the chain and are not reached, while the object
    // trims checked above come before them.
    EXPECT_TRUE (fresh.measureCache.empty());
}

TEST_F (ArchiveHost, OversizedCountsAndSizesCostOnlyTheirPart)
{
    fillEngine();
    const auto clean = store();
    const auto* data = static_cast<const juce::uint8*> (clean.getData());
    const auto find = [&] (ksm::archive::Section s)
    {
        std::vector<juce::uint8> t;
        ksm::archive::ByteWriter (t).i64 (ksm::archive::kSectionTags[(size_t) s]);
        return (size_t) (std::search (data, data + clean.getSize(), t.begin(), t.end()) - data);
    };
    // Returns a copy of the clean archive with the 8 bytes at the offset replaced by v, lowest
    // byte first. For 2^40 that is a 1 in the sixth byte and zeros elsewhere. The offset must
    // leave 8 bytes before the end.
    const auto patched = [&] (size_t at, juce::int64 v)
    {
        juce::MemoryBlock b (clean);
        for (int i = 0; i < 8; ++i)
            static_cast<juce::uint8*> (b.getData())[at + (size_t) i] = (juce::uint8) ((juce::uint64) v >> (8 * i));
        return b;
    };

    {
        SCOPED_TRACE ("settings count 2^60");
        AlignmentEngine e;
        // The settings count is the archive's first field, hence offset 0. Damage is logged and
        // the restore still returns true; false is for a host that refuses.
        EXPECT_TRUE (restoreInto (e, patched (0, (juce::int64) 1 << 60)));
        EXPECT_TRUE (logged ("archive: source settings damaged (count 1152921504606846976, 2 whole entries read) -> the "
                             "analysis cache and the sections after it are read"));
        EXPECT_EQ (e.savedSettings.size(), 2u);
        EXPECT_EQ (e.objectCache.size(), 2u) << "the block ends where the analysis cache begins";
        EXPECT_EQ (e.savedSnaps.size(), 2u);
    }
    {
        SCOPED_TRACE ("colour count beyond the bytes");
        AlignmentEngine e;
        ksmtest::clearLog();
        // The 8 skips the tag, so the patch lands on the count behind it.
        EXPECT_TRUE (restoreInto (e, patched (find (ksm::archive::Section::colours) + 8, (juce::int64) 1 << 40)));
        EXPECT_TRUE (logged ("archive: KSMCOL01 damaged (count 1099511627776"));
        EXPECT_EQ (e.savedSettings.at ("id-a").colour, 0xFF336699u) << "its entries end where the next section begins";
        EXPECT_EQ (e.envelopes.size(), 1u) << "the sections before it stay";
        EXPECT_EQ (e.savedSnaps.size(), 2u) << "and those after it";
    }
    {
        SCOPED_TRACE ("thumbnail size beyond the bytes");
        AlignmentEngine e;
        ksmtest::clearLog();
        EXPECT_TRUE (restoreInto (e, patched (find (ksm::archive::Section::thumbnails) + 8, (juce::int64) 1 << 40)));
        EXPECT_TRUE (logged ("archive: KSMENV01 damaged (size 1099511627776"));
        // A size that cannot be met drops the thumbnails whole, whereas the colour entries behind
        // a bad count were still read.
        EXPECT_TRUE (e.envelopes.empty());
        EXPECT_EQ (e.savedSettings.at ("id-a").lowerEdge, 40.0f);
    }
    {
        SCOPED_TRACE ("wrong cache magic");
        AlignmentEngine e;
        ksmtest::clearLog();
        // The lower edges are the first section after the analysis cache, so their offset bounds
        // the search for the magic to the bytes before it.
        const auto cacheAt = find (ksm::archive::Section::lowerEdges);
        juce::MemoryBlock b (clean);
        const auto* p = static_cast<const juce::uint8*> (b.getData());
        std::vector<juce::uint8> magic { 0x43, 0x4D, 0x53, 0x4B };
        const auto m = (size_t) (std::search (p, p + cacheAt, magic.begin(), magic.end()) - p);
        // If the magic is not found, m equals cacheAt.
        ASSERT_LT (m, cacheAt);
        static_cast<juce::uint8*> (b.getData())[m] = 0x44;
        EXPECT_TRUE (restoreInto (e, b));
        EXPECT_TRUE (logged ("archive: analysis cache ignored (other version / damaged) -> objects will be analysed"));
        EXPECT_TRUE (e.objectCache.empty());
        EXPECT_EQ (e.measureCache.size(), 1u) << "the chain after the cache block is still restored";
        EXPECT_EQ (e.savedSnaps.size(), 2u);
    }
}

namespace
{
/** Builds archives by hand, field by field, as an older or a damaged writer might have. */
struct Hand
{
    std::vector<juce::uint8> bytes;
    // Declared after bytes because members are initialised in that order and the writer is built
    // on the vector.
    ksm::archive::ByteWriter w { bytes };

    // Appends one source entry and returns the object, so that calls can be chained. Apart from
    // the ID, the two limits and the trim, its fields are fixed.
    Hand& entry (const char* id, int spectrumLimit, int lr, double trim = 0.0)
    {
        TrackSettings s;
        s.spectralLimit = spectrumLimit;
        s.lrSpectralLimit = lr;
        w.string (id);
        w.f64 (trim);
        w.u8 (0);
        w.i64 (-1);
        w.u8 (0);
        w.i64 (0);
        w.u8 (1);
        w.i64 (ksm::archive::packSettings (s));
        w.u8 (0);
        return *this;
    }
    Hand& tag (ksm::archive::Section s)
    {
        w.i64 (ksm::archive::kSectionTags[(size_t) s]);
        return *this;
    }
    juce::MemoryBlock block() const { return { bytes.data(), bytes.size() }; }
};
} // namespace

TEST_F (ArchiveHost, SectionRulesOfAHandBuiltArchive)
{
    Hand h;
    // Counts entries, not IDs: 'twice' appears two times, so three entries end as two settings.
    h.w.i64 (3);
    h.entry ("old", 0, 0).entry ("twice", 44, 101, 9999.0).entry ("twice", 60, 0, 12.5);
    h.w.i64 (0); // an empty analysis cache
    h.tag (Section::lowerEdges).w.i64 (0);
    h.tag (Section::thumbnails).w.i64 (0);
    h.tag (Section::colours).w.i64 (2);
    // The value needs 33 bits; the leading 1 is lost and 0xFF00FF00 remains.
    h.w.string ("twice"), h.w.i64 (0x1FF00FF00ll);
    // 'nobody' has no settings entry. It is still counted in the logged 2 sources, but adds
    // nothing to savedSettings.
    h.w.string ("nobody"), h.w.i64 (0xFF0000FFll);
    h.tag (Section::liveResults).w.i64 (1);
    // The 8 is the size of what follows: one byte 0x03 and seven zeros.
    h.w.string ("old"), h.w.i64 (8), h.w.u8 (0x03), h.w.zeros (7);
    h.tag (Section::storedResults).w.i64 (1);
    // 32 bytes are the four i64 values after the size, the first of which is the kind.
    h.w.string ("twice"), h.w.i64 (32), h.w.i64 (2), h.w.i64 (1), h.w.i64 (0), h.w.i64 (0);
    h.tag (Section::objectTrims).w.i64 (0);
    h.tag (Section::links).w.i64 (1);
    h.w.string ("twice"), h.w.i64 (7), h.w.string ("old");
    // Its letters in reading order instead of reversed: not the tag, so the chain ends.
    h.w.bytes ("KSMMEA01", 8);

    AlignmentEngine e;
    // Puts a trim into the engine beforehand, so that the empty list at the end is the work of the
    // restore.
    e.archivedObjectTrims.push_back ({ "x", 0, 1, 2.0f });
    // A chain that ends early is not a failure: what was read before it stays and the result is
    // true.
    EXPECT_TRUE (restoreInto (e, h.block()));

    ASSERT_EQ (e.savedSettings.size(), 2u);
    const auto& old = e.savedSettings.at ("old");
    EXPECT_EQ (old.spectralLimit, 101);
    EXPECT_EQ (old.lrSpectralLimit, 101);
    EXPECT_TRUE (old.spectralOff);
    EXPECT_TRUE (logged ("archive: 'old' had spectrum values 0/0 (old slider) -> auto, lamp off (sound as before)"));
    const auto& twice = e.savedSettings.at ("twice");
    EXPECT_EQ (twice.spectralLimit, 60) << "the second entry of an ID replaces the first whole";
    EXPECT_EQ (twice.handTrim, 12.5f);
    EXPECT_EQ (twice.colour, 0xFF00FF00u) << "the low 32 bits";
    // The archive holds 7 here, while the 1 in the round trip comes back as it was.
    EXPECT_EQ (twice.alignBand, 2);
    EXPECT_EQ (twice.linkPartner, "old");
    EXPECT_TRUE (logged ("archive: track colours restored (2 source(s) with a user colour)"));
    EXPECT_TRUE (logged ("archive: live-in-ara restored (1 source(s) in live mode)"));
    ASSERT_EQ (e.savedLive.count ("old"), 1u);
    EXPECT_TRUE (e.savedLive.at ("old").flagB);
    ASSERT_EQ (e.savedSnaps.count ("twice"), 1u);
    EXPECT_EQ (e.savedSnaps.at ("twice").kind, 0) << "kind 2 without its stored result";
    EXPECT_TRUE (e.archivedObjectTrims.empty()) << "a count of 0 empties the list";
    EXPECT_TRUE (logged ("archive: section chain ends before KSMMEA01"));
    EXPECT_TRUE (e.measureCache.empty());
}
