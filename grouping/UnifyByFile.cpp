/*
 * Runs the same weighted vote twice: first over the observations of one file at a time, then over
 * one record per file that gave a result. The per-file vectors keep the full file count, so a file
 * without a result is told by its rank of -1, not by its delay of 0. distinctValues relies on this
 * when it reads a finished plan.
 */
#include "grouping/UnifyByFile.h"

#include <algorithm>
#include <cmath>

namespace ksm::unify
{
FilePlan byFile (const std::vector<FileObs>& observations, int files)
{
    FilePlan plan;
    files = std::max (files, 0);
    plan.delays.assign ((size_t) files, 0.0);
    plan.polarities.assign ((size_t) files, 1);
    plan.ranks.assign ((size_t) files, -1);

    std::vector<Obs> perFile, perTrack;
    double lo = 0.0, hi = 0.0;
    for (int k = 0; k < files; ++k)
    {
        perFile.clear();
        double weight = 0.0;
        for (const auto& o : observations)
            if (o.file == k)
            {
                perFile.push_back ({ o.delay, o.polarity, o.weight });
                if (o.weight > 0.0)
                    weight += o.weight;
            }
        const auto r = common (perFile);
        if (! r.ok)
            continue;
        plan.ranks[(size_t) k] = plan.found++;
        plan.delays[(size_t) k] = r.delay;
        plan.polarities[(size_t) k] = r.polarity;
        // The first file with a result seeds both ends, so the initial zeros never widen the
        // range.
        lo = plan.found == 1 ? r.delay : std::min (lo, r.delay);
        hi = plan.found == 1 ? r.delay : std::max (hi, r.delay);
        perTrack.push_back ({ r.delay, r.polarity, weight });
    }
    if (plan.found == 0)
        return plan;
    plan.ok = true;
    plan.range = hi - lo;
    plan.track = common (perTrack);
    return plan;
}

int distinctValues (const FilePlan& plan)
{
    std::vector<double> seen;
    for (size_t k = 0; k < plan.ranks.size(); ++k)
    {
        if (plan.ranks[k] < 0)
            continue;
        const double d = plan.delays[k];
        // Each delay is compared with the counted ones only: 0.00, 0.04 and 0.08 give 2, because
        // 0.04 was never added.
        if (std::none_of (seen.begin(), seen.end(), [d] (double s) { return std::abs (d - s) <= 0.05; }))
            seen.push_back (d);
    }
    return (int) seen.size();
}
} // namespace ksm::unify
