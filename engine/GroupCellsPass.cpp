// The group's cells: before a closing regroup, each member's own-source lag against its
// reference measured again over only those of its loud cells where it is also loud against
// the members that play other drums, on the pair threads and without the lock, and stored
// with the pair, so that a reopened project and a later pass stand on the same lag.
#include "engine/AlignmentEngine.h"

#include "engine/ThreadScopes.h"
#include "engine/WorkerCount.h"
#include "grouping/OwnSource.h"
#include "measure/GroupCells.h"
#include "measure/LoudCells.h"
#include "measure/WindowedAnalysis.h"
#include "platform/sys/Seams.h"
#include "base/Log.h"
#include "base/LogText.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <tuple>

namespace ksm
{
namespace
{
    /** One object's window as readWin reads it: content, source position, length. */
    using WindowKey = WindowReadCache::Key;

    /** A member's pair with its reference, and what its group's cells need. */
    struct CellJob
    {
        const AlignmentEngine::GroupedPair* pair = nullptr;
        /** The pair's own-source lag of the member, as stored. */
        OwnSourceLag own;
        /** The members that do not hear the member's own source as theirs, and cover its windows. */
        std::vector<const EngineSource*> against;
        /** For each of `against`: 1 where it narrows both choices of cells; 0 where the member's
            own lag lies on its source (routes::kThroughOther alone), which may be that source held
            in the member's own cells or the member's own, so that it narrows only the wider one. */
        std::vector<char> inFewer;
        WindowList windows;
    };

    WindowKey keyOf (const EngineSource& o, const std::pair<juce::int64, juce::int64>& w)
    {
        return { pairHashOf (o), w.first + o.sourceStart - o.start, (juce::int32) w.second };
    }

    bool covers (const EngineSource& o, const WindowList& windows)
    {
        return std::all_of (windows.begin(), windows.end(), [&o] (const auto& w)
                            { return o.start <= w.first && w.first + w.second <= o.start + o.length; });
    }

