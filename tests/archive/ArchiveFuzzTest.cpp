// The restore against damaged archives: every cut of a real archive and flipped
// bytes through it. No crash, no allocation beyond a small multiple of the bytes
// present, and every part before the damage restores as from the clean archive; a
// count-based section the damage reaches keeps its entries before it.
#include "tests/archive/ArchiveFixture.h"
#include "tests/archive/ArchiveParts.h"
#include "tests/archive/HeapCounter.h"

#include "engine/ArchiveBytes.h"
#include "shell/ArchiveCacheBlock.h"
#include "shell/ArchiveFormat.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>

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

/** Bytes at most a restore may hold above what it held before, for an archive of n bytes:
    the host's copy, a block or payload read whole, or a section staged in its own byte
    form (twice while it grows), and what its parsed records cost. */
size_t heapBound (size_t n) { return 8 * n + (size_t (1) << 20); }

struct Offsets
{
    size_t cacheEnd = 0;
    std::array<size_t, (size_t) archive::Section::count> sectionEnd {};
    /** Where each entry of the stored results and of the object trims ends. */
    std::vector<size_t> snapEnds, trimEnds;

    /** How many of the entries ending at `ends` a cut after n bytes leaves whole. */
    static size_t wholeOf (const std::vector<size_t>& ends, size_t n)
    {
        return (size_t) std::count_if (ends.begin(), ends.end(), [n] (size_t e) { return e <= n; });
    }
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

    // Entry by entry: an ID, then a sized record, or three fixed fields.
    const auto ends = [&] (archive::Section s, bool sized)
    {
        std::vector<size_t> out;
        const auto from = starts[(size_t) s] + 8;
        archive::ByteCursor c (d + from, d + b.getSize());
        juce::int64 n = 0;
        c.i64 (n);
        for (juce::int64 k = 0; k < n; ++k)
        {
            juce::String id;
            juce::int64 size = 24;
            c.string (id);
            if (sized)
                c.i64 (size);
            c.skip ((size_t) size);
            out.push_back ((size_t) (c.position() - d));
        }
        return out;
    };
    o.snapEnds = ends (archive::Section::storedResults, true);
    o.trimEnds = ends (archive::Section::objectTrims, false);
    return o;
}
} // namespace

// The bounds below mean nothing if the counter misses blocks (with or without the sanitizer's allocator).
TEST (HeapCounter, SeesWhatIsTakenAndGivenBack)
{
    constexpr size_t n = 3 << 20;
    // The second time round this thread has given back a block another thread took, which
    // takes its count below zero (as an analysis's threads do before a restore is measured).
    for (const bool foreignFreed : { false, true })
    {
        SCOPED_TRACE (foreignFreed ? "after a foreign block was freed here" : "plain");
        if (foreignFreed)
        {
            std::unique_ptr<char[]> foreign;
            std::thread ([&foreign] { foreign = std::make_unique<char[]> (n); }).join();
        }
        resetHeapPeak();
        const auto before = heapNow();
        {
            std::vector<char> held (n, 'x');
            auto raw = std::make_unique<char[]> (n);
            raw[n - 1] = held[n - 1];
            EXPECT_GE (heapNow() - before, 2 * n);
        }
        EXPECT_GE (heapPeak() - before, 2 * n);
        EXPECT_LT (heapNow() - before, n);
    }
}

// The dearest archive to read per byte: a section of the smallest entries, each staged
// with its ID before any is used. Up to 100,000 of them, so its cost must stay in the bound.
TEST (ArchiveHeap, SectionsOfTinyEntriesStageWithinTheBound)
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Case
    {
        archive::Section section;
        const char* id;
        int entries;
    };
    const Case cases[] = {
        { archive::Section::colours, "", 20000 },     { archive::Section::colours, "x", 20000 },
        { archive::Section::colours, "abcdefg", 20000 }, { archive::Section::groupNames, "", 100000 },
        { archive::Section::groupNames, "x", 50000 }, { archive::Section::links, "x", 20000 },
        { archive::Section::objectTrims, "x", 20000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (archive::sectionName (c.section)) + " '" + c.id + "'");
        std::vector<juce::uint8> bytes;
        archive::ByteWriter w (bytes);
        w.i64 (0); // no settings
        w.i64 (0); // an empty analysis cache
        for (int i = 0; i < (int) c.section; ++i)
            w.i64 (archive::kSectionTags[(size_t) i]), w.i64 (0);
        w.i64 (archive::kSectionTags[(size_t) c.section]);
        w.i64 (c.entries);
        for (int k = 0; k < c.entries; ++k)
        {
            w.string (c.id);
            if (c.section == archive::Section::colours)
                w.i64 (k);
            else if (c.section == archive::Section::links)
                w.i64 (1), w.string (c.id);
            else if (c.section == archive::Section::objectTrims)
                w.i64 (0), w.i64 (k), w.f64 (1.0);
            else
                w.string (c.id);
        }
        AlignmentEngine e;
        resetHeapPeak();
        const auto before = heapNow();
        EXPECT_TRUE (restoreInto (e, juce::MemoryBlock (bytes.data(), bytes.size())));
        EXPECT_LE (heapPeak() - before, heapBound (bytes.size())) << bytes.size() << " bytes";
    }
}

