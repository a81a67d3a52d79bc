// What a sweep run does with its out file, for every front end alike: the
// lock, the earlier rows and whether they may be resumed, the jobs still to
// run, how many at once, and the writer their rows go through.

#ifndef VEK_SWEEPS_SWEEP_PLAN_H
#define VEK_SWEEPS_SWEEP_PLAN_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "output_lock.h"
#include "sweep_csv.h"
#include "sweep_grid.h"
#include "sweep_runner.h"
#include "workflow/common/errors.h"
#include "workflow/rating_files/rating_data.h"

namespace vek {

// A refusal of the out file before anything is written to it: held by
// another run, not a sweep file, rows of an older version, of other
// ratings or of other settings. what() is the whole message, naming the
// file and the options as SweepPlanNames spells them.
class SweepPlanError : public InputError {
public:
    using InputError::InputError;
};

// How a front end names what the refusals speak of; the words around them
// are the same in every front end.
struct SweepPlanNames {
    std::string out = "--out";          // the option that names the out file
    std::string ratings;                // the ratings: RATINGS' path, or "the data given"
    std::string exact = "--exact";      // what asks for the exact route
    std::string report = "vek report";  // what still reads an older version's file
};

// The out file from before the ratings are read to the last row: its
// lock, and once read, its rows. No path: no file, the rows kept by the
// caller alone.
struct SweepOutput {
    std::string path;
    std::unique_ptr<OutputFileLock> lock;
    SweepFile existing;
    std::string dataIdentity;  // of the ratings the rows must record
};

// Takes the lock of path (none for an empty path), so that a second writer
// is refused at once, before the ratings are read. Throws SweepPlanError.
SweepOutput lockSweepOutput(const std::string& path, const SweepPlanNames& names);

// Reads the out file's rows and checks that this version may add rows of
// data to them: a sweep file with the detector columns whose rows record
// data's identity. Throws SweepPlanError.
void readSweepOutput(SweepOutput* output, const RatingData& data, const SweepPlanNames& names);

struct SweepPlan {
    SweepOutput output;
    SweepGrid grid;                  // with the ratings' identity
    std::vector<GridPoint> points;   // of the run (its shard)
    std::vector<GridPoint> pending;  // those not in the out file yet
    int64_t earlier = 0;             // points done by an earlier run
    int64_t largestJob = 0;          // bytes of the largest pending job
    int64_t availableBytes = -1;     // -1: unknown
    int64_t memoryBudget = -1;
    int32_t workers = 1;
    // Declared after output: closed before the lock is let go. Null
    // without an out file.
    std::unique_ptr<SweepCsvWriter> writer;
};

// What to run of points on data: the points whose rows output lacks
// (refusing rows of other settings), the workers the memory holds, and a
// writer that drops a torn last line and appends after the whole ones.
// Throws SweepPlanError.
SweepPlan planSweep(SweepOutput output, const RatingData& data, const SweepGrid& grid,
                    const std::vector<GridPoint>& points, int32_t requestedJobs,
                    const SweepPlanNames& names);

// Runs the plan's pending points with its workers and memory budget, each
// row written to the out file before options.onRecord sees it.
SweepRunResult runPlannedSweep(SweepPlan& plan, const RatingData& data, SweepRunOptions options);

}  // namespace vek

#endif
