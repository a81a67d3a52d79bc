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

#include "workflow/specs/option_specs.h"
#include "calibration_options.h"
#include "command_line.h"
#include "commands.h"
#include "workflow/rating_files/labels_file.h"
#include "workflow/rating_files/number_text.h"
#include "workflow/rating_files/read_ratings.h"
#include "workflow/results/result_folder.h"
#include "workflow/runs/run_detection.h"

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

// Shared by both help pages, so it is a string of its own: the short page prints it right after
// the usage, the whole page after the description.
const char kHelpExamples[] =
    "  vek detect u.data --labels attackers.txt --top 20\n"
    "  vek detect u.data --tau 0.12               (no calibration: that tau)\n"
    "  vek detect u.data --detector rdma --labels attackers.txt   (a peer)\n"
    "\n";

// Closes the short page only; --help-all ends with kHelpTail and the calibration's notes instead.
const char kHelpShortTail[] =
    "\n"
    "vek detect --help-all: every option (the route, the score, the calibration's\n"
    "probes and their targets), the files written, how tau is chosen and the\n"
    "exit status.\n";

const char kHelp[] =
    "Reads a rating file, runs VEK on its rating matrix and ranks the users by\n"
    "suspicion (--score: the sum of |S| over their ratings, their distance\n"
    "from the taste the users share, or their part in the top suspect items'\n"
    "flagged ratings; ties: more flagged ratings first, then the\n"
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

// Seconds on the steady clock, which a change of the system time does not move. The value means
// something only as a difference between two calls.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The module's lines streamed to standard output with --verbose, the
// progress line to standard error, and Ctrl-C checked at each iteration.
class CommandConsole : public DetectionConsole {
public:
    // --quiet wins over --verbose, and it also rules out the redrawn progress line. iterations is
    // the total that the estimate of the time left counts towards, so it must be the number the
    // detection will really run.
    CommandConsole(bool quiet, bool verbose, int32_t iterations)
        : quiet_(quiet), verbose_(verbose && !quiet), progress_(!quiet && stderrIsTerminal()),
          iterations_(iterations), start_(now()) {}

    // Standard output and standard error often share one terminal, so the progress line is erased
    // before the text and drawn again after it. Without the flush in between, the buffered text
    // could appear after the new progress line and run into it.
    void print(const std::string& text) override {
        if (!verbose_) {
            return;
        }
        clearProgress();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        drawProgress();
    }

    // Called once as each iteration starts, so it is the place where Ctrl-C takes effect: the
    // exception unwinds the detection and detectInto turns it into the exit code. The interrupt is
    // checked first, so that no progress is drawn for an iteration that will not run.
    void flush() override {
        if (interruptRequested()) {
            throw DetectionInterrupted();
        }
        if (started_ == 0) {
            // Times count from the first iteration, not from a calibration
            // before it.
            start_ = lastLog_ = now();
        }
        // Counts iterations started, not finished; progressText() subtracts the one under way.
        ++started_;
        drawProgress();
        logProgress();
    }

    // Another detection follows (a fallback, or the items score's own
    // tau): why, and its iterations count from the first again.
    void startsOver(const std::string& why) override {
        // The old progress line goes first, or the reason would be printed on its end. Setting
        // started_ back to 0 is what makes the next flush() restart the clock and the count.
        clearProgress();
        if (!quiet_) {
            std::fprintf(stderr, "vek detect: %s\n", why.c_str());
            std::fflush(stderr);
        }
        started_ = 0;
    }

    // Ends the progress line for good: with progress_ off, a later print() or flush() cannot draw
    // it again. detectInto calls this before its own messages, so that they start on an empty
    // line.
    void finish() {
        clearProgress();
        progress_ = false;
    }

private:
    // The carriage return goes to the first column and the escape sequence erases to the end of
    // the line. shown_ keeps this from being sent when no progress line is on the screen.
    void clearProgress() {
        if (progress_ && shown_) {
            std::fputs("\r\033[K", stderr);
            shown_ = false;
        }
    }

