// The two checks of a group's summed low end: whether an inverted member sums
// better flipped back, and whether a member's phase filter helps the group's
// sum, costs its low end or gains nothing. Both keep a verdict per track,
// valid for the state its hash names, and read the audio with the state lock
// released, on copies of the objects.
#include "engine/AlignmentEngine.h"

#include "engine/LowEndVerdicts.h"
#include "engine/SpectralPass.h"
#include "engine/WorkerCount.h"
#include "grouping/RegroupMemo.h"
#include "platform/ara/Controller.h"
#include "platform/sys/Seams.h"
#include "base/FractionKernel.h"
#include "base/Fft.h"
#include "base/Log.h"
#include "base/LogText.h"
#include "base/VectorOps.h"
#include "spectral/PhaseFir.h"
#include "spectral/PhaseMeasure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <memory>

namespace ksm
{
namespace
{
    using Source = AlignmentEngine::Source;
    constexpr juce::uint64 kPrime = 0x100000001B3ull;
    constexpr juce::uint64 kSeed = 0x14650FB0739D0383ull;

    // Scans every track and returns the last match, or null when the group has no reference. It
    // reads the track table, so the caller holds stateLock.
    ARARegionSequence* referenceOfGroup (const AlignmentEngine& e, int group)
    {
        ARARegionSequence* ref = nullptr;
        for (const auto& [track, t] : e.tracks)
            if (t.alignment.grouped && t.alignment.isReference && t.alignment.group == group)
                ref = track;
        return ref;
    }

    /** One member track of a group's sum and its object copies. */
    struct Member
    {
        ARARegionSequence* track = nullptr;
        // Copies, so the audio can be read after stateLock is released, whatever happens to the
        // engine's table meanwhile.
        std::vector<Source> objects;
        // Set by specLowPass alone, when at least one object of the track plays a filter in the
        // sum. lowEndPass leaves it false.
        bool hasFilter = false;
    };

    // The first object that holds the whole window; partial cover counts as none, and the member
    // is then silent in that window. An object over 1000..5000 covers 4000 samples from 1000 but
    // not from 1001. The pointer leads into m.objects, so that vector must not change while it is
    // in use.
    const Source* covering (const Member& m, juce::int64 from, juce::int64 length)
    {
        for (const auto& o : m.objects)
            if (o.start <= from && o.start + o.length >= from + length)
                return &o;
        return nullptr;
    }

    // The object's audio at timeline positions from .. from + length, delayed and polarised as it plays.
    bool readDelayed (const AlignmentEngine& e, const Source& o, juce::int64 from, int length, double delay, int polarity,
                      std::vector<float>& out)
    {
        const auto opened = e.sourceReaders.open (o.audioSource, o.sourceGeneration);
        if (opened == nullptr || ! opened->isValid())
            return false;
        auto& reader = *opened;
        // Floor, not truncation, keeps frac within 0 to 1 for either sign. A delay of 2.25 gives d
        // = -2.25, n = -3 and frac = 0.75, so the read starts at s - 29 instead of s - 32: a
        // positive delay moves the read forward in the source.
        const double d = -delay;
        const double n = std::floor (d);
        const double frac = d - n;
        // From timeline to source position: from 1000 in an object starting at 400 with
        // sourceStart 50 is source sample 650.
        const auto s = from - o.start + o.sourceStart;
        const auto at = s - 32 - (juce::int64) n;
        std::vector<float> buf;
        // The kernel needs neighbours on both sides, hence 64 samples more than the window. A
        // window too close to the start of the source is refused, not padded: s = 10 with no delay
        // gives at = -22. On failure out is left untouched.
        if (at < 0 || ! AlignmentEngine::readObj (reader, at, length + 64, buf) || (int) buf.size() < length + 64)
            return false;
        const auto h = FractionKernel::of (frac);
        out.assign ((size_t) length, 0.0f);
        // The polarity goes in as the filter's gain, so one pass shifts and inverts.
        vec::firFloat (buf.data(), h.data(), FractionKernel::kTaps, length, (double) polarity, out.data());
        return true;
    }

