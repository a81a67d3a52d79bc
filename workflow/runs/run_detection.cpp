#include "run_detection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hosts/embedded/blas_threads.h"
#include "workflow/common/csv_text.h"
#include "workflow/common/json_text.h"
#include "workflow/rating_files/data_identity.h"
#include "workflow/rating_files/number_text.h"
#include "workflow/sweeps/job_memory.h"

namespace vek {

namespace {

// The module's lines kept for console.txt, passed on to the front end's
// console (which shows them and polls for Ctrl-C).
class TranscribedConsole : public DetectionConsole {
public:
    explicit TranscribedConsole(DetectionConsole* shown) : shown_(shown) {}
    void print(const std::string& text) override {
        transcript_ += text;
        if (shown_ != nullptr) shown_->print(text);
    }
    void flush() override {
        if (shown_ != nullptr) shown_->flush();
    }
    void startsOver(const std::string& why) override {
        if (shown_ != nullptr) shown_->startsOver(why);
    }
    const std::string& transcript() const { return transcript_; }

private:
    DetectionConsole* shown_;
    std::string transcript_;
};

FlaggedUsers flaggedWithMetrics(const Attackers& attackers, const Labels& labels) {
    FlaggedUsers out;
    out.share = attackers.share;
    out.count = attackers.count.count;
    out.threshold = attackers.count.threshold;
    out.basis = attackers.count.basis;
    std::vector<char> isAttacker(attackers.flags.size(), 0);
    for (int32_t row : labels.attackers) isAttacker[static_cast<size_t>(row)] = 1;
    out.metrics = flaggedUserMetrics(attackers.flags, isAttacker);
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

// A peer ranks the users without VEK: no hyper-parameter, no route.
void runPeer(const DetectionRunRequest& request, DetectionRun& run) {
    const RatingData& data = *request.data;
    run.report = detectWithPeer(data, request.labels, request.peer, request.options.k);
    const SuspectReport& report = run.report;
    run.attackers = attackersOf(report.scores.score, request.share);
    if (report.hasLabels) run.flagged = flaggedWithMetrics(run.attackers, *request.labels);
    run.files.emplace_back("suspects.csv", suspectsCsv(data, report, run.attackers));
    RunRecord& record = run.record;
    const double none = std::numeric_limits<double>::quiet_NaN();
    record.tau = record.alpha = record.eta = record.numIterations = none;
    record.route = "none";
    record.tauSource = "none";
    record.detector = report.detector;
    record.score = report.detector;
    record.ended = utcTimestamp();
    run.files.emplace_back("run.json", withRunRecord("{}", record) + "\n");
    if (report.hasLabels) {
        run.files.emplace_back("metrics.json",
                               withRunRecord(metricsJson(report.metrics, run.flagged), record) +
                                   "\n");
    }
}

// The files of a VEK detection, and its record: every folder records its
// run, labels or not.
void addDetectionFiles(const DetectionRunRequest& request, DetectionRun& run,
                       const std::string& transcript) {
    const RatingData& data = *request.data;
    const SuspectReport& report = run.report;
    run.files.emplace_back("console.txt", transcript);
    run.files.emplace_back("suspects.csv", suspectsCsv(data, report, run.attackers));
    run.files.emplace_back("flagged_ratings.csv", flaggedCsv(data, report));
    run.files.emplace_back("suspect_items.csv", suspectItemsCsv(data, report));
    const HyperParameters& p = report.hyperParameters;
    RunRecord& record = run.record;
    record.tau = p.tau;
    record.alpha = p.alpha;
    record.eta = p.eta;
    record.numIterations = p.num_iterations;
    record.tauSource = request.tau == TauPolicy::Auto   ? "calibrated"
                       : request.tau == TauPolicy::Size ? "size"
                                                        : "given";
    record.route = request.options.fast ? "fast" : "exact";
    record.detector = "vek";
    record.score = userScoreName(report.score);
    record.jobs = 0;
    record.ended = utcTimestamp();
    run.files.emplace_back("run.json", withRunRecord("{}", record) + "\n");
    if (report.hasLabels) {
        run.files.emplace_back(
            "metrics.json",
            withRunRecord(withAttackItems(metricsJson(report.metrics, run.flagged), data, report),
                          record) +
                "\n");
    }
}

// The calibration sees the ratings only: labels are for the final metrics
// alone. False when it chose no tau.
bool calibrate(const DetectionRunRequest& request, DetectOptions& options, DetectionRun& run) {
    CalibrationSpec spec = request.calibration;
    spec.params = options.params;
    spec.fast = options.fast;
    spec.scores = request.scores;
    run.calibration = request.calibrator->calibrate(*request.data, spec, run.record);
    run.calibrationOutcome = run.calibration.outcome;
    if (run.calibrationOutcome != CalibrationOutcome::Chosen) {
        return false;
    }
    options.params.resize(4, 0.0);
    options.params[0] = run.calibration.result.tau;
    options.score = run.calibration.result.score;
    // A choice among scores that holds the items score: the file's own
    // standing item decides over the probes.
    const std::vector<UserScore>& scores = request.scores;
    options.itemsWhenAnItemStandsOut =
        scores.size() > 1 &&
        std::find(scores.begin(), scores.end(), UserScore::Items) != scores.end();
    return true;
}

// Where a final run goes on to when the calibrated tau diverges over its
// iterations, which the calibration's shorter jobs may stop before: the
// calibrated tau over the jobs' own iterations, as the calibration ran and
// judged it; or, when the jobs ran as many iterations as the final run,
// higher in the band, nearest first. Not higher in the band at the full
// count first: the calibration never judged those taus over that count,
// and on 671 x 9066 every band tau diverged at 200 iterations. None
// without a band.
struct Fallback {
    double tau = 0.0;
    double iterations = 0.0;  // 0: the run's own
};

std::vector<Fallback> fallbacksOf(const CalibrationResult& result, double finalIterations) {
    std::vector<Fallback> out;
    if (!result.bandFound) {
        return out;
    }
    if (result.iterations > 0.0 && result.iterations < finalIterations) {
        out.push_back(Fallback{result.tau, result.iterations});
    } else if (result.bandHigh > result.tau) {
        const double product = result.tau * result.bandHigh;
        out.push_back(Fallback{std::sqrt(product), 0.0});
        out.push_back(Fallback{result.bandHigh, 0.0});
    }
    return out;
}

// The final detection into run.report; its console lines are returned.
// A calibrated tau whose run diverges gives way to the fallbacks above,
// with a warning: a diverged run is never a result, and a default run
// should not fail where the calibration saw taus that work.
std::string detectHolding(const DetectionRunRequest& request, DetectOptions& options,
                          DetectionRun& run) {
    const CalibrationResult& result = run.calibration.result;
    const double calibrated = options.params.empty() ? 0.0 : options.params[0];
    const double finalIterations =
        adoptedHyperParameters(request.data->users(), request.data->items(), options.params)
            .num_iterations;
    const std::vector<Fallback> fallbacks = request.tau == TauPolicy::Auto
                                                ? fallbacksOf(result, finalIterations)
                                                : std::vector<Fallback>();
    for (size_t attempt = 0;; ++attempt) {
        TranscribedConsole console(request.console);
        try {
            const vek::blas::ScopedThreads threads(run.threads);
            run.report = detectSuspects(*request.data, request.labels, options, console);
            return console.transcript();
        } catch (const DetectionError& error) {
            if (error.identifier() != kDivergedIdentifier || attempt >= fallbacks.size()) {
                throw;
            }
            const Fallback& next = fallbacks[attempt];
            char text[400];
            if (next.iterations > 0.0) {
                std::snprintf(text, sizeof text,
                              "the decomposition diverged at the calibrated tau %.4g over the "
                              "final run's %.0f iterations; detected at tau %.4g over the "
                              "calibration jobs' %.0f iterations instead, as they ran and judged "
                              "it",
                              calibrated, finalIterations, next.tau, next.iterations);
                options.params[3] = next.iterations;
            } else {
                std::snprintf(text, sizeof text,
                              "the decomposition diverged at the calibrated tau %.4g over the "
                              "final run's iterations, which the calibration's shorter jobs stop "
                              "before; detected at tau %.4g instead, higher in its band",
                              calibrated, next.tau);
            }
            run.tauFallback = text;
            options.params[0] = next.tau;
            if (request.console != nullptr) request.console->startsOver(text);
        }
    }
}

// Where the calibration chose another score, the items score's own
// calibrated tau may be tried as well (itemsAtTheirTau below): the options
// of that run, or none when it cannot follow whatever the first run finds.
bool secondLookOptions(const DetectionRunRequest& request, const DetectOptions& options,
                       double itemsTau, DetectOptions* again) {
    if (request.tau != TauPolicy::Auto || !options.itemsWhenAnItemStandsOut ||
        options.score == UserScore::Items || options.params.empty() || !(itemsTau > 0.0) ||
        itemsTau == options.params[0]) {
        return false;
    }
    *again = options;
    again->params[0] = itemsTau;
    again->score = UserScore::Items;
    again->itemsWhenAnItemStandsOut = false;
    return true;
}

// The second look's run, started beside the first where both would run on
// one BLAS thread and a second core is free: whether it is needed is known
// only once the first has run, and side by side the two take the wall time
// of one. Its lines are kept, not shown, until it is the run that follows;
// a look not needed is stopped at its next iteration. The same options and
// one thread each give the same bits as the run made after the first.
class ConcurrentLook {
public:
    ConcurrentLook() = default;
    ConcurrentLook(const ConcurrentLook&) = delete;
    ConcurrentLook& operator=(const ConcurrentLook&) = delete;
    ~ConcurrentLook() { cancel(); }

    void start(const RatingData* data, const Labels* labels, DetectOptions options) {
        console_.stop = &stop_;
        worker_ = std::thread([this, data, labels, options] {
            try {
                report_ = detectSuspects(*data, labels, options, console_);
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    }
    bool started() const { return worker_.joinable() || finished_; }
    void cancel() {
        if (!worker_.joinable()) return;
        stop_.store(true);
        worker_.join();
    }
    // Waits for the run: its report, or its exception rethrown.
    SuspectReport result() {
        worker_.join();
        finished_ = true;
        if (error_) std::rethrow_exception(error_);
        return std::move(report_);
    }
    const std::string& transcript() const { return console_.transcript; }

private:
    struct Cancelled {};
    struct KeptConsole : DetectionConsole {
        void print(const std::string& text) override { transcript += text; }
        void flush() override {
            if (stop->load()) throw Cancelled{};
        }
        std::string transcript;
        const std::atomic<bool>* stop = nullptr;
    };
    std::atomic<bool> stop_{false};
    KeptConsole console_;
    std::thread worker_;
    bool finished_ = false;
    SuspectReport report_;
    std::exception_ptr error_;
};

// Where the calibration chose another score and no suspect item takes over
// at its tau (takesOver in suspect_items.h), the items score's own
// calibrated tau is tried as well: S's part in an item's evidence depends
// on tau, and the higher tau a residual score is calibrated to often leaves
// S all but empty. A first item that takes over there ranks the users by
// the items score at that tau, with a warning; otherwise the first run
// stands. The console says why a second run follows, and shows its lines.
// The transcript of the run that stands is returned. look holds that run
// when it was started beside the first.
std::string itemsAtTheirTau(const DetectionRunRequest& request, const DetectOptions& options,
                            DetectionRun& run, std::string transcript, ConcurrentLook& look) {
    const double itemsTau = run.calibration.result.itemsTau;
    const SuspectReport& first = run.report;
    DetectOptions again;
    if (!run.tauFallback.empty() || first.scoreWasTakenOver() ||
        !secondLookOptions(request, options, itemsTau, &again)) {
        look.cancel();
        return transcript;
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "no suspect item at tau %.4g is evidence enough to rank the users by; "
                  "detecting again at tau %.4g, where the calibration placed the items score",
                  first.hyperParameters.tau, itemsTau);
    if (request.console != nullptr) request.console->startsOver(text);
    SuspectReport second;
    std::string lines;
    try {
        if (look.started()) {
            second = look.result();
            lines = look.transcript();
            if (request.console != nullptr) request.console->print(lines);
        } else {
            TranscribedConsole console(request.console);
            const vek::blas::ScopedThreads threads(run.threads);
            second = detectSuspects(*request.data, request.labels, again, console);
            lines = console.transcript();
        }
    } catch (const DetectionError& error) {
        if (error.identifier() != kDivergedIdentifier) throw;
        return transcript;
    }
    if (!takesOver(second.suspectItems)) {
        return transcript;
    }
    const SuspectItems& items = second.suspectItems;
    const size_t column = static_cast<size_t>(items.ranking[0]);
    std::snprintf(text, sizeof text,
                  "no suspect item at the calibrated tau %.4g of the %s score is evidence enough "
                  "to rank the users by, but at tau %.4g, the items score's own, the first (%s, "
                  "%s, score %.3g) is: users are ranked by the items score at that tau",
                  first.hyperParameters.tau, userScoreName(first.score), itemsTau,
                  request.data->itemIds[column].c_str(), itemDirectionName(items.direction[column]),
                  items.score[column]);
    run.itemsTakeover = text;
    run.warnings.push_back(text);
    run.report = std::move(second);
    return lines;
}

}  // namespace

CalibrationRun FolderCalibrator::calibrate(const RatingData& data, const CalibrationSpec& spec,
                                           const RunRecord& record) {
    FileSet& set = openFolder_();
    CalibrationRun run = runCalibration(data, spec, options_, set.folder(), set, record, watcher_);
    if (run.outcome == CalibrationOutcome::Chosen) {
        watcher_.chosen(run.result);
    }
    return run;
}

Attackers attackersOf(const std::vector<double>& scores, double share) {
    Attackers out;
    out.share = share;
    out.count = std::isnan(share) ? estimateAttackerCount(scores) : attackersAtShare(scores, share);
    out.flags = attackerFlags(scores, out.count);
    return out;
}

const char* tauPolicyText(TauPolicy tau) {
    return tau == TauPolicy::Auto   ? "calibrated"
           : tau == TauPolicy::Size ? "the module's size default, 10/sqrt(users)"
                                    : "given";
}

DetectionRun runDetection(const DetectionRunRequest& request) {
    const RatingData& data = *request.data;
    DetectionRun run;
    run.record = request.record;
    DetectOptions options = request.options;
    if (!request.usePeer && request.tau == TauPolicy::Size && options.params.size() == 4) {
        options.params[0] = 0.0;
    }
    if (!request.usePeer && request.tau != TauPolicy::Auto) {
        try {
            checkTauFits(adoptedHyperParameters(data.users(), data.items(), options.params));
        } catch (const std::invalid_argument& error) {
            throw TauRefused(error.what());
        }
    }
    run.record.inputPath = data.path;
    run.record.dataIdentity = dataIdentity(data);
    // Unless told (threads, OPENBLAS_NUM_THREADS), the final detection takes
    // the threads its size can use: a small matrix one.
    run.threads =
        finalDetectionThreads(request.threads, data.users(), data.items(), availableCores());
    run.record.threads = run.threads;
    if (request.usePeer) {
        runPeer(request, run);
        return run;
    }
    if (request.tau == TauPolicy::Auto && !calibrate(request, options, run)) {
        return run;
    }
    // One thread for both runs, held across them: the setting is the
    // process's, and each run's own scope would put it back mid-way.
    DetectOptions again;
    const double itemsTau = run.calibration.result.itemsTau;
    const bool beside = run.threads == 1 && availableCores() >= 2 &&
                        secondLookOptions(request, options, itemsTau, &again);
    const vek::blas::ScopedThreads held(beside ? 1 : 0);
    ConcurrentLook look;
    if (beside) look.start(request.data, request.labels, again);
    std::string transcript = detectHolding(request, options, run);
    if (!run.tauFallback.empty()) run.warnings.push_back(run.tauFallback);
    transcript = itemsAtTheirTau(request, options, run, std::move(transcript), look);
    const SuspectReport& report = run.report;
    if (report.scoreWasTakenOver()) {
        const SuspectItems& items = report.suspectItems;
        const size_t first = static_cast<size_t>(items.ranking[0]);
        char text[400];
        std::snprintf(text, sizeof text,
                      "the first suspect item (%s, %s, score %.3g) stands out in the ratings "
                      "themselves: users are ranked by the items score, not by the %s score the "
                      "calibration chose on its probes",
                      data.itemIds[first].c_str(), itemDirectionName(items.direction[first]),
                      items.score[first], userScoreName(report.scoreTakenOver));
        run.itemsTakeover = text;
        run.warnings.push_back(text);
    }
    const int64_t flaggedUsers = countFlaggedUsers(report.scores.flagged);
    run.flagCondition = flagConditionOf(flaggedUsers, report.users);
    const std::string warning = flagWarning(flaggedUsers, report.users, report.hyperParameters.tau,
                                            report.score, request.tau != TauPolicy::Auto);
    if (!warning.empty()) run.warnings.push_back(warning);
    run.attackers = attackersOf(report.scores.score, request.share);
    if (report.hasLabels) run.flagged = flaggedWithMetrics(run.attackers, *request.labels);
    addDetectionFiles(request, run, transcript);
    return run;
}

}  // namespace vek
