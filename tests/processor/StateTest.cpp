// The plug-in state: the version-4 chunk, the older and later versions, damaged
// chunks, the round trip through the Audio Unit, the stand-in host and
// kestrane-host, and a mutation fuzz of the reader.
#include "platform/au/AUWrapper.h"
#include "platform/host/Host.h"
#include "platform/host/HostSession.h"
#include "shell/KestraneProcessor.h"
#include "shell/ProcessorState.h"
#include "tests/processor/AllocationProbe.h"
#include "tests/processor/InsertFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <random>

using ksm::KestraneProcessor;
using namespace ksmtest;

namespace
{
// The block starts empty, so two results can be compared byte for byte as whole states. The tests
// use this as their main check that nothing else moved.
juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

// The size is narrowed to int because that is what JUCE's setStateInformation takes. The largest
// chunk built here is about 41 kB, far below the limit.
void restore (juce::AudioProcessor& p, const juce::MemoryBlock& b) { p.setStateInformation (b.getData(), (int) b.getSize()); }

// Counts lines by their prefix, so a test has to call clearLog() first, or lines left by an
// earlier restore would be counted with its own.
size_t damageLines() { return logLinesStarting ("processor state: ").size(); }

/** Taps unlike any the writer rebuilds, so a test sees which ones an insert holds. */
std::vector<float> markerTaps()
{
    // The vector has the full kTaps length because the reader refuses another count. Just two taps
    // are non-zero, 0.75 at the centre and 0.125 three further on, so a comparison with a rebuilt
    // filter cannot match by chance.
    std::vector<float> t ((size_t) ksm::PhaseFir::kTaps, 0.0f);
    t[ksm::PhaseFir::kCentre] = 0.75f;
    t[ksm::PhaseFir::kCentre + 3] = 0.125f;
    return t;
}

/** A version-4 chunk with a sure result (lag 20, polarity -1) and the measured
    correction limited to 100 Hz .. 4 kHz. `rebuiltTaps` stores the taps the
    writer would write, so that the chunk round-trips byte for byte. */
juce::MemoryBlock fullChunk (bool rebuiltTaps, int version = 4)
{
    ChunkHead h;
    h.version = version;
    // A trim of zero keeps the expected delays plain: with lag 20, delay B comes to 1024 - 20 =
    // 1004, the number the tests below look for.
    h.trim = 0.0f;
    h.floatA = 1.5f;
    h.floatB = -2.0f;
    h.hasResult = true;
    h.lag = 20.0;
    h.polarity = -1;
    h.similarity = 0.8;
    h.confidence = 0.9;
    h.pairClass = 2;
    // A weak peak would leave the result stored but not applied, and the delays would then stay at
    // 1024 plus the trim.
    h.weakPeak = false;
    auto c = chunkHead (h);
    const auto& curve = measuredCorrection().curve;
    // The limits go in opposite orders: limitCurve takes 4000 and then 100, while appendSpectrum
    // takes 100 and then 4000. Swapping either pair would store limits that do not match the taps.
    const auto taps = rebuiltTaps ? ksm::buildPhaseFir (ksm::limitCurve (curve, 4000.0, 100.0), 1.0)->taps : markerTaps();
    appendSpectrum (c, curve, 100.0, 4000.0, taps);
    return c.bytes;
}

// Builds chunks too short or too odd for the field helpers. Each value is narrowed to one byte, so
// a little-endian version 4 begins 4, 0, 0, 0.
juce::MemoryBlock bytesOf (std::initializer_list<int> b)
{
    juce::MemoryBlock m;
    for (int v : b)
    {
        const auto x = (juce::uint8) v;
        m.append (&x, 1);
    }
    return m;
}
} // namespace

