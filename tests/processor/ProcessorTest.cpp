// The Audio Unit processor: fixed answers, pass-through, the hand-off to the
// renderers, bus layouts, host track properties and the editor.

#include "platform/au/AUWrapper.h"
#include "base/BuildInfo.h"
#include "base/Log.h"
#include "shell/KestraneProcessor.h"
#include "ui/KestraneEditor.h"
#include "platform/sys/Seams.h"
#include "base/SettingsFiles.h"
#include "tests/platform/AraTestDoubles.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <map>
#include <memory>
#include <vector>

using namespace kplat::ara;
using ksm::KestraneProcessor;

namespace
{
// The file is read afresh on each call, so a caller sees lines added since its last look. A file
// that doesn't exist gives an empty string.
juce::String logText() { return ksm::settingsFolder().getChildFile ("log.txt").loadFileAsString(); }

// Counts occurrences of `what`. The search moves on by one character after a hit, not by the
// length of the hit, so overlapping matches count too: "aa" is found twice in "aaa".
int count (const juce::String& text, const juce::String& what)
{
    int n = 0;
    for (int i = text.indexOf (what); i >= 0; i = text.indexOf (i + 1, what))
        ++n;
    return n;
}

/** Runs the message loop until the log holds `line`. */
bool logShows (const juce::String& line)
{
    return kplat::sys::pumpUntil ([&] { return logText().contains (line); }, 2000);
}

// Fills every channel with values from -1 up to but not including 1. The same seed gives the same
// samples on each run. Needs at least one channel and two samples, because one sample is then set
// by hand.
juce::AudioBuffer<float> noise (int channels, int n, int seed)
{
    juce::AudioBuffer<float> b (channels, n);
    juce::Random rng (seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, rng.nextFloat() * 2.0f - 1.0f);
    // 1.0e-40 lies below the smallest normal float, about 1.18e-38. With denormals flushed, even a
    // multiplication by 1 would turn it into 0, and the bitwise comparison would show that.
    b.setSample (0, 1, 1.0e-40f);   // a denormal must survive a pass-through
    return b;
}

// Compares the raw bytes, which is stricter than ==: 0.0 and -0.0 count as different. The shapes
// are compared first, since memcmp takes its length from `a` and would otherwise read past a
// shorter `b`.
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

// The position in `ins` becomes the input bus index: the first entry is the main input, the second
// the sidechain. Passing one entry leaves the sidechain out altogether, which is a different
// layout from passing a disabled second entry.
juce::AudioProcessor::BusesLayout layout (std::vector<juce::AudioChannelSet> ins, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    for (auto& i : ins)
        l.inputBuses.add (i);
    l.outputBuses.add (out);
    return l;
}

//==============================================================================
/** Everything a renderer saw. */
struct RenderLog
{
    // Both renderers append to this one list, so it also records the order in which they were
    // called relative to each other.
    std::vector<std::string> calls;
    // The starting values from here to `alwaysOffline` differ from what the preparation test
    // expects, so a prepareToPlay that never arrives can't pass unnoticed.
    double sampleRate = 0;
    int maxBlock = 0, channels = -1;
    juce::AudioProcessor::ProcessingPrecision precision = juce::AudioProcessor::doublePrecision;
    Renderer::AlwaysNonRealtime alwaysOffline = Renderer::AlwaysNonRealtime::yes;
    // Addresses are kept only to be compared. They dangle once the host buffer is gone, so compare
    // them while that buffer is still alive.
    std::vector<const float*> firstChannel;
    std::vector<int> blockChannels;
    std::vector<bool> realtime;
    // One entry per block and renderer. An empty entry means the position carried no sample time,
    // which is not the same as time 0.
    std::vector<std::optional<juce::int64>> times;
    std::vector<bool> flushed;
};

// Stands in for either kind of renderer, depending on `Base`, and writes what it receives to a log
// it doesn't own. The log must outlive the renderer.
template <class Base>
struct LoggingRenderer : Base
{
    LoggingRenderer (DocumentControllerBase* dc, RenderLog& l, const char* n) : Base (dc), log (l), name (n) {}

