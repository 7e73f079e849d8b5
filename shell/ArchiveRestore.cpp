// The restore of the document archive. The bytes come from a project file and are
// read as hostile: every count and size is checked against the bytes left before
// anything is allocated, each section is read whole into a staging list and only
// then handed to the engine, and a damaged part logs one line and costs only itself
// (and, where its frame is lost, what follows it).
#include "shell/ArchiveRestore.h"

#include "engine/ArchiveHold.h"
#include "engine/LiveArchive.h"
#include "shell/ArchiveCacheBlock.h"
#include "shell/ArchiveFormat.h"
#include "shell/ArchiveStream.h"
#include "base/Log.h"

#include <optional>

namespace ksm
{
namespace
{
    using archive::Section;

    const juce::String& dash()
    {
        static const juce::String d (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));
        return d;
    }

    juce::String ru (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); }

    /** Smallest entry of each count-based section, in bytes. */
    juce::int64 minEntryBytes (Section s) noexcept
    {
        switch (s)
        {
            case Section::lowerEdges:    return 1 + 8 + 8;
            case Section::colours:       return 1 + 8;
            case Section::liveResults:   return 1 + 8;
            case Section::storedResults: return 1 + 8 + archive::kMinSnapRecordBytes;
            case Section::objectTrims:   return 1 + 8 + 8 + 8;
            case Section::links:         return 1 + 8 + 1;
            case Section::groupNames:    return 1 + 1;
            default:                     return 1;
        }
    }

    /** How one section's reading ended. */
    enum class Outcome
    {
        read,      // whole; the chain goes on
        lastRead,  // whole, but its frame leaves the chain no next tag to find
        damaged,   // nothing of it used; the chain ends
        refused    // the host refused a read; the restore ends
    };

    /** One settings entry as read, before it goes to the engine. */
    struct SettingsEntry
    {
        juce::String id;
        TrackSettings settings;
        /** The stored L/R flag, for the log line only: the setting always restores on. */
        bool storedAlignLR = false;
        /** The stored group choice when it is none the window can make; it reads as automatic. */
        std::optional<juce::int32> badGroup;
    };

    /** Reads the nine fields of one per-source entry; false when the archive ends inside it. */
    bool readSettingsEntry (archive::StreamReader& r, SettingsEntry& out)
    {
        r.clearShort();
        out.id = r.string();
        const auto trim = r.f64();
        auto& s = out.settings;
        s = TrackSettings {};
        s.trackOff = r.boolean();
        // Narrowed as it was written, a 32-bit value; then held to the choices the window makes.
        const auto group = (juce::int32) r.i64();
        if (group >= -2 && group <= archive::kMaxGroupSetting)
            s.groupSetting = (int) group;
        else
            out.badGroup = group;
        s.manualReference = r.boolean();
        s.handPolarity = (int) (juce::int32) r.i64();
        out.storedAlignLR = r.boolean();
        const auto word = r.i64();
        s.removedFromWindow = r.boolean();
        if (r.isShort())
            return false;

        const auto u = archive::unpackSettings (word);
        s.handTrim = u.trimValid ? archive::clampTrim (trim) : 0.0f;
        s.lrReference = u.lrReference;
        s.midSideOverride = u.midSideOverride;
        s.lrPolarityOption = u.lrPolarityOption;
        s.spectralLimit = u.spectralLimit;
        s.lrSpectralLimit = u.lrSpectralLimit;
        s.midSideDetection = u.midSideDetection;
        s.spectralOff = u.spectralOff;
        return true;
    }

    juce::String settingLine (const SettingsEntry& e)
    {
        const auto& s = e.settings;
        auto line = "archive: track setting '" + e.id + "': " + ru ("\xd0\xa1\xd0\xbf\xd0\xb5\xd0\xba\xd1\x82\xd1\x80 ")
                    + juce::String (s.spectralLimit) + " L/R " + juce::String (s.lrSpectralLimit);
        if (s.spectralOff)
            line << " [" << ru ("\xd0\xa1\xd0\xbf\xd0\xb5\xd0\xba\xd1\x82\xd1\x80") << " lamp OFF]";
        if (s.midSideOverride)
            line << " [user: " << ru ("\xd0\xad\xd1\x82\xd0\xbe") << " M/S]";
        if (s.midSideDetection)
            line << " [user: " << ru ("\xd0\xbd\xd0\xb5") << " M/S]";
        if (s.trackOff)
            line << " [" << ru ("\xd0\x91\xd0\xb0\xd0\xb9\xd0\xbf\xd0\xb0\xd1\x81") << "]";
        if (s.removedFromWindow)
            line << " [hidden]";
        if (e.storedAlignLR)
            line << " [align L/R]";
        line << " lrRef " << juce::String (s.lrReference);
        if (s.handTrim != 0.0f)
            line << " [manual trim " << juce::String ((double) s.handTrim, 2) << " smp restored]";
        return line;
    }
    bool restoreCacheBlock (AlignmentEngine& engine, archive::StreamReader& r)
{
    r.clearShort();
    const auto size = r.i64();
    if (r.refused() || size <= 0)
    {
        log ("archive: analysis cache block empty/unreadable (size " + juce::String (size) + ")");
        return ! r.refused();
    }
    const auto ignored = [] { log ("archive: analysis cache ignored (other version / damaged) -> objects will be analysed"); };
    if (size > r.left())
    {
        log ("archive: analysis cache block cut (size " + juce::String (size) + ", " + juce::String (r.left())
             + " byte(s) left)" + dash() + "ignored, objects will be analysed");
        r.skip (r.left());
        return true;
    }
    if (size > archive::kMaxCacheBlockBytes)
    {
        r.skip (size);
        ignored();
        return true;
    }
    std::vector<juce::uint8> block;
    if (! r.block (size, block))
    {
        if (r.refused())
        {
            log ("archive: analysis cache block unreadable (READ FAILED)");
            return false;
        }
        ignored();
        return true;
    }
    auto parsed = archive::parseCacheBlock (block.data(), block.size());
    block = {};
    if (! parsed.intact)
    {
        ignored();
        return true;
    }
    {
        const ArchiveHold sl (engine.stateLock);
        for (auto& o : parsed.objects)
        {
            AlignmentEngine::ObjectKey key { o.sourceId, o.sourceStart, o.sourceEnd };
            engine.objectCache[key] = std::move (o);
        }
    }
    {
        const ArchiveHold cl (engine.cacheLock);
        for (auto& p : parsed.pairs)
        {
            if (p.windowKey == archive::kCoarseWindowKey)
                engine.coarsePairCache[{ p.hashA, p.hashB, p.offset }] = std::move (p.entry);
            else
                engine.fullPairCache[{ p.hashA, p.hashB, p.offset, p.windowKey }] = std::move (p.entry);
        }
    }
    if (parsed.notFinite > 0)
        log ("archive: analysis cache: " + juce::String (parsed.notFinite)
             + " stored record(s) with a number that is not finite dropped -> measured again");
    log ("archive: restored analysis cache: " + juce::String ((int) parsed.objects.size()) + " object(s), "
         + juce::String ((int) parsed.pairs.size()) + " pair(s)" + dash()
         + "hint only until sample access is verified; missing sources must not block new ones");
    return true;
}

    /** One entry of a count-based section; each section uses the fields it carries. */
    struct Staged
    {
        juce::String id, text;
        juce::int64 a = 0, b = 0;
        double x = 0.0, y = 0.0;
        std::vector<juce::uint8> record;
    };

    /** A whole section's entries, held until every one has been read. They are kept in
        the section's own byte form, only the fields it carries, so that staging costs
        about the bytes read: decoded, the smallest entries (two bytes) would each take
        a record of 80 bytes, and a section may hold 100,000 of them. */
    class StagedEntries
    {
    public:
        explicit StagedEntries (Section section) noexcept : s (section) {}

        void add (const Staged& e)
        {
            archive::ByteWriter w (bytes);
            w.string (e.id);
            switch (s)
            {
                case Section::lowerEdges:    w.f64 (e.x), w.f64 (e.y); break;
                case Section::colours:       w.i64 (e.a); break;
                case Section::liveResults:
                case Section::storedResults:
                    w.i64 ((juce::int64) e.record.size()), w.bytes (e.record.data(), e.record.size());
                    break;
                case Section::objectTrims:   w.i64 (e.a), w.i64 (e.b), w.f64 (e.x); break;
                case Section::links:         w.i64 (e.a), w.string (e.text); break;
                case Section::groupNames:    w.string (e.text); break;
                default:                     break;
            }
            ++count;
        }

        size_t size() const noexcept { return count; }

        /** Decodes the entries in the order they were added. */
        class Iterator
        {
        public:
            Iterator (const StagedEntries& owner, size_t index)
                : st (owner), i (index), c (owner.bytes.data(), owner.bytes.data() + owner.bytes.size())
            {
                if (i < st.count)
                    decode();
            }
            const Staged& operator*() const noexcept { return e; }
            Iterator& operator++()
            {
                if (++i < st.count)
                    decode();
                return *this;
            }
            bool operator!= (const Iterator& other) const noexcept { return i != other.i; }

        private:
            void decode()
            {
                e = Staged {};
                c.string (e.id);
                switch (st.s)
                {
                    case Section::lowerEdges:    c.f64 (e.x), c.f64 (e.y); break;
                    case Section::colours:       c.i64 (e.a); break;
                    case Section::liveResults:
                    case Section::storedResults:
                    {
                        juce::int64 n = 0;
                        c.i64 (n);
                        const auto take = (size_t) juce::jlimit<juce::int64> (0, (juce::int64) c.left(), n);
                        e.record.assign (c.position(), c.position() + take);
                        c.skip (take);
                        break;
                    }
                    case Section::objectTrims:   c.i64 (e.a), c.i64 (e.b), c.f64 (e.x); break;
                    case Section::links:         c.i64 (e.a), c.string (e.text); break;
                    case Section::groupNames:    c.string (e.text); break;
                    default:                     break;
                }
            }

            const StagedEntries& st;
            size_t i;
            archive::ByteCursor c;
            Staged e;
        };

        Iterator begin() const { return { *this, 0 }; }
        Iterator end() const { return { *this, count }; }

    private:
        Section s;
        std::vector<juce::uint8> bytes;
        size_t count = 0;
    };

    /** Reads one section after its tag, stages it whole and then hands it to the engine. */
    Outcome restoreSection (AlignmentEngine& engine, archive::StreamReader& r, Section s)
    {
        const juce::String name (archive::sectionName (s));
        const auto damaged = [&] (const juce::String& why)
        {
            log ("archive: " + name + " damaged (" + why + ")" + dash() + "nothing of it restored, nothing after it read");
            return Outcome::damaged;
        };
        const auto refused = [&]
        {
            log ("archive: " + name + ": read refused by the host -> restore ends");
            return Outcome::refused;
        };

        r.clearShort();
        const auto n = r.i64();
        if (r.refused())
            return refused();
        if (r.isShort())
            return damaged ("cut count");

        if (s == Section::thumbnails || s == Section::measurements)
        {
            const auto limit = s == Section::thumbnails ? archive::kMaxThumbPayloadBytes : archive::kMaxMeasurePayloadBytes;
            if (n <= 0)
                return n == 0 ? Outcome::read : damaged ("size " + juce::String (n));
            if (n > r.left())
                return damaged ("size " + juce::String (n) + ", " + juce::String (r.left()) + " byte(s) left");
            if (n > limit)
            {
                // Its frame is whole, so the sections after it can still be found.
                r.skip (n);
                log ("archive: " + name + " payload of " + juce::String (n) + " bytes is above its limit" + dash()
                     + "skipped, the sections after it are read");
                return Outcome::read;
            }
            std::vector<juce::uint8> payload;
            if (! r.block (n, payload))
                return r.refused() ? refused() : damaged ("cut payload");
            if (s == Section::thumbnails)
                engine.importEnv (payload.data(), payload.size());
            else
                engine.importMeas (payload.data(), payload.size());
            return Outcome::read;
        }

        if (n < 0 || n > r.left() / minEntryBytes (s))
            return damaged ("count " + juce::String (n) + ", " + juce::String (r.left()) + " byte(s) left");
        const auto take = std::min (n, archive::kMaxSectionEntries);

        StagedEntries staged (s);
        for (juce::int64 i = 0; i < take; ++i)
        {
            Staged e;
            e.id = r.string();
            switch (s)
            {
                case Section::lowerEdges:
                    e.x = r.f64();
                    e.y = r.f64();
                    break;
                case Section::colours:
                    e.a = r.i64();
                    break;
                case Section::liveResults:
                case Section::storedResults:
                {
                    e.a = r.i64();
                    const bool live = s == Section::liveResults;
                    const auto lo = live ? 0 : archive::kMinSnapRecordBytes;
                    const auto hi = live ? archive::kMaxLiveRecordBytes : archive::kMaxSnapRecordBytes;
                    if (r.refused())
                        return refused();
                    if (r.isShort() || e.a < lo || e.a > hi || e.a > r.left())
                        return damaged ("entry " + juce::String (i) + ": record of " + juce::String (e.a) + " bytes");
                    r.block (e.a, e.record);
                    break;
                }
                case Section::objectTrims:
                    e.a = r.i64();
                    e.b = r.i64();
                    e.x = r.f64();
                    break;
                case Section::links:
                    e.a = r.i64();
                    e.text = r.string();
                    break;
                case Section::groupNames:
                    e.text = r.string();
                    break;
                default:
                    break;
            }
            if (r.refused())
                return refused();
            if (r.isShort())
                return damaged ("cut inside entry " + juce::String (i));
            staged.add (e);
        }

        int counted = 0;
        switch (s)
        {
            case Section::lowerEdges:
            {
                const ArchiveHold sl (engine.stateLock);
                for (const auto& e : staged)
                {
                    const auto lo = archive::clampEdge (e.x), lr = archive::clampEdge (e.y);
                    counted += (lo > 0.0f || lr > 0.0f) ? 1 : 0;
                    if (const auto it = engine.savedSettings.find (e.id); it != engine.savedSettings.end())
                    {
                        it->second.lowerEdge = lo;
                        it->second.lrLowerEdge = lr;
                    }
                }
                log ("archive: spectral lower edges restored (" + juce::String (counted) + " source(s) with a lower edge)");
                break;
            }
            case Section::colours:
                for (const auto& e : staged)
                {
                    const auto colour = (juce::uint32) ((juce::uint64) e.a & 0xFFFFFFFFu);
                    engine.restoreColour (e.id, colour);
                    counted += colour != 0 ? 1 : 0;
                }
                log ("archive: track colours restored (" + juce::String (counted) + " source(s) with a user colour)");
                break;
            case Section::liveResults:
            {
                int rejected = 0;
                for (const auto& e : staged)
                {
                    araLive::FrozenBlob blob;
                    const auto* p = e.record.data();
                    if (! araLive::readBlob (p, e.record.data() + e.record.size(), blob))
                    {
                        ++rejected;
                        continue;
                    }
                    engine.restoreLive (e.id, blob);
                    counted += (blob.flagA || blob.flagB) ? 1 : 0;
                }
                if (rejected > 0)
                    log ("archive: KSMLIV01: " + juce::String (rejected) + " damaged live result(s) skipped");
                log ("archive: live-in-ara restored (" + juce::String (counted) + " source(s) in live mode)");
                break;
            }
            case Section::storedResults:
            {
                int rejected = 0;
                for (const auto& e : staged)
                {
                    archive::ByteCursor c (e.record.data(), e.record.data() + e.record.size());
                    juce::int64 kind = 0, flags = 0;
                    c.i64 (kind);
                    c.i64 (flags);
                    SnapRec snap;
                    const auto* p = c.position();
                    if (! araLive::readMask (p, c.end(), snap.heard))
                    {
                        ++rejected;
                        continue;
                    }
                    // Once, here: whatever order a project holds its spans in, the masks are kept merged.
                    snap.heard.normalise();
                    snap.liveStored = (flags & 1) != 0;
                    snap.attacksStored = (flags & 2) != 0;
                    snap.kind = (int) juce::jlimit<juce::int64> (0, 2, kind);
                    if ((snap.kind == 1 && ! snap.liveStored) || (snap.kind == 2 && ! snap.attacksStored))
                        snap.kind = 0;
                    engine.restoreSnap (e.id, snap);
                    ++counted;
                }
                if (rejected > 0)
                    log ("archive: KSMSNP01: " + juce::String (rejected) + " stored result(s) with a damaged heard mask skipped");
                log ("archive: stored results restored for " + juce::String (counted) + " source(s)");
                break;
            }
            case Section::objectTrims:
            {
                std::vector<SavedObjTrim> trims;
                trims.reserve (staged.size());
                for (const auto& e : staged)
                    trims.push_back ({ e.id.toStdString(), e.a, e.b, archive::clampTrim (e.x) });
                log ("archive: hand trims of single objects restored (" + juce::String ((int) trims.size()) + ")");
                engine.restoreObjTrims (std::move (trims));
                break;
            }
            case Section::links:
                for (const auto& e : staged)
                {
                    engine.restoreBand (e.id, (int) juce::jlimit<juce::int64> (0, 2, e.a), e.text);
                    ++counted;
                }
                log ("archive: hand alignment band / link restored for " + juce::String (counted) + " source(s)");
                break;
            case Section::groupNames:
                for (const auto& e : staged)
                {
                    engine.restoreGroupName (e.id, e.text);
                    counted += e.text.isNotEmpty() ? 1 : 0;
                }
                log ("archive: group names restored (" + juce::String (counted) + " source(s))");
                break;
            default:
                break;
        }

        if (take < n)
        {
            log ("archive: " + name + " holds " + juce::String (n) + " entries; the first " + juce::String (take)
                 + " restored" + dash() + "nothing after them read");
            return Outcome::lastRead;
        }
        return Outcome::read;
    }
} // namespace

