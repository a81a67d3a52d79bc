// vek detect RATINGS [--tau auto|size|T] [--labels FILE] [--params t,a,e,n]
//                    [--top K] [--k K] [--out DIR] [--layout L] [--exact]
//                    [--contamination auto|SHARE] [--verbose] [--quiet]
//                    [calibration options]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hosts/embedded/blas_threads.h"
#include "attack_options.h"
#include "calibration_run.h"
#include "command_line.h"
#include "commands.h"
#include "output_folder.h"
#include "published_set.h"
#include "output_paths.h"
#include "workflow/common/json_text.h"
#include "workflow/detection/detect_suspects.h"
#include "workflow/sweeps/job_memory.h"
#include "workflow/rating_files/data_identity.h"
#include "workflow/records/run_record.h"
#include "workflow/rating_files/labels_file.h"
#include "workflow/rating_files/read_ratings.h"
#include "workflow/rating_files/number_text.h"
#include "workflow/scores/attacker_count.h"

namespace vek {
namespace cli {
namespace {

// The page before and after its options, which come from the option table.
// --help shows the usage, the examples and the common options; --help-all
// the whole page.
const char kHelpUsage[] =
    "usage: vek detect RATINGS [options]\n"
    "Example: vek detect u.data\n"
    "         (chooses tau for these ratings first, then ranks the users)\n"
    "\n";

const char kHelpExamples[] =
    "  vek detect u.data --labels attackers.txt --top 20\n"
    "  vek detect u.data --tau 0.12               (no calibration: that tau)\n"
    "  vek detect u.data --detector rdma --labels attackers.txt   (a peer)\n"
    "\n";

const char kHelpShortTail[] =
    "\n"
    "vek detect --help-all: every option (the route, the score, the calibration's\n"
    "probes and their targets), the files written, how tau is chosen and the\n"
    "exit status.\n";

const char kHelp[] =
    "Reads a rating file, runs VEK on its rating matrix and ranks the users by\n"
    "suspicion (--score: the sum of |S| over their ratings, or their distance\n"
    "from the taste the users share; ties: more flagged ratings first, then the\n"
    "users in id order). Rows and columns are the user and item\n"
    "ids in ascending order (numeric when every id is an integer); every output\n"
    "speaks in the file's own ids.\n"
    "\n";

const char kHelpRatings[] =
    "RATINGS  a rating file: 'user item rating [timestamp]' separated by tabs or\n"
    "         spaces (u.data), 'user::item::rating::timestamp' (ratings.dat), or\n"
    "         comma-separated with or without a header (ratings.csv). Ratings are\n"
    "         numbers > 0 (half stars allowed); extra columns are ignored.\n"
    "\n";

const char kHelpTail[] =
    "\n"
    "writes DIR/suspects.csv (user,score,flagged_ratings,rank,flagged; every\n"
    "user, in rank order; flagged 1 for the users taken as attackers, see\n"
    "--contamination), DIR/flagged_ratings.csv (user,item,rating,s; the ratings S\n"
    "flags, by user rank then item), DIR/suspect_items.csv\n"
    "(rank,item,direction,score,flagged_ratings,raters: every item S touches,\n"
    "ranked by how far the suspects' ratings at one extreme stand above those of\n"
    "items with as many raters; direction push or nuke), DIR/console.txt (the\n"
    "module's console lines), DIR/run.json (the run's record: tau and the\n"
    "other hyper-parameters, route, score, input and its identity, version,\n"
    "command line, times and threads), with --labels DIR/metrics.json (with\n"
    "\"attack_items\": the items every labelled attacker rates at one extreme,\n"
    "and their ranks among the suspect items; \"run\": the hyper-parameters,\n"
    "route, score, input and its identity, version, command line, times and\n"
    "threads of the run), and with --tau auto the\n"
    "calibration's DIR/calibration.csv, .json and .svg (see vek calibrate\n"
    "--help). The files are published as one set once the run is complete:\n"
    "then DIR holds exactly this run's result files (those of an earlier run\n"
    "that this one does not write, such as a metrics.json, are removed; other\n"
    "files are left alone), and an interrupted or failed run leaves the\n"
    "earlier set as it was; a run killed while it publishes (kill -9) is\n"
    "finished by the next run into DIR. One run at a time per folder: a\n"
    "second is refused.\n"
    "\n"
    "Standard output shows the summary: the matrix, the hyper-parameters, the\n"
    "chosen tau and its band, the top suspects and, with labels, the metrics.\n"
    "On a terminal, standard error shows the calibration's jobs, then the\n"
    "iteration, the elapsed time and an estimate of the time left. Ctrl-C stops\n"
    "at the next iteration and writes nothing of the detection (exit 130); a\n"
    "calibration keeps its finished jobs (in DIR/.calibration.csv.partial),\n"
    "and the same command goes on from them. Exit status: 0 success, 1 other\n"
    "failure, 2 bad usage or input (nothing written), 130 interrupted.\n"
    "\n";

// Suspect items shown in the summary.
constexpr size_t kSummaryItems = 5;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The module's lines kept for console.txt (and streamed to standard output
// with --verbose), the progress line to standard error, and Ctrl-C checked
// at each iteration.
class CommandConsole : public DetectionConsole {
public:
    CommandConsole(bool quiet, bool verbose, int32_t iterations)
        : quiet_(quiet), verbose_(verbose && !quiet), progress_(!quiet && stderrIsTerminal()),
          iterations_(iterations), start_(now()) {}

