/*
 * Turns a sweep's rows into a table and, when asked, a chart with its caption and note.
 * reportSweep rescales the rows once, and the summary, the table and the chart all read that one
 * rescaled set. reportTable formats the summary, while reportChart goes back to the rows: the VEK
 * rows that the options pick decide the axis, and the full set then goes to the layout function.
 * What a chart leaves out travels in a note, and a size that does not fit leaves reportSweep as a
 * ChartSizeError of its own.
 */
#include "workflow/reports/sweep_report.h"

#include <cstdint>
#include <set>

#include "workflow/calibration/calibrate_tau.h"
#include "workflow/reports/chart_render.h"

namespace vek {
namespace {

// Joins notes with "; ": adding "b" to "a" gives "a; b", and an empty addition changes nothing, so
// no separator is left dangling.
void addNote(std::string* note, const std::string& more) {
    if (!more.empty()) *note += (note->empty() ? "" : "; ") + more;
}

}  // namespace

std::string reportTable(const SweepSummary& summary, const std::string& format) {
    // Both csv and latex return here, before the comparison and the closing line are appended, so
    // their output holds nothing but the one table.
    if (format == "csv") {
        return csvTable(summary);
    }
    if (format == "latex") {
        return latexTable(summary);
    }
    if (format != "text" && format != "md") {
        throw ReportError("unknown table format '" + format + "' (text, md, csv or latex)");
    }
    std::string table = markdownTable(summary);
    if (summary.detectorVaries) {
        table += "\nprecision@k side by side (mean ± sd over seeds; peers have no tau; "
                 "popularity reads no rating value: where it is high the attack leaks "
                 "through which items it rates):\n\n" +
                 comparisonTable(summary);
    }
    // summary.rows counts distinct keys: ten rows of which two repeat a key read as 8 runs.
    const std::string runs = std::to_string(static_cast<long long>(summary.rows)) +
                             " runs; mean ± standard deviation over each row's runs (seeds).";
    table += format == "md" ? "\n*" + runs + "*\n" : "\n" + runs + "\n";
    return table;
}

ReportChart reportChart(const std::vector<SweepRecord>& records,
                        const ReportChartOptions& options) {
    // Both sides at zero ask for the default size and skip the check; one side given sends the
    // pair through it, before any row is looked at.
    if (options.width != 0.0 || options.height != 0.0) {
        checkChartSize(options.width, options.height);
    }
    const ChartSeriesFields series =
        options.seriesGiven ? options.series : defaultChartSeries(records);
    std::vector<SweepRecord> vekRecords;
    for (const SweepRecord& record : records) {
        if (record.detector == "vek") vekRecords.push_back(record);
    }
    // Without a line per detector the chart draws VEK's rows alone, so rows of peers only would
    // leave it empty.
    if (vekRecords.empty() && !series.detector) {
        throw ReportError("no VEK rows to chart (the rows are peer detectors' only; " +
                          options.seriesName + " draws them)");
    }
    // Whether to chart against tau depends on the rows the filler and
    // attack size leave, each key counted once as in the table.
    std::vector<SweepRecord> picked;
    std::set<std::string> keys;
    int64_t defaults = 0;
    for (const SweepRecord& record : vekRecords) {
        // A size that is not positive filters nothing. The key is inserted last in the condition,
        // so a row dropped for its size never claims its key.
        if ((options.fillerSize > 0.0 && record.fillerSize != options.fillerSize) ||
            (options.attackSize > 0.0 && record.attackSize != options.attackSize) ||
            !keys.insert(record.key).second) {
            continue;
        }
        defaults += record.tau == "default" ? 1 : 0;
        picked.push_back(record);
    }
    // An attack size no row has is refused by the chart against tau.
    const bool attackSizeGiven = options.attackSize > 0.0;
    const bool missingAttackSize = attackSizeGiven && picked.empty();
    ReportChart chart;
    // A tau given in the options rules this branch out, however many taus the rows hold.
    if (options.tau.empty() && (hasSeveralTaus(picked) || missingAttackSize)) {
        TauChartOptions tauOptions;
        tauOptions.fillerSize = options.fillerSize;
        tauOptions.attackSize = options.attackSize;
        tauOptions.metric = options.metric;
        tauOptions.pool = options.pool;
        tauOptions.width = options.width;
        tauOptions.height = options.height;
        tauOptions.series = series;
        // The layout gets all the records, not picked: peers are missing from picked, and the
        // layout applies the size options itself.
        chart.layout = tauChartLayout(records, tauOptions);
        if (defaults > 0) {
            chart.note = "the chart against tau leaves out " + std::to_string(defaults) +
                         (defaults == 1 ? " row" : " rows") + " with tau default";
        }
        addNote(&chart.note, chartLeftOut(chart.layout));
        return chart;
    }
    if (attackSizeGiven) {
        chart.note = options.attackSizeName +
                     " left unused: the rows hold one tau, so the chart is "
                     "against the attack size";
    }
    ChartOptions sizeOptions;
    sizeOptions.tau = options.tau;
    sizeOptions.fillerSize = options.fillerSize;
    sizeOptions.metric = options.metric;
    sizeOptions.pool = options.pool;
    sizeOptions.width = options.width;
    sizeOptions.height = options.height;
    sizeOptions.series = series;
    chart.layout = sweepChartLayout(records, sizeOptions);
    addNote(&chart.note, chartLeftOut(chart.layout));
    return chart;
}

SweepReport reportSweep(const std::vector<SweepRecord>& given,
                        const SweepReportOptions& options) {
    // A calibration's rows at the file's taus, as vek calibrate and vek
    // detect print its choice, not at those of the sample its jobs ran on.
    const std::vector<SweepRecord> records = recordsAtFileScale(given);
    SweepReport report;
    report.summary = summarizeSweep(records);
    report.table = reportTable(report.summary, options.format);
    if (!options.charting) {
        return report;
    }
    // Only reportChart runs inside the try, so whatever renderChart throws later keeps its type.
    // ReportError is caught first and passed on, so that a refusal of the rows cannot be taken for
    // a size error by the handler below it, whatever its base class.
    ReportChart drawn;
    try {
        drawn = reportChart(records, options.chart);
    } catch (const ReportError&) {
        throw;
    } catch (const std::invalid_argument& error) {
        throw ChartSizeError(error.what());
    }
    report.note = drawn.note;
    report.caption = drawn.layout.content.title + ". " + drawn.layout.content.caption;
    report.chart = renderChart(drawn.layout, options.chartFormat);
    return report;
}

}  // namespace vek
