#pragma once

#include "platform/host/DemoSession.h"

#include <juce_core/juce_core.h>

namespace kplat::host
{
/** The hard kit: real drum samples (Debian's hydrogen-drumkits) played by a drummer in a
    room and recorded by eight microphones as an engineer sets them up: Kick In inside the
    shell and Kick Out about 30 cm further off, Snare Top and Snare Bottom (wired inverted,
    under the drum), Hi-Hat, Tom, a coincident stereo "Overheads" pair above the snare and
    the hats (two capsules in one file, nearest the hats) and an omni Room. The
    close microphones are omnis or wide cardioids 5 to 40 cm from their drums and hear every
    other drum at its own distance; hats play every eighth over the kick and the snare, a
    crash opens every fourth bar. Each seed draws its own tempo, room, kit, positions,
    distances, patterns, converter latencies, noise, length and track order. The session is
    a DemoSession, so its files, its truth (each drum's arrival at each capsule) and its
    scoring are the demo's. The widened kit (Options::wide) draws harder sessions from the
    same rooms and groove. */
class HardKit
{
public:
    enum class Naming
    {
        generated, ///< "Kick In", "Kick Out", … "Overheads", "Room"
        neutral    ///< "Audio 1" … "Audio 8", as a recorder names its inputs
    };

    struct Options
    {
        juce::uint32 seed = 1;
        Naming naming = Naming::generated;
        /** 0: the seed's own length (12 to 30 s). */
        double seconds = 0.0;
        /** Without the Room: seven microphones, the overheads the only ones that stand back. */
        bool room = true;
        /** The folder of hydrogen's drum kits. */
        juce::File samples { kSamplesFolder };
        /** The widened kit: a spaced pair (50 to 80 cm, two seeds in three) or a coincident
            one, converter latencies of up to 64 samples on any microphone, close
            microphones from tight cardioids to omnis in an open room, four of hydrogen's
            kits, names as engineers write them (wideNames()); 12 s long unless `seconds`
            says otherwise, a longer take going on with the same groove. Its draws are its
            own: the classic kit of a seed stays as it was. */
        bool wide = false;
    };

    /** Where Debian's hydrogen-drumkits puts its kits. */
    static constexpr const char* kSamplesFolder = "/usr/share/hydrogen/data/drumkits";
    /** The seeds the bench runs (1 to kSeeds). */
    static constexpr int kSeeds = 12;
    /** The widened kit's seeds: 1 to kWideTuning choose the rules, the rest up to
        kWideSeeds only check them. */
    static constexpr int kWideSeeds = 48;
    static constexpr int kWideTuning = 24;
    /** The widened kit's own length, seconds. */
    static constexpr double kWideSeconds = 12.0;

    /** The session's options for DemoSession; false with a one-line reason when the kit's
        samples cannot be read. */
    static bool make (const Options& options, DemoSession::Options& out, juce::String& error);

    /** The microphone names as generated, in the line-up's fixed order (before the seed's
        track order shuffles them). */
    static juce::StringArray generatedNames();

    /** The names the widened kit gives each microphone of the line-up (in generatedNames()'
        order), the classic name first; one is drawn per seed. Each reads as the classic
        name does to the plug-in's name rules. */
    static std::vector<juce::StringArray> wideNames();
};
} // namespace kplat::host
