// A sweep's results as a chart for a paper, in SVG, PNG or PDF: one metric
// against the attack size, or against tau on a log axis when the sweep (or
// a calibration) tried several taus; one line per attack model, each point
// the mean over seeds with a bar of their standard deviation, one panel per
// setting the chart does not run along unless asked to pool them.

#ifndef VEK_REPORTS_SWEEP_CHART_H
#define VEK_REPORTS_SWEEP_CHART_H

#include <string>
#include <vector>

#include "chart_layout.h"
#include "chart_render.h"
#include "workflow/sweeps/sweep_csv.h"

namespace vek {

// The column of the sweep file a chart draws.
enum class ChartMetric {
    PrecisionAtK,
    RecallAtK,
    Auc,
    RatingF1,              // F1 of the flagged ratings
    ResidualPrecisionAtK,  // VEK's residual score (rows of this version only)
    ResidualRecallAtK,
    ResidualAuc,
};
// precision@k, recall@k, auc, f1, residual-precision@k, residual-recall@k,
// residual-auc; false for anything else.
bool parseChartMetric(const std::string& text, ChartMetric* metric);
// The names parseChartMetric takes, separated by ", ".
std::string chartMetricNames();
// How an axis names the metric.
std::string chartMetricTitle(ChartMetric metric);

// What the lines of a chart stand for, as a plot's hue: one line per value
// of each field chosen; a field not chosen that varies splits the panels
// instead (models, intents), except the detector, whose peers are then left
// out (VEK's rows alone). With the detector, VEK's residual score is a line
// of its own beside the sum of |S| (for a metric that has it), and a peer,
// which has no tau, is a flat line at its mean on a chart against tau.
struct ChartSeriesFields {
    bool detector = false;
    bool model = true;
    bool intent = true;  // counted only when the rows hold several intents
};
// "detector", "model", "intent", or several of them separated by commas
// ("detector,model"), each once; false for anything else.
bool parseChartSeries(const std::string& text, ChartSeriesFields* fields);
// The names parseChartSeries takes, separated by ", ".
std::string chartSeriesNames();
// What vek report draws unless told: the detectors when the rows hold VEK
// and a peer, else a line per model (and intent).
ChartSeriesFields defaultChartSeries(const std::vector<SweepRecord>& records);

// Which rows the chart against attack size draws. Without pool there is
// one panel per filler size; with it, each point pools the filler sizes.
struct ChartOptions {
    std::string tau;          // empty: the first tau of the rows with the
                              // filler size ("default" if present)
    double fillerSize = 0.0;  // not positive: every filler size
    ChartMetric metric = ChartMetric::PrecisionAtK;
    bool pool = false;
    double width = 0.0;  // points; not positive: the default size
    double height = 0.0;
    ChartSeriesFields series;
};

// Which rows the chart against tau draws, and what it marks on the tau
// axis (a calibration's band of good taus and the tau it chose). Without
// pool there is one panel per attack size (and filler size, when several);
// with it, each point pools them.
struct TauChartOptions {
    double fillerSize = 0.0;  // not positive: every filler size
    double attackSize = 0.0;  // not positive: every attack size
    double bandLow = 0.0;     // a shaded band [bandLow, bandHigh],
    double bandHigh = 0.0;    //   drawn when 0 < bandLow <= bandHigh
    double chosenTau = 0.0;   // a vertical line "chosen tau = ...", when > 0
    std::string title;        // empty: "<metric> against tau"
    ChartMetric metric = ChartMetric::PrecisionAtK;
    // One panel per metric (for each size): empty draws metric alone, or
    // precision@k and AUC when the chart marks a band or a chosen tau (a
    // calibration's, whose objective combines the two).
    std::vector<ChartMetric> metrics;
    bool pool = false;
    double width = 0.0;
    double height = 0.0;
    ChartSeriesFields series;
};

// What a chart leaves out of what its rows hold, for the front end to
// tell: empty when it draws everything.
std::string chartLeftOut(const ChartLayout& layout);

// True when the records hold more than one distinct numeric tau ("0.1"
// and "0.10" count once; "default" is not a number).
bool hasSeveralTaus(const std::vector<SweepRecord>& records);

// The chart of the records against attack size at one tau (rows with a key
// seen before are left out, as in the table). Throws ReportError
// (sweep_summary.h) when no row matches the options, the rows hold no value
// of the metric, or the rows' settings differ, and std::invalid_argument
// for a size too small for the panels.
ChartLayout sweepChartLayout(const std::vector<SweepRecord>& records, const ChartOptions& options);

// The chart of the records against tau on a log axis. Rows with tau
// "default" (or any tau that is not a positive number) are left out, as
// are rows with a key seen before. The axis spans the taus, the band and
// the chosen tau. Throws as sweepChartLayout, and ReportError when no row
// has a numeric tau.
ChartLayout tauChartLayout(const std::vector<SweepRecord>& records, const TauChartOptions& options);

// The charts as the bytes of a file in the format.
std::string sweepChart(const std::vector<SweepRecord>& records, const ChartOptions& options,
                       ChartFormat format);
std::string tauChart(const std::vector<SweepRecord>& records, const TauChartOptions& options,
                     ChartFormat format);
std::string sweepChartSvg(const std::vector<SweepRecord>& records, const ChartOptions& options);
std::string tauChartSvg(const std::vector<SweepRecord>& records, const TauChartOptions& options);

}  // namespace vek

#endif
