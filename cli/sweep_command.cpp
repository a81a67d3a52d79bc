// vek sweep RATINGS --models M,... --attack-sizes S,... --fillers F,...
//                   [--seeds N] [--taus T,... | --params t,a,e,n] [--jobs N]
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
#include <vector>

#include "attack_options.h"
#include "command_line.h"
#include "commands.h"
#include "output_folder.h"
#include "output_paths.h"
#include "workflow/rating_files/data_identity.h"
#include "job_progress.h"
#include "workflow/rating_files/read_ratings.h"
#include "workflow/sweeps/job_memory.h"
#include "workflow/sweeps/sweep_csv.h"
#include "workflow/sweeps/sweep_grid.h"
#include "workflow/sweeps/sweep_runner.h"

namespace vek {
namespace cli {
namespace {

const char kHelp[] =
    "usage: vek sweep RATINGS --models M,... --attack-sizes S,... --fillers F,... --out FILE\n"
    "                 [options]\n"
    "\n"
    "Runs one detection for every combination of attack model, intent, attack\n"
    "size, filler size, tau, seed and detector: each job injects its attack into\n"
    "the ratings (as vek inject does) and runs VEK (or a peer) on the result,\n"
    "on a thread of its own, several jobs at once. Each finished job appends\n"
    "one CSV row to FILE, flushed to disk at once; rerunning the same command\n"
    "with the same FILE skips the jobs already there, so a killed sweep loses\n"
    "only the jobs that were running. Each job's seed comes from its attack, sizes and seed number\n"
    "(the same for every tau), never from the order jobs run in.\n"
    "\n"
    "  vek sweep u.data --models random,average,bandwagon \\\n"
    "      --attack-sizes 0.01,0.03,0.05,0.1 --fillers 0.03,0.05,0.1 --seeds 3 \\\n"
    "      --taus 0.1,0.2 --params 0,0,0,30 --out sweep.csv\n"
    "\n"
    "grid:\n"
    "  --models M,...        random, average, bandwagon, segment, lovehate, and\n"
    "                        each as MODEL-hidden: filler only among the most\n"
    "                        rated fifth of the items, as many ratings as a real\n"
    "                        user (careful attackers)\n"
    "  --intents I,...       push and/or nuke (default push); lovehate only nukes\n"
    "  --attack-sizes S,...  profiles as a share of the real users, each in (0, 1]\n"
    "  --fillers F,...       filler items as a share of the items, each above 0 and at\n"
    "                        most the share besides the target and popular/segment\n"
    "                        items (so below 1)\n"
    "  --seeds N             seed numbers 1..N per setting (default 3)\n"
    "  --taus T,...          taus to try; the other hyper-parameters from --params\n"
    "  --params T,A,E,N      tau, alpha, eta, num_iterations for every job; a value\n"
    "                        <= 0 keeps the default for the matrix size\n"
    "attack (as vek inject; a drawn target is drawn anew for each job):\n";

const char kHelpTail[] =
    "  --base-seed S         mixed into every job's seed (default 1)\n"
    "detection:\n"
    "  --detectors D,...     what ranks the users (default vek,popularity): vek (a\n"
    "                        job per tau, each scoring both the sum of |S| and the\n"
    "                        residual score) and the peers rdma, degsim,\n"
    "                        pca-varselect and popularity (one job per attack and\n"
    "                        seed, on the same attacked ratings; no tau).\n"
    "                        popularity reads no rating value: where it ranks the\n"
    "                        attackers high, the attack leaks through which items\n"
    "                        it rates, and any detector may find it for that reason\n"
    "  --k K                 k of precision@k (default: the number of attackers)\n"
    "  --fast                the Gram-matrix route of the low-rank step\n"
    "  --threads N           BLAS threads of the --fast route while the jobs run\n"
    "                        (default 1, so that jobs side by side do not share\n"
    "                        cores; with --jobs 1 and N cores, one job at a time\n"
    "                        uses them all)\n"
    "running:\n"
    "  --out FILE            the CSV to append to (required); a file that is not\n"
    "                        a sweep's, or holds rows of other settings, is refused\n"
    "  --jobs N              jobs at once (default: every core it may use), never\n"
    "                        more than the available memory holds, by each job's\n"
    "                        size (which grows with users x items)\n"
    "  --shard I/N           run only the I-th of N slices of the grid (every N-th\n"
    "                        job); the N shards' files concatenate into the whole\n"
    "  --layout L            auto (default), tab, dat or csv\n"
    "  --quiet               no progress, only errors\n"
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

std::string gigabytes(int64_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return buffer;
}

// The grid from the options; the ratings are needed only to check it.
SweepGrid gridFromArguments(const Arguments& args) {
    SweepGrid grid;
    for (const char* required : {"models", "attack-sizes", "fillers"}) {
        if (!args.has(required)) {
            throw UsageError(std::string("--") + required + " is required (see vek sweep --help)");
        }
    }
    parseModelList("models", args.value("models"), &grid.models, &grid.hiddenModels);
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
    grid.seeds = positiveCount(args, "seeds", "3");
    if (args.has("taus")) {
        grid.taus = parseDoubleList("taus", args.value("taus"));
    }
    grid.params = parseParamsOption(args);
    grid.detectors = nonEmptyList("detectors", args.value("detectors", "vek,popularity"));
    readAttackOptions(args, &grid.attack);
    if (args.has("k")) {
        grid.k = positiveCount(args, "k", "1");
    }
    grid.fast = args.has("fast");
    if (args.has("base-seed")) {
        const int64_t seed = parseInteger("base-seed", args.value("base-seed"));
        if (seed < 0) {
            throw UsageError("--base-seed must be 0 or more");
        }
        grid.baseSeed = static_cast<uint64_t>(seed);
    }
    return grid;
}

bool fileExists(const std::string& path, bool* isFolder) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            throw UsageError("--out " + path + ": " + std::strerror(errno));
        }
        return false;
    }
    *isFolder = S_ISDIR(info.st_mode);
    return true;
}

}  // namespace

