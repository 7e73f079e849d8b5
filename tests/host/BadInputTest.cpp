// Input no real recording or session has, built byte by byte and run through
// the real program: each gives one line and its exit code, never a crash, a
// hang, an abort or a run on silence.
#include "platform/host/AudioFiles.h"
#include "platform/host/Cli.h"
#include "platform/host/Fixtures.h"
#include "platform/host/Host.h"
#include "tests/host/CliFixture.h"

#include <filesystem>
#include <sstream>

using BadInput = ksmtest::CliFixture;

namespace
{
/** A WAV whose header claims `frames` frames of `channels` × `bits` at 48 kHz,
    with only `dataBytes` of audio really there. */
juce::MemoryBlock wav (int channels, int bits, juce::uint32 frames, size_t dataBytes)
{
    const auto frameBytes = (juce::uint32) (channels * bits / 8);
    juce::MemoryOutputStream m;
    m.write ("RIFF", 4);
    m.writeInt ((int) (4 + 24 + 8 + dataBytes));
    m.write ("WAVEfmt ", 8);
    m.writeInt (16);
    m.writeShort (1); // integer PCM
    m.writeShort ((short) channels);
    m.writeInt (48000);
    m.writeInt ((int) (48000 * frameBytes));
    m.writeShort ((short) frameBytes);
    m.writeShort ((short) bits);
    m.write ("data", 4);
    m.writeInt ((int) (frames * frameBytes));
    m.writeRepeatedByte (0, dataBytes);
    return m.getMemoryBlock();
}

/** The same as an AIFF file. */
juce::MemoryBlock aiff (int channels, int bits, juce::uint32 frames, size_t dataBytes)
{
    const auto frameBytes = (juce::uint32) (channels * bits / 8);
    juce::MemoryOutputStream m;
    m.write ("FORM", 4);
    m.writeIntBigEndian ((int) (4 + 26 + 16 + dataBytes));
    m.write ("AIFFCOMM", 8);
    m.writeIntBigEndian (18);
    m.writeShortBigEndian ((short) channels);
    m.writeIntBigEndian ((int) frames);
    m.writeShortBigEndian ((short) bits);
    m.writeShortBigEndian (0x400e); // 48000 as an 80-bit float
    m.writeInt64BigEndian ((juce::int64) 0xbb80000000000000ull);
    m.write ("SSND", 4);
    m.writeIntBigEndian ((int) (8 + frames * frameBytes));
    m.writeIntBigEndian (0);
    m.writeIntBigEndian (0);
    m.writeRepeatedByte (0, dataBytes);
    return m.getMemoryBlock();
}

/** A 16-bit WAV of `frames` zeros that takes no disk space. */
void sparseWav (const juce::File& f, int channels, juce::uint32 frames)
{
    const auto head = wav (channels, 16, frames, 0);
    ksmtest::writeBytes (f, head.getData(), head.getSize());
    std::filesystem::resize_file (f.getFullPathName().toStdString(),
                                  head.getSize() + (std::uintmax_t) frames * (std::uintmax_t) channels * 2u);
}

juce::String damaged (juce::int64 frames)
{
    return "cannot read '{}': the audio data is damaged (the file ends before the " + juce::String (frames)
           + " frames its header claims)";
}

/** The program's own lines in its output (a debug build adds the framework's). */
juce::StringArray lines (const juce::String& output)
{
    juce::StringArray l;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("kestrane-host: "))
            l.add (line);
    return l;
}
} // namespace

