// The audio-source reader: reads, ranges, host failures, invalidation by the
// host's access and content changes, mid-read invalidation and concurrency.

#include "tests/platform/TraceController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace kplat::ara;
using ksmtest::TestHostInstance;

namespace
{
// One second of audio at the 48000 Hz rate the first test expects of the reader.
constexpr int kLength = 48000;

// One host, one controller and one two-channel source. Members are destroyed in reverse order, so
// the controller goes before the host it was created with; keep host declared first.
struct ReaderFixture
{
    TestHostInstance host;
    std::unique_ptr<DocumentControllerBase> dc;
    AudioSource* source = nullptr;

    ReaderFixture()
    {
        host.addFixture ("s", 2, kLength);
        dc.reset (ksmtest::traceEntry().createDocumentController (host.instance));
        dc->beginEditing();
        source = dc->createAudioSource (ksmtest::sourceProps ("s", 2, kLength));
        dc->endEditing();
    }

    // Clears the pointer as well, so a test that still needs the old address must copy it before
    // calling this.
    void destroySource()
    {
        dc->beginEditing();
        dc->destroyAudioSource (source);
        dc->endEditing();
        source = nullptr;
    }
};

/** Reads through the framework's read() into a buffer pre-filled with junk. */
bool readInto (juce::AudioFormatReader& r, juce::AudioBuffer<float>& out, juce::int64 start, int n)
{
    // The junk value 3.0f is not zero, so isSilent() fails if a failed read leaves even one sample
    // of the buffer untouched.
    out.setSize (2, n);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (out.getWritePointer (c), 3.0f, n);
    return r.read (&out, 0, n, start, true, true);
}

// Compares every sample exactly, with no tolerance, and expects zeros outside [0, kLength). With
// start = -100, index 99 is position -1 and must be 0, while index 100 is position 0 and must be
// the fixture's first sample.
bool isFixture (const juce::AudioBuffer<float>& b, juce::int64 start)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const auto pos = start + i;
            const float want = pos >= 0 && pos < kLength ? TestHostInstance::fixtureSample (c, pos) : 0.0f;
            if (b.getSample (c, i) != want)
                return false;
        }
    return true;
}

bool isSilent (const juce::AudioBuffer<float>& b)
{
    // A default Range runs from 0 to 0, so a channel passes only if both its minimum and its
    // maximum are zero.
    for (int c = 0; c < b.getNumChannels(); ++c)
        if (b.findMinMax (c, 0, b.getNumSamples()) != juce::Range<float>())
            return false;
    return true;
}
} // namespace

TEST (AudioSourceReader, TakesTheSourceFormatAndReadsItsSamples)
{
    ReaderFixture f;
    AudioSourceReader r (f.source);
    EXPECT_EQ (r.sampleRate, 48000.0);
    EXPECT_EQ (r.numChannels, 2u);
    EXPECT_EQ (r.lengthInSamples, kLength);
    EXPECT_TRUE (r.usesFloatingPointData);
    EXPECT_TRUE (r.isValid());
    EXPECT_EQ (r.getAudioSource(), f.source);

    juce::AudioBuffer<float> out;
    EXPECT_TRUE (readInto (r, out, 1000, 512));
    EXPECT_TRUE (isFixture (out, 1000));
}

TEST (AudioSourceReader, SamplesOutsideTheSourceAreZerosAndTheReadSucceeds)
{
    ReaderFixture f;
    AudioSourceReader r (f.source);
    // In order: 100 zeros then samples 0 to 199; the last 50 samples then 150 zeros; wholly past
    // the end; wholly before the start (-500 to -437); and the entire source with 10 zeros on
    // either side.
    const struct { juce::int64 start; int n; } cases[] = {
        { -100, 300 }, { kLength - 50, 200 }, { kLength + 10, 64 }, { -500, 64 }, { -10, kLength + 20 },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> out;
        EXPECT_TRUE (readInto (r, out, c.start, c.n)) << c.start;
        EXPECT_TRUE (isFixture (out, c.start)) << c.start;
    }
}

