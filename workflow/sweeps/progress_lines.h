// The lines a run of jobs (a sweep, a calibration) tells its progress in,
// the same for every front end: "vek sweep: 12/126 jobs done, 4 running,
// elapsed 1:16, left ~3:20", and when to write one into a log.

#ifndef VEK_SWEEPS_PROGRESS_LINES_H
#define VEK_SWEEPS_PROGRESS_LINES_H

#include <cstdint>
#include <functional>
#include <string>

#include "sweep_runner.h"

namespace vek {

// "m:ss", or "h:mm:ss" from an hour; "?" for a negative or non-finite time.
std::string durationText(double seconds);

// Seconds of a steady clock: what ProgressLines reads unless given another.
double steadySeconds();

// Seconds without a finished job after which a log gets a line anyway: 30,
// or VEK_TEST_PROGRESS_SECONDS when set to a positive number (tests).
double logSilenceSeconds();

class ProgressLines {
public:
    // Seconds between two lines of a log while jobs finish.
    static constexpr double kLogInterval = 10.0;

    // label starts each line ("vek sweep"); earlier: jobs done by an
    // earlier run, shown beside the count; atMost: the total is an upper
    // bound (a search that may stop early); silence: logSilenceSeconds()
    // unless a test says otherwise; clock: seconds, from any start.
    ProgressLines(std::string label, int64_t earlier, bool atMost, double silence,
                  std::function<double()> clock = steadySeconds);

    // The line of progress, or with final the last one (the jobs done and
    // the whole elapsed time). The elapsed time is the longer of the run's
    // and the clock's since construction (a run's progress may start late).
    // "left ?" until estimatedSecondsLeft knows; "at most" only on a total
    // that is a bound, whose time left is then that of every job of it.
    std::string line(const SweepProgress& progress, bool final) const;

    // For a log: true (and the line counted as written) when jobs have
    // finished since the last line and kLogInterval has passed, or when
    // silence has passed since the last line whatever happened.
    bool logLineDue(const SweepProgress& progress);

    double now() const {
        return clock_();
    }

private:
    std::string label_;
    int64_t earlier_;
    bool atMost_;
    double silence_;
    std::function<double()> clock_;
    double start_;
    double lastLine_ = -1.0;  // when the last log line was written
    int64_t lastDone_ = -1;   // jobs done at that line
};

}  // namespace vek

#endif
