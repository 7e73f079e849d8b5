// The tagged sections of the document archive after the analysis cache. Each is read
// as hostile bytes: every count is checked against the bytes left before anything is
// staged, an entry is used only once it was read whole, and damage costs its section
// only what lies after it.
#include "shell/ArchiveSections.h"

#include "engine/AlignmentEngine.h"
#include "engine/ArchiveBytes.h"
#include "engine/ArchiveHold.h"
#include "engine/LiveArchive.h"
#include "base/Log.h"

#include <algorithm>
#include <optional>

namespace ksm::archive
{
const juce::String& logDash()
{
    static const juce::String d (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));
    return d;
}

namespace
{
    /** Smallest entry of each count-based section, in bytes. */
    juce::int64 minEntryBytes (Section s) noexcept
    {
        switch (s)
        {
            case Section::lowerEdges:    return 1 + 8 + 8;
            case Section::colours:       return 1 + 8;
            case Section::liveResults:   return 1 + 8;
            case Section::storedResults: return 1 + 8 + kMinSnapRecordBytes;
            case Section::objectTrims:   return 1 + 8 + 8 + 8;
            case Section::links:         return 1 + 8 + 1;
            case Section::groupNames:    return 1 + 1;
            default:                     return 1;
        }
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
            ByteWriter w (bytes);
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
        /** Only the first k entries are handed on (those after them stay unused). */
        void keepFirst (size_t k) noexcept { count = std::min (count, k); }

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
            ByteCursor c;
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

    juce::String entries (juce::int64 n) { return juce::String (n) + (n == 1 ? " entry" : " entries"); }

    /** Hands the staged entries to the engine and logs the section's line. */
    void applyStaged (AlignmentEngine& engine, Section s, const StagedEntries& staged)
    {
        int counted = 0;
        switch (s)
        {
            case Section::lowerEdges:
            {
                const ArchiveHold sl (engine.stateLock);
                for (const auto& e : staged)
                {
                    const auto lo = clampEdge (e.x), lr = clampEdge (e.y);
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
                    ByteCursor c (e.record.data(), e.record.data() + e.record.size());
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
                    trims.push_back ({ e.id.toStdString(), e.a, e.b, clampTrim (e.x) });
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
    }

    /** A payload framed by its size: thumbnails or spectral measurements. */
    Outcome restorePayload (AlignmentEngine& engine, StreamReader& r, Section s, juce::int64 n)
    {
        const juce::String name (sectionName (s));
        const auto limit = s == Section::thumbnails ? kMaxThumbPayloadBytes : kMaxMeasurePayloadBytes;
        if (n == 0)
            return Outcome::read;
        if (n < 0)
        {
            // Nothing of a payload was written after a size that is no size; the next tag follows.
            log ("archive: " + name + " payload size " + juce::String (n) + " is not a size" + logDash()
                 + "nothing of it read, the sections after it are read");
            return Outcome::read;
        }
        if (n > r.left())
        {
            log ("archive: " + name + " damaged (size " + juce::String (n) + ", " + juce::String (r.left())
                 + " byte(s) left)" + logDash() + "nothing of it restored, nothing after it read");
            return Outcome::damaged;
        }
        if (n > limit)
        {
            // Its frame is whole, so the sections after it can still be found.
            r.skip (n);
            log ("archive: " + name + " payload of " + juce::String (n) + " bytes is above its limit" + logDash()
                 + "skipped, the sections after it are read");
            return Outcome::read;
        }
        std::vector<juce::uint8> payload;
        if (! r.block (n, payload))
        {
            if (r.refused())
            {
                log ("archive: " + name + ": read refused by the host -> restore ends");
                return Outcome::refused;
            }
            log ("archive: " + name + " damaged (cut payload)" + logDash() + "nothing of it restored, nothing after it read");
            return Outcome::damaged;
        }
        if (s == Section::thumbnails)
            engine.importEnv (payload.data(), payload.size());
        else
            engine.importMeas (payload.data(), payload.size());
        return Outcome::read;
    }

    /** Reads one entry of a count-based section; a non-empty reason when it is damaged. */
    juce::String readEntry (StreamReader& r, Section s, juce::int64 i, Staged& e)
    {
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
                const auto lo = live ? 0 : kMinSnapRecordBytes;
                const auto hi = live ? kMaxLiveRecordBytes : kMaxSnapRecordBytes;
                if (r.refused())
                    return {};
                if (r.isShort())
                    return "cut inside entry " + juce::String (i);
                if (e.a < lo || e.a > hi || e.a > r.left())
                    return "entry " + juce::String (i) + ": record of " + juce::String (e.a) + " bytes";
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
        if (! r.refused() && r.isShort())
            return "cut inside entry " + juce::String (i);
        return {};
    }
} // namespace

Outcome restoreSection (AlignmentEngine& engine, StreamReader& r, Section s)
{
    const juce::String name (sectionName (s));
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
    {
        log ("archive: " + name + " damaged (cut count)" + logDash() + "nothing of it restored, nothing after it read");
        return Outcome::damaged;
    }
    if (s == Section::thumbnails || s == Section::measurements)
        return restorePayload (engine, r, s, n);

    // A count the bytes left cannot hold is damage; the entries present are still read,
    // as far as the next section's tag when one stands at an entry's start.
    const auto room = r.left() / minEntryBytes (s);
    const bool plausible = n >= 0 && n <= room;
    const auto limit = std::min (plausible ? n : room, kMaxSectionEntries);
    const auto nextIndex = (size_t) s + 1;
    const bool hasNext = nextIndex < kSectionTags.size();
    const auto next = hasNext ? kSectionTags[nextIndex] : 0;
    std::optional<std::pair<juce::int64, juce::int64>> tagAt; // entries before it, and where it stands
    juce::String damage = plausible ? juce::String()
                                    : "count " + juce::String (n) + ", " + juce::String (r.left()) + " byte(s) left";

    StagedEntries staged (s);
    for (juce::int64 i = 0; i < limit; ++i)
    {
        if (hasNext && ! tagAt.has_value() && r.at (next))
        {
            tagAt = std::make_pair (i, r.position());
            if (! plausible)
                break;
        }
        if (r.refused())
            break;
        r.clearShort();
        Staged e;
        const auto why = readEntry (r, s, i, e);
        if (r.refused())
            break;
        if (why.isNotEmpty())
        {
            damage = why;
            break;
        }
        staged.add (e);
    }
    if (r.refused())
    {
        // What was read whole before the refusal stays restored.
        applyStaged (engine, s, staged);
        return refused();
    }

    const bool whole = damage.isEmpty() && (juce::int64) staged.size() == n;
    if (whole && (! tagAt.has_value() || ! hasNext || r.left() == 0 || r.at (next)))
    {
        // A tag that does not follow a whole section is the chain's to report.
        applyStaged (engine, s, staged);
        return Outcome::read;
    }
    if (tagAt.has_value())
    {
        // The section ends where the next one begins: its count was wrong, its entries are not.
        staged.keepFirst ((size_t) tagAt->first);
        applyStaged (engine, s, staged);
        r.seek (tagAt->second);
        log ("archive: " + name + " damaged (" + (damage.isNotEmpty() ? damage : "count " + juce::String (n)) + "): the "
             + entries (tagAt->first) + " before the next section restored" + logDash() + "the sections after it are read");
        return Outcome::read;
    }
    applyStaged (engine, s, staged);
    if (damage.isEmpty())
    {
        log ("archive: " + name + " holds " + juce::String (n) + " entries; the first " + juce::String (limit) + " restored"
             + logDash() + "nothing after them read");
        return Outcome::lastRead;
    }
    log ("archive: " + name + " damaged (" + damage + "): the " + entries ((juce::int64) staged.size())
         + " before the damage restored" + logDash() + "nothing after it read");
    return Outcome::damaged;
}
} // namespace ksm::archive