    /** A stop, or the engine thread's exit request: the check ends at the next window. */
    bool stopAsked (const AlignmentEngine& e) { return e.cancelFlag.load() || e.threadShouldExit(); }

    // All members are read at the windows of this one object, so each window of the sum covers the
    // same stretch of timeline for everybody.
    WindowList windowsOf (const AlignmentEngine& e, const Source& rep)
    {
        auto w = windowsOver (rep.start, rep.start + rep.length, rep.sampleRate, 12, 5.0);
        return e.maskedWindows (rep.track, w, rep.start, rep.start + rep.length, rep.sampleRate);
    }

    // Reads the track table, so stateLock must be held. The track may have gone while the lock was
    // released for measuring; the log then shows a question mark.
    juce::String nameOf (const AlignmentEngine& e, ARARegionSequence* track)
    {
        const auto t = e.tracks.find (track);
        return t != e.tracks.end() ? logName (t->second.name) : juce::String ("?");
    }

    /** The filter an object plays in the sum: the only one, or that of the channel its L/R correction leaves alone. */
    std::shared_ptr<const PhaseFir> sumFilter (const Source& o)
    {
        // Written as a negation so that NaN is refused along with zero and negative values.
        if (! (o.crossCodeUsed > 0.0))
            return nullptr;
        // Only a stereo object whose channel 1 is corrected plays lrFir; every other one plays
        // crossFir. A filter without taps comes back as null, so callers have a single case to
        // test.
        auto f = o.channels == 2 && o.lrCorrectedChannel == 1 ? o.lrFir : o.crossFir;
        return f != nullptr && ! f->taps.empty() ? f : nullptr;
    }

    // Candidates point to their member by index, so members may only grow at the end once a
    // candidate is recorded.
    struct SpecGroup
    {
        std::vector<Member> members;
        std::vector<std::pair<size_t, juce::uint64>> cands; // member index, hash
        // The longest object among all members; its span gives the windows and its sample rate the
        // bins.
        Source rep;
        bool hasRep = false;
    };

    // Energies of one candidate added up over all frames, split at 400 Hz. Only the ratios
    // with/without are used, so neither the FFT scale nor the number of frames has to be divided
    // out.
    struct SpecSums
    {
        double withLow = 0, withoutLow = 0, withHigh = 0, withoutHigh = 0;
    };

    /** Threads that share the members of one window. */
    int threadsFor (int jobs) { return workers::pairThreads (kplat::sys::hardwareThreads(), jobs); }

    // Frames whose spectra the members hold at once: bounds the memory of a window.
    constexpr int kFramesPerRound = 16;

