/*
 * Checks the Russian to English text table and the two lookups that read it, enFor for raw text
 * and trUi for the text to show. Most tests walk kTranslations row by row and feed each key, or a
 * slightly changed one, to the lookups. The map from allRows serves as an independent second view
 * of the table, for finding duplicates and telling real rows from misses. trUi depends on the
 * global gEnglish, so tests that call it set the language through EnglishMode, which puts the
 * former value back.
 */
#include "resources/TranslationTable.h"
#include "base/Language.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace
{
std::string keyOf (const ksm::TranslationRow& r) { return std::string (r.key, r.keyBytes); }

// A text made of blanks alone comes back whole, because find_first_not_of then gives npos and
// substr takes everything. For "   ж: " the result is three spaces.
std::string leadingSpace (std::string_view s)
{
    return std::string (s.substr (0, s.find_first_not_of (" \n")));
}

// Mirrors leadingSpace: "Фаза " gives one space, and a text without a visible character is
// returned whole.
std::string trailingSpace (std::string_view s)
{
    const auto last = s.find_last_not_of (" \n");
    return std::string (last == std::string_view::npos ? s : s.substr (last + 1));
}

// Counts matches that don't overlap. The searched text must not be empty, or the search would stay
// at the same position and not end.
std::size_t countOf (std::string_view s, std::string_view what)
{
    std::size_t n = 0;
    for (auto p = s.find (what); p != std::string_view::npos; p = s.find (what, p + what.size()))
        ++n;
    return n;
}

// Every key, with its value, for telling a near-miss from another real row.
const std::map<std::string, std::string>& allRows()
{
    // Built on the first call and shared by the tests after that. emplace keeps the first of two
    // equal keys, so a duplicate makes the map smaller than kTranslationCount, which is how
    // RowsAreWholeAndUnique notices it.
    static const auto rows = []
    {
        std::map<std::string, std::string> m;
        for (std::size_t i = 0; i < ksm::kTranslationCount; ++i)
            m.emplace (keyOf (ksm::kTranslations[i]), ksm::kTranslations[i].en);
        return m;
    }();
    return rows;
}

// Sets the global language for one scope. The destructor also runs when an ASSERT leaves the test
// early, so the choice doesn't leak into later tests.
struct EnglishMode
{
    EnglishMode (bool english) : before (ksm::gEnglish) { ksm::gEnglish = english; }
    ~EnglishMode() { ksm::gEnglish = before; }
    bool before;
};
} // namespace

TEST (TranslationTable, RowsAreWholeAndUnique)
{
    EXPECT_EQ (ksm::kTranslationCount, 620u);
    EXPECT_EQ (allRows().size(), ksm::kTranslationCount) << "a key appears twice";

    for (std::size_t i = 0; i < ksm::kTranslationCount; ++i)
    {
        const auto& r = ksm::kTranslations[i];
        SCOPED_TRACE (keyOf (r));
        ASSERT_NE (r.key, nullptr);
        ASSERT_NE (r.en, nullptr);
        // strlen stops at the first null byte, so this catches both a wrong count and a null
        // inside the key.
        EXPECT_EQ (std::strlen (r.key), r.keyBytes) << "byte count does not match the key";
        EXPECT_GT (r.keyBytes, 0u);
        EXPECT_GT (std::strlen (r.en), 0u) << "empty value";
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (r.key, (int) r.keyBytes));
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (r.en, (int) std::strlen (r.en)));
    }
}

TEST (TranslationTable, EveryKeyIsFoundByItsBytes)
{
    for (std::size_t i = 0; i < ksm::kTranslationCount; ++i)
    {
        const auto& r = ksm::kTranslations[i];
        const auto key = keyOf (r); // a copy: the lookup must go by bytes, not by pointer
        SCOPED_TRACE (key);

        EXPECT_STREQ (ksm::enFor (key.c_str()), r.en);
        {
            EnglishMode en (true);
            EXPECT_EQ (ksm::trUi (key.c_str()), juce::String::fromUTF8 (r.en));
        }
        {
            // With Russian chosen the key itself is the text to show, even though the table has a
            // row for it.
            EnglishMode ru (false);
            EXPECT_EQ (ksm::trUi (key.c_str()), juce::String::fromUTF8 (key.c_str()));
        }
    }
}

