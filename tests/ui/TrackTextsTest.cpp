/*
 * Feeds hand-built TrackState values to the functions that word and colour a track, and pins the
 * exact status, short word, tip and colour that come back. A typical test takes a fixture state,
 * changes only the fields that should tip the choice to another text, and asks again. A Language
 * object, true for English and false for Russian, governs the texts read after it, so it has to
 * exist before the call it is meant for. The last tests cover the helpers for spectrum limits,
 * names, group labels and colours. Wording is compared letter for letter, so a changed text must
 * be changed here too.
 */
#include "tests/ui/TextFixtures.h"

#include "ui/Globals.h"
#include "ui/look/Theme.h"
#include "ui/rows/TrackTexts.h"

#include <gtest/gtest.h>

namespace
{
using namespace ksm;
using namespace ksmtest::ui;
using H = juce::PluginHostType::HostType;

TEST (TrackTexts, WaitingNamesTheHost)
{
    ScopedHost host (H::Reaper);
    TrackState t;
    t.name = "Vox";
    {
        // The inner block ends the Russian setting before the English one begins. The same state
        // must then give the other language, so the text is chosen at the moment of the call.
        Language ru (false);
        const auto r = trackText (t);
        EXPECT_EQ (r.status, u8 ("ждёт"));
        EXPECT_EQ (r.tip, u8 ("Дорожка видна, жду данные от Reaper."));
        EXPECT_EQ (r.colour, cGrey);
    }
    Language en (true);
    EXPECT_EQ (trackText (t).tip, "Track visible, waiting for data from Reaper.");

    // Once the track has an object and stands at stage 1, the tip no longer says that the track is
    // merely visible.
    t.objectCount = 1;
    t.stage = 1;
    EXPECT_EQ (trackText (t).tip, "Waiting for data from Reaper.");
}

TEST (TrackTexts, MissingFileBeatsEveryStage)
{
    Language en (true);
    for (int stage = 0; stage <= 5; ++stage)
    {
        // Each round starts from a fresh state whose stage, half-way progress and close pair
        // (similarity 0.8, sharpness 12.0) could each lead to some other text. The missing file
        // has to win over them all.
        auto t = notGrouped (0.8, 12.0);
        t.araResult = false;
        t.stage = stage;
        t.progress = 0.5;
        t.fileMissing = true;
        EXPECT_EQ (trackText (t).status, "File not found") << stage;
        EXPECT_EQ (trackText (t).colour, cGrey);
    }

    // Every row unreadable counts as a missing file; one readable row does not.
    auto t = alignedMember();
    // The fileMissing flag is not set in this part, so the verdict has to come from the
    // audioMissing marks of the rows.
    t.alignment.grouped = false;
    t.stage = 3;
    for (auto& o : t.rows)
        o.audioMissing = true;
    EXPECT_EQ (trackText (t).status, "File not found");
    t.rows[1].audioMissing = false;
    EXPECT_NE (trackText (t).status, "File not found");
}

TEST (TrackTexts, StagesBeforeAResult)
{
    // Stage numbers are not in the order of a plain list: 0 gives the general "Analysing..." and 5
    // is a refinement with its own word, while 4 is checked separately below.
    const std::pair<int, const char*> stages[] = {
        { 1, "waiting" }, { 2, "reading" }, { 3, "analysis" }, { 5, "being refined" }, { 0, "Analysing..." },
    };
    Language en (true);
    for (const auto& [stage, word] : stages)
    {
        TrackState t;
        t.objectCount = 1;
        t.stage = stage;
        EXPECT_EQ (trackText (t).status, word) << stage;
    }
    TrackState t;
    t.objectCount = 1;
    t.stage = 4;
    // A progress of one half must not turn stage 4 back into unfinished work; it still reads as
    // done.
    t.progress = 0.5;
    EXPECT_EQ (trackText (t).status, "done");
}

TEST (TrackTexts, TheOnlyTrackWithThePluginStandsAlone)
{
    auto t = notGrouped (0.0, 0.0);
    // With a single track there is nothing to compare with, so the zero similarity and sharpness
    // must not be reported as a poor match. The text asks for the plugin on other tracks instead.
    t.trackCount = 1;
    {
        Language ru (false);
        const auto r = trackText (t);
        EXPECT_EQ (r.status, u8 ("Сама по себе"));
        EXPECT_EQ (r.shortWord, u8 ("добавьте kestrane на другие дорожки"));
        EXPECT_EQ (r.tip, u8 ("Моно-дорожка, ни с чем не связана. Других дорожек с kestrane нет."));
        EXPECT_EQ (r.colour, cGrey);
    }
    Language en (true);
    EXPECT_EQ (trackText (t).status, "On its own");
    EXPECT_EQ (trackText (t).shortWord, "add kestrane to other tracks");
}

TEST (TrackTexts, StereoStandingAloneByItsChannels)
{
    Language en (true);
    auto t = loneStereo();
    // The value -2 is what makes the tip say the track was unlinked by hand. It stays set for the
    // whole test, so that sentence returns in the stereo pair tip below.
    t.settings.groupSetting = -2;
    t.settings.alignLR = false;
    t.lrReferenceManual = true;
    // Channel 2 is shown as R, which makes L the channel that is shifted.
    t.lrReferenceChannel = 2;
    auto r = trackText (t);
    EXPECT_EQ (r.status, "L/R off · reference R");
    EXPECT_EQ (r.colour, cGrey);
    EXPECT_EQ (r.tip, "L and R aligned inside the file. Unlinked from the group by hand.\nReference channel inside the file: "
                      "R (chosen manually), L is shifted to R.");

    // Only the L/R switch changes here, and the colour goes from grey to green.
    t.settings.alignLR = true;
    EXPECT_EQ (trackText (t).colour, cGreen);
    // With lrState at 0 the stereoPair flag decides: set, it explains why L and R were left alone;
    // cleared a few lines down, the same state turns amber.
    t.lrState = 0;
    t.stereoPair = true;
    r = trackText (t);
    EXPECT_EQ (r.status, "stereo pair — L/R left alone");
    EXPECT_EQ (r.tip, "Inside the file: stereo pair — L/R left alone. Unlinked from the group by hand.");
    t.stereoPair = false;
    EXPECT_EQ (trackText (t).colour, cAmber);
}

TEST (TrackTexts, SimilarityPercentsAreClampedAndRoundedToEven)
{
    // The two halves tell the rounding rules apart. 0.125 is 12.5 %, which goes down to the even
    // 12 where rounding half up would give 13, while 0.135 is 13.5 % and goes up to the even 14.
    // Values outside 0 to 1 are clamped, so 1.3 gives 100 and -0.2 gives 0.
    const std::pair<double, const char*> cases[] = { { 1.3, "100" }, { -0.2, "0" }, { 0.125, "12" }, { 0.135, "14" }, { 0.5, "50" } };
    for (const auto& [s, text] : cases)
        EXPECT_EQ (similarityPercent (s), text) << s;

    Language en (true);
    // The same clamping has to reach the full tip: a similarity of 1.3 appears there as 100 %, and
    // the sharpness is printed with one decimal.
    auto t = notGrouped (1.3, 3.0);
    EXPECT_TRUE (trackText (t).tip.contains ("» similarity 100 %, peak sharpness 3.0 (6 or more needed)")) << trackText (t).tip;
}

TEST (TrackTexts, NotGroupedByTheClosestPair)
{
    struct Case
    {
        double similarity, sharpness;
        const char* status;
        juce::uint32 colour;
    };
    // Both limits are inclusive and both are needed: 0.5 with 6.0 is a clear verdict in red, but
    // 5.9 or 0.49 on either side makes the link weak and grey. A very low similarity such as 0.14
    // is red again, even with a blunt peak.
    const Case cases[] = {
        { 0.5, 6.0, "другой источник — не связан с группой", cRed },
        { 0.5, 5.9, "связь слабая — не сдвигаю", cGrey },
        { 0.49, 9.0, "связь слабая — не сдвигаю", cGrey },
        { 0.14, 2.0, "другой источник — не связан с группой", cRed },
    };
    Language ru (false);
    for (const auto& c : cases)
    {
        const auto r = trackText (notGrouped (c.similarity, c.sharpness));
        EXPECT_EQ (r.status, u8 (c.status)) << c.similarity << " " << c.sharpness;
        EXPECT_EQ (r.colour, c.colour);
    }

    auto t = notGrouped (0.4, 7.0);
    // Three takes that disagree, from -12 to 30 samples, replace the weak-link status with one
    // saying that no alignment is possible, and the tip gives the range.
    t.takeCount = 3;
    t.takeDelayMin = -12.0;
    t.takeDelayMax = 30.0;
    EXPECT_EQ (trackText (t).status, u8 ("Нельзя выровнять"));
    EXPECT_EQ (trackText (t).tip, u8 ("Сходство с «Snare» 40 %, пик нечёткий (резкость 7.0). По 3 дублям сдвиг разный: от -12 до 30 сэмпл. Не сдвигаю."));

    // A confident envelope match of the peer pair changes the tip to "similar but not exact". The
    // lag of -96 samples is shown as 2.0 ms, which is 96 / 48 at 48 samples per millisecond,
    // without its sign.
    t = notGrouped (0.3, 7.0);
    t.peerPair.env.confident = true;
    t.peerPair.env.zScore = 5.0;
    t.peerPair.env.share = 0.6;
    t.peerPair.env.lag = -96.0;
    EXPECT_EQ (trackText (t).tip, u8 ("Похожа на «Snare» (около 2.0 мс), но точно не совпадает — не сдвигаю."));

    // This flag is a global that outlives the test, so it must be put back, or the tests that run
    // later in the process would get "…" as well. EXPECT_EQ does not leave the function on
    // failure, so the reset is still reached.
    gAnaDiagHold = true;
    EXPECT_EQ (trackText (t).status, u8 ("…"));
    gAnaDiagHold = false;
}

TEST (TrackTexts, AlignedMemberIsRefined)
{
    Language en (true);
    auto t = alignedMember();
    auto r = trackText (t);
    EXPECT_EQ (r.status, "✓ aligned");
    EXPECT_EQ (r.shortWord, "in a group with Kick In · similarity 82 % · already in phase — the spectrum matches, no correction needed");
    EXPECT_EQ (r.tip, "Shift up to 0.25 ms (12 smp.), similarity 82 %\nThe track is shifted and matches the reference.\n"
                      "compared with: Kick In");
    EXPECT_EQ (r.colour, cGreen);

    // Objects apart, one spectrum applied: both said in the short word.
    t.delayMin = 2.0;
    t.delayMax = 12.0;
    // The range from 2.0 to 12.0 and the spread describe objects that do not share one shift; the
    // short word then gives both ends instead of a single value.
    t.spread = 3.0;
    t.rows[0].specApplied = true;
    t.rows[0].specState = 1;
    // The measured 800 Hz is shown as 1,5 kHz, in line with the lower bound of 1500 Hz that
    // specEffectiveHz keeps for a measured limit.
    t.rows[0].specLimitHz = 800.0;
    r = trackText (t);
    EXPECT_EQ (r.shortWord, "in a group with Kick In · similarity 82 % · objects shifted differently: from 2.0 to 12.0 smp. · "
                            "spectrum up to 1,5 kHz");
    t.settings.spectralOff = true;
    EXPECT_TRUE (trackText (t).shortWord.endsWith (" · spectrum off"));

    // In time and nothing applied: fully in phase.
    t = alignedMember();
    // The track's own delays and those of its rows are set together, so that no row contradicts
    // the totals. At 0.1 samples the track counts as in phase, and the similarity disappears from
    // the short word.
    t.delay = t.delayMin = t.delayMax = 0.1;
    for (auto& o : t.rows)
        o.appliedDelay = 0.1;
    r = trackText (t);
    EXPECT_EQ (r.status, "✓ Fully in phase");
    EXPECT_EQ (r.shortWord, "in a group with Kick In");
}

TEST (TrackTexts, WeakLinkInTimeShowsNoTickAndNoDoubt)
{
    auto t = alignedMember();
    t.ownObjects = 0;
    // A weak peak with a similarity of 0.42 would normally call for a check by ear. While the
    // track is in phase that advice is left out, and the colour stays amber to show the weak link.
    t.pair.weakPeak = true;
    t.pair.similarity = 0.42;
    t.inPhase = true;
    t.settings.spectralOff = true; // else it would be "fully in phase"
    Language ru (false);
    const auto r = trackText (t);
    EXPECT_EQ (r.status, u8 ("уже в фазе"));
    EXPECT_EQ (r.colour, cAmber);
    EXPECT_FALSE (r.shortWord.contains (u8 ("проверьте на слух")));

    // Out of time the doubt is said.
    t.inPhase = false;
    EXPECT_EQ (trackText (t).status, u8 ("выровнено"));
    EXPECT_TRUE (trackText (t).shortWord.contains (u8 ("Сходство с опорной только 42 %")));
}

TEST (TrackTexts, ShiftThatIsNoNumberIsUnknown)
{
    auto t = alignedMember();
    // One row without a valid number is enough, although the track's own delay is still a plain
    // value. The status must then ask for a recalculation rather than claim an alignment.
    t.rows[0].appliedDelay = std::numeric_limits<double>::quiet_NaN();
    Language en (true);
    EXPECT_EQ (trackText (t).status, "shift unknown — press «Recalculate»");
}

TEST (TrackTexts, AMemberWithoutARelationToItsReferenceSaysItWasNotAligned)
{
    // Whatever made the group, automatic or by hand: the sound does not match, nothing is shifted.
    for (const int groupSetting : { -1, 3 })
    {
        SCOPED_TRACE (groupSetting);
        auto t = alignedMember();
        t.settings.groupSetting = groupSetting;
        // Nothing applied and all delays at zero keep the state consistent with a member that was
        // never moved; pairClass 0 and a similarity of 0.01 then supply the reason.
        t.delayApplied = false;
        t.delay = t.delayMin = t.delayMax = 0.0;
        t.pair.pairClass = 0;
        t.pair.similarity = 0.01;
        Language en (true);
        const auto r = trackText (t);
        EXPECT_EQ (r.status, "Does not match Kick In");
        EXPECT_EQ (r.tip, "In the group, but the sound does not match — not shifted.");
        EXPECT_EQ (r.colour, cAmber);
    }
}

TEST (TrackTexts, ATrackWithNothingToAlignBySaysSoAndIsNoReference)
{
    // Set apart as a reference of a group of one, or pinned as a group's reference: what it
    // holds decides the text, in both languages.
    struct Case
    {
        NoSignal why;
        // Picks the starting state: an ungrouped track when true, an aligned group member when
        // false.
        bool wasReference;
        const char *ru, *en, *enTipStart;
    };
    const Case cases[] = {
        { NoSignal::silence, true, "Нельзя выровнять: тишина", "Cannot be aligned: silence", "The file holds no signal" },
        { NoSignal::nothingShared, false, "Нельзя выровнять: общего звука нет", "Cannot be aligned: no sound in common",
          "No other track hears" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.en);
        // Both starting states have a text of their own, a different source for the one and a tick
        // for the other. The noSignal reason must override either.
        auto t = c.wasReference ? notGrouped (0.0, 0.0) : alignedMember();
        t.noSignal = c.why;
        t.delayApplied = false;
        {
            Language ru (false);
            EXPECT_EQ (trackText (t).status, u8 (c.ru));
        }
        Language en (true);
        const auto r = trackText (t);
        EXPECT_EQ (r.status, c.en);
        EXPECT_TRUE (r.tip.startsWith (c.enTipStart)) << r.tip;
        // The search ignores case, so the words are caught at the start of a sentence as well as
        // inside one.
        EXPECT_FALSE (r.tip.containsIgnoreCase ("reference track:")) << r.tip;
        EXPECT_EQ (r.colour, cAmber);
    }
}

TEST (TrackTexts, ProcessingOffIsMarked)
{
    Language en (true);
    auto t = groupReference();
    t.settings.trackOff = true;
    auto r = trackText (t);
    EXPECT_EQ (r.shortWord, "no processing");
    EXPECT_TRUE (r.tip.startsWith ("Processing of this track is off (lamp)."));
    EXPECT_EQ (r.status, "Reference track");

    t = alignedMember();
    // Removing the track from the window gives the same mark as the lamp. The mark is put in front
    // of the group text and does not replace it.
    t.settings.removedFromWindow = true;
    EXPECT_EQ (trackText (t).shortWord, "no processing · in a group with Kick In");
    Language ru (false);
    // A reference with processing on has an empty short word, which shows that the mark on the
    // next lines comes from trackOff alone.
    EXPECT_EQ (trackText (groupReference()).shortWord, "");
    t = groupReference();
    t.settings.trackOff = true;
    EXPECT_EQ (trackText (t).shortWord, u8 ("без обработки"));
}

TEST (TrackTexts, MidSideIsLeftAloneAndSaysWhyInFull)
{
    auto t = alignedMember();
    // The M/S hint is for a track outside a group; grouping it again below brings back the
    // ordinary aligned text although midSidePair is still set.
    t.alignment.grouped = false;
    t.pair.midSidePair = true;
    Language en (true);
    const auto r = trackText (t);
    EXPECT_EQ (r.status, "looks like M/S (with «Kick In») — left alone");
    EXPECT_TRUE (r.tip.endsWith ("For stereo use an M/S decoder (L = M+S, R = M−S).")) << r.tip;

    // An aligned group member gets the group member's texts.
    t.alignment.grouped = true;
    EXPECT_EQ (trackText (t).status, "✓ aligned");
}

TEST (TrackTexts, EffectiveLimitOfEveryCode)
{
    // Code 101 uses the measured value, held between 1500 and 20000 Hz; zero and negative codes
    // give 0. Codes 1 to 100 run logarithmically from 200 to 20000 Hz, so 50 gives 200 *
    // 100^(49/99), about 1954 Hz. Codes 1000 to 10999 cover the same span in finer steps, and 500,
    // between the two scales, gives the full 20000 Hz.
    const std::tuple<int, double, double> cases[] = {
        { 101, 800.0, 1500.0 },  { 101, 30000.0, 20000.0 },   { 0, 5000.0, 0.0 },      { -3, 5000.0, 0.0 },
        { 1000, 0.0, 200.0 },    { 10999, 0.0, 20000.0 },     { 500, 0.0, 20000.0 },   { 100, 0.0, 20000.0 },
        { 50, 0.0, 200.0 * std::pow (100.0, 49.0 / 99.0) },  { 1, 0.0, 200.0 },
    };
    for (const auto& [code, measured, hz] : cases)
        EXPECT_NEAR (specEffectiveHz (code, measured), hz, 1e-9) << code;
    // One step below the top must already differ from it. With 9999 logarithmic steps, code 10998
    // comes to about 19990.8 Hz.
    EXPECT_LT (specEffectiveHz (10998, 0.0), 20000.0);
    EXPECT_GT (specEffectiveHz (10998, 0.0), 19990.0);
}

TEST (TrackTexts, NamesAndObjectLists)
{
    Language ru (false);
    TrackState t;
    for (const char* n : { "a.wav", "b.wav", "c.wav", "d.wav", "e.wav" })
        t.rows.push_back (object (n, 0.0, 1.0, 2));
    // This row differs from the five above in its remaining arguments, so the flag of objNameList
    // puts it in the other list. Its name is nothing but an extension and is kept whole, since
    // cutting it would leave an empty entry.
    t.rows.push_back (object (".wav", 0.0));
    EXPECT_EQ (objNameList (t, true), u8 ("a, b, c и ещё 2"));
    EXPECT_EQ (objNameList (t, false), ".wav");
    EXPECT_EQ (nameText (t), u8 ("Дорожка"));
    // Outer spaces, the colon and the inner space all go, which leaves "T12".
    t.name = "  T: 12 ";
    EXPECT_EQ (nameText (t), "T12");
    Language en (true);
    EXPECT_EQ (objNameList (t, true), "a, b, c and 2");
    t.name = u8 ("Дорожка");
    EXPECT_EQ (shortTrackName (t.name), "Track") << "a name that is a UI text is translated";
}

TEST (TrackTexts, GroupComboTexts)
{
    Language en (true);
    // Letters stop at H. Counting on from 4 as B would reach H at 10 and J at 12, yet 12 still
    // gives H.
    EXPECT_EQ (groupShort (12), "Group H");
    EXPECT_EQ (groupShort (0), "Group A");
    EXPECT_EQ (groupShort (4), "Group B");
    EXPECT_EQ (groupShort (1), "By analysis");
    auto t = alignedMember();
    // The same state is asked with 1 and with 2 in the lines below: 1 adds "auto" to what the
    // analysis found, 2 gives the bare text.
    EXPECT_EQ (groupBoxText (t, 1), "By the reference · auto");
    EXPECT_EQ (groupBoxText (groupReference(), 1), "Reference · auto");
    EXPECT_EQ (groupBoxText (loneStereo(), 1), "L/R in file · auto");
    EXPECT_EQ (groupBoxText (loneStereo(), 2), "L/R in file");
    EXPECT_EQ (groupBoxText (TrackState(), 1), "By analysis… · auto");
    EXPECT_EQ (groupBoxText (TrackState(), 2), "Within track");
    // With the setting at 0 the label names the choice itself and no longer the result, so "auto"
    // is dropped too.
    t.settings.groupSetting = 0;
    EXPECT_EQ (groupBoxText (t, 1), "By analysis");
    Language ru (false);
    EXPECT_EQ (groupShort (3), u8 ("Группа А"));
}

TEST (TrackTexts, ColoursComeFromAssignmentUserGroupOrTheme)
{
    // The index is reset first, so a theme chosen by an earlier test cannot decide which palette
    // is compared.
    resetThemeIndex();
    const auto& colours = th().trackColours;
    auto t = alignedMember();
    t.alignment.group = 3;
    EXPECT_EQ (groupColour (t), colours[3]);
    EXPECT_EQ (trackColour (t), colours[3]);
    // The colours are added from the weakest source to the strongest: the group's colour, then the
    // user's, then the assigned one. Each new one must win while the earlier ones are still set.
    t.settings.colour = 0xff123456;
    EXPECT_EQ (trackColour (t), 0xff123456u);
    t.assignedColour = 0xff654321;
    EXPECT_EQ (trackColour (t), 0xff654321u);

    auto lone = notGrouped (0.1, 1.0);
    // A negative index falls back to the first palette colour. A group colour of 0 means that
    // there is none to show.
    lone.index = -1;
    EXPECT_EQ (groupColour (lone), 0u);
    EXPECT_EQ (trackColour (lone), colours[0]);
    // Large indices wrap around: 13 lands on entry 5, as it does with a cycle of eight colours.
    lone.index = 13;
    EXPECT_EQ (trackColour (lone), colours[5]);
    EXPECT_EQ (groupColour (loneStereo()), 0u) << "a file aligned only within itself shows no group";
}
} // namespace
