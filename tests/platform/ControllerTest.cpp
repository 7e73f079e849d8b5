// The document-controller base driven through its host-side calls: callback
// order per operation, cycle rules, the notification queue and addresses.

#include "tests/platform/TraceController.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace kplat::ara;
using ksmtest::TraceController;
using Trace = std::vector<std::string>;

namespace
{
/** A small document: sources a (stereo) and b, tracks T1 and T2, regions r1
    and r2 on T1 (from a) and r3 on T2 (from b). */
struct Fixture
{
    // Declared before the controller, because members are destroyed in reverse order: the
    // controller must go while the host interfaces it points to still exist.
    ksmtest::TestHostInstance host;
    std::unique_ptr<DocumentControllerBase> owner;
    // A typed view of the object held by owner, which alone deletes it.
    TraceController* dc = nullptr;
    AudioSource *a = nullptr, *b = nullptr;
    AudioModification *ma = nullptr, *mb = nullptr;
    RegionSequence *t1 = nullptr, *t2 = nullptr;
    PlaybackRegion *r1 = nullptr, *r2 = nullptr, *r3 = nullptr;

    explicit Fixture (bool withModelUpdate = true) : host (withModelUpdate)
    {
        // The buffers are found by persistent ID, so these names must match the sources created
        // below. At 48000 samples per second, 4800 samples last 0.1 s.
        host.addFixture ("a", 2, 4800);
        host.addFixture ("b", 1, 4800);
        owner.reset (ksmtest::traceEntry().createDocumentController (host.instance));
        dc = static_cast<TraceController*> (owner.get());

        // Model edits are accepted only between beginEditing and endEditing. Within the cycle
        // parents come first: a modification needs its source, and a region needs both a
        // modification and a track.
        dc->beginEditing();
        a = dc->createAudioSource (ksmtest::sourceProps ("a", 2, 4800));
        b = dc->createAudioSource (ksmtest::sourceProps ("b", 1, 4800));
        ma = dc->createAudioModification (a, { "ma", "ma" });
        mb = dc->createAudioModification (b, { "mb", "mb" });
        t1 = dc->createRegionSequence ({ "T1", Color { 1, 0, 0 }, 0 });
        t2 = dc->createRegionSequence ({ "T2", std::nullopt, 1 });
        r1 = dc->createPlaybackRegion (ma, ksmtest::regionProps (t1, 0.0, 0.05, "r1"));
        r2 = dc->createPlaybackRegion (ma, ksmtest::regionProps (t1, 0.05, 0.05, "r2"));
        r3 = dc->createPlaybackRegion (mb, ksmtest::regionProps (t2, 0.0, 0.1, "r3"));
        dc->endEditing();
        // Throws away what was recorded while the document was built, so each test starts with an
        // empty trace.
        dc->take();
    }

    /** Runs `fn` inside one edit cycle and returns what the controller heard. */
    Trace inCycle (const std::function<void()>& fn)
    {
        dc->beginEditing();
        fn();
        dc->endEditing();
        auto t = dc->take();
        // Drops the first and last entries, the begin and end of the cycle. This holds only if the
        // trace was empty on entry, since an older entry would be removed in place of the begin
        // call.
        return Trace (t.begin() + 1, t.end() - 1);   // without the cycle's own two calls
    }
};
} // namespace