    void prepareToPlay (double sr, int block, int ch, juce::AudioProcessor::ProcessingPrecision p, Renderer::AlwaysNonRealtime o) override
    {
        log.calls.push_back (name + " prepare");
        // These single values are overwritten by each prepare. With both renderers bound they show
        // the arguments of the one prepared last.
        log.sampleRate = sr;
        log.maxBlock = block;
        log.channels = ch;
        log.precision = p;
        log.alwaysOffline = o;
    }
    void releaseResources() override { log.calls.push_back (name + " release"); }
    bool processBlock (juce::AudioBuffer<float>& b, juce::AudioProcessor::Realtime rt, const juce::AudioPlayHead::PositionInfo& pos) noexcept override
    {
        log.calls.push_back (name + " block");
        log.firstChannel.push_back (b.getNumChannels() > 0 ? b.getReadPointer (0) : nullptr);
        log.blockChannels.push_back (b.getNumChannels());
        log.realtime.push_back (rt == juce::AudioProcessor::Realtime::yes);
        const auto t = pos.getTimeInSamples();
        log.times.push_back (t.hasValue() ? std::optional<juce::int64> (*t) : std::nullopt);
        // MXCSR is the SSE control register: 0x8000 flushes denormal results to zero and 0x0040
        // treats denormal inputs as zero. Both bits must be set for the block to count as flushed.
        const auto csr = _mm_getcsr();
        log.flushed.push_back ((csr & 0x8000) != 0 && (csr & 0x0040) != 0);
        // Only the playback renderer writes audio. The editor renderer leaves the buffer alone, so
        // a test can tell whether the 0.25 survives everything that runs after the playback
        // renderer.
        if (name == "PR")
            for (int c = 0; c < b.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (b.getWritePointer (c), 0.25f, b.getNumSamples());
        return true;
    }

    RenderLog& log;
    std::string name;
};

// Creates logging renderers that share one log. `log` starts out null and is dereferenced when a
// renderer is created, so it has to be set before the controller is bound to a processor with a
// renderer role.
struct LoggingController : DocumentControllerBase
{
    using DocumentControllerBase::DocumentControllerBase;
    RenderLog* log = nullptr;
    /** The tail this controller adds after a region, by the region's name. */
    std::map<std::string, double> tails;
    PlaybackRenderer* doCreatePlaybackRenderer() override { return new LoggingRenderer<PlaybackRenderer> (this, *log, "PR"); }
    EditorRenderer* doCreateEditorRenderer() override { return new LoggingRenderer<EditorRenderer> (this, *log, "ER"); }
    void doGetPlaybackRegionHeadAndTailTime (const PlaybackRegion* r, double* head, double* tail) override
    {
        *head = 0.0;
        // The name may be null, and building a std::string key from null is undefined, so it is
        // tested before the lookup. Unnamed and unlisted regions both get a tail of 0.
        const auto it = r->getName() != nullptr ? tails.find (r->getName()) : tails.end();
        *tail = it != tails.end() ? it->second : 0.0;
    }
};

const PlugInEntry& loggingEntry()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for every caller.
    static const auto entry = makePlugInEntry<LoggingController> ({ "l", "L", "L", "", "1", "l.a", {} });
    return entry;
}

// A logging controller with its host and log. The member order matters: `dc` is built from `host`,
// and since members are destroyed in reverse, the controller goes before the log its renderers
// write to. Tests declare this before the processor, so the processor goes first of all.
struct Bound
{
    ksmtest::TestHostInstance host;
    RenderLog log;
    std::unique_ptr<DocumentControllerBase> dc { loggingEntry().createDocumentController (host.instance) };
    Bound() { static_cast<LoggingController*> (dc.get())->log = &log; }
};

// A play head that reports whatever the test last stored. It doesn't advance by itself between
// blocks.
struct FixedPlayHead : juce::AudioPlayHead
{
    juce::int64 time = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo p;
        p.setTimeInSamples (time);
        p.setIsPlaying (true);
        return p;
    }
};
} // namespace

