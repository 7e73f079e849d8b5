// The spectral pass inside the plug-in, through the stand-in host: every aligned
// member of a room recording is measured against its reference, and the filters
// it plays bring the sums with the reference closer to the in-phase sum; a
// delayed, all-pass filtered copy is corrected to within 1 dB of it in every
// third-octave band; and a second refit changes nothing.
#include "tests/engine/PassSteps.h"

#include "platform/host/HardKit.h"

#include "engine/SpectralPass.h"
#include "base/Fft.h"
#include "spectral/PhaseFir.h"
#include "spectral/PhaseMeasure.h"
#include "tests/spectral/SpectralFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
using ksmtest::recordsFrom;
using ksmtest::SessionHarness;

/** Levels of a target summed with its reference in one band: as recorded, through the
    object's filter, and in phase at every bin (the best any phase correction can do). */
struct BandSum
{
    double lowHz, highHz;
    double plain = 0.0, filtered = 0.0, ideal = 0.0;

    double plainDb() const { return 10.0 * std::log10 (plain / ideal); }
    double filteredDb() const { return 10.0 * std::log10 (filtered / ideal); }
};

/** Third-octave bands from 100 Hz to 10 kHz, summed from the measured spectra of the pair and
    the filter's realised response (the filter multiplies the target's spectrum). */
std::vector<BandSum> thirdOctaves (const ksm::PhaseMeasure& m, const ksm::PhaseFir* fir, double fs)
{
    std::vector<std::complex<double>> h ((size_t) ksm::kPhaseFftSize, 1.0);
    if (fir != nullptr)
        h = ksm::phaseFirResponse (*fir);
    std::vector<BandSum> bands;
    for (int b = 0; b <= 20; ++b)
    {
        const double centre = 100.0 * std::pow (2.0, b / 3.0);
        BandSum s { centre / std::pow (2.0, 1.0 / 6.0), centre * std::pow (2.0, 1.0 / 6.0) };
        for (int k = 1; k < ksm::kPhaseBins - 1; ++k)
        {
            const double f = k * fs / ksm::kPhaseFftSize;
            if (f < s.lowHz || f >= s.highHz)
                continue;
            const double a = m.powRef[(size_t) k], t = m.powTarget[(size_t) k];
            const auto x = m.cross[(size_t) k];
            s.plain += a + t + 2.0 * x.real();
            s.filtered += a + t * std::norm (h[(size_t) k]) + 2.0 * (x * std::conj (h[(size_t) k])).real();
            s.ideal += a + t + 2.0 * std::abs (x);
        }
        bands.push_back (s);
    }
    return bands;
}

double meanAbs (const std::vector<BandSum>& bands, bool filtered)
{
    double sum = 0.0;
    for (const auto& b : bands)
        sum += std::abs (filtered ? b.filteredDb() : b.plainDb());
    return sum / (double) bands.size();
}

/** The engine's objects, copied under the lock, by track name. */
std::map<juce::String, ksm::AlignmentEngine::Source> objectsByTrack (ksm::AlignmentEngine& e)
{
    const ksm::EngineScopedLock sl (e.stateLock);
    std::map<juce::String, ksm::AlignmentEngine::Source> out;
    for (const auto& [region, o] : e.objects)
        if (const auto t = e.tracks.find (o.track); t != e.tracks.end())
            out.emplace (t->second.name, o);
    return out;
}

/** A filter in the sum is judged here, not by the group's low-end check. */
void keepFilters (SessionHarness& h) { h.engine().passSeam.specLowPass = [] { return false; }; }

