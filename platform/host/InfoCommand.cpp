/*
 * Resolves each given name to a file or to the audio files of a folder, probes them one after
 * another and prints a line for each that can be read. Failures go to the error stream and set the
 * exit code, but do not stop the listing.
 */
#include "platform/host/InfoCommand.h"

#include "platform/host/AudioFiles.h"
#include "platform/host/CommandLine.h"

namespace kplat::host
{
int InfoCommand::run (const juce::StringArray& files, std::ostream& out, std::ostream& err)
{
    int rc = exitOk;
    auto bad = [&] (const juce::String& why) {
        err << "kestrane-host: " << why << "\n";
        // Nothing sets the code back, so one failure decides the result even if later files are
        // fine.
        rc = exitInput;
    };

    // A folder stands for its audio files; a bad file is named and the others still listed.
    for (const auto& name : files)
    {
        const juce::File given = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        // Runs parallel to targets: entry i is the label for file i, so both must be filled in the
        // same order.
        juce::StringArray shown;
        juce::Array<juce::File> targets;
        if (given.isDirectory())
        {
            targets = AudioFiles::inFolder (given);
            if (targets.isEmpty())
                bad ("the folder '" + given.getFullPathName() + "' holds no WAV or AIFF file");
            for (const auto& f : targets)
                shown.add (juce::File::addTrailingSeparator (name) + f.getFileName());
        }
        else
        {
            targets.add (given);
            shown.add (name);
        }

        for (int i = 0; i < targets.size(); ++i)
        {
            LoadedAudio a;
            juce::int64 length = 0;
            juce::String error;
            if (! AudioFiles::probe (targets[i], a, length, error))
            {
                bad (error);
                continue;
            }
            const int ch = a.samples.getNumChannels();
            // For example, 66150 samples at 44100 Hz print as 1.500 s.
            out << shown[i] << ": " << ch << (ch == 1 ? " channel, " : " channels, ")
                << AudioFiles::rateText (a.sampleRate) << " Hz, " << length << " samples ("
                << juce::String (length / a.sampleRate, 3) << " s), " << a.formatName << " "
                << a.bitsPerSample << "-bit" << (a.floatingPoint ? " float" : "") << "\n";
        }
    }
    return rc;
}
} // namespace kplat::host
