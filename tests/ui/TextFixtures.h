#pragma once

#include "engine/TrackState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace ksmtest::ui
{
/** Chooses the UI language for a scope. */
struct Language
{
    explicit Language (bool english);
    ~Language();
    bool before;
};

/** Makes the host seam report `type` (nullopt: the framework's own answer)
    and forgets the detected host name, for a scope. */
struct ScopedHost
{
    explicit ScopedHost (std::optional<juce::PluginHostType::HostType> type);
    ~ScopedHost();
};

/** A UTF-8 text as a String. */
juce::String u8 (const char* text);

/** Whether the text holds a Cyrillic letter. */
bool hasCyrillic (const juce::String& s);

/** An object row on the timeline, analysed, one second long by default. */
ksm::ObjectInfo object (const char* name, double start, double length = 1.0, int channels = 1);

/** Four tracks' worth of situations on one recording of a small band: the
    guitar aligned 12 samples behind its group's reference "Kick In", with two
    measured objects. */
ksm::TrackState alignedMember();

/** The group's reference track. */
ksm::TrackState groupReference();

/** A stereo overhead pair standing alone with its channels aligned. */
ksm::TrackState loneStereo();

/** A mono track outside every group whose closest partner "Snare" is similar
    by `similarity` with peak sharpness `sharpness`. */
ksm::TrackState notGrouped (double similarity, double sharpness);

/** Every fixture above, and a few more states of the analysis. */
std::vector<ksm::TrackState> allFixtures();
} // namespace ksmtest::ui