TEST (DocumentController, EachOperationCallsBackInTheDocumentedOrder)
{
    // Each row pairs an edit with the full list of callbacks it must cause, in order. Removals
    // work from the bottom up: a source first loses its regions, then its modifications, and goes
    // last itself, so each callback still sees a living parent.
    const struct { const char* what; std::function<void (Fixture&)> op; Trace expected; } cases[] = {
        { "add source",
          [] (Fixture& f) { auto* s = f.dc->createAudioSource (ksmtest::sourceProps ("c", 1, 10)); f.dc->createAudioModification (s, { "mc", "mc" }); },
          { "didAddAudioSourceToDocument c", "L didAddAudioModificationToAudioSource c mc" } },
        { "add track",
          [] (Fixture& f) { f.dc->createRegionSequence ({ "T3", std::nullopt, 2 }); },
          { "didAddRegionSequenceToDocument T3" } },
        { "add region",
          [] (Fixture& f) { f.dc->createPlaybackRegion (f.mb, ksmtest::regionProps (f.t1, 1.0, 0.01, "r4")); },
          { "didAddPlaybackRegionToRegionSequence T1 r4" } },
        { "change region",
          [] (Fixture& f) { f.dc->updatePlaybackRegionProperties (f.r1, ksmtest::regionProps (f.t1, 0.5, 0.05, "r1")); },
          { "L willUpdatePlaybackRegionProperties r1", "didUpdatePlaybackRegionProperties r1 on T1" } },
        { "move region to another track",
          [] (Fixture& f) { f.dc->updatePlaybackRegionProperties (f.r2, ksmtest::regionProps (f.t2, 0.05, 0.05, "r2")); },
          { "L willUpdatePlaybackRegionProperties r2", "willRemovePlaybackRegionFromRegionSequence T1 r2",
            "didAddPlaybackRegionToRegionSequence T2 r2", "didUpdatePlaybackRegionProperties r2 on T2" } },
        { "cut region",
          [] (Fixture& f)
          {
              // There is no cut operation, so a cut is two edits. The 0.1 s region is shortened to
              // 0.04 s, then a new one covers the remaining 0.06 s.
              f.dc->updatePlaybackRegionProperties (f.r3, ksmtest::regionProps (f.t2, 0.0, 0.04, "r3"));
              auto p = ksmtest::regionProps (f.t2, 0.04, 0.06, "r3b");
              // The right-hand part starts 0.04 s into the source as well as on the track, so it
              // continues where the left part stops.
              p.startInModificationTime = 0.04;
              f.dc->createPlaybackRegion (f.mb, p);
          },
          { "L willUpdatePlaybackRegionProperties r3", "didUpdatePlaybackRegionProperties r3 on T2",
            "didAddPlaybackRegionToRegionSequence T2 r3b" } },
        { "remove region",
          [] (Fixture& f) { f.dc->destroyPlaybackRegion (f.r1); },
          { "willRemovePlaybackRegionFromRegionSequence T1 r1", "willDestroyPlaybackRegion r1" } },
        { "remove track",
          [] (Fixture& f) { f.dc->destroyRegionSequence (f.t2); },
          { "willRemovePlaybackRegionFromRegionSequence T2 r3", "willDestroyPlaybackRegion r3",
            "willRemoveRegionSequenceFromDocument T2", "willDestroyRegionSequence T2" } },
        { "remove source",
          [] (Fixture& f) { f.dc->destroyAudioSource (f.a); },
          { "willRemovePlaybackRegionFromRegionSequence T1 r1", "willDestroyPlaybackRegion r1",
            "willRemovePlaybackRegionFromRegionSequence T1 r2", "willDestroyPlaybackRegion r2",
            "L willRemoveAudioModificationFromAudioSource a ma", "L willDestroyAudioModification ma",
            "willRemoveAudioSourceFromDocument a", "willDestroyAudioSource a" } },
        { "rename track",
          [] (Fixture& f) { f.dc->updateRegionSequenceProperties (f.t1, { "T1 new", std::nullopt, 0 }); },
          { "L willUpdateRegionSequenceProperties T1", "L didUpdateRegionSequenceProperties T1 new" } },
    };

    for (const auto& c : cases)
    {
        // Each row needs an untouched document, because some rows destroy objects that others
        // refer to.
        Fixture f;
        EXPECT_EQ (f.inCycle ([&] { c.op (f); }), c.expected) << c.what;
    }
}

