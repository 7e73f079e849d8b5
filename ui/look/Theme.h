#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace ksm
{
/** One window theme: colours, alphas and its photographic background. */
struct Theme
{
    /** Russian theme name; shown through trUi on the theme buttons. */
    const char* name;
    /** Embedded JPEG background and its length in bytes. */
    const char* background;
    juce::int32 backgroundSize;
    /** Colour of the veils laid over the background. */
    juce::uint32 windowColour;
    /** Alpha of the window colour over the whole background. */
    float veilAlpha;
    /** Alpha of the window colour over the 92-pixel header band. */
    float headerAlpha;
    /** Glass colour of the rows and its alpha. */
    juce::uint32 panelColour;
    float panelAlpha;
    /** Accent of the phase and dynamics graphs. */
    juce::uint32 accentColour;
    /** Background of combo boxes, popup menus and text buttons. */
    juce::uint32 controlColour;
    /** Progress-strip gradient, bottom to top. */
    std::array<juce::uint32, 3> stripColours;
    /** Default colours of tracks and groups, indexed by number & 7. */
    std::array<juce::uint32, 8> trackColours;
};

/** The three themes: 0 Clouds, 1 Night, 2 Air. */
extern const std::array<Theme, 3> kThemes;

/** 1 while the Night theme is current, else 0; the spectrum button draws an
    aurora by it. Message thread. */
extern int gBowStyle;

/** "theme.txt" in the settings folder; creates nothing. Any thread. */
juce::File themeFile();

/** The current theme index, 0..2. The first call reads "theme.txt" (missing,
    empty or non-numeric gives 0, out of range is clamped) and sets gBowStyle.
    Message thread. */
int& themeIndex();

/** The current theme's record. Message thread. */
const Theme& th();

/** The Bypass tab's colour for each theme index. */
const std::array<juce::uint32, 3>& bypassTabColour();

/** A theme button's choice: nothing when `index` is already current (false);
    otherwise the clamped index becomes current, gBowStyle follows it, and
    "theme.txt" is replaced by the index as decimal text without a line end
    (the settings folder is created when missing). Returns true when the theme
    changed; the window then applies it. Message thread. */
bool storeThemeChoice (int index);

/** Forgets the index read from "theme.txt"; the next themeIndex() reads it
    again. For tests. */
void resetThemeIndex();
} // namespace ksm
