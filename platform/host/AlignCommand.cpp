#include "platform/host/AlignCommand.h"

#include "platform/host/AudioFiles.h"
#include "platform/host/Capabilities.h"
#include "platform/host/EngineProbe.h"
#include "platform/host/Host.h"
#include "platform/sys/Seams.h"
#include "base/BuildInfo.h"
#include "base/Language.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace kplat::host
{
namespace
{
    juce::File resolve (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

    struct Word
    {
        const char* en;
        const char* ru;
    };
    constexpr Word kNotAnalysed { "not analysed", "не проанализирован" };
    constexpr Word kReference { "reference", "опорный" };
    constexpr Word kAligned { "aligned", "выровнен" };
    constexpr Word kNoResult { "no result", "нет результата" };

    juce::String word (const Word& w, bool english) { return juce::String::fromUTF8 (english ? w.en : w.ru); }

    /** The progress line on standard error: the overall bar and the stage, redrawn in place
        on a terminal; elsewhere one line at each new stage and every 10 %. */
    class Progress
    {
    public:
        Progress (std::ostream& o, bool q) : out (o), quiet (q), tty (isatty (STDERR_FILENO) != 0) {}

        void show (const AnalysisState& s)
        {
            if (quiet)
                return;
            const int percent = juce::jlimit (0, 100, (int) std::floor (s.overall * 100.0));
            constexpr int kWidth = 24;
            const int filled = percent * kWidth / 100;
            const juce::String line = "analysis [" + juce::String::repeatedString ("#", filled)
                                      + juce::String::repeatedString ("-", kWidth - filled) + "] "
                                      + juce::String (percent).paddedLeft (' ', 3) + " %"
                                      + (s.stage.isNotEmpty() ? "  " + s.stage : juce::String());
            if (tty)
            {
                if (line != last)
                    out << "\r" << line.paddedRight (' ', 72) << std::flush;
                drawn = true;
            }
            else if (percent / 10 > lastDecile || s.stage != lastStage)
            {
                lastDecile = juce::jmax (lastDecile, percent / 10);
                lastStage = s.stage;
                out << line << "\n" << std::flush;
            }
            last = line;
        }

        void finish()
        {
            if (drawn)
                out << "\n" << std::flush;
            drawn = false;
        }

    private:
        std::ostream& out;
        bool quiet, tty;
        bool drawn = false;
        int lastDecile = -1;
        juce::String last, lastStage;
    };
} // namespace

juce::String AlignCommand::notAvailable (const juce::String& feature)
{
    return "kestrane-host: " + feature + " is not available yet in this build";
}

int AlignCommand::run (const CliOptions& o, std::ostream& out, std::ostream& err, AlignReport* reportOut)
{
    const double t0 = kplat::sys::nowMsHiRes();
    const bool english = o.lang.isNotEmpty() ? o.lang == "en" : ksm::gEnglish.load();
    auto fail = [&err] (int code, const juce::String& why) {
        err << "kestrane-host: " << why << "\n";
        return code;
    };

    //--------------------------------------------------------------------------
    // The session: from a saved one, or one track per file.
    HostSession restored;
    juce::StringArray paths;
    if (o.restorePath.isNotEmpty())
    {
        if (! o.files.isEmpty())
            return fail (exitUsage, "align --restore takes its files from the session");
        juce::String why;
        if (! HostSession::load (resolve (o.restorePath), restored, why))
            return fail (exitInput, why);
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
            // A folder stands for its audio files, in name order.
            auto found = file.findChildFiles (juce::File::findFiles, false, "*.wav;*.aif;*.aiff");
            std::sort (found.begin(), found.end(),
                       [] (const juce::File& x, const juce::File& y) { return x.getFileName() < y.getFileName(); });
            if (found.isEmpty())
                return fail (exitInput, "the folder '" + file.getFullPathName() + "' holds no WAV or AIFF file");
            for (const auto& audio : found)
                paths.add (audio.getFullPathName());
        }

    for (int i = 0; i < paths.size(); ++i)
        if (paths.indexOf (paths[i]) != i)
            return fail (exitInput, "'" + paths[i] + "' is given twice (one track per file)");

    // Every file must be readable and at one rate before the plug-in sees any.
    double rate = 0.0;
    juce::String firstAtRate;
    std::vector<int> channels;
    for (const auto& p : paths)
    {
        LoadedAudio probe;
        juce::int64 length = 0;
        juce::String why;
        if (! AudioFiles::probe (juce::File (p), probe, length, why))
            return fail (exitInput, why);
        if (length <= 0)
            return fail (exitInput, "cannot use '" + p + "': the file holds no samples");
        if (rate == 0.0)
        {
            rate = probe.sampleRate;
            firstAtRate = p;
        }
        else if (probe.sampleRate != rate)
            return fail (exitInput, "mixed sample rates: '" + firstAtRate + "' is " + juce::String (rate) + " Hz, '" + p
                                        + "' is " + juce::String (probe.sampleRate) + " Hz (the host does not resample)");
        channels.push_back (probe.samples.getNumChannels());
    }

    HostOptions hostOptions;
    hostOptions.hostType = o.hostType;
    hostOptions.autoPoll = true; // a DAW polls for model updates while it runs
    Host host (hostOptions);
    if (! host.loadPlugIn())
        return fail (exitInput, "cannot load the plug-in (no ARA factory or document controller)");

    if (o.restorePath.isNotEmpty())
    {
        restored.sampleRate = rate;
        if (! host.reload (restored))
            return fail (exitInput, "cannot restore the session '" + resolve (o.restorePath).getFullPathName()
                                        + "' (another plug-in's archive, or its files are unreadable)");
        host.prepare (rate, 512);
    }
    else
    {
        // A DAW opens a session in one edit cycle.
        juce::String why;
        host.edit ([&] {
            for (const auto& p : paths)
            {
                auto* src = host.addSourceFromFile (juce::File (p), &why);
                if (src == nullptr)
                    return;
                auto* track = host.addTrack (juce::File (p).getFileNameWithoutExtension());
                host.addRegion (track, src, 0.0, 0.0, (double) src->getSampleCount() / src->getSampleRate());
            }
        });
        if (why.isNotEmpty())
            return fail (exitInput, why);
        host.prepare (rate, 512);
        host.bindAllTracks();
    }

    //--------------------------------------------------------------------------
    AlignReport report;
    report.version = juce::String (host.entry()->getVersion());
    report.build = ksm::kBuildTag;
    report.sampleRate = rate;
    auto* doc = host.document();
    std::vector<const ara::RegionSequence*> tracks;
    if (doc != nullptr)
        for (auto* t : doc->getRegionSequences())
        {
            AlignRow row;
            row.index = (int) tracks.size() + 1;
            row.track = t->getName() != nullptr ? juce::String::fromUTF8 (t->getName()) : juce::String();
            if (! t->getPlaybackRegions().empty())
            {
                auto* src = t->getPlaybackRegions().front()->getAudioSource();
                row.channels = src->getChannelCount();
                row.file = host.fileOf (src);
            }
            row.status = word (kNotAnalysed, english);
            report.rows.push_back (row);
            tracks.push_back (t);
        }

    juce::StringArray missing;
    int rc = exitOk;

    if (o.hostMixPath.isNotEmpty())
    {
        juce::int64 end = 0;
        for (auto* t : tracks)
            end = std::max (end, HostMix::end (host.mixRegions (t)));
        juce::String why;
        if (! AudioFiles::writeWav (resolve (o.hostMixPath), host.hostMix (0, (int) end), rate, true, why))
            return fail (exitInput, why);
        if (! o.quiet)
            out << "host mix written to " << resolve (o.hostMixPath).getFullPathName() << "\n";
    }

    //--------------------------------------------------------------------------
    // The analysis, as the window's Recalculate starts it once the host has delivered the
    // notices of its edits (a walk that meets objects still being read asks again).
    host.pump (50);
    if (! caps::analysis || ! EngineProbe::start (host.controller(), o.settle))
        missing.add ("analysis");
    else
    {
        Progress progress (err, o.quiet);
        AnalysisState state;
        double quietSince = -1.0;
        for (;;)
        {
            host.pump (20);
            const double now = kplat::sys::nowMsHiRes();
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
            const bool allDone = state.results.size() >= tracks.size();
            if (state.idle && ! state.pending && allDone)
            {
                if (quietSince < 0.0)
                    quietSince = now;
                if (now - quietSince >= 1000.0)
                    break;
            }
            else
                quietSince = -1.0;
        }
        progress.finish();

        for (size_t i = 0; i < tracks.size(); ++i)
        {
            const auto it = state.results.find (tracks[i]);
            if (it == state.results.end())
            {
                report.rows[i].status = word (kNoResult, english);
                continue;
            }
            AlignRow r = it->second;
            r.index = report.rows[i].index;
            r.track = report.rows[i].track;
            r.file = report.rows[i].file;
            r.channels = report.rows[i].channels;
            if (r.status.isEmpty())
                r.status = word (r.reference ? kReference : kAligned, english);
            report.rows[i] = r;
        }
        report.complete = rc == exitOk;
    }

    //--------------------------------------------------------------------------
    if (o.renderDir.isNotEmpty())
    {
        if (! caps::renderer || ! report.complete)
            missing.addIfNotAlreadyThere (caps::renderer ? "analysis" : "renderer");
        else
        {
            const juce::File dir = resolve (o.renderDir);
            juce::int64 end = 0;
            for (auto* t : tracks)
                end = std::max (end, HostMix::end (host.mixRegions (t)));
            RenderOptions ro;
            ro.blockSize = 512;
            const auto result = host.render (0.0, (double) end / rate, ro);
            juce::String why;
            for (int id : host.instances())
            {
                const auto it = result.outputs.find (id);
                auto* t = host.trackOf (id);
                if (it == result.outputs.end() || t == nullptr)
                    continue;
                const juce::String name = juce::File::createLegalFileName (
                    t->getName() != nullptr ? juce::String::fromUTF8 (t->getName()) : "track " + juce::String (id + 1));
                if (! AudioFiles::writeWav (dir.getChildFile (name + ".aligned.wav"), it->second, rate, true, why))
                    return fail (exitInput, why);
            }
            if (! AudioFiles::writeWav (dir.getChildFile ("aligned-sum.wav"), Host::alignedSum (result), rate, true, why))
                return fail (exitInput, why);
        }
    }

    if (o.savePath.isNotEmpty())
    {
        juce::String why;
        if (! host.session().save (resolve (o.savePath), why))
            return fail (exitInput, why);
        if (! o.quiet)
            out << "session saved to " << resolve (o.savePath).getFullPathName() << "\n";
    }

    for (const auto& m : missing)
        err << notAvailable (m) << "\n";
    if (! missing.isEmpty() && rc == exitOk)
        rc = exitNotAvailable;

    report.elapsedSeconds = (kplat::sys::nowMsHiRes() - t0) / 1000.0;
    if (! o.quiet)
        out << report.toTable();
    juce::String why;
    if (! report.writeJson (resolve (o.jsonPath), why))
        return fail (exitInput, why);
    if (! o.quiet)
        out << "report written to " << resolve (o.jsonPath).getFullPathName() << "\n";

    if (reportOut != nullptr)
        *reportOut = report;
    return rc;
}
} // namespace kplat::host
