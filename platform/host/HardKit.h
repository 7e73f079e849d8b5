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
    scoring are the demo's. */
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
    };

    /** Where Debian's hydrogen-drumkits puts its kits. */
    static constexpr const char* kSamplesFolder = "/usr/share/hydrogen/data/drumkits";
    /** The seeds the bench runs (1 to kSeeds). */
    static constexpr int kSeeds = 12;

    /** The session's options for DemoSession; false with a one-line reason when the kit's
        samples cannot be read. */
    static bool make (const Options& options, DemoSession::Options& out, juce::String& error);

    /** The microphone names as generated, in the line-up's fixed order (before the seed's
        track order shuffles them). */
    static juce::StringArray generatedNames();
};
} // namespace kplat::host
