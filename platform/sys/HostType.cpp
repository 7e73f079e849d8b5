/*
 * Decides which host the code takes itself to be running in, and translates between host types and
 * names. The type is worked out afresh on each request, from three sources in falling priority: an
 * override held in an atomic, an environment variable, and the framework's detection. Names given
 * as text are reduced to a bare key and looked up in two tables, short words first and full
 * descriptions second. The yes-or-no shortcuts all go through the same request, so an override or
 * the variable steers them too.
 */
#include "platform/sys/HostType.h"

#include <atomic>
#include <cstdlib>

namespace kplat::sys
{
namespace
{
    using HT = juce::PluginHostType;

    // One table row. The same type may stand in several rows, as the generic Ableton type does
    // among the short names; a lookup returns the first row that matches.
    struct Named
    {
        HT::HostType type;
        const char* description;
    };

    // The framework's own descriptions; JUCE 7 on Linux detects few of these
    // hosts itself, so the seam needs them for overrides.
    const Named kHosts[] = {
        { HT::AbletonLive6, "Ableton Live 6" },
        { HT::AbletonLive7, "Ableton Live 7" },
        { HT::AbletonLive8, "Ableton Live 8" },
        { HT::AbletonLive9, "Ableton Live 9" },
        { HT::AbletonLive10, "Ableton Live 10" },
        { HT::AbletonLive11, "Ableton Live 11" },
        { HT::AbletonLiveGeneric, "Ableton Live" },
        { HT::AdobeAudition, "Adobe Audition" },
        { HT::AdobePremierePro, "Adobe Premiere" },
        { HT::AppleGarageBand, "Apple GarageBand" },
        { HT::AppleInfoHelper, "com.apple.audio.InfoHelper" },
        { HT::AppleLogic, "Apple Logic" },
        { HT::AppleMainStage, "Apple MainStage" },
        { HT::Ardour, "Ardour" },
        { HT::AULab, "AU Lab" },
        { HT::AUVal, "auval" },
        { HT::AvidProTools, "ProTools" },
        { HT::BitwigStudio, "Bitwig Studio" },
        { HT::CakewalkSonar8, "Cakewalk Sonar 8" },
        { HT::CakewalkSonarGeneric, "Cakewalk Sonar" },
        { HT::CakewalkByBandlab, "Cakewalk by Bandlab" },
        { HT::DaVinciResolve, "DaVinci Resolve" },
        { HT::DigitalPerformer, "DigitalPerformer" },
        { HT::FinalCut, "Final Cut" },
        { HT::FruityLoops, "FruityLoops" },
        { HT::JUCEPluginHost, "JUCE AudioPluginHost" },
        { HT::MagixSamplitude, "Magix Samplitude" },
        { HT::MagixSequoia, "Magix Sequoia" },
        { HT::pluginval, "pluginval" },
        { HT::MergingPyramix, "Pyramix" },
        { HT::MuseReceptorGeneric, "Muse Receptor" },
        { HT::Reaper, "Reaper" },
        { HT::Reason, "Reason" },
        { HT::Renoise, "Renoise" },
        { HT::SADiE, "SADiE" },
        { HT::SteinbergCubase4, "Steinberg Cubase 4" },
        { HT::SteinbergCubase5, "Steinberg Cubase 5" },
        { HT::SteinbergCubase5Bridged, "Steinberg Cubase 5 Bridged" },
        { HT::SteinbergCubase6, "Steinberg Cubase 6" },
        { HT::SteinbergCubase7, "Steinberg Cubase 7" },
        { HT::SteinbergCubase8, "Steinberg Cubase 8" },
        { HT::SteinbergCubase8_5, "Steinberg Cubase 8.5" },
        { HT::SteinbergCubase9, "Steinberg Cubase 9" },
        { HT::SteinbergCubase9_5, "Steinberg Cubase 9.5" },
        { HT::SteinbergCubase10, "Steinberg Cubase 10" },
        { HT::SteinbergCubase10_5, "Steinberg Cubase 10.5" },
        { HT::SteinbergCubaseGeneric, "Steinberg Cubase" },
        { HT::SteinbergNuendo3, "Steinberg Nuendo 3" },
        { HT::SteinbergNuendo4, "Steinberg Nuendo 4" },
        { HT::SteinbergNuendo5, "Steinberg Nuendo 5" },
        { HT::SteinbergNuendoGeneric, "Steinberg Nuendo" },
        { HT::SteinbergWavelab5, "Steinberg Wavelab 5" },
        { HT::SteinbergWavelab6, "Steinberg Wavelab 6" },
        { HT::SteinbergWavelab7, "Steinberg Wavelab 7" },
        { HT::SteinbergWavelab8, "Steinberg Wavelab 8" },
        { HT::SteinbergWavelabGeneric, "Steinberg Wavelab" },
        { HT::SteinbergTestHost, "Steinberg TestHost" },
        { HT::StudioOne, "Studio One" },
        { HT::Tracktion3, "Tracktion 3" },
        { HT::TracktionGeneric, "Tracktion" },
        { HT::TracktionWaveform, "Tracktion Waveform" },
        { HT::VBVSTScanner, "VBVSTScanner" },
        { HT::ViennaEnsemblePro, "Vienna Ensemble Pro" },
        { HT::WaveBurner, "WaveBurner" },
    };

