// The window painted to a picture: through the stand-in host in this process,
// and by `kestrane-host align --png` as a user runs it.
#include "tests/host/CliFixture.h"
#include "tests/engine/SessionHarness.h"
#include "tests/ui/WindowFixture.h"

#include "platform/host/DemoSession.h"
#include "platform/host/WindowPicture.h"

#include <map>

namespace
{
using namespace ksmtest::window;

/** The last "editor: fit -> WxH" of a log text, as (W, H). */
std::pair<int, int> lastFit (const juce::String& log)
{
    // The window may be fitted several times in one log, and the last entry gives its final size.
    // A log without one gives (0, 0).
    const auto at = log.lastIndexOf ("editor: fit -> ");
    if (at < 0)
        return {};
    // 15 is the length of the searched text. "editor: fit -> 1040x416 " leaves "1040x416", which
    // is then split at the x.
    const auto size = log.substring (at + 15).upToFirstOccurrenceOf (" ", false, false);
    return { size.upToFirstOccurrenceOf ("x", false, false).getIntValue(), size.fromFirstOccurrenceOf ("x", false, false).getIntValue() };
}

bool opaqueEverywhere (const juce::Image& img)
{
    // Looks at every seventh pixel each way, so a smaller gap can be missed. An empty image
    // passes, so callers check isValid() first.
    for (int y = 0; y < img.getHeight(); y += 7)
        for (int x = 0; x < img.getWidth(); x += 7)
            if (img.getPixelAt (x, y).getAlpha() != 255)
                return false;
    return true;
}
} // namespace

TEST (WindowPicture, TheFirstWindowIsPaintedAtItsFittedSizeAfterItsFirstSnapshot)
{
    HostWindow doc (4);
    juce::String why;
    const auto picture = kplat::host::WindowPicture::paintFirstWindow (doc.host, why);
    ASSERT_TRUE (picture.isValid()) << why;
    // Painting leaves the window open in the host, so its state can be compared with the picture.
    auto* w = dynamic_cast<ksm::KestraneEditor*> (doc.host.editor (0));
    ASSERT_NE (w, nullptr);
    EXPECT_GE (w->snapshotCount, 1);
    EXPECT_EQ (std::make_pair (picture.getWidth(), picture.getHeight()), std::make_pair (w->fittedW, w->fittedH));
    EXPECT_GE (picture.getWidth(), 1040);
    EXPECT_TRUE (opaqueEverywhere (picture));
    // One row per track under the header (the analysis the opening asked
    // for folds every track to its row): against the same window with its
    // list hidden, the rows change their line and nothing shows below them.
    juce::Image bare (juce::Image::ARGB, picture.getWidth(), picture.getHeight(), true);
    // The rows sit in this viewport. Hiding it gives the same window without them, and it is shown
    // again after the painting.
    w->listViewport.setVisible (false);
    {
        juce::Graphics g (bare);
        w->paintEntireComponent (g, false);
    }
    w->listViewport.setVisible (true);
    // Adds up the change along one line at every fourth pixel, leaving out 40 at each side. Each
    // pixel gives 0 to 1, since 765 is three channels of 255; black against white gives 1.
    auto lineChange = [&] (int y) {
        float sum = 0.0f;
        for (int x = 40; x < picture.getWidth() - 40; x += 4)
        {
            const auto a = picture.getPixelAt (x, y), b = bare.getPixelAt (x, y);
            sum += (float) (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue())) / 765.0f;
        }
        return sum;
    };
    // Rows are 42 high and start at 92, so the lines tested are 112, 154, 196 and 238, near the
    // middle of each row.
    for (int track = 0; track < 4; ++track)
        EXPECT_GT (lineChange (92 + 42 * track + 20), 1.0f) << track;
    // Four rows end at 92 + 168 = 260, so this line, y 300, is 40 below them.
    const int belowY = 92 + 4 * 42 + 40;
    // Past the image's end both pictures would read as the same empty pixel, and the next check
    // would pass without testing anything.
    ASSERT_LT (belowY, picture.getHeight());
    EXPECT_LT (lineChange (belowY), 0.01f);
    EXPECT_EQ (records ("UI: window shows 4 track(s) minus none").size(), 1u);
}

TEST (WindowPicture, AnAnalysedKitTooLongForTheWindowScrollsDownButNotAcross)
{
    kplat::host::DemoSession::Options o;
    o.mics = 7;
    o.seconds = 4.0;
    const kplat::host::DemoSession kit (o);
    ksmtest::SessionHarness session;
    session.openKit (kit);
    // The analysis must be finished before the window is painted, as the test is about the list of
    // an analysed kit.
    ASSERT_TRUE (session.settleAndAnalyse());

    juce::String why;
    ASSERT_TRUE (kplat::host::WindowPicture::paintFirstWindow (session.host, why).isValid()) << why;
    auto* w = dynamic_cast<ksm::KestraneEditor*> (session.host.editor (0));
    ASSERT_NE (w, nullptr);
    ASSERT_TRUE (w->listViewport.getVerticalScrollBar().isVisible()) << "the kit's rows do not fit: the list scrolls";
    // The vertical bar takes its width from the list. Rows still laid out to the full width would
    // bring up the horizontal bar.
    EXPECT_FALSE (w->listViewport.getHorizontalScrollBar().isVisible()) << "the rows leave room for the vertical bar";
}

