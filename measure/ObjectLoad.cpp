/*
 * Walks windows of one object's audio to produce a content hash, a thumbnail envelope and, from
 * the first two channels, their left/right relation. loadObject opens the reader and hands it to
 * loadFromReader, which clamps the range and feeds the windows to the hash, addToColumns and the
 * accumulators; finishEnv turns the columns into curves once the windows are in. Window positions
 * count from the clamped start s, so a read adds s to reach the source. Two-channel files get the
 * full measurement, files with more channels only the Mid/Side check, and mono files leave lr as
 * it was.
 */
#include "engine/AlignmentEngine.h"

#include "measure/AttackTiming.h"
#include "measure/WindowChoice.h"
#include "measure/WindowedAnalysis.h"
#include "platform/ara/Controller.h"
#include "base/Log.h"

#include <cmath>
#include <cstdio>

namespace ksm
{
namespace
{
    // Sets the size of the column vector in loadFromReader and the clamp in addToColumns; the two
    // must agree, as the column index is used unchecked.
    constexpr int kColumns = 256;

    juce::String str (juce::int64 v) { return juce::String (v); }

    /** Adds x (samples offset.. of an object of `length`) to the thumbnail columns: a sample at t
        falls in column t·kColumns/length. Each column's run of samples is found once, and its
        samples are taken in order, so the sums are those of a sample-by-sample walk. */
    void addToColumns (std::vector<AlignmentEngine::EnvColumn>& columns, const std::vector<float>& x,
                       juce::int64 offset, juce::int64 length)
    {
        const juce::int64 D = length >= 2 ? length : 1;
        const auto n = (juce::int64) x.size();
        for (juce::int64 k = 0; k < n;)
        {
            // With length 1000, samples 0 to 3 give column 0 and sample 4 gives 4·256/1000 = 1. An
            // object shorter than 256 samples skips columns (with length 100, samples 0, 1, 2 go
            // to 0, 2, 5); finishEnv fills the gaps.
            const auto t = offset + k;
            const auto c = juce::jlimit<juce::int64> (0, kColumns - 1, (t * kColumns) / D);
            // The first t of the next column: the least t with t·kColumns >= (c + 1)·D.
            const juce::int64 end = c + 1 >= kColumns ? n : juce::jlimit (k + 1, n, ((c + 1) * D + kColumns - 1) / kColumns - offset);
            auto& col = columns[(size_t) c];
            // Starts from what the column already holds, as a column can straddle two windows and
            // get its samples in separate calls.
            float peak = col.peak;
            double sumSquares = col.sumSquares;
            const juce::int64 from = k;
            for (; k < end; ++k)
            {
                peak = juce::jmax (peak, std::abs (x[(size_t) k]));
                sumSquares += (double) x[(size_t) k] * (double) x[(size_t) k];
            }
            col.peak = peak;
            col.sumSquares = sumSquares;
            col.count += (int) (k - from);
        }
    }

