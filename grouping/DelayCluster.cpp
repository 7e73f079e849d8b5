/*
 * Finds the delay on which a set of weighted votes agrees. Each vote in turn serves as the centre
 * of a candidate cluster, and the heaviest candidate wins. Its members then vote on the sign, are
 * folded onto that sign, and are averaged close to their median. Confidence and multiplicity
 * together pick the cluster, but only multiplicity weighs the polarity and the final delay.
 */
#include "grouping/DelayCluster.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ksm
{
DelayCluster majorityDelayCluster (const std::vector<DelayObs>& votes)
{
    DelayCluster out;
    if (votes.size() < 2)
        return out;
    double total = 0.0;
    for (const auto& v : votes)
        total += std::max (v.confidence, 0.0);
    // Without this exit the share at the end would divide by zero.
    if (total <= 0.0)
        return out;

    // A centre of 30 takes votes from 18 to 42 and also from -38 to -22. A centre of 10 takes no
    // mirrored votes, only those from -2 to 22.
    const auto inCluster = [] (double centre, double u) {
        return std::abs (u - centre) <= 12.0 || (std::abs (centre) > 20.0 && std::abs (u + centre) <= 8.0);
    };

    std::vector<size_t> winner;
    double winW = -1.0, winP = 0.0, winC = 0.0;
    for (const auto& centre : votes)
    {
        std::vector<size_t> members;
        double w = 0.0, p = 0.0, c = 0.0;
        for (size_t i = 0; i < votes.size(); ++i)
        {
            const auto& u = votes[i];
            if (! inCluster (centre.delay, u.delay))
                continue;
            const double mult = std::max (u.multiplicity, 1.0);
            members.push_back (i);
            w += u.confidence * mult;
            p += u.polarity * mult;
            c += u.confidence;
        }
        // Equal weights go to the cluster with more members, and a full tie keeps the one found
        // first, so the order of the votes can matter.
        if (w > winW + 1e-6 || (std::abs (w - winW) <= 1e-6 && members.size() > winner.size()))
        {
            winner = std::move (members);
            winW = w;
            winP = p;
            winC = c;
        }
    }

    int positives = 0, negatives = 0;
    double positiveWeight = 0.0, negativeWeight = 0.0;
    for (const auto i : winner)
    {
        const auto& v = votes[i];
        const double w = std::max (v.confidence, 0.0) * std::max (v.multiplicity, 1.0);
        if (v.delay >= 0.0)
        {
            ++positives;
            positiveWeight += w;
        }
        else
        {
            ++negatives;
            negativeWeight += w;
        }
    }

    // Votes of 30, 31 and -30 choose the positive sign by two to one, whatever their weights. The
    // weights decide only when the counts are equal.
    bool positive = true;
    if (positives != negatives)
    {
        positive = positives > negatives;
        out.reason = "count majority";
    }
    else if (negativeWeight > positiveWeight + 1e-6)
    {
        positive = false;
        out.reason = "tie on count, negative confidence higher";
    }
    else if (positiveWeight > negativeWeight + 1e-6 || winner.empty())
    {
        out.reason = "tie on count, positive confidence higher";
    }
    else
    {
        out.reason = "tie, equal confidence, kept the positive sign";
        out.tieKeptPositive = true;
    }

    if (! winner.empty())
    {
        std::vector<std::pair<double, double>> folded;
        double weight = 0.0;
        for (const auto i : winner)
        {
            const auto& v = votes[i];
            const double m = std::max (v.multiplicity, 1.0);
            folded.emplace_back (positive ? std::abs (v.delay) : -std::abs (v.delay), m);
            weight += m;
        }
        std::sort (folded.begin(), folded.end());
        double median = folded.back().first, run = 0.0;
        for (const auto& [d, w] : folded)
        {
            run += w;
            if (run >= 0.5 * weight - 1e-12)
            {
                median = d;
                break;
            }
        }
        // Votes far from the median do not blur the result: folded delays 30, 31 and 40 of equal
        // weight have the median 31 and give 30.5. The median is itself one of the delays, so near
        // is above 0.
        double sum = 0.0, near = 0.0;
        for (const auto& [d, w] : folded)
            if (std::abs (d - median) <= 2.0)
            {
                sum += w * d;
                near += w;
            }
        out.delay = sum / near;
    }

    out.share = winC / total;
    out.polarity = winP < 0.0 ? -1 : 1;
    out.members = (int) winner.size();
    out.ok = out.share >= 0.45 && out.members >= 2;
    return out;
}
} // namespace ksm
