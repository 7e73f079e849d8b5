#pragma once

#include <vector>

namespace ksm::unify
{
/** One weighted observation of a delay. */
struct Obs
{
    /** Samples. */
    double delay = 0.0;
    /** +1 or -1. */
    int polarity = 1;
    /** Only positive weights count. */
    double weight = 0.0;
};

/** The common delay of a set of observations. */
struct Common
{
    /** At least one observation was kept. */
    bool ok = false;
    /** Weighted median delay of the observations of the majority polarity, samples. */
    double delay = 0.0;
    /** Majority polarity by weight; +1 on a tie. */
    int polarity = 1;
    /** Observations kept. */
    int count = 0;
    /** Largest minus smallest kept delay, samples. */
    double range = 0.0;
};

/** The weighted median delay and the majority polarity of the observations
    with a positive weight and a finite delay. Any thread. */
Common common (std::vector<Obs> observations);
} // namespace ksm::unify
