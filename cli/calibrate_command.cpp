// vek calibrate RATINGS [--models M,...] [--probe-size S] [--filler F]
//                       [--seeds N] [--params t,a,e,n] [--exact] [--jobs N]
//                       [--out DIR]

#include <cstdio>
#include <string>
#include <vector>

#include "workflow/specs/option_specs.h"
#include "calibration_options.h"
#include "command_line.h"
#include "commands.h"
#include "workflow/results/output_folder.h"
#include "workflow/results/result_folder.h"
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


// What the command line asks of a calibration.
struct CalibrateCommand {
    CalibrationSpec spec;
    CalibrationFolderOptions folder;
    RatingLayout layout = RatingLayout::Auto;
    std::string ratingsPath;
    std::string outFolder;
    bool quiet = false;
};

CalibrateCommand parseCalibrateCommand(const Arguments& args) {
    if (args.positional().size() != 1) {
        throw UsageError("expects one rating file (see vek calibrate --help)");
    }
    CalibrateCommand command;
    CalibrationSpec& spec = command.spec;
    spec = calibrationSpecOfOptions(givenOptions(args));
    command.folder.chartFormat = chartFormatOption(args);
    spec.scores = scoreChoices(args);
    spec.params = parseParamsOption(args);
    if (args.has("fast") && args.has("exact")) {
        throw UsageError("--fast and --exact choose opposite routes: give one");
    }
    spec.fast = !args.has("exact");
    command.folder.requestedJobs = args.has("jobs") ? checkedCount(args, "jobs") : 0;
    command.folder.blasThreads = args.has("threads") ? checkedCount(args, "threads") : 1;
    if (args.has("layout") && !parseLayoutName(args.value("layout"), &command.layout)) {
        throw UsageError("--layout must be auto, tab, dat or csv, not '" + args.value("layout") +
                         "'");
    }
    command.quiet = args.has("quiet");
    command.folder.quiet = command.quiet;
    command.outFolder = args.value("out");
    command.ratingsPath = args.positional()[0];
    return command;
}

// A detection's results are another command's: publishing this
// calibration's set would remove them.
void refuseDetectionFolder(const std::string& outFolder) {
    for (const char* name : {"suspects.csv", "flagged_ratings.csv"}) {
        if (!outFolder.empty() && pathExists(outFolder + "/" + name)) {
            throw UsageError("--out " + outFolder + " holds a vek detect result (" + name +
                             "), which this calibration would replace; give vek calibrate "
                             "a folder of its own (vek detect --tau auto calibrates there)");
        }
    }
}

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
    const CalibrateCommand command = parseCalibrateCommand(args);
    const bool quiet = command.quiet;
    // A folder that cannot be made or written, or outputs onto the input,
    // are found before the ratings are read.
    ResultFolder folder(command.outFolder, "vek-calibrate", {{command.ratingsPath, "RATINGS"}});
    refuseDetectionFolder(command.outFolder);
    RatingData data;
    readAsInput([&] {
        data = readRatingFile(command.ratingsPath, command.layout);
        checkCalibration(data, command.spec);
    });

    installInterruptHandler();
    FileSet& set = folder.open();
    CommandCalibrationWatcher watcher(quiet);
    const CalibrationRun run =
        runCalibration(data, command.spec, command.folder, folder.folder(), set, record, watcher);
    if (run.outcome != CalibrationOutcome::Chosen) {
        return calibrationExitCode(run.outcome);
    }
    // The folder now holds this calibration's files alone: any result file
    // of an earlier run there (a detection's, say) goes.
    set.publish(resultFileNames());
    if (!quiet) {
        if (!run.flagWarning.empty()) {
            std::fprintf(stderr, "vek: warning: %s\n", run.flagWarning.c_str());
        }
        std::printf("Chosen %s\n", calibrationSummary(run.result).c_str());
        const std::string& out = folder.folder();
        const std::string chart = run.chartFile.empty() ? "" : ", " + out + "/" + run.chartFile;
        std::printf("Wrote %s/calibration.csv, %s/calibration.json%s\n", out.c_str(),
                    out.c_str(), chart.c_str());
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