TEST (WindowPicture, TheWindowSpeaksTheLanguageAskedFor)
{
    // Given the current language, the guard changes nothing now. It is there to put that language
    // back after the loop has switched it.
    const ScopedLanguage restore (ksm::gEnglish.load());
    for (const bool english : { false, true })
    {
        // Each round needs a new host, because the picture is taken of its first window and the
        // texts must be those of the language passed in.
        HostWindow doc (2);
        juce::String why;
        ASSERT_TRUE (kplat::host::WindowPicture::paintFirstWindow (doc.host, why, english).isValid()) << why;
        auto* w = dynamic_cast<ksm::KestraneEditor*> (doc.host.editor (0));
        ASSERT_NE (w, nullptr);
        EXPECT_EQ (w->themeBtns[0].getButtonText(), english ? juce::String ("Clouds") : juce::String::fromUTF8 ("Облака"));
        EXPECT_EQ (w->bypassTab.getButtonText(), english ? juce::String ("Bypass") : juce::String::fromUTF8 ("Байпас"));
    }
}

TEST (WindowPicture, WithoutAnInstanceThereIsNoPicture)
{
    kplat::sys::ScopedManualClock clock;
    kplat::host::Host host;
    // The plug-in does load, so the failure below comes from the lack of an instance alone.
    ASSERT_TRUE (host.loadPlugIn());
    juce::String why;
    EXPECT_FALSE (kplat::host::WindowPicture::paintFirstWindow (host, why).isValid());
    EXPECT_EQ (why, "no plug-in instance to open a window of");
}

TEST (WindowPicture, OutsideAraTheVeilCoversTheWindow)
{
    ksm::KestraneProcessor processor;
    ksm::KestraneEditor w (processor);
    juce::Image img (juce::Image::ARGB, w.getWidth(), w.getHeight(), true);
    {
        juce::Graphics g (img);
        w.paintEntireComponent (g, false);
    }
    // The veil darkens the lower corner to near its own colour.
    const auto c = img.getPixelAt (w.getWidth() - 60, w.getHeight() - 60);
    EXPECT_LT (c.getBrightness(), 0.25f);
    EXPECT_EQ (std::make_pair (w.getWidth(), w.getHeight()), std::make_pair (1040, 416));
}

using AlignPng = ksmtest::CliFixture;

TEST_F (AlignPng, DemoFilesThenAlignWritesThePictureOfTheFittedWindow)
{
    const auto demo = run ({ "demo", "--out", "demo", "--settings", "cfg", "--quiet" });
    ASSERT_TRUE (dir.getChildFile ("demo").getChildFile ("Kick.wav").existsAsFile()) << demo.output;

    juce::StringArray args { "align" };
    for (const auto& f : dir.getChildFile ("demo").findChildFiles (juce::File::findFiles, false, "*.wav"))
        args.add ("demo/" + f.getFileName());
    // The relative paths belong to the fixture's folder, where the picture and the log are looked
    // for afterwards.
    args.addArray ({ "--settings", "cfg", "--png", "shots/window.png" });
    const auto r = run (args);
    const auto png = dir.getChildFile ("shots/window.png");
    ASSERT_TRUE (png.existsAsFile()) << r.output;
    EXPECT_TRUE (r.output.contains ("window painted to " + png.getFullPathName())) << r.output;

    const auto picture = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (picture.isValid());
    const auto log = dir.getChildFile ("cfg/kestrane/log.txt").loadFileAsString();
    // The picture must have the size of the last fit, not the initial size logged when the window
    // was created.
    EXPECT_EQ (std::make_pair (picture.getWidth(), picture.getHeight()), lastFit (log));
    // The last of these lines shows that the run also closed its window after painting it.
    for (const auto* line : { "editor created build", "editor: initial size", "UI: window shows 7 track(s) minus none", "editor destroyed" })
        EXPECT_TRUE (log.contains (line)) << line;
}

TEST_F (AlignPng, TheLanguageOptionPaintsTheWindowInThatLanguage)
{
    const auto demo = run ({ "demo", "--out", "demo", "--mics", "2", "--seconds", "3", "--settings", "cfg", "--quiet" });
    ASSERT_TRUE (dir.getChildFile ("demo").getChildFile ("Kick.wav").existsAsFile()) << demo.output;
    std::map<juce::String, juce::Image> pictures;
    for (const juce::String lang : { "ru", "en" })
    {
        // Here the folder itself is passed instead of its files. Each language writes its own
        // picture, so the second run does not replace the first.
        const auto r = run ({ "align", "demo", "--settings", "cfg", "--lang", lang, "--png", lang + ".png", "--quiet" });
        EXPECT_EQ (r.code, 0) << r.output;
        pictures[lang] = juce::ImageFileFormat::loadFrom (dir.getChildFile (lang + ".png"));
        ASSERT_TRUE (pictures[lang].isValid()) << lang << r.output;
    }
    // The theme and language buttons at the top right carry words: "Облака" against "Clouds".
    const auto& ru = pictures["ru"];
    const auto& en = pictures["en"];
    // The pictures are compared pixel by pixel at the same x, which means something only if they
    // are equally wide.
    ASSERT_EQ (ru.getWidth(), en.getWidth());
    int differ = 0;
    for (int y = 8; y < 29; ++y)
        for (int x = ru.getWidth() / 2; x < ru.getWidth(); ++x)
            differ += ru.getPixelAt (x, y) != en.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differ, 50);
}
