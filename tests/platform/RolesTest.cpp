// The instance roles: binding, region lists, selection, teardown order and the
// window's extension.

#include "tests/platform/TraceController.h"

#include <gtest/gtest.h>

using namespace kplat::ara;
using Trace = std::vector<std::string>;

namespace
{
// Null except in the teardown test, so role destructors in the other tests record nothing.
Trace* teardown = nullptr;

// Logs each region callback together with whether the region is in the list at that moment, which
// shows the order of list change and callback.
struct TracePR : PlaybackRenderer
{
    using PlaybackRenderer::PlaybackRenderer;
    ~TracePR() override { if (teardown) teardown->push_back ("PR"); }
    Trace calls;
    void didAddPlaybackRegion (PlaybackRegion* r) override
    {
        // A new region is appended, so it must already be the last entry when this runs.
        calls.push_back (std::string ("add ") + r->getName() + (getPlaybackRegions().back() == r ? " held" : " missing"));
    }
    void willRemovePlaybackRegion (PlaybackRegion* r) override
    {
        const auto& v = getPlaybackRegions();
        // Searches the whole list, since the region being removed can be at any position.
        calls.push_back (std::string ("remove ") + r->getName() + (std::find (v.begin(), v.end(), r) != v.end() ? " held" : " missing"));
    }
};

struct TraceER : EditorRenderer
{
    using EditorRenderer::EditorRenderer;
    ~TraceER() override { if (teardown) teardown->push_back ("ER"); }
};

struct TraceEV : EditorView
{
    using EditorView::EditorView;
    ~TraceEV() override { if (teardown) teardown->push_back ("EV"); }
};

// Makes the controller create the tracing roles, which is what lets tests ask for
// getPlaybackRenderer<TracePR>() and getEditorARAView-style typed access.
struct RoleController : DocumentControllerBase
{
    using DocumentControllerBase::DocumentControllerBase;
    PlaybackRenderer* doCreatePlaybackRenderer() override { return new TracePR (this); }
    EditorRenderer* doCreateEditorRenderer() override { return new TraceER (this); }
    EditorView* doCreateEditorView() override { return new TraceEV (this); }
};

const PlugInEntry& roleEntry()
{
    // Built on the first call and kept until the program ends, so the controllers of all fixtures
    // share one entry.
    static const auto entry = makePlugInEntry<RoleController> ({ "r", "R", "R", "", "1", "r.a", {} });
    return entry;
}

// A controller with one track and two regions on it. No sample data is registered with the host,
// as these tests never read audio.
struct RoleFixture
{
    ksmtest::TestHostInstance host;
    // Initialised from host.instance, so it must stay declared after host.
    std::unique_ptr<DocumentControllerBase> dc { roleEntry().createDocumentController (host.instance) };
    RegionSequence* track = nullptr;
    PlaybackRegion *r1 = nullptr, *r2 = nullptr;

    RoleFixture()
    {
        dc->beginEditing();
        auto* s = dc->createAudioSource (ksmtest::sourceProps ("s", 1, 100));
        auto* m = dc->createAudioModification (s, { "m", "m" });
        track = dc->createRegionSequence ({ "T", std::nullopt, 0 });
        r1 = dc->createPlaybackRegion (m, ksmtest::regionProps (track, 0, 0.001, "r1"));
        r2 = dc->createPlaybackRegion (m, ksmtest::regionProps (track, 0.001, 0.001, "r2"));
        dc->endEditing();
    }
};

// Keeps a copy of each selection received, so the contents and the number of notices can be
// checked later.
struct Selections : EditorView::Listener
{
    std::vector<ViewSelection> got;
    void onNewSelection (const ViewSelection& s) override { got.push_back (s); }
};
} // namespace

