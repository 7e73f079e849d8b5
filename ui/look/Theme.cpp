/*
 * Holds the theme table and the current choice, which is kept in a small text file. The index is
 * read lazily on the first themeIndex call and cached, and gBowStyle is updated both by that read
 * and by a stored choice.
 */
#include "ui/look/Theme.h"

#include "base/SettingsFiles.h"
#include "resources/EmbeddedResources.h"

#include <cstdlib>

namespace ksm
{
namespace
{
    constexpr std::array<juce::uint32, 8> kTrackColours { 0xff68719f, 0xffb19c75, 0xffb8a0a0, 0xff818e9a,
                                                          0xff9b72b1, 0xffb9c698, 0xff94beb2, 0xff99667f };

    bool indexRead = false;
    int currentIndex = 0;

    int readThemeFile()
    {
        // A missing or unreadable file loads as an empty text, which parses as 0.
        const auto text = themeFile().loadFileAsString().trim();
        const int v = std::atoi (text.toRawUTF8());
        // Tested before the clamp, which changes nothing for it: a stored 7 gives style 0 and
        // index 2.
        gBowStyle = v == 1 ? 1 : 0;
        return juce::jlimit (0, 2, v);
    }
} // namespace

const std::array<Theme, 3> kThemes { {
    { "Облака", kBgClouds, kBgCloudsSize, 0xff10141e, 0.18f, 0.22f, 0xff1e2434, 0.22f, 0xff7a96d6, 0xff2c344a,
      { 0xff465aa0, 0xff82a0e2, 0xffe2eafc }, kTrackColours },
    { "Ночь", kBgNight, kBgNightSize, 0xff0e0c1c, 0.25f, 0.22f, 0xff1c1832, 0.24f, 0xffc478aa, 0xff2c2446,
      { 0xff5a3c96, 0xffba74b0, 0xfff4cee2 }, kTrackColours },
    { "Воздух", kBgAir, kBgAirSize, 0xff121e30, 0.22f, 0.24f, 0xff1e3048, 0.24f, 0xff78b2e2, 0xff283e5c,
      { 0xff5a96d6, 0xffaad2f0, 0xffffe8b0 }, kTrackColours },
} };

int gBowStyle = 0;

juce::File themeFile() { return settingsFolder().getChildFile ("theme.txt"); }

int& themeIndex()
{
    if (! indexRead)
    {
        currentIndex = readThemeFile();
        indexRead = true;
    }
    return currentIndex;
}

// Clamped again because themeIndex hands out a writable reference, so a caller may have put any
// number there.
const Theme& th() { return kThemes[(size_t) juce::jlimit (0, 2, themeIndex())]; }

const std::array<juce::uint32, 3>& bypassTabColour()
{
    static const std::array<juce::uint32, 3> colours { 0xff4f6fb4, 0xff9a4f92, 0xff2f80c0 };
    return colours;
}

bool storeThemeChoice (int index)
{
    // This call also forces the first read of the file, so a later lazy read cannot overwrite the
    // new choice.
    if (index == themeIndex())
        return false;
    themeIndex() = juce::jlimit (0, 2, index);
    gBowStyle = themeIndex() == 1 ? 1 : 0;
    settingsFolder().createDirectory();
    themeFile().replaceWithText (juce::String (themeIndex()));
    return true;
}

void resetThemeIndex()
{
    // gBowStyle keeps its value until the next read sets it.
    indexRead = false;
    currentIndex = 0;
}
} // namespace ksm
