// The restore of the document archive: the per-source settings, the analysis cache
// and the section chain. The bytes come from a project file and are read as hostile:
// every count and size is checked against the bytes left before anything is
// allocated, and a damaged part logs one line and costs only what its damage reaches
// (and, where its frame is lost, what follows it).
#include "shell/ArchiveRestore.h"

#include "engine/ArchiveHold.h"
#include "engine/LiveArchive.h"
#include "shell/ArchiveCacheBlock.h"
#include "shell/ArchiveChecks.h"
#include "shell/ArchiveFormat.h"
#include "shell/ArchiveSections.h"
#include "shell/ArchiveStream.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <optional>
#include <set>

namespace ksm
{
namespace
{
    using archive::Outcome;
    using archive::Section;

    juce::String ru (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); }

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

    /** Entries of a damaged settings block logged one by one; the rest share one line. */
    constexpr int kEntriesLoggedOfDamage = 5;

    /** Bytes of a per-source entry after its ID: the eight fixed fields. */
    constexpr size_t kSettingsFieldBytes = 8 + 1 + 8 + 1 + 8 + 1 + 8 + 1;

    /** Decodes one per-source entry that was read whole. */
    SettingsEntry decodeSettingsEntry (archive::ByteCursor& c)
    {
        SettingsEntry out;
        double trim = 0.0;
        juce::int64 group = 0, polarity = 0, word = 0;
        juce::uint8 off = 0, manual = 0, alignLR = 0, removed = 0;
        c.string (out.id);
        c.f64 (trim);
        c.u8 (off);
        c.i64 (group);
        c.u8 (manual);
        c.i64 (polarity);
        c.u8 (alignLR);
        c.i64 (word);
        c.u8 (removed);

        auto& s = out.settings;
        s.trackOff = off != 0;
        // Narrowed as it was written, a 32-bit value; then held to the choices the window makes.
        const auto g = (juce::int32) group;
        if (g >= -2 && g <= archive::kMaxGroupSetting)
            s.groupSetting = (int) g;
        else
            out.badGroup = g;
        s.manualReference = manual != 0;
        s.handPolarity = (int) (juce::int32) polarity;
        out.storedAlignLR = alignLR != 0;
        s.removedFromWindow = removed != 0;

        const auto u = archive::unpackSettings (word);
        s.handTrim = u.trimValid ? archive::clampTrim (trim) : 0.0f;
        s.lrReference = u.lrReference;
        s.midSideOverride = u.midSideOverride;
        s.lrPolarityOption = u.lrPolarityOption;
        s.spectralLimit = u.spectralLimit;
        s.lrSpectralLimit = u.lrSpectralLimit;
        s.midSideDetection = u.midSideDetection;
        s.spectralOff = u.spectralOff;
        return out;
    }

    /** The analysis-cache block begins at the position: a size a block may have and the block's
        magic. Nothing moves. */
    bool cacheBlockHere (archive::StreamReader& r)
    {
        juce::uint8 b[12];
        juce::int64 size = 0;
        juce::int32 magic = 0;
        archive::ByteCursor c (b, b + 12);
        return r.peek (b, 12) && c.i64 (size) && c.i32 (magic) && size >= 12 && size <= archive::kMaxCacheBlockBytes
               && magic == archive::kCacheMagic;
    }

    /** The per-source settings block as read: its entries' bytes, how many of them, and how
        its reading ended. */
    struct SettingsBlock
    {
        std::vector<juce::uint8> bytes;
        juce::int64 claimed = 0, entries = 0;
        /** The entries end where their count says, and the analysis cache (or the end) follows. */
        bool whole = false;
        /** The analysis cache was found after the entries: the rest of the archive can be read. */
        bool framed = false;
    };

