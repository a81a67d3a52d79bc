// Progress of a run of jobs (a sweep, a calibration) on standard error:
// redrawn in place on a terminal; otherwise (logs of cluster jobs) a line
// every kLogInterval seconds at most while jobs finish, one at least every
// logSilence() seconds while none does, and the final line. The lines are
// the workflow's (ProgressLines), as Python's verbose runs print them.

#ifndef VEK_CLI_JOB_PROGRESS_H
#define VEK_CLI_JOB_PROGRESS_H

#include <cstdint>
#include <string>

#include "workflow/sweeps/progress_lines.h"
#include "workflow/sweeps/sweep_runner.h"

namespace vek {
namespace cli {

class JobProgressDisplay {
public:
    // Seconds between two lines off a terminal.
    static constexpr double kLogInterval = ProgressLines::kLogInterval;

    // label starts each line ("vek sweep"); earlier: jobs done by an
    // earlier run, shown beside the count; atMost: the total is an upper
    // bound (a search that may stop early).
    JobProgressDisplay(std::string label, bool quiet, int64_t earlier, bool atMost = false);
    void show(const SweepProgress& progress);
    // The final line (jobs done and the whole elapsed time), ending a line
    // redrawn in place.
    void finish();

private:
    ProgressLines lines_;
    bool quiet_;
    bool terminal_;
    SweepProgress last_;
    bool seen_ = false;        // a progress report arrived
    bool shown_ = false;       // a line is drawn in place
    bool finished_ = false;
};

}  // namespace cli
}  // namespace vek

#endif