TEST (DocumentController, ModelAccessorsFollowTheEdits)
{
    Fixture f;
    auto* doc = f.dc->getDocument();
    EXPECT_EQ (doc->getRegionSequences(), (std::vector<RegionSequence*> { f.t1, f.t2 }));
    EXPECT_EQ (doc->getAudioSources(), (std::vector<AudioSource*> { f.a, f.b }));
    EXPECT_EQ (f.t1->getPlaybackRegions(), (std::vector<PlaybackRegion*> { f.r1, f.r2 }));
    EXPECT_EQ (f.ma->getPlaybackRegions(), (std::vector<PlaybackRegion*> { f.r1, f.r2 }));
    EXPECT_EQ (f.r3->getAudioSource(), f.b);
    EXPECT_EQ (f.t2->getOrderIndex(), 1);
    // The colour is returned as a pointer that is null when none was given, so it is checked
    // before being followed.
    ASSERT_NE (f.t1->getColor(), nullptr);
    EXPECT_EQ (*f.t1->getColor(), (Color { 1, 0, 0 }));
    EXPECT_EQ (f.t2->getColor(), nullptr);
    EXPECT_EQ (f.r3->getTailTime(), 0.0);
    EXPECT_EQ (f.a->getSampleCount(), 4800);
    EXPECT_EQ (f.t1->getDocumentController(), f.dc);

    // A name not given is null, which is not "".
    f.dc->beginEditing();
    auto* unnamed = f.dc->createRegionSequence ({ std::nullopt, std::nullopt, 3 });
    auto* empty = f.dc->createRegionSequence ({ std::string(), std::nullopt, 4 });
    // Moving a region must update both tracks: r2 leaves T1 and joins T2 after r3, which the
    // checks below confirm from either side.
    f.dc->updatePlaybackRegionProperties (f.r2, ksmtest::regionProps (f.t2, 0.05, 0.05, "r2"));
    f.dc->endEditing();
    EXPECT_EQ (unnamed->getName(), nullptr);
    ASSERT_NE (empty->getName(), nullptr);
    EXPECT_STREQ (empty->getName(), "");
    EXPECT_EQ (f.t1->getPlaybackRegions(), (std::vector<PlaybackRegion*> { f.r1 }));
    EXPECT_EQ (f.t2->getPlaybackRegions(), (std::vector<PlaybackRegion*> { f.r3, f.r2 }));
    EXPECT_EQ (f.r2->getRegionSequence(), f.t2);
}

TEST (DocumentController, EditsOutsideACycleAreRefused)
{
    Fixture f;
    // Read after the fixture is built, so only the two refused calls below are counted.
    const int before = contractViolationCount();
    EXPECT_EQ (f.dc->createRegionSequence ({ "late", std::nullopt, 0 }), nullptr);
    // Returns nothing, so the refusal shows only in the violation count and in the region still
    // being on its track.
    f.dc->destroyPlaybackRegion (f.r1);
    EXPECT_EQ (contractViolationCount(), before + 2);
    EXPECT_EQ (f.t1->getPlaybackRegions().size(), 2u);
    // A refused edit must be silent: the controller hears no callback for it.
    EXPECT_TRUE (f.dc->take().empty());
}

TEST (DocumentController, DuplicatePersistentIDsAreReportedButEmptyOnesAllowed)
{
    Fixture f;
    const int before = contractViolationCount();
    f.dc->beginEditing();
    f.dc->createAudioSource (ksmtest::sourceProps ("", 1, 10));
    f.dc->createAudioSource (ksmtest::sourceProps ("", 1, 10));
    // Two sources without an ID do not clash with each other, so the count has not moved yet.
    EXPECT_EQ (contractViolationCount(), before);
    // Uses the ID of a source the fixture already made. Only the report is checked here, not what
    // the call returns.
    f.dc->createAudioSource (ksmtest::sourceProps ("a", 1, 10));
    EXPECT_EQ (contractViolationCount(), before + 1);
    f.dc->endEditing();
}