TEST (SpectralPassThroughTheHost, FiltersBringEveryMemberOfARoomRecordingCloserToItsReference)
{
    // Six microphones with floor and wall reflections, an inverted room mic, a late converter,
    // a stereo pair and a guitar amp bleeding into all.
    static const auto session = kplat::host::MicSession::band (16.0, 7);
    SessionHarness h;
    keepFilters (h);
    h.open (session);
    const int from = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());

    auto& e = h.engine();
    const auto objects = objectsByTrack (e);
    const auto states = h.states();
    int members = 0, filtered = 0;
    double plainError = 0.0, filteredError = 0.0;
    for (const auto& [track, t] : states)
    {
        if (! t.alignment.grouped || t.alignment.isReference || ! t.delayApplied)
            continue;
        ++members;
        SCOPED_TRACE (t.name.toStdString());
        const auto& o = objects.at (t.name);
        EXPECT_GE (o.crossMeasureKey, 2u) << "every aligned member is measured against a reference object";
        ASSERT_FALSE (t.rows.empty());
        EXPECT_NE (t.rows[0].specState, 0) << "its row shows the verdict";
        if (o.crossFir == nullptr)
            continue;
        ++filtered;
        ASSERT_NE (o.crossCurveMeasure, nullptr);
        EXPECT_EQ (t.rows[0].phaseGraphDeg.size(), 48u);
        const auto bands = thirdOctaves (*o.crossCurveMeasure, o.crossFir.get(), o.sampleRate);
        const double before = meanAbs (bands, false), after = meanAbs (bands, true);
        EXPECT_LE (after, before + 0.05) << "a filter never takes a member further from the in-phase sum";
        plainError += before;
        filteredError += after;
    }
    EXPECT_GE (members, 4);
    EXPECT_GE (filtered, 2);
    EXPECT_LT (filteredError, plainError * 0.85) << "the filters bring the sums clearly closer to in phase";
    EXPECT_FALSE (recordsFrom (from, "spectral phase filters updated").empty());

    // Nothing changed: a refit measures nothing, builds nothing, logs nothing.
    const int again = (int) ksmtest::logRecords().size();
    e.spectralPass (false, false);
    for (const char* prefix : { "   spectral phase '", "   spectral filter '", "spectral phase filters updated" })
        EXPECT_TRUE (recordsFrom (again, prefix).empty()) << prefix;
    const auto after = objectsByTrack (e);
    for (const auto& [name, o] : objects)
        EXPECT_EQ (after.at (name).crossFir, o.crossFir) << name;
}

/** A close drum mic and the same signal later, through two all-pass sections and with its own noise. */
struct AllPassPair
{
    juce::AudioBuffer<float> close, far;

    AllPassPair()
    {
        const auto session = kplat::host::MicSession::band (14.0, 5);
        close = session.render (0);
        const int n = close.getNumSamples();
        std::vector<float> dry (close.getReadPointer (0), close.getReadPointer (0) + n);
        auto wet = ksmtest::allPass (dry, { { 160.0, 0.7 }, { 420.0, 1.0 } }, kplat::host::MicSession::kSampleRate);
        const auto hiss = ksmtest::noise ((size_t) n, 9);
        far.setSize (1, n);
        for (int i = 0; i < n; ++i)
            far.setSample (0, i, (i >= 40 ? wet[(size_t) (i - 40)] : 0.0f) + 0.002f * hiss[(size_t) i]);
    }
};

/** The all-pass pair opened as two tracks, the far one cut at `cutAt` seconds (0: whole). */
void openAllPassPair (SessionHarness& h, const AllPassPair& pair, double cutAt)
{
    h.host.edit ([&]
    {
        auto* a = h.host.addSourceFromBuffer ("ap-close", "Close", pair.close, kplat::host::MicSession::kSampleRate);
        auto* b = h.host.addSourceFromBuffer ("ap-far", "Far", pair.far, kplat::host::MicSession::kSampleRate);
        h.tracks.push_back (h.host.addTrack ("Close"));
        h.host.addRegion (h.tracks.back(), a, 0.0, 0.0, 14.0, "Close");
        h.tracks.push_back (h.host.addTrack ("Far"));
        auto* far = h.host.addRegion (h.tracks.back(), b, 0.0, 0.0, 14.0, "Far");
        if (cutAt > 0.0)
            h.host.cutRegion (far, cutAt);
    });
    h.host.bindAllTracks();
    h.turns (3);
}