//==============================================================================
TEST (ProcessorState, AFreshChunkIs56BytesOfDefaultsAndReadsBackUnchanged)
{
    clearLog();
    KestraneProcessor p;
    const auto fresh = stateOf (p);
    ASSERT_EQ (fresh.getSize(), 56u);
    // The fields are packed without padding: the one-byte bypass at 4 puts the trim at 5, and the
    // eight-byte lag sits at 18. Any change of a field's width moves every offset after it.
    EXPECT_EQ (i32At (fresh, 0), 4);
    EXPECT_EQ (u8At (fresh, 4), 0);          // bypass
    EXPECT_EQ (f32At (fresh, 5), 0.0f);      // trim
    EXPECT_EQ (f32At (fresh, 9), 0.0f);
    EXPECT_EQ (f32At (fresh, 13), 0.0f);
    EXPECT_EQ (u8At (fresh, 17), 0);         // has result
    EXPECT_EQ (f64At (fresh, 18), 0.0);      // lag
    // Two defaults are not zero: polarity 1 here and weak peak 1 below. A block of zeros after the
    // version is therefore not the same as a fresh state.
    EXPECT_EQ (i32At (fresh, 26), 1);        // polarity
    EXPECT_EQ (f64At (fresh, 30), 0.0);
    EXPECT_EQ (f64At (fresh, 38), 0.0);
    EXPECT_EQ (i32At (fresh, 46), 0);        // pair class
    EXPECT_EQ (u8At (fresh, 50), 1);         // weak peak
    EXPECT_EQ (i32At (fresh, 51), 0);        // mode
    EXPECT_EQ (u8At (fresh, 55), 0);         // has spectrum

    // Reading its own defaults must leave the insert as it was: no result, the idle status text,
    // and both delays at 1024. That is the base from which a lag is subtracted and to which a trim
    // is added.
    restore (p, fresh);
    EXPECT_EQ (stateOf (p), fresh);
    EXPECT_FALSE (p.liveInsert.hasResult.load());
    EXPECT_EQ (p.liveInsert.status, juce::String::fromUTF8 ("Нажмите «Слушать»"));
    EXPECT_EQ (p.liveInsert.delayA.load(), 1024.0);
    EXPECT_EQ (p.liveInsert.delayB.load(), 1024.0);
    EXPECT_EQ (damageLines(), 0u);

    // The host's block is replaced, not appended to.
    juce::MemoryBlock big (500, true);
    p.getStateInformation (big);
    EXPECT_EQ (big, fresh);
}

// Runs one table of chunks from versions 1, 2, 3 and 5 through a new processor each, and checks
// the stored fields as well as the delays and gains derived from them. Version 4 serves at the end
// as the yardstick for version 5.
TEST (ProcessorState, EveryVersionRestoresWhatItHolds)
{
    ChunkHead v3;
    v3.version = 3;
    v3.hasResult = true;
    v3.lag = 20.0;
    v3.polarity = -1;
    v3.pairClass = 2;
    v3.weakPeak = false;
    auto v3Mode1 = v3;
    v3Mode1.mode = 1;
    // Differs from v3 in the weak peak and in a trim of 2, so the expected delay 1024 + 2 = 1026
    // shows that the trim still counts while the lag of 20 does not.
    auto weak = v3;
    weak.weakPeak = true;
    weak.trim = 2.0f;

    // Version 3 ends with the four-byte mode at 51, so it is 55 bytes long and has no has-spectrum
    // byte.
    auto v3Bytes = [] (const ChunkHead& h) {
        auto c = chunkHead (h);
        c.bytes.setSize (55);
        return c.bytes;
    };
    ChunkBytes v1;
    // Version 1 stops after the trim: 4 + 1 + 4 = 9 bytes. What it lacks must come out as the
    // default.
    v1.i32 (1).u8 (1).f32 (3.5f);
    ChunkBytes v2;
    // Version 2 adds two floats after the trim, which makes 4 + 1 + 4 + 4 + 4 = 17 bytes. The
    // values 7 and 8 differ from each other so that a swap would be noticed.
    v2.i32 (2).u8 (0).f32 (-1.25f).f32 (7.0f).f32 (8.0f);
    auto v5 = fullChunk (true, 5);
    // Stands for fields that a later version might add at the end. The reader has to pass over
    // these five bytes without calling the chunk damaged.
    v5.append ("later", 5);

    const struct
    {
        // Each row names its case for the failure messages. The delays include the trim, as in
        // 1024 - 1.25 = 1022.75 for version 2, except in the bypassed version 1 row, where the
        // trim of 3.5 is kept but both delays stay at 1024. In mode 1 the lag and the polarity go
        // to both channels; in mode 0 they go to B alone.
        const char* what;
        juce::MemoryBlock chunk;
        bool bypass;
        float trim;
        bool result, applicable;
        double delayA, delayB;
        float gainA, gainB;
    } cases[] = {
        { "v1 bypass and trim", v1.bytes, true, 3.5f, false, false, 1024, 1024, 1, 1 },
        { "v2 floats", v2.bytes, false, -1.25f, false, false, 1022.75, 1022.75, 1, 1 },
        { "v3 lag 20 pol -1 mode 0", v3Bytes (v3), false, 0.0f, true, true, 1024, 1004, 1, -1 },
        { "v3 lag 20 pol -1 mode 1", v3Bytes (v3Mode1), false, 0.0f, true, true, 1004, 1004, -1, -1 },
        { "v3 weak peak kept, not applicable", v3Bytes (weak), false, 2.0f, true, false, 1026, 1026, 1, 1 },
        { "v5 reads as v4", v5, false, 0.0f, true, true, 1024, 1004, 1, -1 },
    };
    for (const auto& c : cases)
    {
        clearLog();
        KestraneProcessor p;
        // Set by hand before the restore, so the check below can tell a chunk that ends listening
        // from one that leaves it running.
        p.liveInsert.listening = true;
        restore (p, c.chunk);
        auto& in = p.liveInsert;
        EXPECT_EQ (damageLines(), 0u) << c.what;
        EXPECT_EQ (in.bypass.load(), c.bypass) << c.what;
        EXPECT_EQ (in.trim.load(), c.trim) << c.what;
        EXPECT_EQ (in.hasResult.load(), c.result) << c.what;
        EXPECT_EQ (in.resultApplicable.load(), c.applicable) << c.what;
        EXPECT_EQ (in.listening.load(), ! c.result) << c.what;   // a restored result ends listening
        EXPECT_EQ (in.delayA.load(), c.delayA) << c.what;
        EXPECT_EQ (in.delayB.load(), c.delayB) << c.what;
        EXPECT_EQ (in.gainA.load(), c.gainA) << c.what;
        EXPECT_EQ (in.gainB.load(), c.gainB) << c.what;
        // A weak result takes this branch too: it is kept and shown with the same status, although
        // its lag is not applied.
        if (c.result)
        {
            EXPECT_EQ (in.status, juce::String::fromUTF8 ("выровнено")) << c.what;
            EXPECT_EQ (in.lastResult.lag, 20.0) << c.what;
            EXPECT_EQ (in.lastResult.sharpness, 0.0) << c.what;   // not stored: the record's default
        }
    }

    // The floats of version 2 are written back as they came.
    KestraneProcessor p;
    restore (p, v2.bytes);
    EXPECT_EQ (p.stateFloatA, 7.0f);
    EXPECT_EQ (p.stateFloatB, 8.0f);
    EXPECT_EQ (f32At (stateOf (p), 9), 7.0f);

    // v5 and v4 leave the same state.
    KestraneProcessor four, five;
    restore (four, fullChunk (true));
    // Equal output also means that version 5 is written back as version 4, without the five extra
    // bytes.
    restore (five, v5);
    EXPECT_EQ (stateOf (five), stateOf (four));
}