//==============================================================================
TEST (KestraneProcessor, GivesTheFixedAnswers)
{
    KestraneProcessor p;
    EXPECT_EQ (p.getName(), "Kestrane");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // There is one program, so index 3 is out of range. The call must leave the current program at
    // 0.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    // The cast gives the address of the ProcessorExtension part of the processor, so this checks
    // that the processor itself is the extension and not some separate object.
    EXPECT_EQ (p.getARAClientExtensions(), static_cast<ProcessorExtension*> (&p));
    EXPECT_FALSE (p.liveInsert.isThreadRunning());
    EXPECT_EQ (p.liveInsert.getThreadName(), "kestrane live");

    // The sidechain exists from the start but is switched off. Its default layout is stereo all
    // the same, ready for when a host enables it.
    const struct { bool input; int index; const char* name; bool enabled; } buses[] = {
        { true, 0, "Input", true }, { false, 0, "Output", true }, { true, 1, "Sidechain", false },
    };
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    for (const auto& b : buses)
    {
        auto* bus = p.getBus (b.input, b.index);
        // Stops the test here on a null bus, since the next checks dereference it.
        ASSERT_NE (bus, nullptr) << b.name;
        EXPECT_EQ (bus->getName(), b.name);
        EXPECT_EQ (bus->isEnabled(), b.enabled) << b.name;
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo()) << b.name;
    }
}

TEST (KestraneProcessor, CreationLineNamesBuildHostPathAndWrapper)
{
    std::unique_ptr<kplat::au::Instance> au (KestraneAUFactory());
    const auto path = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();
    EXPECT_TRUE (logText().contains (juce::String ("processor created build ") + ksm::kBuildTag
                                     + "; host: Unknown path: " + path + " wrapper: AU"));
}

TEST (KestraneProcessor, OutsideARAThePassThroughIsBitExact)
{
    using S = juce::AudioChannelSet;
    for (const auto& set : { S::stereo(), S::mono() })
    {
        std::unique_ptr<kplat::au::Instance> au (KestraneAUFactory());
        ASSERT_TRUE (au->setLayout (layout ({ set, S::disabled() }, set)));
        au->initialize (44100.0, 300);
        const int ch = set.size();

        // In place.
        auto buffer = noise (ch, 300, 1);
        // Copied before rendering, because the in-place call writes its result over its own input.
        const auto input = buffer;
        au->render (buffer, nullptr, false);
        EXPECT_TRUE (sameBits (buffer, input)) << ch << " channel(s), in place";

        // The host's separate input and output buffers.
        juce::AudioBuffer<float> output (ch, 300);
        // A new AudioBuffer holds undefined samples. Clearing it means a match with the noise can
        // only come from the render call.
        output.clear();
        au->render (input, output, nullptr, true);
        EXPECT_TRUE (sameBits (output, input)) << ch << " channel(s), separate";
    }
}

TEST (KestraneProcessor, FirstBlockLineIsLoggedOnceAndNothingElseWhileProcessing)
{
    juce::ScopedJuceInitialiser_GUI gui;
    KestraneProcessor p;
    p.prepareToPlay (48000.0, 128);
    // Measured after the first prepareToPlay, so the line from that call lies before the mark and
    // isn't counted among the added ones.
    const auto before = logText().length();

    juce::MidiBuffer midi;
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 3; ++i)
        {
            auto b = noise (2, 128, i);
            p.processBlock (b, midi);
        }
        if (round == 0)
        {
            // Waits for the line before preparing again. The count of 2 input buses includes the
            // sidechain, although it is disabled.
            ASSERT_TRUE (logShows ("first processBlock: boundToARA 0 mainCh 2 inBuses 2"));
            p.prepareToPlay (48000.0, 128);   // a new preparation logs, but no second first-block line
        }
    }
    // Written out before the log is read, so that a surplus line still waiting would be counted
    // below and not missed.
    ksm::writeAsyncLogLines(); // whatever the blocks handed over
    const auto added = logText().substring (before);
    EXPECT_EQ (count (added, "first processBlock"), 1);
    EXPECT_EQ (count (added, "\r\n"), 2);   // that line and the second prepareToPlay line
    EXPECT_TRUE (p.firstBlockLogged.load());
}