    std::string progressText() const {
        // The estimate takes the mean time of the finished iterations for those left, the current
        // one included. With started_ 5 of 20 and 8 seconds elapsed, done is 4, an iteration takes
        // 2 seconds and 2 * 16 = 32 seconds are left. In the first iteration done is 0, so there
        // is nothing to divide by and the text shows "?".
        const double elapsed = now() - start_;
        const int32_t done = started_ - 1;
        const double left = done > 0 ? elapsed / done * (iterations_ - done) : -1.0;
        return "iteration " + std::to_string(started_) + "/" + std::to_string(iterations_) +
               "  elapsed " + formatDuration(elapsed) + "  left " +
               (done > 0 ? "~" + formatDuration(left) : std::string("?"));
    }

    // Before the first flush() there is no iteration to show, and print() may well be called then.
    void drawProgress() {
        if (!progress_ || started_ == 0) {
            return;
        }
        // The line is erased before it is written, since a shorter text would otherwise leave the
        // end of the longer one behind it.
        std::fprintf(stderr, "\r\033[K%s", progressText().c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    // Off a terminal (a log), a line when the run has been silent for
    // logSilence(): a detection of a large file takes minutes.
    void logProgress() {
        // The counterpart of drawProgress(): a run shows either the redrawn line or these log
        // lines, and with --quiet neither.
        if (quiet_ || progress_ || started_ == 0) {
            return;
        }
        const double at = now();
        if (at - lastLog_ < logSilence()) {
            return;
        }
        // The silence is measured from the last line written, so the lines come at least
        // logSilence() seconds apart, and only when an iteration starts.
        lastLog_ = at;
        std::fprintf(stderr, "vek detect: %s\n", progressText().c_str());
        std::fflush(stderr);
    }

    bool quiet_;
    bool verbose_;
    bool progress_;
    // True while a progress line stands on the terminal; drawProgress() sets it and
    // clearProgress() resets it.
    bool shown_ = false;
    int32_t iterations_;
    // 0 until the first iteration of a detection, which flush(), drawProgress() and logProgress()
    // all test for.
    int32_t started_ = 0;
    double start_;
    // Initialised from start_, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    double lastLog_ = start_;
};


// Prints the head of the item ranking and then, with labels, where the items that the attackers
// pushed or nuked came in it. The second part goes through the labels' items, not the ranking, so
// that an item the detection missed is shown too.
void printSuspectItems(const RatingData& data, const SuspectReport& report) {
    const SuspectItems& items = report.suspectItems;
    const size_t shown = std::min<size_t>(kSummaryItems, items.ranking.size());
    std::printf("Top %zu suspect items (rank item direction score flagged_ratings raters):\n",
                shown);
    for (size_t r = 0; r < shown; ++r) {
        // ranking holds item indices, best first, while score, flagged, raters, direction and
        // itemIds are all indexed by item. r is only the place in the ranking, printed from 1.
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
        // Ranks count from 1, so 0 marks an item that is not in the ranking. The note on the
        // direction is for ranked items alone: for example, an item the labels call push that was
        // ranked as nuke.
        const std::string rank = items.rank[j] > 0 ? std::to_string(items.rank[j]) : "unranked";
        std::printf("  %-16s %-4s rank %s%s\n", data.itemIds[j].c_str(),
                    itemDirectionName(item.direction), rank.c_str(),
                    items.rank[j] > 0 && items.direction[j] != item.direction
                        ? " (ranked with the other direction)"
                        : "");
    }
}

// Prints what the run found, in the order of the help's description. A peer detector has no
// hyper-parameters, no S and no suspect items, so its summary skips those parts and returns early
// with a shorter list of files.
void printSummary(const RatingData& data, const DetectionRun& run, bool fast, int32_t top,
                  const std::string& folder, TauPolicy tau) {
    const SuspectReport& report = run.report;
    const Attackers& attackers = run.attackers;
    // Null without labels, as there are then no true attackers to measure the flagged users
    // against.
    const FlaggedUsers* flagged = report.hasLabels ? &run.flagged : nullptr;
    // Null unless the calibration chose this run's tau. The same pointer decides on the line about
    // the choice and on the calibration's files in the last line, so that the two agree.
    const CalibrationResult* calibration =
        tau == TauPolicy::Auto && report.detector == "vek" ? &run.calibration.result : nullptr;
    const std::string& calibrationChart = run.calibration.chartFile;
    const char* tauSource = tauPolicyText(tau);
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
    } else if (report.score == UserScore::Items) {
        std::printf("Users ranked by: items, their part in the top suspect items' extreme "
                    "ratings, then the sum of |S|\n");
    } else {
        std::printf("Users ranked by: sum of |S| over their ratings\n");
    }
    // Bounded on both sides: a negative top shows nobody, and a top of 20 with 12 ranked users
    // shows 12. The sign is tested before the cast, which would turn a negative number into a huge
    // one.
    const size_t shown = std::min(static_cast<size_t>(top < 0 ? 0 : top),
                                  report.scores.ranking.size());
    std::printf("Top %zu suspects (rank user score flagged_ratings):\n", shown);
    for (size_t r = 0; r < shown; ++r) {
        const size_t i = static_cast<size_t>(report.scores.ranking[r]);
        std::printf("  %4zu  %-16s %10.4g %6d\n", r + 1, data.userIds[i].c_str(),
                    report.scores.score[i], report.scores.flagged[i]);
    }
    // A share that is not a number stands for --contamination auto; then the count was derived
    // from the run itself, and basis says how.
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
        // Both lines measure S, which a peer does not produce; its ranking and its flagged users
        // are still measured.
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
    // A peer run lists its own shorter set of files and stops here, before the parts that read the
    // suspect items and the flagged ratings.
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
        // The chart can be missing although the calibration succeeded, so it is named only when
        // there is one.
        if (!calibrationChart.empty()) {
            calibrationFiles += ", " + calibrationChart;
        }
    }
    std::printf("Wrote %s/suspects.csv, flagged_ratings.csv, suspect_items.csv, console.txt, "
                "run.json%s%s\n",
                folder.c_str(),
                report.hasLabels ? ", metrics.json" : "", calibrationFiles.c_str());
}