// Follows the spectral block in both directions. The reader installs the taps it finds, while the
// writer computes them again from the curve and the two limits, so a chunk holding other taps
// comes back different from the tap values on and identical before them.
TEST (ProcessorState, ASpectrumWithLimitsIsWrittenRebuiltAndReadAsStored)
{
    const auto& curve = measuredCorrection().curve;
    ASSERT_TRUE (curve.applied);
    ASSERT_EQ (curve.angles.size(), 4097u);
    ASSERT_EQ (curve.profile.size(), 48u);

    KestraneProcessor p;
    // Marker taps are needed here: with rebuilt ones, a reader that recomputed the filter would
    // pass just as well as one that used the stored values.
    const auto chunk = fullChunk (false);
    restore (p, chunk);
    auto& in = p.liveInsert;
    ASSERT_NE (in.audioFir, nullptr);
    // Both pointers must name the same filter object, not merely equal ones.
    EXPECT_EQ (in.audioFir, in.fir);
    EXPECT_EQ (in.fir->taps, markerTaps());   // as stored, not rebuilt
    EXPECT_EQ (in.curve.angles, curve.angles);
    EXPECT_EQ (in.curve.profile, curve.profile);
    EXPECT_EQ (in.curve.gainDb, curve.gainDb);
    EXPECT_EQ (in.curve.topKeptHz, 0.0);       // not stored
    EXPECT_EQ (in.lowerEdgeHz, 100.0);
    EXPECT_EQ (in.upperLimitHz, 4000.0);
    EXPECT_EQ (in.graph.size(), 48u);          // the display graph was made
    EXPECT_EQ (in.measure, nullptr);           // nothing to refit from

    const auto written = stateOf (p);
    // The taps begin at 137 + 32776 + 192 = 33105, after 4097 eight-byte angles and 48 four-byte
    // profile values. With 2049 four-byte taps, the whole chunk is 41301 bytes.
    const size_t tapsAt = 137 + 8 * 4097 + 4 * 48;
    ASSERT_EQ (written.getSize(), tapsAt + 4 * 2049);
    // The comparison stops before the four-byte tap count, which is checked by itself on the next
    // line. Beyond it the two chunks are meant to differ.
    EXPECT_EQ (juce::MemoryBlock (written.getData(), tapsAt - 4), juce::MemoryBlock (chunk.getData(), tapsAt - 4));
    EXPECT_EQ (i32At (written, tapsAt - 4), 2049);
    const auto rebuilt = ksm::buildPhaseFir (ksm::limitCurve (curve, 4000.0, 100.0), 1.0);
    for (size_t i = 0; i < 2049; ++i)
        ASSERT_EQ (f32At (written, tapsAt + 4 * i), rebuilt->taps[i]) << i;
    // Guards the loop above: if the rebuilt taps happened to equal the markers, the test could not
    // tell writing them from copying them.
    EXPECT_NE (rebuilt->taps, markerTaps());

    // A curve that is not applied but has a graph writes its block with no taps.
    ChunkHead h;
    auto c = chunkHead (h);
    ksm::PhaseCurve flat;
    appendSpectrum (c, flat, 0.0, 0.0, {});
    KestraneProcessor q;
    restore (q, c.bytes);
    // Without taps there is no filter to install, yet the block must survive, so the bytes written
    // are compared with the bytes read.
    EXPECT_EQ (q.liveInsert.fir, nullptr);
    EXPECT_EQ (stateOf (q), c.bytes);
}

