/*
 * Carries out the align command from parsed options to an exit code. The files are gathered and
 * checked first, then opened as a document in a Host; the optional mix is written, the analysis
 * followed, and the picture, renders, session and report come after it. Steps that can end the
 * command return an Outcome: empty means go on, a value is the exit code that run returns at once.
 * The report's rows and the `tracks` vector are filled together and share their indices, which is
 * how analysis results find their row. A step the build cannot do is noted in `missing` and
 * changes the exit code only at the end.
 */
#include "platform/host/AlignCommand.h"

#include "platform/host/AudioFiles.h"
#include "platform/host/Capabilities.h"
#include "platform/host/EngineProbe.h"
#include "platform/host/Host.h"
#include "platform/host/WindowPicture.h"
#include "platform/sys/Seams.h"
#include "base/BuildInfo.h"
#include "base/Language.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unistd.h>

namespace kplat::host
{
namespace
{
    // An absolute path passes through unchanged; a relative one is taken from the working
    // directory.
    juce::File resolve (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

    struct Word
    {
        const char* en;
        const char* ru;
    };
    constexpr Word kNotAnalysed { "not analysed", "не проанализирован" };
    constexpr Word kReference { "reference", "опорный" };
    constexpr Word kAligned { "aligned", "выровнен" };
    constexpr Word kNotAligned { "not aligned", "не выровнен" };
    constexpr Word kNoResult { "no result", "нет результата" };
    constexpr Word kSilent { "not alignable: silent", "нельзя выровнять: тишина" };
    constexpr Word kSharesNothing { "not alignable: shares nothing with the other tracks",
                                    "нельзя выровнять: ни с чем не совпадает" };

    // The Russian texts are not ASCII, so the bytes have to be read as UTF-8 explicitly.
    juce::String word (const Word& w, bool english) { return juce::String::fromUTF8 (english ? w.en : w.ru); }

    /** The progress line on standard error: the overall bar and the stage, redrawn in place
        on a terminal; elsewhere one line at each new stage and every 10 %. */
    class Progress
    {
    public:
        // The terminal test looks at the process's standard error and not at `o`, so the stream
        // passed here is expected to be standard error.
        Progress (std::ostream& o, bool q) : out (o), quiet (q), tty (isatty (STDERR_FILENO) != 0) {}

        void show (const AnalysisState& s)
        {
            if (quiet)
                return;
            // Rounding down keeps the bar from looking finished early: 0.999 gives 99 % and 99 *
            // 24 / 100 = 23 of 24 marks. The limit keeps both repeat counts from going negative.
            const int percent = juce::jlimit (0, 100, (int) std::floor (s.overall * 100.0));
            constexpr int kWidth = 24;
            const int filled = percent * kWidth / 100;
            const juce::String line = "analysis [" + juce::String::repeatedString ("#", filled)
                                      + juce::String::repeatedString ("-", kWidth - filled) + "] "
                                      + juce::String (percent).paddedLeft (' ', 3) + " %"
                                      + (s.stage.isNotEmpty() ? "  " + s.stage : juce::String());
            if (tty)
            {
                // The carriage return goes back to the start of the line, and the padding to 72
                // columns wipes what a longer previous line left behind. An unchanged line is not
                // written again.
                if (line != last)
                    out << "\r" << line.paddedRight (' ', 72) << std::flush;
                drawn = true;
            }
            else if (percent / 10 > lastDecile || s.stage != lastStage)
            {
                // A new stage may start at a lower percentage, so the highest ten reached is kept.
                // After 40 %, a new stage at 12 % prints once, and the next line due to progress
                // alone comes at 50 %.
                lastDecile = juce::jmax (lastDecile, percent / 10);
                lastStage = s.stage;
                out << line << "\n" << std::flush;
            }
            last = line;
        }

        void finish()
        {
            // Ends the redrawn line so that the next message starts on a line of its own. Clearing
            // `drawn` makes a second call do nothing, which followAnalysis relies on after a
            // time-out.
            if (drawn)
                out << "\n" << std::flush;
            drawn = false;
        }

    private:
        std::ostream& out;
        bool quiet, tty;
        bool drawn = false;
        // Starts below zero so that the first state is printed even at 0 %.
        int lastDecile = -1;
        juce::String last, lastStage;
    };

    using Outcome = std::optional<int>; // an exit code when a step ends the command

    // Returns the code it was given, so a step can print and stop in one statement. checkFiles and
    // checkProjectLength also call it just for the message.
    int fail (std::ostream& err, int code, const juce::String& why)
    {
        err << "kestrane-host: " << why << "\n";
        return code;
    }

    // The files of the session: a saved one's, or one per file given (a
    // folder stands for its audio files, in name order).
    Outcome gatherFiles (const CliOptions& o, HostSession& restored, juce::StringArray& paths, std::ostream& err)
    {
        if (o.restorePath.isNotEmpty())
        {
            if (! o.files.isEmpty())
                return fail (err, exitUsage, "align --restore takes its files from the session");
            juce::String why;
            if (! HostSession::load (resolve (o.restorePath), restored, why))
                return fail (err, exitInput, why);
            // The order of the session's sources is kept, because checkFiles compares path i with
            // source i.
            for (const auto& s : restored.sources)
                paths.add (s.file);
        }
        else
            for (const auto& f : o.files)
            {
                const auto file = resolve (f);
                if (! file.isDirectory())
                {
                    paths.add (file.getFullPathName());
                    continue;
                }
                // A folder without audio stops the command instead of being skipped, so the user
                // learns that it added no track.
                const auto found = AudioFiles::inFolder (file);
                if (found.isEmpty())
                    return fail (err, exitInput, "the folder '" + file.getFullPathName() + "' holds no WAV or AIFF file");
                for (const auto& audio : found)
                    paths.add (audio.getFullPathName());
            }

        // indexOf finds the first match, so a repeat shows up as a different index: in a, b, a the
        // third entry finds 0 instead of 2. This also catches a file named both directly and
        // through its folder.
        for (int i = 0; i < paths.size(); ++i)
            if (paths.indexOf (paths[i]) != i)
                return fail (err, exitInput, "'" + paths[i] + "' is given twice (one track per file)");

        // No output lands on the user's audio: not on a file of the session, and the report or
        // the picture not on any audio file (`--json a.wav b.wav` names a.wav as the report).
        const struct
        {
            const char* option;
            juce::String path;
            // True refuses any existing file with an audio name, false just the files of the
            // session. The host mix is itself a WAV, so it may replace an earlier mix.
            bool anyAudio;
        } outputs[] = { { "--json", o.jsonPath, true }, { "--png", o.pngPath, true }, { "--host-mix", o.hostMixPath, false },
                        { "--save", o.savePath, false } };
        for (const auto& out : outputs)
        {
            if (out.path.isEmpty())
                continue;
            const auto file = resolve (out.path);
            // An audio name alone is no reason to refuse: a report called out.wav is turned down
            // only if that file already exists or belongs to the session.
            if (paths.contains (file.getFullPathName()) || (out.anyAudio && file.existsAsFile() && AudioFiles::hasAudioName (file)))
                return fail (err, exitUsage,
                             juce::String (out.option) + " '" + file.getFullPathName() + "' would overwrite an audio file; give the output a name of its own");
        }
        return std::nullopt;
    }

    // Every file must be usable before the plug-in sees any. Each unusable one
    // is named, and none is left out: an alignment of fewer tracks than the
    // user gave would pick its reference and groups from another set.
    Outcome checkFiles (const CliOptions& o, const HostSession& restored, const juce::StringArray& paths, double& rate,
                        std::ostream& err)
    {
        // `rate` comes in as 0.0, meaning no usable file seen yet; the first usable file sets it,
        // and the later ones are compared with it.
        juce::String firstAtRate, mixedRates;
        juce::int64 sessionBytes = 0;
        int unusable = 0;
        for (int i = 0; i < paths.size(); ++i)
        {
            const juce::File file (paths[i]);
            LoadedAudio probe;
            juce::int64 length = 0;
            juce::String why;
            // The checks run in order and stop at the first that fails, since the later ones need
            // the channels and length that the probe fills in. The verdict is read from `why`: as
            // long as it is empty, the file counts as usable.
            if (AudioFiles::probe (file, probe, length, why)
                && AudioFiles::canHold (file, probe.samples.getNumChannels(), length, why) && o.restorePath.isNotEmpty())
            {
                // A file may have been replaced since the session was saved, so its rate, channels
                // and length are compared with what the session recorded.
                const auto differs = HostSession::mismatch (restored.sources[(size_t) i], probe.sampleRate,
                                                            probe.samples.getNumChannels(), length);
                if (differs.isNotEmpty())
                    why = "cannot restore the session '" + resolve (o.restorePath).getFullPathName() + "': " + differs;
            }
            if (why.isNotEmpty())
            {
                // The returned code is dropped here on purpose: the loop goes on, so that one run
                // names every unusable file.
                fail (err, exitInput, why);
                ++unusable;
                continue;
            }
            sessionBytes += AudioFiles::bytesInMemory (probe.samples.getNumChannels(), length);
            if (rate == 0.0)
            {
                rate = probe.sampleRate;
                // Kept for the message below, which names the file that set the rate and the first
                // that differs. With 48000, 44100 and 96000 Hz, the third file is not mentioned.
                firstAtRate = paths[i];
            }
            else if (probe.sampleRate != rate && mixedRates.isEmpty())
                mixedRates = "mixed sample rates: '" + firstAtRate + "' is " + AudioFiles::rateText (rate) + " Hz, '"
                             + paths[i] + "' is " + AudioFiles::rateText (probe.sampleRate) + " Hz (the host does not resample)";
        }
        // Unusable files are reported ahead of mixed rates and total size, because both of those
        // were worked out from the usable files alone.
        if (unusable > 0)
        {
            if (paths.size() > 1)
                err << "kestrane-host: " << unusable << " of " << paths.size() << " files cannot be used; nothing was aligned\n";
            return exitInput;
        }
        if (mixedRates.isNotEmpty())
            return fail (err, exitInput, mixedRates);
        // Files that each passed canHold can still be too much together, so the sum has a check of
        // its own.
        if (sessionBytes > AudioFiles::kMaxSessionBytes)
            return fail (err, exitInput,
                         "the " + juce::String (paths.size()) + " files need " + AudioFiles::sizeText (sessionBytes)
                             + " in memory together, more than the " + AudioFiles::sizeText (AudioFiles::kMaxSessionBytes)
                             + " the host holds of one session");
        return std::nullopt;
    }

    // The document, as a DAW opens a project: the saved one restored, or
    // every file on its own track in one edit cycle, each track with the plug-in.
    Outcome openDocument (Host& host, const CliOptions& o, HostSession& restored, const juce::StringArray& paths,
                          double rate, std::ostream& err)
    {
        if (! host.loadPlugIn())
            return fail (err, exitInput, "cannot load the plug-in (no ARA factory or document controller)");

        if (o.restorePath.isNotEmpty())
        {
            // The rate just read from the files replaces the one in the session, so that reload
            // and prepare work with the same value.
            restored.sampleRate = rate;
            if (! host.reload (restored))
            {
                // A general reason, used when the host recorded no refusal. If there are several
                // refused events, the last one is shown.
                juce::String why = "another plug-in's archive, or its files are unreadable";
                for (const auto& e : host.events())
                    if (e.kind == HostEvent::Kind::refused)
                        why = e.text;
                return fail (err, exitInput,
                             "cannot restore the session '" + resolve (o.restorePath).getFullPathName() + "' (" + why + ")");
            }
            host.prepare (rate, 512);
            return std::nullopt;
        }

        juce::String why;
        // Sources, tracks and regions are added inside one edit call, so the document is changed
        // in a single cycle.
        host.edit ([&] {
            for (const auto& p : paths)
            {
                auto* src = host.addSourceFromFile (juce::File (p), &why);
                // This leaves only the lambda, so the edit cycle still ends normally. `why`
                // carries the failure out, and the test after the edit stops the command.
                if (src == nullptr)
                    return;
                auto* track = host.addTrack (juce::File (p).getFileNameWithoutExtension());
                // The length is in seconds and covers the whole file: 96000 samples at 48000 Hz
                // make 2.0.
                host.addRegion (track, src, 0.0, 0.0, (double) src->getSampleCount() / src->getSampleRate());
            }
        });
        if (why.isNotEmpty())
            return fail (err, exitInput, why);
        host.prepare (rate, 512);
        host.bindAllTracks();
        return std::nullopt;
    }

    // The host mix and the renders hold the whole project: a session whose
    // regions lie far out would need more than any session holds.
    Outcome checkProjectLength (const Host& host, const CliOptions& o, juce::int64 end, double rate, std::ostream& err)
    {
        // Returns true after printing the reason. `end` is the project's length in samples, so the
        // need grows with where the last region ends and not with how much audio there is.
        const auto tooLong = [&] (int channels, const juce::String& what) {
            const auto bytes = AudioFiles::bytesInMemory (channels, end);
            if (bytes <= AudioFiles::kMaxSessionBytes)
                return false;
            fail (err, exitInput,
                  "the project is " + juce::String ((double) end / rate, 1) + " s long: " + what + " needs "
                      + AudioFiles::sizeText (bytes) + " in memory, more than the "
                      + AudioFiles::sizeText (AudioFiles::kMaxSessionBytes) + " the host holds of one session");
            return true;
        };
        // The render holds the outputs of the instances and their stereo sum at the same time, so
        // the channels are added up: two stereo instances need 2 + 2 + 2 = 6.
        int renderChannels = 2; // the aligned sum
        for (int id : host.instances())
            renderChannels += host.channelsOf (id);
        // A length is only refused for an output that was asked for; without a mix or a render, a
        // long project goes through.
        if ((o.hostMixPath.isNotEmpty() && tooLong (2, "its host mix"))
            || (o.renderDir.isNotEmpty() && tooLong (renderChannels, "its render")))
            return exitInput;
        return std::nullopt;
    }

    // Follows the analysis until it is idle with a result per track for a
    // second, or the time-out; fills the report's rows. exitOk or exitTimeout.
    int followAnalysis (Host& host, const CliOptions& o, const std::vector<const ara::RegionSequence*>& tracks,
                        double t0, bool english, AlignReport& report, std::ostream& out, std::ostream& err)
    {
        int rc = exitOk;
        Progress progress (err, o.quiet);
        AnalysisState state;
        double quietSince = -1.0;
        for (;;)
        {
            host.pump (20);
            const double now = kplat::sys::nowMsHiRes();
            // Tested before the state is read, so that a controller that never gives a state
            // cannot keep the loop running. The limit counts from the start of the command, so
            // loading and the host mix use up part of it.
            if (now - t0 > o.timeoutSeconds * 1000.0)
            {
                progress.finish();
                rc = exitTimeout;
                err << "kestrane-host: the analysis did not finish within " << o.timeoutSeconds << " s\n";
                break;
            }
            if (! EngineProbe::read (host.controller(), state))
                continue;
            progress.show (state);
            // Idle alone is not enough: it may also be reported before the work has begun, so
            // there must be as many results as tracks.
            const bool allDone = state.results.size() >= tracks.size();
            if (state.idle && ! state.pending && allDone)
            {
                // The quiet second has to be unbroken. Idle from 5000 ms, busy at 5600 and idle
                // again from 5700 ends the loop at 6700 ms or just after, not at 6000.
                if (quietSince < 0.0)
                    quietSince = now;
                if (now - quietSince >= 1000.0)
                    break;
            }
            else
                quietSince = -1.0;
        }
        progress.finish();

        // Runs after a time-out too: tracks that have a result show it, and the others are marked
        // as having none.
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            const auto it = state.results.find (tracks[i]);
            if (it == state.results.end())
            {
                report.rows[i].status = word (kNoResult, english);
                continue;
            }
            // The engine's row replaces the whole row, so the index, track, file and channels that
            // run filled in are copied back over it first.
            AlignRow r = it->second;
            r.index = report.rows[i].index;
            r.track = report.rows[i].track;
            r.file = report.rows[i].file;
            r.channels = report.rows[i].channels;
            // A status set by the engine wins, then the reason a track cannot be aligned, then its
            // role. A reason other than "silent" is shown as sharing nothing with the other
            // tracks.
            if (r.status.isEmpty() && r.notAlignable.isNotEmpty())
                r.status = word (r.notAlignable == "silent" ? kSilent : kSharesNothing, english);
            if (r.status.isEmpty())
                r.status = word (r.reference ? kReference : (r.notAligned ? kNotAligned : kAligned), english);
            report.rows[i] = r;
        }
        // After a time-out this stays false, and run then skips the renders.
        report.complete = rc == exitOk;
        return rc;
    }