// What the command line asks of a detection, beside the workflow's request.
struct DetectCommand {
    // Filled by readDetector, readTau and readOutputs from the options; runDetectCommand then adds
    // the pointers to the data, the labels, the calibrator and the console.
    DetectionRunRequest request;
    std::string detectorName;
    std::string ratingsPath;
    std::string labelsPath;  // empty: no labels
    std::string outFolder;   // empty: a new folder
    std::string paramsText;  // --params as given, for messages
    bool paramsTau = false;  // --params gave tau
    RatingLayout layout = RatingLayout::Auto;
    // Used only when the calibration chooses tau: the chart's format, the number of jobs, and what
    // to do with earlier rows.
    CalibrationFolderOptions calibrationFolder;
    int64_t top = 10;
    bool quiet = false;
    bool verbose = false;
};

// --detector: a peer takes none of the options that set VEK.
void readDetector(const Arguments& args, DetectCommand& command) {
    // Has to run before readTau, which reads usePeer to decide whether a tau is needed at all.
    command.detectorName = args.value("detector", "vek");
    const std::string& name = command.detectorName;
    DetectionRunRequest& request = command.request;
    // Only these two spellings mean VEK; any other name must be one that parsePeerDetector knows,
    // or it is refused.
    request.usePeer = name != "vek" && name != "VEK";
    if (!request.usePeer) {
        return;
    }
    if (!parsePeerDetector(name, &request.peer)) {
        throw UsageError("--detector must be vek, rdma, degsim, pca-varselect or popularity, "
                         "not '" + name + "'");
    }
    // Options that a peer would ignore are refused instead, so that nobody takes its result for
    // one they influenced. The calibration's options come from the shared list, so a new one is
    // covered without a change here.
    std::vector<std::string> moduleOptions = {"tau", "params", "fast", "exact", "threads", "score"};
    moduleOptions.insert(moduleOptions.end(), calibrationValueOptions().begin(),
                         calibrationValueOptions().end());
    for (const std::string& option : moduleOptions) {
        if (args.has(option)) {
            throw UsageError("--" + option + " sets VEK, which --detector " + name +
                             " does not call");
        }
    }
}