TEST (KestraneProcessor, BusLayoutRules)
{
    using S = juce::AudioChannelSet;
    // The accepted cases have equal main input and output, mono or stereo, with a sidechain that
    // is absent, disabled or mono beside a mono main. A main pair that differs, is disabled or is
    // surround fails, as does a 5.1 sidechain.
    const struct { const char* what; juce::AudioProcessor::BusesLayout l; bool ok; } cases[] = {
        { "stereo, no sidechain bus", layout ({ S::stereo() }, S::stereo()), true },
        { "2-out/1-in", layout ({ S::mono() }, S::stereo()), false },
        { "1-out/2-in", layout ({ S::stereo() }, S::mono()), false },
        { "mono/mono", layout ({ S::mono() }, S::mono()), true },
        { "6-channel sidechain", layout ({ S::stereo(), S::create5point1() }, S::stereo()), false },
        { "disabled sidechain", layout ({ S::stereo(), S::disabled() }, S::stereo()), true },
        { "mono sidechain", layout ({ S::mono(), S::mono() }, S::mono()), true },
        { "no output", layout ({ S::disabled() }, S::disabled()), false },
        { "surround main", layout ({ S::create5point1() }, S::create5point1()), false },
    };
    KestraneProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.l), c.ok) << c.what;
}

TEST (KestraneProcessor, TrackPropertiesAreStoredCountedAndLogged)
{
    juce::ScopedJuceInitialiser_GUI gui;
    KestraneProcessor p;

    // The second case follows a valid colour, so it also shows that an empty update resets the
    // stored colour to 0 and the valid flag to false and doesn't keep the old values.
    const struct { juce::String name; juce::Colour colour; juce::uint32 argb; bool valid; } cases[] = {
        { "Overhead", juce::Colour (0xff336699), 0xff336699, true },
        { "", juce::Colour(), 0, false },
    };
    int changes = 0;
    for (const auto& c : cases)
    {
        p.updateTrackProperties ({ c.name, c.colour });
        {
            // Held only for the comparison. The inner scope releases it before logShows runs the
            // message loop, so no other thread has to wait for it that long.
            const juce::ScopedLock sl (p.hostTrackLock);
            EXPECT_EQ (p.hostTrackName, c.name);
            EXPECT_EQ (p.hostTrackColour, c.argb);
            EXPECT_EQ (p.hostTrackColourValid, c.valid);
        }
        // Expects 1, then 2: an update with an empty name and no colour counts as a change like
        // any other.
        EXPECT_EQ (p.hostTrackChanges.load(), ++changes);
        EXPECT_TRUE (logShows ("host track of this instance: '" + c.name + "' (VST3 IInfoListener)")) << c.name;
    }
}

TEST (KestraneProcessor, EditorViewOnlyTakesTheARABranchAndLeavesTheBufferUntouched)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Bound bound;
    KestraneProcessor p;
    // Only the editor view role is assigned. The processor is bound, yet neither renderer takes
    // part, which the empty call list at the end confirms.
    ASSERT_TRUE (p.bind (bound.dc.get(), roles::all, roles::editorView));
    p.prepareToPlay (48000.0, 64);

    auto b = noise (2, 64, 3);
    const auto input = b;
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    EXPECT_TRUE (sameBits (b, input));
    EXPECT_TRUE (logShows ("first processBlock: boundToARA 1 mainCh 2 inBuses 2"));
    EXPECT_TRUE (logText().contains ("prepareToPlay sr 48000 block 64 ch 2 boundToARA 1"));
    EXPECT_TRUE (bound.log.calls.empty());
}

