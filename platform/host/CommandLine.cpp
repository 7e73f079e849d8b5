/*
 * Turns the argument list into a CliOptions. The first word picks the command; the rest are files
 * or options, looked up in a table that says which commands accept an option and whether it
 * carries a value. For each option parse finds the table entry and the value, and apply checks and
 * stores it; defaults for the kit and the rules about files follow once the loop is done. The
 * first problem ends parsing with a message, and out may then be partly filled. The usage text is
 * written by hand and has to be kept in step with the table.
 */
#include "platform/host/CommandLine.h"

#include "platform/sys/HostType.h"

#include <cmath>

namespace kplat::host
{
namespace
{
    // Accepts plain digits, with blanks around them trimmed, so signs, hex and fractions fail. The
    // cap of 12 digits keeps the conversion far from 64-bit overflow before the range is tested.
    // out can be written even on failure: "300" against 1 to 256 stores 300 and returns false.
    bool parseInt (const juce::String& text, juce::int64 low, juce::int64 high, juce::int64& out)
    {
        const juce::String t = text.trim();
        if (t.isEmpty() || ! t.containsOnly ("0123456789") || t.length() > 12)
            return false;
        out = t.getLargeIntValue();
        return out >= low && out <= high;
    }

    bool parseNumber (const juce::String& text, double low, double high, double& out)
    {
        const juce::String t = text.trim();
        // The first and the last dot must be the same one, which also holds when there is none
        // (both -1). "1.5" passes; "1.2.3", "-1" and "1e3" do not.
        if (t.isEmpty() || ! t.containsOnly ("0123456789.") || t.indexOfChar ('.') != t.lastIndexOfChar ('.'))
            return false;
        out = t.getDoubleValue();
        return std::isfinite (out) && out >= low && out <= high;
    }

    // A flag is refused when written with "=", and a value option is refused without a non-empty
    // value.
    enum class Kind { flag, value };

    // The three booleans say which commands accept the option; for any other command parse reports
    // it as unknown.
    struct Spec
    {
        const char* name;
        Kind kind;
        bool align;
        bool demo;
        bool kit;
    };

    // Each name here needs a branch in apply. Without one the option would be accepted and have no
    // effect, because apply returns true for names it does not know.
    constexpr Spec kSpecs[] = {
        { "--settle", Kind::flag, true, true, true },
        { "--timeout", Kind::value, true, true, true },
        { "--json", Kind::value, true, false, false },
        { "--render", Kind::value, true, false, false }, // demo takes --render as a flag, below
        { "--host-mix", Kind::value, true, false, false },
        { "--save", Kind::value, true, false, false },
        { "--restore", Kind::value, true, false, false },
        { "--png", Kind::value, true, false, false },
        { "--threads", Kind::value, true, true, true },
        { "--host-type", Kind::value, true, true, true },
        { "--settings", Kind::value, true, true, true },
        { "--lang", Kind::value, true, true, true },
        { "--quiet", Kind::flag, true, true, true },
        { "--out", Kind::value, false, true, true },
        { "--mics", Kind::value, false, true, false },
        { "--seconds", Kind::value, false, true, true },
        { "--seed", Kind::value, false, true, true },
        { "--neutral", Kind::flag, false, false, true },
        { "--no-room", Kind::flag, false, false, true },
        { "--wide", Kind::flag, false, false, true },
    };

