// The host's edits reach the controller in the documented order, with valid
// objects; notifications wait for the poll; selections and seeks travel.
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "platform/sys/HostType.h"

#include <gtest/gtest.h>

using namespace kplat;
using namespace kplat::host;
using fixtures::RecordingController;

namespace
{
// These tests drive a real Host with the recording plug-in loaded and read back what its
// controller heard. A test builds its host with makeHost, edits the model through it, and calls
// take to compare the trace so far with the exact lines expected. Since take also clears the
// trace, each comparison covers only the calls since the one before, and a test that skips a take
// carries those lines into its next comparison.
struct HostModel : ::testing::Test
{
    // JUCE's message manager has to exist before a host is built and until it is gone. As a
    // fixture member it outlives the hosts, which are locals of the test bodies.
    juce::ScopedJuceInitialiser_GUI gui;

    static std::unique_ptr<Host> makeHost (HostOptions o = {})
    {
        // The check below is an EXPECT because ASSERT returns without a value, which a function
        // returning a pointer cannot do. A failed load therefore still hands back a host.
        auto h = std::make_unique<Host> (o);
        EXPECT_TRUE (h->loadPlugIn (fixtures::recordingPlugIn()));
        return h;
    }

    // The result is dereferenced unchecked, so this is only for hosts from makeHost, whose
    // controller is the recording plug-in's.
    static RecordingController& rec (Host& h) { return *ara::getSpecialised<RecordingController> (h.controller()); }

    /** The trace since the last call, then cleared. */
    static std::vector<std::string> take (Host& h)
    {
        // Plain auto copies the lines, so they survive the clearing below.
        auto t = rec (h).trace();
        // Validity is checked here for all recorded calls, so even a take whose result is thrown
        // away reports an object that was dead when its call arrived.
        for (const auto& c : rec (h).calls())
            EXPECT_TRUE (c.valid) << c.what << " " << c.name << " got an object that was not alive";
        rec (h).clearCalls();
        return t;
    }
};

using Lines = std::vector<std::string>;
} // namespace

