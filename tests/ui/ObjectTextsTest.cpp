/*
 * Checks the texts built from track snapshots against exact strings, in Russian and English. Each
 * test takes a ready-made snapshot, changes the few fields that decide a text and compares the
 * result. Language and ScopedHost set what the texts depend on besides the snapshot, so they stand
 * before the calls they affect. Delays are in samples and the fixtures give 48 samples to a
 * millisecond, so 24 reads as 0.50 ms. The last test gathers the texts of all fixtures and looks
 * for Cyrillic letters left in English.
 */
#include "tests/ui/TextFixtures.h"

#include "ui/Globals.h"
#include "ui/rows/DecisionTips.h"
#include "ui/rows/GroupPlans.h"
#include "ui/rows/ObjectTexts.h"
#include "ui/rows/TrackViewHelpers.h"

#include <gtest/gtest.h>

namespace
{
using namespace ksm;
using namespace ksmtest::ui;
using H = juce::PluginHostType::HostType;

TEST (ObjectTexts, UnnamedObjectsAreNumbered)
{
    Language ru (false);
    auto t = alignedMember();
    // Both names are empty once the extension is gone, so the tip falls back to the number passed
    // in, here 3.
    for (const char* name : { "", ".wav" })
    {
        auto o = t.rows[0];
        o.name = name;
        EXPECT_TRUE (objText (t, o, 3).tip.startsWith (u8 ("Объект 3"))) << name;
    }
    auto o = t.rows[0];
    // The extension is cut out even when more text follows it.
    o.name = u8 ("Take 1.wav · склеено");
    EXPECT_TRUE (objText (t, o, 1).tip.startsWith ("Take 1 ")) << objText (t, o, 1).tip;
}

TEST (ObjectTexts, VerdictLinesOfAnAlignedObject)
{
    Language ru (false);
    auto t = alignedMember();
    auto o = t.rows[0];
    o.specState = 0; // no spectral verdict: the time line stays
    // A shift of 0.2 samples counts as none. With the polarity turned as well, the line names only
    // the polarity and leaves the tiny shift out.
    o.appliedDelay = 0.2;
    EXPECT_EQ (objText (t, o, 1).shortWord, u8 ("сдвиг по времени: нет"));
    o.appliedPolarity = -1;
    EXPECT_EQ (objText (t, o, 1).shortWord, u8 ("полярность перевёрнута"));
    // 24 samples / 48 = 0.50 ms, now large enough to be named beside the polarity.
    o.appliedDelay = 24.0;
    EXPECT_EQ (objText (t, o, 1).shortWord, u8 ("сдвинут на 0,50 мс, полярность перевёрнута"));
    EXPECT_EQ (objText (t, o, 1).tip, u8 ("Guitar take 1 · сдвинут на 0,50 мс, полярность перевёрнута\nСвой сдвиг объекта."));

    // Step 2 wants the track out of phase: in phase, an aligned object is "not sure".
    t.inPhase = true;
    o.appliedPolarity = 1;
    o.pair.frames = 0;
    EXPECT_EQ (objText (t, o, 1).shortWord, u8 ("не уверен — оставлен как есть"));

    o = t.rows[0];
    o.analysed = false;
    // The tip names the host that refused the audio, so the host is fixed before the text is
    // built.
    ScopedHost host (H::AppleLogic);
    EXPECT_EQ (objText (t, o, 1).tip, u8 ("Guitar take 1 · нет доступа к аудио\nLogic не дал прочитать аудио."));
}

TEST (ObjectTexts, HeadlinesReplaceTheVerdictWhenTheSpectrumSpeaks)
{
    Language ru (false);
    auto t = alignedMember();
    auto o = t.rows[0];
    o.appliedDelay = 0.3; // time verdict 0
    o.specState = 2;       // matching, coherent: spectral verdict 0
    EXPECT_EQ (objText (t, o, 1).shortWord, u8 ("Уже в фазе"));
    // 6 samples is a real shift, yet the spectral verdict still takes the line; the added word
    // says that it comes from the spectrum.
    o.appliedDelay = 6.0;
    EXPECT_EQ (objText (t, o, 1).shortWord, u8 ("Уже в фазе — спектр"));
    o.specState = 1;
    // 7.2 / 48 = 0.15 ms. With specState 1 the line about the time shift stays.
    o.appliedDelay = 7.2;
    EXPECT_EQ (objText (t, o, 1).shortWord, u8 ("сдвинут на 0,15 мс")) << "verdict 1 keeps the line";

    // With the dynamic shift on and a shift of only 0.3 samples, the headline says that no delay
    // is needed.
    t.settings.dynamicShift = true;
    o.appliedDelay = 0.3;
    EXPECT_EQ (objText (t, o, 1).shortWord, u8 ("Задержка не требуется"));

    // A reference's active correction with a weak link says how weak.
    t = groupReference();
    o = t.rows[0];
    o.specApplied = true;
    o.specState = 1;
    o.specCoherence = 0.2;
    EXPECT_EQ (objText (t, o, 1).shortWord, u8 ("опорный (связь слабая: 0,20)"));
}

TEST (ObjectTexts, StereoDetailAndMixedFormats)
{
    Language en (true);
    auto t = alignedMember();
    // One stereo object beside mono ones, with another mono object added so that mono is the
    // majority. Only the object that differs gets the note on formats.
    t.rows[1].channels = 2;
    t.rows.push_back (object ("Guitar DI.wav", 20.0, 8.0));
    auto o = t.rows[1];
    o.appliedDelay = 0.1;
    o.specState = 0;
    o.lrObjectState = 3;
    // 48 samples make the 1.0 ms in the tip.
    o.lr.lag = 48.0;
    EXPECT_EQ (objText (t, o, 2).tip, "Guitar take 2 · R → L 1.0 ms · stereo, the rest mono\nThe object's own shift.");
    EXPECT_EQ (objText (t, t.rows[0], 1).tip.upToFirstOccurrenceOf ("\n", false, false),
               "Guitar take 1 · Already in phase — spectrum") << "a mono object like most of the track says nothing of it";
}

TEST (ObjectTexts, ReferenceChannelLines)
{
    Language ru (false);
    auto t = loneStereo();
    EXPECT_EQ (lrText (t, 1).line, u8 ("L — опорный канал, R сдвигается по нему"));
    // With a single track there are no others to align to, so the line adds that the shift is
    // inside the track.
    t.trackCount = 1;
    EXPECT_EQ (lrText (t, 1).line, u8 ("L — опорный канал, R сдвигается по нему (внутри трека)"));

    t = alignedMember();
    t.stereoCount = 1;
    t.lrState = 3;
    // Channel 2 becomes the reference, so L is the one that moves. The same snapshot gives the
    // reference line for channel 2 and the shift line for channel 1.
    t.lrReferenceChannel = 2;
    t.lrDelay = 24.0;
    const auto ref = lrText (t, 2);
    EXPECT_EQ (ref.line, u8 ("R — опорный канал, L сдвигается по нему → опора: Kick In"));
    EXPECT_EQ (ref.tip, u8 ("Опорный канал. Дорожка сдвигается по Kick In."));
    EXPECT_EQ (ref.colour, 0xffd3d3d3u);

    // Takes over from the Russian set above for the rest of the test.
    Language en (true);
    auto shifted = lrText (t, 1);
    EXPECT_EQ (shifted.line, "channel 1 (L): shift 0.50 ms · channel 2 (R): 0 ms (reference)");
    EXPECT_EQ (shifted.tip, "Channel L is shifted to match channel R.");
    EXPECT_EQ (shifted.colour, cGreen);
    t.lrDynamic = true;
    // With R as the reference the signs turn for L, and the ends change places: 20 to 30 is shown
    // as -30 to -20.
    t.lrDelayMin = 20.0;
    t.lrDelayMax = 30.0;
    shifted = lrText (t, 1);
    EXPECT_EQ (shifted.colour, cAmber);
    EXPECT_EQ (shifted.tip, "Channel L is shifted to match channel R.\nL/R drifts (-30–-20 smp.).");
    t.settings.alignLR = false;
    EXPECT_EQ (lrText (t, 1).line, "channel L later R by 0.50 ms — stereo pair, not applied");

    // Each state with its line and colour for channel L; state 3, the shift itself, is checked
    // above.
    const std::tuple<int, const char*, juce::uint32> states[] = {
        { 1, "channel L — analysing...", 0xffd3d3d3u },
        { 2, "channel L — already in phase with R", cGreen },
        { 4, "channel L — another source", cRed },
        { 0, "channel L — shift not determined", cAmber },
    };
    for (const auto& [state, line, colour] : states)
    {
        t.lrState = state;
        EXPECT_EQ (lrText (t, 1).line, line);
        EXPECT_EQ (lrText (t, 1).colour, colour);
    }
    t.lrState = 2;
    // The remainder is the delay of 24 with its sign turned, for the same reason as the range
    // above.
    EXPECT_EQ (lrText (t, 1).tip, "Remainder -24 — not shifted.");
}

TEST (ObjectTexts, ColumnsOfTheTrackRow)
{
    Language ru (false);
    auto t = loneStereo();
    t.lrDynamic = true;
    // The column shows sizes without signs: -24 and 48 samples become 0.50 and 1.0 ms.
    t.lrDelayMin = -24.0;
    t.lrDelayMax = 48.0;
    EXPECT_EQ (lrColText (t, -1), u8 ("L·R плавает 0,50–1,0 мс"));
    t.settings.dynamicShift = true;
    EXPECT_EQ (lrColText (t, -1), u8 ("L·R ✓ 0,50–1,0 мс"));
    // Passing 0 shows the drift as not followed although the setting is on; with -1 the text
    // followed the setting.
    EXPECT_EQ (lrColText (t, 0), u8 ("L·R плавает 0,50–1,0 мс"));
    t.lrDynamic = false;
    EXPECT_EQ (lrColText (t, 1), u8 ("L·R ✓ 0,16 мс"));
    t.settings.alignLR = false;
    EXPECT_EQ (lrColText (t, 1), u8 ("выкл."));
    // No stereo objects wins over the switched-off setting: the column now says mono instead of
    // off.
    t.stereoCount = 0;
    EXPECT_EQ (lrColText (t, 1), u8 ("моно"));

    auto m = alignedMember();
    EXPECT_EQ (delText (m), u8 ("0,25 мс"));
    // The delay is 12 samples, 0.25 ms. A lowest value of 11.75 is 0.25 samples away and still
    // counts as one delay; 11.7 is 0.3 away and is shown as a range, as 11.7 / 48 rounds to 0.24.
    m.delayMin = 11.75;
    EXPECT_EQ (delText (m), u8 ("0,25 мс")) << "exactly a quarter sample apart is one delay";
    m.delayMin = 11.7;
    EXPECT_EQ (delText (m), u8 ("0,24…0,25 мс"));
    m.inPhase = true;
    EXPECT_TRUE (delText (m).endsWith (u8 (" (не сдвигаю)")));
    EXPECT_EQ (delText (groupReference()), "-");

    t = loneStereo();
    EXPECT_EQ (lrShort (t, 1), u8 ("L — опорный канал"));
    EXPECT_EQ (lrShort (t, 2), u8 ("R → L 0,16 мс"));
    // Progress on the second channel replaces the shift by the note that R is being analysed.
    t.progressB = 0.2;
    EXPECT_EQ (lrShort (t, 2), u8 ("R — анализ…"));
}

TEST (ObjectTexts, SpectralSummaryOffWhileMeasuringAndItsPrefixFollowsTheLanguage)
{
    auto t = loneStereo();
    t.rows[0].specState = 0;
    t.rows[0].lrSpecState = 0;
    {
        Language en (true);
        // The last argument is the limit: 0 means off, while 101 with no spectral result yet means
        // still measuring.
        EXPECT_EQ (specSummary (t, false, 0).text, "Spectrum: off");
        EXPECT_EQ (specSummary (t, false, 101).text, "Spectrum: measuring…");
        EXPECT_EQ (specSummary (t, false, 101).state, 2);
        t.settings.lrSpectralLimit = 0;
        EXPECT_EQ (specLRInfo (t).text, "Spectrum L/R: off");
    }
    // Going from Russian to English and back shows that the prefix is looked up at each call; one
    // fixed at first use would fail on the second round.
    for (bool english : { false, true, false })
    {
        Language lang (english);
        const auto about = english ? juce::String ("Spectrum: ") : u8 ("Спектр: ");
        EXPECT_EQ (kSpecAbout.text(), about);
        EXPECT_TRUE (specSummary (t, false, 101).text.startsWith (about));
        EXPECT_EQ (specLRInfo (t).text, english ? juce::String ("Spectrum L/R: off") : u8 ("Спектр L/R: выкл."));
    }

    Language ru (false);
    t.rows[0].specState = 2;
    EXPECT_EQ (specSummary (t, false, 101).text, u8 ("Спектр: фаза уже совпадает"));
    EXPECT_EQ (specSummary (t, false, 101).state, 1);
    t.rows[0].specState = 3;
    EXPECT_EQ (specSummary (t, false, 101).text, u8 ("Спектр: не с чем сравнить"));
    t.rows[0].lrSpecState = 1;
    t.rows[0].lrSpecMaxDeg = 40.0;
    t.settings.lrSpectralLimit = 101;
    const auto lr = specLRInfo (t);
    EXPECT_TRUE (lr.usable);
    EXPECT_EQ (lr.maxCorrection, 40.0);
    EXPECT_EQ (lr.text, u8 ("Спектр L/R: фаза уже совпадает")) << "equal before and after";

    // Two different sources in L and R outweigh the spectral result set above, and a track that is
    // switched off outweighs both. The correction is then no longer usable.
    t.lrState = 4;
    EXPECT_EQ (specLRInfo (t).text, u8 ("Спектр: L и R разные"));
    EXPECT_FALSE (specLRInfo (t).usable);
    t.settings.trackOff = true;
    EXPECT_EQ (specLRInfo (t).text, u8 ("Спектр: дорожка выключена"));
    EXPECT_EQ (specLRInfo (alignedMember()).text, u8 ("Спектр: моно"));
}

// These are process-wide values, so the test holds only while no test run before it in the same
// process has left them changed.
TEST (ObjectTexts, GlobalsStartAsTheModuleLoadsThem)
{
    // One definition each, shared by every window of the process.
    EXPECT_TRUE (gHostSel.regions.empty());
    EXPECT_TRUE (gHostSel.tracks.empty());
    EXPECT_EQ (gHostSel.timeStart, -1.0);
    EXPECT_EQ (gHostSel.timeEnd, -1.0);
    EXPECT_TRUE (gClickSel.empty());
    EXPECT_TRUE (gGroupRef.empty());
    EXPECT_FALSE (gBgBlur.isValid());
    EXPECT_EQ (cGreen, 0xff6fb8a0u);
    EXPECT_EQ (kSpecSilver, 0xffd5d8deu);
    EXPECT_EQ (kDynPlatinum, 0xfff3e2b0u);
}

// Every text a snapshot builds, for each fixture.
juce::StringArray everyText (const TrackState& t)
{
    juce::StringArray out;
    const auto tt = trackText (t);
    out.addArray ({ tt.status, tt.shortWord, tt.tip, nameText (t), objNameList (t, true), objNameList (t, false) });
    // Covers box ids 1 to 6 and both channels whether or not the snapshot uses them, so texts for
    // unused cases are gathered too.
    for (int id = 1; id <= 6; ++id)
        out.add (groupBoxText (t, id));
    for (int ch : { 1, 2 })
    {
        const auto lr = lrText (t, ch);
        out.addArray ({ lr.line, lr.tip, lrShort (t, ch) });
    }
    out.addArray ({ lrColText (t, -1), delText (t), specSummary (t, false, t.settings.spectralLimit).text,
                    specLRInfo (t).text, lrRefNote (t), lrRefTip (t) });
    for (size_t i = 0; i < t.rows.size(); ++i)
    {
        const auto o = objText (t, t.rows[i], (int) i + 1);
        out.addArray ({ o.shortWord, o.tip });
    }
    return out;
}

TEST (ObjectTexts, EnglishHasNoRussianLeft)
{
    // Some tips name the host, so it is fixed to the unknown one and the result does not depend on
    // where the tests run.
    ScopedHost host (H::UnknownHost);
    Language en (true);
    // A copy of each fixture, because the reference flag is changed. Both values are tried, since
    // a reference and a member get different texts.
    for (auto t : allFixtures())
        for (bool reference : { false, true })
        {
            t.alignment.isReference = reference;
            for (const auto& s : everyText (t))
                EXPECT_FALSE (hasCyrillic (s)) << t.name << ": " << s;
        }
    // Folder texts take only a number, so they are checked apart from the snapshots, for 0 to 29.
    for (int n = 0; n < 30; ++n)
        EXPECT_FALSE (hasCyrillic (juce::String::fromUTF8 (groups::groupFolderText (n).c_str())));
}
} // namespace