TEST (DocumentController, RatesCountsAndTimesThatCannotBeRealAreRefused)
{
    // NaN needs its own rows because each ordered comparison with it is false: a check written as
    // rate <= 0 would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct SourceCase
    {
        double rate;
        juce::int64 length;
        int channels;
        const char* says;
    };
    // The finite bad rates must be quoted in the message. For NaN and infinity only the end of the
    // text is checked, so the test does not depend on how they are printed.
    const SourceCase sources[] = {
        { -48000.0, 10, 1, "sample rate -48000 is not positive" },
        { 0.0, 10, 1, "sample rate 0 is not positive" },
        { nan, 10, 1, "is not positive" },
        { inf, 10, 1, "is not positive" },
        { 48000.0, -1, 1, "negative sample or channel count" },
        { 48000.0, 10, -2, "negative sample or channel count" },
    };
    struct RegionCase
    {
        double start, startInSource, duration, durationInSource;
        const char* says;
    };
    // The two durations are checked separately, since the second row is wrong only in the source
    // duration. An infinite duration gets the same message as a negative one, and both start times
    // must be finite.
    const RegionCase regions[] = {
        { 0.0, 0.0, -5.0, -5.0, "duration -5 s is negative" },
        { 0.0, 0.0, 0.1, -0.1, "duration -0.1 s is negative" },
        { 0.0, 0.0, inf, inf, "is negative" },
        { nan, 0.0, 0.1, 0.1, "start time" },
        { 0.0, -inf, 0.1, 0.1, "start time" },
    };

    Fixture f;
    // Each bad value is tried as a new object and as a change to an existing one, so the two paths
    // must refuse alike. One fixture serves all rows because none of them may alter it.
    for (const bool update : { false, true })
    {
        for (const auto& c : sources)
        {
            SCOPED_TRACE (c.says);
            // An empty ID for creation avoids a duplicate-ID report, which would add to the count.
            // An update keeps the source's own ID.
            auto p = ksmtest::sourceProps (update ? "a" : "", c.channels, c.length, c.rate);
            const int before = contractViolationCount();
            // Run inside a cycle, so the one violation can only come from the values and not from
            // editing at the wrong time.
            const auto heard = f.inCycle ([&] {
                if (update)
                    f.dc->updateAudioSourceProperties (f.a, p);
                else
                    EXPECT_EQ (f.dc->createAudioSource (p), nullptr);
            });
            // Exactly one report per attempt, so a bad call is neither passed over nor reported
            // twice.
            EXPECT_EQ (contractViolationCount(), before + 1);
            EXPECT_TRUE (lastContractViolation().contains (c.says)) << lastContractViolation();
            EXPECT_TRUE (lastContractViolation().endsWith ("(refused)"));
            // Not even the callback that announces a coming update may be heard, so the values are
            // checked before anything is announced.
            EXPECT_TRUE (heard.empty());
        }
        for (const auto& c : regions)
        {
            SCOPED_TRACE (c.says);
            auto p = ksmtest::regionProps (f.t1, c.start, c.duration, "bad");
            // The helper gives both durations the same value and does not set the start within the
            // source, so the row's own values replace them here.
            p.startInModificationTime = c.startInSource;
            p.durationInModificationTime = c.durationInSource;
            const int before = contractViolationCount();
            const auto heard = f.inCycle ([&] {
                if (update)
                    f.dc->updatePlaybackRegionProperties (f.r1, p);
                else
                    EXPECT_EQ (f.dc->createPlaybackRegion (f.ma, p), nullptr);
            });
            // Also holds for a row with two bad values, such as both durations being -5: it is
            // still one report.
            EXPECT_EQ (contractViolationCount(), before + 1);
            EXPECT_TRUE (lastContractViolation().contains (c.says)) << lastContractViolation();
            EXPECT_TRUE (heard.empty());
        }
    }
    // Nothing of it reached the model.
    EXPECT_EQ (f.a->getSampleRate(), 48000.0);
    // These are the fixture's original values. A partly applied update would show here even though
    // it was reported as refused.
    EXPECT_EQ (f.a->getSampleCount(), 4800);
    EXPECT_EQ (f.r1->getDurationInPlaybackTime(), 0.05);
    EXPECT_EQ (f.t1->getPlaybackRegions(), (std::vector<PlaybackRegion*> { f.r1, f.r2 }));
    // Only a and b remain, so none of the refused creations left an object behind.
    EXPECT_EQ (f.dc->getDocument()->getAudioSources().size(), 2u);

    // A region of zero length is still a region.
    f.inCycle ([&] { EXPECT_NE (f.dc->createPlaybackRegion (f.ma, ksmtest::regionProps (f.t2, 1.0, 0.0, "empty")), nullptr); });
}

