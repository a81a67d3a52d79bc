// What made a result file: the settings in force, the input and its
// identity, the tools' version, the command line, when it ran and on how
// many threads. metrics.json and calibration.json carry it under "run", so
// that a result read months later still says where it came from.

#ifndef VEK_RECORDS_RUN_RECORD_H
#define VEK_RECORDS_RUN_RECORD_H

#include <cstdint>
#include <string>
#include <vector>

#include "workflow/common/json_text.h"

namespace vek {

struct RunRecord {
    // The hyper-parameters as the module adopted them.
    double tau = 0.0;
    double alpha = 0.0;
    double eta = 0.0;
    double numIterations = 0.0;
    // How tau was set: "calibrated", "size" (the module's size default),
    // "given" (a number on the command line).
    std::string tauSource;
    std::string route;       // "fast" (the Gram-matrix route) or "exact"
    std::string detector;    // "vek" or a peer's name
    std::string score;       // what ranked the users ("sum", "residual", a peer's)
    std::string inputPath;
    std::string dataIdentity;
    std::string version;     // vekVersion()
    std::vector<std::string> argv;
    std::string started;     // UTC, ISO 8601
    std::string ended;
    int32_t threads = 0;     // BLAS threads of the run; 0: as the environment set them
    int32_t jobs = 0;        // jobs at once (a calibration); 0: not a run of jobs
};

// The current time, UTC, as "2026-12-26T07:09:25Z".
std::string utcTimestamp();

// The record as a JSON object: "tau", "alpha", "eta", "num_iterations",
// "tau_source", "route", "detector", "score", "input" {"path",
// "data_identity"}, "version", "argv" (array of strings), "started",
// "ended", "threads", and "jobs" when set. NaN or infinite numbers are null.
Json runRecordObject(const RunRecord& record);

// runRecordObject's text, on one line.
std::string runRecordJson(const RunRecord& record);

// object (a JSON object's text as jsonText writes it) with "run": the
// record as its last key, in object's layout. Throws std::invalid_argument
// when object is not a JSON object.
std::string withRunRecord(const std::string& object, const RunRecord& record);

}  // namespace vek

#endif
