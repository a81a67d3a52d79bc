// vek report FILE... [--svg CHART] [--tau T] [--filler F] [--attack-size A]

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "output_paths.h"
#include "workflow/reports/sweep_chart.h"
#include "workflow/reports/sweep_summary.h"
#include "workflow/sweeps/sweep_csv.h"

namespace vek {
namespace cli {
namespace {

const char kHelp[] =
    "usage: vek report FILE... [--svg CHART] [--tau T] [--filler F] [--attack-size A]\n"
    "\n"
    "Prints the table of a sweep's results in Markdown: for each model, attack\n"
    "size and filler size (and intent and tau when the sweep has several), the\n"
    "mean and standard deviation over the seeds of precision@k, recall@k, the\n"
    "ROC AUC of the user scores and the module's per-user F1. FILE is a CSV of\n"
    "vek sweep or of a calibration; several files (the shards of one grid)\n"
    "are read as one, and so is one file of concatenated shards. A row whose\n"
    "key came before is counted once. Rows are grouped and ordered by their\n"
    "settings (taus by value), whatever order the jobs finished in.\n"
    "\n"
    "  vek report sweep.csv --svg chart.svg\n"
    "\n"
    "options:\n"
    "  --svg CHART       also write a self-contained SVG chart of precision@k and\n"
    "                    AUC, one line per model (and intent when intents vary).\n"
    "                    When the rows (of the filler and attack size picked)\n"
    "                    hold several numeric taus, the chart is against tau on\n"
    "                    a log axis, each point the mean over seeds, filler sizes\n"
    "                    and attack sizes; rows with tau 'default' are left out\n"
    "                    of it. Otherwise it is against the attack size.\n"
    "  --tau T           chart against the attack size for this one tau instead\n"
    "                    (without it, for one tau: the first, 'default' when\n"
    "                    present)\n"
    "  --filler F        the chart's filler size (default: the mean over all)\n"
    "  --attack-size A   the chart against tau for this one attack size\n"
    "                    (default: the mean over all)\n"
    "\n"
    "The chart is written under a temporary name and renamed when complete.\n"
    "Exit status: 0 success, 1 other failure, 2 bad usage or input (nothing\n"
    "written).\n";

}  // namespace

int runReportCommand(int argc, char** argv) {
    const Arguments args(argc, argv, {"svg", "tau", "filler", "attack-size"}, {});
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
    TauChartOptions tauChart;
    tauChart.fillerSize = chart.fillerSize;
    if (args.has("attack-size")) {
        if (args.has("tau")) {
            throw UsageError("--attack-size picks a point of the chart against tau; --tau "
                             "draws against the attack size: give one of them");
        }
        tauChart.attackSize = parseDouble("attack-size", args.value("attack-size"));
        if (!(tauChart.attackSize > 0.0 && tauChart.attackSize <= 1.0)) {
            throw UsageError("--attack-size must lie in (0, 1], not " +
                             args.value("attack-size"));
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
        std::vector<NamedPath> inputs;
        for (const std::string& path : args.positional()) inputs.push_back({path, "FILE"});
        checkOutputsApart(inputs, {{svgPath, "--svg"}});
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
    std::string note;
    try {
        summary = summarizeSweep(records);
        table = markdownTable(summary);
        if (summary.detectorVaries) {
            table += "\nprecision@k side by side (mean ± sd over seeds; peers have no tau; "
                     "popularity reads no rating value: where it is high the attack leaks "
                     "through which items it rates):\n\n" +
                     comparisonTable(summary);
        }
        if (args.has("svg")) {
            // The charts are VEK's: peers have no tau to chart against.
            std::vector<SweepRecord> vekRecords;
            for (const SweepRecord& record : records) {
                if (record.detector == "vek")
                    vekRecords.push_back(record);
            }
            if (vekRecords.empty()) {
                throw ReportError("no VEK rows to chart (the rows are peer detectors' only)");
            }
            // Whether to chart against tau depends on the rows the filler and
            // attack size leave, each key counted once as in the table.
            std::vector<SweepRecord> picked;
            std::set<std::string> keys;
            int64_t defaults = 0;
            for (const SweepRecord& record : vekRecords) {
                if ((tauChart.fillerSize > 0.0 && record.fillerSize != tauChart.fillerSize) ||
                    (tauChart.attackSize > 0.0 && record.attackSize != tauChart.attackSize) ||
                    !keys.insert(record.key).second) {
                    continue;
                }
                defaults += record.tau == "default" ? 1 : 0;
                picked.push_back(record);
            }
            // An attack size no row has is refused by the chart against tau.
            const bool missingAttackSize = args.has("attack-size") && picked.empty();
            if (!args.has("tau") && (hasSeveralTaus(picked) || missingAttackSize)) {
                svg = tauChartSvg(vekRecords, tauChart);
                if (defaults > 0) {
                    note = "vek report: the chart against tau leaves out " +
                           std::to_string(defaults) +
                           (defaults == 1 ? " row" : " rows") + " with tau default\n";
                }
            } else {
                if (args.has("attack-size")) {
                    note = "vek report: --attack-size left unused: the rows hold one tau, "
                           "so the chart is against the attack size\n";
                }
                svg = sweepChartSvg(vekRecords, chart);
            }
        }
    } catch (const ReportError& error) {
        throw UsageError(error.what());
    }
    if (args.has("svg")) {
        writeFileAtomically(svgPath, svg);
    }
    std::fputs(note.c_str(), stderr);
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
