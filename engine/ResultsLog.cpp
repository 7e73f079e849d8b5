/*
 * Writes the analysis results to the log as text, a line per track followed by a line for each of
 * its objects. logResultsLocked goes through the tracks in their display order, finds the gate
 * note of each row and passes both to the line builders, which only read their arguments. The
 * object line takes its time and spectrum verdicts from two small functions. No lock is taken
 * here, so the caller must keep the tracks and objects from changing.
 */
#include "engine/ResultsLog.h"

#include "engine/AlignmentEngine.h"
#include "base/Log.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
namespace
{
    // Fixed decimals, as the framework writes them.
    juce::String dec (double v, int places) { return juce::String (v, places); }
} // namespace

juce::String resultsTrackLine (const TrackState& t)
{
    const auto& al = t.alignment;
    juce::String s;
    s << "track '" << t.name << "' #" << t.index << " group " << al.group;
    if (al.isReference)
        s << (t.manualReferenceShown ? " REFERENCE(manual)" : " REFERENCE(auto)");
    // A track can be in a group and still get this mark, when it has no usable signal.
    if (! al.grouped || t.noSignal != NoSignal::none)
        s << " NOT-ALIGNABLE";
    if (t.noSignal != NoSignal::none)
        s << (t.noSignal == NoSignal::silence ? " (silent)" : " (shares nothing)");
    s << " sim " << dec (t.pair.similarity, 3);
    // A dash keeps a delay that was not applied from being read as a shift of the track.
    s << " summary " << (t.delayApplied ? dec (t.delay, 3) : juce::String ("-"));
    s << " own " << t.ownObjects << " fallback " << t.fallbackObjects << " spread " << dec (t.spread, 2) << " mode "
      << t.settings.groupSetting;
    s << " ref '" << t.referenceName << "'";
    s << " L/R ref " << (t.lrReferenceChannel == 1 ? "L" : "R") << (t.lrReferenceManual ? "(manual)" : "(auto)");
    s << " L/R state " << t.lrState << " L/R " << dec (t.lrDelay, 3) << " smp";
    s << " role " << (al.grouped && al.isReference ? "group-reference" : (al.grouped ? "member" : "solo"));
    if (t.settings.handTrim != 0.0f)
        s << " | HAND TRIM " << dec (t.settings.handTrim, 2) << " smp (plate = analysis "
          << (t.delayApplied ? dec (t.delay, 2) : juce::String ("-")) << " + hand trim)";
    return s;
}

// Picks the measurement to judge: the one between left and right if the pair has no frames, the
// applied delay if it is pooled or the object's own, else the pair's.
juce::String resultsTimeState (const ObjectInfo& row)
{
    int c;
    bool w;
    double d;
    if (row.pair.frames < 1)
    {
        c = row.lr.pairClass;
        w = row.lr.weakPeak;
        d = row.lr.lag;
    }
    else if (row.pooled || row.ownApplied)
    {
        // The applied delay is taken as certain, so class and peak are set to pass the test below.
        c = 2;
        w = false;
        d = row.appliedDelay;
    }
    else
    {
        c = row.pair.pairClass;
        w = row.pair.weakPeak;
        d = row.pair.lag;
    }

    if (w || c != 2 || ! row.analysed)
        return "uncertain";
    // Exactly half a sample still counts as in phase; -0.6 is correctable.
    return std::abs (d) > 0.5 ? "correctable" : "in-phase";
}

// A correctable state (1) wins from either side, and the coherence comes from the side that
// decided. With states 2 and 1 the result is 1 with the left/right coherence; with 2 and 0 it is 2
// with the object's own. If both are 2, the left/right coherence is used.
juce::String resultsSpecState (const ObjectInfo& row)
{
    const int a = row.specState, b = row.lrSpecState;
    int s;
    double q;
    if (a == 1)
    {
        s = 1;
        q = row.specCoherence;
    }
    else
    {
        const int c = (b == 1 || a == 0) ? b : a;
        if (c != b || b == 0)
        {
            s = c;
            q = row.specCoherence;
        }
        else
        {
            s = b;
            q = row.lrSpecCoherence;
        }
    }

    // Below a coherence of 0.3, or without analysis, neither state is trusted.
    if (row.analysed && q >= 0.3)
    {
        if (s == 2)
            return "in-phase";
        if (s == 1)
            return "correctable";
    }
    return "uncertain";
}

