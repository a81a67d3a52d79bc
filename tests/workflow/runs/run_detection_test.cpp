#include "workflow/runs/run_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "workflow/attacks/inject_attack.h"
#include "workflow/synthetic/realistic_ratings.h"
#include "workflow/synthetic/synthetic_ratings.h"

namespace vek {
namespace {

// 40 users of 30 items: small enough for a detection in milliseconds.
const RatingData& smallRatings() {
    static const RatingData data = [] {
        SyntheticRatingsSpec recipe;
        recipe.users = 40;
        recipe.items = 30;
        recipe.density = 0.3;
        recipe.seed = 7;
        return syntheticRatings(recipe);
    }();
    return data;
}

DetectionRunRequest requestOf(TauPolicy tau, double given = 0.0) {
    DetectionRunRequest request;
    request.data = &smallRatings();
    request.tau = tau;
    request.options.params = {given, 0.0, 0.0, 5.0};
    request.options.fast = true;
    return request;
}

std::map<std::string, std::string> filesOf(const DetectionRun& run) {
    return std::map<std::string, std::string>(run.files.begin(), run.files.end());
}

// Records what it was asked and answers with a fixed tau and score, or
// with a calibration that chose none.
class FixedCalibrator : public TauCalibrator {
public:
    explicit FixedCalibrator(CalibrationOutcome outcome) : outcome_(outcome) {}
    CalibrationRun calibrate(const RatingData&, const CalibrationSpec& spec,
                             const RunRecord&) override {
        asked = spec;
        ++calls;
        CalibrationRun run;
        run.outcome = outcome_;
        run.result.tau = 0.7;
        run.result.score = UserScore::Residual;
        return run;
    }
    CalibrationSpec asked;
    int calls = 0;

private:
    CalibrationOutcome outcome_;
};

TEST(RunDetection, TauPolicyDecidesTheTauAndItsRecord) {
    // Size takes the module's default for the matrix, whatever params say.
    const double sizeTau = adoptedHyperParameters(40, 30, {0.0, 0.0, 0.0, 5.0}).tau;
    ASSERT_NE(sizeTau, 0.9);
    struct Case {
        TauPolicy policy;
        double given;
        double tau;
        const char* source;
    };
    for (const Case& c : {Case{TauPolicy::Size, 0.9, sizeTau, "size"},
                          Case{TauPolicy::Given, 0.9, 0.9, "given"}}) {
        const DetectionRun run = runDetection(requestOf(c.policy, c.given));
        EXPECT_DOUBLE_EQ(run.report.hyperParameters.tau, c.tau) << c.source;
        EXPECT_EQ(run.record.tauSource, c.source);
        EXPECT_EQ(run.record.route, "fast");
        EXPECT_EQ(run.record.numIterations, 5.0);
        const auto files = filesOf(run);
        for (const char* name : {"console.txt", "suspects.csv", "flagged_ratings.csv",
                                 "suspect_items.csv", "run.json"}) {
            EXPECT_EQ(files.count(name), 1u) << c.source << " " << name;
        }
        EXPECT_EQ(files.count("metrics.json"), 0u) << "no labels, no metrics";
    }
}

TEST(RunDetection, AutoDetectsAtTheCalibratedTauAndScore) {
    DetectionRunRequest request = requestOf(TauPolicy::Auto);
    request.options.params = {};  // the size default is the search's middle
    request.scores = {UserScore::Sum, UserScore::Residual};
    FixedCalibrator calibrator(CalibrationOutcome::Chosen);
    request.calibrator = &calibrator;
    const DetectionRun run = runDetection(request);
    EXPECT_EQ(calibrator.calls, 1);
    // The calibration is handed the request's route and score choices.
    EXPECT_TRUE(calibrator.asked.fast);
    EXPECT_EQ(calibrator.asked.scores.size(), 2u);
    EXPECT_DOUBLE_EQ(run.report.hyperParameters.tau, 0.7);
    EXPECT_EQ(run.report.score, UserScore::Residual);
    EXPECT_EQ(run.record.tauSource, "calibrated");
    EXPECT_EQ(run.record.score, "residual");
}

TEST(RunDetection, ACalibrationThatChoseNoTauDetectsNothing) {
    for (CalibrationOutcome outcome :
         {CalibrationOutcome::Failed, CalibrationOutcome::Interrupted}) {
        DetectionRunRequest request = requestOf(TauPolicy::Auto);
        FixedCalibrator calibrator(outcome);
        request.calibrator = &calibrator;
        const DetectionRun run = runDetection(request);
        EXPECT_EQ(run.calibrationOutcome, outcome);
        EXPECT_TRUE(run.files.empty());
        EXPECT_TRUE(run.report.scores.ranking.empty());
    }
}

TEST(RunDetection, APeerRanksWithoutVekAndRecordsNoRoute) {
    DetectionRunRequest request = requestOf(TauPolicy::Auto);
    request.usePeer = true;
    request.peer = PeerDetector::Rdma;
    FixedCalibrator calibrator(CalibrationOutcome::Chosen);
    request.calibrator = &calibrator;
    const DetectionRun run = runDetection(request);
    EXPECT_EQ(calibrator.calls, 0) << "a peer takes no tau";
    EXPECT_EQ(run.report.detector, "rdma");
    EXPECT_EQ(run.record.route, "none");
    EXPECT_TRUE(std::isnan(run.record.tau));
    const auto files = filesOf(run);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.count("suspects.csv"), 1u);
    EXPECT_EQ(files.count("run.json"), 1u);
    EXPECT_EQ(run.report.scores.ranking.size(), 40u);
}

// At a tau far above the ratings S is empty: the sum score ties every
// user, the residual score still ranks them, and the warnings say which.
TEST(RunDetection, EmptySWarnsByTheScore) {
    struct Case {
        UserScore score;
        TauPolicy policy;
        const char* warning;
    };
    for (const Case& c :
         {Case{UserScore::Sum, TauPolicy::Given,
               "S flags no rating at tau 1000: every user ties at score 0; lower tau (try --tau "
               "auto)"},
          Case{UserScore::Residual, TauPolicy::Given,
               "S flags no rating at tau 1000: the ranking by the residual score stands, but no "
               "rating is marked malicious; a lower tau marks some"}}) {
        DetectionRunRequest request = requestOf(c.policy, 1000.0);
        request.options.score = c.score;
        const DetectionRun run = runDetection(request);
        EXPECT_EQ(run.flagCondition, FlagCondition::NoRating);
        ASSERT_EQ(run.warnings.size(), 1u);
        EXPECT_EQ(run.warnings[0], c.warning);
    }
}

TEST(RunDetection, TheThreadRuleGivesASmallMatrixOneThread) {
    const DetectionRun run = runDetection(requestOf(TauPolicy::Given, 0.9));
    if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) {
        EXPECT_EQ(run.threads, 1);
    }
    EXPECT_EQ(run.record.threads, run.threads);
    DetectionRunRequest told = requestOf(TauPolicy::Given, 0.9);
    told.threads = 3;
    EXPECT_EQ(runDetection(told).threads, 3);
}