TEST_F (HostModel, EditsArriveInTheDocumentedOrderWithLiveObjects)
{
    auto host = makeHost();
    auto& h = *host;
    const auto sig = fixtures::signal (1.0, 1, 1);
    const auto sig2 = fixtures::signal (1.0, 2, 2);

    // The trace names a source by the second string given here ("a"), not by the first ("A").
    // Tracks and regions show up under the name they were given.
    ara::AudioSource* a = h.addSourceFromBuffer ("A", "a", sig, fixtures::kRate);
    ara::AudioSource* b = h.addSourceFromBuffer ("B", "b", sig2, fixtures::kRate);
    // Two separate additions make two cycles: outside h.edit each call opens and closes its own.
    // The modification is created along with its source, without a call of its own.
    EXPECT_EQ (take (h), (Lines { "willBeginEditing", "didAddAudioSourceToDocument a",
                                  "[L] didAddAudioModificationToAudioSource a", "didEndEditing",
                                  "willBeginEditing", "didAddAudioSourceToDocument b",
                                  "[L] didAddAudioModificationToAudioSource b", "didEndEditing" }));

    ara::RegionSequence* t1 = h.addTrack ("T1");
    ara::RegionSequence* t2 = h.addTrack ("T2");
    EXPECT_EQ (take (h), (Lines { "willBeginEditing", "didAddRegionSequenceToDocument T1", "didEndEditing",
                                  "willBeginEditing", "didAddRegionSequenceToDocument T2", "didEndEditing" }));

    ara::PlaybackRegion *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;
    // Grouping the additions in one edit gives a single willBeginEditing and didEndEditing around
    // all three. The lambda captures by reference because the region pointers are needed after it
    // returns.
    h.edit ([&] {
        r1 = h.addRegion (t1, a, 0.0, 0.0, 1.0, juce::String ("r1"));
        r2 = h.addRegion (t1, b, 1.0, 0.0, 0.5, juce::String ("r2"));
        r3 = h.addRegion (t2, b, 0.0, 0.25, 0.5, juce::String ("r3"));
    });
    EXPECT_EQ (take (h), (Lines { "willBeginEditing", "didAddPlaybackRegionToRegionSequence r1",
                                  "didAddPlaybackRegionToRegionSequence r2",
                                  "didAddPlaybackRegionToRegionSequence r3", "didEndEditing" }));
    ASSERT_NE (r3, nullptr);

    // A move is a property update with the removal and the addition nested inside it. The region
    // object stays the same one, so r2 is still valid afterwards and simply answers with its new
    // track.
    h.moveRegionToTrack (r2, t2);
    EXPECT_EQ (take (h), (Lines { "willBeginEditing", "[L] willUpdatePlaybackRegionProperties r2",
                                  "willRemovePlaybackRegionFromRegionSequence r2",
                                  "didAddPlaybackRegionToRegionSequence r2", "didUpdatePlaybackRegionProperties r2",
                                  "didEndEditing" }));
    EXPECT_EQ (r2->getRegionSequence(), t2);

    // The cut falls at 0.4 s of a region that starts at 0.0 and lasts 1.0. The left piece is r1
    // itself, shortened to 0.4; the right piece is new, starts at 0.4 in both playback and source
    // time, and lasts 1.0 - 0.4 = 0.6. It takes over the name, which is why the added region is
    // traced as "r1".
    auto* right = h.cutRegion (r1, 0.4);
    EXPECT_EQ (take (h), (Lines { "willBeginEditing", "[L] willUpdatePlaybackRegionProperties r1",
                                  "didUpdatePlaybackRegionProperties r1", "didAddPlaybackRegionToRegionSequence r1",
                                  "didEndEditing" }));
    ASSERT_NE (right, nullptr);
    EXPECT_DOUBLE_EQ (r1->getDurationInPlaybackTime(), 0.4);
    EXPECT_DOUBLE_EQ (right->getStartInPlaybackTime(), 0.4);
    EXPECT_DOUBLE_EQ (right->getStartInAudioModificationTime(), 0.4);
    EXPECT_DOUBLE_EQ (right->getDurationInPlaybackTime(), 0.6);

    // A region that a renderer holds leaves the renderer before the cycle.
    const int inst = h.addInstance (t2, ara::roles::playbackRenderer, { r3 });
    ASSERT_GE (inst, 0);
    // Thrown away so that the lines from binding the instance don't come before those of the
    // removal.
    take (h);
    // The pointer r3 dangles from here on; the trace and the renderer's empty list are what is
    // left to check.
    h.removeRegion (r3);
    EXPECT_EQ (take (h), (Lines { "willRemovePlaybackRegion r3", "willBeginEditing",
                                  "willRemovePlaybackRegionFromRegionSequence r3", "willDestroyPlaybackRegion r3",
                                  "didEndEditing" }));
    EXPECT_TRUE (h.extension (inst)->getPlaybackRenderer()->getPlaybackRegions().empty());

    // Sample access and content changes come outside a cycle.
    h.setSampleAccess (b, false);
    h.setSampleAccess (b, true);
    // Same length and channel count, only the last argument differs, so the change is accepted.
    // The refused one after it must leave no trace: the list below has a single
    // doUpdateAudioSourceContent line.
    EXPECT_TRUE (h.changeSamples (b, fixtures::signal (1.0, 2, 9)));
    EXPECT_FALSE (h.changeSamples (b, fixtures::signal (2.0, 2, 9))); // another length is another file
    EXPECT_EQ (take (h), (Lines { "[L] willEnableAudioSourceSamplesAccess off b", "didEnableAudioSourceSamplesAccess off b",
                                  "[L] willEnableAudioSourceSamplesAccess on b", "didEnableAudioSourceSamplesAccess on b",
                                  "doUpdateAudioSourceContent 0 b" }));

    // Regions go before the track that holds them. Only r2 is left on T2, since r3 was removed
    // above.
    h.removeTrack (t2); // holds r2 now
    EXPECT_EQ (take (h), (Lines { "willBeginEditing", "willRemovePlaybackRegionFromRegionSequence r2",
                                  "willDestroyPlaybackRegion r2", "willRemoveRegionSequenceFromDocument T2",
                                  "willDestroyRegionSequence T2", "didEndEditing" }));

    // Teardown runs from the dependants inwards: regions, then the modification, then the source.
    // "r1" appears twice because the cut left two regions of that name.
    h.removeSource (a); // both pieces of r1 play it
    EXPECT_EQ (take (h), (Lines { "willBeginEditing", "willRemovePlaybackRegionFromRegionSequence r1",
                                  "willDestroyPlaybackRegion r1", "willRemovePlaybackRegionFromRegionSequence r1",
                                  "willDestroyPlaybackRegion r1", "[L] willDestroyAudioModification a",
                                  "willRemoveAudioSourceFromDocument a", "willDestroyAudioSource a", "didEndEditing" }));
    // Source b remains, although the regions that played it are gone: removing a region or a track
    // does not take its source along.
    EXPECT_EQ (h.document()->getAudioSources().size(), 1u);
    EXPECT_EQ (ara::contractViolationCount(), 0) << ara::lastContractViolation();
}