TEST_F (ArchiveHost, EveryCutRestoresThePartsAndEntriesBeforeIt)
{
    fillEngine();
    // Without the measurement the archive stays small enough to cut at every byte.
    {
        const EngineScopedLock cl (engine().cacheLock);
        engine().measureCache.clear();
    }
    const auto clean = store();
    // Only the restores are weighed: the host's engine stops once the archive is made.
    engine().shutdown();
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
        // A count-based section keeps its entries read whole before the cut.
        EXPECT_EQ (r.snaps, Offsets::wholeOf (at.snapEnds, n));
        EXPECT_EQ (r.trims, Offsets::wholeOf (at.trimEnds, n));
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
    // Only the restores are weighed: the host's engine stops once the archive is made.
    engine().shutdown();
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

//==============================================================================
// Random damage for as long as asked: KSM_FUZZ_SECONDS sets the run time (CI runs
// 60 s under the sanitizers, by hand an hour); without it a short fixed round
// runs. Iteration i damages with the seed i, so KSM_FUZZ_FIRST=i repeats a run
// from the iteration its last progress line named.
namespace
{
double fuzzSeconds()
{
    const auto* v = std::getenv ("KSM_FUZZ_SECONDS");
    return v != nullptr ? std::max (0.0, std::atof (v)) : 0.0;
}

juce::int64 fuzzFirst()
{
    const auto* v = std::getenv ("KSM_FUZZ_FIRST");
    return v != nullptr ? std::max<juce::int64> (0, std::atoll (v)) : 0;
}

/** One damaged copy of a clean archive. */
struct Damage
{
    juce::MemoryBlock bytes;
    /** The first byte that differs from the clean archive (or where it was cut). */
    size_t first = std::numeric_limits<size_t>::max();
    /** Set when the damage stays inside this framed part's payload and keeps every length. */
    std::optional<Part> inside;
};

/** A well-spread seed for iteration i: neighbouring seeds of the generator start alike. */
juce::int64 seedOf (juce::int64 i)
{
    auto z = (juce::uint64) i + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return (juce::int64) (z ^ (z >> 31));
}

/** Values that counts, sizes and fields go wrong with. */
juce::uint64 nastyWord (juce::Random& rnd, size_t archiveSize)
{
    const juce::uint64 words[] = { 0, 1, 2, 7, 8, 37, 255, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, (juce::uint64) 1 << 32,
                                   (juce::uint64) 1 << 60, (juce::uint64) 1 << 62, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                                   ~(juce::uint64) 0, ~(juce::uint64) 0 - 7, archiveSize, archiveSize - 1, archiveSize + 1,
                                   0x7FF8000000000000 /* NaN */, 0x7FF0000000000000 /* +inf */, 0xFFF0000000000000,
                                   0x47EFFFFFE0000000 /* FLT_MAX */ };
    const auto pick = rnd.nextInt ((int) std::size (words) + 1);
    return pick < (int) std::size (words) ? words[pick] : (juce::uint64) rnd.nextInt64();
}

Damage damage (const juce::MemoryBlock& clean, const Layout& at, juce::Random& rnd)
{
    std::vector<juce::uint8> b (static_cast<const juce::uint8*> (clean.getData()),
                                static_cast<const juce::uint8*> (clean.getData()) + clean.getSize());
    Damage d;
    // Half the damage lands near a part's boundary, where the counts and sizes are.
    const auto where = [&]
    {
        if (b.empty())
            return (size_t) 0;
        if (rnd.nextBool())
        {
            const auto& edges = rnd.nextBool() ? at.start : at.end;
            const auto e = (juce::int64) edges[(size_t) rnd.nextInt ((int) edges.size())] + rnd.nextInt (49) - 24;
            return (size_t) juce::jlimit<juce::int64> (0, (juce::int64) b.size() - 1, e);
        }
        return (size_t) rnd.nextInt ((int) b.size());
    };

    const auto word = [&b] (size_t p, juce::uint64 v, int bytes)
    {
        for (int k = 0; k < bytes && p + (size_t) k < b.size(); ++k)
            b[p + (size_t) k] = (juce::uint8) (v >> (8 * k));
    };
    if (rnd.nextInt (6) == 0)
    {
        // Damage that keeps every frame: the parts beside it must still come back.
        switch (rnd.nextInt (5))
        {
            case 0:
            {
                // A count above the entries present, or none at all: the part ends where the next begins.
                const auto& [part, p] = at.counts[(size_t) rnd.nextInt ((int) at.counts.size())];
                juce::int64 n = 0;
                archive::ByteCursor (b.data() + p, b.data() + b.size()).i64 (n);
                const juce::int64 counts[] = { n + 1, n + 1 + rnd.nextInt (3), (juce::int64) 1 << 40, -1, -(juce::int64) rnd.nextInt (1000) };
                word (p, (juce::uint64) counts[rnd.nextInt ((int) std::size (counts))], 8);
                d.first = p;
                d.inside = part;
                break;
            }
            case 1:
            {
                // A framed part stored with a size below 0 and nothing after it.
                const auto part = at.framed[(size_t) rnd.nextInt ((int) at.framed.size())];
                const auto from = at.sizeAt (part);
                std::vector<juce::uint8> size;
                archive::ByteWriter (size).i64 (-1 - rnd.nextInt (1 << 20));
                b.erase (b.begin() + (std::ptrdiff_t) from, b.begin() + (std::ptrdiff_t) at.end[(size_t) part]);
                b.insert (b.begin() + (std::ptrdiff_t) from, size.begin(), size.end());
                d.first = from;
                d.inside = part;
                break;
            }
            case 2:
            {
                // A number that is not finite somewhere in a framed payload.
                const auto part = at.framed[(size_t) rnd.nextInt ((int) at.framed.size())];
                const auto width = rnd.nextBool() ? 8 : 4;
                const auto lo = at.payloadStart (part), hi = at.end[(size_t) part];
                if (hi - lo < (size_t) width)
                    break;
                const auto p = lo + (size_t) rnd.nextInt ((int) (hi - lo) - width + 1);
                const juce::uint64 doubles[] = { 0x7FF8000000000000, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF0000000000001 };
                width == 8 ? word (p, doubles[rnd.nextInt (4)], 8) : word (p, 0x7FC00000u, 4);
                d.first = p;
                d.inside = part;
                break;
            }
            case 3:
            {
                // A group choice of any 32 bits.
                if (at.groupChoices.empty())
                    break;
                const auto p = at.groupChoices[(size_t) rnd.nextInt ((int) at.groupChoices.size())];
                const juce::int64 groups[] = { 0x7FFFFFFF, 0x7FFFFFFE, (juce::int64) 0xFFFFFFFF80000000ull, -3, 1000000, 1000001, rnd.nextInt() };
                word (p, (juce::uint64) groups[rnd.nextInt ((int) std::size (groups))], 8);
                d.first = p;
                d.inside = Part::settings;
                break;
            }
            default:
            {
                // Heard spans out of order, overlapping, or beyond any length.
                if (at.heardSpans.empty())
                    break;
                const auto [lo, hi] = at.heardSpans[(size_t) rnd.nextInt ((int) at.heardSpans.size())];
                const auto p = lo + 8 * (size_t) rnd.nextInt ((int) ((hi - lo) / 8));
                word (p, nastyWord (rnd, b.size()), 8);
                d.first = p;
                d.inside = Part::storedResults;
                break;
            }
        }
    }
    else if (! at.framed.empty() && rnd.nextInt (8) == 0)
    {
        // Inside a framed payload, the same length: the parts after it must still come back.
        const auto part = at.framed[(size_t) rnd.nextInt ((int) at.framed.size())];
        const auto lo = at.payloadStart (part), hi = at.end[(size_t) part];
        const auto p = lo + (size_t) rnd.nextInt ((int) (hi - lo));
        const auto n = std::min<size_t> ((size_t) rnd.nextInt ({ 1, 17 }), hi - p);
        for (size_t k = 0; k < n; ++k)
            b[p + k] = (juce::uint8) (b[p + k] ^ (1 + rnd.nextInt (255)));
        d.first = p;
        d.inside = part;
    }
    else
        for (int edits = rnd.nextInt (4) == 0 ? 2 + rnd.nextInt (3) : 1; edits > 0; --edits)
        {
            const auto p = where();
            d.first = std::min (d.first, p);
            switch (rnd.nextInt (7))
            {
                case 0:
                    for (int k = 1 + rnd.nextInt (4); k > 0; --k)
                        b[std::min (b.size() - 1, p + (size_t) rnd.nextInt (16))] ^= (juce::uint8) (1 << rnd.nextInt (8));
                    break;
                case 1:
                {
                    const auto v = nastyWord (rnd, b.size());
                    for (size_t k = 0; k < 8 && p + k < b.size(); ++k)
                        b[p + k] = (juce::uint8) (v >> (8 * k));
                    break;
                }
                case 2: b.resize (p); break;
                case 3:
                {
                    std::vector<juce::uint8> extra ((size_t) rnd.nextInt ({ 1, 65 }));
                    for (auto& x : extra)
                        x = (juce::uint8) rnd.nextInt (256);
                    b.insert (b.begin() + (std::ptrdiff_t) p, extra.begin(), extra.end());
                    break;
                }
                case 4:
                    b.erase (b.begin() + (std::ptrdiff_t) p,
                             b.begin() + (std::ptrdiff_t) std::min (b.size(), p + (size_t) rnd.nextInt ({ 1, 257 })));
                    break;
                case 5:
                {
                    // A later stretch repeated here, as a bad splice would leave it.
                    const auto q = p + (size_t) rnd.nextInt (4096);
                    if (q < b.size())
                    {
                        const std::vector<juce::uint8> copy (b.begin() + (std::ptrdiff_t) q,
                                                             b.begin() + (std::ptrdiff_t) std::min (b.size(), q + 1 + (size_t) rnd.nextInt (512)));
                        b.insert (b.begin() + (std::ptrdiff_t) p, copy.begin(), copy.end());
                    }
                    break;
                }
                default:
                    for (size_t k = p; k < std::min (b.size(), p + 1 + (size_t) rnd.nextInt (64)); ++k)
                        b[k] = (juce::uint8) rnd.nextInt (256);
                    break;
            }
            if (b.empty())
                break;
        }
    d.bytes = juce::MemoryBlock (b.data(), b.size());
    return d;
}
} // namespace

TEST_F (ArchiveHost, RandomDamageRestoresTheUndamagedPartsForAsLongAsAsked)
{
    fillEngine();
    struct Clean
    {
        juce::MemoryBlock bytes;
        Layout at;
        std::unique_ptr<AlignmentEngine> whole;
    };
    std::array<Clean, 2> clean;
    for (auto& c : clean)
    {
        c.bytes = store();
        c.at = Layout::of (c.bytes);
        c.whole = std::make_unique<AlignmentEngine>();
        ASSERT_TRUE (restoreInto (*c.whole, c.bytes));
        // The second archive leaves the large measurement out, so it is cheap to damage often.
        const EngineScopedLock cl (engine().cacheLock);
        engine().measureCache.clear();
    }
    // Only the restores are weighed: the host's engine stops once the archives are made.
    engine().shutdown();
    ASSERT_EQ (clean[0].at.framed.size(), 3u);
    ASSERT_LT (clean[1].bytes.getSize(), clean[0].bytes.getSize());

    const auto seconds = fuzzSeconds();
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(); };
    const auto first = fuzzFirst();
    juce::int64 i = first, partsCompared = 0;
    for (; seconds > 0.0 ? elapsed() < seconds : i < first + 1500; ++i)
    {
        if (i > first && (i - first) % 5000 == 0)
        {
            std::printf ("fuzz: iteration %lld after %.0f s\n", (long long) i, elapsed());
            std::fflush (stdout);
        }
        juce::Random rnd (seedOf (i));
        const auto& c = clean[(size_t) (i % 4 == 0 ? 0 : 1)];
        const auto d = damage (c.bytes, c.at, rnd);
        SCOPED_TRACE ("iteration " + std::to_string (i));

        AlignmentEngine e;
        resetHeapPeak();
        const auto before = heapNow();
        restoreInto (e, d.bytes);
        ASSERT_LE (heapPeak() - before, heapBound (d.bytes.getSize()));
        for (int p = 0; p < (int) Part::count; ++p)
        {
            const auto part = (Part) p;
            const bool ahead = c.at.end[(size_t) p] <= d.first;
            if (ahead || (d.inside.has_value() && *d.inside != part))
            {
                ++partsCompared;
                ASSERT_TRUE (sameAs (e, *c.whole, part)) << "part " << p << (ahead ? " before" : " beside")
                                                         << " the damage at byte " << d.first;
            }
        }
    }
    std::printf ("fuzz: %lld damaged archives restored in %.1f s, %lld undamaged parts compared\n", (long long) (i - first),
                 elapsed(), (long long) partsCompared);
}
