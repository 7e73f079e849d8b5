#pragma once

// A stand-in host with Kestrane loaded, and the log as lines.

#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "platform/sys/Seams.h"
#include "shell/DocumentController.h"
#include "base/SettingsFiles.h"
#include "tests/support/LogReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace doctest
{
using Lines = std::vector<std::string>;
namespace fx = kplat::host::fixtures;

using ksmtest::clearLog;
using ksmtest::logLines;

/** The log records written since the last call, then the log is cleared. */
inline Lines takeLog()
{
    auto lines = logLines();
    clearLog();
    return lines;
}

/** Only the document controller's lines. */
inline Lines takeControllerLines()
{
    static const std::vector<std::string> prefixes {
        "ARA", "EXCEPTION", "document: sample access", "document: audio source content changed",
        "document: audio changed after the analysis",
    };
    Lines out;
    for (auto& l : takeLog())
        for (const auto& p : prefixes)
            if (l.rfind (p, 0) == 0)
            {
                out.push_back (l);
                break;
            }
    return out;
}

/** A host with Kestrane loaded through its Audio Unit. */
struct DocTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<kplat::host::Host> host;

    void SetUp() override { clearLog(); }

    kplat::host::Host& makeHost (kplat::host::HostOptions options = {})
    {
        host = std::make_unique<kplat::host::Host> (options);
        EXPECT_TRUE (host->loadPlugIn (kplat::host::PlugIn::kestrane()));
        return *host;
    }

    ksm::DocumentController& dc() const
    {
        auto* c = kplat::ara::getSpecialised<ksm::DocumentController> (host->controller());
        EXPECT_NE (c, nullptr);
        return *c;
    }

    /** A source of `seconds` at 48 kHz. */
    kplat::ara::AudioSource* source (const juce::String& id, const juce::String& name, double seconds = 2.0,
                                     int channels = 1)
    {
        return host->addSourceFromBuffer (id, name, fx::signal (seconds, channels, (juce::uint32) id.hashCode()), fx::kRate);
    }
};
} // namespace doctest