TEST (DocumentController, DocumentAppearsAtTheFirstCycleWhenTheHostCreatesItLate)
{
    ksmtest::TestHostInstance h;
    // Makes the controller start without a document. It must then be created by beginEditing, with
    // the properties given on the next line.
    h.instance.documentBeforeFirstEdit = false;
    h.instance.documentProperties.name = "Song";
    std::unique_ptr<DocumentControllerBase> dc (ksmtest::traceEntry().createDocumentController (h.instance));

    // Code that runs before the first cycle must therefore be ready for a null document.
    EXPECT_EQ (dc->getDocument(), nullptr);
    dc->beginEditing();
    ASSERT_NE (dc->getDocument(), nullptr);
    EXPECT_STREQ (dc->getDocument()->getName(), "Song");
    EXPECT_TRUE (dc->isHostEditingDocument());
    dc->endEditing();
    EXPECT_FALSE (dc->isHostEditingDocument());
}

TEST (DocumentController, FreedAddressesAreReusedOnlyWhenTheHostAsks)
{
    // Reuse is an option because a new object at an old address can expose code that still
    // remembers the destroyed one.
    for (const bool reuse : { false, true })
    {
        ksmtest::TestHostInstance h;
        h.instance.reuseAddresses = reuse;
        std::unique_ptr<DocumentControllerBase> dc (ksmtest::traceEntry().createDocumentController (h.instance));
        dc->beginEditing();
        auto* s = dc->createAudioSource (ksmtest::sourceProps ("s", 1, 10));
        auto* m = dc->createAudioModification (s, { "m", "m" });
        auto* t = dc->createRegionSequence ({ "T", std::nullopt, 0 });
        auto* first = dc->createPlaybackRegion (m, ksmtest::regionProps (t, 0, 1));
        auto* other = dc->createPlaybackRegion (m, ksmtest::regionProps (t, 1, 1));
        // The order of the two removals decides the result: other is freed first and first is
        // freed last, so the latter's address is the most recent one available.
        dc->destroyPlaybackRegion (other);
        dc->destroyPlaybackRegion (first);
        // From here on the address is only compared. The object behind it is gone and must not be
        // accessed.
        const void* freedLast = first;
        auto* next = dc->createPlaybackRegion (m, ksmtest::regionProps (t, 2, 1));
        dc->endEditing();

        // The addresses must be equal with reuse on and different with it off, so one line covers
        // both passes.
        EXPECT_EQ ((const void*) next == freedLast, reuse) << "reuse " << reuse;
        // True in both passes: with reuse on, the address freed last is taken before the one freed
        // earlier.
        EXPECT_NE ((const void*) next, (const void*) other);
    }
}

namespace
{
// Writes its name to a shared trace when called. If given a region and another listener, it also
// removes that listener while the notification is still being delivered.
struct OrderListener : PlaybackRegion::Listener
{
    OrderListener (Trace& t, std::string n) : trace (t), name (std::move (n)) {}
    void didUpdatePlaybackRegionProperties (PlaybackRegion*) override
    {
        trace.push_back (name);
        // Both pointers are null by default, so a listener only records until a test sets them.
        if (other != nullptr && region != nullptr)
            region->removeListener (other);
    }
    Trace& trace;
    std::string name;
    PlaybackRegion* region = nullptr;
    OrderListener* other = nullptr;
};
} // namespace