TEST (TranslationTable, ValuesKeepTheEdgesAndMarkersOfTheirKeys)
{
    for (std::size_t i = 0; i < ksm::kTranslationCount; ++i)
    {
        const std::string_view key (ksm::kTranslations[i].key, ksm::kTranslations[i].keyBytes);
        const std::string_view en (ksm::kTranslations[i].en);
        SCOPED_TRACE (std::string (key));

        // Callers may join these texts to others, so a blank or line feed lost at an edge would
        // run words together: " сэмпл." must stay " smp." with its space.
        EXPECT_EQ (leadingSpace (en), leadingSpace (key));
        EXPECT_EQ (trailingSpace (en), trailingSpace (key));
        EXPECT_EQ (countOf (en, "\n"), countOf (key, "\n"));

        // The text builders replace the host name afterwards; the others are shown as they are.
        for (const char* marker : { "Samplitude", "Kestrane", "kestrane", "ж:", "«", "»" })
            EXPECT_EQ (countOf (en, marker), countOf (key, marker)) << marker;
    }
}

TEST (TranslationTable, OneBlankMoreOrLessIsAnotherText)
{
    EnglishMode en (true);
    for (std::size_t i = 0; i < ksm::kTranslationCount; ++i)
    {
        const auto key = keyOf (ksm::kTranslations[i]);
        std::vector<std::string> nearMisses { " " + key, key + " " };
        // Taking a blank away matters as much as adding one: " сэмпл." is also tried as "сэмпл.".
        // front and back need a non-empty key.
        if (key.front() == ' ') nearMisses.push_back (key.substr (1));
        if (key.back() == ' ')  nearMisses.push_back (key.substr (0, key.size() - 1));

        for (const auto& text : nearMisses)
        {
            SCOPED_TRACE ("'" + key + "' as '" + text + "'");
            const auto other = allRows().find (text);
            if (other != allRows().end())
            {
                // Some near-misses are rows of their own ("Фаза" and "Фаза "): they answer for themselves.
                EXPECT_EQ (ksm::enFor (text.c_str()), other->second);
                continue;
            }
            // Both sides are character pointers, so this compares addresses: a miss must hand back
            // the very pointer passed in, not a copy with equal text.
            EXPECT_EQ (ksm::enFor (text.c_str()), text.c_str()) << "found a row it should not";
            EXPECT_EQ (ksm::trUi (text.c_str()), juce::String::fromUTF8 (text.c_str()));
        }
    }
}

TEST (TranslationTable, PinnedRows)
{
    struct Case { const char* ru; const char* en; };
    // The group letters follow the Latin order, not the look of the Cyrillic ones.
    const Case cases[] = {
        { "А", "A" }, { "Б", "B" }, { "В", "C" }, { "Г", "D" },
        { "Д", "E" }, { "Е", "F" }, { "Ж", "G" }, { "З", "H" },
        { "Фаза", "Phase" },
        { "Фаза ", "Phase " },
        { " сэмпл.", " smp." },
        { "объектов", "objects" },
        { "не опр.", "n/a" },
        { "   ж: проверено ", "   ж: checked " },
        { " выделен в Samplitude", " selected in Samplitude" },
        { "Здесь плагин подключён как обычный эффект, поэтому звук проходит без изменений.\n",
          "The plug-in is inserted as a normal effect here, so the sound passes unchanged.\n" },
    };

    EnglishMode en (true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ru);
        EXPECT_STREQ (ksm::enFor (c.ru), c.en);
        EXPECT_EQ (ksm::trUi (c.ru), juce::String::fromUTF8 (c.en));
    }

    const auto paragraph = ksm::trUi ("Здесь плагин подключён как обычный эффект, поэтому звук проходит без изменений.\n");
    EXPECT_TRUE (paragraph.endsWithChar ('\n')) << "the line feed keeps the body in two paragraphs";
}
