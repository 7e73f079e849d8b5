#include "platform/host/InfoCommand.h"

#include "platform/host/AudioFiles.h"
#include "platform/host/CommandLine.h"

#include <cmath>

namespace kplat::host
{
namespace
{
    juce::String rateText (double rate)
    {
        // Whole rates print without decimals, odd ones with three.
        const double whole = std::round (rate);
        return std::abs (rate - whole) < 1.0e-9 ? juce::String ((juce::int64) whole) : juce::String (rate, 3);
    }
} // namespace

int InfoCommand::run (const juce::StringArray& files, std::ostream& out, std::ostream& err)
{
    int rc = exitOk;
    for (const auto& name : files)
    {
        const juce::File f = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        LoadedAudio a;
        juce::int64 length = 0;
        juce::String error;
        if (! AudioFiles::probe (f, a, length, error))
        {
            err << "kestrane-host: " << error << "\n";
            rc = exitInput;
            continue;
        }
        const int ch = a.samples.getNumChannels();
        out << name << ": " << ch << (ch == 1 ? " channel, " : " channels, ")
            << rateText (a.sampleRate) << " Hz, " << length << " samples ("
            << juce::String (length / a.sampleRate, 3) << " s), " << a.formatName << " "
            << a.bitsPerSample << "-bit" << (a.floatingPoint ? " float" : "") << "\n";
    }
    return rc;
}
} // namespace kplat::host
