// vek report FILE... [--svg CHART] [--tau T] [--filler F]

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "reports/sweep_chart.h"
#include "reports/sweep_summary.h"
#include "sweeps/sweep_csv.h"

namespace vek {
namespace cli {
namespace {

const char kHelp[] =
    "usage: vek report FILE... [--svg CHART] [--tau T] [--filler F]\n"
    "\n"
    "Prints the table of a sweep's results in Markdown: for each model, attack\n"
    "size and filler size (and intent and tau when the sweep has several), the\n"
    "mean and standard deviation over the seeds of precision@k, recall@k, the\n"
    "ROC AUC of the user scores and the module's per-user F1. FILE is a CSV of\n"
    "vek sweep; several files (the shards of one grid) are read as one, and so\n"
    "is one file of concatenated shards. A row whose key came before is counted\n"
    "once. Rows are grouped and ordered by their settings, whatever order the\n"
    "jobs finished in.\n"
    "\n"
    "  vek report sweep.csv --svg chart.svg\n"
    "\n"
    "options:\n"
    "  --svg CHART   also write a self-contained SVG chart: precision@k and AUC\n"
    "                against the attack size, one line per model\n"
    "  --tau T       the chart's tau when the sweep has several (default: the\n"
    "                first, 'default' when present)\n"
    "  --filler F    the chart's filler size (default: the mean over all)\n"
    "\n"
    "The chart is written under a temporary name and renamed when complete.\n"
    "Exit status: 0 success, 1 other failure, 2 bad usage or input (nothing\n"
    "written).\n";

}  // namespace

int runReportCommand(int argc, char** argv) {
    const Arguments args(argc, argv, {"svg", "tau", "filler"}, {});
    if (args.wantsHelp()) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (args.positional().empty()) {
        throw UsageError("expects a sweep file (see vek report --help)");
    }
    ChartOptions chart;
    chart.tau = args.value("tau");
    if (args.has("filler")) {
        chart.fillerSize = parseDouble("filler", args.value("filler"));
        if (!(chart.fillerSize > 0.0 && chart.fillerSize <= 1.0)) {
            throw UsageError("--filler must lie in (0, 1], not " + args.value("filler"));
        }
    }
    const std::string svgPath = args.value("svg");
    if (args.has("svg")) {
        struct stat info;
        if (svgPath.empty() || (::stat(svgPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
            throw UsageError("--svg needs a file name, not a folder");
        }
        const size_t slash = svgPath.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : svgPath.substr(0, slash + 1);
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            throw UsageError("--svg " + svgPath + ": the folder " + folder + " does not exist");
        }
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
    std::string svg;
    SweepSummary summary;
    try {
        summary = summarizeSweep(records);
        table = markdownTable(summary);
        if (args.has("svg")) {
            svg = sweepChartSvg(records, chart);
        }
    } catch (const ReportError& error) {
        throw UsageError(error.what());
    }
    if (args.has("svg")) {
        writeFileAtomically(svgPath, svg);
    }
    std::fputs(table.c_str(), stdout);
    std::printf("\n%lld runs; mean ± standard deviation over each row's runs (seeds).\n",
                static_cast<long long>(summary.rows));
    if (summary.repeated > 0) {
        std::fprintf(stderr, "vek report: left out %lld rows whose job came earlier\n",
                     static_cast<long long>(summary.repeated));
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
