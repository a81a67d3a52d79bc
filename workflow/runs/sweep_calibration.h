// The taus of a sweep given none: a label-free calibration of its ratings
// (default probes, the sweep's params, route and base seed) whose rows are
// appended to a file of their own as they finish. A resumed sweep reads
// them back, so the calibration runs no job again and chooses the same
// taus; the same ratings and seed choose them anyway, since the
// calibration is deterministic.

#ifndef VEK_RUNS_SWEEP_CALIBRATION_H
#define VEK_RUNS_SWEEP_CALIBRATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "workflow/calibration/calibrate_tau.h"
#include "workflow/rating_files/rating_data.h"
#include "workflow/sweeps/sweep_grid.h"
#include "workflow/sweeps/sweep_runner.h"

namespace vek {

// What the front end is told while the calibration runs.
class SweepCalibrationWatcher {
public:
    virtual ~SweepCalibrationWatcher() = default;
    // Before the first job: the jobs at a time and the rows already in the file.
    virtual void starting(int32_t workers, size_t earlierRows) = 0;
    virtual void progress(const SweepProgress& progress) = 0;
    // Polled between jobs: true stops the calibration, its rows kept.
    virtual bool interrupted() = 0;
    // Once the calibration has ended, however it ended.
    virtual void finished() = 0;
};

struct SweepCalibration {
    CalibrationResult result;  // error and interrupted as calibrateTau reports them
    std::vector<double> taus;  // tausAroundCalibration of the choice; empty otherwise
};

// Refusals before any job (ratings too small for probes, a file that is
// no sweep file, rows of other settings) are InputErrors whose message
// ends by telling how to go on; tausOption names the option that gives
// taus instead (--taus).
SweepCalibration calibrateSweepTaus(const RatingData& data, const SweepGrid& grid,
                                    const std::string& path, const std::string& inputName,
                                    int32_t requestedJobs, int32_t blasThreads,
                                    SweepCalibrationWatcher& watcher,
                                    const std::string& tausOption = "--taus");

}  // namespace vek

#endif
