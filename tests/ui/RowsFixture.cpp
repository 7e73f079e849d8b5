/*
 * Builds the windows and hand-made track lists that the row tests work on. A ListWindow opens a
 * window on the test host and withdraws its pending request; show() then pushes lists made by
 * decided() and inGroup() through the row rebuild, and kinds() reads the resulting rows back as a
 * string.
 */
#include "tests/ui/RowsFixture.h"

#include "platform/ara/Model.h"

#include <cmath>

namespace ksmtest::rows
{
ListWindow::ListWindow (int tracks, int objectsPerTrack, int channels)
    : HostWindow (tracks, objectsPerTrack, 0.25, channels), w (open())
{
    cancelRequest();
}

ksm::ARAPlaybackRegion* ListWindow::regionOf (size_t t, int o) const { return this->tracks[t]->getPlaybackRegions()[(size_t) o]; }

ksm::AlignmentEngine::Source& ListWindow::object (size_t t, int o) { return engine().objects.at (regionOf (t, o)); }

void ListWindow::show (ksm::TrackList list, bool flat)
{
    w.flatList = flat;
    w.updateRows (list);
}

ksm::TrackList::value_type decided (std::uintptr_t k, const char* name, int objects, bool stereo, int shown)
{
    auto e = window::entry (k, (int) k, name);
    auto& t = e.second;
    t.araResult = true;
    t.trackCount = shown;
    t.objectCount = objects;
    t.stereoCount = stereo ? objects : 0;
    for (int o = 0; o < objects; ++o)
    {
        ksm::ObjectInfo info;
        info.name = juce::String (name) + " " + juce::String (o + 1);
        // A made-up address: it may be compared or used as a key, but never dereferenced.
        info.region = region (k, o);
        // Object o starts at second o and lasts one second, so three objects cover 0 to 3 s
        // without a gap.
        info.start = o;
        info.length = 1.0;
        info.channels = stereo ? 2 : 1;
        t.rows.push_back (info);
    }
    return e;
}

void inGroup (ksm::TrackState& t, int g, bool reference)
{
    t.alignment.group = g;
    t.alignment.grouped = true;
    t.alignment.isReference = reference;
}

std::string kinds (ksm::KestraneEditor& w)
{
    std::string out;
    for (auto* r : w.rows)
    {
        // For graph rows lrMode adds 1 and dynamicsMode adds 2, so a row with both set reads '3'.
        if (dynamic_cast<ksm::TrackRow*> (r) != nullptr)
            out += "T";
        else if (dynamic_cast<ksm::LRRow*> (r) != nullptr)
            out += "L";
        else if (auto* spec = dynamic_cast<ksm::SpecRow*> (r))
            out += (char) ('0' + (spec->lrMode ? 1 : 0) + (spec->dynamicsMode ? 2 : 0));
        else if (dynamic_cast<ksm::ObjectStrip*> (r) != nullptr)
            out += "O";
        else
            out += "?";
    }
    return out;
}

int textWidth (const juce::Font& f, const juce::String& s) { return (int) std::ceil (f.getStringWidthFloat (s)); }
} // namespace ksmtest::rows
