// A whole detection run as every front end makes it: the tau policy (a
// calibration on the ratings, the size default, or a given tau), the peer
// detectors' path, the BLAS-thread rule, the users taken as attackers, the
// run record, the warnings and the texts of the result files.

#ifndef VEK_WORKFLOW_RUNS_RUN_DETECTION_H
#define VEK_WORKFLOW_RUNS_RUN_DETECTION_H

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "calibration_run.h"
#include "workflow/detection/detect_suspects.h"
#include "workflow/detectors/peer_detectors.h"
#include "workflow/metrics/detection_metrics.h"
#include "workflow/rating_files/labels_file.h"
#include "workflow/rating_files/rating_data.h"
#include "workflow/records/run_record.h"
#include "workflow/results/published_set.h"
#include "workflow/scores/attacker_count.h"

namespace vek {

// How tau is chosen: by a calibration on the ratings (no labels), the
// module's size default (10/sqrt(users)), or options.params[0] as given.
enum class TauPolicy { Auto, Size, Given };

// The users taken as attackers, and with labels how they fare.
struct Attackers {
    double share = std::numeric_limits<double>::quiet_NaN();  // NaN: read off the scores
    AttackerCount count;
    std::vector<char> flags;  // one per row
};

// A tau the module cannot run finite under the alpha and iterations in
// force: the front end names the option that gave it.
class TauRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// How a run with TauPolicy::Auto chooses tau: into a result folder with
// its journal (vek detect), or in memory (Python).
class TauCalibrator {
public:
    virtual ~TauCalibrator() = default;
    // record: what the run knows so far (command line, input, threads).
    virtual CalibrationRun calibrate(const RatingData& data, const CalibrationSpec& spec,
                                     const RunRecord& record) = 0;
};

// runCalibration into the folder that openFolder makes when first called;
// the watcher hears of the tau chosen.
class FolderCalibrator : public TauCalibrator {
public:
    FolderCalibrator(std::function<FileSet&()> openFolder, CalibrationFolderOptions options,
                     CalibrationWatcher& watcher)
        : openFolder_(std::move(openFolder)), options_(options), watcher_(watcher) {}
    CalibrationRun calibrate(const RatingData& data, const CalibrationSpec& spec,
                             const RunRecord& record) override;

private:
    std::function<FileSet&()> openFolder_;
    CalibrationFolderOptions options_;
    CalibrationWatcher& watcher_;
};

struct DetectionRunRequest {
    const RatingData* data = nullptr;
    const Labels* labels = nullptr;  // null: no labels
    // A peer detector ranks the users instead of VEK (no tau, no route).
    bool usePeer = false;
    PeerDetector peer = PeerDetector::Rdma;
    TauPolicy tau = TauPolicy::Auto;
    // params (tau in params[0] for Given), route, k, and the score when
    // there is one choice.
    DetectOptions options;
    // The user scores a calibration may choose among.
    std::vector<UserScore> scores = autoUserScores();
    // NaN: the attackers read off the scores; else the top share.
    double share = std::numeric_limits<double>::quiet_NaN();
    // BLAS threads of the final detection: 0 for the rule
    // (finalDetectionThreads).
    int32_t threads = 0;
    // With TauPolicy::Auto: the probes (params, route and scores are the
    // request's) and what runs them.
    CalibrationSpec calibration;
    TauCalibrator* calibrator = nullptr;
    // Shows the module's lines and polls for Ctrl-C at each iteration
    // (may be null); console.txt keeps the lines either way.
    DetectionConsole* console = nullptr;
    // What the front end knows of the run (version, command line, start).
    RunRecord record;
};

struct DetectionRun {
    // Set when a calibration chose no tau: nothing else is.
    CalibrationOutcome calibrationOutcome = CalibrationOutcome::Chosen;
    CalibrationRun calibration;  // with TauPolicy::Auto
    SuspectReport report;
    Attackers attackers;
    FlaggedUsers flagged;  // with labels
    int32_t threads = 0;   // BLAS threads of the final detection
    RunRecord record;
    // What S's flags tell of the users, for a front end that words its
    // own warning; warnings holds vek's (without "vek: warning: ").
    FlagCondition flagCondition = FlagCondition::TellsApart;
    std::vector<std::string> warnings;
    // When the calibrated tau diverged over the final run's iterations and
    // a tau above it in the band was taken instead: why (also in warnings).
    std::string tauFallback;
    // When the items score ranked the users in place of the calibration's
    // choice (the file's first suspect item stood out, at the chosen tau
    // or at the items score's own): why (also in warnings).
    std::string itemsTakeover;
    // The result files, by name, in the order they are written.
    std::vector<std::pair<std::string, std::string>> files;
};

// Runs the request. Throws TauRefused, what detectSuspects and
// detectWithPeer throw (DetectionInterrupted at the console's poll,
// DetectionError, InputFileError), and what runCalibration throws.
DetectionRun runDetection(const DetectionRunRequest& request);

// The users runDetection takes as attackers of a report's scores.
Attackers attackersOf(const std::vector<double>& scores, double share);

// The tau policy's words in a summary: "calibrated", "the module's size
// default, 10/sqrt(users)" or "given".
const char* tauPolicyText(TauPolicy tau);

}  // namespace vek

#endif