// --tau and --params: without --tau the calibration chooses it (the size
// default leaves S empty on many real rating files, and a detection that
// finds nothing is a poor default); --params with a tau counts as giving one.
void readTau(const Arguments& args, DetectCommand& command) {
    // Settles who chooses tau, and with it which further options make sense. options.params must
    // already hold what --params gave, since its first value can be the tau.
    DetectionRunRequest& request = command.request;
    DetectOptions& options = request.options;
    const std::string tauText = valueOrDefault(args, "tau");
    // An explicit --tau goes before the one in --params, and a tau of 0 there does not count as
    // given. So --params 0.12,... alone runs at 0.12, while --params 0,... leaves the choice to
    // the calibration.
    command.paramsTau = !args.has("tau") && options.params.size() == 4 && options.params[0] > 0;
    const bool autoTau = tauText == "auto" && !command.paramsTau && !request.usePeer;
    const bool sizeTau = tauText == "size";
    // Given also covers a tau from --params, and a peer, for which the policy has no effect on the
    // ranking.
    request.tau = autoTau ? TauPolicy::Auto : sizeTau ? TauPolicy::Size : TauPolicy::Given;
    // Reached only for a number after --tau. resize() fills an empty vector with zeros but leaves
    // one of four values as it is, so --tau 0.12 with --params 0.3,0.01,0.5,200 runs with
    // 0.12,0.01,0.5,200.
    if (!autoTau && !sizeTau && !command.paramsTau && !request.usePeer) {
        const double tau = checkedOption(args, "tau", tauText).number;
        options.params.resize(4, 0.0);
        options.params[0] = tau;
    }
    request.scores = scoreChoices(args);
    // With several scores allowed the choice falls later, so Sum is only the starting value; a
    // single one is fixed here.
    options.score = request.scores.size() == 1 ? request.scores[0] : UserScore::Sum;
    // Read before the branch, so that a bad format is refused whether or not a calibration
    // follows.
    const ChartFormat chartFormat = chartFormatOption(args);
    if (autoTau) {
        request.calibration = calibrationSpecOfOptions(givenOptions(args));
        command.calibrationFolder.chartFormat = chartFormat;
        // 0 stands for no request and leaves the number of jobs to the calibration.
        command.calibrationFolder.requestedJobs =
            args.has("jobs") ? checkedCount(args, "jobs") : 0;
        return;
    }
    // No calibration runs from here on, so its options would have no effect and are refused. The
    // message tells the two causes apart, because a user who gave tau within --params may not see
    // that this switched the calibration off.
    for (const std::string& name : calibrationValueOptions()) {
        if (args.has(name)) {
            throw UsageError("--" + name + " is a calibration option: it needs --tau auto " +
                             std::string(command.paramsTau
                                             ? "(--params sets tau here; with --tau auto it is "
                                               "the middle of the search)"
                                             : "(the default)"));
        }
    }
}

// --top, --k, --contamination, --layout and the rest.
void readOutputs(const Arguments& args, DetectCommand& command) {
    // Reads what does not depend on the choice of tau. It takes the first positional argument
    // unchecked, so parseDetectCommand must have made sure that there is one.
    DetectionRunRequest& request = command.request;
    request.threads = args.has("threads") ? checkedCount(args, "threads") : 0;
    command.top = checkedOption(args, "top", valueOrDefault(args, "top")).integer;
    if (args.has("k")) {
        // Parsed as 64 bits and compared before the cast: 2147483647 is the largest int32_t, and
        // 2147483648 would not survive the narrowing.
        const int64_t k = parseInteger("k", args.value("k"));
        if (k < 1) {
            throw UsageError("--k must be a whole number of at least 1");
        }
        if (k > 2147483647) {
            throw UsageError("--k is too large: at most 2147483647");
        }
        request.options.k = static_cast<int32_t>(k);
    }
    const OptionValue contamination =
        checkedOption(args, "contamination", valueOrDefault(args, "contamination"));
    // The option takes a word (auto) or a number. For the word, share keeps its initial value,
    // which the detection reads as automatic.
    if (contamination.word.empty()) {
        request.share = contamination.number;
    }
    if (args.has("layout") && !parseLayoutName(args.value("layout"), &command.layout)) {
        throw UsageError("--layout must be auto, tab, dat or csv, not '" + args.value("layout") +
                         "'");
    }
    command.quiet = args.has("quiet");
    command.verbose = args.has("verbose");
    command.outFolder = args.value("out");
    command.ratingsPath = args.positional()[0];
    command.labelsPath = args.has("labels") ? args.value("labels") : "";
}

