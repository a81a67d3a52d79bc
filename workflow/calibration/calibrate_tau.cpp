#include "calibrate_tau.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "workflow/common/json_text.h"
#include "workflow/detection/detect_suspects.h"
#include "workflow/rating_files/data_identity.h"
#include "workflow/rating_files/number_text.h"
#include "workflow/sweeps/job_memory.h"
#include "workflow/common/random_stream.h"
#include "user_sample.h"

namespace vek {
namespace {

// A gap between two taus tried is not split further once the larger is
// within this factor of the smaller: finer than the objective's own noise.
constexpr double kFinestRatio = 1.06;
// Nor once it is within the band's own width to this power: the choice is
// the band's geometric middle, so an edge known to a factor r moves it by
// sqrt(r) at most, which on a wide band is far inside it. At 943 x 1682
// the band spans a factor 10, and the rounds that split its edges to 6%
// were a third of the jobs without moving the choice out of the plateau
// of the final run's precision@k.
constexpr double kBandResolution = 1.0 / 8.0;
// How far the search may walk past the coarse grid when the band sits at
// one of its ends: this many half-octaves.
constexpr int32_t kMostExtraSteps = 4;

int32_t combinations(const CalibrationSpec& spec) {
    return static_cast<int32_t>(spec.models.size() + spec.hiddenModels.size()) * spec.seeds;
}

int32_t coarseTauCount() {
    return kCoarseLowSteps + kCoarseHighSteps + 1;
}

int64_t jobBudget(const CalibrationSpec& spec) {
    const int64_t perTau = combinations(spec);
    return spec.maxJobs > 0 ? spec.maxJobs : perTau * kDefaultJobBudget;
}

// middle * 2^(e/2), exact for even e and one correctly rounded product for
// odd e, so every machine tries the same taus.
double coarseTau(double middle, int32_t e) {
    const int32_t whole = e >= 0 ? e / 2 : -((-e + 1) / 2);
    const bool half = e - 2 * whole != 0;
    const double value = std::ldexp(middle, whole);
    return half ? value * 1.4142135623730951 : value;
}

}  // namespace

int32_t calibrationSampleUsers(int32_t users, const CalibrationSpec& spec) {
    if (spec.sampleUsers == kAllUsers) {
        return users;
    }
    if (spec.sampleUsers > 0) {
        return std::min(users, spec.sampleUsers);
    }
    // A job's cost grows with the users it runs on. Samples of 400 to 1500
    // chose taus on the final run's plateau from 943 to 6342 users, as the
    // whole file did where that was affordable; below 800 users a sample
    // would save too little to be worth its noise.
    if (users <= kSampleAbove) {
        return users;
    }
    return std::clamp(users / 6, kSampleFewest, kSampleMost);
}

double calibrationIterations(int32_t users, int32_t items, const CalibrationSpec& spec) {
    if (spec.iterations > 0) {
        return spec.iterations;
    }
    // What a job must get right is the order of the taus, not the final
    // run's targets: at 331 x 3077 (all users) the objective at 15
    // iterations ranked the coarse taus as 200 did, at 943 x 1682 as 100
    // did, and 671 x 9066 and the sample of 6040 x 3706 found broad
    // plateaus at 15; 200-iteration jobs on a wide file made a calibration
    // take 10 to 30 detections' time. The shape does not move the count.
    const double final = adoptedHyperParameters(users, items, spec.params).num_iterations;
    return std::min(final, static_cast<double>(kCalibrationIterations));
}

namespace {

// The users the jobs run on: the file, or a sample of it drawn from the
// base seed, so that a resumed calibration draws the same one.
class JobRatings {
public:
    JobRatings(const RatingData& data, const CalibrationSpec& spec) : data_(data) {
        const int32_t count = calibrationSampleUsers(data.users(), spec);
        if (count < data.users()) {
            uint64_t state = spec.baseSeed ^ 0x73616d706c65ULL;  // "sample"
            sample_ = sampleUsers(data, count, splitMix64(&state));
            sampled_ = true;
            tauFactor_ = sampleTauFactor(count, data.users(), data.items());
            etaFactor_ = sampleEtaFactor(count, data.users());
        }
    }
    JobRatings(const JobRatings&) = delete;
    JobRatings& operator=(const JobRatings&) = delete;

