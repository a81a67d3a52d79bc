// The calibration's options as the vek command takes them, for vek
// calibrate and vek detect --tau auto alike, and the start of a command's
// run record.

#ifndef VEK_CLI_CALIBRATION_OPTIONS_H
#define VEK_CLI_CALIBRATION_OPTIONS_H

#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "job_progress.h"
#include "workflow/calibration/calibrate_tau.h"
#include "workflow/rating_files/rating_data.h"
#include "workflow/runs/calibration_run.h"
#include "workflow/records/run_record.h"
#include "workflow/reports/chart_render.h"

namespace vek {
namespace cli {

// The calibration's options (without "--"), which vek detect refuses
// unless it calibrates; the option table declares them.
const std::vector<std::string>& calibrationValueOptions();
// What a user must know about the probes and the choice.
extern const char kCalibrationNotes[];

// --chart-format svg|png|pdf (default svg), for calibration's chart.
// Throws UsageError.
ChartFormat chartFormatOption(const Arguments& args);

// The start of a command's record: the version, the command line as
// "vek COMMAND ARGS..." (argv as a subcommand gets it) and the start time.
RunRecord commandRunRecord(int argc, char** argv);

// --score: the user scores it allows (auto: every score, for a
// calibration to choose among). Throws UsageError.
std::vector<UserScore> scoreChoices(const Arguments& args);

// A calibration's notes on standard error ("vek calibrate: ..."), its
// progress, and Ctrl-C.
class CommandCalibrationWatcher : public CalibrationWatcher {
public:
    explicit CommandCalibrationWatcher(bool quiet) : display_("vek calibrate", quiet, 0, true) {}
    void note(const std::string& text) override;
    void replacing(const std::string& text) override;
    void progress(const SweepProgress& progress) override { display_.show(progress); }
    void progressDone() override { display_.finish(); }
    bool interrupted() override { return interruptRequested(); }

private:
    JobProgressDisplay display_;
};

// Runs read(): a bad input file or value is bad input (UsageError).
template <typename Read>
void readAsInput(Read read) {
    try {
        read();
    } catch (const InputFileError& error) {
        throw UsageError(error.what());
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

// The exit code of a calibration that chose no tau, kExitOk when it did.
int calibrationExitCode(CalibrationOutcome outcome);

}  // namespace cli
}  // namespace vek

#endif