TEST (ProcessorExtension, BindingCreatesTheAssignedKnownRoles)
{
    // A role is created only if it is both known and assigned. In the fourth row all roles are
    // assigned but only the playback renderer is known, so it alone appears.
    const struct { Roles known, assigned; bool pr, er, ev; } cases[] = {
        { roles::all, roles::playbackRenderer | roles::editorView, true, false, true },
        { roles::all, roles::none, false, false, false },
        { roles::all, roles::all, true, true, true },
        { roles::playbackRenderer, roles::all, true, false, false },
        { roles::editorView, roles::editorView, false, false, true },
    };
    for (const auto& c : cases)
    {
        RoleFixture f;
        // Declared after the fixture, so its roles are destroyed while the controller still
        // exists.
        ProcessorExtension ext;
        EXPECT_FALSE (ext.isBound());
        ASSERT_TRUE (ext.bind (f.dc.get(), c.known, c.assigned));
        EXPECT_TRUE (ext.isBound());
        EXPECT_EQ (ext.getDocumentController(), f.dc.get());
        EXPECT_EQ (ext.isPlaybackRenderer(), c.pr);
        EXPECT_EQ (ext.isEditorRenderer(), c.er);
        EXPECT_EQ (ext.isEditorView(), c.ev);
        // Being bound and having a role are different things: the second row is bound with no role
        // at all.
        EXPECT_EQ (ext.hasRole(), c.pr || c.er || c.ev);
        EXPECT_EQ (ext.getPlaybackRenderer<TracePR>() != nullptr, c.pr);
        EXPECT_EQ (ext.getTailLengthSecondsForARA(), 0.0);
        // The controller lists a renderer as soon as binding has created it.
        EXPECT_EQ (f.dc->getPlaybackRenderers().size(), c.pr ? 1u : 0u);

        EXPECT_FALSE (ext.bind (f.dc.get(), roles::all, roles::all));   // once only
    }
}

TEST (ProcessorExtension, TeardownDestroysEditorViewThenEditorRendererThenPlaybackRenderer)
{
    RoleFixture f;
    Trace order;
    teardown = &order;
    {
        // The inner scope ends the extension, and so its roles, while order and the controller are
        // still there to be inspected.
        ProcessorExtension ext;
        ext.bind (f.dc.get(), roles::all, roles::all);
    }
    // Must be cleared before the test returns, because it points to a local variable.
    teardown = nullptr;
    EXPECT_EQ (order, (Trace { "EV", "ER", "PR" }));
    EXPECT_TRUE (f.dc->getPlaybackRenderers().empty());
    EXPECT_TRUE (f.dc->getEditorViews().empty());
}

TEST (PlaybackRenderer, RegionsAreStoredBeforeTheAddAndDroppedAfterTheRemove)
{
    RoleFixture f;
    ProcessorExtension ext;
    ext.bind (f.dc.get(), roles::all, roles::playbackRenderer);
    auto* pr = ext.getPlaybackRenderer<TracePR>();
    EXPECT_EQ (pr->getDocumentController(), f.dc.get());

    pr->addPlaybackRegion (f.r2);
    pr->addPlaybackRegion (f.r1);
    // The second add of r1 is ignored: the list keeps one entry, in order of adding, and the
    // callback does not run again.
    pr->addPlaybackRegion (f.r1);
    EXPECT_EQ (pr->getPlaybackRegions(), (std::vector<PlaybackRegion*> { f.r2, f.r1 }));
    pr->removePlaybackRegion (f.r2);
    EXPECT_EQ (pr->getPlaybackRegions(), (std::vector<PlaybackRegion*> { f.r1 }));
    EXPECT_EQ (pr->calls, (Trace { "add r2 held", "add r1 held", "remove r2 held" }));
}

TEST (PlaybackRenderer, ARegionDestroyedWhileHeldIsTakenOutFirst)
{
    RoleFixture f;
    ProcessorExtension ext;
    ext.bind (f.dc.get(), roles::all, roles::playbackRenderer | roles::editorRenderer);
    auto* pr = ext.getPlaybackRenderer<TracePR>();
    pr->addPlaybackRegion (f.r1);
    ext.getEditorRenderer()->addPlaybackRegion (f.r1);
    // r1 is now held by both renderers, and the track by the editor renderer as well.
    ext.getEditorRenderer()->addRegionSequence (f.track);

    const int before = contractViolationCount();
    f.dc->beginEditing();
    // Destroying the track takes its regions with it, although the roles still hold r1 and the
    // track.
    f.dc->destroyRegionSequence (f.track);
    f.dc->endEditing();

    // Exactly two violations are counted, though three entries were held. The lists are emptied
    // all the same, and the playback renderer gets its remove callback while r1 is still listed.
    EXPECT_EQ (contractViolationCount(), before + 2);
    EXPECT_TRUE (pr->getPlaybackRegions().empty());
    EXPECT_TRUE (ext.getEditorRenderer()->getPlaybackRegions().empty());
    EXPECT_TRUE (ext.getEditorRenderer()->getRegionSequences().empty());
    EXPECT_EQ (pr->calls, (Trace { "add r1 held", "remove r1 held" }));
}

