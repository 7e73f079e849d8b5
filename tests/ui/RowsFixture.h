#pragma once

// Made-up track lists for the window's rows, layout and handlers, and the
// window they are shown in.
#include "tests/ui/WindowFixture.h"

#include <string>
#include <vector>

namespace ksmtest::rows
{
/** A window on the host's document with the analysis its opening asked for
    taken back, so that only the test changes what it shows. */
struct ListWindow : window::HostWindow
{
    explicit ListWindow (int tracks = 3, int objectsPerTrack = 1, int channels = 1);

    /** The engine's record of object `o` of track t; stateLock held by the caller. */
    ksm::AlignmentEngine::Source& object (size_t t, int o);
    /** Object `o` of track t (its playback region). */
    ksm::ARAPlaybackRegion* regionOf (size_t t, int o) const;

    /** Hands a list to the row rebuild and update, as a snapshot would. */
    void show (ksm::TrackList list, bool flat = false);

    ksm::KestraneEditor& w;
};

/** A made-up object (playback region) of made-up track k. */
inline ksm::ARAPlaybackRegion* region (std::uintptr_t k, int o)
{
    return reinterpret_cast<ksm::ARAPlaybackRegion*> ((k << 20) + 16 * (std::uintptr_t) (o + 1));
}

/** A decided track of a list of `shown` tracks: key k, `objects` objects of
    1 s one after another (two channels each when stereo), no group. */
ksm::TrackList::value_type decided (std::uintptr_t k, const char* name, int objects = 1, bool stereo = false, int shown = 3);

/** Puts a decided track into display group g, as its reference or a member. */
void inGroup (ksm::TrackState& t, int g, bool reference);

/** The window's rows of one kind, in list order. */
template <typename Row>
std::vector<Row*> rowsOf (ksm::KestraneEditor& w)
{
    std::vector<Row*> out;
    for (auto* r : w.rows)
        if (auto* row = dynamic_cast<Row*> (r))
            out.push_back (row);
    return out;
}

/** The rows' kinds in list order: T track, L left/right, 0..3 graph rows, O object strip. */
std::string kinds (ksm::KestraneEditor& w);

/** The single-line width of a text in a font, rounded up, as the layout measures it. */
int textWidth (const juce::Font& f, const juce::String& s);
} // namespace ksmtest::rows