TEST (DocumentController, ControllerHearsFirstThenListenersInRegistrationOrder)
{
    Fixture f;
    Trace order;
    OrderListener first (order, "first"), second (order, "second"), third (order, "third");
    f.r1->addListener (&first);
    f.r1->addListener (&second);
    f.r1->addListener (&third);
    f.r1->addListener (f.dc);   // registering the controller does not make it hear twice

    f.inCycle ([&] { f.dc->updatePlaybackRegionProperties (f.r1, ksmtest::regionProps (f.t1, 0.1, 0.05, "r1")); });
    // Registration order is part of the contract, so the whole sequence is compared and not just
    // which names appear.
    EXPECT_EQ (order, (Trace { "first", "second", "third" }));

    // A listener removed during a notification is not called after it.
    order.clear();
    second.region = f.r1;
    // second now removes third from inside its own callback. third is next in line, so delivery
    // must notice the change to the list and skip it.
    second.other = &third;
    const auto trace = f.inCycle ([&] { f.dc->updatePlaybackRegionProperties (f.r1, ksmtest::regionProps (f.t1, 0.2, 0.05, "r1")); });
    EXPECT_EQ (order, (Trace { "first", "second" }));
    // The controller hears region updates without registering. Having been added as a listener as
    // well, it must still hear this one once.
    EXPECT_EQ (std::count (trace.begin(), trace.end(), "didUpdatePlaybackRegionProperties r1 on T1"), 1);
}

TEST (DocumentController, NotificationsReachTheHostOnlyAtItsPoll)
{
    Fixture f;
    // Host calls go into the controller's own trace, so their order relative to the controller's
    // callbacks can be checked.
    f.host.modelUpdate.trace = &f.dc->trace;

    // The last argument decides whether the host is told. All three changes reach the controller
    // at once, but the one for r2 passes false and is not queued, which leaves two pending.
    f.r1->notifyContentChanged (ContentUpdateScopes::samplesOnly(), true);
    f.ma->notifyContentChanged (ContentUpdateScopes::samplesOnly(), true);
    f.r2->notifyContentChanged (ContentUpdateScopes::samplesOnly(), false);
    EXPECT_EQ (f.dc->take(), (Trace { "L didUpdatePlaybackRegionContent r1 30", "L didUpdateAudioModificationContent ma 30",
                                      "L didUpdatePlaybackRegionContent r2 30" }));
    EXPECT_TRUE (f.host.modelUpdate.received.empty());
    EXPECT_EQ (f.dc->getPendingHostNotificationCount(), 2);

    f.dc->notifyModelUpdates();
    // The controller is told before the queue is sent, and the entries then leave in the order
    // they were queued: region, then modification.
    EXPECT_EQ (f.dc->take(), (Trace { "L willNotifyModelUpdates", "host region 30", "host modification 30" }));
    // Sending empties the queue, so a later poll does not repeat these changes.
    EXPECT_EQ (f.dc->getPendingHostNotificationCount(), 0);

    // A source notification also reaches the controller's content callback.
    f.a->notifyContentChanged (ContentUpdateScopes::samplesOnly(), true);
    EXPECT_EQ (f.dc->take(), (Trace { "doUpdateAudioSourceContent a 30" }));
    f.dc->notifyModelUpdates();
    EXPECT_EQ (f.dc->take(), (Trace { "L willNotifyModelUpdates", "host source 30" }));
}