TEST (SpectralPassThroughTheHost, ADelayedAllPassCopyIsCorrectedToWithinOneDecibelOfInPhase)
{
    static const AllPassPair pair;
    SessionHarness h;
    openAllPassPair (h, pair, 0.0);
    const int from = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());

    const auto objects = objectsByTrack (h.engine());
    const auto states = h.states();
    const auto member = std::find_if (states.begin(), states.end(), [] (const auto& s)
                                      { return s.second.alignment.grouped && ! s.second.alignment.isReference; });
    ASSERT_NE (member, states.end()) << "the pair is one group";
    const auto& o = objects.at (member->second.name);
    ASSERT_NE (o.crossFir, nullptr) << SessionHarness::joined (recordsFrom (from, "   spectral"));
    const auto verdicts = recordsFrom (from, "   spectral phase '" + o.name.toStdString() + "'");
    ASSERT_EQ (verdicts.size(), 1u);
    EXPECT_NE (verdicts[0].find (": APPLY: coherence "), std::string::npos) << verdicts[0];

    const auto bands = thirdOctaves (*o.crossCurveMeasure, o.crossFir.get(), o.sampleRate);
    double worstPlain = 0.0;
    for (const auto& b : bands)
    {
        EXPECT_LT (std::abs (b.filteredDb()), 1.0) << b.lowHz << " .. " << b.highHz << " Hz";
        worstPlain = std::max (worstPlain, std::abs (b.plainDb()));
    }
    EXPECT_GT (worstPlain, 1.0) << "without the filter the sum cancels somewhere";

    // In the sum of the two the filter gains clearly: it stays as it is.
    const auto checks = recordsFrom (from, "   spectral low-end check '" + member->second.name.toStdString() + "'");
    ASSERT_EQ (checks.size(), 1u);
    EXPECT_NE (checks[0].find ("-> filter kept as is"), std::string::npos) << checks[0];
}

/** Per third-octave band from 100 Hz to 10 kHz, the level of the played sum of two outputs
    against the in-phase sum of the same two signals, dB. */
std::vector<double> playedSumAgainstInPhase (const juce::AudioBuffer<float>& x, const juce::AudioBuffer<float>& y)
{
    std::vector<double> sum (21, 0.0), ideal (21, 0.0);
    std::vector<std::complex<double>> a, b;
    const double fs = kplat::host::MicSession::kSampleRate;
    for (int start = 48000; start + 8192 <= std::min (x.getNumSamples(), y.getNumSamples()) - 48000; start += 4096)
    {
        a.assign (8192, {});
        b.assign (8192, {});
        for (int i = 0; i < 8192; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / 8192.0);
            a[(size_t) i] = w * x.getSample (0, start + i);
            b[(size_t) i] = w * y.getSample (0, start + i);
        }
        ksm::fft (a, false);
        ksm::fft (b, false);
        for (int k = 1; k < 4096; ++k)
        {
            const int band = (int) std::floor (3.0 * std::log2 (k * fs / 8192.0 / 100.0) + 0.5);
            if (band < 0 || band > 20)
                continue;
            sum[(size_t) band] += std::norm (a[(size_t) k] + b[(size_t) k]);
            ideal[(size_t) band] += std::pow (std::abs (a[(size_t) k]) + std::abs (b[(size_t) k]), 2.0);
        }
    }
    std::vector<double> db;
    for (size_t band = 0; band < sum.size(); ++band)
        db.push_back (10.0 * std::log10 (sum[band] / ideal[band]));
    return db;
}

