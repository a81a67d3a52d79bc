#include "workflow/calibration/calibrate_tau.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "workflow/common/json_text.h"
#include "workflow/rating_files/number_text.h"
#include "workflow/synthetic/synthetic_ratings.h"

namespace vek {
namespace {

// One job's row at a tau: only what the objective reads.
SweepRecord row(double tau, int seed, double precision, double auc,
                const std::string& model = "random") {
    SweepRecord r;
    r.tau = shortestNumber(tau);
    r.model = model;
    r.seed = seed;
    r.key = model + ";push;attack=0.02;filler=0.05;tau=" + r.tau + ";seed=" + std::to_string(seed);
    r.precisionAtK = precision;
    r.auc = auc;
    r.attackers = 4;
    return r;
}

// Rows whose objective at each tau is exactly the given value (up to 0.5
// AUC is 0.5, which adds nothing, so the objective is half the precision;
// above, precision 1 and the AUC makes up the rest); at the taus of
// diverged, a second job that diverged (objective 0) beside one that did
// not, as happens where S begins to flood.
std::vector<SweepRecord> rowsWithObjectives(const std::vector<std::pair<double, double>>& taus,
                                            const std::vector<double>& diverged = {}) {
    std::vector<SweepRecord> rows;
    for (const auto& [tau, objective] : taus) {
        const bool blewUp = std::find(diverged.begin(), diverged.end(), tau) != diverged.end();
        const double job = objective * (blewUp ? 2 : 1);  // (precision + lift) / 2
        const double precision = std::min(1.0, 2 * job);
        rows.push_back(row(tau, 1, precision, 0.5 + (2 * job - precision) / 2));
        if (blewUp) {
            SweepRecord lost = row(tau, 2, std::nan(""), std::nan(""));
            lost.flaggedUsers = lost.flaggedRatings = -1;
            rows.push_back(lost);
        }
    }
    return rows;
}

struct BandCase {
    const char* name;
    std::vector<std::pair<double, double>> objectives;
    bool found;
    double low, high, chosen;
    std::vector<double> diverged = {};
    double lonePeak = 0.0;  // the spike passed over, if any
};

TEST(SummarizeCalibration, BandAndChoiceFollowTheRule) {
    const std::vector<BandCase> cases = {
        // 0.9 x 0.45 = 0.405: 0.4 stays out, 0.41 and 0.45 are in.
        {"band of two", {{0.05, 0.0}, {0.1, 0.4}, {0.2, 0.45}, {0.4, 0.41}, {0.8, 0.05}},
         true, 0.2, 0.4, std::sqrt(0.2 * 0.4)},
        {"single tau", {{0.05, 0.1}, {0.1, 0.5}, {0.2, 0.1}}, true, 0.1, 0.1, 0.1},
        // A second peak beyond a dip is not part of the band.
        {"contiguous only", {{0.1, 0.5}, {0.2, 0.46}, {0.4, 0.2}, {0.8, 0.49}}, true, 0.1, 0.2,
         std::sqrt(0.1 * 0.2)},
        {"band at the low end", {{0.05, 0.5}, {0.1, 0.49}, {0.2, 0.0}}, true, 0.05, 0.1,
         std::sqrt(0.05 * 0.1)},
        // Nothing reaches 0.2: the best is reported, no band.
        {"no band", {{0.05, 0.0}, {0.1, 0.15}, {0.2, 0.1}}, false, 0.1, 0.1, 0.1},
        // Equal objectives: the lower tau is the best, the band spans both.
        {"flat", {{0.1, 0.3}, {0.2, 0.3}}, true, 0.1, 0.2, std::sqrt(0.1 * 0.2)},
        // A lone spike (no neighbour within 0.9 of it) above a plateau:
        // the plateau's middle is chosen, the spike noted for refinement.
        {"lone spike beside a plateau",
         {{0.05, 0.0}, {0.1, 0.8}, {0.2, 0.1}, {0.4, 0.5}, {0.8, 0.48}, {1.6, 0.0}}, true, 0.4,
         0.8, std::sqrt(0.4 * 0.8), {}, 0.1},
        // Touching the plateau, the spike is inside its band, not its peak.
        {"spike at the plateau's edge",
         {{0.1, 0.0}, {0.2, 0.5}, {0.4, 0.5}, {0.8, 0.7}, {1.6, 0.0}}, true, 0.2, 0.8,
         std::sqrt(0.2 * 0.8), {}, 0.8},
        // Next to a tau with a diverged job, where the objective jumps
        // about: the neighbour that diverged supports no plateau.
        {"spike next to divergence",
         {{0.05, 0.45}, {0.1, 0.9}, {0.2, 0.3}, {0.4, 0.4}, {0.8, 0.38}, {1.6, 0.0}}, true, 0.4,
         0.8, std::sqrt(0.4 * 0.8), {0.05}, 0.1},
        // A plateau too low to find a band does not beat a spike that does.
        {"low plateau, useful spike", {{0.1, 0.1}, {0.2, 0.1}, {0.4, 0.6}, {0.8, 0.0}}, true,
         0.4, 0.4, 0.4},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CalibrationResult result =
            summarizeCalibration(rowsWithObjectives(c.objectives, c.diverged), 0.3);
        EXPECT_DOUBLE_EQ(result.lonePeakTau, c.lonePeak);
        EXPECT_EQ(result.bandFound, c.found);
        EXPECT_DOUBLE_EQ(result.bandLow, c.low);
        EXPECT_DOUBLE_EQ(result.bandHigh, c.high);
        EXPECT_DOUBLE_EQ(result.tau, c.chosen);
        EXPECT_GE(result.tau, result.bandLow);
        EXPECT_LE(result.tau, result.bandHigh);
        for (const TauObjective& t : result.taus) {
            EXPECT_EQ(t.inBand, c.found && t.tau >= c.low && t.tau <= c.high) << t.tau;
        }
    }
}

// The score is chosen with tau: the one whose best objective is highest,
// the sum of |S| among equals and whenever rows carry no residual metrics
// (rows of an older version); band and tau are then the chosen score's.
TEST(SummarizeCalibration, ChoosesTheScoreThatRanksTheProbesBest) {
    const auto rows = [](double residualAt02, double residualAt04) {
        std::vector<SweepRecord> out =
            rowsWithObjectives({{0.1, 0.0}, {0.2, 0.5}, {0.4, 0.1}});
        const double residual[] = {0.0, residualAt02, residualAt04};
        for (size_t i = 0; i < out.size(); ++i) {
            out[i].residualPrecisionAtK = 2 * residual[i];
            out[i].residualAuc = 0.5;
        }
        return out;
    };
    const std::vector<UserScore> both = {UserScore::Sum, UserScore::Residual};
    struct Case {
        const char* name;
        std::vector<SweepRecord> records;
        UserScore score;
        double tau;
    };
    std::vector<SweepRecord> older = rowsWithObjectives({{0.1, 0.0}, {0.2, 0.5}, {0.4, 0.1}});
    const Case cases[] = {
        {"residual better, at another tau", rows(0.65, 0.7), UserScore::Residual,
         std::sqrt(0.2 * 0.4)},
        {"equal: the sum", rows(0.5, 0.1), UserScore::Sum, 0.2},
        {"residual worse", rows(0.3, 0.3), UserScore::Sum, 0.2},
        {"rows without residual metrics", older, UserScore::Sum, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CalibrationResult result = summarizeCalibration(c.records, 0.3, both);
        EXPECT_EQ(result.score, c.score);
        EXPECT_DOUBLE_EQ(result.tau, c.tau);
        ASSERT_EQ(result.scoreObjectives.size(), 2u);
        EXPECT_DOUBLE_EQ(result.scoreObjectives[0].second, 0.5);
    }
    // One score allowed: that one, even when the other would do better.
    const CalibrationResult sumOnly =
        summarizeCalibration(rows(0.6, 0.7), 0.3, std::vector<UserScore>{UserScore::Sum});
    EXPECT_EQ(sumOnly.score, UserScore::Sum);
    EXPECT_THROW(summarizeCalibration(rows(0.6, 0.7), 0.3, std::vector<UserScore>{}),
                 std::invalid_argument);
    // 0.7 beside 0.6 is no plateau (0.6 < 0.9 x 0.7): the residual's best
    // is 0.6, its band reaching up to 0.7.
    const Json json = parseJson(
        calibrationJson(summarizeCalibration(rows(0.6, 0.7), 0.3, both), CalibrationSpec()), "t");
    EXPECT_EQ(json["score"], "residual");
    EXPECT_EQ(json["scores"], Json::parse(R"({"sum": 0.5, "residual": 0.6})"));
}

// A score that ranks the probes below chance at its best tau (AUC < 0.5)
// is never chosen over one that does not, whatever its objective; when
// every score does, the objective decides among them all.
TEST(SummarizeCalibration, NeverChoosesAScoreRankingTheProbesBelowChance) {
    const auto rows = [](double sumAuc, double itemsPrecision, double itemsAuc) {
        std::vector<SweepRecord> out;
        for (double tau : {0.1, 0.2}) {
            SweepRecord r = row(tau, 1, 0.5, sumAuc);
            r.itemsPrecisionAtK = itemsPrecision;
            r.itemsAuc = itemsAuc;
            out.push_back(r);
        }
        return out;
    };
    const std::vector<UserScore> scores = {UserScore::Sum, UserScore::Residual, UserScore::Items};
    const struct {
        const char* name;
        std::vector<SweepRecord> records;
        UserScore score;
    } cases[] = {
        {"items higher but below chance", rows(0.5, 0.9, 0.4), UserScore::Sum},
        {"items higher and above chance", rows(0.5, 0.9, 0.6), UserScore::Items},
        {"every score below chance: the objective", rows(0.45, 0.9, 0.4), UserScore::Items},
        {"sum below chance, items not", rows(0.45, 0.3, 0.55), UserScore::Items},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CalibrationResult result = summarizeCalibration(c.records, 0.15, scores);
        EXPECT_EQ(result.score, c.score);
        ASSERT_EQ(result.scoreObjectives.size(), 3u);
        EXPECT_EQ(result.scoreObjectives[2].first, UserScore::Items);
    }
    // The rows at the file's scale carry the chosen score's metrics.
    CalibrationResult chosen = summarizeCalibration(rows(0.5, 0.9, 0.6), 0.15, scores);
    const std::vector<SweepRecord> charted = chosenRecordsAtFileScale(chosen);
    ASSERT_FALSE(charted.empty());
    EXPECT_EQ(charted[0].precisionAtK, 0.9);
    EXPECT_EQ(charted[0].auc, 0.6);
}

TEST(SummarizeCalibration, ObjectiveAveragesJobsAndCountsAKeyOnce) {
    std::vector<SweepRecord> rows = {
        row(0.1, 1, 1.0, 1.0),                         // (1 + 1) / 2 = 1
        row(0.1, 2, 0.0, 0.25),                        // AUC below chance counts 0
        row(0.1, 1, 0.5, 0.75, "average"),             // (0.5 + 0.5) / 2 = 0.5
        row(0.1, 2, 0.0, std::nan(""), "average"),     // no AUC: 0
        row(0.1, 1, 0.0, 0.0),                         // same key as the first: left out
    };
    const CalibrationResult result = summarizeCalibration(rows, 0.3);
    ASSERT_EQ(result.taus.size(), 1u);
    EXPECT_EQ(result.taus[0].jobs, 4);
    EXPECT_DOUBLE_EQ(result.taus[0].objective, 1.5 / 4);
    EXPECT_DOUBLE_EQ(result.taus[0].precisionAtK, 1.5 / 4);
    EXPECT_DOUBLE_EQ(result.taus[0].auc, 2.0 / 3);  // NaN left out of the mean
    EXPECT_EQ(result.probes, 4);

    rows.push_back(row(0.1, 3, 0.0, 0.5));
    rows.back().tau = "default";
    EXPECT_THROW(summarizeCalibration(rows, 0.3), std::invalid_argument);
}

TEST(SummarizeCalibration, OrderOfRowsDoesNotChangeABit) {
    std::vector<SweepRecord> rows;
    std::mt19937 draw(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (double tau : {0.05, 0.07, 0.1, 0.14, 0.2}) {
        for (int seed = 1; seed <= 7; ++seed) {
            for (const char* model : {"random", "average", "bandwagon"}) {
                rows.push_back(row(tau, seed, unit(draw), unit(draw), model));
            }
        }
    }
    const CalibrationResult first = summarizeCalibration(rows, 0.3);
    for (int shuffle = 0; shuffle < 5; ++shuffle) {
        std::shuffle(rows.begin(), rows.end(), draw);
        const CalibrationResult again = summarizeCalibration(rows, 0.3);
        ASSERT_EQ(again.taus.size(), first.taus.size());
        for (size_t i = 0; i < first.taus.size(); ++i) {
            EXPECT_EQ(again.taus[i].objective, first.taus[i].objective);
        }
        EXPECT_EQ(again.tau, first.tau);
    }
}

// The cap holds on every shape: wide files with few users and all users
// of a large file run short jobs too, where the final run has 200.
TEST(CalibrationIterations, ShortJobsWhateverTheShapeUnlessTold) {
    struct Case {
        int32_t users, items;
        std::vector<double> params;
        int32_t iterations;  // of the spec; 0: the rule's
        int32_t sample;      // spec.sampleUsers
        double expected;
    };
    const Case cases[] = {
        {943, 1682, {}, 0, 0, kCalibrationIterations},     // final run 100
        {3000, 3000, {}, 0, 0, kCalibrationIterations},
        {200, 250, {}, 0, 0, kCalibrationIterations},      // final run 30
        {943, 1682, {0, 0, 0, 8}, 0, 0, 8},                // a final run shorter than the cap
        {6040, 3706, {}, 0, 0, kCalibrationIterations},    // on the default sample
        {6040, 3706, {}, 0, kAllUsers, kCalibrationIterations},  // all of a large file
        {331, 3077, {}, 0, 0, kCalibrationIterations},     // many items, few users
        {671, 9066, {}, 0, kAllUsers, kCalibrationIterations},
        {943, 1682, {}, 0, 400, kCalibrationIterations},   // a sample of a small file
        {3001, 1000, {0, 0, 0, 50}, 0, kAllUsers, kCalibrationIterations},
        {6040, 3706, {}, 7, 0, 7},                         // the spec's own count wins
        {943, 1682, {0, 0, 0, 8}, 40, 0, 40},
    };
    for (const Case& c : cases) {
        CalibrationSpec spec;
        spec.params = c.params;
        spec.iterations = c.iterations;
        spec.sampleUsers = c.sample;
        EXPECT_EQ(calibrationIterations(c.users, c.items, spec), c.expected)
            << c.users << " x " << c.items << " iterations " << c.iterations << " sample "
            << c.sample;
    }
}

// A summary whose band is the taus marked in (the objectives do not matter).
CalibrationResult bandOf(const std::vector<std::pair<double, bool>>& taus) {
    CalibrationResult summary;
    summary.bandFound = true;
    for (const auto& [tau, inBand] : taus) {
        TauObjective t;
        t.tau = tau;
        t.inBand = inBand;
        summary.taus.push_back(t);
    }
    return summary;
}

TEST(RefinementTaus, SplitsBothEdgesUntilFineForTheBandsWidth) {
    const double r = std::sqrt(2.0);
    const double middle = 1.0;
    struct Case {
        const char* name;
        std::vector<std::pair<double, bool>> taus;
        std::vector<double> expected;  // upper edge first
    };
    const Case cases[] = {
        {"narrow band: both gaps split",
         {{0.5, false}, {0.5 * r, true}, {1.0, true}, {r, false}},
         {std::sqrt(r), std::sqrt(0.5 * r * 0.5)}},
        {"narrow band, gaps within 6%: done",
         {{0.97, false}, {1.0, true}, {1.02, true}, {1.05, false}},
         {}},
        // Width 16: finest 16^(1/8) = sqrt(2); gaps of 1.2 are fine enough,
        // though above 6%.
        {"wide band: coarser gaps suffice",
         {{0.05, false}, {0.06, true}, {0.5, true}, {0.96, true}, {1.15, false}},
         {}},
        {"wide band: a half-octave gap is still split",
         {{0.0625 / 1.5, false}, {0.0625, true}, {1.0, true}, {1.5, false}},
         {std::sqrt(1.5), std::sqrt(0.0625 * 0.0625 / 1.5)}},
        {"band at the top of what was tried: one step past it",
         {{0.5, false}, {0.5 * r, true}, {1.0, true}},
         {r, std::sqrt(0.5 * r * 0.5)}},
        {"nothing past the furthest extra step",
         {{7.7, false}, {8.0, true}},  // 8: four half-octaves past 2 x middle
         {}},
    };
    for (const Case& c : cases) {
        const std::vector<double> fresh = refinementTaus(bandOf(c.taus), middle);
        ASSERT_EQ(fresh.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < fresh.size(); ++i) {
            EXPECT_NEAR(fresh[i], c.expected[i], 1e-12) << c.name;
        }
    }
    // Beside a lone peak passed over for the band, the gaps are split to
    // 6% whatever the band's width: a narrow band there gains a neighbour
    // and wins; a gap it shares with the band's edge is split once.
    const struct {
        const char* name;
        std::vector<std::pair<double, bool>> taus;
        double peak;
        std::vector<double> expected;
    } peaks[] = {
        {"peak apart from the band",
         {{0.25, false}, {0.5, false}, {1.0, false}, {2.0, true}, {4.0, true}, {8.0, false}},
         0.5,
         {std::sqrt(32.0), std::sqrt(2.0), std::sqrt(0.5), std::sqrt(0.125)}},
        {"peak above the band's edge",
         {{0.5, false}, {1.0, true}, {2.0, true}, {4.0, false}, {8.0, false}},
         4.0,
         {std::sqrt(8.0), std::sqrt(0.5), std::sqrt(32.0)}},
        {"peak already within 6%",
         {{0.5, false}, {1.0, true}, {2.0, true}, {2.2, false}, {2.3, false}, {2.4, false}},
         2.3,
         {std::sqrt(2.0 * 2.2), std::sqrt(0.5)}},
    };
    for (const auto& c : peaks) {
        CalibrationResult summary = bandOf(c.taus);
        summary.lonePeakTau = c.peak;
        const std::vector<double> fresh = refinementTaus(summary, middle);
        ASSERT_EQ(fresh.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < fresh.size(); ++i) {
            EXPECT_NEAR(fresh[i], c.expected[i], 1e-12) << c.name;
        }
    }
    CalibrationResult none = bandOf({{0.5, false}, {1.0, false}});
    none.bandFound = false;
    EXPECT_TRUE(refinementTaus(none, middle).empty());
}

TEST(CalibrationGrid, RefusesBadOptions) {
    struct Case {
        const char* name;
        void (*change)(CalibrationSpec*);
    };
    const std::vector<Case> cases = {
        {"no model", [](CalibrationSpec* s) { s->models.clear(); s->hiddenModels.clear(); }},
        {"hidden model twice", [](CalibrationSpec* s) {
             s->hiddenModels = {AttackModel::Average, AttackModel::Average}; }},
        {"model twice", [](CalibrationSpec* s) { s->models = {AttackModel::Random,
                                                              AttackModel::Random}; }},
        {"probe size 0", [](CalibrationSpec* s) { s->probeSize = 0.0; }},
        {"probe size above 1", [](CalibrationSpec* s) { s->probeSize = 1.5; }},
        {"probe size NaN", [](CalibrationSpec* s) { s->probeSize = std::nan(""); }},
        {"filler 0", [](CalibrationSpec* s) { s->fillerSize = 0.0; }},
        {"no seed", [](CalibrationSpec* s) { s->seeds = 0; }},
        {"three params", [](CalibrationSpec* s) { s->params = {0.1, 0, 0}; }},
        {"infinite param", [](CalibrationSpec* s) {
             s->params = {0, 0, std::numeric_limits<double>::infinity(), 0}; }},
        {"budget below the coarse grid", [](CalibrationSpec* s) { s->maxJobs = 10; }},
        {"negative iterations", [](CalibrationSpec* s) { s->iterations = -1; }},
        {"love/hate pushing", [](CalibrationSpec* s) { s->models = {AttackModel::LoveHate}; }},
        {"hidden love/hate pushing", [](CalibrationSpec* s) {
             s->hiddenModels = {AttackModel::LoveHate}; }},
    };
    for (const Case& c : cases) {
        CalibrationSpec spec;
        c.change(&spec);
        EXPECT_THROW(calibrationGrid(spec), std::invalid_argument) << c.name;
    }
    CalibrationSpec fine;
    fine.maxJobs = 11 * 4 * 2;  // exactly the coarse grid: 3 models and a hidden one
    EXPECT_NO_THROW(calibrationGrid(fine));
    // Hidden probes alone are a calibration too.
    fine.models.clear();
    fine.maxJobs = 0;
    EXPECT_EQ(calibrationGrid(fine).hiddenModels.size(), 1u);
}

// A small calibration that runs in well under a second per job.
class SmallCalibration : public ::testing::Test {
protected:
    static RatingData ratings(uint64_t seed) {
        SyntheticRatingsSpec recipe;
        recipe.users = 150;
        recipe.items = 200;
        recipe.density = 0.1;
        recipe.seed = seed;
        return syntheticRatings(recipe);
    }
    static CalibrationSpec spec() {
        CalibrationSpec s;
        s.models = {AttackModel::Random};
        s.hiddenModels = {AttackModel::Average};
        s.seeds = 1;
        s.probeSize = 0.05;
        s.params = {0, 0, 0, 8};
        return s;
    }
    static SweepRunOptions workers(int32_t count) {
        SweepRunOptions run;
        run.workers = count;
        return run;
    }
};

TEST_F(SmallCalibration, SearchesTheCoarseGridThenBothEdgesAndChoosesInsideTheBand) {
    const RatingData data = ratings(3);
    const CalibrationResult result = calibrateTau(data, spec(), workers(4));
    ASSERT_TRUE(result.error.empty()) << result.error;
    ASSERT_FALSE(result.interrupted);
    const double middle = 0.3769;  // the size default of a matrix up to 300 x 300
    EXPECT_DOUBLE_EQ(result.middleTau, middle);
    std::set<double> tried;
    for (const TauObjective& t : result.taus) {
        tried.insert(t.tau);
        EXPECT_EQ(t.jobs, 2);
    }
    // The coarse grid: a sixteenth of the middle to twice it, sqrt(2) apart.
    for (double factor : {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1.0, 2.0}) {
        EXPECT_EQ(tried.count(middle * factor), 1u) << factor;
    }
    EXPECT_GT(result.taus.size(), 11u);  // refined
    EXPECT_LE(result.jobsRun, 19 * 2);   // within the default budget
    EXPECT_EQ(result.jobsRun, static_cast<int64_t>(result.records.size()));
    EXPECT_TRUE(std::is_sorted(result.taus.begin(), result.taus.end(),
                               [](const TauObjective& a, const TauObjective& b) {
                                   return a.tau < b.tau;
                               }));
    if (result.bandFound) {
        EXPECT_GE(result.tau, result.bandLow);
        EXPECT_LE(result.tau, result.bandHigh);
        EXPECT_GE(result.bestObjective, kLeastUsefulObjective);
    }
    for (const SweepRecord& record : result.records) {
        EXPECT_EQ(record.users, 150 + 8);  // the file's users and 8 probes
        EXPECT_EQ(record.iterationsUsed, 8.0);
        EXPECT_NE(record.settings.find("data=150x200-"), std::string::npos);
    }
}

TEST_F(SmallCalibration, SameChoiceWhateverTheWorkersAndOnResume) {
    const RatingData data = ratings(3);
    const CalibrationResult serial = calibrateTau(data, spec(), workers(1));
    const CalibrationResult parallel = calibrateTau(data, spec(), workers(6));
    ASSERT_EQ(serial.taus.size(), parallel.taus.size());
    for (size_t i = 0; i < serial.taus.size(); ++i) {
        EXPECT_EQ(serial.taus[i].tau, parallel.taus[i].tau);
        EXPECT_EQ(serial.taus[i].objective, parallel.taus[i].objective);
    }
    EXPECT_EQ(serial.tau, parallel.tau);

    // Resumed from every row: nothing runs again, the same choice.
    const CalibrationResult resumed = calibrateTau(data, spec(), workers(2), parallel.records);
    EXPECT_EQ(resumed.jobsRun, 0);
    EXPECT_EQ(resumed.jobsReused, static_cast<int64_t>(parallel.records.size()));
    EXPECT_EQ(resumed.tau, serial.tau);

    // Resumed from half the rows: the rest runs, the same choice.
    std::vector<SweepRecord> half(parallel.records.begin(),
                                  parallel.records.begin() + parallel.records.size() / 2);
    const CalibrationResult finished = calibrateTau(data, spec(), workers(3), half);
    EXPECT_EQ(finished.jobsReused + finished.jobsRun,
              static_cast<int64_t>(parallel.records.size()));
    EXPECT_EQ(finished.tau, serial.tau);
}

TEST(CalibrationSample, SamplesASixthAboveTheThresholdUnlessTold) {
    struct Case {
        int32_t users;
        int32_t asked;  // spec.sampleUsers
        int32_t expected;
    };
    const Case cases[] = {
        {331, 0, 331},
        {kSampleAbove, 0, kSampleAbove},
        {kSampleAbove + 1, 0, kSampleFewest},
        {943, 0, 400},
        {2400, 0, 400},
        {3000, 0, 500},
        {6000, 0, 1000},
        {6040, 0, kSampleMost},
        {1000000, 0, kSampleMost},
        {6040, kAllUsers, 6040},
        {6040, 500, 500},
        {943, 500, 500},
        {400, 500, 400},  // no more than the file has
    };
    for (const Case& c : cases) {
        CalibrationSpec spec;
        spec.sampleUsers = c.asked;
        EXPECT_EQ(calibrationSampleUsers(c.users, spec), c.expected) << c.users << " " << c.asked;
    }
}

// On a sample the jobs run on its users at the sample's scale, and the
// result speaks in the file's taus: each tau the jobs tried times the
// factor, the middle the file's own.
TEST_F(SmallCalibration, ASampleRunsTheJobsOnItsUsersAndCarriesTheTausBack) {
    const RatingData data = ratings(3);
    CalibrationSpec sampled = spec();
    sampled.sampleUsers = 100;
    const CalibrationResult result = calibrateTau(data, sampled, workers(4));
    ASSERT_TRUE(result.error.empty()) << result.error;
    const double factor = (std::sqrt(100.0) + std::sqrt(200.0)) / (std::sqrt(150.0) + std::sqrt(200.0));
    EXPECT_EQ(result.sampleUsers, 100);
    EXPECT_DOUBLE_EQ(result.tauFactor, factor);
    EXPECT_DOUBLE_EQ(result.middleTau, 0.3769);
    std::set<double> jobTaus;
    for (const SweepRecord& record : result.records) {
        EXPECT_EQ(record.users, 100 + 5);  // the sample and 5% probes
        EXPECT_EQ(record.items, 200);
        EXPECT_NE(record.settings.find(";sample=100"), std::string::npos);
        // alpha and eta of the file's final run, carried to the sample.
        EXPECT_DOUBLE_EQ(record.alphaUsed, (0.0126 / factor));
        EXPECT_DOUBLE_EQ(record.etaUsed, 10.0 * std::sqrt(100.0 / 150.0));
        jobTaus.insert(tauOfText(record.tau));
    }
    ASSERT_EQ(jobTaus.size(), result.taus.size());
    size_t i = 0;
    for (double tau : jobTaus) {
        EXPECT_DOUBLE_EQ(result.taus[i++].tau, tau * factor);
    }
    EXPECT_DOUBLE_EQ(*jobTaus.begin() * factor, result.taus.front().tau);
    // What the chart draws: the curves at the taus the band and the choice
    // speak of, not the sample's, so the band sits on its curves.
    std::set<double> chartTaus;
    for (const SweepRecord& row : chosenRecordsAtFileScale(result)) {
        chartTaus.insert(tauOfText(row.tau));
        EXPECT_EQ(row.tauUsed, tauOfText(row.tau)) << row.key;
    }
    std::set<double> resultTaus;
    for (const TauObjective& t : result.taus) resultTaus.insert(t.tau);
    EXPECT_EQ(chartTaus, resultTaus);
    if (result.bandFound) {
        EXPECT_EQ(chartTaus.count(result.bandLow), 1u);
        EXPECT_EQ(chartTaus.count(result.bandHigh), 1u);
    }
    // The rows read back from the file, as vek report reads them: the same
    // file taus, and from them the same choice the command printed; rows
    // of no sample stay as they are.
    const std::vector<SweepRecord> charted = chosenRecordsAtFileScale(result);
    const std::vector<SweepRecord> readBack = recordsAtFileScale(result.records);
    ASSERT_EQ(readBack.size(), charted.size());
    for (size_t r = 0; r < readBack.size(); ++r) {
        EXPECT_EQ(readBack[r].tau, charted[r].tau) << readBack[r].key;
        EXPECT_EQ(readBack[r].tauUsed, charted[r].tauUsed) << readBack[r].key;
        EXPECT_EQ(readBack[r].key, result.records[r].key);
        EXPECT_EQ(readBack[r].seconds, result.records[r].seconds);
    }
    const CalibrationResult reported =
        summarizeCalibration(readBack, result.middleTau, sampled.scores);
    EXPECT_NEAR(reported.tau, result.tau, 1e-12 * result.tau);
    EXPECT_NEAR(reported.bandLow, result.bandLow, 1e-12 * result.bandLow);
    EXPECT_NEAR(reported.bandHigh, result.bandHigh, 1e-12 * result.bandHigh);
    EXPECT_EQ(reported.score, result.score);
    // Where another score won, the items score's own band gives a tau of
    // its own, at the file's taus as well.
    const CalibrationResult items = summarizeCalibration(readBack, result.middleTau, UserScore::Items);
    ASSERT_EQ(result.score, UserScore::Residual) << "the fixture's choice, which this part needs";
    ASSERT_TRUE(items.bandFound);
    EXPECT_NEAR(result.itemsTau, items.tau, 1e-12 * items.tau);
    EXPECT_NE(result.itemsTau, result.tau);
    EXPECT_GE(result.tau, result.taus.front().tau);
    EXPECT_LE(result.tau, result.taus.back().tau);
    if (result.bandFound) {
        EXPECT_GE(result.tau, result.bandLow);
        EXPECT_LE(result.tau, result.bandHigh);
    }

    // Resumed from its rows: nothing runs again; rows of all users are
    // another calibration's.
    const CalibrationResult resumed = calibrateTau(data, sampled, workers(2), result.records);
    EXPECT_EQ(resumed.jobsRun, 0);
    EXPECT_EQ(resumed.tau, result.tau);
    const CalibrationResult whole = calibrateTau(data, spec(), workers(4));
    const std::vector<SweepRecord> unsampled = recordsAtFileScale(whole.records);
    for (size_t r = 0; r < unsampled.size(); ++r) {
        EXPECT_EQ(unsampled[r].tau, whole.records[r].tau);
        EXPECT_EQ(unsampled[r].tauUsed, whole.records[r].tauUsed);
    }
    EXPECT_THROW(calibrateTau(data, sampled, workers(2), whole.records), SweepFileError);
    CalibrationSpec otherSample = sampled;
    otherSample.sampleUsers = 90;
    EXPECT_THROW(calibrateTau(data, otherSample, workers(2), result.records), SweepFileError);
    const Json sample = parseJson(calibrationJson(result, sampled), "t")["sample"];
    EXPECT_EQ(sample["users"], 100);
    EXPECT_EQ(sample["of"], 150);
}

TEST_F(SmallCalibration, RefusesRowsOfOtherRatingsOrOtherOptions) {
    const CalibrationResult first = calibrateTau(ratings(3), spec(), workers(4));
    EXPECT_THROW(calibrateTau(ratings(4), spec(), workers(4), first.records), SweepFileError);
    CalibrationSpec otherIterations = spec();
    otherIterations.params = {0, 0, 0, 9};
    EXPECT_THROW(calibrateTau(ratings(3), otherIterations, workers(4), first.records),
                 SweepFileError);
}

TEST_F(SmallCalibration, InterruptedKeepsFinishedRowsAndChoosesNothing) {
    std::atomic<int> rows{0};
    SweepRunOptions run = workers(2);
    run.onRecord = [&rows](const SweepRecord&) { ++rows; };
    run.interrupted = [&rows] { return rows.load() >= 3; };
    const CalibrationResult result = calibrateTau(ratings(3), spec(), run);
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.tau, 0.0);
    EXPECT_GE(rows.load(), 3);
    EXPECT_EQ(result.jobsRun, rows.load());
}

// Progress runs on across the rounds: one clock and the job time of every
// round so far (the estimate of the time left divides by all jobs done),
// and a last report once the search stops whose total is the jobs run.
TEST_F(SmallCalibration, ProgressRunsOnAcrossRoundsAndEndsAtTheJobsRun) {
    std::vector<SweepProgress> reports;
    SweepRunOptions run = workers(2);
    run.onProgress = [&reports](const SweepProgress& progress) { reports.push_back(progress); };
    const CalibrationResult result = calibrateTau(ratings(3), spec(), run);
    ASSERT_TRUE(result.error.empty()) << result.error;
    ASSERT_GT(result.taus.size(), 11u);  // more than the coarse round
    ASSERT_FALSE(reports.empty());
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].done, reports[i - 1].done) << i;
        EXPECT_GE(reports[i].elapsedSeconds, reports[i - 1].elapsedSeconds) << i;
        EXPECT_GE(reports[i].jobSeconds, reports[i - 1].jobSeconds) << i;
        EXPECT_GE(reports[i].total, reports[i].done + reports[i].running) << i;
    }
    const int64_t coarseJobs = 11 * 2;
    const auto later = std::find_if(reports.begin(), reports.end(), [&](const SweepProgress& p) {
        return p.done > coarseJobs;
    });
    ASSERT_NE(later, reports.end());
    // The budget bounds the total from the start: 19 taus x 2 jobs.
    EXPECT_EQ(reports.front().total, 19 * 2);
    EXPECT_EQ(reports.back().done, result.jobsRun);
    EXPECT_EQ(reports.back().total, result.jobsRun);
    EXPECT_EQ(reports.back().running, 0);
}

