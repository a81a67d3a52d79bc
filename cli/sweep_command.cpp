// vek sweep RATINGS --models M,... --attack-sizes S,... --fillers F,...
//                   [--seeds N] [--taus T,...|size | --params t,a,e,n] [--jobs N]
//                   [--shard I/N] --out FILE

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "workflow/specs/option_specs.h"
#include "command_line.h"
#include "commands.h"
#include "workflow/results/output_folder.h"
#include "workflow/results/output_paths.h"
#include "job_progress.h"
#include "workflow/rating_files/read_ratings.h"
#include "workflow/calibration/calibrate_tau.h"
#include "workflow/sweeps/sweep_csv.h"
#include "workflow/sweeps/sweep_grid.h"
#include "workflow/sweeps/sweep_plan.h"
#include "workflow/sweeps/sweep_warnings.h"
#include "workflow/sweeps/sweep_runner.h"
#include "workflow/runs/sweep_calibration.h"

namespace vek {
namespace cli {
namespace {

// Runs the grid of detection jobs behind vek sweep and appends their rows to one CSV file. The
// options become a SweepCommand, whose grid is expanded into points; the output file is then
// locked, the ratings and earlier rows are read, and a plan of the jobs still to run is made and
// executed. When no tau was chosen and VEK takes part, a calibration comes first and writes its
// taus into the command's grid, so the points must be built again. Interrupts are polled through
// interruptRequested, in the calibration and in the sweep alike.
const char kHelp[] =
    "usage: vek sweep RATINGS --models M,... --attack-sizes S,... --fillers F,...\n"
    "                 --out FILE [options]\n"
    "Example: vek sweep u.data --models random,average --attack-sizes 0.03,0.1 \\\n"
    "             --fillers 0.05 --out sweep.csv\n"
    "         (taus from a calibration of u.data first; see --taus)\n"
    "\n"
    "Runs one detection for every combination of attack model, intent, attack\n"
    "size, filler size, tau, seed and detector: each job injects its attack into\n"
    "the ratings (as vek inject does) and runs VEK (or a peer) on the result,\n"
    "on a thread of its own, several jobs at once. Each finished job appends\n"
    "one CSV row to FILE, flushed to disk at once; rerunning the same command\n"
    "with the same FILE skips the jobs already there, so a killed sweep loses\n"
    "only the jobs that were running. Each job's seed comes from its attack,\n"
    "sizes and seed number (the same for every tau), never from the order jobs\n"
    "run in.\n"
    "\n"
    "  vek sweep u.data --models random,average,bandwagon \\\n"
    "      --attack-sizes 0.01,0.03,0.05,0.1 --fillers 0.03,0.05,0.1 --seeds 3 \\\n"
    "      --taus 0.1,0.2 --params 0,0,0,30 --out sweep.csv\n"
    "\n";

const char kHelpTail[] =
    "\n"
    "FILE columns: key, model, intent, attack_size, filler_size, tau ('default'\n"
    "or the number), seed, users, items, attackers, targets, tau_used,\n"
    "alpha_used, eta_used, iterations_used, seconds (the job's own time), k,\n"
    "precision_at_k, recall_at_k, auc, precision, recall, f1 (the module's per\n"
    "user), rating_precision, rating_recall, rating_f1, flagged_users,\n"
    "flagged_ratings, job_seed, settings, detector, residual_precision_at_k,\n"
    "residual_recall_at_k, residual_auc, taste_rank (of VEK's residual score).\n"
    "Rows come in the order jobs finish; vek report FILE tabulates them and\n"
    "sets the detectors side by side.\n"
    "\n"
    "Progress goes to standard error: jobs done out of the total, elapsed time\n"
    "and an estimate of the time left. Ctrl-C starts no new job, stops running\n"
    "ones at their next iteration and keeps every finished row (exit 130).\n"
    "Exit status: 0 success, 1 a job failed, 2 bad usage or input (nothing\n"
    "written), 130 interrupted.\n";

// Decimal gigabytes, not powers of two: 1500000000 bytes print as "1.50 GB".
std::string gigabytes(int64_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return buffer;
}

// The grid from the options; the ratings are needed only to check it.
SweepGrid gridFromArguments(const Arguments& args) {
    // Starts from the defaults of SweepGrid and overwrites what the options set. Syntax is checked
    // here; whether the attacks and taus suit the ratings is left to readSweepRatings.
    SweepGrid grid;
    // The first missing option is named, in this order, before the values are parsed.
    for (const char* required : {"models", "attack-sizes", "fillers"}) {
        if (!args.has(required)) {
            throw UsageError(std::string("--") + required + " is required (see vek sweep --help)");
        }
    }
    parseModelList("models", args.value("models"), &grid.models, &grid.hiddenModels);
    // Whatever intents a fresh grid holds must go first, or the listed ones would be added to
    // them. Without --intents the list is "push".
    grid.intents.clear();
    for (const std::string& name : nonEmptyList("intents", args.value("intents", "push"))) {
        AttackIntent intent;
        if (!parseAttackIntent(name, &intent)) {
            throw UsageError("unknown intent '" + name + "' in --intents (push, nuke)");
        }
        grid.intents.push_back(intent);
    }
    grid.attackSizes = parseDoubleList("attack-sizes", args.value("attack-sizes"));
    grid.fillerSizes = parseDoubleList("fillers", args.value("fillers"));
    grid.seeds = checkedCount(args, "seeds");
    // The word "size" is not a number, so it leaves grid.taus untouched, just as leaving out
    // --taus does. The two still differ later: "size" counts as a given --taus and so prevents a
    // calibration.
    if (args.has("taus") && args.value("taus") != "size") {
        grid.taus = parseDoubleList("taus", args.value("taus"));
    }
    grid.params = parseParamsOption(args);
    grid.detectors = nonEmptyList("detectors", valueOrDefault(args, "detectors"));
    readAttackOptions(givenOptions(args), &grid.attack);
    // Guarded so that the grid's own k survives when the option is absent; --base-seed below is
    // treated the same way.
    if (args.has("k")) {
        grid.k = checkedCount(args, "k");
    }
    if (args.has("fast") && args.has("exact")) {
        throw UsageError("--fast and --exact choose opposite routes: give one");
    }
    // The fast route is the default, so --fast merely states it and --exact is what changes the
    // outcome.
    grid.fast = !args.has("exact");
    if (args.has("base-seed")) {
        grid.baseSeed = static_cast<uint64_t>(checkedOption(args, "base-seed").integer);
    }
    return grid;
}

// Sets isFolder only when it returns true, so the caller must give it a starting value.
bool fileExists(const std::string& path, bool* isFolder) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        // ENOENT just means that the file is yet to be created. Other failures, such as a folder
        // that may not be searched, leave the question open and end the command.
        if (errno != ENOENT) {
            throw UsageError("--out " + path + ": " + std::strerror(errno));
        }
        return false;
    }
    *isFolder = S_ISDIR(info.st_mode);
    return true;
}

// The calibration's lines on standard error, as vek sweep prints them.
class SweepCalibrationLines : public SweepCalibrationWatcher {
public:
    // The display receives quiet as well, which is why progress and finished can forward to it
    // without a test of their own.
    SweepCalibrationLines(const std::string& inputName, const std::string& path, bool quiet)
        : inputName_(inputName), path_(path), quiet_(quiet),
          display_("vek sweep: calibration", quiet, 0, true) {}
    void starting(int32_t workers, size_t earlierRows) override {
        if (quiet_) return;
        // The earlier rows are mentioned only if there are some. With 4 workers and 12 rows the
        // bracket reads "(4 jobs at a time, 12 earlier jobs in sweep.csv.calibration.csv)" for
        // --out sweep.csv.
        const std::string earlier = earlierRows == 0 ? ""
                                                     : ", " + std::to_string(earlierRows) +
                                                           " earlier jobs in " + path_;
        std::fprintf(stderr, "vek sweep: no --taus: calibrating tau on %s first (%d jobs at a "
                             "time%s)\n",
                     inputName_.c_str(), workers, earlier.c_str());
    }
    void progress(const SweepProgress& progress) override { display_.show(progress); }
    // Lets the calibration see a Ctrl-C through the same flag that the sweep's own jobs poll.
    bool interrupted() override { return interruptRequested(); }
    void finished() override { display_.finish(); }

private:
    // The path of the ratings, used in messages.
    std::string inputName_;
    // The calibration's own CSV, not the file given to --out.
    std::string path_;
    bool quiet_;
    JobProgressDisplay display_;
};

// The taus of a sweep given none (see calibrateSweepTaus), or the exit
// code of a calibration that chose none.
int sweepTaus(const RatingData& data, const SweepGrid& grid, const std::string& path,
              const std::string& inputName, int32_t requestedJobs, int32_t blasThreads,
              bool quiet, std::vector<double>* taus) {
    SweepCalibrationLines lines(inputName, path, quiet);
    const SweepCalibration calibration =
        calibrateSweepTaus(data, grid, path, inputName, requestedJobs, blasThreads, lines);
    const CalibrationResult& result = calibration.result;
    // Tested before the interruption, so a calibration that both failed and was interrupted
    // reports the failure. On either exit *taus keeps its old value.
    if (!result.error.empty()) {
        std::fprintf(stderr, "vek sweep: calibration: %s\n", result.error.c_str());
        return kExitFailure;
    }
    // The finished calibration jobs stay in their file, which is what makes repeating the command
    // worthwhile.
    if (result.interrupted) {
        std::fprintf(stderr, "vek sweep: interrupted during the calibration; its finished jobs "
                             "are kept in %s; run the same command again to go on\n",
                     path.c_str());
        return kExitInterrupted;
    }
    *taus = calibration.taus;
    // The taus are already stored by now; quiet suppresses the messages below, including the
    // warning that no band was found.
    if (quiet) return kExitOk;
    // Finding no band is not a failure: the sweep goes on with the best tau alone, and the warning
    // tells the user why there is just one.
    if (result.bandFound) {
        std::fprintf(stderr,
                     "vek sweep: no --taus: calibrated tau %.4g (band %.4g-%.4g) on %s; "
                     "sweeping taus %s\n",
                     result.tau, result.bandLow, result.bandHigh, inputName.c_str(),
                     tauListText(*taus).c_str());
    } else {
        std::fprintf(stderr,
                     "vek: warning: the calibration on %s found no band (best objective "
                     "%.3f): sweeping its best tau %s alone; give --taus for more\n",
                     inputName.c_str(), result.bestObjective, tauListText(*taus).c_str());
    }
    return kExitOk;
}

// vek sweep's options, checked.
struct SweepCommand {
    std::string ratingsPath;
    std::string outPath;
    // Its taus may be filled in after parsing, by the calibration; points built before that are
    // out of date.
    SweepGrid grid;
    Shard shard;
    // Zero stands for no --jobs; the number of workers in use is the one the plan or the
    // calibration reports.
    int32_t requestedJobs = 0;
    // Handed to the calibration and to the sweep alike.
    int32_t blasThreads = 1;
    RatingLayout layout = RatingLayout::Auto;
    bool quiet = false;
    // True for "--taus size" too. It rules out a calibration and decides which option an error
    // about the taus names.
    bool tausGiven = false;
    // No tau at all (neither --taus nor --params): the taus come from a
    // calibration of the ratings, once they are read.
    bool calibrate = false;
};

// Checks what can be judged from the command line alone, touching neither the ratings nor the
// output file.
SweepCommand parseSweepCommand(const Arguments& args) {
    if (args.positional().size() != 1) {
        throw UsageError("expects one rating file (see vek sweep --help)");
    }
    if (!args.has("out")) {
        throw UsageError("--out FILE is required: the CSV the rows are appended to");
    }
    SweepCommand command;
    command.ratingsPath = args.positional()[0];
    command.outPath = args.value("out");
    command.grid = gridFromArguments(args);
    if (args.has("shard")) {
        try {
            command.shard = parseShard(args.value("shard"));
        } catch (const std::invalid_argument& error) {
            throw UsageError(std::string("--shard: ") + error.what());
        }
    }
    // Zero is put in by hand when the option is absent, so checkedCount sees just the values to be
    // checked.
    command.requestedJobs = args.has("jobs") ? checkedCount(args, "jobs") : 0;
    command.blasThreads = args.has("threads") ? checkedCount(args, "threads") : 1;
    if (args.has("layout") && !parseLayoutName(args.value("layout"), &command.layout)) {
        throw UsageError("--layout must be auto, tab, dat or csv, not '" + args.value("layout") +
                         "'");
    }
    command.quiet = args.has("quiet");
    command.tausGiven = args.has("taus");
    const SweepGrid& grid = command.grid;
    // The first of the four params is tau, and zero there means that none was chosen: 0,0,0,30
    // still leads to a calibration, while 0.2,0,0,30 does not.
    const bool paramsTau = grid.params.size() == 4 && grid.params[0] > 0;
    // The calibration serves VEK's tau, so a sweep of peer detectors alone goes without it.
    command.calibrate = !command.tausGiven && !paramsTau &&
                        std::find(grid.detectors.begin(), grid.detectors.end(), "vek") !=
                            grid.detectors.end();
    return command;
}

// Expands the full grid first and takes the shard from it afterwards, so shards of the same grid
// divide one common list. It runs a second time once a calibration has changed the taus.
std::vector<GridPoint> commandPoints(const SweepCommand& command) {
    try {
        return shardPoints(gridPoints(command.grid), command.shard);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

// Derived from --out alone, so a repeated command finds the calibration jobs it finished before:
// sweep.csv gives sweep.csv.calibration.csv.
std::string calibrationPath(const SweepCommand& command) {
    return command.outPath + ".calibration.csv";
}

// --out must be a file, apart from RATINGS (and so must its calibration).
void checkOutPath(const SweepCommand& command) {
    // Must start as false, because fileExists leaves it alone when there is no such file.
    bool outIsFolder = false;
    if (fileExists(command.outPath, &outIsFolder) && outIsFolder) {
        throw UsageError("--out " + command.outPath + " is a folder, not a file");
    }
    std::vector<NamedPath> outputs = {{command.outPath, "--out"}};
    // The second file is checked only if this run will write it.
    if (command.calibrate) {
        outputs.push_back({calibrationPath(command), "--out's calibration"});
    }
    checkOutputsApart({{command.ratingsPath, "RATINGS"}}, outputs);
}

RatingData readSweepRatings(const SweepCommand& command) {
    RatingData data;
    try {
        data = readRatingFile(command.ratingsPath, command.layout);
        // These checks need the ratings, so they could not be made while the options were parsed.
        checkGridAttacks(data, command.grid);
    } catch (const InputFileError& error) {
        throw UsageError(error.what());
    } catch (const AttackError& error) {
        throw UsageError(error.what());
    }
    // Kept apart from the block above so that the message can name the option the tau came from.
    try {
        checkGridTaus(data, command.grid);
    } catch (const std::invalid_argument& error) {
        throw UsageError(std::string(command.tausGiven ? "--taus: " : "--params: ") +
                         error.what());
    }
    return data;
}

void printPlan(const SweepPlan& plan, const SweepCommand& command) {
    if (plan.output.existing.tornLastLine) {
        std::fprintf(stderr, "vek sweep: %s: dropped a last row cut short; its job runs "
                             "again\n", command.outPath.c_str());
    }
    const Shard& shard = command.shard;
    // The strings built inside the call live until fprintf returns, so passing their c_str() is
    // sound. The line has no newline yet, because the memory figures may follow.
    std::fprintf(stderr,
                 "vek sweep: %zu jobs%s, %lld done earlier, %zu to run, %d at a time, %s "
                 "route",
                 plan.points.size(),
                 shard.count > 1 ? (" in shard " + std::to_string(shard.index) + "/" +
                                    std::to_string(shard.count)).c_str()
                                 : "",
                 static_cast<long long>(plan.earlier), plan.pending.size(), plan.workers,
                 plan.grid.fast ? "fast" : "exact");
    // With nothing to run there is no largest job to describe. A figure of zero for the available
    // memory is printed as unknown.
    if (!plan.pending.empty()) {
        std::fprintf(stderr, " (each up to ~%s; %s available)",
                     gigabytes(plan.largestJob).c_str(),
                     plan.availableBytes > 0 ? gigabytes(plan.availableBytes).c_str()
                                             : "memory unknown");
    }
    // Ends the line begun above, with or without the memory part.
    std::fputs("\n", stderr);
}

// The pending jobs, with progress, then what came of them.
int runPlan(SweepPlan& plan, const RatingData& data, const SweepCommand& command) {
    // Told of the jobs done earlier, so that progress need not start from nothing on a resumed
    // sweep.
    JobProgressDisplay display("vek sweep", command.quiet, plan.earlier);
    FlagTally tally;
    SweepRunOptions options;
    options.blasThreads = command.blasThreads;
    options.interrupted = interruptRequested;
    // This callback and the next hold references to locals of this function, so tally and display
    // must stay declared before the run and outlive it.
    options.onRecord = [&tally](const SweepRecord& record) { tally.add(record); };
    options.onProgress = [&display](const SweepProgress& progress) { display.show(progress); };
    const SweepRunResult result = runPlannedSweep(plan, data, options);
    // The display is closed before anything else is printed, so that messages do not mix with the
    // progress line.
    display.finish();

    const char* out = command.outPath.c_str();
    // As in sweepTaus, a failure outranks an interruption and sets the exit status. Both messages
    // count against the pending jobs, not the whole grid, because earlier rows were never
    // scheduled.
    if (!result.error.empty()) {
        std::fprintf(stderr, "vek sweep: %s\nvek sweep: %lld of %zu jobs finished and kept in %s\n",
                     result.error.c_str(), static_cast<long long>(result.finished),
                     plan.pending.size(), out);
        return kExitFailure;
    }
    if (result.interrupted) {
        std::fprintf(stderr,
                     "vek sweep: interrupted; %lld of %zu jobs finished and kept in %s; run the "
                     "same command again to go on\n",
                     static_cast<long long>(result.finished), plan.pending.size(), out);
        return kExitInterrupted;
    }
    if (!command.quiet) {
        for (const std::string& warning : tally.warnings(command.calibrate)) {
            std::fprintf(stderr, "vek: warning: %s\n", warning.c_str());
        }
        // Job time adds up the jobs' own durations, so with several at once it can exceed the
        // elapsed time: four jobs of 10 s side by side take about 10 s but 40 s of job time. The
        // row count includes earlier runs, so 5 finished now and 7 before give 12.
        std::printf("Ran %lld jobs in %s (%s of job time, %d at a time); %lld rows in %s\n",
                    static_cast<long long>(result.finished),
                    formatDuration(result.wallSeconds).c_str(),
                    formatDuration(result.jobSeconds).c_str(), result.workers,
                    static_cast<long long>(result.finished + plan.earlier), out);
    }
    return kExitOk;
}

}  // namespace

// The order of steps matters: options and paths are checked first, the lock comes before the read
// of earlier rows, and the calibration comes before the plan that depends on its taus.
int runSweepCommand(int argc, char** argv) {
    const Arguments args(argc, argv, kSweep);
    if (args.wantsHelp()) {
        std::fputs(kHelp, stdout);
        std::fputs(optionsHelp(kSweep).c_str(), stdout);
        std::fputs(kHelpTail, stdout);
        return kExitOk;
    }
    // Not const, because the calibration writes into its grid.
    SweepCommand command = parseSweepCommand(args);
    // The other axes are checked now, before anything is written.
    std::vector<GridPoint> points = commandPoints(command);
    checkOutPath(command);
    SweepPlanNames names;
    names.ratings = command.ratingsPath;
    // Declared outside the try block because the jobs run after it, and they need both the plan
    // and the ratings.
    SweepPlan plan;
    RatingData data;
    try {
        // One writer per sweep file, from before the resume read to the
        // last row: a second run (or a shard given the same file) is
        // refused now.
        SweepOutput output = lockSweepOutput(command.outPath, names);
        // The ratings come before the earlier rows because readSweepOutput needs them.
        data = readSweepRatings(command);
        readSweepOutput(&output, data, names);
        // Must precede the calibration, which may run for long and polls the same interrupt flag
        // as the jobs.
        installInterruptHandler();
        if (command.calibrate) {
            const int exit = sweepTaus(data, command.grid, calibrationPath(command),
                                       command.ratingsPath, command.requestedJobs,
                                       command.blasThreads, command.quiet, &command.grid.taus);
            // A calibration that failed or was interrupted has given no taus, so the sweep stops
            // here with its exit code and no plan is made.
            if (exit != kExitOk) {
                return exit;
            }
            // The earlier points were expanded without the calibrated taus. Planning with them
            // would ignore the calibration.
            points = commandPoints(command);
        }
        // The output is moved into the plan, which owns it from here on; plan therefore has to
        // live until the last row is written, and output must not be used again.
        plan = planSweep(std::move(output), data, command.grid, points, command.requestedJobs,
                         names);
    } catch (const SweepPlanError& error) {
        throw UsageError(error.what());
    }
    if (!command.quiet) {
        printPlan(plan, command);
    }
    // A complete sweep that is run again succeeds without starting a job.
    if (plan.pending.empty()) {
        if (!command.quiet) {
            std::printf("Nothing to run: every job is already in %s\n", command.outPath.c_str());
        }
        return kExitOk;
    }
    return runPlan(plan, data, command);
}

}  // namespace cli
}  // namespace vek