TEST (AudioSourceReader, ExtraOrMissingDestinationChannelsAreHandled)
{
    ReaderFixture f;
    AudioSourceReader r (f.source);

    // One destination channel: only channel 0 is wanted.
    std::vector<float> mono (100, 5.0f);
    // JUCE passes channel pointers as int* even for floating-point readers, so the float buffers
    // are reinterpreted, not converted.
    int* one[] = { reinterpret_cast<int*> (mono.data()) };
    // The arguments after the channel count are the offset in the destination (0), the position in
    // the source (10) and the number of samples (100), hence the 10 + i in the check below.
    EXPECT_TRUE (r.readSamples (one, 1, 0, 10, 100));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (mono[(size_t) i], TestHostInstance::fixtureSample (0, 10 + i));

    // A third channel the source does not have reads as zeros; a null one is skipped.
    std::vector<float> c0 (50, 5.0f), c2 (50, 5.0f);
    // The null sits in the middle so that the test also shows the channel after it still being
    // processed: c2 has to change from 5.0f to zeros.
    int* three[] = { reinterpret_cast<int*> (c0.data()), nullptr, reinterpret_cast<int*> (c2.data()) };
    EXPECT_TRUE (r.readSamples (three, 3, 0, 0, 50));
    EXPECT_EQ (c0[7], TestHostInstance::fixtureSample (0, 7));
    EXPECT_EQ (c2, std::vector<float> (50, 0.0f));
}

TEST (AudioSourceReader, HostFailureGivesFalseAndZeros)
{
    ReaderFixture f;
    // Reads one and two succeed and the third fails. The buffer is refilled with junk before each
    // read, so the silence checked afterwards comes from the failed read itself.
    f.host.audio.failAfterCalls = 2;
    AudioSourceReader r (f.source);
    juce::AudioBuffer<float> out;
    EXPECT_TRUE (readInto (r, out, 0, 64));
    EXPECT_TRUE (readInto (r, out, 64, 64));
    EXPECT_FALSE (readInto (r, out, 128, 64));
    EXPECT_TRUE (isSilent (out));
    EXPECT_TRUE (r.isValid());   // a failed read is not an invalidation
}

TEST (AudioSourceReader, ValidityFollowsTheHostsAccessAndContent)
{
    // Each case makes a fresh reader, applies one change, then turns access off and on again.
    // Withdrawn access can be given back to the same reader; changed samples and an explicit
    // invalidate() are final, and a new reader is needed.
    const struct
    {
        // Not just a label: the loop compares this text to decide when to call invalidate(),
        // because the change callbacks receive the fixture and not the reader. Reword the last
        // case in both places.
        const char* what;
        std::function<void (ReaderFixture&)> change;
        bool validAfterChange;
        bool validAfterAccessBack;
    } cases[] = {
        { "access withdrawn", [] (ReaderFixture& f) { f.dc->enableAudioSourceSamplesAccess (f.source, false); }, false, true },
        { "samples changed", [] (ReaderFixture& f) { f.dc->updateAudioSourceContent (f.source, ContentUpdateScopes::samplesOnly()); }, false, false },
        { "only notes changed", [] (ReaderFixture& f) { f.dc->updateAudioSourceContent (f.source, ContentUpdateScopes (1)); }, true, true },
        { "invalidated by the plug-in", [] (ReaderFixture&) {}, false, false },
    };
    for (const auto& c : cases)
    {
        ReaderFixture f;
        AudioSourceReader r (f.source);
        // The reader already exists here, so the change has to reach it through its source.
        c.change (f);
        if (std::string (c.what) == "invalidated by the plug-in")
            r.invalidate();

        juce::AudioBuffer<float> out;
        EXPECT_EQ (r.isValid(), c.validAfterChange) << c.what;
        EXPECT_EQ (readInto (r, out, 0, 32), c.validAfterChange) << c.what;
        if (! c.validAfterChange)
        {
            EXPECT_TRUE (isSilent (out)) << c.what;
        }

        // Access is still on in three of the four cases, so it is switched off first to make the
        // following call a real return of access.
        f.dc->enableAudioSourceSamplesAccess (f.source, false);
        f.dc->enableAudioSourceSamplesAccess (f.source, true);
        EXPECT_EQ (r.isValid(), c.validAfterAccessBack) << c.what;
        EXPECT_EQ (readInto (r, out, 0, 32), c.validAfterAccessBack) << c.what;
    }
}

