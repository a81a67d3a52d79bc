// Progress of a run of jobs (a sweep, a calibration) on standard error:
// redrawn in place on a terminal, one line per finished job otherwise
// (logs of cluster jobs).

#ifndef VEK_CLI_JOB_PROGRESS_H
#define VEK_CLI_JOB_PROGRESS_H

#include <cstdint>
#include <string>

#include "workflow/sweeps/sweep_runner.h"

namespace vek {
namespace cli {

class JobProgressDisplay {
public:
    // label starts each line ("vek sweep"); earlier: jobs done by an
    // earlier run, shown beside the count; atMost: the total is an upper
    // bound (a search that may stop early).
    JobProgressDisplay(std::string label, bool quiet, int64_t earlier, bool atMost = false);
    void show(const SweepProgress& progress);
    // Ends a line redrawn in place.
    void finish();

private:
    std::string label_;
    bool quiet_;
    bool terminal_;
    int64_t earlier_;
    bool atMost_;
    int64_t lastDone_ = -1;
    bool shown_ = false;
};

}  // namespace cli
}  // namespace vek

#endif