// Applies one kind of damage at a time to a good chunk and hands it to a processor that already
// holds a state. The rule tested is all or nothing: a fault found late, such as a NaN among the
// taps, must not leave the earlier fields applied.
TEST (ProcessorState, ADamagedChunkChangesNothingAndLogsOneLine)
{
    // The block is taken by value here and in the next helper, so `full` stays whole for the
    // following rows.
    auto cut = [] (juce::MemoryBlock b, size_t n) {
        b.setSize (n);
        return b;
    };
    // Overwrites bytes in place and keeps the length, so a row can change one field without moving
    // the others.
    auto patched = [] (juce::MemoryBlock b, size_t at, const ChunkBytes& with) {
        b.copyFrom (with.bytes.getData(), (int) at, with.bytes.getSize());
        return b;
    };
    const auto full = fullChunk (true);
    // Each count stands right before its array: angles at 125, profile at 129 + 32776 = 32905,
    // taps at 32905 + 4 + 192 = 33101.
    const size_t anglesCountAt = 125, profileCountAt = 129 + 8 * 4097, tapsCountAt = profileCountAt + 4 + 4 * 48;
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // The reasons are compared as prefixes, so some rows stop at "with " and leave out the number
    // of bytes left. The row with 2147483647 angles is cut to 139 bytes: the count ends at 129,
    // which leaves 10, and the reader must refuse the count by comparing it with those.
    const struct { const char* what; juce::MemoryBlock chunk; const char* reason; } cases[] = {
        { "v3 cut after has-result", cut (patched (full, 0, ChunkBytes().i32 (3)), 18), "version 3 needs 55 bytes, the chunk has 18" },
        { "polarity 2", patched (full, 26, ChunkBytes().i32 (2)), "the result's polarity is 2" },
        { "angle count 2^31-1, 10 bytes left", cut (patched (full, anglesCountAt, ChunkBytes().i32 (0x7fffffff)), 139),
          "angle count 2147483647 with 10 bytes left" },
        { "angle count 4096", patched (full, anglesCountAt, ChunkBytes().i32 (4096)), "angle count 4096 with " },
        { "band-profile count 47", patched (full, profileCountAt, ChunkBytes().i32 (47)), "band-profile count 47 with " },
        { "tap count 2048", patched (full, tapsCountAt, ChunkBytes().i32 (2048)), "tap count 2048 with 8196 bytes left" },
        { "taps cut short", cut (full, full.getSize() - 1), "tap count 2049 with 8195 bytes left" },
        { "a NaN trim", patched (full, 5, ChunkBytes().f32 (nan)), "the trim is not a number" },
        { "an infinite lag", patched (full, 18, ChunkBytes().f64 (std::numeric_limits<double>::infinity())),
          "the result's lag is not a number" },
        { "a NaN tap", patched (full, tapsCountAt + 4 + 4 * 1024, ChunkBytes().f32 (nan)), "a filter tap is not a number" },
        { "spectral block cut short", cut (full, 100), "the spectral block is cut short" },
        { "v4 without its has-spectrum byte", cut (full, 55), "version 4 needs 56 bytes, the chunk has 55" },
        { "three bytes", bytesOf ({ 4, 0, 0 }), "a chunk of 3 bytes holds no version" },
        { "version 0", bytesOf ({ 0, 0, 0, 0, 1 }), "unknown version 0" },
    };

    // The state the damage must leave alone.
    ChunkHead prior;
    prior.version = 3;
    prior.bypass = false;
    prior.trim = 2.5f;
    prior.hasResult = true;
    prior.lag = 7.0;
    prior.polarity = 1;
    prior.pairClass = 2;
    prior.weakPeak = false;
    // Mode 1 and the other values differ from the defaults, so a reader that reset the insert on
    // damage would be caught as surely as one that applied half a chunk.
    prior.mode = 1;
    auto priorChunk = chunkHead (prior).bytes;
    priorChunk.setSize (55);

    for (const auto& c : cases)
    {
        clearLog();
        KestraneProcessor p;
        restore (p, priorChunk);
        const auto before = stateOf (p);
        // The delays are not part of the chunk, so an equal state does not prove that they were
        // left alone. They are noted here and compared on their own.
        const double delayA = p.liveInsert.delayA.load(), delayB = p.liveInsert.delayB.load();
        // Lag 7 and trim 2.5 give 1019.5, which a double holds exactly. If this fails, the prior
        // state was never applied and the rest of the case would prove nothing.
        ASSERT_EQ (delayB, 1024 - 7 + 2.5);
        restore (p, c.chunk);
        EXPECT_EQ (stateOf (p), before) << c.what;
        EXPECT_EQ (p.liveInsert.delayA.load(), delayA) << c.what;
        EXPECT_EQ (p.liveInsert.delayB.load(), delayB) << c.what;
        const auto lines = logLinesStarting ("processor state: ");
        ASSERT_EQ (lines.size(), 1u) << c.what;
        // A result of 0 from rfind with start position 0 means that the line begins with the
        // expected text.
        EXPECT_EQ (lines.front().rfind (std::string ("processor state: ") + c.reason, 0), 0u) << c.what << ": " << lines.front();
        EXPECT_NE (lines.front().find (", nothing restored"), std::string::npos) << lines.front();
    }

    // An empty block is no state at all: nothing changes and nothing is logged.
    clearLog();
    KestraneProcessor p;
    restore (p, priorChunk);
    const auto before = stateOf (p);
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (stateOf (p), before);
    EXPECT_EQ (damageLines(), 0u);
}

