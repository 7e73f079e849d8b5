/*
 * Computes how tracks are grouped by hand, which track an editor window belongs to, and the texts
 * for groups and tracks. A plan holds one number per member, in member order: -1 for automatic, -2
 * for unlinked, 0 and up for a hand-made group. The editing functions copy the current settings,
 * change entries and dissolve groups left with one track; the members themselves are not modified.
 * The track pick goes from the strongest list to the weakest and uses the host's name, then its
 * colour, to break ties.
 */
#include "ui/rows/GroupPlans.h"

#include "base/Language.h"

#include <algorithm>
#include <cstdlib>

namespace ksm::groups
{
namespace
{
    // A hand-made group left with a single track goes back to automatic.
    void dissolve (Plan& plan)
    {
        // Resetting an entry cannot affect another group, because its number occurred just once.
        // {0, 0, 1, -2} becomes {0, 0, -1, -2}.
        for (auto& v : plan)
            if (v >= 0 && std::count (plan.begin(), plan.end(), v) < 2)
                v = -1;
    }

    bool inRange (const std::vector<Member>& m, int i) { return i >= 0 && i < (int) m.size(); }

    Plan withEntry (const std::vector<Member>& members, int i, int value)
    {
        auto plan = current (members);
        // A bad index gives back the current settings unchanged.
        if (! inRange (members, i))
            return plan;
        plan[(size_t) i] = value;
        // Taking one track out of a pair frees the other too: unlinking the first of {3, 3} gives
        // {-2, -1}.
        dissolve (plan);
        return plan;
    }

    bool nameMatch (const std::vector<int>& cands, const std::vector<std::string>& names, const std::string& host,
                    OpenTrackPick& out)
    {
        const auto h = normalised (host);
        // A single candidate is left to the callers, which accept it without a name.
        if (cands.size() < 2 || h.empty())
            return false;
        auto nameOf = [&] (int i) { return i >= 0 && i < (int) names.size() ? normalised (names[(size_t) i]) : std::string(); };
        const std::string reason = "VST3 IInfoListener name '" + host + "'";

        int exact = -1;
        for (int c : cands)
            if (nameOf (c) == h)
                exact = c;
        if (exact >= 0)
        {
            out = { true, exact, reason, false };
            return true;
        }

        int found = -1, count = 0;
        for (int c : cands)
        {
            const auto n = nameOf (c);
            const auto& shorter = n.size() < h.size() ? n : h;
            const auto& longer = n.size() < h.size() ? h : n;
            // Either name may contain the other, but the shorter needs at least 3 bytes, so that a
            // tiny name does not match nearly everything.
            if (shorter.size() >= 3 && longer.find (shorter) != std::string::npos)
            {
                found = c;
                ++count;
            }
        }
        // For host "Lead Vox", the candidates "Vox" and "Lead Vox 2" both fit, so the name decides
        // nothing. out is written only on success, which lets the caller try the colour next.
        if (count != 1)
            return false;
        out = { true, found, reason, false };
        return true;
    }

    bool colourMatch (const std::vector<int>& cands, const std::vector<std::string>& names,
                      const std::vector<juce::uint32>& colours, bool useColour, juce::uint32 host, OpenTrackPick& out)
    {
        // Colours are looked up by track index, so the list must be as long as the names. A colour
        // of 0 counts as unset, for the host and for tracks.
        if (! useColour || colours.size() != names.size() || cands.empty() || host == 0)
            return false;
        // Compares one 8-bit channel with a tolerance of 8: 0x20 and 0x28 match, 0x20 and 0x29 do
        // not. Alpha is not compared.
        auto close = [] (juce::uint32 a, juce::uint32 b, int shift)
        { return std::abs ((int) ((a >> shift) & 0xff) - (int) ((b >> shift) & 0xff)) <= 8; };
        int found = -1, count = 0;
        for (int c : cands)
            if (c >= 0 && c < (int) colours.size())
            {
                const auto col = colours[(size_t) c];
                if (col != 0 && close (col, host, 16) && close (col, host, 8) && close (col, host, 0))
                {
                    found = c;
                    ++count;
                }
            }
        if (count != 1)
            return false;
        out = { true, found, "VST3 IInfoListener colour", false };
        return true;
    }

    // A role's list: one entry decides; several go to the name, then the colour.
    bool byRole (const std::vector<int>& list, const char* reason, const std::vector<std::string>& names,
                 const std::string& host, const std::vector<juce::uint32>& colours, bool useColour,
                 juce::uint32 hostColour, OpenTrackPick& out)
    {
        if (list.size() == 1)
        {
            out = { true, list.front(), reason, false };
            return true;
        }
        // Just an empty list returns false and passes the decision to the next role.
        if (list.size() < 2)
            return false;
        // An unresolved tie still returns true, so the search stops here as ambiguous instead of
        // falling through to a weaker list.
        if (! nameMatch (list, names, host, out) && ! colourMatch (list, names, colours, useColour, hostColour, out))
            out = { false, -1, {}, true };
        return true;
    }

