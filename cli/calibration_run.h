// A calibration as the vek command runs it, for vek calibrate and
// vek detect --tau auto alike: the options, the jobs on threads with
// progress and Ctrl-C, and the three files it leaves in the output folder.

#ifndef VEK_CLI_CALIBRATION_RUN_H
#define VEK_CLI_CALIBRATION_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "workflow/calibration/calibrate_tau.h"
#include "command_line.h"
#include "published_set.h"
#include "workflow/rating_files/rating_data.h"
#include "workflow/records/run_record.h"
#include "workflow/reports/chart_render.h"

namespace vek {
namespace cli {

// The calibration's options (without "--"), which vek detect refuses
// unless it calibrates; the option table declares them.
const std::vector<std::string>& calibrationValueOptions();
// What a user must know about the probes and the choice.
extern const char kCalibrationNotes[];

// The spec from --models, --intent, --probe-size, --filler, --seeds,
// --calibration-iterations, --max-jobs, --base-seed and the attack
// options; params and fast are the caller's. Throws UsageError.
CalibrationSpec calibrationSpecFromArguments(const Arguments& args);

struct CalibrationRun {
    CalibrationResult result;
    int exitCode = kExitOk;   // kExitFailure or kExitInterrupted when no tau was chosen
    // When S flags nobody or everybody in the jobs nearest the chosen tau:
    // the warning (without "vek: warning: "), for a caller whose own run at
    // that tau does not follow to tell. Empty otherwise.
    std::string flagWarning;
    // The chart's file name in the folder (calibration.svg, .png or .pdf);
    // empty when no chart could be drawn.
    std::string chartFile;
};

// --chart-format svg|png|pdf (default svg), for calibration's chart.
// Throws UsageError.
ChartFormat chartFormatOption(const Arguments& args);

// The journal a calibration appends its rows to while it runs, in its
// folder; it becomes calibration.csv when the run's set is published.
constexpr const char kCalibrationJournal[] = ".calibration.csv.partial";

// Runs the calibration into folder (which must exist, its lock held by the
// caller; checkCalibration passed, so that bad probes are refused before
// the folder is touched): rows appended to the journal as each job ends (the earlier
// rows of an interrupted run's journal, or of the folder's calibration.csv,
// of the same options and ratings, are reused: a stopped calibration goes
// on where it stopped); on success calibration.csv, calibration.json and
// calibration.svg (or .png, .pdf by chartFormat) join set, for the caller to publish. requestedJobs 0:
// every core the process may use, no more than the memory holds;
// blasThreads, the BLAS threads while the jobs run. record: what the caller
// knows of the run (command line, start, input), completed with the
// calibration's settings and end time into calibration.json's "run". Throws
// UsageError for earlier rows of other options or ratings (MustMatch), or
// a file that is not a calibration's.
// Earlier rows of other ratings or options: refused (vek calibrate, whose
// folder holds nothing but that calibration), or set aside as part of the
// earlier result set that this run's set replaces (vek detect).
enum class EarlierRows { MustMatch, ReplaceOther };

CalibrationRun runCalibration(const RatingData& data, const CalibrationSpec& spec,
                              int32_t requestedJobs, int32_t blasThreads, bool quiet,
                              const std::string& folder, FileSet& set, RunRecord record,
                              ChartFormat chartFormat = ChartFormat::Svg,
                              EarlierRows earlierRows = EarlierRows::MustMatch);

// The start of a command's record: the version, the command line as
// "vek COMMAND ARGS..." (argv as a subcommand gets it) and the start time.
RunRecord commandRunRecord(int argc, char** argv);

// Users with at least one rating in S, from per-user flagged counts.
int64_t countFlaggedUsers(const std::vector<int32_t>& flagged);

// The warning (without "vek: warning: ") for a detection whose S flags no
// rating or flags every user, with the next step to take; empty when S
// tells some users apart. offerAuto: suggest --tau auto (the tau was not
// calibrated).
std::string flagWarning(int64_t flaggedUsers, int64_t users, double tau, UserScore score,
                        bool offerAuto);

// --score: the user scores it allows (auto: every score, for a
// calibration to choose among). Throws UsageError.
std::vector<UserScore> scoreChoices(const Arguments& args);

// "tau 0.1 (band 0.085 to 0.12, 13 taus tried, 78 jobs)", or the warning
// when no band was found; then the score chosen, when there was a choice.
std::string calibrationSummary(const CalibrationResult& result);

}  // namespace cli
}  // namespace vek

#endif