TEST(RunDetection, ATauTooSmallToRunFiniteIsRefused) {
    // Refused before the module runs; a tau merely too small diverges.
    EXPECT_THROW(runDetection(requestOf(TauPolicy::Given, 1e-200)), TauRefused);
    try {
        runDetection(requestOf(TauPolicy::Given, 1e-9));
        ADD_FAILURE() << "a diverged decomposition ranks nothing";
    } catch (const DetectionError& error) {
        EXPECT_EQ(error.identifier(), kDivergedIdentifier);
    }
}

// Counts the module's iteration headers.
class HeaderCount : public DetectionConsole {
public:
    void print(const std::string& text) override {
        if (text.find("----Iteration") != std::string::npos) ++headers;
    }
    int headers = 0;
};

// A diverging run stops at the first iteration past the bound, not after
// all it was asked for, and says when.
TEST(RunDetection, ADivergingRunStopsOnceItHasDiverged) {
    DetectionRunRequest request = requestOf(TauPolicy::Given, 0.01);
    request.options.params[3] = 200.0;
    HeaderCount console;
    request.console = &console;
    try {
        runDetection(request);
        ADD_FAILURE() << "a diverged decomposition ranks nothing";
    } catch (const DetectionError& error) {
        EXPECT_EQ(error.identifier(), kDivergedIdentifier);
        const std::string after = "after " + std::to_string(console.headers - 1) + " iterations";
        EXPECT_NE(std::string(error.what()).find(after), std::string::npos) << error.what();
    }
    EXPECT_GE(console.headers, 2);
    EXPECT_LT(console.headers, 10);

    // A bounded run is watched too, and runs to its end.
    DetectionRunRequest bounded = requestOf(TauPolicy::Given, 0.9);
    bounded.options.params[3] = 30.0;
    HeaderCount whole;
    bounded.console = &whole;
    runDetection(bounded);
    EXPECT_EQ(whole.headers, 30);
}

