#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Manual group plans of the window's group menu, and small group and name
// utilities. Pure functions.

namespace ksm::groups
{
/** One track of the window's ordered list, as the plans see it. */
struct Member
{
    /** The track's group setting: -1 automatic, -2 separate, >= 0 a hand-made group. */
    int setting = -1;
    /** The group the analysis gave the track, -1 none. */
    int autoGroup = -1;
    /** The track is shown in a group. */
    bool grouped = false;
    /** The user took the track out of the window. */
    bool removed = false;
};

/** A plan: one new group setting per member, in the members' order. */
using Plan = std::vector<int>;

/** Every member's setting, unchanged. Any thread. */
Plan current (const std::vector<Member>& members);

/** -1 for every member. Any thread. */
Plan allAuto (const std::vector<Member>& members);

/** Track i back to automatic; a hand-made group left with one track dissolves. Any thread. */
Plan toAuto (const std::vector<Member>& members, int i);

/** Track i separate; a hand-made group left with one track dissolves. Any thread. */
Plan unlink (const std::vector<Member>& members, int i);

/** Track and partner in one hand-made group: the partner's, or a new one that
    also takes the partner's automatic group-mates. Any thread. */
Plan link (const std::vector<Member>& members, int track, int partner);

/** The values >= 0 in first-seen order, each once. Any thread. */
std::vector<int> uniqueList (const std::vector<int>& values);

/** A track name as the own-track choice compares it: ASCII letters lowered,
    tabs and spaces gone, other bytes kept. Any thread. */
std::string normalised (const std::string& name);

/** Which track of the document a window belongs to. */
struct OpenTrackPick
{
    bool chosen = false;
    int index = -1;
    std::string reason;
    bool ambiguous = false;
};

/** Chooses the window's own track from the tracks the host's ARA roles name
    (this instance's renderer regions, the editor view selection, the editor
    renderer), by the host's track name and, when allowed, colour. Any thread. */
OpenTrackPick pickOpenTrack (const std::vector<int>& rendererTracks, const std::vector<int>& selectedTracks,
                             const std::vector<int>& editorTracks, const std::vector<std::string>& names,
                             const std::string& hostName, const std::vector<juce::uint32>& colours, bool useColour,
                             juce::uint32 hostColour);

/** The default name of group folder n (0-based), in the chosen language. UTF-8. Message thread (reads the language). */
std::string groupFolderText (int n);

/** A track name trimmed of blanks and line ends; a host's generic "T: 12"
    becomes "T12". UTF-8, any thread. */
std::string shortTrackName (std::string name);

/** The text split into UTF-8 characters; a sequence cut short counts as one byte each. Any thread. */
std::vector<std::string> utf8Chars (const std::string& text);
} // namespace ksm::groups
