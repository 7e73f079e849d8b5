// kestrane-host run as a child process in a temporary folder, as a user would.
#include "platform/host/Capabilities.h"
#include "platform/host/DemoSession.h"
#include "tests/host/CliFixture.h"

#include <cmath>

using Cli = ksmtest::CliFixture;

// Exit code 1 means the command line itself was refused, and this test pins that apart from the
// codes for bad input. A run that cannot start, or outlasts the fixture's two minutes, leaves the
// code at -1, so it fails both the checks for 0 and those for 1.
TEST_F (Cli, VersionUsageAndBadArguments)
{
    // No arguments at all must count as a request for the version, so the output has to equal that
    // of the `version` command character for character.
    const auto version = run ({});
    EXPECT_EQ (version.code, 0);
    EXPECT_TRUE (version.output.contains ("build:           2026-12-14-r3-kit10y")) << version.output;
    EXPECT_TRUE (version.output.contains ("settings folder: "));
    EXPECT_EQ (run ({ "version" }).output, version.output);
    EXPECT_EQ (run ({ "help" }).code, 0);

    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    // The table mixes both spellings of a value, `--mics 8` and `--seconds=abc`, and shows that
    // options belong to a command: `--mics` gets as far as having its value checked under `demo`
    // but is unknown to `kit`, while `--wide` is known to `kit` and unknown to `demo`.
    const Case cases[] = {
        { { "frobnicate" }, "unknown command 'frobnicate'" },
        { { "info" }, "info needs at least one FILE" },
        { { "align", "--json" }, "option --json needs a value" },
        { { "demo", "--mics", "8" }, "bad value '8' for --mics" },
        { { "demo", "--seconds=abc" }, "bad value 'abc' for --seconds" },
        { { "align", "--out", "x", "a.wav" }, "unknown option '--out' for align" },
        { { "demo", "a.wav" }, "demo takes no FILE arguments" },
        { { "kit", "a.wav" }, "kit takes no FILE arguments" },
        { { "kit", "--mics", "3" }, "unknown option '--mics' for kit" },
        { { "demo", "--neutral" }, "unknown option '--neutral' for demo" },
        { { "demo", "--wide" }, "unknown option '--wide' for demo" },
        { { "kit", "--wide=yes" }, "option --wide takes no value" },
        { { "align", "--host-type", "Nonsense", "a.wav" }, "bad value 'Nonsense' for --host-type" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto r = run (c.args);
        EXPECT_EQ (r.code, 1);
        // The message must quote the offending word or option, and the usage text must come with
        // it, so a user sees both what was wrong and what is accepted.
        EXPECT_TRUE (r.output.contains (c.says)) << r.output;
        EXPECT_TRUE (r.output.contains ("usage: kestrane-host"));
    }
}

// `kit --wide` writes the widened kit, scores it and says so; without it the classic kit.
TEST_F (Cli, KitWideWritesTheWidenedKit)
{
    for (const bool wide : { true, false })
    {
        SCOPED_TRACE (wide ? "--wide" : "classic");
        const juce::String out = wide ? "w" : "c";
        // The output folder is relative, which works because the fixture changes into `dir` before
        // it starts the program. Each variant gets its own folder, so the files read below cannot
        // come from the other one.
        juce::StringArray args { "kit", "--seed", "3", "--seconds", "2", "--out", out, "--quiet", "--threads", "2" };
        if (wide)
            args.add ("--wide");
        const auto r = run (args);
        // Two seconds of playing need not be enough for a full score, so 0 and 5 both pass here.
        // What has to hold is the tie checked at the end: `ok` in the score file is true exactly
        // when the exit code is 0.
        EXPECT_TRUE (r.code == 0 || r.code == 5) << r.output;
        // Comparing with `wide` tests both directions: the marker must be there for the widened
        // kit and must be absent for the classic one. The description check below works the same
        // way.
        EXPECT_EQ (r.output.contains ("kit seed 3 (wide): reference"), wide) << r.output;
        const auto truth = json (out + "/kit-truth.json");
        EXPECT_EQ (truth["description"].toString().startsWith ("widened hard kit"), wide) << truth["description"].toString();
        EXPECT_EQ (truth["mics"].size(), 8);
        const auto score = json (out + "/kit-score.json");
        EXPECT_EQ (score["mics"].size(), 8);
        EXPECT_EQ ((bool) score["ok"], r.code == 0);
    }
}

// The two good files differ in channels, rate and length, so a value mixed up between them would
// show. The length in seconds uses the file's own rate: 24000 samples at 44100 Hz are 0.544 s,
// where 48000 Hz would give 0.500 s.
TEST_F (Cli, InfoListsChannelsRateAndLength)
{
    writeWav ("a.wav", noiseBursts (48000));
    juce::AudioBuffer<float> stereo (2, 24000);
    stereo.clear();
    writeWav ("b.wav", stereo, 44100.0);
    // The text starts with the letters of a real WAV header and the name ends in .wav, so neither
    // the extension nor the first four bytes are enough to pass as audio.
    dir.getChildFile ("broken.wav").replaceWithText ("RIFF but not really");

    const auto r = run ({ "info", "a.wav", "b.wav" });
    EXPECT_EQ (r.code, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("a.wav: 1 channel, 48000 Hz, 48000 samples (1.000 s)")) << r.output;
    EXPECT_TRUE (r.output.contains ("b.wav: 2 channels, 44100 Hz, 24000 samples (0.544 s)")) << r.output;

    // One good, one unreadable and one missing file go into the same call. Both complaints must
    // appear beside the good file's listing, so one bad file does not end the run, yet the exit
    // code still reports the failure.
    const auto bad = run ({ "info", "a.wav", "broken.wav", "missing.wav" });
    EXPECT_EQ (bad.code, 2);
    EXPECT_TRUE (bad.output.contains ("a.wav: 1 channel")); // the readable one is still listed
    EXPECT_TRUE (bad.output.contains ("not a readable WAV or AIFF file")) << bad.output;
    EXPECT_TRUE (bad.output.contains ("no such file")) << bad.output;
}

TEST_F (Cli, AlignReportsWhatThisBuildCanDo)
{
    // b is a, inverted and 10 samples late.
    const auto a = noiseBursts (96000);
    juce::AudioBuffer<float> b (1, 96000);
    // JUCE leaves a new buffer's samples undefined, and the loop below starts at sample 10, so
    // without this the first ten samples could hold anything.
    b.clear();
    for (int i = 10; i < 96000; ++i)
        b.setSample (0, i, -a.getSample (0, i - 10));
    writeWav ("a.wav", a);
    writeWav ("b.wav", b);

    // The exit code is not checked here because it depends on the build. The report and the mix
    // file must exist either way, so they are checked before the branch.
    const auto r = run ({ "align", "a.wav", "b.wav", "--json", "r.json", "--host-mix", "mix.wav", "--quiet" });
    const auto report = json ("r.json");
    ASSERT_TRUE (report.isObject()) << r.output;
    EXPECT_EQ (report["tool"].toString(), "kestrane-host");
    EXPECT_EQ (report["version"].toString(), "1.0.1");
    EXPECT_EQ ((double) report["sampleRate"], 48000.0);
    ASSERT_EQ (report["tracks"].size(), 2);
    EXPECT_EQ (report["tracks"][1]["track"].toString(), "b");
    EXPECT_EQ ((int) report["tracks"][1]["channels"], 1);
    EXPECT_TRUE (dir.getChildFile ("mix.wav").existsAsFile()); // the platform-only step ran

    // The capability constant picks the branch at compile time. This is not a template, so both
    // branches must still compile in each build. Without analysis the run ends with code 3, the
    // report is marked incomplete, and the delay is left out rather than written as zero.
    if constexpr (! kplat::host::caps::analysis)
    {
        EXPECT_EQ (r.code, 3);
        EXPECT_TRUE (r.output.contains ("kestrane-host: analysis is not available yet in this build")) << r.output;
        EXPECT_FALSE ((bool) report["complete"]);
        EXPECT_TRUE (report["tracks"][1]["delaySamples"].isVoid());
    }
    else
    {
        EXPECT_EQ (r.code, 0) << r.output;
        EXPECT_TRUE ((bool) report["complete"]);
        // Track b plays each sample of a ten samples later with its sign flipped: b[10] is -a[0].
        // A late track therefore has a positive delay, here 10 within half a sample, and the
        // inversion shows up as polarity -1.
        EXPECT_NEAR ((double) report["tracks"][1]["delaySamples"], 10.0, 0.5);
        EXPECT_EQ ((int) report["tracks"][1]["polarity"], -1);
        EXPECT_GT ((double) report["tracks"][1]["similarity"], 0.9);
    }

    // The default report name, in the folder it runs in.
    run ({ "align", "a.wav", "--quiet" });
    EXPECT_TRUE (dir.getChildFile ("kestrane-report.json").existsAsFile());
}

TEST_F (Cli, AlignTakesAFolderInOneEditCycle)
{
    ASSERT_TRUE (dir.getChildFile ("session").createDirectory());
    // The files are created in the order Snare, Kick, Overhead, but the report must list Kick,
    // Overhead, Snare. The order has to come from the names and not from when the files were
    // written.
    writeWav ("session/Snare.wav", noiseBursts (48000));
    writeWav ("session/Kick.wav", noiseBursts (48000));
    juce::AudioBuffer<float> stereo (2, 48000);
    stereo.clear();
    writeWav ("session/Overhead.wav", stereo);
    // A file that is not audio must be passed over without an error; the count of three tracks
    // below would not hold if it were taken in.
    dir.getChildFile ("session/notes.txt").replaceWithText ("not audio");

    // The settings folder lies inside `dir`, so the log read below belongs to this run and holds
    // no lines from other tests.
    run ({ "align", "session", "--json", "r.json", "--settings", "cfg", "--quiet" });
    const auto report = json ("r.json");
    ASSERT_EQ (report["tracks"].size(), 3);
    const char* inNameOrder[] = { "Kick", "Overhead", "Snare" };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (report["tracks"][i]["track"].toString(), inNameOrder[i]);

    // The whole folder arrives in one cycle: the first walk already reports every track and
    // object (later walks, once the renderers hold their objects, report the same).
    const auto log = dir.getChildFile ("cfg/kestrane/log.txt").loadFileAsString();
    const auto walks = juce::StringArray::fromLines (log);
    juce::StringArray changedLines;
    // Cutting at the marker while keeping it drops whatever the log puts in front, so each line
    // can be compared from its start.
    for (const auto& l : walks)
        if (l.contains ("document changed: "))
            changedLines.add (l.fromFirstOccurrenceOf ("document changed: ", true, false));
    // With no matching line the loop below would check nothing and pass, so an empty list has to
    // stop the test here.
    ASSERT_FALSE (changedLines.isEmpty()) << log;
    for (const auto& l : changedLines)
        EXPECT_TRUE (l.startsWith ("document changed: 3 track(s) 'Kick'#0 'Overhead'#1 'Snare'#2 , 3 object(s)")) << log;
    for (const char* line : { "track 'Kick' objects: 1", "track 'Overhead' objects: 1", "track 'Snare' objects: 1",
                              "object 1 'Overhead.wav' start 0.000 s len 1.000 s ch 2 src kh-" })
        EXPECT_TRUE (log.contains (line)) << line;

    ASSERT_TRUE (dir.getChildFile ("empty").createDirectory());
    const auto none = run ({ "align", "empty", "--quiet" });
    EXPECT_EQ (none.code, 2);
    EXPECT_TRUE (none.output.contains ("holds no WAV or AIFF file")) << none.output;
}

// These command lines are well formed but their input cannot be used, which is code 2 rather than
// the 1 of a mistyped command. A session file that cannot be restored counts as bad input too.
TEST_F (Cli, AlignRefusesInputItCannotUse)
{
    writeWav ("a.wav", noiseBursts (4800));
    // 4410 samples at 44100 Hz last 0.1 s, just as 4800 do at 48000 Hz, so the rate is what sets
    // this file apart and not its duration.
    writeWav ("c.wav", noiseBursts (4410), 44100.0);
    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    // `./a.wav` names the same file as `a.wav`, so duplicates must be found by the file meant and
    // not by the text typed.
    const Case cases[] = {
        { { "align", "a.wav", "c.wav" }, "mixed sample rates" },
        { { "align", "a.wav", "nothing.wav" }, "no such file" },
        { { "align", "a.wav", "./a.wav" }, "is given twice" },
        { { "align", "--restore", "nothing.json" }, "cannot restore the session" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto r = run (c.args);
        EXPECT_EQ (r.code, 2);
        EXPECT_TRUE (r.output.contains (c.says)) << r.output;
    }
}

// A mistyped option never costs the user a recording: `--json a.wav b.wav` takes a.wav as the
// report's name, and an output named as an input would write over it.
TEST_F (Cli, NoOutputIsWrittenOverAnAudioFile)
{
    writeWav ("a.wav", noiseBursts (4800));
    writeWav ("b.wav", noiseBursts (4800));
    const auto a = dir.getChildFile ("a.wav"), b = dir.getChildFile ("b.wav");
    juce::MemoryBlock aBytes, bBytes;
    ASSERT_TRUE (a.loadFileAsData (aBytes) && b.loadFileAsData (bBytes));
    // In the first two cases the endangered file is not an input at all, because the option has
    // taken it as its value; it must be protected all the same. The third spells an input
    // differently and the fourth repeats one exactly.
    const juce::StringArray cases[] = {
        { "align", "--json", "a.wav", "b.wav" },
        { "align", "a.wav", "--png", "b.wav" },
        { "align", "a.wav", "b.wav", "--host-mix", "./a.wav" },
        { "align", "a.wav", "b.wav", "--save", "b.wav" },
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto r = run (args);
        EXPECT_EQ (r.code, 1);
        EXPECT_TRUE (r.output.contains ("would overwrite an audio file")) << r.output;
        juce::MemoryBlock aNow, bNow;
        ASSERT_TRUE (a.loadFileAsData (aNow) && b.loadFileAsData (bNow));
        EXPECT_TRUE (aNow == aBytes && bNow == bBytes) << "the recordings are untouched";
    }
    // A new name that merely looks like audio stays the user's choice.
    const auto named = run ({ "align", "a.wav", "b.wav", "--json", "report.wav", "--quiet" });
    EXPECT_FALSE (named.output.contains ("would overwrite")) << named.output;
    EXPECT_TRUE (json ("report.wav").isObject()) << named.output;
}

// The exit code of the saving run is not fixed, since it depends on what the build can do; the
// restored run must simply end with the same one.
TEST_F (Cli, SaveThenRestoreReopensTheSameSession)
{
    writeWav ("a.wav", noiseBursts (48000));
    juce::AudioBuffer<float> st (2, 48000);
    st.clear();
    writeWav ("st.wav", st);
    const auto saved = run ({ "align", "a.wav", "st.wav", "--save", "s.json", "--json", "first.json", "--quiet" });
    const auto session = json ("s.json");
    ASSERT_TRUE (session.isObject()) << saved.output;
    ASSERT_EQ (session["sources"].size(), 2);
    EXPECT_TRUE (session["sources"][0]["id"].toString().startsWith ("kh-"));

    // No audio file is named here, so the tracks in the second report have to come from the saved
    // session.
    const auto restored = run ({ "align", "--restore", "s.json", "--json", "second.json", "--quiet" });
    EXPECT_EQ (restored.code, saved.code) << restored.output;
    const auto first = json ("first.json"), second = json ("second.json");
    ASSERT_EQ (second["tracks"].size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (second["tracks"][i]["track"].toString(), first["tracks"][i]["track"].toString());
        EXPECT_EQ (second["tracks"][i]["file"].toString(), first["tracks"][i]["file"].toString());
        EXPECT_EQ ((int) second["tracks"][i]["channels"], (int) first["tracks"][i]["channels"]);
    }
    if constexpr (kplat::host::caps::archive)
    {
        // The second run takes the first run's objects and pairs and measures none of them again.
        const auto log = ksmtest::testHome().getChildFile (".config/kestrane/log.txt").loadFileAsString();
        // This takes the number between the two markers as text, and the restore line must repeat
        // it: what was stored is what comes back. If the first marker is missing the result is
        // empty, which the next check catches.
        const auto stored = log.fromFirstOccurrenceOf ("archive: stored analysis cache: ", false, false)
                                .upToFirstOccurrenceOf (" pair(s)", false, false);
        EXPECT_TRUE (stored.isNotEmpty()) << log;
        EXPECT_TRUE (log.contains ("archive: restored analysis cache: " + stored + " pair(s)")) << log;
        // The log also holds the saving run, which did measure, so the checks look at the part
        // after the restore began.
        const auto second = log.fromFirstOccurrenceOf ("archive: restore ", false, false);
        EXPECT_TRUE (second.contains ("analysis: saved project result applied at once")) << second;
        EXPECT_FALSE (second.contains ("   pair '") && second.fromFirstOccurrenceOf ("   pair '", false, false)
                                                            .upToFirstOccurrenceOf ("\n", false, false)
                                                            .contains ("'@"))
            << second;
    }
}

TEST_F (Cli, ADemoKitSavedAndReopenedMeasuresNothingAgainAndShowsTheSameResult)
{
    // GTEST_SKIP returns from the test at this point, so nothing below runs in a build without the
    // archive.
    if constexpr (! kplat::host::caps::archive)
        GTEST_SKIP() << "no archive in this build";
    ASSERT_EQ (run ({ "demo", "--out", "kit", "--quiet" }).code, 0);
    const auto saved = run ({ "align", "kit", "--save", "kit.json", "--json", "first.json", "--quiet" });
    ASSERT_EQ (saved.code, 0) << saved.output;
    const auto restored = run ({ "align", "--restore", "kit.json", "--json", "second.json", "--quiet" });
    ASSERT_EQ (restored.code, 0) << restored.output;

    // The reopened analysis measures no object pair: a saved result found unchanged is only verified.
    const auto log = ksmtest::testHome().getChildFile (".config/kestrane/log.txt").loadFileAsString();
    // Cutting at the last restore leaves out earlier runs written to the same log, whose measured
    // pairs would otherwise fail the loop below.
    const auto second = log.fromLastOccurrenceOf ("archive: restored analysis cache: ", true, false);
    ASSERT_TRUE (second.contains ("analysis: saved project result applied at once")) << second;
    juce::StringArray lines;
    lines.addLines (second);
    for (const auto& line : lines)
        EXPECT_FALSE (line.contains ("   pair '") && line.contains ("'@")) << line;

    // And shows what the first run left: every track's group, reference, delay, polarity and similarity.
    const auto first = json ("first.json")["tracks"], again = json ("second.json")["tracks"];
    ASSERT_EQ (first.size(), 7);
    ASSERT_EQ (again.size(), first.size());
    for (int i = 0; i < first.size(); ++i)
    {
        SCOPED_TRACE (first[i]["track"].toString().toStdString());
        // The fields are compared as text, so numbers must agree digit for digit with no
        // tolerance, and a field absent from both reports counts as equal.
        for (const char* field : { "track", "group", "reference", "referenceTrack", "delaySamples", "polarity", "similarity" })
            EXPECT_EQ (again[i][field].toString(), first[i][field].toString()) << field;
    }
}

TEST_F (Cli, DemoWritesItsSessionAndTruthAndFindsTheTruth)
{
    // This run is not quiet because the comparison table it prints is read at the end.
    const auto r = run ({ "demo", "--out", "d" });
    const auto d = dir.getChildFile ("d");
    const char* names[] = { "Kick.wav", "Snare.wav", "Hi-Hat.wav", "Tom.wav", "Floor Tom.wav", "Overhead.wav", "Room.wav" };
    int stereo = 0;
    for (const char* n : names)
    {
        SCOPED_TRACE (n);
        juce::AudioFormatManager fm;
        fm.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (fm.createReaderFor (d.getChildFile (n)));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        // The default demo lasts 24 s, which is 1152000 samples in each file.
        EXPECT_EQ (reader->lengthInSamples, 24 * 48000);
        stereo += reader->numChannels == 2 ? 1 : 0;
    }
    EXPECT_EQ (stereo, 1);

    const auto truth = juce::JSON::parse (d.getChildFile ("demo-truth.json"));
    ASSERT_EQ (truth["mics"].size(), 7);
    EXPECT_EQ (truth["mics"][6]["file"].toString(), "Room.wav");
    EXPECT_EQ ((int) truth["mics"][6]["polarity"], -1);
    // A session built here with default options must match the one the child process wrote, so the
    // demo has to come out the same each time it is built.
    const kplat::host::DemoSession session ({});
    EXPECT_NEAR ((double) truth["mics"][0]["arrivals"][0]["delaySamples"], session.mics()[0].arrival (0), 1.0e-3);
    EXPECT_TRUE (d.getChildFile ("kestrane-report.json").existsAsFile());

    // Every close microphone within a quarter sample of its own drum, every polarity right, one group.
    EXPECT_EQ (r.code, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("expected against measured, relative to 'Overhead'")) << r.output;
    EXPECT_FALSE (r.output.contains ("  OFF")) << r.output;
}
