// Runs the jobs of a sweep side by side: each job injects its attack into
// the shared ratings and runs one single-threaded detection, on a worker
// thread of its own.

#ifndef VEK_SWEEPS_SWEEP_RUNNER_H
#define VEK_SWEEPS_SWEEP_RUNNER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hosts/embedded/embedded_host.h"
#include "workflow/rating_files/rating_data.h"
#include "sweep_csv.h"
#include "sweep_grid.h"

namespace vek {

// One job from start to end: the attack, the detection, the metrics.
// Throws AttackError, DetectionError, std::bad_alloc, and whatever the
// console's flush throws (DetectionInterrupted).
SweepRecord runSweepJob(const RatingData& data, const SweepGrid& grid, const GridPoint& point,
                        DetectionConsole& console);

// A console that discards the module's text and stops the call at its
// next iteration once interrupted() says so.
class InterruptibleConsole : public SilentConsole {
public:
    explicit InterruptibleConsole(std::function<bool()> interrupted)
        : interrupted_(std::move(interrupted)) {}
    void flush() override;

private:
    std::function<bool()> interrupted_;
};

// The jobs of one kind (one detector: VEK's and a peer's take times far
// apart), for the estimate of the time left.
struct JobKindProgress {
    std::string name;
    int64_t done = 0;
    int64_t total = 0;
    double jobSeconds = 0.0;                // of its finished jobs
    std::vector<double> runningJobSeconds;  // each running job's time so far
};

struct SweepProgress {
    int64_t done = 0;        // jobs finished in this run
    int64_t total = 0;       // jobs this run was given
    int32_t running = 0;
    int32_t workers = 1;
    double elapsedSeconds = 0.0;
    double jobSeconds = 0.0;      // sum of the finished jobs' own times
    double runningSeconds = 0.0;  // sum of the time the running jobs have had so far
    // Each running job's time so far; empty: runningSeconds shared evenly.
    std::vector<double> runningJobSeconds;
    // By kind, when the jobs are of several; empty: one kind, the fields above.
    std::vector<JobKindProgress> kinds;
    // Of total, jobs of later rounds (a calibration's refinement), which
    // start only once the jobs before them have ended, in rounds of
    // laterRoundJobs at most (0: one round).
    int64_t laterJobs = 0;
    int64_t laterRoundJobs = 0;
};

// Seconds until the last job ends. Each kind of job is expected to take
// the longer of its finished jobs' mean and its running jobs' mean time so
// far (they take at least that); a running job has that less its time so
// far still to go, but never less than a quarter of it (one past the mean
// is not done). The work is spread over the workers (no fewer seconds than
// the running job furthest from its end), and each later round takes its
// share of whole job times after it. Negative (unknown) while a kind with
// jobs left has finished none: the first job of each kind sets the pace.
double estimatedSecondsLeft(const SweepProgress& progress);

struct SweepRunOptions {
    int32_t workers = 1;
    // Bytes the running jobs may hold together, by estimatedJobBytes; a
    // job waits until its estimate fits (a job larger than the whole
    // budget runs alone). Not positive: no limit.
    int64_t memoryBudget = -1;
    // Polled before each job starts and at each iteration of running
    // ones; true stops the sweep. May be empty.
    std::function<bool()> interrupted;
    // Each finished job's row, one call at a time, in finish order. A throw
    // (a failed write) stops the sweep like a failed job.
    std::function<void(const SweepRecord&)> onRecord;
    // From the calling thread after each finished job and about once a
    // second. May be empty.
    std::function<void(const SweepProgress&)> onProgress;
    // A job whose detection diverged (its low-rank targets went NaN or
    // infinite, or S or X grew without bound: divergenceOf) gives a row of
    // NaN metrics and flagged counts of -1 (divergedRecord) instead of
    // stopping the run: a grid or a search over taus meets such taus, and
    // a row that says so is the finding. False: such a job fails the run.
    bool keepDivergedJobs = true;
    // BLAS threads (OpenBLAS's setting, for the process) while the sweep
    // runs, which the jobs' Gram route uses: one by default, so that side
    // by side jobs do not oversubscribe the cores. Not positive: as set.
    int32_t blasThreads = 1;
    // Runs the jobs elsewhere (a cluster's workers) instead of on threads of
    // this process: given the ratings the jobs run on (the sweep's own, or
    // the sample a calibration runs on), the grid, the points and
    // keepDivergedJobs, it calls record with each job's row, from the
    // calling thread, and returns once every point has its row or
    // interrupted() says stop. A row already handed back is dropped (a job
    // that ran twice), a row of no point is an error, and a throw stops the
    // sweep like a failed job. workers, memoryBudget and blasThreads are
    // then the hook's business.
    std::function<void(const RatingData&, const SweepGrid&, const std::vector<GridPoint>&, bool,
                       const std::function<void(const SweepRecord&)>&)>
        runJobs;
};

// The row of a job whose detection diverged: the point and its attack as
// runSweepJob writes them, every metric NaN, flagged_users and
// flagged_ratings -1.
SweepRecord divergedRecord(const RatingData& data, const SweepGrid& grid, const GridPoint& point,
                           double seconds);
bool isDivergedRecord(const SweepRecord& record);

// One job as the runner runs it, wherever it runs: runSweepJob's row, or
// with keepDiverged divergedRecord's for a job whose detection diverged;
// any other failure leaves *failure "job KEY: what happened" (empty on
// success). DetectionInterrupted passes through.
SweepRecord runSweepJobOrFailure(const RatingData& data, const SweepGrid& grid,
                                 const GridPoint& point, DetectionConsole& console,
                                 bool keepDiverged, std::string* failure);

struct SweepRunResult {
    int64_t finished = 0;
    bool interrupted = false;
    // The first failure (a job that threw, a row that could not be
    // written): no further job starts and running ones finish. Empty when
    // none.
    std::string error;
    double wallSeconds = 0.0;
    double jobSeconds = 0.0;
    int32_t workers = 0;
    int32_t mostAtOnce = 0;  // jobs that ran at the same time, at most
};

// Runs the points, options.workers at a time, taking them in the order
// given. Returns once every job has finished or stopped.
SweepRunResult runSweep(const RatingData& data, const SweepGrid& grid,
                        const std::vector<GridPoint>& points, const SweepRunOptions& options);

}  // namespace vek

#endif
