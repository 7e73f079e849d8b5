/*
 * Compares the texts that rows show about delays, uncertain matches, cross-checks, missing filters
 * and the host program with literal strings. Language and detected host are shared state, so a
 * test sets them through a Language or ScopedHost object on its stack before it calls a text
 * function. Functions whose names end in Ru answer in whichever language is set.
 */
#include "tests/ui/TextFixtures.h"

#include "platform/sys/HostType.h"
#include "ui/rows/DecisionTips.h"

#include <gtest/gtest.h>

namespace
{
using namespace ksm;
using ksmtest::ui::Language;
using ksmtest::ui::ScopedHost;
using ksmtest::ui::u8;
using H = juce::PluginHostType::HostType;

TEST (DecisionTips, NumbersAndDelaysUseTheLanguagesSeparator)
{
    struct Case
    {
        double samples, rate;
        const char *ru, *en;
    };
    // 24 samples at 48 kHz are 24 / 48000 * 1000 = 0.5 ms, with two decimals because it is below 1
    // ms. 0.1 sample is about 0.002 ms and collapses to a bare 0, while 0.24 sample is 0.005 ms
    // and rounds up to 0.01.
    const Case cases[] = {
        { 24.0, 48000.0, "0,50 мс", "0.50 ms" },
        { -96.0, 48000.0, "2,0 мс", "2.0 ms" }, // one decimal from 1 ms up, never a sign
        { 0.1, 48000.0, "0 мс", "0 ms" },
        { 0.24, 48000.0, "0,01 мс", "0.01 ms" },
        { 0.5, 0.0, "500,0 мс", "500.0 ms" }, // a rate of 0 counts as 1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.en);
        {
            Language ru (false);
            EXPECT_EQ (msT (c.samples, c.rate), u8 (c.ru));
        }
        Language en (true);
        EXPECT_EQ (msT (c.samples, c.rate), u8 (c.en));
    }

    Language ru (false);
    // 1.25 at one decimal and 1234.5 at none are rounding ties, so the expected text comes from
    // juce::String with only the separator swapped.
    EXPECT_EQ (num (1.25, 1), juce::String (1.25, 1).replaceCharacter ('.', ','));
    EXPECT_EQ (num (-3.0, 2), "-3,00");
    EXPECT_EQ (num (1234.5, 0), juce::String (1234.5, 0).replaceCharacter ('.', ','));
}

TEST (DecisionTips, NumbersAreTheFrameworksTextOfTheDouble)
{
    Language en (true);
    juce::Random rnd (5);
    std::vector<double> values { 0.0, -0.0, 0.5, 1.25, 2.675, -3.14159, 12.3456, 41.5755, 1e-7, 123456789.0, 1e21,
                                 std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() };
    // The exponent runs from -6 to 7 and the first factor from -0.5 to 0.5, so values reach about
    // five million either way. A draw of 0.75 with an exponent of 2 gives 25.
    for (int i = 0; i < 2000; ++i)
        values.push_back ((rnd.nextDouble() - 0.5) * std::pow (10.0, rnd.nextInt (14) - 6));
    for (double v : values)
        for (int d = 0; d <= 6; ++d)
            ASSERT_EQ (num (v, d), juce::String (v, d)) << v << " with " << d;
}

TEST (DecisionTips, UncertainTimeSaysWhatIsWeak)
{
    struct Case
    {
        double similarity, sharpness;
        bool fromTrack;
        const char* en;
    };
    // Similarity is low below 0.5, and a peak is weak when its sharpness is above 0 and below 8.
    // The first row is both: 0.42 prints as 42 % and 5.26 as 5.3. The second has the same numbers
    // without fromTrack and leaves the peak out. A similarity of -0.3 prints as 0 %.
    const Case cases[] = {
        { 0.42, 5.26, true, "Similarity with the reference only 42 %, weak peak (sharpness 5.3) — shift taken from the track, check by ear" },
        { 0.42, 5.26, false, "Similarity with the reference only 42 % — result not confirmed, check by ear" },
        { 0.6, 9.0, true, "Shift not confirmed — check by ear" },
        { 0.6, 8.0, true, "Shift not confirmed — check by ear" }, // 8 is no weak peak
        { 0.2, 0.0, true, "Similarity with the reference only 20 % — result not confirmed, check by ear" }, // nor is 0
        { 0.5, 3.0, true, "Weak peak (sharpness 3.0) — shift not confirmed, check by ear" }, // 0.5 is not low
        { 1.7, 3.0, true, "Weak peak (sharpness 3.0) — shift not confirmed, check by ear" },
        { -0.3, 3.0, true, "Similarity with the reference only 0 %, weak peak (sharpness 3.0) — shift taken from the track, check by ear" },
    };
    Language en (true);
    for (const auto& c : cases)
        EXPECT_EQ (groups::timeUncertainWhyRu (c.similarity, c.sharpness, c.fromTrack), std::string (c.en));

    Language ru (false);
    EXPECT_EQ (groups::timeUncertainWhyRu (0.42, 5.26, true),
               std::string ("Сходство с опорной только 42 %, пик слабый (острота 5,3) — сдвиг взят с дорожки, проверьте на слух"));
}

TEST (DecisionTips, FileShiftCarriesATrueMinus)
{
    {
        // The sign is U+2212, not the ASCII hyphen that num puts before a negative number. One
        // decimal is kept, so 7.06 rounds to 7.1, and zero gets no sign.
        Language ru (false);
        EXPECT_EQ (groups::fileShiftStatusRu (-12.34), std::string ("общий сдвиг по файлу −12,3 сэмпла"));
        EXPECT_EQ (groups::fileShiftStatusRu (0.0), std::string ("общий сдвиг по файлу 0,0 сэмпла"));
    }
    Language en (true);
    EXPECT_EQ (groups::fileShiftStatusRu (7.06), std::string ("one shift for the whole file 7.1 samples"));
}

TEST (DecisionTips, CrossCheckNamesTheBandOrTheTrack)
{
    Language en (true);
    // A lower edge of 0 turns the range into "up to", and 149.6 prints as 150 in both places. With
    // no track name the tip adds that one band decided; the manual flag in the next call drops
    // that sentence.
    EXPECT_EQ (groups::crossCheckedTipRu (2, 0.0, 149.6, "", false),
               std::string ("Aligned by the bass, up to 150 Hz · cut everything above 150 Hz. The direct match is weak, "
                            "no third track to check — aligned by one confident band"));
    EXPECT_EQ (groups::crossCheckedTipRu (2, 0.0, 149.6, "", true),
               std::string ("Aligned by the bass, up to 150 Hz, manual · cut everything above 150 Hz"));
    EXPECT_EQ (groups::crossCheckedTipRu (3, 1999.5, 16000.0, "Room", false),
               std::string ("Aligned by mids and highs, 2000–16000 Hz · cut the lows below 2000 Hz. Delay cross-checked via track Room"));
    // Codes 0 and 5 name no band here, so only the cross-check is left, and an empty name becomes
    // "a third track".
    EXPECT_EQ (groups::crossCheckedTipRu (0, 0.0, 0.0, "Room", false), std::string ("Delay cross-checked via track Room"));
    EXPECT_EQ (groups::crossCheckedTipRu (5, 0.0, 0.0, "", false), std::string ("Delay cross-checked via a third track"));

    Language ru (false);
    EXPECT_EQ (groups::crossCheckedTipRu (2, 0.0, 149.6, "", true),
               std::string ("Выровнено по басам, до 150 Гц, вручную · срежьте всё выше 150 Гц"));
}

TEST (DecisionTips, NoFilterReasons)
{
    Language en (true);
    EXPECT_EQ (groups::spectralNoFilterWhyRu (2, 0.3, false), std::string ("already in phase — the spectrum matches, no correction needed"));
    EXPECT_EQ (groups::spectralNoFilterWhyRu (2, 0.29, false), std::string ("no spectral filter: little like the reference, no phase correction"));
    EXPECT_EQ (groups::spectralNoFilterWhyRu (3, 0.9, false), std::string ("no spectral filter: no stable common band"));
    EXPECT_EQ (groups::spectralNoFilterWhyRu (0, 0.9, false), std::string ("no spectral filter: no phase correction"));
    for (int reason : { 0, 1, 2, 3 })
        EXPECT_EQ (groups::spectralNoFilterWhyRu (reason, 0.9, true), std::string ("reference track — no spectral correction needed"));
    EXPECT_EQ (groups::stereoPairFallbackTipRu ("OH L"),
               std::string ("No reliable chain to the reference, but this track is a stereo pair with OH L. Same shift as it has."));
    EXPECT_EQ (groups::alignedViaTipRu ("Snare"),
               std::string ("The direct link to the reference is weak — the track is aligned via Snare."));
}

TEST (DecisionTips, HostNameIsDetectedOnceAndTheGenericWordFollowsTheLanguage)
{
    {
        ScopedHost host (H::UnknownHost);
        Language ru (false);
        // This first call detects the host. What is kept is that the host is unknown, not the word
        // itself, or the English check below would still get the Russian one.
        EXPECT_EQ (hostNameRu(), u8 ("программы"));
        // The window switches to English: the next text says it in English.
        Language en (true);
        EXPECT_EQ (hostNameRu(), "programs");
        EXPECT_EQ (withHostName ("Waiting for data from Samplitude."), "Waiting for data from programs.");

        // Detected once: a host reported later does not change the name.
        kplat::sys::setHostTypeOverride (H::Reaper);
        EXPECT_EQ (hostNameRu(), "programs");
    }
    const std::pair<H, const char*> named[] = {
        { H::AbletonLive11, "Live" }, { H::AppleLogic, "Logic" }, { H::AvidProTools, "Pro Tools" },
        { H::MagixSamplitude, "Samplitude" }, { H::Reaper, "Reaper" }, { H::SteinbergNuendo5, "Cubase" },
        { H::SteinbergCubase10_5, "Cubase" }, { H::StudioOne, "Studio One" },
    };
    for (const auto& [type, name] : named)
    {
        // A new ScopedHost lets detection run again; otherwise the first name, Live, would stay
        // for the later rows.
        ScopedHost host (type);
        Language en (true);
        EXPECT_EQ (hostNameRu(), name);
    }
}
} // namespace
