// Choosing tau on the user's own ratings, without labels: known probe
// profiles are injected into the ratings as given, the detection runs at a
// range of taus, and the tau at which the probes rank best among the
// file's own users is kept. Every job is one sweep job (the probes of one
// model and seed, one tau), so a calibration file is a sweep file.

#ifndef VEK_CALIBRATION_CALIBRATE_TAU_H
#define VEK_CALIBRATION_CALIBRATE_TAU_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "workflow/attacks/inject_attack.h"
#include "workflow/rating_files/rating_data.h"
#include "workflow/scores/taste_residual.h"
#include "workflow/sweeps/sweep_csv.h"
#include "workflow/sweeps/sweep_grid.h"
#include "workflow/sweeps/sweep_runner.h"

namespace vek {

struct CalibrationSpec {
    std::vector<AttackModel> models{AttackModel::Random, AttackModel::Average,
                                    AttackModel::Bandwagon};
    // Probes that hide besides (filler among the most rated fifth of the
    // items, real users' profile sizes): without them a calibration would
    // judge the scores by attacks that give themselves away.
    std::vector<AttackModel> hiddenModels{AttackModel::Average};
    AttackIntent intent = AttackIntent::Push;  // lovehate needs Nuke
    double probeSize = 0.02;   // probe profiles per job, as a share of the file's users
    double fillerSize = 0.05;  // filler items per probe, as a share of the items
    int32_t seeds = 2;         // probe draws per model (seed numbers 1..seeds)
    // The module's tau, alpha, eta, num_iterations as vek detect takes them
    // (empty: all defaults). A positive tau replaces the size default as
    // the middle of the search; alpha, eta and num_iterations are those of
    // every calibration job and of the final run.
    std::vector<double> params;
    bool fast = false;         // the Gram-matrix route for every job
    // Iterations of each calibration job; 0: calibrationIterations's choice.
    int32_t iterations = 0;
    // Users the jobs run on: 0 for calibrationSampleUsers's choice, a count
    // below the file's users for a seeded sample of that many (sampleUsers,
    // the tau carried back by sampleTauFactor), kAllUsers for every user.
    int32_t sampleUsers = 0;
    // Jobs at most, coarse grid included; 0 for kDefaultJobBudget per
    // model and seed. Never fewer than the coarse grid needs.
    int32_t maxJobs = 0;
    // Everything of a probe that is not set above: target band, bandwagon's
    // popular count, segment. Its model, intent, sizes and seed are set per job.
    AttackSpec attack;
    uint64_t baseSeed = 1;     // mixed into every probe's seed
    // The user scores the calibration chooses among by the probes, in
    // order of preference among equals. Every job computes each of them
    // from its one decomposition, so more scores cost no more jobs.
    std::vector<UserScore> scores = autoUserScores();
};

// Taus of the coarse grid: the middle tau times 2^(e/2) for e = -8..2, so
// from a sixteenth of it to twice it, log-spaced.
constexpr int32_t kCoarseLowSteps = 8;
constexpr int32_t kCoarseHighSteps = 2;
// Taus per model and seed, coarse grid and refinement together.
constexpr int32_t kDefaultJobBudget = 19;
// The band: the taus, contiguous around the best, whose objective is at
// least this share of the best one.
constexpr double kBandShare = 0.9;
// A best objective below this finds no band: the probes are not told apart
// at any tau tried.
constexpr double kLeastUsefulObjective = 0.2;
// A score whose probes' AUC at its best tau is below this ranks them below
// chance: it is never chosen over a score whose AUC is not.
constexpr double kLeastChosenAuc = 0.5;

// One tau tried.
struct TauObjective {
    double tau = 0.0;
    int32_t jobs = 0;
    double precisionAtK = 0.0;  // of the probes, mean over its jobs
    double auc = 0.0;           // mean over its jobs (NaN rows left out)
    // Mean over the jobs of (precision@k + max(0, 2 AUC - 1)) / 2: 0 when
    // the probes rank no better than chance, 1 when they fill the top.
    double objective = 0.0;
    bool inBand = false;
    // Jobs whose detection diverged (the low-rank targets went non-finite,
    // as at very small taus over many iterations): scored 0, not a failure.
    int32_t diverged = 0;
};

struct CalibrationResult {
    double tau = 0.0;          // the choice
    double bandLow = 0.0;      // the band's lowest and highest tau tried
    double bandHigh = 0.0;
    bool bandFound = false;    // false: tau is merely the best tau tried
    double bestTau = 0.0;
    double bestObjective = 0.0;
    double middleTau = 0.0;    // the coarse grid's middle (size default or given tau)
    // A tau with a higher objective than the best but no neighbour near it
    // (a lone spike), passed over for the best's plateau; 0 when none. The
    // refinement tries taus beside it: a narrow peak that is real gains a
    // neighbour there and wins.
    double lonePeakTau = 0.0;
    // The users the jobs ran on and the factor from their taus to the
    // file's (1 without a sample). Every tau of the result is the file's;
    // the records keep the taus the jobs ran at.
    int32_t sampleUsers = 0;
    int32_t users = 0;         // the file's
    double tauFactor = 1.0;
    std::vector<TauObjective> taus;   // every tau tried, ascending
    std::vector<SweepRecord> records; // every job's row, earlier ones first
    int64_t jobsRun = 0;       // by this call
    int64_t jobsReused = 0;    // taken from earlier rows
    int32_t probes = 0;        // probe profiles per job
    double iterations = 0.0;   // of each job
    UserScore score = UserScore::Sum;  // the score chosen with tau; the objectives are its
    // Each score tried, with its best objective over the taus.
    std::vector<std::pair<UserScore, double>> scoreObjectives;
    // Where the items score was among the scores tried and another was
    // chosen: the tau the items score's own band gives, or its best tau
    // where it found no band (0 when its objective is 0 at every tau). S's
    // part in the suspect items depends on tau, so a file's own target may
    // stand out there and not at the chosen tau.
    double itemsTau = 0.0;
    bool interrupted = false;  // stopped by run.interrupted: tau is not set
    std::string error;         // a failed job: tau is not set
};

// The result's job rows at the file's scale, as its band and choice are:
// tau and tau_used carried back by tauFactor (the very products the
// result's taus are), and the chosen score's precision@k, recall@k and AUC
// in the sum score's columns. What a chart or a warning about the result
// reads, so that curves, band and choice share one axis.
std::vector<SweepRecord> chosenRecordsAtFileScale(const CalibrationResult& result);

// Rows read back from a calibration file at the file's taus, as its
// result speaks: a row whose settings say its jobs ran on a sample of the
// users (";data=USERSxITEMS-...;sample=N") has tau and tau_used carried
// back by sampleTauFactor, the very products chosenRecordsAtFileScale
// makes; its key, settings and metrics stay. Other rows as they are.
std::vector<SweepRecord> recordsAtFileScale(const std::vector<SweepRecord>& records);

// spec.sampleUsers asking for no sample.
constexpr int32_t kAllUsers = -1;
// Above kSampleAbove users the calibration runs on a sample of a sixth of
// them, but at least kSampleFewest and at most kSampleMost.
constexpr int32_t kSampleAbove = 800;
constexpr int32_t kSampleFewest = 400;
constexpr int32_t kSampleMost = 1000;
// The users the jobs of a calibration of users x items run on.
int32_t calibrationSampleUsers(int32_t users, const CalibrationSpec& spec);

// Iterations of a calibration job of a users x items file when the spec
// sets none: the final run's, but at most kCalibrationIterations, whatever
// the shape and whether the jobs run on a sample or on every user.
constexpr int32_t kCalibrationIterations = 15;
double calibrationIterations(int32_t users, int32_t items, const CalibrationSpec& spec);

// The rule, in words, for help texts and calibration.json.
const std::string& calibrationRule();

// The sweep grid of a calibration (no taus set), for its settings text and
// its checks. Throws std::invalid_argument for bad options (no model, a
// repeated model, a size outside (0, 1], fewer than one seed, params of a
// length other than 0 or 4, a budget below the coarse grid).
SweepGrid calibrationGrid(const CalibrationSpec& spec);

// How the front ends run a calibration unless told otherwise: requested
// workers (0: every core the process may use), no more jobs at once than
// the available memory holds by each job's estimated size, and that memory
// as the budget. The callbacks are left empty.
SweepRunOptions calibrationRunOptions(const RatingData& data, const CalibrationSpec& spec,
                                      int32_t requestedWorkers);

// Checks, before any job runs, that the probes fit the data, or the
// sample of it the jobs run on (as checkGridAttacks), that a sample holds
// at least one probe by the probe size (round(probeSize x sample) >= 1),
// and that the middle tau runs finite under the final run's alpha and
// iterations (checkTauFits). Throws std::invalid_argument or AttackError.
void checkCalibration(const RatingData& data, const CalibrationSpec& spec);

// Runs the calibration: the coarse grid, then rounds of refinement at both
// edges of the band until the budget or the resolution is reached, then the
// choice. Jobs run as runSweep runs them (run.workers at once, the memory
// budget, run.interrupted, run.onRecord for each new row); run.onProgress
// sees the jobs of the whole calibration (total: the budget). earlier holds
// rows of a previous run with the same spec (a calibration file being
// resumed): their jobs are not run again. Throws SweepFileError when an
// earlier row comes from other settings, and what checkCalibration throws.
// The same data, spec and earlier rows give the same choice, whatever
// the number of workers.
CalibrationResult calibrateTau(const RatingData& data, const CalibrationSpec& spec,
                               const SweepRunOptions& run,
                               const std::vector<SweepRecord>& earlier = {});

// Empty when the earlier rows (a calibration file being resumed) were made
// by a calibration of these ratings with this spec; otherwise why not, in
// one short line naming a row and what differs (the reason calibrateTau
// throws with). A caller that would rather start afresh than refuse asks
// this first.
std::string earlierCalibrationMismatch(const RatingData& data, const CalibrationSpec& spec,
                                       const std::vector<SweepRecord>& earlier);

// The taus new to a refinement round after summary (ascending, band
// marked): the geometric midpoints of the gaps just outside both edges of
// the band, or one half-octave past an edge that is the end of what was
// tried (up to four past the coarse grid). A gap is not split once within
// a factor of max(1.06, (band high / band low)^(1/8)). Empty when no band.
std::vector<double> refinementTaus(const CalibrationResult& summary, double middle);

// calibrateTau on a thread of its own, for hosts whose interrupt check must
// run on the calling thread (Python's signal handlers, Octave's Ctrl-C):
// the calling thread waits and calls poll() about every 100 ms until poll
// returns true, then tells the jobs to stop (they end at their next
// iteration) and waits for them. run.interrupted is replaced. Rethrows what
// calibrateTau threw.
CalibrationResult calibrateTauWhilePolling(const RatingData& data, const CalibrationSpec& spec,
                                           SweepRunOptions run,
                                           const std::function<bool()>& poll);

// The per-tau objectives, band and choice of a set of rows for one score,
// as calibrateTau concludes them (a key seen twice counts once). Throws
// std::invalid_argument for a row without a numeric tau.
CalibrationResult summarizeCalibration(const std::vector<SweepRecord>& records,
                                       double middleTau, UserScore score = UserScore::Sum);
// The same for each of scores; the result is that of the score with the
// highest best objective (the first of equals) among those whose AUC at
// their best tau is at least kLeastChosenAuc (among all when none is),
// with scoreObjectives set.
CalibrationResult summarizeCalibration(const std::vector<SweepRecord>& records,
                                       double middleTau, const std::vector<UserScore>& scores);

// calibration.json: the chosen tau under "tau", "band" {"low","high",
// "found"}, "best" {"tau","objective"}, "rule", "probes" (models, intent,
// probe_size, filler_size, seeds, probes per job, params, fast, base_seed),
// "jobs", and "taus": one object per tau tried (tau, jobs, precision_at_k,
// auc, objective, in_band). NaN is null. No line end after the brace.
std::string calibrationJson(const CalibrationResult& result, const CalibrationSpec& spec);

}  // namespace vek

#endif