    juce::String attackSideText (const AttackSide& s)
    {
        // The sign of lag names the side only when the measurement is sure; a positive lag means
        // that L comes first.
        const char* verdict = ! s.sure ? "not clear" : (s.lag > 0 ? "L first" : "R first");
        char buf[256];
        std::snprintf (buf, sizeof buf, "attack side: %d attacks (%d first in L, %d first in R), coarse %.0f smp, err %.2f vs other side %.2f -> %s",
                       s.attacks, s.firstInA, s.firstInB, s.lag, s.error, s.otherSideError, verdict);
        return juce::String (buf);
    }
} // namespace

// Turns raw columns into curves from 0 to 1. Both curves are divided by the same highest peak P,
// so the rms curve keeps its true height below the peak curve; the square root lifts quiet parts,
// so a column at a quarter of P is drawn at 0.5.
void AlignmentEngine::finishEnv (const std::vector<EnvColumn>& columns, std::vector<float>& peak, std::vector<float>* rms)
{
    // Cleared before the early return below, so that an object without samples, or with a highest
    // peak of at most 1e-6, gives empty curves rather than those of an earlier load.
    peak.clear();
    if (rms != nullptr)
        rms->clear();

    const int n = (int) columns.size();
    std::vector<int> filled;
    double P = 0.0;
    for (int i = 0; i < n; ++i)
        if (columns[(size_t) i].count > 0)
        {
            filled.push_back (i);
            P = juce::jmax (P, (double) columns[(size_t) i].peak);
        }
    if (filled.empty() || P <= 1e-6)
        return;

    std::vector<double> pk ((size_t) n), rm ((size_t) n);
    for (int i : filled)
    {
        const auto& c = columns[(size_t) i];
        pk[(size_t) i] = c.peak;
        // Only filled columns come here, so count is not zero.
        rm[(size_t) i] = std::sqrt (c.sumSquares / c.count);
    }

    // Empty columns take values between their filled neighbours; the ends copy the nearest one.
    size_t next = 0;
    for (int i = 0; i < n; ++i)
    {
        if (columns[(size_t) i].count > 0)
            continue;
        // Since i only rises, next never has to go back. It stops at the first filled column after
        // i, which makes filled[next - 1] the last one before it.
        while (next < filled.size() && filled[next] < i)
            ++next;
        if (next == 0)
        {
            pk[(size_t) i] = pk[(size_t) filled.front()];
            rm[(size_t) i] = rm[(size_t) filled.front()];
        }
        else if (next == filled.size())
        {
            pk[(size_t) i] = pk[(size_t) filled.back()];
            rm[(size_t) i] = rm[(size_t) filled.back()];
        }
        else
        {
            const int lo = filled[next - 1], hi = filled[next];
            // For filled columns 3 and 7, column 4 gets f = 0.25: peaks of 0.4 and 0.8 give it
            // 0.5.
            const double f = (double) (i - lo) / (double) (hi - lo);
            pk[(size_t) i] = pk[(size_t) lo] + (pk[(size_t) hi] - pk[(size_t) lo]) * f;
            rm[(size_t) i] = rm[(size_t) lo] + (rm[(size_t) hi] - rm[(size_t) lo]) * f;
        }
    }

    peak.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        peak[(size_t) i] = (float) std::sqrt (juce::jlimit (0.0, 1.0, pk[(size_t) i] / P));
    if (rms != nullptr)
    {
        rms->resize ((size_t) n);
        for (int i = 0; i < n; ++i)
            (*rms)[(size_t) i] = (float) std::sqrt (juce::jlimit (0.0, 1.0, rm[(size_t) i] / P));
    }
}

// Returns false with its outputs untouched when no valid reader can be had; otherwise the outcome
// is that of loadFromReader, with the reader's own length as the limit of the range.
bool AlignmentEngine::loadObject (ARAAudioSource* source, juce::int64 start, juce::int64 length, double sampleRate,
                                  RobustResult& lr, bool& stereo, juce::uint64& hash,
                                  std::shared_ptr<const SpecAccum>& lrSpectrum,
                                  std::vector<std::pair<double, double>>* lrPoints, std::vector<float>* peakEnvelope,
                                  std::vector<float>* rmsEnvelope, const araLive::HeardMask* mask,
                                  juce::int64 maskPosition, juce::uint64 generation)
{
    // The source's facts come from the reader: the source itself may be gone by now.
    const auto reader = sourceReaders.open (source, generation);
    if (reader == nullptr)
    {
        log ("   load: reader INVALID");
        return false;
    }

    log ("   load: reader create (source " + str (reader->lengthInSamples) + " smp, " + juce::String ((int) reader->numChannels)
         + " ch, access " + (reader->isValid() ? "1" : "0") + ")");
    if (! reader->isValid())
    {
        log ("   load: reader INVALID");
        return false;
    }

    return loadFromReader (*reader, reader->lengthInSamples, start, length, sampleRate, lr, stereo, hash, lrSpectrum,
                           lrPoints, peakEnvelope, rmsEnvelope, mask, maskPosition);
}

// Returns false for an empty range, a cancel during the main window loops or a failed read of the
// object itself. By then stereo and hash may already be written, the hash covering only part of
// the audio, so the outputs count only when it returns true.
bool AlignmentEngine::loadFromReader (juce::AudioFormatReader& reader, juce::int64 sourceSamples, juce::int64 start,
                                      juce::int64 length, double sampleRate, RobustResult& lr, bool& stereo,
                                      juce::uint64& hash, std::shared_ptr<const SpecAccum>& lrSpectrum,
                                      std::vector<std::pair<double, double>>* lrPoints, std::vector<float>* peakEnvelope,
                                      std::vector<float>* rmsEnvelope, const araLive::HeardMask* mask,
                                      juce::int64 maskPosition)
{
    // Clamp the range to the source.
    const juce::int64 N = juce::jmax<juce::int64> (sourceSamples, 0);
    juce::int64 s = start, len = length;
    if (s < 0)
    {
        // The part before the file is cut from the length too: start -100 with length 1000 becomes
        // 0 with 900, so the end stays in place.
        len += s;
        s = 0;
    }
    if (s > N)
        s = N;
    len = juce::jlimit<juce::int64> (0, N - s, len);
    if (s != start || len != length)
        log ("   load: range clamped " + str (start) + "+" + str (length) + " -> " + str (s) + "+" + str (len));
    if (len <= 0)
    {
        log ("   load: empty range");
        return false;
    }

    const int C = (int) reader.numChannels;
    stereo = C == 2;
    hash = contentHashStart (len);

    WindowedAnalysis wa;
    live::AttackAcc atk;
    std::vector<EnvColumn> columns ((size_t) kColumns);
    // Windows of five seconds, at most 60. A range of one to five seconds is a single window and a
    // shorter one gets none; it is read whole further down. Beyond 300 seconds the windows leave
    // gaps, which the hash and the thumbnail do not see.
    WindowList windows = windowsOver (0, len, sampleRate, 60, 5.0);

    if (mask != nullptr)
    {
        // Moves the mask position by as much as clamping moved the start: start -100 at
        // maskPosition 5000 gives p = 5100. The heard windows come back in the mask's positions,
        // and subtracting p makes them relative to s again, as the code below expects.
        const juce::int64 p = maskPosition + (s - start);
        auto heard = araLive::denseHeardWindows (p, p + len, sampleRate, *mask, araLive::kMaxDenseWindows);
        for (auto& w : heard)
            w.first -= p;
        log ("   load: heard windows " + juce::String ((int) heard.size()) + "/" + juce::String ((int) windows.size()));
        windows = std::move (heard);
    }

    log ("   load: range " + str (s) + "+" + str (len) + ", reader ch " + juce::String (C) + ", windows "
         + juce::String ((int) windows.size()));

    // A long take's left/right relation is measured on windows spread over it; the hash and the
    // thumbnail still take every window.
    const bool choose = C >= 2 && mask == nullptr && longTakeWindows > 0 && windows.size() > (size_t) longTakeWindows;
    // Mean squares of channels 1 and 2, one entry per window in the order of windows; filled only
    // when choose is set, for sharedFullness.
    std::vector<double> levelL, levelR;

    std::vector<float> mono, ch1, ch2;
    // Leaves its audio in mono, ch1 and ch2, which analyse and the loops below read, so each call
    // replaces the window before it. A failure ends the whole load.
    const auto readWindow = [&] (juce::int64 ws, juce::int64 wl)
    {
        if (! readObj (reader, s + ws, (int) wl, mono, &ch1, &ch2))
        {
            log ("   load: read FAILED at " + str (s + ws) + "+" + str (wl));
            return false;
        }
        if (C >= 2 && ((juce::int64) ch1.size() != wl || (juce::int64) ch2.size() != wl))
        {
            log ("   load: L/R size mismatch - skipped");
            return false;
        }
        return true;
    };
    // Works on whatever readWindow read last. The attack accumulator takes two-channel files only;
    // files with more channels need just the pair sums for the Mid/Side check.
    const auto analyse = [&]
    {
        if (C >= 2)
            wa.add (ch1.data(), ch2.data(), ch1.size(), sampleRate);
        if (stereo)
            atk.add (ch1.data(), ch2.data(), ch1.size(), sampleRate);
    };

    for (const auto& [ws, wl] : windows)
    {
        if (cancelFlag.load())
            return false;
        if (! readWindow (ws, wl))
            return false;

        hash = contentHashAdd (hash, mono.data(), mono.size());
        if (peakEnvelope != nullptr)
            addToColumns (columns, mono, ws, len);
        // Only the levels are kept here, not the audio, so the windows chosen afterwards are read
        // a second time.
        if (choose)
        {
            levelL.push_back (meanSquare (ch1.data(), ch1.size()));
            levelR.push_back (meanSquare (ch2.data(), ch2.size()));
        }
        else
            analyse();
    }

    if (choose)
    {
        const auto offered = windows.size();
        // Replaces the list itself, so that windows[i] still belongs to wa.windowResults[i] and
        // the code below draws on the windows that were analysed.
        windows = spreadWindows (windows, sharedFullness (levelL, levelR), longTakeWindows);
        log ("   load: L/R analysis on " + juce::String ((int) windows.size()) + " of " + juce::String ((int) offered)
             + " windows");
        for (const auto& [ws, wl] : windows)
        {
            if (cancelFlag.load())
                return false;
            if (! readWindow (ws, wl))
                return false;
            analyse();
        }
    }

    // Under one second windowsOver places nothing, so the whole range goes into the hash here.
    // Heard windows from a mask can exist even then; the check for an empty list keeps their
    // samples from entering the thumbnail twice.
    if (len < (juce::int64) sampleRate)
    {
        if (! readObj (reader, s, (int) len, mono))
            return false;
        hash = contentHashAdd (hash, mono.data(), mono.size());
        if (peakEnvelope != nullptr && windows.empty())
            addToColumns (columns, mono, 0, len);
    }

    if (peakEnvelope != nullptr)
    {
        // Depends on peakEnvelope: rmsEnvelope alone is not filled.
        finishEnv (columns, *peakEnvelope, rmsEnvelope);
        log ("   load: thumbnail " + juce::String ((int) peakEnvelope->size()) + " column(s) from the analysis read");
    }

    log (juce::String ("   load: audio read, L/R analysis ") + (C == 2 ? "stereo" : (C >= 3 ? "multichannel ch1/ch2" : "none")));

    if (C == 2)
    {
        lr = wa.finish (sampleRate);

        // How loud channel 1 and the shifted channel 2 sum in the low band, over at most 12 of the windows.
        const AttackScoreFn heardSum = [&] (double lag, int pol) -> double
        {
            const auto shift = (juce::int64) std::lround (lag);
            const auto count = (juce::int64) windows.size();
            // Rounds up so that the picks span the list: 60 windows give a stride of 5 and 12
            // picks, 25 give 3 and 9 picks. The lower bound of 1 serves an empty list.
            const juce::int64 stride = juce::jmax<juce::int64> ((count + 11) / 12, 1);
            std::vector<float> A, B, m1, m2, a1, a2, b1, b2;
            int taken = 0;
            for (juce::int64 i = 0; i < count && taken < 12; i += stride, ++taken)
            {
                const auto [ws, wl] = windows[(size_t) i];
                const juce::int64 o = s + ws;
                // The shifted read is limited by the file, not by the object, so it may take audio
                // just outside the object's range. A window whose shifted copy would leave the
                // file is passed over.
                if (o + shift < 0 || o + shift + wl > N)
                    continue;
                if (! readObj (reader, o, (int) wl, m1, &a1, &a2) || ! readObj (reader, o + shift, (int) wl, m2, &b1, &b2))
                    continue;
                if (a1.size() != b2.size())
                    continue;
                // A and B must grow by equal amounts, since one size is passed for both. Channel 1
                // comes from the unshifted read and channel 2 from the shifted one.
                A.insert (A.end(), a1.begin(), a1.end());
                for (float v : b2)
                    B.push_back (pol < 0 ? -v : v);
            }
            return live::heardSumLow (A.data(), B.data(), A.size(), sampleRate);
        };

        live::applyAttackTime (lr, atk, wa.all, sampleRate, &heardSum);
        log ("   load: L/R time " + juce::String (live::attackTimeSummary (lr.attackTime)));
        // A copy, as wa ends with this call.
        lrSpectrum = std::make_shared<const SpecAccum> (wa.all);

        if (lrPoints != nullptr)
        {
            lrPoints->clear();
            // Each point pairs a window's centre, in samples from s, with its lag. Windows that
            // are weak or disagree with the final polarity are left out, so lr must be complete
            // before this.
            const size_t k = juce::jmin (windows.size(), wa.windowResults.size());
            for (size_t i = 0; i < k; ++i)
            {
                const auto& p = wa.windowResults[i];
                if (p.frames > 0 && p.similarity >= 0.3 && p.sharpness >= 6.0 && p.polarity == lr.polarity)
                    lrPoints->emplace_back ((double) windows[i].first + (double) windows[i].second * 0.5, p.lag);
            }
        }

        // Under four seconds the object alone says little: measure the file around it.
        const auto fs1 = (juce::int64) sampleRate;
        bool around = len < (juce::int64) (4.0 * sampleRate);
        // With a partial mask, the surroundings are used only if insideOneSpan accepts the
        // object's range.
        if (around && mask != nullptr && ! mask->all)
            around = araLive::insideOneSpan (*mask, maskPosition + (s - start), len);
        const auto margin = (juce::int64) (4.0 * sampleRate);
        // One second of audio at 10 s is measured from 6 to 15 s; at 2 s the start of the file
        // limits it to 0 to 7 s.
        const juce::int64 lo = juce::jmax<juce::int64> (s - margin, 0);
        const juce::int64 hi = juce::jmin (s + len + margin, N);
        const juce::int64 span = hi - lo;
        // Needs more than half a second of extra audio; otherwise the second measurement would
        // mostly repeat the first.
        if (around && span > len + fs1 / 2)
        {
            WindowedAnalysis wa2;
            live::AttackAcc atk2;
            bool ok = true;
            for (const auto& [ws, wl] : windowsOver (0, span, sampleRate, 60, 5.0))
            {
                if (! readObj (reader, lo + ws, (int) wl, mono, &ch1, &ch2)
                    || (juce::int64) ch1.size() != wl || (juce::int64) ch2.size() != wl)
                {
                    // A failed read here drops only this attempt: the separate accumulators leave
                    // the object's own result in place and the load goes on.
                    ok = false;
                    break;
                }
                wa2.add (ch1.data(), ch2.data(), ch1.size(), sampleRate);
                atk2.add (ch1.data(), ch2.data(), ch1.size(), sampleRate);
            }
            if (ok)
            {
                auto r = wa2.finish (sampleRate);
                live::applyAttackTime (r, atk2, wa2.all, sampleRate, nullptr);
                const bool sure = r.pairClass == 2;
                log ("   load: short object (" + juce::String ((double) len / sampleRate, 2)
                     + " s): L/R measured on the source file around it " + juce::String ((double) span / sampleRate, 2)
                     + " s -> "
                     + (sure ? "delay " + juce::String (r.lag, 3) + " sim " + juce::String (r.similarity, 2)
                             : juce::String ("still not determined")));
                if (sure)
                {
                    // Result and spectrum are replaced together so that they describe the same
                    // audio. The points came from the object's own windows and no longer match, so
                    // they are cleared.
                    lr = r;
                    lrSpectrum = std::make_shared<const SpecAccum> (wa2.all);
                    if (lrPoints != nullptr)
                        lrPoints->clear();
                }
            }
        }

        // Taken from the object's own windows even when lr now comes from the surroundings, and
        // set after that replacement, which would overwrite it.
        lr.attackOrder = atk.finish();
        lr.attackOrder.measured = true;
        log ("   load: L/R " + attackSideText (lr.attackOrder));
    }
    else if (C >= 3)
    {
        const auto r = wa.finish (sampleRate);
        // Without a Mid/Side pair lr stays as the caller passed it; the spectrum and the points
        // are not written for these files in either case.
        if (r.midSidePair)
        {
            lr = r;
            log ("   object: " + juce::String (C) + "-channel file, ch1/ch2 = Mid/Side pair (sim "
                 + juce::String (r.msSimilarity, 2) + ")");
        }
    }

    log ("   load: done");
    return true;
}
} // namespace ksm
