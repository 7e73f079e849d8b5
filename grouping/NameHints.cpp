/*
 * Reads hints about instrument, microphone role and stereo side from names by plain text matching.
 * English words are sought in an ASCII-lowercased copy, while Russian stems are sought in the
 * untouched name. The three public functions are independent of each other, and in each the order
 * of the tests settles names that fit several answers.
 */
#include "grouping/NameHints.h"

#include <algorithm>
#include <initializer_list>

namespace ksm
{
namespace
{
    // Expects lowercased text. Digits, punctuation and the bytes of non-ASCII letters are not
    // letters here, so they end a word.
    bool isLetter (char c) noexcept { return c >= 'a' && c <= 'z'; }

    // Changes only A to Z and leaves the bytes of UTF-8 Cyrillic letters alone, which is why the
    // Russian stems are listed with both a small and a capital first letter.
    std::string asciiLower (std::string s)
    {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        return s;
    }

    bool contains (const std::string& s, const char* w) { return s.find (w) != std::string::npos; }

    bool containsAny (const std::string& s, std::initializer_list<const char*> words)
    {
        for (auto* w : words)
            if (contains (s, w))
                return true;
        return false;
    }

    bool endsWith (const std::string& s, const std::string& w)
    {
        // The size test comes first because the subtraction would wrap around for a name shorter
        // than w.
        return s.size() >= w.size() && s.compare (s.size() - w.size(), w.size(), w) == 0;
    }

    /** w occurs with no letter a..z right before or right after it. */
    bool hasWholeWord (const std::string& s, const std::string& w)
    {
        // A failed occurrence does not end the search: in "hatch hat" the first "hat" runs on into
        // a letter, but the second one counts.
        for (auto at = s.find (w); at != std::string::npos; at = s.find (w, at + 1))
        {
            const auto end = at + w.size();
            if ((at == 0 || ! isLetter (s[at - 1])) && (end >= s.size() || ! isLetter (s[end])))
                return true;
        }
        return false;
    }

    bool hasAnyWholeWord (const std::string& s, std::initializer_list<const char*> words)
    {
        for (auto* w : words)
            if (hasWholeWord (s, w))
                return true;
        return false;
    }

