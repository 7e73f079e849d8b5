// The store of the document archive: the engine's settings, caches and sections
// written in their fixed order. Every write is tested; at the first one the host
// refuses the store stops, logs which block it was and reports failure, leaving a
// prefix that a restore reads up to where it ends.
#include "shell/ArchiveStore.h"

#include "engine/ArchiveHold.h"
#include "engine/LiveArchive.h"
#include "shell/ArchiveCacheBlock.h"
#include "shell/ArchiveChecks.h"
#include "shell/ArchiveFormat.h"
#include "shell/ArchiveStream.h"
#include "base/Log.h"

#include <optional>

namespace ksm
{
namespace
{
    using archive::Section;

    // One stored source with its settings copied once, so that the settings block, the lower
    // edges, the colours and the group names all describe the same moment, even if the engine's
    // settings change during the store.
    struct SourceEntry
    {
        juce::String id;
        TrackSettings settings;
    };

    /** Copies every entry of a pair cache a few hundred at a time, so that the pair
        threads never wait long for the cache lock (thousands of pairs with their
        window entries take tens of milliseconds to copy). An entry added or dropped
        between two holds is simply in the archive or not: the cache is a hint. */
    template <typename Map, typename Add>
    void copyInChunks (const EngineLock& lock, const Map& cache, Add&& add)
    {
        constexpr int kChunk = 256;
        // The last key copied, not an iterator: once the lock is released an entry may be erased,
        // which would leave an iterator to it dangling.
        std::optional<typename Map::key_type> last;
        for (bool more = true; more;)
        {
            // Held for one pass of the loop body only. With 600 entries there are three holds,
            // copying 256, 256 and 88, and other threads can take the lock between them.
            const ArchiveHold cl (lock);
            // upper_bound finds the first key after the last one copied even if that entry has
            // since been dropped, so nothing is copied twice.
            auto it = last.has_value() ? cache.upper_bound (*last) : cache.begin();
            for (int n = 0; n < kChunk && it != cache.end(); ++n, ++it)
            {
                // Runs under the lock, so the callback should do no more than copy.
                add (it->first, it->second);
                last = it->first;
            }
            // Decided while the lock is still held. A cache of exactly 512 entries ends after two
            // holds, without an empty third one.
            more = it != cache.end();
        }
    }