TEST_F (HostModel, TrackRenamesAndColoursAreOneUpdateEach)
{
    auto host = makeHost();
    auto* t = host->addTrack ("Kick");
    take (*host);
    // The will line still carries the old name, "Kick", and the did line carries none, so the
    // trace shows on which side of the change each call falls. The colour update that follows has
    // no name on either side.
    host->renameTrack (t, std::nullopt);
    host->setTrackColour (t, ara::Color { 1.0f, 0.5f, 0.0f });
    EXPECT_EQ (take (*host), (Lines { "willBeginEditing", "[L] willUpdateRegionSequenceProperties Kick",
                                      "[L] didUpdateRegionSequenceProperties", "didEndEditing", "willBeginEditing",
                                      "[L] willUpdateRegionSequenceProperties", "[L] didUpdateRegionSequenceProperties",
                                      "didEndEditing" }));
    EXPECT_EQ (t->getName(), nullptr); // not given is not ""
    ASSERT_NE (t->getColor(), nullptr);
    EXPECT_EQ (*t->getColor(), (ara::Color { 1.0f, 0.5f, 0.0f }));
}

TEST_F (HostModel, PlugInNotificationsReachTheHostOnlyAtItsPoll)
{
    struct Case
    {
        const char* what;
        int kind; // 0 region, 1 modification, 2 source
        bool controller;
        // Read only when the case has a controller; without one the test checks that nothing
        // arrived at all.
        HostEvent::Kind expected;
    };
    const Case cases[] = {
        { "region", 0, true, HostEvent::Kind::notifyRegion },
        { "modification", 1, true, HostEvent::Kind::notifyModification },
        { "source", 2, true, HostEvent::Kind::notifySource },
        { "region without a controller", 0, false, HostEvent::Kind::notifyRegion },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostOptions o;
        o.modelUpdateController = c.controller;
        // A new host for each case, so the received list and the dropped count start at zero.
        auto host = makeHost (o);
        auto* src = host->addSourceFromBuffer ("S", "s", fixtures::signal (1.0, 1, 3), fixtures::kRate);
        auto* t = host->addTrack ("T");
        auto* r = host->addRegion (t, src, 0.0, 0.0, 1.0, juce::String ("r"));
        EXPECT_EQ (host->controller()->hasHostModelUpdateController(), c.controller);
        take (*host);

        // A value the list's size will not have by chance: if the callback never ran, the check
        // for 0 below would fail instead of passing unnoticed.
        size_t heardAtWillNotify = 99;
        // Runs inside poll and notes how many notifications the host has by then. Zero shows that
        // willNotifyModelUpdates comes before the delivery, not after it.
        rec (*host).onWillNotify = [&] { heardAtWillNotify = host->receivedNotifications().size(); };

        const auto scopes = ara::ContentUpdateScopes::samplesOnly();
        // Untyped because the three kinds share one comparison; it serves for identity only.
        const void* object = nullptr;
        if (c.kind == 0)
        {
            r->notifyContentChanged (scopes, true);
            object = r;
        }
        else if (c.kind == 1)
        {
            r->getAudioModification()->notifyContentChanged (scopes, true);
            object = r->getAudioModification();
        }
        else
        {
            src->notifyContentChanged (scopes, true);
            object = src;
        }

        // The plug-in's own listeners hear it at once; the host does not.
        const auto atOnce = take (*host);
        // The modification is traced under its source's "s", having no name of its own here.
        const std::string expectedAtOnce = c.kind == 0   ? "[L] didUpdatePlaybackRegionContent 30 r"
                                           : c.kind == 1 ? "[L] didUpdateAudioModificationContent 30 s"
                                                         : "doUpdateAudioSourceContent 30 s";
        EXPECT_EQ (atOnce, (Lines { expectedAtOnce }));
        EXPECT_TRUE (host->receivedNotifications().empty());

        host->poll();
        // The controller announces the updates even when the host offers nothing to receive them;
        // only the delivery differs between the cases.
        EXPECT_EQ (take (*host), (Lines { "[L] willNotifyModelUpdates" }));
        EXPECT_EQ (heardAtWillNotify, 0u);
        if (c.controller)
        {
            ASSERT_EQ (host->receivedNotifications().size(), 1u);
            EXPECT_EQ (host->receivedNotifications()[0].kind, c.expected);
            EXPECT_EQ (host->receivedNotifications()[0].object, object);
            // The scopes arrive as they were sent: the same 30 that stands in the line traced at
            // once.
            EXPECT_EQ (host->receivedNotifications()[0].scopes, 30);
            EXPECT_EQ (host->controller()->getDroppedHostNotificationCount(), 0);
        }
        else
        {
            EXPECT_TRUE (host->receivedNotifications().empty());
            // Without a model update controller the notification is counted as dropped, not kept
            // for a later poll.
            EXPECT_EQ (host->controller()->getDroppedHostNotificationCount(), 1);
        }

        // Delivered once: the next poll has nothing.
        host->poll();
        // Polling does not empty the list, so an unchanged size of 1 means that nothing was
        // delivered a second time.
        EXPECT_EQ (host->receivedNotifications().size(), c.controller ? 1u : 0u);
    }
}