bool restoreDocumentArchive (AlignmentEngine& engine, kplat::ara::ARAInputStream& input)
{
    archive::StreamReader r (input);
    const auto total = r.total();

    // 1. Per-source settings: never more entries than the bytes left could hold.
    const auto claimed = r.i64();
    const auto room = r.left() / archive::kMinSettingsEntryBytes;
    const auto wanted = claimed < 0 ? 0 : std::min (claimed, room);
    juce::int64 restored = 0;
    bool cut = false;
    for (juce::int64 i = 0; i < wanted && ! r.refused(); ++i)
    {
        SettingsEntry e;
        if (! readSettingsEntry (r, e))
        {
            cut = true;
            break;
        }
        log (settingLine (e));
        if (e.badGroup.has_value())
            log ("archive: '" + e.id + "' group choice " + juce::String ((int) *e.badGroup) + " is out of range -> automatic grouping");

        auto& s = e.settings;
        if (s.spectralLimit <= 0 && s.lrSpectralLimit <= 0)
        {
            log ("archive: '" + e.id + "' had spectrum values 0/0 (old slider) -> auto, lamp off (sound as before)");
            s.spectralLimit = s.lrSpectralLimit = 101;
            s.spectralOff = true;
        }
        else if (s.spectralLimit <= 0 || s.lrSpectralLimit <= 0)
        {
            log ("archive: '" + e.id + "' keeps an old spectrum 0 on " + juce::String (s.spectralLimit <= 0 ? "cross" : "L/R")
                 + " -> measured and shown, not applied (sound as before)");
        }
        {
            const ArchiveHold sl (engine.stateLock);
            engine.savedSettings[e.id] = s;
        }
        ++restored;
    }
    if (! r.refused() && (cut || claimed != restored))
        log ("archive: source settings damaged (count " + juce::String (claimed) + ", " + juce::String (restored)
             + " whole entr" + (restored == 1 ? "y" : "ies") + " read) -> the rest of the archive is not trusted");

    auto summary = "archive: restore " + juce::String (restored) + " source setting(s), " + juce::String (r.left())
                   + " byte(s) left of " + juce::String (total);
    if (r.refused())
    {
        log (summary + " (READ FAILED)");
        return false;
    }
    if (r.left() == 0)
    {
        log (summary + " -> no analysis cache in this archive (saved by an older build or before analysis)");
        return true;
    }
    log (summary);
    // A settings block that does not end where its count says leaves no frame to go on from.
    if (cut || claimed != restored)
        return true;

    // 2. Analysis cache.
    if (! restoreCacheBlock (engine, r))
        return false;

    // 3. The section chain.
    for (int i = 0; i < (int) Section::count; ++i)
    {
        const auto s = (Section) i;
        if (r.refused())
            return false;
        if (r.left() == 0)
            return true;
        r.clearShort();
        const auto tag = r.i64();
        if (r.refused())
        {
            log (juce::String ("archive: read refused by the host before ") + archive::sectionName (s) + " -> restore ends");
            return false;
        }
        if (r.isShort() || tag != archive::kSectionTags[(size_t) i])
        {
            log (juce::String ("archive: section chain ends before ") + archive::sectionName (s)
                 + " (other or cut tag) -> nothing after it restored");
            return true;
        }
        const auto outcome = restoreSection (engine, r, s);
        if (outcome == Outcome::refused)
            return false;
        if (outcome != Outcome::read)
            return true;
    }
    return true;
}

} // namespace ksm
