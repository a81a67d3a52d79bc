// A calibration as the vek command runs it, for vek calibrate and
// vek detect --tau auto alike: the options, the jobs on threads with
// progress and Ctrl-C, and the three files it leaves in the output folder.

#ifndef VEK_CLI_CALIBRATION_RUN_H
#define VEK_CLI_CALIBRATION_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/calibrate_tau.h"
#include "command_line.h"
#include "rating_files/rating_data.h"

namespace vek {
namespace cli {

// The option names (without "--") that take a value and the flags.
const std::vector<std::string>& calibrationValueOptions();
// The help lines of those options.
extern const char kCalibrationOptionsHelp[];
// What a user must know about the probes and the choice.
extern const char kCalibrationNotes[];

// The spec from --models, --intent, --probe-size, --filler, --seeds,
// --calibration-iterations, --max-jobs, --base-seed and the attack
// options; params and fast are the caller's. Throws UsageError.
CalibrationSpec calibrationSpecFromArguments(const Arguments& args);

struct CalibrationRun {
    CalibrationResult result;
    int exitCode = kExitOk;   // kExitFailure or kExitInterrupted when no tau was chosen
};

// Runs the calibration into folder (which must exist): rows appended to
// folder/calibration.csv as each job ends (an earlier run's rows there,
// of the same options and ratings, are reused: a stopped calibration goes
// on where it stopped), then calibration.json and calibration.svg, each
// written whole. requestedJobs 0: every core the process may use, no more
// than the memory holds. Throws UsageError for a calibration.csv of other
// options or ratings, or one that is not a calibration's.
CalibrationRun runCalibration(const RatingData& data, const CalibrationSpec& spec,
                              int32_t requestedJobs, bool quiet, const std::string& folder);

// "tau 0.1 (band 0.085 to 0.12, 13 taus tried, 78 jobs)", or the warning
// when no band was found.
std::string calibrationSummary(const CalibrationResult& result);

}  // namespace cli
}  // namespace vek

#endif
