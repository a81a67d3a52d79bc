// The Gram route of the low-rank step against the svd route: the same rank
// line, the same X within 1e-10 relative, and the fall-back to the svd
// route wherever the Gram route's error could show, through each solver of
// the Gram matrix this build has (Eigen's BDCSVD; LAPACK's dsyevr, dsyevd
// and the partial solver when it links a LAPACK). Then the route as a caller selects it,
// through the fifth params element, and the same X whatever the number of
// BLAS threads.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "hosts/embedded/blas_threads.h"
#include "pseudo_random.h"
#include "module/solver/bdcsvd.h"
#include "module/solver/gram_route.h"
#include "module/solver/shrink_singular_values.h"
#include "module/solver/solver_error.h"
#include "hosts/standalone/standalone_host.h"

namespace {

using vek::standalone::CallResult;
using vek::standalone::Host;

// Singular values by a decomposition neither route uses.
Eigen::VectorXd singularValues(const std::vector<double>& T, int m, int n) {
    const Eigen::Map<const Eigen::MatrixXd> dense(T.data(), m, n);
    return Eigen::JacobiSVD<Eigen::MatrixXd>(dense).singularValues();
}

enum class Shrink {
    Middle,       // halfway between the two middle singular values
    HalfLargest,  // sigma1 / 2
    Zero,
    AboveAll,  // 2 sigma1
    AtAValue,  // exactly a singular value, as the svd route computes it
    Sigma1Over1000,
    Sigma1Over400,
    One,
};

enum class Fill {
    Random,
    RankFour,  // a product of m x 4 and 4 x n factors
    Diagonal,  // diag(5, 3, 1) in the leading corner, zeros elsewhere
    // Random singular vectors with a chosen spectrum, against a shrink
    // amount of 1: a tight cluster just above it (kept), just below it
    // (dropped), or a few values far above many small ones.
    ClusterAboveOne,
    ClusterBelowOne,
    FewAboveOne,
};

// Orthonormal columns from the QR factorisation of a pseudo-random matrix.
Eigen::MatrixXd orthonormalColumns(int rows, int columns, unsigned seed) {
    const std::vector<double> values = pseudoRandom(static_cast<std::size_t>(rows) * columns, seed);
    const Eigen::Map<const Eigen::MatrixXd> A(values.data(), rows, columns);
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(A);
    return qr.householderQ() * Eigen::MatrixXd::Identity(rows, columns);
}

// U diag(sigma) V' for the given spectrum (the smaller side's length).
std::vector<double> withSpectrum(int m, int n, const Eigen::VectorXd& sigma) {
    const int k = static_cast<int>(sigma.size());
    const Eigen::MatrixXd T = orthonormalColumns(m, k, 41) * sigma.asDiagonal() *
                              orthonormalColumns(n, k, 43).transpose();
    return std::vector<double>(T.data(), T.data() + T.size());
}

// The spectrum of the Fill kinds above: the first few values as named,
// the rest spread over [0.05, 0.5].
Eigen::VectorXd spectrumFor(Fill fill, int k) {
    Eigen::VectorXd sigma(k);
    for (int i = 0; i < k; ++i) {
        sigma(i) = 0.5 - 0.45 * static_cast<double>(i) / static_cast<double>(k);
    }
    for (int i = 0; i < 6; ++i) {
        const double step = 1e-9 * static_cast<double>(6 - i);
        if (fill == Fill::ClusterAboveOne) {
            // 1e-3 above, so that X (of size 1e-3) is not lost in the svd
            // route's own rounding.
            sigma(i) = 1.001 + step;
        } else if (fill == Fill::ClusterBelowOne) {
            sigma(i) = 1.0 - 1e-9 * static_cast<double>(i + 1);
        } else if (i < 3) {
            sigma(i) = 40.0 - static_cast<double>(i);
        }
    }
    return sigma;
}

struct RouteCase {
    const char* name;
    int m, n;
    Fill fill;
    double scale;  // size of the entries
    Shrink shrink;
    LowRankRoute taken;  // the route that must produce X
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<double> targetsFor(const RouteCase& c) {
    const std::size_t count = static_cast<std::size_t>(c.m) * c.n;
    std::vector<double> T;
    switch (c.fill) {
        case Fill::Random:
            T = pseudoRandom(count, 29 + 7 * c.m + c.n);
            break;
        case Fill::RankFour: {
            const std::vector<double> left = pseudoRandom(static_cast<std::size_t>(c.m) * 4, 3);
            const std::vector<double> right = pseudoRandom(static_cast<std::size_t>(c.n) * 4, 5);
            T.assign(count, 0.0);
            for (int j = 0; j < c.n; ++j) {
                for (int i = 0; i < c.m; ++i) {
                    for (int q = 0; q < 4; ++q) {
                        T[i + j * c.m] += left[i + q * c.m] * right[q + j * 4];
                    }
                }
            }
            break;
        }
        case Fill::Diagonal:
            T.assign(count, 0.0);
            for (int d = 0; d < 3; ++d) {
                T[d + d * c.m] = 5.0 - 2.0 * d;
            }
            break;
        case Fill::ClusterAboveOne:
        case Fill::ClusterBelowOne:
        case Fill::FewAboveOne:
            T = withSpectrum(c.m, c.n, spectrumFor(c.fill, std::min(c.m, c.n)));
            break;
    }
    for (double& t : T) {
        t *= c.scale;
    }
    return T;
}

double shrinkFor(const RouteCase& c, const std::vector<double>& T) {
    const Eigen::VectorXd sigma = singularValues(T, c.m, c.n);
    const Eigen::Index k = sigma.size();
    switch (c.shrink) {
        case Shrink::Middle:
            return k == 1 ? sigma(0) / 2.0 : (sigma(k / 2 - 1) + sigma(k / 2)) / 2.0;
        case Shrink::HalfLargest:
            return sigma(0) / 2.0;
        case Shrink::Zero:
            return 0.0;
        case Shrink::AboveAll:
            return 2.0 * sigma(0);
        case Shrink::AtAValue: {
            // The value as the svd route's own decomposition gives it, so
            // that it shrinks to exactly 0 there and is counted.
            const Eigen::Map<const Eigen::MatrixXd> dense(T.data(), c.m, c.n);
            return Eigen::BDCSVD<Eigen::MatrixXd>(Eigen::MatrixXd(dense)).singularValues()(1);
        }
        case Shrink::Sigma1Over1000:
            return sigma(0) / 1000.0;
        case Shrink::Sigma1Over400:
            return sigma(0) / 400.0;
        case Shrink::One:
            return 1.0;
    }
    return 0.0;
}

struct StepResult {
    std::vector<double> X;
    std::string console;
    LowRankRoute taken;
};

StepResult runStep(const std::vector<double>& T, int m, int n, double shrink, LowRankRoute route) {
    Host host;
    StepResult result;
    result.X.assign(T.size(), std::numeric_limits<double>::quiet_NaN());
    result.taken = shrinkSingularValues(T.data(), m, n, shrink, result.X.data(), route);
    result.console = host.takeConsole();
    return result;
}

// The Gram route through one solver, falling back as shrinkSingularValues
// does.
StepResult runGram(const std::vector<double>& T, int m, int n, double shrink, GramSolver solver) {
    Host host;
    StepResult result;
    result.X.assign(T.size(), std::numeric_limits<double>::quiet_NaN());
    result.taken = LowRankRoute::gram;
    if (!shrinkThroughGram(T.data(), m, n, shrink, result.X.data(), solver)) {
        EXPECT_EQ(host.console(), "");
        result.taken = shrinkSingularValues(T.data(), m, n, shrink, result.X.data());
    }
    result.console = host.takeConsole();
    return result;
}

const char* solverName(GramSolver solver) {
    switch (solver) {
        case GramSolver::eigenBdcsvd:
            return "EigenBdcsvd";
        case GramSolver::lapackAbove:
            return "LapackAbove";
        case GramSolver::lapackAll:
            return "LapackAll";
        case GramSolver::lapackPartial:
            return "LapackPartial";
    }
    return "";
}

// The solvers this build has.
std::vector<GramSolver> availableSolvers() {
    std::vector<GramSolver> solvers;
    for (GramSolver s : {GramSolver::eigenBdcsvd, GramSolver::lapackAbove, GramSolver::lapackAll,
                         GramSolver::lapackPartial}) {
        if (gramSolverAvailable(s)) {
            solvers.push_back(s);
        }
    }
    return solvers;
}

double relativeDistance(const std::vector<double>& got, const std::vector<double>& want) {
    double largest = 0.0;
    double worst = 0.0;
    for (std::size_t q = 0; q < want.size(); ++q) {
        largest = std::max(largest, std::fabs(want[q]));
        worst = std::max(worst, std::fabs(got[q] - want[q]));
    }
    return largest == 0.0 ? worst : worst / largest;
}

class GramRouteTest : public ::testing::TestWithParam<std::tuple<RouteCase, GramSolver>> {};

TEST_P(GramRouteTest, GivesTheRankLineAndXOfTheSvdRoute) {
    const RouteCase& c = std::get<0>(GetParam());
    const GramSolver solver = std::get<1>(GetParam());
    const std::vector<double> T = targetsFor(c);
    const double shrink = shrinkFor(c, T);

    const StepResult svd = runStep(T, c.m, c.n, shrink, LowRankRoute::svd);
    const StepResult gram = runGram(T, c.m, c.n, shrink, solver);

    EXPECT_EQ(svd.taken, LowRankRoute::svd);
    EXPECT_EQ(gram.taken, c.taken);
    EXPECT_EQ(gram.console, svd.console);
    if (c.taken == LowRankRoute::svd) {
        // The fall-back is the svd route itself, bit for bit.
        EXPECT_EQ(std::memcmp(gram.X.data(), svd.X.data(), T.size() * sizeof(double)), 0);
        return;
    }
    double largest = 0.0;
    double worst = 0.0;
    for (std::size_t q = 0; q < T.size(); ++q) {
        largest = std::max(largest, std::fabs(svd.X[q]));
        worst = std::max(worst, std::fabs(gram.X[q] - svd.X[q]));
    }
    if (largest == 0.0) {
        EXPECT_EQ(worst, 0.0);  // exact zeros, as the svd route gives them
    } else {
        EXPECT_LE(worst, 1e-10 * largest) << "largest |X| " << largest;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShrinkSingularValues, GramRouteTest,
    ::testing::Combine(::testing::Values(
        // Large enough that the Gram matrix takes Eigen's divide and conquer.
        RouteCase{"Tall", 60, 25, Fill::Random, 1.0, Shrink::Middle, LowRankRoute::gram},
        RouteCase{"Wide", 25, 60, Fill::Random, 1.0, Shrink::Middle, LowRankRoute::gram},
        RouteCase{"Square", 40, 40, Fill::Random, 1.0, Shrink::Middle, LowRankRoute::gram},
        RouteCase{"SmallGram", 5, 9, Fill::Random, 1.0, Shrink::Middle, LowRankRoute::gram},
        RouteCase{"OneByN", 1, 40, Fill::Random, 1.0, Shrink::HalfLargest, LowRankRoute::gram},
        RouteCase{"NByOne", 40, 1, Fill::Random, 1.0, Shrink::HalfLargest, LowRankRoute::gram},
        // The zero eigenvalues of G lie far below mu^2 and are dropped.
        RouteCase{"RankDeficientTall", 50, 30, Fill::RankFour, 1.0, Shrink::HalfLargest,
                  LowRankRoute::gram},
        RouteCase{"RankDeficientWide", 30, 50, Fill::RankFour, 1.0, Shrink::HalfLargest,
                  LowRankRoute::gram},
        RouteCase{"EveryValueBelow", 30, 20, Fill::Random, 1.0, Shrink::AboveAll,
                  LowRankRoute::gram},
        RouteCase{"LargeEntries", 30, 45, Fill::Random, 1e80, Shrink::Middle, LowRankRoute::gram},
        RouteCase{"SmallEntries", 45, 30, Fill::Random, 1e-80, Shrink::Middle, LowRankRoute::gram},
        // (sigma1 / mu)^2 = 1.6e5: eps times that is 3.6e-11, still taken.
        RouteCase{"NearTheErrorBound", 30, 45, Fill::Random, 1.0, Shrink::Sigma1Over400,
                  LowRankRoute::gram},
        // Few pairs above mu^2, so that the partial solver takes only
        // those: six 1e-3 above mu, 1e-9 apart (far outside the route's
        // band), six within 6e-9 below it, three far above many small ones.
        RouteCase{"ClusterJustAboveShrink", 40, 70, Fill::ClusterAboveOne, 1.0, Shrink::One,
                  LowRankRoute::gram},
        RouteCase{"ClusterJustBelowShrink", 70, 40, Fill::ClusterBelowOne, 1.0, Shrink::One,
                  LowRankRoute::gram},
        RouteCase{"FewAboveMany", 90, 60, Fill::FewAboveOne, 1.0, Shrink::One,
                  LowRankRoute::gram},
        // Fall-backs. No Gram form of X without a positive shrink amount.
        RouteCase{"ShrinkZero", 20, 30, Fill::Random, 1.0, Shrink::Zero, LowRankRoute::svd},
        // (sigma1 / mu)^2 = 1e6: eps times that is 2.2e-10.
        RouteCase{"PastTheErrorBound", 30, 45, Fill::Random, 1.0, Shrink::Sigma1Over1000,
                  LowRankRoute::svd},
        // A value at mu: counted in the rank line, which the Gram route
        // could not tell apart from a value just below.
        RouteCase{"ValueAtShrinkAmount", 3, 4, Fill::Diagonal, 1.0, Shrink::AtAValue,
                  LowRankRoute::svd},
        RouteCase{"ValueAtShrinkAmountLarge", 40, 30, Fill::Random, 1.0, Shrink::AtAValue,
                  LowRankRoute::svd},
        // Squares of these would underflow and lose the small values.
        RouteCase{"EntriesTooSmallToSquare", 20, 30, Fill::Random, 1e-120, Shrink::Middle,
                  LowRankRoute::svd},
        RouteCase{"EntriesTooLargeToSquare", 30, 20, Fill::Random, 1e120, Shrink::Middle,
                  LowRankRoute::svd}),
                       ::testing::ValuesIn(availableSolvers())),
    [](const ::testing::TestParamInfo<std::tuple<RouteCase, GramSolver>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               solverName(std::get<1>(info.param));
    });

// The partial solver keeps no state between steps: the rank may jump
// from a few pairs (taken partially) to most of them (every pair from the
// reduction) and back, as in a call's first iterations, and each step
// still gives the svd route's rank line and X.
TEST(ShrinkSingularValues, PartialSolverFollowsRankJumpsBetweenSteps) {
    if (!gramSolverAvailable(GramSolver::lapackPartial)) {
        GTEST_SKIP() << "no LAPACK in this build";
    }
    const int m = 70;
    const int n = 48;
    const std::vector<double> few = withSpectrum(m, n, spectrumFor(Fill::FewAboveOne, n));
    const std::vector<double> many = pseudoRandom(static_cast<std::size_t>(m) * n, 91);
    const Eigen::VectorXd sigma = singularValues(many, m, n);
    const double manyShrink = (sigma(n - 6) + sigma(n - 5)) / 2.0;  // 43 of 48 kept
    const std::vector<double>* targets[] = {&few, &many, &few, &many};
    const double shrinks[] = {1.0, manyShrink, 1.0, manyShrink};
    const char* ranks[] = {"Rank of X = 3\n", "Rank of X = 43\n"};
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        const std::vector<double>& T = *targets[step];
        const StepResult svd = runStep(T, m, n, shrinks[step], LowRankRoute::svd);
        const StepResult gram = runGram(T, m, n, shrinks[step], GramSolver::lapackPartial);
        EXPECT_EQ(gram.taken, LowRankRoute::gram);
        EXPECT_EQ(gram.console, ranks[step % 2]);
        EXPECT_EQ(svd.console, gram.console);
        EXPECT_LE(relativeDistance(gram.X, svd.X), 1e-10);
    }
}

// The route the module takes is the build's own: LAPACK's when it links one.
TEST(ShrinkSingularValues, GramRouteTakesTheBuildsSolver) {
    EXPECT_TRUE(gramSolverAvailable(GramSolver::eigenBdcsvd));
    EXPECT_EQ(gramSolverAvailable(GramSolver::lapackAbove),
              gramSolverAvailable(GramSolver::lapackAll));
    EXPECT_EQ(gramSolverAvailable(GramSolver::lapackPartial),
              gramSolverAvailable(GramSolver::lapackAll));
    EXPECT_EQ(defaultGramSolver(), gramSolverAvailable(GramSolver::lapackPartial)
                                       ? GramSolver::lapackPartial
                                       : GramSolver::eigenBdcsvd);
}

// Threaded BLAS splits the products and the reduction differently, so X
// may differ in its last bits, but not beyond the route's 1e-10, and the
// rank line not at all. Large enough that OpenBLAS does split them. With
// VEK_EXPECT_BLAS_THREADS set (the run on OpenBLAS), the setting must take.
TEST(ShrinkSingularValues, GramRouteGivesTheSameXOnOneAndOnFourBlasThreads) {
    const int m = 260;
    const int n = 420;
    const std::vector<double> T = pseudoRandom(static_cast<std::size_t>(m) * n, 77);
    const Eigen::VectorXd sigma = singularValues(T, m, n);
    // A fifth of the values kept: the partial solver takes only those.
    const double shrink = (sigma(m / 5) + sigma(m / 5 + 1)) / 2.0;
    const bool expectThreads = std::getenv("VEK_EXPECT_BLAS_THREADS") != nullptr;
    for (GramSolver solver : availableSolvers()) {
        SCOPED_TRACE(solverName(solver));
        StepResult results[2];
        const int counts[2] = {1, 4};
        for (int q = 0; q < 2; ++q) {
            const vek::blas::ScopedThreads threads(counts[q]);
            if (expectThreads) {
                ASSERT_EQ(vek::blas::threads(), counts[q]);
            }
            results[q] = runGram(T, m, n, shrink, solver);
            ASSERT_EQ(results[q].taken, LowRankRoute::gram);
        }
        EXPECT_EQ(results[1].console, results[0].console);
        EXPECT_LE(relativeDistance(results[1].X, results[0].X), 1e-10);
        const StepResult svd = runStep(T, m, n, shrink, LowRankRoute::svd);
        EXPECT_EQ(results[0].console, svd.console);
        EXPECT_LE(relativeDistance(results[1].X, svd.X), 1e-10);
    }
}

// The count OpenBLAS is set to comes back after the scope; without
// OpenBLAS nothing is set and nothing fails.
TEST(BlasThreads, ScopedCountIsRestored) {
    const int before = vek::blas::threads();
    {
        const vek::blas::ScopedThreads threads(3);
        EXPECT_EQ(vek::blas::threads(), before > 0 ? 3 : 0);
    }
    EXPECT_EQ(vek::blas::threads(), before);
    if (std::getenv("VEK_EXPECT_BLAS_THREADS") != nullptr) {
        EXPECT_GT(before, 0);
    }
    EXPECT_FALSE(vek::blas::setThreads(0));
}

// Non-finite targets fall back to the svd route, which reports them: the
// same error, nothing printed, X untouched.
TEST(ShrinkSingularValues, GramRouteReportsNonFiniteTargetsAsTheSvdRouteDoes) {
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (double bad : values) {
        SCOPED_TRACE(bad);
        std::vector<double> T = pseudoRandom(20 * 30, 9);
        T[37] = bad;
        for (LowRankRoute route : {LowRankRoute::svd, LowRankRoute::gram}) {
            Host host;
            std::vector<double> X(T.size(), 42.0);
            EXPECT_THROW(shrinkSingularValues(T.data(), 20, 30, 1.0, X.data(), route), SolverError);
            EXPECT_EQ(host.console(), "");
            EXPECT_TRUE(std::all_of(X.begin(), X.end(), [](double x) { return x == 42.0; }));
        }
    }
}

// ------------------------------------------------ selection by the caller

const char kRouteLine[] = "Low-rank step through the Gram matrix (params(5) = 1).\n";
const char kUsersLine[] = "#users=30, #items=45\n";

// Rating-like: about a third observed, 1 to 5 stars from user and item
// effects, the rest missing.
std::vector<double> ratings30x45() {
    const std::vector<double> noise = pseudoRandom(30 * 45, 41);
    std::vector<double> ratings(noise.size(), 0.0);
    for (int j = 0; j < 45; ++j) {
        for (int i = 0; i < 30; ++i) {
            const double u = noise[i + j * 30];
            if (std::fabs(u) < 0.33) {
                const double stars = 3.0 + ((i * 7 + j * 3) % 5 - 2) * 0.8 + 3.0 * u;
                ratings[i + j * 30] = std::min(5.0, std::max(1.0, std::round(stars)));
            }
        }
    }
    return ratings;
}

struct SelectionCase {
    const char* name;
    std::size_t rows, columns;
    std::vector<double> params;
    bool gram;  // whether the Gram route is selected
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class RouteSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

// Against the same call with the first four elements alone: the Gram route
// adds one line after the users line and keeps every other line, rank
// lines included, and X, S, E within floating-point error; any other fifth
// element changes nothing at all.
TEST_P(RouteSelectionTest, SelectsByTheFifthElementOnly) {
    const SelectionCase& c = GetParam();
    Host host;
    const mxArray* ratings = host.matrix(30, 45, ratings30x45());
    const mxArray* none = host.matrix(0, 0);
    const std::vector<double> four(c.params.begin(), c.params.begin() + 4);
    const CallResult reference = host.call(3, {ratings, none, host.matrix(1, 4, four)});
    const CallResult result =
        host.call(3, {ratings, none, host.matrix(c.rows, c.columns, c.params)});
    ASSERT_FALSE(reference.failed) << reference.errorMessage;
    ASSERT_FALSE(result.failed) << result.errorMessage;

    std::string expected = reference.console;
    if (c.gram) {
        const std::size_t users = expected.find(kUsersLine);
        ASSERT_NE(users, std::string::npos);
        expected.insert(users + std::strlen(kUsersLine), kRouteLine);
    }
    EXPECT_EQ(result.console, expected);

    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::vector<double> want = Host::values(reference.outputs[k]);
        const std::vector<double> got = Host::values(result.outputs[k]);
        ASSERT_EQ(got.size(), want.size());
        if (!c.gram) {
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0);
            continue;
        }
        double largest = 0.0;
        double worst = 0.0;
        for (std::size_t q = 0; q < got.size(); ++q) {
            largest = std::max(largest, std::fabs(want[q]));
            worst = std::max(worst, std::fabs(got[q] - want[q]));
        }
        EXPECT_LE(worst, 1e-10 * std::max(largest, 1.0));
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Gateway, RouteSelectionTest,
    ::testing::Values(SelectionCase{"FifthIsOne", 1, 5, {0, 0, 0, 12, 1}, true},
                      // Counted in elements: a column selects it as a row does.
                      SelectionCase{"FifthIsOneInAColumn", 5, 1, {0, 0, 0, 12, 1}, true},
                      SelectionCase{"FifthIsOneOfSix", 1, 6, {0, 0, 0, 12, 1, 0}, true},
                      SelectionCase{"GivenHyperParameters", 1, 5, {0.5, 0.02, 5, 12, 1}, true},
                      SelectionCase{"FourOnly", 1, 4, {0, 0, 0, 12}, false},
                      SelectionCase{"FifthIsZero", 1, 5, {0, 0, 0, 12, 0}, false},
                      SelectionCase{"FifthIsTwo", 1, 5, {0, 0, 0, 12, 2}, false},
                      SelectionCase{"FifthNearOne", 1, 5, {0, 0, 0, 12, 1 + 1e-15}, false},
                      SelectionCase{"FifthIsMinusOne", 1, 5, {0, 0, 0, 12, -1}, false},
                      SelectionCase{"FifthIsNaN", 1, 5, {0, 0, 0, 12, kNaN}, false},
                      SelectionCase{"SixthIsOne", 1, 6, {0, 0, 0, 12, 0, 1}, false}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
