/*
 * Picks the taus of a sweep by calibrating on its ratings, resuming from the rows an earlier run
 * left at path. The settings are checked first, then the file is read, then calibrateTau runs with
 * hooks that hand progress and interruption to the watcher and new records to a writer. A tau
 * becomes a list of taus only when the result has no error and was not interrupted; otherwise the
 * list stays empty and the caller reads the reason from the result.
 */
#include "sweep_calibration.h"

#include <memory>
#include <stdexcept>

#include "workflow/common/errors.h"
#include "workflow/results/output_folder.h"
#include "workflow/sweeps/sweep_csv.h"
#include "workflow/sweeps/sweep_warnings.h"

namespace vek {

SweepCalibration calibrateSweepTaus(const RatingData& data, const SweepGrid& grid,
                                    const std::string& path, const std::string& inputName,
                                    int32_t requestedJobs, int32_t blasThreads,
                                    SweepCalibrationWatcher& watcher,
                                    const std::string& tausOption) {
    CalibrationSpec spec;
    spec.params = grid.params;
    spec.fast = grid.fast;
    spec.baseSeed = grid.baseSeed;
    try {
        checkCalibration(data, spec);
    } catch (const std::invalid_argument& error) {  // AttackError too
        throw InputError("no " + tausOption + ", and tau cannot be calibrated on " + inputName +
                         ": " + error.what() + "; give " + tausOption);
    }
    // Stays empty when nothing exists at path, so the calibration then starts with no earlier
    // records.
    SweepFile existing;
    if (pathExists(path)) {
        try {
            existing = readSweepFile(path);
        } catch (const SweepFileError& error) {
            throw InputError(std::string(error.what()) + "; remove it or give " + tausOption);
        }
    }
    SweepRunOptions options = calibrationRunOptions(data, spec, requestedJobs);
    options.blasThreads = blasThreads;
    options.interrupted = [&watcher] { return watcher.interrupted(); };
    std::unique_ptr<SweepCsvWriter> writer;
    // The writer is made on the first record, so a run that produces none never constructs it. The
    // hook holds writer and existing by reference: both must outlive the calibrateTau call.
    options.onRecord = [&](const SweepRecord& record) {
        if (!writer) {
            writer = std::make_unique<SweepCsvWriter>(path, existing.completeBytes,
                                                      existing.columns);
        }
        writer->append(record);
    };
    options.onProgress = [&watcher](const SweepProgress& progress) { watcher.progress(progress); };
    watcher.starting(options.workers, existing.records.size());
    SweepCalibration outcome;
    try {
        outcome.result = calibrateTau(data, spec, options, existing.records);
    } catch (const SweepFileError& error) {
        watcher.finished();
        throw InputError(path + ": " + error.what() + "; remove that file or give " + tausOption);
    }
    watcher.finished();
    writer.reset();
    const CalibrationResult& result = outcome.result;
    if (result.error.empty() && !result.interrupted) {
        outcome.taus =
            tausAroundCalibration(result.tau, result.bandFound, result.bandLow, result.bandHigh);
    }
    return outcome;
}

}  // namespace vek
