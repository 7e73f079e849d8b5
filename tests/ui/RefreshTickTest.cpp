// The 60 Hz refresh: level meters from the renderers' bank, fades, the drag
// cancel, and the cadence of the engine snapshots of each window.
#include "tests/ui/WindowFixture.h"

#include "render/MeterBank.h"

namespace
{
using namespace ksmtest::window;

// The bank is one global that outlives each test, so keys left by an earlier window would still
// hold slots. Key 0 marks a free slot, and the peak is zeroed with it so that the next claimant
// does not inherit a level.
void clearBank()
{
    for (auto& slot : ksm::meters::bank.slots)
    {
        slot.key = 0;
        slot.peakBits = 0;
    }
}

juce::int64 bankKey (ksm::ARARegionSequence* track) { return (juce::int64) reinterpret_cast<std::intptr_t> (track); }

/** The window's track rows in list order. */
std::vector<ksm::TrackRow*> trackRows (ksm::KestraneEditor& w)
{
    // The cast skips rows of other kinds, which keeps index t here equal to index t in tracks;
    // tickWithPeak relies on that.
    std::vector<ksm::TrackRow*> out;
    for (auto* r : w.rows)
        if (auto* row = dynamic_cast<ksm::TrackRow*> (r))
            out.push_back (row);
    return out;
}

/** A window on an idle engine, its rows built from a snapshot and the analysis
    the opening asked for taken back. */
struct IdleWindow : HostWindow
{
    IdleWindow() : w (open())
    {
        clearBank();
        cancelRequest();
        EXPECT_TRUE (freshTick (w));
        clock.clock.advance (400);
        EXPECT_TRUE (freshTick (w));
        EXPECT_FALSE (w.analysisShown);
        EXPECT_EQ (trackRows (w).size(), tracks.size());
    }

    /** The row of track t, after a non-snapshot tick with its peak raised to p. */
    ksm::TrackRow& tickWithPeak (size_t t, float p)
    {
        // Claiming a key that already has a slot returns that same slot, so the peak lands where
        // the tick looks for it. The counter is put at 1, well short of the 16th tick that
        // snapshots, so callers can keep the returned row across many calls.
        ksm::meters::raise (ksm::meters::claim (bankKey (tracks[t])), p);
        w.tickN = 1;
        w.timerCallback();
        return *trackRows (w)[t];
    }

    ksm::KestraneEditor& w;
};
} // namespace

TEST (RefreshMeters, APeakReadsAsItsLevelOnTheSixtyDecibelScale)
{
    IdleWindow iw;
    // The level is (20 log10 (peak) + 60) / 60, held between 0 and 1. A peak of 0.1 is -20 dB and
    // gives 40 / 60; 0.00001 is -100 dB and is held at 0; 4.0 is about +12 dB and is held at 1.
    // The 0.001 case follows 1.0, so it also shows that meterLevel drops at once, unlike
    // meterShown.
    const struct
    {
        float peak, level;
    } cases[] = { { 0.00001f, 0.0f }, { 1.0f, 1.0f }, { 0.001f, 0.0f }, { 0.1f, 2.0f / 3.0f }, { 4.0f, 1.0f } };
    for (const auto& c : cases)
    {
        auto& row = iw.tickWithPeak (0, c.peak);
        EXPECT_NEAR (row.meterLevel, c.level, 1e-6) << c.peak;
        EXPECT_EQ (ksm::meters::bank.slots[(size_t) ksm::meters::claim (bankKey (iw.tracks[0]))].peakBits.load(), 0u)
            << "the peak is taken";
    }
    EXPECT_EQ (iw.tickWithPeak (0, 0.001f).meterLevel, 0.0f) << "-60 dBFS reads exactly 0";
}

