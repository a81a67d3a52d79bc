/*
 * Turns rating data into a ranked report of suspect users, through the module or through a peer
 * detector. detectSuspects builds the dense rating matrix, gives it to runVek with the params from
 * moduleParams, and derives scores, suspect items, flagged ratings and metrics from the X and S
 * that come back. A console wrapper follows the run, stopping it when the values grow too far and
 * keeping the text the metrics need. detectSuspects does not call checkParams or checkTauFits, so
 * callers run them beforehand. detectWithPeer fills the same kind of report from a peer's scores
 * alone.
 */
#include "detect_suspects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <limits>
#include <stdexcept>
#include <string>

#include "workflow/rating_files/number_text.h"

namespace vek {

int32_t detectionBlasThreads(int32_t m, int32_t n, int32_t cores) {
    // The smaller side decides: 943 x 1682 gets one thread, 6040 x 3706 gets every core.
    const int32_t side = std::min(m, n);
    if (side < kThreadedSide || cores <= 1) {
        return 1;
    }
    return cores;
}

int32_t finalDetectionThreads(int32_t requested, int32_t m, int32_t n, int32_t cores) {
    if (requested > 0) {
        return requested;
    }
    // Only the variable's presence counts, not its value.
    if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) {
        return 0;
    }
    return detectionBlasThreads(m, n, cores);
}

HyperParameters adoptedHyperParameters(int32_t m, int32_t n, const std::vector<double>& params) {
    HyperParameters record;
    defaultHyperParameters(m, n, &record);
    // One to three values are ignored as a whole and the defaults stay in force.
    if (params.size() >= 4) {
        adoptHyperParameters(params.data(), static_cast<int32_t>(params.size()), &record);
    }
    return record;
}

std::vector<double> moduleParams(const DetectOptions& options) {
    std::vector<double> params = options.params;
    if (options.fast) {
        // The route is chosen by a fifth element equal to 1; the first four
        // stay "not given" (0 keeps each default) when none were passed.
        params.resize(4, 0.0);
        // The resize also cuts a longer vector to four, so the 1 lands in fifth place: empty
        // params become 0, 0, 0, 0, 1.
        params.push_back(1.0);
    }
    return params;
}

namespace {

// The largest centred rating, at least 1: the scale the bound on X and S
// is a multiple of.
double centredScale(const double* ratings, size_t count) {
    double scale = 1.0;
    for (size_t k = 0; k < count; ++k) {
        // Zero marks a cell without a rating and must not count as |0 - 3| = 3. Ratings from 1 to
        // 5 give a scale of 2; a file of only 3s keeps the floor of 1.
        if (ratings[k] > 0.0) {
            scale = std::max(scale, std::fabs(ratings[k] - 3.0));
        }
    }
    return scale;
}

// divergenceOf against a scale already read; iteration > 0 says when.
std::string runawayOf(const double* X, const double* S, size_t count, double scale, double tau,
                      int64_t iteration) {
    double largestS = 0.0;
    double largestX = 0.0;
    for (size_t k = 0; k < count; ++k) {
        // NaN counts as without bound: !(x <= y) holds for it.
        const double s = std::fabs(S[k]);
        const double x = std::fabs(X[k]);
        // Once NaN has set the maximum to infinity no later value lowers it, so a single NaN cell
        // is enough to fail the bound below.
        if (!(s <= largestS)) largestS = std::isnan(s) ? HUGE_VAL : s;
        if (!(x <= largestX)) largestX = std::isnan(x) ? HUGE_VAL : x;
    }
    // With ratings from 1 to 5 the scale is 2, so any |S| or |X| above 2000 counts as diverged.
    const double bound = kDivergedFactor * scale;
    if (largestS <= bound && largestX <= bound) {
        return "";
    }
    char when[48] = "";
    if (iteration > 0) {
        std::snprintf(when, sizeof when, " after %lld iterations", static_cast<long long>(iteration));
    }
    char text[360];
    std::snprintf(text, sizeof text,
                  "the decomposition diverged at tau %.4g: |%s| reached %.3g%s against centred "
                  "ratings within %.3g, so its ranking would mean nothing; raise tau, or let "
                  "the calibration choose it (tau auto)",
                  tau, largestS >= largestX ? "S" : "X", std::max(largestS, largestX), when,
                  scale);
    return text;
}

// Passes the module's text on, keeps the lines the metrics history is read
// from, and stops the run at the first iteration whose X or S has grown
// past the bound: a diverging run only grows, and on large files the
// iterations it would still run cost minutes.
class RecordingConsole : public DetectionConsole {
public:
    RecordingConsole(DetectionConsole& target, double scale, double tau)
        : target_(target), scale_(scale), tau_(tau) {}
    void print(const std::string& text) override {
        // The prefix is exactly 19 characters long, and the number must change with it. The match
        // is made per print call, so text is kept only when the call itself starts with the
        // prefix.
        if (text.compare(0, 19, "Detection precision") == 0) {
            metricsLines_ += text;
        }
        target_.print(text);
    }
    void flush() override {
        target_.flush();
    }
    void watch(const double* X, const double* S, int64_t m, int64_t n) override {
        const std::string diverged = runawayOf(
            X, S, static_cast<size_t>(m) * static_cast<size_t>(n), scale_, tau_, watched_);
        // The check comes before the text target's own watch, so the target is not shown a
        // diverged state. The exception leaves through the module's call, and detectSuspects does
        // not catch it.
        if (!diverged.empty()) {
            throw DetectionError(kDivergedIdentifier, diverged);
        }
        ++watched_;
        target_.watch(X, S, m, n);
    }
    const std::string& metricsLines() const {
        return metricsLines_;
    }

private:
    DetectionConsole& target_;
    double scale_;
    double tau_;
    int64_t watched_ = 0;  // iterations done at the next watch
    std::string metricsLines_;
};

}  // namespace