    bool isBlank (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
} // namespace

std::string normalised (const std::string& s)
{
    std::string out;
    // Lowers ASCII letters and drops spaces and tabs, so "Lead Vox" becomes "leadvox". Other bytes
    // pass unchanged, so letter case still counts in Cyrillic names.
    for (char c : s)
        if (c != ' ' && c != '\t')
            out += (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c;
    return out;
}

Plan current (const std::vector<Member>& members)
{
    Plan plan;
    plan.reserve (members.size());
    for (const auto& m : members)
        plan.push_back (m.setting);
    return plan;
}

Plan allAuto (const std::vector<Member>& members) { return Plan (members.size(), -1); }

Plan toAuto (const std::vector<Member>& members, int i) { return withEntry (members, i, -1); }

Plan unlink (const std::vector<Member>& members, int i) { return withEntry (members, i, -2); }

Plan link (const std::vector<Member>& members, int track, int partner)
{
    auto plan = current (members);
    if (! inRange (members, track) || ! inRange (members, partner) || track == partner)
        return plan;

    const auto& p = members[(size_t) partner];
    int d = p.setting;
    if (d < 0)
    {
        // A partner without a hand-made group gets the number after the highest in use, 0 if there
        // is none. Removed members are counted too, so the new number cannot join an existing
        // group.
        int top = -1;
        for (const auto& m : members)
            top = std::max (top, m.setting);
        d = top + 1;
        if (p.grouped)
            for (size_t k = 0; k < members.size(); ++k)
            {
                const auto& m = members[k];
                // The partner's automatic companions move with it, otherwise the link would split
                // them from it. Members with their own setting and removed ones stay as they are.
                if ((int) k != track && m.setting == -1 && m.grouped && m.autoGroup == p.autoGroup && ! m.removed)
                    plan[k] = d;
            }
    }
    plan[(size_t) partner] = d;
    plan[(size_t) track] = d;
    // The track may have left a pair behind: linking track 0 to 2 in {1, 1, -1} first gives {2, 1,
    // 2}, then {2, -1, 2}.
    dissolve (plan);
    return plan;
}

std::vector<int> uniqueList (const std::vector<int>& values)
{
    std::vector<int> out;
    // Keeps the first occurrence and the order, and drops negative indices: {3, -1, 3, 0} becomes
    // {3, 0}.
    for (int v : values)
        if (v >= 0 && std::find (out.begin(), out.end(), v) == out.end())
            out.push_back (v);
    return out;
}

OpenTrackPick pickOpenTrack (const std::vector<int>& rendererTracks, const std::vector<int>& selectedTracks,
                             const std::vector<int>& editorTracks, const std::vector<std::string>& names,
                             const std::string& hostName, const std::vector<juce::uint32>& colours, bool useColour,
                             juce::uint32 hostColour)
{
    const auto r = uniqueList (rendererTracks), s = uniqueList (selectedTracks), e = uniqueList (editorTracks);
    OpenTrackPick out;
    if (byRole (r, "ARA PlaybackRenderer", names, hostName, colours, useColour, hostColour, out))
        return out;
    if (byRole (s, "ARA EditorView selection", names, hostName, colours, useColour, hostColour, out))
        return out;
    if (e.size() == 1)
        return { true, e.front(), "ARA EditorRenderer", false };

    // By this point r and s are empty, since byRole settles any list with an entry.
    std::vector<int> u = r;
    for (const auto* list : { &s, &e })
        for (int v : *list)
            if (std::find (u.begin(), u.end(), v) == u.end())
                u.push_back (v);

    std::vector<int> cands = u;
    // Without a track from any role, the whole document competes.
    if (u.empty())
        for (int i = 0; i < (int) names.size(); ++i)
            cands.push_back (i);
    if (cands.size() == 1)
        return { true, cands.front(), u.empty() ? "document (single track)" : "ARA EditorRenderer", false };
    if (cands.empty())
        return out;
    if (nameMatch (cands, names, hostName, out) || colourMatch (cands, names, colours, useColour, hostColour, out))
        return out;
    // Several role tracks are reported as ambiguous only if there was a name or colour to compare.
    // A failed search over the whole document is not.
    out.ambiguous = u.size() >= 2 && (! hostName.empty() || useColour);
    return out;
}

std::string groupFolderText (int n)
{
    if (gEnglish)
    {
        if (n >= 0 && n < 26)
            return std::string ("Group ") + (char) ('A' + n);
        // After the letters come numbers counted from 1: index 25 is "Group Z", 26 is "Group 27".
        return "Group " + std::to_string (n + 1);
    }
    // A table, because each of these letters takes two bytes in UTF-8 and cannot be computed as
    // one char. It has 27 entries, matching the limit below.
    static const char* const letters[] = { "А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "К", "Л", "М", "Н", "О",
                                           "П", "Р", "С", "Т", "У", "Ф", "Х", "Ц", "Ч", "Ш", "Э", "Ю", "Я" };
    if (n >= 0 && n < 27)
        return std::string ("Группа ") + letters[n];
    return "Группа " + std::to_string (n + 1);
}

std::string shortTrackName (std::string name)
{
    size_t a = 0, b = name.size();
    while (a < b && isBlank (name[a]))
        ++a;
    while (b > a && isBlank (name[b - 1]))
        --b;
    name = name.substr (a, b - a);

    if (name.size() >= 2 && name[0] == 'T' && name[1] == ':')
    {
        size_t k = 2;
        while (k < name.size() && isBlank (name[k]))
            ++k;
        // " T: 12 " becomes "T12", while "T:" and "T: 3a" keep their trimmed form.
        const auto digits = name.substr (k);
        if (! digits.empty() && std::all_of (digits.begin(), digits.end(), [] (char c) { return c >= '0' && c <= '9'; }))
            return "T" + digits;
    }
    return name;
}

std::vector<std::string> utf8Chars (const std::string& text)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();)
    {
        const auto c = (unsigned char) text[i];
        // The lead byte gives the length; the following bytes are not checked, so whole characters
        // need valid UTF-8.
        size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        // A sequence cut off at the end is split into single bytes, so the loop still advances to
        // the end.
        if (i + n > text.size())
            n = 1;
        out.push_back (text.substr (i, n));
        i += n;
    }
    return out;
}
} // namespace ksm::groups
