// vek report FILE... [--chart FILE] [--format F] [--metric M] [--pool] ...

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "workflow/results/file_writes.h"
#include "commands.h"
#include "workflow/results/output_paths.h"
#include "workflow/reports/chart_render.h"
#include "workflow/reports/sweep_chart.h"
#include "workflow/reports/sweep_report.h"
#include "workflow/reports/sweep_summary.h"
#include "workflow/sweeps/sweep_csv.h"

namespace vek {
namespace cli {
namespace {

// Turns the command line of vek report into a table on standard output and, when asked, a chart
// file. The options, the chart's format and its path are settled before a sweep file is opened, so
// a usage mistake costs no reading. The records of the given files are then joined into one list
// and handed to reportSweep once, which returns table, chart, caption and notes together. The
// chart is written before the table is printed, and remarks go to standard error, so redirected
// output holds the table alone.
const char kHelp[] =
    "usage: vek report FILE... [--format text|md|csv|latex] [--chart CHART]\n"
    "                  [--chart-format svg|png|pdf] [--metric M] [--pool]\n"
    "                  [--size WxH] [--tau T] [--filler F] [--attack-size A]\n"
    "                  [--series detector|model|intent]\n"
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
    "\n";

// Kept apart from kHelp because the option list, built by optionsHelp, is printed between the two.
const char kHelpTail[] =
    "\n"
    "The chart is written under a temporary name and renamed when complete.\n"
    "Exit status: 0 success, 1 other failure, 2 bad usage or input (nothing\n"
    "written).\n";

// --size WxH: two positive numbers of points.
void parseSize(const std::string& text, double* width, double* height) {
    // The first x splits the text, in either case: 252x200 gives 252 and 200. A second x lands in
    // the height, so 252x200x3 leaves "200x3", which the length check below refuses.
    const size_t x = text.find_first_of("xX");
    // Builds the error without throwing it, so that each place that gives up shows its own throw.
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
        // stod stops at the first character it cannot use: "252pt" yields 252 with 3 of 5
        // characters used. Comparing the count with the length turns such leftovers into an error.
        if (used != w.size()) throw fail();
        *height = std::stod(h, &used);
        if (used != h.size()) throw fail();
    } catch (const std::logic_error&) {
        // stod throws invalid_argument for text without a number, such as the empty height of
        // "252x", and out_of_range for one too large; both derive from logic_error.
        throw fail();
    }
    // Written as a negated test so that NaN, which stod accepts, fails as well: a comparison with
    // NaN is false.
    if (!(*width > 0.0 && *height > 0.0)) throw fail();
    try {
        // The chart code has limits of its own; asking it here reports them as a usage error,
        // before a sweep file is read.
        checkChartSize(*width, *height);
    } catch (const std::invalid_argument& error) {
        throw UsageError(std::string("--size: ") + error.what());
    }
}

// The chart vek report is asked for: where, and in which format.
struct ChartTarget {
    // False when neither --svg nor --chart was given; the format then stays at its default and the
    // path is not used.
    bool charting = false;
    std::string option;  // --chart or --svg, as given
    std::string path;
    ChartFormat format = ChartFormat::Svg;
};

// Settles where the chart goes and in which format. The format comes from --chart-format if given,
// else from the extension of --chart, else it is SVG for --svg; contradictions between these are
// refused rather than resolved by precedence.
ChartTarget chartTarget(const Arguments& args) {
    if (args.has("svg") && args.has("chart")) {
        throw UsageError("--svg and --chart both name the chart: give one of them");
    }
    ChartTarget target;
    target.charting = args.has("svg") || args.has("chart");
    target.option = args.has("svg") ? "--svg" : "--chart";
    target.path = args.has("svg") ? args.value("svg") : args.value("chart");
    // These options are refused without a chart. --tau, --filler and --attack-size are not in the
    // list, so they pass here even when a table alone is asked for.
    for (const char* option : {"chart-format", "metric", "pool", "size", "series"}) {
        if (args.has(option) && !target.charting) {
            throw UsageError(std::string("--") + option +
                             " shapes the chart: give --chart FILE too");
        }
    }
    if (!target.charting) {
        return target;
    }
    ChartFormat fromPath = ChartFormat::Svg;
    // fromPath means something only when pathTells is true; otherwise it may still hold the SVG it
    // started with.
    const bool pathTells = chartFormatOfPath(target.path, &fromPath);
    if (args.has("chart-format")) {
        if (!parseChartFormat(args.value("chart-format"), &target.format)) {
            throw UsageError("--chart-format: unknown format '" + args.value("chart-format") +
                             "' (svg, png or pdf)");
        }
        if (args.has("svg") && target.format != ChartFormat::Svg) {
            throw UsageError("--svg writes SVG, but --chart-format says " +
                             args.value("chart-format") + ": use --chart");
        }
        // A clash needs an extension that names a format. When the name tells nothing,
        // --chart-format decides alone.
        if (pathTells && fromPath != target.format) {
            throw UsageError(target.option + " " + target.path + ": the extension says " +
                             chartFormatName(fromPath) + " but --chart-format says " +
                             chartFormatName(target.format));
        }
    } else if (args.has("chart")) {
        // --svg without --chart-format enters neither branch and keeps the SVG default, so this
        // demand for a telling extension concerns --chart alone.
        if (!pathTells) {
            throw UsageError("--chart " + target.path +
                             ": no format in the name; end it in .svg, .png or .pdf, or "
                             "give --chart-format");
        }
        target.format = fromPath;
    }
    return target;
}

// What the chart draws, from --metric, --size, --tau, --filler, --attack-size.
ReportChartOptions chartOptions(const Arguments& args) {
    // Filled whether or not a chart is drawn, so a malformed --filler or --attack-size is refused
    // for a plain table too. Options not given leave the defaults of ReportChartOptions in place.
    ReportChartOptions chart;
    if (args.has("metric") && !parseChartMetric(args.value("metric"), &chart.metric)) {
        throw UsageError("--metric: unknown metric '" + args.value("metric") + "' (one of " +
                         chartMetricNames() + ")");
    }
    if (args.has("size")) parseSize(args.value("size"), &chart.width, &chart.height);
    // Passed on as the text that was typed, while the filler and attack sizes below are parsed to
    // numbers.
    chart.tau = args.value("tau");
    chart.pool = args.has("pool");
    chart.attackSizeName = "--attack-size";
    chart.seriesName = "--series detector";
    if (args.has("series")) {
        if (!parseChartSeries(args.value("series"), &chart.series)) {
            throw UsageError("--series: unknown lines '" + args.value("series") + "' (one of " +
                             chartSeriesNames() + ", or several joined by commas, each once)");
        }
        // Records that the lines were chosen by the user, which the value of series alone could
        // not tell from a default.
        chart.seriesGiven = true;
    }
    if (args.has("filler")) {
        chart.fillerSize = parseDouble("filler", args.value("filler"));
        // Zero is out and 1 is in; the negated form also refuses NaN.
        if (!(chart.fillerSize > 0.0 && chart.fillerSize <= 1.0)) {
            throw UsageError("--filler must lie in (0, 1], not " + args.value("filler"));
        }
    }
    if (args.has("attack-size")) {
        if (args.has("tau")) {
            // With --tau the attack size is the chart's axis, so one fixed attack size would
            // contradict it.
            throw UsageError("--attack-size picks a point of the chart against tau; --tau "
                             "draws against the attack size: give one of them");
        }
        chart.attackSize = parseDouble("attack-size", args.value("attack-size"));
        if (!(chart.attackSize > 0.0 && chart.attackSize <= 1.0)) {
            throw UsageError("--attack-size must lie in (0, 1], not " +
                             args.value("attack-size"));
        }
    }
    return chart;
}

// The chart's file must be a file name in a folder that exists, and none
// of the sweep files.
void checkChartPath(const ChartTarget& target, const std::vector<std::string>& files) {
    struct stat info;
    // A path that does not exist yet passes; stat fails for it and only an existing folder is
    // refused here.
    if (target.path.empty() ||
        (::stat(target.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        throw UsageError(target.option + " needs a file name, not a folder");
    }
    // The slash stays in the folder part, so "out/fig.svg" gives "out/" and "/fig.svg" gives "/"
    // rather than an empty name. A bare file name means the current folder.
    const size_t slash = target.path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : target.path.substr(0, slash + 1);
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw UsageError(target.option + " " + target.path + ": the folder " + folder +
                         " does not exist");
    }
    std::vector<NamedPath> inputs;
    for (const std::string& path : files) inputs.push_back({path, "FILE"});
    // Writing the chart over one of its inputs would replace sweep results that may have taken
    // long to compute.
    checkOutputsApart(inputs, {{target.path, target.option}});
}

// Joins the rows in the order the files were given. Repeated jobs stay in the list; they are
// dropped and counted when the report is made.
std::vector<SweepRecord> readSweepFiles(const std::vector<std::string>& paths) {
    std::vector<SweepRecord> records;
    for (const std::string& path : paths) {
        try {
            SweepFile file = readSweepFile(path);
            // A torn last row is expected of a sweep still being written, so it earns a warning
            // and the complete rows still count.
            if (file.tornLastLine) {
                std::fprintf(stderr, "vek report: %s: left out a last row cut short (a sweep "
                                     "still running or killed)\n", path.c_str());
            }
            records.insert(records.end(), file.records.begin(), file.records.end());
        } catch (const SweepFileError& error) {
            // One unreadable file refuses the whole report, so a table is not printed from part of
            // the input.
            throw UsageError(error.what());
        }
    }
    return records;
}

}  // namespace

int runReportCommand(int argc, char** argv) {
    const Arguments args(argc, argv, kReport);
    // Answered before the check for files, so that --help works alone.
    if (args.wantsHelp()) {
        std::fputs(kHelp, stdout);
        std::fputs(optionsHelp(kReport).c_str(), stdout);
        std::fputs(kHelpTail, stdout);
        return kExitOk;
    }
    if (args.positional().empty()) {
        throw UsageError("expects a sweep file (see vek report --help)");
    }
    SweepReportOptions options;
    options.format = args.value("format", "text");
    if (options.format != "text" && options.format != "md" && options.format != "csv" &&
        options.format != "latex") {
        throw UsageError("--format: unknown table format '" + options.format +
                         "' (text, md, csv or latex)");
    }
    const ChartTarget target = chartTarget(args);
    options.charting = target.charting;
    options.chartFormat = target.format;
    // Called without regard to target.charting, so that the values are checked in both cases.
    options.chart = chartOptions(args);
    if (target.charting) {
        checkChartPath(target, args.positional());
    }

    const std::vector<SweepRecord> records = readSweepFiles(args.positional());
    SweepReport report;
    try {
        report = reportSweep(records, options);
    } catch (const ReportError& error) {
        // Reported as bad usage, because the records and options given do not make a report.
        throw UsageError(error.what());
    } catch (const ChartSizeError& error) {
        // This size error appears only once the chart is laid out from the records, so parseSize
        // could not have caught it.
        throw UsageError("--size " + args.value("size") + ": " + error.what());
    }
    if (target.charting) {
        // A failed write throws here, before a line of the table has reached standard output.
        writeFileAtomically(target.path, report.chart);
        if (!report.note.empty()) {
            std::fprintf(stderr, "vek report: %s\n", report.note.c_str());
        }
        std::fprintf(stderr, "vek report: %s: %s\n", target.path.c_str(),
                     report.caption.c_str());
    }
    std::fputs(report.table.c_str(), stdout);
    for (const std::string& line : report.summary.leftOut) {
        std::fprintf(stderr, "vek report: %s\n", line.c_str());
    }
    if (report.summary.repeated > 0) {
        std::fprintf(stderr, "vek report: left out %lld rows whose job came earlier\n",
                     static_cast<long long>(report.summary.repeated));
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
