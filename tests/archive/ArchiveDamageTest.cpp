// Crafted archives, one per kind of damage a project file can carry: every part the
// damage does not reach restores as from the clean archive, the damaged part keeps
// what lies before its damage and logs its one line, and no restore reads more than
// a small multiple of the archive's bytes from the host.
#include "tests/archive/ArchiveFixture.h"
#include "tests/archive/ArchiveParts.h"

#include "engine/ArchiveBytes.h"
#include "engine/LiveArchive.h"

#include <functional>
#include <limits>
#include <set>

using namespace archivetest;
using namespace ksm;

namespace
{
using Bytes = std::vector<juce::uint8>;
using Spans = std::vector<std::pair<juce::int64, juce::int64>>;

/** The host's archive, counting the bytes it hands over. */
struct CountingArchive : kplat::host::HostArchive
{
    juce::int64 delivered = 0;
    bool readBytes (kplat::ara::ArchiveRef a, juce::int64 position, juce::int64 length, juce::uint8* buffer) override
    {
        // Counts the requested length before passing the call on, so a refused read counts as
        // well.
        delivered += length;
        return HostArchive::readBytes (a, position, length, buffer);
    }
};

/** One crafted archive and what its restore must show. */
struct Crafted
{
    Bytes bytes;
    // Position handed to the host's refuseReadsAt; the refused read case is the one that sets it.
    juce::int64 refuseReadsAt = -1;
};

Bytes bytesOf (const juce::MemoryBlock& b)
{
    const auto* d = static_cast<const juce::uint8*> (b.getData());
    return { d, d + b.getSize() };
}

// A miss returns the size of b, which is why the searches below are followed by ASSERT_LT on the
// result.
size_t findBytes (const Bytes& b, const Bytes& pattern, size_t from = 0)
{
    const auto at = std::search (b.begin() + (std::ptrdiff_t) from, b.end(), pattern.begin(), pattern.end());
    return (size_t) (at - b.begin());
}

// Goes through the archive's own writer, so a patched number has the byte order the reader
// expects.
Bytes i64Bytes (juce::int64 v)
{
    Bytes b;
    archive::ByteWriter (b).i64 (v);
    return b;
}

// Overwrites without changing the length, so offsets taken from the clean archive stay valid. The
// caller must make sure that v fits behind at.
void put (Bytes& b, size_t at, const Bytes& v) { std::copy (v.begin(), v.end(), b.begin() + (std::ptrdiff_t) at); }

/** The archive with bytes [from, to) replaced by `with`. */
Bytes spliced (const Bytes& b, size_t from, size_t to, const Bytes& with)
{
    // Everything behind the replaced range moves when the lengths differ, so offsets beyond it no
    // longer apply to the result.
    Bytes out (b.begin(), b.begin() + (std::ptrdiff_t) from);
    out.insert (out.end(), with.begin(), with.end());
    out.insert (out.end(), b.begin() + (std::ptrdiff_t) to, b.end());
    return out;
}

/** A stored-results section of these records: ID, kind, flags and heard mask. */
Bytes storedResults (const std::vector<std::pair<const char*, araLive::HeardMask>>& records)
{
    // The tag and the entry count take 16 bytes; then each entry carries its ID, the size of its
    // record and the record. The size is what lets a reader step over a record it rejects.
    Bytes out;
    archive::ByteWriter w (out);
    w.i64 (archive::kSectionTags[(size_t) archive::Section::storedResults]);
    w.i64 ((juce::int64) records.size());
    for (const auto& [id, mask] : records)
    {
        Bytes record;
        araLive::appendI64 (record, 1);
        araLive::appendI64 (record, 1);
        araLive::writeMask (record, mask);
        w.string (id);
        w.i64 ((juce::int64) record.size());
        w.bytes (record.data(), record.size());
    }
    return out;
}

// Takes the spans as they are given, unsorted or overlapping, so that a case can write a mask in a
// form that needs repair.
araLive::HeardMask maskOf (Spans spans)
{
    araLive::HeardMask m;
    m.spans = std::move (spans);
    return m;
}

// Counts lines, not occurrences, so comparing with 1 catches both a missing message and a repeated
// one.
int linesWith (const std::string& text)
{
    int n = 0;
    for (const auto& l : ksmtest::logLines())
        n += l.find (text) != std::string::npos ? 1 : 0;
    return n;
}
} // namespace