TEST_F (BadInput, EachCraftedAudioFileIsOneLineAndExit2)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::String says; // after "kestrane-host: "; {} is the file's path
    };
    const Case cases[] = {
        { "claims64.wav", wav (64, 16, 16777215, 64), damaged (16777215) },
        { "headerOnly.wav", wav (1, 16, 48000, 0), damaged (48000) },
        { "cutInData.wav", wav (2, 24, 4800, 4800 * 3), damaged (4800) },
        { "claims64.aif", aiff (64, 16, 16777215, 54), damaged (16777215) },
        { "headerOnly.aif", aiff (1, 16, 48000, 0), damaged (48000) },
        // Frames wider than the reader's block: its read loop never ended.
        { "wide.aif", aiff (64, 768, 10, 61440), "cannot use '{}': unsupported sample format (768-bit)" },
        // Would read as noise.
        { "twelveBit.wav", wav (1, 12, 100, 100), "cannot use '{}': unsupported sample format (12-bit)" },
    };
    ASSERT_EQ (cases[0].bytes.getSize(), 108u);
    ASSERT_EQ (cases[3].bytes.getSize(), 108u);

    for (const auto& c : cases)
    {
        const auto file = dir.getChildFile (c.name);
        ksmtest::writeBytes (file, c.bytes.getData(), c.bytes.getSize());
        const auto line = "kestrane-host: " + c.says.replace ("{}", file.getFullPathName());
        for (const juce::StringArray& args : { juce::StringArray { "info", c.name },
                                               juce::StringArray { "align", c.name, "--quiet", "--json", "r.json" } })
        {
            SCOPED_TRACE (args.joinIntoString (" "));
            const auto r = run (args);
            EXPECT_EQ (r.code, 2);
            EXPECT_EQ (lines (r.output), juce::StringArray (line)) << r.output;
        }
        EXPECT_FALSE (dir.getChildFile ("r.json").exists());
    }
}

TEST_F (BadInput, FilesLargerThanTheHostHoldsAreNamedBeforeAnythingIsRead)
{
    // 2.4 GiB as floats: listed by info, refused by align.
    sparseWav (dir.getChildFile ("sixteen.wav"), 16, 40000000);
    const auto listed = run ({ "info", "sixteen.wav" });
    EXPECT_EQ (listed.code, 0);
    EXPECT_TRUE (listed.output.contains ("sixteen.wav: 16 channels, 48000 Hz, 40000000 samples")) << listed.output;

    const auto one = run ({ "align", "sixteen.wav", "--quiet" });
    EXPECT_EQ (one.code, 2);
    EXPECT_EQ (lines (one.output),
               juce::StringArray ("kestrane-host: cannot use '" + dir.getChildFile ("sixteen.wav").getFullPathName()
                                  + "': 16 channel(s) of 40000000 frames need 2.4 GiB in memory, more than the 2.0 GiB"
                                    " the host holds of one file"))
        << one.output;

    // Three files of 1.5 GiB each fit one by one, not together.
    for (const char* name : { "a.wav", "b.wav", "c.wav" })
        sparseWav (dir.getChildFile (name), 8, 50000000);
    const auto three = run ({ "align", "a.wav", "b.wav", "c.wav", "--quiet" });
    EXPECT_EQ (three.code, 2);
    EXPECT_EQ (lines (three.output), juce::StringArray ("kestrane-host: the 3 files need 4.5 GiB in memory together, more"
                                                        " than the 4.0 GiB the host holds of one session"))
        << three.output;
}

TEST_F (BadInput, AFolderWithOneBadFile)
{
    ASSERT_TRUE (dir.getChildFile ("session").createDirectory());
    writeWav ("session/Kick.wav", noiseBursts (4800));
    writeWav ("session/Overhead.wav", noiseBursts (4800));
    const auto snare = wav (1, 16, 48000, 100);
    ksmtest::writeBytes (dir.getChildFile ("session/Snare.wav"), snare.getData(), snare.getSize());
    const auto bad = "kestrane-host: "
                     + damaged (48000).replace ("{}", dir.getChildFile ("session/Snare.wav").getFullPathName());

    // A listing goes on past the bad file.
    const auto info = run ({ "info", "session" });
    EXPECT_EQ (info.code, 2);
    EXPECT_EQ (lines (info.output), juce::StringArray (bad)) << info.output;
    EXPECT_TRUE (info.output.contains ("session/Kick.wav: 1 channel, 48000 Hz, 4800 samples")) << info.output;
    EXPECT_TRUE (info.output.contains ("session/Overhead.wav: 1 channel, 48000 Hz, 4800 samples")) << info.output;

    // An alignment of two of the three mics is not what was asked for.
    const auto align = run ({ "align", "session", "--quiet", "--json", "r.json" });
    EXPECT_EQ (align.code, 2);
    EXPECT_EQ (lines (align.output),
               juce::StringArray (bad, "kestrane-host: 1 of 3 files cannot be used; nothing was aligned"))
        << align.output;
    EXPECT_FALSE (dir.getChildFile ("r.json").exists());
}

