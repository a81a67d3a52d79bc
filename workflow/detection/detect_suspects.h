// From rating data to ranked suspects: the rating matrix, one call of the
// module, the users' suspicion scores, the flagged ratings and, when the
// truth is known, the metrics. Shared by the vek command, sweeps and the
// Python module, so that every front end reports the same numbers.

#ifndef VEK_DETECTION_DETECT_SUSPECTS_H
#define VEK_DETECTION_DETECT_SUSPECTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/embedded/embedded_host.h"
#include "workflow/detectors/peer_detectors.h"
#include "workflow/metrics/detection_metrics.h"
#include "workflow/rating_files/labels_file.h"
#include "workflow/rating_files/rating_data.h"
#include "workflow/scores/item_evidence.h"
#include "workflow/scores/suspect_items.h"
#include "workflow/scores/taste_residual.h"
#include "workflow/scores/user_scores.h"
#include "module/solver/hyper_parameters.h"

namespace vek {

struct DetectOptions {
    // The module's params: empty for its defaults, else tau, alpha, eta,
    // num_iterations (a value that is not positive keeps its default).
    std::vector<double> params;
    bool fast = false;   // the Gram-matrix route of the low-rank step
    int32_t k = 0;       // precision@k and recall@k; 0 = the number of attackers
    // How users are ranked: the sum of |S| (as ever), the distance from
    // the shared taste in X, over tasteRank directions (0: read off X), or
    // the part in the top suspect items' extreme ratings.
    UserScore score = UserScore::Sum;
    int32_t tasteRank = 0;
    // Rank by the items score whatever score says when the file's own first
    // suspect item takes over (takesOver in suspect_items.h): a
    // calibration judges the scores by its probes, and the items score
    // ranks the file's own group above them, which its objective counts
    // against it.
    bool itemsWhenAnItemStandsOut = false;
};

// The values in force for an m x n matrix under these params, as the
// module adopts them.
HyperParameters adoptedHyperParameters(int32_t m, int32_t n, const std::vector<double>& params);

// The params vector handed to the module for these options.
std::vector<double> moduleParams(const DetectOptions& options);

// Refuses params that the module would take but not run as they read: a
// num_iterations above 0 that is not a whole number (the module truncates
// it) or that does not fit an int32 (the module then runs no iteration),
// and values that are not finite. The module itself takes any double; the
// front ends check here before calling it. Throws std::invalid_argument
// naming the value.
void checkParams(const std::vector<double>& params);

// The smallest tau whose iterations stay finite under these alpha and
// iterations. The coupling alpha / beta, beta = tau / 3, enters the
// sparse target as (x - 3) alpha / beta and the low-rank target as
// s alpha / beta, so each iteration feeds S into X and back through it:
// once q = 3 alpha / tau is above 1 the values grow by about (1 + q)^2
// per iteration (measured at 1.26 decades an iteration for q = 3, 4.01
// for q = 100, 8.0 for q = 1e4; flat at q = 1) from the ratings' scale.
// The bound keeps 2 iterations log10(1.1 (1 + q)) below 299.5, so the
// largest value stays under 1e300, short of a double's 1.8e308; at q <= 1
// nothing grows, so tau = 3 alpha is always finite. With the small
// class's alpha 0.0126: 7.4e-152 for 1 iteration, 4.2e-7 for 30, 0.0092
// for 200 (the module's values overflowed at about 2.9e-155, 3.0e-7 and
// 0.0083).
double smallestFiniteTau(double alpha, double iterations);

// Throws std::invalid_argument "tau T is too small: ..." (with that
// smallest tau and the alpha and iterations it follows from) when the
// adopted tau is below smallestFiniteTau; nothing for a run of no
// iteration.
void checkTauFits(const HyperParameters& adopted);

// BLAS threads worth giving one fast-route detection of an m x n matrix on
// cores cores: 1 while the smaller side is below kThreadedSide (there the
// Gram products and the eigen-solve are too small to split, and OpenBLAS's
// idle threads spin: at 943 x 1682, 15 threads cut the wall time by a
// quarter for ten times the CPU time, most of it system time), else every
// core (at 6040 x 3706, 15 threads halved the wall time of 1).
constexpr int32_t kThreadedSide = 1500;
int32_t detectionBlasThreads(int32_t m, int32_t n, int32_t cores);
// The BLAS threads of a final detection as every front end chooses them:
// requested when above 0; 0 (the BLAS left as it is) when the user set
// OPENBLAS_NUM_THREADS; else detectionBlasThreads.
int32_t finalDetectionThreads(int32_t requested, int32_t m, int32_t n, int32_t cores);

struct SuspectReport {
    int32_t users = 0;
    int32_t items = 0;
    HyperParameters hyperParameters{};  // as adopted
    DetectionOutputs outputs;          // X, S, E, m x n column-major
    UserScores scores;                 // by options.score
    UserScore score = UserScore::Sum;
    // The score asked for, when itemsWhenAnItemStandsOut put the items
    // score in its place; else score.
    UserScore scoreTakenOver = UserScore::Sum;
    bool scoreWasTakenOver() const { return scoreTakenOver != score; }
    int32_t tasteRank = 0;             // directions the residual score took; 0 for sum
    std::vector<FlaggedRating> flagged;  // ordered by that ranking
    SuspectItems suspectItems;         // the items S's suspects pushed or nuked; empty for a peer
    bool hasLabels = false;
    DetectionMetrics metrics;          // only with labels
    std::vector<AttackItem> attackItems;  // with labels: labelledAttackItems; empty for a peer
    std::string detector = "vek";      // "vek", or the peer detector's name
};

// A decomposition that grew without bound: what a detection whose S or X
// exceeds kDivergedFactor times the largest centred rating (at least 1)
// ran into. Its ranking would mean nothing.
constexpr double kDivergedFactor = 1e3;
constexpr const char kDivergedIdentifier[] = "VEK:diverged";

// Empty when X and S of an m x n detection of ratings (the file's values,
// 0 = none) stayed within reach of the ratings; otherwise why not, in one
// line: how far they went at that tau.
std::string divergenceOf(const double* X, const double* S, const double* ratings, int32_t m,
                         int32_t n, double tau);

// Runs the whole detection on data; labels may be null. The module's
// console text goes to console (and is read back for the metrics history).
// Throws what runVek throws, DetectionError kDivergedIdentifier when the
// decomposition diverged (divergenceOf), and InputFileError when the
// matrix would be too large.
SuspectReport detectSuspects(const RatingData& data, const Labels* labels,
                             const DetectOptions& options, DetectionConsole& console);

// The same report from a peer detector instead of the module: no call of
// VEK, so outputs and flagged are empty and hyperParameters zero; scores
// are the peer's suspicion ranked by rankBySuspicion (flagged all 0); with
// labels, the ranking metrics (precision@k, recall@k, AUC) are set and the
// module's and the per-rating ones are NaN, the history empty. Throws
// InputFileError when the matrix would be too large.
SuspectReport detectWithPeer(const RatingData& data, const Labels* labels, PeerDetector detector,
                             int32_t k);

}  // namespace vek

#endif