    // The group's sum over its windows, frame by frame, with and without each candidate's filter;
    // false when a stop or an exit was asked for. Each member reads and transforms its own audio on the pair
    // threads; the sums then run over the members in their order, as on one thread.
    bool sumWithAndWithout (const AlignmentEngine& e, const SpecGroup& g, std::vector<SpecSums>& sums, int& frames)
    {
        // Built once, on the first call, and only read afterwards, also by the worker threads.
        // Dividing by the size and not by size - 1 makes two frames half a size apart weigh every
        // sample by 1 in total.
        static const std::vector<double> window = []
        {
            std::vector<double> v ((size_t) kPhaseFftSize);
            for (int i = 0; i < kPhaseFftSize; ++i)
                v[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / kPhaseFftSize);
            return v;
        }();
        const double fs = g.rep.sampleRate;
        // The bins the sums read: 40 Hz up to below 16 kHz.
        int lo = kPhaseFftSize / 2 + 1, hi = 0;
        // hi ends one past the last bin in range. The start values leave the range empty when no
        // bin qualifies, as with a sample rate of 0, where every f is 0.
        for (int i = 1; i <= kPhaseFftSize / 2; ++i)
        {
            const double f = i * fs / kPhaseFftSize;
            if (f >= 40.0 && f < 16000.0)
            {
                lo = std::min (lo, i);
                hi = i + 1;
            }
        }
        // True with frames still at 0: the caller then skips this group for lack of frames,
        // whereas false would end the whole check.
        if (hi <= lo)
            return true;
        const size_t bins = (size_t) (hi - lo);

        const size_t count = g.members.size();
        // Filled before any thread starts and only read by them. vector<bool> packs its flags into
        // shared words, so writing them from several threads would be a race.
        std::vector<bool> candidate (count, false);
        for (const auto& c : g.cands)
            candidate[c.first] = true;
        const int threads = threadsFor ((int) count);

        // The object each member played in the previous window. Its filter response is computed
        // again only when the object changes. These outer vectors keep their size from here on,
        // and job k touches only slot k, so the threads need no lock.
        std::vector<const Source*> current (count, nullptr);
        std::vector<std::vector<std::complex<double>>> responses (count);
        std::vector<std::vector<float>> audio (count);
        // Per member, frame by frame within a round: the spectrum as it plays and, for a candidate, unfiltered.
        std::vector<std::vector<std::complex<double>>> played (count), plain (count);
        for (const auto& [from, length] : windowsOf (e, g.rep))
        {
            // A stop leaves the sums half filled; the caller discards them and stores nothing for
            // this group.
            if (stopAsked (e))
                return false;
            if (length < kPhaseFftSize)
                continue;
            const int n = (int) length;
            // Frames overlap by half, and a tail too short for a frame is dropped. A window of
            // twice the FFT size gives 3 frames, starting at 0, a half and a whole size.
            const int windowFrames = (n - kPhaseFftSize) / (kPhaseFftSize / 2) + 1;

            // The init captures make plain copies of from and length, because C++17 does not let a
            // lambda capture structured bindings directly.
            workers::forEach (threads, (int) count, [&, from = from, length = length] (int k)
            {
                const auto r = (size_t) k;
                const auto* o = covering (g.members[r], from, length);
                // Silence first: a member without a covering object, or whose read fails, adds
                // nothing to the sum, and the window still counts for the others.
                audio[r].assign ((size_t) n, 0.0f);
                // Also runs when the member falls into a gap: o is null then and the old response
                // is emptied, so no stale filter is left.
                if (o != current[r])
                {
                    current[r] = o;
                    const auto fir = o != nullptr ? sumFilter (*o) : nullptr;
                    responses[r] = fir != nullptr ? phaseFirResponse (*fir) : std::vector<std::complex<double>>();
                }
                if (o == nullptr)
                    return;
                const bool filtered = ! responses[r].empty();
                // firOffset goes with the filter and counts only when one plays: appliedDelay 10
                // and firOffset 1.5 read at 11.5 with a filter, at 10 without. An object with
                // nothing applied is read as recorded, with no delay and polarity 1.
                const double delay = o->appliedValid ? o->appliedDelay + (filtered ? o->firOffset : 0.0) : 0.0;
                std::vector<float> y;
                if (readDelayed (e, *o, from, n, delay, o->appliedValid ? o->appliedPolarity : 1, y))
                    audio[r] = std::move (y);
            });

            // A window of 35 frames runs in rounds of 16, 16 and 3. The sums below read what the
            // threads wrote, so each round's transforms must be finished before them.
            for (int first = 0; first < windowFrames; first += kFramesPerRound)
            {
                const int round = std::min (kFramesPerRound, windowFrames - first);
                workers::forEach (threads, (int) count, [&] (int k)
                {
                    const auto r = (size_t) k;
                    // Row f holds the bins lo to hi - 1 of one frame. Nothing needs clearing
                    // between rounds, because the loops below overwrite every slot that the sums
                    // read.
                    played[r].resize ((size_t) round * bins);
                    if (candidate[r])
                        plain[r].resize ((size_t) round * bins);
                    std::vector<std::complex<double>> x;
                    for (int f = 0; f < round; ++f)
                    {
                        const int start = (first + f) * (kPhaseFftSize / 2);
                        // The transform works in place, so the buffer is filled anew for each
                        // frame.
                        x.assign ((size_t) kPhaseFftSize, {});
                        for (int i = 0; i < kPhaseFftSize; ++i)
                            x[(size_t) i] = audio[r][(size_t) (start + i)] * window[(size_t) i];
                        fft (x, false);
                        for (size_t b = 0; b < bins; ++b)
                        {
                            const auto i = (size_t) lo + b;
                            // An empty response means no filter and counts as a factor of 1. The
                            // response is indexed by the full bin number i, while the stored rows
                            // start at lo.
                            const auto h = responses[r].empty() ? std::complex<double> (1.0) : responses[r][i];
                            played[r][(size_t) f * bins + b] = x[i] * h;
                            if (candidate[r])
                                plain[r][(size_t) f * bins + b] = x[i];
                        }
                    }
                });

                for (int f = 0; f < round; ++f)
                {
                    // Counted once per frame, not per member; the caller wants at least 8.
                    ++frames;
                    for (size_t b = 0; b < bins; ++b)
                    {
                        const double freq = (double) (lo + (int) b) * fs / kPhaseFftSize;
                        const size_t at = (size_t) f * bins + b;
                        // Added in member order on this one thread, so the rounding, and with it
                        // the verdict, does not depend on the thread count.
                        std::complex<double> q;
                        for (size_t r = 0; r < count; ++r)
                            q += played[r][at];
                        for (size_t c = 0; c < g.cands.size(); ++c)
                        {
                            const size_t r = g.cands[c].first;
                            // Only this candidate's share is swapped for its unfiltered one; the
                            // others keep their filters. If the rest sums to 1 and the candidate
                            // plays -1 but would be 1 unfiltered, q is 0, with is 0 and without is
                            // |0 + 1 + 1| squared, 4.
                            const double with = std::norm (q), without = std::norm (q - played[r][at] + plain[r][at]);
                            (freq < 400.0 ? sums[c].withLow : sums[c].withHigh) += with;
                            (freq < 400.0 ? sums[c].withoutLow : sums[c].withoutHigh) += without;
                        }
                    }
                }
            }
        }
        return true;
    }