TEST (RefreshMeters, TheShownLevelFallsByAFixedFactorPerTickToZero)
{
    IdleWindow iw;
    auto& row = iw.tickWithPeak (1, 1.0f);
    ASSERT_EQ (row.meterShown, 1.0f);
    float expected = 1.0f;
    int ticks = 0;
    while (row.meterShown > 0.0f && ticks < 200)
    {
        iw.tickWithPeak (1, 0.0f);
        ++ticks;
        // The product is rebuilt in float, one step per tick, because the comparison is exact and
        // a power computed in one go could round differently.
        expected *= 0.9200444f;
        if (expected < 0.001f)
            expected = 0.0f;
        ASSERT_EQ (row.meterShown, expected) << "tick " << ticks;
    }
    EXPECT_EQ (row.meterShown, 0.0f);
    // After 82 ticks the level is about 0.00108, still over the 0.001 cut-off; the 83rd takes it
    // to about 0.00099, which becomes 0.
    EXPECT_EQ (ticks, 83);
    // A louder peak takes over at once.
    EXPECT_NEAR (iw.tickWithPeak (1, 0.5f).meterShown, (20.0f * std::log10 (0.5f) + 60.0f) / 60.0f, 1e-6);
}

TEST (RefreshMeters, TheBankIsLeftAloneWhileAnAnalysisShows)
{
    IdleWindow iw;
    iw.w.analysisShown = true;
    const int slot = ksm::meters::claim (bankKey (iw.tracks[2]));
    ksm::meters::raise (slot, 1.0f);
    iw.w.tickN = 1;
    iw.w.timerCallback();
    EXPECT_EQ (trackRows (iw.w)[2]->meterLevel, 0.0f);
    EXPECT_NE (ksm::meters::bank.slots[(size_t) slot].peakBits.load(), 0u) << "the peak waits in the bank";

    iw.w.analysisShown = false;
    // Raising by 0 leaves a larger waiting peak in place, so this tick takes the 1.0 put in during
    // the analysis.
    EXPECT_EQ (iw.tickWithPeak (2, 0.0f).meterLevel, 1.0f) << "the first tick after shows the peak held since";
}

TEST (RefreshMeters, AFullBankGivesLevelZeroAndClaimsNothing)
{
    IdleWindow iw;
    clearBank();
    // Distinct non-zero keys occupy every slot, so a track finds neither its own key nor a free
    // slot.
    for (int i = 0; i < ksm::meters::Bank::kSlots; ++i)
        ksm::meters::bank.slots[(size_t) i].key = 0x7000 + i;
    iw.w.tickN = 1;
    iw.w.timerCallback();
    for (auto* row : trackRows (iw.w))
        EXPECT_EQ (row->meterLevel, 0.0f);
    for (const auto& slot : ksm::meters::bank.slots)
        for (auto* t : iw.tracks)
            EXPECT_NE (slot.key.load(), bankKey (t));
}

TEST (RefreshMeters, TheWindowOnlyLooksUpMetersAndClaimsNoSlotForATrackNoRendererPlays)
{
    IdleWindow iw;
    clearBank();
    iw.w.tickN = 1;
    iw.w.timerCallback();
    // A slot the window took would never be given back: it holds none.
    for (const auto& slot : ksm::meters::bank.slots)
        EXPECT_EQ (slot.key.load(), 0);
}

TEST (RefreshFades, TheThemeFadeFreesItsPictureOnTick28AndTheRippleEndsOnTick36)
{
    HostWindow doc;
    auto& w = doc.open();
    w.themeFadeShot = juce::Image (juce::Image::ARGB, 4, 4, true);
    w.themeFadeAlpha = 1.0f;
    w.logoFlash = 1.0f;
    for (int t = 1; t <= 36; ++t)
    {
        // Without this reset, 36 ticks in a row would include at least two snapshot ticks.
        w.tickN = 1; // no snapshot on these ticks
        w.timerCallback();
        EXPECT_EQ (w.themeFadeShot.isValid(), t < 28) << "tick " << t;
        EXPECT_EQ (w.themeFadeAlpha > 0.0f, t < 28) << "tick " << t;
        EXPECT_EQ (w.logoFlash > 0.0f, t < 36) << "tick " << t;
    }
}

