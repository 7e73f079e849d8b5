#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <map>
#include <vector>

// Values every window and every document of the process shares. All of them
// live on the message thread and take no lock.

namespace ksm
{
/** Status colours of the track texts and rows (ARGB). */
inline constexpr juce::uint32 cGreen = 0xff6fb8a0;
inline constexpr juce::uint32 cRed = 0xffc85a6e;
inline constexpr juce::uint32 cBlue = 0xff4a78b8;
inline constexpr juce::uint32 cGrey = 0xff8e8c96;
inline constexpr juce::uint32 cAmber = 0xffc9b58a;
/** Colour of the spectral graph row and the track row's spectral marks. */
inline constexpr juce::uint32 kSpecSilver = 0xffd5d8de;
/** Colour of the dynamics graph. */
inline constexpr juce::uint32 kDynPlatinum = 0xfff3e2b0;

/** A UI text that is looked up in the language in force each time it is read,
    so a language switch at run time reaches it. */
struct LiveUiText
{
    /** The Russian literal. */
    const char* ru;

    /** The text in the current language. Message thread. */
    juce::String text() const;
    operator juce::String() const { return text(); }
};

/** The host's selection as last reported to a window. */
struct HostSel
{
    /** Selected playback regions, in the host's order. */
    std::vector<const void*> regions;
    /** Selected tracks (region sequences). */
    std::vector<const void*> tracks;
    /** Each selected region's start on the host timeline, seconds. */
    std::vector<double> starts;
    /** The selected time range in seconds; -1 when there is none. */
    double timeStart = -1.0, timeEnd = -1.0;
    /** When the selection was stored, milliseconds of the clock seam; -1 never. */
    double stampMs = -1.0;
};

/** The object last picked by a click in a track's object strip. */
struct ClickSel
{
    /** Time of the click on the timeline, seconds; -1 none. */
    double timeSec = -1.0;
    /** The clicked object (its playback region), null for none. */
    const void* object = nullptr;
    /** When the click happened, milliseconds of the clock seam; -1 none. */
    double stampMs = -1.0;
};

// In the order they are created at module load (the spectral-limit sliders'
// repaint hook, SpecSlider::liveRepaint, is defined first, in Globals.cpp).

/** Per-track time kept by the object strips. */
extern std::map<const void*, double> gEnvSince;
/** Blurred theme background made by the window's paint, read by the rows;
    null before the window's first paint. */
extern juce::Image gBgBlur;
/** Prefix of the spectral summary texts: "Спектр: " in the language in force. */
extern const LiveUiText kSpecAbout;
/** Per hand group id, the text naming the group's reference track. Every
    hand group of the list has its entry, whatever its id. */
extern std::map<int, juce::String> gGroupRef;
/** The host's selection, shared by every window. */
extern HostSel gHostSel;
/** The object last clicked in each track's object strip, by track key. */
extern std::map<const void*, ClickSel> gClickSel;

// The window's shared layout and refresh state, read by the rows.

/** Left edge and width of each list column by column id, in row coordinates;
    a width of 0 or less hides the column. */
extern std::array<int, 16> colX, colW;
/** Window width and height gBgBlur was made for. */
extern int gBgBlurW, gBgBlurH;
/** The host's play position in seconds; -1 before the refresh's first tick. */
extern double gPlaySec;
/** The last trim a row sent and the engine has not shown yet: track key,
    object (null for the whole track) and value in samples. */
extern const void* gTrimKey;
extern const void* gTrimObj;
extern float gTrimLive;
/** While an analysis or a held status runs: spectrum graph rows paint only
    their background. */
extern bool gSpecHold;
/** While the analysis status texts are held: an automatic track outside a
    group shows "…" instead of its verdict. */
extern bool gAnaDiagHold;
} // namespace ksm