    // Renders every instance offline over the project into `dir`, with their sum.
    Outcome renderTracks (Host& host, const juce::File& dir, juce::int64 end, double rate, std::ostream& err)
    {
        RenderOptions ro;
        ro.blockSize = 512;
        // The range is given in seconds, so the length in samples is divided by the rate.
        const auto result = host.render (0.0, (double) end / rate, ro);
        juce::String why;
        for (int id : host.instances())
        {
            const auto it = result.outputs.find (id);
            auto* t = host.trackOf (id);
            if (it == result.outputs.end() || t == nullptr)
                continue;
            // Track names may hold characters that a file name cannot: "Gtr/L" becomes
            // "GtrL.aligned.wav". A track without a name gets its instance id plus one.
            const juce::String name = juce::File::createLegalFileName (
                t->getName() != nullptr ? juce::String::fromUTF8 (t->getName()) : "track " + juce::String (id + 1));
            // The first failed write ends the command; the files written before it stay in the
            // folder.
            if (! AudioFiles::writeWav (dir.getChildFile (name + ".aligned.wav"), it->second, rate, true, why))
                return fail (err, exitInput, why);
        }
        if (! AudioFiles::writeWav (dir.getChildFile ("aligned-sum.wav"), Host::alignedSum (result), rate, true, why))
            return fail (err, exitInput, why);
        return std::nullopt;
    }
} // namespace

juce::String AlignCommand::notAvailable (const juce::String& feature)
{
    return "kestrane-host: " + feature + " is not available yet in this build";
}

int AlignCommand::run (const CliOptions& o, std::ostream& out, std::ostream& err, AlignReport* reportOut)
{
    const double t0 = kplat::sys::nowMsHiRes();
    // An explicit language wins, and one other than "en" selects Russian. Without the option, the
    // program's own setting decides.
    const bool english = o.lang.isNotEmpty() ? o.lang == "en" : ksm::gEnglish.load();

    HostSession restored;
    juce::StringArray paths;
    double rate = 0.0;
    if (auto stop = gatherFiles (o, restored, paths, err))
        return *stop;
    // Runs before the Host exists, so bad input is turned down without loading the plug-in.
    if (auto stop = checkFiles (o, restored, paths, rate, err))
        return *stop;

    HostOptions hostOptions;
    hostOptions.hostType = o.hostType;
    hostOptions.autoPoll = true; // a DAW polls for model updates while it runs
    Host host (hostOptions);
    if (auto stop = openDocument (host, o, restored, paths, rate, err))
        return *stop;

    //--------------------------------------------------------------------------
    AlignReport report;
    report.version = juce::String (host.entry()->getVersion());
    report.build = ksm::kBuildTag;
    report.sampleRate = rate;
    auto* doc = host.document();
    std::vector<const ara::RegionSequence*> tracks;
    juce::int64 end = 0;
    // Each pass adds one row and one track pointer, which keeps the two lists in step. A track
    // without regions still gets a row, with no file.
    if (doc != nullptr)
        for (auto* t : doc->getRegionSequences())
        {
            AlignRow row;
            row.index = (int) tracks.size() + 1;
            row.track = t->getName() != nullptr ? juce::String::fromUTF8 (t->getName()) : juce::String();
            if (! t->getPlaybackRegions().empty())
            {
                // The first region's source stands for the track in the report, even if the track
                // has more regions.
                auto* src = t->getPlaybackRegions().front()->getAudioSource();
                row.channels = src->getChannelCount();
                row.file = host.fileOf (src);
            }
            row.status = word (kNotAnalysed, english);
            report.rows.push_back (row);
            tracks.push_back (t);
            // The latest end over the tracks is the project's length in samples, used for the size
            // check, the host mix and the renders.
            end = std::max (end, HostMix::end (host.mixRegions (t)));
        }
    if (auto stop = checkProjectLength (host, o, end, rate, err))
        return *stop;

    juce::StringArray missing;
    int rc = exitOk;

    if (o.hostMixPath.isNotEmpty())
    {
        juce::String why;
        // Written before the analysis starts, so the mix is there even if the analysis times out.
        if (! AudioFiles::writeWav (resolve (o.hostMixPath), host.hostMix (0, (int) end), rate, true, why))
            return fail (err, exitInput, why);
        if (! o.quiet)
            out << "host mix written to " << resolve (o.hostMixPath).getFullPathName() << "\n";
    }

    // The analysis, as the window's Recalculate starts it once the host has delivered the
    // notices of its edits (a walk that meets objects still being read asks again).
    host.pump (50);
    // A build without the analysis never calls start, and a start that fails is handled the same
    // way: the step is listed as missing and the command goes on.
    if (! caps::analysis || ! EngineProbe::start (host.controller(), o.settle))
        missing.add ("analysis");
    else
        rc = followAnalysis (host, o, tracks, t0, english, report, out, err);

    // The window as the user would see it now; the picture does not wait for an analysis.
    if (o.pngPath.isNotEmpty())
    {
        juce::String why;
        // A language is passed on only if the user chose one; otherwise the choice is left to the
        // picture.
        const auto language = o.lang.isNotEmpty() ? std::optional<bool> (english) : std::nullopt;
        if (! WindowPicture::write (host, resolve (o.pngPath), why, language))
            return fail (err, exitInput, why);
        if (! o.quiet)
            out << "window painted to " << resolve (o.pngPath).getFullPathName() << "\n";
    }

    if (o.renderDir.isNotEmpty())
    {
        // Renders need a finished analysis. If that is what is lacking, "analysis" may already be
        // in the list from the step above, and it must not be printed twice.
        if (! caps::renderer || ! report.complete)
            missing.addIfNotAlreadyThere (caps::renderer ? "analysis" : "renderer");
        else if (auto stop = renderTracks (host, resolve (o.renderDir), end, rate, err))
            return *stop;
    }

    if (o.savePath.isNotEmpty())
    {
        juce::String why;
        if (! host.session().save (resolve (o.savePath), why))
            return fail (err, exitInput, why);
        if (! o.quiet)
            out << "session saved to " << resolve (o.savePath).getFullPathName() << "\n";
    }

    for (const auto& m : missing)
        err << notAvailable (m) << "\n";
    // A time-out keeps its own exit code even if something is also missing, for example the
    // renders skipped because of it.
    if (! missing.isEmpty() && rc == exitOk)
        rc = exitNotAvailable;

    // Taken before the table and the JSON are made, so the time spent writing the report is not
    // included.
    report.elapsedSeconds = (kplat::sys::nowMsHiRes() - t0) / 1000.0;
    if (! o.quiet)
        out << report.toTable();
    juce::String why;
    if (! report.writeJson (resolve (o.jsonPath), why))
        return fail (err, exitInput, why);
    if (! o.quiet)
        out << "report written to " << resolve (o.jsonPath).getFullPathName() << "\n";

    // Reached only when the command runs to its end; a step that stops it earlier leaves the
    // caller's report untouched.
    if (reportOut != nullptr)
        *reportOut = report;
    return rc;
}
} // namespace kplat::host