    // Expects a name that parse has already matched for the current command, and an empty value
    // for flags. o.command must be set beforehand, since the meaning of --render depends on it.
    bool apply (CliOptions& o, const juce::String& name, const juce::String& value, juce::String& error)
    {
        juce::int64 i = 0;
        double d = 0.0;
        // Returns false itself, so a branch can set the message and leave in one statement.
        auto bad = [&] (const char* what) {
            error = "bad value '" + value + "' for " + name + " (" + what + ")";
            return false;
        };

        if (name == "--settle") o.settle = true;
        else if (name == "--neutral") o.neutralNames = true;
        else if (name == "--no-room") o.noRoom = true;
        else if (name == "--wide") o.wide = true;
        else if (name == "--quiet") o.quiet = true;
        else if (name == "--timeout")
        {
            if (! parseNumber (value, 1.0, 86400.0, d)) return bad ("seconds, 1 to 86400");
            o.timeoutSeconds = d;
        }
        else if (name == "--json") o.jsonPath = value;
        else if (name == "--render")
        {
            // For demo and kit this is a bare switch and value is empty; for align it is the
            // folder to render into.
            if (o.command == CliOptions::Command::demo || o.command == CliOptions::Command::kit) o.demoRender = true;
            else o.renderDir = value;
        }
        else if (name == "--host-mix") o.hostMixPath = value;
        else if (name == "--save") o.savePath = value;
        else if (name == "--restore") o.restorePath = value;
        else if (name == "--png") o.pngPath = value;
        else if (name == "--threads")
        {
            if (! parseInt (value, 1, 256, i)) return bad ("1 to 256");
            o.threads = (int) i;
        }
        else if (name == "--host-type")
        {
            // The lookup serves here as a check; what is stored is the name as typed.
            if (! kplat::sys::hostTypeFromName (value)) return bad ("a host name such as Reaper, samplitude, logic, live, cubase");
            o.hostType = value;
        }
        else if (name == "--settings") o.settingsDir = value;
        else if (name == "--lang")
        {
            if (value != "en" && value != "ru") return bad ("en or ru");
            o.lang = value;
        }
        else if (name == "--out") o.outDir = value;
        else if (name == "--mics")
        {
            if (! parseInt (value, 1, 7, i)) return bad ("1 to 7");
            o.mics = (int) i;
        }
        else if (name == "--seconds")
        {
            if (! parseNumber (value, 1.0, 600.0, d)) return bad ("1 to 600");
            o.seconds = d;
        }
        else if (name == "--seed")
        {
            // The upper bound is the largest 32-bit value, so the cast below loses nothing;
            // 4294967296 would wrap to 0 and is refused.
            if (! parseInt (value, 0, 0xffffffffLL, i)) return bad ("0 to 4294967295");
            o.seed = (juce::uint32) i;
        }
        return true;
    }
} // namespace

bool CommandLine::parse (const juce::StringArray& args, CliOptions& out, juce::String& error)
{
    // Starts from the defaults, so nothing from an earlier parse into the same object survives.
    out = CliOptions();
    if (args.isEmpty())
        return true;

    const juce::String cmd = args[0];
    using C = CliOptions::Command;
    if (cmd == "version" || cmd == "--version") out.command = C::version;
    else if (cmd == "help" || cmd == "--help" || cmd == "-h") out.command = C::help;
    else if (cmd == "info") out.command = C::info;
    else if (cmd == "align") out.command = C::align;
    else if (cmd == "demo") out.command = C::demo;
    else if (cmd == "kit") out.command = C::kit;
    else
    {
        error = "unknown command '" + cmd + "'";
        return false;
    }

    const bool isAlign = out.command == C::align;
    const bool isKit = out.command == C::kit;
    // True for the kit as well, so the two share the rules on --render and on files; where they
    // differ, isKit has to be tested first.
    const bool isDemo = out.command == C::demo || isKit;
    bool optionsEnded = false;
    for (int k = 1; k < args.size(); ++k)
    {
        const juce::String a = args[k];
        // Two dashes make an option; a word with a single dash counts as a file. After a bare "--"
        // everything is a file, so "align -- --odd.wav" takes "--odd.wav" as one.
        if (optionsEnded || ! a.startsWith ("--"))
        {
            out.files.add (a);
            continue;
        }
        if (a == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Split at the first "=" so that a value may contain more of them: "--json=a=b.json" gives
        // the name "--json" and the value "a=b.json".
        const juce::String name = a.upToFirstOccurrenceOf ("=", false, false);
        const bool inlineValue = a.containsChar ('=');
        const Spec* spec = nullptr;
        // Asks for the right name and the right command together. "--mics 5" matches under demo,
        // but under kit its entry says false, spec stays null and the option is reported as
        // unknown.
        for (const Spec& s : kSpecs)
            if (name == s.name && ((isAlign && s.align) || (isKit ? s.kit : isDemo && s.demo)))
                spec = &s;
        if (spec == nullptr && isDemo && name == "--render")
        {
            // The table's own --render entry takes a value and is for align, so demo and kit get
            // this flag version. It is static because spec still points to it after the block
            // ends.
            static constexpr Spec demoRender { "--render", Kind::flag, false, true, true };
            spec = &demoRender;
        }
        if (spec == nullptr)
        {
            error = "unknown option '" + name + "' for " + cmd;
            return false;
        }

        juce::String value;
        if (spec->kind == Kind::value)
        {
            // Both "--json=x" and "--json x" work. In the second form the next argument is taken
            // whatever it looks like, and advancing k keeps the loop from treating it as a file.
            if (inlineValue)
                value = a.fromFirstOccurrenceOf ("=", false, false);
            else if (k + 1 < args.size())
                value = args[++k];
            else
            {
                error = "option " + name + " needs a value";
                return false;
            }
            // Catches "--json=" as well as an empty argument after the name.
            if (value.isEmpty())
            {
                error = "option " + name + " needs a value";
                return false;
            }
        }
        else if (inlineValue)
        {
            error = "option " + name + " takes no value";
            return false;
        }

        if (! apply (out, name, value, error))
            return false;
    }

    // The kit's own folder, and its seed's own length unless one is asked for.
    const auto given = [&args] (const char* option) {
        // Looks through the raw arguments instead of comparing with the defaults, so that asking
        // for exactly the default value still counts as asking. Both ways of writing a value are
        // recognised.
        for (const auto& a : args)
            if (a == option || a.startsWith (juce::String (option) + "="))
                return true;
        return false;
    };
    if (isKit && ! given ("--out"))
        out.outDir = "kestrane-kit";
    // Zero lies outside the 1 to 600 that --seconds accepts, so it cannot be confused with a
    // length the user gave.
    if (isKit && ! given ("--seconds"))
        out.seconds = 0.0;

    // A restored session lets align run without files, though files given along with --restore are
    // not refused here.
    if ((out.command == C::info || (isAlign && out.restorePath.isEmpty())) && out.files.isEmpty())
    {
        error = cmd + " needs at least one FILE";
        return false;
    }
    // Stray words were collected as files in the loop, so "demo foo" ends here with foo named in
    // the message.
    if (isDemo && ! out.files.isEmpty())
    {
        error = cmd + " takes no FILE arguments ('" + out.files[0] + "')";
        return false;
    }
    // Options never get this far for these two commands, since no table entry matches them; this
    // refuses plain words, and a bare "--".
    if ((out.command == C::version || out.command == C::help) && args.size() > 1)
    {
        error = cmd + " takes no arguments";
        return false;
    }
    return true;
}

juce::String CommandLine::usage()
{
    // One literal, printed as it stands. The ranges and defaults in it are typed text, not read
    // from CliOptions or the table, so a change there has to be repeated here.
    return "usage: kestrane-host [version | help]\n"
           "       kestrane-host info FILE...\n"
           "       kestrane-host align [options] FILE...\n"
           "       kestrane-host align [options] --restore SESSION\n"
           "       kestrane-host demo [--out DIR] [--mics 7] [--seconds 24] [--seed 1] [--render] [options]\n"
           "       kestrane-host kit [--wide] [--out DIR] [--seconds S] [--seed 1] [--neutral] [--no-room] [--render] [options]\n"
           "\n"
           "info     lists channels, sample rate and length of WAV/AIFF files; a FILE\n"
           "         that is a folder stands for its WAV/AIFF files, and each unusable\n"
           "         file is named while the others are still listed\n"
           "align    loads one track per file, analyses them like a DAW with the plug-in\n"
           "         on every track, prints the alignment and writes a JSON report; each\n"
           "         unusable file is named and nothing is aligned until all are usable\n"
           "demo     writes a synthetic drum recording with known delays, aligns it\n"
           "         and compares what was found with the truth\n"
           "kit      the same with the hard kit: real drum samples (hydrogen-drumkits),\n"
           "         eight microphones with bleed; --neutral names them Audio 1, 2, ...,\n"
           "         --no-room leaves the Room out; --wide builds the widened kit (spaced\n"
           "         or coincident overheads, latencies on any microphone, tight cardioids\n"
           "         to omnis, four kits, names as engineers write them; 12 s unless\n"
           "         --seconds says otherwise)\n"
           "\n"
           "align options:\n"
           "  --json PATH          report file (default kestrane-report.json)\n"
           "  --render DIR         render the aligned tracks offline into DIR\n"
           "  --host-mix PATH      write the unaligned mix of all tracks\n"
           "  --save SESSION       save files, IDs, document archive and plug-in state\n"
           "  --restore SESSION    restore a saved session before analysing\n"
           "  --png FILE           paint the plug-in's window after the analysis into FILE\n"
           "  --settle             wait out the settle delay as a DAW would\n"
           "  --timeout SECONDS    give up after this long (default 600)\n"
           "options for align, demo and kit:\n"
           "  --threads N          hardware threads the plug-in may assume\n"
           "  --host-type NAME     host the plug-in believes it runs in\n"
           "  --settings DIR       configuration folder (the plug-in's files go to DIR/kestrane)\n"
           "  --lang en|ru         language of the status texts\n"
           "  --quiet              no progress output\n"
           "\n"
           "exit codes: 0 ok, 1 usage or internal error, 2 input error, 3 feature not\n"
           "            available in this build, 4 time-out, 5 demo result off the truth\n";
}
} // namespace kplat::host
