// A calibration run into a result folder, for vek calibrate and
// vek detect --tau auto alike: the jobs with their journal (the partial
// calibration.csv a stopped run goes on from), and the three files it
// leaves in the folder's result set.

#ifndef VEK_WORKFLOW_RUNS_CALIBRATION_RUN_H
#define VEK_WORKFLOW_RUNS_CALIBRATION_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "workflow/calibration/calibrate_tau.h"
#include "workflow/rating_files/rating_data.h"
#include "workflow/records/run_record.h"
#include "workflow/reports/chart_render.h"
#include "workflow/results/published_set.h"
#include "workflow/sweeps/sweep_runner.h"

namespace vek {

// What the front end shows of a calibration run while it goes.
class CalibrationWatcher {
public:
    virtual ~CalibrationWatcher() = default;
    // A line for the user (without the command's prefix and newline).
    virtual void note(const std::string& text) = 0;
    // The earlier rows of other ratings or options being replaced.
    virtual void replacing(const std::string& text) = 0;
    virtual void progress(const SweepProgress& progress) = 0;
    // The jobs are over: a line drawn in place ends.
    virtual void progressDone() = 0;
    // Polled between jobs: true stops the run, keeping its finished jobs.
    virtual bool interrupted() = 0;
    // The tau chosen, before a run that detects with it goes on.
    virtual void chosen(const CalibrationResult&) {}
};

enum class CalibrationOutcome { Chosen, Failed, Interrupted };

struct CalibrationRun {
    CalibrationResult result;
    CalibrationOutcome outcome = CalibrationOutcome::Chosen;
    // When S flags nobody or everybody in the jobs nearest the chosen tau:
    // the warning (without "vek: warning: "), for a caller whose own run at
    // that tau does not follow to tell. Empty otherwise.
    std::string flagWarning;
    // The chart's file name in the folder (calibration.svg, .png or .pdf);
    // empty when no chart could be drawn.
    std::string chartFile;
};

// Earlier rows of other ratings or options: refused (vek calibrate, whose
// folder holds nothing but that calibration), or set aside as part of the
// earlier result set that this run's set replaces (vek detect).
enum class EarlierRows { MustMatch, ReplaceOther };

struct CalibrationFolderOptions {
    // 0: every core the process may use, no more than the memory holds.
    int32_t requestedJobs = 0;
    // The BLAS threads while the jobs run.
    int32_t blasThreads = 1;
    // Notes are shown only when not quiet.
    bool quiet = false;
    ChartFormat chartFormat = ChartFormat::Svg;
    EarlierRows earlierRows = EarlierRows::MustMatch;
};

// Runs the calibration into folder (which must exist, its lock held by the
// caller; checkCalibration passed, so that bad probes are refused before
// the folder is touched): rows appended to the journal as each job ends
// (the earlier rows of an interrupted run's journal, or of the folder's
// calibration.csv, of the same options and ratings, are reused: a stopped
// calibration goes on where it stopped); on success calibration.csv,
// calibration.json and calibration.svg (or .png, .pdf) join set, for the
// caller to publish. record: what the caller knows of the run (command
// line, start, input), completed with the calibration's settings and end
// time into calibration.json's "run". Throws RefusedOutput for earlier
// rows of other options or ratings (MustMatch), or a file that is not a
// calibration's.
CalibrationRun runCalibration(const RatingData& data, const CalibrationSpec& spec,
                              const CalibrationFolderOptions& options, const std::string& folder,
                              FileSet& set, RunRecord record, CalibrationWatcher& watcher);

// Users with at least one rating in S, from per-user flagged counts.
int64_t countFlaggedUsers(const std::vector<int32_t>& flagged);

// What S's flags tell of the users: nothing when they flag no rating or
// every user.
enum class FlagCondition { TellsApart, NoRating, EveryUser };
FlagCondition flagConditionOf(int64_t flaggedUsers, int64_t users);

// The warning (without "vek: warning: ") for a detection whose S flags no
// rating or flags every user, with the next step to take; empty when S
// tells some users apart. offerAuto: suggest --tau auto (the tau was not
// calibrated).
std::string flagWarning(int64_t flaggedUsers, int64_t users, double tau, UserScore score,
                        bool offerAuto);

// "tau 0.1 (band 0.085 to 0.12, 13 taus tried, 78 jobs)", or the warning
// when no band was found; then the score chosen, when there was a choice.
std::string calibrationSummary(const CalibrationResult& result);

}  // namespace vek

#endif