//==============================================================================
TEST (ProcessorState, RoundTripThroughTheAudioUnitAndTheHost)
{
    // Declared first so that it is destroyed last: the Audio Unit and the host below live and end
    // while JUCE is still initialised.
    juce::ScopedJuceInitialiser_GUI gui;
    // The taps must be the rebuilt ones. The writer recomputes them, so marker taps would make
    // every byte comparison below fail.
    const auto chunk = fullChunk (true);

    // The Audio Unit's class info.
    {
        std::unique_ptr<kplat::au::Instance> au (KestraneAUFactory());
        au->restoreClassInfo (chunk);
        EXPECT_EQ (au->saveClassInfo(), chunk);
        auto* p = dynamic_cast<KestraneProcessor*> (&au->getProcessor());
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->liveInsert.delayB.load(), 1004.0);
        EXPECT_EQ (p->stateFloatA, 1.5f);
    }

    // The stand-in host: class info, then a saved session opened again.
    kplat::host::Host host;
    ASSERT_TRUE (host.loadPlugIn());
    const auto mics = twoMics (1.0, 20, 1, 2);
    juce::AudioBuffer<float> stereo (2, (int) mics.a.size());
    stereo.copyFrom (0, 0, mics.a.data(), (int) mics.a.size());
    stereo.copyFrom (1, 0, mics.b.data(), (int) mics.b.size());
    auto* src = host.addSourceFromBuffer ("pair", "pair", stereo, 48000.0);
    auto* track = host.addTrack ("Overheads");
    host.addRegion (track, src, 0.0, 0.0, 1.0);
    host.bindAllTracks();
    host.prepare (48000.0, 512);
    ASSERT_EQ (host.instances().size(), 1u);

    // Answers -1 and -1 when the instance is not a KestraneProcessor, so the comparison fails with
    // readable values instead of following a null pointer.
    auto delaysOf = [&host] (int id) {
        auto* p = dynamic_cast<KestraneProcessor*> (host.extension (id));
        return p != nullptr ? std::pair { p->liveInsert.delayA.load(), p->liveInsert.delayB.load() } : std::pair { -1.0, -1.0 };
    };
    const int id = host.instances()[0];
    EXPECT_EQ (host.classInfo (id).getSize(), 56u);
    host.setClassInfo (id, chunk);
    EXPECT_EQ (host.classInfo (id), chunk);
    EXPECT_EQ (delaysOf (id), (std::pair { 1024.0, 1004.0 }));

    // The chunk is followed through each stage in turn: the session's copy first, then the
    // instance made by the reload, whose id is asked for again rather than assumed to be the old
    // one.
    const auto session = host.session();
    ASSERT_EQ (session.instances.size(), 1u);
    EXPECT_EQ (session.instances[0].classInfo, chunk);
    ASSERT_TRUE (host.reload (session));
    ASSERT_EQ (host.instances().size(), 1u);
    EXPECT_EQ (host.classInfo (host.instances()[0]), chunk);
    EXPECT_EQ (delaysOf (host.instances()[0]), (std::pair { 1024.0, 1004.0 }));
}