TEST (KestraneProcessor, BoundRenderersGetPreparationBlocksAndRelease)
{
    Bound bound;
    KestraneProcessor p;
    ASSERT_TRUE (p.bind (bound.dc.get(), roles::all, roles::playbackRenderer | roles::editorRenderer));
    // prepareToPlay doesn't store the rate and block size in the JUCE base class. This call does,
    // as a host would before preparing.
    p.setRateAndBufferSizeDetails (44100.0, 256);
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (bound.log.sampleRate, 44100.0);
    EXPECT_EQ (bound.log.maxBlock, 256);
    EXPECT_EQ (bound.log.channels, 2);
    EXPECT_EQ (bound.log.precision, juce::AudioProcessor::singlePrecision);
    EXPECT_EQ (bound.log.alwaysOffline, Renderer::AlwaysNonRealtime::no);

    FixedPlayHead head;
    p.setPlayHead (&head);
    juce::MidiBuffer midi;
    for (const bool offline : { false, true })
    {
        head.time = offline ? 512 : 0;
        p.setNonRealtime (offline);
        juce::AudioBuffer<float> b (2, 256);
        // Starts from silence, so a 0.25 found afterwards must have been written by the playback
        // renderer.
        b.clear();
        p.processBlock (b, midi);
        EXPECT_EQ (bound.log.firstChannel.back(), b.getReadPointer (0));   // the host's buffer, in place
        // The last sample of the second channel shows that the fill reached the end of the buffer,
        // and that the editor renderer, which runs afterwards, left it in place.
        EXPECT_EQ (b.getSample (1, 255), 0.25f);                           // what the renderer wrote stays
    }
    p.releaseResources();

    // One prepare, two blocks and one release, each going to the playback renderer first and the
    // editor renderer second, make eight calls.
    EXPECT_EQ (bound.log.calls, (std::vector<std::string> { "PR prepare", "ER prepare", "PR block", "ER block",
                                                            "PR block", "ER block", "PR release", "ER release" }));
    // Each block leaves two entries, one per renderer: the first pair from the realtime pass at
    // time 0, the second from the offline pass at time 512.
    EXPECT_EQ (bound.log.realtime, (std::vector<bool> { true, true, false, false }));
    EXPECT_EQ (bound.log.times, (std::vector<std::optional<juce::int64>> { 0, 0, 512, 512 }));
    EXPECT_EQ (bound.log.blockChannels, (std::vector<int> { 2, 2, 2, 2 }));
    EXPECT_EQ (bound.log.flushed, (std::vector<bool> (4, true)));
    // The processor keeps a plain pointer, and `head` is declared after `p`, so it is destroyed
    // first. Clearing the pointer keeps it from dangling.
    p.setPlayHead (nullptr);
}

TEST (KestraneProcessor, DenormalFlushingEndsWithTheBlock)
{
    Bound bound;
    KestraneProcessor p;
    p.bind (bound.dc.get(), roles::all, roles::playbackRenderer);
    // The whole register is compared afterwards, so the sticky exception flags must come back
    // unchanged along with the two flush bits.
    const auto csrBefore = _mm_getcsr();
    juce::AudioBuffer<float> b (2, 16);
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    EXPECT_EQ (bound.log.flushed, (std::vector<bool> { true }));
    EXPECT_EQ (_mm_getcsr(), csrBefore);
    // Without a play head the renderer gets a default position.
    EXPECT_EQ (bound.log.times, (std::vector<std::optional<juce::int64>> { std::nullopt }));
}