    /** The worth of the best match of w (0 without one). A match may carry a
        single trailing "r" or "l"; "r" marks the right-hand (lesser) side. With
        `plural`, a trailing "s" belongs to the word ("Overheads", "OHs"). */
    int rankMatches (const std::string& s, const std::string& w, bool plural = false)
    {
        int best = 0;
        for (auto at = s.find (w); at != std::string::npos; at = s.find (w, at + 1))
        {
            // A letter in front means w is only part of a longer word, as "over" is in "cover".
            if (at > 0 && isLetter (s[at - 1]))
                continue;
            auto end = at + w.size();
            if (plural && end < s.size() && s[end] == 's')
                ++end;
            const bool atEnd = end >= s.size();
            if (! atEnd && isLetter (s[end]))
            {
                // "ohr" gives 1 and "ohl" gives 2, but "ohx" is skipped because its extra letter
                // names no side.
                const bool side = s[end] == 'r' || s[end] == 'l';
                const bool sideEnds = end + 1 >= s.size() || ! isLetter (s[end + 1]);
                if (! (side && sideEnds))
                    continue;
                best = std::max (best, s[end] == 'r' ? 1 : 2);
                continue;
            }
            // Steps over one separator to see what follows: "oh r" gives 1 and "oh l" gives 2. A
            // digit is not stepped over, so "oh1" gives 2.
            auto next = end;
            if (! atEnd && ! (s[end] >= '0' && s[end] <= '9'))
                ++next;
            best = std::max (best, next < s.size() && s[next] == 'r' ? 1 : 2);
        }
        return best;
    }
} // namespace

// The first block that matches returns, so the order of the blocks is part of the result and a new
// word must be placed with the later blocks in mind.
int instrumentClassOfName (std::string name)
{
    using namespace instrumentClasses;
    const auto s = asciiLower (name);

    if (contains (s, "room") || hasWholeWord (s, "rm") || contains (s, "amb")
        || containsAny (name, { "Комн", "комн" }))
        return kOther;

    // Must come before the bass test, which would otherwise claim "bass drum". Short words such as
    // "tom" are matched whole, so "custom" is not taken for a drum.
    if (containsAny (s, { "bassdrum", "bass drum", "kick", "snare" })
        || hasAnyWholeWord (s, { "kik", "bd", "snr", "sd", "tom", "ftom", "hh", "hat", "ride", "oh", "ovh", "perc" })
        || containsAny (s, { "tomtom", "floor tom", "hihat", "hi-hat", "crash", "cymbal", "cowbell", "overhead",
                             "drum", "conga", "bongo", "shaker", "percussion" })
        || containsAny (name, { "бочк", "Бочк", "малый", "Малый", "том", "Том", "овер", "Овер", "бараб", "Бараб",
                                "тарел", "Тарел" }))
        return kDrums;

    // "harm" is matched whole so that "harmony" does not count as a harmonica.
    if (containsAny (s, { "harmonica", "blues harp" }) || hasWholeWord (s, "harm")
        || containsAny (name, { "гармош", "Гармош", "губн", "Губн" }))
        return kHarmonica;

    if (containsAny (s, { "piano", "grand", "rhodes" }) || hasWholeWord (s, "pno")
        || containsAny (name, { "пиан", "Пиан", "фортеп", "Фортеп", "роял", "Роял" }))
        return kKeys;

    if (contains (s, "bass") || containsAny (name, { "бас", "Бас" }))
        return kBass;

    if (contains (s, "guitar") || hasAnyWholeWord (s, { "gtr", "git" }) || containsAny (name, { "гитар", "Гитар" }))
        return kGuitar;

    if (containsAny (s, { "vocal", "voice" }) || hasAnyWholeWord (s, { "vox", "voc" })
        || containsAny (name, { "вокал", "Вокал", "голос", "Голос" }))
        return kVocals;

    if (contains (s, "synth") || containsAny (name, { "синт", "Синт" }))
        return kSynth;

    if (containsAny (s, { "violin", "viola", "cello", "strings" })
        || containsAny (name, { "скрип", "Скрип", "виол", "Виол" }))
        return kStrings;

    if (containsAny (s, { "sax", "trumpet", "trombone", "flute", "clarinet" })
        || containsAny (name, { "сакс", "Сакс", "труб", "Труб", "флейт", "Флейт" }))
        return kWinds;

    return kOther;
}

int overheadNameRank (std::string name)
{
    const auto s = asciiLower (name);
    int rank = 0;
    // A pair of overheads is as good a reference as one: "Overheads", "OHs".
    for (auto* w : { "overhead", "over", "ovh", "oh" })
        rank = std::max (rank, rankMatches (s, w, true));

    // Room words count only when no overhead word matched, so "room oh" keeps its 2. They must
    // stand as words of their own, which is why "broom" gives nothing.
    if (rank == 0)
    {
        bool room = containsAny (name, { "комн", "Комн" });
        for (auto* w : { "room", "rm", "amb", "ambience" })
            room = room || rankMatches (s, w) > 0;
        if (room)
            rank = -1;
    }

    // The Russian overhead stem outweighs any room word in the same name.
    if (containsAny (name, { "овер", "Овер" }))
        rank = 2;
    return rank;
}

namespace groups
{
    // Tries the words and suffixes for left, then those for right, and last the final character
    // without the extension. A name that holds both "left" and "right" therefore gives 'L'.
    char stereoNameSide (std::string name)
    {
        const auto s = asciiLower (name);
        if (contains (s, "left"))
            return 'L';
        for (auto* e : { "-l", "_l", " l", "-l.wav", "_l.wav" })
            if (endsWith (s, e))
                return 'L';
        if (contains (s, "right"))
            return 'R';
        for (auto* e : { "-r", "_r", " r", "-r.wav", "_r.wav" })
            if (endsWith (s, e))
                return 'R';

        // An empty name ends here too, since the search finds nothing in it.
        if (s.find_first_not_of (" \t") == std::string::npos)
            return 0;

        auto rest = s;
        const auto dot = rest.rfind ('.');
        // Cuts only the last extension, so "gtr_l.aif" becomes "gtr_l". A dot at the very start is
        // kept, as cutting there would leave nothing.
        if (dot != std::string::npos && dot != 0)
            rest.resize (dot);
        while (! rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
            rest.pop_back();
        // A name of blanks before an extension is empty by now, and back() needs at least one
        // character.
        if (rest.empty())
            return 0;

        const char last = rest.back();
        if (rest.size() >= 2)
        {
            const char before = rest[rest.size() - 2];
            // l and r need a separator in front, otherwise "vocal" would be read as a left side.
            if (before == ' ' || before == '-' || before == '_')
            {
                if (last == 'l')
                    return 'L';
                if (last == 'r')
                    return 'R';
            }
        }
        // Digits need no separator: "gtr1.wav" gives '1', and "take 12" gives '2' from its last
        // digit.
        return last == '1' || last == '2' ? last : 0;
    }
} // namespace groups
} // namespace ksm