// Restores the clean archive once as the yardstick, then runs each crafted archive through a
// counting host. Each case lists the parts its damage may reach; all others are compared with the
// yardstick.
TEST_F (ArchiveHost, EachKindOfDamageCostsOnlyItsPart)
{
    fillEngine();
    const auto cleanBlock = store();
    const auto at = Layout::of (cleanBlock);
    // Without its section checks, as older builds wrote it: what the frames alone tell.
    auto clean = bytesOf (cleanBlock);
    clean.resize (at.checksStart);
    AlignmentEngine whole;
    // The cases below rely on exactly these contents: two sources with settings, two stored
    // results and one full pair. If the fixture changes, this stops the test before the offsets
    // mislead.
    ASSERT_TRUE (restoreInto (whole, cleanBlock));
    ASSERT_EQ (whole.savedSettings.size(), 2u);
    ASSERT_EQ (whole.savedSnaps.size(), 2u);
    ASSERT_EQ (whole.fullPairCache.size(), 1u);

    const auto partStart = [&] (Part p) { return at.start[(size_t) p]; };
    const auto partEnd = [&] (Part p) { return at.end[(size_t) p]; };
    // Offsets inside the clean archive.
    const auto idA = findBytes (clean, { 'i', 'd', '-', 'a', 0 }, 8);
    // The group choice follows the ID with its terminator (5 bytes), one 8-byte number and one
    // single byte.
    const auto groupOfA = idA + 5 + 8 + 1;
    // The stored pair is found by its key of three 64-bit numbers, 0xAAAA, 0xBBBB and 0. The NaN
    // case writes its lag 28 bytes from the start of that key, four bytes behind its end.
    Bytes fullKey = i64Bytes (0xAAAA);
    const auto b = i64Bytes (0xBBBB), zero = i64Bytes (0);
    fullKey.insert (fullKey.end(), b.begin(), b.end());
    fullKey.insert (fullKey.end(), zero.begin(), zero.end());
    const auto fullPair = findBytes (clean, fullKey, partStart (Part::cache));
    ASSERT_LT (fullPair, partEnd (Part::cache));
    // The search starts at the group names, because the same ID also stands in the settings near
    // the front and would be found there first.
    const auto secondGroupName = findBytes (clean, { 'i', 'd', '-', 'b', 0 }, partStart (Part::groupNames));
    ASSERT_LT (secondGroupName, clean.size());
    // Where the stored results' first entry ends: its ID, its size and the record.
    archive::ByteCursor snaps (clean.data() + partStart (Part::storedResults) + 16, clean.data() + clean.size());
    {
        // Reads the first entry as a restore would: the ID, the size, then a jump over the record.
        // The cursor was set 16 bytes into the section, behind its tag and count.
        juce::String id;
        juce::int64 size = 0;
        snaps.string (id);
        snaps.i64 (size);
        snaps.skip ((size_t) size);
    }
    // The cut case keeps three bytes beyond this point, so the second entry has begun but even its
    // ID is incomplete.
    const auto firstSnapEnd = (size_t) (snaps.position() - clean.data());
    // A span from -top - 1 to top is 2^64 - 1 long, more than a signed 64-bit length can hold.
    const auto top = std::numeric_limits<juce::int64>::max();
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    araLive::HeardMask many;
    // Starts lie 100 apart and each span is 150 long, so neighbours share 50 and the whole set
    // merges into one span from 100 to 20000150.
    for (juce::int64 k = 200000; k > 0; --k)
        many.spans.emplace_back (k * 100, k * 100 + 150); // backwards, each overlapping the next
    // Swaps the complete section, tag and count included. The parts behind it move but keep their
    // bytes, so they must still restore.
    const auto sectionOfSnaps = [&] (Bytes section)
    { return spliced (clean, partStart (Part::storedResults), partEnd (Part::storedResults), section); };

    struct Case
    {
        const char* what;
        // Called inside the loop, so an archive exists only while its own case runs. It captures
        // the offsets above by reference.
        std::function<Crafted()> craft;
        /** The parts the damage reaches; every other part must restore as from the clean archive. */
        std::set<Part> damaged;
        // May be null where comparing the parts and the log line says enough.
        std::function<void (const AlignmentEngine&)> check;
        // Text that exactly one log line must contain; it may be just the start of the message.
        const char* line;
        // What restoreDocumentArchive must return. Damaged content still counts as a successful
        // restore; a read refused by the host does not.
        bool result = true;
    };
    const Case cases[] = {
        { "a group choice at the top of its range",
          [&] { auto c = clean; put (c, groupOfA, i64Bytes (0x7FFFFFFF)); return Crafted { c }; },
          { Part::settings },
          [&] (const AlignmentEngine& e)
          {
              // 0x7FFFFFFF is the 2147483647 of the log line. Just this field falls back to -1;
              // the rest of the entry, and the other source, must equal the clean restore.
              auto expected = whole.savedSettings.at ("id-a");
              expected.groupSetting = -1;
              EXPECT_EQ (e.savedSettings.at ("id-a"), expected);
              EXPECT_EQ (e.savedSettings.at ("id-b"), whole.savedSettings.at ("id-b"));
          },
          "archive: 'id-a' group choice 2147483647 is out of range -> automatic grouping" },
        { "a stored pair whose lag is NaN",
          [&] { auto c = clean; archive::ByteWriter w (c); Bytes v; archive::ByteWriter (v).f64 (nan); put (c, fullPair + 28, v); return Crafted { c }; },
          { Part::cache },
          [&] (const AlignmentEngine& e)
          {
              // Just the record with the NaN goes. The coarse pairs and the objects of the same
              // cache stay, so one bad number does not cost the whole part.
              EXPECT_TRUE (e.fullPairCache.empty());
              EXPECT_EQ (e.coarsePairCache.size(), whole.coarsePairCache.size());
              EXPECT_EQ (e.objectCache.size(), whole.objectCache.size());
          },
          "archive: analysis cache: 1 stored record(s) with a number that is not finite dropped -> measured again" },
        { "heard spans out of order and overlapping",
          [&] { return Crafted { sectionOfSnaps (storedResults ({ { "id-a", maskOf ({ { 5000, 9000 }, { 0, 100 }, { 50, 200 }, { 9000, 9500 }, { 300, 300 } }) },
                                                                  { "id-z", maskOf ({ { 10, 20 } }) } })) }; },
          { Part::storedResults },
          [&] (const AlignmentEngine& e)
          {
              // Sorted, 0..100 and 50..200 merge to 0..200, the empty 300..300 disappears, and
              // 5000..9000 and 9000..9500 join because they touch.
              ASSERT_EQ (e.savedSnaps.size(), 2u);
              EXPECT_EQ (e.savedSnaps.at ("id-a").heard.spans, (Spans { { 0, 200 }, { 5000, 9500 } })) << "put in order once";
          },
          "archive: stored results restored for 2 source(s)" },
        { "a heard span no 64-bit length holds",
          [&] { return Crafted { sectionOfSnaps (storedResults ({ { "id-a", maskOf ({ { -top - 1, top } }) }, { "id-z", maskOf ({ { 10, 20 } }) } })) }; },
          { Part::storedResults },
          [&] (const AlignmentEngine& e)
          {
              // The damaged mask costs its own entry, while the entry behind it is still read and
              // its span kept.
              EXPECT_EQ (e.savedSnaps.count ("id-a"), 0u);
              ASSERT_EQ (e.savedSnaps.count ("id-z"), 1u);
              EXPECT_EQ (e.savedSnaps.at ("id-z").heard.spans, (Spans { { 10, 20 } }));
          },
          "archive: KSMSNP01: 1 stored result(s) with a damaged heard mask skipped" },
        { "200,000 heard spans backwards, each overlapping the next",
          [&] { return Crafted { sectionOfSnaps (storedResults ({ { "id-a", many } })) }; },
          { Part::storedResults },
          [&] (const AlignmentEngine& e)
          {
              // One span must remain of the 200,000, from the lowest start to the highest end.
              ASSERT_EQ (e.savedSnaps.count ("id-a"), 1u);
              EXPECT_EQ (e.savedSnaps.at ("id-a").heard.spans, (Spans { { 100, 20000000 + 150 } }));
          },
          "archive: stored results restored for 1 source(s)" },
        { "cut inside the stored results' second entry",
          [&] { return Crafted { Bytes (clean.begin(), clean.begin() + (std::ptrdiff_t) firstSnapEnd + 3) }; },
          { Part::storedResults, Part::objectTrims, Part::links, Part::measurements, Part::groupNames },
          [&] (const AlignmentEngine& e)
          {
              // The entry before the cut survives complete. The parts stored behind this section
              // are gone with the cut, which is why the case lists them as damaged too.
              ASSERT_EQ (e.savedSnaps.size(), 1u);
              EXPECT_EQ (e.savedSnaps.begin()->second.heard, whole.savedSnaps.begin()->second.heard);
          },
          "archive: KSMSNP01 damaged (cut inside entry 1): the 1 entry before the damage restored" },
        { "the host refuses a read inside the second group name",
          [&] { return Crafted { clean, (juce::int64) secondGroupName + 2 }; },
          { Part::groupNames },
          [&] (const AlignmentEngine& e)
          {
              // The name read before the refusal is kept, and the source whose name was not
              // reached has an empty one.
              EXPECT_EQ (e.savedSettings.at ("id-a").groupName, "Drums");
              EXPECT_EQ (e.savedSettings.at ("id-b").groupName, "");
          },
          "archive: KSMGRN01: read refused by the host -> restore ends", false },
        { "colours counted 3 of 2",
          [&] { auto c = clean; put (c, partStart (Part::colours) + 8, i64Bytes (3)); return Crafted { c }; },
          {}, nullptr, "archive: KSMCOL01 damaged (count 3): the 2 entries before the next section restored" },
        { "colours counted 2^40",
          [&] { auto c = clean; put (c, partStart (Part::colours) + 8, i64Bytes ((juce::int64) 1 << 40)); return Crafted { c }; },
          {}, nullptr, "archive: KSMCOL01 damaged (count 1099511627776" },
        { "a negative thumbnail size",
          [&] { return Crafted { spliced (clean, partStart (Part::thumbnails) + 8, partEnd (Part::thumbnails), i64Bytes (-5)) }; },
          { Part::thumbnails },
          [] (const AlignmentEngine& e) { EXPECT_TRUE (e.envelopes.empty()); },
          "archive: KSMENV01 payload size -5 is not a size" },
        { "a negative measurement size",
          [&] { return Crafted { spliced (clean, partStart (Part::measurements) + 8, partEnd (Part::measurements), i64Bytes (-1)) }; },
          { Part::measurements },
          [] (const AlignmentEngine& e) { EXPECT_TRUE (e.measureCache.empty()); },
          "archive: KSMMEA01 payload size -1 is not a size" },
        { "settings counted 3 of 2",
          [&] { auto c = clean; put (c, 0, i64Bytes (3)); return Crafted { c }; },
          {}, nullptr,
          "archive: source settings damaged (count 3, 2 whole entries read) -> the analysis cache and the sections after it are read" },
        { "settings counted -1",
          [&] { auto c = clean; put (c, 0, i64Bytes (-1)); return Crafted { c }; },
          {}, nullptr, "archive: source settings damaged (count -1, 2 whole entries read)" },
        { "settings counted 1 of 2",
          [&] { auto c = clean; put (c, 0, i64Bytes (1)); return Crafted { c }; },
          // The second source's settings are not counted, so neither are its entries in the sections.
          { Part::settings, Part::lowerEdges, Part::colours, Part::links, Part::groupNames },
          [&] (const AlignmentEngine& e)
          {
              // The cache is not among the damaged parts, so the restore must still find it
              // although an uncounted second entry lies in between.
              ASSERT_EQ (e.savedSettings.size(), 1u);
              EXPECT_EQ (e.savedSettings.at ("id-a"), whole.savedSettings.at ("id-a"));
          },
          "archive: source settings damaged (count 1, 1 whole entry read) -> the analysis cache and the sections after it are read" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto crafted = c.craft();
        // Cleared per case, so the count of matching lines below sees this restore alone.
        ksmtest::clearLog();
        AlignmentEngine e;
        // Guards against work driven by a false count: a colour count of 2^40 must not lead to
        // reads in that order. For an archive of 1000 bytes the limit below is 12096 bytes.
        CountingArchive host;
        host.refuseReadsAt (crafted.refuseReadsAt);
        auto ref = host.create (juce::MemoryBlock (crafted.bytes.data(), crafted.bytes.size()));
        kplat::ara::ARAInputStream in (host, ref);
        EXPECT_EQ (restoreDocumentArchive (e, in), c.result);

        // Covers the parts outside the case's set, including those stored behind the damage, so a
        // restore that loses its place in the archive fails here.
        for (int p = 0; p < (int) Part::count; ++p)
            if (c.damaged.count ((Part) p) == 0)
            {
                EXPECT_TRUE (sameAs (e, whole, (Part) p)) << "part " << p;
            }
        if (c.check)
            c.check (e);
        EXPECT_EQ (linesWith (c.line), 1) << c.line;
        // A few peeks per entry at most: the work follows the bytes.
        EXPECT_LE (host.delivered, 8 * (juce::int64) crafted.bytes.size() + 4096);
    }
}

// Replaces the settings with 400 entries of garbage and checks three things: the entries are still
// restored, the log stays short and printable, and the sections behind them are read.
TEST_F (ArchiveHost, ScrambledSettingsLogAFewEntriesAndOneLineForTheRest)
{
    fillEngine();
    const auto cleanBlock = store();
    const auto clean = bytesOf (cleanBlock);
    const auto at = Layout::of (cleanBlock);

    // Hundreds of entries of garbage: binary IDs, group choices no window makes.
    const auto garbage = [] (int entries, juce::int64 count)
    {
        // The announced count is separate from the number of entries written, so the block can
        // claim more than it holds.
        Bytes b;
        archive::ByteWriter w (b);
        w.i64 (count);
        for (int i = 0; i < entries; ++i)
        {
            // The array has no terminator; the number appended next brings it. The number also
            // makes each ID unique, without which the entries would collapse into one map key.
            const char id[] = { '\x01', (char) 0x9b, '\x1b', 'x' };
            w.bytes (id, sizeof (id));
            const auto n = std::to_string (i);
            w.bytes (n.c_str(), n.size() + 1);
            w.f64 (0.0);
            w.u8 (0);
            // The group choice, at the same place in the entry as in the first test: behind the
            // ID, an 8-byte number and one byte.
            w.i64 (2000000 + i);
            w.u8 (0);
            w.i64 (1);
            w.u8 (1);
            w.i64 (0);
            w.u8 (0);
        }
        return b;
    };
    // The first count is true and the second far too high; both must restore the same 400 entries.
    for (const juce::int64 count : { (juce::int64) 400, (juce::int64) 90000 })
    {
        SCOPED_TRACE (count);
        // Replaces everything from the start of the archive to the cache, which is the settings
        // count and its entries. The checks at the end stay as they were saved.
        const auto bytes = spliced (clean, 0, at.start[(size_t) Part::cache], garbage (400, count));
        ksmtest::clearLog();
        AlignmentEngine e;
        juce::MemoryBlock mb (bytes.data(), bytes.size());
        ASSERT_TRUE (restoreInto (e, mb));
        EXPECT_EQ (e.savedSettings.size(), 400u) << "what is read is still restored";

        const auto lines = ksmtest::logLines();
        // Five entries may be logged one by one, which leaves 400 - 5 = 395 for the summary line.
        EXPECT_LE (linesWith ("archive: track setting '"), 5);
        EXPECT_LE (linesWith (" is out of range"), 5);
        EXPECT_EQ (linesWith ("395 more entries not logged one by one, 395 of them with a group choice out of range"), 1);
        EXPECT_LT (lines.size(), 40u);
        // The IDs contain the bytes 0x01 and 0x1b, which must not reach the log raw. The cast
        // matters for 0x9b: as a signed char it would be negative and count as a control byte.
        for (const auto& l : lines)
            for (const char ch : l)
                EXPECT_FALSE ((unsigned char) ch < 0x20 && ch != '\t') << "a raw control byte in: " << l;
        // The sections after the block are still read.
        EXPECT_TRUE (logged ("archive: group names restored (")) << "the chain goes on";
    }
}

// Goes through the parts in turn, changes one in place and restores. The altered part must either
// equal the clean one or be named by its check, and the others must be unaffected.
TEST_F (ArchiveHost, BytesChangedInPlaceInAnyPartAreTakenAsCleanOrNamedByItsCheck)
{
    // Up to 64 bytes flipped in the middle of one part, its frames kept (no byte becomes or
    // stops being zero, counts and sizes untouched): well formed, and yet not what was saved.
    fillEngine();
    const auto cleanBlock = store();
    // Unlike in the first test the checks stay attached, since they are what is tested here.
    const auto clean = bytesOf (cleanBlock);
    const auto at = Layout::of (cleanBlock);
    ASSERT_LT (at.checksStart, clean.size()) << "the store writes the checks";
    AlignmentEngine whole;
    ASSERT_TRUE (restoreInto (whole, cleanBlock));
    // With an empty measurement cache the last two restores below would prove nothing.
    ASSERT_FALSE (whole.measureCache.empty());

    // Gives each part the name the log uses. The first two have names of their own; from index 2
    // on a part maps to the section two places lower.
    const auto nameOf = [] (Part p)
    {
        if (p == Part::settings)
            return std::string ("source settings");
        if (p == Part::cache)
            return std::string ("analysis cache");
        return std::string (archive::sectionName ((archive::Section) ((int) p - 2)));
    };
    for (int pi = 0; pi < (int) Part::count; ++pi)
    {
        const auto p = (Part) pi;
        SCOPED_TRACE (nameOf (p));
        // Skips the header, so counts, tags and sizes stay intact: 8 bytes for the settings, which
        // start with their count, and 16 for the other parts.
        const auto body = at.start[(size_t) pi] + (p == Part::settings ? 8u : 16u);
        const auto end = at.end[(size_t) pi];
        if (end <= body)
            continue; // nothing in it to change
        auto bytes = clean;
        // Centres a window of 64 bytes on the body. With 1000 bytes it covers 468 to 531; with 40
        // it starts at the body's first byte and ends at its last.
        const auto from = body + (end - body) / 2 - std::min<size_t> (32, (end - body) / 2);
        int flipped = 0;
        for (size_t k = from; k < std::min (end, from + 64); ++k)
            if (bytes[k] != 0 && (bytes[k] ^ 0x5A) != 0)
            {
                bytes[k] ^= 0x5A;
                ++flipped;
            }
        // A part made of bytes that must not change stays identical, so there is nothing to test.
        if (flipped == 0)
            continue;
        ksmtest::clearLog();
        AlignmentEngine e;
        // The return value is not looked at; what counts is what was restored and what was logged.
        restoreInto (e, juce::MemoryBlock (bytes.data(), bytes.size()));

        const auto failsCheck = linesWith ("archive: " + nameOf (p) + " fails its check");
        EXPECT_TRUE (sameAs (e, whole, p) || failsCheck == 1) << "either as clean or named by its check";
        // The other parts come back as from the clean archive; changed IDs of the settings
        // take the per-source sections' entries with them.
        const auto perSource = [] (Part q)
        { return q == Part::lowerEdges || q == Part::colours || q == Part::links || q == Part::groupNames; };
        // Leaves out the changed part itself and, when the settings were changed, the sections
        // whose entries depend on their IDs.
        for (int q = 0; q < (int) Part::count; ++q)
            if (q != pi && ! (p == Part::settings && perSource ((Part) q)))
            {
                EXPECT_TRUE (sameAs (e, whole, (Part) q)) << "part " << q << " is not touched by the damage";
            }
        // For these four parts a failed check must leave nothing behind. For the others the test
        // does not say how much is kept.
        if (failsCheck == 1 && (p == Part::cache || p == Part::thumbnails || p == Part::storedResults || p == Part::measurements))
        {
            // A part of measurements that fails its check is dropped whole and measured again.
            EXPECT_TRUE (p != Part::cache || (e.objectCache.empty() && e.fullPairCache.empty() && e.coarsePairCache.empty()));
            EXPECT_TRUE (p != Part::thumbnails || e.envelopes.empty());
            EXPECT_TRUE (p != Part::storedResults || e.savedSnaps.empty());
            EXPECT_TRUE (p != Part::measurements || (e.measureCache.empty() && e.measureNudge.empty()));
        }
    }

    // The case that was taken silently: the spectral measurements changed in place.
    auto bytes = clean;
    // Starts 200 bytes into the payload; the fixture's measurements must be at least 264 bytes
    // long for the 64 changed bytes to lie inside.
    const auto mea = at.payloadStart (Part::measurements) + 200;
    for (size_t k = mea; k < mea + 64; ++k)
        bytes[k] ^= 0x01; // the numbers stay finite: nothing but the check can tell
    ksmtest::clearLog();
    AlignmentEngine e;
    ASSERT_TRUE (restoreInto (e, juce::MemoryBlock (bytes.data(), bytes.size())));
    EXPECT_TRUE (e.measureCache.empty());
    // The message contains a dash outside ASCII, so the expected text is built from its UTF-8
    // bytes.
    EXPECT_EQ (linesWith (juce::String::fromUTF8 ("archive: KSMMEA01 fails its check (changed after it was saved) \xe2\x80\x94 dropped, measured again").toStdString()), 1);
    for (int q = 0; q < (int) Part::count; ++q)
        if ((Part) q != Part::measurements)
        {
            EXPECT_TRUE (sameAs (e, whole, (Part) q)) << "part " << q;
        }

    // Without the checks (an older build's archive) the same bytes are taken as before.
    ksmtest::clearLog();
    // Uses the bytes changed above, cut where the checks begin, so the altered measurements are
    // all that differs from a clean archive without checks.
    AlignmentEngine old;
    bytes.resize (at.checksStart);
    ASSERT_TRUE (restoreInto (old, juce::MemoryBlock (bytes.data(), bytes.size())));
    // Compares the number of entries, not their contents, because the contents did change.
    EXPECT_EQ (old.measureCache.size(), whole.measureCache.size()) << "taken, changed, as older builds take it";
    EXPECT_EQ (linesWith ("fails its check"), 0);
}