TEST (KestraneProcessor, TailIsZeroBoundOrNot)
{
    // A document with two regions of one second, named "r1" and "r2".
    const auto twoRegions = [] (DocumentControllerBase& dc)
    {
        // ARA allows changes to the document's objects only between beginEditing and endEditing.
        dc.beginEditing();
        auto* s = dc.createAudioSource (ksmtest::sourceProps ("s", 1, 48000));
        auto* m = dc.createAudioModification (s, { "m", "m" });
        auto* t = dc.createRegionSequence ({ "T", std::nullopt, 0 });
        std::vector<PlaybackRegion*> regions { dc.createPlaybackRegion (m, ksmtest::regionProps (t, 0, 1.0, "r1")),
                                               dc.createPlaybackRegion (m, ksmtest::regionProps (t, 1, 1.0, "r2")) };
        dc.endEditing();
        return regions;
    };
    // Each call adds a new pair of regions to the document and binds a new processor. With the
    // editor renderer role there is no playback renderer, so no region is assigned and the tail
    // has nothing to come from.
    const auto tailOf = [&] (DocumentControllerBase& dc, int role)
    {
        const auto regions = twoRegions (dc);
        KestraneProcessor p;
        p.bind (&dc, roles::all, role);
        if (auto* renderer = p.getPlaybackRenderer())
            for (auto* r : regions)
                renderer->addPlaybackRegion (r);
        // Read while the regions are still assigned, since the tail depends on them. They are
        // removed before the processor goes out of scope.
        const double tail = p.getTailLengthSeconds();
        if (auto* renderer = p.getPlaybackRenderer())
            for (auto* r : regions)
                renderer->removePlaybackRegion (r);
        return tail;
    };

    {
        // A controller that adds tails shows that the processor passes its renderer's largest one on.
        Bound bound;
        auto& tails = static_cast<LoggingController*> (bound.dc.get())->tails;
        tails = { { "r1", 0.25 }, { "r2", 0.5 } };
        // The larger of 0.25 and 0.5 is expected. Adding the tails up would give 0.75.
        EXPECT_EQ (tailOf (*bound.dc, roles::playbackRenderer), 0.5);
        EXPECT_EQ (tailOf (*bound.dc, roles::editorRenderer), 0.0) << "not a playback renderer";
    }
    {
        // Kestrane's own document controller adds none.
        juce::ScopedJuceInitialiser_GUI gui;
        std::unique_ptr<kplat::au::Instance> au (KestraneAUFactory());
        ksmtest::TestHostInstance host;
        // `dc` is declared last, so it is destroyed before the host instance and the Audio Unit it
        // came from.
        std::unique_ptr<DocumentControllerBase> dc (au->getARAFactory()->createDocumentController (host.instance));
        EXPECT_EQ (tailOf (*dc, roles::playbackRenderer), 0.0);
    }
    KestraneProcessor unbound;
    EXPECT_EQ (unbound.getTailLengthSeconds(), 0.0);
}

TEST (KestraneProcessor, EditorIsMadeOnRequestAndMarksTheViewOpen)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Bound bound;
    std::unique_ptr<kplat::au::Instance> au (KestraneAUFactory());
    ASSERT_TRUE (au->bindToDocument (bound.dc.get(), roles::all, roles::editorView));
    // The view is still queried after closeEditor, so it has to outlive the editor: closing only
    // changes its open state.
    auto* view = au->getProcessorExtension()->getEditorView();

    auto* editor = au->createEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<ksm::KestraneEditor*> (editor), nullptr);
    EXPECT_EQ (au->getProcessor().getActiveEditor(), editor);
    EXPECT_TRUE (view->isEditorOpen());
    // `editor` must not be used from here on. The processor no longer has an active editor.
    au->closeEditor();
    EXPECT_FALSE (view->isEditorOpen());
    EXPECT_EQ (au->getProcessor().getActiveEditor(), nullptr);
}
