// Sweep and calibration jobs on a Dask cluster, for vek/_cluster.py:
// vek._vek.JobRatings (the ratings, picklable, sent to each worker once),
// run_job (one job on a worker, without the GIL), and the hook that hands
// runSweep's jobs to the Python side's runner.
#ifndef VEK_PYTHON_CLUSTER_BINDINGS_H
#define VEK_PYTHON_CLUSTER_BINDINGS_H

#include <atomic>
#include <memory>

#include <pybind11/pybind11.h>

#include "workflow/rating_files/rating_data.h"
#include "workflow/sweeps/sweep_runner.h"

namespace vek {

// Ctrl-C while the runner waits for the cluster: requested turns true and
// signal holds the KeyboardInterrupt for the caller to raise once the run
// has returned.
struct ClusterStop {
    std::atomic<bool> requested{false};
    std::unique_ptr<pybind11::error_already_set> signal;
};

// Sets run->runJobs to hand each batch of jobs to runner(ratings, grid,
// jobs, keep_diverged, on_row, stopped) (vek._cluster.Runner), which calls
// on_row with each job's row in the order of jobs; ratings is the same
// object for every batch of the same ratings. Called without the GIL;
// takes it while the runner runs.
void useCluster(SweepRunOptions* run, const pybind11::object& runner, ClusterStop* stop);

void addClusterBindings(pybind11::module_& module);

}  // namespace vek

#endif
