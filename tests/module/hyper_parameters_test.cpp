// Size-dependent defaults, adoption of the caller's positive values, the
// iteration count, and how the entry point hands them to the solver.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "module/solver/hyper_parameters.h"
#include "hosts/standalone/standalone_host.h"

namespace {

using vek::standalone::CallResult;
using vek::standalone::Host;

// Checks the solver's parameters in stages: defaults chosen from the matrix size, positive caller
// values laid over them, and the constants and iteration count derived from the result. The first
// tests call these functions directly on a HyperParameters record, which must hold the defaults
// before values are adopted. The later ones go through Host::call and read the effect from console
// headers, drawnow counts and output matrices. Expected values are mostly compared exactly, so the
// order of the floating-point operations matters here.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Counts the iterations of a run by its header lines. Each search resumes one character past the
// last match, so no header is counted twice, and a console without headers gives 0.
std::size_t headerCount(const std::string& console) {
    std::size_t count = 0;
    for (std::size_t at = console.find("----------------Iteration "); at != std::string::npos;
         at = console.find("----------------Iteration ", at + 1)) {
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------- defaults

struct DefaultsCase {
    int m, n;
    // Expected results for an m by n matrix, compared without tolerance.
    double tau, alpha, eta, iterations;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DefaultsCase& c, std::ostream* os) {
    *os << c.m << "x" << c.n;
}

class DefaultsTest : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(DefaultsTest, DependOnTheSizeClass) {
    const DefaultsCase& c = GetParam();
    HyperParameters record;
    // NaN compares unequal to everything, so a field that defaultHyperParameters left unwritten
    // would fail its check below.
    record.tau = record.alpha = record.eta = record.num_iterations = record.gamma = kNaN;
    defaultHyperParameters(c.m, c.n, &record);
    // The expected values are formed by the same operations, so they match
    // to the last bit.
    EXPECT_EQ(record.tau, c.tau);
    EXPECT_EQ(record.alpha, c.alpha);
    EXPECT_EQ(record.eta, c.eta);
    EXPECT_EQ(record.num_iterations, c.iterations);
    EXPECT_EQ(record.gamma, 0.0);
    // EXPECT_EQ treats -0.0 and 0.0 as equal; the sign bit tells them apart.
    EXPECT_FALSE(std::signbit(record.gamma));
}

// Repeats the operations behind the expected tau for sizes beyond the small class: 400 users give
// 10 / 20 = 0.5. It takes only the user count, since the item count affects the class but not the
// root.
double mediumTau(int m) {
    return 10.0 / std::sqrt(static_cast<double>(m));
}

// The cases sit on both sides of the limits 300 and 3000. Both dimensions must be within a limit
// to stay in the class, so 300 x 301 already gets the medium values. Above 3000 the formulas for
// tau and alpha stay the same, and only eta and the iteration count change, to 250 and 200.
INSTANTIATE_TEST_SUITE_P(
    HyperParameters, DefaultsTest,
    ::testing::Values(DefaultsCase{1, 1, 0.3769, 0.0126, 10, 30},
                      DefaultsCase{300, 300, 0.3769, 0.0126, 10, 30},
                      DefaultsCase{300, 1, 0.3769, 0.0126, 10, 30},
                      DefaultsCase{301, 10, mediumTau(301), mediumTau(301) / 30.0, 100, 100},
                      DefaultsCase{300, 301, mediumTau(300), mediumTau(300) / 30.0, 100, 100},
                      DefaultsCase{400, 400, 0.5, 0.5 / 30.0, 100, 100},
                      DefaultsCase{3000, 3000, mediumTau(3000), mediumTau(3000) / 30.0, 100, 100},
                      DefaultsCase{3001, 3000, mediumTau(3001), mediumTau(3001) / 30.0, 250, 200},
                      DefaultsCase{3000, 3001, mediumTau(3000), mediumTau(3000) / 30.0, 250, 200},
                      // The square root is of the user count even when only the items
                      // leave the small class.
                      DefaultsCase{100, 1000, 1.0, 1.0 / 30.0, 100, 100},
                      DefaultsCase{100, 3001, 1.0, 1.0 / 30.0, 250, 200}),
    [](const ::testing::TestParamInfo<DefaultsCase>& info) {
        // GoogleTest needs unique names made of letters, digits and underscores, so 301 x 10
        // becomes m301_n10.
        return "m" + std::to_string(info.param.m) + "_n" + std::to_string(info.param.n);
    });

TEST(HyperParameters, MediumAlphaIsTheComputedTauOverThirty) {
    HyperParameters record;
    defaultHyperParameters(301, 10, &record);
    // Alpha must come from the rounded tau. An algebraically equal form such as 1 / (3 * sqrt(m))
    // could differ in the last bit and fail the exact comparison.
    const double tau = 10.0 / std::sqrt(301.0);
    EXPECT_EQ(record.tau, tau);
    EXPECT_EQ(record.alpha, tau / 30.0);
}

// ---------------------------------------------------------------- adoption

struct AdoptionCase {
    // Also becomes the suffix of the test name, so it must be unique and free of spaces and signs.
    const char* name;
    double given;
    // Whether the value should replace the default; if not, the default must survive unchanged.
    bool taken;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AdoptionCase& c, std::ostream* os) {
    *os << c.name;
}

class AdoptionTest : public ::testing::TestWithParam<AdoptionCase> {};

// Each field is decided by itself: the value under test goes into one field
// at a time while the other three are zero.
TEST_P(AdoptionTest, TakesOnlyPositiveValuesFieldByField) {
    const AdoptionCase& c = GetParam();
    HyperParameters defaults;
    defaultHyperParameters(20, 30, &defaults);
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE(field);
        double params[4] = {0, 0, 0, 0};
        params[field] = c.given;
        // A fresh copy for each field keeps a value adopted in an earlier round from hiding a
        // mistake in this one.
        HyperParameters record = defaults;
        adoptHyperParameters(params, 4, &record);

        // The order tau, alpha, eta, num_iterations is that of the entries in params, so one index
        // serves all three arrays.
        const double expected[4] = {defaults.tau, defaults.alpha, defaults.eta,
                                    defaults.num_iterations};
        const double actual[4] = {record.tau, record.alpha, record.eta, record.num_iterations};
        for (int other = 0; other < 4; ++other) {
            if (other == field && c.taken) {
                EXPECT_EQ(actual[other], c.given);
            } else {
                EXPECT_EQ(actual[other], expected[other]);
            }
        }
        // Gamma has no place among the four parameters and must keep its default whatever is
        // passed.
        EXPECT_EQ(record.gamma, 0.0);
    }
}

// The rule under test is a plain "greater than zero". Both zeros and NaN fail that comparison,
// while 1e-300 and +Inf pass it, so there is neither a lower tolerance nor an upper bound.
INSTANTIATE_TEST_SUITE_P(
    HyperParameters, AdoptionTest,
    ::testing::Values(AdoptionCase{"Zero", 0.0, false}, AdoptionCase{"NegativeZero", -0.0, false},
                      AdoptionCase{"Negative", -2.5, false}, AdoptionCase{"MinusInf", -kInf, false},
                      AdoptionCase{"NaN", kNaN, false}, AdoptionCase{"Tiny", 1e-300, true},
                      AdoptionCase{"Positive", 5.0, true}, AdoptionCase{"PlusInf", kInf, true}),
    [](const ::testing::TestParamInfo<AdoptionCase>& info) {
        return std::string(info.param.name);
    });

TEST(HyperParameters, OnlyEtaChangesForZeroZeroFiveZero) {
    HyperParameters record;
    defaultHyperParameters(20, 30, &record);
    const double params[4] = {0, 0, 5, 0};
    adoptHyperParameters(params, 4, &record);
    EXPECT_EQ(record.tau, 0.3769);
    EXPECT_EQ(record.alpha, 0.0126);
    EXPECT_EQ(record.eta, 5.0);
    EXPECT_EQ(record.num_iterations, 30.0);
}

TEST(HyperParameters, NoParamsAreReadWithoutColumns) {
    for (int paramCount : {0, -1}) {
        SCOPED_TRACE(paramCount);
        HyperParameters record;
        defaultHyperParameters(20, 30, &record);
        // Kept for a comparison of the whole record, gamma included, since nothing may change when
        // the count is zero or negative.
        const HyperParameters before = record;
        // A null pointer: reading it would crash.
        adoptHyperParameters(nullptr, paramCount, &record);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
}

TEST(HyperParameters, AnyPositiveCountReadsFourValues) {
    HyperParameters record;
    defaultHyperParameters(20, 30, &record);
    const double params[4] = {1, 2, 3, 4};
    // The count works only as a switch: with 1 the function still reads four entries, so a caller
    // passing a positive count must supply at least four values.
    adoptHyperParameters(params, 1, &record);
    EXPECT_EQ(record.tau, 1.0);
    EXPECT_EQ(record.alpha, 2.0);
    EXPECT_EQ(record.eta, 3.0);
    EXPECT_EQ(record.num_iterations, 4.0);
}

// ------------------------------------------------------ iteration count

TEST(HyperParameters, IterationCountTruncatesAndRejectsWhatDoesNotFit) {
    struct Case {
        double given;
        int32_t expected;
    };
    // The fraction is dropped first and the limit applies to what remains: 2147483647.9 still
    // gives 2147483647, while 2147483648 does not fit in int32_t and gives 0. Converting such a
    // value directly would be undefined behaviour in C++, so the range has to be tested before the
    // conversion. NaN and infinity also give 0.
    const Case cases[] = {{30, 30},
                          {0.5, 0},
                          {0.999999, 0},
                          {1, 1},
                          {10.9, 10},
                          {20.7, 20},
                          {2147483647.0, 2147483647},
                          {2147483647.9, 2147483647},
                          {2147483648.0, 0},
                          {1e300, 0},
                          {kInf, 0},
                          {kNaN, 0},
                          {0, 0},
                          {-3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(iterationCountOf(c.given), c.expected);
    }
}

TEST(HyperParameters, DerivedConstants) {
    HyperParameters record;
    defaultHyperParameters(20, 30, &record);
    const IterationConstants constants = deriveIterationConstants(record);
    // Beta is a third of tau, about 0.1256 here. With gamma at zero the soft threshold tau /
    // (gamma + beta) is then 3 for whatever tau, up to rounding, and the shrink amount 1 / beta is
    // about 7.96.
    const double beta = 0.3769 / 3.0;
    EXPECT_EQ(constants.beta, beta);
    // The sum with gamma is written out so that the expected value goes through the same
    // operations as the tested one.
    EXPECT_EQ(constants.softThreshold, 0.3769 / (0.0 + beta));
    EXPECT_NEAR(constants.softThreshold, 3.0, 1e-15);
    EXPECT_EQ(constants.shrinkAmount, 1.0 / beta);
    EXPECT_EQ(constants.iterationCount, 30);

    // The record keeps its fraction; truncation happens when the constants are derived.
    record.num_iterations = 20.7;
    EXPECT_EQ(deriveIterationConstants(record).iterationCount, 20);
}

// ------------------------------------------- through the entry point

TEST(HyperParameters, GivenIterationCountsDecideTheNumberOfIterations) {
    struct Case {
        double given;
        std::size_t iterations;
    };
    // Adoption comes before truncation. 0.5 is positive, so it replaces the default and then
    // truncates to no iterations, whereas -4 is rejected and leaves the default 30.
    const Case cases[] = {{0.5, 0}, {20.7, 20}, {2147483648.0, 0}, {kInf, 0}, {3, 3}, {-4, 30}};
    Host host;
    const mxArray* ratings = host.matrix(3, 2, {5, 4, 0, 1, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // The host's counter runs on across calls, so each case needs the difference.
        const std::size_t drawnowsBefore = host.drawnowCount();
        const CallResult result =
            host.call(3, {ratings, host.matrix(0, 0), host.matrix(1, 4, {0, 0, 0, c.given})});
        ASSERT_FALSE(result.failed) << result.errorMessage;
        EXPECT_EQ(headerCount(result.console), c.iterations);
        // The solver issues one drawnow per iteration, which makes the count a second witness
        // beside the headers.
        EXPECT_EQ(host.drawnowCount() - drawnowsBefore, c.iterations);
    }
}

// The entry point passes rows and columns the right way round: the default
// iteration count shows the class the solver chose.
TEST(HyperParameters, DefaultIterationCountFollowsTheRatingsShape) {
    struct Case {
        std::size_t m, n;
        std::size_t iterations;
    };
    // One dimension at a time crosses a limit while the other is 1, so the expected counts need
    // both sizes to reach the solver.
    const Case cases[] = {{300, 1, 30}, {1, 300, 30}, {301, 1, 100}, {1, 301, 100}, {1, 3001, 200}};
    Host host;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " x " + std::to_string(c.n));
        std::vector<double> ratings(c.m * c.n);
        for (std::size_t k = 0; k < ratings.size(); ++k) {
            // Cycles through 0 to 5, where 0 marks an unrated entry.
            ratings[k] = static_cast<double>(k % 6);
        }
        // The empty third input leaves the defaults in force, iteration count included.
        const CallResult result =
            host.call(3, {host.matrix(c.m, c.n, ratings), host.matrix(0, 0), host.matrix(0, 0)});
        ASSERT_FALSE(result.failed) << result.errorMessage;
        EXPECT_EQ(headerCount(result.console), c.iterations);
    }
}

// Non-positive values fall back to the defaults in every use of the record
// (beta, the threshold, both targets, the shrink amount, the bound): the run
// is bit for bit the run with the defaults passed explicitly.
TEST(HyperParameters, RejectedValuesBehaveExactlyAsTheDefaults) {
    std::vector<double> ratings(8 * 6);
    for (std::size_t k = 0; k < ratings.size(); ++k) {
        ratings[k] = static_cast<double>((k * 5 + k / 3) % 6);
    }
    Host host;
    const mxArray* r = host.matrix(8, 6, ratings);
    const mxArray* none = host.matrix(0, 0);

    // An 8 x 6 matrix is in the small class, so these are its defaults written out, with 4
    // iterations in place of 30.
    const CallResult reference =
        host.call(3, {r, none, host.matrix(1, 4, {0.3769, 0.0126, 10, 4})});
    ASSERT_FALSE(reference.failed) << reference.errorMessage;
    const std::vector<std::vector<double>> expected = {Host::values(reference.outputs[0]),
                                                       Host::values(reference.outputs[1]),
                                                       Host::values(reference.outputs[2])};

    // The fourth entry stays 4 so that these runs are as long as the reference; the first three
    // differ in the kind of value that must be rejected.
    const std::vector<double> rejected[] = {
        {-1, -5, kNaN, 4}, {0, 0, 0, 4}, {kNaN, -0.0, -kInf, 4}};
    for (const std::vector<double>& params : rejected) {
        SCOPED_TRACE(::testing::PrintToString(params));
        const CallResult result = host.call(3, {r, none, host.matrix(1, 4, params)});
        ASSERT_FALSE(result.failed) << result.errorMessage;
        for (int output = 0; output < 3; ++output) {
            SCOPED_TRACE(output);
            const std::vector<double> actual = Host::values(result.outputs[output]);
            // Has to stop the test on a mismatch, because memcmp below would otherwise read past
            // the shorter buffer.
            ASSERT_EQ(actual.size(), expected[output].size());
            // Comparing bytes is stricter than ==, which would accept -0.0 for 0.0.
            EXPECT_EQ(
                std::memcmp(actual.data(), expected[output].data(), actual.size() * sizeof(double)),
                0);
        }
    }
}

// +Inf is a positive value and is taken: an infinite eta never pulls E back.
TEST(HyperParameters, InfiniteEtaIsTaken) {
    Host host;
    // Each rating of 5 becomes 2 once the offset 3 is taken off. In the first iteration the target
    // for S is about 2.3, below the threshold 3, so S is zero and E takes the full 2. Over 100
    // entries the norm is sqrt(400) = 20.
    const mxArray* ratings = host.matrix(10, 10, std::vector<double>(100, 5.0));
    const mxArray* none = host.matrix(0, 0);

    // One iteration is enough: later ones would mix in X and the multiplier, and E would no longer
    // be a round number.
    const CallResult bounded = host.call(3, {ratings, none, host.matrix(1, 4, {0, 0, 0, 1})});
    ASSERT_FALSE(bounded.failed) << bounded.errorMessage;
    const CallResult unbounded = host.call(3, {ratings, none, host.matrix(1, 4, {0, 0, kInf, 1})});
    ASSERT_FALSE(unbounded.failed) << unbounded.errorMessage;

    // Observed norm 20: the default eta 10 halves E, an infinite one keeps it.
    for (double e : Host::values(bounded.outputs[2])) {
        // The factor is min(20, 10) / 20 = 0.5, exact in binary, so no tolerance is needed.
        EXPECT_EQ(e, 1.0);
    }
    for (double e : Host::values(unbounded.outputs[2])) {
        // With eta infinite the minimum is the norm itself, and the factor 20 / 20 leaves E alone.
        EXPECT_EQ(e, 2.0);
    }
}

}  // namespace
