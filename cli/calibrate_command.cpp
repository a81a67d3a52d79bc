// vek calibrate RATINGS [--models M,...] [--probe-size S] [--filler F]
//                       [--seeds N] [--params t,a,e,n] [--exact] [--jobs N]
//                       [--out DIR]

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "attack_options.h"
#include "calibration_run.h"
#include "command_line.h"
#include "commands.h"
#include "output_folder.h"
#include "published_set.h"
#include "output_paths.h"
#include "workflow/rating_files/read_ratings.h"

namespace vek {
namespace cli {
namespace {

const char kHelp[] =
    "usage: vek calibrate RATINGS [options]\n"
    "Example: vek calibrate u.data --out calib\n"
    "\n"
    "Chooses tau for these ratings without labels: injects known probe attack\n"
    "profiles into the ratings as given, runs the detection at a range of taus\n"
    "and keeps the tau at which the probes rank best among the file's users.\n"
    "Then run  vek detect RATINGS --tau TAU  (or  vek detect RATINGS --tau auto,\n"
    "which calibrates first).\n"
    "\n"
    "  vek calibrate u.data --seeds 3 --jobs 4 --out calib\n"
    "\n";

const char kHelpTail[] =
    "\n"
    "writes DIR/calibration.csv (one row per job, as vek sweep writes them and\n"
    "vek report reads them; while the jobs run, each finished row goes at once\n"
    "to DIR/.calibration.csv.partial, so an interrupted calibration keeps its\n"
    "finished jobs there and the same command goes on from them, as it goes on\n"
    "from an earlier calibration.csv), DIR/calibration.json (the chosen tau\n"
    "under \"tau\", the band, the objective of every tau tried, the rule, the\n"
    "probes' settings and under \"run\" what made it: hyper-parameters, route,\n"
    "score, input and its identity, version, command line, times, threads and\n"
    "jobs) and DIR/calibration.svg (or .png or .pdf with --chart-format: the\n"
    "probes' precision@k and AUC against tau on a log axis, the band shaded,\n"
    "the chosen tau marked), and prints the chosen tau and the band. The three\n"
    "are published as one set when the calibration is complete; an earlier\n"
    "run's other result files in DIR (a detection's) are removed then. One run\n"
    "at a time per folder: a second is refused.\n"
    "\n";

const char kExitHelp[] =
    "\n"
    "Progress goes to standard error. Ctrl-C starts no new job, stops running\n"
    "ones at their next iteration and keeps every finished row (exit 130).\n"
    "Exit status: 0 success, 1 a job failed, 2 bad usage or input (nothing\n"
    "written), 130 interrupted.\n";

}  // namespace

int runCalibrateCommand(int argc, char** argv) {
    const RunRecord record = commandRunRecord(argc, argv);
    const Arguments args(argc, argv, kCalibrate);
    if (args.wantsHelp()) {
        std::fputs(kHelp, stdout);
        std::fputs(optionsHelp(kCalibrate).c_str(), stdout);
        std::fputs(kHelpTail, stdout);
        std::fputs(kCalibrationNotes, stdout);
        std::fputs(kExitHelp, stdout);
        return kExitOk;
    }
    if (args.positional().size() != 1) {
        throw UsageError("expects one rating file (see vek calibrate --help)");
    }
    CalibrationSpec spec = calibrationSpecFromArguments(args);
    const ChartFormat chartFormat = chartFormatOption(args);
    spec.scores = scoreChoices(args);
    spec.params = parseParamsOption(args);
    if (args.has("fast") && args.has("exact")) {
        throw UsageError("--fast and --exact choose opposite routes: give one");
    }
    spec.fast = !args.has("exact");
    const int32_t jobs = args.has("jobs") ? checkedCount(args, "jobs") : 0;
    const int32_t blasThreads = args.has("threads") ? checkedCount(args, "threads") : 1;
    RatingLayout layout = RatingLayout::Auto;
    if (args.has("layout") && !parseLayoutName(args.value("layout"), &layout)) {
        throw UsageError("--layout must be auto, tab, dat or csv, not '" + args.value("layout") +
                         "'");
    }
    const bool quiet = args.has("quiet");
    const std::string outFolder = args.value("out");
    if (!outFolder.empty()) {
        checkOutputFolder(outFolder);
    }
    // A folder that cannot be made or written, or outputs onto the input,
    // are found before the ratings are read.
    PreparedFolder prepared(outFolder.empty() ? "." : outFolder);
    std::unique_ptr<FolderLock> lock;
    if (!outFolder.empty()) {
        std::vector<std::string> names = resultFileNames();
        names.push_back(kCalibrationJournal);
        checkOutputsApart({{args.positional()[0], "RATINGS"}}, folderFiles(outFolder, names));
        // One run per folder: a second is refused before any work.
        lock = std::make_unique<FolderLock>(outFolder);
        // A detection's results are another command's: publishing this
        // calibration's set would remove them.
        for (const char* name : {"suspects.csv", "flagged_ratings.csv"}) {
            if (pathExists(outFolder + "/" + name)) {
                throw UsageError("--out " + outFolder + " holds a vek detect result (" + name +
                                 "), which this calibration would replace; give vek calibrate "
                                 "a folder of its own (vek detect --tau auto calibrates there)");
            }
        }
    }

    RatingData data;
    try {
        data = readRatingFile(args.positional()[0], layout);
        checkCalibration(data, spec);
    } catch (const InputFileError& error) {
        throw UsageError(error.what());
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }

    installInterruptHandler();
    const std::string folder = outFolder.empty() ? makeNewRunFolder("vek-calibrate") : outFolder;
    makeFolder(folder);
    prepared.keep();
    if (!lock) {
        lock = std::make_unique<FolderLock>(folder);
    }
    FileSet set(folder);
    const CalibrationRun run = runCalibration(data, spec, jobs, blasThreads, quiet, folder, set,
                                              record, chartFormat);
    if (run.exitCode != kExitOk) {
        return run.exitCode;
    }
    // The folder now holds this calibration's files alone: any result file
    // of an earlier run there (a detection's, say) goes.
    set.publish(resultFileNames());
    if (!quiet) {
        if (!run.flagWarning.empty()) {
            std::fprintf(stderr, "vek: warning: %s\n", run.flagWarning.c_str());
        }
        std::printf("Chosen %s\n", calibrationSummary(run.result).c_str());
        const std::string chart = run.chartFile.empty() ? "" : ", " + folder + "/" + run.chartFile;
        std::printf("Wrote %s/calibration.csv, %s/calibration.json%s\n", folder.c_str(),
                    folder.c_str(), chart.c_str());
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
