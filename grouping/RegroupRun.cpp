// What the stages of the regroup pass share: applying a track's delay, the
// texts of tracks in path lines, and small look-ups.
#include "grouping/RegroupRun.h"

#include "grouping/OwnSource.h"

#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>

namespace ksm
{
namespace
{
    /** The name trimmed of white space; "T:" with digits (spaces after the colon ignored) becomes "T" and the digits. */
    juce::String shortName (const juce::String& name)
    {
        const auto isSpace = [] (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        int a = 0, b = name.length();
        while (a < b && isSpace (name[a]))
            ++a;
        while (b > a && isSpace (name[b - 1]))
            --b;
        const auto s = name.substring (a, b);
        // "T: 12" loses the prefix and the space and becomes "T12". "T:" alone or "T: 1b" is
        // returned as trimmed.
        if (s.startsWith ("T:"))
        {
            auto digits = s.substring (2);
            while (digits.isNotEmpty() && isSpace (digits[0]))
                digits = digits.substring (1);
            if (digits.isNotEmpty() && digits.containsOnly ("0123456789"))
                return "T" + digits;
        }
        return s;
    }

    /** An object's name as a path line shows it: no folder, no extension, and
        what follows a take number such as "3.1" when anything does. */
    juce::String cleanObjectName (juce::String f)
    {
        // Takes the later of the two separators, so paths of either style lose their folder.
        const int slash = std::max (f.lastIndexOfChar ('/'), f.lastIndexOfChar ('\\'));
        if (slash >= 0)
            f = f.substring (slash + 1);
        const int dot = f.lastIndexOfChar ('.');
        // A dot in first place is kept, since cutting there would leave an empty name.
        if (dot > 0)
            f = f.substring (0, dot);

        const auto digit = [&f] (int k) { return k >= 0 && k < f.length() && juce::CharacterFunctions::isDigit (f[k]); };
        // Looks for digit, dot, digit and then skips the remaining digits: "3.12 Snare" gives "
        // Snare", with its space. Only the first such number counts; if nothing follows it, the
        // whole name is returned.
        for (int k = 0; k + 2 < f.length(); ++k)
            if (digit (k) && f[k + 1] == '.' && digit (k + 2))
            {
                int end = k + 3;
                while (digit (end))
                    ++end;
                if (end < f.length())
                    return f.substring (end);
                break;
            }
        return f;
    }
} // namespace

// Goes from index to sequence and from sequence to state. The bound is the track order's size, so
// the -1 that stands for no reference gives null, as does a track that has no state.
TrackState* RegroupRun::stateOf (int i) const
{
    if (i < 0 || i >= (int) engine.trackOrder.size())
        return nullptr;
    const auto it = engine.tracks.find (engine.trackOrder[(size_t) i]);
    return it != engine.tracks.end() ? &it->second : nullptr;
}

juce::String RegroupRun::nameOf (int i) const
{
    const auto* t = stateOf (i);
    return t != nullptr ? logName (t->name) : juce::String();
}

// Scans all of the engine's objects and returns pointers into that container, so none may be
// removed while the list is in use.
std::vector<RegroupRun::Source*> RegroupRun::allObjectsOfTurn() const
{
    std::vector<Source*> list;
    for (auto& [region, object] : engine.objects)
        if (object.track == turn.seq)
            list.push_back (&object);
    return list;
}

FileMemoKey RegroupRun::fileMemoKey (const juce::String& sourceId) const
{
    FileMemoKey key;
    key.track = turn.seq;
    key.sourceId = sourceId;
    // The reference's address is part of the key, so a result remembered for a file against one
    // reference is not found again after the track gets another.
    if (turn.ref >= 0 && turn.ref < (int) engine.trackOrder.size())
        key.value = (juce::uint64) reinterpret_cast<std::uintptr_t> (engine.trackOrder[(size_t) turn.ref]);
    return key;
}

RobustResult RegroupRun::pair (int i, int j) const { return directedPair (pairMatrix, n, i, j); }

// Widened before multiplying, so the product cannot overflow an int.
bool RegroupRun::wholeMatrix() const noexcept { return pairMatrix.size() == (size_t) n * (size_t) n; }

int RegroupRun::referenceOf (int group) const noexcept
{
    int ref = -1;
    for (int j = 0; j < n; ++j)
        if (alignments[(size_t) j].group == group && alignments[(size_t) j].isReference)
            ref = j;
    return ref;
}

std::vector<int> RegroupRun::membersOf (int i) const
{
    std::vector<int> members;
    for (int j = 0; j < n; ++j)
        if (alignments[(size_t) j].group == alignments[(size_t) i].group)
            members.push_back (j);
    return members;
}

void RegroupRun::logFor (const ARARegionSequence* subject, const juce::String& line) const
{
    if (engine.regroupLines.isNew (subject, line))
        log (line);
}

void RegroupRun::logTrack (const juce::String& rest) const
{
    logLine ("   track '" + nameOf (turn.i) + "' " + rest);
}

// Rounds to the nearest whole number, so 119.6 reads "120".
juce::String RegroupRun::wholeHz (double hz)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.0f", hz);
    return text;
}

// Falls back to the plain measurement stored beside the Mid/Side one. If that has no frames, the
// figures stay but the class becomes ambiguous, which also makes the peak weak below.
void RegroupRun::undoMidSide (RobustResult& r) noexcept
{
    if (r.plain.frames > 0)
    {
        r.lag = r.plain.lag;
        r.polarity = r.plain.polarity;
        r.similarity = r.plain.similarity;
        r.sharpness = r.plain.sharpness;
        r.frames = r.plain.frames;
        r.pairClass = r.plainClass;
    }
    else
        r.pairClass = pairClasses::kAmbiguous;
    r.midSidePair = false;
    r.reason = 0;
    r.evenOdd = false;
    // Must follow the restoring above, as the weak mark and the confidence are both derived from
    // the restored class, similarity and sharpness.
    r.weakPeak = r.pairClass != pairClasses::kSameSource || r.sharpness < 10.0;
    const auto clamp01 = [] (double x) { return std::clamp (x, 0.0, 1.0); };
    // Each factor runs from 0 to 1: similarity from 0.2 to 0.6, sharpness from 4 to 14. Similarity
    // 0.4 and sharpness 9 give 0.5 * 0.5 = 0.25, and either one at its lower end makes the whole
    // 0.
    r.confidence = clamp01 ((r.similarity - 0.2) / 0.4) * clamp01 ((r.sharpness - 4.0) / 10.0);
}

// Works on its own copy, so the caller's result is unchanged. The order matters: the Mid/Side undo
// first, then the own source while the track is still side a, and the turn of the lag last.
RobustResult RegroupRun::towardsReference (RobustResult c) const
{
    const auto* refState = stateOf (turn.ref);
    const bool overridden = turn.t->settings.midSideDetection || (refState != nullptr && refState->settings.midSideDetection);
    if (overridden && c.midSidePair)
        undoMidSide (c);
    // Object pairs give the reference object's lag against the track's object, the track's
    // object first: its own source is side a. A lag a triangle confirmed for the track's pair
    // confirms the objects' own lag on that path.
    if (const auto it = confirmedOwn.find (turn.i); it != confirmedOwn.end() && c.ownSourceA.measured()
        && std::abs ((double) -c.ownSourceA.lag - it->second) <= kTriangleTolerance)
        c.ownSourceA.confirmed = true;
    c = onOwnSource (c, false);
    // A reference lag of 15 against the track's object becomes -15, the track's delay against the
    // reference.
    c.lag = reversed (c.lag);
    return c;
}

// The lists run in parallel: the same index in both belongs to the same object. Call it again
// after a stage changes which objects carry their own delay, or the lists go stale.
void RegroupRun::collectOwnDelays()
{
    turn.ownDelays.clear();
    turn.ownPolarities.clear();
    for (const auto* o : turn.trackObjects)
        if (o->ownApplied)
        {
            turn.ownDelays.push_back (o->applied.lag);
            turn.ownPolarities.push_back (o->applied.polarity < 0 ? -1 : 1);
        }
}

// Writes the track's summary first and then the objects, which copy from it. Objects that had a
// delay of their own get D as well, so this replaces the earlier applied results rather than
// filling gaps.
void RegroupRun::applyTrackDelay (double D, int pol, int via, const char* reason)
{
    auto& t = *turn.t;
    pol = pol < 0 ? -1 : 1;
    t.delayMin = t.delayMax = t.delay = D;
    t.polarity = pol;
    t.delayApplied = true;
    t.inPhase = pol > 0 && std::abs (D) <= 0.25;

    // With -1 or the reference itself as via, the via fields stay as they stand. The link stored
    // is the hop from that member to this track, not D.
    if (via >= 0 && via < n && via != turn.ref)
    {
        const auto* v = stateOf (via);
        const auto link = pair (via, turn.i);
        t.viaValid = true;
        t.alignment.via = via;
        t.viaTrack = engine.trackOrder[(size_t) via];
        t.viaName = v != nullptr ? v->name : juce::String();
        t.viaDelay = link.lag;
        t.viaPolarity = link.polarity < 0 ? -1 : 1;
    }
    t.alignment.delay = D;
    t.alignment.pol = pol;

    juce::String line;
    line << reason << " -> " << juce::String (D, 2) << " smp";
    if (t.viaValid)
        line << " via '" << logName (t.viaName) << "'";
    logTrack (line);

    for (const auto* o : engine.objectsOf (turn.seq))
    {
        auto& object = edit (o);
        // A displaced object does not follow the track's delay; it is left without an applied one
        // and is not counted as a fallback.
        if (object.displaced)
        {
            object.appliedValid = false;
            continue;
        }
        object.applied = t.pair;
        object.applied.lag = D;
        object.applied.polarity = pol;
        // A track without a measured pair has no frames to copy. One frame, the same-source class
        // and no weak mark let the object pass checks such as surePeak or frames above 0.
        if (t.pair.frames <= 0)
        {
            object.applied.frames = 1;
            object.applied.pairClass = pairClasses::kSameSource;
            object.applied.weakPeak = false;
        }
        // In phase means there is nothing to apply, so the delay is 0 and marked not valid. An
        // inverted track never gets here as in phase, even with D at 0.
        object.appliedValid = ! t.inPhase;
        object.appliedDelay = t.inPhase ? 0.0 : D;
        object.appliedPolarity = pol;
        ++t.fallbackObjects;
    }
}

// Joins two names only when each adds something: "T3" and "Snare top" give "T3 Snare top", while
// "Snare" and "Snare top" give "Snare top" whichever of them is the track's.
juce::String RegroupRun::trackDisplayName (int i) const
{
    juce::String f;
    // The index is checked before trackOrder is read; a track without objects leaves the object
    // name empty and falls back to its own name.
    if (i >= 0 && i < n)
        if (const auto list = engine.objectsOf (engine.trackOrder[(size_t) i]); ! list.empty())
            f = cleanObjectName (list.front()->name);
    const auto* state = stateOf (i);
    const auto t = shortName (state != nullptr ? state->name : juce::String());

    if (t.isEmpty())
        return f;
    if (f.isEmpty() || f == t || t.contains (f))
        return t;
    if (f.contains (t))
        return f;
    return t + " " + f;
}
} // namespace ksm
