// The Audio Unit stand-in: entries, factory property, class info, context
// name, layouts, initialise and render.

#include "platform/au/AUWrapper.h"
#include "platform/sys/HostType.h"
#include "shell/KestraneProcessor.h"
#include "base/SettingsFiles.h"

#include <gtest/gtest.h>

using kplat::au::Instance;

// Declared by hand so that a test can build a processor directly, without going through either
// Audio Unit entry.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Rereads the whole log file on each call and counts the places where the text occurs. The file
// may already hold the same line from earlier work, so callers take a count beforehand and compare
// the difference.
int logCount (const juce::String& text)
{
    const auto log = ksm::settingsFolder().getChildFile ("log.txt").loadFileAsString();
    int n = 0;
    // The search resumes one character past the start of the last match, not past its end, so
    // overlapping matches count too: "aa" is found twice in "aaa". A result of -1 ends the loop,
    // and a log without the text gives 0.
    for (int i = log.indexOf (text); i >= 0; i = log.indexOf (i + 1, text))
        ++n;
    return n;
}

/** A layout for the processor's three buses; the sidechain is off unless given. */
juce::AudioProcessor::BusesLayout layout (juce::AudioChannelSet in, juce::AudioChannelSet out,
                                          juce::AudioChannelSet side = juce::AudioChannelSet::disabled())
{
    // Buses are matched by position: main input first, sidechain second. A disabled sidechain is
    // still added as an entry, so the input list has two entries in each layout made here.
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.inputBuses.add (side);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (AUWrapper, BothEntriesMakeAnAudioUnitInstance)
{
    // Both exported entries go through the same checks, so neither can drift from the other.
    for (auto* entry : { &KestraneAUFactory, &JuceAUFactory })
    {
        std::unique_ptr<Instance> au (entry());
        ASSERT_NE (au, nullptr);
        EXPECT_STREQ (juce::AudioProcessor::getWrapperTypeDescription (au->getProcessor().wrapperType), "AU");
        EXPECT_EQ (au->getProcessor().getName(), "Kestrane");
        EXPECT_NE (au->getProcessorExtension(), nullptr);
    }
    // The type is reset after each construction.
    std::unique_ptr<juce::AudioProcessor> direct (createPluginFilter());
    // A processor made outside the entries must not inherit the "AU" type set for the instances
    // before it.
    EXPECT_EQ (direct->wrapperType, juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_EQ (kplat::sys::hostDescription(), "Unknown");
}

TEST (AUWrapper, EveryFactoryRequestAsksAgainAndGetsTheSameFactory)
{
    std::unique_ptr<Instance> au (KestraneAUFactory());
    const auto line = juce::String ("createARAFactory() requested by host, build 2026-12-14-r3-kit10y");
    // Taken before the first request, because the later check is on the growth of the count and
    // not on its absolute value.
    const int before = logCount (line);

    auto* first = au->getARAFactory();
    auto* second = au->getARAFactory();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first, second);
    // Returning the same pointer must not skip the logging: two requests add two lines.
    EXPECT_EQ (logCount (line), before + 2);

    EXPECT_EQ (first->getPlugInName(), "Kestrane");
    EXPECT_EQ (first->getManufacturerName(), "Valdmere");
    EXPECT_EQ (first->getVersion(), "1.0.1");
    EXPECT_EQ (first->getInformationURL(), "");
    // Only the endings of the two identifiers are compared, so the part in front of them can
    // change without failing here.
    EXPECT_TRUE (juce::String (first->getFactoryID()).endsWith (".arafactory.0.1.0"));
    EXPECT_TRUE (juce::String (first->getDocumentArchiveID()).endsWith (".aradocumentarchive.1"));
    EXPECT_TRUE (first->getCompatibleDocumentArchiveIDs().empty());
}

TEST (AUWrapper, ClassInfoRoundTripsUnchanged)
{
    std::unique_ptr<Instance> au (KestraneAUFactory());
    auto state = au->saveClassInfo();
    // The exact size matters below, where bytes are replaced at a fixed offset. A failed assertion
    // stops the test before that offset could point at something else.
    ASSERT_EQ (state.getSize(), 56u);

    // The same chunk with bypass on and a trim of 1.0.
    const char changed[] = { 1, 0, 0, -128, 63 };
    // Overwrites bytes 4 to 8 of the block. The first is the bypass byte, and the other four, 00
    // 00 80 3F, are the little-endian float 1.0.
    state.copyFrom (changed, 4, sizeof (changed));
    au->restoreClassInfo (state);
    EXPECT_EQ (au->saveClassInfo(), state);

    // State saved by an instance from one entry must load into an instance from the other and come
    // out byte for byte the same.
    std::unique_ptr<Instance> other (JuceAUFactory());
    other->restoreClassInfo (au->saveClassInfo());
    EXPECT_EQ (other->saveClassInfo(), state);
}

TEST (AUWrapper, ContextNameGivesANameWithoutColour)
{
    std::unique_ptr<Instance> au (KestraneAUFactory());
    auto* p = dynamic_cast<ksm::KestraneProcessor*> (&au->getProcessor());
    ASSERT_NE (p, nullptr);

    // The rows run in order on one instance, and the order matters: "Room" follows a coloured
    // track, which proves that a bare name clears the earlier colour and its valid flag.
    const struct { const char* what; std::function<void()> call; const char* name; juce::uint32 colour; bool valid; } cases[] = {
        { "context name", [&] { au->setContextName ("Kick In"); }, "Kick In", 0, false },
        { "with colour", [&] { au->setTrackPropertiesForTest ("Snare", juce::Colour (0xff102030)); }, "Snare", 0xff102030, true },
        { "name again", [&] { au->setContextName ("Room"); }, "Room", 0, false },
    };
    int changes = 0;
    for (const auto& c : cases)
    {
        c.call();
        // Held while the name and colour are read, and released at the end of each pass, before
        // the next row changes them.
        const juce::ScopedLock sl (p->hostTrackLock);
        EXPECT_EQ (p->hostTrackName, c.name) << c.what;
        EXPECT_EQ (p->hostTrackColour, c.colour) << c.what;
        EXPECT_EQ (p->hostTrackColourValid, c.valid) << c.what;
        // The counter must rise by exactly one for each call, so the three rows expect 1, 2 and 3.
        EXPECT_EQ (p->hostTrackChanges.load(), ++changes) << c.what;
    }
}

TEST (AUWrapper, LayoutsFollowTheProcessorsRules)
{
    using S = juce::AudioChannelSet;
    const struct { const char* what; juce::AudioProcessor::BusesLayout l; bool ok; } cases[] = {
        { "stereo", layout (S::stereo(), S::stereo()), true },
        { "mono/mono", layout (S::mono(), S::mono()), true },
        { "2-out/1-in", layout (S::mono(), S::stereo()), false },
        { "6-ch sidechain", layout (S::stereo(), S::stereo(), S::create5point1()), false },
        { "disabled sidechain", layout (S::stereo(), S::stereo(), S::disabled()), true },
        { "mono sidechain", layout (S::stereo(), S::stereo(), S::mono()), true },
        { "quad main", layout (S::quadraphonic(), S::quadraphonic()), false },
    };
    std::unique_ptr<Instance> au (KestraneAUFactory());
    for (const auto& c : cases)
        EXPECT_EQ (au->supportsLayout (c.l), c.ok) << c.what;

    // Accepting a layout must also apply it, hence the check of the output channel count. The
    // mono-to-stereo request after it is refused by the same rule as in the table.
    EXPECT_TRUE (au->setLayout (layout (S::mono(), S::mono(), S::disabled())));
    EXPECT_EQ (au->getProcessor().getMainBusNumOutputChannels(), 1);
    EXPECT_FALSE (au->setLayout (layout (S::mono(), S::stereo(), S::disabled())));
}

TEST (AUWrapper, RenderSetsTheOfflineFlagAndPassesAudioThrough)
{
    std::unique_ptr<Instance> au (KestraneAUFactory());
    au->initialize (48000.0, 256);
    EXPECT_TRUE (au->isInitialized());
    EXPECT_EQ (au->getProcessor().getSampleRate(), 48000.0);

    juce::AudioBuffer<float> buffer (2, 256);
    // A fixed seed gives the same noise on each run, scaled from 0..1 to -1..1.
    juce::Random rng (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, rng.nextFloat() * 2.0f - 1.0f);
    const juce::AudioBuffer<float> before (buffer);

    // Going from true to false shows that each render sets the flag afresh. The same buffer passes
    // through twice, so a change made by either pass would show in the comparison below.
    for (const bool offline : { true, false })
    {
        au->render (buffer, nullptr, offline);
        EXPECT_EQ (au->getProcessor().isNonRealtime(), offline);
    }
    // Compares bits, not values within a tolerance, so even a rounding difference in one sample
    // fails.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), before.getReadPointer (c), 256 * sizeof (float)), 0);

    // Binding comes before initialisation or not at all.
    EXPECT_FALSE (au->bindToDocument (nullptr, kplat::ara::roles::all, kplat::ara::roles::all));
    au->uninitialize();
    EXPECT_FALSE (au->isInitialized());
}