TEST_F (HostModel, AutoPollDeliversWhileTheMessageLoopRuns)
{
    HostOptions o;
    o.autoPoll = true;
    o.pollIntervalMs = 5;
    auto host = makeHost (o);
    auto* src = host->addSourceFromBuffer ("S", "s", fixtures::signal (1.0, 1, 3), fixtures::kRate);
    auto* r = host->addRegion (host->addTrack ("T"), src, 0.0, 0.0, 1.0);
    r->notifyContentChanged (ara::ContentUpdateScopes::samplesOnly(), true);
    // No call to poll here: the host's own polling, set to 5 ms, has to deliver while the loop is
    // pumped. The 5000 ms is just the limit after which the wait gives up and the test fails.
    EXPECT_TRUE (host->pumpUntil ([&] { return ! host->receivedNotifications().empty(); }, 5000));
}

TEST_F (HostModel, SelectionReachesEveryViewUnchanged)
{
    auto host = makeHost();
    auto* src = host->addSourceFromBuffer ("S", "s", fixtures::signal (2.0, 1, 3), fixtures::kRate);
    auto* t1 = host->addTrack ("T1");
    auto* t2 = host->addTrack ("T2");
    auto* r1 = host->addRegion (t1, src, 0.0, 0.0, 1.0);
    host->addRegion (t2, src, 0.0, 1.0, 1.0);
    host->bindAllTracks();
    // Bound after bindAllTracks has made one instance for each of the two tracks, hence three
    // views below.
    const int viewOnly = host->addInstance (t1, ara::roles::editorView, {});

    struct Seen : ara::EditorView::Listener
    {
        void onNewSelection (const ara::ViewSelection& s) override { got.push_back (s); }
        std::vector<ara::ViewSelection> got;
    };
    // Held by pointer so that the addresses given to the views stay put while the vector grows.
    std::vector<std::unique_ptr<Seen>> spies;
    for (int id : host->instances())
    {
        spies.push_back (std::make_unique<Seen>());
        host->extension (id)->getEditorView()->addListener (spies.back().get());
    }
    ASSERT_EQ (spies.size(), 3u);

    // The null region is deliberate: it must arrive in its place, neither dropped nor a reason to
    // refuse the selection.
    host->select ({ r1, nullptr }, { t1, t2 }, ara::TimeRange { 1.5, 2.25 });
    for (auto& s : spies)
    {
        ASSERT_EQ (s->got.size(), 1u);
        EXPECT_EQ (s->got[0].getPlaybackRegions(), (std::vector<ara::PlaybackRegion*> { r1, nullptr }));
        EXPECT_EQ (s->got[0].getRegionSequences(), (std::vector<ara::RegionSequence*> { t1, t2 }));
        ASSERT_TRUE (s->got[0].getTimeRange().has_value());
        EXPECT_EQ (*s->got[0].getTimeRange(), (ara::TimeRange { 1.5, 2.25 }));
    }
    // The view also keeps the last selection. This instance belongs to t1 and still holds both
    // tracks, so the selection is not narrowed to the instance's own.
    EXPECT_EQ (host->extension (viewOnly)->getEditorView()->getViewSelection().getRegionSequences().size(), 2u);

    host->select ({}, {}, std::nullopt);
    // An empty selection is sent like any other. Had it been swallowed, back() would still be the
    // earlier one with its time range.
    EXPECT_FALSE (spies[0]->got.back().getTimeRange().has_value());
    // The listeners must leave the views before the spies are destroyed, which happens ahead of
    // the host. Indexing by id relies on ids counting 0, 1, 2 in the order the instances were
    // made.
    for (int id : host->instances())
        host->extension (id)->getEditorView()->removeListener (spies[(size_t) id].get());
}