TEST (EditorView, SelectionArrivesUnchangedAtEveryListener)
{
    RoleFixture f;
    ProcessorExtension ext;
    ext.bind (f.dc.get(), roles::all, roles::editorView);
    auto* view = ext.getEditorView();
    Selections first, second;
    view->addListener (&first);
    view->addListener (&second);

    f.dc->beginEditing();
    auto* t2 = f.dc->createRegionSequence ({ "T2", std::nullopt, 1 });
    f.dc->endEditing();

    // The null between the two regions is deliberate: it must arrive in its place and not be
    // filtered out.
    const ViewSelection sel ({ f.r1, nullptr, f.r2 }, { f.track, t2 }, TimeRange { 1.5, 2.25 });
    view->notifySelection (sel);

    for (auto* l : { &first, &second })
    {
        ASSERT_EQ (l->got.size(), 1u);
        EXPECT_EQ (l->got[0].getPlaybackRegions(), (std::vector<PlaybackRegion*> { f.r1, nullptr, f.r2 }));
        EXPECT_EQ (l->got[0].getRegionSequences(), (std::vector<RegionSequence*> { f.track, t2 }));
        EXPECT_EQ (l->got[0].getTimeRange(), (TimeRange { 1.5, 2.25 }));
    }
    // The view also keeps the latest selection itself; the size of 3 includes the null entry.
    EXPECT_EQ (view->getViewSelection().getPlaybackRegions().size(), 3u);

    // A selection without a range says so; destroyed objects leave the stored one.
    view->notifySelection (ViewSelection ({}, { t2 }));
    EXPECT_FALSE (first.got.back().getTimeRange().has_value());
    f.dc->beginEditing();
    // Only the view's stored selection is checked afterwards: it must have dropped t2 without a
    // new notifySelection() call.
    f.dc->destroyRegionSequence (t2);
    f.dc->endEditing();
    EXPECT_TRUE (view->getViewSelection().getRegionSequences().empty());
}

TEST (DocumentController, SeekRequestsGoToThePlaybackControllerWhenThereIsOne)
{
    // The second flag decides whether the host offers a playback controller; without one the
    // getter returns null, so callers have to check it.
    ksmtest::TestHostInstance with (true, true), without (true, false);
    std::unique_ptr<DocumentControllerBase> a (roleEntry().createDocumentController (with.instance));
    std::unique_ptr<DocumentControllerBase> b (roleEntry().createDocumentController (without.instance));

    ASSERT_NE (a->getHostPlaybackController(), nullptr);
    a->getHostPlaybackController()->requestSetPlaybackPosition (12.5);
    EXPECT_EQ (with.playback.seeks, (std::vector<double> { 12.5 }));
    EXPECT_EQ (b->getHostPlaybackController(), nullptr);
}

namespace
{
// A minimal processor that joins both bases in one object, so the roles bound through p are the
// ones the editor extension finds.
struct BareProcessor : juce::AudioProcessor, ProcessorExtension
{
    const juce::String getName() const override { return "bare"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // JUCE expects at least one program, even from a processor that has none to offer.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

TEST (EditorExtension, MarksTheEditorViewOpenWhileItLives)
{
    RoleFixture f;
    BareProcessor p;
    p.bind (f.dc.get(), roles::all, roles::editorView);
    auto* view = p.getEditorView();
    EXPECT_FALSE (view->isEditorOpen());
    {
        // Constructing the extension marks the view as open and its destructor marks it closed
        // again, hence the inner scope.
        EditorExtension window (&p);
        EXPECT_TRUE (window.isARAEditorView());
        EXPECT_EQ (window.getARAEditorView<TraceEV>(), view);
        EXPECT_TRUE (view->isEditorOpen());
    }
    EXPECT_FALSE (view->isEditorOpen());

    // An extension for an unbound processor may be created; it simply reports that it is not an
    // ARA editor view.
    BareProcessor unbound;
    EditorExtension outside (&unbound);
    EXPECT_FALSE (outside.isARAEditorView());
}