    /** Frames the settings entries up to the analysis cache. A count that does not match the
        entries present costs nothing after them: the block ends where the cache block begins,
        and the entries before it that the count covers are restored. Without a cache block to
        find, the counted entries stand (and the cache step judges what follows them); without
        those, the entries read whole before the damage. */
    SettingsBlock readSettingsBlock (archive::StreamReader& r)
    {
        SettingsBlock b;
        b.claimed = r.i64();
        const auto room = r.left() / archive::kMinSettingsEntryBytes;
        std::optional<std::pair<size_t, juce::int64>> counted; // bytes and position after `claimed` entries
        for (juce::int64 i = 0; i <= room && ! r.refused(); ++i)
        {
            if (i == b.claimed)
                counted = std::make_pair (b.bytes.size(), r.position());
            // The archive may end after the counted entries or before them, not after more.
            if ((i <= b.claimed && r.left() == 0) || cacheBlockHere (r))
            {
                // Entries past the count only lead to the cache block; they are not restored.
                b.entries = i;
                if (i > b.claimed && counted.has_value())
                {
                    b.bytes.resize (counted->first);
                    b.entries = b.claimed;
                }
                b.framed = true;
                b.whole = i == b.claimed;
                return b;
            }
            if (r.refused() || i == room)
                break;
            const auto at = b.bytes.size();
            if (! r.appendString (b.bytes) || ! r.append (b.bytes, kSettingsFieldBytes))
            {
                b.bytes.resize (at);
                break;
            }
            // Past its count an entry must look like one, its four flags 0 or 1, as every
            // build writes them: else these are the bytes of what follows.
            const auto* fields = b.bytes.data() + b.bytes.size() - kSettingsFieldBytes;
            if (i >= b.claimed && (fields[8] > 1 || fields[17] > 1 || fields[26] > 1 || fields[35] > 1))
            {
                b.bytes.resize (at);
                break;
            }
            b.entries = i + 1;
        }
        if (! r.refused() && counted.has_value())
        {
            // The counted entries were all there; what follows them is not a cache block.
            b.bytes.resize (counted->first);
            b.entries = b.claimed;
            b.whole = b.framed = true;
            r.seek (counted->second);
        }
        return b;
    }

    juce::String settingLine (const SettingsEntry& e)
    {
        const auto& s = e.settings;
        auto line = "archive: track setting '" + logText (e.id) + "': " + ru ("\xd0\xa1\xd0\xbf\xd0\xb5\xd0\xba\xd1\x82\xd1\x80 ")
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

    /** Reads the analysis-cache block into the object and pair caches; false when the host refused a read. */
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
                 + " byte(s) left)" + archive::logDash() + "ignored, objects will be analysed");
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
             + juce::String ((int) parsed.pairs.size()) + " pair(s)" + archive::logDash()
             + "hint only until sample access is verified; missing sources must not block new ones");
        return true;
    }
    /** Where the restore found a part of the archive: its tag, first byte and size. */
    struct Found
    {
        juce::int64 tag, first, bytes;
    };

    /** The parts that hold measurements, which a failed check drops: the engine measures them again. */
    bool holdsMeasurements (juce::int64 tag) noexcept
    {
        using archive::kSectionTags;
        return tag == archive::kCachePart || tag == kSectionTags[(size_t) Section::thumbnails]
               || tag == kSectionTags[(size_t) Section::liveResults] || tag == kSectionTags[(size_t) Section::storedResults]
               || tag == kSectionTags[(size_t) Section::measurements];
    }

    juce::String partName (juce::int64 tag)
    {
        if (tag == archive::kSettingsPart)
            return "source settings";
        if (tag == archive::kCachePart)
            return "analysis cache";
        for (int i = 0; i < (int) Section::count; ++i)
            if (archive::kSectionTags[(size_t) i] == tag)
                return archive::sectionName ((Section) i);
        return "?";
    }

    /** How the chain's reading ended; when early, which part lost its frame and the index of
        the section reading can go on with, once it is found. */
    struct ChainEnd
    {
        enum Kind
        {
            whole,
            early,
            refused
        } kind = whole;
        juce::int64 blame = 0;
        int resume = 0;
    };

    /** Reads the section chain from section `from` on; the sections of measurements go to
        `held`, the others to the engine. Every part read whole is added to `found`. */
    ChainEnd readChain (AlignmentEngine& engine, AlignmentEngine& held, archive::StreamReader& r, std::vector<Found>& found,
                        int from)
    {
        for (int i = from; i < (int) Section::count; ++i)
        {
            const auto s = (Section) i;
            const auto before = found.empty() ? archive::kSettingsPart : found.back().tag;
            if (r.refused())
                return { ChainEnd::refused };
            if (r.left() == 0)
                return { ChainEnd::early, before, i };
            r.clearShort();
            const auto first = r.position();
            const auto tag = r.i64();
            if (r.refused())
            {
                log (juce::String ("archive: read refused by the host before ") + archive::sectionName (s) + " -> restore ends");
                return { ChainEnd::refused };
            }
            if (r.isShort() || tag != archive::kSectionTags[(size_t) i])
            {
                log (juce::String ("archive: section chain ends before ") + archive::sectionName (s)
                     + " (other or cut tag) -> nothing after it restored");
                return { ChainEnd::early, before, i };
            }
            const auto outcome = archive::restoreSection (holdsMeasurements (tag) ? held : engine, r, s);
            if (outcome == Outcome::refused)
                return { ChainEnd::refused };
            if (outcome != Outcome::read)
                return { ChainEnd::early, tag, i + 1 };
            found.push_back ({ tag, first, r.position() - first });
        }
        return {};
    }

    /** Compares the parts found with the section checks after the chain, with one line for
        each part that fails; the parts of measurements among them, to be dropped. An archive
        without checks (an older build's) is taken as read. */
    std::set<juce::int64> judgeParts (archive::StreamReader& r, const std::vector<Found>& found)
    {
        std::set<juce::int64> dropped;
        const auto checks = archive::readChecks (r);
        if (! checks.has_value())
            return dropped;
        if (checks->damaged)
        {
            log ("archive: the section checks are damaged -> every part is taken as read");
            return dropped;
        }
        int failed = 0;
        for (const auto& f : found)
        {
            const auto it = std::find_if (checks->parts.begin(), checks->parts.end(),
                                          [&f] (const archive::PartCheck& p) { return p.tag == f.tag; });
            if (it == checks->parts.end() || archive::partMatches (r, *it, f.first, f.bytes))
                continue;
            if (r.refused())
            {
                log ("archive: read refused by the host while checking the " + partName (f.tag) + " -> the parts are taken as read");
                return {};
            }
            ++failed;
            if (holdsMeasurements (f.tag))
            {
                dropped.insert (f.tag);
                log ("archive: " + partName (f.tag) + " fails its check (changed after it was saved)" + archive::logDash()
                     + (f.tag == archive::kSectionTags[(size_t) Section::thumbnails] ? "dropped, drawn again from the audio"
                                                                                     : "dropped, measured again"));
            }
            else
            {
                log ("archive: " + partName (f.tag) + " fails its check (changed after it was saved)" + archive::logDash()
                     + "the choices it held are kept as read, some may be wrong");
            }
        }
        if (failed == 0)
            log ("archive: every part matches its check (" + juce::String ((int) found.size()) + " parts)");
        return dropped;
    }

    /** Moves what `held` took from the parts of measurements into the engine, but for the
        dropped parts. */
    void takeHeld (AlignmentEngine& engine, AlignmentEngine& held, const std::set<juce::int64>& dropped)
    {
        const auto keep = [&dropped] (juce::int64 tag) { return dropped.count (tag) == 0; };
        const auto move = [] (auto& to, auto& from)
        {
            for (auto& [k, v] : from)
                to.insert_or_assign (k, std::move (v));
            from.clear();
        };
        using archive::kSectionTags;
        {
            const ArchiveHold sl (engine.stateLock);
            if (keep (archive::kCachePart))
                move (engine.objectCache, held.objectCache);
            if (keep (kSectionTags[(size_t) Section::thumbnails]))
                move (engine.envelopes, held.envelopes);
            if (keep (kSectionTags[(size_t) Section::liveResults]))
                move (engine.savedLive, held.savedLive);
            if (keep (kSectionTags[(size_t) Section::storedResults]))
                move (engine.savedSnaps, held.savedSnaps);
        }
        const ArchiveHold cl (engine.cacheLock);
        if (keep (archive::kCachePart))
        {
            move (engine.coarsePairCache, held.coarsePairCache);
            move (engine.fullPairCache, held.fullPairCache);
        }
        if (keep (kSectionTags[(size_t) Section::measurements]))
        {
            move (engine.measureCache, held.measureCache);
            move (engine.measureNudge, held.measureNudge);
        }
    }
} // namespace

