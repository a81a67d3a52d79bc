// The checks every front end makes of params before the module runs:
// num_iterations as the module will run it, and a tau whose iterations stay
// finite.

#include "workflow/detection/detect_suspects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace vek {
namespace {

TEST(CheckParams, RefusesIterationCountsTheModuleWouldNotRunAsWritten) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> params;
        const char* refusal;  // in the message; null: accepted
    };
    const Case cases[] = {
        {{}, nullptr},
        {{0, 0, 0, 0}, nullptr},              // the default
        {{0, 0, 0, -3.5}, nullptr},           // not positive: the default as well
        {{0.2, 0, 0, 30}, nullptr},
        {{0, 0, 0, 2147483647.0}, nullptr},   // the largest int32
        {{0, 0, 0, 30, 1}, nullptr},          // the fast route's fifth element
        // The module truncates 3.5 to 3 and runs no iteration at 2^31 and above.
        {{0, 0, 0, 3.5}, "num_iterations must be a whole number from 1 to 2147483647"},
        {{0, 0, 0, 0.5}, "not 0.5"},
        {{0, 0, 0, 2147483648.0}, "not 2147483648"},
        {{0, 0, 0, 1e12}, "not 1e+12"},
        {{0, 0, 0, inf}, "params must be finite numbers, not inf"},
        {{std::nan(""), 0, 0, 30}, "params must be finite numbers, not nan"},
    };
    for (const Case& c : cases) {
        const std::string name = ::testing::PrintToString(c.params);
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW(checkParams(c.params)) << name;
            continue;
        }
        try {
            checkParams(c.params);
            ADD_FAILURE() << name << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos)
                << name << ": " << error.what();
        }
    }
}

// A 12 x 10 matrix of 1..5 stars with some entries missing.
std::vector<double> smallRatings() {
    std::vector<double> r(120);
    for (size_t k = 0; k < r.size(); ++k) {
        r[k] = k % 7 == 3 ? 0.0 : static_cast<double>(1 + (k * 5 + k / 12) % 5);
    }
    return r;
}

// True when the module's iterations end finite at tau.
bool runsFinite(double tau, double alpha, double iterations) {
    const std::vector<double> ratings = smallRatings();
    DetectionRequest request;
    request.ratings = ratings.data();
    request.m = 12;
    request.n = 10;
    request.params = {tau, alpha, 0.0, iterations};
    SilentConsole console;
    try {
        runVek(request, console);
        return true;
    } catch (const DetectionError& error) {
        EXPECT_EQ(error.identifier(), "VEK:decompositionFailed");
        return false;
    }
}

TEST(SmallestFiniteTau, RunsFiniteAtTheBoundAndFailsFarBelowIt) {
    // Where the values outgrow a double is set by 3 alpha / tau and the
    // iterations: the bound sits a few decades above it, so the module
    // runs at the bound and fails well below it.
    struct Case {
        double alpha, iterations, failsBelow;  // failsBelow: a factor under the bound
    };
    const Case cases[] = {
        {0.0126, 1, 1e-4}, {0.0126, 5, 1e-2}, {0.0126, 30, 0.1}, {1.0, 30, 0.1},
        {0.0126, 200, 0.5},
    };
    for (const Case& c : cases) {
        const double least = smallestFiniteTau(c.alpha, c.iterations);
        EXPECT_TRUE(runsFinite(least, c.alpha, c.iterations))
            << "alpha " << c.alpha << ", " << c.iterations << " iterations, tau " << least;
        EXPECT_FALSE(runsFinite(least * c.failsBelow, c.alpha, c.iterations))
            << "alpha " << c.alpha << ", " << c.iterations << " iterations, tau "
            << least * c.failsBelow;
    }
    // Nothing grows while 3 alpha / tau <= 1: the bound never asks more.
    EXPECT_DOUBLE_EQ(smallestFiniteTau(0.0126, 1e6), 3 * 0.0126);
}

TEST(CheckTauFits, SaysTheTauIsTooSmallAndWhatWouldRun) {
    HyperParameters adopted{1e-300, 0.0126, 10.0, 30.0, 0.0};
    std::string message;
    try {
        checkTauFits(adopted);
    } catch (const std::invalid_argument& error) {
        message = error.what();
    }
    ASSERT_EQ(message.rfind("tau 1e-300 is too small: with alpha 0.0126 and 30 iterations", 0), 0u)
        << message;
    // The tau the message suggests passes the check and runs.
    const size_t at = message.find("at least ");
    ASSERT_NE(at, std::string::npos) << message;
    adopted.tau = std::stod(message.substr(at + 9));
    EXPECT_NO_THROW(checkTauFits(adopted));
    EXPECT_TRUE(runsFinite(adopted.tau, adopted.alpha, adopted.num_iterations));
    // The defaults fit, and a run of no iteration has nothing to overflow.
    EXPECT_NO_THROW(checkTauFits(adoptedHyperParameters(12, 10, {})));
    EXPECT_NO_THROW(checkTauFits(HyperParameters{1e-300, 0.0126, 10.0, 0.0, 0.0}));
}

}  // namespace
}  // namespace vek
