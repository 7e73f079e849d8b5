// The ARA factory and the document controller's life.
#include "shell/LivePump.h"
#include "tests/document/DocFixture.h"

#include <thread>

using namespace doctest;

// Checks that the plug-in hands out one factory and that a document controller leaves no thread
// behind. The factory test calls the entry point directly, without a host, first in turn and then
// from several threads. The other two build a host, read the controller's state, then destroy the
// host and judge the teardown by the log, since the controller is gone by then.
TEST_F (DocTest, EveryFactoryRequestLogsAndAllGetOneFactory)
{
    const std::string line = "createARAFactory() requested by host, build 2026-12-14-r3-kit10y";

    const auto* first = createARAFactory();
    const auto* second = createARAFactory();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first, second);
    // Taking the log also empties it, so the count after the threads covers only their requests.
    EXPECT_EQ (takeLog(), (Lines { line, line }));

    // Threads asking at once still share one factory.
    std::vector<const kplat::ara::PlugInEntry*> seen (6, nullptr);
    // Each thread writes its own slot of a vector sized beforehand, so the slots need no lock; the
    // joins must come before they are read.
    std::vector<std::thread> askers;
    for (size_t i = 0; i < seen.size(); ++i)
        askers.emplace_back ([&seen, i] { seen[i] = createARAFactory(); });
    for (auto& t : askers)
        t.join();
    for (auto* e : seen)
        EXPECT_EQ (e, first);
    EXPECT_EQ (takeLog(), Lines (seen.size(), line));

    EXPECT_EQ (first->getFactoryID(), "com.valdmere.kestrane.arafactory.0.1.0");
    EXPECT_EQ (first->getDocumentArchiveID(), "com.valdmere.kestrane.aradocumentarchive.1");
    EXPECT_EQ (first->getPlugInName(), "Kestrane");
    EXPECT_EQ (first->getManufacturerName(), "Valdmere");
    EXPECT_EQ (first->getInformationURL(), "");
    EXPECT_EQ (first->getVersion(), "1.0.1");
    EXPECT_TRUE (first->getCompatibleDocumentArchiveIDs().empty());
    // With no compatible IDs listed, an archive ID that differs only in its last digit is refused.
    EXPECT_FALSE (first->canRestoreArchive ("com.valdmere.kestrane.aradocumentarchive.0"));
}

TEST_F (DocTest, ControllerLivesAndGoesWithoutEditsOrThreads)
{
    // Both ways a host can hand over its document: before the first cycle or with it.
    for (const bool documentFirst : { true, false })
    {
        SCOPED_TRACE (documentFirst ? "document before the first cycle" : "document with the first cycle");
        kplat::host::HostOptions o;
        o.documentBeforeFirstEdit = documentFirst;
        makeHost (o);
        auto& c = dc();
        EXPECT_EQ (c.getDocument() != nullptr, documentFirst);

        // Nothing runs and nothing is installed before the first cycle ends.
        EXPECT_FALSE (c.engine.threadWasStarted());
        EXPECT_EQ (c.livePump, nullptr);
        EXPECT_FALSE (c.ready);
        EXPECT_FALSE (c.engine.changeCallback);
        EXPECT_FALSE (c.editing);

        // The reference c dangles from here on, so only the log is checked.
        host.reset();
        EXPECT_EQ (takeControllerLines(), (Lines { "ARA: document controller created", "ARA: document controller destroyed" }));
    }
}

TEST_F (DocTest, TeardownStopsAPumpAndARunningEngine)
{
    auto& h = makeHost();
    auto* a = source ("A", "a");
    h.addRegion (h.addTrack ("Kick"), a, 0.0, 0.0, 1.0);
    auto& c = dc();

    c.ensureLivePump();
    c.ensureLivePump(); // a second call keeps the one pump
    auto* pump = c.livePump.get();
    ASSERT_NE (pump, nullptr);
    EXPECT_EQ (pump->getThreadName(), "kestrane ara-live");
    EXPECT_TRUE (pump->isThreadRunning());

    h.restoreSampleAccess (a); // an enabled source starts the engine thread
    EXPECT_TRUE (c.engine.threadWasStarted());
    EXPECT_TRUE (c.engine.isThreadRunning());
    // Drops the records of the setup, so that the lines read below come from the teardown.
    takeLog();

    host.reset();
    const auto lines = takeControllerLines();
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.back(), "ARA: document controller destroyed");
    // A search that may match only at position 0 tests the start of the line.
    for (const auto& l : lines)
        EXPECT_EQ (l.rfind ("EXCEPTION", 0), std::string::npos) << l;
}