// Restores a state with unequal delays, reversed polarity on B and a filter, then demands that
// rendering changes no bit. The two assertions before initialize() make sure there really is
// something that could have altered the audio.
TEST (ProcessorState, OutsideARAThePublishedDelaysLeaveTheAudioUntouched)
{
    std::unique_ptr<kplat::au::Instance> au (KestraneAUFactory());
    au->restoreClassInfo (fullChunk (true));
    auto* p = dynamic_cast<KestraneProcessor*> (&au->getProcessor());
    ASSERT_NE (p, nullptr);
    ASSERT_EQ (p->liveInsert.delayB.load(), 1004.0);
    ASSERT_NE (p->liveInsert.audioFir, nullptr);

    au->initialize (48000.0, 512);
    const auto mics = twoMics (0.25, 20, 1, 9);
    juce::AudioBuffer<float> buffer (2, 512);
    // A quarter of a second is 12000 samples, which gives 23 whole blocks; the last 224 samples
    // are left out.
    for (int block = 0; block + 512 <= (int) mics.a.size(); block += 512)
    {
        buffer.copyFrom (0, 0, mics.a.data() + block, 512);
        buffer.copyFrom (1, 0, mics.b.data() + block, 512);
        // This is a deep copy, needed because render() works in place on `buffer`.
        const auto input = buffer;
        au->render (buffer, nullptr, false);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), 512 * sizeof (float)), 0)
                << "block at " << block << " channel " << c;
    }
}