TEST_F (BadInput, EachCraftedSessionIsOneLineAndExit2)
{
    writeWav ("a.wav", noiseBursts (4800));
    const auto audio = dir.getChildFile ("a.wav").getFullPathName();

    // Each field is the JSON text of a session saved from a.wav, or the crafted value.
    struct Case
    {
        const char* projectRate = "48000";
        const char* rate = "48000";
        const char* channels = "1";
        const char* length = "4800";
        const char* start = "0";
        const char* duration = "0.1";
        const char* says = "";  // after "cannot restore the session '…': "; {} is a.wav's path
        const char* option = ""; // an extra align option
    };
    const Case cases[] = {
        { .rate = "-48000", .says = "source 1: bad sample rate -48000" },
        { .projectRate = "-48000", .says = "bad sample rate -48000" },
        { .length = "1e300", .says = "source 1: bad length 1.0e300" },
        { .length = "1e999", .says = "source 1: bad length inf" },
        { .channels = "1e300", .says = "source 1: bad channel count 1.0e300" },
        { .duration = "-5", .says = "region 1: bad duration -5" },
        { .duration = "0", .says = "region 1: bad duration 0" },
        { .start = "1e300", .says = "region 1: bad start 1.0e300" },
        // The file is not the recording the session holds.
        { .rate = "44100",
          .says = "'{}' is not the file the session was saved with (saved: 44100 Hz, 1 channel(s), 4800 frames; now: 48000"
                  " Hz, 1 channel(s), 4800 frames)" },
        { .length = "96000",
          .says = "'{}' is not the file the session was saved with (saved: 48000 Hz, 1 channel(s), 96000 frames; now: 48000"
                  " Hz, 1 channel(s), 4800 frames)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.says);
        const juce::String text = juce::String ("{ \"format\": 1, \"tool\": \"kestrane-host\", \"sampleRate\": ") + c.projectRate
                                  + ", \"sources\": [ { \"id\": \"kh-a\", \"name\": \"a.wav\", \"file\": "
                                  + juce::JSON::toString (audio) + ", \"sampleRate\": " + c.rate + ", \"channels\": "
                                  + c.channels + ", \"length\": " + c.length + " } ], \"tracks\": [ { \"name\": \"a\", "
                                  + "\"order\": 0 } ], \"regions\": [ { \"track\": 0, \"source\": 0, \"start\": " + c.start
                                  + ", \"startInSource\": 0, \"duration\": " + c.duration + " } ], \"instances\": [], "
                                  + "\"archiveId\": \"\", \"archiveOk\": false, \"archive\": \"\" }";
        ASSERT_TRUE (dir.getChildFile ("s.json").replaceWithText (text));
        const auto r = run ({ "align", "--restore", "s.json", "--quiet", "--json", "r.json" });
        EXPECT_EQ (r.code, 2);
        EXPECT_EQ (lines (r.output), juce::StringArray ("kestrane-host: cannot restore the session '"
                                                        + dir.getChildFile ("s.json").getFullPathName()
                                                        + "': " + juce::String (c.says).replace ("{}", audio)))
            << r.output;
    }

    // A region far out on the timeline is a valid session, but its host mix
    // would not fit in memory.
    const auto far = juce::String ("{ \"format\": 1, \"sampleRate\": 48000, \"sources\": [ { \"id\": \"kh-a\", \"file\": ")
                     + juce::JSON::toString (audio) + ", \"sampleRate\": 48000, \"channels\": 1, \"length\": 4800 } ], "
                     + "\"tracks\": [ { \"order\": 0 } ], \"regions\": [ { \"track\": 0, \"source\": 0, \"start\": 80000, "
                     + "\"startInSource\": 0, \"duration\": 0.1 } ], \"instances\": [] }";
    ASSERT_TRUE (dir.getChildFile ("far.json").replaceWithText (far));
    const auto r = run ({ "align", "--restore", "far.json", "--host-mix", "m.wav", "--quiet" });
    EXPECT_EQ (r.code, 2);
    EXPECT_EQ (lines (r.output), juce::StringArray ("kestrane-host: the project is 80000.1 s long: its host mix needs"
                                                    " 28.6 GiB in memory, more than the 4.0 GiB the host holds of one session"))
        << r.output;
    EXPECT_FALSE (dir.getChildFile ("m.wav").exists());
}

TEST_F (BadInput, RunningOutOfMemoryIsOneLineNeverAnAbort)
{
#if ! JUCE_LINUX
    GTEST_SKIP() << "needs an address-space limit the system enforces";
#endif
    // 382 MiB as floats, none of it on disk.
    sparseWav (dir.getChildFile ("big.wav"), 4, 25000000);

    // Too little for the file itself: the file cannot be used here.
    const auto load = run ({ "align", "big.wav", "--quiet", "--threads", "1" }, "ulimit -v 300000");
    EXPECT_EQ (load.code, 2);
    EXPECT_EQ (lines (load.output), juce::StringArray ("kestrane-host: cannot load '" + dir.getChildFile ("big.wav").getFullPathName()
                                                       + "': not enough memory for its 382 MiB of samples"))
        << load.output;

    // Enough for the file, not for its host mix: what escapes is one line.
    const auto mix = run ({ "align", "big.wav", "--quiet", "--threads", "1", "--host-mix", "m.wav" }, "ulimit -v 700000");
    EXPECT_EQ (mix.code, 1);
    EXPECT_EQ (lines (mix.output), juce::StringArray ("kestrane-host: out of memory")) << mix.output;
}

TEST (CliOutcome, WhatEscapesACommandIsOneLineAndExit1)
{
    // An output that fails on the first write, and says so by throwing.
    struct Refusing : std::streambuf
    {
        int overflow (int) override { return traits_type::eof(); }
    } refusing;
    std::ostream out (&refusing);
    out.exceptions (std::ios::badbit);
    std::ostringstream err;
    EXPECT_EQ (kplat::host::Cli::run ({ "version" }, out, err), 1);
    const auto said = lines (juce::String (err.str()));
    ASSERT_EQ (said.size(), 1) << err.str();
    EXPECT_TRUE (said[0].startsWith ("kestrane-host: internal error: ")) << said[0];
}

TEST (HostReload, AFileThatChangedSinceTheSessionIsRefusedNotPlayedAtTheSavedRate)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto file = ksmtest::testHome().getChildFile ("reload/a.wav").getNonexistentSibling();
    juce::String why;
    ASSERT_TRUE (kplat::host::AudioFiles::writeWav (file, kplat::host::fixtures::signal (0.5, 1, 1), 44100.0, true, why)) << why;

    kplat::host::HostSession::Source source;
    source.persistentId = "kh-a";
    source.file = file.getFullPathName();
    source.channels = 1;
    source.length = 24000;
    kplat::host::HostSession saved;
    saved.sources.push_back (source);
    saved.tracks.push_back ({});
    saved.regions.push_back ({ 0, 0, 0.0, 0.0, 0.5, std::nullopt });

    // Saved at 48 kHz, the file is 44.1 kHz now.
    saved.sources[0].sampleRate = 48000.0;
    kplat::host::Host changed;
    ASSERT_TRUE (changed.loadPlugIn (kplat::host::fixtures::recordingPlugIn()));
    EXPECT_FALSE (changed.reload (saved));
    EXPECT_TRUE (changed.document()->getAudioSources().empty());
    EXPECT_TRUE (changed.document()->getRegionSequences()[0]->getPlaybackRegions().empty());
    juce::StringArray refused;
    for (const auto& e : changed.events())
        if (e.kind == kplat::host::HostEvent::Kind::refused)
            refused.add (e.text);
    ASSERT_EQ (refused.size(), 1);
    EXPECT_TRUE (refused[0].contains ("saved: 48000 Hz, 1 channel(s), 24000 frames; now: 44100 Hz")) << refused[0];

    // The same file as saved: the plug-in gets the file's samples at the file's rate.
    saved.sources[0].sampleRate = 44100.0;
    kplat::host::Host same;
    ASSERT_TRUE (same.loadPlugIn (kplat::host::fixtures::recordingPlugIn()));
    EXPECT_TRUE (same.reload (saved));
    ASSERT_EQ (same.document()->getAudioSources().size(), 1u);
    const auto* src = same.document()->getAudioSources()[0];
    EXPECT_EQ (src->getSampleRate(), 44100.0);
    EXPECT_EQ (src->getSampleCount(), 24000);
    file.deleteFile();
}