// A reader made without access is not dead: it still follows its source and becomes valid once
// access is given, without being made again.
TEST (AudioSourceReader, ReaderMadeWhileAccessIsOffStartsInvalid)
{
    ReaderFixture f;
    f.dc->enableAudioSourceSamplesAccess (f.source, false);
    AudioSourceReader r (f.source);
    EXPECT_FALSE (r.isValid());
    f.dc->enableAudioSourceSamplesAccess (f.source, true);
    EXPECT_TRUE (r.isValid());
    juce::AudioBuffer<float> out;
    EXPECT_TRUE (readInto (r, out, 5, 5));
}

namespace
{
/** Checks reader validity at the moment the plug-in hears of a loss. */
struct ValidityWatcher : ksmtest::TraceController
{
    using ksmtest::TraceController::TraceController;
    // The hooks below use this without a null check, so it must point to a living reader before
    // any call that triggers one of them.
    AudioSourceReader* reader = nullptr;
    // One entry for each hook call, in order of arrival, so the final comparison checks the
    // sequence of notices as well as the validity.
    std::vector<bool> seen;

    // Runs both for withdrawing and for giving back, so an off and on pair adds two entries.
    void willEnableAudioSourceSamplesAccess (AudioSource*, bool) override { seen.push_back (reader->isValid()); }
    void doUpdateAudioSourceContent (AudioSource*, ContentUpdateScopes) override { seen.push_back (reader->isValid()); }
    void willRemoveAudioSourceFromDocument (Document*, AudioSource*) override { seen.push_back (reader->isValid()); }
    void willDestroyAudioModification (AudioModification*) override { seen.push_back (reader->isValid()); }
};
} // namespace

TEST (AudioSourceReader, IsInvalidBeforeThePlugInHearsOfTheLoss)
{
    TestHostInstance h;
    h.addFixture ("s", 1, 100);
    const auto entry = makePlugInEntry<ValidityWatcher> ({ "w", "W", "W", "", "1", "w.a", {} });
    std::unique_ptr<DocumentControllerBase> owner (entry.createDocumentController (h.instance));
    // The cast holds because the entry was built for ValidityWatcher, so the controller it creates
    // is of that type.
    auto* dc = static_cast<ValidityWatcher*> (owner.get());

    dc->beginEditing();
    auto* s = dc->createAudioSource (ksmtest::sourceProps ("s", 1, 100));
    // Needed for the removal step: destroying the source also destroys this modification, which
    // yields the single true entry in the expected list.
    dc->createAudioModification (s, { "m", "m" });
    dc->endEditing();

    AudioSourceReader r1 (s);
    dc->reader = &r1;
    dc->enableAudioSourceSamplesAccess (s, false);
    dc->enableAudioSourceSamplesAccess (s, true);
    EXPECT_TRUE (r1.isValid());

    // From here on the hooks query r2; r1 stays alive but is no longer watched.
    AudioSourceReader r2 (s);
    dc->reader = &r2;
    dc->updateAudioSourceContent (s, ContentUpdateScopes::everything());

    // The content update has invalidated r2 for good, so the removal step needs a new reader that
    // starts out valid.
    AudioSourceReader r3 (s);
    dc->reader = &r3;
    dc->beginEditing();
    dc->destroyAudioSource (s);
    dc->endEditing();

    // withdraw: invalid; give back: still invalid when heard (valid after);
    // content: invalid; removal: valid while modifications go, invalid after.
    EXPECT_EQ (dc->seen, (std::vector<bool> { false, false, false, true, false }));
    EXPECT_EQ (r3.getAudioSource(), nullptr);
}