std::string divergenceOf(const double* X, const double* S, const double* ratings, int32_t m,
                         int32_t n, double tau) {
    const size_t count = static_cast<size_t>(m) * static_cast<size_t>(n);
    // Iteration 0 leaves the "after ... iterations" part out of the message.
    return runawayOf(X, S, count, centredScale(ratings, count), tau, 0);
}

void checkParams(const std::vector<double>& params) {
    for (double value : params) {
        if (!std::isfinite(value)) {
            throw std::invalid_argument("params must be finite numbers, not " +
                                        shortestNumber(value));
        }
    }
    if (params.size() < 4) {
        return;
    }
    // 0 and below keep the default, as the module reads them.
    const double iterations = params[3];
    // 2.5 and 3e9 are refused here, while 0 and -1 pass because they mean the default.
    if (iterations > 0.0 && (iterations != std::floor(iterations) ||
                             iterations > std::numeric_limits<int32_t>::max())) {
        throw std::invalid_argument("num_iterations must be a whole number from 1 to 2147483647 "
                                    "(0 or less keeps the default), not " +
                                    shortestNumber(iterations));
    }
}

double smallestFiniteTau(double alpha, double iterations) {
    // Decades the values may grow by, from the ratings' scale to 1e300.
    constexpr double kHeadroom = 299.5;
    // Solves 2 iterations log10(1.1 (1 + q)) = 299.5 for q. For 30 iterations the exponent is 4.99
    // and q about 89000, so alpha 0.0126 gives a tau of 4.2e-7. The iterations must be above 0,
    // which checkTauFits sees to.
    const double largestQ = std::pow(10.0, kHeadroom / (2.0 * iterations)) / 1.1 - 1.0;
    // From 438 iterations on, largestQ falls below 1; the floor of 1 then holds the answer at 3
    // alpha, where nothing grows.
    return 3.0 * alpha / std::max(1.0, largestQ);
}

void checkTauFits(const HyperParameters& adopted) {
    if (iterationCountOf(adopted.num_iterations) <= 0) {
        return;
    }
    const double least = smallestFiniteTau(adopted.alpha, adopted.num_iterations);
    if (adopted.tau >= least) {
        return;
    }
    // Two digits, rounded up, so that the tau suggested passes.
    const double scale = std::pow(10.0, std::floor(std::log10(least)) - 1.0);
    char smallest[32];
    std::snprintf(smallest, sizeof smallest, "%.2g", std::ceil(least / scale * (1.0 + 1e-12)) * scale);
    char alpha[32];
    std::snprintf(alpha, sizeof alpha, "%.3g", adopted.alpha);
    throw std::invalid_argument(
        "tau " + shortestNumber(adopted.tau) + " is too small: with alpha " + alpha + " and " +
        shortestNumber(adopted.num_iterations) +
        " iterations the coupling 3 alpha / tau multiplies the iteration's values by about "
        "(1 + 3 alpha / tau)^2 each iteration, and they would overflow a double; give a tau of "
        "at least " + smallest + " (or a smaller alpha or fewer iterations)");
}

