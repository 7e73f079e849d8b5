// The whole road of `kestrane-host align --render` after the analysis: a
// session recorded in code (a drum kit heard by a close, a middle, a stereo
// overhead pair and an inverted room microphone, each at its own distance,
// with floor and wall reflections and its own noise), loaded from its files
// into the stand-in host, every track through the plug-in, rendered offline
// and written as aligned tracks and their sum. The analysis is not part of
// this build yet: the engine is given the delays and polarities the session
// was built with, as its published result.
#include "platform/host/AudioFiles.h"
#include "platform/host/MicSession.h"
#include "tests/render/RenderFixture.h"

using namespace ksmtest::render;
using kplat::host::AudioFiles;
using kplat::host::MicSession;

namespace
{
double rms (const juce::AudioBuffer<float>& b, int from, int to)
{
    double s = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            s += (double) b.getSample (c, i) * b.getSample (c, i);
    return std::sqrt (s / std::max (1, b.getNumChannels() * (to - from)));
}

/** Normalised correlation of two channels at lag 0. */
double correlation (const float* a, const float* b, int from, int to)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = from; i < to; ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return ab / std::sqrt (std::max (aa * bb, 1e-30));
}
} // namespace

TEST (EndToEnd, TheAlignedSumOfASessionWithAnInvertedLateMicBeatsTheHostMix)
{
    juce::ScopedJuceInitialiser_GUI gui;
    kplat::sys::ScopedManualClock clock; // the engine analyses nothing of its own
    const auto folder = ksmtest::testHome().getChildFile ("session").getNonexistentSibling();
    // One kit, heard close, in the middle, by a spaced stereo pair and by a room microphone wired inverted.
    MicSession::Options so;
    so.seconds = 6.0;
    so.seed = 5;
    so.wallY = -2.6;
    const MicSession session (so, { { "Kit", MicSession::Sound::drums, { 0.0, 0.0, 1.2 }, 0.15 } },
                              { { "Close", { { 0.3, 0.0, 1.2 } }, 1, 0.0, -50.0 },
                                { "Mid", { { 1.25, 0.0, 1.2 } }, 1, 0.0, -50.0 },
                                { "Overhead", { { 1.8, 0.0, 1.2 }, { 2.05, 0.0, 1.2 } }, 1, 0.0, -50.0 },
                                { "Room", { { 4.1, 0.0, 1.2 } }, -1, 0.0, -50.0 } });
    juce::String why;
    ASSERT_TRUE (folder.createDirectory());
    for (size_t m = 0; m < session.mics().size(); ++m)
        ASSERT_TRUE (AudioFiles::writeWav (folder.getChildFile (session.mics()[m].name + ".wav"), session.render (m),
                                           MicSession::kSampleRate, false, why))
            << why;

    kplat::host::Host host;
    ASSERT_TRUE (host.loadPlugIn());
    std::vector<kplat::ara::PlaybackRegion*> regions;
    host.edit ([&] {
        for (const auto& mic : session.mics())
        {
            auto* source = host.addSourceFromFile (folder.getChildFile (mic.name + ".wav"), &why);
            ASSERT_NE (source, nullptr) << why;
            auto* t = host.addTrack (mic.name);
            regions.push_back (host.addRegion (t, source, 0.0, 0.0, (double) source->getSampleCount() / source->getSampleRate()));
        }
    });
    ASSERT_TRUE (why.isEmpty()) << why;
    host.prepare (MicSession::kSampleRate, 512);
    host.bindAllTracks();

    // What the analysis will find: each capsule against the close microphone, and the room's polarity.
    const auto& mics = session.mics();
    const double reference = session.arrival (0, 0);
    {
        auto& e = kplat::ara::getSpecialised<ksm::DocumentController> (host.controller())->engine;
        const ksm::EngineScopedLock sl (e.stateLock);
        for (size_t m = 0; m < mics.size(); ++m)
        {
            RenderParams p;
            const auto& caps = mics[m].capsules;
            p.delay = -(session.arrival (m, 0, 0) - reference);
            p.delayR = -(session.arrival (m, 0, caps.size() - 1) - reference);
            p.polarity = p.polarityR = mics[m].polarity;
            p.lrMode = caps.size() == 2 ? 1 : 0;
            e.published[regions[m]] = p;
        }
        e.publishedValid = true;
        ++e.changeCounter;
    }

    // As the command renders: offline, every instance over the project, then the files.
    const int length = session.lengthInSamples();
    kplat::host::RenderOptions ro;
    ro.blockSize = 512;
    const auto result = host.render (0.0, length / MicSession::kSampleRate, ro);
    ASSERT_TRUE (result.ok) << result.error;
    const auto out = folder.getChildFile ("aligned");
    ASSERT_TRUE (out.createDirectory());
    for (int id : host.instances())
        ASSERT_TRUE (AudioFiles::writeWav (out.getChildFile (juce::String (host.trackOf (id)->getName()) + ".aligned.wav"),
                                           result.outputs.at (id), MicSession::kSampleRate, true, why))
            << why;
    ASSERT_TRUE (AudioFiles::writeWav (out.getChildFile ("aligned-sum.wav"), kplat::host::Host::alignedSum (result),
                                       MicSession::kSampleRate, true, why));

    kplat::host::LoadedAudio sum, close, room;
    ASSERT_TRUE (AudioFiles::load (out.getChildFile ("aligned-sum.wav"), sum, why)) << why;
    ASSERT_TRUE (AudioFiles::load (out.getChildFile ("Close.aligned.wav"), close, why)) << why;
    ASSERT_TRUE (AudioFiles::load (out.getChildFile ("Room.aligned.wav"), room, why)) << why;
    ASSERT_EQ (sum.samples.getNumSamples(), length);

    // The sum is louder than the host's own mix: the microphones add up instead of cancelling.
    const auto mix = host.hostMix (0, length);
    const int from = 4800, to = length - 4800;
    const double gainDb = 20.0 * std::log10 (rms (sum.samples, from, to) / rms (mix, from, to));
    EXPECT_GT (gainDb, 1.0) << "aligned sum against the host mix";

    // The room microphone, moved 11 ms earlier and turned round, now follows the close one.
    const auto roomRaw = session.render (3);
    const float* c = close.samples.getReadPointer (0);
    const double before = correlation (c, roomRaw.getReadPointer (0), from, to);
    const double after = correlation (c, room.samples.getReadPointer (0), from, to);
    EXPECT_GT (after, 0.9);
    EXPECT_GT (after, before + 0.1);

    // Every renderer played its render, proved against the host, without a read miss.
    for (int id : host.instances())
    {
        auto& pr = *host.extension (id)->getPlaybackRenderer<PlaybackRenderer>();
        EXPECT_EQ (pr.readMisses, 0) << id;
        EXPECT_TRUE (pr.sync.verified) << id;
        EXPECT_FALSE (pr.passActive) << id;
    }
    folder.deleteRecursively();
}
