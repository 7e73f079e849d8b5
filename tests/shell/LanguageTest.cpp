/*
 * Tests how the interface language is chosen, how lookups follow that choice, and how locale and
 * settings paths come from the environment. initLanguage looks at the language file first and then
 * at the system's languages, and leaves its answer in gEnglish, which trUi reads. Cases that call
 * initLanguage run in child processes and report through their exit code. The other tests change
 * globals or environment variables in this process, so the order of set and restore matters.
 */
#include "platform/sys/Locale.h"
#include "base/Language.h"
#include "base/SettingsFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// initLanguage decides once per process, so each case runs in a child process.
struct LangCase
{
    // Also becomes the test's name through the generator below, so it must be unique and hold just
    // letters, digits or underscores.
    const char* name;
    const char* langTxt;   // null: no file
    const char* locale;
    // Outranks the locale when not empty: "ru-UA" with locale "en" gives Russian. When empty, the
    // locale decides.
    const char* preferred;
    bool english;
};

const LangCase langCases[] = {
    { "EnglishFileWithBlanks",    " EN \n", "ru", "ru-RU", true },
    { "RussianFileCapital",       "Ru",     "de", "de-DE", false },
    { "OtherCodeRussianLocale",   "fr",     "ru", "",      false },
    { "NoFileGerman",             nullptr,  "de", "de-DE", true },
    { "RussianUkrainePreferred",  nullptr,  "en", "ru-UA", false },
    { "EmptyPreferredListEnglish", nullptr, "en", "",      true },
    { "EmptyPreferredListRussianLocale", nullptr, "ru", "", false },
    { "NothingKnown",             "",       "",   "",      true },
};

// GoogleTest finds this by the argument's type and prints the case's name instead of its raw
// bytes.
void PrintTo (const LangCase& c, std::ostream* os) { *os << c.name; }

class LanguageDecision : public ::testing::TestWithParam<LangCase> {};
} // namespace

TEST_P (LanguageDecision, FromFileThenSystem)
{
    const auto& c = GetParam();
    // The child's globals vanish with it, but the language file stays on disk, so each case
    // deletes it before writing its own. Codes 10 and 20 keep both answers apart from the usual 0
    // and 1 of a process that ended some other way.
    EXPECT_EXIT (
        {
            ksm::langFile().deleteFile();
            if (c.langTxt != nullptr)
                ksmtest::writeBytes (ksm::langFile(), c.langTxt, strlen (c.langTxt));
            kplat::cf::setLocaleOverride (c.locale, c.preferred);
            ksm::initLanguage();
            std::exit (ksm::gEnglish ? 10 : 20);
        },
        ::testing::ExitedWithCode (c.english ? 10 : 20), "");
}

INSTANTIATE_TEST_SUITE_P (Cases, LanguageDecision, ::testing::ValuesIn (langCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Language, SecondInitChangesNothing)
{
    // The first call reads "en" and sets English, then the flag is switched by hand. If the second
    // call decided again, the file would bring English back and the child would exit with 1.
    EXPECT_EXIT (
        {
            ksmtest::writeBytes (ksm::langFile(), "en", 2);
            ksm::initLanguage();
            ksm::gEnglish = false; // the window's language switch
            ksmtest::writeBytes (ksm::langFile(), "en", 2);
            ksm::initLanguage();
            std::exit (ksm::gEnglish ? 1 : 0);
        },
        ::testing::ExitedWithCode (0), "");
}

TEST (Language, TrUiFollowsTheChoice)
{
    // Saved here and restored on the last line. The checks between are EXPECTs, which carry on
    // after a failure, so the restore is still reached.
    const bool before = ksm::gEnglish;
    ksm::gEnglish = true;
    EXPECT_EQ (ksm::trUi (nullptr), juce::String());
    EXPECT_EQ (ksm::trUi ("Фаза"), "Phase");
    EXPECT_EQ (ksm::trUi ("Фаза "), "Phase ") << "a trailing blank is a row of its own";
    EXPECT_EQ (ksm::trUi (" Фаза"), juce::String::fromUTF8 (" Фаза")) << "a leading blank finds no row";
    EXPECT_EQ (ksm::trUi ("Нет такой строки"), juce::String::fromUTF8 ("Нет такой строки"));

    const char* letters[] = { "А", "Б", "В", "Г", "Д", "Е", "Ж", "З" };
    const char* latin = "ABCDEFGH";
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (ksm::trUi (letters[i]), juce::String::charToString (latin[i]));

    ksm::gEnglish = false;
    EXPECT_EQ (ksm::trUi (nullptr), juce::String());
    EXPECT_EQ (ksm::trUi ("Фаза"), juce::String::fromUTF8 ("Фаза"));
    ksm::gEnglish = before;
}

TEST (Language, EnForGivesTheKeyBackWhenMissing)
{
    const char* missing = "Нет такой строки";
    // Compares addresses, so the caller gets its own pointer back and not an equal text.
    EXPECT_EQ (ksm::enFor (missing), missing);
    EXPECT_STREQ (ksm::enFor ("Фаза"), "Phase");
}

TEST (Locale, EnvironmentOrder)
{
    // Clears both overrides, so that the functions below read the environment.
    kplat::cf::setLocaleOverride (std::nullopt, std::nullopt);
    struct Case { const char* lcAll; const char* lcMessages; const char* lang; const char* language; const char* code; const char* preferred; };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG. LANGUAGE feeds just the preferred
    // language: "ru_UA:en" gives its first entry with a hyphen, "ru-UA", while the code stays "de"
    // from LC_ALL. "C" and "POSIX" name no language and give an empty code.
    const Case cases[] = {
        { nullptr, nullptr, "ru_RU.UTF-8", nullptr, "ru", "" },
        { "de_DE.UTF-8", nullptr, "ru_RU.UTF-8", "ru_UA:en", "de", "ru-UA" },
        { nullptr, "fr_FR@euro", "ru_RU", "en", "fr", "en" },
        { "C", nullptr, nullptr, nullptr, "", "" },
        { "POSIX", nullptr, nullptr, "", "", "" },
        { nullptr, nullptr, nullptr, nullptr, "", "" },
    };
    // A null removes the variable, so nothing carries over from the case before. The last row is
    // all null and leaves the four variables unset.
    auto put = [] (const char* name, const char* v) { if (v) setenv (name, v, 1); else unsetenv (name); };
    for (const auto& c : cases)
    {
        put ("LC_ALL", c.lcAll);
        put ("LC_MESSAGES", c.lcMessages);
        put ("LANG", c.lang);
        put ("LANGUAGE", c.language);
        EXPECT_EQ (kplat::cf::localeLanguageCode(), c.code);
        EXPECT_EQ (kplat::cf::firstPreferredLanguage(), c.preferred);
    }
}

TEST (SettingsFolder, FollowsXdgElseHome)
{
    const auto home = ksmtest::testHome().getFullPathName().toStdString();
    unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (ksm::settingsFolder().getFullPathName().toStdString(), home + "/.config/kestrane");
    setenv ("XDG_CONFIG_HOME", (home + "/xdg").c_str(), 1);
    EXPECT_EQ (ksm::langFile().getFullPathName().toStdString(), home + "/xdg/kestrane/lang.txt");
    EXPECT_EQ (ksm::winSizeFile().getFullPathName().toStdString(), home + "/xdg/kestrane/window.txt");
    setenv ("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ (ksm::settingsFolder().getFullPathName().toStdString(), home + "/.config/kestrane") << "only an absolute XDG folder counts";
    // Leaves an absolute folder inside the test home for whatever runs later in this process.
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
}