    void print(const std::string& text) override {
        transcript_ += text;
        if (!verbose_) {
            return;
        }
        clearProgress();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        drawProgress();
    }

    void flush() override {
        if (interruptRequested()) {
            throw DetectionInterrupted();
        }
        ++started_;
        drawProgress();
        logProgress();
    }

    void finish() {
        clearProgress();
        progress_ = false;
    }

    const std::string& transcript() const {
        return transcript_;
    }

private:
    void clearProgress() {
        if (progress_ && shown_) {
            std::fputs("\r\033[K", stderr);
            shown_ = false;
        }
    }

    std::string progressText() const {
        const double elapsed = now() - start_;
        const int32_t done = started_ - 1;
        const double left = done > 0 ? elapsed / done * (iterations_ - done) : -1.0;
        return "iteration " + std::to_string(started_) + "/" + std::to_string(iterations_) +
               "  elapsed " + formatDuration(elapsed) + "  left " +
               (done > 0 ? "~" + formatDuration(left) : std::string("?"));
    }

    void drawProgress() {
        if (!progress_ || started_ == 0) {
            return;
        }
        std::fprintf(stderr, "\r\033[K%s", progressText().c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    // Off a terminal (a log), a line when the run has been silent for
    // logSilence(): a detection of a large file takes minutes.
    void logProgress() {
        if (quiet_ || progress_ || started_ == 0) {
            return;
        }
        const double at = now();
        if (at - lastLog_ < logSilence()) {
            return;
        }
        lastLog_ = at;
        std::fprintf(stderr, "vek detect: %s\n", progressText().c_str());
        std::fflush(stderr);
    }

    bool quiet_;
    bool verbose_;
    bool progress_;
    bool shown_ = false;
    std::string transcript_;
    int32_t iterations_;
    int32_t started_ = 0;
    double start_;
    double lastLog_ = start_;
};

// The users taken as attackers, as --contamination says, and with labels
// how they fare.
struct Attackers {
    double share = std::numeric_limits<double>::quiet_NaN();  // NaN: auto
    AttackerCount count;
    std::vector<char> flags;  // one per row
    FlaggedUsers withMetrics(const Labels& labels) const {
        FlaggedUsers out;
        out.share = share;
        out.count = count.count;
        out.threshold = count.threshold;
        out.basis = count.basis;
        std::vector<char> isAttacker(flags.size(), 0);
        for (int32_t row : labels.attackers) isAttacker[static_cast<size_t>(row)] = 1;
        out.metrics = flaggedUserMetrics(flags, isAttacker);
        return out;
    }
};

Attackers attackersOf(const SuspectReport& report, double share) {
    Attackers out;
    out.share = share;
    out.count = std::isnan(share) ? estimateAttackerCount(report.scores.score)
                                  : attackersAtShare(report.scores.score, share);
    out.flags = attackerFlags(report.scores.score, out.count);
    return out;
}

std::string suspectsCsv(const RatingData& data, const SuspectReport& report,
                        const Attackers& attackers) {
    std::string text = "user,score,flagged_ratings,rank,flagged\n";
    for (int32_t row : report.scores.ranking) {
        const size_t i = static_cast<size_t>(row);
        text += csvField(data.userIds[i]) + "," + shortestNumber(report.scores.score[i]) + "," +
                std::to_string(report.scores.flagged[i]) + "," +
                std::to_string(report.scores.rank[i]) + "," + (attackers.flags[i] ? "1" : "0") +
                "\n";
    }
    return text;
}

std::string flaggedCsv(const RatingData& data, const SuspectReport& report) {
    std::string text = "user,item,rating,s\n";
    for (const FlaggedRating& rating : report.flagged) {
        text += csvField(data.userIds[static_cast<size_t>(rating.user)]) + "," +
                csvField(data.itemIds[static_cast<size_t>(rating.item)]) + "," +
                shortestNumber(rating.rating) + "," + shortestNumber(rating.s) + "\n";
    }
    return text;
}

std::string suspectItemsCsv(const RatingData& data, const SuspectReport& report) {
    const SuspectItems& items = report.suspectItems;
    std::string text = "rank,item,direction,score,flagged_ratings,raters\n";
    for (int32_t column : items.ranking) {
        const size_t j = static_cast<size_t>(column);
        text += std::to_string(items.rank[j]) + "," + csvField(data.itemIds[j]) + "," +
                itemDirectionName(items.direction[j]) + "," + shortestNumber(items.score[j]) +
                "," + std::to_string(items.flagged[j]) + "," + std::to_string(items.raters[j]) +
                "\n";
    }
    return text;
}

// The labelled attack items and their places in the item ranking, as one
// more key of metrics.json (a rank of null: S touched none of its raters).
std::string withAttackItems(const std::string& object, const RatingData& data,
                            const SuspectReport& report) {
    return editJsonObject(object, "metrics.json", [&](Json& metrics) {
        Json items = Json::array();
        int32_t best = 0;
        for (const AttackItem& item : report.attackItems) {
            const int32_t rank = report.suspectItems.rank[static_cast<size_t>(item.item)];
            if (rank > 0 && (best == 0 || rank < best)) best = rank;
            Json entry;
            entry["item"] = data.itemIds[static_cast<size_t>(item.item)];
            entry["direction"] = itemDirectionName(item.direction);
            entry["rank"] = rank > 0 ? Json(rank) : Json();
            items.push_back(entry);
        }
        metrics["attack_items"] = items;
        metrics["attack_item_best_rank"] = best > 0 ? Json(best) : Json();
        metrics["ranked_items"] = report.suspectItems.ranking.size();
    });
}

void printSuspectItems(const RatingData& data, const SuspectReport& report) {
    const SuspectItems& items = report.suspectItems;
    const size_t shown = std::min<size_t>(kSummaryItems, items.ranking.size());
    std::printf("Top %zu suspect items (rank item direction score flagged_ratings raters):\n",
                shown);
    for (size_t r = 0; r < shown; ++r) {
        const size_t j = static_cast<size_t>(items.ranking[r]);
        std::printf("  %4zu  %-16s %-4s %10.4g %6d %6d\n", r + 1, data.itemIds[j].c_str(),
                    itemDirectionName(items.direction[j]), items.score[j], items.flagged[j],
                    items.raters[j]);
    }
    if (!report.hasLabels) {
        return;
    }
    if (report.attackItems.empty()) {
        std::printf("Attack items in the labels: none (no item that every attacker rates at one "
                    "extreme)\n");
        return;
    }
    std::printf("Attack items in the labels (every attacker rates them at one extreme), of %zu "
                "ranked:\n",
                items.ranking.size());
    for (const AttackItem& item : report.attackItems) {
        const size_t j = static_cast<size_t>(item.item);
        const std::string rank = items.rank[j] > 0 ? std::to_string(items.rank[j]) : "unranked";
        std::printf("  %-16s %-4s rank %s%s\n", data.itemIds[j].c_str(),
                    itemDirectionName(item.direction), rank.c_str(),
                    items.rank[j] > 0 && items.direction[j] != item.direction
                        ? " (ranked with the other direction)"
                        : "");
    }
}

void printSummary(const RatingData& data, const SuspectReport& report, bool fast, int32_t top,
                  const std::string& folder, const CalibrationResult* calibration,
                  const std::string& calibrationChart, const char* tauSource,
                  const Attackers& attackers, const FlaggedUsers* flagged) {
    const HyperParameters& p = report.hyperParameters;
    const bool peer = report.detector != "vek";
    std::printf("Ratings: %s, %d users x %d items, %zu ratings (layout %s)\n",
                data.path.c_str(), report.users, report.items, data.ratings.size(),
                layoutName(data.format.layout));
    if (!peer) {
        std::printf("Hyper-parameters: tau=%.4g (%s), alpha=%.4g, eta=%.4g, num_iterations=%g; "
                    "%s\n",
                    p.tau, tauSource, p.alpha, p.eta, p.num_iterations,
                    fast ? "fast route (Gram matrix)" : "exact route (the module's own)");
    }
    if (calibration != nullptr) {
        std::printf("Tau chosen by calibration: %s\n", calibrationSummary(*calibration).c_str());
    }
    if (peer) {
        std::printf("Users ranked by: the peer detector %s (no VEK call)\n",
                    report.detector.c_str());
    } else if (report.score == UserScore::Residual) {
        std::printf("Users ranked by: residual, the mean squared distance of their ratings "
                    "from the shared taste (%d leading directions of X)\n", report.tasteRank);
    } else {
        std::printf("Users ranked by: sum of |S| over their ratings\n");
    }
    const size_t shown = std::min(static_cast<size_t>(top < 0 ? 0 : top),
                                  report.scores.ranking.size());
    std::printf("Top %zu suspects (rank user score flagged_ratings):\n", shown);
    for (size_t r = 0; r < shown; ++r) {
        const size_t i = static_cast<size_t>(report.scores.ranking[r]);
        std::printf("  %4zu  %-16s %10.4g %6d\n", r + 1, data.userIds[i].c_str(),
                    report.scores.score[i], report.scores.flagged[i]);
    }
    std::printf("Attackers: %d flagged (contamination %s: %s)\n", attackers.count.count,
                std::isnan(attackers.share) ? "auto" : shortestNumber(attackers.share).c_str(),
                attackers.count.basis.c_str());
    if (report.hasLabels) {
        const DetectionMetrics& m = report.metrics;
        std::printf("Metrics against %d true attackers of %d users:\n", m.attackers, m.users);
        // The ranking first: when S flags every user, the module's per-user
        // figures say only that, and the ranking is what tells attackers apart.
        std::printf("  ranking by score: precision@%d %.3f  recall@%d %.3f  AUC %.3f\n",
                    m.atK.kUsed, m.atK.precision, m.atK.kUsed, m.atK.recall, m.auc);
        if (!peer) {
            std::printf("  the module's flags (users with any rating in S): precision %.3f  "
                        "recall %.3f  F1 %.3f\n",
                        m.module.precision, m.module.recall, m.module.f1);
            std::printf("  per rating (ratings in S): precision %.3f  recall %.3f  F1 %.3f\n",
                        m.perRating.precision, m.perRating.recall, m.perRating.f1);
        }
        if (flagged != nullptr) {
            std::printf("  the %d flagged as attackers: precision %.3f  recall %.3f  F1 %.3f\n",
                        flagged->count, flagged->metrics.precision, flagged->metrics.recall,
                        flagged->metrics.f1);
        }
    }
    if (peer) {
        std::printf("Wrote %s/suspects.csv, run.json%s\n", folder.c_str(),
                    report.hasLabels ? ", metrics.json" : "");
        return;
    }
    printSuspectItems(data, report);
    std::printf("Flagged ratings: %zu\n", report.flagged.size());
    std::string calibrationFiles;
    if (calibration != nullptr) {
        calibrationFiles = ", calibration.csv, calibration.json";
        if (!calibrationChart.empty()) {
            calibrationFiles += ", " + calibrationChart;
        }
    }
    std::printf("Wrote %s/suspects.csv, flagged_ratings.csv, suspect_items.csv, console.txt, "
                "run.json%s%s\n",
                folder.c_str(),
                report.hasLabels ? ", metrics.json" : "", calibrationFiles.c_str());
}

}  // namespace

int runDetectCommand(int argc, char** argv) {
    RunRecord record = commandRunRecord(argc, argv);
    const Arguments args(argc, argv, kDetect);
    if (args.wantsHelp() && !args.wantsEveryOption()) {
        std::fputs(kHelpUsage, stdout);
        std::fputs(kHelpExamples, stdout);
        std::fputs(optionsHelp(kDetect, false).c_str(), stdout);
        std::fputs(kHelpShortTail, stdout);
        return kExitOk;
    }
    if (args.wantsHelp()) {
        std::fputs(kHelpUsage, stdout);
        std::fputs(kHelp, stdout);
        std::fputs(kHelpExamples, stdout);
        std::fputs(kHelpRatings, stdout);
        std::fputs(optionsHelp(kDetect).c_str(), stdout);
        std::fputs(kHelpTail, stdout);
        std::fputs(kCalibrationNotes, stdout);
        return kExitOk;
    }
    if (args.positional().size() != 1) {
        throw UsageError("expects one rating file (see vek detect --help)");
    }
    const std::string detectorName = args.value("detector", "vek");
    PeerDetector peer = PeerDetector::Rdma;
    const bool usePeer = detectorName != "vek" && detectorName != "VEK";
    if (usePeer) {
        if (!parsePeerDetector(detectorName, &peer)) {
            throw UsageError("--detector must be vek, rdma, degsim, pca-varselect or popularity, "
                             "not '" + detectorName + "'");
        }
        std::vector<std::string> moduleOptions = {"tau",     "params", "fast",
                                                  "exact",   "threads", "score"};
        moduleOptions.insert(moduleOptions.end(), calibrationValueOptions().begin(),
                             calibrationValueOptions().end());
        for (const std::string& name : moduleOptions) {
            if (args.has(name)) {
                throw UsageError("--" + name + " sets VEK, which --detector " + detectorName +
                                 " does not call");
            }
        }
    }
    DetectOptions options;
    options.params = parseParamsOption(args);
    if (args.has("fast") && args.has("exact")) {
        throw UsageError("--fast and --exact choose opposite routes: give one");
    }
    // The fast route agrees with the module's own to about 1e-14 and is
    // several times faster; --exact is for matching the module bit for bit.
    options.fast = !args.has("exact");
    // Without --tau the calibration chooses it: the size default leaves S
    // empty on many real rating files, and a detection that finds nothing
    // is a poor default. --params with a tau counts as giving one.
    const std::string tauText = valueOrDefault(args, "tau");
    const bool paramsTau = !args.has("tau") && options.params.size() == 4 && options.params[0] > 0;
    const bool autoTau = tauText == "auto" && !paramsTau && !usePeer;
    const bool sizeTau = tauText == "size";
    if (!autoTau && !sizeTau && !paramsTau && !usePeer) {
        const double tau = checkedOption(args, "tau", tauText).number;
        options.params.resize(4, 0.0);
        options.params[0] = tau;
    }
    if (sizeTau && options.params.size() == 4) {
        options.params[0] = 0.0;
    }
    const char* tauSource = autoTau    ? "calibrated"
                            : sizeTau  ? "the module's size default, 10/sqrt(users)"
                                       : "given";
    const std::vector<UserScore> scores = scoreChoices(args);
    options.score = scores.size() == 1 ? scores[0] : UserScore::Sum;
    CalibrationSpec calibration;
    const ChartFormat chartFormat = chartFormatOption(args);
    if (autoTau) {
        calibration = calibrationSpecFromArguments(args);
        calibration.params = options.params;
        calibration.fast = options.fast;
        calibration.scores = scores;
    } else {
        for (const std::string& name : calibrationValueOptions()) {
            if (args.has(name)) {
                throw UsageError("--" + name + " is a calibration option: it needs --tau auto " +
                                 std::string(paramsTau ? "(--params sets tau here; with --tau "
                                                         "auto it is the middle of the search)"
                                                       : "(the default)"));
            }
        }
    }
    const int32_t jobs = args.has("jobs") ? checkedCount(args, "jobs") : 0;
    const int32_t blasThreads = args.has("threads") ? checkedCount(args, "threads") : 0;
    const int64_t top = checkedOption(args, "top", valueOrDefault(args, "top")).integer;
    if (args.has("k")) {
        const int64_t k = parseInteger("k", args.value("k"));
        if (k < 1) {
            throw UsageError("--k must be a whole number of at least 1");
        }
        if (k > 2147483647) {
            throw UsageError("--k is too large: at most 2147483647");
        }
        options.k = static_cast<int32_t>(k);
    }
    double share = std::numeric_limits<double>::quiet_NaN();
    const OptionValue contamination =
        checkedOption(args, "contamination", valueOrDefault(args, "contamination"));
    if (contamination.word.empty()) {
        share = contamination.number;
    }
    RatingLayout layout = RatingLayout::Auto;
    if (args.has("layout") && !parseLayoutName(args.value("layout"), &layout)) {
        throw UsageError("--layout must be auto, tab, dat or csv, not '" + args.value("layout") +
                         "'");
    }
    const bool quiet = args.has("quiet");
    const bool verbose = args.has("verbose");
    const std::string outFolder = args.value("out");
    if (!outFolder.empty()) {
        checkOutputFolder(outFolder);
    }
    // A folder that cannot be made or written, or outputs onto an input,
    // are found before the ratings are read and the module runs.
    PreparedFolder prepared(outFolder.empty() ? "." : outFolder);
    std::unique_ptr<FolderLock> lock;
    if (!outFolder.empty()) {
        std::vector<NamedPath> inputs = {{args.positional()[0], "RATINGS"}};
        if (args.has("labels")) inputs.push_back({args.value("labels"), "--labels"});
        std::vector<std::string> names = resultFileNames();
        names.push_back(kCalibrationJournal);
        checkOutputsApart(inputs, folderFiles(outFolder, names));
        // One run per folder: a second is refused before any work.
        lock = std::make_unique<FolderLock>(outFolder);
    }

    installInterruptHandler();
    RatingData data;
    Labels labels;
    try {
        data = readRatingFile(args.positional()[0], layout);
        if (args.has("labels")) {
            labels = readLabelsFile(args.value("labels"), data);
        }
        if (autoTau) {
            checkCalibration(data, calibration);
        }
    } catch (const InputFileError& error) {
        throw UsageError(error.what());
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
    if (!autoTau && !usePeer) {
        try {
            checkTauFits(adoptedHyperParameters(data.users(), data.items(), options.params));
        } catch (const std::invalid_argument& error) {
            throw UsageError((paramsTau ? "--params " + args.value("params") + ": "
                                        : std::string("--")) +
                             error.what());
        }
    }
    record.inputPath = args.positional()[0];
    record.dataIdentity = dataIdentity(data);
    // Unless told (--threads, OPENBLAS_NUM_THREADS), the final detection
    // takes the threads its size can use: a small matrix one.
    const int32_t finalThreads =
        finalDetectionThreads(blasThreads, data.users(), data.items(), availableCores());
    record.threads = finalThreads;

    // The calibration sees the ratings only: labels are for the final
    // metrics alone.
    std::string folder;
    std::unique_ptr<FileSet> set;
    const auto openFolder = [&] {
        folder = outFolder.empty() ? makeNewRunFolder("vek-detect") : outFolder;
        makeFolder(folder);
        prepared.keep();
        if (!lock) {
            lock = std::make_unique<FolderLock>(folder);
        }
        set = std::make_unique<FileSet>(folder);
    };
    if (usePeer) {
        SuspectReport report;
        try {
            report = detectWithPeer(data, args.has("labels") ? &labels : nullptr, peer, options.k);
        } catch (const InputFileError& error) {
            throw UsageError(error.what());
        }
        openFolder();
        const Attackers attackers = attackersOf(report, share);
        FlaggedUsers flagged;
        if (report.hasLabels) flagged = attackers.withMetrics(labels);
        set->add("suspects.csv", suspectsCsv(data, report, attackers));
        // No VEK call: no hyper-parameter, no route.
        const double none = std::numeric_limits<double>::quiet_NaN();
        record.tau = record.alpha = record.eta = record.numIterations = none;
        record.route = "none";
        record.tauSource = "none";
        record.detector = report.detector;
        record.score = report.detector;
        record.ended = utcTimestamp();
        set->add("run.json", withRunRecord("{}", record) + "\n");
        if (report.hasLabels) {
            set->add("metrics.json",
                     withRunRecord(metricsJson(report.metrics, flagged), record) + "\n");
        }
        set->publish(resultFileNames());
        if (!quiet) {
            printSummary(data, report, false, static_cast<int32_t>(top), folder, nullptr, "",
                         "", attackers, report.hasLabels ? &flagged : nullptr);
        }
        return kExitOk;
    }
    CalibrationRun calibrated;
    if (autoTau) {
        openFolder();
        calibrated = runCalibration(data, calibration, jobs, 1, quiet, folder, *set, record,
                                    chartFormat, EarlierRows::ReplaceOther);
        if (calibrated.exitCode != kExitOk) {
            return calibrated.exitCode;
        }
        if (!quiet) {
            std::fprintf(stderr, "vek detect: calibrated %s\n",
                         calibrationSummary(calibrated.result).c_str());
        }
        options.params.resize(4, 0.0);
        options.params[0] = calibrated.result.tau;
        options.score = calibrated.result.score;
    }

    const HyperParameters adopted =
        adoptedHyperParameters(data.users(), data.items(), moduleParams(options));
    CommandConsole console(quiet, verbose, iterationCountOf(adopted.num_iterations));
    SuspectReport report;
    try {
        const vekblas::ScopedThreads threads(finalThreads);
        report = detectSuspects(data, args.has("labels") ? &labels : nullptr, options, console);
    } catch (const DetectionInterrupted&) {
        console.finish();
        if (!quiet) {
            std::fputs(autoTau ? "vek detect: interrupted; the folder holds its earlier files, and "
                                 "the calibration's rows are kept for the same command to go on\n"
                               : "vek detect: interrupted; nothing written\n",
                       stderr);
        }
        return kExitInterrupted;
    } catch (const DetectionError& error) {
        console.finish();
        // A divergence writes no ranking: it is a failed run, not a result.
        const bool failed = error.identifier() == "VEK:outOfMemory" ||
                            error.identifier() == kDivergedIdentifier;
        std::fprintf(stderr, "vek detect: %s (%s)\n", error.what(), error.identifier().c_str());
        return failed ? kExitFailure : kExitBadInput;
    } catch (const InputFileError& error) {
        console.finish();
        throw UsageError(error.what());
    }
    console.finish();
    if (!quiet) {
        const std::string warning =
            flagWarning(countFlaggedUsers(report.scores.flagged), report.users,
                        report.hyperParameters.tau, report.score, !autoTau);
        if (!warning.empty()) {
            std::fprintf(stderr, "vek: warning: %s\n", warning.c_str());
        }
    }

    if (folder.empty()) {
        openFolder();
    }
    const Attackers attackers = attackersOf(report, share);
    FlaggedUsers flagged;
    if (report.hasLabels) flagged = attackers.withMetrics(labels);
    set->add("console.txt", console.transcript());
    set->add("suspects.csv", suspectsCsv(data, report, attackers));
    set->add("flagged_ratings.csv", flaggedCsv(data, report));
    set->add("suspect_items.csv", suspectItemsCsv(data, report));
    // Every folder records its run, labels or not.
    const HyperParameters& p = report.hyperParameters;
    record.tau = p.tau;
    record.alpha = p.alpha;
    record.eta = p.eta;
    record.numIterations = p.num_iterations;
    record.tauSource = autoTau ? "calibrated" : sizeTau ? "size" : "given";
    record.route = options.fast ? "fast" : "exact";
    record.detector = "vek";
    record.score = userScoreName(report.score);
    record.jobs = 0;
    record.ended = utcTimestamp();
    set->add("run.json", withRunRecord("{}", record) + "\n");
    if (report.hasLabels) {
        set->add("metrics.json",
                 withRunRecord(withAttackItems(metricsJson(report.metrics, flagged), data, report),
                               record) +
                     "\n");
    }
    // The folder now holds this run's files alone: an earlier run's
    // metrics.json or calibration files that this run did not make go.
    set->publish(resultFileNames());
    if (!quiet) {
        printSummary(data, report, options.fast, static_cast<int32_t>(top), folder,
                     autoTau ? &calibrated.result : nullptr, calibrated.chartFile, tauSource,
                     attackers, report.hasLabels ? &flagged : nullptr);
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