int runSweepCommand(int argc, char** argv) {
    std::vector<std::string> valueOptions = {"models", "intents", "attack-sizes", "fillers",
                                             "seeds", "taus", "params", "base-seed", "k",
                                             "jobs", "shard", "out", "layout", "threads",
                                             "detectors"};
    valueOptions.insert(valueOptions.end(), attackOptionNames().begin(),
                        attackOptionNames().end());
    const Arguments args(argc, argv, valueOptions, {"fast", "quiet"});
    if (args.wantsHelp()) {
        std::fputs(kHelp, stdout);
        std::fputs(kAttackOptionsHelp, stdout);
        std::fputs(kHelpTail, stdout);
        return kExitOk;
    }
    if (args.positional().size() != 1) {
        throw UsageError("expects one rating file (see vek sweep --help)");
    }
    if (!args.has("out")) {
        throw UsageError("--out FILE is required: the CSV the rows are appended to");
    }
    const std::string outPath = args.value("out");
    SweepGrid grid = gridFromArguments(args);
    Shard shard;
    if (args.has("shard")) {
        try {
            shard = parseShard(args.value("shard"));
        } catch (const std::invalid_argument& error) {
            throw UsageError(std::string("--shard: ") + error.what());
        }
    }
    const int32_t requestedJobs = args.has("jobs") ? positiveCount(args, "jobs", "1") : 0;
    const int32_t blasThreads = args.has("threads") ? positiveCount(args, "threads", "1") : 1;
    RatingLayout layout = RatingLayout::Auto;
    if (args.has("layout") && !parseLayoutName(args.value("layout"), &layout)) {
        throw UsageError("--layout must be auto, tab, dat or csv, not '" + args.value("layout") +
                         "'");
    }
    const bool quiet = args.has("quiet");

    std::vector<GridPoint> points;
    try {
        points = shardPoints(gridPoints(grid), shard);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }

    // Everything is checked before the first byte goes to --out.
    bool outIsFolder = false;
    const bool outExists = fileExists(outPath, &outIsFolder);
    if (outIsFolder) {
        throw UsageError("--out " + outPath + " is a folder, not a file");
    }
    checkOutputsApart({{args.positional()[0], "RATINGS"}}, {{outPath, "--out"}});
    // One writer per sweep file, from before the resume read to the last
    // row: a second run (or a shard given the same file) is refused now.
    const OutputFileLock lock(outPath, "--out");
    RatingData data;
    try {
        data = readRatingFile(args.positional()[0], layout);
        checkGridAttacks(data, grid);
    } catch (const InputFileError& error) {
        throw UsageError(error.what());
    } catch (const AttackError& error) {
        throw UsageError(error.what());
    }
    SweepFile existing;
    if (outExists || pathExists(outPath)) {  // the lock made it when missing
        try {
            existing = readSweepFile(outPath);
        } catch (const SweepFileError& error) {
            throw UsageError(std::string(error.what()) +
                             "; give --out a new file or an earlier run's sweep file");
        }
    }
    if (existing.earlierColumns) {
        throw UsageError("--out " + outPath + " was written by an older vek, without the "
                         "detector columns: vek report still reads it, but new rows cannot be "
                         "added to it; give --out a new file");
    }
    // Rows record the ratings they ran on: a resume on other ratings (or
    // on rows too old to tell) would mix two data sets in one file.
    grid.dataIdentity = dataIdentity(data);
    for (const SweepRecord& record : existing.records) {
        const size_t at = record.settings.rfind(";data=");
        if (at == std::string::npos) {
            throw UsageError("--out " + outPath + " holds rows that do not record the ratings "
                             "they ran on (written by an older vek), so they cannot be resumed "
                             "on " + args.positional()[0] + "; give --out a new file");
        }
        const std::string theirs = record.settings.substr(at + 6);
        if (theirs != grid.dataIdentity) {
            throw UsageError("--out " + outPath + " holds rows of other ratings (data " + theirs +
                             "; " + args.positional()[0] + " is " + grid.dataIdentity +
                             "); give --out another file");
        }
    }
    std::vector<GridPoint> pending;
    try {
        pending = pendingPoints(points, existing, gridSettings(grid), "--out " + outPath);
    } catch (const SweepFileError& error) {
        throw UsageError(std::string(error.what()) + "; give --out another file");
    }
    const int64_t earlier = static_cast<int64_t>(points.size() - pending.size());

    int64_t largestJob = 0;
    for (const GridPoint& point : pending) {
        largestJob = std::max(largestJob, estimatedJobBytes(attackedUsers(data.users(),
                                                                          point.attackSize),
                                                            data.items()));
    }
    const int64_t available = availableMemoryBytes();
    const int64_t budget = sweepMemoryBudget(available);
    const int32_t workers = sweepWorkerCount(requestedJobs, largestJob, budget,
                                             static_cast<int64_t>(pending.size()));

    std::unique_ptr<SweepCsvWriter> writer;
    try {
        writer = std::make_unique<SweepCsvWriter>(outPath, existing.completeBytes);
    } catch (const std::runtime_error& error) {
        throw UsageError(std::string("--out ") + error.what());
    }
    if (!quiet) {
        if (existing.tornLastLine) {
            std::fprintf(stderr, "vek sweep: %s: dropped a last row cut short; its job runs "
                                 "again\n", outPath.c_str());
        }
        std::fprintf(stderr, "vek sweep: %zu jobs%s, %lld done earlier, %zu to run, %d at a time",
                     points.size(),
                     shard.count > 1 ? (" in shard " + std::to_string(shard.index) + "/" +
                                        std::to_string(shard.count)).c_str()
                                     : "",
                     static_cast<long long>(earlier), pending.size(), workers);
        if (!pending.empty()) {
            std::fprintf(stderr, " (each up to ~%s; %s available)", gigabytes(largestJob).c_str(),
                         available > 0 ? gigabytes(available).c_str() : "memory unknown");
        }
        std::fputs("\n", stderr);
    }
    if (pending.empty()) {
        if (!quiet) {
            std::printf("Nothing to run: every job is already in %s\n", outPath.c_str());
        }
        return kExitOk;
    }

    installInterruptHandler();
    JobProgressDisplay display("vek sweep", quiet, earlier);
    SweepRunOptions options;
    options.workers = workers;
    options.memoryBudget = budget;
    options.blasThreads = blasThreads;
    options.interrupted = interruptRequested;
    options.onRecord = [&writer](const SweepRecord& record) { writer->append(record); };
    options.onProgress = [&display](const SweepProgress& progress) { display.show(progress); };
    const SweepRunResult result = runSweep(data, grid, pending, options);
    display.finish();

    if (!result.error.empty()) {
        std::fprintf(stderr, "vek sweep: %s\nvek sweep: %lld of %zu jobs finished and kept in %s\n",
                     result.error.c_str(), static_cast<long long>(result.finished),
                     pending.size(), outPath.c_str());
        return kExitFailure;
    }
    if (result.interrupted) {
        std::fprintf(stderr,
                     "vek sweep: interrupted; %lld of %zu jobs finished and kept in %s; run the "
                     "same command again to go on\n",
                     static_cast<long long>(result.finished), pending.size(), outPath.c_str());
        return kExitInterrupted;
    }
    if (!quiet) {
        std::printf("Ran %lld jobs in %s (%s of job time, %d at a time); %lld rows in %s\n",
                    static_cast<long long>(result.finished),
                    formatDuration(result.wallSeconds).c_str(),
                    formatDuration(result.jobSeconds).c_str(), result.workers,
                    static_cast<long long>(result.finished + earlier), outPath.c_str());
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
