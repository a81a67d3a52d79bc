// vek detect RATINGS [--labels FILE] [--params t,a,e,n] [--top K] [--k K]
//                    [--out DIR] [--layout L] [--fast] [--quiet]

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "detection/detect_suspects.h"
#include "rating_files/labels_file.h"
#include "rating_files/read_ratings.h"
#include "rating_files/number_text.h"

namespace vek {
namespace cli {
namespace {

const char kHelp[] =
    "usage: vek detect RATINGS [options]\n"
    "\n"
    "Reads a rating file, runs VEK on its rating matrix and ranks the users by\n"
    "suspicion: the sum of |S| over their ratings (ties: more flagged ratings\n"
    "first, then the users in id order). Rows and columns are the user and item\n"
    "ids in ascending order (numeric when every id is an integer); every output\n"
    "speaks in the file's own ids.\n"
    "\n"
    "RATINGS  a rating file: 'user item rating [timestamp]' separated by tabs or\n"
    "         spaces (u.data), 'user::item::rating::timestamp' (ratings.dat), or\n"
    "         comma-separated with or without a header (ratings.csv). Ratings are\n"
    "         numbers > 0 (half stars allowed); extra columns are ignored.\n"
    "\n"
    "options:\n"
    "  --labels FILE   the true attack: one attacker user id per line, or one\n"
    "                  'user item' malicious rating per line (told apart by the\n"
    "                  number of fields; '#' lines are comments). Adds the module's\n"
    "                  per-iteration metrics and DIR/metrics.json.\n"
    "                    --labels attackers.txt\n"
    "  --params T,A,E,N  tau, alpha, eta, num_iterations; a value <= 0 keeps its\n"
    "                  default for the matrix size.   --params 0.1,0,0,50\n"
    "  --fast          the low-rank step through the Gram matrix of the smaller\n"
    "                  side: the same results within rounding, usually faster\n"
    "  --top K         suspects shown in the summary (default 10)\n"
    "  --k K           k of precision@k and recall@k (default: the number of\n"
    "                  attackers in the labels)\n"
    "  --out DIR       folder for the results, made if missing; files in it are\n"
    "                  replaced. Default: a new folder vek-detect-DATE-TIME[-N]\n"
    "                  in the current folder, never an earlier run's.\n"
    "  --layout L      auto (default), tab (also spaces), dat or csv\n"
    "  --quiet         print nothing but errors\n"
    "\n"
    "writes DIR/suspects.csv (user,score,flagged_ratings,rank; every user, in\n"
    "rank order), DIR/flagged_ratings.csv (user,item,rating,s; the ratings S\n"
    "flags, by user rank then item) and, with --labels, DIR/metrics.json. Each\n"
    "file is written under a temporary name and renamed when complete.\n"
    "\n"
    "The module's console lines go to standard output; on a terminal, standard\n"
    "error shows the iteration, the elapsed time and an estimate of the time\n"
    "left. Ctrl-C stops at the next iteration and writes nothing (exit 130).\n"
    "Exit status: 0 success, 1 other failure, 2 bad usage or input (nothing\n"
    "written), 130 interrupted.\n";

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The module's lines to standard output, the progress line to standard
// error, and Ctrl-C checked at each iteration.
class CommandConsole : public DetectionConsole {
public:
    CommandConsole(bool quiet, int32_t iterations)
        : quiet_(quiet), progress_(!quiet && stderrIsTerminal()), iterations_(iterations),
          start_(now()) {}