TEST (SpectralPassThroughTheHost, TheRenderedPairSumsWithinOneDecibelOfInPhase)
{
    // What the host plays through the plug-in: the far mic delayed and filtered as the engine says.
    static const AllPassPair pair;
    SessionHarness h;
    keepFilters (h);
    openAllPassPair (h, pair, 0.0);
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    h.host.prepare (kplat::host::MicSession::kSampleRate, 512);
    const auto played = [&]
    {
        h.host.seek (0.0);
        const auto rendered = h.host.render (0.0, 14.0);
        EXPECT_TRUE (rendered.ok) << rendered.error;
        EXPECT_EQ (rendered.outputs.size(), 2u);
        return playedSumAgainstInPhase (rendered.outputs.begin()->second, std::next (rendered.outputs.begin())->second);
    };

    const auto filtered = played();
    for (size_t band = 0; band < filtered.size(); ++band)
        EXPECT_LT (std::abs (filtered[band]), 1.0) << "band at " << 100.0 * std::pow (2.0, band / 3.0) << " Hz";

    // The same with the spectrum lamps off: only the delay plays, and the sum cancels.
    auto& e = h.engine();
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        for (auto& [track, t] : e.tracks)
            t.settings.spectralOff = true;
        e.publishLocked();
    }
    const auto delayOnly = played();
    EXPECT_GT (std::abs (*std::min_element (delayOnly.begin(), delayOnly.end())), 1.0);
}

TEST (SpectralPassThroughTheHost, TheLowEndCheckOfTheSumDecidesWhatEachFilterPlays)
{
    // Five drum mics, the fifth wired inverted: every member with a filter is judged in the
    // group's sum, and its verdict is what it plays after the second pass.
    static const auto session = kplat::host::MicSession::kit (5, 12.0, 4);
    SessionHarness h;
    h.open (session);
    const int from = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());

    auto& e = h.engine();
    const auto objects = objectsByTrack (e);
    const auto lines = recordsFrom (from, "   spectral low-end check '");
    ASSERT_FALSE (lines.empty()) << SessionHarness::joined (recordsFrom (from, "   spectral"));
    for (const auto& line : lines)
    {
        SCOPED_TRACE (line);
        const auto name = line.substr (27, line.find ("' in the sum") - 27);
        const auto& o = objects.at (juce::String (name));
        const auto verdict = line.substr (line.rfind (" -> ") + 4);
        if (verdict == "no filter (no gain for the group)")
            EXPECT_EQ (o.crossFir, nullptr);
        else if (verdict == "no correction below 400 Hz")
            EXPECT_GE (o.crossEdgeUsed, 400.0);
        else
        {
            EXPECT_EQ (verdict, "filter kept as is");
            EXPECT_NE (o.crossFir, nullptr);
        }
    }

    // The verdicts hold for the state they were made for: checked again, nothing is measured.
    const int again = (int) ksmtest::logRecords().size();
    EXPECT_FALSE (e.specLowPass());
    EXPECT_TRUE (recordsFrom (again, "   spectral low-end check '").empty());
    EXPECT_FALSE (e.lowEndPass());
}

TEST (SpectralPassThroughTheHost, BothLowEndChecksGiveOnThePairThreadsWhatTheyGiveOnOne)
{
    static const auto session = kplat::host::MicSession::kit (5, 12.0, 4);
    SessionHarness h;
    keepFilters (h);
    h.open (session);
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    auto& e = h.engine();
    // Every member taken for inverted: each is a candidate of the polarity check.
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        for (auto& [region, o] : e.objects)
            if (const auto& t = e.tracks.at (o.track); t.alignment.grouped && ! t.alignment.isReference)
                o.appliedPolarity = -o.appliedPolarity;
    }

    struct Run
    {
        std::vector<std::string> lines;
        std::vector<double> decibels;
    };
    const auto run = [&] (int hardwareThreads)
    {
        kplat::sys::setHardwareThreads (hardwareThreads);
        {
            const ksm::EngineScopedLock sl (e.stateLock);
            e.lowGuards.clear();
            e.specLowGuards.clear();
        }
        const int from = (int) ksmtest::logRecords().size();
        e.lowEndPass();
        e.specLowPass();
        Run r;
        r.lines = recordsFrom (from, "   ");
        const ksm::EngineScopedLock sl (e.stateLock);
        for (const auto& [track, g] : e.lowGuards)
            r.decibels.insert (r.decibels.end(), { g.lowDb, g.highDb });
        for (const auto& [track, g] : e.specLowGuards)
            r.decibels.insert (r.decibels.end(), { g.lowDb, g.highDb });
        return r;
    };
    const auto alone = run (1), shared = run (9);
    const auto has = [&] (const char* prefix) {
        return std::any_of (alone.lines.begin(), alone.lines.end(), [&] (const std::string& l) { return l.rfind (prefix, 0) == 0; });
    };
    EXPECT_TRUE (has ("   low-end check '")) << "the inverted member is checked";
    EXPECT_TRUE (has ("   spectral low-end check '")) << "the filtered members are checked";
    EXPECT_EQ (alone.lines, shared.lines);
    EXPECT_EQ (alone.decibels, shared.decibels);
}

