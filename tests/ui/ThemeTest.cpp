/*
 * Checks how the theme index is read from a text file, kept in memory, stored again and used to
 * pick names, colours and pictures. The fixture deletes the file and resets the index before a
 * test, which then writes its own text and asks for the index; that first question after a reset
 * does the reading. Index, bow style and language are process-wide, so a text written after the
 * first question stays unseen until the next reset.
 */
#include "tests/support/TestSupport.h"
#include "tests/ui/UiFixture.h"

#include "base/SettingsFiles.h"
#include "base/Language.h"
#include "resources/EmbeddedResources.h"
#include "ui/look/Theme.h"

namespace
{
using namespace ksm;

class ThemeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The file goes before the reset, so the next question for the index cannot pick up a
        // leftover text.
        themeFile().deleteFile();
        resetThemeIndex();
        gBowStyle = 0;
    }
    void TearDown() override
    {
        themeFile().deleteFile();
        resetThemeIndex();
    }

    static void writeTheme (const std::string& text)
    {
        ksmtest::writeBytes (themeFile(), text.data(), text.size());
    }
};

TEST_F (ThemeTest, TheFileIsReadOnceAndParsedLikeTheCLibrary)
{
    struct Case { const char* text; int index, bow; };
    // Leading blanks are skipped and digits taken up to the first other character, then the number
    // is limited to 0..2: "7" ends at 2, "-3" at 0, "2abc" at 2. Text without a number counts as
    // 0.
    const Case cases[] = {
        { " 1\n", 1, 1 }, { "7", 2, 0 }, { "-3", 0, 0 }, { "2abc", 2, 0 },
        { "", 0, 0 },     { "abc", 0, 0 }, { "0", 0, 0 }, { " 2 ", 2, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        writeTheme (c.text);
        resetThemeIndex();
        EXPECT_EQ (themeIndex(), c.index);
        EXPECT_EQ (gBowStyle, c.bow);
        EXPECT_EQ (&th(), &kThemes[(size_t) c.index]);
    }

    // Read once: a later change of the file is not seen until the process starts again.
    writeTheme ("1");
    resetThemeIndex();
    EXPECT_EQ (themeIndex(), 1);
    writeTheme ("2");
    EXPECT_EQ (themeIndex(), 1);
}

TEST_F (ThemeTest, NoFileGivesClouds)
{
    ASSERT_FALSE (themeFile().exists());
    EXPECT_EQ (themeIndex(), 0);
    EXPECT_EQ (gBowStyle, 0);
    EXPECT_STREQ (th().name, "Облака");
    EXPECT_EQ (themeFile(), settingsFolder().getChildFile ("theme.txt"));
}

TEST_F (ThemeTest, RecordsAndTabColoursAgreeOnTheIndex)
{
    writeTheme ("1");
    EXPECT_EQ (themeIndex(), 1);
    EXPECT_EQ (bypassTabColour()[(size_t) themeIndex()], 0xff9a4f92u);
    EXPECT_STREQ (th().name, "Ночь");
    EXPECT_EQ (th().accentColour, 0xffc478aau);
    EXPECT_EQ (th().background, kBgNight);
    EXPECT_EQ (th().backgroundSize, kBgNightSize);

    EXPECT_EQ (bypassTabColour()[0], 0xff4f6fb4u);
    EXPECT_EQ (bypassTabColour()[2], 0xff2f80c0u);
    EXPECT_EQ (kThemes[0].background, kBgClouds);
    EXPECT_EQ (kThemes[2].background, kBgAir);
    EXPECT_EQ (kThemes[2].stripColours[2], 0xffffe8b0u);
    for (const auto& t : kThemes)
        EXPECT_EQ (t.trackColours[5], 0xffb9c698u);

    const bool was = gEnglish;
    gEnglish = true;
    EXPECT_EQ (trUi (kThemes[0].name), "Clouds");
    EXPECT_EQ (trUi (kThemes[1].name), "Night");
    EXPECT_EQ (trUi (kThemes[2].name), "Air");
    // The checks above are EXPECTs, so this restore still runs when one of them fails.
    gEnglish = was;
}

TEST_F (ThemeTest, AChoiceIsStoredWithoutALineEndAndTheSameChoiceDoesNothing)
{
    settingsFolder().deleteRecursively();
    EXPECT_EQ (themeIndex(), 0);

    // Index 0 already holds without a file, so storing it reports no change and writes nothing.
    EXPECT_FALSE (storeThemeChoice (0));
    EXPECT_FALSE (themeFile().exists());

    EXPECT_TRUE (storeThemeChoice (1));
    EXPECT_EQ (themeIndex(), 1);
    EXPECT_EQ (gBowStyle, 1);
    EXPECT_EQ (themeFile().loadFileAsString(), "1");

    // The limit applies before writing: 9 leaves "2" in the file, not "9".
    EXPECT_TRUE (storeThemeChoice (9));
    EXPECT_EQ (themeIndex(), 2);
    EXPECT_EQ (gBowStyle, 0);
    EXPECT_EQ (themeFile().loadFileAsString(), "2");

    // A new process reads what was stored.
    resetThemeIndex();
    EXPECT_EQ (themeIndex(), 2);
}
} // namespace