    // The hash is taken when the candidate is chosen and stored with its verdict, so the verdict
    // names the state that was measured even if settings change during the reading.
    struct LowCand
    {
        ARARegionSequence* track;
        juce::uint64 hash;
    };

    struct LowGroup
    {
        // The longest object among the candidates only, unlike the filter check, where every
        // member's objects compete.
        Source rep;
        bool hasRep = false;
        std::vector<LowCand> cands;
        std::vector<Member> members;
    };

    // Per window the group's sum as played; each candidate's measure gets the rest of the group
    // against the candidate at the opposite polarity. False when a stop or an exit was asked for. The members
    // read and the candidates measure on the pair threads; the sum runs over the members in order.
    bool measureFlipped (const AlignmentEngine& e, const LowGroup& g, std::map<ARARegionSequence*, PhaseMeasure>& measures)
    {
        const size_t count = g.members.size();
        std::vector<std::vector<float>> outputs (count);
        // Runs parallel to g.cands. It stays -1 for a candidate without a member, which then gets
        // no measure and no verdict.
        std::vector<int> memberOf;
        for (const auto& c : g.cands)
        {
            int at = -1;
            for (size_t r = 0; r < count; ++r)
                if (g.members[r].track == c.track)
                    at = (int) r;
            memberOf.push_back (at);
            // Made here, so that the threads below only fill their own.
            if (at >= 0)
                measures[c.track];
        }
        std::vector<float> sum;
        for (const auto& [from, length] : windowsOf (e, g.rep))
        {
            if (stopAsked (e))
                return false;
            const int n = (int) length;
            workers::forEach (threadsFor ((int) count), (int) count, [&, from = from, length = length] (int k)
            {
                auto& out = outputs[(size_t) k];
                out.assign ((size_t) n, 0.0f);
                const auto& m = g.members[(size_t) k];
                const auto* o = covering (m, from, length);
                std::vector<float> y;
                // Only delay and polarity enter here; neither a phase filter nor firOffset takes
                // part in this check.
                if (o != nullptr
                    && readDelayed (e, *o, from, n, o->appliedValid ? o->appliedDelay : 0.0, o->appliedValid ? o->appliedPolarity : 1, y))
                    out = std::move (y);
            });
            // Added on one thread in member order, which keeps the float rounding the same for any
            // number of threads.
            sum.assign ((size_t) n, 0.0f);
            for (const auto& out : outputs)
                for (int j = 0; j < n; ++j)
                    sum[(size_t) j] += out[(size_t) j];

            workers::forEach (threadsFor ((int) g.cands.size()), (int) g.cands.size(), [&] (int c)
            {
                const int r = memberOf[(size_t) c];
                if (r < 0)
                    return;
                const auto& out = outputs[(size_t) r];
                std::vector<float> rest ((size_t) n), flipped ((size_t) n);
                for (int j = 0; j < n; ++j)
                {
                    // Taking the member out of the finished sum spares a second sum per candidate.
                    // With a sum of 0.2 and a member at -0.5, rest is 0.7 and flipped 0.5: added
                    // they give the flipped sum 1.2, subtracted the played one, 0.2.
                    rest[(size_t) j] = sum[(size_t) j] - out[(size_t) j];
                    flipped[(size_t) j] = -out[(size_t) j];
                }
                // at() never inserts, so the map keeps its shape while threads use it, and each
                // candidate is a different track with a measure of its own.
                measures.at (g.cands[(size_t) c].track).add (rest.data(), flipped.data(), n);
            });
        }
        return true;
    }
} // namespace

// Collects candidates and members under stateLock, measures without it, then stores the verdicts
// under it again. Returns true when a verdict undoes a flip or replaces one that did, so a
// withdrawn verdict is reported as well.
bool AlignmentEngine::lowEndPass()
{
    std::map<int, LowGroup> groups;
    {
        const EngineScopedLock sl (stateLock);
        if (objects.empty())
            return false;
        for (const auto& [track, t] : tracks)
        {
            const auto& s = t.settings;
            // A reference has nothing to be compared with, and a polarity set by hand is not
            // judged.
            if (! t.alignment.grouped || t.alignment.isReference || ! t.delayApplied || s.trackOff || s.removedFromWindow
                || s.handPolarity != 0)
                continue;
            auto* ref = referenceOfGroup (*this, t.alignment.group);
            if (ref == nullptr)
                continue;
            const auto hash = lowEndMemoKey (*this, track, ref, t.delay);
            // The stored verdict was made for this very state, so the track needs no new reading.
            if (const auto g = lowGuards.find (track); g != lowGuards.end() && g->second.configHash == hash)
                continue;
            // Either the track's polarity or that of any object as applied makes the track a
            // candidate.
            bool inverted = t.polarity < 0;
            const Source* rep = nullptr;
            for (const auto& [region, o] : objects)
            {
                if (o.track != track)
                    continue;
                inverted = inverted || (o.appliedValid && o.appliedPolarity < 0);
                if (o.analysed && o.appliedValid && (rep == nullptr || o.length > rep->length))
                    rep = &o;
            }
            if (! inverted || rep == nullptr)
                continue;
            // The group's entry comes into being with its first candidate, so groups without one
            // are never read.
            auto& g = groups[t.alignment.group];
            g.cands.push_back ({ track, hash });
            if (! g.hasRep || rep->length > g.rep.length)
            {
                g.rep = *rep;
                g.hasRep = true;
            }
        }
        // Second round: every track of these groups joins the sum, the reference and tracks that
        // are no candidates included. With a single member the rest would be silence and a flip
        // could change no level, so such a group is dropped.
        for (auto it = groups.begin(); it != groups.end();)
        {
            for (const auto& [track, t] : tracks)
            {
                if (! t.alignment.grouped || t.alignment.group != it->first || t.settings.removedFromWindow)
                    continue;
                Member m { track, {}, false };
                for (const auto& [region, o] : objects)
                    if (o.track == track && o.analysed && o.audioSource != nullptr)
                        m.objects.push_back (o);
                if (! m.objects.empty())
                    it->second.members.push_back (std::move (m));
            }
            it = it->second.members.size() < 2 ? groups.erase (it) : std::next (it);
        }
    }

    bool result = false;
    for (auto& [group, g] : groups)
    {
        std::map<ARARegionSequence*, PhaseMeasure> measures;
        // A stop ends the loop, but verdicts already stored for earlier groups stay and still
        // count in the result.
        if (! measureFlipped (*this, g, measures))
            break;

        // Held to the end of this turn of the loop only, so the next group's audio is read
        // unlocked again.
        const EngineScopedLock sl (stateLock);
        const double fs = g.rep.sampleRate;
        for (const auto& c : g.cands)
        {
            const auto m = measures.find (c.track);
            // With too few frames nothing is stored: an older verdict stays, and the track is
            // measured again at the next call.
            if (m == measures.end() || m->second.frames < 8)
                continue;
            double plusLow = 0, minusLow = 0, plusHigh = 0, minusHigh = 0;
            for (int i = 1; i <= 4095; ++i)
            {
                const double f = i * fs / kPhaseFftSize;
                if (f < 40.0 || f >= 16000.0)
                    continue;
                // |R + F|² = |R|² + |F|² + 2 Re(cross), and the last term is subtracted for |R -
                // F|². With R = 1 and F = -1, base is 2 and cr is -2, so plus is 0 and minus is 4.
                // Plus is the sum with the candidate flipped, minus the sum as played.
                const double base = m->second.powRef[(size_t) i] + m->second.powTarget[(size_t) i];
                const double cr = 2.0 * m->second.cross[(size_t) i].real();
                (f < 400.0 ? plusLow : plusHigh) += base + cr;
                (f < 400.0 ? minusLow : minusHigh) += base - cr;
            }
            auto& guard = lowGuards[c.track];
            // Read before the entry is overwritten; the return value needs it.
            const bool before = guard.undoFlip;
            guard.configHash = c.hash;
            guard.lowDb = guard.highDb = 0.0;
            guard.undoFlip = false;
            // An empty band would make the logarithm infinite or undefined. The verdict is then 0
            // dB and no undo, stored with its hash, so the track is not measured again until its
            // state changes.
            if (fs > 0.0 && plusLow > 0.0 && minusLow > 0.0 && plusHigh > 0.0 && minusHigh > 0.0)
            {
                guard.lowDb = 10.0 * std::log10 (plusLow / minusLow);
                guard.highDb = 10.0 * std::log10 (plusHigh / minusHigh);
                // For example, twice the low energy gives 3.01 dB; with -0.5 dB above 400 Hz the
                // flip is undone, with -1.5 dB it is kept.
                guard.undoFlip = lowend::undoFlip (guard.lowDb, guard.highDb);
            }
            log ("   low-end check '" + nameOf (*this, c.track) + "' in the sum of its group ("
                 + juce::String ((int) g.members.size()) + " tracks): +1 vs -1 = 40-400 Hz " + juce::String (guard.lowDb, 2)
                 + " dB, 400 Hz-16 kHz " + juce::String (guard.highDb, 2) + " dB -> "
                 + (guard.undoFlip ? "polarity +1 (flip undone)" : "analysis polarity kept"));
            result = result || guard.undoFlip || before;
        }
    }
    return result;
}

// The same three steps as lowEndPass, for members that play a phase filter. Returns true when a
// verdict limits or drops a filter, or when the one it replaces did.
bool AlignmentEngine::specLowPass()
{
    std::map<int, SpecGroup> groups;
    {
        const EngineScopedLock sl (stateLock);
        for (const auto& [track, t] : tracks)
        {
            const auto& s = t.settings;
            if (! t.alignment.grouped || s.removedFromWindow)
                continue;
            Member m { track, {}, false };
            for (const auto& [region, o] : objects)
                if (o.track == track && o.analysed && o.audioSource != nullptr)
                {
                    // The changes below touch the copy alone; the engine's object keeps its
                    // filters and its applied state.
                    auto copy = o;
                    // An unprocessed track sums as recorded; a track with its spectrum off, unfiltered.
                    if (s.trackOff)
                        copy.appliedValid = false;
                    if (s.trackOff || s.spectralOff)
                        copy.crossFir = copy.lrFir = nullptr;
                    // Must come before the copy is moved away on the next line.
                    m.hasFilter = m.hasFilter || sumFilter (copy) != nullptr;
                    m.objects.push_back (std::move (copy));
                }
            if (m.objects.empty())
                continue;
            auto& g = groups[t.alignment.group];
            for (const auto& o : m.objects)
                if (! g.hasRep || o.length > g.rep.length)
                {
                    g.rep = o;
                    g.hasRep = true;
                }
            if (m.hasFilter && ! t.alignment.isReference && t.delayApplied)
            {
                const auto hash = spectralpass::specLowKeyLocked (*this, track, s);
                // The member is appended only further down, so the present size is the index it
                // will get.
                if (const auto old = specLowGuards.find (track); old == specLowGuards.end() || old->second.configHash != hash)
                    g.cands.push_back ({ g.members.size(), hash });
            }
            g.members.push_back (std::move (m));
        }
    }

    bool result = false;
    for (auto& [group, g] : groups)
    {
        // Every group was collected, so those with nothing to judge or a single track are left out
        // here, before any audio is read.
        if (g.cands.empty() || g.members.size() < 2)
            continue;
        std::vector<SpecSums> sums (g.cands.size());
        int frames = 0;
        if (! sumWithAndWithout (*this, g, sums, frames))
            break;
        if (frames < 8)
            continue;

        const EngineScopedLock sl (stateLock);
        for (size_t c = 0; c < g.cands.size(); ++c)
        {
            const auto& s = sums[c];
            // Unlike the flip check, an empty band stores no verdict here, so the track stays due
            // for measuring.
            if (! (s.withLow > 0.0 && s.withoutLow > 0.0 && s.withHigh > 0.0 && s.withoutHigh > 0.0))
                continue;
            auto* track = g.members[g.cands[c].first].track;
            const auto old = specLowGuards.find (track);
            // Taken from the old entry before it is overwritten below.
            const bool before = old != specLowGuards.end() && (old->second.limit400 || old->second.noFilter);
            SpecLowGuard v;
            v.configHash = g.cands[c].second;
            v.lowDb = 10.0 * std::log10 (s.withLow / s.withoutLow);
            v.highDb = 10.0 * std::log10 (s.withHigh / s.withoutHigh);
            // The two flags exclude each other. Half the low energy is -3.01 dB; with +1 dB above,
            // the filter is kept but limited below 400 Hz. With 0.1 dB in both bands it is
            // dropped.
            v.noFilter = lowend::dropFilter (v.lowDb, v.highDb);
            v.limit400 = lowend::limitFilter (v.lowDb, v.highDb);
            specLowGuards[track] = v;
            log ("   spectral low-end check '" + nameOf (*this, track) + "' in the sum of its group ("
                 + juce::String ((int) g.members.size()) + " tracks): with vs without its filter = 40-400 Hz "
                 + juce::String (v.lowDb, 2) + " dB, 400 Hz-16 kHz " + juce::String (v.highDb, 2) + " dB -> "
                 + (v.noFilter ? "no filter (no gain for the group)"
                               : v.limit400 ? "no correction below 400 Hz" : "filter kept as is"));
            result = result || v.limit400 || v.noFilter || before;
        }
    }
    return result;
}
} // namespace ksm