TEST_F(SmallCalibration, ProbesThatDoNotFitAreRefusedBeforeAnyJob) {
    CalibrationSpec tooMuchFiller = spec();
    tooMuchFiller.fillerSize = 1.0;  // no item left besides the target
    int rows = 0;
    SweepRunOptions run = workers(2);
    run.onRecord = [&rows](const SweepRecord&) { ++rows; };
    EXPECT_THROW(calibrateTau(ratings(3), tooMuchFiller, run), AttackError);
    EXPECT_EQ(rows, 0);
}

TEST(CalibrationJson, HoldsTheChoiceTheBandAndEveryTau) {
    const CalibrationResult result =
        summarizeCalibration(rowsWithObjectives({{0.1, 0.0}, {0.2, 0.5}, {0.4, 0.48}}), 0.3);
    const Json json = parseJson(calibrationJson(result, CalibrationSpec()), "t");
    EXPECT_EQ(json["tau"].get<double>(), std::sqrt(0.2 * 0.4));
    EXPECT_EQ(json["band"], Json::parse(R"({"low": 0.2, "high": 0.4, "found": true})"));
    EXPECT_EQ(json["probes"]["models"],
              Json::parse(R"(["random", "average", "bandwagon", "average-hidden"])"));
    ASSERT_EQ(json["taus"].size(), 3u);
    EXPECT_EQ(json["taus"][0], Json::parse(R"({"tau": 0.1, "jobs": 1, "precision_at_k": 0,
                                                "auc": 0.5, "objective": 0, "in_band": false,
                                                "diverged": 0})"));
    EXPECT_EQ(json["rule"], calibrationRule());
}

}  // namespace
}  // namespace vek

