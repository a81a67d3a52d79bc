#ifndef VEK_METRICS_DETECTION_METRICS_H
#define VEK_METRICS_DETECTION_METRICS_H

#include <cstdint>
#include <string>
#include <vector>

#include "workflow/common/json_text.h"
#include "workflow/scores/user_scores.h"

namespace vek {

// The module's per-user precision, recall and F1 (a user is flagged with a
// non-zero in its row of S, malicious with one in its row of L, a hit with
// both at one item), computed by the same rules as the line it prints:
// precision 0 when nothing is flagged, recall NaN when nobody is malicious.
// Like every function here, throws std::invalid_argument for a negative m
// or n, a null array when m x n > 0, or vectors of disagreeing sizes.
struct PrecisionRecall {
    double precision = 0.0;
    double recall = 0.0;
    double f1 = 0.0;
};
PrecisionRecall userDetectionMetrics(const double* S, const double* L, int32_t m, int32_t n);

// Precision@k and recall@k of a ranking against the true attackers (rows).
// k is capped at the number of ranked users; recall is NaN with no attacker.
// ranking must order the rows of isAttacker, each once.
struct RankingAtK {
    int32_t k = 0;           // as asked for
    int32_t kUsed = 0;       // after the cap
    double precision = 0.0;  // attackers among the top kUsed, / kUsed (0 when kUsed is 0)
    double recall = 0.0;     // attackers among the top kUsed, / attackers
};
RankingAtK rankingAtK(const std::vector<int32_t>& ranking, const std::vector<char>& isAttacker,
                      int32_t k);

// ROC AUC of a per-user score against the truth: the probability that an
// attacker scores above an honest user, a tie counting one half. NaN when
// there is no attacker or no honest user, or when a score is NaN.
double rocAuc(const std::vector<double>& score, const std::vector<char>& isAttacker);

// Per-rating precision, recall and F1 of the flags (observed ratings with
// |S| > 0) against the true malicious ratings (observed ratings with
// |L| > 0). Precision 0 when nothing is flagged, recall NaN when nothing is
// malicious, F1 0 when either is 0.
PrecisionRecall ratingDetectionMetrics(const double* S, const double* L, const double* ratings,
                                       int32_t m, int32_t n);

// One "Detection precision %f, recall %f, f1  %f" line per iteration, as
// the module printed it, parsed back from its console text; other lines are
// skipped. Throws std::invalid_argument for a line that starts like a
// metrics line but does not read as one.
std::vector<PrecisionRecall> parseMetricsHistory(const std::string& console);

// Everything `vek detect --labels` reports.
struct DetectionMetrics {
    int32_t users = 0;
    int32_t attackers = 0;
    PrecisionRecall module;                // the module's per-user metrics of the final S
    std::vector<PrecisionRecall> history;  // as printed, one per iteration
    RankingAtK atK;
    double auc = 0.0;
    PrecisionRecall perRating;
};

// isAttacker has one entry per row. k <= 0 means the number of attackers
// (and atK.k is then that number).
DetectionMetrics detectionMetrics(const double* S, const double* L, const double* ratings,
                                  int32_t m, int32_t n, const UserScores& scores,
                                  const std::vector<char>& isAttacker, int32_t k,
                                  const std::string& console);

// The metrics as one JSON object: keys "users", "attackers", "module"
// ({"precision","recall","f1"}), "history" (array of those), "k", "k_used",
// "precision_at_k", "recall_at_k", "auc", "per_rating" ({"precision",
// "recall","f1"}). NaN is written as null, every other double as the shortest
// text (in any locale) that reads back as the same value. No line end after
// the closing brace.
std::string metricsJson(const DetectionMetrics& metrics);
// Its value, for a front end that hands the same keys on.
Json metricsObject(const DetectionMetrics& metrics);

// The users taken as attackers (attacker_count.h) and how they fare.
struct FlaggedUsers {
    double share = 0.0;      // the contamination share asked for; NaN for "auto"
    int32_t count = 0;       // users flagged
    double threshold = 0.0;  // the lowest flagged score; +infinity when none
    std::string basis;       // what the count rests on
    PrecisionRecall metrics; // against the truth: flaggedUserMetrics
};

// Precision, recall and F1 of flagged users (one entry per row, non-zero =
// flagged) against the truth, by the module's rules: precision 0 when
// nothing is flagged, recall NaN with no attacker, F1 0 when either is 0.
PrecisionRecall flaggedUserMetrics(const std::vector<char>& flagged,
                                   const std::vector<char>& isAttacker);

// metricsJson's object with the flagged users' keys after the others:
// "contamination" ("auto", or the share), "threshold" (null when nobody is
// flagged), "flagged", "flagged_precision", "flagged_recall", "flagged_f1"
// and "contamination_basis".
std::string metricsJson(const DetectionMetrics& metrics, const FlaggedUsers& flagged);

}  // namespace vek

#endif
