// Storing and reopening a project: the same model and IDs, the archive
// restored inside the first cycle with the same bytes, class info back.
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"

#include <gtest/gtest.h>

using namespace kplat;
using namespace kplat::host;
using fixtures::RecordingController;

namespace
{
struct HostArchiving : ::testing::Test
{
    // Declared before host: members are built in order and destroyed in reverse, so JUCE is up
    // before the Host exists and goes down only after it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    Host host;

    // The tests below rely on this exact model: two sources, two tracks and three regions, two of
    // them on T1 and one on T2. bindAllTracks runs once the regions exist, and the tests then
    // address the bound instances by index, 0 and 1.
    void SetUp() override
    {
        ASSERT_TRUE (host.loadPlugIn (fixtures::recordingPlugIn()));
        auto* a = host.addSourceFromBuffer ("id-a", "a", fixtures::signal (1.0, 1, 1), fixtures::kRate);
        auto* b = host.addSourceFromBuffer ("", "b", fixtures::signal (1.5, 2, 2), fixtures::kRate); // "" is allowed
        auto* t1 = host.addTrack ("T1", ara::Color { 0.1f, 0.2f, 0.3f }, 5);
        auto* t2 = host.addTrack ("T2");
        host.addRegion (t1, a, 0.0, 0.0, 1.0, juce::String ("r1"));
        host.addRegion (t1, b, 1.0, 0.5, 1.0);
        host.addRegion (t2, b, 0.0, 0.0, 1.5, juce::String ("r3"));
        host.bindAllTracks();
        host.prepare (fixtures::kRate, 256);
        // The 7 is the length of "payload" without its terminating zero.
        rec().extraPayload = juce::MemoryBlock ("payload", 7);
    }

    // Looks the controller up on every call instead of caching it, so after a reload it refers to
    // whichever controller the host holds by then. A plug-in must be loaded first.
    RecordingController& rec() { return *ara::getSpecialised<RecordingController> (host.controller()); }

    // Flattens the document into one list, with each source ID followed directly by the IDs of its
    // modifications, so comparing two lists also compares order. The strings are copies, which
    // lets a list taken before a reload be compared afterwards.
    static std::vector<std::string> ids (const ara::Document* d)
    {
        std::vector<std::string> out;
        for (auto* s : d->getAudioSources())
        {
            out.push_back (s->getPersistentID());
            for (auto* m : s->getAudioModifications())
                out.push_back (m->getPersistentID());
        }
        return out;
    }
};
} // namespace

