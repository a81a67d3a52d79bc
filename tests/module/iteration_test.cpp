// The solver's iteration seen through the entry point: no iterations, the
// first sparse step, the noise bound, and the console over N iterations.
//
// With one iteration S and E are returned as the sparse and noise steps of
// iteration 0 left them (the later steps write only T, X and Y), so a
// single iteration shows those steps exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "console_lines.h"
#include "hosts/standalone/standalone_host.h"

namespace {

using vek::standalone::CallResult;
using vek::standalone::Host;
using vektest::kClosed;
using vektest::kOpen;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

CallResult runOnce(Host& host, std::size_t m, std::size_t n, const std::vector<double>& ratings,
                   double eta) {
    return host.call(
        3, {host.matrix(m, n, ratings), host.matrix(0, 0), host.matrix(1, 4, {0, 0, eta, 1})});
}

TEST(Iteration, NoIterationsLeavesOutputsZeroAndPrintsNothing) {
    for (bool withLocations : {false, true}) {
        SCOPED_TRACE(withLocations);
        Host host;
        const std::vector<double> ratings = {5, 1, 0, 4, 2, 3, 0, 5};
        const CallResult result = host.call(
            3, {host.matrix(2, 4, ratings),
                withLocations ? host.matrix(2, 4, std::vector<double>(8, 1.0)) : host.matrix(0, 0),
                host.matrix(1, 4, {0, 0, 0, 0.5})});
        ASSERT_FALSE(result.failed) << result.errorMessage;
        EXPECT_EQ(result.console, std::string(withLocations ? kOpen : kClosed) +
                                      "You have provided hyper-parameters (tau=0.000000, "
                                      "alpha=0.000000, eta=0.000000, num_iterations=0.500000), "
                                      "and the positive values are adopted.\n"
                                      "#users=2, #items=4\n");
        EXPECT_EQ(host.drawnowCount(), 0u);
        for (const mxArray* output : result.outputs) {
            for (double v : Host::values(output)) {
                EXPECT_EQ(v, 0.0);
                EXPECT_FALSE(std::signbit(v));
            }
        }
    }
}

// With X, E and Y zero the target is R + 3 alpha / beta, about R + 0.3,
// and the threshold is 3: every rating from 1 to 5 is shrunk to zero, with
// the sign of the target.
TEST(Iteration, FirstSparseStepLeavesSignedZeros) {
    Host host;
    const std::vector<double> ratings = {1, 2, 3, 4, 5, 0};
    const bool negative[] = {true, true, false, false, false, false};
    const CallResult result = runOnce(host, 2, 3, ratings, 10);
    ASSERT_FALSE(result.failed) << result.errorMessage;
    const std::vector<double> S = Host::values(result.outputs[1]);
    for (std::size_t k = 0; k < S.size(); ++k) {
        SCOPED_TRACE("rating " + std::to_string(ratings[k]));
        EXPECT_EQ(S[k], 0.0);
        EXPECT_EQ(std::signbit(S[k]), negative[k]);
    }
}

// tau = 3 and alpha = 1 make beta = 1 and the first target exactly R + 3:
// an unobserved -3 gives a target of exactly 0, which counts as not
// positive, and the observed 3 (R = 0) lands exactly on the threshold.
TEST(Iteration, ZeroTargetGivesNegativeZero) {
    Host host;
    const std::vector<double> ratings = {-3, -3.5, 3, 6, 0};
    const double expected[] = {0, 0, 0, 3, 0};
    const bool negative[] = {true, true, false, false, false};
    const CallResult result = host.call(
        3, {host.matrix(1, 5, ratings), host.matrix(0, 0), host.matrix(1, 4, {3, 1, 0, 1})});
    ASSERT_FALSE(result.failed) << result.errorMessage;
    const std::vector<double> S = Host::values(result.outputs[1]);
    for (std::size_t k = 0; k < S.size(); ++k) {
        SCOPED_TRACE("rating " + std::to_string(ratings[k]));
        EXPECT_EQ(S[k], expected[k]);
        EXPECT_EQ(std::signbit(S[k]), negative[k]);
    }
}

TEST(Iteration, SparseStepSoftThresholdsLargeTargets) {
    // Unobserved entries keep their input value in R, so -50 gives a target
    // of about -49.7 and S = -(49.7 - 3).
    Host host;
    const CallResult result = runOnce(host, 1, 2, {-50, 40}, 1e9);
    ASSERT_FALSE(result.failed) << result.errorMessage;
    const std::vector<double> S = Host::values(result.outputs[1]);
    const double shift = 3.0 * 0.0126 / (0.3769 / 3.0);
    EXPECT_NEAR(S[0], -50.0 + shift + 3.0, 1e-12);
    // 40 is observed: R = 37.
    EXPECT_NEAR(S[1], 37.0 + shift - 3.0, 1e-12);
}

struct BoundCase {
    const char* name;
    std::size_t m, n;
    std::vector<double> ratings;
    double approximateFactor;  // on the observed entries
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class NoiseBoundTest : public ::testing::TestWithParam<BoundCase> {};

// eta = 10. S is all zero here, so before the bound E = R on every entry.
TEST_P(NoiseBoundTest, ScalesTheObservedEntriesOnly) {
    const BoundCase& c = GetParam();
    Host host;
    const CallResult result = runOnce(host, c.m, c.n, c.ratings, 10);
    ASSERT_FALSE(result.failed) << result.errorMessage;
    const std::vector<double> S = Host::values(result.outputs[1]);
    const std::vector<double> E = Host::values(result.outputs[2]);

    double sum = 0.0;
    for (double rating : c.ratings) {
        if (rating > 0.0) {
            sum = sum + (rating - 3.0) * (rating - 3.0);
        }
    }
    const double norm = std::sqrt(sum);
    const double factor = (norm < 10.0 ? norm : 10.0) / (norm > 1e-5 ? norm : 1e-5);
    EXPECT_NEAR(factor, c.approximateFactor, 1e-6);

    for (std::size_t k = 0; k < c.ratings.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(S[k], 0.0);
        if (c.ratings[k] > 0.0) {
            const double r = c.ratings[k] - 3.0;
            EXPECT_EQ(E[k], factor * r);
            EXPECT_NEAR(E[k], c.approximateFactor * r, 1e-6 * std::fabs(r));
        } else {
            EXPECT_EQ(E[k], c.ratings[k]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Iteration, NoiseBoundTest,
                         ::testing::Values(
                             // Norm 4: within the bound, factor exactly 1.
                             BoundCase{"NormFour", 2, 2, {5, 5, 5, 5}, 1.0},
                             BoundCase{"NormFourWithUnobserved", 2, 3, {5, 0, 5, -1, 5, 5}, 1.0},
                             // Norm 20: pulled back to eta, halved.
                             BoundCase{"NormTwenty", 10, 10, std::vector<double>(100, 5.0), 0.5},
                             // Norm 5e-6: below the floor 1e-5, factor norm / 1e-5, halved too.
                             BoundCase{"NormFiveMicro", 1, 3, {3.0 + 5e-6, 0, -2}, 0.5},
                             // No observed entry: nothing is scaled (a factor applied everywhere
                             // would be 0 here).
                             BoundCase{"NothingObserved", 2, 2, {0, -1, -2, -0.5}, 0.0}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                             return std::string(info.param.name);
                         });

// An unobserved entry of E keeps E = R - S from the noise step, however
// large, while the observed ones are pulled back.
TEST(Iteration, UnobservedNoiseIsNeverScaled) {
    Host host;
    const std::vector<double> ratings = {5, 5, 5, -50, 1, -7};
    const CallResult result = runOnce(host, 2, 3, ratings, 1);
    ASSERT_FALSE(result.failed) << result.errorMessage;
    const std::vector<double> S = Host::values(result.outputs[1]);
    const std::vector<double> E = Host::values(result.outputs[2]);

    const double factor = 1.0 / std::sqrt(4.0 + 4.0 + 4.0 + 4.0);
    for (std::size_t k = 0; k < ratings.size(); ++k) {
        SCOPED_TRACE(k);
        if (ratings[k] > 0.0) {
            EXPECT_EQ(S[k], 0.0);
            EXPECT_EQ(E[k], factor * (ratings[k] - 3.0));
        } else {
            EXPECT_NE(S[k], 0.0);
            EXPECT_EQ(E[k], ratings[k] - S[k]);
        }
    }
    EXPECT_LT(E[3], -3.0);  // large, unscaled
}

// N blocks of header, rank line and (with locations) metrics line, nothing
// else, and one "drawnow;" per iteration.
TEST(Iteration, ConsoleShowsOneBlockPerIteration) {
    const std::regex header("----------------Iteration ([0-9]+)----------------");
    const std::regex rank("Rank of X = [0-9]+");
    const std::regex metrics(
        "Detection precision [0-9]+\\.[0-9]{6}, recall ([0-9]+\\.[0-9]{6}|-?nan), f1  "
        "[0-9]+\\.[0-9]{6}");
    const std::vector<double> ratings = {5, 1, 0, 4, 2, 3, 0, 5, 4, 4, 1, 0};
    std::vector<double> location(12, 0.0);
    location[0] = 1.0;
    location[7] = 1.0;

    for (bool withLocations : {false, true}) {
        for (int iterations : {1, 4}) {
            SCOPED_TRACE(std::to_string(iterations) + (withLocations ? " with" : " without"));
            Host host;
            const CallResult result =
                host.call(3, {host.matrix(4, 3, ratings),
                              withLocations ? host.matrix(4, 3, location) : host.matrix(0, 0),
                              host.matrix(1, 4, {0, 0, 0, static_cast<double>(iterations)})});
            ASSERT_FALSE(result.failed) << result.errorMessage;
            EXPECT_EQ(host.drawnowCount(), static_cast<std::size_t>(iterations));

            const std::vector<std::string> lines = linesOf(result.console);
            const std::size_t block = withLocations ? 3 : 2;
            ASSERT_EQ(lines.size(), 3 + block * static_cast<std::size_t>(iterations))
                << result.console;
            EXPECT_EQ(lines[0] + "\n", withLocations ? kOpen : kClosed);
            EXPECT_EQ(lines[2], "#users=4, #items=3");
            for (int i = 0; i < iterations; ++i) {
                SCOPED_TRACE(i);
                const std::size_t at = 3 + block * static_cast<std::size_t>(i);
                std::smatch match;
                ASSERT_TRUE(std::regex_match(lines[at], match, header)) << lines[at];
                EXPECT_EQ(match[1].str(), std::to_string(i));
                EXPECT_TRUE(std::regex_match(lines[at + 1], rank)) << lines[at + 1];
                if (withLocations) {
                    EXPECT_TRUE(std::regex_match(lines[at + 2], metrics)) << lines[at + 2];
                }
            }
        }
    }
}

}  // namespace
