#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace kplat::host
{
/** Exit codes of `kestrane-host`. */
enum ExitCode
{
    exitOk = 0,
    exitUsage = 1,
    exitInternal = 1, // a failure that is not the input's: out of memory, a fault of the host
    exitInput = 2,
    exitNotAvailable = 3,
    exitTimeout = 4,
    exitMismatch = 5
};

/** What the command line asked for. */
struct CliOptions
{
    enum class Command { version, help, info, align, demo, kit };

    Command command = Command::version;
    juce::StringArray files;

    // align
    bool settle = false;
    double timeoutSeconds = 600.0;
    juce::String jsonPath = "kestrane-report.json";
    juce::String renderDir;        // align: --render DIR
    juce::String hostMixPath;
    juce::String savePath;
    juce::String restorePath;
    juce::String pngPath;          // align: --png FILE, the window painted after the analysis

    // shared
    int threads = 0;               // 0: the machine's
    juce::String hostType;
    juce::String settingsDir;
    juce::String lang;             // "", "en" or "ru"
    bool quiet = false;

    // demo and kit
    juce::String outDir = "kestrane-demo";
    int mics = 7;
    double seconds = 24.0;
    juce::uint32 seed = 1;
    bool demoRender = false;
    // kit
    bool neutralNames = false;     // "Audio 1", "Audio 2", ... in place of the generated names
    bool noRoom = false;           // the kit without its Room microphone
    bool wide = false;             // the widened kit
};

/** Parses `kestrane-host` arguments (without the program name). */
class CommandLine
{
public:
    /** Fills `out`; false with a one-line reason when the arguments are wrong. */
    static bool parse (const juce::StringArray& args, CliOptions& out, juce::String& error);

    /** The usage text. */
    static juce::String usage();
};
} // namespace kplat::host