// Turns the arguments into a DetectCommand without touching a file, so bad usage ends the command
// before anything is read. The order matters: readDetector sets usePeer and parseParamsOption the
// params, and readTau relies on both.
DetectCommand parseDetectCommand(const Arguments& args) {
    if (args.positional().size() != 1) {
        throw UsageError("expects one rating file (see vek detect --help)");
    }
    DetectCommand command;
    readDetector(args, command);
    command.request.options.params = parseParamsOption(args);
    command.paramsText = args.value("params");
    // Checked here because only the absence of --exact is looked at below: with both given, --fast
    // would be dropped without a word.
    if (args.has("fast") && args.has("exact")) {
        throw UsageError("--fast and --exact choose opposite routes: give one");
    }
    // The fast route agrees with the module's own to about 1e-14 and is
    // several times faster; --exact is for matching the module bit for bit.
    command.request.options.fast = !args.has("exact");
    readTau(args, command);
    readOutputs(args, command);
    return command;
}

// The calibration's notes, and the tau it chose before the detection.
class DetectCalibrationWatcher : public CommandCalibrationWatcher {
public:
    explicit DetectCalibrationWatcher(bool quiet) : CommandCalibrationWatcher(quiet), quiet_(quiet) {}
    // Goes to standard error, like the progress, so that standard output holds only the summary
    // and, with --verbose, the module's lines.
    void chosen(const CalibrationResult& result) override {
        if (!quiet_) {
            std::fprintf(stderr, "vek detect: calibrated %s\n", calibrationSummary(result).c_str());
        }
    }

private:
    bool quiet_;
};

// The ratings and labels; a bad file is bad input.
void readInputs(const DetectCommand& command, RatingData& data, Labels& labels) {
    // The ratings come first, because the labels are read against their user ids. The
    // calibration's probes are checked against the ratings here, before the calibrator opens the
    // folder, so a spec that cannot work fails early.
    readAsInput([&] {
        data = readRatingFile(command.ratingsPath, command.layout);
        if (!command.labelsPath.empty()) {
            labels = readLabelsFile(command.labelsPath, data);
        }
        if (command.request.tau == TauPolicy::Auto && !command.request.usePeer) {
            checkCalibration(data, command.request.calibration);
        }
    });
}

// The detection, its faults told as vek detect tells them; false with
// *exit set when it wrote nothing.
bool detectInto(const DetectCommand& command, const DetectionRunRequest& request, DetectionRun& run,
                CommandConsole& console, int* exit) {
    // Sorts the outcomes in three: true for a finished run, false with an exit code for one that
    // was stopped or failed, and a UsageError, left to main, where the input or an option is at
    // fault. run is assigned only when runDetection returns, so the caller must not use it after
    // false.
    try {
        run = runDetection(request);
        console.finish();
        return true;
    } catch (const TauRefused& error) {
        // The message is completed with the option the tau came from: the whole --params text when
        // tau was given there, otherwise just the dashes, which the error's own text follows.
        throw UsageError((command.paramsTau ? "--params " + command.paramsText + ": "
                                            : std::string("--")) +
                         error.what());
    } catch (const DetectionInterrupted&) {
        console.finish();
        if (!command.quiet) {
            // Only a run with a calibration has rows worth keeping, so only that one is told that
            // the same command goes on from them.
            std::fputs(request.tau == TauPolicy::Auto
                           ? "vek detect: interrupted; the folder holds its earlier files, and "
                             "the calibration's rows are kept for the same command to go on\n"
                           : "vek detect: interrupted; nothing written\n",
                       stderr);
        }
        *exit = kExitInterrupted;
    } catch (const DetectionError& error) {
        console.finish();
        // A divergence writes no ranking: it is a failed run, not a result.
        const bool failed = error.identifier() == "VEK:outOfMemory" ||
                            error.identifier() == kDivergedIdentifier;
        // Running out of memory and diverging are failures of the run and exit with 1; any other
        // DetectionError counts as bad input and exits with 2.
        std::fprintf(stderr, "vek detect: %s (%s)\n", error.what(), error.identifier().c_str());
        *exit = failed ? kExitFailure : kExitBadInput;
    } catch (const InputFileError& error) {
        console.finish();
        throw UsageError(error.what());
    }
    return false;
}

}  // namespace

