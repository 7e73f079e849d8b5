/*
 * Sorts vote records in place, with one comparison chain per record type. std::sort is not stable,
 * so records that tie on all compared fields end up in no particular order.
 */
#include "grouping/VoteRecords.h"

#include <algorithm>
#include <cmath>

namespace ksm
{
// The votes take the first record of a run after sorting, so these orders
// decide their outcome.
namespace unify
{
    void sortFileResults (std::vector<FileObs>& files)
    {
        std::sort (files.begin(), files.end(), [] (const FileObs& a, const FileObs& b) {
            // Since +1 is greater than -1, the descending comparison puts the positive files in
            // front.
            if (a.polarity != b.polarity)
                return a.polarity > b.polarity;
            return a.delay < b.delay;
        });
    }
} // namespace unify

void sortFilePieces (std::vector<FilePiece>& pieces)
{
    std::sort (pieces.begin(), pieces.end(), [] (const FilePiece& a, const FilePiece& b) {
        if (std::abs (a.lag - b.lag) > 1e-12)
            return a.lag < b.lag;
        if (std::abs (a.duration - b.duration) > 1e-12)
            return a.duration > b.duration;
        return a.sharpness > b.sharpness;
    });
}

void sortDelayBallots (std::vector<DelayBallot>& ballots)
{
    // Weight, sharpness and sureness take no part, so ballots of equal delay may come out in
    // either order.
    std::sort (ballots.begin(), ballots.end(), [] (const DelayBallot& a, const DelayBallot& b) { return a.delay < b.delay; });
}

void sortBipartiteEdges (std::vector<BipartiteFileEdge>& edges)
{
    std::sort (edges.begin(), edges.end(), [] (const BipartiteFileEdge& a, const BipartiteFileEdge& b) {
        // The weights are compared exactly; the file indices then make the order independent of
        // the input unless one pair of files occurs twice with the same weight.
        if (a.weight != b.weight)
            return a.weight > b.weight;
        return a.fileA != b.fileA ? a.fileA < b.fileA : a.fileB < b.fileB;
    });
}
} // namespace ksm