SuspectReport detectSuspects(const RatingData& data, const Labels* labels,
                             const DetectOptions& options, DetectionConsole& console) {
    SuspectReport report;
    report.users = data.users();
    report.items = data.items();
    const std::vector<double> ratings = ratingMatrix(data);
    // Declared outside the branch because the request holds only a pointer into it, which must
    // stay valid through runVek.
    std::vector<double> locations;
    if (labels != nullptr) {
        locations = locationMatrix(*labels, data);
    }

    DetectionRequest request;
    request.ratings = ratings.data();
    request.m = report.users;
    request.n = report.items;
    request.locations = labels != nullptr ? locations.data() : nullptr;
    request.params = moduleParams(options);
    report.hyperParameters = adoptedHyperParameters(report.users, report.items, request.params);

    // Widened before multiplying: 50000 x 50000 cells would overflow an int32.
    const size_t cells = static_cast<size_t>(report.users) * static_cast<size_t>(report.items);
    const double scale = centredScale(ratings.data(), cells);
    RecordingConsole recording(console, scale, report.hyperParameters.tau);
    report.outputs = runVek(request, recording);
    // The watch sees every iteration but the last.
    const std::string diverged =
        runawayOf(report.outputs.X.data(), report.outputs.S.data(), cells, scale,
                  report.hyperParameters.tau, 0);
    if (!diverged.empty()) {
        throw DetectionError(kDivergedIdentifier, diverged);
    }

    const double* S = report.outputs.S.data();
    report.score = options.score;
    report.scoreTakenOver = options.score;
    // Only the residual score is computed before the suspect items are known; the sum and items
    // scores wait until the takeover is decided.
    if (options.score == UserScore::Residual) {
        ResidualScores residual = residualScores(report.outputs.X.data(), S, ratings.data(),
                                                 report.users, report.items, options.tasteRank);
        report.scores = std::move(residual.scores);
        report.tasteRank = residual.tasteRank;
    }
    report.suspectItems = rankSuspectItems(S, ratings.data(), report.users, report.items);
    const SuspectItems& items = report.suspectItems;
    // On a takeover score changes while scoreTakenOver keeps the score asked for, which is how
    // scoreWasTakenOver tells. Residual scores already computed are overwritten below, so
    // tasteRank goes back to 0 with them.
    if (options.itemsWhenAnItemStandsOut && options.score != UserScore::Items &&
        takesOver(items)) {
        report.scoreTakenOver = options.score;
        report.score = UserScore::Items;
        report.tasteRank = 0;
    }
    if (report.score == UserScore::Items) {
        report.scores = itemEvidenceScores(S, ratings.data(), report.users, report.items,
                                           report.suspectItems);
    } else if (report.score == UserScore::Sum) {
        report.scores = scoreUsers(S, ratings.data(), report.users, report.items);
    }
    // Must follow the final choice of scores, since the flagged ratings are ordered by that
    // ranking.
    report.flagged = flaggedRatings(S, ratings.data(), report.users, report.items, report.scores);
    if (labels != nullptr) {
        report.hasLabels = true;
        report.attackItems =
            labelledAttackItems(ratings.data(), locations.data(), report.users, report.items);
        // One flag per row of the matrix; the labels' rows must lie within 0 to users - 1, as
        // nothing here checks them.
        std::vector<char> isAttacker(static_cast<size_t>(report.users), 0);
        for (int32_t row : labels->attackers) {
            isAttacker[static_cast<size_t>(row)] = 1;
        }
        report.metrics = detectionMetrics(S, locations.data(), ratings.data(), report.users,
                                          report.items, report.scores, isAttacker, options.k,
                                          recording.metricsLines());
    }
    return report;
}

SuspectReport detectWithPeer(const RatingData& data, const Labels* labels, PeerDetector detector,
                             int32_t k) {
    SuspectReport report;
    report.users = data.users();
    report.items = data.items();
    report.detector = peerDetectorName(detector);
    const std::vector<double> ratings = ratingMatrix(data);
    report.scores = rankBySuspicion(
        peerDetectorScores(detector, ratings.data(), report.users, report.items));
    if (labels != nullptr) {
        report.hasLabels = true;
        std::vector<char> isAttacker(static_cast<size_t>(report.users), 0);
        for (int32_t row : labels->attackers) {
            isAttacker[static_cast<size_t>(row)] = 1;
        }
        DetectionMetrics& metrics = report.metrics;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        metrics.users = report.users;
        // Counted from the flags rather than the list, so a row listed twice counts as one
        // attacker.
        for (char attacker : isAttacker) {
            metrics.attackers += attacker ? 1 : 0;
        }
        // NaN rather than 0, so that figures a peer cannot give are not read as a measured zero.
        metrics.module = PrecisionRecall{nan, nan, nan};
        metrics.perRating = PrecisionRecall{nan, nan, nan};
        // With k at 0 and 3 attackers, precision and recall are taken over the first 3 users of
        // the ranking.
        metrics.atK = rankingAtK(report.scores.ranking, isAttacker,
                                 k <= 0 ? metrics.attackers : k);
        metrics.auc = rocAuc(report.scores.score, isAttacker);
    }
    return report;
}

}  // namespace vek
