#pragma once

#include <juce_core/juce_core.h>

namespace ksm
{
/** One track's user choices: the unit that undo steps, the archive and the
    window's rows copy whole. */
struct TrackSettings
{
    /** Hand trim of the whole track, samples (clamped by the render query). */
    float handTrim = 0.0f;
    /** The track's lamp is off: it plays dry and keeps its group. */
    bool trackOff = false;
    /** -1 automatic grouping, -2 alone, 0 or more a hand-made group. */
    int groupSetting = -1;
    /** The user made this track its group's reference. */
    bool manualReference = false;
    /** 0 automatic; positive forces +1, negative forces -1. */
    int handPolarity = 0;
    /** Polarity choice between the channels of a stereo file: 0 automatic, 1 or 2 by hand. */
    int lrPolarityOption = 0;
    /** The two channels of a stereo file may be aligned to each other. */
    bool alignLR = true;
    /** The spectral (phase filter) correction is bypassed. */
    bool spectralOff = false;
    /** Taken out of the window and of the groups; plays dry. */
    bool removedFromWindow = false;
    /** Reference channel inside a stereo file: 0 automatic, 1 left, 2 right. */
    int lrReference = 0;
    /** Upper limit code of the spectral correction (101 automatic). */
    int spectralLimit = 101;
    /** Time-varying delay shift of the track. */
    bool dynamicShift = false;
    /** Upper limit code of the correction between the channels. */
    int lrSpectralLimit = 101;
    /** The user confirmed that the stereo file is Mid/Side. */
    bool midSideOverride = false;
    /** The user overrode the Mid/Side detection (never Mid/Side). */
    bool midSideDetection = false;
    /** Lower edge of the spectral correction, Hz (0 = from the bottom). */
    float lowerEdge = 0.0f;
    /** Lower edge of the correction between the channels, Hz. */
    float lrLowerEdge = 0.0f;
    /** User colour, ARGB; 0 = none. */
    juce::uint32 colour = 0;
    /** The user's name of the track's group. */
    juce::String groupName;
    /** A stored result other than ARA is played. */
    bool storedResultOn = false;
    /** Companion flag of the stored result; cleared by a switch. */
    bool storedResultFlag = false;
    /** The stored result kind played: 0 ara, 1 live, 2 ara with attacks. */
    int resultKind = 0;
    /** Alignment band: 0 automatic, 1 low, 2 middle and high. */
    int alignBand = 0;
    /** Source ID of the hand-linked partner's first object; empty = no link. */
    juce::String linkPartner;

    /** Field by field. */
    bool operator== (const TrackSettings&) const = default;
};

/** A spectral limit code as a settings change stores it: 0 or below gives 0,
    102 to 999 give 100, codes above 10999 give 10999. */
int normaliseLimitCode (int code) noexcept;

/** The frequency a spectral limit code stands for, Hz: 0 for 0 (and below), the coarse
    scale for 1 to 999 (100 and above give 20 kHz), the fine scale from 1000. */
double limitCodeHz (int code) noexcept;

/** The normalisation a settings change applies: both limit codes, both lower
    edges to 0..8000 Hz, the alignment band to 0..2. */
void normaliseSettings (TrackSettings& s) noexcept;
} // namespace ksm
