#include "tests/ui/WindowFixture.h"

#include "base/SettingsFiles.h"
#include "platform/host/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace ksmtest::window
{
namespace
{
    /** The framework's GUI side for the whole process. */
    class GuiEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
        void TearDown() override { init.reset(); }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
    };

    [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment);
} // namespace

HostWindow::HostWindow (int count, int objects, double seconds, int channels, kplat::host::HostOptions options)
    : host (std::move (options))
{
    clearLog();
    // The fit-loop guard and the selection log are shared by every window of
    // the process; each test's clock starts over, so they start over with it.
    ksm::KestraneEditor::fitLoop = {};
    ksm::KestraneEditor::selectionLog = {};
    // The host's selection, strip clicks and a trim on its way are the
    // process's; a test starts without any.
    ksm::gHostSel = {};
    ksm::gClickSel.clear();
    ksm::gTrimKey = ksm::gTrimObj = nullptr;
    // Every fit writes the window's size; a test starts without a saved one.
    ksm::winSizeFile().deleteFile();
    namespace fx = kplat::host::fixtures;
    EXPECT_TRUE (host.loadPlugIn());
    host.edit ([&] {
        for (int t = 0; t < count; ++t)
        {
            const auto name = "Track " + juce::String (t + 1);
            auto* source = host.addSourceFromBuffer ("src-" + juce::String (t), name,
                                                     fx::signal (seconds * objects, channels, (juce::uint32) t + 1), fx::kRate);
            auto* track = host.addTrack (name);
            for (int o = 0; o < objects; ++o)
                host.addRegion (track, source, o * seconds, o * seconds, seconds);
            tracks.push_back (track);
        }
    });
    host.prepare (fx::kRate, 512);
    host.bindAllTracks();
}

HostWindow::~HostWindow()
{
    for (int id : host.instances())
        host.closeEditor (id);
}

ksm::DocumentController& HostWindow::controller()
{
    return *kplat::ara::getSpecialised<ksm::DocumentController> (host.controller());
}

ksm::KestraneEditor& HostWindow::open (int instance)
{
    EXPECT_TRUE (host.openEditor (instance));
    auto* w = dynamic_cast<ksm::KestraneEditor*> (host.editor (instance));
    EXPECT_NE (w, nullptr);
    w->stopTimer();
    // The first snapshot of an engine may find its thread holding the state;
    // once one is cached, every later one is answered.
    ksm::AlignmentEngine::Status status;
    ksm::TrackList list;
    EXPECT_TRUE (waitUntil ([&] { return engine().snapshot (status, list); }, 20000));
    return *w;
}

void HostWindow::cancelRequest()
{
    auto& e = engine();
    const ksm::EngineScopedLock sl (e.stateLock);
    e.analysisRequested = false;
}

void tick (ksm::KestraneEditor& w, int n)
{
    for (int i = 0; i < n; ++i)
        w.timerCallback();
}

bool snapshotTick (ksm::KestraneEditor& w)
{
    const int before = w.snapshotCount;
    w.refreshNow = true;
    w.timerCallback();
    return w.snapshotCount > before;
}

bool freshTick (ksm::KestraneEditor& w)
{
    if (w.docController == nullptr)
        return false;
    auto& e = w.docController->engine;
    return waitUntil ([&] {
        {
            // Without a kept copy a tick that finds the state busy takes nothing.
            const ksm::EngineScopedLock cl (e.snapshotCacheLock);
            e.snapshotCache.valid = false;
        }
        return snapshotTick (w);
    }, 20000);
}

ksm::TrackList currentList (ksm::AlignmentEngine& e)
{
    ksm::AlignmentEngine::Status status;
    ksm::TrackList list;
    EXPECT_TRUE (waitUntil ([&] {
        bool fresh = false;
        return e.snapshot (status, list, &fresh) && fresh;
    }, 20000)) << "the engine's state never came free";
    return list;
}

void drain (ksm::KestraneEditor& w)
{
    EXPECT_TRUE (waitUntil ([&w] {
        w.runQueuedActions();
        return w.queuedActions.empty();
    }, 20000)) << "the engine's state never came free";
}

juce::MouseEvent pressAt (juce::Component& c, int x, int y, juce::ModifierKeys mods)
{
    const juce::Point<float> p ((float) x, (float) y);
    const juce::Time now;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             now, p, now, 1, false);
}

ksm::TrackList::value_type entry (std::uintptr_t k, int index, const char* name)
{
    ksm::TrackState t;
    t.index = index;
    t.name = juce::String::fromUTF8 (name);
    t.objectCount = 1;
    return { key (k), t };
}

std::vector<std::string> records (const std::string& part)
{
    std::vector<std::string> out;
    for (const auto& r : logRecords())
        if (r.find (part) != std::string::npos)
            out.push_back (r);
    return out;
}
} // namespace ksmtest::window
