// vek report FILE... [--chart FILE] [--format F] [--metric M] [--pool] ...

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "output_paths.h"
#include "workflow/reports/chart_render.h"
#include "workflow/reports/sweep_chart.h"
#include "workflow/reports/sweep_report.h"
#include "workflow/reports/sweep_summary.h"
#include "workflow/sweeps/sweep_csv.h"

namespace vek {
namespace cli {
namespace {

const char kHelp[] =
    "usage: vek report FILE... [--format text|md|csv|latex] [--chart CHART]\n"
    "                  [--chart-format svg|png|pdf] [--metric M] [--pool]\n"
    "                  [--size WxH] [--tau T] [--filler F] [--attack-size A]\n"
    "Example: vek report sweep.csv --chart figure.pdf --metric auc\n"
    "\n"
    "Prints the table of a sweep's results: for each model, attack size and\n"
    "filler size (and intent and tau when the sweep has several), the mean and\n"
    "standard deviation over the seeds of precision@k, recall@k, the ROC AUC of\n"
    "the user scores and the module's per-user F1, three decimals. FILE is a CSV\n"
    "of vek sweep or of a calibration; several files (the shards of one grid)\n"
    "are read as one, and so is one file of concatenated shards. A row whose\n"
    "key came before is counted once. Rows are grouped and ordered by their\n"
    "settings (taus by value), whatever order the jobs finished in.\n"
    "\n"
    "  vek report sweep.csv --format latex > table.tex\n"
    "  vek report sweep.csv --chart by_size.png --tau 0.2 --metric recall@k\n"
    "\n"
    "options:\n"
    "  --format F        the table on stdout: text (the default: Markdown tables\n"
    "                    and a note), md (the same, the note in italics), csv\n"
    "                    (one row per group, a mean and an sd column per\n"
    "                    metric) or latex (a booktabs tabular)\n"
    "  --chart CHART     also write a chart of one metric, one line per model\n"
    "                    (and intent when intents vary), each point the mean over\n"
    "                    the seeds with an error bar of their standard deviation\n"
    "                    (the table's). When the rows (of the filler and attack\n"
    "                    size picked) hold several numeric taus, the chart is\n"
    "                    against tau on a log axis, one panel per attack size\n"
    "                    (and filler size when several); rows with tau 'default'\n"
    "                    are left out of it. Otherwise it is against the attack\n"
    "                    size, one panel per filler size. The format follows the\n"
    "                    extension: .svg, .png or .pdf. What the chart shows is\n"
    "                    printed on stderr, ready for a figure's caption.\n"
    "  --svg CHART       the same as --chart, always SVG\n"
    "  --chart-format F  svg, png or pdf, for a CHART whose extension is none of\n"
    "                    these (one that is must agree)\n"
    "  --metric M        what the chart draws: precision@k (default), recall@k,\n"
    "                    auc, f1 (of the flagged ratings), residual-precision@k,\n"
    "                    residual-recall@k, residual-auc (VEK's residual score)\n"
    "  --pool            one panel: each point pools the runs of every attack and\n"
    "                    filler size (the caption says which)\n"
    "  --size WxH        the chart's size in points (1/72 inch), e.g. 252x200;\n"
    "                    default 252 wide (a paper's column) for one panel, 504\n"
    "                    for several, the height to suit; at most 2400 (33.3 inches)\n"
    "                    a side. PNG has 3 pixels a point.\n"
    "  --tau T           chart against the attack size for this one tau instead\n"
    "                    (without it, for one tau: the first, 'default' when\n"
    "                    present)\n"
    "  --filler F        the chart's one filler size (default: every one)\n"
    "  --attack-size A   the chart against tau for this one attack size\n"
    "                    (default: every one)\n"
    "\n"
    "The chart is written under a temporary name and renamed when complete.\n"
    "Exit status: 0 success, 1 other failure, 2 bad usage or input (nothing\n"
    "written).\n";

// --size WxH: two positive numbers of points.
void parseSize(const std::string& text, double* width, double* height) {
    const size_t x = text.find_first_of("xX");
    const auto fail = [&]() {
        return UsageError("--size must be WIDTHxHEIGHT in points, e.g. 252x200, not '" + text +
                          "'");
    };
    if (x == std::string::npos) throw fail();
    try {
        size_t used = 0;
        const std::string w = text.substr(0, x);
        const std::string h = text.substr(x + 1);
        *width = std::stod(w, &used);
        if (used != w.size()) throw fail();
        *height = std::stod(h, &used);
        if (used != h.size()) throw fail();
    } catch (const std::logic_error&) {
        throw fail();
    }
    if (!(*width > 0.0 && *height > 0.0)) throw fail();
    try {
        checkChartSize(*width, *height);
    } catch (const std::invalid_argument& error) {
        throw UsageError(std::string("--size: ") + error.what());
    }
}

}  // namespace

int runReportCommand(int argc, char** argv) {
    const Arguments args(argc, argv,
                         {"svg", "chart", "chart-format", "format", "metric", "size", "tau",
                          "filler", "attack-size"},
                         {"pool"});
    if (args.wantsHelp()) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (args.positional().empty()) {
        throw UsageError("expects a sweep file (see vek report --help)");
    }
    const std::string tableFormat = args.value("format", "text");
    if (tableFormat != "text" && tableFormat != "md" && tableFormat != "csv" &&
        tableFormat != "latex") {
        throw UsageError("--format: unknown table format '" + tableFormat +
                         "' (text, md, csv or latex)");
    }

    // The chart: where, in which format, of what.
    if (args.has("svg") && args.has("chart")) {
        throw UsageError("--svg and --chart both name the chart: give one of them");
    }
    const bool charting = args.has("svg") || args.has("chart");
    const std::string chartOption = args.has("svg") ? "--svg" : "--chart";
    const std::string chartPath = args.has("svg") ? args.value("svg") : args.value("chart");
    for (const char* option : {"chart-format", "metric", "pool", "size"}) {
        if (args.has(option) && !charting) {
            throw UsageError(std::string("--") + option +
                             " shapes the chart: give --chart FILE too");
        }
    }
    ChartFormat format = ChartFormat::Svg;
    if (charting) {
        ChartFormat fromPath = ChartFormat::Svg;
        const bool pathTells = chartFormatOfPath(chartPath, &fromPath);
        if (args.has("chart-format")) {
            if (!parseChartFormat(args.value("chart-format"), &format)) {
                throw UsageError("--chart-format: unknown format '" + args.value("chart-format") +
                                 "' (svg, png or pdf)");
            }
            if (args.has("svg") && format != ChartFormat::Svg) {
                throw UsageError("--svg writes SVG, but --chart-format says " +
                                 args.value("chart-format") + ": use --chart");
            }
            if (pathTells && fromPath != format) {
                throw UsageError(chartOption + " " + chartPath + ": the extension says " +
                                 chartFormatName(fromPath) + " but --chart-format says " +
                                 chartFormatName(format));
            }
        } else if (args.has("chart")) {
            if (!pathTells) {
                throw UsageError("--chart " + chartPath +
                                 ": no format in the name; end it in .svg, .png or .pdf, or "
                                 "give --chart-format");
            }
            format = fromPath;
        }
    }
    ChartMetric metric = ChartMetric::PrecisionAtK;
    if (args.has("metric") && !parseChartMetric(args.value("metric"), &metric)) {
        throw UsageError("--metric: unknown metric '" + args.value("metric") + "' (one of " +
                         chartMetricNames() + ")");
    }
    double width = 0.0;
    double height = 0.0;
    if (args.has("size")) parseSize(args.value("size"), &width, &height);

    ReportChartOptions chart;
    chart.tau = args.value("tau");
    chart.metric = metric;
    chart.pool = args.has("pool");
    chart.width = width;
    chart.height = height;
    if (args.has("filler")) {
        chart.fillerSize = parseDouble("filler", args.value("filler"));
        if (!(chart.fillerSize > 0.0 && chart.fillerSize <= 1.0)) {
            throw UsageError("--filler must lie in (0, 1], not " + args.value("filler"));
        }
    }
    if (args.has("attack-size")) {
        if (args.has("tau")) {
            throw UsageError("--attack-size picks a point of the chart against tau; --tau "
                             "draws against the attack size: give one of them");
        }
        chart.attackSize = parseDouble("attack-size", args.value("attack-size"));
        if (!(chart.attackSize > 0.0 && chart.attackSize <= 1.0)) {
            throw UsageError("--attack-size must lie in (0, 1], not " +
                             args.value("attack-size"));
        }
    }
    if (charting) {
        struct stat info;
        if (chartPath.empty() ||
            (::stat(chartPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
            throw UsageError(chartOption + " needs a file name, not a folder");
        }
        const size_t slash = chartPath.find_last_of('/');
        const std::string folder =
            slash == std::string::npos ? "." : chartPath.substr(0, slash + 1);
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            throw UsageError(chartOption + " " + chartPath + ": the folder " + folder +
                             " does not exist");
        }
        std::vector<NamedPath> inputs;
        for (const std::string& path : args.positional()) inputs.push_back({path, "FILE"});
        checkOutputsApart(inputs, {{chartPath, chartOption}});
    }

    std::vector<SweepRecord> records;
    for (const std::string& path : args.positional()) {
        try {
            SweepFile file = readSweepFile(path);
            if (file.tornLastLine) {
                std::fprintf(stderr, "vek report: %s: left out a last row cut short (a sweep "
                                     "still running or killed)\n", path.c_str());
            }
            records.insert(records.end(), file.records.begin(), file.records.end());
        } catch (const SweepFileError& error) {
            throw UsageError(error.what());
        }
    }

    std::string table;
    std::string chartBytes;
    std::string chartText;
    SweepSummary summary;
    std::string note;
    try {
        summary = summarizeSweep(records);
        table = reportTable(summary, tableFormat);
        if (charting) {
            ReportChart drawn;
            try {
                drawn = reportChart(records, chart);
            } catch (const std::invalid_argument& error) {
                if (dynamic_cast<const ReportError*>(&error) != nullptr) throw;
                throw UsageError("--size " + args.value("size") + ": " + error.what());
            }
            if (!drawn.note.empty()) {
                // The option as this command spells it.
                const std::string unused = "the attack size left unused";
                note = drawn.note.compare(0, unused.size(), unused) == 0
                           ? "--attack-size left unused" + drawn.note.substr(unused.size())
                           : drawn.note;
                note = "vek report: " + note + "\n";
            }
            chartBytes = renderChart(drawn.layout, format);
            chartText = "vek report: " + chartPath + ": " + drawn.layout.content.title + ". " +
                        drawn.layout.content.caption + "\n";
        }
    } catch (const ReportError& error) {
        throw UsageError(error.what());
    }
    if (charting) {
        writeFileAtomically(chartPath, chartBytes);
    }
    std::fputs(note.c_str(), stderr);
    std::fputs(chartText.c_str(), stderr);
    std::fputs(table.c_str(), stdout);
    for (const std::string& line : summary.leftOut) {
        std::fprintf(stderr, "vek report: %s\n", line.c_str());
    }
    if (summary.repeated > 0) {
        std::fprintf(stderr, "vek report: left out %lld rows whose job came earlier\n",
                     static_cast<long long>(summary.repeated));
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