// A calibration whose chosen tau diverges over the final run's iterations,
// with a band above it or none.
class DivergingCalibrator : public TauCalibrator {
public:
    explicit DivergingCalibrator(bool band, double bandHigh = 0.9, double iterations = 0.0,
                                 double tau = 1e-9)
        : band_(band), bandHigh_(bandHigh), iterations_(iterations), tau_(tau) {}
    CalibrationRun calibrate(const RatingData&, const CalibrationSpec&,
                             const RunRecord&) override {
        CalibrationRun run;
        run.outcome = CalibrationOutcome::Chosen;
        run.result.tau = tau_;
        run.result.bandFound = band_;
        run.result.bandLow = tau_;
        run.result.bandHigh = bandHigh_;
        run.result.iterations = iterations_;
        run.result.score = UserScore::Sum;
        return run;
    }

private:
    bool band_;
    double bandHigh_;
    double iterations_;
    double tau_;
};

TEST(RunDetection, ACalibratedTauThatDivergesGivesWayToWhatTheCalibrationRan) {
    DetectionRunRequest request = requestOf(TauPolicy::Auto);
    DivergingCalibrator withBand(true);
    request.calibrator = &withBand;
    const DetectionRun run = runDetection(request);
    // Midway (3e-5) diverges as well; the band's top holds.
    EXPECT_DOUBLE_EQ(run.report.hyperParameters.tau, 0.9);
    ASSERT_FALSE(run.tauFallback.empty());
    EXPECT_NE(run.tauFallback.find("diverged at the calibrated tau 1e-09"), std::string::npos);
    EXPECT_NE(run.tauFallback.find("detected at tau 0.9 instead"), std::string::npos);
    // Jobs of fewer iterations than the final run's: the calibrated tau over
    // the jobs' own, as the calibration judged it, before any tau higher in
    // the band. At tau 0.01 two iterations hold on this matrix where five
    // diverge.
    DivergingCalibrator shortJobs(true, 0.0105, 2.0, 0.01);
    request.calibrator = &shortJobs;
    const DetectionRun fewer = runDetection(request);
    EXPECT_DOUBLE_EQ(fewer.report.hyperParameters.tau, 0.01);
    EXPECT_DOUBLE_EQ(fewer.report.hyperParameters.num_iterations, 2.0);
    EXPECT_NE(fewer.tauFallback.find("over the final run's 5 iterations; detected at tau 0.01 "
                                     "over the calibration jobs' 2 iterations instead"),
              std::string::npos)
        << fewer.tauFallback;
    // Without a band nothing above is known to hold: the failure stands.
    DivergingCalibrator noBand(false);
    request.calibrator = &noBand;
    try {
        runDetection(request);
        ADD_FAILURE() << "a diverged decomposition ranks nothing";
    } catch (const DetectionError& error) {
        EXPECT_EQ(error.identifier(), kDivergedIdentifier);
    }
}

// Chose the residual score at tau 1, where S is all but empty, and placed
// the items score at itemsTau.
class ResidualCalibrator : public TauCalibrator {
public:
    explicit ResidualCalibrator(double itemsTau) : itemsTau_(itemsTau) {}
    CalibrationRun calibrate(const RatingData&, const CalibrationSpec&,
                             const RunRecord&) override {
        CalibrationRun run;
        run.outcome = CalibrationOutcome::Chosen;
        run.result.tau = 1.0;
        run.result.bandFound = true;
        run.result.bandLow = run.result.bandHigh = 1.0;
        run.result.score = UserScore::Residual;
        run.result.itemsTau = itemsTau_;
        return run;
    }

private:
    double itemsTau_;
};