    const RatingData& ratings() const { return sampled_ ? sample_ : data_; }
    bool sampled() const { return sampled_; }
    double tauFactor() const { return tauFactor_; }  // sample tau -> file tau
    double etaFactor() const { return etaFactor_; }  // file eta -> sample eta

private:
    const RatingData& data_;
    RatingData sample_;
    bool sampled_ = false;
    double tauFactor_ = 1.0;
    double etaFactor_ = 1.0;
};

// The hyper-parameters of every job: alpha and eta as the final run on the
// file adopts them, so that the probes' extra rows do not move them (their
// defaults depend on the matrix size), carried to the sample's scale.
std::vector<double> jobParams(const RatingData& data, const JobRatings& jobs,
                              const CalibrationSpec& spec) {
    const HyperParameters final = adoptedHyperParameters(data.users(), data.items(), spec.params);
    double alpha = final.alpha;
    double eta = final.eta;
    if (jobs.sampled()) {
        alpha = alpha / jobs.tauFactor();
        eta = eta * jobs.etaFactor();
    }
    return {0.0, alpha, eta, calibrationIterations(data.users(), data.items(), spec)};
}

double middleTauOf(const RatingData& data, const CalibrationSpec& spec) {
    if (spec.params.size() == 4 && spec.params[0] > 0.0) {
        return spec.params[0];
    }
    return adoptedHyperParameters(data.users(), data.items(), {}).tau;
}

std::string settingsText(const SweepGrid& grid, const RatingData& data, const JobRatings& jobs,
                         double middle) {
    std::string text = gridSettings(grid) + ";calibration_middle=" + shortestNumber(middle) +
                       ";data=" + dataIdentity(data);
    if (jobs.sampled()) {
        text += ";sample=" + std::to_string(jobs.ratings().users());
    }
    return text;
}

// A summary of the jobs' rows (sample taus) in the file's taus.
void carryTaus(CalibrationResult* result, double factor) {
    if (factor == 1.0) {
        return;
    }
    result->tau *= factor;
    result->bandLow *= factor;
    result->bandHigh *= factor;
    result->bestTau *= factor;
    result->lonePeakTau *= factor;
    result->middleTau *= factor;
    for (TauObjective& t : result->taus) {
        t.tau *= factor;
    }
}

// A job's precision@k and AUC by one score, from its row's columns.
std::pair<double, double> scoreMetrics(const SweepRecord& record, UserScore score) {
    switch (score) {
        case UserScore::Residual:
            return {record.residualPrecisionAtK, record.residualAuc};
        case UserScore::Items:
            return {record.itemsPrecisionAtK, record.itemsAuc};
        case UserScore::Sum:
            break;
    }
    return {record.precisionAtK, record.auc};
}

// The probes' AUC at a result's best tau; NaN when unknown.
double bestTauAuc(const CalibrationResult& result) {
    for (const TauObjective& t : result.taus) {
        if (t.tau == result.bestTau) return t.auc;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

double jobObjective(double precisionAtK, double auc) {
    const double precision = std::isnan(precisionAtK) ? 0.0 : precisionAtK;
    const double lift = std::isnan(auc) ? 0.0 : std::max(0.0, 2.0 * auc - 1.0);
    return (precision + lift) / 2.0;
}

// "key=value;key=value" as its pairs, in order.
std::vector<std::pair<std::string, std::string>> settingsFields(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        const size_t equals = part.find('=');
        fields.emplace_back(part.substr(0, equals),
                            equals == std::string::npos ? std::string() : part.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

std::string shortened(const std::string& text) {
    return text.size() > 24 ? text.substr(0, 21) + "..." : text;
}

// Empty when every earlier row was made with these settings; otherwise a
// reason short enough to read: the first such row and what differs in it.
std::string settingsMismatch(const std::vector<SweepRecord>& earlier, const std::string& settings) {
    for (const SweepRecord& record : earlier) {
        if (record.settings == settings) {
            continue;
        }
        const auto was = settingsFields(record.settings);
        const auto now = settingsFields(settings);
        std::vector<std::string> differences;
        bool otherRatings = false;
        for (const auto& field : now) {
            const auto match = std::find_if(was.begin(), was.end(), [&field](const auto& old) {
                return old.first == field.first;
            });
            const std::string before = match == was.end() ? "none" : match->second;
            if (before == field.second) continue;
            if (field.first == "data") {
                otherRatings = true;
            } else {
                differences.push_back(field.first + " " + shortened(before) + ", now " +
                                      shortened(field.second));
            }
        }
        for (const auto& field : was) {
            const bool kept = std::any_of(now.begin(), now.end(), [&field](const auto& current) {
                return current.first == field.first;
            });
            if (!kept) differences.push_back(field.first + " " + shortened(field.second) + ", now none");
        }
        if (differences.size() > 3) {
            differences.resize(3);
            differences.back() += ", ...";
        }
        if (otherRatings) differences.insert(differences.begin(), "other ratings");
        std::string list;
        for (const std::string& difference : differences) {
            list += (list.empty() ? "" : "; ") + difference;
        }
        return "row " + shortened(record.key) +
               " comes from a calibration with other settings or other ratings" +
               (list.empty() ? std::string() : " (" + list + ")");
    }
    return "";
}

}  // namespace

// Upper edge first: that is the cliff where S empties. Then the gaps
// beside a lone peak, which may be a narrow band not yet resolved.
std::vector<double> refinementTaus(const CalibrationResult& summary, double middle) {
    std::vector<double> fresh;
    const std::vector<TauObjective>& taus = summary.taus;
    if (!summary.bandFound || taus.empty()) {
        return fresh;
    }
    size_t low = taus.size();
    size_t high = 0;
    for (size_t i = 0; i < taus.size(); ++i) {
        if (taus[i].inBand) {
            low = std::min(low, i);
            high = std::max(high, i);
        }
    }
    const double lowest = coarseTau(middle, -kCoarseLowSteps - kMostExtraSteps);
    const double highest = coarseTau(middle, kCoarseHighSteps + kMostExtraSteps);
    const double finest =
        std::max(kFinestRatio, std::pow(taus[high].tau / taus[low].tau, kBandResolution));
    // A gap beside the band's edge and beside the peak is split once.
    const auto add = [&fresh](double tau) {
        if (std::find(fresh.begin(), fresh.end(), tau) == fresh.end()) {
            fresh.push_back(tau);
        }
    };
    const auto above = [&](size_t i, double within) {
        if (i + 1 < taus.size()) {
            if (taus[i + 1].tau / taus[i].tau > within) {
                add(std::sqrt(taus[i].tau * taus[i + 1].tau));
            }
        } else if (taus[i].tau * 1.4142135623730951 <= highest * 1.000001) {
            add(taus[i].tau * 1.4142135623730951);
        }
    };
    const auto below = [&](size_t i, double within) {
        if (i > 0) {
            if (taus[i].tau / taus[i - 1].tau > within) {
                add(std::sqrt(taus[i - 1].tau * taus[i].tau));
            }
        } else if (taus[i].tau / 1.4142135623730951 >= lowest / 1.000001) {
            add(taus[i].tau / 1.4142135623730951);
        }
    };
    above(high, finest);
    below(low, finest);
    if (summary.lonePeakTau > 0.0) {
        for (size_t i = 0; i < taus.size(); ++i) {
            if (taus[i].tau == summary.lonePeakTau) {
                above(i, kFinestRatio);
                below(i, kFinestRatio);
            }
        }
    }
    return fresh;
}

const std::string& calibrationRule() {
    static const std::string rule =
        "objective of a tau: the mean over its jobs of (precision@k + max(0, 2 AUC - 1)) / 2 "
        "of the probes among the file's users (k = the probes), a diverged job counting 0; "
        "best: the highest objective among the taus with no diverged job that stand on a "
        "plateau (a neighbour tried beside them, with no diverged job, reaches 0.9 of their "
        "objective; a lone spike wins only when no plateau reaches 0.2, and the taus beside "
        "it are tried), of equals the one "
        "nearest the middle of the search on a log scale; band: the taus tried, contiguous "
        "around the best, with no diverged job, whose objective is at least 0.9 of the best; "
        "chosen tau: "
        "the geometric mean of the band's lowest and highest tau, the point farthest from "
        "both edges on a log scale; no band when the best objective is below 0.2 (then the "
        "best tau tried); score: of the user scores tried (the sum of |S|, the distance from "
        "the shared taste in X, the part in the top suspect items' extreme ratings), the "
        "one whose best objective is highest, the first of equals, and the band and tau are "
        "that score's; a score whose probes' AUC at its best tau is below 0.5 is never chosen "
        "over one whose AUC is not";
    return rule;
}

SweepGrid calibrationGrid(const CalibrationSpec& spec) {
    if (spec.models.empty() && spec.hiddenModels.empty()) {
        throw std::invalid_argument("calibration needs at least one probe model");
    }
    if (!(spec.probeSize > 0.0 && spec.probeSize <= 1.0)) {
        throw std::invalid_argument("the probe size must lie in (0, 1], not " +
                                    shortestNumber(spec.probeSize));
    }
    if (!(spec.fillerSize > 0.0 && spec.fillerSize <= 1.0)) {
        throw std::invalid_argument("the probes' filler size must lie in (0, 1], not " +
                                    shortestNumber(spec.fillerSize));
    }
    if (spec.iterations < 0) {
        throw std::invalid_argument("the calibration's iteration count must be 0 (the final "
                                    "run's) or more, not " + std::to_string(spec.iterations));
    }
    if (spec.seeds < 1) {
        throw std::invalid_argument("the number of seeds must be at least 1, not " +
                                    std::to_string(spec.seeds));
    }
    if (!spec.params.empty() && spec.params.size() != 4) {
        throw std::invalid_argument("params must be four values (tau, alpha, eta, "
                                    "num_iterations), not " +
                                    std::to_string(spec.params.size()));
    }
    for (double value : spec.params) {
        if (!std::isfinite(value)) {
            throw std::invalid_argument("params must be finite numbers");
        }
    }
    checkParams(spec.params);
    const int64_t coarse = static_cast<int64_t>(coarseTauCount()) * combinations(spec);
    if (spec.maxJobs < 0 || (spec.maxJobs > 0 && spec.maxJobs < coarse)) {
        throw std::invalid_argument("the job budget must hold at least the coarse grid: " +
                                    std::to_string(coarse) + " jobs (" +
                                    std::to_string(coarseTauCount()) + " taus x " +
                                    std::to_string(spec.models.size() +
                                                   spec.hiddenModels.size()) +
                                    " models x " +
                                    std::to_string(spec.seeds) + " seeds), not " +
                                    std::to_string(spec.maxJobs));
    }
    SweepGrid grid;
    grid.models = spec.models;
    grid.hiddenModels = spec.hiddenModels;
    grid.intents = {spec.intent};
    grid.attackSizes = {spec.probeSize};
    grid.fillerSizes = {spec.fillerSize};
    grid.seeds = spec.seeds;
    grid.params = spec.params;
    grid.attack = spec.attack;
    grid.fast = spec.fast;
    grid.baseSeed = spec.baseSeed;
    // One tau checks the other axes (repeats, love/hate without nuke).
    SweepGrid probe = grid;
    probe.taus = {1.0};
    gridPoints(probe);
    return grid;
}

SweepRunOptions calibrationRunOptions(const RatingData& data, const CalibrationSpec& spec,
                                      int32_t requestedWorkers) {
    const int32_t users = calibrationSampleUsers(data.users(), spec);
    const int64_t jobBytes = estimatedJobBytes(attackedUsers(users, spec.probeSize), data.items());
    SweepRunOptions run;
    run.memoryBudget = sweepMemoryBudget(availableMemoryBytes());
    run.workers = sweepWorkerCount(requestedWorkers, jobBytes, run.memoryBudget,
                                   jobBudget(spec));
    run.keepDivergedJobs = true;
    return run;
}

namespace {

// The probes of grid fit the ratings the jobs run on (one tau stands for all).
void checkProbesFit(const RatingData& ratings, SweepGrid grid) {
    grid.taus = {1.0};
    checkGridAttacks(ratings, grid);
}

// Below half a profile at the probe size the injection still adds one,
// and among a handful of users that one tops the ranking at every tau
// (best objective 1, the choice arbitrary): a sample must hold one probe
// by the share itself.
void checkSampleHoldsProbes(const RatingData& data, const JobRatings& jobs,
                            const CalibrationSpec& spec) {
    const int32_t sampled = jobs.ratings().users();
    if (!jobs.sampled() || std::round(spec.probeSize * sampled) >= 1.0) {
        return;
    }
    int32_t least = static_cast<int32_t>(std::ceil(0.5 / spec.probeSize));
    while (std::round(spec.probeSize * least) < 1.0) {
        ++least;
    }
    const std::string fix = least < data.users()
                                ? "at least " + std::to_string(least) + " users"
                                : "every user (it needs " + std::to_string(least) +
                                      ", the file has " + std::to_string(data.users()) + ")";
    throw std::invalid_argument(
        "a sample of " + std::to_string(sampled) + (sampled == 1 ? " user" : " users") +
        " is too small for the probes: the "
        "probe size " + shortestNumber(spec.probeSize) + " makes " +
        shortestNumber(spec.probeSize * sampled) + " profiles of it, under one; give the sample " +
        fix + ", or a larger probe size");
}

}  // namespace

void checkCalibration(const RatingData& data, const CalibrationSpec& spec) {
    const JobRatings jobs(data, spec);
    checkSampleHoldsProbes(data, jobs, spec);
    checkProbesFit(jobs.ratings(), calibrationGrid(spec));
    // The middle of the search, under the final run's alpha and iterations.
    HyperParameters final = adoptedHyperParameters(data.users(), data.items(), spec.params);
    final.tau = middleTauOf(data, spec);
    checkTauFits(final);
}

CalibrationResult summarizeCalibration(const std::vector<SweepRecord>& records,
                                       double middleTau, UserScore score) {
    CalibrationResult result;
    result.middleTau = middleTau;
    result.score = score;
    result.records = records;
    struct Sums {
        int32_t jobs = 0;
        double precision = 0.0;
        double auc = 0.0;
        int32_t aucCount = 0;
        double objective = 0.0;
        int32_t diverged = 0;
    };
    // Sums in key order, so the order jobs finished in cannot move a
    // rounding and with it a choice.
    std::vector<const SweepRecord*> ordered;
    for (const SweepRecord& record : records) {
        ordered.push_back(&record);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SweepRecord* a, const SweepRecord* b) { return a->key < b->key; });
    std::map<double, Sums> byTau;
    std::set<std::string> keys;
    for (const SweepRecord* row : ordered) {
        const SweepRecord& record = *row;
        if (!keys.insert(record.key).second) {
            continue;  // a job counts once
        }
        const double tau = tauOfText(record.tau);
        if (!(tau > 0.0)) {
            throw std::invalid_argument("calibration row " + record.key + " has no numeric tau");
        }
        Sums& sums = byTau[tau];
        ++sums.jobs;
        sums.diverged += isDivergedRecord(record) ? 1 : 0;
        const auto [precision, auc] = scoreMetrics(record, score);
        sums.precision += std::isnan(precision) ? 0.0 : precision;
        if (!std::isnan(auc)) {
            sums.auc += auc;
            ++sums.aucCount;
        }
        sums.objective += jobObjective(precision, auc);
        result.probes = std::max(result.probes, record.attackers);
        result.iterations = record.iterationsUsed;
    }
    for (const auto& entry : byTau) {
        TauObjective row;
        row.tau = entry.first;
        row.jobs = entry.second.jobs;
        row.precisionAtK = entry.second.precision / row.jobs;
        row.auc = entry.second.aucCount > 0 ? entry.second.auc / entry.second.aucCount
                                            : std::numeric_limits<double>::quiet_NaN();
        row.objective = entry.second.objective / row.jobs;
        row.diverged = entry.second.diverged;
        result.taus.push_back(row);
    }
    if (result.taus.empty()) {
        return result;
    }
    // The best: the highest objective among the taus none of whose jobs
    // diverged (all taus when every one has a diverged job), so that a
    // final run never starts from a tau known to blow up; of equals, the
    // one nearest the middle on a log scale (ties come from identical rows,
    // mostly all-zero ones, where the lowest tau would be the likeliest to
    // diverge in the longer final run), then the lower.
    const bool anyWhole = std::any_of(result.taus.begin(), result.taus.end(),
                                      [](const TauObjective& t) { return t.diverged == 0; });
    const auto eligible = [&](const TauObjective& t) { return !anyWhole || t.diverged == 0; };
    const auto offMiddle = [&](const TauObjective& t) {
        return middleTau > 0.0 ? std::fabs(std::log(t.tau / middleTau)) : 0.0;
    };
    // A tau on a plateau: an eligible neighbour tried beside it reaches
    // kBandShare of its objective, so its band holds two taus at least. A
    // lone spike (the objective jumps about near the taus that diverge)
    // is not trusted over a plateau that finds a band.
    const size_t count = result.taus.size();
    const auto onPlateau = [&](size_t i) {
        const double floor = kBandShare * result.taus[i].objective;
        return (i > 0 && eligible(result.taus[i - 1]) && result.taus[i - 1].objective >= floor) ||
               (i + 1 < count && eligible(result.taus[i + 1]) &&
                result.taus[i + 1].objective >= floor);
    };
    const auto highest = [&](bool plateauOnly) {
        size_t best = count;
        for (size_t i = 0; i < count; ++i) {
            const TauObjective& t = result.taus[i];
            if (!eligible(t) || (plateauOnly && !onPlateau(i))) {
                continue;
            }
            if (best == count || t.objective > result.taus[best].objective ||
                (t.objective == result.taus[best].objective &&
                 offMiddle(t) < offMiddle(result.taus[best]))) {
                best = i;
            }
        }
        return best;
    };
    const size_t peak = highest(false);
    size_t best = highest(true);
    if (best == count || result.taus[best].objective < kLeastUsefulObjective) {
        best = peak;  // no plateau finds a band: the spike is all there is
    }
    if (peak != best && result.taus[peak].objective > result.taus[best].objective) {
        result.lonePeakTau = result.taus[peak].tau;
    }
    result.bestTau = result.taus[best].tau;
    result.bestObjective = result.taus[best].objective;
    result.bandFound = result.bestObjective >= kLeastUsefulObjective;
    if (!result.bandFound) {
        result.tau = result.bestTau;
        result.bandLow = result.bandHigh = result.bestTau;
        return result;
    }
    const double floor = kBandShare * result.bestObjective;
    size_t low = best;
    size_t high = best;
    // The band ends where the objective falls below the floor, or at a tau
    // with a diverged job.
    while (low > 0 && result.taus[low - 1].objective >= floor && eligible(result.taus[low - 1])) {
        --low;
    }
    while (high + 1 < result.taus.size() && result.taus[high + 1].objective >= floor &&
           eligible(result.taus[high + 1])) {
        ++high;
    }
    for (size_t i = low; i <= high; ++i) {
        result.taus[i].inBand = true;
    }
    result.bandLow = result.taus[low].tau;
    result.bandHigh = result.taus[high].tau;
    result.tau = low == high ? result.bandLow : std::sqrt(result.bandLow * result.bandHigh);
    return result;
}

CalibrationResult summarizeCalibration(const std::vector<SweepRecord>& records,
                                       double middleTau, const std::vector<UserScore>& scores) {
    if (scores.empty()) {
        throw std::invalid_argument("a calibration needs at least one score to choose from");
    }
    CalibrationResult chosen;
    bool chosenRanks = false;  // the chosen score ranks the probes above chance
    std::vector<std::pair<UserScore, double>> bests;
    for (size_t i = 0; i < scores.size(); ++i) {
        CalibrationResult candidate = summarizeCalibration(records, middleTau, scores[i]);
        bests.emplace_back(scores[i], candidate.bestObjective);
        // A score that ranks the probes below chance at its best tau (AUC
        // under 0.5) can still top the objective by a few probes at the
        // very top, and then ranks real attackers as badly: it is never
        // chosen over one that does not. A later score must do strictly
        // better: the order given is the order of preference among equals.
        const bool ranks = bestTauAuc(candidate) >= kLeastChosenAuc;
        if (i == 0 || (ranks && !chosenRanks) ||
            (ranks == chosenRanks && candidate.bestObjective > chosen.bestObjective)) {
            chosen = std::move(candidate);
            chosenRanks = ranks;
        }
    }
    chosen.scoreObjectives = std::move(bests);
    return chosen;
}

CalibrationResult calibrateTau(const RatingData& data, const CalibrationSpec& spec,
                               const SweepRunOptions& run,
                               const std::vector<SweepRecord>& earlier) {
    SweepGrid grid = calibrationGrid(spec);
    const JobRatings jobs(data, spec);
    checkSampleHoldsProbes(data, jobs, spec);
    checkProbesFit(jobs.ratings(), grid);
    grid.params = jobParams(data, jobs, spec);
    // The search runs at the jobs' scale; the result speaks in the file's.
    const double middle = middleTauOf(data, spec) / jobs.tauFactor();
    const std::string settings = settingsText(grid, data, jobs, middle);
    const int64_t budget = jobBudget(spec);
    const int32_t perTau = combinations(spec);

    const std::string mismatch = settingsMismatch(earlier, settings);
    if (!mismatch.empty()) {
        throw SweepFileError(mismatch);
    }

    std::vector<SweepRecord> records = earlier;
    std::set<double> tried;
    int64_t used = 0;  // jobs of the taus tried so far, reused or run
    int64_t runBefore = 0;
    double jobSecondsBefore = 0.0;  // of the jobs of earlier rounds
    // One clock for the whole calibration, so that elapsed time and the
    // estimate run on across rounds instead of restarting with each.
    const auto started = std::chrono::steady_clock::now();
    CalibrationResult outcome;

    const auto runRound = [&](const std::vector<double>& taus) -> bool {
        grid.taus = taus;
        const std::vector<GridPoint> points = gridPoints(grid);
        SweepFile have;
        have.records = records;
        const std::vector<GridPoint> pending = pendingPoints(points, have, settings, "calibration");
        outcome.jobsReused += static_cast<int64_t>(points.size() - pending.size());
        for (double tau : taus) {
            tried.insert(tau);
        }
        used += static_cast<int64_t>(points.size());
        if (pending.empty()) {
            return true;
        }
        SweepRunOptions options = run;
        options.onRecord = [&](const SweepRecord& record) {
            SweepRecord stamped = record;
            stamped.settings = settings;
            if (run.onRecord) {
                run.onRecord(stamped);
            }
            records.push_back(stamped);
        };
        const int64_t offset = runBefore;
        const double secondsBefore = jobSecondsBefore;
        options.onProgress = [&run, offset, secondsBefore, started, budget, perTau,
                              &outcome](const SweepProgress& progress) {
            if (!run.onProgress) {
                return;
            }
            SweepProgress whole = progress;
            whole.done = offset + progress.done;
            whole.jobSeconds = secondsBefore + progress.jobSeconds;
            whole.elapsedSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // The later rounds' jobs count from the start: the refinement
            // never runs past the budget, so the total is that bound, and
            // it shrinks to the jobs run once the search stops.
            whole.total = std::max<int64_t>(whole.done + progress.running,
                                            budget - outcome.jobsReused);
            // What this round has left runs now; the rest of the budget only
            // in rounds after it, each of at most two new taus.
            whole.laterJobs = whole.total - whole.done - (progress.total - progress.done);
            whole.laterRoundJobs = 2 * static_cast<int64_t>(perTau);
            run.onProgress(whole);
        };
        const SweepRunResult result = runSweep(jobs.ratings(), grid, pending, options);
        runBefore += result.finished;
        jobSecondsBefore += result.jobSeconds;
        outcome.jobsRun += result.finished;
        if (!result.error.empty()) {
            outcome.error = result.error;
            return false;
        }
        if (result.interrupted) {
            outcome.interrupted = true;
            return false;
        }
        return true;
    };

    // Earlier rows of taus this run does not reach (a larger budget then)
    // stay out of the choice, so the same options give the same choice.
    const auto triedRows = [&] {
        std::vector<SweepRecord> rows;
        for (const SweepRecord& record : records) {
            if (tried.count(tauOfText(record.tau)) != 0) {
                rows.push_back(record);
            }
        }
        return rows;
    };

    std::vector<double> coarse;
    for (int32_t e = -kCoarseLowSteps; e <= kCoarseHighSteps; ++e) {
        coarse.push_back(coarseTau(middle, e));
    }
    bool going = runRound(coarse);
    while (going) {
        const CalibrationResult summary = summarizeCalibration(triedRows(), middle, spec.scores);
        std::vector<double> fresh;
        for (double tau : refinementTaus(summary, middle)) {
            const int64_t after = used + perTau * static_cast<int64_t>(fresh.size() + 1);
            if (tried.count(tau) == 0 && after <= budget) {
                fresh.push_back(tau);
            }
        }
        if (fresh.empty()) {
            break;
        }
        going = runRound(fresh);
    }

    if (run.onProgress && going && runBefore > 0) {
        // The search has stopped: the total is known now.
        SweepProgress last;
        last.done = runBefore;
        last.total = runBefore;
        last.workers = run.workers;
        last.jobSeconds = jobSecondsBefore;
        last.elapsedSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        run.onProgress(last);
    }
    CalibrationResult result = summarizeCalibration(triedRows(), middle, spec.scores);
    carryTaus(&result, jobs.tauFactor());
    if (result.score != UserScore::Items &&
        std::find(spec.scores.begin(), spec.scores.end(), UserScore::Items) != spec.scores.end()) {
        CalibrationResult items = summarizeCalibration(triedRows(), middle, UserScore::Items);
        carryTaus(&items, jobs.tauFactor());
        // Without a band too: the final run takes the items score there
        // only when an item stands out, a bar of its own.
        if (items.bestObjective > 0.0) result.itemsTau = items.tau;
    }
    result.sampleUsers = jobs.ratings().users();
    result.users = data.users();
    result.tauFactor = jobs.tauFactor();
    result.jobsRun = outcome.jobsRun;
    result.jobsReused = outcome.jobsReused;
    result.interrupted = outcome.interrupted;
    result.error = outcome.error;
    if (result.interrupted || !result.error.empty()) {
        result.tau = 0.0;
    }
    return result;
}

CalibrationResult calibrateTauWhilePolling(const RatingData& data, const CalibrationSpec& spec,
                                           SweepRunOptions run,
                                           const std::function<bool()>& poll) {
    std::atomic<bool> stop{false};
    run.interrupted = [&stop] { return stop.load(); };
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    CalibrationResult result;
    std::exception_ptr failure;
    std::thread calibration([&] {
        try {
            result = calibrateTau(data, spec, run);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
        if (!stop) {
            // Unlocked: the poll may take long (a host's event loop).
            lock.unlock();
            if (poll()) {
                stop = true;
            }
            lock.lock();
        }
    }
    lock.unlock();
    calibration.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result;
}

std::string calibrationJson(const CalibrationResult& result, const CalibrationSpec& spec) {
    Json out;
    out["tau"] = result.tau;
    out["band"]["low"] = result.bandLow;
    out["band"]["high"] = result.bandHigh;
    out["band"]["found"] = result.bandFound;
    out["best"]["tau"] = result.bestTau;
    out["best"]["objective"] = result.bestObjective;
    out["middle_tau"] = result.middleTau;
    out["sample"]["users"] = result.sampleUsers;
    out["sample"]["of"] = result.users;
    out["sample"]["tau_factor"] = result.tauFactor;
    out["score"] = userScoreName(result.score);
    out["scores"] = Json::object();
    for (const auto& [score, objective] : result.scoreObjectives) {
        out["scores"][userScoreName(score)] = objective;
    }
    out["rule"] = calibrationRule();
    Json& probes = out["probes"];
    probes["models"] = Json::array();
    for (AttackModel model : spec.models) {
        probes["models"].push_back(attackModelName(model));
    }
    for (AttackModel model : spec.hiddenModels) {
        probes["models"].push_back(std::string(attackModelName(model)) + "-hidden");
    }
    probes["intent"] = attackIntentName(spec.intent);
    probes["probe_size"] = spec.probeSize;
    probes["filler_size"] = spec.fillerSize;
    probes["seeds"] = spec.seeds;
    probes["profiles_per_job"] = result.probes;
    probes["iterations"] = result.iterations;
    probes["params"] = spec.params;
    probes["fast"] = spec.fast;
    probes["base_seed"] = spec.baseSeed;
    out["jobs"]["run"] = result.jobsRun;
    out["jobs"]["reused"] = result.jobsReused;
    out["jobs"]["budget"] = jobBudget(spec);
    out["taus"] = Json::array();
    for (const TauObjective& t : result.taus) {
        Json tau;
        tau["tau"] = t.tau;
        tau["jobs"] = t.jobs;
        tau["precision_at_k"] = t.precisionAtK;
        tau["auc"] = t.auc;
        tau["objective"] = t.objective;
        tau["in_band"] = t.inBand;
        tau["diverged"] = t.diverged;
        out["taus"].push_back(tau);
    }
    // A key a line, the taus one a line.
    return jsonText(out, JsonLayout{true, {"taus"}});
}

std::string earlierCalibrationMismatch(const RatingData& data, const CalibrationSpec& spec,
                                       const std::vector<SweepRecord>& earlier) {
    if (earlier.empty()) {
        return "";
    }
    SweepGrid grid = calibrationGrid(spec);
    const JobRatings jobs(data, spec);
    grid.params = jobParams(data, jobs, spec);
    const double middle = middleTauOf(data, spec) / jobs.tauFactor();
    return settingsMismatch(earlier, settingsText(grid, data, jobs, middle));
}

std::vector<SweepRecord> chosenRecordsAtFileScale(const CalibrationResult& result) {
    std::vector<SweepRecord> rows = result.records;
    for (SweepRecord& row : rows) {
        if (result.tauFactor != 1.0) {
            const double tau = tauOfText(row.tau);
            if (tau > 0.0) {
                row.tau = shortestNumber(tau * result.tauFactor);
            }
            row.tauUsed *= result.tauFactor;
        }
        if (result.score == UserScore::Residual) {
            row.precisionAtK = row.residualPrecisionAtK;
            row.recallAtK = row.residualRecallAtK;
            row.auc = row.residualAuc;
        } else if (result.score == UserScore::Items) {
            row.precisionAtK = row.itemsPrecisionAtK;
            row.recallAtK = row.itemsRecallAtK;
            row.auc = row.itemsAuc;
        }
    }
    return rows;
}

namespace {

// The factor from the jobs' taus to the file's that a row's settings
// record: 1 for a row of no sample (or of settings it cannot read).
double rowTauFactor(const std::string& settings) {
    if (settings.find(";sample=") == std::string::npos) {
        return 1.0;
    }
    long long users = 0, items = 0, sample = 0;
    for (const auto& field : settingsFields(settings)) {
        if (field.first == "data") {
            char tail = '\0';
            if (std::sscanf(field.second.c_str(), "%lldx%lld%c", &users, &items, &tail) != 3 ||
                tail != '-') {
                return 1.0;
            }
        } else if (field.first == "sample") {
            char* end = nullptr;
            sample = std::strtoll(field.second.c_str(), &end, 10);
            if (end == field.second.c_str() || *end != '\0') {
                return 1.0;
            }
        }
    }
    const long long most = std::numeric_limits<int32_t>::max();
    if (users < 1 || items < 1 || sample < 1 || users > most || items > most || sample > most) {
        return 1.0;
    }
    return sampleTauFactor(static_cast<int32_t>(sample), static_cast<int32_t>(users),
                           static_cast<int32_t>(items));
}

}  // namespace

std::vector<SweepRecord> recordsAtFileScale(const std::vector<SweepRecord>& records) {
    std::vector<SweepRecord> rows = records;
    for (SweepRecord& row : rows) {
        const double factor = rowTauFactor(row.settings);
        if (factor == 1.0) {
            continue;
        }
        const double tau = tauOfText(row.tau);
        if (tau > 0.0) {
            row.tau = shortestNumber(tau * factor);
        }
        row.tauUsed *= factor;
    }
    return rows;
}

}  // namespace vek