TEST_F (HostArchiving, ReloadKeepsIdsAndRestoresInTheFirstCycle)
{
    const juce::MemoryBlock state ("class-info", 10);
    // Set on the second instance, not the first, so class info handed back to the wrong index
    // would show up. It must be set before session() takes its snapshot.
    host.setClassInfo (host.instances()[1], state);
    const auto idsBefore = ids (host.document());

    const auto saved = host.session();
    ASSERT_TRUE (saved.archiveOk);
    // Compared before the reload, while rec() still refers to the controller that wrote the
    // archive.
    EXPECT_EQ (saved.archive, rec().expectedArchive());
    EXPECT_EQ (saved.archiveId, juce::String (fixtures::kRecordingArchiveId));

    ASSERT_TRUE (host.reload (saved));
    EXPECT_EQ (ids (host.document()), idsBefore);

    // Read from the controller in place after the reload. The counts 2, 2 and 3 match the model
    // from SetUp, so the objects were all there when the restore ran.
    const auto& seen = rec().lastRestore();
    EXPECT_TRUE (seen.called);
    EXPECT_TRUE (seen.insideCycle);
    EXPECT_EQ (seen.sources, 2);
    EXPECT_EQ (seen.regionSequences, 2);
    EXPECT_EQ (seen.regions, 3);
    EXPECT_EQ (seen.bytes, saved.archive);
    EXPECT_FALSE (seen.streamFailed);

    // The restore sits after the whole model and before the end of that first cycle.
    const auto t = rec().trace();
    const auto restoreAt = std::find (t.begin(), t.end(), "doRestoreObjectsFromStream") - t.begin();
    // std::find yields the trace's length when the entry is absent; stopping here keeps the index
    // below from running past the end.
    ASSERT_LT (restoreAt, (long) t.size());
    EXPECT_EQ (t.front(), "willBeginEditing");
    EXPECT_EQ (t[(size_t) restoreAt + 1], "didEndEditing");
    // With the trace opening on willBeginEditing and no didEndEditing before the restore, the
    // restore can only lie in the first cycle.
    EXPECT_EQ (std::count (t.begin(), t.begin() + restoreAt, "didEndEditing"), 0);
    // Exactly one, so the region is added while the model is rebuilt and not a second time by the
    // restore.
    EXPECT_EQ (std::count (t.begin(), t.end(), "didAddPlaybackRegionToRegionSequence r1"), 1);

    // Tracks keep their properties; instances come back with their class info.
    const auto& seqs = host.document()->getRegionSequences();
    ASSERT_EQ (seqs.size(), 2u);
    EXPECT_STREQ (seqs[0]->getName(), "T1");
    EXPECT_EQ (seqs[0]->getOrderIndex(), 5);
    ASSERT_NE (seqs[0]->getColor(), nullptr);
    EXPECT_EQ (*seqs[0]->getColor(), (ara::Color { 0.1f, 0.2f, 0.3f }));
    ASSERT_EQ (host.instances().size(), 2u);
    EXPECT_EQ (host.classInfo (host.instances()[1]), state);
    // Two is T1's region count, against one for T2, so this also shows that the first instance
    // came back on the right track.
    EXPECT_EQ (host.extension (host.instances()[0])->getPlaybackRenderer()->getPlaybackRegions().size(), 2u);
    EXPECT_EQ (ara::contractViolationCount(), 0) << ara::lastContractViolation();
}

TEST_F (HostArchiving, AForeignArchiveIsRefusedAndNothingChanges)
{
    auto saved = host.session();
    // Only the ID is changed and the archive bytes stay as saved, so the refusal has to come from
    // the ID.
    saved.archiveId = "com.other.maker.aradocumentarchive.1";
    // Kept to compare identity: the same pointer afterwards means the running controller was not
    // replaced by the refused reload.
    auto* before = host.controller();
    EXPECT_FALSE (host.reload (saved));
    EXPECT_EQ (host.controller(), before);
    EXPECT_FALSE (rec().lastRestore().called);
    EXPECT_EQ (host.events().back().kind, HostEvent::Kind::refused);
}

TEST_F (HostArchiving, CraftedBytesAndRefusedArchives)
{
    // The length is given explicitly because the last byte is zero; measuring it as a C string
    // would stop at 4.
    const juce::MemoryBlock crafted ("\x43\x4d\x53\x4b\x00", 5);
    EXPECT_TRUE (host.restoreArchiveNow (crafted));
    EXPECT_EQ (rec().lastRestore().bytes, crafted);
    // No reload is involved here, so restoreArchiveNow has to open an editing cycle of its own
    // around the restore.
    EXPECT_TRUE (rec().lastRestore().insideCycle);

    // A read that reaches byte 3 is refused whole: the restore fails.
    host.refuseArchiveReadsAt (3);
    EXPECT_FALSE (host.restoreArchiveNow (crafted));
    EXPECT_TRUE (rec().lastRestore().streamFailed);
    // -1 lifts the limit again.
    host.refuseArchiveReadsAt (-1);

    // A store whose write reaches byte 8 is refused and reported as failed.
    host.refuseArchiveWritesAt (8);
    const auto stored = host.storeArchive();
    EXPECT_FALSE (stored.ok);
    // A failed store hands back no partial archive, not even the bytes written before the refusal.
    EXPECT_TRUE (stored.bytes.isEmpty());
    host.refuseArchiveWritesAt (-1);
    // The same controller can store again once the limit is lifted, so the failure leaves nothing
    // behind that blocks it.
    EXPECT_TRUE (host.storeArchive().ok);
}