// Records the console's restarts and lines.
class RestartConsole : public DetectionConsole {
public:
    void print(const std::string& text) override { lines += text; }
    void startsOver(const std::string& why) override { restarts.push_back(why); }
    std::vector<std::string> restarts;
    std::string lines;
};

TEST(RunDetection, WhereNoItemStandsOutTheItemsScoresOwnTauIsTriedToo) {
    // A random-filler group on ratings shaped like real ones: its target
    // stands out only where S holds the group, at tau 0.15 over 12
    // iterations, and not at 0.5 or above.
    RealisticRatingsSpec recipe;
    recipe.users = 500;
    recipe.items = 900;
    recipe.ratings = 30000;
    recipe.seed = 21;
    AttackSpec spec;
    spec.model = AttackModel::Random;
    spec.attackSize = 0.06;
    spec.seed = 5;
    const Injection injection = injectAttack(realisticRatings(recipe), spec);
    const RatingData& data = injection.attacked;
    const std::string target = injection.targetIds.at(0);

    struct Case {
        const char* name;
        double itemsTau;
        std::vector<UserScore> scores;
        double tau;       // of the run that stands
        UserScore score;  // its ranking
        size_t restarts;
    };
    for (const Case& c : {
             Case{"the target stands out there", 0.15, {UserScore::Items, UserScore::Residual},
                  0.15, UserScore::Items, 1},
             Case{"nothing stands out there either", 0.5, {UserScore::Items, UserScore::Residual},
                  1.0, UserScore::Residual, 1},
             Case{"no band of the items score", 0.0, {UserScore::Items, UserScore::Residual}, 1.0,
                  UserScore::Residual, 0},
             Case{"the items score not among those chosen from", 0.15,
                  {UserScore::Sum, UserScore::Residual}, 1.0, UserScore::Residual, 0},
         }) {
        // One BLAS thread runs the second look beside the first; two run it
        // after. The same result and the same console either way.
        std::string shown;
        for (int32_t threads : {0, 2}) {
            SCOPED_TRACE(std::string(c.name) + (threads == 0 ? ", beside" : ", after"));
            DetectionRunRequest request;
            request.data = &data;
            request.tau = TauPolicy::Auto;
            request.options.params = {0.0, 0.0, 0.0, 12.0};
            request.options.fast = true;
            request.scores = c.scores;
            request.threads = threads;
            ResidualCalibrator calibrator(c.itemsTau);
            request.calibrator = &calibrator;
            RestartConsole console;
            request.console = &console;
            const DetectionRun run = runDetection(request);
            if (threads == 0) shown = console.lines;
            EXPECT_EQ(console.lines, shown);
            EXPECT_DOUBLE_EQ(run.report.hyperParameters.tau, c.tau);
            EXPECT_EQ(run.report.score, c.score);
            EXPECT_EQ(run.record.score, userScoreName(c.score));
            EXPECT_EQ(console.restarts.size(), c.restarts);
            const bool taken = c.score == UserScore::Items;
            bool warned = false;
            for (const std::string& warning : run.warnings)
                warned = warned || warning.find("the items score's own") != std::string::npos;
            EXPECT_EQ(warned, taken);
            if (taken) {
                const SuspectItems& items = run.report.suspectItems;
                EXPECT_EQ(data.itemIds[items.ranking[0]], target);
                EXPECT_TRUE(standsOut(items, 0));
                // The files are the second run's: its ranking and its record.
                const auto files = filesOf(run);
                EXPECT_NE(files.at("run.json").find("\"score\": \"items\""), std::string::npos);
                EXPECT_EQ(files.at("suspect_items.csv").find("rank,item,direction"), 0u);
                EXPECT_NE(files.at("suspect_items.csv").find("\n1," + target + ",push,"),
                          std::string::npos);
            }
        }
    }
}

}  // namespace
}  // namespace vek