TEST_F (HostModel, SeekRequestsAreRecordedAndHonouredWhenAsked)
{
    struct Case
    {
        const char* what;
        bool controller, honour;
        double positionAfter;
    };
    const Case cases[] = {
        { "recorded only", true, false, 0.0 },
        { "honoured", true, true, 2.5 },
        { "no playback controller", false, false, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostOptions o;
        o.playbackController = c.controller;
        o.honourSeekRequests = c.honour;
        auto host = makeHost (o);
        host->prepare (fixtures::kRate, 512);
        auto* pc = host->controller()->getHostPlaybackController();
        ASSERT_EQ (pc != nullptr, c.controller);
        if (pc != nullptr)
        {
            pc->requestSetPlaybackPosition (2.5);
            // The request is recorded whether or not the host follows it; only the position
            // checked below tells the two cases apart.
            EXPECT_EQ (host->seekRequests(), (std::vector<double> { 2.5 }));
        }
        EXPECT_DOUBLE_EQ (host->position(), c.positionAfter);
    }
}

TEST_F (HostModel, AddressesAreReusedOnlyWhenAsked)
{
    for (bool reuse : { false, true })
    {
        SCOPED_TRACE (reuse ? "reuse" : "fresh");
        HostOptions o;
        o.reuseAddresses = reuse;
        auto host = makeHost (o);
        auto* src = host->addSourceFromBuffer ("S", "s", fixtures::signal (1.0, 1, 3), fixtures::kRate);
        auto* t = host->addTrack ("T");
        auto* first = host->addRegion (t, src, 0.0, 0.0, 0.5);
        host->addRegion (t, src, 0.5, 0.5, 0.5);
        // Taken before the removal and afterwards only compared, never dereferenced, because the
        // region behind it is gone.
        const void* freed = first;
        host->removeRegion (first);
        auto* next = host->addRegion (t, src, 0.0, 0.0, 0.25);
        EXPECT_EQ (next == freed, reuse);
    }
}

TEST_F (HostModel, TheHostTypeHoldsWhileTheHostLives)
{
    // A precondition: the type is visible outside any Host, so one left over from elsewhere would
    // make the checks below meaningless.
    ASSERT_FALSE (kplat::sys::isReaper());
    {
        HostOptions o;
        o.hostType = "Reaper";
        // The inner scope ends this host's life, and with it the type it set. No plug-in needs to
        // be loaded for that.
        Host h (o);
        EXPECT_TRUE (kplat::sys::isReaper());
    }
    EXPECT_FALSE (kplat::sys::isReaper());
}

TEST_F (HostModel, ALateDocumentAppearsWithTheFirstCycle)
{
    HostOptions o;
    o.documentBeforeFirstEdit = false;
    auto host = makeHost (o);
    EXPECT_EQ (host->document(), nullptr);
    host->bindAllTracks(); // nothing to bind yet, and no crash
    EXPECT_TRUE (host->instances().empty());

    auto* t = host->addTrack ("T");
    ASSERT_NE (host->document(), nullptr);
    EXPECT_EQ (t->getOrderIndex(), 0);
    // The first take in this test, so it covers everything since loading: the late document itself
    // adds no line.
    EXPECT_EQ (take (*host), (Lines { "willBeginEditing", "didAddRegionSequenceToDocument T", "didEndEditing" }));
}