TEST (AudioSourceReader, MayOutliveItsSourceAndBeDestroyedOnAnotherThread)
{
    ReaderFixture f;
    // Held by pointer so that ownership can be moved into another thread further down.
    auto reader = std::make_unique<AudioSourceReader> (f.source);
    f.destroySource();

    EXPECT_FALSE (reader->isValid());
    EXPECT_EQ (reader->getAudioSource(), nullptr);
    juce::AudioBuffer<float> out;
    EXPECT_FALSE (readInto (*reader, out, 0, 16));
    EXPECT_TRUE (isSilent (out));

    // The lambda owns the reader and must be mutable to reset it. Joining at once ends the
    // destruction before the test goes on.
    std::thread ([r = std::move (reader)]() mutable { r.reset(); }).join();

    // So may readers left when the controller itself goes.
    ReaderFixture g;
    AudioSourceReader left (g.source);
    // Destroys the controller, and with it the source, while the reader is still in scope; the
    // reader's own destructor runs afterwards.
    g.dc.reset();
    EXPECT_FALSE (left.isValid());
}

TEST (AudioSourceReader, ReadersOfOneSourceAreMadeOneAtATimeAndNeverFromADestroyedOne)
{
    ReaderFixture f;
    // The violation count is carried over from earlier activity, so tests compare it with a value
    // taken beforehand and not with zero.
    const int before = contractViolationCount();
    {
        // Two readers of one source may exist together; the rule concerns making or destroying
        // them on two threads at the same moment.
        AudioSourceReader first (f.source), second (f.source);
        EXPECT_TRUE (first.isValid() && second.isValid());
    }
    EXPECT_EQ (contractViolationCount(), before) << "one after the other";

    // Each maker waits inside the host's open until the other is there too (or a second passed).
    std::atomic<int> inside { 0 };
    // The first thread to arrive raises inside to 1 and stays in its constructor until the second
    // makes it 2, which forces the overlap. The limit of 1000 waits keeps the test from hanging if
    // the two never meet.
    f.host.audio.onOpen = [&]
    {
        ++inside;
        for (int i = 0; i < 1000 && inside.load() < 2; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    std::thread a ([&] { AudioSourceReader r (f.source); }), b ([&] { AudioSourceReader r (f.source); });
    a.join();
    b.join();
    // Only an increase is required, as the exact number of reports depends on how the two threads
    // interleave.
    EXPECT_GT (contractViolationCount(), before) << "two at once";
    EXPECT_EQ (lastContractViolation(), "readers of one audio source made or destroyed on two threads at once");

    f.host.audio.onOpen = nullptr;
    // Keeps the old address, since destroySource() clears f.source. It serves only as an argument
    // for the refused construction.
    auto* const gone = f.source;
    f.destroySource();
    const int atDestroyed = contractViolationCount();
    // Refusal does not throw: the object is still constructed, but it is invalid, has no source
    // and fails its reads.
    AudioSourceReader late (gone);
    EXPECT_EQ (contractViolationCount(), atDestroyed + 1);
    EXPECT_EQ (lastContractViolation(), "audio source reader made on a destroyed audio source (refused)");
    EXPECT_FALSE (late.isValid());
    EXPECT_EQ (late.getAudioSource(), nullptr);
    juce::AudioBuffer<float> out;
    EXPECT_FALSE (readInto (late, out, 0, 16));
}

TEST (AudioSourceReader, WithdrawingAccessMidReadWaitsAndTheReadFails)
{
    ReaderFixture f;
    AudioSourceReader r (f.source);
    // Must be closed before the reading thread starts, or the read could finish before access is
    // withdrawn.
    f.host.audio.gate.close();

    juce::AudioBuffer<float> out;
    // Starts as true so that the false expected at the end can only have come from the read.
    std::atomic<bool> result { true };
    std::thread reading ([&] { result = readInto (r, out, 0, 256); });

    // Waits until the read is held at the gate, so the withdrawal really falls in the middle of
    // it.
    while (f.host.audio.gate.waiting.load() == 0)
        std::this_thread::yield();

    // The host read is paused; let it go once the reader is marked invalid,
    // while the message thread waits inside the withdrawal.
    std::thread releasing ([&]
    {
        // This relies on the withdrawal marking the reader invalid before it waits for the read.
        // In the other order the loop would never end, the gate would stay closed and the test
        // would hang.
        while (r.isValid())
            std::this_thread::yield();
        f.host.audio.gate.open();
    });

    f.dc->enableAudioSourceSamplesAccess (f.source, false);
    reading.join();
    releasing.join();

    // The read had entered the host while the reader was valid, yet it must report failure and
    // leave zeros, not the samples the host was delivering.
    EXPECT_FALSE (result.load());
    EXPECT_TRUE (isSilent (out));
    EXPECT_FALSE (r.isValid());

    f.dc->enableAudioSourceSamplesAccess (f.source, true);
    EXPECT_TRUE (r.isValid());
    EXPECT_TRUE (readInto (r, out, 0, 256));
    EXPECT_TRUE (isFixture (out, 0));
}

TEST (AudioSourceReader, EightThreadsWithTheirOwnReadersAllMatchTheFixture)
{
    ReaderFixture f;
    std::atomic<int> mismatches { 0 }, failures { 0 };
    // Made one after the other, as the framework's readers of one source must be.
    std::vector<std::unique_ptr<AudioSourceReader>> readers;
    for (int t = 0; t < 8; ++t)
        readers.push_back (std::make_unique<AudioSourceReader> (f.source));
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back ([&, t]
        {
            // The vector no longer changes once the workers run, and each thread uses only the
            // reader at its own index.
            auto& r = *readers[(size_t) t];
            juce::AudioBuffer<float> out;
            // Each thread takes other positions and lengths. For t = 3 the first read starts at
            // -21, so it has 21 leading zeros, and is 1291 samples long; each thread makes 12
            // reads.
            for (juce::int64 start = -t * 7; start < kLength; start += 4093)
            {
                const int n = 1000 + 97 * t;
                if (! readInto (r, out, start, n))
                    ++failures;
                else if (! isFixture (out, start))
                    ++mismatches;
            }
        });
    for (auto& w : workers)
        w.join();

    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (mismatches.load(), 0);
    // One open for each reader: the 12 reads of a thread share it and do not open the source
    // again.
    EXPECT_EQ (f.host.audio.opened.load(), 8);
}

TEST (AudioSourceReader, ReadsRacingAnInvalidationNeverReturnSamplesAfterIt)
{
    ReaderFixture f;
    std::vector<std::unique_ptr<AudioSourceReader>> readers;
    for (int t = 0; t < 4; ++t)
        readers.push_back (std::make_unique<AudioSourceReader> (f.source));

    std::atomic<bool> invalidated { false };
    std::atomic<int> lateSuccesses { 0 };
    std::vector<std::thread> workers;
    for (auto& reader : readers)
        workers.emplace_back ([&, r = reader.get()]
        {
            juce::AudioBuffer<float> out;
            for (int i = 0; i < 400; ++i)
            {
                // Sampled before the read. If it is already true, the invalidation was complete
                // when the read began, so success is an error; if false, the two may overlap and
                // either result is allowed.
                const bool after = invalidated.load();
                // The start wraps within the source: i = 145 gives 47995, with 5 real samples and
                // 507 zeros, and i = 146 gives 326.
                if (readInto (*r, out, (i * 331) % kLength, 512) && after)
                    ++lateSuccesses;
            }
        });

    f.dc->updateAudioSourceContent (f.source, ContentUpdateScopes::everything());
    // Set only after the update has returned. Set earlier, it would count reads that rightly
    // succeeded before the invalidation took effect.
    invalidated = true;
    for (auto& w : workers)
        w.join();

    EXPECT_EQ (lateSuccesses.load(), 0);
    for (auto& r : readers)
        EXPECT_FALSE (r->isValid());
}

TEST (ReaderMadeDuringANotice, AReaderMadeOrDestroyedOnAnotherThreadWhileItsSourceIsNotifiedIsCounted)
{
    // The framework walks a source's listener list, which its readers enter and leave without a
    // lock, on the notifying thread: another thread's make or destroy meanwhile corrupts it.
    enum class What
    {
        madeElsewhere,
        destroyedElsewhere,
        beingMadeWhenItBegins,
        madeOnTheNotifyingThread
    };
    const struct
    {
        const char* what;
        What kind;
        // The exact number of contract violations the case must add.
        int broken;
    } cases[] = {
        { "a reader made on another thread during the notice", What::madeElsewhere, 1 },
        { "a reader destroyed on another thread during the notice", What::destroyedElsewhere, 1 },
        { "a reader being made on another thread when the notice begins", What::beingMadeWhenItBegins, 1 },
        { "a reader a listener makes and drops on the notifying thread", What::madeOnTheNotifyingThread, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ReaderFixture f;
        struct Listener : AudioSource::Listener
        {
            // Runs inside the notice, on the thread that sends it. It must be set before the
            // update, because calling an empty std::function throws.
            std::function<void()> during;
            void doUpdateAudioSourceContent (AudioSource*, ContentUpdateScopes) override { during(); }
        } listener;
        f.source->addListener (&listener);

        // Declared outside the callback so that a reader made during the notice outlives it,
        // leaving only the making inside.
        std::unique_ptr<AudioSourceReader> kept;
        std::thread maker;
        std::atomic<bool> inside { false }, leave { false };
        switch (c.kind)
        {
            case What::madeElsewhere:
                // Joining within the callback keeps the whole construction inside the notice.
                listener.during = [&] { std::thread ([&] { kept = std::make_unique<AudioSourceReader> (f.source); }).join(); };
                break;
            case What::destroyedElsewhere:
                // Made here, before the notice and on this thread, so only its destruction can be
                // counted.
                kept = std::make_unique<AudioSourceReader> (f.source);
                listener.during = [&] { std::thread ([&] { kept.reset(); }).join(); };
                break;
            case What::beingMadeWhenItBegins:
                // Holds the maker in the host's open, halfway through its constructor, until the
                // listener sets leave. The wait for inside below ensures the notice cannot begin
                // too early.
                f.host.audio.onOpen = [&]
                {
                    inside = true;
                    while (! leave.load())
                        std::this_thread::yield();
                };
                maker = std::thread ([&] { AudioSourceReader r (f.source); });
                while (! inside.load())
                    std::this_thread::yield();
                listener.during = [&] { leave = true; };
                break;
            case What::madeOnTheNotifyingThread:
                listener.during = [&] { AudioSourceReader r (f.source); };
                break;
        }

        const int before = contractViolationCount();
        // Even an update with an empty scope has to reach the listener; otherwise the callback
        // never runs and a held maker could not be joined.
        f.dc->updateAudioSourceContent (f.source, ContentUpdateScopes::nothing());
        if (maker.joinable())
            maker.join();
        EXPECT_EQ (contractViolationCount() - before, c.broken) << lastContractViolation();
        if (c.broken > 0)
        {
            EXPECT_EQ (lastContractViolation(), "audio source reader made or destroyed on another thread during a notice of its source");
        }
        // Drops the reader after the count was compared, outside any notice. The listener must
        // then be removed because it is destroyed before the fixture that owns the source.
        kept.reset();
        f.source->removeListener (&listener);
    }
}
