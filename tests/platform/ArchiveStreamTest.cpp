// Content-update scopes, the archive streams and the store/restore filters.

#include "tests/platform/TraceController.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kplat::ara;
using ksmtest::MemoryArchive;

namespace
{
// Lets the tables below spell out bytes as plain integers. Each value is narrowed to eight bits,
// so 0xFE stays 0xFE and a value above 255 would keep only its low byte.
std::vector<juce::uint8> bytesOf (std::initializer_list<int> v)
{
    std::vector<juce::uint8> out;
    for (int b : v)
        out.push_back ((juce::uint8) b);
    return out;
}
} // namespace

TEST (ContentUpdateScopes, SampleFlagDecidesWhetherSamplesAreAffected)
{
    // The flags are inverted: a set bit says that something is not affected. Bit 1 stands for
    // samples, so 0 and 30 affect them, while 1 and 31 do not.
    const struct { juce::int32 flags; bool samples; } cases[] = {
        { 0, true }, { 1, false }, { 30, true }, { 31, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ContentUpdateScopes (c.flags).affectSamples(), c.samples) << "flags " << c.flags;

    // With inverted flags, "everything" is 0. "Samples only" is 30, that is 2 + 4 + 8 + 16: each
    // of those bits excludes something, and the sample bit stays clear.
    EXPECT_EQ (ContentUpdateScopes::everything().getFlags(), 0);
    EXPECT_EQ (ContentUpdateScopes::samplesOnly().getFlags(), 30);
    EXPECT_FALSE (ContentUpdateScopes::samplesOnly().affectNotes());
    EXPECT_FALSE (ContentUpdateScopes::samplesOnly().affectHarmonics());
    EXPECT_TRUE (ContentUpdateScopes::everything().affectTiming());
}

TEST (ARAOutputStream, PrimitivesAreLittleEndian)
{
    // Each row holds a write and the exact bytes it must leave. The integer 0x4B534D43 comes out
    // lowest byte first as 43 4D 53 4B, and a string ends with a zero byte, so even an empty one
    // takes a byte.
    const struct { const char* what; std::function<bool (juce::OutputStream&)> write; std::vector<juce::uint8> bytes; } cases[] = {
        { "int magic", [] (auto& o) { return o.writeInt (0x4B534D43); }, bytesOf ({ 0x43, 0x4D, 0x53, 0x4B }) },
        { "string", [] (auto& o) { return o.writeString ("ab"); }, bytesOf ({ 0x61, 0x62, 0x00 }) },
        { "empty string", [] (auto& o) { return o.writeString (""); }, bytesOf ({ 0x00 }) },
        { "int64 -2", [] (auto& o) { return o.writeInt64 (-2); }, bytesOf ({ 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }) },
        { "double 1.0", [] (auto& o) { return o.writeDouble (1.0); }, bytesOf ({ 0, 0, 0, 0, 0, 0, 0xF0, 0x3F }) },
        { "bool", [] (auto& o) { return o.writeBool (true) && o.writeBool (false); }, bytesOf ({ 1, 0 }) },
    };
    for (const auto& c : cases)
    {
        // A new archive per row keeps the expected bytes and the final position independent of the
        // rows before.
        MemoryArchive host;
        ARAOutputStream out (host, nullptr);
        EXPECT_TRUE (c.write (out)) << c.what;
        EXPECT_EQ (host.bytes, c.bytes) << c.what;
        EXPECT_EQ (out.getPosition(), (juce::int64) c.bytes.size()) << c.what;
    }
}

TEST (ARAOutputStream, RefusedWriteAddsNothingAndKeepsThePosition)
{
    MemoryArchive host;
    // The eight bytes of the integer end exactly at the limit and pass. The string needs six more,
    // "later" plus its zero, and would end at 14, so it is refused whole.
    host.refuseWritesAt = 8;
    ARAOutputStream out (host, nullptr);

    EXPECT_TRUE (out.writeInt64 (3));
    EXPECT_FALSE (out.writeString ("later"));
    // The position stays at the end of the last accepted write, in step with the archive's size.
    EXPECT_EQ (out.getPosition(), 8);
    EXPECT_EQ (host.bytes.size(), 8u);
    EXPECT_TRUE (out.failed());
}

namespace
{
/** Stores an i64 and then a string, stopping at the first refusal, as the
    plug-in's store does. */
struct TwoWriteController : DocumentControllerBase
{
    using DocumentControllerBase::DocumentControllerBase;
    // Kept to compare addresses, which shows whether the base handed on the host's own filter. The
    // modifications are copied into a list during the call, so nothing needs to be read through
    // this pointer later.
    const StoreObjectsFilter* seenFilter = nullptr;
    std::vector<AudioModification*> seenModifications;
    const RestoreObjectsFilter* seenRestoreFilter = nullptr;
    juce::int64 restoredValue = 0;

    bool doStoreObjectsToStream (ARAOutputStream& out, const StoreObjectsFilter* filter) override
    {
        seenFilter = filter;
        seenModifications = filter->getAudioModificationsToStore();
        // The && stops after a refused count, so the string is never attempted and the archive
        // holds no half of a later item.
        return out.writeInt64 ((juce::int64) seenModifications.size()) && out.writeString ("settings");
    }

    bool doRestoreObjectsFromStream (ARAInputStream& in, const RestoreObjectsFilter* filter) override
    {
        seenRestoreFilter = filter;
        // Reads back only the leading count. Success depends on the stream not having failed, not
        // on how many bytes were left.
        restoredValue = in.readInt64();
        return ! in.failed();
    }
};

const PlugInEntry& twoWriteEntry()
{
    // Static, so the entry is built once and outlives the controllers made from it, which can be
    // asked for a pointer to their entry.
    static const auto entry = makePlugInEntry<TwoWriteController> ({ "t", "T", "T", "", "1", "t.archive", {} });
    return entry;
}
} // namespace

TEST (ArchiveStore, HostRefusingTheNinthByteEndsTheStoreAfterTheCount)
{
    ksmtest::TestHostInstance h;
    // Leaves room for the 64-bit count and nothing more: the count fills bytes 0 to 7, and the
    // first byte of "settings" would be the ninth.
    h.archive.refuseWritesAt = 8;
    std::unique_ptr<DocumentControllerBase> dc (twoWriteEntry().createDocumentController (h.instance));

    EXPECT_FALSE (dc->storeObjectsToArchive (nullptr));
    EXPECT_EQ (h.archive.bytes.size(), 8u);
}

TEST (ArchiveStore, WithoutAHostFilterEveryModificationIsStoredInDocumentOrder)
{
    ksmtest::TestHostInstance h;
    std::unique_ptr<DocumentControllerBase> owner (twoWriteEntry().createDocumentController (h.instance));
    // The cast is valid because this entry creates no other controller type. Ownership stays with
    // the unique_ptr.
    auto* dc = static_cast<TwoWriteController*> (owner.get());

    dc->beginEditing();
    auto* a = dc->createAudioSource (ksmtest::sourceProps ("a", 1, 100));
    auto* b = dc->createAudioSource (ksmtest::sourceProps ("b", 2, 100));
    // Created before the modifications of the first source on purpose. The expected order a1, a2,
    // b1 follows the sources, so it differs from the order of creation.
    auto* b1 = dc->createAudioModification (b, { "b1", "b1" });
    auto* a1 = dc->createAudioModification (a, { "a1", "a1" });
    auto* a2 = dc->createAudioModification (a, { "a2", "a2" });
    dc->endEditing();

    ASSERT_TRUE (dc->storeObjectsToArchive (nullptr));
    ASSERT_NE (dc->seenFilter, nullptr);
    EXPECT_EQ (dc->seenModifications, (std::vector<AudioModification*> { a1, a2, b1 }));

    // A host filter is handed on as it is.
    const StoreObjectsFilter only ({ b }, { b1 });
    ASSERT_TRUE (dc->storeObjectsToArchive (nullptr, &only));
    // The address must match, not just the contents: the base may not replace or copy a filter the
    // host supplied.
    EXPECT_EQ (dc->seenFilter, &only);
    EXPECT_EQ (dc->seenModifications, (std::vector<AudioModification*> { b1 }));
}

TEST (ArchiveRestore, RunsOnlyInsideACycleAndPassesTheFilterOn)
{
    ksmtest::TestHostInstance h;
    // The number 5 as a little-endian 64-bit integer, which the restore reads back.
    h.archive.bytes = bytesOf ({ 5, 0, 0, 0, 0, 0, 0, 0 });
    std::unique_ptr<DocumentControllerBase> owner (twoWriteEntry().createDocumentController (h.instance));
    auto* dc = static_cast<TwoWriteController*> (owner.get());

    // The violation counter is shared by all tests in the process, so only its increase means
    // anything.
    const int violationsBefore = contractViolationCount();
    EXPECT_FALSE (dc->restoreObjectsFromArchive (nullptr));
    EXPECT_EQ (contractViolationCount(), violationsBefore + 1);
    // Still 0, although the archive holds 5, so the refusal came before the restore callback ran.
    EXPECT_EQ (dc->restoredValue, 0);

    const RestoreObjectsFilter filter ({ { "old", "new" } }, {}, true);
    dc->beginEditing();
    EXPECT_TRUE (dc->restoreObjectsFromArchive (nullptr, &filter));
    dc->endEditing();
    EXPECT_EQ (dc->restoredValue, 5);
    EXPECT_EQ (dc->seenRestoreFilter, &filter);
}

TEST (ARAInputStream, PastTheEndDeliversWhatIsLeftWithoutFailing)
{
    // An incomplete number reads as zero instead of a value built from the bytes that were there,
    // while an unterminated string keeps the characters it found.
    const struct { const char* what; std::vector<juce::uint8> bytes; std::function<void (ARAInputStream&)> check; } cases[] = {
        { "int64 on 5 bytes", bytesOf ({ 1, 2, 3, 4, 5 }), [] (ARAInputStream& in) { EXPECT_EQ (in.readInt64(), 0); } },
        { "int on 2 bytes", bytesOf ({ 1, 2 }), [] (ARAInputStream& in) { EXPECT_EQ (in.readInt(), 0); } },
        { "double on 0 bytes", {}, [] (ARAInputStream& in) { EXPECT_EQ (in.readDouble(), 0.0); } },
        { "bool on 0 bytes", {}, [] (ARAInputStream& in) { EXPECT_FALSE (in.readBool()); } },
        { "string without end", bytesOf ({ 'a', 'b' }), [] (ARAInputStream& in) { EXPECT_EQ (in.readString(), "ab"); } },
        { "string, then zeros", bytesOf ({ 'x', 0 }),
          [] (ARAInputStream& in) { EXPECT_EQ (in.readString(), "x"); EXPECT_EQ (in.readInt64(), 0); EXPECT_EQ (in.readString(), ""); } },
    };
    for (const auto& c : cases)
    {
        MemoryArchive host;
        host.bytes = c.bytes;
        ARAInputStream in (host, nullptr);
        c.check (in);
        // Reaching the end is not a failure: only a refusal by the host sets that state. The
        // incomplete read still uses up the rest, so the 64-bit read on five bytes leaves the
        // position at 5.
        EXPECT_FALSE (in.failed()) << c.what;
        EXPECT_TRUE (in.isExhausted()) << c.what;
        EXPECT_EQ (in.getPosition(), (juce::int64) c.bytes.size()) << c.what;
    }
}

TEST (ARAInputStream, ReadsPrimitivesAndTakesAnyNonZeroByteAsTrue)
{
    MemoryArchive host;
    // Bytes 0 to 3 are the integer, byte 4 the bool, 5 to 7 "hi" with its zero, and 8 to 15 the
    // double 1.0. The bool is stored as 2 to show that it need not be 1.
    host.bytes = bytesOf ({ 0x43, 0x4D, 0x53, 0x4B, 0x02, 'h', 'i', 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F });
    ARAInputStream in (host, nullptr);

    EXPECT_EQ (in.getTotalLength(), 16);
    EXPECT_EQ (in.readInt(), 0x4B534D43);
    EXPECT_TRUE (in.readBool());
    EXPECT_EQ (in.readString(), "hi");
    EXPECT_EQ (in.readDouble(), 1.0);
    EXPECT_TRUE (in.isExhausted());
    EXPECT_FALSE (in.failed());

    // Byte 5 is the start of the string. Seeking back from an exhausted stream makes it readable
    // again.
    EXPECT_TRUE (in.setPosition (5));
    EXPECT_EQ (in.readString(), "hi");
}

TEST (ARAInputStream, HostRefusalFailsForGoodWithoutMoving)
{
    MemoryArchive host;
    host.bytes = bytesOf ({ 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0 });
    // The first integer ends at byte 4 and passes. The second would cover bytes 4 to 7 and cross
    // the limit, so none of it is delivered, not even the two bytes below the limit.
    host.refuseReadsAt = 6;
    ARAInputStream in (host, nullptr);

    EXPECT_EQ (in.readInt(), 1);
    EXPECT_FALSE (in.failed());

    // Filled with nines so that the zeros expected afterwards must have been written by the failed
    // read.
    char buffer[4] = { 9, 9, 9, 9 };
    EXPECT_EQ (in.read (buffer, 4), 0);
    EXPECT_TRUE (in.failed());
    EXPECT_EQ (in.getPosition(), 4);
    for (char b : buffer)
        EXPECT_EQ (b, 0);

    // Even bytes the host would give are refused now.
    in.setPosition (0);
    // The host would accept bytes 0 to 3, so an unchanged call count proves that the failed stream
    // no longer asks it.
    const int callsBefore = host.readCalls;
    EXPECT_EQ (in.readInt(), 0);
    EXPECT_EQ (host.readCalls, callsBefore);
    EXPECT_TRUE (in.failed());
}

TEST (StoreObjectsFilter, EverythingListsSourcesInDocumentOrderEachWithItsModifications)
{
    ksmtest::TestHostInstance h;
    std::unique_ptr<DocumentControllerBase> dc (ksmtest::traceEntry().createDocumentController (h.instance));
    dc->beginEditing();
    auto* s1 = dc->createAudioSource (ksmtest::sourceProps ("s1", 1, 10));
    auto* s2 = dc->createAudioSource (ksmtest::sourceProps ("s2", 1, 10));
    // The modification of the second source is made first, so a list in creation order would come
    // out as m2, m1 and fail the check below.
    auto* m2 = dc->createAudioModification (s2, { "m2", "m2" });
    auto* m1 = dc->createAudioModification (s1, { "m1", "m1" });
    dc->endEditing();

    const auto f = StoreObjectsFilter::everythingIn (*dc->getDocument());
    EXPECT_EQ (f.getAudioSourcesToStore(), (std::vector<AudioSource*> { s1, s2 }));
    EXPECT_EQ (f.getAudioModificationsToStore(), (std::vector<AudioModification*> { m1, m2 }));
    EXPECT_TRUE (f.shouldStoreDocumentData());
}