TEST (SpectralPassThroughTheHost, PiecesOfOneFileAtOneDelayPlayOneFilter)
{
    static const AllPassPair pair;
    SessionHarness h;
    keepFilters (h);
    openAllPassPair (h, pair, 5.0);
    const int from = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());

    auto& e = h.engine();
    std::vector<ksm::AlignmentEngine::Source> pieces;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        for (const auto& [region, o] : e.objects)
            if (o.sourceId == "ap-far")
                pieces.push_back (o);
    }
    ASSERT_EQ (pieces.size(), 2u);
    ASSERT_NE (pieces[0].crossFir, nullptr) << SessionHarness::joined (recordsFrom (from, "   "));
    EXPECT_EQ (pieces[0].crossFir, pieces[1].crossFir) << "one filter, shared by pointer";
    EXPECT_FALSE (recordsFrom (from, "   phase filters: 0 L/R and 1 cross-track piece(s) use their file's filter").empty())
        << SessionHarness::joined (recordsFrom (from, "   "));
}

TEST (SpectralPassThroughTheHost, AnInvertedMemberWhoseLowEndCancelsHasItsFlipUndone)
{
    static const AllPassPair pair;
    SessionHarness h;
    keepFilters (h);
    openAllPassPair (h, pair, 0.0);
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());

    // The far mic is taken for inverted: in the sum its low end cancels the close one's.
    auto& e = h.engine();
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        for (auto& [track, t] : e.tracks)
            if (t.name == "Far")
                t.polarity = -1;
        for (auto& [region, o] : e.objects)
            if (o.sourceId == "ap-far")
                o.appliedPolarity = -1;
    }
    const int from = (int) ksmtest::logRecords().size();
    EXPECT_TRUE (e.lowEndPass());
    const auto lines = recordsFrom (from, "   low-end check 'Far' in the sum of its group (2 tracks): +1 vs -1 = 40-400 Hz ");
    ASSERT_EQ (lines.size(), 1u) << SessionHarness::joined (recordsFrom (from, ""));
    EXPECT_NE (lines[0].find ("-> polarity +1 (flip undone)"), std::string::npos) << lines[0];

    // Measured for this state: the same check again measures nothing, yet the undone flip still counts.
    const int again = (int) ksmtest::logRecords().size();
    EXPECT_FALSE (e.lowEndPass());
    EXPECT_TRUE (recordsFrom (again, "   low-end check").empty());
}

