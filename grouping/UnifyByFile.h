#pragma once

#include "grouping/UnifyCommon.h"
#include "grouping/VoteRecords.h"

#include <vector>

namespace ksm::unify
{
/** One delay per file of a track: each file's common result over its own
    observations, files ranked in file order, and the track's result over one
    observation per file with a result (weighted by the file's positive weight).
    Observations of a file index outside 0..files-1 are left out. Any thread. */
FilePlan byFile (const std::vector<FileObs>& observations, int files);

/** The delays of the files with a result, in file order, that differ by more than
    0.05 samples from every one counted before them. Any thread. */
int distinctValues (const FilePlan& plan);
} // namespace ksm::unify