TEST (RefreshTick, ADragEndsOnTheFirstTickAfterItsButtonCameUp)
{
    HostWindow doc;
    auto& w = doc.open();
    w.dragTrack = doc.tracks[0];
    w.dropLineY = 40;
    w.dropGroup = 2;
    w.dropRect = { 1, 2, 30, 40 };
    // The modifier state is a JUCE global shared by the whole process, so it is put back before
    // the checks.
    const auto was = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    w.timerCallback();
    EXPECT_EQ (w.dragTrack, doc.tracks[0]);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    w.timerCallback();
    juce::ModifierKeys::currentModifiers = was;
    EXPECT_EQ (w.dragTrack, nullptr);
    EXPECT_EQ (w.dropLineY, -1);
    EXPECT_EQ (w.dropGroup, -1000);
    EXPECT_TRUE (w.dropRect.isEmpty());
}

TEST (RefreshTick, EachWindowSnapshotsOnEvery16thOfItsOwnTicksOrRightAfterAnAction)
{
    HostWindow doc;
    auto& a = doc.open (0);
    auto& b = doc.open (1);
    // Interleaved ticks, twice as many for the first window.
    for (int i = 0; i < 32; ++i)
    {
        a.timerCallback();
        a.timerCallback();
        b.timerCallback();
        // After i = 7 the first window has had 16 ticks and one snapshot, the second 8 ticks and
        // none; a counter shared by both windows would break these numbers.
        EXPECT_EQ (a.snapshotCount, (2 * i + 2) / 16);
        EXPECT_EQ (b.snapshotCount, (i + 1) / 16);
    }

    // An action's request is served on the very next tick, then cleared.
    const int before = a.snapshotCount;
    // The first window has had exactly 64 ticks, so its next regular snapshot is 16 ticks off and
    // the one counted here can only come from the request.
    a.refreshNow = true;
    a.timerCallback();
    EXPECT_EQ (a.snapshotCount, before + 1);
    EXPECT_FALSE (a.refreshNow);
    a.timerCallback();
    EXPECT_EQ (a.snapshotCount, before + 1);
}

TEST (RefreshTick, BetweenSnapshotsARunningAnalysisKeepsItsProgressShown)
{
    HostWindow doc;
    auto& w = doc.open();
    auto& e = doc.engine();
    e.analysing = true;
    e.overallProgress = 0.4;
    w.stripMode = 2;
    w.stripProgress = 0.25;
    // With no snapshot due, the 0.4 has to be read from the engine on the tick itself, and it
    // lifts the strip from 0.25.
    w.tickN = 1;
    w.timerCallback();
    EXPECT_TRUE (w.analysisShown);
    EXPECT_EQ (w.shownProgress, 0.4);
    EXPECT_EQ (w.stripProgress, 0.4);
    e.overallProgress = 0.3; // the strip never goes back
    w.timerCallback();
    EXPECT_EQ (w.stripProgress, 0.4);
    e.analysing = false;
}

TEST (RefreshTick, ThePlayPositionComesFromTheEngineEveryTick)
{
    HostWindow doc;
    auto& w = doc.open();
    doc.engine().playPositionSeconds = 12.5;
    w.tickN = 1;
    w.timerCallback();
    EXPECT_EQ (ksm::gPlaySec, 12.5);
    EXPECT_EQ (w.drawnPlaySec, 12.5);
    doc.engine().playPositionSeconds = 12.5009; // within 1 ms: no repaint of the graphs
    w.timerCallback();
    // The step of 0.0009 s is under the limit, so drawnPlaySec keeps the position it took on the
    // earlier tick.
    EXPECT_EQ (w.drawnPlaySec, 12.5);
}