namespace vek {
namespace {

TEST(CalibrationDivergence, ADivergedJobScoresZeroAndTheSearchGoesOn) {
    // An alpha this large sends the low-rank targets to infinity at the
    // first flagged rating, as tiny taus do over long runs: every job
    // diverges, and the calibration still ends, finding no band.
    SyntheticRatingsSpec recipe;
    recipe.users = 60;
    recipe.items = 80;
    recipe.density = 0.15;
    recipe.seed = 2;
    CalibrationSpec spec;
    spec.models = {AttackModel::Random};
    spec.hiddenModels.clear();
    spec.seeds = 1;
    spec.probeSize = 0.05;
    spec.params = {0, 1e308, 0, 5};
    SweepRunOptions run;
    run.workers = 4;
    run.keepDivergedJobs = true;
    const CalibrationResult result = calibrateTau(syntheticRatings(recipe), spec, run);
    ASSERT_TRUE(result.error.empty()) << result.error;
    EXPECT_FALSE(result.bandFound);
    ASSERT_EQ(result.taus.size(), 11u);  // nothing to refine
    for (const TauObjective& t : result.taus) {
        EXPECT_EQ(t.diverged, t.jobs) << t.tau;
        EXPECT_EQ(t.objective, 0.0) << t.tau;
    }
    for (const SweepRecord& record : result.records) {
        EXPECT_TRUE(isDivergedRecord(record));
        EXPECT_TRUE(std::isnan(record.precisionAtK) && std::isnan(record.auc));
        EXPECT_EQ(record.attackers, 3);
        EXPECT_EQ(record.users, 63);
    }
    const Json taus = parseJson(calibrationJson(result, spec), "t")["taus"];
    ASSERT_EQ(taus.size(), result.taus.size());
    for (size_t i = 0; i < taus.size(); ++i) {
        EXPECT_EQ(taus[i]["diverged"], result.taus[i].diverged) << i;
    }

    // Without the option the first diverged job stops the run.
    run.keepDivergedJobs = false;
    const CalibrationResult strict = calibrateTau(syntheticRatings(recipe), spec, run);
    EXPECT_NE(strict.error.find("decomposition"), std::string::npos) << strict.error;
    EXPECT_EQ(strict.tau, 0.0);
}

}  // namespace
}  // namespace vek