    // These words are compared with the squeezed key as they stand, so an entry must be lower case
    // and free of spaces, tabs, hyphens and underscores, or it can't match.
    const Named kShortNames[] = {
        { HT::MagixSamplitude, "samplitude" },
        { HT::Reaper, "reaper" },
        { HT::AppleLogic, "logic" },
        { HT::AbletonLiveGeneric, "live" },
        { HT::AbletonLiveGeneric, "ableton" },
        { HT::AvidProTools, "protools" },
        { HT::SteinbergCubaseGeneric, "cubase" },
        { HT::SteinbergNuendoGeneric, "nuendo" },
        { HT::StudioOne, "studioone" },
        { HT::BitwigStudio, "bitwig" },
        { HT::MagixSequoia, "sequoia" },
        { HT::UnknownHost, "unknown" },
    };

    // Lies outside the framework's host types, which start at 0 with UnknownHost, so even
    // UnknownHost can be set as an override.
    constexpr int kNoOverride = -1;
    // Atomic, so that one thread may set the override while another asks for the host type,
    // without a lock.
    std::atomic<int> overrideType { kNoOverride };

    // Makes spelling variants equal: "Pro Tools", "pro-tools" and "PROTOOLS" all become
    // "protools". A dot is kept, so "Cubase 8.5" and "Cubase 85" stay different.
    juce::String squeezed (const juce::String& s)
    {
        return s.removeCharacters (" \t-_").toLowerCase();
    }
} // namespace

std::optional<HT::HostType> hostTypeFromName (const juce::String& name)
{
    const auto key = squeezed (name);
    // A name made only of separators ends up empty here as well and stands for no host.
    if (key.isEmpty())
        return std::nullopt;
    for (const auto& n : kShortNames)
        if (key == n.description)
            return n.type;
    // The whole key must match, not a part of it: "Steinberg Cubase 9" is found here, while
    // "Cubase 9" becomes "cubase9", matches neither table and gives nullopt.
    for (const auto& n : kHosts)
        if (key == squeezed (n.description))
            return n.type;
    return std::nullopt;
}

HT::HostType hostType()
{
    if (const int t = overrideType.load(); t != kNoOverride)
        return static_cast<HT::HostType> (t);
    // A value that names no host is passed over and detection decides, whereas the word "unknown"
    // is a match and returns UnknownHost.
    if (const char* env = std::getenv ("KESTRANE_HOST_TYPE"))
        if (auto t = hostTypeFromName (juce::String::fromUTF8 (env)))
            return *t;
    return HT().type;
}

juce::String describeHostType (HT::HostType type)
{
    for (const auto& n : kHosts)
        if (n.type == type)
            return n.description;
    // Reached by UnknownHost, which has no row in kHosts, and by any other type the table lacks.
    return "Unknown";
}

juce::String hostDescription() { return describeHostType (hostType()); }

void setHostTypeOverride (std::optional<HT::HostType> type)
{
    // An empty optional stores the marker, which hands the decision back to the variable and the
    // detection.
    overrideType = type ? static_cast<int> (*type) : kNoOverride;
}

// These five match a single type each, so Sequoia does not count as Samplitude, nor GarageBand or
// MainStage as Logic.
bool isReaper()      { return hostType() == HT::Reaper; }
bool isSamplitude()  { return hostType() == HT::MagixSamplitude; }
bool isLogic()       { return hostType() == HT::AppleLogic; }
bool isProTools()    { return hostType() == HT::AvidProTools; }
bool isStudioOne()   { return hostType() == HT::StudioOne; }

bool isAbletonLive()
{
    // Read once, so both comparisons see the same type even if the override changes in between.
    // The range relies on the framework listing the Live versions in one run that ends with the
    // generic type.
    const auto t = hostType();
    return t >= HT::AbletonLive6 && t <= HT::AbletonLiveGeneric;
}

bool isCubase()
{
    // The same kind of range, from Cubase 4 to the generic type; it takes in the bridged Cubase 5
    // and leaves Nuendo out.
    const auto t = hostType();
    return t >= HT::SteinbergCubase4 && t <= HT::SteinbergCubaseGeneric;
}
} // namespace kplat::sys