TEST_F (HostArchiving, SessionFileRoundTripsAndRejectsDamage)
{
    // createTempFile only picks an unused name; createDirectory then makes it a folder.
    auto dir = juce::File::createTempFile ("kh-session");
    dir.createDirectory();
    const auto wav = dir.getChildFile ("a.wav");
    {
        juce::WavAudioFormat fmt;
        auto buffer = fixtures::signal (1.0, 2, 7);
        // The writer takes over the stream and completes the WAV header when it is destroyed, so
        // the enclosing braces end its life before the file is opened below.
        std::unique_ptr<juce::AudioFormatWriter> w (fmt.createWriterFor (new juce::FileOutputStream (wav), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    // A separate host, because the fixture's sources come from buffers, while this session has to
    // record a path to reopen.
    Host fileHost;
    ASSERT_TRUE (fileHost.loadPlugIn (fixtures::recordingPlugIn()));
    juce::String error;
    auto* src = fileHost.addSourceFromFile (wav, &error);
    ASSERT_NE (src, nullptr) << error;
    EXPECT_STREQ (src->getPersistentID(), Host::fileSourceId (wav).toRawUTF8());
    EXPECT_TRUE (Host::fileSourceId (wav).startsWith ("kh-"));
    // Three characters of prefix plus 16 more.
    EXPECT_EQ (Host::fileSourceId (wav).length(), 19);
    // b.wav is never created, so fileSourceId has to cope with a path that has no file behind it.
    EXPECT_NE (Host::fileSourceId (wav), Host::fileSourceId (dir.getChildFile ("b.wav")));
    EXPECT_EQ (src->getChannelCount(), 2);
    fileHost.addRegion (fileHost.addTrack ("a"), src, 0.0, 0.0, 1.0);
    fileHost.bindAllTracks();

    const auto saved = fileHost.session();
    const auto file = dir.getChildFile ("s.json");
    ASSERT_TRUE (saved.save (file, error)) << error;
    HostSession loaded;
    ASSERT_TRUE (HostSession::load (file, loaded, error)) << error;
    EXPECT_EQ (loaded.archive, saved.archive);
    EXPECT_EQ (loaded.archiveId, saved.archiveId);
    ASSERT_EQ (loaded.sources.size(), 1u);
    EXPECT_EQ (loaded.sources[0].persistentId, saved.sources[0].persistentId);
    EXPECT_EQ (loaded.sources[0].file, wav.getFullPathName());
    ASSERT_TRUE (fileHost.reload (loaded)); // reads the file again
    EXPECT_EQ (fileHost.document()->getAudioSources()[0]->getSampleCount(), 48000);

    struct Bad
    {
        const char* what;
        const char* text;
    };
    // Each text breaks one thing. In the region case the track and source lists are empty, so even
    // index 0 is out of range; in the last one, "@" is not in the Base64 alphabet.
    const Bad bad[] = {
        { "not JSON", "{{{" },
        { "other format", "{\"format\": 9}" },
        { "region out of range", "{\"format\":1,\"sampleRate\":48000,\"sources\":[],\"tracks\":[],"
                                 "\"regions\":[{\"track\":0,\"source\":0,\"start\":0,\"startInSource\":0,\"duration\":1}],"
                                 "\"instances\":[]}" },
        { "bad Base64", "{\"format\":1,\"sampleRate\":48000,\"sources\":[],\"tracks\":[],\"regions\":[],"
                        "\"instances\":[],\"archive\":\"@@@\"}" },
    };
    for (const auto& b : bad)
    {
        SCOPED_TRACE (b.what);
        file.replaceWithText (b.text);
        // A fresh session per case, so nothing carries over from the one before.
        HostSession s;
        EXPECT_FALSE (HostSession::load (file, s, error));
        EXPECT_TRUE (error.contains ("cannot restore the session"));
    }
    // Comes last because the reload reads a.wav and the loop rewrites s.json in this folder.
    dir.deleteRecursively();
}
