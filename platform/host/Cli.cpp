/*
 * Runs one command of the program and turns its outcome into an exit code. The public run is a
 * barrier that catches exceptions around runCommand, which parses the arguments, puts the
 * process-wide settings in place, starts language and logging, and then hands over to the chosen
 * command. That order matters, because settings made through the environment do not reach code
 * that has already read them.
 */
#include "platform/host/Cli.h"

#include "platform/host/AlignCommand.h"
#include "platform/host/CommandLine.h"
#include "platform/host/DemoCommand.h"
#include "platform/host/InfoCommand.h"
#include "platform/sys/Seams.h"
#include "base/BuildInfo.h"
#include "base/Language.h"
#include "base/Log.h"
#include "base/SettingsFiles.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <exception>
#include <new>

namespace kplat::host
{
void Cli::printVersion (std::ostream& out)
{
    out << "Kestrane stand-in host\n"
        << "build:           " << ksm::kBuildTag << "\n"
        << "settings folder: " << ksm::settingsFolder().getFullPathName() << "\n"
        << "UI language:     " << (ksm::gEnglish ? "en" : "ru") << "\n";
}

int Cli::run (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    // The commands report the input they cannot use themselves (exit 2);
    // whatever still escapes gets one line instead of an abort.
    try
    {
        return runCommand (args, out, err);
    }
    catch (const std::bad_alloc&)
    {
        // This handler stands before the one for std::exception, its base class, which would
        // otherwise catch it. It writes a plain literal, so no string is built while memory is
        // short.
        err << "kestrane-host: out of memory\n";
    }
    catch (const std::exception& e)
    {
        // Line breaks in the message become spaces, one for one, to keep the report on a single
        // line.
        err << "kestrane-host: internal error: " << juce::String (e.what()).replaceCharacters ("\r\n", "  ") << "\n";
    }
    catch (...)
    {
        err << "kestrane-host: internal error\n";
    }
    return exitInternal;
}

int Cli::runCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    CliOptions o;
    juce::String error;
    if (! CommandLine::parse (args, o, error))
    {
        // A parse error returns before the environment, the language or the log is touched.
        err << "kestrane-host: " << error << "\n\n" << CommandLine::usage();
        return exitUsage;
    }

    // What the options change must be in place before the plug-in reads it.
    if (o.settingsDir.isNotEmpty())
    {
        // A relative folder is resolved against the current directory; an absolute path is taken
        // as it is.
        const juce::File dir = juce::File::getCurrentWorkingDirectory().getChildFile (o.settingsDir);
        setenv ("XDG_CONFIG_HOME", dir.getFullPathName().toRawUTF8(), 1);
    }
    if (o.threads > 0)
    {
        // The count goes out two ways, as an environment variable and through the sys layer, and
        // both must carry the same number.
        setenv ("KESTRANE_THREADS", juce::String (o.threads).toRawUTF8(), 1);
        kplat::sys::setHardwareThreads (o.threads);
    }

    ksm::initLanguage();
    ksm::log (juce::String ("kestrane-host: started, build ") + ksm::kBuildTag);

    switch (o.command)
    {
        case CliOptions::Command::version:
            printVersion (out);
            return exitOk;
        case CliOptions::Command::help:
            out << CommandLine::usage();
            return exitOk;
        case CliOptions::Command::info:
            return InfoCommand::run (o.files, out, err);
        case CliOptions::Command::align:
        {
            // JUCE's message manager exists for as long as this object does, so it must outlive
            // the whole command. The commands above run without it.
            juce::ScopedJuceInitialiser_GUI gui;
            return AlignCommand::run (o, out, err);
        }
        case CliOptions::Command::demo:
        case CliOptions::Command::kit:
        {
            juce::ScopedJuceInitialiser_GUI gui;
            return DemoCommand::run (o, out, err);
        }
    }
    // Reached just when the command holds a value that has no case above; a new command needs its
    // own case.
    return exitUsage;
}
} // namespace kplat::host
