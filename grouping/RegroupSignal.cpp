// Tracks that hold nothing to align by: a file of digital silence (a microphone never
// armed), or one whose sound no other track shares (noise only, another recording). Such
// a track measures as unrelated to everything; grouped automatically it would form a group
// of one and read as that group's healthy reference. It is set apart instead, is never a
// reference, and its state says why, for the window and the reports.
#include "grouping/RegroupRun.h"

#include "grouping/GroupTracks.h"

#include <algorithm>
#include <map>
#include <set>

namespace ksm
{
namespace
{
    bool goodEnvelope (const RobustResult& r) noexcept
    {
        return r.env.ok && r.env.confident && r.env.zScore >= 3.5 && r.env.share >= 0.4;
    }

    /** The pair hears something of the same sound: anything a join test could rest on. */
    bool sharesSound (const RobustResult& r) noexcept
    {
        if (goodEnvelope (r))
            return true;
        return r.frames > 0
               && (r.pairClass != pairClasses::kUnrelated || r.similarity >= 0.15 || r.confidentWindows > 0 || r.midSidePair);
    }
} // namespace

void RegroupRun::findSignalless()
{
    signalless.assign ((size_t) n, NoSignal::none);
    if (! wholeMatrix())
        return;

    std::vector<std::vector<const Source*>> objectsOfTrack ((size_t) n);
    std::map<ARAAudioSource*, std::set<int>> playedBy;
    for (const auto& [region, o] : engine.objects)
        for (int i = 0; i < n; ++i)
            if (o.track == engine.trackOrder[(size_t) i])
            {
                objectsOfTrack[(size_t) i].push_back (&o);
                if (o.audioSource != nullptr)
                    playedBy[o.audioSource].insert (i);
            }

    for (int i = 0; i < n; ++i)
    {
        const auto& own = objectsOfTrack[(size_t) i];
        const auto* t = stateOf (i);
        if (t == nullptr || own.empty())
            continue;
        const bool handMade = t->settings.groupSetting >= 0;
        bool anyFrames = false, shares = false;
        for (int j = 0; j < n; ++j)
        {
            if (j == i || objectsOfTrack[(size_t) j].empty())
                continue;
            for (const auto* r : { &pairMatrix[(size_t) (i * n + j)], &pairMatrix[(size_t) (j * n + i)] })
            {
                anyFrames = anyFrames || r->frames > 0;
                shares = shares || sharesSound (*r);
            }
        }
        if (shares)
            continue;
        if (anyFrames)
        {
            // In a hand-made group a weak member is the group's fallbacks' to judge; only
            // silence is certain there.
            if (handMade)
                continue;
            // Pieces of one file on two tracks hear the same sound, whatever their pairs say.
            bool fileShared = false;
            for (const auto* o : own)
                fileShared = fileShared || (o->audioSource != nullptr && playedBy[o->audioSource].size() > 1);
            if (! fileShared)
                signalless[(size_t) i] = NoSignal::nothingShared;
            continue;
        }
        // No frame of any pair had sound on both sides, or nothing was measured yet: the
        // objects' level tells. The load leaves the waveform of digital silence empty; an
        // object not read yet, or taken from the cache unread, leaves it open.
        bool silent = true;
        for (const auto* o : own)
            silent = silent && o->analysed && ! o->fromCache && o->peakEnvelope.empty();
        if (silent)
            signalless[(size_t) i] = NoSignal::silence;
    }

    // Grouped automatically, such a track joins nothing: it is set apart, so that the pair
    // tests never weigh it. A hand-made group keeps it (the user put it there).
    int nextAlone = 1000;
    for (const int id : forcedGroup)
        nextAlone = std::max (nextAlone, id + 1);
    for (int i = 0; i < n; ++i)
    {
        if (signalless[(size_t) i] == NoSignal::none)
            continue;
        const auto* t = stateOf (i);
        const bool handMade = t != nullptr && t->settings.groupSetting >= 0;
        if (! handMade && forcedGroup[(size_t) i] < 1000)
            forcedGroup[(size_t) i] = nextAlone++;
        manualRefFlags[(size_t) i] = false;
        if (! quiet)
            logFor (engine.trackOrder[(size_t) i],
                    "   track '" + nameOf (i) + "' "
                        + (signalless[(size_t) i] == NoSignal::silence
                               ? juce::String ("holds no signal (no measured frame with sound, no level in its objects)")
                               : juce::String ("shares nothing with any other track (every measured pair unrelated)"))
                        + " -> cannot be aligned, " + (handMade ? "left unshifted in its hand-made group" : "set apart"));
    }
}

void RegroupRun::keepSignallessFromReference()
{
    if (signalless.size() != (size_t) n)
        return;
    bool changed = false;
    std::set<int> seen;
    for (int i = 0; i < n; ++i)
    {
        const int g = alignments[(size_t) i].group;
        if (! alignments[(size_t) i].grouped || ! seen.insert (g).second)
            continue;
        const int ref = referenceOf (g);
        if (ref < 0 || signalless[(size_t) ref] == NoSignal::none)
            continue;
        // The first member with signal in track order takes the reference, unless the user
        // pinned another member with signal.
        int pick = -1;
        bool pinned = false;
        for (int m = 0; m < n; ++m)
            if (alignments[(size_t) m].grouped && alignments[(size_t) m].group == g && signalless[(size_t) m] == NoSignal::none)
            {
                pick = pick < 0 ? m : pick;
                pinned = pinned || manualRefFlags[(size_t) m];
            }
        if (pick < 0)
            continue;
        if (! pinned)
            manualRefFlags[(size_t) pick] = true;
        changed = true;
        if (! quiet)
            logFor (engine.trackOrder[(size_t) ref], "   track '" + nameOf (ref) + "' has nothing to align by -> not the reference of its group");
    }
    if (changed)
        alignments = groupedByPairs();

    // Alone, or in a group of such tracks only, it is nobody's reference.
    for (int i = 0; i < n; ++i)
        if (signalless[(size_t) i] != NoSignal::none)
            alignments[(size_t) i].isReference = false;
}
} // namespace ksm
