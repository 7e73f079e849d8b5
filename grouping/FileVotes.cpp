/*
 * Settles two votes over files by weight: edges between two tracks' files become one-to-one
 * matches taken greedily, and delay ballots become a weighted median with the share of weight that
 * backs it.
 */
#include "grouping/FileVotes.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
std::vector<int> matchFilesBipartite (int firstFiles, int secondFiles, std::vector<BipartiteFileEdge> edges)
{
    std::vector<int> match ((size_t) std::max (firstFiles, 0), -1);
    std::vector<char> taken ((size_t) std::max (secondFiles, 0), 0);
    sortBipartiteEdges (edges);
    for (const auto& e : edges)
    {
        // The negated comparison also drops a NaN weight, and the range tests keep both indices
        // below inside their arrays.
        if (! (e.weight > 0.0) || e.fileA < 0 || e.fileA >= firstFiles || e.fileB < 0 || e.fileB >= secondFiles)
            continue;
        // An earlier edge keeps its files, so the result is greedy and need not have the largest
        // total weight.
        if (match[(size_t) e.fileA] >= 0 || taken[(size_t) e.fileB])
            continue;
        match[(size_t) e.fileA] = e.fileB;
        taken[(size_t) e.fileB] = 1;
    }
    return match;
}

FileMajority fileMajorityDelay (std::vector<DelayBallot> ballots)
{
    std::vector<DelayBallot> confident;
    double total = 0.0;
    for (const auto& b : ballots)
        if (b.sure && b.sharpness >= 8.0 && b.weight > 0.0)
        {
            confident.push_back (b);
            total += b.weight;
        }

    FileMajority out;
    out.confident = (int) confident.size();
    if (confident.size() < 2 || total <= 0.0)
        return out;

    sortDelayBallots (confident);
    double running = 0.0;
    for (const auto& b : confident)
    {
        running += b.weight;
        // With weights 1, 1 and 2 in delay order, half the total is 2, so the second ballot gives
        // the delay.
        if (running >= 0.5 * total)
        {
            out.delay = b.delay;
            break;
        }
    }
    double near = 0.0;
    for (const auto& b : confident)
        if (std::abs (b.delay - out.delay) <= 8.0)
            near += b.weight;
    out.share = near / total;
    out.ok = out.share >= 0.6;
    return out;
}
} // namespace ksm
