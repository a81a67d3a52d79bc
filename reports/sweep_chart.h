// A sweep's results as a chart: precision@k and AUC against the attack
// size, one line per attack model, in one self-contained SVG file (no
// scripts, no external references) that any browser shows.

#ifndef VEK_REPORTS_SWEEP_CHART_H
#define VEK_REPORTS_SWEEP_CHART_H

#include <string>
#include <vector>

#include "sweeps/sweep_csv.h"

namespace vek {

// Which rows the chart draws when the sweep has more than one tau or
// filler size: one line per model (per model and intent when intents
// vary) needs one value per attack size.
struct ChartOptions {
    std::string tau;          // empty: the first tau ("default" if present)
    double fillerSize = 0.0;  // not positive: the mean over every filler size
};

// The chart of the records (rows with a key seen before are left out, as
// in the table). Each point is a mean over the seeds (and filler sizes)
// of its model and attack size. Throws ReportError (sweep_summary.h) when
// no row matches the options or the rows' settings differ.
std::string sweepChartSvg(const std::vector<SweepRecord>& records, const ChartOptions& options);

}  // namespace vek

#endif
