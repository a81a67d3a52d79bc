// A sweep's results as a chart in one self-contained SVG file (no
// scripts, no external references) that any browser shows: precision@k
// and AUC against the attack size, or against tau on a log axis when the
// sweep (or a calibration) tried several taus; one line per attack model.

#ifndef VEK_REPORTS_SWEEP_CHART_H
#define VEK_REPORTS_SWEEP_CHART_H

#include <string>
#include <vector>

#include "workflow/sweeps/sweep_csv.h"

namespace vek {

// Which rows the chart against attack size draws when the sweep has more
// than one tau or filler size: one line per model (per model and intent
// when intents vary) needs one value per attack size.
struct ChartOptions {
    std::string tau;          // empty: the first tau of the rows with the
                              // filler size ("default" if present)
    double fillerSize = 0.0;  // not positive: the mean over every filler size
};

// The chart of the records against attack size (rows with a key seen
// before are left out, as in the table). Each point is a mean over the
// seeds (and filler sizes) of its model and attack size. Throws
// ReportError (sweep_summary.h) when no row matches the options or the
// rows' settings differ.
std::string sweepChartSvg(const std::vector<SweepRecord>& records, const ChartOptions& options);

// Which rows the chart against tau draws, and what it marks on the tau
// axis (a calibration's band of good taus and the tau it chose).
struct TauChartOptions {
    double fillerSize = 0.0;  // not positive: the mean over every filler size
    double attackSize = 0.0;  // not positive: the mean over every attack size
    double bandLow = 0.0;     // a shaded band [bandLow, bandHigh] labelled
    double bandHigh = 0.0;    //   "band", drawn when 0 < bandLow <= bandHigh
    double chosenTau = 0.0;   // a vertical line "chosen tau = ...", when > 0
    std::string title;        // empty: "Detection against tau"
};

// True when the records hold more than one distinct numeric tau ("0.1"
// and "0.10" count once; "default" is not a number).
bool hasSeveralTaus(const std::vector<SweepRecord>& records);

// The chart of the records against tau on a log axis, one line per model
// (per model and intent when intents vary). Each point is the mean over
// the seeds, filler sizes and attack sizes of its model and tau (of one
// filler or attack size when the options pick it). Rows with tau
// "default" (or any tau that is not a positive number) are left out, as
// are rows with a key seen before. The axis spans the taus, the band and
// the chosen tau. Throws ReportError when no row matches the options, no
// row has a numeric tau, or the rows' settings differ.
std::string tauChartSvg(const std::vector<SweepRecord>& records, const TauChartOptions& options);

}  // namespace vek

#endif
