#pragma once

#include "grouping/UnifyCommon.h"

#include <vector>

namespace ksm
{
namespace unify
{
    /** One delay observation of one file of a track. */
    struct FileObs
    {
        /** Index of the file. */
        int file = 0;
        /** Samples. */
        double delay = 0.0;
        /** +1 or -1. */
        int polarity = 1;
        /** Only positive weights count. */
        double weight = 0.0;
    };

    /** One delay per file of a track. */
    struct FilePlan
    {
        /** At least one file has a result. */
        bool ok = false;
        /** Per file its delay, samples (0 without a result). */
        std::vector<double> delays;
        /** Per file its polarity (+1 without a result). */
        std::vector<int> polarities;
        /** Per file its rank among the files with a result, in file order; -1 without one. */
        std::vector<int> ranks;
        /** Files with a result. */
        int found = 0;
        /** Largest minus smallest delay of those files, samples. */
        double range = 0.0;
        /** The track's result over one observation per file with a result. */
        Common track;
    };

    /** Orders the common results of the files (one record per file with a
        result: its common delay and polarity, weighted by the sum of its
        positive observation weights): positive files first, then by delay
        ascending. Any thread. */
    void sortFileResults (std::vector<FileObs>& files);
} // namespace unify

/** One piece of a stereo file in the left/right vote of that file. */
struct FilePiece
{
    /** The piece's left/right delay, samples. */
    double lag = 0.0;
    /** Seconds. */
    double duration = 0.0;
    /** 0.5 when the measurement gives none. */
    double confidence = 0.5;
    /** Sharpness of the measurement. */
    double sharpness = 0.0;
    /** +1 or -1. */
    int polarity = 1;
};

/** One ballot of the pooled delay vote of a file. */
struct DelayBallot
{
    /** Samples. */
    double delay = 0.0;
    double weight = 0.0;
    double sharpness = 0.0;
    /** The measurement is sure and not weak. */
    bool sure = false;
};

/** A measured relation between a file of one track and a file of another. */
struct BipartiteFileEdge
{
    /** File of the first track. */
    int fileA = 0;
    /** File of the second track. */
    int fileB = 0;
    /** Samples. */
    double delay = 0.0;
    int polarity = 1;
    /** Greater than 0. */
    double weight = 0.0;
};

/** By lag (lags within 1e-12 tie), then longest first (within 1e-12), then
    sharpest first. Any thread. */
void sortFilePieces (std::vector<FilePiece>& pieces);
/** By delay ascending. Any thread. */
void sortDelayBallots (std::vector<DelayBallot>& ballots);
/** Heaviest first (only equal weights tie), then by fileA, then by fileB. Any thread. */
void sortBipartiteEdges (std::vector<BipartiteFileEdge>& edges);
} // namespace ksm