juce::String resultsObjectLine (const ObjectInfo& row, const juce::String& dynGate)
{
    const auto& p = row.pair;
    juce::String s;
    s << "   object '" << row.name << "' start " << dec (row.start, 3) << " s len " << dec (row.length, 2) << " s ch "
      << row.channels;
    s << " vsRef delay " << dec (p.lag, 3) << " pol " << p.polarity << " sim " << dec (p.similarity, 3) << " sharp "
      << dec (p.sharpness, 1) << " iqr " << dec (p.spread, 2) << " verdict " << p.pairClass;

    s << " -> applied " << dec (row.appliedDelay, 3);
    // The first match wins, so a displaced object is reported as such even if it is also pooled or
    // has its own delay.
    if (row.displaced)
        s << " (DISPLACED vs partner: no shift)";
    else if (row.pooled)
        s << " (pooled: source file)";
    else if (row.ownApplied)
        s << " (own)";
    else if (row.trackRejectedOwn)
        s << " (track; own rejected: off consensus)";
    else
        s << " (track)";

    if (row.hasDynamic)
        s << " DYNAMIC " << dec (row.dynMin, 2) << ".." << dec (row.dynMax, 2) << " smp (" << row.dynKnots << " points)";
    if (dynGate.isNotEmpty())
        s << " dyn-gate " << dynGate;

    s << " time " << resultsTimeState (row) << " spec " << resultsSpecState (row);

    if (! row.lrDynTimes.empty())
    {
        double lo = 0.0, hi = 0.0;
        if (! row.lrDynDelays.empty())
        {
            lo = *std::min_element (row.lrDynDelays.begin(), row.lrDynDelays.end());
            hi = *std::max_element (row.lrDynDelays.begin(), row.lrDynDelays.end());
        }
        // The curve is relative to the fixed left/right lag, which is added back: delays from -0.5
        // to 1.25 with lag 12 print as 11.50..13.25. Without delays both ends show the lag alone.
        s << " LR-DYN " << dec (lo + row.lr.lag, 2) << ".." << dec (hi + row.lr.lag, 2) << " smp ("
          << (int) row.lrDynTimes.size() << " points)";
    }

    if (row.channels == 2)
    {
        s << " | L/R " << dec (row.lr.lag, 3) << " pol " << row.lr.polarity << " sim " << dec (row.lr.similarity, 3)
          << " verdict " << row.lr.pairClass;
        if (! row.lrApplied)
            s << " not-applied";
        else if (row.lrAppliedMode == 2)
            s << " applied (agrees with track)";
        else if (row.lrAppliedMode == 1)
            s << " applied (track L/R; own " << dec (row.lrOwnValue, 3) << ")";
        else if (row.lrAppliedMode == 3)
            s << " applied (one per file)";
        else
            s << " applied";
    }
    return s;
}

void AlignmentEngine::logResultsLocked (const juce::String& title) const
{
    log ("=== " + title + " ===");
    for (auto* seq : trackOrder)
    {
        const auto it = tracks.find (seq);
        if (it == tracks.end())
            continue;
        const auto& t = it->second;
        log (resultsTrackLine (t));

        for (const auto& row : t.rows)
        {
            juce::String gate;
            for (const auto& [region, o] : objects)
            {
                // The object's start is in samples and the row's in seconds: 96000 at 48000 Hz is
                // 2.0 s. The fallback rate avoids a division by zero.
                const double rate = o.sampleRate > 0.0 ? o.sampleRate : 48000.0;
                // A row has no link to its region, so track, name and a start within 1 ms identify
                // it. Objects without a note are passed over, and the first note found is used.
                if (o.track == seq && o.name == row.name && std::abs ((double) o.start / rate - row.start) < 0.001
                    && o.dynGateNote.isNotEmpty())
                {
                    gate = o.dynGateNote;
                    break;
                }
            }
            log (resultsObjectLine (row, gate));
        }
    }
}
} // namespace ksm