//==============================================================================
namespace
{
/** Runs kestrane-host in `dir`; its exit code. */
int runHost (const juce::File& dir, const juce::StringArray& args)
{
    // The folder and the binary are passed as arguments, so spaces in a path need no quoting. "sh"
    // fills $0, the folder is $1, and after the shift exec replaces the shell, so the exit code is
    // that of the host program.
    juce::StringArray cmd { "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir.getFullPathName(), KSM_HOST_BINARY };
    cmd.addArray (args);
    juce::ChildProcess p;
    if (! p.start (cmd))
        return -1;
    // The output has to be drained before the wait, since a child that fills the pipe would block
    // and never finish. The two minutes that follow are thus counted from the end of its output.
    p.readAllProcessOutput();
    return p.waitForProcessToFinish (120000) ? (int) p.getExitCode() : -1;
}

// The header is completed when the writer is destroyed on return, so the file can be read as soon
// as this function ends. A failed ASSERT in here leaves this helper but does not stop the calling
// test.
void writeWav (const juce::File& file, const std::vector<float>& samples)
{
    juce::AudioBuffer<float> b (1, (int) samples.size());
    b.copyFrom (0, 0, samples.data(), (int) samples.size());
    juce::WavAudioFormat fmt;
    std::unique_ptr<juce::AudioFormatWriter> w (fmt.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
    ASSERT_NE (w, nullptr);
    w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
}
} // namespace

// Drives the command-line program twice in a folder of its own: once to align two files and save a
// session, and once to restore that session after its first chunk has been replaced. Both chunks
// must come out of the second run as they went in.
TEST (ProcessorState, AlignSaveAndRestoreCarryTheChunk)
{
    const auto dir = testHome().getChildFile ("state-cli").getNonexistentSibling();
    ASSERT_TRUE (dir.createDirectory());
    const auto mics = twoMics (2.0, 20, 1, 4);
    writeWav (dir.getChildFile ("close.wav"), mics.a);
    writeWav (dir.getChildFile ("far.wav"), mics.b);

    // The exit code is kept, not required to be zero. What counts is that the session loads and
    // that the second run ends with the same code.
    const int first = runHost (dir, { "align", "close.wav", "far.wav", "--save", "s.json", "--json", "r1.json", "--quiet" });
    kplat::host::HostSession saved;
    juce::String why;
    ASSERT_TRUE (kplat::host::HostSession::load (dir.getChildFile ("s.json"), saved, why)) << why << " (exit " << first << ")";
    ASSERT_EQ (saved.instances.size(), 2u);
    EXPECT_EQ (saved.instances[0].classInfo.getSize(), 56u);   // a fresh instance's chunk

    // The project as a host would keep it, with the first instance's insert aligned.
    const auto chunk = fullChunk (true);
    saved.instances[0].classInfo = chunk;
    ASSERT_TRUE (saved.save (dir.getChildFile ("s.json"), why)) << why;

    // No audio files are named this time: the sources have to come from the session.
    const int second = runHost (dir, { "align", "--restore", "s.json", "--save", "t.json", "--json", "r2.json", "--quiet" });
    EXPECT_EQ (second, first);
    kplat::host::HostSession reopened;
    ASSERT_TRUE (kplat::host::HostSession::load (dir.getChildFile ("t.json"), reopened, why)) << why;
    ASSERT_EQ (reopened.instances.size(), 2u);
    EXPECT_EQ (reopened.instances[0].classInfo, chunk);
    EXPECT_EQ (reopened.instances[1].classInfo, saved.instances[1].classInfo);
    // Reached when no ASSERT has failed; otherwise the folder stays behind with its session files.
    dir.deleteRecursively();
}

//==============================================================================
// A deterministic mutation fuzz of the reader. Each round hands one mutated
// chunk to an instance holding a known state: a damaged chunk must leave that
// state byte for byte and log one line; an accepted one must write a chunk that
// reads back unchanged and, when it carries every part, the same state
// whatever the instance held before. No single allocation may exceed the chunk
// plus a kilobyte for the log line. A longer run by hand:
//   KSM_STATE_FUZZ_ROUNDS=100000 build/bin/ksm_tests_processor --gtest_filter='*Fuzz*'
TEST (ProcessorState, FuzzedChunksApplyWholeOrNotAtAll)
{
    // Text that is not a number reads as 0, which jmax raises to one round.
    const int rounds = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("KSM_STATE_FUZZ_ROUNDS", "1000").getIntValue());

    ChunkHead v3;
    v3.version = 3;
    v3.hasResult = true;
    v3.lag = -3.25;
    v3.polarity = 1;
    v3.pairClass = 2;
    v3.weakPeak = false;
    auto v3Bytes = chunkHead (v3).bytes;
    v3Bytes.setSize (55);
    ChunkBytes v1;
    v1.i32 (1).u8 (1).f32 (3.5f);
    KestraneProcessor fresh;
    // The seeds differ greatly in size (41301, 56, 55 and 9 bytes), so many mutations aimed at the
    // spectral block fall outside the shorter ones.
    const std::vector<juce::MemoryBlock> seeds { fullChunk (true), stateOf (fresh), v3Bytes, v1.bytes };

    // The known state: a result, a spectrum, bypass and trim.
    ChunkHead priorHead = v3;
    priorHead.version = 4;
    priorHead.bypass = true;
    priorHead.trim = -6.0f;
    priorHead.mode = 1;
    auto prior = chunkHead (priorHead);
    // A has-spectrum byte of 0 ends the chunk at 56 bytes, so the known state has a result but no
    // spectral block.
    prior.u8 (0);
    const auto priorState = prior.bytes;

    // The fixed seed makes every run draw the same mutations, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 rng (20261214);
    // Guards against a modulo by zero when the block has been emptied.
    auto pick = [&rng] (size_t n) { return n > 0 ? (size_t) (rng() % n) : 0; };
    // Offsets at which fields begin, up to the profile count at 32905 and the tap count at 33101.
    const size_t structural[] = { 0, 4, 5, 17, 18, 26, 46, 50, 51, 55, 56, 57, 101, 109, 117, 125, 129 + 8 * 4097,
                                  129 + 8 * 4097 + 4 + 4 * 48 };
    int accepted = 0, rejected = 0;
    for (int round = 0; round < rounds; ++round)
    {
        auto m = seeds[pick (seeds.size())];
        // Valid until the block is resized. The cases that cut or append therefore do not use it
        // afterwards.
        auto* bytes = static_cast<juce::uint8*> (m.getData());
        switch (rng() % 5)
        {
            case 0:   // flip bits, mostly in the fields before the angles
                for (int k = 0, n = 1 + (int) pick (4); k < n && m.getSize() > 0; ++k)
                {
                    // Two flips in three land in the first 140 bytes. Spread evenly over 41301
                    // bytes, nearly all of them would hit angles or taps and hardly test the
                    // header.
                    const size_t at = rng() % 3 != 0 ? pick (std::min<size_t> (m.getSize(), 140)) : pick (m.getSize());
                    bytes[at] ^= (juce::uint8) (1u << pick (8));
                }
                break;
            case 1:   // cut anywhere
                // The length may be anything from 0 to the full size. An empty chunk logs nothing,
                // so it counts as accepted with the state unchanged.
                m.setSize (pick (m.getSize() + 1));
                break;
            case 2:   // a structural field becomes any 32-bit value
            {
                const size_t at = structural[pick (std::size (structural))];
                if (at + 4 <= m.getSize())
                {
                    // The true counts 4097, 48 and 2049 are mixed with 0, a near miss and the
                    // extremes of a signed integer, so that the count checks are met at their
                    // edges.
                    const juce::uint32 values[] = { 0u, 1u, 2u, 0xffffffffu, 0x7fffffffu, 4097u, 48u, 2049u, 2048u, (juce::uint32) rng() };
                    const auto v = values[pick (std::size (values))];
                    // The offsets are not aligned, so the value is copied bytewise. When it does
                    // not fit, the seed goes through unchanged and should be accepted.
                    std::memcpy (bytes + at, &v, 4);
                }
                break;
            }
            case 3:   // trailing bytes
            {
                juce::MemoryBlock tail (1 + pick (64));
                for (size_t i = 0; i < tail.getSize(); ++i)
                    tail[i] = (char) rng();
                m.append (tail.getData(), tail.getSize());
                break;
            }
            default:  // a number becomes NaN or infinite
            {
                const size_t floats[] = { 5, 9, 13, 18, 30, 57, 109, 129 + 8 * (size_t) pick (4097),
                                          129 + 8 * 4097 + 4 + 4 * 48 + 4 + 4 * pick (2049) };
                const size_t at = floats[pick (std::size (floats))];
                const float v = rng() % 2 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
                if (at + 4 <= m.getSize())
                    std::memcpy (bytes + at, &v, 4);
                break;
            }
        }

        clearLog();
        KestraneProcessor holder;
        restore (holder, priorState);
        // Checks that the known state round-trips by itself; without that, a later difference
        // could not be blamed on the mutated chunk.
        ASSERT_EQ (stateOf (holder), priorState);
        size_t largest = 0;
        {
            const AllocationProbe probe;
            restore (holder, m);
            // Read while the probe is still alive, so that just the restore is measured and not
            // the comparisons that follow.
            largest = AllocationProbe::largest();
        }
        // Catches a reader that reserves memory from a count before checking it: 2147483647 angles
        // of eight bytes would ask for about 16 GB on the word of a tiny chunk.
        ASSERT_LE (largest, m.getSize() + 1024) << "round " << round;

        const auto after = stateOf (holder);
        const auto lines = damageLines();
        ASSERT_LE (lines, 1u) << "round " << round;
        if (lines == 1)
        {
            ++rejected;
            ASSERT_EQ (after, priorState) << "round " << round;
            continue;
        }
        ++accepted;
        KestraneProcessor reader;
        restore (reader, after);
        ASSERT_EQ (stateOf (reader), after) << "round " << round;
        // The log was last cleared before the holder was set up, so this covers the reader's
        // restore as well.
        ASSERT_EQ (damageLines(), 0u) << "round " << round;

        // The size test comes first because the others read up to byte 55. A chunk without a
        // result or a spectrum is left out, since what the instance held before may then show in
        // what it writes.
        const bool carriesAll = m.getSize() >= 56 && i32At (m, 0) >= 4 && u8At (m, 17) != 0 && u8At (m, 55) != 0;
        if (carriesAll)
        {
            KestraneProcessor other;
            restore (other, m);
            ASSERT_EQ (stateOf (other), after) << "round " << round;
        }
    }
    // Keeps the fuzz meaningful: with 1000 rounds, more than 100 must be accepted and more than
    // 100 refused, so neither branch goes nearly untested.
    EXPECT_GT (accepted, rounds / 10);
    EXPECT_GT (rejected, rounds / 10);
}