// Runs the whole command: options, inputs, detection, then publishing and the summary. Up to
// publish() the folder's earlier result set stays in place, so each early return leaves it as it
// was.
int runDetectCommand(int argc, char** argv) {
    // Taken before anything else, so that the recorded start time covers the reading and the
    // calibration too.
    RunRecord record = commandRunRecord(argc, argv);
    const Arguments args(argc, argv, kDetect);
    // Help is answered before parseDetectCommand, which would refuse a command line without a
    // rating file.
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
    DetectCommand command = parseDetectCommand(args);
    std::vector<NamedPath> inputs = {{command.ratingsPath, "RATINGS"}};
    if (!command.labelsPath.empty()) inputs.push_back({command.labelsPath, "--labels"});
    ResultFolder folder(command.outFolder, "vek-detect", inputs);
    // Installed before the files are read, so that from here on a Ctrl-C is noted and acted on at
    // the next poll, instead of ending the process in the middle of the work.
    installInterruptHandler();
    RatingData data;
    Labels labels;
    readInputs(command, data, labels);

    DetectionRunRequest& request = command.request;
    const bool quiet = command.quiet;
    // The request only points at data, labels, calibrator and console. They are locals of this
    // function, so they outlive the call of detectInto that uses them.
    request.data = &data;
    request.labels = command.labelsPath.empty() ? nullptr : &labels;
    request.record = record;
    command.calibrationFolder.quiet = quiet;
    // The folder belongs to a detection, and this run replaces its result set anyway, so earlier
    // rows from other options or ratings are set aside and do not stop the run.
    command.calibrationFolder.earlierRows = EarlierRows::ReplaceOther;
    DetectCalibrationWatcher watcher(quiet);
    // The calibrator gets a function, not an open set: the folder is opened when the calibration
    // asks for it, and a run without one opens it only to publish.
    FolderCalibrator calibrator([&folder]() -> FileSet& { return folder.open(); },
                                command.calibrationFolder, watcher);
    request.calibrator = &calibrator;
    // Worked out ahead of the detection because the console needs the number of iterations for its
    // estimate, and --params may have left that number to the defaults for a matrix of this size.
    const HyperParameters adopted =
        adoptedHyperParameters(data.users(), data.items(), moduleParams(request.options));
    CommandConsole console(quiet, command.verbose, iterationCountOf(adopted.num_iterations));
    request.console = &console;
    DetectionRun run;
    int exit = kExitOk;
    if (!detectInto(command, request, run, console, &exit)) {
        return exit;
    }
    // The detection can return normally although the calibration chose no tau. There is then no
    // result to publish, and the exit code is the calibration's.
    if (run.calibrationOutcome != CalibrationOutcome::Chosen) {
        return calibrationExitCode(run.calibrationOutcome);
    }
    if (!quiet) {
        // On standard error and ahead of the summary, so that warnings do not mix with output sent
        // to a file.
        for (const std::string& warning : run.warnings) {
            std::fprintf(stderr, "vek: warning: %s\n", warning.c_str());
        }
    }
    // All files are added before the one publish(), which replaces the earlier set as a whole.
    // resultFileNames() tells it which names count as results, and so which leftovers may be
    // removed.
    FileSet& set = folder.open();
    for (const auto& file : run.files) set.add(file.first, file.second);
    // The folder now holds this run's files alone: an earlier run's
    // metrics.json or calibration files that this run did not make go.
    set.publish(resultFileNames());
    // Printed after publish(), so that the closing "Wrote" line is true by the time it appears.
    if (!quiet) {
        printSummary(data, run, request.options.fast, static_cast<int32_t>(command.top),
                     folder.folder(), request.tau);
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