TEST (SpectralPassThroughTheHost, DuringAMaskPassTheRendererIsHandedWhatWasPublishedBeforeIt)
{
    static const AllPassPair pair;
    SessionHarness h;
    keepFilters (h);
    openAllPassPair (h, pair, 0.0);
    ksmtest::noAutoRecalculation (h);
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    auto& e = h.engine();
    auto* const member = ksmtest::firstMember (h);
    ASSERT_NE (member, nullptr);
    auto* const region = member->getPlaybackRegions().front();

    // The renderer's query only tries the engine's lock, so it asks again while the host's
    // other threads hold it for a moment, as a renderer does at its next block.
    ksm::AlignmentEngine::RenderParams before, during;
    ASSERT_TRUE (ksmtest::pumpUntil (h, [&] { return e.getRenderParams (region, before); }));
    ASSERT_NE (before.crossFir, nullptr) << "the member plays a filter";

    // The mask pass's spectral pass builds the member's filters anew for the pass's provisional
    // result; right after it, a renderer asks as it would on the audio thread.
    int asked = 0;
    bool answered = false;
    e.passSeam.spectralPass = [&] (bool force, bool unused)
    {
        e.spectralPass (force, unused);
        ++asked;
        for (int block = 0; block < 100000 && ! answered; ++block)
            if (! (answered = e.getRenderParams (region, during)))
                std::this_thread::yield();
    };
    const int from = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (e.compareAttacks (member));
    const auto stored = [&]
    {
        for (const auto& line : recordsFrom (from, "results: "))
            if (line.find ("' stored: shift ") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE (ksmtest::pumpUntil (h, stored)) << SessionHarness::joined (recordsFrom (from, ""));
    ASSERT_TRUE (h.turns (1));

    ASSERT_EQ (asked, 1);
    ASSERT_TRUE (answered);
    EXPECT_EQ (during.crossFir, before.crossFir) << "the filter published before the pass";
    EXPECT_EQ (during.lrFir, before.lrFir);
    EXPECT_EQ (during.delay, before.delay);
    EXPECT_EQ (during.polarity, before.polarity);
    EXPECT_FALSE (during.removed);
}

TEST (SpectralPassThroughTheHost, AStereoPairGetsAFilterBetweenItsChannelsOnTheChannelItCorrects)
{
    // The spaced overhead pair: its right capsule is measured against its left one, as the
    // regroup's left/right stage leaves the file's relation.
    static const auto session = kplat::host::MicSession::band (12.0, 6);
    SessionHarness h;
    keepFilters (h);
    h.open (session);
    const int from = (int) ksmtest::logRecords().size();
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    auto& e = h.engine();
    ksm::ARAPlaybackRegion* overheads = nullptr;
    {
        const ksm::EngineScopedLock sl (e.stateLock);
        for (auto& [region, o] : e.objects)
            if (o.channels == 2)
            {
                EXPECT_TRUE (o.lrShiftMode == 2 || o.lrShiftMode == 3) << "a sure relation inside the file";
                overheads = region;
            }
    }
    ASSERT_NE (overheads, nullptr);

    const auto lines = recordsFrom (from, "   spectral phase L/R 'Overheads' @0.000 s src 0..");
    ASSERT_EQ (lines.size(), 1u) << SessionHarness::joined (recordsFrom (from, ""));
    EXPECT_NE (lines[0].find (" (R vs L): "), std::string::npos) << lines[0];
    const ksm::EngineScopedLock sl (e.stateLock);
    const auto& o = e.objects.at (overheads);
    EXPECT_GE (o.lrMeasureKey, 2u);
    EXPECT_EQ (o.lrCorrectedChannel, 2);
    ASSERT_TRUE (o.lrPhaseCurve.applied) << lines[0];
    EXPECT_NE (o.lrFir, nullptr) << "the right channel plays the correction";
    EXPECT_EQ (o.crossFir, nullptr) << "the reference's left channel is left alone";
}

/** Forgets every phase measurement, so that the next pass measures all objects afresh. */
void forgetSpectra (ksm::AlignmentEngine& e)
{
    const ksm::EngineScopedLock sl (e.stateLock);
    for (auto& [region, o] : e.objects)
    {
        o.crossMeasureKey = o.lrMeasureKey = 0;
        o.crossCurveKey = o.lrCurveKey = 0;
        o.crossCodeUsed = o.lrCodeUsed = -1.0;
        o.nudgedMeasure.reset();
        o.firOffset = 0.0;
    }
    const ksm::EngineScopedLock cl (e.cacheLock);
    e.measureCache.clear();
    e.measureNudge.clear();
}

/** The spectral pass of an analysed session on one thread and on nine: the same log and the
    same curves, filters and delay refinements. */
void workersMatchTheEngineThreadAlone (SessionHarness& h, bool searches)
{
    keepFilters (h);
    ASSERT_TRUE (h.settleAndAnalyse());
    auto& e = h.engine();

    struct Run
    {
        std::vector<std::string> lines;
        std::map<juce::String, ksm::AlignmentEngine::Source> objects;
    };
    const auto run = [&] (int hardwareThreads)
    {
        kplat::sys::setHardwareThreads (hardwareThreads);
        forgetSpectra (e);
        const int from = (int) ksmtest::logRecords().size();
        e.spectralPass (true, false);
        Run r;
        for (const auto& line : recordsFrom (from, ""))
            r.lines.push_back (line);
        r.objects = objectsByTrack (e);
        return r;
    };
    const auto alone = run (1), shared = run (9);
    EXPECT_GT (alone.lines.size(), 10u);
    EXPECT_EQ (alone.lines, shared.lines);
    // Whether the delay refinement tried neighbours (on the pair threads in the second run).
    int searched = 0;
    for (const auto& line : shared.lines)
        if (const auto at = line.find (" neighbours +-0.3 ms"); at != std::string::npos && at >= 2)
            searched += line.compare (at - 2, 2, " 0") != 0 ? 1 : 0;
    EXPECT_EQ (searched > 0, searches);
    for (const auto& [name, o] : alone.objects)
    {
        const auto& p = shared.objects.at (name);
        EXPECT_EQ (o.firOffset, p.firOffset) << name;
        EXPECT_EQ (o.crossMeasureKey, p.crossMeasureKey) << name;
        EXPECT_EQ (o.crossPhaseCurve.angles, p.crossPhaseCurve.angles) << name;
        ASSERT_EQ (o.crossFir != nullptr, p.crossFir != nullptr) << name;
        if (o.crossFir != nullptr)
        {
            EXPECT_EQ (o.crossFir->taps, p.crossFir->taps) << name;
        }
    }
}

TEST (SpectralPassThroughTheHost, WorkersMeasureWhatTheEngineThreadAloneMeasures)
{
    static const auto session = kplat::host::MicSession::band (10.0, 2);
    SessionHarness h (9);
    h.open (session);
    workersMatchTheEngineThreadAlone (h, false);
}

// A widened real kit: its room microphone's filter rotates enough for the delay refinement to
// try every neighbour, each on a pair thread.
TEST (SpectralPassThroughTheHost, TheDelayRefinementTriesItsNeighboursOnThePairThreadsAsOnOne)
{
    kplat::host::HardKit::Options o;
    o.seed = 2;
    o.wide = true;
    kplat::host::DemoSession::Options d;
    juce::String error;
    ASSERT_TRUE (kplat::host::HardKit::make (o, d, error)) << error;
    const kplat::host::DemoSession kit (d);
    SessionHarness h (9);
    h.openKit (kit);
    workersMatchTheEngineThreadAlone (h, true);
}

TEST (SpectralPassKeys, KeysNeverFallBelowTwoAndFollowTheirInputs)
{
    ksm::AlignmentEngine::Source t, r;
    t.contentHash = 11;
    r.contentHash = 12;
    r.start = 480;
    const auto place = ksm::spectralpass::placeOf (t);
    const auto k = ksm::spectralpass::crossKey (place, r, 12.5, -1);
    EXPECT_GE (k, 2u);
    EXPECT_EQ (k, ksm::spectralpass::crossKey (place, r, 12.5004, -1)) << "delays count to a thousandth";
    EXPECT_NE (k, ksm::spectralpass::crossKey (place, r, 12.5, 1));
    EXPECT_NE (k, ksm::spectralpass::crossKey (place, r, 12.502, -1));
    r.start = 481;
    EXPECT_NE (k, ksm::spectralpass::crossKey (place, r, 12.5, -1));
    EXPECT_NE (ksm::spectralpass::lrKey (11, 3.0, 1, 1), ksm::spectralpass::lrKey (11, 3.0, 1, 2));
}

TEST (SpectralPassLimits, CodesGiveTheirUpperLimits)
{
    ksm::PhaseCurve curve;
    struct Case
    {
        int code;
        double curveLimit, hz;
    };
    const Case cases[] = {
        { 0, 0.0, 0.0 },         { -3, 0.0, 0.0 },          { 1, 0.0, 200.0 },        { 100, 0.0, 20000.0 },
        { 50, 0.0, 200.0 * std::pow (100.0, 49.0 / 99.0) }, { 101, 800.0, 1500.0 },   { 101, 30000.0, 20000.0 },
        { 101, 3000.0, 3000.0 }, { 102, 0.0, 20000.0 },     { 999, 0.0, 20000.0 },    { 1000, 0.0, 200.0 },
        { 6000, 0.0, 2000.0 },   { 10999, 0.0, 20000.0 },
    };
    for (const auto& c : cases)
    {
        curve.limitHz = c.curveLimit;
        EXPECT_NEAR (ksm::spectralpass::limitOfCode (c.code, curve), c.hz, c.code == 6000 ? 1.0 : 1e-6) << c.code;
    }
}
} // namespace

TEST (CutShortMeasure, AWindowThatCannotBeReadLeavesTheJobUnmeasuredUntilItCanBeRead)
{
    static const auto session = kplat::host::MicSession::band (12.0, 6);
    SessionHarness h;
    keepFilters (h);
    h.open (session);
    ASSERT_TRUE (h.settleAndAnalyse()) << SessionHarness::joined (ksmtest::logRecords());
    auto& e = h.engine();

    const struct
    {
        const char* what;
        bool lr;
    } cases[] = { { "a member against its reference object", false }, { "the right channel of a stereo file against its left", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ksm::ARAPlaybackRegion* region = nullptr;
        ksm::ARAAudioSource* source = nullptr;
        juce::uint64 key = 0;
        juce::int64 inWindow = 0;
        const auto keyOf = [&] {
            const ksm::EngineScopedLock sl (e.stateLock);
            const auto& o = e.objects.at (region);
            return c.lr ? o.lrMeasureKey : o.crossMeasureKey;
        };
        {
            // Measured in the analysis; now as if it never was.
            const ksm::EngineScopedLock sl (e.stateLock);
            for (auto& [r, o] : e.objects)
                if (region == nullptr && (c.lr ? o.lrMeasureKey >= 2 && o.lrMeasure != nullptr
                                               : o.channels == 1 && o.crossMeasureKey >= 2 && o.crossMeasure != nullptr))
                {
                    region = r;
                    source = o.audioSource;
                    key = c.lr ? o.lrMeasureKey : o.crossMeasureKey;
                    // A second before the object's end: inside its last window (the first starts
                    // at the object's start, where a delayed read begins before the file).
                    inWindow = o.sourceEnd - (juce::int64) o.sampleRate;
                    (c.lr ? o.lrMeasureKey : o.crossMeasureKey) = 0;
                }
        }
        ASSERT_NE (region, nullptr);
        int clean = 0;
        {
            const ksm::EngineScopedLock cl (e.cacheLock);
            ASSERT_EQ (e.measureCache.count (key), 1u);
            clean = e.measureCache.at (key)->frames;
            e.measureCache.erase (key);
        }
        ASSERT_GT (clean, 0);

        // One window of the object cannot be read.
        kplat::host::ReadFault fault;
        fault.range = { inWindow, inWindow + 1000 };
        fault.count = -1;
        h.host.failReads (source, fault);
        const auto callsBefore = h.host.readCalls (source);
        e.spectralPass (false, false);
        EXPECT_GT (h.host.readCalls (source), callsBefore);
        {
            const ksm::EngineScopedLock cl (e.cacheLock);
            EXPECT_EQ (e.measureCache.count (key), 0u) << "nothing cached of a measure cut short";
        }
        EXPECT_EQ (keyOf(), 0u) << "the job is not marked as measured";

        // Readable again: the next pass measures the whole object.
        h.host.failReads (source, {});
        e.spectralPass (false, false);
        EXPECT_EQ (keyOf(), key);
        const ksm::EngineScopedLock cl (e.cacheLock);
        ASSERT_EQ (e.measureCache.count (key), 1u);
        EXPECT_EQ (e.measureCache.at (key)->frames, clean);
    }
}