    bool readable (juce::int64 length) { return length > 0 && length <= std::numeric_limits<int>::max(); }
} // namespace


int AlignmentEngine::measureGroupCells (const char* what)
{
    const auto reason = juce::String::fromUTF8 (what != nullptr ? what : "");
    std::vector<GroupedPair> planned;
    {
        const EngineScopedLock sl (stateLock);
        planned = referencePairsInGroupsLocked();
    }
    const CancelScope readersStop (cancelFlag);
    const double started = kplat::sys::nowMsHiRes();

    // Which pairs, and which members narrow their cells: those of another source, read from the
    // stored pairs, measured in full or only by the all-pairs pass (a member whose pairs are
    // not stored says nothing and narrows nothing).
    std::vector<CellJob> jobs;
    for (const auto& p : planned)
    {
        RobustResult direct;
        WindowList unused;
        if (p.member.sampleRate != p.reference.sampleRate || maskedPairWindows (p.member, p.reference, unused)
            || ! cachedResult (p.member, p.reference, direct) || direct.frames <= 0 || ! direct.ownSourceA.measured()
            || direct.ownSourceA.overGroup)
            continue;
        CellJob job { &p, direct.ownSourceA, {}, {}, {} };
        for (const auto& k : p.others)
        {
            RobustResult toK, kToR;
            if (k.sampleRate != p.member.sampleRate || ! storedResult (p.member, k, toK) || ! storedResult (k, p.reference, kToR))
                continue;
            // A member that does not hear, on its own lag, the source the member's cells find against it
            // plays another drum; where only the other route closes, the cells decide (clearerOverGroup).
            if (const int closing = ownSourceRoutes (direct, toK, kToR); (closing & routes::kThroughTrack) == 0)
            {
                job.against.push_back (&k);
                job.inFewer.push_back ((closing & routes::kThroughOther) != 0 ? 0 : 1);
            }
        }
        jobs.push_back (std::move (job));
    }
    if (jobs.empty())
        return 0;

    const AnalysisSettings settings = windowedSettings();
    const SpecAccum shape (settings);
    const auto open = [this] (const Source& o) { return sourceReaders.open (o.audioSource, o.sourceGeneration); };
    const auto read = [this] (const Source& o, SourceReader* r, const std::pair<juce::int64, juce::int64>& w,
                              std::vector<float>& out)
    { return r != nullptr && readable (w.second) && readWin (o, *r, w.first + o.sourceStart - o.start, (int) w.second, out); };

    // Every pair's windows, and the members that cover them all.
    const int threads = workers::pairThreads (kplat::sys::hardwareThreads(), (int) jobs.size());
    workers::forEach (threads, (int) jobs.size(), [&] (int j)
    {
        const CancelScope stop (cancelFlag);
        auto& job = jobs[(size_t) j];
        try
        {
            const auto rm = open (job.pair->member), rr = open (job.pair->reference);
            job.windows = cellWindows (job.pair->member, job.pair->reference, rm.get(), rr.get());
            for (size_t k = job.against.size(); k-- > 0;)
                if (! covers (*job.against[k], job.windows))
                {
                    job.against.erase (job.against.begin() + (std::ptrdiff_t) k);
                    job.inFewer.erase (job.inFewer.begin() + (std::ptrdiff_t) k);
                }
        }
        catch (...)
        {
            // Without windows the pair keeps the lag it measured itself.
            job.windows.clear();
            logPairFailure (job.pair->member, job.pair->reference);
        }
    });

    // The levels of each object's window once, whatever the number of pairs that read it.
    std::map<WindowKey, BandLevels> levels;
    std::vector<std::pair<const Source*, std::pair<juce::int64, juce::int64>>> units;
    const auto unit = [&levels, &units] (const Source* o, const std::pair<juce::int64, juce::int64>& w)
    {
        if (levels.try_emplace (keyOf (*o, w)).second)
            units.emplace_back (o, w);
    };
    for (const auto& job : jobs)
        if (! job.against.empty())
            for (const auto& w : job.windows)
            {
                unit (&job.pair->member, w);
                for (const auto* k : job.against)
                    unit (k, w);
            }
    // Two objects' windows at a time: one transform gives both their spectra.
    std::stable_sort (units.begin(), units.end(), [] (const auto& x, const auto& y) { return x.second < y.second; });
    std::vector<std::pair<size_t, size_t>> twos; // unit indices; the second none where it equals the first
    for (size_t u = 0; u < units.size(); ++u)
        if (u + 1 < units.size() && units[u + 1].second == units[u].second)
        {
            twos.emplace_back (u, u + 1);
            ++u;
        }
        else
            twos.emplace_back (u, u);
    workers::forEach (workers::pairThreads (kplat::sys::hardwareThreads(), (int) twos.size()), (int) twos.size(), [&] (int j)
    {
        const CancelScope stop (cancelFlag);
        if (cancelFlag.load())
            return;
        const auto [first, second] = twos[(size_t) j];
        auto& intoX = levels.at (keyOf (*units[first].first, units[first].second));
        auto& intoY = levels.at (keyOf (*units[second].first, units[second].second));
        try
        {
            std::vector<float> x, y;
            const auto& [ox, w] = units[first];
            const auto* oy = units[second].first;
            const auto rx = open (*ox);
            const auto ry = first != second ? open (*oy) : nullptr;
            const bool readX = read (*ox, rx.get(), w, x), readY = first != second && read (*oy, ry.get(), w, y);
            if (readX && readY && x.size() == y.size())
                bandLevels (shape, ox->sampleRate, x.data(), y.data(), x.size(), intoX, &intoY);
            else
            {
                if (readX)
                    bandLevels (shape, ox->sampleRate, x.data(), nullptr, x.size(), intoX, nullptr);
                if (readY)
                    bandLevels (shape, oy->sampleRate, y.data(), nullptr, y.size(), intoY, nullptr);
            }
        }
        catch (...)
        {
            // No levels: the pairs that need them keep their own lags.
            intoX = BandLevels {};
            intoY = BandLevels {};
        }
    });

    // Each pair's own cells again, side a kept only in the group's cells.
    std::atomic<int> measured { 0 }, moved { 0 };
    workers::forEach (threads, (int) jobs.size(), [&] (int j)
    {
        const CancelScope stop (cancelFlag);
        auto& job = jobs[(size_t) j];
        if (cancelFlag.load() || threadShouldExit())
            return;
        const auto& m = job.pair->member;
        const auto& ref = job.pair->reference;
        try
        {
            auto grouped = job.own;
            auto againstCount = job.against.size();
            if (! job.against.empty())
            {
                const auto rm = open (m), rr = open (ref);
                std::vector<float> a, b;
                std::vector<const std::uint16_t*> track;
                std::vector<std::vector<const std::uint16_t*>> others (job.against.size());
                bool complete = true;
                for (const auto& w : job.windows)
                {
                    if (! read (m, rm.get(), w, a) || ! read (ref, rr.get(), w, b))
                    {
                        complete = false;
                        break;
                    }
                    // The frames the pair takes, in every member's levels of that window.
                    const auto& mine = levels.at (keyOf (m, w));
                    for (const auto d : shape.framesTaken (a.data(), b.data(), std::min (a.size(), b.size())))
                    {
                        const size_t f = d / (size_t) shape.hop;
                        complete = f < mine.frames();
                        for (size_t k = 0; k < job.against.size() && complete; ++k)
                        {
                            const auto& theirs = levels.at (keyOf (*job.against[k], w));
                            complete = f < theirs.frames();
                            if (complete)
                                others[k].push_back (theirs.frame (f));
                        }
                        if (! complete)
                            break;
                        track.push_back (mine.frame (f));
                    }
                    if (! complete)
                        break;
                }
                // A window that cannot be read now is measured again by the next pass.
                if (! complete || track.empty())
                    return;
                // And without the members whose source the member's own lag may hold, where there are
                // any; where those are all the members against it, the narrower choice narrows nothing.
                const auto& inFewer = job.inFewer;
                const bool twoChoices = std::find (inFewer.begin(), inFewer.end(), 0) != inFewer.end();
                const bool narrowerCells = twoChoices && std::find (inFewer.begin(), inFewer.end(), 1) != inFewer.end();
                std::vector<char> allowedNarrower;
                const auto allowed = groupCells (track, others, levels.at (keyOf (m, job.windows.front())).width, &inFewer,
                                                 narrowerCells ? &allowedNarrower : nullptr);

                // Each window weighted as the pair weights its own; both choices of cells from one transform a frame.
                thread_local SpecAccum W (windowedSettings());
                LoudCells cells, narrower;
                cells.keepSideAWhere (&allowed);
                narrower.keepSideAWhere (&allowedNarrower);
                for (const auto& w : job.windows)
                {
                    if (! read (m, rm.get(), w, a) || ! read (ref, rr.get(), w, b))
                        return;
                    W.reset();
                    cells.beginWindow (W, m.sampleRate);
                    if (narrowerCells)
                        narrower.beginWindow (W, m.sampleRate);
                    W.addWithCells (a.data(), b.data(), std::min (a.size(), b.size()), cells, narrowerCells ? &narrower : nullptr);
                    cells.endWindow (normalisingGain (W));
                    if (narrowerCells)
                        narrower.endWindow (normalisingGain (W));
                }
                RobustResult r;
                fillOwnSources (r, cells, settings, m.sampleRate);
                grouped = r.ownSourceA;
                if (twoChoices)
                {
                    auto fewer = job.own;
                    if (narrowerCells)
                    {
                        RobustResult rn;
                        fillOwnSources (rn, narrower, settings, m.sampleRate);
                        fewer = rn.ownSourceA;
                    }
                    if (&clearerOverGroup (job.own, fewer, grouped) == &fewer)
                    {
                        grouped = fewer;
                        againstCount = (size_t) std::count (inFewer.begin(), inFewer.end(), 1);
                    }
                }
            }
            const auto own = overGroupCells (job.own, grouped);
            if (storeOwnSourceOfA (m, ref, own))
            {
                measured.fetch_add (1);
                if (own.lag != own.pairLag)
                    moved.fetch_add (1);
                // The lags as the member's delay against the reference reads them.
                log ("   own lag '" + logName (m.name) + "' x '" + logName (ref.name) + "' over the group's cells (against "
                     + juce::String ((int) againstCount) + " object(s) of other sources): "
                     + juce::String (-own.pairLag, 3) + " -> " + juce::String (-own.lag, 3) + " samples");
            }
        }
        catch (...)
        {
            // The pair keeps the lag it measured itself.
            logPairFailure (m, ref);
        }
    });

    log ("group cells (" + reason + "): " + juce::String (measured.load()) + " member pair(s) measured again over their group's cells, "
         + juce::String (moved.load()) + " moved, " + juce::String ((kplat::sys::nowMsHiRes() - started) / 1000.0, 1) + " s");
    return measured.load();
}
} // namespace ksm
