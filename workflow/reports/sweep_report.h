// What vek report makes of a sweep's rows, for every front end alike: the
// table in one of its formats and the chart it chooses to draw.

#ifndef VEK_REPORTS_SWEEP_REPORT_H
#define VEK_REPORTS_SWEEP_REPORT_H

#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/common/errors.h"
#include "workflow/reports/chart_layout.h"
#include "workflow/reports/chart_render.h"
#include "workflow/reports/sweep_chart.h"
#include "workflow/reports/sweep_summary.h"
#include "workflow/sweeps/sweep_csv.h"

namespace vek {

// "text" (the table and the side-by-side detectors, then a closing line),
// "md" (the same, the closing line in italics), "csv" or "latex" (the main
// table alone). Throws ReportError for another format.
std::string reportTable(const SweepSummary& summary, const std::string& format);

struct ReportChartOptions {
    std::string tau;          // non-empty: against the attack size, at this tau
    double fillerSize = 0.0;  // not positive: every filler size
    double attackSize = 0.0;  // not positive: every attack size (chart against tau)
    ChartMetric metric = ChartMetric::PrecisionAtK;
    bool pool = false;
    double width = 0.0;  // points; not positive: the default size
    double height = 0.0;
    // How the note names the attack size when the chart leaves it unused:
    // the front end's option.
    std::string attackSizeName = "the attack size";
    // What the lines are; without seriesGiven, defaultChartSeries's choice.
    bool seriesGiven = false;
    ChartSeriesFields series;
    // How a refusal names the series option: the front end's.
    std::string seriesName = "lines by detector";
};

struct ReportChart {
    ChartLayout layout;
    // What the reader should know about rows the chart leaves out or an
    // option it leaves unused; empty when nothing.
    std::string note;
};

// The chart of the rows, lines as options.series says: against tau on a
// log axis when VEK's rows the filler and attack size pick hold several
// taus (or the attack size picks none) and no tau is given, else against
// the attack size (peers, which have no tau, beside VEK at any tau). The
// note names what the chart leaves out. Throws ReportError when the lines
// leave no row (no VEK row without the detectors) or the chart refuses the
// rows, std::invalid_argument when the size leaves no room.
ReportChart reportChart(const std::vector<SweepRecord>& records, const ReportChartOptions& options);

// A chart size that leaves no room for the chart's panels; the front end
// names its size option before what().
class ChartSizeError : public InputError {
public:
    using InputError::InputError;
};

struct SweepReportOptions {
    std::string format = "text";  // of the table, as reportTable takes it
    bool charting = false;        // draw the chart too
    ChartFormat chartFormat = ChartFormat::Svg;
    ReportChartOptions chart;
};

struct SweepReport {
    SweepSummary summary;
    std::string table;
    // Without charting, all three empty.
    std::string chart;    // the chart file's bytes
    std::string caption;  // the chart's title and caption, ready for a figure
    std::string note;     // as ReportChart's
};

// What vek report makes of rows: the summary, its table and, when asked,
// the chart drawn in its format; a calibration's rows at the file's taus
// (recordsAtFileScale). Throws ReportError for rows or options it
// cannot report on, ChartSizeError for a size that leaves no room.
SweepReport reportSweep(const std::vector<SweepRecord>& records,
                        const SweepReportOptions& options);

}  // namespace vek

#endif