TEST (DocumentController, WithoutAModelUpdateControllerNotificationsAreDroppedAndCounted)
{
    // Builds the host without a model-update controller, so there is nobody to pass notifications
    // to.
    Fixture f (false);
    EXPECT_FALSE (f.dc->hasHostModelUpdateController());
    f.r1->notifyContentChanged (ContentUpdateScopes::samplesOnly(), true);
    f.r3->notifyContentChanged (ContentUpdateScopes::samplesOnly(), true);
    f.dc->notifyModelUpdates();
    // Dropped notifications are counted so that the loss can be seen, and none may stay in the
    // queue waiting for a receiver.
    EXPECT_EQ (f.dc->getDroppedHostNotificationCount(), 2);
    EXPECT_EQ (f.dc->getPendingHostNotificationCount(), 0);
}

TEST (DocumentController, QueuedNotificationsOfDestroyedObjectsAreDropped)
{
    Fixture f;
    f.r1->notifyContentChanged (ContentUpdateScopes::samplesOnly(), true);
    f.r3->notifyContentChanged (ContentUpdateScopes::samplesOnly(), true);
    // Destroyed after its notification was queued but before the poll. Its entry must leave the
    // queue, or the host would be handed a pointer to an object that no longer exists.
    f.inCycle ([&] { f.dc->destroyPlaybackRegion (f.r1); });
    f.dc->notifyModelUpdates();
    // An assertion, because the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ (f.host.modelUpdate.received.size(), 1u);
    EXPECT_EQ (f.host.modelUpdate.received[0].first, f.r3);
}

TEST (DocumentController, HostContentAndAccessChangesReachTheController)
{
    Fixture f;
    // These calls come from the host and are made without an edit cycle, unlike changes to the
    // model's structure. They also take effect at once, with no poll needed.
    f.dc->updateAudioSourceContent (f.b, ContentUpdateScopes::everything());
    f.dc->enableAudioSourceSamplesAccess (f.b, false);
    f.dc->enableAudioSourceSamplesAccess (f.b, true);
    EXPECT_EQ (f.dc->take(), (Trace { "doUpdateAudioSourceContent b 0",
                                      "L willEnableAudioSourceSamplesAccess b off", "didEnableAudioSourceSamplesAccess b off",
                                      "L willEnableAudioSourceSamplesAccess b on", "didEnableAudioSourceSamplesAccess b on" }));
    // The last call switched access back on, so the source's own state must agree with the final
    // callback.
    EXPECT_TRUE (f.b->isSampleAccessEnabled());
}

TEST (PlugInEntry, DescribesThePlugInAndRefusesAHostWithoutRequiredInterfaces)
{
    // An entry can restore archives with its own ID and with those in its list of compatible older
    // ones. An ID in neither place is refused.
    const auto entry = makePlugInEntry<DocumentControllerBase> ({ "id.f", "Name", "Maker", "", "1.0", "id.archive", { "id.old" } });
    EXPECT_EQ (entry.getPlugInName(), "Name");
    EXPECT_TRUE (entry.canRestoreArchive ("id.archive"));
    EXPECT_TRUE (entry.canRestoreArchive ("id.old"));
    EXPECT_FALSE (entry.canRestoreArchive ("other.archive"));

    // No interfaces are filled in. The entry must return null for such a host rather than a
    // controller that cannot work.
    HostInstance incomplete;
    EXPECT_EQ (entry.createDocumentController (incomplete), nullptr);

    ksmtest::TestHostInstance h;
    auto* dc = entry.createDocumentController (h.instance);
    ASSERT_NE (dc, nullptr);
    EXPECT_EQ (dc->getPlugInEntry(), &entry);
    // The object is a plain base controller, so asking for the derived type gives null instead of
    // a wrongly typed pointer.
    EXPECT_EQ (DocumentControllerBase::getSpecialised<TraceController> (dc), nullptr);
    EXPECT_EQ (getSpecialised<DocumentControllerBase> (dc), dc);
    // The controller was taken as a raw pointer, so it is handed back to the entry that made it
    // while that entry and the host still exist.
    entry.destroyDocumentController (dc);
}
