#pragma once

#include "engine/TrackState.h"

#include <array>
#include <utility>
#include <vector>

namespace ksm
{
/** The window's track list: each track's region sequence with its copy of the
    engine's record, as a snapshot hands it over. */
using TrackList = std::vector<std::pair<ARARegionSequence*, TrackState>>;

namespace colours
{
    /** One colour unit (a linked group or a lone track). */
    struct UnitColour
    {
        /** The unit's user colour, kept unchanged; 0 = none. */
        juce::uint32 fixedColour = 0;
        /** A colour the unit's new colour must contrast with; 0 = none. */
        juce::uint32 contrastWith = 0;
    };

    /** The twelve colours handed out first, in order. Any thread. */
    const std::array<juce::uint32, 12>& defaultPalette();

    /** Two colours are near when 2 dR² + 4 dG² + 3 dB² < 9075 (8-bit channels). Any thread. */
    bool near (juce::uint32 a, juce::uint32 b);

    /** The opaque colour of hue h (0..1), saturation s and value v. Any thread. */
    juce::uint32 fromHsv (double h, double s, double v);

    /** Hue (0..1), saturation and value of a colour. Any thread. */
    void toHsv (juce::uint32 c, double& h, double& s, double& v);

    /** One colour per unit, none of them 0: user colours as they are, then
        contrasts, then the palette (skipping colours near those in use),
        golden-ratio hues, softer hues and, last, the hue farthest from all in
        use. The same units always get the same colours. Message thread. */
    std::vector<juce::uint32> assignUnitColours (const std::vector<UnitColour>& units);

    /** A colour around the opposite hue of `base` that is near none of `used`;
        the plain opposite hue when every candidate is near one. Any thread. */
    juce::uint32 contrastAgainst (juce::uint32 base, const std::vector<juce::uint32>& used);

    /** The tracks of the document that carry the plug-in: the list's tracks
        not taken out of the window. Any thread. */
    int trackCount (const TrackList& list);

    /** A track that shares its group's colour: analysed, among two or more
        tracks, in a group or a hand group, and not a stereo file set to relate
        only its own two channels. Any thread. */
    bool isLinked (const TrackState& t, int trackCount);
} // namespace colours

/** Writes every track's assignedColour: one colour per linked group and per
    lone track, keeping the user's colours. Runs on every snapshot. Message thread. */
void assignGroupColours (TrackList& list);

/** The colour for the track of `seq` as it is taken out of its group: a
    contrast to its current colour (the first palette colour when it has none)
    that is near no other track's or group's colour. Message thread. */
juce::uint32 contrastColourForUnlink (const TrackList& list, const ARARegionSequence* seq);
} // namespace ksm