    void print(const std::string& text) override {
        if (quiet_) {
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
    }

    void finish() {
        clearProgress();
        progress_ = false;
    }

private:
    void clearProgress() {
        if (progress_ && shown_) {
            std::fputs("\r\033[K", stderr);
            shown_ = false;
        }
    }

    void drawProgress() {
        if (!progress_ || started_ == 0) {
            return;
        }
        const double elapsed = now() - start_;
        const int32_t done = started_ - 1;
        const double left = done > 0 ? elapsed / done * (iterations_ - done) : -1.0;
        std::fprintf(stderr, "\r\033[Kiteration %d/%d  elapsed %s  left %s", started_,
                     iterations_, formatDuration(elapsed).c_str(),
                     done > 0 ? ("~" + formatDuration(left)).c_str() : "?");
        std::fflush(stderr);
        shown_ = true;
    }

    bool quiet_;
    bool progress_;
    bool shown_ = false;
    int32_t iterations_;
    int32_t started_ = 0;
    double start_;
};

std::vector<double> parseParams(const std::string& text) {
    std::vector<double> params = parseDoubleList("params", text);
    if (params.size() != 4) {
        throw UsageError("--params expects four values tau,alpha,eta,num_iterations, not '" +
                         text + "'");
    }
    for (double value : params) {
        if (!std::isfinite(value)) {
            throw UsageError("--params values must be finite numbers, not '" + text + "'");
        }
    }
    return params;
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Checks --out before any work, so bad usage writes nothing.
void checkOutputFolder(const std::string& folder) {
    if (exists(folder) && !isDirectory(folder)) {
        throw UsageError("--out " + folder + " exists and is not a folder");
    }
}

void makeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(folder))) {
        throw std::runtime_error("cannot create the folder " + folder + ": " +
                                 std::strerror(errno));
    }
}

// A folder name no earlier run has: mkdir fails on an existing name, so
// two runs started in the same second still get different folders.
std::string makeNewRunFolder() {
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm local;
    localtime_r(&t, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = std::string("vek-detect-") + stamp;
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::mkdir(name.c_str(), 0777) == 0) {
            return name;
        }
        if (errno != EEXIST) {
            throw std::runtime_error("cannot create the folder " + name + ": " +
                                     std::strerror(errno));
        }
    }
    throw std::runtime_error("cannot find a new folder name like " + base);
}

std::string suspectsCsv(const RatingData& data, const SuspectReport& report) {
    std::string text = "user,score,flagged_ratings,rank\n";
    for (int32_t row : report.scores.ranking) {
        const size_t i = static_cast<size_t>(row);
        text += csvField(data.userIds[i]) + "," + shortestNumber(report.scores.score[i]) + "," +
                std::to_string(report.scores.flagged[i]) + "," +
                std::to_string(report.scores.rank[i]) + "\n";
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

void printSummary(const RatingData& data, const SuspectReport& report, bool fast, int32_t top,
                  const std::string& folder) {
    const HyperParameters& p = report.hyperParameters;
    std::printf("\nRatings: %s, %d users x %d items, %zu ratings (layout %s)\n",
                data.path.c_str(), report.users, report.items, data.ratings.size(),
                layoutName(data.format.layout));
    std::printf("Hyper-parameters: tau=%g, alpha=%g, eta=%g, num_iterations=%g%s\n", p.tau,
                p.alpha, p.eta, p.num_iterations, fast ? " (Gram-matrix route)" : "");
    const size_t shown = std::min(static_cast<size_t>(top < 0 ? 0 : top),
                                  report.scores.ranking.size());
    std::printf("Top %zu suspects (rank user score flagged_ratings):\n", shown);
    for (size_t r = 0; r < shown; ++r) {
        const size_t i = static_cast<size_t>(report.scores.ranking[r]);
        std::printf("  %4zu  %-16s %12.6g %6d\n", r + 1, data.userIds[i].c_str(),
                    report.scores.score[i], report.scores.flagged[i]);
    }
    if (report.hasLabels) {
        const DetectionMetrics& m = report.metrics;
        std::printf("Metrics against %d true attackers of %d users:\n", m.attackers, m.users);
        std::printf("  precision@%d %.4f  recall@%d %.4f  AUC %.4f\n", m.atK.kUsed,
                    m.atK.precision, m.atK.kUsed, m.atK.recall, m.auc);
        std::printf("  per user (the module's): precision %.4f  recall %.4f  F1 %.4f\n",
                    m.module.precision, m.module.recall, m.module.f1);
        std::printf("  per rating: precision %.4f  recall %.4f  F1 %.4f\n",
                    m.perRating.precision, m.perRating.recall, m.perRating.f1);
    }
    std::printf("Flagged ratings: %zu\n", report.flagged.size());
    std::printf("Wrote %s/suspects.csv, %s/flagged_ratings.csv%s\n", folder.c_str(),
                folder.c_str(), report.hasLabels ? (", " + folder + "/metrics.json").c_str() : "");
}

}  // namespace

int runDetectCommand(int argc, char** argv) {
    const Arguments args(argc, argv, {"labels", "params", "top", "k", "out", "layout"},
                         {"fast", "quiet"});
    if (args.wantsHelp()) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (args.positional().size() != 1) {
        throw UsageError("expects one rating file (see vek detect --help)");
    }
    DetectOptions options;
    if (args.has("params")) {
        options.params = parseParams(args.value("params"));
    }
    options.fast = args.has("fast");
    const int64_t top = parseInteger("top", args.value("top", "10"));
    if (top < 0) {
        throw UsageError("--top must be 0 or more");
    }
    if (args.has("k")) {
        const int64_t k = parseInteger("k", args.value("k"));
        if (k < 1 || k > 2147483647) {
            throw UsageError("--k must be a whole number of at least 1");
        }
        options.k = static_cast<int32_t>(k);
    }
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

    installInterruptHandler();
    RatingData data;
    Labels labels;
    try {
        data = readRatingFile(args.positional()[0], layout);
        if (args.has("labels")) {
            labels = readLabelsFile(args.value("labels"), data);
        }
    } catch (const InputFileError& error) {
        throw UsageError(error.what());
    }

    const HyperParameters adopted =
        adoptedHyperParameters(data.users(), data.items(), moduleParams(options));
    CommandConsole console(quiet, iterationCountOf(adopted.num_iterations));
    SuspectReport report;
    try {
        report = detectSuspects(data, args.has("labels") ? &labels : nullptr, options, console);
    } catch (const DetectionInterrupted&) {
        console.finish();
        if (!quiet) {
            std::fputs("vek detect: interrupted; nothing written\n", stderr);
        }
        return kExitInterrupted;
    } catch (const DetectionError& error) {
        console.finish();
        const bool outOfMemory = error.identifier() == "VEK:outOfMemory";
        std::fprintf(stderr, "vek detect: %s (%s)\n", error.what(), error.identifier().c_str());
        return outOfMemory ? kExitFailure : kExitBadInput;
    } catch (const InputFileError& error) {
        console.finish();
        throw UsageError(error.what());
    }
    console.finish();

    const std::string folder = outFolder.empty() ? makeNewRunFolder() : outFolder;
    makeFolder(folder);
    writeFileAtomically(folder + "/suspects.csv", suspectsCsv(data, report));
    writeFileAtomically(folder + "/flagged_ratings.csv", flaggedCsv(data, report));
    if (report.hasLabels) {
        writeFileAtomically(folder + "/metrics.json", metricsJson(report.metrics) + "\n");
    }
    if (!quiet) {
        printSummary(data, report, options.fast, static_cast<int32_t>(top), folder);
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