    /** Capped to what a reader takes from one count-based section. */
    juce::int64 sectionCount (size_t n) { return std::min<juce::int64> ((juce::int64) n, archive::kMaxSectionEntries); }
} // namespace

// Engine data is first copied or exported into local buffers and then written, so no host write
// happens while a lock taken here is held. The order of the blocks is part of the format:
// restoring lower edges looks up settings by source id and passes over ids it does not find, so
// the settings block has to come first.
bool storeDocumentArchive (AlignmentEngine& engine, kplat::ara::ARAOutputStream& output,
                           const kplat::ara::StoreObjectsFilter* filter)
{
    archive::StreamWriter w (output);
    // Returns false so that a failing write can log and leave the function in one statement.
    const auto refusedAt = [&w] (const juce::String& what)
    {
        log ("archive: store stopped: the host refused " + what + " -> the archive ends after "
             + juce::String (w.written()) + " byte(s)");
        return false;
    };

    // The per-source blocks follow the filter's modifications; everything else covers the document.
    std::vector<SourceEntry> sources;
    // Without a filter the list stays empty: the per-source blocks are still written, with a count
    // of 0. Modifications that are null or have no source are passed over.
    if (filter != nullptr)
        for (auto* m : filter->getAudioModificationsToStore())
            if (auto* s = m != nullptr ? m->getAudioSource() : nullptr)
                sources.push_back ({ juce::String::fromUTF8 (s->getPersistentID()), engine.settingsForSource (s) });

    w.beginPart (archive::kSettingsPart);
    if (! w.i64 ((juce::int64) sources.size()))
        return refusedAt ("the source settings count");
    for (const auto& [id, s] : sources)
    {
        // The nine fields are gathered in memory, so each source costs one tested write. They
        // carry no names or sizes, so their order and widths must match what the reader expects.
        std::vector<juce::uint8> entry;
        archive::ByteWriter b (entry);
        b.string (id);
        b.f64 ((double) s.handTrim);
        b.u8 (s.trackOff ? 1 : 0);
        b.i64 (s.groupSetting);
        b.u8 (s.manualReference ? 1 : 0);
        b.i64 (s.handPolarity);
        b.u8 (s.alignLR ? 1 : 0);
        b.i64 (archive::packSettings (s));
        b.u8 (s.removedFromWindow ? 1 : 0);
        if (! w.bytes (entry))
            return refusedAt ("the settings of '" + id + "'");
    }

    // Analysis cache: records copied out under each lock, never both at once.
    std::vector<CacheObj> objs;
    std::vector<archive::CachePair> pairs;
    {
        const ArchiveHold sl (engine.stateLock);
        // Keys already stored from the engine's current objects. An object cache record with the
        // same key is left out below, so the current object's values win.
        std::set<AlignmentEngine::ObjectKey> seen;
        for (const auto& [region, o] : engine.objects)
        {
            // The key is not marked as seen either, so a cached record for the same range is still
            // stored.
            if (! o.analysed)
                continue;
            CacheObj c;
            c.sourceId = o.sourceId.toStdString();
            c.sourceStart = o.sourceStart;
            c.sourceEnd = o.sourceEnd;
            c.contentHash = o.contentHash;
            c.channels = o.channels;
            c.lr = c.loadLr = o.loadLr;
            c.stereo = o.lrStereoByte != 0;
            c.multichannelMidSide = o.lrMidSideByte != 0;
            // Has to precede the move below, which takes the source id out of c.
            seen.insert ({ c.sourceId, c.sourceStart, c.sourceEnd });
            objs.push_back (std::move (c));
        }
        for (const auto& [key, c] : engine.objectCache)
            if (seen.count (key) == 0)
                objs.push_back (c);
    }
    copyInChunks (engine.cacheLock, engine.fullPairCache, [&pairs] (const FullPairKey& k, const CacheEntry& e)
                  { pairs.push_back ({ std::get<0> (k), std::get<1> (k), std::get<2> (k), std::get<3> (k), e }); });
    // Coarse keys have three parts. The fixed fourth value lets them share one list with the full
    // pairs.
    copyInChunks (engine.cacheLock, engine.coarsePairCache, [&pairs] (const PairKey& k, const CacheEntry& e)
                  { pairs.push_back ({ std::get<0> (k), std::get<1> (k), std::get<2> (k), archive::kCoarseWindowKey, e }); });
    // Built whole in memory because its size is written ahead of its bytes.
    const auto cache = archive::buildCacheBlock (objs, pairs, (size_t) archive::kMaxCacheBlockBytes);
    objs.clear();
    pairs.clear();
    if (cache.leftOut > 0)
        log ("archive: " + juce::String (cache.leftOut)
             + " cached record(s) left out to keep the analysis cache within its limits -> measured again after loading");
    w.beginPart (archive::kCachePart);
    if (! w.i64 ((juce::int64) cache.bytes.size()) || ! w.bytes (cache.bytes))
        return refusedAt ("the analysis cache (" + juce::String ((juce::int64) cache.bytes.size()) + " bytes)");
    log ("archive: stored analysis cache: " + juce::String (cache.objects) + " object(s), " + juce::String (cache.pairs)
         + " pair(s), " + juce::String ((juce::int64) cache.bytes.size()) + " bytes");

    // The enum value is the index into the tag table. When a count is wrong, the reader looks for
    // the tag at the next index to find where the section ends, so sections are written in enum
    // order and an empty one still gets its tag.
    const auto tag = [&w] (Section s)
    {
        w.beginPart (archive::kSectionTags[(size_t) s]);
        return w.i64 (archive::kSectionTags[(size_t) s]);
    };
    // The count goes out before the entries, so entry must write exactly one whole entry for each
    // index from 0 to n - 1. A caller has to return on false, or later sections would follow a cut
    // one.
    const auto countBased = [&] (Section s, juce::int64 n, const std::function<bool (juce::int64)>& entry)
    {
        if (! tag (s) || ! w.i64 (n))
            return refusedAt (archive::sectionName (s));
        for (juce::int64 i = 0; i < n; ++i)
            if (! entry (i))
                return refusedAt (juce::String (archive::sectionName (s)) + " entry " + juce::String (i));
        return true;
    };
    // An empty payload is valid: the reader takes size 0 as nothing to import and goes on to the
    // next tag.
    const auto sized = [&] (Section s, const std::vector<juce::uint8>& payload)
    {
        if (! tag (s) || ! w.i64 ((juce::int64) payload.size()) || ! w.bytes (payload))
            return refusedAt (juce::String (archive::sectionName (s)) + " (" + juce::String ((juce::int64) payload.size())
                              + " bytes)");
        return true;
    };
    // Sources past the cap keep their settings entry but get none in the three per-source
    // sections. A larger count would make the reader stop after the entries it accepts and lose
    // every later section.
    const auto perSource = sectionCount (sources.size());

    if (! countBased (Section::lowerEdges, perSource,
                      [&] (juce::int64 i)
                      {
                          const auto& e = sources[(size_t) i];
                          return w.string (e.id) && w.f64 (e.settings.lowerEdge) && w.f64 (e.settings.lrLowerEdge);
                      }))
        return false;

    // The export is given the reader's own limit, because a larger payload would be skipped whole
    // on restore.
    if (! sized (Section::thumbnails, engine.exportEnv ((size_t) archive::kMaxThumbPayloadBytes)))
        return false;

    if (! countBased (Section::colours, perSource,
                      [&] (juce::int64 i)
                      {
                          const auto& e = sources[(size_t) i];
                          return w.string (e.id) && w.i64 ((juce::int64) e.settings.colour);
                      }))
        return false;

    // Older live results are only read; they are measured again from the saved heard time.
    if (! countBased (Section::liveResults, 0, [] (juce::int64) { return true; }))
        return false;

    std::vector<std::pair<juce::String, std::vector<juce::uint8>>> snaps;
    engine.visitSnapArchive (
        [&snaps] (const juce::String& id, const SnapRec& r)
        {
            std::vector<juce::uint8> rec;
            araLive::appendI64 (rec, juce::jlimit (0, 2, r.kind));
            // Bit 0 marks a stored live result, bit 1 stored attacks: both give 3, attacks alone
            // 2. On restore, a kind whose bit is missing falls back to 0.
            araLive::appendI64 (rec, (r.liveStored ? 1 : 0) | (r.attacksStored ? 2 : 0));
            // A copy, so that cutting the spans to the limit shortens only the archived mask, not
            // the engine's.
            auto heard = r.heard;
            if (heard.spans.size() > (size_t) araLive::kMaxStoredSpans)
                heard.spans.resize ((size_t) araLive::kMaxStoredSpans);
            araLive::writeMask (rec, heard);
            snaps.emplace_back (id, std::move (rec));
        });
    // The size ahead of each record lets the reader take it whole, so a damaged mask costs that
    // one result and not those after it.
    if (! countBased (Section::storedResults, sectionCount (snaps.size()),
                      [&] (juce::int64 i)
                      {
                          const auto& [id, rec] = snaps[(size_t) i];
                          return w.string (id) && w.i64 ((juce::int64) rec.size()) && w.bytes (rec);
                      }))
        return false;

    std::vector<SavedObjTrim> trims;
    engine.visitObjTrims ([&trims] (const SavedObjTrim& t) { trims.push_back (t); });
    if (! countBased (Section::objectTrims, sectionCount (trims.size()),
                      [&] (juce::int64 i)
                      {
                          const auto& t = trims[(size_t) i];
                          return w.string (juce::String::fromUTF8 (t.sourceId.c_str())) && w.i64 (t.start) && w.i64 (t.end)
                                 && w.f64 ((double) t.trim);
                      }))
        return false;

    struct Link
    {
        juce::String id;
        int band;
        juce::String partner;
    };
    std::vector<Link> links;
    engine.visitLinkArchive ([&links] (const juce::String& id, int band, const juce::String& partner)
                             { links.push_back ({ id, band, partner }); });
    // The band is written as it stands; the reader limits it to 0 to 2.
    if (! countBased (Section::links, sectionCount (links.size()),
                      [&] (juce::int64 i)
                      {
                          const auto& l = links[(size_t) i];
                          return w.string (l.id) && w.i64 (l.band) && w.string (l.partner);
                      }))
        return false;

    int measurements = 0;
    const auto meas = engine.exportMeas ((size_t) archive::kMaxMeasurePayloadBytes, measurements);
    if (! sized (Section::measurements, meas))
        return false;
    log ("archive: stored " + juce::String (measurements) + " spectral measurement(s), " + juce::String ((juce::int64) meas.size())
         + " bytes");

    // Empty names are written too; on restore they are handed to the engine but not counted in the
    // log.
    if (! countBased (Section::groupNames, perSource,
                      [&] (juce::int64 i)
                      {
                          const auto& e = sources[(size_t) i];
                          return w.string (e.id) && w.string (e.settings.groupName);
                      }))
        return false;

    // The parts are closed before the checks are written, since the checks are made from the
    // finished list.
    const auto parts = w.endParts();
    if (! archive::writeChecks (w, parts))
        return refusedAt ("the section checks");
    return true;
}
} // namespace ksm