bool restoreDocumentArchive (AlignmentEngine& engine, kplat::ara::ARAInputStream& input)
{
    archive::StreamReader r (input);
    const auto total = r.total();

    // 1. Per-source settings: never more entries than the bytes left could hold.
    const auto block = readSettingsBlock (r);
    {
        // Decoded whole before they are logged, and let go before the cache block is read.
        archive::ByteCursor c (block.bytes.data(), block.bytes.data() + block.bytes.size());
        std::vector<SettingsEntry> read;
        read.reserve ((size_t) block.entries);
        int suspect = 0;
        for (juce::int64 i = 0; i < block.entries; ++i)
        {
            read.push_back (decodeSettingsEntry (c));
            suspect += read.back().badGroup.has_value() || logText (read.back().id) != read.back().id ? 1 : 0;
        }
        // Scrambled bytes can make thousands of entries: a damaged block logs its first few
        // entries one by one and the rest in one line, so that the log stays readable.
        const bool damaged = ! block.whole || suspect > kEntriesLoggedOfDamage;
        int unlogged = 0, unloggedBadGroups = 0, unloggedOldSliders = 0;
        for (size_t i = 0; i < read.size(); ++i)
        {
            auto& e = read[i];
            auto& s = e.settings;
            const bool logged = ! damaged || (int) i < kEntriesLoggedOfDamage;
            const bool oldSlider = s.spectralLimit <= 0 && s.lrSpectralLimit <= 0;
            if (logged)
            {
                log (settingLine (e));
                if (e.badGroup.has_value())
                    log ("archive: '" + logText (e.id) + "' group choice " + juce::String ((int) *e.badGroup)
                         + " is out of range -> automatic grouping");
                if (oldSlider)
                    log ("archive: '" + logText (e.id) + "' had spectrum values 0/0 (old slider) -> auto, lamp off (sound as before)");
                else if (s.spectralLimit <= 0 || s.lrSpectralLimit <= 0)
                    log ("archive: '" + logText (e.id) + "' keeps an old spectrum 0 on "
                         + juce::String (s.spectralLimit <= 0 ? "cross" : "L/R") + " -> measured and shown, not applied (sound as before)");
            }
            else
            {
                ++unlogged;
                unloggedBadGroups += e.badGroup.has_value() ? 1 : 0;
                unloggedOldSliders += oldSlider ? 1 : 0;
            }
            if (oldSlider)
            {
                s.spectralLimit = s.lrSpectralLimit = 101;
                s.spectralOff = true;
            }
            const ArchiveHold sl (engine.stateLock);
            engine.savedSettings[e.id] = s;
        }
        if (unlogged > 0)
            log ("archive: source settings look damaged (" + juce::String (suspect) + " entr" + (suspect == 1 ? "y" : "ies")
                 + " with an unreadable ID or group choice): " + juce::String (unlogged) + " more entr" + (unlogged == 1 ? "y" : "ies")
                 + " not logged one by one, " + juce::String (unloggedBadGroups) + " of them with a group choice out of range"
                 + " -> automatic grouping, " + juce::String (unloggedOldSliders) + " with spectrum values 0/0 -> auto, lamp off");
    }
    const auto restored = block.entries;
    if (! r.refused() && ! block.whole)
        log ("archive: source settings damaged (count " + juce::String (block.claimed) + ", " + juce::String (restored)
             + " whole entr" + (restored == 1 ? "y" : "ies") + " read)"
             + (block.framed ? " -> the analysis cache and the sections after it are read" : " -> nothing after them read"));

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
    if (! block.framed)
        return true;

    // 2. Analysis cache and the section chain. What they hold of measurements waits in a
    // holding engine until the section checks at the end have been compared: a part changed
    // in place is dropped whole and measured again, never used.
    AlignmentEngine held;
    std::vector<Found> found;
    std::optional<archive::Checks> frames;
    // Where the frames are lost, the checks at the archive's end say where the next part
    // begins: the part that lost its frame fails its check, and reading goes on there.
    const auto resumeAt = [&] (juce::int64 blame, juce::int64 next)
    {
        if (r.refused())
            return false;
        if (! frames.has_value())
            frames = archive::checksFromEnd (r);
        const auto* at = frames.has_value() ? frames->find (next) : nullptr;
        const auto first = next == archive::kChecksTag ? (frames.has_value() ? frames->start : -1) : (at != nullptr ? at->first : -1);
        if (first < 0 || r.refused())
            return false;
        r.seek (first);
        r.clearShort();
        if (! r.at (next))
            return false;
        found.erase (std::remove_if (found.begin(), found.end(), [blame] (const Found& f) { return f.tag == blame; }), found.end());
        found.push_back ({ blame, -1, -1 });
        log ("archive: the frames are lost in the " + partName (blame) + " -> the section checks say where "
             + (next == archive::kChecksTag ? juce::String ("the archive ends") : "the " + partName (next) + " begins")
             + ", reading goes on there");
        return true;
    };

    found.push_back ({ archive::kSettingsPart, 0, r.position() });
    const auto cacheFirst = r.position();
    if (! restoreCacheBlock (held, r))
    {
        takeHeld (engine, held, {});
        return false;
    }
    found.push_back ({ archive::kCachePart, cacheFirst, r.position() - cacheFirst });
    auto end = readChain (engine, held, r, found, 0);
    for (int tries = 0; end.kind == ChainEnd::early && tries <= (int) Section::count; ++tries)
    {
        const auto next = end.resume < (int) Section::count ? archive::kSectionTags[(size_t) end.resume] : archive::kChecksTag;
        if (! resumeAt (end.blame, next))
            break;
        end = next == archive::kChecksTag ? ChainEnd {} : readChain (engine, held, r, found, end.resume);
    }
    takeHeld (engine, held, end.kind == ChainEnd::whole ? judgeParts (r, found) : std::set<juce::int64> {});
    return end.kind != ChainEnd::refused;
}

} // namespace ksm
