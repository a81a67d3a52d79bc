// A sweep's rows summarised per attack setting: mean and standard
// deviation over seeds of the ranking and detection metrics.

#ifndef VEK_REPORTS_SWEEP_SUMMARY_H
#define VEK_REPORTS_SWEEP_SUMMARY_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/common/errors.h"
#include "workflow/sweeps/sweep_csv.h"

namespace vek {

// Mean and sample standard deviation (n - 1) of the values that are not
// NaN; count says how many those were (sd is NaN below two).
struct MeanSd {
    double mean = 0.0;
    double sd = 0.0;
    int32_t count = 0;
};
MeanSd meanSd(const std::vector<double>& values);

// One row of the table: the runs (seeds) of one model, intent, attack
// size, filler size and tau.
struct SummaryGroup {
    std::string model;
    std::string intent;
    double attackSize = 0.0;
    double fillerSize = 0.0;
    std::string tau;
    int32_t runs = 0;
    MeanSd precisionAtK;
    MeanSd recallAtK;
    MeanSd auc;
    MeanSd f1;   // the module's per-user F1
    std::string detector = "vek";
    MeanSd residualPrecisionAtK;  // VEK's residual score (NaN for peers and older rows)
    MeanSd residualAuc;
};

struct SweepSummary {
    // Ordered by model (random, average, bandwagon, segment, love/hate,
    // then any other name alphabetically), intent (push first), attack
    // size, filler size, tau ("default" first, then by value): the order
    // does not depend on the order the jobs finished in.
    std::vector<SummaryGroup> groups;
    bool intentVaries = false;
    bool tauVaries = false;
    bool detectorVaries = false;
    bool hasResidual = false;  // some row holds the residual score's metrics
    int64_t rows = 0;        // rows summarised
    int64_t repeated = 0;    // rows whose key came earlier, left out
    // A metric that is nan in some runs of a group but not all is averaged
    // over the others: one line per such group and metric, e.g. "auc of 1
    // of 3 runs is nan, left out of the mean: average push, attack size
    // 0.05, filler 0.05, tau 0.2, vek", for the front ends to show.
    std::vector<std::string> leftOut;
};

// Refused input: rows from sweeps with different settings (they would be
// averaged together), or no rows at all.
class ReportError : public InputError {
public:
    using InputError::InputError;
};

// Groups the records; a key seen before (a shard file included twice) is
// counted once, the first time. Throws ReportError for no records, for
// records whose settings differ and for a metric that is neither nan nor in
// [0, 1] (an inf or 1e308 would print as the mean), naming the row.
SweepSummary summarizeSweep(const std::vector<SweepRecord>& records);

// The table in Markdown: model, [intent,] attack size, filler, [tau,]
// runs, then "mean ± sd" of precision@k, recall@k, AUC and F1 to three
// decimals ("mean" alone for a single run, "n/a" with no value).
std::string markdownTable(const SweepSummary& summary);

// precision@k side by side, one row per VEK setting (with its tau): VEK's
// sum and residual scores, then each other detector of the same attack
// setting (peers ignore tau), the popularity-only leak check last. "n/a"
// where a detector has no row.
std::string comparisonTable(const SweepSummary& summary);

// The table as CSV: a header, then one row per group with every key column
// (model, intent, attack_size, filler_size, tau, detector, runs) and a
// mean and an sd column per metric, three decimals; empty where there is
// no value.
std::string csvTable(const SweepSummary& summary);

// The table as a LaTeX tabular (booktabs rules), "mean $\pm$ sd" cells as
// in markdownTable, names escaped.
std::string latexTable(const SweepSummary& summary);

// A tau as a table or chart shows it: a number with six significant digits
// at most ("%g"), "default" and other text as it is.
std::string tauLabel(const std::string& tau);

// Compares tau texts: "default" first, then by numeric value.
bool tauBefore(const std::string& a, const std::string& b);
// Orders model names as SweepSummary does.
int modelOrder(const std::string& model);
// Orders detector names: VEK first, then the peers as a comparison reads
// them, the popularity-only leak check last, any other name after.
int detectorOrder(const std::string& name);

}  // namespace vek

#endif
